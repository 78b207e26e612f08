#pragma once
// Seeding and drawing from the runtime's 15-bit generator (platform::Rand).
// The book writer draws each new book's identifier this way; the script
// run time seeds the same way before its own draws.

#include <cstdint>

namespace core {

// Spreads the bits of a tick count so that close start times give seeds far
// apart: y = x ^ 1, then y ^= rotl(y, 3), y ^= rotl(y, 5), y ^= rotl(y, 7).
uint32_t MixBits(uint32_t x);

// Seeds the generator from the current tick count.
void SeedRandom();

// The same, returning `object` so that seeding can happen in an initialiser.
template <typename T>
T& SeedRandom(T& object) {
    SeedRandom();
    return object;
}

// A full 32-bit value from three draws r1, r2, r3 (in this order): bits 0-14
// from r2, bits 15-29 from r1, bits 30-31 from the low two bits of r3.
uint32_t Random32();

}  // namespace core
