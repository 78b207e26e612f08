// The style sheet reader and its dump: rule sets from sheet text, imports
// in a scratch folder, encodings, order numbers and the dump's bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookdb/BuildContext.h"
#include "convert/CssParser.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

using convert::CssParser;
using convert::CssRule;
using coretest::CapturedMessages;
using testing_support::ScratchFolder;

const char kWarning109[] = "Warning(cssparser): Importing css files nested more than 32 deep, skipping:  ";
const char kInfo111[] = "Info(cssparser): @rules other than @import and @charset are not supported.";
const char kInfo112[] = "Info(cssparser): One or more CSS file not found.";
const char kInfo113[] = "Info(cssparser): Invalid syntax for url(), ignoring the URI.";

class StringSink : public core::ByteSink {
public:
    bool IsOpen() const override { return true; }
    uint32_t Write(const void* bytes, uint32_t count) override {
        text.append(static_cast<const char*>(bytes), count);
        return count;
    }
    bool Rewind() override { return text.clear(), true; }
    bool Reset() override { return Rewind(); }
    std::string text;
};

std::string Dump(CssParser& parser) {
    StringSink sink;
    EXPECT_TRUE(parser.WriteRules(sink));
    return sink.text;
}

core::String Sheet(const std::string& bytes, int32_t codePage = core::kCodePage1252) {
    core::String text;
    text.SetBytesInCodePage(codePage, int32_t(bytes.size()), bytes.data());
    text.SelectAll();
    return text;
}

// The dump of a text parsed alone, with CR LF shown as "|".
std::string DumpOf(const std::string& css, uint32_t options = 0) {
    CssParser parser(options, nullptr);
    parser.ParseText(Sheet(css));
    std::string dump = Dump(parser);
    std::string shown;
    for (size_t i = 0; i < dump.size(); ++i) {
        if (dump.compare(i, 2, "\r\n") == 0) {
            shown += '|';
            ++i;
        } else {
            shown += dump[i];
        }
    }
    return shown;
}

std::string Bytes(const core::String& s) { return std::string(s.Buffer() ? s.Buffer() : "", size_t(s.Length())); }

