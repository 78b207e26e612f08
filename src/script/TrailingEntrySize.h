#pragma once
// Measuring the trailing entries at the end of a compressed text record of
// a book: each entry ends with its total size written backwards (7 bits a
// byte, least significant group last, the first byte marked by bit 7); the
// multibyte entry of flag bit 0 carries its length in its last byte.
// None of these read before the record's first byte.

#include <cstdint>

namespace script {

// The size ending at record[end - 1], read backwards (at most 4 bytes,
// 28 bits). False when no byte with bit 7 set ends it within the record or
// the 4 bytes.
bool ReadBackwardSize(const uint8_t* record, uint32_t end, uint32_t& value);

// The bytes taken by the entries of flag bits 1 and up at the end of a
// record of `size` bytes, walked from the end (bit 1's entry is the last
// in the record); false when a size is malformed, 0 or larger than what is
// left of the record.
bool MeasureTrailingEntries(const uint8_t* record, uint32_t size, uint32_t flags, uint32_t& total);

// The multibyte entry (flag bit 0, code page 65001) ending at record[end - 1]:
// its last byte's low 4 bits plus 1; false when that passes the record's start.
bool MeasureMultibyteEntry(const uint8_t* record, uint32_t end, uint32_t& length);

}  // namespace script
