/*
 * Runs the parser over short texts and compares the resulting tree, node positions, warnings and
 * errors with expected values. BeginParse picks the mode and Parse then reads from a scanner: one
 * call does the work in the whole-text and head modes, while the one-tag and pull modes are called
 * again until Parse answers true. Nodes are numbered in the order they are made, with the root at
 * 0 and an element followed by its attributes and then its content, so tests can work out the
 * number to pass to NodeAt. Between calls the scanner's cursor and the document's open elements
 * carry the state, and the tests change both on purpose to see how the next call copes. Expected
 * trees use the compact notation that Dump writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ParseTesting.h"
#include "core/ProgressTracker.h"
#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/MarkupErrors.h"
#include "markup/XmlParser.h"

namespace {

using markup::kNoNode;
using markup::XmlParser;
using markuptest::Dump;
using markuptest::ParseDump;
using markuptest::SetUtf8;
using markuptest::Utf8;

// One row of the full-parse table. Status keeps just the latest warning and the latest error, so a
// row whose input earns several warnings can state only the last of them.
struct TreeCase {
    const char* name;
    std::string input;
    std::string tree;
    int32_t warning;  // last warning recorded, 0 none
    int32_t error;    // last error recorded, 0 none
};

// Full parses (mode 0) of well-formed markup and of tag soup: the whole
// tree, and the last warning or error that the input earns.
TEST(ParseLoopTest, FullParseBuildsTheTreeAndReportsWhatWasWrong) {
    // The open-quote rows show how a value's end is chosen. In <a t="1>2 no second quote follows,
    // so the value stops at > and 2 becomes text; in <a t="1>2" the quote at the very end does
    // count, and the value is 1>2. In class="x>He said "hi" the next quote is followed by a
    // letter, so the value still ends at >. The NUL row gives explicit lengths, 8 and 14 bytes,
    // because a std::string built from a plain literal would stop at the first \0.
    const std::vector<TreeCase> cases = {
        {"element with text", "<a>x</a>", "a(\"x\")", 0, 0},
        {"empty element", "<a/><br / >", "a/() br/()", 0, 0},
        {"whitespace runs are text", "<a> <b/>\n</a>", "a(\" \" b/() \"\n\")", 0, 0},
        {"names keep their case", "<P CLASS=x>y</p>", "P(@CLASS=x \"y\")", 0, 0},
        {"unquoted values", "<a href=x.html title=t>", "a~(@href=x.html @title=t)", 0, 0},
        {"blanks around a URL are not part of it", "<a HREF=\" x y.html\t\" title=' t '><img src='\n'>",
         "a~(@HREF=x y.html @title= t  img~(@src=))", 0, 0},
        {"attribute before > has no value", "<a b>", "a~(@b=)", markup::kNoValueWarning, 0},
        {"attribute before a name has no value", "<a b c=\"1\">", "a~(@b= @c=1)", markup::kNoValueWarning, 0},
        {"double quote inside single quotes", "<a t='say \"hi\"'/>", "a/(@t=say &quot;hi&quot;)", 0, 0},
        {"> inside a closed quote is part of the value", "<a title=\"1>2\" id='x>y'>", "a~(@title=1>2 @id=x>y)", 0,
         0},
        {"quote left open ends at >", "<a href=\"x.html>Link</a>", "a(@href=x.html \"Link\")", 0, 0},
        {"< and > inside a closed quote", "<p title=\"a<b>c\">t</p>", "p(@title=a<b>c \"t\")", 0, 0},
        {"quote left open ends at > before a quote that ends no value", "<p class=\"x>He said \"hi\" there</p>",
         "p(@class=x \"He said \"hi\" there\")", 0, 0},
        {"quote left open at the end of the text", "<a t=\"1>2", "a~(@t=1 \"2\")", 0, 0},
        {"closing quote at the end of the text", "<a t=\"1>2\"", "a~(@t=1>2)", 0, 0},
        {"open element at the end", "<a><b>x", "a~(b~(\"x\"))", 0, 0},
        {"inner of two same names closes", "<p>one<p>two</p>", "p~(\"one\" p(\"two\"))", 0, 0},
        {"unclosed elements become siblings", "<a><b>x<c>y</a>", "a(b~(\"x\") c~(\"y\"))",
         markup::kUnclosedAboveWarning, 0},
        {"end tag that closes nothing", "x</b>y", "\"x\" \"y\"", markup::kUnknownCloseWarning, 0},
        {"script is markup in mode 0", "<script>a<b>c</script>", "script(\"a\" b~(\"c\"))",
         markup::kUnclosedAboveWarning, 0},
        {"content=raw-text holds raw text", "<div content=\"raw-text\">a<b>c</ div>d",
         "div(@content=raw-text \"a<b>c\") \"d\"", 0, 0},
        {"CDATA is one text node", "<a><![CDATA[x<y]]></a>", "a(\"<![CDATA[x<y]]>\")", 0, 0},
        {"comment and directives", "<!DOCTYPE html><!-- c - d --><?pi x?>",
         "<!DOCTYPE html> <!-- c - d --> <?pi x?>", 0, 0},
        {"comment without end keeps the rest", "<a><!-- x <b>", "a~(<!-- x <b>>)", 0,
         markup::kUnendedDirectiveError},
        {"directive without end keeps the rest", "x<!DOCTYPE y", "\"x\" <!DOCTYPE y>", 0,
         markup::kUnendedDirectiveError},
        {"CDATA without end keeps the rest", "<![CDATA[x", "\"<![CDATA[x\"", 0, markup::kUnendedCdataError},
        {"< without a name stays text", "a <= b", "\"a \" \"<= b\"", 0, markup::kTagNameError},
        {"</ without a name stays text", "a</ >b", "\"a\" \"</ >b\"", 0, markup::kTagNameError},
        {"lone < at the end stays text", "x<", "\"x\" \"<\"", 0, 0},
        {"lone </ at the end stays text", "x</", "\"x\" \"</\"", 0, 0},
        {"end tag without >", "<a>t</a x>y", "a(\"t\") \"y\"", markup::kNoEndTagCloseWarning, 0},
        {"truncated end tag", "<a>text</a", "a(\"text\")", markup::kNoEndTagCloseWarning, 0},
        {"tag that never ends", "<a href=\"x", "a~(@href=x)", 0, 0},
        {"stray character in a start tag", "<a ! b=1>", "a~(@b=1)", markup::kAttributeNameWarning, 0},
        {"NUL bytes are text", std::string("a\0b<x>c\0", 8), std::string("\"a\0b\" x~(\"c\0\")", 14), 0, 0},
        {"declared prefix", "<x:a xmlns:x=\"u\"><x:b/></x:a>", "a(@x=u b/())", 0, 0},
        {"undeclared prefix closes by its local name", "<p><o:p></o:p></p>", "p(p())", 0, 0},
    };
    // The checks are EXPECT, so one wrong row doesn't hide the rows after it, and the trace puts
    // the row's name into the failure message.
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmlParser doc;
        EXPECT_EQ(ParseDump(doc, c.input), c.tree);
        EXPECT_EQ(doc.Status().lastWarning, c.warning);
        EXPECT_EQ(doc.Status().lastError, c.error);
        // A full parse winds its state down even when the input leaves elements open: <a><b>x
        // dumps both as unclosed, yet the open list is empty and the current node is the root
        // again.
        EXPECT_EQ(doc.CurrentNode(), 0u);
        EXPECT_EQ(doc.OpenElements().Size(), 0u);
    }
}

TEST(ParseLoopTest, PositionsAndLinesOfNodes) {
    XmlParser doc;
    const std::string input = "<r>\n<a x=\"1\">t</a>\n<b>u<c>v</r>";
    // Offsets used below: <a starts at 4, the value 1 is at 10, </a> ends at 18, <b> starts at 19,
    // </r> starts at 27 and the whole text is 31 bytes long. End offsets point one past the last
    // byte.
    ASSERT_EQ(ParseDump(doc, input), "r(\"\n\" a(@x=1 \"t\") \"\n\" b~(\"u\") c~(\"v\"))");
    const markup::XmlNode& r = doc.NodeAt(1);
    EXPECT_EQ(r.sourceStart, 0u);
    EXPECT_EQ(r.sourceEnd, uint32_t(input.size()));
    // Children hold node numbers, not nodes, so each one goes through NodeAt. Child 0 of r is the
    // line break, which makes a child 1 and b child 3.
    const uint32_t a = r.children.Get(1);
    const markup::XmlNode& element = doc.NodeAt(a);
    EXPECT_EQ(element.line, 2);
    EXPECT_EQ(element.sourceStart, 4u);
    EXPECT_EQ(element.sourceEnd, uint32_t(input.find("</a>") + 4));
    const markup::XmlNode& attribute = doc.NodeAt(element.children.Get(0));
    // An attribute's range covers its value alone, without name or quotes: 10 to 11 here.
    EXPECT_EQ(attribute.sourceStart, uint32_t(input.find('1')));
    EXPECT_EQ(attribute.sourceEnd, attribute.sourceStart + 1);
    // A URL's value starts and ends without the blanks around it.
    XmlParser link;
    // A second parser is used because ParseDump starts a fresh parse in the document it is given,
    // and r must still refer to the first tree further down. The opening quote is at 8 and two
    // blanks follow, so the value u runs from 11 to 12.
    ASSERT_EQ(ParseDump(link, "<a href=\"  u \">"), "a~(@href=u)");
    EXPECT_EQ(link.NodeAt(link.NodeAt(1).children.Get(0)).sourceStart, 11u);
    EXPECT_EQ(link.NodeAt(link.NodeAt(1).children.Get(0)).sourceEnd, 12u);
    // Elements closed implicitly end where the end tag that closed them starts.
    const markup::XmlNode& b = doc.NodeAt(r.children.Get(3));
    EXPECT_EQ(b.line, 3);
    EXPECT_EQ(b.sourceEnd, uint32_t(input.find("</r>")));
    // The closed flag is what tells an element with its own end tag from one ended by an
    // ancestor's. Both have a sourceEnd, so that alone can't be used to tell them apart.
    EXPECT_FALSE(b.closed);
    EXPECT_TRUE(r.closed);
}

// The second element starts at 3 and its name fills 4 and 5, so sourceEnd is 6, the offset of its
// >. With no end tag to move it, the value stays there although text follows, so sourceEnd of an
// unclosed element doesn't mark the end of its content.
TEST(ParseLoopTest, OpenElementKeepsTheEndOfItsNameAsSourceEnd) {
    XmlParser doc;
    ASSERT_EQ(ParseDump(doc, "<a><bb>x"), "a~(bb~(\"x\"))");
    EXPECT_EQ(doc.NodeAt(2).sourceStart, 3u);
    EXPECT_EQ(doc.NodeAt(2).sourceEnd, 6u);
}

TEST(ParseLoopTest, DeclaredNamespacesResolveOnElements) {
    XmlParser doc;
    // The two declarations are ordinary attribute nodes as well, numbers 2 and 3, which is why the
    // inner element is node 4. The dump shows xmlns:x by its local name x.
    ASSERT_EQ(ParseDump(doc, "<x:a xmlns:x=\"urn:x\" xmlns=\"urn:d\"><b/></x:a>"), "a(@x=urn:x @xmlns=urn:d b/())");
    EXPECT_EQ(Utf8(doc.Namespaces().GetPrefix(doc.NodeAt(1).namespacePair)), "x");
    EXPECT_EQ(Utf8(doc.Namespaces().GetNamespace(doc.NodeAt(1).namespacePair)), "urn:x");
    // The inner element has no prefix and declares nothing, so it takes the default namespace from
    // its parent.
    EXPECT_EQ(Utf8(doc.Namespaces().GetNamespace(doc.NodeAt(4).namespacePair)), "urn:d");
}

TEST(ParseLoopTest, Utf16TextParsesLikeUtf8) {
    XmlParser doc;
    core::TextScanner text(u"<a b='1'>\u00e9\n<c/></a>");
    doc.BeginParse(0);
    doc.Parse(text);
    // Dumping node 1 instead of the root leaves out the root's own pair of parentheses.
    EXPECT_EQ(Dump(doc, 1), "a(@b=1 \"\u00e9\n\" c/())");
    EXPECT_EQ(doc.NodeAt(4).line, 2);
    // Eleven UTF-16 units come before <c/>: nine for the start tag, one for the accented letter
    // and one for the line break. At two bytes each that gives 22.
    EXPECT_EQ(doc.NodeAt(4).sourceStart, 22u);  // byte offsets
    XmlParser greater;
    // The > inside the closed quote is two bytes wide here, and the search for the value's end has
    // to step over it just as it does in UTF-8.
    core::TextScanner value(u"<a b='1>2'>x</a>");
    greater.BeginParse(0);
    greater.Parse(value);
    EXPECT_EQ(Dump(greater, 1), "a(@b=1>2 \"x\")");
}

TEST(ParseLoopTest, MultibyteCharactersAreSteppedWhole) {
    // In Shift-JIS the second byte of a character may be "]": it never
    // closes a CDATA section.
    XmlParser doc;
    core::TextScanner text;
    const char bytes[] = "<a><![CDATA[\x83]]>]]></a>";
    // The size leaves out the literal's terminating NUL, which would otherwise be parsed as one
    // more byte of text.
    text.SetBytesInCodePage(932, int32_t(sizeof(bytes) - 1), bytes);
    text.Rewind();
    doc.BeginParse(0);
    doc.Parse(text);
    ASSERT_EQ(doc.NodeAt(1).children.Count(), 1u);
    EXPECT_TRUE(doc.NodeAt(1).closed);
    // The section is 9 bytes of opening, the two-byte character \x83], then ]> and the real ]]>,
    // which makes 16. Read byte by byte it would have ended at the first ]]>, after 13 bytes, and
    // the rest would have become text.
    EXPECT_EQ(doc.NodeAt(2).text.Length(), 16);
    EXPECT_EQ(doc.NodeAt(2).text.CodePage(), 932);
}

// Neither call is preceded by BeginParse, so the second parse carries on in the same document, and
// its element lands beside the first one under the root.
TEST(ParseLoopTest, SeveralParsesAppendUnderTheRoot) {
    XmlParser doc;
    core::TextScanner first;
    core::TextScanner second;
    SetUtf8(first, "<a/>");
    SetUtf8(second, "<b/>");
    doc.Parse(first);
    doc.Parse(second);
    EXPECT_EQ(Dump(doc, 0), "(a/() b/())");
}

// Elements this deep are checked by number, since Dump calls itself once per level and would go
// 10000 calls deep.
TEST(ParseLoopTest, TenThousandUnclosedElementsAndStrayEndTags) {
    std::string input;
    for (int i = 0; i < 10000; ++i) input += "<b>";
    input += "x";
    for (int i = 0; i < 2000; ++i) input += "</c>";
    input += "</b>";
    XmlParser doc;
    core::TextScanner text;
    SetUtf8(text, input);
    doc.BeginParse(0);
    doc.Parse(text);
    // The root, 10000 elements and one text make 10002: in a full parse a stray end tag records a
    // warning but adds no node.
    ASSERT_EQ(doc.NodeCount(), 10002u);
    EXPECT_EQ(doc.Status().lastWarning, markup::kUnknownCloseWarning);
    EXPECT_TRUE(doc.NodeAt(10000).closed);   // the innermost b closes
    EXPECT_FALSE(doc.NodeAt(9999).closed);
    EXPECT_EQ(Utf8(doc.NodeAt(10001).text), "x");

    // An end tag of the outermost element gathers all the others under it.
    input = "<a>";
    for (int i = 0; i < 10000; ++i) input += "<b>";
    input += "</a>";
    XmlParser gathered;
    SetUtf8(text, input);
    gathered.BeginParse(0);
    gathered.Parse(text);
    // Nested as read, each b was the child of the one before it. Closing the outermost element
    // flattens them, so all 10000 become its direct children, and the last, node 10001, has parent
    // 1.
    EXPECT_EQ(gathered.NodeAt(1).children.Count(), 10000u);
    EXPECT_TRUE(gathered.NodeAt(1).closed);
    EXPECT_EQ(gathered.NodeAt(10001).parent, 1u);
}

TEST(ParseLoopTest, EndTagsFindElementsPushedWithoutTheParse) {
    // A pull parse keeps its open elements between calls; an element pushed
    // by other code in between is still found and closed like any other.
    XmlParser doc;
    core::TextScanner text;
    SetUtf8(text, "<a></a>");
    doc.BeginParse(markup::kParsePull);
    // In pull mode this call reads just <a>, which stays open and becomes the current node.
    EXPECT_FALSE(doc.Parse(text));
    core::String prefix;
    // The new element is entered in three places: as a child of the current node, at the end of
    // the open elements and as the current node. The next call reads </a>, finds a below the
    // pushed element and closes both, leaving x marked as unclosed.
    const uint32_t pushed = doc.AddElement(doc.CurrentNode(), core::String(u"x"), prefix);
    ASSERT_GE(doc.OpenElements().PushBack(pushed), 0);
    doc.SetCurrentNode(pushed);
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(Dump(doc, 0), "(a(x~()))");
    EXPECT_EQ(doc.OpenElements().Size(), 0u);
    EXPECT_EQ(doc.CurrentNode(), 0u);
}

TEST(ParseLoopTest, TextWithErrorsIsNotParsed) {
    XmlParser doc;
    core::TextScanner text;
    SetUtf8(text, "<a/>");
    // An error already recorded on the scanner stops the parse before it reads anything. Parse
    // answers true, the document gets an error of its own, and the one node counted is the root.
    text.Status().lastError = 3;
    EXPECT_TRUE(doc.Parse(text));
    EXPECT_EQ(doc.Status().lastError, markup::kTextHasErrorsError);
    EXPECT_EQ(doc.NodeCount(), 1u);
}

TEST(ParseLoopTest, AttachedProgressStepAdvancesAndCancels) {
    core::ProgressTracker tracker;
    core::ProgressStep* step = tracker.AddChild(100, 1.0, 0);
    ASSERT_NE(step, nullptr);
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "<p>text</p>";
    XmlParser doc;
    doc.SetProgressStep(step);
    core::TextScanner text;
    SetUtf8(text, input);
    // False is the answer of a full parse that ran to its end; the refused and the cancelled parse
    // answer true.
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(step->GetState(), core::ProgressStep::kDone);

    tracker.Cancel();
    XmlParser cancelled;
    // The cancel was made on the tracker, yet the parse sees it through the step. It takes effect
    // before the first node is made, so the node count stays at the root's 1.
    cancelled.SetProgressStep(step);
    SetUtf8(text, input);
    EXPECT_TRUE(cancelled.Parse(text));
    EXPECT_EQ(cancelled.Status().lastError, markup::kCancelledError);
    EXPECT_EQ(cancelled.NodeCount(), 1u);
}

// Modes 4 and 7: the prolog.
TEST(ParseLoopTest, PrologModesStopAtTheFirstDeclarationOrTag) {
    XmlParser doc;
    EXPECT_EQ(ParseDump(doc, "<?xml version=\"1.0\"?><!-- c --><r>x</r>", markup::kParseProlog),
              "<?xml version=\"1.0\"?>");
    // Comments and text are read and kept on the way, but they don't end the prolog; the first
    // declaration does, and it is still added to the tree.
    XmlParser commentFirst;
    EXPECT_EQ(ParseDump(commentFirst, "<!-- c -->\n<!DOCTYPE r><r/>", markup::kParseProlog),
              "<!-- c --> \"\n\" <!DOCTYPE r>");
    // A start tag ends the prolog too, but unlike a declaration it isn't added, and the <?pi?>
    // behind it is not reached.
    XmlParser tagFirst;
    EXPECT_EQ(ParseDump(tagFirst, "text<r><?pi?>", markup::kParseProlog), "\"text\"");

    XmlParser declared;
    core::TextScanner text;
    const std::string declaration = "<?xml version='1.0' encoding='Windows-1251'?><r>\xe0</r>";
    // The text begins in the raw code page, and the encoding named in the declaration is applied
    // to the scanner itself, so whoever reads on from it decodes the rest correctly.
    text.SetBytesInCodePage(core::kCodePageRaw, int32_t(declaration.size()), declaration.data());
    text.Rewind();
    declared.BeginParse(markup::kParseXmlEncoding);
    declared.Parse(text);
    EXPECT_EQ(Dump(declared, 0), "(<?xml version='1.0' encoding='Windows-1251'?>)");
    EXPECT_EQ(text.CodePage(), 1251);
    EXPECT_EQ(text.Kind(), core::kKindSingleByte);

    XmlParser undeclared;
    SetUtf8(text, "<r/>");
    // SetUtf8 has set UTF-8, so the raw code page is put back first; otherwise the last check
    // couldn't show that a missing declaration leaves it alone.
    text.SetCodePage(core::kCodePageRaw);
    undeclared.BeginParse(markup::kParseXmlEncoding);
    undeclared.Parse(text);
    EXPECT_EQ(undeclared.Status().lastWarning, markup::kNoEncodingWarning);
    EXPECT_EQ(text.CodePage(), core::kCodePageRaw);
}

// Modes 3 and 6: the HTML head.
TEST(ParseLoopTest, HeadModesReadTheHeadAndApplyTheMetaCharset) {
    const std::string page =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
        "<script>if (a<b) {}</script></head><body><p>x</p></body></html>";
    // The meta element has no end tag, so it is still open when the script arrives and takes it as
    // a child. The script's a<b stays raw text. Closing head then passes over the open meta, which
    // earns the warning checked below, and html stays unclosed because reading stops before the
    // body.
    const std::string tree =
        "html~(head(meta~(@http-equiv=Content-Type @content=text/html; charset=koi8-r script(\"if (a<b) {}\"))))";
    for (const int32_t mode : {markup::kParseHtmlCharset, markup::kParseHtmlHead}) {
        SCOPED_TRACE(mode);
        XmlParser doc;
        core::TextScanner text;
        SetUtf8(text, page);
        text.SetCodePage(core::kCodePageRaw);
        doc.BeginParse(mode);
        doc.Parse(text);
        EXPECT_EQ(Dump(doc, 0), "(" + tree + ")");
        // Both modes build the same tree, but only the charset mode acts on what it found: koi8-r
        // is code page 20866, while the head mode leaves the scanner raw.
        EXPECT_EQ(text.CodePage(), mode == markup::kParseHtmlCharset ? 20866 : core::kCodePageRaw);
        EXPECT_FALSE(doc.Status().silent);  // the silence ends with the call
        EXPECT_EQ(doc.Status().lastWarning, markup::kUnclosedAboveWarning);  // recorded, not shown
    }
    // There is no head or body tag here; P itself ends the head, and it isn't added to the tree.
    XmlParser bodyFirst;
    EXPECT_EQ(ParseDump(bodyFirst, "<html><P>x</P>", markup::kParseHtmlHead), "html~()");

    // A charset attribute of its own, without http-equiv, names the charset too.
    XmlParser own;
    core::TextScanner text;
    SetUtf8(text, "<head><meta charset=\"koi8-r\"></head>");
    text.SetCodePage(core::kCodePageRaw);
    own.BeginParse(markup::kParseHtmlCharset);
    own.Parse(text);
    EXPECT_EQ(text.CodePage(), 20866);
    EXPECT_NE(own.Status().lastWarning, markup::kNoEncodingWarning);

    XmlParser unknown;
    // The http-equiv value is just a, yet the charset in content is still looked up. An unknown
    // name gives a warning and leaves the code page as it was.
    SetUtf8(text, "<meta http-equiv=a content='charset=klingon'>");
    text.SetCodePage(core::kCodePageRaw);
    unknown.BeginParse(markup::kParseHtmlCharset);
    unknown.Parse(text);
    EXPECT_EQ(unknown.Status().lastWarning, markup::kUnsupportedEncodingWarning);
    EXPECT_EQ(text.CodePage(), core::kCodePageRaw);
}

// Mode 8: one tag per call, the cursor left on its ">".
TEST(ParseLoopTest, OneTagModeReadsOneTagPerCall) {
    const std::string input = "x <a href=\"1\">y</a><script>if (a<b) {}</script>";
    XmlParser doc;
    core::TextScanner text;
    SetUtf8(text, input);
    doc.BeginParse(markup::kParseOneTag);
    std::vector<int32_t> cursors;
    // The count is a guard: if Parse never answered true, the loop would stop after 20 calls
    // instead of hanging.
    int calls = 0;
    while (!doc.Parse(text) && ++calls < 20) cursors.push_back(text.Cursor());
    // This mode skips text and doesn't nest: end tags become nodes of their own and start tags
    // stay unclosed, even when the matching end tag follows.
    EXPECT_EQ(Dump(doc, 0), "(a~(@href=1) </a> script~() </script>)");
    // The offsets are 13, 18, 38, 46 and 47. The third is the exception to stopping on a >: after
    // the script's start tag its content is skipped, so the < in a<b isn't taken for a tag, and
    // the cursor waits at </script>. The fifth call finds no more tags and moves to the end, still
    // answering false; only the sixth answers true.
    const std::vector<int32_t> expected = {int32_t(input.find('>')), int32_t(input.find("</a>") + 3),
                                           int32_t(input.find("</script>")), int32_t(input.size() - 1),
                                           int32_t(input.size())};
    EXPECT_EQ(cursors, expected);
    EXPECT_EQ(doc.NodeAt(1).sourceEnd, uint32_t(input.find('>') + 1));
}

TEST(ParseLoopTest, OneTagModeGivesUpOnABrokenTag) {
    XmlParser doc;
    core::TextScanner text;
    // The slash isn't followed by >, so the tag is given up: the element stays without the
    // attribute b and a warning is recorded. The next call recovers and reads the following tag.
    SetUtf8(text, "<a / b><c>");
    doc.BeginParse(markup::kParseOneTag);
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(doc.Status().lastWarning, markup::kOneTagPanicWarning);
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(Dump(doc, 0), "(a~() c~())");
}

// Mode 9: one unit per call, state carried over.
TEST(ParseLoopTest, PullModeReturnsOneUnitPerCall) {
    XmlParser doc;
    core::TextScanner text;
    SetUtf8(text, "<p>a<b>c</b></p></q>x");
    doc.BeginParse(markup::kParsePull);
    std::vector<uint32_t> counts;
    int calls = 0;
    while (!doc.Parse(text) && ++calls < 20) counts.push_back(doc.NodeCount());
    // The units are <p>, a, <b>, c, </b>, </p>, </q> and x. The count starts at 2 because of the
    // root, stands still at 5 while </b> and </p> close open elements, and rises to 6 for </q>,
    // which closes nothing and becomes a node.
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 3, 4, 5, 5, 5, 6, 7}));
    EXPECT_EQ(Dump(doc, 0), "(p(\"a\" b(\"c\")) </q> \"x\")");
    EXPECT_TRUE(doc.Parse(text));  // and keeps answering true at the end
}

TEST(ParseLoopTest, PullModeReadsKeptElementsAndScriptsWhole) {
    XmlParser doc;
    doc.BeginParse(markup::kParsePull);
    // A null prefix registers the bare name. The svg form needs an entry of its own, and its
    // upper-case spelling still matches svg:style in the text.
    doc.AddKeptElementName(nullptr, core::String(u"style"));
    core::String prefix(u"svg");
    doc.AddKeptElementName(&prefix, core::String(u"STYLE"));
    core::TextScanner text;
    SetUtf8(text, "<style>a<b>c</b></style><script>a<b</script><svg:style/>x");
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(Dump(doc, 0), "(style(\"a\" b(\"c\")))");
    // The script also arrives whole in one call although it was never registered, and its a<b
    // stays raw text, while the kept style element above has its content parsed as markup.
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(Dump(doc, 0), "(style(\"a\" b(\"c\")) script(\"a<b\"))");
    EXPECT_FALSE(doc.Parse(text));  // an empty kept element is one unit
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(Dump(doc, 0), "(style(\"a\" b(\"c\")) script(\"a<b\") style/() \"x\")");
    EXPECT_TRUE(doc.Parse(text));
}

// A document that drops every closed "f" element of a kept element and
// notes what closed there, with the largest arena seen.
class FoldingParser : public XmlParser {
public:
    // Closed and dropped grow together, one entry for each offered element, so the same index in
    // both describes the same element.
    std::vector<std::string> closed;
    std::vector<bool> dropped;
    uint32_t largest = 0;

    // The parser calls this while a Parse call is still running. The name and the node count are
    // taken before the drop, because name refers to text inside the node that DropLastNode may
    // remove, and largest has to include the element at its fullest.
    void KeptElementClosed(uint32_t element, uint32_t keptElement) override {
        EXPECT_EQ(NodeAt(keptElement).text.EqualsNoCase(u"k"), true);
        const core::String& name = NodeAt(element).text;
        closed.push_back(Utf8(name));
        largest = std::max(largest, NodeCount());
        // The && keeps DropLastNode from being called for other names, so false means either a
        // name other than f or a refused drop.
        dropped.push_back(name.EqualsNoCase(u"f") && DropLastNode(element));
    }
};

// Each element closed inside a kept element is offered as it closes; one
// whose only children are attributes and that ends the arena can be
// dropped, so the kept element's nodes never pile up. Anything else is
// refused and stays.
TEST(ParseLoopTest, PullModeOffersWhatClosesInsideAKeptElement) {
    FoldingParser doc;
    doc.BeginParse(markup::kParsePull);
    doc.AddKeptElementName(nullptr, core::String(u"k"));
    std::string forms;
    for (int i = 0; i < 1000; ++i) forms += "<f a=\"" + std::to_string(i) + "\" b=\"x\"/>";
    core::TextScanner text;
    SetUtf8(text, "<f/><k><g>" + forms + "<f>text</f><F a=\"1\"></F><h/><f/></g><f/></k><f/>");
    EXPECT_FALSE(doc.Parse(text));  // the first "f", a piece of its own
    // Clearing between two units removes the first f, so the dump below starts with the kept
    // element.
    doc.ClearNodes();
    EXPECT_FALSE(doc.Parse(text));
    // What no one dropped stays, in order; the arena never held more than
    // the kept element's first nodes and one form with its attributes.
    EXPECT_EQ(Dump(doc, 0), "(k(g(f(\"text\") h/())))");
    // While the forms are read, the arena holds the root, k, g and one f with its two attributes,
    // six nodes. Without the drops it would grow by three nodes for every form, past 3000.
    EXPECT_LE(doc.largest, 8u);
    // That is 1000 forms and the six elements listed next. The kept element k isn't offered
    // itself, and neither was the f read before it.
    ASSERT_EQ(doc.closed.size(), 1006u);
    const std::vector<std::string> last(doc.closed.end() - 6, doc.closed.end());
    EXPECT_EQ(last, (std::vector<std::string>{"f", "F", "h", "f", "g", "f"}));
    const std::vector<bool> lastDropped(doc.dropped.end() - 6, doc.dropped.end());
    // "f" with text is refused; "h" was not asked for; "g" is no "f".
    EXPECT_EQ(lastDropped, (std::vector<bool>{false, true, false, true, false, true}));
    // Outside kept elements nothing is offered.
    while (!doc.Parse(text)) {
    }
    EXPECT_EQ(doc.closed.size(), 1006u);
}

// The kept names are matched whole, ASCII case ignored, in any encoding:
// names that share a kept name's length and first letter are not kept, and
// the quick filter in front of the comparison never turns a kept one away.
TEST(ParseLoopTest, KeptElementNamesMatchWholeNamesOnly) {
    const std::string longName(70, 'q');
    XmlParser doc;
    doc.BeginParse(markup::kParsePull);
    core::String zel(u"zel");
    for (const char16_t* name : {u"pre", u"script", u"select", u"entry", u"Entr\u00E9e"})
        doc.AddKeptElementName(nullptr, core::String(name));
    // This name is registered with its prefix only, so zel:Slave-Frame is kept below while plain
    // slave-frame is not.
    doc.AddKeptElementName(&zel, core::String(u"slave-frame"));
    doc.AddKeptElementName(nullptr, core::String(longName.c_str(), core::kCodePageUtf8));
    // The names come in UTF-8, UTF-16 and code page 1252, whatever encoding the kept name was
    // registered in. Near misses include stript, which has the length and first letter of script,
    // entr, which is a shortened entry, and 71 letters q against the registered 70. The accented
    // literal is split in two because the hex escape would otherwise swallow the E after it.
    const struct {
        core::String name;
        bool kept;
    } cases[] = {
        {core::String("PRE", core::kCodePageUtf8), true},
        {core::String(u"Script"), true},
        {core::String("sElEcT", 1252), true},
        {core::String("zel:Slave-Frame", core::kCodePageUtf8), true},
        {core::String("Entr\xC3\xA9" "E", core::kCodePageUtf8), true},
        {core::String(longName.c_str(), 1252), true},
        {core::String((longName + "q").c_str(), core::kCodePageUtf8), false},
        {core::String("var", core::kCodePageUtf8), false},
        {core::String("pra", core::kCodePageUtf8), false},
        {core::String("strong", core::kCodePageUtf8), false},
        {core::String("stript", core::kCodePageUtf8), false},
        {core::String("slave-frame", core::kCodePageUtf8), false},
        {core::String("entr", core::kCodePageUtf8), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(doc.IsKeptElementName(cases[i].name), cases[i].kept) << "case " << i;
    }
}

// In the modes that read HTML pages, a "<" followed by a blank opens no
// start tag: the text around it stays text, as browsers show it. An end
// tag may still have blanks after its "<", and the full parse keeps
// reading a name after blanks as before.
TEST(ParseLoopTest, HtmlModesReadALessThanSignBeforeABlankAsText) {
    const std::string input = "<p>zpipe < in.txt > out.z and a <\tb</p>< /p><i>x</i>";
    const struct {
        int32_t mode;
        std::string tree;
    } cases[] = {
        {markup::kParsePull, "(p(\"zpipe \" \"< in.txt > out.z and a \" \"<\tb\") </p> i(\"x\"))"},
        {markup::kParseOneTag, "(p~() </p> </p> i~() </i>)"},
        {markup::kParseFull, "p(\"zpipe \" in.txt~(\" out.z and a \") b~())"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        XmlParser doc;
        core::TextScanner text;
        SetUtf8(text, input);
        doc.BeginParse(c.mode);
        int calls = 0;
        while (!doc.Parse(text) && ++calls < 40) {
        }
        // The full parse is dumped from node 1, the p element, so its expected tree has no root
        // parentheses and leaves out whatever follows p. The other modes are dumped from the root.
        EXPECT_EQ(Dump(doc, c.mode == markup::kParseFull ? 1 : 0), c.tree);
    }
}

TEST(ParseLoopTest, PullModeAfterClearingGivesStrayEndTags) {
    XmlParser doc;
    core::TextScanner text;
    SetUtf8(text, "<p>a</p>");
    doc.BeginParse(markup::kParsePull);
    EXPECT_FALSE(doc.Parse(text));
    // Clearing forgets the open p along with its node, so the text read next goes under the root
    // and </p> has nothing left to close.
    doc.ClearNodes();
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_FALSE(doc.Parse(text));
    EXPECT_EQ(Dump(doc, 0), "(\"a\" </p>)");
    // Pull mode hands the stray end tag over as a node and records no warning, unlike the full
    // parse, which warns and adds no node.
    EXPECT_EQ(doc.Status().lastWarning, 0);
}

// Modes 1, 5 and 2.
TEST(ParseLoopTest, TemplateModesTreatOnlyXslElementsAsMarkup) {
    XmlParser doc;
    // The i element has no xsl prefix, so its tags stay inside the text node around it. The dump
    // shows xsl:if by its local name.
    EXPECT_EQ(ParseDump(doc, "a<xsl:if test=\"x\">b<i>c</i></xsl:if>d", markup::kParseTemplate),
              "\"a\" if(@test=x \"b<i>c</i>\") \"d\"");
    XmlParser unknown;
    // An xsl end tag that matches nothing open is an error here, not a warning, and it is kept as
    // text together with what follows it.
    EXPECT_EQ(ParseDump(unknown, "a</xsl:x>b", markup::kParseTemplate), "\"a\" \"</xsl:x>b\"");
    EXPECT_EQ(unknown.Status().lastError, markup::kTemplateCloseError);

    XmlParser head;
    core::TextScanner text;
    SetUtf8(text, "a<xsl:stylesheet encoding=\"koi8-r\" x=\"1\"><xsl:t/>");
    text.SetCodePage(core::kCodePageRaw);
    head.BeginParse(markup::kParseTemplateHead);
    head.Parse(text);
    // Reading stops after the first xsl element's start tag, so xsl:t isn't in the tree. The
    // encoding attribute of that start tag sets the scanner's code page.
    EXPECT_EQ(Dump(head, 0), "(\"a\" stylesheet~(@encoding=koi8-r @x=1))");
    EXPECT_EQ(text.CodePage(), 20866);
}

TEST(ParseLoopTest, RawBlockModeReadsBeginEndAndFilterRaw) {
    XmlParser doc;
    // Inside begin and filter all is text up to the matching end tag, so <b> and the stray </x>
    // survive untouched; the end tag may differ in case, as Filter and </filter> do. Other
    // elements, such as the last x, are parsed as usual.
    EXPECT_EQ(ParseDump(doc, "<begin>a<b>c</begin><Filter>d</x></filter><x>y</x>", markup::kParseRawBlocks),
              "begin(\"a<b>c\") Filter(\"d</x>\") x(\"y\")");
}

}  // namespace
