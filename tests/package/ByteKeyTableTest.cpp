// The flat id table of the package reader and the build engine: the first
// value of a key stays, keys survive growth, and keys are bytes (NUL bytes,
// the empty key and keys that differ only in their last byte included).

#include <gtest/gtest.h>

#include <string>

#include "package/ByteKeyTable.h"

namespace {

TEST(ByteKeyTable, FirstValueStaysAndEveryKeySurvivesGrowth) {
    package::ByteKeyTable table;
    EXPECT_EQ(table.Find("absent"), nullptr);
    // Enough keys to grow the slots several times from their first size.
    for (uint32_t i = 0; i < 5000; ++i) EXPECT_TRUE(table.Insert("item" + std::to_string(i), i));
    for (uint32_t i = 0; i < 5000; ++i) EXPECT_FALSE(table.Insert("item" + std::to_string(i), i + 1));
    EXPECT_EQ(table.Size(), 5000u);
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t* value = table.Find("item" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i);
    }
    EXPECT_EQ(table.Find("item5000"), nullptr);
    EXPECT_EQ(table.Find("item"), nullptr);
    table.Clear();
    EXPECT_TRUE(table.Empty());
    EXPECT_EQ(table.Find("item1"), nullptr);
}

TEST(ByteKeyTable, KeysAreComparedByteForByte) {
    package::ByteKeyTable table;
    table.Reserve(4, 16);
    const std::string withNul("a\0b", 3), otherNul("a\0c", 3);
    EXPECT_TRUE(table.Insert(withNul, 1));
    EXPECT_TRUE(table.Insert(otherNul, 2));
    EXPECT_TRUE(table.Insert("", 3));
    EXPECT_TRUE(table.Insert("A", 4));
    EXPECT_TRUE(table.Insert("a", 5));
    EXPECT_EQ(*table.Find(withNul), 1u);
    EXPECT_EQ(*table.Find(otherNul), 2u);
    EXPECT_EQ(*table.Find(""), 3u);
    EXPECT_EQ(*table.Find("A"), 4u);
    EXPECT_EQ(*table.Find("a"), 5u);
    EXPECT_EQ(table.Find(std::string("a\0", 2)), nullptr);
}

}  // namespace
