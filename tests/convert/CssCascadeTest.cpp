// The cascade and the mapping of styles onto the book's markup.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/CssParser.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::Conversion;
using testing_support::ScratchFolder;

std::string Run(const std::string& html, bool reuse = true) {
    ScratchFolder folder;
    const std::string path = folder.Write("doc.html", html);
    convert::BookBuilder builder;
    EXPECT_TRUE(builder.Start(false));
    converttest::TestDocument document(builder);
    document.Css().SetReuseMatches(reuse);
    core::TextScanner text;
    int32_t detected = -1;
    EXPECT_TRUE(document.ConvertEncoding(converttest::Utf16(path), text, &detected, 65001) &&
                document.CollectStyles(text, builder.mainStream, detected, nullptr, true));
    std::string out = converttest::StreamBytes(builder.mainStream);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    const std::string prefix = "<body>";
    if (out.compare(0, prefix.size(), prefix) == 0) out.erase(0, prefix.size());
    return out;
}

// The body of a document with a style sheet, as the stream receives it.
std::string Styled(const std::string& css, const std::string& body, bool reuse = true) {
    return Run("<html><head><style>" + css + "</style></head><body>" + body + "</body></html>", reuse);
}

struct Case {
    const char* css;
    const char* body;
    const char* stream;
};

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Styled(c.css, c.body), c.stream) << c.css << " | " << c.body;
}

TEST(CssLength, NormalisationByKind) {
    using convert::CssLengthKind;
    struct LengthCase {
        CssLengthKind kind;
        const char* value;
        const char* result;
    };
    const LengthCase cases[] = {
        // Font sizes: pixel thresholds, em and percent steps, keywords.
        {CssLengthKind::kFontSize, "12pt", "3"},
        {CssLengthKind::kFontSize, "10px", "1"},
        {CssLengthKind::kFontSize, "11.5px", "2"},
        {CssLengthKind::kFontSize, "14.4px", "2"},
        {CssLengthKind::kFontSize, "17px", "4"},
        {CssLengthKind::kFontSize, "18px", "4"},
        {CssLengthKind::kFontSize, "27px", "5"},
        {CssLengthKind::kFontSize, "39px", "6"},
        {CssLengthKind::kFontSize, "40px", "7"},
        {CssLengthKind::kFontSize, "1.2em", "+1"},
        {CssLengthKind::kFontSize, "1em", ""},
        {CssLengthKind::kFontSize, "100%", ""},
        {CssLengthKind::kFontSize, "150%", "+2"},
        {CssLengthKind::kFontSize, "2em", "+3"},
        {CssLengthKind::kFontSize, "0.5em", "-3"},
        {CssLengthKind::kFontSize, "0.6em", "-2"},
        {CssLengthKind::kFontSize, "0.8em", "-1"},
        {CssLengthKind::kFontSize, "2ex", ""},
        {CssLengthKind::kFontSize, "LARGE", "5"},
        {CssLengthKind::kFontSize, "smaller", "-1"},
        {CssLengthKind::kFontSize, "huge", ""},
        {CssLengthKind::kFontSize, "12", "2"},  // unitless: pixels
        // Box lengths: rounding, sign, units.
        {CssLengthKind::kBox, "0.5cm", "19"},
        {CssLengthKind::kBox, "1em", "1em"},
        {CssLengthKind::kBox, "-2.4em", "-2em"},
        {CssLengthKind::kBox, "50%", "50%"},
        {CssLengthKind::kBox, "1in", "96"},
        {CssLengthKind::kBox, "3furlongs", ""},
        {CssLengthKind::kBox, "auto", ""},
        // Line heights: unitless and em become percent.
        {CssLengthKind::kLineHeight, "1.5", "150%"},
        {CssLengthKind::kLineHeight, "1.2em", "120%"},
        {CssLengthKind::kLineHeight, "20px", "20"},
        // Border widths.
        {CssLengthKind::kBorder, "2px", "1"},
        {CssLengthKind::kBorder, "0", "0"},
        {CssLengthKind::kBorder, "thick", "1"},
        {CssLengthKind::kBorder, "5%", ""},
        // Clamps: nothing that is not finite or beyond a million.
        {CssLengthKind::kBox, "1e308in", ""},
        {CssLengthKind::kBox, "2000000px", ""},
        {CssLengthKind::kBox, "-2000000px", ""},
        {CssLengthKind::kBox, "1000000px", "1000000"},
        {CssLengthKind::kBox, "nan", ""},
        {CssLengthKind::kBox, "infinity", ""},
        {CssLengthKind::kBox, "0x10px", ""},
        {CssLengthKind::kFontSize, "1e400px", ""},
    };
    for (const LengthCase& c : cases) {
        std::string target = "stale";
        convert::NormalizeCssLength(target, c.kind, c.value);
        EXPECT_EQ(target, c.result) << c.value;
    }
}

