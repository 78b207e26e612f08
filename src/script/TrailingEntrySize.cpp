// Trailing-entry measuring.

#include "script/TrailingEntrySize.h"

namespace script {

// The bytes 0x81 0x05 at the end give 5, then 1 << 7 is added, and bit 7 of 0x81 stops the loop at
// 133.
bool ReadBackwardSize(const uint8_t* record, uint32_t end, uint32_t& value) {
    value = 0;
    for (uint32_t k = 0; k < 4 && k < end; ++k) {
        const uint8_t byte = record[end - 1 - k];
        value |= uint32_t(byte & 0x7F) << (7 * k);
        if (byte & 0x80) return true;
    }
    return false;
}

// Each size is read where the previous entry began, so the order of the bits matters. On failure
// total stays 0.
bool MeasureTrailingEntries(const uint8_t* record, uint32_t size, uint32_t flags, uint32_t& total) {
    total = 0;
    uint32_t end = size;
    for (uint32_t bits = flags >> 1; bits; bits >>= 1) {
        if (!(bits & 1)) continue;
        uint32_t entry = 0;
        if (!ReadBackwardSize(record, end, entry) || entry == 0 || entry > end) return false;
        end -= entry;
    }
    total = size - end;
    return true;
}

// A last byte of 0x43 gives 3 + 1 = 4 bytes, itself included.
bool MeasureMultibyteEntry(const uint8_t* record, uint32_t end, uint32_t& length) {
    length = 0;
    if (end == 0) return false;
    const uint32_t n = (record[end - 1] & 0x0F) + 1u;
    if (n > end) return false;
    length = n;
    return true;
}

}  // namespace script
