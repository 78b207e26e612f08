// The table-of-contents step: its level definitions, its sources in spine
// order and what it declares; the headings of one document with their
// anchors, nesting and encodings; and the step run in a package.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "core/Folders.h"
#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "package/XmlMake.h"
#include "package/XmlMakeTocDocument.h"
#include "package/XmlMakeTocPlugin.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

// The manifest order (d2, m1, m0, d1, d9) differs on purpose from the spine order that Toc writes
// (d1, m1, d2, m0), so a source list taken in manifest order would not pass. m0 lacks the
// ui-item-type that m1 has, and d9 has no itemref.
constexpr const char* kDocuments =
    "<item id='d2' href='two%20b.html' media-type='text/x-oeb1-document'/>"
    "<item id='m1' href='menu.xml' media-type='text/x-zel-manifest-item' ui-item-type='x'/>"
    "<item id='m0' href='plain.xml' media-type='text/x-zel-manifest-item'/>"
    "<item id='d1' href='one.html' media-type='text/x-oeb1-document'/>"
    "<item id='d9' href='off.html' media-type='text/x-oeb1-document'/>";

// The constructor opens a package around the given level elements and keeps the outcome in ok
// instead of asserting, because some tests need the declaration to fail. Members are built in the
// order written and destroyed in reverse, so the folder and the messages exist before the package
// and outlive it.
struct Toc {
    ScratchFolder folder;
    CapturedMessages messages;
    package::OpfPackage package;
    bool ok = false;

    explicit Toc(const std::string& levels) {
        // The file on disk has a real space in its name while the manifest says two%20b.html, so
        // the href has to be decoded before it leads to this file.
        for (const char* name : {"one.html", "two b.html", "off.html"}) folder.Write(name, "<html><body><h1>T</h1></body></html>");
        folder.Write("menu.xml", "<menu><item/></menu>");
        folder.Write("plain.xml", "<menu><item/></menu>");
        // The levels become the children of the toc item. An empty string gives an item without
        // any level, which is a valid declaration of its own kind.
        folder.Write("p.opf", SimplePackage(std::string(kDocuments) +
                                                "<item id='toc' href='toc.xml' media-type='text/xml' plugin-id='toc'>" +
                                                levels + "</item>",
                                            "<itemref idref='d1'/><itemref idref='m1'/><itemref idref='d2'/>"
                                            "<itemref idref='m0'/>"));
        ok = package.Open(U(folder.Path("p.opf")));
    }
    std::string All() const {
        std::string all;
        // The joined messages are printed when a check fails, to show what the package reported.
        for (const std::string& m : messages.All()) all += m;
        return all;
    }
    // "kind:id:path" of the step's entries (paths only for products and the
    // package file, shortened to their file names).
    std::vector<std::string> StepEntries() {
        std::vector<std::string> out;
        for (const package::XmlMakeEntry& entry : package.Engine().Entries()) {
            if (entry.kind == package::kManifestFileEntry) continue;
            const std::string path = Utf8(entry.path);
            // An entry without a path, such as "2:d1:", has no slash to find. The search then
            // gives npos, and npos + 1 wraps to 0, so substr returns the empty path unchanged
            // instead of throwing.
            out.push_back(std::to_string(entry.kind) + ":" + Utf8(entry.id) + ":" +
                          path.substr(path.find_last_of('/') + 1));
        }
        return out;
    }
};

