/*
 * Pins the seeded generator to known draws and checks that a scoped clock stands in for the system
 * clock. The draws depend on state kept between calls, so both generator tests seed first.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Random.h"

namespace {

TEST(Random, FollowsTheFifteenBitCongruence) {
    platform::Srand(1);
    // state = 1 * 214013 + 2531011 = 2745024; (2745024 >> 16) & 0x7FFF = 41
    EXPECT_EQ(platform::Rand(), 41);
    EXPECT_EQ(platform::Rand(), 18467);
    EXPECT_EQ(platform::Rand(), 6334);
}

TEST(Random, SameSeedSameDraws) {
    // Seeding again must restart the sequence from its first draw, whatever was drawn before.
    platform::Srand(0xDEADBEEF);
    const int a = platform::Rand(), b = platform::Rand();
    platform::Srand(0xDEADBEEF);
    EXPECT_EQ(platform::Rand(), a);
    EXPECT_EQ(platform::Rand(), b);
    for (int i = 0; i < 1000; ++i) EXPECT_LE(platform::Rand(), 0x7FFF);
}

TEST(Clock, FixedClockReplacesTheSystemClock) {
    platform::FixedClock fixed(1234, platform::kUnixEpochFileTime + 10000000);
    {
        // The replacement lasts as long as this object, hence the inner block.
        platform::ScopedClock scope(fixed);
        EXPECT_EQ(platform::GetTickCount(), 1234u);
        EXPECT_EQ(platform::GetSystemFileTime(), platform::kUnixEpochFileTime + 10000000);
    }
    EXPECT_GT(platform::GetSystemFileTime(), platform::kUnixEpochFileTime);
}

}  // namespace
