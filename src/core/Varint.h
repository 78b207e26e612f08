#pragma once
// The forward variable-length integer: 7-bit groups, most significant first,
// bit 7 set on the last byte (the least significant group). Index inflection
// rules and the Unicode coverage record use it. Not interchangeable with the
// ByteBuffer form (least significant group first) nor with the backward form
// that ends a trailing entry.

#include <cstddef>
#include <cstdint>

namespace core {

// Writes value in as few groups as it needs (one for 0, at most five) and
// returns the byte count; 0, nothing written, when that exceeds room.
// 0 -> 80, 127 -> FF, 128 -> 01 80, 300 -> 02 AC.
size_t EncodeVarint(uint32_t value, uint8_t* output, size_t room);

// Reads at most min(n, 8) bytes, up to and including the first with bit 7
// set, and returns the number read (0 for n = 0). Without a stop bit inside
// the limit it returns the limit with the value gathered so far.
size_t DecodeVarint(const uint8_t* bytes, size_t n, uint32_t& value);

}  // namespace core
