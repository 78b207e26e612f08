#include "bookdb/SectionTableWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/RecordStore.h"

namespace {

using bookdb::RecordStore;
using bookdb::SectionNode;
using bookdb::SectionRecordRefs;
using bookdb::SectionTableWriter;
using Bytes = std::vector<uint8_t>;

// Builds expected record bytes field by field.
struct Expect {
    Bytes bytes;
    Expect& Text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Expect& U16(uint32_t v) {
        bytes.push_back(uint8_t(v >> 8)), bytes.push_back(uint8_t(v));
        return *this;
    }
    Expect& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    Expect& Name(const std::string& s) { return U16(uint32_t(s.size())).Text(s); }
    Expect& Node(uint32_t flags, uint32_t kind, uint32_t value, uint32_t name) {
        return U16(flags).U16(kind).U32(value).U32(name);
    }
};

Bytes Record(RecordStore& store, uint16_t n) {
    auto record = store.GetRecord(n, false);
    if (!record) return {};
    return Bytes(record->Data(), record->Data() + record->Size());
}

std::unique_ptr<RecordStore> MemoryStore() {
    return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
}

SectionNode Leaf(int32_t section, const char* name = "", int32_t kind = 0, uint32_t value = 0) {
    SectionNode leaf;
    leaf.section = section;
    leaf.name = core::String(name, 65001);
    leaf.kind = kind;
    leaf.value = value;
    return leaf;
}

// A frameset of two frames.
SectionNode FrameTree() {
    SectionNode top;
    top.name = core::String("frame", 65001);
    SectionNode main = Leaf(0, "main", 1, 7);
    main.flags = 0x43;  // bits 0 and 6 belong to the writer
    top.InsertChild(main, -1);
    top.InsertChild(Leaf(1, "", 2, 8), -1);
    return top;
}

// A frameset holding one open part, which holds both sections.
SectionNode PartTree() {
    SectionNode top;
    top.name = core::String("frame", 65001);
    top.open = 1;
    top.extra = 5;
    SectionNode part;
    part.name = core::String("part", 65001);
    part.kind = 3;
    part.value = 9;
    part.InsertChild(Leaf(1, "main"), -1);
    part.InsertChild(Leaf(0, "main"), 0);
    top.InsertChild(part, -1);
    return top;
}

TEST(SectionTableWriterTest, FramesAndPartsGiveTheThreeRecords) {
    SectionTableWriter writer;
    writer.SetTextLength(100);
    writer.SetFirstPartLength(100);
    ASSERT_TRUE(writer.SetSection(0, 0, 40));
    ASSERT_TRUE(writer.SetSection(1, 40, 100));
    SectionNode a = FrameTree(), b = FrameTree(), c = PartTree();
    ASSERT_TRUE(writer.AddSnapshot(a, 0));
    ASSERT_TRUE(writer.AddSnapshot(b, 40));
    ASSERT_TRUE(writer.AddSnapshot(c, 60));
    EXPECT_EQ(a.ChildCount(), 0u);  // moved into the snapshot

    auto store = MemoryStore();
    SectionRecordRefs refs;
    ASSERT_TRUE(writer.WriteAll(refs, *store));
    EXPECT_EQ(refs.fdstFirst, 0);
    EXPECT_EQ(refs.fdstCount, 1);
    EXPECT_EQ(refs.flisFirst, 1);
    EXPECT_EQ(refs.flisCount, 1);
    EXPECT_EQ(refs.fcisFirst, 2);
    EXPECT_EQ(refs.fcisCount, 1);
    EXPECT_EQ(refs.sectionCount, 2u);
    ASSERT_EQ(store->GetRecordCount(), 3);

    EXPECT_EQ(Record(*store, 0), Expect().Text("FDST").U32(12).U32(2).U32(0).U32(40).U32(40).U32(100).bytes);

    // The two identical frame trees are stored once; "frame" and "main"
    // share pool entries; the record is padded to four bytes.
    const uint32_t pool = 8 + 40 + 56, frame = pool, main = pool + 7, part = pool + 13;
    Expect flis;
    flis.Text("FLIS").U32(8);
    flis.Node(0x41, 0, 0, frame).U16(2).U16(6);
    flis.Node(0x02, 1, 7, main).Node(0x00, 2, 8, 0xFFFFFFFF);
    flis.Node(0x01, 0, 0, frame).U16(1).U16(10);
    flis.Node(0x41, 3, 9, part).U16(2).U16(6);
    flis.Node(0, 0, 0, main).Node(0, 0, 0, main);
    flis.Name("frame").Name("main").Name("part").Text(std::string(1, '\0'));
    EXPECT_EQ(Record(*store, 1), flis.bytes);

    // One index word, three entries, two data blocks (the first shared),
    // each ending with its top node's extra word because one reached 2.
    Expect fcis;
    fcis.Text("FCIS").U32(20).U32(16).U32(3).U32(1).U32(100);
    fcis.U32(0).U32(48).U32(40).U32(48).U32(60).U32(68);
    fcis.U32(8).U16(2).U16(2).U32(0).U32(1).U32(0);
    fcis.U32(48).U16(1).U16(3).U16(2).U16(2).U32(0).U32(1).U32(5);
    EXPECT_EQ(Record(*store, 2), fcis.bytes);
}

TEST(SectionTableWriterTest, OneSectionOverTheWholeTextNeedsNoFdst) {
    SectionTableWriter writer;
    writer.SetTextLength(50);
    writer.SetFirstPartLength(50);
    ASSERT_TRUE(writer.SetSection(0, 0, 50));
    SectionNode top;
    top.InsertChild(Leaf(0), -1);
    ASSERT_TRUE(writer.AddSnapshot(top, 0));
    auto store = MemoryStore();
    SectionRecordRefs refs;
    ASSERT_TRUE(writer.WriteAll(refs, *store));
    EXPECT_EQ(refs.fdstFirst, 0xFFFF);
    EXPECT_EQ(refs.fdstCount, 0);
    EXPECT_EQ(refs.sectionCount, 1u);
    EXPECT_EQ(refs.flisFirst, 0);
    EXPECT_EQ(refs.fcisFirst, 1);
    EXPECT_EQ(store->GetRecordCount(), 2);
    // The lone leaf has no name.
    EXPECT_EQ(Record(*store, 0),
              Expect().Text("FLIS").U32(8).Node(0x41, 0, 0, 0xFFFFFFFF).U16(1).U16(3).Node(0, 0, 0, 0xFFFFFFFF).bytes);
}

TEST(SectionTableWriterTest, FrameLessBookGetsOneSectionAndNoRecords) {
    SectionTableWriter writer;
    writer.SetTextLength(10);
    writer.SetFirstPartLength(10);
    auto store = MemoryStore();
    SectionRecordRefs refs;
    EXPECT_TRUE(writer.WriteAll(refs, *store));
    EXPECT_EQ(refs.sectionCount, 1u);
    EXPECT_EQ(refs.fdstFirst, 0xFFFF);
    EXPECT_EQ(refs.flisFirst, 0xFFFF);
    EXPECT_EQ(refs.fcisFirst, 0xFFFF);
    EXPECT_EQ(store->GetRecordCount(), 0);
}

TEST(SectionTableWriterTest, RefusesUnsoundInput) {
    auto store = MemoryStore();
    SectionRecordRefs refs;
    {   // a section left unset between two set ones
        SectionTableWriter writer;
        writer.SetTextLength(30);
        writer.SetFirstPartLength(30);
        writer.SetSection(0, 0, 10);
        writer.SetSection(2, 20, 30);
        EXPECT_FALSE(writer.WriteFdstRecords(*store, refs));
    }
    {   // a snapshot that goes back in the text
        SectionTableWriter writer;
        SectionNode a = FrameTree(), b = FrameTree();
        EXPECT_TRUE(writer.AddSnapshot(a, 20));
        EXPECT_FALSE(writer.AddSnapshot(b, 10));
        EXPECT_EQ(writer.SnapshotCount(), 1u);
    }
    {   // a lone section that does not cover the text, a first part past the end
        SectionTableWriter writer;
        writer.SetTextLength(30);
        writer.SetFirstPartLength(20);
        writer.SetSection(0, 0, 20);
        EXPECT_FALSE(writer.WriteFdstRecords(*store, refs));
        writer.SetFirstPartLength(40);
        EXPECT_FALSE(writer.WriteFdstRecords(*store, refs));
    }
    {   // a leaf naming a missing section; a top node without children
        SectionTableWriter writer;
        writer.SetSection(0, 0, 0);
        SectionNode top;
        top.InsertChild(Leaf(3), -1);
        writer.AddSnapshot(top, 0);
        EXPECT_FALSE(writer.SerializeSnapshots());
        SectionTableWriter bare;
        SectionNode empty;
        bare.AddSnapshot(empty, 0);
        EXPECT_FALSE(bare.SerializeSnapshots());
    }
}

TEST(SectionTableWriterTest, CopiesAndInsertionsKeepTheTree) {
    SectionNode tree = PartTree();
    SectionNode copy = tree;
    copy.Child(0)->Child(0)->section = 7;
    EXPECT_EQ(tree.Child(0)->Child(0)->section, 0);  // deep copy
    SectionNode extra = Leaf(4);
    ASSERT_TRUE(copy.Child(0)->InsertChild(extra, 1));
    ASSERT_TRUE(copy.Child(0)->InsertChild(*copy.Child(0)->Child(0), 99));
    ASSERT_EQ(copy.Child(0)->ChildCount(), 4u);
    EXPECT_EQ(copy.Child(0)->Child(0)->section, 7);
    EXPECT_EQ(copy.Child(0)->Child(1)->section, 4);
    EXPECT_EQ(copy.Child(0)->Child(2)->section, 1);
    EXPECT_EQ(copy.Child(0)->Child(3)->section, 7);
}

// Snapshots of one tree share it: writing them reads the shared tree in
// place, and a name that must be converted is converted in the snapshots'
// own copies, never in the tree they came from.
TEST(SectionTableWriterTest, SharedTreesAreWrittenWithoutBeingChanged) {
    for (const bool wideName : {false, true}) {
        SCOPED_TRACE(wideName);
        SectionNode tree = PartTree();
        if (wideName) tree.Child(0)->name = core::String(u"p\u00e4rt");
        SectionTableWriter writer;
        writer.SetTextLength(100);
        writer.SetFirstPartLength(100);
        ASSERT_TRUE(writer.SetSection(0, 0, 40));
        ASSERT_TRUE(writer.SetSection(1, 40, 100));
        for (uint32_t i = 0; i < 500; ++i) {
            SectionNode copy = tree;
            ASSERT_TRUE(writer.AddSnapshot(copy, i));
        }
        auto store = MemoryStore();
        SectionRecordRefs refs;
        ASSERT_TRUE(writer.WriteAll(refs, *store));
        EXPECT_EQ(refs.flisCount, 1);
        const Bytes flis = Record(*store, refs.flisFirst);
        const std::string bytes(flis.begin(), flis.end());
        EXPECT_NE(bytes.find(wideName ? "p\xc3\xa4rt" : "part"), std::string::npos);
        const SectionNode& view = tree;  // a non-const look would make the list its own
        EXPECT_EQ(view.Child(0)->name.CodePage(), wideName ? core::kCodePageUtf16 : 65001);
        EXPECT_EQ(tree.SharesChildren(), !wideName) << "read in place unless a name changed";
    }
}

// Many distinct trees and many sections spread over several records of
// each kind; every FCIS entry must lead to its data and from there to a
// tree in FLIS, and the FCIS index must give where each record ends.
TEST(SectionTableWriterTest, LargeTablesSpreadOverSeveralRecords) {
    const uint32_t sections = 9000, snapshots = 3000;
    SectionTableWriter writer;
    writer.SetTextLength(sections * 10);
    writer.SetFirstPartLength(sections * 10);
    for (uint32_t i = 0; i < sections; ++i) ASSERT_TRUE(writer.SetSection(i, i * 10, i * 10 + 10));
    for (uint32_t i = 0; i < snapshots; ++i) {
        SectionNode top;
        const std::string name = "frame" + std::to_string(i);
        for (uint32_t k = 0; k < 4; ++k) top.InsertChild(Leaf(int32_t((i * 3 + k) % sections), name.c_str()), -1);
        ASSERT_TRUE(writer.AddSnapshot(top, i * 30));
    }
    auto store = MemoryStore();
    SectionRecordRefs refs;
    ASSERT_TRUE(writer.WriteAll(refs, *store));
    EXPECT_EQ(refs.fdstCount, 2);
    EXPECT_GT(refs.flisCount, 2);
    EXPECT_GT(refs.fcisCount, 1);
    EXPECT_EQ(store->GetRecordCount(), refs.fdstCount + refs.flisCount + refs.fcisCount);

    EXPECT_EQ(bookdb::GetBig32(Record(*store, 0).data() + 8), 4500u);
    EXPECT_EQ(bookdb::GetBig32(Record(*store, 1).data() + 8), 4500u);

    uint32_t seen = 0;
    const Bytes first = Record(*store, refs.fcisFirst);
    for (uint16_t k = 0; k < refs.fcisCount; ++k) {
        const Bytes fcis = Record(*store, uint16_t(refs.fcisFirst + k));
        ASSERT_LE(fcis.size(), 0xFFFFu);
        const uint32_t m = bookdb::GetBig32(fcis.data() + 12);
        const uint32_t entries = 20 + (k == 0 ? 4u * refs.fcisCount : 0u);
        for (uint32_t e = 0; e < m; ++e, ++seen) {
            const uint8_t* entry = fcis.data() + entries + 8 * e;
            EXPECT_EQ(bookdb::GetBig32(entry), seen * 30);
            const uint32_t ref = bookdb::GetBig32(entry + 4);
            ASSERT_EQ(ref >> 16, k);
            const uint8_t* data = fcis.data() + (ref & 0xFFFF);
            const uint32_t flisRef = bookdb::GetBig32(data);
            const Bytes flis = Record(*store, uint16_t(refs.flisFirst + (flisRef >> 16)));
            const uint8_t* tree = flis.data() + (flisRef & 0xFFFF);
            EXPECT_EQ(bookdb::GetBig16(tree), 0x41u);
            EXPECT_EQ(bookdb::GetBig16(tree + 12), 4u);  // four children
            EXPECT_EQ(bookdb::GetBig32(data + 8), seen * 3);  // first leaf's section
        }
        const uint32_t end = bookdb::GetBig32(first.data() + 20 + 4 * k);
        EXPECT_EQ(end, k + 1 == refs.fcisCount ? sections * 10 : seen * 30);
    }
    EXPECT_EQ(seen, snapshots);
}

}  // namespace
