/*
 * Builds a small name tree at compile time and checks the two ways of searching it. A whole-key
 * lookup says whether the text is a key, while the continuing lookup takes a key in pieces and
 * carries a row pointer from call to call. Their results run opposite ways: the first returns true
 * on a match, the second returns true once the text has left the tree.
 */
#include "core/NameTree.h"

#include <gtest/gtest.h>

#include "core/NameTreeChecks.h"
#include "core/NameTreeBuilder.h"

namespace {

using core::NameKey;
using core::NameTreeRow;

// Keys that are prefixes of others, a lone key and an 8-bit character.
constexpr std::array<NameKey, 7> kKeys = {{
    {"ABC", 3}, {"A", 1}, {"AB", 2}, {"M", 6}, {"ZED", 5}, {"B", 4}, {"\xC9T", 7},
}};
// The row count is worked out first because it is a template argument and sets the array size.
// kTree only views these rows, so they must live as long as it does.
constexpr auto kRows = core::BuildNameTree<core::CountNameTreeRows(kKeys)>(kKeys);
constexpr core::NameTree kTree = kRows;

// Keys share the rows of a common prefix: A, AB and ABC take three rows together, ZED three, \xC9T
// two, and M and B one each, which makes 10.
static_assert(kRows.size() == 10);
static_assert(kRows[0].character == 0xC9 && kRows[0].higher == 0, "the highest character is the root");

TEST(NameTree, BuiltTreeHoldsExactlyItsKeys) {
    const std::map<std::string, int> expected = {{"A", 1},   {"AB", 2}, {"ABC", 3},   {"B", 4},
                                                 {"ZED", 5}, {"M", 6},  {"\xC9T", 7}};
    EXPECT_EQ(core_test::KeysOf(kTree), expected);
}

struct LookupCase {
    const char16_t* text;
    bool noCase;
    bool found;
    int value;  // -7: left untouched
};

TEST(NameTree, LookupMatchesWholeKeysOnly) {
    // The value tells two failures apart. ZE stops on a row that ends no key and gets that row's
    // 0, while ABCD falls out of the tree and leaves -7. U+0141 has the low byte 0x41, the letter
    // A, and must still fail.
    const LookupCase cases[] = {
        {u"A", false, true, 1},
        {u"AB", false, true, 2},
        {u"ABC", false, true, 3},
        {u"ZED", false, true, 5},
        {u"M", false, true, 6},
        {u"\u00C9T", false, true, 7},
        {u"ZE", false, false, 0},     // ends at a row that ends no key
        {u"ABCD", false, false, -7},  // runs past a key
        {u"C", false, false, -7},
        {u"", false, false, -7},
        {u"abc", false, false, -7},  // exact case
        {u"abc", true, true, 3},
        {u"zEd", true, true, 5},
        {u"\u00C9t", true, true, 7},
        {u"\u00E9T", true, false, -7},  // only a-z fold
        // A wide unit never stands for the key character of its low byte.
        {u"\u0141", false, false, -7},
        {u"Z\u0145D", false, false, -7},
        {u"\u0161bc", true, false, -7},
        {u"\u01C9T", false, false, -7},
    };
    for (const LookupCase& c : cases) {
        int value = -7;
        const bool found = c.noCase ? core::LookupNameNoCase(kTree, c.text, value)
                                    : core::LookupName(kTree, c.text, value);
        EXPECT_EQ(found, c.found) << "case " << (&c - cases);
        EXPECT_EQ(value, c.value) << "case " << (&c - cases);
    }
}

TEST(NameTree, EmptyTreeFindsNothing) {
    int value = -7;
    EXPECT_FALSE(core::LookupName(core::NameTree(), u"A", value));
    EXPECT_EQ(value, -7);
}

TEST(NameTree, ContinueWalksOneKeyAcrossCalls) {
    const NameTreeRow* cursor = kTree.data();
    int value = -7;
    // False means the text is still on a path in the tree. The value is that of the row reached,
    // so A gives 1 although longer keys follow.
    EXPECT_FALSE(core::ContinueNameLookup(u"A", cursor, value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(core::ContinueNameLookup(u"B", cursor, value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(core::ContinueNameLookup(u"C", cursor, value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(cursor, nullptr) << "no key continues ABC";

    // Nothing may match after the end of the longest key, not even its
    // last character again.
    EXPECT_TRUE(core::ContinueNameLookup(u"C", cursor, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(core::ContinueNameLookup(u"A", cursor, value));
    EXPECT_EQ(value, 0);
}

TEST(NameTree, ContinueReportsLeavingTheTree) {
    const NameTreeRow* cursor = kTree.data();
    int value = -7;
    EXPECT_FALSE(core::ContinueNameLookup(u"Z", cursor, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(core::ContinueNameLookup(u"Q", cursor, value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(cursor, nullptr);
}

TEST(NameTree, ContinueWithEmptyTextChangesNothing) {
    // Starts at the second row, so a call that moved the cursor back to the root would be noticed.
    const NameTreeRow* cursor = kTree.data() + 1;
    int value = -7;
    EXPECT_FALSE(core::ContinueNameLookup(u"", cursor, value));
    EXPECT_FALSE(core::ContinueNameLookupNoCase(u"", cursor, value));
    EXPECT_EQ(cursor, kTree.data() + 1);
    EXPECT_EQ(value, -7);
}

TEST(NameTree, ContinueNoCaseFoldsEachPiece) {
    const NameTreeRow* cursor = kTree.data();
    int value = -7;
    EXPECT_FALSE(core::ContinueNameLookupNoCase(u"z", cursor, value));
    EXPECT_FALSE(core::ContinueNameLookupNoCase(u"eD", cursor, value));
    EXPECT_EQ(value, 5);

    // Back to the root, since the cursor has moved on through ZED and a new key must start at the
    // first row.
    cursor = kTree.data();
    EXPECT_TRUE(core::ContinueNameLookupNoCase(u"\u0161", cursor, value)) << "U+0161 is not the letter a";
    EXPECT_EQ(value, 0);
}

}  // namespace
