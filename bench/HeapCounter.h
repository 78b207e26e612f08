#pragma once
// Counts the heap of a benchmark program: malloc and friends are replaced by
// counting wrappers around glibc's own (not under AddressSanitizer, which
// replaces them itself). g_live is the heap in use, g_peak the most seen
// since it was last reset. Include it in one source file of a program.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void CountAllocation(void* block) {
    if (!block) return;
    const int64_t size = int64_t(malloc_usable_size(block));
    const int64_t live = g_live.fetch_add(size) + size;
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

void CountRelease(void* block) {
    if (block) g_live.fetch_sub(int64_t(malloc_usable_size(block)));
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    CountAllocation(block);
    return block;
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    CountAllocation(block);
    return block;
}
void* realloc(void* old, size_t size) {
    const int64_t before = old ? int64_t(malloc_usable_size(old)) : 0;
    void* block = __libc_realloc(old, size);
    if (block) {
        g_live.fetch_sub(before);
        CountAllocation(block);
    } else if (size == 0) {
        g_live.fetch_sub(before);
    }
    return block;
}
void free(void* block) {
    CountRelease(block);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    CountAllocation(block);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = memalign(alignment, size);
    if (!block) return 12;  // ENOMEM
    *out = block;
    return 0;
}
}
#endif
