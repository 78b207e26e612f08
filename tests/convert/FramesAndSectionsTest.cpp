// Frames and sections of the book's markup, converted by the book builder:
// the frame attributes and where a frame's content goes, and the section
// snapshots with their break positions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookdb/SectionTableWriter.h"
#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/SectionBookkeeping.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::StreamBytes;
using converttest::Utf16;
using coretest::CapturedMessages;
using testing_support::ScratchFolder;

// A started builder that converts content files the way the drivers do.
struct Build {
    // As a member, the message capture is in place before the constructor body runs, so messages
    // from Start and from each later call are counted together for the life of the Build.
    ScratchFolder folder;
    convert::BookBuilder builder;
    CapturedMessages messages;

    Build() {
        // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(builder.Start(false));
        builder.BeginTextDocument();
        // The length is passed by hand and must match the literal: 6 + 6 + 7 = 19 bytes. The head
        // opens the main text, and the bodies of the added files follow it.
        builder.WriteBytes(builder.mainStream, "<html><head></head>", 19);
    }
    std::string Write(const std::string& name, const std::string& text) { return folder.Write(name, text); }
    bool Add(const std::string& name, const std::string& body) {
        // The wrapper holds no line break, so line numbers in messages count from the start of the
        // body given by the test. 65001 is the UTF-8 code page. The result is false when the
        // document fails.
        return builder.AddContentFile(Utf16(Write(name, "<html><body>" + body + "</body></html>")), 65001, 1, 0,
                                      false);
    }
    std::string Main() { return StreamBytes(builder.mainStream); }
    std::string Frames() { return StreamBytes(builder.frameStream); }
    int Count(const std::string& text) const { return messages.Count(text); }
};

// The node of the tree whose leaf names the text document, or null.
const bookdb::SectionNode* FindSection(const bookdb::SectionNode& node, int32_t section) {
    // Only leaves are compared; the section number of a node with children is ignored, and a root
    // without children counts as a leaf. The search goes down child by child, so the first match
    // in child order is returned, as a pointer into the given tree.
    if (!node.HasChildren()) return node.section == section ? &node : nullptr;
    for (uint32_t i = 0; i < node.ChildCount(); ++i)
        if (const bookdb::SectionNode* found = FindSection(*node.Child(i), section)) return found;
    return nullptr;
}

// Joins two parallel lists, positions and kinds, which must be equally long. In these tests a
// section's start appears with kind 1 and its last byte with kind 0.
std::vector<std::pair<uint32_t, int>> Breaks(const convert::BookBuilder& builder) {
    std::vector<std::pair<uint32_t, int>> breaks;
    for (uint32_t i = 0; i < builder.breakPositions.Size(); ++i)
        breaks.push_back({*builder.breakPositions.Get(i), *builder.breakKinds.Get(i)});
    return breaks;
}

