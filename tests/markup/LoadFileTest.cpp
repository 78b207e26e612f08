/*
 * Loads fixture files from disk and checks the tree, the status and the code page that come out.
 * No DTD is set here, so the parser recovers by its own rules, and an element whose end tag is
 * missing stays marked as unclosed, shown as ~ in the dump. LoadFile answers the code page of the
 * file, or -1 when the file gave no tree. The helpers find elements by name and read attributes,
 * so that the tests do not depend on handle numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParseTesting.h"
#include "core/String.h"
#include "markup/MarkupErrors.h"
#include "markup/XmlParser.h"

namespace {

using markup::kNoNode;
using markup::XmlNode;
using markup::XmlParser;
using markuptest::Dump;
using markuptest::Utf8;

// QP_FIXTURES has to be defined by the build as the directory that holds the fixtures. The path is
// handed on as UTF-8.
core::String Fixture(const char* name) {
    const std::string path = std::string(QP_FIXTURES) + "/markup/" + name;
    return core::String(path.c_str(), core::kCodePageUtf8);
}

// The n-th element (from 0) of that name below the node, in document order.
uint32_t FindElement(XmlParser& doc, const char16_t* name, int n = 0) {
    markup::NodeIterator it;
    for (uint32_t node = it.First(doc, 0, markup::kElementNode, true); node != kNoNode;
         node = it.Next(markup::kElementNode, true)) {
        // n counts down on matching names alone, because the right side of && runs after a match.
        // With n = 1 the first match lowers it to 0 and the second is returned.
        if (doc.NodeAt(node).text.EqualsNoCase(name) && n-- == 0) return node;
    }
    return kNoNode;
}

std::string Attribute(XmlParser& doc, uint32_t element, const char16_t* name) {
    core::String value;
    // A missing attribute gives "(none)", which keeps it apart from one that is present with an
    // empty value.
    if (!doc.GetAttributeValue(element, core::String(name), value, false)) return "(none)";
    return Utf8(value);
}

TEST(LoadFileTest, WellFormedXhtml) {
    XmlParser doc;
    EXPECT_EQ(doc.LoadFile(Fixture("well-formed.xhtml")), 65001);
    EXPECT_EQ(doc.Status().lastError, 0);
    EXPECT_EQ(doc.Status().lastWarning, 0);

    const XmlNode& root = doc.NodeAt(0);
    // Asserted before the children are fetched: Get answers 0 beyond the end, and 0 is the handle
    // of the root itself, so the comparisons below would look at the wrong node.
    ASSERT_GE(root.children.Count(), 5u);
    EXPECT_EQ(Dump(doc, root.children.Get(0)), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(Utf8(doc.NodeAt(root.children.Get(2)).text).substr(0, 14), "!DOCTYPE html ");

    const uint32_t html = FindElement(doc, u"html");
    ASSERT_NE(html, kNoNode);
    EXPECT_TRUE(doc.NodeAt(html).closed);
    EXPECT_EQ(Utf8(doc.Namespaces().GetNamespace(doc.NodeAt(html).namespacePair)), "http://www.w3.org/1999/xhtml");
    EXPECT_EQ(Attribute(doc, html, u"lang"), "en");

    EXPECT_EQ(Dump(doc, FindElement(doc, u"title")), "title(\"Chapter 1\")");
    EXPECT_EQ(Dump(doc, FindElement(doc, u"link")), "link/(@rel=stylesheet @type=text/css @href=style.css)");
    // References such as &amp; and &#233; stay in the tree as they were written; the parse does
    // not replace them by their characters.
    EXPECT_EQ(Dump(doc, FindElement(doc, u"p", 0)),
              "p(@class=first \"It was a \" i(\"dark\") \" &amp; stormy night.\" br/() "
              "\"Caf&#233; &#x2014; \xe2\x80\x9cquoted\xe2\x80\x9d.\")");
    EXPECT_EQ(Dump(doc, FindElement(doc, u"p", 1)), "p(\"<![CDATA[if (a < b && c > d) {}]]>\")");
    EXPECT_EQ(Dump(doc, FindElement(doc, u"a")), "a(@href=#c1 @title=say &quot;hi&quot; \"back\")");

    const uint32_t body = FindElement(doc, u"body");
    EXPECT_EQ(Dump(doc, doc.NodeAt(body).children.Get(1)), "<!-- the first chapter -->");
    EXPECT_EQ(doc.NodeAt(body).line, 8);
    EXPECT_EQ(doc.NodeAt(FindElement(doc, u"h1")).line, 10);
}

TEST(LoadFileTest, TagSoupKeepsItsTextAndRecovers) {
    XmlParser doc;
    // The fixture's meta names windows-1252, yet the load reports UTF-8.
    EXPECT_EQ(doc.LoadFile(Fixture("tag-soup.html")), 65001);
    // The comment at the end never closes.
    EXPECT_EQ(doc.Status().lastError, markup::kUnendedDirectiveError);

    EXPECT_EQ(Attribute(doc, FindElement(doc, u"meta"), u"content"), "text/html; charset=windows-1252");
    EXPECT_EQ(Attribute(doc, FindElement(doc, u"body"), u"bgcolor"), "#ffffff");
    const uint32_t td = FindElement(doc, u"td");
    EXPECT_EQ(Dump(doc, td), "td~(@nowrap= @width=50% \"cell\n\" p~(\"a \" b~(@and= @c= \" d\n\" "
                             "<!-- unclosed comment at the end\n>)))");
    // In a full parse a script is markup: "<b)" opens an element.
    EXPECT_EQ(Dump(doc, FindElement(doc, u"b")), "b~(@x=</p \"\"; }\")");
    // Bold closes over the open italic; the stray italic end tag closes nothing.
    EXPECT_EQ(Dump(doc, FindElement(doc, u"b", 1)), "b(\"bold \" i~(\"both\"))");
    // An li does not close the one before it by a DTD rule here; both end up as siblings in the
    // list, each marked unclosed.
    EXPECT_EQ(Dump(doc, FindElement(doc, u"ul")), "ul(li~(\"one\") li~(\"two\"))");

    core::String all;
    EXPECT_TRUE(doc.GetInnerText(0, all, core::kCodePageUtf8, false));
    // Asks only that each piece survives somewhere in the text, not where or how often.
    for (const char* piece : {"Soup", "First ", "bold ", "both", " italic", "Second", "line", "one", "two", "cell"}) {
        EXPECT_NE(Utf8(all).find(piece), std::string::npos) << piece;
    }
}

TEST(LoadFileTest, EncodingOfEachFixture) {
    struct Case {
        const char* file;
        int32_t codePage;
        const char* text;  // of the first text node inside r, as UTF-8
    };
    const std::vector<Case> cases = {
        {"bom-utf8-declares-latin1.xml", 65001, "caf\xc3\xa9"},  // the mark beats the declaration
        {"no-declaration.html", 65001, nullptr},
        {"us-ascii.xml", 65001, "caf\xc3\xa9"},  // raw bytes become UTF-8
        {"latin1-declared.xml", 1252, "caf\xc3\xa9"},
        {"utf16le.xml", 65002, "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        XmlParser doc;
        EXPECT_EQ(doc.LoadFile(Fixture(c.file)), c.codePage);
        // The page without a declaration is checked for its code page alone and has no text to
        // compare.
        if (!c.text) continue;
        const uint32_t r = FindElement(doc, u"r");
        ASSERT_NE(r, kNoNode);
        core::String text;
        ASSERT_TRUE(doc.NodeAt(r).GetFirstText(doc, text));
        // The text taken from a node carries the code page of its file, so Utf8 can convert it and
        // the four spellings compare equal.
        EXPECT_EQ(text.CodePage(), c.codePage);
        EXPECT_EQ(Utf8(text), c.text);
    }
}

TEST(LoadFileTest, FilesAppendInOrderAndUnreadableOrMalformedOnesAreSkipped) {
    XmlParser doc;
    const core::String names[] = {Fixture("missing.xml"), Fixture("malformed-utf8.xml"),
                                  Fixture("latin1-declared.xml"), Fixture("utf16le.xml")};
    // The answer is the code page of the first file that could be read: the first two fail, the
    // third is 1252, and the UTF-16 file after it does not change it.
    EXPECT_EQ(doc.LoadFiles(names, 4), 1252);
    // The error of a skipped file outlives the successful loads that follow it.
    EXPECT_EQ(doc.Status().lastError, markup::kInvalidUtf8Error);
    EXPECT_GT(FindElement(doc, u"r", 1), FindElement(doc, u"r", 0));  // one tree after the other
    // The second tree hangs below the root, not inside the first. With no third r, nothing of the
    // skipped files was left in the document.
    EXPECT_EQ(doc.NodeAt(FindElement(doc, u"r", 1)).parent, 0u);
    EXPECT_EQ(FindElement(doc, u"r", 2), kNoNode);

    // A lead byte without its continuation bytes would take "</" with it:
    // the file is not read as another tree than it holds.
    for (const char* file : {"missing.xml", "malformed-utf8.xml"}) {
        SCOPED_TRACE(file);
        XmlParser none;
        EXPECT_EQ(none.LoadFile(Fixture(file)), -1);
        // A count of 1 is the root alone, so a failed load adds no nodes.
        EXPECT_EQ(none.NodeCount(), 1u);
    }
}

TEST(LoadFileTest, ForcedCodePageConvertsBeforeParsing) {
    XmlParser doc;
    // Has to be set before the load. The return value still names the file's own code page, 1252,
    // while the nodes hold UTF-16 text.
    doc.SetForcedCodePage(core::kCodePageUtf16);
    EXPECT_EQ(doc.LoadFile(Fixture("latin1-declared.xml")), 1252);
    core::String text;
    ASSERT_TRUE(doc.NodeAt(FindElement(doc, u"r")).GetFirstText(doc, text));
    EXPECT_EQ(text.CodePage(), core::kCodePageUtf16);
    EXPECT_EQ(Utf8(text), "caf\xc3\xa9");
}

}  // namespace