// A level definition is refused while the package opens: one message names the depth at fault, a
// second names the item, and no step is left in the build order.
TEST(XmlMakeTocTest, BadLevelsFailTheDeclarationWithTheLevelNamed) {
    struct Case {
        const char* levels;
        // The newline at the end makes the match exact, so "1" cannot match a report of "1x". With
        // depths 1 and 3 the report names 2, the level missing between them. A depth 1 that has
        // neither tag nor attribute names itself, and 1x is reported as written rather than cut
        // down to 1.
        const char* named;
    } const cases[] = {
        {"<level depth='1' tag='h1'/><level depth='3' tag='h3'/>", "incorrectly: 2\n"},
        {"<level depth='1'/>", "incorrectly: 1\n"},
        {"<level depth='2000000000' tag='h1'/>", "incorrectly: 2000000000\n"},
        {"<level depth='65' tag='h1'/>", "incorrectly: 65\n"},
        {"<level depth='-1' tag='h1'/>", "incorrectly: -1\n"},
        {"<level depth='1x' tag='h1'/>", "incorrectly: 1x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        Toc toc(c.levels);
        EXPECT_EQ(toc.messages.Count(std::string("level for TOC extraction defined ") + c.named), 1) << toc.All();
        EXPECT_EQ(toc.messages.Count("could not find dependencies for item toc"), 1) << toc.All();
        // Without a declaration there is nothing to build, so a broken definition cannot reach a
        // run.
        EXPECT_TRUE(toc.package.Engine().BuildOrder().empty());
    }
}

// The list of sources is what decides later whether the step is out of date, so its members and
// their order are compared as a whole. m0 stands in the spine but is not expected here, since it
// has no ui-item-type.
TEST(XmlMakeTocTest, SourcesFollowTheSpineAndDocumentsCountOnlyWithLevels) {
    {
        // Several level elements of one depth fill one level; depth 0 is ignored.
        Toc toc("<LEVEL depth='1' tag='h1'/><level depth='1' attribute='class' value='c'/><level depth='0'/>"
                "<level depth='2' tag='h2'/>");
        ASSERT_TRUE(toc.ok) << toc.All();
        // d9, left out of the spine, was appended to it by the package.
        EXPECT_EQ(toc.StepEntries(), (std::vector<std::string>{"0:toc:toc-toc.xml", "2::p.opf", "2:d1:", "2:m1:",
                                                                "2:d2:", "2:d9:"}));
        core::String path, type;
        ASSERT_TRUE(toc.package.Engine().FindProduct(U("toc"), path, type));
        // The product does not land at the item's own href, toc.xml. It goes to the cache folder
        // named after the package file (p.opf gives p_opfcache), under a name ending in the item's
        // id.
        EXPECT_EQ(Utf8(path), toc.folder.Path("p_opfcache/toc-toc.xml"));
        EXPECT_EQ(Utf8(type), "text/xml");
    }
    {
        // With no level there is no heading to look for, so d1, d2 and d9 drop out of the sources,
        // and a change to them does not concern the step. The package file and m1 remain.
        Toc toc("");
        ASSERT_TRUE(toc.ok) << toc.All();
        EXPECT_EQ(toc.StepEntries(), (std::vector<std::string>{"0:toc:toc-toc.xml", "2::p.opf", "2:m1:"}));
    }
}

// --- The headings of one document -------------------------------------------

std::vector<package::TocLevel> Levels(std::initializer_list<const char*> tags) {
    // The position in the list is the depth: the first tag is level 1, the second level 2.
    // Attribute and value stay empty, so the tag alone decides whether an element is a heading.
    std::vector<package::TocLevel> levels;
    for (const char* tag : tags) {
        package::TocLevel level;
        level.tag = U(tag);
        levels.push_back(level);
    }
    return levels;
}

// The document and its rewritten form leave out the common start of the page, which the test puts
// in front of both. The elements opened there are not closed, so these cases also run on
// unfinished documents.
struct AnchorCase {
    const char* name;
    std::string document;
    std::string fragment;   // the items listed
    std::string rewritten;  // empty: the document stays as it is
};

// Each case checks the list, the rewritten text and a second pass. Numbers go to listed headings
// that have no id of their own: in the first case One and A take 0 and 1, while B and Two keep
// "own" and "x" and use up no number. A heading that is not listed, like "early", gets no number
// either.
TEST(XmlMakeTocTest, HeadingsGetAnchorsAndNestByLevel) {
    const std::string head = "<html><body>";
    // In the case with stale ids, the p elements lose zel_toc_7, 8, 9, 3 and 4 together with the
    // white space that set them apart. The first h1 goes from 5 to 0 and keeps its single quotes.
    // The valueless id and the empty one become zel_toc_1 and zel_toc_2 in double quotes.
    const AnchorCase cases[] = {
        {"new ids are added after the tag name, own ids are kept",
         "<h1>One</h1><h2 class='c'>A</h2><h2 id='own'>B</h2><h1 id=\"x\" >Two</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"One\"><item href=\"d%20x.html#zel_toc_1\" title=\"A\"/>"
         "<item href=\"d%20x.html#own\" title=\"B\"/></item><item href=\"d%20x.html#x\" title=\"Two\"/>",
         "<h1 id=\"zel_toc_0\">One</h1><h2 id=\"zel_toc_1\" class='c'>A</h2><h2 id='own'>B</h2>"
         "<h1 id=\"x\" >Two</h1>"},
        {"a first heading of level 2 is not listed; level 2 counts after a level 1",
         "<h2>early</h2><h1>T</h1><h2>late</h2>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"T\"><item href=\"d%20x.html#zel_toc_1\" title=\"late\"/></item>",
         "<h2>early</h2><h1 id=\"zel_toc_0\">T</h1><h2 id=\"zel_toc_1\">late</h2>"},
        {"deeper levels climb back to their parent",
         "<h1>a</h1><h2>b</h2><h3>c</h3><h2>d</h2><h3>e</h3><h1>f</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"a\"><item href=\"d%20x.html#zel_toc_1\" title=\"b\">"
         "<item href=\"d%20x.html#zel_toc_2\" title=\"c\"/></item><item href=\"d%20x.html#zel_toc_3\" title=\"d\">"
         "<item href=\"d%20x.html#zel_toc_4\" title=\"e\"/></item></item>"
         "<item href=\"d%20x.html#zel_toc_5\" title=\"f\"/>",
         "<h1 id=\"zel_toc_0\">a</h1><h2 id=\"zel_toc_1\">b</h2><h3 id=\"zel_toc_2\">c</h3><h2 id=\"zel_toc_3\">d</h2>"
         "<h3 id=\"zel_toc_4\">e</h3><h1 id=\"zel_toc_5\">f</h1>"},
        {"ids already in place leave the document as it is",
         "<h1 id='zel_toc_0'>a</h1><h1 ID=zel_toc_1>b</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"a\"/><item href=\"d%20x.html#zel_toc_1\" title=\"b\"/>", ""},
        {"stale generated ids go, misnumbered ones are renumbered, empty ones filled",
         "<p id=\"zel_toc_7\" class=x>p</p><p class=x   id='zel_toc_8'/><p id='zel_toc_9'class=y>q</p>"
         "<p id=\"zel_toc_3\" id=\"zel_toc_4\">r</p><h1 id='zel_toc_5'>a</h1><h1 id>b</h1><h1 id=\"\">c</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"a\"/><item href=\"d%20x.html#zel_toc_1\" title=\"b\"/>"
         "<item href=\"d%20x.html#zel_toc_2\" title=\"c\"/>",
         "<p class=x>p</p><p class=x/><p class=y>q</p><p>r</p><h1 id='zel_toc_0'>a</h1><h1 id=\"zel_toc_1\">b</h1>"
         "<h1 id=\"zel_toc_2\">c</h1>"},
        {"a quoted value runs on past \">\" to its quote, as the parse reads it",
         "<p id=\"zel_toc_7>x\" class=y>p</p><p id='zel_toc_3' id=\"zel_toc_4>z\">r</p><h1>a</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"a\"/>", "<p class=y>p</p><p>r</p><h1 id=\"zel_toc_0\">a</h1>"},
        {"titles: every text below, references decoded, escaped again",
         "<h1>Fish &amp; <b>chips</b> &eacute;&#233; &lt;3 \"q\"</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"Fish &amp; chips \xC3\xA9\xC3\xA9 &lt;3 &quot;q&quot;\"/>",
         "<h1 id=\"zel_toc_0\">Fish &amp; <b>chips</b> &eacute;&#233; &lt;3 \"q\"</h1>"},
        {"headings inside scripts, styles and comments are no headings",
         "<script>var s = '<h1>no</h1>';</script><style>h1 {}</style><!-- <h1>no</h1> --><h1>yes</h1>",
         "<item href=\"d%20x.html#zel_toc_0\" title=\"yes\"/>",
         "<script>var s = '<h1>no</h1>';</script><style>h1 {}</style><!-- <h1>no</h1> --><h1 id=\"zel_toc_0\">yes</h1>"},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        package::TocDocumentResult result;
        // The path is passed with a plain space and comes back as d%20x.html in the items, so the
        // escaping is done by the call and callers must not escape it beforehand.
        ASSERT_TRUE(package::AnchorTocHeadings(head + c.document, Levels({"h1", "h2", "h3"}), U("d x.html"), result))
            << Utf8(core::String(result.error.c_str()));
        EXPECT_EQ(result.fragment, c.fragment);
        // An empty rewritten text in the table stands for "unchanged", so the flag has to agree
        // with it in both directions: a needless rewrite fails here just as a missing one does.
        EXPECT_EQ(result.modified, !c.rewritten.empty());
        if (!c.rewritten.empty()) {
            EXPECT_EQ(result.rewritten, head + c.rewritten);
        }
        // A second pass over the result changes nothing more.
        package::TocDocumentResult again;
        // The input is the rewritten text where there is one and the original otherwise. This
        // matters because the step anchors the same files again at later runs.
        ASSERT_TRUE(package::AnchorTocHeadings(result.modified ? result.rewritten : head + c.document,
                                               Levels({"h1", "h2", "h3"}), U("d x.html"), again));
        EXPECT_FALSE(again.modified) << again.rewritten;
        // The ids written by the first pass are the ones the second pass would hand out, so links
        // into the document stay valid however often it is processed.
        EXPECT_EQ(again.fragment, c.fragment);
    }
}

// Removing a generated id must not change how the remaining attributes parse. Where it would, the
// whole document is refused, even though its h1 could have been anchored.
TEST(XmlMakeTocTest, AStaleIdBeforeAStrayEqualsSignIsLeftAndTheDocumentRefused) {
    // Taking the stale id out would put the "=" after the valueless
    // attribute before it, which would then read as that attribute's value
    // (and its second id as the element's id at the next run).
    for (const std::string& tag : {std::string("<p a id=\"zel_toc_1\" =\"b\" id=zel_toc_2>"),
                                   std::string("<p a id=\"zel_toc_1\"=\"b\">")}) {
        // The two tags differ in whether white space stands between the closing quote and the
        // stray equals sign. Both have to be refused.
        SCOPED_TRACE(tag);
        package::TocDocumentResult result;
        EXPECT_FALSE(package::AnchorTocHeadings("<body>" + tag + "x</p><h1>T</h1></body>", Levels({"h1"}),
                                                U("a.html"), result));
        EXPECT_EQ(Utf8(core::String(result.error.c_str())), "the anchors could not be placed in the document");
        // The flag stays false on a refusal, so a caller that looks at it finds nothing to write
        // back.
        EXPECT_FALSE(result.modified);
    }
}

// Numbers are written in upper-case hexadecimal without padding. The eleven headings get 0 to 9
// and then A, since the last has the index 10.
TEST(XmlMakeTocTest, ElevenHeadingsCountInHexadecimal) {
    std::string document = "<body>";
    for (int i = 0; i < 11; ++i) document += "<h1>t</h1>";
    document += "</body>";
    package::TocDocumentResult result;
    ASSERT_TRUE(package::AnchorTocHeadings(document, Levels({"h1"}), U("a.html"), result));
    // The search text includes the end of the body, so it matches just the last two headings and
    // proves that A follows 9 directly and that nothing comes after it.
    EXPECT_NE(result.rewritten.find("<h1 id=\"zel_toc_9\">t</h1><h1 id=\"zel_toc_A\">t</h1></body>"), std::string::npos)
        << result.rewritten;
    // The field holds the count, not the last number used: 11 headings, the last one numbered A,
    // which is 10.
    EXPECT_EQ(result.headings, 11u);
}

// The first level has no tag, so any element with the right class value would do. The second needs
// both the tag and the attribute but sets no value, so a valueless data-sub is enough.
TEST(XmlMakeTocTest, LevelsMatchByAttributeAndValue) {
    std::vector<package::TocLevel> levels(2);
    levels[0].attribute = U("class");
    // Written with a capital here and as "chapter" in the document: values are compared without
    // regard to case.
    levels[0].value = U("Chapter");
    levels[1].tag = U("p");
    levels[1].attribute = U("data-sub");
    const std::string document =
        "<body><div class='chapter'>C1</div><p data-sub>S</p><p>plain</p><div class='other'>no</div></body>";
    package::TocDocumentResult result;
    ASSERT_TRUE(package::AnchorTocHeadings(document, levels, U("a.html"), result));
    // The plain p lacks data-sub and the last div has another class, so neither is listed. S nests
    // under C1 because its level comes second in the list.
    EXPECT_EQ(result.fragment,
              "<item href=\"a.html#zel_toc_0\" title=\"C1\"><item href=\"a.html#zel_toc_1\" title=\"S\"/></item>");
}

// Titles come out in UTF-8 whatever the document uses, while the rewritten document keeps its own
// bytes. Both are checked, since a conversion there and back could lose bytes that the encoding
// does not define.
TEST(XmlMakeTocTest, EncodingsAreDetectedAndKeptOnRewrite) {
    struct Case {
        const char* name;
        std::string document;
        // This is the start of the title, not always the whole of it. The first case stops after
        // "Caf\xC3\xA9 " because the five undefined bytes follow. In the last case the bytes C3 A9
        // are read as two Windows-1252 characters, which take four bytes in UTF-8.
        std::string title;  // UTF-8
    } const cases[] = {
        {"Windows-1252 by default, bytes it does not define kept",
         "<html><body><h1>Caf\xE9 \x81\x8D\x8F\x90\x9D</h1></body></html>", "Caf\xC3\xA9 "},
        {"a meta charset",
         "<html><head><meta http-equiv='Content-Type' content='text/html; charset=utf-8'></head><body><h1>Caf\xC3\xA9</h1>"
         "</body></html>",
         "Caf\xC3\xA9"},
        {"an XML declaration without encoding is UTF-8",
         "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'><body><h1>Caf\xC3\xA9</h1></body></html>",
         "Caf\xC3\xA9"},
        {"the meta charset wins over the declaration",
         "<?xml version='1.0' encoding='utf-8'?><html><head><meta http-equiv='Content-Type' "
         "content='text/html; charset=windows-1252'/></head><body><h1>Caf\xE9</h1></body></html>",
         "Caf\xC3\xA9"},
        {"a byte-order mark", "\xEF\xBB\xBF<html><body><h1>Caf\xC3\xA9</h1></body></html>", "Caf\xC3\xA9"},
        {"UTF-8 that nothing names", "<html><body><h1>Caf\xC3\xA9</h1></body></html>", "Caf\xC3\xA9"},
        {"UTF-8 bytes behind an unknown charset are Windows-1252",
         "<html><head><meta http-equiv='Content-Type' content='text/html; charset=klingon'></head>"
         "<body><h1>Caf\xC3\xA9</h1></body></html>",
         "Caf\xC3\x83\xC2\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        package::TocDocumentResult result;
        ASSERT_TRUE(package::AnchorTocHeadings(c.document, Levels({"h1"}), U("a.html"), result));
        // The closing quote is left out, so the comparison covers just the beginning of the
        // fragment and leaves open how undefined bytes show in a title.
        const std::string start = "<item href=\"a.html#zel_toc_0\" title=\"" + c.title;
        EXPECT_EQ(result.fragment.substr(0, start.size()), start) << result.fragment;
        // The rewrite only adds the id.
        std::string expected = c.document;
        // Each document has a single "<h1>", and three characters past its start is the place just
        // before ">". Every other byte, a byte-order mark included, must be the same as before.
        expected.insert(expected.find("<h1>") + 3, " id=\"zel_toc_0\"");
        EXPECT_EQ(result.rewritten, expected);
    }
    // UTF-16 in both byte orders: the id is written in the document's units.
    for (const bool big : {false, true}) {
        const std::string ascii = "<body><h1>T</h1></body>";
        const auto utf16 = [&](const std::string& text) {
            std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
            // The text is plain ASCII, so a character becomes one unit with a zero high byte: "<"
            // is 00 3C in big-endian order and 3C 00 in little-endian order.
            for (const char ch : text) out += big ? std::string{'\0', ch} : std::string{ch, '\0'};
            return out;
        };
        package::TocDocumentResult result;
        ASSERT_TRUE(package::AnchorTocHeadings(utf16(ascii), Levels({"h1"}), U("a.html"), result));
        // The expected text goes through the same conversion, so the byte-order mark must survive
        // and the inserted id must use two bytes per character. An id inserted as single bytes
        // would shift everything after it.
        EXPECT_EQ(result.rewritten, utf16("<body><h1 id=\"zel_toc_0\">T</h1></body>"));
        EXPECT_EQ(result.fragment, "<item href=\"a.html#zel_toc_0\" title=\"T\"/>");
    }
    // Refused, not rewritten:
    // - declared UTF-8 but holding a Latin-1 byte, which would take "</"
    //   into its character;
    // - an encoding guessed from a byte that the rewrite takes out with a
    //   stale generated id (the only byte outside UTF-8, which made the
    //   document Windows-1252): the book would read the rewritten document
    //   in another encoding than its headings were read.
    for (const std::string& document :
         {std::string("<?xml version='1.0' encoding='utf-8'?><body><h1>Caf\xE9</h1><h1>Two</h1></body>"),
          std::string("<body><p id='zel_toc_\x82'>x</p><h1>Caf\xC3\xA9</h1></body>")}) {
        SCOPED_TRACE(document);
        package::TocDocumentResult result;
        EXPECT_FALSE(package::AnchorTocHeadings(document, Levels({"h1"}), U("a.html"), result));
        // The check is for some error text and not for its wording, because the two documents are
        // refused for different reasons.
        EXPECT_FALSE(result.error.empty());
        EXPECT_FALSE(result.modified);
    }
}

// --- The step in a package ----------------------------------------------------

constexpr const char* kChapterOne =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang='en'>\n<head><title>One</title></head>\n<body>\n"
    "  <h1 class=\"c\">Caf\xC3\xA9 one</h1>\n  <p>Text<br/>more</p>\n  <h2 id='keep'>Part</h2>\n"
    "  <h2>Other &amp; more</h2>\n<script>if (a < b && c) {}</script>\n</body>\n</html>\n";

// The folder and the messages last through several calls of Open, while the package object is
// replaced at each. Message counts therefore add up over all runs of a test: a count that stays at
// 1 after a second run means that nothing was built.
struct TocPackage {
    ScratchFolder folder;
    CapturedMessages messages;
    std::unique_ptr<package::OpfPackage> package;

    // Writes the package (only when it changed, so that its time stays)
    // and opens it.
    bool Open(const std::string& levels, const std::string& more = "") {
        const std::string opf = SimplePackage(
                                  "<item id='c1' href='text/one%201.xhtml' media-type='text/x-oeb1-document'/>"
                                  "<item id='m1' href='menu.xml' media-type='text/x-zel-manifest-item' "
                                  "ui-item-type='x'/>"
                                  "<item id='c2' href='two.html' media-type='text/x-oeb1-document'/>" +
                                      more +
                                      "<item id='toc' href='toc.xml' media-type='text/xml' plugin-id='toc'>" +
                                      levels + "</item>",
                                  "<itemref idref='c1'/><itemref idref='m1'/><itemref idref='c2'/>");
        if (!folder.Exists("p.opf") || folder.Read("p.opf") != opf) folder.Write("p.opf", opf);
        package = std::make_unique<package::OpfPackage>();
        return package->Open(U(folder.Path("p.opf")));
    }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages.All()) all += m;
        return all;
    }
    // The table is read back from the product's place in the cache folder, not from toc.xml, the
    // href of the item.
    std::string Table() const { return folder.Read("p_opfcache/toc-toc.xml"); }
};

