#include "core/Random.h"

#include <bit>

#include "platform/Clock.h"
#include "platform/Random.h"

namespace core {

uint32_t MixBits(uint32_t x) {
    uint32_t y = x ^ 1u;
    y ^= std::rotl(y, 3);
    y ^= std::rotl(y, 5);
    return y ^ std::rotl(y, 7);
}

void SeedRandom() { platform::Srand(MixBits(platform::GetTickCount())); }

uint32_t Random32() {
    // Sequenced explicitly: the order of the draws is part of the value.
    const uint32_t r1 = static_cast<uint32_t>(platform::Rand());
    const uint32_t r2 = static_cast<uint32_t>(platform::Rand());
    const uint32_t r3 = static_cast<uint32_t>(platform::Rand());
    return (r2 & 0x7FFFu) | ((r1 & 0x7FFFu) << 15) | ((r3 & 3u) << 30);
}

}  // namespace core