TEST(CssParser, RuleSetsAsTheReaderKeepsThem) {
    struct Case {
        const char* css;
        const char* dump;
    };
    const Case cases[] = {
        {"h1, h2 { color: red; font-weight: bold }", "h1, h2|{|\tcolor:red;|\tfont-weight:bold;|}|"},
        // A descendant selector keeps its compounds, one blank between two
        // (comments are blanks), a child combinator " > " with or without
        // blanks around it; duplicates go as for simple selectors. A ">"
        // without a compound on either side drops the rule set whole, and
        // the next one is read normally.
        {"div p { a: b }", "div p|{|\ta:b;|}|"},
        {" div.x\t/* c */ UL   li#i:link a , p { a: b }", "div.x UL li#i:link a, p|{|\ta:b;|}|"},
        {"div p, DIV P, p, div  p, span p { a: b }", "div p, p, span p|{|\ta:b;|}|"},
        {"div . { a: b }", "|{|\ta:b;|}|"},
        {"div > p { a: b } h3 { c: d }", "div > p|{|\ta:b;|}|h3|{|\tc:d;|}|"},
        {"nav>ol>li a{a:b}h3{c:d}", "nav > ol > li a|{|\ta:b;|}|h3|{|\tc:d;|}|"},
        {"div>p, div > p, div/**/>/**/p, div >p, div p { a: b }", "div > p, div p|{|\ta:b;|}|"},
        {"> p, h1 { a: b } h3 { c: d }", "h3|{|\tc:d;|}|"},
        {"h1, p > { a: b } h3 { c: d }", "h3|{|\tc:d;|}|"},
        {"div > > p { a: b } h3 { c: d }", "h3|{|\tc:d;|}|"},
        {"div >> p { a: b } h3 { c: d }", "h3|{|\tc:d;|}|"},
        {"h1, H1, h1 { a: b }", "h1|{|\ta:b;|}|"},
        {"p.a.b#i.d:x, a:link, * { a: b }", "p.a.b#i.d:x, a:link, *|{|\ta:b;|}|"},
        {"P.Note, p.note, p.note#x { a: b }", "P.Note, p.note#x|{|\ta:b;|}|"},
        // A long list is checked for duplicates as well as a short one.
        {"a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,A3,a10,b.c,B.C { a: b }", "a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, b.c|{|\ta:b;|}|"},
        // Values: inner blanks kept, a comment becomes one space, trimmed,
        // "!important" kept as text.
        {"p { margin: 0  /* x */ 1em /* y */ ; color:red !important}", "p|{|\tmargin:0    1em;|\tcolor:red !important;|}|"},
        {"p { /* lead */ color /* c */ : /* v */ red }", "p|{|\tcolor:red;|}|"},
        // A property without its colon ends the block; what was read stays.
        {"p { a: b; color red; c: d } h1 { e: f }", "p|{|\ta:b;|}|h1|{|\te:f;|}|"},
        // Empty names and values are dropped.
        {"p { : x; y: ; z:w }", "p|{|\tz:w;|}|"},
        // Rule sets without selectors or declarations are kept.
        {"{ a: b } p { }", "|{|\ta:b;|}|p|{|}|"},
        // Unsupported at-rules are skipped whole, nested blocks, quotes and
        // comments included; the next rule set is kept.
        {"@media print { h1 { a: b } p { c: d } } h2 { e: f }", "h2|{|\te:f;|}|"},
        {"@font-face{font-family:x;src:url(f.ttf)}h2{e:f}", "h2|{|\te:f;|}|"},
        {"@page :first { content: \"}\" /* } */ } h2 { e: f }", "h2|{|\te:f;|}|"},
        {"@charset \"utf-8\"; h2 { e: f }", "h2|{|\te:f;|}|"},
        // Markers of embedded style text; a stray "}" or "<" drops up to the
        // end of the next block.
        {"<!-- h1 { a: b } --> <!----> h2 { c: d } -->", "h1|{|\ta:b;|}|h2|{|\tc:d;|}|"},
        // So are those of an XHTML CDATA section.
        {"<![CDATA[ h1 { a: b } h2 { c: d } ]]>", "h1|{|\ta:b;|}|h2|{|\tc:d;|}|"},
        {"/*<![CDATA[*/ h1 { a: b } /*]]>*/", "h1|{|\ta:b;|}|"},
        {"h1 { a: b } } h2 { c: d } h3 { e: f }", "h1|{|\ta:b;|}|h3|{|\te:f;|}|"},
        // A typo in a declaration does not reach into the next rule set.
        {"p { color }\nh1 { a: b }", "p|{|}|h1|{|\ta:b;|}|"},
        {"p { color; a: b }", "p|{|\ta:b;|}|"},
        // The text ends anywhere.
        {"p { a: b", "p|{|\ta:b;|}|"},
        {"p { a: b /* open", "p|{|\ta:b;|}|"},
        {"p { a", "p|{|}|"},
        {"p, h1", ""},
        {"/* open { a: b }", ""},
        {"@media { p { a: b }", ""},
        {"@import 'x", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DumpOf(c.css), c.dump) << c.css;
}

TEST(CssParser, OptionBitZeroLeavesFontFamiliesAndBlackOutOfTheDump) {
    const char css[] = "p { font-family: Serif; color: #000000; COLOR: #000001; FONT-FAMILY: x; Color: #00000 }";
    EXPECT_EQ(DumpOf(css, 1), "p|{|\tCOLOR:#000001;|\tColor:#00000;|}|");
    EXPECT_EQ(DumpOf(css, 0),
              "p|{|\tfont-family:Serif;|\tcolor:#000000;|\tCOLOR:#000001;|\tFONT-FAMILY:x;|\tColor:#00000;|}|");
}

TEST(CssParser, OrderNumbersCountDroppedDeclarationsAndRunAcrossTexts) {
    CssParser parser(0, nullptr);
    parser.AddDefaultRules(core::kCodePage1252);
    parser.ParseText(Sheet("h1 { a: b; c: d } h2 { : e; f: ; g: h }"));
    parser.ParseText(Sheet("pre { i: j }"));
    parser.AddDefaultRules(core::kCodePage1252);  // a "pre" rule exists now: nothing added
    ASSERT_EQ(parser.RuleCount(), 4u);
    std::vector<std::pair<std::string, int32_t>> seen;
    for (uint32_t i = 0; i < parser.RuleCount(); ++i) {
        const CssRule& rule = parser.Rule(i);
        for (uint32_t k = 0; k < rule.declarationCount; ++k) {
            const auto& d = parser.Declaration(rule, k);
            seen.emplace_back(Bytes(parser.Text(d.property, rule.codePage)), d.order);
            EXPECT_EQ(d.specificity, 0);
        }
    }
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"margin-top", 0}, {"a", 1}, {"c", 2}, {"g", 5}, {"i", 6}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(parser.DeclarationCounter(), 7);
    EXPECT_EQ(Bytes(parser.Text(parser.Selector(parser.Rule(0), 0).element, parser.Rule(0).codePage)), "pre");
}

