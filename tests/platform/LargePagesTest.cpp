/*
 * Checks the large-page allocation calls from three sides: single blocks of sizes around the page
 * size, requests too big to satisfy, and vectors that grow through the allocator. Blocks taken
 * with AllocateLarge go back through FreeLarge.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/LargePages.h"

namespace {

bool AlignedTo(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

TEST(LargePages, BlocksAreAlignedAndWholeAcrossThePageSize) {
    const size_t k = platform::kLargePage;
    // The expected alignment changes at one page: k - 1 bytes need only the 32 asked for, while k
    // bytes must start on a page boundary although 16 was asked for.
    const struct {
        size_t bytes;
        size_t alignment;
    } cases[] = {{0, 16}, {1, 16}, {100, 32}, {4096, 64}, {k - 1, 32}, {k, 16}, {k + 1, 64}, {5 * k / 2, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, aligned to " << c.alignment);
        void* p = platform::AllocateLarge(c.bytes, c.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AlignedTo(p, c.bytes >= k ? k : c.alignment));
        std::memset(p, 0xA5, c.bytes);  // every byte is ours (the sanitizers check)
        platform::FreeLarge(p);
    }
}

TEST(LargePages, SizesPastTheAddressSpaceAreRefusedNotWrapped) {
    EXPECT_EQ(platform::AllocateLarge(SIZE_MAX), nullptr);
    // Rounding this up to whole pages would wrap: SIZE_MAX - k + 2 plus k - 1 is SIZE_MAX + 1,
    // which is 0.
    EXPECT_EQ(platform::AllocateLarge(SIZE_MAX - platform::kLargePage + 2), nullptr);
    EXPECT_EQ(platform::MakeLargeArray<uint64_t>(SIZE_MAX / 4), nullptr);
    platform::LargePageAllocator<uint64_t> allocator;
    EXPECT_THROW(allocator.allocate(SIZE_MAX / 4), std::bad_alloc);
}

TEST(LargePages, VectorsKeepTheirValuesAsTheyGrowPastAPage) {
    struct alignas(32) Wide {
        uint64_t value[4];
    };
    platform::LargeVector<Wide> wide;
    platform::LargeVector<uint32_t> narrow;
    constexpr uint32_t kCount = 200000;  // 6.4 MB of Wide
    for (uint32_t i = 0; i < kCount; ++i) {
        wide.push_back(Wide{{i, i + 1, i + 2, i + 3}});
        narrow.push_back(i * 7);
    }
    EXPECT_TRUE(AlignedTo(wide.data(), platform::kLargePage));
    for (uint32_t i = 0; i < kCount; i += 997) {
        EXPECT_EQ(wide[i].value[3], i + 3u);
        EXPECT_EQ(narrow[i], i * 7);
    }
    // The empty temporary takes over the storage and frees it at the end of the statement; clear()
    // would keep the capacity.
    decltype(wide)().swap(wide);
    EXPECT_EQ(wide.capacity(), 0u);
}

}  // namespace
