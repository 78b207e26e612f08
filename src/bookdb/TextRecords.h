#pragma once
// Cutting the text stream into text records: the record size by text length
// and compression. The writer's side (compressing and storing the records,
// checking Huffman-dictionary records, the DATP records) is BookWriter's
// BuildTextRecords, VerifyHuffdicRecords and AddDatpRecords.

#include <cstdint>

namespace bookdb {

// Texts above this many bytes are refused (error 225).
constexpr uint32_t kMaxTextLength = 0xEC400000;

// Chooses the uncompressed size of every text record (4096 to 61440) for a
// text of `length` bytes: longer texts get larger records so that the record
// count stays within the store's limit. True when refused: the text is too
// long or the compression is none of 1, 2 and 17480.
bool ChooseTextRecordSize(uint32_t length, uint32_t compression, uint32_t& size);

}  // namespace bookdb
