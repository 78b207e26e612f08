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
    u"<body><p align=\"center\">One\t two<br/>\u4E2D\u200C\u6587</p>"
    u"<![CDATA[x<y]]><script>if (a<b) x();</script>"
    u"<ul><li>a<li>b</ul><p>c&#x41;&#66;&bogus;&amp<div>d</div><unknown>e</unknown><script></script></body></html>";

TEST(HtmlPullReader, TokensOfAPage) {
    Page page(kPage);
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    const std::vector<Token> expected = {
        {2, u"1"}, {2, u"6"}, {2, u"5"}, {1, u"A"}, {3, u" "}, {1, u"&"}, {3, u" "}, {1, u"B"}, {2, u"/5"},
        {2, u"/6"}, {2, u"2"}, {2, u"31"}, {1, u"One"}, {3, u"\t "}, {1, u"two"}, {2, u"32e"},
        {5, u"\u4E2D"}, {5, u"\u200C"}, {5, u"\u6587"}, {2, u"/31"}, {6, u"x<y"}, {2, u"49"}, {1, u"if (a<b) x();"},
        {2, u"/49"}, {2, u"38"}, {2, u"40"}, {1, u"a"}, {2, u"40"}, {1, u"b"}, {2, u"/38"}, {2, u"31"},
        {1, u"cAB&bogus;&amp"}, {2, u"36"}, {1, u"d"}, {2, u"/36"}, {1, u"e"}, {2, u"49"}, {2, u"/49"}, {2, u"/2"}, {2, u"/1"},
    };
    const std::vector<Token> tokens = ReadAll(reader);
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, expected[i].kind) << "token " << i;
        EXPECT_TRUE(tokens[i].text == expected[i].text) << "token " << i;
    }
    EXPECT_EQ(reader.Depth(), 0u);
}

// Entity names are matched exactly, case included, and only when a ";" ends
// them; a name that no entity continues with, or that stops short of one,
// stays as written (in text and in attribute values alike).
TEST(HtmlPullReader, NamedReferencesMatchWholeNamesExactly) {
    Page page(u"<p title=\"&Alpha;&am;\">&Alpha;&alpha;&AMP;&ampx;&am;&nbsp&thetasym;&;</p>");
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    ASSERT_EQ(reader.NextToken(), script::kHtmlTag);
    core::WideString title;
    ASSERT_TRUE(reader.FindText(5, title));
    EXPECT_TRUE(std::u16string(title.Data(), title.Length()) == u"\u0391&am;");
    ASSERT_EQ(reader.NextToken(), script::kHtmlText);
    EXPECT_TRUE(Describe(reader, script::kHtmlText) == u"\u0391\u03B1&AMP;&ampx;&am;&nbsp\u03D1&;");
}

TEST(HtmlPullReader, AttributeForms) {
    Page page(u"<td width='50%' bgcolor=#abc><a href=ch/1.html#x title=\"A &lt; B\" onclick = 'go()'>"
              u"<input checked disabled value=\"v\"><td nowrap=x width=\"unclosed");
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    auto text = [&](int code) {
        core::WideString t;
        return reader.FindText(code, t) ? std::u16string(t.Data() ? t.Data() : u"", t.Length()) : u"<none>";
    };
    uint32_t width = 0, colour = 0;
    ASSERT_EQ(reader.NextToken(), script::kHtmlTag);
    EXPECT_TRUE(reader.FindTyped(54, width));
    EXPECT_TRUE(reader.FindTyped(53, colour));
    EXPECT_EQ(width, 50u | 0x20000000);
    EXPECT_EQ(colour, 170u | (187u << 8) | (204u << 16));
    ASSERT_EQ(reader.NextToken(), script::kHtmlTag);
    EXPECT_TRUE(text(97) == u"ch/1.html#x");
    EXPECT_TRUE(text(5) == u"A < B");
    EXPECT_TRUE(text(117) == u"go()");
    ASSERT_EQ(reader.NextToken(), script::kHtmlTag);  // INPUT: void, never left open
    EXPECT_TRUE(text(106) == u"");
    EXPECT_TRUE(text(107) == u"");
    EXPECT_TRUE(text(105) == u"v");
    EXPECT_TRUE(text(97) == u"<none>");
    EXPECT_EQ(reader.Depth(), 2u);  // TD, A
    // A tag cut by the end of the text still counts; the second TD ends
    // the first one through the open A.
    ASSERT_EQ(reader.NextToken(), script::kHtmlTag);
    EXPECT_TRUE(text(54) == u"unclosed");
    EXPECT_EQ(reader.Depth(), 1u);
    EXPECT_EQ(reader.NextToken(), script::kHtmlEnd);
}

