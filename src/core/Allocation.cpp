#include "core/Allocation.h"

#include <cstdlib>

namespace core {
namespace {
// Allocations left before they start failing (negative: never), then how
// many fail (negative: every later one).
thread_local int32_t tAllocationsLeft = -1;
thread_local int32_t tFailuresLeft = -1;
}  // namespace

void* AllocateBytes(size_t n) {
    if (tAllocationsLeft == 0 && tFailuresLeft != 0) {
        if (tFailuresLeft > 0) --tFailuresLeft;
        return nullptr;
    }
    if (tAllocationsLeft > 0) --tAllocationsLeft;
    return std::malloc(n == 0 ? 1 : n);
}

void FreeBytes(void* p) { std::free(p); }

ScopedAllocationFailure::ScopedAllocationFailure(int32_t successes, int32_t failures)
    : savedSuccesses_(tAllocationsLeft), savedFailures_(tFailuresLeft) {
    tAllocationsLeft = successes < 0 ? 0 : successes;
    tFailuresLeft = failures;
}

ScopedAllocationFailure::~ScopedAllocationFailure() {
    tAllocationsLeft = savedSuccesses_;
    tFailuresLeft = savedFailures_;
}

}  // namespace core
