#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Memory.h"

namespace {

// The advice is a hint: whatever the system makes of it, buffers keep their
// contents and stay writable, and odd ranges are accepted.
TEST(PlatformMemory, LargePageAdviceKeepsTheContents) {
    std::vector<uint8_t> big((size_t(6) << 20) + 123);
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = uint8_t(i * 7 + 1);
    platform::AdviseLargePages(big.data() + 1, big.size() - 1);  // unaligned start and end
    for (size_t i = 0; i < big.size(); i += 4093) ASSERT_EQ(big[i], uint8_t(i * 7 + 1)) << i;
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = 9;
    EXPECT_EQ(big[4096], 9);
    uint8_t small[100] = {5};
    platform::AdviseLargePages(small, sizeof small);
    platform::AdviseLargePages(nullptr, size_t(8) << 20);
    platform::AdviseLargePages(big.data(), 0);
    EXPECT_EQ(small[0], 5);
}

}  // namespace