TEST(CssCascade, SpecificityOrderAndStyleAttribute) {
    Check({
        // A class selector beats an element selector whatever their order.
        {"p.note { color: blue } p { color: red }", "<p class=\"note\">x</p>", "<p><font color=\"blue\">x</font></p>"},
        {"p { color: red } p.note { color: blue }", "<p class=\"note\">x</p>", "<p><font color=\"blue\">x</font></p>"},
        // Same selector: the later rule set wins.
        {"p { color: red } p { color: green }", "<p>x</p>", "<p><font color=\"green\">x</font></p>"},
        // An id beats a class; the style attribute beats the id.
        {"#k { color: red } .c { color: blue }", "<p class=\"c\" id=\"k\">x</p>", "<p ><font color=\"red\">x</font></p>"},
        {"#k { color: red }", "<p id=\"k\" style=\"color: lime\">x</p>", "<p ><font color=\"lime\">x</font></p>"},
        // The first matching selector of a list decides the specificity:
        // "p" (1) comes before "p.c" (11), so the later ".c" (10) wins.
        {"p, p.c { color: red } .c { color: blue }", "<p class=\"c\">x</p>", "<p><font color=\"blue\">x</font></p>"},
        // Names and values ignore ASCII case.
        {"P.NOTE { COLOR: red; FONT-WEIGHT: BOLD }", "<p class=\"note\">x</p>",
         "<p><font color=\"red\"><b>x</b></font></p>"},
        // Several class names: each one matches.
        {".wide { color: red }", "<p class=\"note  wide\">x</p>", "<p><font color=\"red\">x</font></p>"},
        // "link" applies to anchors with an href only; "hover" to none.
        {"a:link { font-weight: bold }", "<a href=\"#x\">l</a><a name=\"x\">n</a>", "<a  filepos=XXXXXXXXXX ><b>l</b></a><a >n</a>"},
        {"a:hover { font-weight: bold }", "<a href=\"#x\">l</a>", "<a  filepos=XXXXXXXXXX >l</a>"},
        // A later unknown font size empties the earlier one.
        {"p { font-size: 12pt } p.c { font-size: huge }", "<p class=\"c\">x</p>", "<p>x</p>"},
        // Unknown properties and keyword values change nothing.
        {"p { colour: red; font-weight: heavy; font-style: italic }", "<p>x</p>", "<p><i>x</i></p>"},
        // A "style" attribute that yields nothing leaves no trace.
        {"", "<p style=\"bogus\">x</p><p style=\"\">y</p><p style=\"color:\">z</p>", "<p>x</p><p>y</p><p>z</p>"},
        // "display: none" hides nothing.
        {"p { display: none }", "<p>x</p>", "<p>x</p>"},
    });
}

