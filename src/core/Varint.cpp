/*
 * Packs 32-bit values into 7-bit groups, high group first, and reads them back.
 */
#include "core/Varint.h"

namespace core {

size_t EncodeVarint(uint32_t value, uint8_t* output, size_t room) {
    size_t groups = 1;
    while (groups < 5 && (value >> (7 * groups)) != 0) ++groups;
    if (groups > room) return 0;
    for (size_t i = 0; i < groups; ++i) output[i] = static_cast<uint8_t>((value >> (7 * (groups - 1 - i))) & 0x7F);
    output[groups - 1] |= 0x80;
    return groups;
}

size_t DecodeVarint(const uint8_t* bytes, size_t n, uint32_t& value) {
    const size_t limit = n < 8 ? n : 8;
    value = 0;
    for (size_t i = 0; i < limit; ++i) {
        // Bits shifted past the top are lost, so after five or more groups only the low 32 bits
        // remain.
        value = (value << 7) + (bytes[i] & 0x7Fu);
        if (bytes[i] & 0x80) return i + 1;
    }
    return limit;
}

}  // namespace core
