// Section bookkeeping: the sections and snapshots of the section tables,
// and the frames and sections tree of a part.

#include <gtest/gtest.h>

#include <string>

#include "bookdb/BookWriter.h"
#include "bookdb/SectionTableWriter.h"
#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/SectionBookkeeping.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::StreamBytes;
using converttest::Utf16;
using testing_support::ScratchFolder;

// The blank that counts is the space: " </p> </div> " passes, while the same sort of tags parted
// by a newline, or followed by a tab, do not. Empty text passes too, and an end tag with no
// closing ">" does not.
TEST(SectionBookkeepingTest, OnlyEndTagsAndBlanks) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"", true},          {" </p> </div> ", true}, {"</p>a", false},  {"<br/>", false},
        {"</p>\n</div>", false}, {"</p>\t", false},     {"</p", false},    {"x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert::IsOnlyEndTags(uint32_t(std::string(c.text).size()), c.text), c.expected) << c.text;
}

// Runs the whole path for a book without frames: two files are appended to one main stream, each
// becoming a part, and the parts are then turned into section tables and written to a store.
TEST(SectionBookkeepingTest, FramelessBookHasOneSection) {
    ScratchFolder folder;
    const std::string one = folder.Write("one.html", "<html><body><p>One</p></body></html>");
    const std::string two = folder.Write("two.html", "<body><p>Two</p></body>");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginTextDocument();
    ASSERT_TRUE(builder.WriteHead(builder.mainStream));
    ASSERT_TRUE(builder.AddContentFile(Utf16(one), 65001, 1, 0, true));
    ASSERT_TRUE(builder.AddContentFile(Utf16(two), 65001, 0, 0, false));
    // 14 is the byte length of the two end tags, which are passed without their terminating zero.
    builder.WriteBytes(builder.mainStream, "</body></html>", 14);
    const std::string text = StreamBytes(builder.mainStream);
    // The end of the text document is set by hand to the size of the finished stream, so it has to
    // come after the last write.
    builder.textDocuments.At(0).end = uint32_t(text.size());
    ASSERT_EQ(builder.parts.Size(), 2u);
    // A part's start is an offset into the main stream. The second file's own body tag is not
    // found there; its paragraph is.
    EXPECT_EQ(text.substr(builder.parts.Get(1)->start, 10), "<p>Two</p>");

    bookdb::SectionTableWriter writer;
    // The call empties the builder's parts and text documents, as the checks below show, so
    // anything needed from a part must be read before it.
    builder.FillSectionTables(writer, text.data(), uint32_t(text.size()));
    EXPECT_EQ(writer.SectionCount(), 1u);
    EXPECT_EQ(writer.SnapshotCount(), 2u);  // the first part always; the second holds text
    EXPECT_EQ(builder.parts.Size(), 0u);
    EXPECT_EQ(builder.textDocuments.Count(), 0u);
    bookdb::SectionRecordRefs refs;
    bookdb::BookWriter bookWriter;
    ASSERT_NE(bookWriter.Store(bookdb::kSectionStore), nullptr);
    ASSERT_TRUE(writer.WriteAll(refs, *bookWriter.Store(bookdb::kSectionStore)));
    EXPECT_EQ(refs.fdstCount, 0);  // one section needs no table
    EXPECT_EQ(refs.sectionCount, 1u);
    EXPECT_GE(refs.flisCount, 1);
    EXPECT_GE(refs.fcisCount, 1);
}