TEST(FrameAttributes, EachBadValueWarnsWithLineAndFileAndKeepsItsDefault) {
    const char kDisplay[] = "Warning(rovaze): display attribute not specified";
    const char kBreadth[] = "Warning(rovaze): breadh attribute not specified";
    const char kScrolling[] = "Warning(rovaze): bad scrolling attribute";
    const char kSelection[] = "Warning(rovaze): bad user-selection attribute";
    const char kDevice[] = "Warning(rovaze): bad deviceprofile attribute";
    // One row for each set of attributes. A rejected value leaves its default: display, breadth,
    // device, scrolling and selection 0, autoBreadth 1. Case and outer blanks do not matter. A
    // missing or bad breadth warns only for left and right (1 and 2): "bottom" with 99999999999
    // falls back to auto silently. A number with % or EM is taken without its unit and switches
    // auto off.
    const struct {
        const char* attributes;
        const char* warning;  // null: none
        int32_t display, breadth, autoBreadth, device, scrolling, selection;
    } cases[] = {
        {"display=\"top\"", nullptr, 0, 0, 1, 0, 0, 0},
        {"", kDisplay, 0, 0, 1, 0, 0, 0},
        {"display=\"center\"", kDisplay, 0, 0, 1, 0, 0, 0},
        {"display=\" Left \" breadth=\"0\"", kBreadth, 1, 0, 1, 0, 0, 0},
        {"display=\"right\"", kBreadth, 2, 0, 1, 0, 0, 0},
        {"display=\"right\" breadth=\"4294967296px\"", kBreadth, 2, 0, 1, 0, 0, 0},  // no wrapped 0
        {"display=\"right\" breadth=\"4294967297px\"", kBreadth, 2, 0, 1, 0, 0, 0},  // no wrapped 1
        {"display=\"bottom\" breadth=\"99999999999\"", nullptr, 3, 0, 1, 0, 0, 0},
        {"display=\"LEFT\" breadth=\"auto\"", nullptr, 1, 0, 1, 0, 0, 0},
        {"display=\"left\" breadth=\"30%\"", nullptr, 1, 30, 0, 0, 0, 0},
        {"display=\"bottom\" breadth=\"12EM\"", nullptr, 3, 12, 0, 0, 0, 0},
        {"display=\"top\" device=\" PDA \"", nullptr, 0, 0, 1, 2, 0, 0},
        {"display=\"top\" device=\"ua\"", nullptr, 0, 0, 1, 20, 0, 0},
        {"display=\"top\" device=\"all\"", nullptr, 0, 0, 1, 6, 0, 0},
        {"display=\"top\" device=\"tv\"", kDevice, 0, 0, 1, 0, 0, 0},
        {"display=\"top\" scrolling=\"Auto\"", nullptr, 0, 0, 1, 0, 1, 0},
        {"display=\"top\" scrolling=\"yes\"", nullptr, 0, 0, 1, 0, 1, 0},
        {"display=\"top\" scrolling=\"sometimes\"", kScrolling, 0, 0, 1, 0, 0, 0},
        {"display=\"top\" user-selection=\"YES\"", nullptr, 0, 0, 1, 0, 0, 1},
        {"display=\"top\" user-selection=\"maybe\"", kSelection, 0, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        // A new Build for each row, as the messages of a Build add up.
        Build build;
        ASSERT_TRUE(build.Add("page.html", std::string("<p>a</p>\n\n<zel:slave-frame name=\"f\" ") + c.attributes +
                                               "><p>pane</p></zel:slave-frame><p>b</p>"));
        // All warnings are counted, not just the expected one, so a second warning from another
        // attribute fails the row.
        const int warnings = build.Count("Warning(rovaze):");
        if (c.warning) {
            ASSERT_EQ(warnings, 1) << build.messages.All().size();
            EXPECT_EQ(build.Count(c.warning), 1);
            std::string all;
            for (const std::string& m : build.messages.All()) all += m;
            EXPECT_EQ(build.Count("line: 0000003 in file: " + build.folder.Path("page.html")), 1) << all;
        } else {
            EXPECT_EQ(warnings, 0);
        }
        ASSERT_EQ(build.builder.parts.Size(), 1u);
        // The page itself is text 0, so the frame's content is text 1 and its leaf is found by
        // that number.
        const bookdb::SectionNode* frame = FindSection(build.builder.parts.Get(0)->tree, 1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->kind, c.display);
        EXPECT_EQ(int32_t(frame->value), c.breadth);
        EXPECT_EQ(frame->name.Length(), 1);
        // The flags hold the device in the low bits, 0x8 for an automatic breadth, 0x100 for
        // scrolling and 0x200 for user selection. Device 20 with auto gives 0x14 | 0x8 = 0x1C.
        // None of the device values in the table has the bit 0x8, so the two do not mix.
        const uint32_t packed = uint32_t(c.device) | (c.autoBreadth ? 0x8u : 0u) | (c.scrolling ? 0x100u : 0u) |
                                (c.selection ? 0x200u : 0u);
        EXPECT_EQ(frame->flags, packed);
    }
}

TEST(FrameContent, InlineFrameLeavesTheMainTextForTheSecondaryStream) {
    Build build;
    // x.html is never written, and a missing frame file fails a document, so success here also
    // shows that the src of a nested frame is not opened.
    ASSERT_TRUE(build.Add("page.html",
                          "<p>before</p><zel:slave-frame display=\"top\" topmargin=\"1\" rightmargin=\"3em\" "
                          "bottommargin=\"4\"><p>pane <b>text</b></p><zel:slave-frame src=\"x.html\">inner"
                          "</zel:slave-frame></zel:slave-frame><p>after</p>"));
    const std::string main = build.Main();
    EXPECT_EQ(main.find("pane"), std::string::npos) << main;
    EXPECT_EQ(main.find("slave-frame"), std::string::npos) << main;
    // The paragraphs around the frame now touch: neither its tags nor a blank stay behind.
    EXPECT_NE(main.find("<p>before</p><p>after</p>"), std::string::npos) << main;
    // A frame inside a frame is dropped with its tags; its content stays.
    EXPECT_EQ(build.Frames(), "<body topmargin=\"1\" rightmargin=\"3em\" bottommargin=\"4\" ><p>pane <b>text</b></p>"
                              "inner</body>");
    // The page and one frame; the nested frame makes no text of its own.
    ASSERT_EQ(build.builder.textDocuments.Count(), 2u);
    EXPECT_EQ(build.builder.textDocuments.Get(1).start, 0u);
    // Offsets of a frame's text count in the secondary stream, so the range covers exactly that
    // stream, from 0 to its size.
    EXPECT_EQ(build.builder.textDocuments.Get(1).end, uint32_t(build.Frames().size()));
    EXPECT_EQ(build.builder.parts.Get(0)->frame, 1);
}

TEST(FrameContent, FramesOfOneFileShareOneTextAndBadContentFailsTheDocument) {
    Build build;
    build.Write("head.html", "<html><body><p>Head</p></body></html>");
    build.Write("bad.html", "<html><body><zel:frameset><p>x</p></zel:frameset></body></html>");
    ASSERT_TRUE(build.Add("one.html",
                          "<zel:slave-frame display=\"top\" src=\"head.html#top\"/><p>one</p>"
                          "<zel:slave-frame display=\"bottom\" src=\"head.html\"></zel:slave-frame>"));
    // The part after # is not used to tell files apart: head.html#top and head.html are one file,
    // read once and kept as one text.
    EXPECT_EQ(build.Count("Info(rovaze): Parsing file"), 2);  // the page and the frame file, once
    EXPECT_EQ(build.builder.textDocuments.Count(), 2u);
    const bookdb::SectionNode& tree = build.builder.parts.Get(0)->tree;
    // Place in the tree follows the display value, top before the text and bottom after it, while
    // the two frame nodes lead to the same text.
    ASSERT_EQ(tree.ChildCount(), 3u);  // top frame, text, bottom frame: both name text 1
    EXPECT_EQ(tree.Child(0)->section, 1);
    EXPECT_EQ(tree.Child(2)->section, 1);
    EXPECT_EQ(build.Frames(), "<body><p>Head</p> </body>");

    // Each body has one fault between two good paragraphs. The result must be false with the one
    // error given, and yet both paragraphs must be in the main text: conversion goes on to the end
    // of the page after the error.
    const struct {
        const char* body;
        const char* error;
    } failures[] = {
        {"<zel:slave-frame src=\"missing.html\"/>", "Error(rovaze): content file not found"},
        {"<zel:slave-frame src=\"bad.html\"/>", "Error(rovaze): Frameset/frame tag forbidden in sub-frames"},
        {"<zel:slave-frame><zel:frameset>x</zel:frameset></zel:slave-frame>",
         "Error(rovaze): Frameset/frame tag forbidden in sub-frames"},
        {"<zel:section/>", "Error(rovaze): DTD imposes that tag is non empty."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.body);
        Build failing;
        // Written again for each row, since every Build has its own folder.
        failing.Write("bad.html", "<html><body><zel:frameset><p>x</p></zel:frameset></body></html>");
        EXPECT_FALSE(failing.Add("page.html", std::string("<p>a</p>") + f.body + "<p>b</p>"));
        EXPECT_EQ(failing.Count(f.error), 1);
        EXPECT_NE(failing.Main().find("<p>a</p><p>b</p>"), std::string::npos) << failing.Main();
    }
}

TEST(Sections, NonCrossableSectionRecordsItsStartAndLastByte) {
    Build build;
    ASSERT_TRUE(build.Add("page.html", "<p>a</p><zel:section crossable=\"No\"><p>in</p></zel:section><p>b</p>"));
    const std::string main = build.Main();
    const size_t start = main.find("<zel:section");
    // 14 is the length of the end tag, so end is the offset just behind it and the section's last
    // byte is end - 1.
    const size_t end = main.find("</zel:section>") + 14;
    ASSERT_NE(start, std::string::npos) << main;
    EXPECT_EQ(Breaks(build.builder), (std::vector<std::pair<uint32_t, int>>{{uint32_t(start), 1}, {uint32_t(end - 1), 0}}));
    // The document's part, the section's snapshot and the one after it.
    ASSERT_EQ(build.builder.parts.Size(), 3u);
    // The snapshot begins at the section's start tag, while the one after it begins at end,
    // directly behind the end tag.
    EXPECT_EQ(build.builder.parts.Get(1)->start, start);
    // Set because the snapshot holds text; one left without bytes gets 0.
    EXPECT_EQ(build.builder.parts.Get(1)->linkTarget, 1);
    EXPECT_EQ(build.builder.parts.Get(1)->tree.flags & convert::kSectionNotCrossable, 1);
    EXPECT_EQ(build.builder.parts.Get(2)->start, end);
    EXPECT_EQ(build.builder.parts.Get(2)->tree.flags & convert::kSectionNotCrossable, 0);

    // A crossable section, and one left open: closed where its document ends.
    Build open;
    // The frameset tag is treated as a section. The first section is crossable and records no
    // break, so the two breaks checked below both belong to the frameset.
    ASSERT_TRUE(open.Add("one.html", "<zel:section><p>x</p></zel:section><zel:frameset crossable=\"no\"><p>y</p>"));
    EXPECT_EQ(open.builder.openSections.Size(), 0u);
    const std::string text = open.Main();
    ASSERT_EQ(Breaks(open.builder).size(), 2u);
    EXPECT_EQ(Breaks(open.builder)[0].first, text.find("<zel:frameset"));
    // Closed before the blank that ends every document.
    EXPECT_EQ(text.back(), ' ');
    // The blank is at size - 1, so the section's last byte is at size - 2.
    EXPECT_EQ(Breaks(open.builder)[1], std::make_pair(uint32_t(text.size() - 2), 0));
    // The frameset was closed with one.html and nothing is open now. The stray end tag adds no
    // break and does not fail the document.
    ASSERT_TRUE(open.Add("two.html", "<p>z</p></zel:frameset>"));
    EXPECT_EQ(Breaks(open.builder).size(), 2u) << "a stray end tag closes nothing";
}

// The frames and sections tree through nested sections, as the builder
// keeps it: additive sections inherit the frames in force, other sections
// start bare, and a closing brings back the tree of the opening.
TEST(Sections, SnapshotsInheritAndRestoreTheTree) {
    Build build;
    // The frame text h becomes text 1 and f text 2. Five parts result: the document's own, then
    // one for each opening and each closing of the two sections.
    ASSERT_TRUE(build.Add(
        "page.html",
        "<zel:slave-frame display=\"top\">h</zel:slave-frame><p>1</p>"
        "<zel:section crossable=\"no\"><p>2</p>"                                         // part 1: additive
        "<zel:section additive=\"no\"><p>3</p>"                                          // part 2: bare
        "<zel:slave-frame display=\"bottom\">f</zel:slave-frame><p>4</p></zel:section>"  // part 3: restores 1
        "<p>5</p></zel:section><p>6</p>"));                                              // part 4: restores 0
    const auto& parts = build.builder.parts;
    ASSERT_EQ(parts.Size(), 5u);
    // Lists which of the two frame texts the tree of part p names, in rising order, so an empty
    // list would mean a bare tree.
    auto frames = [&](uint32_t p) {
        std::vector<int32_t> sections;
        for (int32_t s = 1; s <= 2; ++s)
            if (FindSection(parts.Get(p)->tree, s)) sections.push_back(s);
        return sections;
    };
    EXPECT_EQ(frames(0), std::vector<int32_t>{1});
    EXPECT_EQ(frames(1), std::vector<int32_t>{1});
    EXPECT_EQ(parts.Get(1)->frame, 1);
    // A frame that appears inside a section joins the current snapshot instead of starting a new
    // one, which is why text 2 is found in part 2 and nowhere else.
    EXPECT_EQ(frames(2), std::vector<int32_t>{2}) << "bare, then its own frame";
    EXPECT_EQ(frames(3), std::vector<int32_t>{1});
    EXPECT_EQ(parts.Get(3)->frame, 1);
    // A closing restores the section's flags together with its frames.
    EXPECT_EQ(parts.Get(3)->tree.flags & convert::kSectionNotCrossable, 1) << "back inside the outer section";
    EXPECT_EQ(frames(4), std::vector<int32_t>{1});
    // The outer section ends after the inner one: its last byte is a break.
    const std::string main = build.Main();
    const size_t outerEnd = main.rfind("</zel:section>") + 14;
    // The inner section is crossable by default and gives no breaks, so both belong to the outer
    // one.
    ASSERT_EQ(Breaks(build.builder).size(), 2u);
    EXPECT_EQ(Breaks(build.builder)[1], std::make_pair(uint32_t(outerEnd - 1), 0));
    // Every snapshot's tree names only texts that exist.
    bookdb::SectionTableWriter writer;
    build.builder.WriteBytes(build.builder.mainStream, "</body></html>", 14);
    const std::string text = build.Main();
    // The end of the main text is set by hand, after the closing tags are written and before the
    // tables are filled, so that text 0 covers the whole stream.
    build.builder.textDocuments.At(0).end = uint32_t(text.size());
    build.builder.FillSectionTables(writer, text.data(), uint32_t(text.size()));
    // Three texts: the page and the two frames.
    EXPECT_EQ(writer.SectionCount(), 3u);
    EXPECT_TRUE(writer.SerializeSnapshots());
}

TEST(Sections, SectionAtTheSnapshotsStartClearsItsBytes) {
    convert::BookBuilder builder;
    builder.textDocuments.At(0);
    builder.BeginPart(core::String());
    // The builder is not started; its first part is set up by hand as if it began at 40 and
    // already held text, so that the next call can be seen to clear linkTarget.
    builder.parts.Get(0)->start = 40;
    builder.parts.Get(0)->linkTarget = 1;
    builder.CloseSection(50);  // nothing open: nothing happens
    EXPECT_EQ(builder.parts.Size(), 1u);
    // The section opens exactly where the current snapshot starts, which leaves that snapshot no
    // bytes of its own, so its linkTarget becomes 0.
    builder.OpenSection(40, true, true);
    EXPECT_EQ(builder.parts.Get(0)->linkTarget, 0);
    // Opened at 60 while part 1 started at 40: part 1 holds 20 bytes and keeps its mark.
    builder.OpenSection(60, true, false);
    EXPECT_EQ(builder.parts.Get(1)->linkTarget, 1) << "holds text from 40 to 60";
    EXPECT_EQ(builder.sectionCount, -1);
    // Both sections are crossable, and only sections that are not crossable record breaks.
    EXPECT_EQ(builder.breakPositions.Size(), 0u);
}

// A kind 3 node sits directly inside another of the same kind, so a search must stop at the first
// match and must also get past equal kinds on its way to kind 5.
TEST(Sections, ReestablishingTheCurrentNodeAlwaysEnds) {
    // kind 3 [ kind 3 [ kind 5 [ leaf ] ], leaf ]
    bookdb::SectionNode leaf;
    leaf.kind = 9;
    bookdb::SectionNode inner;
    inner.kind = 5;
    inner.InsertChild(leaf, -1);
    bookdb::SectionNode middle;
    middle.kind = 3;
    middle.InsertChild(leaf, -1);
    middle.InsertChild(inner, -1);
    bookdb::SectionNode root;
    root.kind = 3;
    // Position -1 appends. The leaf goes in first, so Child(0) is the leaf and Child(1) the inner
    // node, here and in middle.
    root.InsertChild(leaf, -1);
    root.InsertChild(middle, -1);

    // The copy can share its children with root, so the search has to separate the nodes on its
    // way before it hands out a pointer that may be changed.
    bookdb::SectionNode copy = root;
    // The root is tested before its children, so kind 3 gives the root and not the node of the
    // same kind below it.
    EXPECT_EQ(convert::ReestablishCurrentNode(copy, 3), &copy);
    bookdb::SectionNode* found = convert::ReestablishCurrentNode(copy, 5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind, 5);
    EXPECT_EQ(found, copy.Child(1)->Child(1));
    EXPECT_EQ(convert::ReestablishCurrentNode(copy, 9), nullptr) << "leaves are never current";
    EXPECT_EQ(convert::ReestablishCurrentNode(copy, 77), nullptr);
    bookdb::SectionNode bare;
    // A node without children is a leaf, even as the root, so there is nothing to find.
    EXPECT_EQ(convert::ReestablishCurrentNode(bare, 1), nullptr);
    // Finding the node made the copy's way down its own: the original
    // tree is left as it was.
    found->InsertChild(leaf, -1);
    // The inner node had one child: it still has one under root and now has two under copy.
    EXPECT_EQ(root.Child(1)->Child(1)->ChildCount(), 1u);
    EXPECT_EQ(copy.Child(1)->Child(1)->ChildCount(), 2u);
}

// Deeply nested additive sections over a part with many frames: every
// snapshot holds the same tree, and they all share it; a frame added in the
// innermost section changes that snapshot only.
TEST(Sections, NestedSnapshotsShareTheirTrees) {
    // A builder used without any files: text 0 and one part are enough for frames and sections to
    // be added directly.
    convert::BookBuilder builder;
    builder.textDocuments.At(0);
    builder.BeginPart(core::String());
    for (int32_t i = 0; i < 200; ++i) {
        convert::SlaveFrameRecord frame;
        frame.display = 0;
        ASSERT_TRUE(builder.AddFrameSection(1, frame));
    }
    // Read from the tree rather than taken as 200, since the children need not be frames alone.
    const uint32_t width = builder.parts.Get(0)->tree.ChildCount();
    // Each opening adds a part, even though no frame changes, so there are now 3001 parts, with
    // starts from 10 to 3009.
    for (uint32_t depth = 0; depth < 3000; ++depth) builder.OpenSection(10 + depth, true, true);
    // Comparing p + 1 with the size leaves out the last part, which is checked below once it has a
    // frame of its own.
    for (uint32_t p = 0; p + 1 < builder.parts.Size(); ++p) {
        ASSERT_EQ(builder.parts.Get(p)->tree.ChildCount(), width);
        ASSERT_TRUE(builder.parts.Get(p)->tree.SharesChildren()) << p;
    }
    convert::SlaveFrameRecord late;
    late.display = 0;
    // The frame goes into the last part. Its list of children must be separated before it grows,
    // or all the other snapshots would grow with it.
    ASSERT_TRUE(builder.AddFrameSection(2, late));
    EXPECT_EQ(builder.parts.Back()->tree.ChildCount(), width + 1);
    EXPECT_EQ(builder.parts.Get(builder.parts.Size() - 2)->tree.ChildCount(), width);
    EXPECT_EQ(builder.parts.Get(0)->tree.ChildCount(), width);
    // The closing positions start at 5000, behind the last opening at 3009, so positions keep
    // rising.
    for (uint32_t depth = 0; depth < 3000; ++depth) builder.CloseSection(5000 + depth);
    // 1 + 3000 openings + 3000 closings.
    EXPECT_EQ(builder.parts.Size(), 6001u);
    // The late frame goes with the innermost section: each closing brings back the tree its
    // opening found, which is shared again.
    EXPECT_EQ(builder.parts.Back()->tree.ChildCount(), width);
    EXPECT_TRUE(builder.parts.Back()->tree.SharesChildren());
}

// The page is converted with and without the anchor. It stands behind the section, where the last
// snapshot holds no other content, so the anchor alone decides whether that snapshot is kept.
TEST(Sections, ExternalAnchorKeepsASnapshotOfEndTags) {
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external);
        Build build;
        ASSERT_TRUE(build.Add("page.html", std::string("<p>a</p><zel:section><p>b</p></zel:section>") +
                                               (external ? "<a id=\"far\" external=\"yes\"/>" : "")));
        build.builder.WriteBytes(build.builder.mainStream, "</body></html>", 14);
        const std::string text = build.Main();
        // The anchor leaves no trace in the text; its effect shows in the part alone.
        EXPECT_EQ(text.find("far"), std::string::npos);
        build.builder.textDocuments.At(0).end = uint32_t(text.size());
        ASSERT_EQ(build.builder.parts.Size(), 3u);
        // Part 2 begins behind the section and gets nothing but a blank and the end tags. Its
        // linkTarget is 0 unless the external anchor sets it.
        EXPECT_EQ(build.builder.parts.Get(2)->linkTarget, external ? 1 : 0);
        bookdb::SectionTableWriter writer;
        build.builder.FillSectionTables(writer, text.data(), uint32_t(text.size()));
        // A part whose linkTarget is 0 is left out of the tables, so two of the three parts are
        // written without the anchor and all three with it.
        EXPECT_EQ(writer.SnapshotCount(), external ? 3u : 2u);
    }
}

}  // namespace
