// The HTML pull reader over a small page: its tokens, implied closing, the
// saved state and its refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/HtmlPullReader.h"
#include "script/TextSource.h"

namespace {

using script::HtmlPullReader;

struct Token {
    int kind;
    std::u16string text;  // for tags: the element code, "/" for an end tag, "e" for an empty one
};

std::u16string Describe(HtmlPullReader& reader, int kind) {
    if (kind != script::kHtmlTag) {
        const core::WideString& t = reader.Text();
        return t.IsEmpty() ? std::u16string() : std::u16string(t.Data(), t.Length());
    }
    bool end = false, empty = false;
    const int code = reader.ElementCode(end, empty);
    std::u16string d;
    for (char c : std::to_string(code)) d.push_back(char16_t(c));
    if (end) d = u"/" + d;
    if (empty) d += u"e";
    return d;
}

std::vector<Token> ReadAll(HtmlPullReader& reader) {
    std::vector<Token> tokens;
    for (int kind; (kind = reader.NextToken()) != script::kHtmlEnd;) tokens.push_back({kind, Describe(reader, kind)});
    return tokens;
}

// A source cut into chunks of three units, so tokens cross segments.
struct Page {
    explicit Page(const std::u16string& text) {
        for (size_t i = 0; i < text.size(); i += 3) {
            const std::u16string piece = text.substr(i, 3);
            source.AddChunk(core::WideString(uint32_t(piece.size()), piece.data()));
        }
    }
    script::CompositeTextSource source;
};

const std::u16string kPage =
    u"<html><head><title>A &amp; B</title><!-- gone --></head>"
    u"<body><p align=\"center\">One\t two<br/>\u4E2D\u6587</p>"
    u"<![CDATA[x<y]]><script>if (a<b) x();</script>"
    u"<ul><li>a<li>b</ul><p>c<div>d</div><unknown>e</unknown></body></html>";

TEST(HtmlPullReader, TokensOfAPage) {
    Page page(kPage);
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    const std::vector<Token> expected = {
        {2, u"1"}, {2, u"6"}, {2, u"5"}, {1, u"A"}, {3, u" "}, {1, u"&"}, {3, u" "}, {1, u"B"}, {2, u"/5"},
        {2, u"/6"}, {2, u"2"}, {2, u"31"}, {1, u"One"}, {3, u"\t "}, {1, u"two"}, {2, u"32e"},
        {5, u"\u4E2D"}, {5, u"\u6587"}, {2, u"/31"}, {6, u"x<y"}, {2, u"49"}, {1, u"if (a<b) x();"},
        {2, u"/49"}, {2, u"38"}, {2, u"40"}, {1, u"a"}, {2, u"40"}, {1, u"b"}, {2, u"/38"}, {2, u"31"},
        {1, u"c"}, {2, u"36"}, {1, u"d"}, {2, u"/36"}, {1, u"e"}, {2, u"/2"}, {2, u"/1"},
    };
    const std::vector<Token> tokens = ReadAll(reader);
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, expected[i].kind) << "token " << i;
        EXPECT_TRUE(tokens[i].text == expected[i].text) << "token " << i;
    }
    EXPECT_EQ(reader.Depth(), 0u);
}

TEST(HtmlPullReader, AttributesAndImpliedClosing) {
    Page page(u"<table><tr><td>1<td width='50%' bgcolor=#abc>2<tr><td>3</table>"
              u"<ul><li><p>x<li>y");
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    std::vector<uint32_t> depths;
    uint32_t width = 0, colour = 0;
    for (int kind; (kind = reader.NextToken()) != script::kHtmlEnd;) {
        if (kind != script::kHtmlTag) continue;
        depths.push_back(reader.Depth());
        bool end = false, empty = false;
        if (reader.ElementCode(end, empty) == 46 && reader.FindTyped(54, width)) reader.FindTyped(53, colour);
    }
    // TABLE, TR, TD, TD (closes TD), TR (closes TD, TR), TD, /TABLE,
    // UL, LI, P, LI (only the innermost open element is checked: the P
    // does not end at LI, so the LI opens inside it)
    const std::vector<uint32_t> expected = {1, 2, 3, 3, 2, 3, 0, 1, 2, 3, 4};
    EXPECT_EQ(depths, expected);
    EXPECT_EQ(width, 50u | 0x20000000);
    EXPECT_EQ(colour, 170u | (187u << 8) | (204u << 16));
}

TEST(HtmlPullReader, SavedStateContinuesWithTheSameTokens) {
    Page page(kPage);
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    for (int i = 0; i < 26; ++i) reader.NextToken();  // inside the list, after "a"
    std::vector<uint8_t> state;
    ASSERT_TRUE(reader.SaveState(state));
    const uint32_t depth = reader.Depth();
    ASSERT_EQ(depth, 4u);  // HTML, BODY, UL, LI
    EXPECT_EQ(state.size(), 12 + ((depth + 3) / 4) * 4);
    const std::vector<Token> rest = ReadAll(reader);

    HtmlPullReader other;
    other.Attach(&page.source, 0);
    uint32_t used = 0;
    ASSERT_TRUE(other.RestoreState(state.data(), uint32_t(state.size()), used));
    EXPECT_EQ(used, state.size());
    EXPECT_EQ(other.Depth(), depth);
    const std::vector<Token> again = ReadAll(other);
    ASSERT_EQ(again.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) EXPECT_TRUE(again[i].text == rest[i].text) << i;
}

TEST(HtmlPullReader, HostileStatesAreRefused) {
    auto state = [](uint32_t position, uint32_t n, uint32_t m, size_t extra) {
        std::vector<uint8_t> b;
        for (uint32_t v : {position, n, m})
            for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        b.insert(b.end(), extra, uint8_t(1));
        return b;
    };
    const struct {
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {state(0, 0, 0, 0), true},
        {std::vector<uint8_t>(11, 0), false},          // shorter than the counts
        {state(0, 5, 0, 4), false},                    // five codes, four bytes
        {state(0, 0xFFFFFFFF, 0xFFFFFFFF, 8), false},  // counts that would wrap
        {state(0, 1, 2, 4), false},                    // pending bytes need their start too
        {state(0, 1, 2, 8), true},
        {state(0x80000000, 0, 0, 0), false},           // no such position
        {state(0, 4, 0, 0) , false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Page page(u"<p>x");
        HtmlPullReader reader;
        reader.Attach(&page.source, 0);
        uint32_t used = 0;
        EXPECT_EQ(reader.RestoreState(cases[i].bytes.data(), uint32_t(cases[i].bytes.size()), used),
                  cases[i].accepted)
            << "case " << i;
    }
    std::vector<uint8_t> badCode = state(0, 1, 0, 4);
    badCode[12] = 250;  // outside the name table
    HtmlPullReader reader;
    uint32_t used = 0;
    EXPECT_FALSE(reader.RestoreState(badCode.data(), uint32_t(badCode.size()), used));
}

}  // namespace
