// The book document: a content file becomes its piece of the flattened
// text stream.

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "convert/ConvertTesting.h"
#include "convert/BookDocument.h"
#include "convert/ConverterMessages.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::Conversion;
using converttest::Utf16;
using testing_support::ScratchFolder;

TEST(BookDocumentTest, FixtureDocumentGivesTheExpectedStream) {
    Conversion c;
    c.builder.guideText = core::String("<reference title=\"Start\" type=\"text\" href=\"book.html\" />", core::kCodePageUtf8);
    ASSERT_TRUE(c.builder.Start(false));
    ASSERT_TRUE(c.builder.WriteHead(c.builder.mainStream));
    converttest::TestDocument document(c.builder);
    core::TextScanner text;
    int32_t detected = -1;
    ASSERT_TRUE(document.ConvertEncoding(Utf16(converttest::FixturePath("book.html")), text, &detected, 65001));
    ASSERT_TRUE(document.CollectStyles(text, c.builder.mainStream, detected, nullptr, true));
    const std::string stream = converttest::StreamBytes(c.builder.mainStream);
    EXPECT_EQ(stream,
              "<html><head><guide><reference title=\"Start\" type=\"text\"  filepos=XXXXXXXXXX /></guide></head>"
              "<body ><p><font color=\"red\"><b>Hello, <a  filepos=XXXXXXXXXX >world</a>!</b></font></p> <img recindex=\"XXXXX\"> "
              "<ol start=\"5\"><li value=\"5\">five<li value=\"10\">ten<li value=\"11\">eleven</ol> "
              "<div height=\"0\"></div><div align=\"left\"><tt>a &nbsp; &nbsp; &nbsp; <br/>&nbsp;&nbsp;b</tt></div> "
              "<tt><font face=\"Courier New\">code <font size=\"2\">small</font></font></tt> "
              "<zel:pagebreak /><p lang=\"en\"><font color=\"red\">end</font></p>  ");
    EXPECT_EQ(document.Status().lastError, 0);

    // Placeholders stand where their records say (the guide's link first).
    ASSERT_EQ(c.builder.links.Size(), 2u);
    EXPECT_EQ(stream.substr(c.builder.links.Get(0)->TextPosition() - 9, 20), " filepos=XXXXXXXXXX ");
    EXPECT_EQ(stream.substr(c.builder.links.Get(1)->TextPosition() - 9, 20), " filepos=XXXXXXXXXX ");
    ASSERT_EQ(c.builder.recordIndexPlaceholders.Size(), 1u);
    EXPECT_EQ(stream.substr(c.builder.recordIndexPlaceholders.Get(0)->position - 10, 16), "recindex=\"XXXXX\"");
    // The non-crossable page break ends at the recorded position.
    ASSERT_EQ(c.builder.breakPositions.Size(), 1u);
    EXPECT_EQ(stream.substr(0, *c.builder.breakPositions.Get(0) + 1).substr(
                  *c.builder.breakPositions.Get(0) + 1 - 17),
              "<zel:pagebreak />");
    EXPECT_EQ(*c.builder.breakKinds.Get(0), 0);
    EXPECT_NE(c.builder.flags & convert::kBuilderLanguageFlag, 0u);
}

}  // namespace