// The word struct is needed in the return type, because POSIX also has a function called stat,
// which hides the type of the same name.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

// Three runs share one folder: the first builds, the second finds nothing to do, and the third is
// forced but must give the same bytes. The order matters, since the later runs start from
// documents that already have their anchors.
TEST(XmlMakeTocTest, TheStepWritesTheTableAndAnchorsDocumentsOnce) {
    TocPackage toc;
    toc.folder.Write("text/one 1.xhtml", kChapterOne);
    // The h3 is not among the two levels passed below, so it gets neither an item nor an id.
    toc.folder.Write("two.html", "<html><body><h1>Second</h1><h3>skipped</h3></body></html>");
    toc.folder.Write("menu.xml", "<?xml version=\"1.0\"?><item title=\"Menu\"><item title='sub'/></item>");
    const std::string levels = "<level depth='1' tag='h1'/><level depth='2' tag='h2'/>";
    ASSERT_TRUE(toc.Open(levels)) << toc.All();
    // The product shows in the manifest before any run (as with "-nodeps").
    core::String href, type;
    ASSERT_TRUE(toc.package->LookupManifestItem(U("toc"), href, type));
    EXPECT_EQ(Utf8(href), toc.folder.Path("p_opfcache/toc-toc.xml"));
    ASSERT_TRUE(toc.package->RunXmlMake(false)) << toc.All();
    EXPECT_EQ(toc.messages.Count("Built item toc"), 1) << toc.All();
    // The items follow the spine: c1, m1, c2. Numbering starts again in each document, so two.html
    // has its own zel_toc_0. The manifest item is taken over with an href made from its id,
    // m1.html, on the outer item, while the one inside it stays without.
    EXPECT_EQ(toc.Table(),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<toc>\n"
              "<item href=\"text/one%201.xhtml#zel_toc_0\" title=\"Caf\xC3\xA9 one\">"
              "<item href=\"text/one%201.xhtml#keep\" title=\"Part\"/>"
              "<item href=\"text/one%201.xhtml#zel_toc_1\" title=\"Other &amp; more\"/></item>"
              "<item title=\"Menu\" href=\"m1.html\"><item title=\"sub\"/></item>"
              "<item href=\"two.html#zel_toc_0\" title=\"Second\"/>"
              "\n</toc>\n");
    // The rewritten document differs only by the added ids.
    std::string expected = kChapterOne;
    // The h1 has a class, so the search is for "<h1 " with its space, and the id goes in before
    // that space. The search for "<h2>" below passes over the h2 that has its own id and finds the
    // second one.
    expected.insert(expected.find("<h1 ") + 3, " id=\"zel_toc_0\"");
    expected.insert(expected.find("<h2>") + 3, " id=\"zel_toc_1\"");
    EXPECT_EQ(toc.folder.Read("text/one 1.xhtml"), expected);
    EXPECT_EQ(toc.folder.Read("two.html"), "<html><body><h1 id=\"zel_toc_0\">Second</h1><h3>skipped</h3></body></html>");

    // The table is newer than the documents it rewrote, however coarse the
    // file times, in the 100-nanosecond units the run compares: a second
    // run finds the step up to date.
    const struct stat before = StatOf(toc.folder.Path("text/one 1.xhtml"));
    uint64_t tableTime = 0;
    ASSERT_TRUE(core::GetFileLastWriteTime(U(toc.folder.Path("p_opfcache/toc-toc.xml")), tableTime));
    for (const char* name : {"text/one 1.xhtml", "two.html"}) {
        uint64_t documentTime = 0;
        ASSERT_TRUE(core::GetFileLastWriteTime(U(toc.folder.Path(name)), documentTime));
        // Strictly newer, not equal: the run has rewritten its own sources, so without this order
        // it would make itself out of date and build again each time.
        EXPECT_GT(tableTime, documentTime) << name;
    }
    // The levels are the same, so Open leaves p.opf as it is. A rewritten package file would be a
    // newer source and would cause a build for another reason than the one tested.
    ASSERT_TRUE(toc.Open(levels));
    ASSERT_TRUE(toc.package->RunXmlMake(false)) << toc.All();
    EXPECT_EQ(toc.messages.Count("Built item toc"), 1) << toc.All();
    // A forced run leaves every document byte for byte and untouched.
    const std::string table = toc.Table();
    ASSERT_TRUE(toc.Open(levels));
    ASSERT_TRUE(toc.package->RunXmlMake(true)) << toc.All();
    // The count rises to 2, which shows that the forced run did build, so the unchanged files
    // below are not the result of a step passed over.
    EXPECT_EQ(toc.messages.Count("Built item toc"), 2);
    const struct stat after = StatOf(toc.folder.Path("text/one 1.xhtml"));
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The same inode means that the file was not replaced by another with equal content, which
    // time stamps alone might not show.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(toc.folder.Read("text/one 1.xhtml"), expected);
    EXPECT_EQ(toc.Table(), table);
    // With position 0, rfind matches at the start of the name alone, so this fails for any file in
    // the folder whose name begins with "qov".
    for (const std::string& name : toc.folder.Entries("text")) EXPECT_EQ(name.rfind("qov", 0), std::string::npos);
}