TEST(HtmlPullReader, ImpliedClosing) {
    // Each page ends with the start tag whose depth is checked: the open
    // elements after it, innermost last.
    const struct {
        const char16_t* page;
        std::vector<uint8_t> open;
    } cases[] = {
        {u"<p>a<b>b<i>c<div>", {36}},                                  // P ends through phrase elements
        {u"<div><p>a<p>", {36, 31}},
        {u"<p>a<span>b<li>", {31, 37, 40}},                             // LI is no block start
        {u"<ul><li>a<li>", {38, 40}},
        {u"<ul><li><p>x<b>y<li>", {38, 40}},                             // through P and B
        {u"<ul><li><ul><li>x<li>", {38, 40, 38, 40}},                    // not through the inner list
        {u"<ul><li><div>x<li>", {38, 40, 36, 40}},                       // nor through a DIV
        {u"<dl><dt>a<dd>b<dt>", {41, 42}},
        {u"<select><option>a<optgroup>", {84, 85}},
        {u"<table><tr><td>1<td>", {44, 45, 46}},
        {u"<table><tr><td><div>1<th>", {44, 45, 47}},                    // through the cell's DIV
        {u"<table><tr><td>1<tr>", {44, 45}},
        {u"<table><thead><tr><td>1<tbody>", {44, 75}},
        {u"<table><tr><td><table><tr><td>x<tr>", {44, 45, 46, 44, 45}},  // not past the inner TABLE
        {u"<p>a<br>b<hr>", {}},                                          // HR ends P; void elements stay closed
        {u"<div>a<p>b</div><p>", {31}},                                   // an end tag closes what it passes
    };
    for (const auto& c : cases) {
        Page page(c.page);
        HtmlPullReader reader;
        reader.Attach(&page.source, 0);
        while (reader.NextToken() != script::kHtmlEnd) {
        }
        std::vector<uint8_t> open(reader.ElementStackBase(), reader.ElementStackBase() + reader.ElementCount());
        EXPECT_EQ(open, c.open) << std::string(c.page, c.page + std::char_traits<char16_t>::length(c.page));
        ASSERT_EQ(reader.Depth(), open.size());
        for (uint32_t i = 0; i < reader.Depth(); ++i) EXPECT_EQ(reader.ElementRecord(i)->code, open[i]);
    }
}

TEST(HtmlPullReader, MarkupThatGivesNoTokenAndScriptContent) {
    Page page(u"<?xml version=\"1.0\"?><!DOCTYPE html><!-- a -- b --->x<!---->y<![CDATA[]]>"
              u"<script>if (a</b) w('</p>');</script>z<![CDATA[cut");
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    const std::vector<Token> expected = {
        {1, u"x"}, {1, u"y"}, {6, u""}, {2, u"49"}, {1, u"if (a</b) w('</p>');"}, {2, u"/49"}, {1, u"z"}, {6, u"cut"},
    };
    const std::vector<Token> tokens = ReadAll(reader);
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, expected[i].kind) << "token " << i;
        EXPECT_TRUE(tokens[i].text == expected[i].text) << "token " << i;
    }
}