// A compound of several classes needs each of them, in any order, and
// counts each; "*" with a class or id is that class or id.
TEST(CssCascade, SeveralClassesAndTheUniversalSelector) {
    Check({
        {".note.wide { color: red }", "<p class=\"wide x note\">a</p><p class=\"note\">b</p><p class=\"note.wide\">c</p>",
         "<p><font color=\"red\">a</font></p><p >b</p><p >c</p>"},
        // A footnote reference as a documentation tool marks it.
        {"a.footnote-reference.superscript { vertical-align: super; font-size: smaller }",
         "<a class=\"footnote-reference superscript\">1</a><a class=\"footnote-reference\">2</a>",
         "<a><font size=\"-1\"><sup>1</sup></font></a><a >2</a>"},
        // In a context too; an empty class names none.
        {".sig.c .k { color: blue } .a..b { color: red } .a. { color: red }",
         "<div class=\"c sig\"><span class=\"k\">x</span></div><div class=\"sig\"><span class=\"k\">y</span></div>"
         "<p class=\"a b\">z</p>",
         "<div ><span><font color=\"blue\">x</font></span></div><div ><span >y</span></div><p >z</p>"},
        // Two classes (20) beat a class and an element (11) that comes later.
        {".x.y { color: red } p.x { color: blue }", "<p class=\"x y\">a</p>",
         "<p><font color=\"red\">a</font></p>"},
        {"*.n { color: red } *#k { font-style: italic } * .m { font-weight: bold }",
         "<p class=\"n\">a</p><p id=\"k\">b</p><div><span class=\"m\">c</span></div>",
         "<p><font color=\"red\">a</font></p><p ><i>b</i></p><div><span><b>c</b></span></div>"},
        // "*" alone styles no element.
        {"* { color: red }", "<p>a</p>", "<p>a</p>"},
    });
}

// "!important" is cut from the value it marks; its declarations come after
// all others, a "style" attribute's last. A CSS-wide keyword gives the
// property its initial value back, so that the element shows its parent's.
TEST(CssCascade, ImportantMarksAndCssWideKeywords) {
    Check({
        {"p { color: red !important; font-weight: bold ! IMPORTANT } p.x { color: blue }", "<p class=\"x\">a</p>",
         "<p><font color=\"red\"><b>a</b></font></p>"},
        {"p { color: red !important }", "<p style=\"color: lime\">a</p><p style=\"color: lime !important\">b</p>",
         "<p><font color=\"red\">a</font></p><p><font color=\"lime\">b</font></p>"},
        {"p { margin: 0 2em !important }", "<p style=\"margin-left: 4em\">a</p>",
         "<p height=\"0\"><blockquote>a</blockquote></p><div height=\"0\"></div>"},
        {"p { color: !important; font-style: italic }", "<p>a</p>", "<p><i>a</i></p>"},
        // Taken as written, these became the colour, face and alignment "inherit".
        {"a { color: blue } nav a { color: inherit; font-family: inherit } p { text-align: initial }",
         "<nav><a>b</a></nav><p>c</p>", "<nav><a>b</a></nav><p>c</p>"},
        {"em { font-style: italic } .x em { font-style: unset; margin: inherit }", "<div class=\"x\"><em>c</em></div>",
         "<div ><em>c</em></div>"},
    });
}

// A descendant selector styles its subject when the compounds before it
// match ancestors, outermost first; it styles nothing else.
TEST(CssCascade, DescendantSelectorsStyleTheElementsInside) {
    Check({
        // Inside, at any depth; not the ancestor, not an element outside.
        {"div p { color: red }", "<div><p>a</p></div><p>b</p>",
         "<div><p><font color=\"red\">a</font></p></div><p>b</p>"},
        {"div p { color: red }", "<div><section><p>a</p></section></div>",
         "<div><section><p><font color=\"red\">a</font></p></section></div>"},
        {"body p { color: red }", "<p>a</p>", "<p><font color=\"red\">a</font></p>"},
        // Every compound in its order; one element serves one compound.
        {".a .b span { font-weight: bold }",
         "<div class=\"a\"><div class=\"b\"><span>x</span></div></div>"
         "<div class=\"b\"><div class=\"a\"><span>y</span></div></div>",
         "<div ><div ><span><b>x</b></span></div></div><div ><div ><span>y</span></div></div>"},
        {"div div span { font-style: italic }", "<div><span>x</span><div><span>y</span></div></div>",
         "<div><span>x</span><div><span><i>y</i></span></div></div>"},
        // An element left open ends where its parent does.
        {"div span { font-style: italic }", "<div><span>a</div>b<span>c", "<div><span><i>a</i></div>b<span>c"},
        // An ancestor counts as it was: its own style removed its class.
        {".hl { color: blue } .hl .k { font-weight: bold }", "<div class=\"hl\"><span class=\"k\">x</span></div>",
         "<div><font color=\"blue\"><span><b>x</b></span></font></div>"},
        // Highlighted code: the rules for its spans leave the code element alone.
        {"code span.kw { color: green; font-weight: bold } code span.co { color: gray; font-style: italic }",
         "<pre><code><span class=\"kw\">def</span> f <span class=\"co\">c</span></code></pre>",
         "<div height=\"0\"></div><div align=\"left\"><tt><code>"
         "<span><font color=\"green\"><b>def</b></font></span>&nbsp;f "
         "<span><font color=\"gray\"><i>c</i></font></span></code></tt></div>"},
        // Specificity adds up the compounds: ".x p" (11) ties with "p.y"
        // (11), so the later wins; "#m p" (101) beats it. A "style"
        // attribute beats them all.
        {".x p { color: red } p.y { color: blue }", "<div class=\"x\"><p class=\"y\">a</p></div>",
         "<div ><p><font color=\"blue\">a</font></p></div>"},
        {"#m p { color: red } p.y { color: blue }", "<div id=\"m\"><p class=\"y\">a</p></div>",
         "<div ><p><font color=\"red\">a</font></p></div>"},
        {"#a #b #c #d #e #f #g #h #i #j #k p { color: red }",
         "<div id=a><div id=b><div id=c><div id=d><div id=e><div id=f><div id=g><div id=h><div id=i><div id=j>"
         "<div id=k><p style=\"color: lime\">a</p></div></div></div></div></div></div></div></div></div></div></div>",
         "<div ><div ><div ><div ><div ><div ><div ><div ><div ><div ><div ><p><font color=\"lime\">a</font></p>"
         "</div></div></div></div></div></div></div></div></div></div></div>"},
        // Other combinators match nothing.
        {"h1 + p { color: red } h1 ~ p { color: red }", "<h1>a</h1><p>b</p>", "<h1>a</h1><p>b</p>"},
    });
}