TEST(CssParser, SelectorPartsAndTheirCodePage) {
    CssParser parser(0, nullptr);
    parser.ParseText(Sheet("p.a.b#i.d:x:y, .c:hover, #only { a: b }"));
    ASSERT_EQ(parser.RuleCount(), 1u);
    const CssRule& rule = parser.Rule(0);
    EXPECT_EQ(rule.codePage, core::kCodePage1252);
    ASSERT_EQ(rule.selectorCount, 3u);
    auto parts = [&](uint32_t k) {
        const auto& s = parser.Selector(rule, k);
        return Bytes(parser.Text(s.element, rule.codePage)) + "|" + Bytes(parser.Text(s.className, rule.codePage)) +
               "|" + Bytes(parser.Text(s.id, rule.codePage)) + "|" + Bytes(parser.Text(s.pseudoClass, rule.codePage));
    };
    EXPECT_EQ(parts(0), "p|a.b|i.d:x:y|");
    EXPECT_EQ(parts(1), "|c||hover");
    EXPECT_EQ(parts(2), "||only|");
}

TEST(CssParser, ArenaRollsBackWhatAScratchRuleAdded) {
    CssParser parser(0, nullptr);
    parser.ParseText(Sheet("p { a: b }"));
    const std::string before = Dump(parser);
    const CssParser::ArenaMark mark = parser.Mark();
    core::String style = Sheet("color: red; margin: 0");
    CssRule scratch;
    EXPECT_EQ(parser.ParseDeclarations(style, 0, scratch), style.Length());
    EXPECT_EQ(scratch.declarationCount, 2u);
    EXPECT_EQ(parser.Declaration(scratch, 1).order, 2);
    parser.RollBack(mark);
    EXPECT_EQ(Dump(parser), before);
    EXPECT_EQ(parser.DeclarationCounter(), 3);  // order numbers are never reused

    // Property names are kept once each: those the scratch rule kept went
    // with it, those kept before stay shared.
    parser.ParseText(Sheet("h1 { margin: 1px; a: c } h2 { a: d; color: blue }"));
    ASSERT_EQ(parser.RuleCount(), 3u);
    const CssRule& h1 = parser.Rule(1);
    const CssRule& h2 = parser.Rule(2);
    EXPECT_EQ(Bytes(parser.Text(parser.Declaration(h1, 0).property, 1252)), "margin");
    EXPECT_EQ(Bytes(parser.Text(parser.Declaration(h2, 1).property, 1252)), "color");
    const convert::CssText first = parser.Declaration(parser.Rule(0), 0).property;
    EXPECT_EQ(parser.Declaration(h1, 1).property.offset, first.offset);
    EXPECT_EQ(parser.Declaration(h2, 0).property.offset, first.offset);
    EXPECT_NE(Dump(parser).find("h2\r\n{\r\n\ta:d;\r\n\tcolor:blue;\r\n}"), std::string::npos) << Dump(parser);
}