TEST(HtmlPullReader, LessThanWithoutATagIsText) {
    Page page(u"1<2 a <_b> x</ >y</>z</3>w&#;&");
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    const std::vector<Token> expected = {
        {1, u"1<2"}, {3, u" "}, {1, u"a"}, {3, u" "}, {1, u"<_b>"}, {3, u" "}, {1, u"x"}, {1, u"y"}, {1, u"z"},
        {1, u"w&#;&"},
    };
    const std::vector<Token> tokens = ReadAll(reader);
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, expected[i].kind) << "token " << i;
        EXPECT_TRUE(tokens[i].text == expected[i].text) << "token " << i;
    }
}

TEST(HtmlPullReader, SavedStateContinuesWithTheSameTokens) {
    Page page(kPage);
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    const size_t total = ReadAll(reader).size();
    // A state saved after any token, in a text run, a list or SCRIPT
    // content, restores to the same remaining tokens.
    for (size_t after = 0; after <= total; ++after) {
        reader.Attach(&page.source, 0);
        for (size_t i = 0; i < after; ++i) reader.NextToken();
        std::vector<uint8_t> state;
        ASSERT_TRUE(reader.SaveState(state));
        const uint32_t depth = reader.Depth();
        EXPECT_EQ(state.size(), 12 + ((depth + 3) / 4) * 4);
        const std::vector<Token> rest = ReadAll(reader);

        HtmlPullReader other;
        other.Attach(&page.source, 0);
        uint32_t used = 0;
        ASSERT_TRUE(other.RestoreState(state.data(), uint32_t(state.size()), used));
        EXPECT_EQ(used, state.size());
        EXPECT_EQ(other.Depth(), depth);
        const std::vector<Token> again = ReadAll(other);
        ASSERT_EQ(again.size(), rest.size()) << "after " << after;
        for (size_t i = 0; i < rest.size(); ++i) {
            EXPECT_EQ(again[i].kind, rest[i].kind) << after << " " << i;
            EXPECT_TRUE(again[i].text == rest[i].text) << after << " " << i;
        }
    }
}

TEST(HtmlPullReader, PendingBytesTravelWithTheState) {
    std::vector<uint8_t> state = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 36, 7, 8, 9, 0, 0, 0, 5};
    Page page(u"<div>ab");
    HtmlPullReader reader;
    reader.Attach(&page.source, 0);
    uint32_t used = 0;
    ASSERT_TRUE(reader.RestoreState(state.data(), uint32_t(state.size()), used));
    EXPECT_EQ(used, 20u);
    EXPECT_EQ(reader.PendingCount(), 3u);
    std::vector<uint8_t> again;
    ASSERT_TRUE(reader.SaveState(again));
    EXPECT_EQ(again, state);
    ASSERT_EQ(reader.NextToken(), script::kHtmlText);  // from position 2: "v>ab" after the DIV's "<d"
    reader.ReleasePendingText();
    EXPECT_EQ(reader.PendingCount(), 0u);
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

namespace {

// Attribute records of elements that are no longer open are dropped: a
// long page inside one open element does not run the store's 16-bit value
// indexes out.
TEST(HtmlPullReader, AttributesOfClosedElementsAreDropped) {
    std::u16string text = u"<html><body>";
    for (int i = 0; i < 70000; ++i) text += u"<p class=x>";
    text += u"<p class=last id=\"z\">";
    script::CompositeTextSource source;
    source.AddChunk(core::WideString(uint32_t(text.size()), text.data()));
    HtmlPullReader reader;
    reader.Attach(&source, 0);
    int tags = 0;
    while (reader.NextToken() == script::kHtmlTag) ++tags;
    EXPECT_EQ(tags, 70003);
    core::WideString value;
    ASSERT_TRUE(reader.FindText(57, value));
    EXPECT_TRUE(std::u16string(value.Data(), value.Length()) == u"last");
    ASSERT_TRUE(reader.FindText(92, value));
    EXPECT_EQ(reader.Depth(), 3u);
    EXPECT_EQ(reader.ElementRecord(2)->attributeWords, 7u);
}

}  // namespace