TEST(CssCascade, ChildSelectorsStyleTheChildrenOnly) {
    Check({
        // The child, not a deeper descendant; blanks around ">" or none.
        {"div > p { color: red }", "<div><p>a</p><section><p>b</p></section></div>",
         "<div><p><font color=\"red\">a</font></p><section><p>b</p></section></div>"},
        {"div>p { color: red }", "<section><p>a</p></section><div><p>b</p></div>",
         "<section><p>a</p></section><div><p><font color=\"red\">b</font></p></div>"},
        // The parent comes back once a child leaves: "c" is a child of the
        // outer list again, "b" one of the inner list.
        {"ul > li { font-weight: bold }", "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul>",
         "<ul><li><b>a<ol><li value=\"1\">b</li></ol></b></li><li><b>c</b></li></ul>"},
        // A chain of child links, as a navigation sheet writes it: only the
        // top level's links.
        {"nav>ol>li>a { font-style: italic }", "<nav><ol><li><a>t</a><ol><li><a>u</a></li></ol></li></ol></nav>",
         "<nav><ol><li value=\"1\"><a><i>t</i></a><ol><li value=\"1\"><a>u</a></li></ol></li></ol></nav>"},
        // Child and descendant links mixed: a list at any depth inside a
        // child of div.x; a span child of a p anywhere inside a div.
        {"div.x > ul li { color: red }",
         "<div class=\"x\"><ul><li>a</li></ul><section><ul><li>b</li></ul></section></div>",
         "<div ><ul><li><font color=\"red\">a</font></li></ul><section><ul><li>b</li></ul></section></div>"},
        {"div p > span { color: red }", "<div><section><p><span>a</span><em><span>b</span></em></p></section></div>",
         "<div><section><p><span><font color=\"red\">a</font></span><em><span>b</span></em></p></section></div>"},
        // One element serves one compound; siblings under other parents
        // with the same name and class match each under its own parent.
        {"div > div > span { color: red }", "<div><div><span>x</span></div><span>y</span></div>",
         "<div><div><span><font color=\"red\">x</font></span></div><span>y</span></div>"},
        {"div > p.n { color: red }",
         "<div><p class=n>a</p></div><section><p class=n>b</p></section><div><p class=n>c</p></div>",
         "<div><p><font color=\"red\">a</font></p></div><section><p >b</p></section>"
         "<div><p><font color=\"red\">c</font></p></div>"},
        // The parent counts as it was: its own style removed its class.
        {".hl { color: blue } .hl > .k { font-weight: bold }", "<div class=\"hl\"><span class=\"k\">x</span></div>",
         "<div><font color=\"blue\"><span><b>x</b></span></font></div>"},
        // Specificity adds up the compounds as for descendant selectors.
        {"div > p { color: red } p { color: blue }", "<div><p>a</p></div>",
         "<div><p><font color=\"red\">a</font></p></div>"},
    });
}

