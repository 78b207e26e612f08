#pragma once
// PalmDOC compression of one text record. The compressed form is a stream of
// tokens: 0x00 and 0x09-0x7F stand for themselves, 0x01-0x08 is a count of
// bytes copied literally, 0x80-0xBF starts a two-byte back-reference
// (distance 1-2047, length 3-10), and 0xC0-0xFF is a space followed by the
// byte XOR 0x80.

#include <cstddef>
#include <cstdint>

namespace bookdb {

// Compresses `length` bytes of `input` into `output`, which must hold
// 2 x length bytes (the worst case), and answers the compressed length.
// At every position the longest match of the 2047-byte window is taken, up
// to 10 bytes and never reaching the last input byte; among equal lengths
// the farthest one wins. Needs no allocation.
uint32_t PalmDocCompress(uint8_t* output, uint32_t length, const uint8_t* input);

}  // namespace bookdb
