#pragma once
// The one allocation path of the core containers. Running out of memory is
// an answer here (a null address), never an exception, and tests can make
// it happen on purpose with ScopedAllocationFailure.

#include <cstddef>
#include <cstdint>

namespace core {

// Error 15 "Error(core): Failed memory allocation in class Storage.": what
// owners of a Storage, and every Stack, report when memory runs out.
constexpr int32_t kStorageAllocationError = 15;

// malloc-like: null when memory is exhausted or a test has made it fail.
void* AllocateBytes(size_t n);
void FreeBytes(void* p);

// Test hook: while it lives, the first `successes` allocations of this
// thread succeed and every later one fails, or only the next `failures`
// when that is not negative. Scopes may nest; the innermost one rules until
// it ends.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(int32_t successes = 0, int32_t failures = -1);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

private:
    int32_t savedSuccesses_;
    int32_t savedFailures_;
};

}  // namespace core