// A document's first 1,024 contexts hold where they match; later ones
// never do, so that no element checks more than that many.
TEST(CssCascade, ContextsPastTheCapNeverHold) {
    std::string css;
    for (int i = 0; i < 1030; ++i) css += "c" + std::to_string(i) + " p { color: red }\n";
    const std::string body = "<c3><p>a</p></c3><c1023><p>b</p></c1023><c1024><p>c</p></c1024><c1029><p>d</p></c1029>";
    EXPECT_EQ(Styled(css, body),
              "<c3><p><font color=\"red\">a</font></p></c3><c1023><p><font color=\"red\">b</font></p></c1023>"
              "<c1024><p>c</p></c1024><c1029><p>d</p></c1029>");
}

TEST(CssCascade, EveryRuleSetOfAStyleElementApplies) {
    // The CSS text starts after the whole start tag: with attributes it
    // began at them, and the first rule set was lost.
    const std::string body = "<body><p class=\"a\">x</p><p class=\"b\">y</p></body></html>";
    const std::string styled = "<p><i>x</i></p><p><b>y</b></p>";
    const char* styles[] = {
        "<style>p.a { font-style: italic } p.b { font-weight: bold }</style>",
        "<style type=\"text/css\">p.a { font-style: italic } p.b { font-weight: bold }</style>",
        "<style media=\"all\" type='text/css' >\np.a { font-style: italic } p.b { font-weight: bold }</style>",
        "<style type=\"text/css\"><![CDATA[\np.a { font-style: italic }\np.b { font-weight: bold }\n]]></style>",
        "<style type=\"text/css\">/*<![CDATA[*/\np.a { font-style: italic } p.b { font-weight: bold }\n/*]]>*/</style>",
    };
    for (const char* style : styles) {
        EXPECT_EQ(::Run("<html><head><title>t</title>" + std::string(style) + "</head>" + body), styled) << style;
    }
    // The same in a UTF-16 document, whose positions count two bytes a unit.
    const std::string text = std::string("<html><head><style type=\"text/css\">") +
                             "p.a { font-style: italic } p.b { font-weight: bold }</style></head>" + body;
    std::string utf16 = "\xFF\xFE";
    for (char c : text) utf16 += std::string{c, '\0'};
    EXPECT_EQ(::Run(utf16), styled);
}

