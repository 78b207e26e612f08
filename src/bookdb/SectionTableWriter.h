#pragma once
// SectionTableWriter: the section records of a book. FDST lists where every
// section of the text stream starts and ends; FLIS stores each distinct
// section tree once, with a pool of node names per record; FCIS lists, for
// every snapshot (a text position where the tree in force changes), a
// compact copy of that tree whose leaves name sections, pointing back at
// its full tree in FLIS.
//
// The build decides where sections lie and which trees are in force; this
// unit only stores and serialises them. Write operations report nothing:
// they answer false and the caller drops the whole section store, so a
// book has either all three kinds of section records or none of them.
// Record numbers in SectionRecordRefs count within the section store.

#include <cstdint>
#include <memory>
#include <vector>

#include "bookdb/SectionRecordRefs.h"
#include "core/Storage.h"
#include "core/String.h"

namespace bookdb {

class RecordStore;

// One node of a section tree. Leaves name a section; inner nodes carry
// children. kind, value, open, flags and extra are the build's own values.
//
// A node behaves as a value: a copy is a copy of the whole tree. Copies
// share their child lists and child nodes until one of them is changed;
// every non-const access to a child first makes the list and that child
// this tree's own (a list is copied as pointers, a node without its
// children), so a change costs the way down to it and many snapshots of one
// large tree cost one tree. A pointer taken through the non-const Child
// stays valid while the tree is changed only through it.
class SectionNode {
public:
    SectionNode() = default;
    ~SectionNode() = default;
    SectionNode(const SectionNode& other) { *this = other; }
    SectionNode& operator=(const SectionNode& other);

    // Inserts a copy of child at position (appends for -1 or a position at
    // or past the end; later children move up). False when memory runs out.
    bool InsertChild(const SectionNode& child, int32_t position);
    // Hands this node's children to target (whose own are freed) and copies
    // the other fields; this node is left without children.
    void MoveTo(SectionNode& target);
    void ClearChildren() { children_.reset(); }

    uint32_t ChildCount() const { return children_ ? uint32_t(children_->size()) : 0; }
    // Makes the child list and the child this node's own first (see above).
    SectionNode* Child(uint32_t i);
    const SectionNode* Child(uint32_t i) const { return (*children_)[i].get(); }
    // What the children are: equal for copies that still share them.
    const void* ChildrenIdentity() const { return children_.get(); }
    // Whether the child list is shared with a copy (tests and measurements).
    bool SharesChildren() const { return children_ && children_.use_count() > 1; }
    bool HasChildren() const { return ChildCount() != 0; }

    int32_t kind = 0;        // low 16 bits go to FLIS
    uint32_t value = 0;
    int32_t open = 0;        // 0 on a node with children sets flag 0x40
    core::String name;       // pooled in FLIS, in the writer's code page
    uint16_t flags = 0;      // bits 0 and 6 are the writer's own
    int32_t section = -1;    // leaves: index into the section table
    uint32_t extra = 0;      // top nodes: written in FCIS when in use

private:
    using ChildList = std::vector<std::shared_ptr<SectionNode>>;
    // Gives this node a child list of its own when it shares one (the
    // children stay shared).
    bool Unshare();

    std::shared_ptr<ChildList> children_;
};

class SectionTableWriter {
public:
    static constexpr uint32_t kRecordLimit = 62000;

    SectionTableWriter() = default;
    SectionTableWriter(const SectionTableWriter&) = delete;
    SectionTableWriter& operator=(const SectionTableWriter&) = delete;

    void SetCodePage(int32_t codePage) { codePage_ = codePage; }
    void SetTextLength(uint32_t length) { textLength_ = length; }
    // The end of the first part of the stream; the last FCIS index entry.
    void SetFirstPartLength(uint32_t length) { firstPartLength_ = length; }

    // Section n gets (start, end); sections skipped on the way are left
    // unset (-1, -1), which makes the FDST write fail unless set later.
    bool SetSection(uint32_t n, uint32_t start, uint32_t end);
    uint32_t SectionCount() const { return sections_.Size(); }

    // Appends a snapshot at position, taking node's children. Refused for a
    // position below the previous snapshot's.
    bool AddSnapshot(SectionNode& node, uint32_t position);
    uint32_t SnapshotCount() const { return snapshots_.Size(); }

    // FDST records at record 0 of the store, then FLIS and FCIS behind them.
    bool WriteAll(SectionRecordRefs& refs, RecordStore& store);

    bool WriteFdstRecords(RecordStore& store, SectionRecordRefs& refs);
    bool SerializeSnapshots();
    bool WriteFlisRecords(RecordStore& store, uint16_t firstRecord, SectionRecordRefs& refs);
    bool WriteFcisRecords(RecordStore& store, uint16_t firstRecord, SectionRecordRefs& refs);

    // Set by SerializeSnapshots when a top node's extra word is 2 or more.
    bool ExtraFlag() const { return extraFlag_; }

private:
    struct Snapshot {
        uint32_t position = 0;
        SectionNode top;
    };
    // What serialisation learns of each snapshot.
    struct SnapshotInfo {
        uint32_t groupFirst = 0;   // first snapshot with the same FLIS bytes
        uint32_t flisSize = 0;     // upper bound: names counted unpooled
        uint32_t flisNameBytes = 0;
        uint32_t fcisSize = 0;
        uint32_t flisRecord = 0;   // relative to the first FLIS record
        uint32_t flisOffset = 0;   // of the tree's top node in that record
    };
    struct SectionSpan {
        uint32_t start = 0xFFFFFFFF;
        uint32_t end = 0xFFFFFFFF;
    };

    // Converts the names to the code page; checks a top node's tree.
    bool PrepareNode(SectionNode& node, bool top);
    bool HasForeignName(const SectionNode& node) const;
    bool CheckNode(const SectionNode& node, bool top) const;

    int32_t codePage_ = 65001;
    uint32_t recordLimit_ = kRecordLimit;
    uint32_t firstPartLength_ = 0;
    uint32_t textLength_ = 0;
    bool extraFlag_ = false;
    static constexpr uint32_t kNoSnapshot = 0xFFFFFFFF;
    core::Storage<Snapshot> snapshots_{4};
    std::vector<uint32_t> sameAs_;  // per snapshot: an earlier one of the same tree, or kNoSnapshot
    core::Storage<SnapshotInfo> infos_;
    core::Storage<SectionSpan> sections_;
};

}  // namespace bookdb