TEST(CssParser, AtRulesAndBadUrlsReportTheirInfos) {
    struct Case {
        const char* css;
        const char* info;
        int count;
    };
    const Case cases[] = {
        {"@media print { h1 { a: b } p { c: d } } h2 { e: f }", kInfo111, 1},
        {"@font-face{a:b} @page{c:d} h2 { e: f }", kInfo111, 2},
        {"@charset \"x\"; @import 'a.css'; h2 { e: f } @import 'b.css';", kInfo111, 0},
        {"@import url(a.css;", kInfo113, 1},
        {"@import uri(a.css);", kInfo113, 1},
        {"@import a.css;", kInfo113, 1},
        {"@import url('a.css' x);", kInfo113, 1},
        {"@import '  ';", kInfo113, 0},
        {"p { background: url( 'x.png' ) }", kInfo113, 0},
        {"p { background: url(x.png }", kInfo113, 1},
        {"p { background: url('x.png }", kInfo113, 1},
        {"p { background: url('x.png' y) }", kInfo113, 1},
    };
    const core::String base(u"/nonexistent/page.html");
    bookdb::BuildContext context(base);  // collects nothing; url() operands are still read
    for (const Case& c : cases) {
        CapturedMessages messages;
        CssParser parser(0, &context);
        parser.SetBasePath(base);
        parser.ParseText(Sheet(c.css));
        EXPECT_EQ(messages.Count(c.info), c.count) << c.css;
    }
    // A url() fault keeps its declaration.
    CssParser parser(0, &context);
    parser.ParseText(Sheet("p { background: url(x.png }"));
    EXPECT_EQ(parser.Rule(0).declarationCount, 1u);
}

class CssImports : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }
    std::string Load(const std::string& name, CapturedMessages& messages, bool expectLoaded = true) {
        CssParser parser(0, nullptr);
        EXPECT_EQ(parser.LoadFile(folder_.Wide(name), core::kCodePage1252, -1), expectLoaded) << name;
        (void)messages;
        return Dump(parser);
    }
    ScratchFolder folder_;
};

TEST_F(CssImports, ImportsBeforeTheFirstRuleSetComeFirst) {
    folder_.Write("a.css", "a { x: 1 }");
    folder_.Write("m.css", "m { x: 2 }");
    folder_.Write("late.css", "late { x: 3 }");
    folder_.Write("main.css",
                  "@import url(a.css);\n@import \"m.css\" screen, print;\nmain { x: 0 }\n@import 'late.css';\n"
                  "after { x: 4 }");
    CapturedMessages messages;
    EXPECT_EQ(Load("main.css", messages), "a\r\n{\r\n\tx:1;\r\n}\r\nm\r\n{\r\n\tx:2;\r\n}\r\nmain\r\n{\r\n\tx:0;\r\n}\r\n"
                                          "after\r\n{\r\n\tx:4;\r\n}\r\n");
    EXPECT_TRUE(messages.All().empty());
}

TEST_F(CssImports, LoopsLoadEachSheetOnceAndSilently) {
    folder_.Write("a.css", "@import 'b.css'; @import 'a.css'; a { x: 1 }");
    folder_.Write("b.css", "@import url(./a.css); @import url(sub/../b.css); b { x: 2 }");
    CapturedMessages messages;
    EXPECT_EQ(Load("a.css", messages), "b\r\n{\r\n\tx:2;\r\n}\r\na\r\n{\r\n\tx:1;\r\n}\r\n");
    EXPECT_TRUE(messages.All().empty());
}