// The documents have headings that would match usual levels, and they must still be neither listed
// nor changed. Without levels the table consists of the manifest item alone.
TEST(XmlMakeTocTest, WithoutLevelsOnlyManifestItemsAreListed) {
    TocPackage toc;
    toc.folder.Write("text/one 1.xhtml", kChapterOne);
    toc.folder.Write("two.html", "<h1>x</h1>");
    toc.folder.Write("menu.xml", "<item title='Menu'/>");
    ASSERT_TRUE(toc.Open("")) << toc.All();
    ASSERT_TRUE(toc.package->RunXmlMake(false)) << toc.All();
    EXPECT_EQ(toc.Table(), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<toc>\n"
                           "<item title=\"Menu\" href=\"m1.html\"/>\n</toc>\n");
    EXPECT_EQ(toc.folder.Read("text/one 1.xhtml"), kChapterOne);
    EXPECT_EQ(toc.folder.Read("two.html"), "<h1>x</h1>");
}

// Each case first builds a good table, then breaks one source and runs twice. A failure must leave
// the earlier table readable and must not mark the step as done.
TEST(XmlMakeTocTest, AFailingSourceKeepsTheLastTableAndRunsAgain) {
    struct Case {
        const char* name;
        const char* menu;      // menu.xml; null: none
        const char* more;      // further manifest items
        const char* message;
    } const cases[] = {
        {"a manifest item without item element", "<menu/>", "", "no item element in file"},
        // (The package changes too: a missing input alone passes the step over.)
        {"a missing manifest item", nullptr, "<item id='s' href='s.css' media-type='text/css'/>", "could not read file"},
        {"a document outside the package folder", "<item/>",
         "<item id='c3' href='../outside.html' media-type='text/x-oeb1-document'/>",
         "source outside the package folder or a link"},
        {"a document reached through a link", "<item/>",
         "<item id='c3' href='linked.html' media-type='text/x-oeb1-document'/>",
         "source outside the package folder or a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scratch folder of its own, so that its listing at the end shows whether the run left
        // anything outside the package.
        ScratchFolder outside;
        TocPackage toc;
        outside.Write("outside.html", "<h1>out</h1>");
        toc.folder.Write("text/one 1.xhtml", kChapterOne);
        toc.folder.Write("two.html", "<h1>x</h1>");
        // A valid menu for the first run; the case's own menu replaces it afterwards. Without a
        // first success there would be no table whose survival could be checked.
        toc.folder.Write("menu.xml", "<item/>");
        ASSERT_TRUE(toc.Open("<level depth='1' tag='h1'/>")) << toc.All();
        ASSERT_TRUE(toc.package->RunXmlMake(false)) << toc.All();
        const std::string table = toc.Table();
        if (c.menu) toc.folder.Write("menu.xml", c.menu);
        else std::remove(toc.folder.Path("menu.xml").c_str());
        ::symlink(outside.Path("outside.html").c_str(), toc.folder.Path("linked.html").c_str());
        // The outside document sits beside the package folder's parent.
        std::string more = c.more;
        // For a folder /x/abc this gives "../abc/", which leads out of the package folder and into
        // its neighbour, provided both scratch folders share a parent. The 15 characters replaced
        // below are the length of "../outside.html".
        const std::string relative = "../" + outside.Path().substr(outside.Path().find_last_of('/') + 1) + "/";
        if (more.find("../outside.html") != std::string::npos)
            more.replace(more.find("../outside.html"), 15, relative + "outside.html");
        // Opening succeeds even with the bad source in place. The refusal belongs to the run, so
        // it must not show up as a failed declaration.
        ASSERT_TRUE(toc.Open("<level depth='1' tag='h1'/>", more)) << toc.All();
        EXPECT_FALSE(toc.package->RunXmlMake(false));
        EXPECT_EQ(toc.messages.Count(c.message), 1) << toc.All();
        EXPECT_EQ(toc.messages.Count("could not build item toc"), 1) << toc.All();
        EXPECT_EQ(toc.Table(), table);
        // The heading there would have received an id if the document had been processed, so
        // unchanged text proves that nothing was written through the path or the link.
        EXPECT_EQ(outside.Read("outside.html"), "<h1>out</h1>");
        EXPECT_EQ(outside.Entries(), (std::vector<std::string>{"outside.html"}));
        // Not recorded: it runs again.
        ASSERT_TRUE(toc.Open("<level depth='1' tag='h1'/>", more));
        // Nothing has changed since the failed run, so a step recorded as done would be passed
        // over here. The second failure, and the count of 2 below, show that it was tried again.
        EXPECT_FALSE(toc.package->RunXmlMake(false));
        EXPECT_EQ(toc.messages.Count("could not build item toc"), 2) << toc.All();
    }
}

}  // namespace
