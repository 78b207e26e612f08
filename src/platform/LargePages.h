#pragma once
// Memory for large tables read at scattered addresses (a trie's nodes, the
// paths along a text). An allocation of 2 MB or more starts on a 2 MB
// boundary and is asked of the kernel as huge pages, where the system
// grants them on request: each 2 MB then takes one entry of the processor's
// address-translation cache instead of 512, and one page fault instead of
// 512. Smaller ones are plain heap blocks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace platform {

constexpr size_t kLargePage = size_t(2) << 20;

// Null when memory is exhausted. `alignment` is a power of two no larger
// than kLargePage. Free with FreeLarge.
void* AllocateLarge(size_t bytes, size_t alignment = alignof(std::max_align_t)) noexcept;
void FreeLarge(void* p) noexcept;

// Room for n values of T; null when memory is exhausted or n * sizeof(T)
// does not fit a size.
template <class T>
T* AllocateLargeArray(size_t n) noexcept {
    static_assert(alignof(T) <= kLargePage);
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(AllocateLarge(n * sizeof(T), alignof(T)));
}

// For containers: throws std::bad_alloc as std::allocator does.
template <class T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() noexcept = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        T* p = AllocateLargeArray<T>(n);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    void deallocate(T* p, size_t) noexcept { FreeLarge(p); }

    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

struct LargeDeleter {
    void operator()(void* p) const noexcept { FreeLarge(p); }
};

// An array of n trivial values, left unwritten (their pages are not
// touched until used); null when memory is exhausted.
template <class T>
using LargeArray = std::unique_ptr<T[], LargeDeleter>;

template <class T>
LargeArray<T> MakeLargeArray(size_t n) noexcept {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    return LargeArray<T>(AllocateLargeArray<T>(n));
}

}  // namespace platform
