#include <gtest/gtest.h>

#include <vector>

#include "core/Allocation.h"
#include "markup/ChildList.h"

namespace {

using markup::ChildList;

std::vector<uint32_t> Handles(const ChildList& list) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
    return out;
}

TEST(ChildListTest, AppendsInsertsAndRemovesInOrder) {
    ChildList list;
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Get(0), 0u);  // beyond the end
    // Long enough to pass the initial room and several growths.
    std::vector<uint32_t> expected;
    for (uint32_t h = 1; h <= 1000; ++h) {
        ASSERT_TRUE(list.Append(h));
        expected.push_back(h);
    }
    ASSERT_EQ(Handles(list), expected);

    ASSERT_TRUE(list.Insert(0, 7000));
    ASSERT_TRUE(list.Insert(500, 7001));
    ASSERT_TRUE(list.Insert(list.Count(), 7002));  // at the end
    ASSERT_TRUE(list.Insert(5000, 7003));          // beyond the end: appended
    expected.insert(expected.begin(), 7000);
    expected.insert(expected.begin() + 500, 7001);
    expected.push_back(7002);
    expected.push_back(7003);
    EXPECT_EQ(Handles(list), expected);

    list.Remove(0);
    list.Remove(499);
    list.Remove(list.Count() - 1);
    list.Remove(list.Count());  // beyond the end: nothing
    expected.erase(expected.begin());
    expected.erase(expected.begin() + 499);
    expected.pop_back();
    EXPECT_EQ(Handles(list), expected);
    EXPECT_EQ(list.Get(list.Count()), 0u);

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    ASSERT_TRUE(list.Append(9));
    EXPECT_EQ(Handles(list), std::vector<uint32_t>{9});
}

TEST(ChildListTest, FailedGrowthLeavesTheListAsItWas) {
    ChildList list;
    {
        core::ScopedAllocationFailure noMemory;
        EXPECT_FALSE(list.Append(1));
        EXPECT_FALSE(list.Insert(0, 1));
    }
    EXPECT_EQ(list.Count(), 0u);

    // Six fit in the first array; the seventh needs a larger one.
    for (uint32_t h = 1; h <= 6; ++h) ASSERT_TRUE(list.Append(h));
    {
        core::ScopedAllocationFailure noMemory;
        EXPECT_FALSE(list.Append(7));
        EXPECT_FALSE(list.Insert(2, 7));
        list.Remove(5);
        EXPECT_TRUE(list.Insert(2, 8));  // room was left by the removal
    }
    EXPECT_EQ(Handles(list), (std::vector<uint32_t>{1, 2, 8, 3, 4, 5}));
}

TEST(ChildListTest, CopiesAreIndependentAndEmptyWhenMemoryRunsOut) {
    ChildList source;
    for (uint32_t h = 1; h <= 20; ++h) ASSERT_TRUE(source.Append(h));
    ChildList copy(source);
    ASSERT_TRUE(copy.Append(21));
    EXPECT_EQ(source.Count(), 20u);
    EXPECT_EQ(copy.Count(), 21u);
    EXPECT_EQ(copy.Get(19), 20u);

    // A list with room enough reuses its array; an empty source empties it.
    copy = source;
    EXPECT_EQ(Handles(copy), Handles(source));
    copy = ChildList();
    EXPECT_EQ(copy.Count(), 0u);

    ChildList small;
    ASSERT_TRUE(small.Append(5));
    {
        core::ScopedAllocationFailure noMemory;
        small = source;
    }
    EXPECT_EQ(small.Count(), 0u);
}

}  // namespace
