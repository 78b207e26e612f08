/*
 * Checks the lookup of attribute keywords in a name tree, which gives a numeric code for each
 * keyword and ignores ASCII case. Whole-word lookup, the tree's own contents and a lookup fed
 * piece by piece are covered in turn.
 */
#include "core/AttributeKeywords.h"

#include <gtest/gtest.h>

#include "core/NameTreeChecks.h"

namespace {

TEST(AttributeKeywords, LookupIgnoresAsciiCase) {
    const struct {
        const char16_t* keyword;
        int code;  // 0: not a keyword
    } cases[] = {
        {u"center", 18},
        {u"CeNtEr", 18},
        {u"CENTER", 18},
        {u"black", 1},
        {u"Aqua", 16},
        {u"text", 30},
        {u"textTop", 29},
        {u"absbottom", 28},
        {u"multipart/form-data", 41},
        {u"application/x-www-form-urlencoded", 42},
        {u"X-WWW-FORM-URLENCODED", 42},
        {u"get", 44},
        {u"hang", 55},
        {u"", 0},
        {u"cent", 0},
        {u"centre", 0},
        {u"centers", 0},
        {u"textto", 0},
        {u"form-data", 0},
        {u"\u0163enter", 0},  // U+0163 is not the letter c
    };
    for (const auto& c : cases) {
        // -7 is no keyword's code, so a lookup that reports success without storing a code is
        // caught.
        int code = -7;
        const bool found = core::LookupAttributeKeyword(c.keyword, code);
        EXPECT_EQ(found, c.code != 0) << "case " << (&c - cases);
        if (found) {
            EXPECT_EQ(code, c.code) << "case " << (&c - cases);
        }
    }
}

TEST(AttributeKeywords, TreeHoldsFiftyFiveUpperCaseKeywords) {
    const std::map<std::string, int> keys = core_test::KeysOf(core::AttributeKeywordTree());
    EXPECT_EQ(keys.size(), 55u);
    std::map<int, int> uses;
    for (const auto& [key, code] : keys) {
        for (char ch : key) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << key;
        ++uses[code];
    }
    // 55 keys share 54 codes: 1 to 55 without 43, with 42 used by both spellings of the
    // URL-encoded form type.
    EXPECT_EQ(uses.size(), 54u);
    EXPECT_EQ(uses.count(43), 0u);
    EXPECT_EQ(uses[42], 2);
    EXPECT_EQ(uses.begin()->first, 1);
    EXPECT_EQ(uses.rbegin()->first, 55);
}

TEST(AttributeKeywords, ContinueNoCaseAcrossPieces) {
    // The cursor starts at the first row and carries the position between calls. After "cen" the
    // code is 0, as no keyword ends there; "TeR" continues from that place and completes CENTER.
    const core::NameTreeRow* cursor = core::AttributeKeywordTree().data();
    int code = -7;
    EXPECT_FALSE(core::ContinueNameLookupNoCase(u"cen", cursor, code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(core::ContinueNameLookupNoCase(u"TeR", cursor, code));
    EXPECT_EQ(code, 18);
}

}  // namespace
