/*
 * Pins down a CRC-32 variant that starts from 0 and does not invert the result, both through the
 * lookup table and without it.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/Allocation.h"
#include "core/Crc32.h"

namespace {

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(Crc32, StartsFromZeroWithoutFinalInversion) {
    const core::Crc32 crc;
    ASSERT_TRUE(crc.HasTable());
    struct Case {
        std::string_view text;
        uint32_t sum;
    };
    // The usual archive CRC-32 of "abc" is 0x352441C2; this form differs.
    const Case cases[] = {{"", 0}, {"abc", 0xCA6598D0}, {"123456789", 0x2DFD2D88},
                          {std::string_view("\0\0\0\0", 4), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(crc.Checksum(c.text.size(), Bytes(c.text)), c.sum) << c.text;
        uint32_t result = 1;
        EXPECT_TRUE(crc.Compute(c.text.size(), Bytes(c.text), result));
        EXPECT_EQ(result, c.sum);
    }
}

TEST(Crc32, TableOfTheReflectedPolynomial) {
    uint32_t table[256];
    core::Crc32::BuildTable(table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    // Entry 128 is the polynomial itself: seven shifts bring 0x80 down to 1, and the eighth drops
    // that bit and applies the polynomial.
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(Crc32, WithoutTableComputeFailsAndLeavesTheResult) {
    // Must be declared before the Crc32, whose constructor allocates the table.
    core::ScopedAllocationFailure noMemory;
    const core::Crc32 crc;
    EXPECT_FALSE(crc.HasTable());
    uint32_t result = 0x1234;
    EXPECT_FALSE(crc.Compute(3, Bytes("abc"), result));
    EXPECT_EQ(result, 0x1234u);
    // The direct checksum still answers the right value.
    EXPECT_EQ(crc.Checksum(3, Bytes("abc")), 0xCA6598D0u);
}

}  // namespace
