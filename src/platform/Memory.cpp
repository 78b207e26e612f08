/*
 * Rounds a buffer inward to whole pages and passes that range to madvise as a huge-page hint.
 */
#include "platform/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void AdviseLargePages(void* start, size_t bytes) {
    // Below a large page (2 MB on x86-64) there is nothing to gain.
    constexpr size_t kWorthAdvising = size_t(2) << 20;
    if (start == nullptr || bytes < kWorthAdvising) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const uintptr_t mask = uintptr_t(page) - 1;
    // The start rounds up and the end down: with 4096-byte pages 0x1010 becomes 0x2000, so
    // neighbouring memory is not advised.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~mask;
    if (end <= first) return;
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(first), size_t(end - first), MADV_HUGEPAGE);
#endif
}

}  // namespace platform