// Each case has two parts, and the first accounts for one snapshot. With the second at 14 the rest
// is " </p> </body>", all end tags and spaces, so the count stays 1 until linkTarget is set. At 13
// the rest starts with the ">" of the first end tag, which is enough to count as text.
TEST(SectionBookkeepingTest, PartOfEndTagsGetsASnapshotOnlyWhenLinkedOrFramed) {
    const std::string text = "<body><p>a</p> </p> </body>";  // parts at 0, 14 and 15
    const struct {
        uint8_t linkTarget;
        uint32_t secondStart;
        uint32_t snapshots;
    } cases[] = {{0, 14, 1}, {1, 14, 2}, {0, 13, 2}};  // 13: "> </p>" is not only end tags
    for (const auto& c : cases) {
        convert::BookBuilder builder;
        builder.textDocuments.At(0).end = uint32_t(text.size());
        for (uint32_t start : {0u, c.secondStart}) {
            convert::PartRecord* part = builder.parts.AppendSlot();
            part->start = start;
            part->tree.kind = 3;
            // One leaf per part stands for its text alone, so no frame can be what earns the
            // second snapshot.
            bookdb::SectionNode leaf;
            leaf.kind = 3;
            part->tree.InsertChild(leaf, -1);
        }
        builder.parts.Get(1)->linkTarget = c.linkTarget;
        bookdb::SectionTableWriter writer;
        builder.FillSectionTables(writer, text.data(), uint32_t(text.size()));
        EXPECT_EQ(writer.SnapshotCount(), c.snapshots) << c.secondStart << " " << int(c.linkTarget);
    }
    // A line break between the end tags keeps the snapshot.
    const std::string broken = "<p>a</p></p>\n</body>";
    convert::BookBuilder builder;
    builder.textDocuments.At(0).end = uint32_t(broken.size());
    builder.parts.AppendSlot()->start = 0;
    // Offset 8 is just past "<p>a</p>", so the second part is "</p>\n</body>". It holds nothing
    // but end tags and a newline, and the newline makes IsOnlyEndTags refuse it.
    builder.parts.AppendSlot()->start = 8;
    for (uint32_t i = 0; i < 2; ++i) builder.parts.Get(i)->tree.InsertChild(bookdb::SectionNode(), -1);
    bookdb::SectionTableWriter writer;
    builder.FillSectionTables(writer, broken.data(), uint32_t(broken.size()));
    EXPECT_EQ(writer.SnapshotCount(), 2u);
}

TEST(SectionBookkeepingTest, FramesJoinThePartTree) {
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginPart(core::String());
    convert::SlaveFrameRecord top;
    top.display = 0;
    top.name = Utf16("head");
    top.autoBreadth = 0;
    ASSERT_TRUE(builder.AddFrameSection(1, top));
    EXPECT_EQ(builder.sectionFlag, 0);
    // This reference is read again after each later AddFrameSection call. They all work on the
    // same part, so its child count goes from 2 to 3 to 4.
    const bookdb::SectionNode& tree = builder.parts.Get(0)->tree;
    EXPECT_EQ(builder.parts.Get(0)->frame, 1);
    ASSERT_EQ(tree.ChildCount(), 2u);
    EXPECT_EQ(tree.open, 0);
    // The top frame stands before the text, so child order follows the order on the page, and the
    // section value tells a frame (its number) from the text (0).
    EXPECT_EQ(tree.Child(0)->section, 1);
    EXPECT_EQ(tree.Child(1)->section, 0);  // the part's own text
    EXPECT_EQ(builder.sectionCount, 1);

    // A bottom frame goes after the text, in the same container.
    convert::SlaveFrameRecord bottom;
    bottom.display = 3;
    bottom.scrolling = 1;
    ASSERT_TRUE(builder.AddFrameSection(2, bottom));
    EXPECT_EQ(builder.sectionFlag, 1);
    ASSERT_EQ(tree.ChildCount(), 3u);
    EXPECT_EQ(tree.Child(2)->section, 2);

    // A side frame opens a container of the other direction.
    convert::SlaveFrameRecord left;
    left.display = 1;
    ASSERT_TRUE(builder.AddFrameSection(3, left));
    // The new container takes index 1, between the top frame and the text, which held that index
    // until now. The frame itself is one level down, so the root gains one child, not two.
    ASSERT_EQ(tree.ChildCount(), 4u);
    const bookdb::SectionNode& side = *tree.Child(1);
    EXPECT_EQ(side.open, 1);
    ASSERT_EQ(side.ChildCount(), 1u);
    EXPECT_EQ(side.Child(0)->section, 3);
    // Compares addresses: the builder's current container is now the new node itself, no longer
    // the root of the part.
    EXPECT_EQ(builder.sectionTree, &side);
}

// WriteSectionTables does in one call what the frameless test does in steps, filling the tables
// and writing them to the store.
TEST(SectionBookkeepingTest, SectionTablesGoToTheBookWritersStore) {
    ScratchFolder folder;
    const std::string one = folder.Write("one.html", "<html><body><p>One</p></body></html>");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginTextDocument();
    ASSERT_TRUE(builder.AddContentFile(Utf16(one), 65001, 1, 0, false));
    const std::string text = StreamBytes(builder.mainStream);
    builder.textDocuments.At(0).end = uint32_t(text.size());
    bookdb::BookWriter writer;
    // Checked before the call so that the null afterwards can only come from the store having been
    // closed.
    ASSERT_NE(writer.Store(bookdb::kSectionStore), nullptr);
    EXPECT_TRUE(builder.WriteSectionTables(writer, text.data(), uint32_t(text.size())));
    EXPECT_EQ(writer.Store(bookdb::kSectionStore), nullptr);  // closed into its file
}

}  // namespace
