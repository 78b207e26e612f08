#pragma once
// The runtime's pseudo-random generator: 15 bits a draw, from the linear
// congruence state = state * 214013 + 2531011. Global, as the runtime's is.

#include <cstdint>

namespace platform {

void Srand(uint32_t seed);
// A draw in 0..0x7FFF.
int Rand();

}  // namespace platform
