#include "convert/CssAncestorPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace convert {
namespace {

TEST(CssClassList, ShortAndLongValuesMatchAlike) {
    // A short value is walked; a long one is split and sorted at the first
    // match. Both list c1, c7 and c12 among blanks of every kind.
    const std::string shortValue = " c1 c7\tc12\n";
    std::string longValue;
    for (int i = 199; i >= 0; --i) longValue += (i % 2 ? " c" : "\tc") + std::to_string(i) + "\f";
    const std::string one = "c7";
    const CssClassList shortList(shortValue), longList(longValue), oneName(one);
    struct Case {
        const char* wanted;
        bool inShort, inLong;
    } cases[] = {
        {"c1", true, true},           {"c12", true, true},       {"c150", false, true},
        {"c", false, false},          {"c1.c7", true, true},     {"c12.c1.c7", true, true},
        {"c1.c150", false, true},     {"c1..c7", false, false},  {"c1.", false, false},
        {"c200", false, false},       {"C1", false, false},      {"c1 c7", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortList.Matches(c.wanted), c.inShort) << c.wanted;
        EXPECT_EQ(longList.Matches(c.wanted), c.inLong) << c.wanted;
        // Asked twice, the sorted names answer alike.
        EXPECT_EQ(longList.Matches(c.wanted), c.inLong) << c.wanted;
    }
    EXPECT_TRUE(oneName.Matches("c7"));
    EXPECT_FALSE(oneName.Matches("c"));
}

TEST(CssClassList, RepeatedNamesInALongValueMatchOnce) {
    // Names repeated many times (the value is compared as written: the
    // cascade lowers it first), and names that only share a prefix.
    std::string value;
    for (int i = 0; i < 3000; ++i) value += "note wide n" + std::to_string(i % 50) + " ";
    const CssClassList list(value);
    for (const char* wanted : {"note", "wide", "n0", "n49", "note.wide.n7", "n7.n7"})
        EXPECT_TRUE(list.Matches(wanted)) << wanted;
    for (const char* wanted : {"Note", "n50", "no", "note.n50", "n", "not"})
        EXPECT_FALSE(list.Matches(wanted)) << wanted;
}

TEST(CssSelectorIndex, ValuesComeByIdClassAndNameAscending) {
    // Many keys (the table grows several times), each of the three kinds
    // under the same text, a value filed twice in a row kept once.
    CssSelectorIndex index;
    const uint32_t kKeys = 5000;
    for (uint32_t i = 0; i < kKeys; ++i) {
        const std::string key = "k" + std::to_string(i);
        index.Add("", key, "", 4 * i);       // .kI
        index.Add("", key, "", 4 * i);       // again: kept once
        index.Add("p", "", key, 4 * i + 1);  // p#kI
        index.Add(key, "", "", 4 * i + 2);   // kI
    }
    index.Add("", "k7.wide", "", 4 * kKeys);  // filed under its first class
    index.Add("", "", "", 4 * kKeys + 1);     // any element
    index.Add("*", "", "", 4 * kKeys + 2);    // a name no element has
    std::vector<uint32_t> out;
    struct Case {
        const char *name, *className, *id;
        std::vector<uint32_t> values;
    } cases[] = {
        {"p", "", "", {4 * kKeys + 1}},
        {"p", "k7", "", {28, 4 * kKeys, 4 * kKeys + 1}},
        {"k7", "k9 k4999 k7 k9", "k3", {13, 28, 30, 36, 4 * kKeys, 4 * kKeys + 1, 4 * kKeys - 4}},
        {"div", "K7", "k4999", {4 * kKeys - 3, 4 * kKeys + 1}},
        {"*", "k7.wide", "", {4 * kKeys + 1, 4 * kKeys + 2}},
        {"k5000", "k5000", "k5000", {4 * kKeys + 1}},
    };
    for (Case& c : cases) {
        std::sort(c.values.begin(), c.values.end());
        index.Candidates(c.name, c.className, c.id, out);
        EXPECT_EQ(out, c.values) << c.name << " ." << c.className << " #" << c.id;
    }
}

// Nested divisions under "div > div > ... > div" (1,024 compounds): each
// division completes one chain more than its parent, up to 1,023 that a
// child reads, so the completions kept for child links grow by about a
// thousand a level. Past their cap an element keeps none, and "div > x"
// stops holding under it, at about depth 1,537; it holds again once the
// path is back above the cap.
TEST(CssAncestorPath, CompletionsKeptForChildLinksStopAtTheirCap) {
    CssAncestorPath path;
    CssContextStep div;
    div.compound.element = "div";
    div.child = true;
    ASSERT_GE(path.AddChain(std::vector<CssContextStep>(1024, div), false), 0);
    const int32_t parentIsDiv = path.AddChain({div}, true);
    ASSERT_GE(parentIsDiv, 0);

    CssIdentity identity;
    identity.name = "div";
    int depth = 0;
    while (depth < 3000) {
        path.Enter(identity);
        ++depth;
        if (!path.HoldsForChild(parentIsDiv)) break;
    }
    EXPECT_GT(depth, 1500);
    EXPECT_LT(depth, 1600);
    EXPECT_TRUE(path.Holds(parentIsDiv));  // a descendant link is not capped

    // Back above the cap, each parent's completions count again.
    for (int i = 0; i < 100; ++i, --depth) path.Leave();
    EXPECT_TRUE(path.HoldsForChild(parentIsDiv));
    for (; depth > 1; --depth) path.Leave();
    EXPECT_TRUE(path.HoldsForChild(parentIsDiv));
    path.Leave();
    EXPECT_FALSE(path.HoldsForChild(parentIsDiv));
    EXPECT_FALSE(path.Holds(parentIsDiv));
}

}  // namespace
}  // namespace convert
