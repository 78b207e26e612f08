/*
 * Pins how a clock reading splits into whole days since 1970 and milliseconds within the day, with
 * a fixed clock installed for each case.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

TEST(DayTime, SplitsTheFixedClockIntoDaysAndMilliseconds) {
    struct Case {
        uint64_t fileTime;
        uint32_t days;
        uint32_t milliseconds;
    };
    // A millisecond is 10000 ticks. 12:34:56.789 is 43200000 + 2040000 + 56789 = 45296789 ms, and
    // the 9999 ticks added to it are dropped, not rounded up.
    const Case cases[] = {
        {platform::kUnixEpochFileTime, 0, 0},
        // 1970-01-02 00:00:00.001
        {platform::kUnixEpochFileTime + 86400000ull * 10000 + 10000, 1, 1},
        // 2024-03-01 12:34:56.789 is day 19783.
        {platform::kUnixEpochFileTime + (19783ull * 86400000 + 45296789) * 10000 + 9999, 19783, 45296789},
        // Before 1970: clamped to the epoch rather than wrapping.
        {platform::kUnixEpochFileTime - 1, 0, 0},
    };
    for (const Case& c : cases) {
        platform::FixedClock clock(0, c.fileTime);
        platform::ScopedClock guard(clock);
        // Starts at 99 so that an expected 0 must have been written.
        uint32_t days = 99, ms = 99;
        platform::GetUtcDayAndMillisecond(days, ms);
        EXPECT_EQ(days, c.days) << c.fileTime;
        EXPECT_EQ(ms, c.milliseconds) << c.fileTime;
    }
}

}  // namespace