TEST(CssMarkup, ElementsAndProperties) {
    Check({
        {"p { font-weight: bold; color: red; margin-left: 2em }", "<p>x</p>",
         "<p><blockquote><font color=\"red\"><b>x</b></font></blockquote></p>"},
        {"h2 { margin-top: 1em }", "<h2>x</h2>", "<h2 height=\"1em\">x</h2>"},
        {"h2 { margin-top: 1em }", "<h2 height=\"5\">x</h2>", "<h2 height=\"5\">x</h2>"},
        {"span { margin-top: 1em }", "<span>x</span>", "<span height=\"1em\">x</span>"},
        {"blockquote { margin-top: 1em }", "<blockquote>x</blockquote>",
         "<div height=\"1em\"></div><blockquote>x</blockquote>"},
        {"p { margin-bottom: 2px; page-break-after: always }", "<p>x</p>y",
         "<p>x</p><div height=\"2\"></div><zel:pagebreak/>y"},
        {"h1 { page-break-before: right }", "<h1>x</h1>", "<zel:pagebreak/><h1>x</h1>"},
        {"h1 { page-break-before: avoid }", "<h1>x</h1>", "<h1>x</h1>"},
        {"td { border: 1px solid black }", "<table><tr><td>x</td></tr></table>",
         "<table><tr><td border=\"1\">x</td></tr></table>"},
        {"td { border-style: none }", "<table><tr><td>x</td></tr></table>",
         "<table><tr><td border=\"0\">x</td></tr></table>"},
        {"td { border-top: 1px solid }", "<table><tr><td>x</td></tr></table>", "<table><tr><td>x</td></tr></table>"},
        {"td { border-top: 1px solid; border-left: 1px solid }", "<table><tr><td>x</td></tr></table>",
         "<table><tr><td border=\"1\">x</td></tr></table>"},
        {"p { border: 1px solid }", "<p>x</p>", "<p border=\"1\">x</p>"},
        {"td { border: 0 solid }", "<table><tr><td>x</td></tr></table>",
         "<table><tr><td border=\"0\">x</td></tr></table>"},
        {"td { background-color: #eee; text-align: right }", "<table><tr><td bgcolor=\"x\">x</td></tr></table>",
         "<table><tr><td bgcolor=\"#eee\" align=\"right\">x</td></tr></table>"},
        {"p { text-align: center; background-color: red; text-indent: 2em }", "<p align=\"left\">x</p>",
         "<p align=\"left\" width=\"2em\" bgcolor=\"red\">x</p>"},
        {"font { font-size: 18px; color: red }", "<font size=\"1\">x</font>",
         "<font size=\"4\" color=\"red\">x</font>"},
        {"b { font-weight: bold }", "<b>x</b>", "<b>x</b>"},
        {"span { font-style: italic; text-decoration: underline }", "<span>x</span>",
         "<span><i><u>x</u></i></span>"},
        {"span { text-decoration: line-through; vertical-align: super }", "<span>x</span>",
         "<span><strike><sup>x</sup></strike></span>"},
        {"span { vertical-align: sub }", "<sub>a</sub><span>b</span>", "<sub>a</sub><span><sub>b</sub></span>"},
        {"p { font-family: 'Courier New', serif; font-size: 10px }", "<p>x</p>",
         "<p><tt><font size=\"1\" face=\"Courier New\">x</font></tt></p>"},
        {"p { font-family: Georgia, serif }", "<p>x</p>", "<p><font face=\"Georgia, serif\">x</font></p>"},
        // Tags opened after the start tag close in exactly the reverse order.
        {"pre { margin-left: 1em; font-weight: bold }", "<pre>x</pre>",
         "<div height=\"0\"></div><blockquote><div align=\"left\"><tt><b>x</b></tt></div></blockquote>"},
        {"p { margin-left: 1em; text-indent: 3px }", "<p>x</p>",
         "<p width=\"3\"><blockquote width=\"3\">x</blockquote></p>"},
        {"p { margin-left: 0 }", "<p>x</p>", "<p>x</p>"},
        // No "style" or "class" reaches the book, whatever the style held.
        {"p { foo: bar }", "<p class=\"c\" style=\"x: y\">x</p>", "<p>x</p>"},
    });
}

// Attributes are found as the document names them: the first of a name,
// in any case; a repeated "style" never reaches the book, whether the rule
// sets match (computed or reused) or not.
TEST(CssCascade, AttributesOfTheElement) {
    Check({
        {".a { color: red } .b { color: blue }", "<p class=\"a\" class=\"b\">x</p>", "<p ><font color=\"red\">x</font></p>"},
        {".b { color: blue } #k { font-weight: bold }", "<p CLASS=\"b\" Id=\"k\">x</p>", "<p ><font color=\"blue\"><b>x</b></font></p>"},
        {"a:link { text-decoration: underline }", "<a HREF=\"#k\">x</a>", "<a  filepos=XXXXXXXXXX ><u>x</u></a>"},
        {".a { color: red }", "<p style=\"color: lime\" class=\"a\" STYLE=\"color: red\">x</p>",
         "<p><font color=\"lime\">x</font></p>"},
        {"", "<p style=\"\" style=\"color: red\">x</p>", "<p>x</p>"},
        {".a { color: red }", "<p class=\"a\">x</p><p class=\"a\" style=\"\" Style=\"color: lime\">y</p>",
         "<p><font color=\"red\">x</font></p><p><font color=\"red\">y</font></p>"},
    });
}

