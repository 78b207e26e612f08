#include "core/Allocation.h"

#include <cstdlib>

namespace core {
namespace {
// Allocations left before they start failing; negative means never fail.
thread_local int32_t tAllocationsLeft = -1;
}  // namespace

void* AllocateBytes(size_t n) {
    if (tAllocationsLeft == 0) return nullptr;
    if (tAllocationsLeft > 0) --tAllocationsLeft;
    return std::malloc(n == 0 ? 1 : n);
}

void FreeBytes(void* p) { std::free(p); }

ScopedAllocationFailure::ScopedAllocationFailure(int32_t successes) : saved_(tAllocationsLeft) {
    tAllocationsLeft = successes < 0 ? 0 : successes;
}

ScopedAllocationFailure::~ScopedAllocationFailure() { tAllocationsLeft = saved_; }

}  // namespace core