TEST_F(CssImports, ChainsStopThirtyTwoSheetsDeep) {
    for (int i = 1; i <= 40; ++i) {
        folder_.Write("s" + std::to_string(i) + ".css",
                      "@import 's" + std::to_string(i + 1) + ".css';\ns" + std::to_string(i) + " { x: y }\n");
    }
    CapturedMessages messages;
    CssParser parser(0, nullptr);
    EXPECT_TRUE(parser.LoadFile(folder_.Wide("s1.css"), core::kCodePage1252, -1));
    EXPECT_EQ(parser.RuleCount(), 32u);
    EXPECT_EQ(Bytes(parser.Text(parser.Selector(parser.Rule(0), 0).element, 1252)), "s32");
    // The one sheet left out is named, in a warning: no loop is reported.
    ASSERT_EQ(messages.All().size(), 1u);
    EXPECT_EQ(messages.Count(kWarning109), 1);
    EXPECT_NE(messages.All()[0].find("s33.css"), std::string::npos);
}

TEST_F(CssImports, AfterUnsupportedAtRulesOrRuleSetsImportsAreSkipped) {
    folder_.Write("a.css", "a { x: 1 }");
    folder_.Write("main.css", "@page { margin: 0 }\n@import 'a.css';\nh { x: 2 }");
    CapturedMessages messages;
    EXPECT_EQ(Load("main.css", messages), "h\r\n{\r\n\tx:2;\r\n}\r\n");
    EXPECT_EQ(messages.Count(kInfo111), 1);
    EXPECT_EQ(messages.All().size(), 1u);
}

TEST_F(CssImports, StyleTextImportsAgainstTheBasePathAfterMarkers) {
    folder_.Write("a.css", "a { x: 1 }");
    CssParser parser(0, nullptr);
    parser.SetBasePath(folder_.Wide("page.html"));
    // An @import on the line after <!-- is honoured.
    const core::String text = Sheet("<!--\n  @import url(a.css);\n  p { x: 2 }\n-->");
    parser.ParseText(text);
    // Each style text starts a new list of loaded sheets.
    parser.ParseText(text);
    EXPECT_EQ(Dump(parser), "a\r\n{\r\n\tx:1;\r\n}\r\np\r\n{\r\n\tx:2;\r\n}\r\n"
                            "a\r\n{\r\n\tx:1;\r\n}\r\np\r\n{\r\n\tx:2;\r\n}\r\n");
}

TEST_F(CssImports, MissingEmptyAndFolderSheetsReportInfo112) {
    folder_.Write("empty.css", "");
    folder_.MakeFolder("folder.css");
    folder_.Write("main.css", "@import 'missing.css'; p { x: y }");
    for (const char* name : {"missing.css", "empty.css", "folder.css"}) {
        CapturedMessages messages;
        CssParser parser(0, nullptr);
        EXPECT_FALSE(parser.LoadFile(folder_.Wide(name), 1252, -1)) << name;
        EXPECT_EQ(messages.Count(kInfo112), 1) << name;
        EXPECT_EQ(parser.RuleCount(), 0u);
    }
    CapturedMessages messages;
    EXPECT_EQ(Load("main.css", messages), "p\r\n{\r\n\tx:y;\r\n}\r\n");
    EXPECT_EQ(messages.Count(kInfo112), 1);
}