TEST(CssMarkup, ValuesAreEscaped) {
    Check({
        {"p { color: \"><script>x</script> }", "<p>x</p>",
         "<p><font color=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">x</font></p>"},
        {"p { text-align: a\"b&c }", "<p>x</p>", "<p align=\"a&quot;b&amp;c\">x</p>"},
        {"p { font-family: 'A&B' }", "<p>x</p>", "<p><font face=\"A&amp;B\">x</font></p>"},
    });
}

TEST(CssMarkup, StylesCloseWithTheirElements) {
    Check({
        // A styled img closes its markup right after its start tag.
        {"img { font-weight: bold; margin-bottom: 1px }", "a<img src=\"x.jpg\">b",
         "a<img recindex=\"XXXXX\"><b></b><div height=\"1\"></div>b"},
        // An unclosed styled span closes before its parent's end tag; a
        // styled element open at the end of the body closes there.
        {"span { font-style: italic } div { color: red }", "<div><span>a</div>b<span>c",
         "<div><font color=\"red\"><span><i>a</i></font></div>b<span><i>c</i>"},
    });
}

// Reused matches give what the scan over every rule set gives, on
// generated sheets and documents.
TEST(CssCascade, ReusedMatchesEqualTheFullScan) {
    // Reuse takes the rule candidates from the index, the matches from the
    // entry of the element's name, class, id and pseudo-class, and the
    // markup record and attribute edits from an earlier element of the
    // same name; the full scan computes everything for every element.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char* names[] = {"p", "div", "span", "a", "td", "h1", "pre", "font", "P", "tr", "blockquote", "img"};
    const char* classes[] = {"", "c1", "c2", "C1", "c1 c2", "c1  c2 ", " c2", "c1.c2"};
    const char* ids[] = {"", "i1", "i2"};
    const char* attributes[] = {"", " height=\"3\"", " align=\"right\"", " bgcolor=\"#fff\"", " width=\"9\""};
    const char* declarations[] = {"color: red", "color: blue", "font-weight: bold", "font-style: italic",
                                  "font-size: 12pt", "margin-left: 1em", "text-decoration: underline",
                                  "font-weight: normal", "font-size: huge", "margin-top: 2px",
                                  "text-align: center", "background-color: red", "border: 1px solid",
                                  "border-width: 0", "font-family: Courier", "text-indent: 5%"};
    const uint32_t declarationCount = sizeof declarations / sizeof *declarations;
    for (int round = 0; round < 12; ++round) {
        std::string css;
        const uint32_t rules = 1 + next(30);
        for (uint32_t r = 0; r < rules; ++r) {
            const uint32_t selectors = 1 + next(3);
            for (uint32_t s = 0; s < selectors; ++s) {
                if (s) css += ", ";
                std::string selector;
                if (next(2)) selector += names[next(8)];
                if (next(2)) selector += std::string(".") + (next(2) ? "c1" : "c2");
                if (next(8) == 0) selector += ".c2";
                if (next(3) == 0) selector += std::string("#") + (next(2) ? "i1" : "I2");
                if (next(5) == 0) selector += next(2) ? ":link" : ":hover";
                if (selector.empty()) selector = next(2) ? "p" : ":link";
                // Descendant and child selectors, of one or two compounds before the subject.
                for (uint32_t depth = next(6) == 0 ? 1 + next(2) : 0; depth > 0; --depth) {
                    selector = std::string(next(3) ? names[next(8)] : "") + (next(2) ? ".c1" : "") +
                               (next(3) ? " " : " > ") + selector;
                    if (selector[0] == ' ') selector = "div" + selector;
                }
                css += selector;
            }
            css += " { " + std::string(declarations[next(declarationCount)]) + "; " +
                   declarations[next(declarationCount)] + " }\n";
        }
        std::string body;
        for (int e = 0; e < 100; ++e) {
            const char* name = names[next(12)];
            body += std::string("<") + name;
            const char* cls = classes[next(8)];
            if (*cls) body += std::string(" class=\"") + cls + "\"";
            const char* id = ids[next(3)];
            if (*id) body += std::string(" id=\"") + id + "\"";
            body += attributes[next(5)];
            if (std::string(name) == "a" && next(2)) body += " href=\"#i1\"";
            if (next(6) == 0) body += std::string(" style=\"") + declarations[next(declarationCount)] + "\"";
            body += ">" + std::to_string(e);
            // Some elements stay open until the end of the body.
            if (next(5) != 0) body += std::string("</") + name + ">";
        }
        EXPECT_EQ(Styled(css, body, true), Styled(css, body, false)) << css << body;
    }
}

}  // namespace
