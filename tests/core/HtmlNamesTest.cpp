/*
 * Checks the table of HTML names from two sides: sample names in mixed case are looked up one by
 * one, then the whole tree is flattened into a map of names and codes to check the set as a whole.
 */
#include "core/HtmlNames.h"

#include <gtest/gtest.h>

#include <set>

#include "core/NameTreeChecks.h"

namespace {

TEST(HtmlNames, LookupIgnoresAsciiCase) {
    const struct {
        const char16_t* name;
        int code;  // 0: not a name
    } cases[] = {
        {u"html", 1},          {u"Body", 2},           {u"p", 31},
        {u"TABLE", 44},        {u"zel:pagebreak", 121}, {u"ZEL:Section", 122},
        {u"dc:title", 118},    {u"content:encoded", 200}, {u"input_restrict", 149},
        {u"zel:auto-submit", 146}, {u"controls", 209},  {u"", 0},
        {u"tabl", 0},          {u"tables", 0},          {u"pagebreak", 0},
    };
    for (const auto& c : cases) {
        // -7 is not a code, so a lookup that returns true without writing its result fails the
        // second check.
        int code = -7;
        const bool found = core::LookupHtmlName(c.name, code);
        EXPECT_EQ(found, c.code != 0) << "case " << (&c - cases);
        if (found) {
            EXPECT_EQ(code, c.code) << "case " << (&c - cases);
        }
    }
}

TEST(HtmlNames, TreeHoldsEveryCodeOnceInUpperCase) {
    const std::map<std::string, int> keys = core_test::KeysOf(core::HtmlNameTree());
    EXPECT_EQ(keys.size(), size_t(core::kHtmlNameCount));
    std::set<int> codes;
    for (const auto& [key, code] : keys) {
        for (char ch : key) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << key;
        codes.insert(code);
    }
    // As many different codes as there are names, the lowest 1 and the highest the count, leaves
    // no room for a gap.
    EXPECT_EQ(codes.size(), size_t(core::kHtmlNameCount));
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), core::kHtmlNameCount);
}

}  // namespace