TEST_F(CssImports, EncodingComesFromTheMarkThenCharsetThenTheDefault) {
    struct Case {
        std::string bytes;
        int32_t target;
        int32_t codePage;   // of the rules
        std::string value;  // of the one declaration, as stored
    };
    const std::string e9 = "\xC3\xA9";
    const Case cases[] = {
        // @charset relabels unmarked bytes; the default code page otherwise.
        {"@charset \"utf-8\";\np { q: \"" + e9 + "\" }", -1, 65001, "\"" + e9 + "\""},
        {"@CHARSET  \"UTF-8\"; p { q: \"" + e9 + "\" }", 1252, 1252, "\"\xE9\""},
        {"p { q: \"\xE9\" }", -1, 1252, "\"\xE9\""},
        {"@charset \"nonsense\"; p { q: \"\xE9\" }", 65001, 65001, "\"" + e9 + "\""},
        {"@charset utf-8; p { q: \"\xE9\" }", -1, 1252, "\"\xE9\""},
        // A byte-order mark wins over @charset.
        {"\xEF\xBB\xBF@charset \"windows-1252\"; p { q: \"" + e9 + "\" }", -1, 65001, "\"" + e9 + "\""},
        {std::string("\xFF\xFE@\0c\0h\0a\0r\0s\0e\0t\0 \0\"\0u\0t\0f\0-\0\x38\0\"\0;\0p\0{\0q\0:\0\xE9\0}\0", 48), 1252,
         1252, "\xE9"},
    };
    for (const Case& c : cases) {
        folder_.Write("enc.css", c.bytes);
        CssParser parser(0, nullptr);
        ASSERT_TRUE(parser.LoadFile(folder_.Wide("enc.css"), core::kCodePage1252, c.target));
        ASSERT_EQ(parser.RuleCount(), 1u) << c.bytes;
        const CssRule& rule = parser.Rule(0);
        EXPECT_EQ(rule.codePage, c.codePage) << c.bytes;
        ASSERT_EQ(rule.declarationCount, 1u) << c.bytes;
        EXPECT_EQ(Bytes(parser.Text(parser.Declaration(rule, 0).value, rule.codePage)), c.value) << c.bytes;
    }
}

// A Latin-1 byte in a sheet read as UTF-8 (here in a comment, before its
// end, and in a value) is one character of its own: it takes neither the
// comment's end nor a brace with it, and the rules after it stay.
TEST_F(CssImports, AByteThatStartsNoUtf8SequenceTakesNothingAfterIt) {
    struct Case {
        std::string bytes;
        int32_t defaultCodePage;
    };
    const Case cases[] = {
        {"/* Jos\xE9 */\np { q: 1 }\nh1 { r: \"caf\xE9\" }", core::kCodePageUtf8},
        {"@charset \"utf-8\"; /* \xE9*/ p { q: 1 }\nh1 { r: \"caf\xE9\" }", core::kCodePage1252},
        {"/* \xC3 */ p { q: 1 }\nh1 { r: \"caf\xE9\" }", core::kCodePageUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        folder_.Write("enc.css", c.bytes);
        CssParser parser(0, nullptr);
        ASSERT_TRUE(parser.LoadFile(folder_.Wide("enc.css"), c.defaultCodePage, -1));
        ASSERT_EQ(parser.RuleCount(), 2u);
        const CssRule& rule = parser.Rule(1);
        ASSERT_EQ(rule.declarationCount, 1u);
        EXPECT_EQ(Bytes(parser.Text(parser.Declaration(rule, 0).value, rule.codePage)), "\"caf?\"");
    }
}

TEST_F(CssImports, UnmarkedUtf16SheetTextKeepsItsImportsReadable) {
    folder_.Write("a.css", "a { x: 1 }");
    CssParser parser(0, nullptr);
    parser.SetBasePath(folder_.Wide("page.html"));
    parser.ParseText(core::String(u"@import 'a.css'; p { y: 2 }"));
    ASSERT_EQ(parser.RuleCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(parser.Rule(i).codePage, core::kCodePageUtf16);
    core::String value = parser.Text(parser.Declaration(parser.Rule(0), 0).value, parser.Rule(0).codePage);
    EXPECT_TRUE(value.EqualsNoCase(u"1"));
}

TEST_F(CssImports, DumpFileIsWrittenOrReportsError24) {
    CssParser parser(0, nullptr);
    parser.ParseText(Sheet("h1 { a: b }"));
    ASSERT_TRUE(parser.WriteStyleSheet(folder_.Wide("dump.css")));
    EXPECT_EQ(folder_.Read("dump.css"), "h1\r\n{\r\n\ta:b;\r\n}\r\n");

    // A path that cannot be opened for writing (a folder here: the tests
    // may run as the superuser, who writes read-only files).
    folder_.MakeFolder("locked.css");
    CapturedMessages messages;
    EXPECT_FALSE(parser.WriteStyleSheet(folder_.Wide("locked.css")));
    EXPECT_EQ(messages.Count("Error(parsing): Could not access file."), 1);
}

}  // namespace
