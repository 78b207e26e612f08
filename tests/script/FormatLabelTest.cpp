// Format labels of dictionary markup: what ParseFormatPattern accepts,
// refuses and warns about.

#include <gtest/gtest.h>

#include <string>

#include "script/FormatLabel.h"

namespace {

using script::DictionaryFormatLabel;
using script::ParseFormatPattern;

int32_t Parse(const std::u16string& text, std::u16string* copied = nullptr) {
    DictionaryFormatLabel label;
    const core::WideString wide(uint32_t(text.size()), text.data());
    const int32_t result = ParseFormatPattern(wide, label);
    if (copied) copied->assign(label.Items() ? label.Items() : u"", label.Count());
    return result;
}

TEST(FormatLabel, Results) {
    const struct {
        const char16_t* label;
        int32_t result;
    } cases[] = {
        {u"", 0},
        {u"orth", 0},
        {u"orth|x|", 0},
        {u"orth|x", 1},
        {u"orth |x|", 2},
        {u"a, orth |x|, and b", 2},      // the parse goes on after the blank
        {u"a, orth |x| and b |y", 1},    // ... and finds this open alternative
        {u"orth |x", 1},                 // the bar after the blank opens the alternative
        {u"orth|'|'|", 0},               // a quoted bar does not close
        {u"orth|'x|", 1},                // quote open at the end
        {u"see 'it", 1},
        {u"see 'it' now", 0},
        {u"it''s", 0},
        {u"12 - orth2_x|a''b|", 0},
        {u"orth|x| |y", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label, c.label + std::char_traits<char16_t>::length(c.label)));
        EXPECT_EQ(Parse(c.label), c.result);
    }
}

TEST(FormatLabel, QuotesAreRemovedFromTheCopiedText) {
    std::u16string copied;
    EXPECT_EQ(Parse(u"it''s 'a b' orth|c''d|", &copied), 0);
    EXPECT_EQ(copied, u"it's a b orthc'd");
}

TEST(FormatLabel, DictionaryResolverKnowsOnlyOrth) {
    DictionaryFormatLabel label;
    script::FormatIdentifier out;
    EXPECT_TRUE(label.ResolveIdentifier(u"orth", 4, out));
    EXPECT_FALSE(label.ResolveIdentifier(u"gram", 4, out));
    EXPECT_EQ(out.kind, 255);
    EXPECT_EQ(out.index, -1);
    EXPECT_EQ(out.type, 139);
}

}  // namespace
