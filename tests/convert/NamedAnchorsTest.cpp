// Named anchors: elements with "name" or "id" become anchors of the builder
// at the position of their start tag; the attribute usually leaves the
// text, and an empty "a" that only names a place leaves no element.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/NamedAnchors.h"
#include "core/String.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::Conversion;
using testing_support::ScratchFolder;

// The conversion changes the string it is called on, so a copy takes it and the caller's value
// keeps its code page. The length is passed explicitly, and a null buffer becomes "" so that
// std::string never gets a null pointer.
std::string Utf8(const core::String& s) {
    core::String copy(s);
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

// The two vectors run in parallel: entry i of each describes anchor i, in the order the builder
// holds them. A new case must give both the same length, since the loop checks the count of
// fragments but not that of textAtAnchors.
struct AnchorCase {
    const char* what;
    const char* body;
    const char* stream;  // after "<body>", without the final blank
    std::vector<std::string> fragments;
    std::vector<std::string> textAtAnchors;  // the stream from each anchor on, this long
};

TEST(NamedAnchors, ElementsWithNamesBecomeAnchorsAtTheirStartTags) {
    const std::vector<AnchorCase> cases = {
        {"an id is recorded and not written", "<p id=\"a\">x</p>", "<p >x</p>", {"a"}, {"<p >x"}},
        {"an empty a naming a place leaves no element", "<a name=\"n\"/><p>next</p>", "<p>next</p>", {"n"},
         {"<p>next"}},
        {"an a with content keeps its element", "<a name=\"n\">x</a>", "<a >x</a>", {"n"}, {"<a >x"}},
        {"an empty a with another attribute stays", "<a name=\"n\" lang=\"s\"/><p>x</p>", "<a  lang=\"s\"/><p>x</p>", {"n"},
         {"<a  lang"}},
        {"a title keeps the id", "<h2 id=\"t\" title=\"T\">x</h2>", "<h2 id=\"t\" title=\"T\">x</h2>", {"t"},
         {"<h2 id"}},
        {"an onclick keeps the name", "<span name=\"s\" onclick=\"f()\">x</span>",
         "<span name=\"s\" onclick=\"f()\">x</span>", {"s"}, {"<span"}},
        {"form elements keep their names and are no anchors",
         "<form name=\"f\"><input name=\"i\"/><select id=\"s\"></select></form>",
         "<form name=\"f\"><input name=\"i\"/><select id=\"s\"></select></form>", {}, {}},
        {"a leading # goes and references are decoded", "<p id=\"#caf&#233;&amp;co\">x</p>", "<p >x</p>",
         {"caf\xC3\xA9&co"}, {"<p >"}},
        {"name and id give two anchors at one place", "<div name=\"one\" id=\"two\">x</div>", "<div  >x</div>",
         {"one", "two"}, {"<div", "<div"}},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        Conversion conversion;
        const std::string path = folder.Write("doc.html", std::string("<html><body>") + c.body + "</body></html>");
        std::string stream = conversion.Convert(path);
        ASSERT_TRUE(conversion.converted);
        // No part was begun, so every anchor is one of the document's.
        const convert::BookBuilder& builder = conversion.builder;
        ASSERT_EQ(stream.rfind("<body>", 0), 0u) << stream;
        // Skips the six characters of "<body>" and leaves out the final blank. For the first case
        // the stream has 16 characters, so 16 - 7 = 9 are compared, which is just "<p >x</p>".
        EXPECT_EQ(stream.substr(6, stream.size() - 7), c.stream);
        // A mismatch has to end the test here, because the loop below indexes the expected vectors
        // by the builder's anchor number.
        ASSERT_EQ(builder.anchors.Size(), c.fragments.size());
        for (uint32_t i = 0; i < builder.anchors.Size(); ++i) {
            const bookdb::AnchorRecord& anchor = *builder.anchors.Get(i);
            EXPECT_EQ(Utf8(builder.anchors.Fragment(anchor)), c.fragments[i]);
            EXPECT_EQ(Utf8(builder.anchors.File(anchor)), path);
            EXPECT_EQ(anchor.inMainText, 1);
            const std::string& expected = c.textAtAnchors[i];
            // Positions count from the start of the whole stream, "<body>" included, so the first
            // case's anchor lies at 6. Two anchors of one tag share a position, which is why "one"
            // and "two" both expect "<div".
            EXPECT_EQ(stream.substr(anchor.TextPosition(), expected.size()), expected);
        }
    }
}

// The value "YES" in capitals must count as well. The second paragraph lacks the attribute and
// serves as the contrast: its anchor keeps a file.
TEST(NamedAnchors, GlobalAnchorsBelongToNoFile) {
    ScratchFolder folder;
    Conversion conversion;
    conversion.Convert(folder.Write("doc.html", "<html><body><p id=\"g\" global=\"YES\">x</p><p id=\"l\">y</p></body></html>"));
    ASSERT_EQ(conversion.builder.anchors.Size(), 2u);
    const bookdb::AnchorList& anchors = conversion.builder.anchors;
    EXPECT_TRUE(anchors.File(*anchors.Get(0)).IsEmpty());
    EXPECT_FALSE(anchors.File(*anchors.Get(1)).IsEmpty());
}

TEST(NamedAnchors, ExternalAnchorsEnterTheIndexOnce) {
    ScratchFolder folder;
    Conversion conversion;
    convert::BookBuilder& builder = conversion.builder;
    // The index set must exist before the conversion, since external anchors are entered while the
    // document is read.
    ASSERT_TRUE(builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()));
    conversion.Convert(folder.Write("doc.html",
                                    "<html><body><p id=\"out\" external=\"yes\">a</p>"
                                    "<zel:section id=\"part\">b</zel:section>"
                                    "<p id=\"inside\" global=\"yes\">c</p>"
                                    "<p id=\"out\" external=\"yes\">d</p></body></html>"));
    // Named anchors are not merged by fragment, so both "out" paragraphs count. The external index
    // gets fewer: "out" once, the second one drawing the warning, and "part", whose section needs
    // no external attribute. "inside" is merely global and stays out.
    EXPECT_EQ(builder.anchors.Size(), 4u) << "every one is still a named anchor";
    EXPECT_EQ(builder.status.lastWarning, convert::kWarningExternalAnchorRedefined);
    EXPECT_EQ(builder.indexSet->ExternalAnchorIndex().EntryCount(), 2u) << "out and part";

    // Without an index set nothing is entered and nothing warns.
    convert::BookBuilder bare;
    // The refusal shows in the return value alone; the status must keep its initial 0.
    EXPECT_FALSE(bare.AddExternalAnchor(core::String(), core::String("x", core::kCodePageUtf8), 0));
    EXPECT_EQ(bare.status.lastWarning, 0);
}

}  // namespace
