/*
 * Reads the host's monotonic and real-time clocks, unless an installed override answers instead.
 * The override is one atomic pointer shared by the whole process; CurrentClock consults it on each
 * call, so a swap takes effect at the next reading. The time zone offset bypasses it and depends
 * on its argument and TZ.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

class SystemClock : public Clock {
public:
    uint32_t TickCount() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The narrowing below wraps the count to 0 after 2^32 ms, about 49.7 days.
        const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }
    uint64_t SystemFileTime() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return kUnixEpochFileTime + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
               static_cast<uint64_t>(ts.tv_nsec) / 100u;
    }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> gOverride{nullptr};

}  // namespace

const Clock& CurrentClock() {
    const Clock* clock = gOverride.load(std::memory_order_acquire);
    return clock ? *clock : kSystemClock;
}

void SetClockForTesting(const Clock* clock) { gOverride.store(clock, std::memory_order_release); }

void GetUtcDayAndMillisecond(uint32_t& days, uint32_t& milliseconds) {
    const uint64_t fileTime = GetSystemFileTime();
    // The subtraction is unsigned, so an earlier time would wrap to a huge day count without this
    // test.
    const uint64_t sinceEpoch = fileTime > kUnixEpochFileTime ? (fileTime - kUnixEpochFileTime) / 10000u : 0;
    days = static_cast<uint32_t>(sinceEpoch / 86400000u);
    milliseconds = static_cast<uint32_t>(sinceEpoch % 86400000u);
}

int32_t LocalUtcOffsetSeconds(int64_t utcSeconds) {
    tzset();
    const time_t t = static_cast<time_t>(utcSeconds);
    tm fields{};
    if (localtime_r(&t, &fields) == nullptr) return 0;
    return static_cast<int32_t>(fields.tm_gmtoff);
}

}  // namespace platform