namespace {

// The body of a small HTML text as the stream receives it (without the
// final blank).
std::string Body(const std::string& body, int32_t* lastError = nullptr) {
    ScratchFolder folder;
    Conversion c;
    std::string out = c.Convert(folder.Write("doc.html", "<html><body>" + body + "</body></html>"));
    if (lastError) *lastError = c.lastError;
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(BookDocumentTest, StylesCloseWithTheirOwnElement) {
    struct Case {
        const char* body;
        const char* stream;
    } cases[] = {
        // An element without end tag closes its style at once; the
        // enclosing element keeps its closing markup.
        {"<p test-style=\"\">a<img test-style=\"\" src=\"x\">b</p>",
         "<body>[<p<p>p>]a[<img<img recindex=\"XXXXX\">img>][/img/img>]b[/p</p>/p>]"},
        // An unstyled inner element of the same name does not take the
        // outer one's end.
        {"<div test-style=\"\"><div>x</div>y</div>", "<body>[<div<div>div>]<div>x</div>y[/div</div>/div>]"},
        // An element left open is closed before the end tag that encloses it.
        {"<div test-style=\"\"><span test-style=\"\">x</div>",
         "<body>[<div<div>div>][<span<span>span>]x[/span/span>][/div</div>/div>]"},
        // Inside an element read whole, too.
        {"<pre test-style=\"\">a<b test-style=\"\">b</pre>", "<body>[<prepre>]a[<b<b>b>]b[/b/b>][/pre/pre>]"},
        // What is open when the body ends is closed there.
        {"<p test-style=\"\">open", "<body>[<p<p>p>]open[/p/p>]"},
        // An end tag that closes nothing leaves the styles alone.
        {"<p test-style=\"\">a</i>b</p>", "<body>[<p<p>p>]a</i>b[/p</p>/p>]"},
        // Written empty: only the outer markup.
        {"<br test-style=\"\"/>", "<body>[<br<br/>/br>]"},
        // Elements left open by earlier pieces wait for their end tags by
        // name: the innermost of that name is closed first, and the next
        // one of that name is found after it.
        {"<div test-style=\"\"><b test-style=\"\"><div test-style=\"\">x</div>y</div>z",
         "<body>[<div<div>div>][<b<b>b>][<div<div>div>]x[/div</div>/div>]y[/b/b>][/div</div>/div>]z"},
        // The end tag's name matches whatever its case.
        {"<div test-style=\"\">x</DIV>y", "<body>[<div<div>div>]x[/div</div>/div>]y"},
        // An unstyled element left open keeps its place: the end tag of the
        // styled one around it closes both.
        {"<b test-style=\"\"><i>x</b>y", "<body>[<b<b>b>]<i>x[/b</b>/b>]y"},
        // An end tag that matches no open element passes between them.
        {"<div test-style=\"\"><p>a</i>b</div>", "<body>[<div<div>div>]<p>a</i>b[/div</div>/div>]"},
        // A name closed and opened again is found again.
        {"<span test-style=\"\">a</span><span test-style=\"\">b</span>",
         "<body>[<span<span>span>]a[/span</span>/span>][<span<span>span>]b[/span</span>/span>]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Body(c.body), c.stream) << c.body;
}

TEST(BookDocumentTest, DeeplyNestedOpenElementsCloseInOrder) {
    // Thousands of styled elements left open one inside the other, then
    // closed by name from the innermost out, with stray end tags of other
    // names between them.
    constexpr int kDepth = 3000;
    std::string body, expected = "<body>";
    for (int i = 0; i < kDepth; ++i) {
        const std::string name = i % 2 ? "div" : "font";
        body += "<" + name + " test-style=\"\">" + std::to_string(i);
        expected += "[<" + name + "<" + name + ">" + name + ">]" + std::to_string(i);
    }
    for (int i = kDepth; i-- > 0;) {
        const std::string name = i % 2 ? "div" : "font";
        body += "</" + name + "></q>";
        expected += "[/" + name + "</" + name + ">/" + name + ">]</q>";
    }
    EXPECT_EQ(Body(body), expected);
}

TEST(BookDocumentTest, OrderedListItemsGetExplicitNumbers) {
    EXPECT_EQ(Body("<ol start=\"5\"><li>a<li>b<li value=\"10\">c<li>d</ol>"),
              "<body><ol start=\"5\"><li value=\"5\">a<li value=\"6\">b<li value=\"10\">c<li value=\"11\">d</ol>");
    // Each level counts on its own; the outer list goes on after the inner ones.
    EXPECT_EQ(Body("<ol><li>a<ul><li>b<ol><li>c<li>d</ol></ul><li>e</ol><li>f"),
              "<body><ol><li value=\"1\">a<ul><li>b<ol><li value=\"1\">c<li value=\"2\">d</ol></ul>"
              "<li value=\"2\">e</ol><li>f");
}

TEST(BookDocumentTest, PreformattedTextBecomesBreaksAndSpaces) {
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"a   \t\n", "a &nbsp; &nbsp; &nbsp; <br/>"},
        {"  b\r\n c", "&nbsp;&nbsp;b<br/>&nbsp;c"},
        {"x <y> &amp;", "x <y> &amp;"},
        // Other characters between runs of plain ASCII stay as they are.
        {"caf\xC3\xA9 na\xC3\xAFve\tx\xE2\x80\x94y  z", "caf\xC3\xA9 na\xC3\xAFve&nbsp; &nbsp; x\xE2\x80\x94y &nbsp;z"},
    };
    for (const Case& c : cases) {
        core::String html;
        ASSERT_TRUE(convert::ConvertPreformattedText(core::String(c.text, core::kCodePageUtf8), html));
        EXPECT_EQ(std::string(html.Buffer(), size_t(html.Length())), c.html) << c.text;
    }
    // The built-in "pre" rule (a top margin of 0) and the mapping of "pre"
    // wrap the text.
    EXPECT_EQ(Body("<pre>a <b>b  c</b>\n</pre>x"),
              "<body><div height=\"0\"></div><div align=\"left\"><tt>a <b>b &nbsp;c</b><br/></tt></div>x");
}

// A navigation list marked hidden (the landmarks that EPUB tools put in
// the navigation document beside its table of contents) is left out, up
// to its own end tag; other hidden elements stay, as a footnote that a
// link shows does. So is a formula's source in its annotation, which no
// MathML reader shows and a reader without MathML would show beside it.
TEST(BookDocumentTest, HiddenNavigationListsAndFormulaSourcesAreLeftOut) {
    const struct {
        const char* body;
        const char* stream;
    } cases[] = {
        {"<nav id=\"toc\"><ol><li>A</li></ol></nav><nav epub:type=\"landmarks\" hidden=\"hidden\"><ol><li>"
         "<a href=\"#t\">Title</a></li></ol></nav><p>x</p>",
         "<body><nav ><ol><li value=\"1\">A</li></ol></nav><p>x</p>"},
        // Navs inside count towards its end; an empty one is one piece.
        {"<NAV HIDDEN>a<nav>b</nav>c</NAV>d<nav hidden/>e<nav>f</nav>", "<body>de<nav>f</nav>"},
        // Without its end tag it runs to the body's end.
        {"a<nav hidden><p>b</p>c", "<body>a"},
        {"<div hidden>f</div><aside hidden id=\"n\">g</aside>", "<body><div hidden=\"\">f</div><aside hidden=\"\" >g</aside>"},
        {"<p><math><semantics><msup><mi>x</mi><mn>2</mn></msup><annotation encoding=\"application/x-tex\">x^2"
         "</annotation><annotation-xml><mrow><mi>x</mi></mrow></annotation-xml></semantics></math> y</p>",
         "<body><p><math><semantics><msup><mi>x</mi><mn>2</mn></msup></semantics></math> y</p>"},
        // The formula's end ends an annotation left open; outside a
        // formula an element of that name is text like any other.
        {"<m:math><m:annotation>a</m:math>b<annotation>c</annotation>", "<body><math></math>b<annotation>c</annotation>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Body(c.body), c.stream) << c.body;
}

TEST(BookDocumentTest, CdataSectionsOfTheTextBecomeEscapedText) {
    // Written with its markers, the section would be hidden by the book's
    // reader or its "<" and "&" read as markup.
    const struct {
        const char* body;
        const char* stream;
    } cases[] = {
        {"<p>a<![CDATA[ x < y && z > w ]]>b</p>", "<body><p>a x &lt; y &amp;&amp; z &gt; w b</p>"},
        {"<p><![CDATA[]]>e</p>", "<body><p>e</p>"},
        {"<p>plain &amp; <i>text</i> ]]&gt;</p>", "<body><p>plain &amp; <i>text</i> ]]&gt;</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Body(c.body), c.stream) << c.body;
}

// A "<" followed by a blank opens no element: the text around it is kept
// as browsers show it, in prose and in code alike.
TEST(BookDocumentTest, ALessThanSignBeforeABlankStaysText) {
    EXPECT_EQ(Body("<p>zpipe < in.txt > out.z</p><pre>i < n;</pre><p>a <\tb</p>"),
              "<body><p>zpipe < in.txt > out.z</p><div height=\"0\"></div><div align=\"left\"><tt>i < n;</tt></div>"
              "<p>a < b</p>");
}

TEST(BookDocumentTest, MonospaceFontsAreWrappedInTt) {
    EXPECT_EQ(Body("<font face=\"Arial, MONOSPACE\"><font face=\"courier\">a</font>b</font><font>c</font>"),
              "<body><tt><font face=\"Arial, MONOSPACE\"><font face=\"courier\">a</font>b</font></tt><font>c</font>");
    EXPECT_EQ(Body("<font face=\"serif\">a</font>"), "<body><font face=\"serif\">a</font>");
}

TEST(BookDocumentTest, NonCrossablePageBreaksRecordTheirLastByte) {
    struct Case {
        const char* body;
        uint32_t breaks;
    } cases[] = {
        {"<zel:pagebreak crossable=\"No\"/>", 1},
        {"<zel:pagebreak crossable=\"yes\"/>", 0},
        {"<zel:pagebreak/>", 0},
        {"<pagebreak crossable=\"no\"/>", 0},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        Conversion conversion;
        const std::string out =
            conversion.Convert(folder.Write("doc.html", std::string("<body>") + c.body + "\n  x"));
        EXPECT_EQ(conversion.builder.breakPositions.Size(), c.breaks) << c.body;
        if (std::string(c.body).find("zel:") != std::string::npos) {
            EXPECT_EQ(out.find("crossable"), std::string::npos) << out;
            EXPECT_NE(out.find("/>x"), std::string::npos) << out;  // white space after it collapses
        }
        if (c.breaks) {
            EXPECT_EQ(out[*conversion.builder.breakPositions.Get(0)], '>');
        }
    }
}

TEST(BookDocumentTest, BodyStartTagIsWrittenOnlyWhenAsked) {
    ScratchFolder folder;
    const std::string path = folder.Write("doc.html", "<html><body bgcolor=\"red\">\n  a <b>b</b></body>tail");
    Conversion with;
    EXPECT_EQ(with.Convert(path), "<body bgcolor=\"red\">a <b>b</b> ");
    Conversion without;
    EXPECT_EQ(without.Convert(path, 65001, false), "a <b>b</b> ");
}

TEST(BookDocumentTest, DocumentWithoutBodyWritesNothing) {
    ScratchFolder folder;
    Conversion c;
    EXPECT_EQ(c.Convert(folder.Write("doc.html", "<html><p>text</p></html>")), "");
    EXPECT_FALSE(c.converted);
    EXPECT_EQ(c.lastError, convert::kNoBodyError);
}

TEST(BookDocumentTest, UnclosedStyleElementStillLetsTheBodyConvert) {
    ScratchFolder folder;
    Conversion c;
    EXPECT_EQ(c.Convert(folder.Write("doc.html", "<head><style>p {}</head><body>a<style>b{}</style>c</body>")),
              "<body>ac ");
    EXPECT_TRUE(c.converted);
    EXPECT_EQ(c.lastInfo, convert::kStyleNotClosedInfo);
}

// Style sheets are collected from the whole text before the body is
// written, wherever they stand: late in the body, in upper case, as a link,
// in UTF-16, or after a second body start tag (where the body then starts).
// Each document must convert exactly as its twin with the sheet in the
// head, and the sheet must change the stream. A sheet inside a script, or
// behind a "<" followed by blanks (text, as in "a < b"), is no sheet.
TEST(BookDocumentTest, StyleSheetsAnywhereInTheTextApplyToTheWholeBody) {
    const std::string css = "i { font-weight: bold; color: red }";
    std::string many;  // enough pieces that the late sheet is far from the body
    for (int i = 0; i < 100; ++i) many += "<p>p" + std::to_string(i) + " <i>x</i></p>\n";
    const std::string head = "<html><head><style>" + css + "</style></head>";
    struct Case {
        const char* what;
        std::string document;
        std::string twin;
    };
    const Case cases[] = {
        {"late style", "<html><body>" + many + "<style>" + css + "</style><i>y</i></body></html>",
         head + "<body>" + many + "<i>y</i></body></html>"},
        {"upper case", "<html><body>" + many + "<STYLE>" + css + "</STYLE><i>y</i></body></html>",
         head + "<body>" + many + "<i>y</i></body></html>"},
        {"late link", "<html><body>" + many + "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"><i>y</i></body>",
         head + "<body>" + many + "<i>y</i></body>"},
        {"second body", "<html><head><style>" + css + "</style></head><body>gone<div>\n" + many +
                            "<BODY id=\"b\"><i>y</i></body></html>",
         head + "\n" + many + "<BODY id=\"b\"><i>y</i></body></html>"},
        // No twin: these sheets are text, so nothing turns blue.
        {"style in a script is no sheet",
         head + "<body>" + many + "<script>var s = '<style>i { color: blue }</style>';</script><i>y</i></body>", ""},
        {"blanks after the \"<\" make text",
         head + "<body>" + many + "<  STYLE>i { color: blue }</STYLE><i>y</i></body>", ""},
    };
    ScratchFolder folder;
    folder.Write("s.css", css);
    const std::string plain = Conversion().Convert(folder.Write("plain.html", "<html><body>" + many + "<i>y</i></body>"));
    for (const Case& c : cases) {
        for (const bool utf16 : {false, true}) {
            auto write = [&](const std::string& name, const std::string& html) {
                if (!utf16) return folder.Write(name, html);
                std::string bytes = "\xFF\xFE";
                for (const char ch : html) bytes += std::string{ch, '\0'};
                return folder.Write(name, bytes);
            };
            const std::string out = Conversion().Convert(write("doc.html", c.document));
            if (c.twin.empty()) {
                EXPECT_EQ(out.find("color=\"blue\""), std::string::npos) << c.what;
            } else {
                EXPECT_TRUE(out == Conversion().Convert(write("twin.html", c.twin))) << c.what << (utf16 ? " (UTF-16)" : "");
            }
            EXPECT_NE(out, plain) << c.what;
            EXPECT_NE(out.find("y"), std::string::npos) << c.what;
        }
    }
}

// Elements without attributes or content skip the handler chain when no
// handler acts on their name. Every HTML element name, bare, empty, self-
// closed and in upper case, inside a list and a font (whose handlers keep
// counts across elements), must convert exactly as it does with the whole
// chain, in UTF-8 and UTF-16, with the same messages.
class ChainDocument : public convert::BookDocument {
public:
    using convert::BookDocument::BookDocument;
    using convert::BookDocument::SetSkipInertElements;
};

TEST(BookDocumentTest, ElementsNoHandlerActsOnConvertAsThroughTheWholeChain) {
    const char* const names[] = {
        "a", "abbr", "acronym", "address", "applet", "area", "article", "aside", "audio", "b", "base",
        "basefont", "bdi", "bdo", "big", "blink", "blockquote", "br", "button", "canvas", "caption", "center",
        "cite", "code", "col", "colgroup", "data", "dd", "del", "details", "dfn", "dir", "div", "dl", "dt", "em",
        "embed", "entry", "fieldset", "figure", "font", "footer", "form", "frame", "frameset", "h1", "h6",
        "header", "hr", "i", "iframe", "img", "input", "ins", "isindex", "kbd", "key", "keygen", "label",
        "legend", "li", "link", "main", "map", "mark", "menu", "meta", "meter", "nav", "nobr", "noscript",
        "object", "ol", "optgroup", "option", "orth", "output", "p", "param", "pre", "progress", "q", "s",
        "samp", "script", "section", "select", "slave-frame", "small", "source", "span", "strike", "strong",
        "style", "sub", "sup", "table", "tbody", "td", "textarea", "tfoot", "th", "thead", "time", "tr",
        "track", "tt", "u", "ul", "var", "video", "wbr", "x-unknown"};
    std::string body = "<html><body><ol><li>one<font>\n";
    for (const char* name : names) {
        std::string upper(name);
        for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
        body += std::string("<p>") + name + ": <" + name + "></" + name + "><" + upper + "></" + upper + "><" + name +
                "/><" + name + "> text</" + name + "><" + name + ">\n";
    }
    body += "</font><li>two</ol><font face=\"courier\">mono</font></body></html>";
    ScratchFolder folder;
    for (const bool utf16 : {false, true}) {
        std::string bytes = body;
        if (utf16) {
            bytes = "\xFF\xFE";
            for (const char ch : body) bytes += std::string{ch, '\0'};
        }
        const std::string path = folder.Write("doc.html", bytes);
        struct Result {
            std::string stream;
            int32_t lastError = 0, lastWarning = 0, lastInfo = 0;
            bool converted = false;
        };
        auto convert = [&](bool skip) {
            convert::BookBuilder builder;
            Result result;
            EXPECT_TRUE(builder.Start(false));
            ChainDocument document(builder);
            document.SetSkipInertElements(skip);
            core::TextScanner text;
            int32_t detected = -1;
            result.converted = document.ConvertEncoding(Utf16(path), text, &detected, 65001) &&
                               document.CollectStyles(text, builder.mainStream, detected, nullptr, true);
            result.lastError = document.Status().lastError;
            result.lastWarning = document.Status().lastWarning;
            result.lastInfo = document.Status().lastInfo;
            result.stream = converttest::StreamBytes(builder.mainStream);
            return result;
        };
        const Result skipped = convert(true), whole = convert(false);
        const char* what = utf16 ? "UTF-16" : "UTF-8";
        EXPECT_TRUE(whole.converted) << what;
        EXPECT_EQ(skipped.converted, whole.converted) << what;
        EXPECT_EQ(skipped.stream, whole.stream) << what;
        EXPECT_EQ(skipped.lastError, whole.lastError) << what;
        EXPECT_EQ(skipped.lastWarning, whole.lastWarning) << what;
        EXPECT_EQ(skipped.lastInfo, whole.lastInfo) << what;
        // The handlers did act on some of them: scripts and sheets are gone,
        // list items are numbered.
        EXPECT_EQ(whole.stream.find("<script"), std::string::npos) << what;
        EXPECT_EQ(whole.stream.find("<style"), std::string::npos) << what;
        EXPECT_NE(whole.stream.find("<li value=\""), std::string::npos) << what;
    }
}

// An empty element whose end tag follows at once is read in one piece with
// it, closed there, instead of a piece that leaves it open and a piece
// with a stray end tag; the end tags of elements no handler acts on also
// skip the end-tag handlers. Both must give the stream and the messages
// (with their lines) of the two pieces through the whole chain: shapes
// that join and shapes that do not, side by side, styled and not, next to
// stray end tags that close earlier elements, in a list and a font, in
// UTF-8, UTF-16 and a double-byte code page.
class JoinDocument : public convert::BookDocument {
public:
    using convert::BookDocument::BookDocument;
    using convert::BookDocument::SetJoinEmptyElements;
    using convert::BookDocument::SetSkipInertElements;
    bool JoinsEndTag(uint32_t element) override {
        const bool joins = convert::BookDocument::JoinsEndTag(element);
        joined += joins ? 1 : 0;
        return joins;
    }
    int joined = 0;
};

TEST(BookDocumentTest, EmptyElementsReadWithTheirEndTagConvertAsInTwoPieces) {
    const std::string shapes =
        "<b></b><i></I><SPAN></span><em></EM>x<p></p><td></td><div></div>\n"
        "<b><b></b></b></b><i>y<b></b></i></i><span><em></em></span>\n"      // nested, then strays
        "<b></b ><b></ b><b>\n</b><b ></b><b></b\n><b/></b><b/><b/ ></b>\n"  // not joined
        "<b class=\"c\"></b><b id=\"k\"></b><span style=\"color: red\"></span>\n"
        "<br></br><img></img><hr></hr><li></li><ul></ul><a></a><font></font>\n"  // void and handled names
        "<x:b></x:b><idx:orth></idx:orth><zel:pagebreak></zel:pagebreak><key></key>\n"
        "<title></title><meta></meta><head></head><html></html><option></option>\n"
        "<i></b></nope><q></q></i><b></i><b></b>\n"  // warnings between joined elements
        "<pre></pre><script></script><style></style><textarea></textarea>\n"
        "<b1></b1><h1></h1><x-y></X-Y><blink></blink><u></u>\n"
        "<span xmlns:p=\"urn:x\"><span></span></span><p:q>z</p:q> <zel:pagebreak>pb</zel:pagebreak> after\n";  // bindings end with their scope
    struct Document {
        const char* what;
        std::string html;
        int joined;  // at least, in the body's loop
    };
    const Document documents[] = {
        {"shapes",
         "<html><head><style>b { color: red } em { font-weight: bold } span { color: blue }</style></head>"
         "<body><ol><li>one<font>\n" +
             shapes + "\xE9\x81\x93 " + shapes + "</font><li>two</ol><b>open<b></b><span></span></body></html><b></b>",
         64},
        // The body starts at the last body start tag, whose end tag ends it
        // at once: nothing after it is written.
        {"body", "<html><body>one<b></b><body></body><b></b>gone</body></html>", 0},
    };
    ScratchFolder folder;
    for (const Document& d : documents) {
        struct Variant {
            const char* what;
            std::string bytes;
            int32_t target;
            bool wide;
        };
        std::string utf16 = "\xFF\xFE";
        for (size_t i = 0; i < d.html.size();) {
            // The one non-ASCII character (U+9053, three bytes) is one unit.
            if (uint8_t(d.html[i]) == 0xE9) {
                utf16 += "\x53\x90";
                i += 3;
            } else {
                utf16 += std::string{d.html[i++], '\0'};
            }
        }
        std::string sjis = "<meta charset=\"shift_jis\">" + d.html;
        if (sjis.find("\xE9\x81\x93") != std::string::npos) {
            sjis.replace(sjis.find("\xE9\x81\x93"), 3, "\x93\xB9");  // the same character, two bytes
        }
        const Variant variants[] = {
            {"UTF-8", d.html, 65001, false}, {"UTF-16", utf16, -1, true}, {"Shift-JIS", sjis, -1, false}};
        for (const Variant& v : variants) {
            const std::string path = folder.Write("doc.html", v.bytes);
            auto ascii = [&](const std::string& text) {
                if (!v.wide) return text;
                std::string wide;
                for (const char ch : text) wide += std::string{ch, '\0'};
                return wide;
            };
            struct Result {
                std::string stream;
                std::vector<std::string> messages;
                bool converted = false;
                int joined = 0;
            };
            auto convert = [&](bool fast) {
                coretest::CapturedMessages captured;
                convert::BookBuilder builder;
                Result result;
                EXPECT_TRUE(builder.Start(false));
                JoinDocument document(builder);
                document.SetJoinEmptyElements(fast);
                document.SetSkipInertElements(fast);
                core::TextScanner text;
                int32_t detected = -1;
                result.converted = document.ConvertEncoding(Utf16(path), text, &detected, v.target) &&
                                   document.CollectStyles(text, builder.mainStream, detected, nullptr, true);
                result.stream = converttest::StreamBytes(builder.mainStream);
                result.messages = captured.All();
                result.joined = document.joined;
                return result;
            };
            const Result fast = convert(true), reference = convert(false);
            const std::string what = std::string(d.what) + ", " + v.what;
            EXPECT_TRUE(reference.converted) << what;
            EXPECT_EQ(fast.converted, reference.converted) << what;
            EXPECT_EQ(fast.stream, reference.stream) << what;
            EXPECT_EQ(fast.messages, reference.messages) << what;
            EXPECT_EQ(reference.joined, 0) << what;
            EXPECT_GE(fast.joined, d.joined) << what;
            EXPECT_EQ(reference.stream.find(ascii("gone")), std::string::npos) << what;
            if (d.joined > 0) {
                // The styles did apply, and warnings were given.
                EXPECT_NE(reference.stream.find(ascii("color=\"red\"")), std::string::npos) << what;
                EXPECT_FALSE(reference.messages.empty()) << what;
            }
        }
    }
}

// The same comparison over random tag soup made of those shapes (a fixed
// seed): elements of joined and unjoined names, empty or not, with and
// without attributes, stray and unclosed, in UTF-8 and UTF-16.
TEST(BookDocumentTest, RandomTagSoupConvertsAsInTwoPieces) {
    const char* const names[] = {"b",   "i",      "span",  "em",     "p",        "div",      "td",
                                 "tr",  "B",      "SPAN",  "a",      "li",       "ul",       "font",
                                 "br",  "img",    "pre",   "script", "style",    "body",     "title",
                                 "key", "form",   "select", "textarea", "idx:entry", "idx:orth", "zel:pagebreak",
                                 "x:b", "option", "link",  "hr",     "q"};
    const char* const attributes[] = {" class=\"c\"", " id=\"k\"", " style=\"color: red\"", " xmlns:p=\"urn:x\"",
                                      " href=\"#k\"", " face=\"courier\""};
    std::mt19937 random(20261213);
    auto pick = [&](const auto& table) { return std::string(table[random() % std::size(table)]); };
    ScratchFolder folder;
    for (int round = 0; round < 30; ++round) {
        std::string html = round % 2 ? "<html><head><style>b { color: red } span { font-weight: bold }</style></head><body>"
                                     : "<body>";
        for (int k = 0, n = 20 + int(random() % 60); k < n; ++k) {
            const std::string a = pick(names), b = pick(names);
            std::string upper = a;
            for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
            switch (random() % 10) {
                case 0: html += "<" + a + "></" + a + ">"; break;
                case 1: html += "<" + a + "></" + upper + ">"; break;
                case 2: html += "<" + a + pick(attributes) + "></" + a + ">"; break;
                case 3: html += "</" + a + ">"; break;
                case 4: html += "<" + a + pick(attributes) + ">"; break;
                case 5: html += "<" + a + "/>"; break;
                case 6: html += "<" + a + "><" + b + "></" + b + "></" + a + ">"; break;
                case 7: html += " t" + std::to_string(k) + " "; break;
                case 8: html += "<p:q>z</p:q>\n"; break;
                default: html += "<" + a + ">\n</" + a + ">"; break;
            }
        }
        html += "</body></html>";
        for (const bool utf16 : {false, true}) {
            std::string bytes = html;
            if (utf16) {
                bytes = "\xFF\xFE";
                for (const char ch : html) bytes += std::string{ch, '\0'};
            }
            const std::string path = folder.Write("doc.html", bytes);
            auto convert = [&](bool fast, std::vector<std::string>& messages) {
                coretest::CapturedMessages captured;
                convert::BookBuilder builder;
                EXPECT_TRUE(builder.Start(false));
                JoinDocument document(builder);
                document.SetJoinEmptyElements(fast);
                document.SetSkipInertElements(fast);
                core::TextScanner text;
                int32_t detected = -1;
                const bool converted = document.ConvertEncoding(Utf16(path), text, &detected, utf16 ? -1 : 65001) &&
                                       document.CollectStyles(text, builder.mainStream, detected, nullptr, true);
                messages = captured.All();
                return std::to_string(converted) + converttest::StreamBytes(builder.mainStream);
            };
            std::vector<std::string> fastMessages, referenceMessages;
            const std::string fast = convert(true, fastMessages), reference = convert(false, referenceMessages);
            ASSERT_EQ(fast, reference) << html;
            ASSERT_EQ(fastMessages, referenceMessages) << html;
        }
    }
}

TEST(BookDocumentTest, StyleSheetLinkFallsBackToTheFoldersOnlySheet) {
    ScratchFolder folder;
    convert::BookBuilder builder;
    convert::BookDocument document(builder);
    document.fileName = Utf16(folder.Path("doc.html"));
    folder.Write("real.css", "p {}");
    core::String path;
    ASSERT_TRUE(document.ResolveStyleSheetPath(core::String(u"missing.css"), path));
    EXPECT_TRUE(path.Equals(Utf16(folder.Path("real.css")), false, true));
    ASSERT_TRUE(document.ResolveStyleSheetPath(core::String(u"re%61l.css"), path));
    EXPECT_TRUE(path.Equals(Utf16(folder.Path("real.css")), false, true));
    folder.Write("other.css", "p {}");
    EXPECT_FALSE(document.ResolveStyleSheetPath(core::String(u"missing.css"), path));
}

TEST(BookDocumentTest, ConvertEncodingSetsTheKindAndRefusesMalformedUtf8) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        int32_t kind;
    } kinds[] = {{"a.XHTML", 0}, {"a.htm", 0}, {"a.xml", 0}, {"a.asp", 2}, {"a.txt", 1}, {"noext", 1}};
    for (const Case& c : kinds) {
        convert::BookBuilder builder;
        convert::BookDocument document(builder);
        core::TextScanner text;
        EXPECT_TRUE(document.ConvertEncoding(Utf16(folder.Write(c.name, "x")), text, nullptr, -1)) << c.name;
        EXPECT_EQ(document.documentKind, c.kind) << c.name;
    }
    convert::BookBuilder builder;
    convert::BookDocument document(builder);
    core::TextScanner text;
    EXPECT_FALSE(document.ConvertEncoding(Utf16(folder.Write("bad.html", "\xEF\xBB\xBF<body>\xC3(</body>")), text,
                                          nullptr, 1252));
    EXPECT_EQ(document.Status().lastError, convert::kInvalidUtf8Error);
}

TEST(BookDocumentTest, Windows1252TargetWritesReferencesForMissingCharacters) {
    ScratchFolder folder;
    Conversion c;
    const std::string out =
        c.Convert(folder.Write("doc.html", "\xEF\xBB\xBF<body>caf\xC3\xA9 \xE4\xB8\xAD</body>"), 1252);
    EXPECT_EQ(out, "<body>caf\xE9 &#20013; ");
    EXPECT_EQ(c.lastInfo, convert::kEntitiesIntroducedInfo);
}

TEST(BookDocumentTest, ConvertEncodingToUtf8) {
    // Windows-1252 text (no declaration) becomes UTF-8: ASCII keeps its
    // bytes, other characters are re-encoded, a ligature is spelt out.
    ScratchFolder folder;
    struct Case {
        const char* name;
        std::string file;
        std::string text;
    } const cases[] = {
        {"ascii.html", "<body>plain &#233; text</body>", "<body>plain &#233; text</body>"},
        {"latin.html", "<body>caf\xE9 \x80</body>", "<body>caf\xC3\xA9 \xE2\x82\xAC</body>"},
        {"ligature.html", "<body>&#xFB01;ne</body>", "<body>fine</body>"},
    };
    for (const Case& c : cases) {
        convert::BookBuilder builder;
        convert::BookDocument document(builder);
        core::TextScanner text;
        int32_t detected = -1;
        ASSERT_TRUE(document.ConvertEncoding(Utf16(folder.Write(c.name, c.file)), text, &detected, 65001)) << c.name;
        EXPECT_EQ(detected, 1252) << c.name;
        EXPECT_EQ(text.CodePage(), core::kCodePageUtf8) << c.name;
        EXPECT_EQ(text.Kind(), core::kKindMultiByte) << c.name;
        EXPECT_EQ(std::string(text.Buffer(), size_t(text.Length())), c.text) << c.name;
        EXPECT_EQ(text.Cursor(), -1) << c.name;
    }
}

TEST(BookDocumentTest, WriteBodyStartTagCopiesTheTag) {
    ScratchFolder folder;
    core::FileHandle output(Utf16(folder.Path("out")), core::kFlagsReadWriteShared);
    core::TextScanner text;
    const std::string html = "<html><head></head><BODY Dir=\"rtl\">x";
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(html.size()), html.data());
    ASSERT_TRUE(convert::WriteBodyStartTag(output, text));
    EXPECT_EQ(converttest::StreamBytes(output), "<body dir=\"rtl\">");
    core::TextScanner none;
    none.SetBytesInCodePage(core::kCodePageUtf8, 8, "<p>x</p>");
    EXPECT_FALSE(convert::WriteBodyStartTag(output, none));
    EXPECT_EQ(none.LastError(), convert::kNoBodyError);
}

TEST(BookDocumentTest, MediaFileKindsFollowTheExtension) {
    EXPECT_TRUE(convert::IsVideoFile(core::String(u"a.b/clip.MP4")));
    EXPECT_FALSE(convert::IsVideoFile(core::String(u"clip.mp3")));
    EXPECT_TRUE(convert::IsAudioFile(core::String(u"x\\song.mp3")));
    EXPECT_FALSE(convert::IsAudioFile(core::String(u"song.mp3/readme")));
}

}  // namespace
