#include "platform/LargePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

void* AllocateLarge(size_t bytes, size_t alignment) noexcept {
    if (bytes > SIZE_MAX - kLargePage) return nullptr;
    if (bytes < kLargePage) {
        if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes == 0 ? 1 : bytes);
        return std::aligned_alloc(alignment, (std::max<size_t>(bytes, 1) + alignment - 1) & ~(alignment - 1));
    }
    const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void* p = std::aligned_alloc(kLargePage, rounded);
    // Before any page is touched: a system that does not grant huge pages
    // on request (or grants none) leaves the block as it is.
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeLarge(void* p) noexcept { std::free(p); }

}  // namespace platform
