/*
 * Pins the exact numbers that core derives from the platform's random generator, so that a changed
 * bit layout or draw order shows at once. The generator keeps one state behind Srand and Rand. The
 * tests therefore reseed before each side of a comparison and replay the same draws.
 */
#include <gtest/gtest.h>

#include "core/Random.h"
#include "platform/Clock.h"
#include "platform/Random.h"

namespace {

TEST(MixBits, KnownValues) {
    struct Case {
        uint32_t in, out;
    };
    // 0: y = 1, then 9, then 0x129, then 0x95A9.
    const Case cases[] = {{0, 0x95A9}, {1, 0}, {0xFFFFFFFF, 0x95A9}, {0x12345678, 0x54639379}};
    for (const Case& c : cases) EXPECT_EQ(core::MixBits(c.in), c.out) << std::hex << c.in;
}

TEST(Random32, TakesBitsFromThreeDrawsInOrder) {
    platform::Srand(1);  // draws 41, 18467, 6334
    // The second draw fills bits 0 to 14, the first bits 15 to 29, and 6334 & 3 = 2 sets only bit
    // 31.
    EXPECT_EQ(core::Random32(), 18467u | (41u << 15) | ((6334u & 3u) << 30));
    platform::Srand(1);
    const uint32_t first = core::Random32();
    platform::Srand(1);
    EXPECT_EQ(core::Random32(), first);
}

TEST(Random32, HighBitsComeOnlyFromTheThirdDraw) {
    for (uint32_t seed = 0; seed < 64; ++seed) {
        platform::Srand(seed);
        platform::Rand();
        platform::Rand();
        const uint32_t third = static_cast<uint32_t>(platform::Rand());
        platform::Srand(seed);
        EXPECT_EQ(core::Random32() >> 30, third & 3u) << seed;
    }
}

TEST(SeedRandom, SeedsFromTheMixedTickCount) {
    platform::FixedClock clock(123456, platform::kUnixEpochFileTime);
    platform::ScopedClock scope(clock);
    platform::Srand(core::MixBits(123456));
    const int expected = platform::Rand();

    core::SeedRandom();
    EXPECT_EQ(platform::Rand(), expected);

    int object = 7;
    EXPECT_EQ(&core::SeedRandom(object), &object);
    // The same value again, not the seed's second draw: the overload with an argument reseeded
    // too.
    EXPECT_EQ(platform::Rand(), expected);
}

}  // namespace
