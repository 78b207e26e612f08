#pragma once
// The "DATP" records of a Huffman-dictionary book: the decoded size of every
// text record and, for every 16th, its start in the uncompressed text, so a
// reader can find a text offset without decoding. One record lists up to
// 27312 text records; the first also lists where each DATP record's text ends.

#include <cstdint>

namespace bookdb {

constexpr uint32_t kDatpCapacity = 27312;

// The number of DATP records for n text records (0 for none).
uint32_t DatpRecordCount(uint32_t n);

// The size of DATP record r (a multiple of 4).
uint32_t DatpRecordSize(uint32_t r, uint32_t n);

// Writes DATP record r for the decoded sizes of n text records into out,
// which holds DatpRecordSize(r, n) zero bytes.
void WriteDatpRecord(uint32_t r, const uint32_t* sizes, uint32_t n, uint8_t* out);

}  // namespace bookdb
