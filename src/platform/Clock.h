#pragma once
// The system clock: a 32-bit millisecond tick count and the UTC time as a
// file time (100-nanosecond units since 1601-01-01). Tests can put a fixed
// clock in place of the real one.

#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t TickCount() const = 0;
    virtual uint64_t SystemFileTime() const = 0;
};

// The clock in use: the real one unless a test installed another.
const Clock& CurrentClock();

// Installs `clock` as the clock in use; null restores the real clock.
// The caller keeps ownership and must outlive its installation.
void SetClockForTesting(const Clock* clock);

inline uint32_t GetTickCount() { return CurrentClock().TickCount(); }
inline uint64_t GetSystemFileTime() { return CurrentClock().SystemFileTime(); }

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// The current UTC time of the clock in use as whole days since 1970-01-01 and
// the milliseconds of that day. Never fails; a clock set before 1970 reads as
// day 0, millisecond 0.
void GetUtcDayAndMillisecond(uint32_t& days, uint32_t& milliseconds);

// The offset from UTC, in seconds east, of the process's time zone at the
// instant `utcSeconds` (seconds since 1970-01-01 UTC). Reads TZ afresh on
// each call. 0 when the instant cannot be converted.
int32_t LocalUtcOffsetSeconds(int64_t utcSeconds);

// A clock that answers fixed values, for tests.
class FixedClock : public Clock {
public:
    FixedClock(uint32_t ticks, uint64_t fileTime) : ticks_(ticks), fileTime_(fileTime) {}
    uint32_t TickCount() const override { return ticks_; }
    uint64_t SystemFileTime() const override { return fileTime_; }
    void Set(uint32_t ticks, uint64_t fileTime) { ticks_ = ticks; fileTime_ = fileTime; }

private:
    uint32_t ticks_;
    uint64_t fileTime_;
};

// Installs a clock for the life of the guard.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock) { SetClockForTesting(&clock); }
    ~ScopedClock() { SetClockForTesting(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
