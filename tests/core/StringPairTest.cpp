#include <gtest/gtest.h>

#include "core/Storage.h"
#include "core/StringPair.h"

namespace {

TEST(StringPair, LivesInAStorageAndCopiesBothStrings) {
    core::Storage<core::StringPair> pairs;
    core::StringPair a(core::String(u"id"), core::String(u"chapter1.html"));
    ASSERT_GE(pairs.PushBack(a), 0);
    ASSERT_NE(pairs.AppendSlot(), nullptr);  // a default pair: two empty Strings
    ASSERT_EQ(pairs.Size(), 2u);
    EXPECT_EQ(pairs.At(0)->second.Length(), a.second.Length());
    EXPECT_EQ(pairs.At(1)->first.Length(), 0);
    core::StringPair copy = *pairs.At(0);
    EXPECT_EQ(copy.first.Length(), 4);  // bytes of two UTF-16 units
}

}  // namespace
