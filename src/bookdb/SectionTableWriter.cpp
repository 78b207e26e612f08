/*
 * Turns the spans of a book's sections and a series of section-tree snapshots into FDST, FLIS and
 * FCIS records, placed in that order in a record store. SetSection and AddSnapshot collect the
 * input, and WriteAll then drives the work. SerializeSnapshots prepares the trees and leaves sizes
 * and matches in infos_ and sameAs_; the FLIS pass adds each tree's record and offset there, and
 * the FCIS pass copies those into its blocks, so the passes cannot be reordered. Section trees
 * share child lists until one side changes. A failure answers false and may leave records already
 * inserted in the store.
 */
#include "bookdb/SectionTableWriter.h"

#include <cstring>
#include <unordered_map>
#include <new>
#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/RecordStore.h"
#include "core/StringDictionary.h"

namespace bookdb {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFdstHeaderSize = 12;
constexpr uint32_t kFlisHeaderSize = 8;
constexpr uint32_t kFcisHeaderSize = 20;
// Written in place of a pool offset for a node that has no name.
constexpr uint32_t kNoName = 0xFFFFFFFF;

void Append16(Bytes& out, uint32_t v) {
    const size_t at = out.size();
    // Growing the vector may move its bytes, so the write position is kept as an index and turned
    // into a pointer only after the resize.
    out.resize(at + 2);
    PutBig16(out.data() + at, v);
}
void Append32(Bytes& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    PutBig32(out.data() + at, v);
}

// A record's four-letter tag. (Appended byte by byte: g++ 12 misreads the
// insertion of a four-byte list into an empty vector as an overflow.)
void AppendTag(Bytes& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

// Bytes of a FLIS tree without its names: 12 per node, 4 more per node
// with children.
uint32_t FlisTreeSize(const SectionNode& node) {
    // Must agree byte for byte with what WriteFlisNode emits, because the name pool's offsets
    // start from this sum. A parent with two leaves takes 12 + 4 + 12 + 12 = 40 bytes.
    uint32_t size = 12;
    if (node.HasChildren()) {
        size += 4;
        for (uint32_t i = 0; i < node.ChildCount(); ++i) size += FlisTreeSize(*node.Child(i));
    }
    return size;
}

uint32_t CompactTreeSize(const SectionNode& node) {
    // Four bytes serve both cases of WriteCompactNode: a leaf's section number, or a parent's
    // child count and word count of two bytes each. A parent with two leaves takes 12.
    uint32_t size = 4;
    for (uint32_t i = 0; i < node.ChildCount(); ++i) size += CompactTreeSize(*node.Child(i));
    return size;
}

void CountNames(const SectionNode& node, uint32_t& pooledBytes, uint32_t& nameBytes) {
    if (!node.name.IsEmpty()) {
        // Each occurrence is counted, with its two-byte length, although the pool stores a
        // repeated name once. A five-letter name used twice adds 14 here and 7 to the pool, so the
        // sum is an upper bound.
        pooledBytes += uint32_t(node.name.Length()) + 2;
        nameBytes += uint32_t(node.name.Length());
    }
    for (uint32_t i = 0; i < node.ChildCount(); ++i) CountNames(*node.Child(i), pooledBytes, nameBytes);
}

// The name pool of one FLIS record (or of one scratch serialisation):
// repeated names share an entry.
class NamePool {
public:
    // start is where the pool will later be appended in the record. The bytes before it must come
    // to exactly that length, or each offset handed out points at the wrong place.
    explicit NamePool(uint32_t start) : start_(start) {}
    // The offset of the name's entry counted from the record start; false
    // when an offset would not fit or memory runs out.
    bool Offset(const core::String& name, uint32_t& offset) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(name.Buffer());
        const uint32_t n = uint32_t(name.Length());
        const int32_t known = names_.GetValue(bytes, n);
        if (known >= 0) {
            offset = uint32_t(known);
            return true;
        }
        // With start 48, a first name of five bytes gets offset 48 and fills 7 bytes, so the next
        // new name gets 55.
        const uint64_t at = uint64_t(start_) + bytes_.size();
        // The length must fit its 16-bit prefix, and the offset must fit a signed 32-bit value
        // because a negative answer from the map means an unknown name. A true answer from
        // SetValue is treated as failure.
        if (n > 0xFFFF || at > 0x7FFFFFFF || names_.SetValue(bytes, n, int32_t(at))) return false;
        Append16(bytes_, n);
        bytes_.insert(bytes_.end(), bytes, bytes + n);
        offset = uint32_t(at);
        return true;
    }
    const Bytes& Data() const { return bytes_; }

private:
    uint32_t start_;
    Bytes bytes_;
    core::StringMap names_;
};

bool WriteFlisNode(const SectionNode& node, bool top, NamePool& pool, Bytes& out) {
    // The top node's own flags, kind and value are written as zero. For other nodes bits 0x01 and
    // 0x40 are cleared and worked out again from the children and the open field, so stale values
    // in node.flags have no effect.
    uint32_t flags = top ? 0 : (node.flags & ~0x41u);
    if (node.HasChildren()) {
        flags |= 0x01;
        if (node.open == 0) flags |= 0x40;
    }
    uint32_t nameOffset = kNoName;
    if (!node.name.IsEmpty() && !pool.Offset(node.name, nameOffset)) return false;
    Append16(out, flags);
    Append16(out, top ? 0 : uint32_t(node.kind) & 0xFFFF);
    Append32(out, top ? 0 : node.value);
    Append32(out, nameOffset);
    if (!node.HasChildren()) return true;
    if (node.ChildCount() > 0xFFFF) return false;
    Append16(out, node.ChildCount());
    // The children's words are counted as they are written (names go to
    // the pool), so each node is visited once however deep the tree.
    const size_t wordsAt = out.size();
    Append16(out, 0);
    for (uint32_t i = 0; i < node.ChildCount(); ++i)
        if (!WriteFlisNode(*node.Child(i), false, pool, out)) return false;
    // The two bytes of the count itself are left out. Two leaves add 24 bytes, so 6 is stored. The
    // division is exact, since each node takes a multiple of four bytes.
    const size_t words = (out.size() - wordsAt - 2) / 4;
    if (words > 0xFFFF) return false;
    // Patched through the index, because writing the children may have moved the vector's storage.
    PutBig16(out.data() + wordsAt, uint32_t(words));
    return true;
}

bool WriteCompactNode(const SectionNode& node, Bytes& out) {
    // A leaf is its bare section number and nothing here marks it as one; the 0x01 flag in the
    // matching FLIS tree tells leaves from parents. Both writers must therefore walk the children
    // in the same order.
    if (!node.HasChildren()) {
        Append32(out, uint32_t(node.section));
        return true;
    }
    if (node.ChildCount() > 0xFFFF) return false;
    Append16(out, node.ChildCount());
    const size_t wordsAt = out.size();
    Append16(out, 0);
    for (uint32_t i = 0; i < node.ChildCount(); ++i)
        if (!WriteCompactNode(*node.Child(i), out)) return false;
    // Counted as in WriteFlisNode: a parent over sections 3 and 4 is written as count 2, words 2,
    // then 3 and 4.
    const size_t words = (out.size() - wordsAt - 2) / 4;
    if (words > 0xFFFF) return false;
    PutBig16(out.data() + wordsAt, uint32_t(words));
    return true;
}

bool InsertBytes(RecordStore& store, uint32_t position, const Bytes& bytes) {
    // Position 0xFFFF would mean append to InsertRecord, so it is refused.
    if (position >= kMaxRecordCount) return false;
    RecordHandle record = store.InsertRecord(uint16_t(position), uint32_t(bytes.size()));
    // InsertRecord appends when the position lies past the count. Comparing the index catches
    // this, so a gap in the numbering is a failure and not a silently shifted record.
    return record && record->Index() == position && record->Write(0, bytes.data(), uint32_t(bytes.size()));
}

// FNV-1a over the bytes.
uint64_t HashBytes(const Bytes& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// Rounds up, so 10 over 4 gives 3; b must not be zero.
uint32_t CeilDivide(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

}  // namespace

// --- SectionNode ---

SectionNode& SectionNode::operator=(const SectionNode& other) {
    if (this == &other) return *this;
    kind = other.kind;
    value = other.value;
    open = other.open;
    name = other.name;
    flags = other.flags;
    section = other.section;
    extra = other.extra;
    children_ = other.children_;  // shared until either side changes it
    return *this;
}

bool SectionNode::Unshare() {
    // A list with a single owner can be changed in place, and a missing list has nothing to
    // separate.
    if (!children_ || children_.use_count() == 1) return true;
    // The list's allocation is the library's seam: running out of memory
    // leaves the list shared and the change refused.
    try {
        // Only the list of pointers is copied. The child nodes now belong to both lists, which
        // raises their use counts and makes Child copy a node when it is asked for one to change.
        children_ = std::make_shared<ChildList>(*children_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

SectionNode* SectionNode::Child(uint32_t i) {
    // i must be below ChildCount(). The list is separated before the reference into it is taken,
    // because Unshare may replace the list.
    if (!Unshare()) return nullptr;
    std::shared_ptr<SectionNode>& child = (*children_)[i];
    if (child.use_count() > 1) {
        try {
            // The copied node still shares its own child list, so a change deep in a tree copies
            // only the lists and nodes on the path to it.
            child = std::make_shared<SectionNode>(*child);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return child.get();
}

bool SectionNode::InsertChild(const SectionNode& child, int32_t position) {
    try {
        if (!children_) children_ = std::make_shared<ChildList>();
        if (!Unshare()) return false;
        // Copy first: child may be one of our own children.
        auto copy = std::make_shared<SectionNode>(child);
        const size_t count = children_->size();
        // A negative position or one at or past the end appends; position 1 among three children
        // puts the new one between the first and the second.
        const size_t at = position < 0 || size_t(position) >= count ? count : size_t(position);
        children_->insert(children_->begin() + long(at), std::move(copy));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void SectionNode::MoveTo(SectionNode& target) {
    if (this == &target) return;
    target.kind = kind;
    target.value = value;
    target.open = open;
    target.name = name;
    target.flags = flags;
    target.section = section;
    target.extra = extra;
    // Only the child list is moved. The source keeps its name and other fields but has no children
    // afterwards.
    target.children_ = std::move(children_);
}

// --- SectionTableWriter ---

bool SectionTableWriter::SetSection(uint32_t n, uint32_t start, uint32_t end) {
    // UINT32_MAX is refused because n + 1 would wrap to zero and reserve nothing.
    if (n == UINT32_MAX || !sections_.Reserve(n + 1)) return false;
    // Sections may arrive out of order. With two present and n = 5, slots 2, 3 and 4 get default
    // spans that later calls can fill in.
    for (uint32_t i = sections_.Size(); i < n; ++i) *sections_.At(i) = SectionSpan{};
    SectionSpan* span = sections_.At(n);
    span->start = start;
    span->end = end;
    return true;
}

bool SectionTableWriter::AddSnapshot(SectionNode& node, uint32_t position) {
    const uint32_t count = snapshots_.Size();
    // Positions may repeat but not go back, because the FCIS entries are written in the order in
    // which snapshots were added.
    if (count > 0 && position < snapshots_.Get(count - 1)->position) return false;
    Snapshot* slot = snapshots_.AppendSlot();
    if (!slot) return false;
    slot->position = position;
    // Done last, so a refused snapshot leaves the caller's node as it was; after success the node
    // has lost its children to the snapshot.
    node.MoveTo(slot->top);
    return true;
}

bool SectionTableWriter::WriteAll(SectionRecordRefs& refs, RecordStore& store) {
    const bool fdst = WriteFdstRecords(store, refs);
    // Without snapshots the FDST result alone decides the answer, and the other references are
    // reset so that none from an earlier run remain.
    if (snapshots_.Size() == 0) {
        refs.fcisFirst = kNoSectionRecord;
        refs.fcisCount = 0;
        refs.flisFirst = kNoSectionRecord;
        refs.flisCount = 0;
        return fdst;
    }
    if (!fdst || !SerializeSnapshots()) return false;
    // FLIS records follow the FDST records directly: with two of those the first is number 2, and
    // with none it is 0.
    const uint32_t flisFirst = refs.fdstCount == 0 ? 0 : uint32_t(refs.fdstFirst) + refs.fdstCount;
    if (flisFirst >= kNoSectionRecord || !WriteFlisRecords(store, uint16_t(flisFirst), refs)) return false;
    const uint32_t fcisFirst = uint32_t(refs.flisFirst) + refs.flisCount;
    return fcisFirst < kNoSectionRecord && WriteFcisRecords(store, uint16_t(fcisFirst), refs);
}

bool SectionTableWriter::WriteFdstRecords(RecordStore& store, SectionRecordRefs& refs) {
    if (firstPartLength_ > textLength_) return false;
    const uint32_t n = sections_.Size();
    refs.fdstFirst = kNoSectionRecord;
    refs.fdstCount = 0;
    refs.sectionCount = 1;
    // No sections is a success without a record; sectionCount stays 1, as it does for a single
    // section.
    if (n == 0) return true;
    if (n == 1) {
        const SectionSpan& only = *sections_.Get(0);
        // A single section gets no record, so it must start at 0 and cover the whole text; another
        // span is refused, since nothing would record it.
        return only.start == 0 && only.end == firstPartLength_ && firstPartLength_ == textLength_;
    }
    uint32_t records = 1, perRecord = n;
    // Splitting shares the spans out evenly. With a limit of 4096 and 1000 sections, 8000 bytes
    // over 4084 gives 2 records of 500 spans each, not one full record and a short one.
    if (uint64_t(kFdstHeaderSize) + 8ull * n >= recordLimit_) {
        records = CeilDivide(8ull * n, recordLimit_ - kFdstHeaderSize);
        perRecord = CeilDivide(n, records);
    }
    if (records >= kNoSectionRecord) return false;
    uint32_t next = 0;
    for (uint32_t k = 0; next < n; ++k) {
        const uint32_t count = n - next < perRecord ? n - next : perRecord;
        Bytes bytes;
        bytes.reserve(kFdstHeaderSize + 8 * size_t(count));
        AppendTag(bytes, "FDST");
        Append32(bytes, kFdstHeaderSize);
        Append32(bytes, count);
        for (uint32_t i = 0; i < count; ++i, ++next) {
            const SectionSpan& span = *sections_.Get(next);
            // An end at 0xFFFFFFFF counts as unset, so a section that was not given its full span
            // stops the write.
            if (span.start == 0xFFFFFFFF || span.end == 0xFFFFFFFF) return false;
            Append32(bytes, span.start);
            Append32(bytes, span.end);
        }
        if (!InsertBytes(store, k, bytes)) return false;
        refs.fdstCount = uint16_t(k + 1);
    }
    // Set only after the last record is stored; until then fdstFirst says there is none, even
    // though fdstCount has already grown.
    refs.fdstFirst = 0;
    refs.sectionCount = n;
    return true;
}

bool SectionTableWriter::HasForeignName(const SectionNode& node) const {
    // Empty names are passed over, since they are not written and their code page does not matter.
    if (!node.name.IsEmpty() && node.name.CodePage() != codePage_) return true;
    for (uint32_t i = 0; i < node.ChildCount(); ++i)
        if (HasForeignName(*node.Child(i))) return true;
    return false;
}

bool SectionTableWriter::CheckNode(const SectionNode& node, bool top) const {
    if (!node.HasChildren()) {
        // A top node without children describes no sections and is refused. Each leaf must name a
        // section whose start and end are both set, so SetSection calls have to come before
        // WriteAll.
        if (top) return false;
        if (node.section < 0 || uint32_t(node.section) >= sections_.Size()) return false;
        const SectionSpan& span = *sections_.Get(uint32_t(node.section));
        return span.start != 0xFFFFFFFF && span.end != 0xFFFFFFFF;
    }
    for (uint32_t i = 0; i < node.ChildCount(); ++i)
        if (!CheckNode(*node.Child(i), false)) return false;
    return true;
}

bool SectionTableWriter::PrepareNode(SectionNode& node, bool top) {
    // Names are converted before anything is measured, because conversion can change their length
    // and with it the sizes and pool offsets.
    if (!node.name.IsEmpty() && node.name.CodePage() != codePage_) {
        if (!node.name.ConvertToCodePage(codePage_)) return false;
    }
    // Snapshots share their trees: only the lists on the way to a name that
    // must change are copied, everything else is read in place.
    const SectionNode& shared = node;
    for (uint32_t i = 0; i < shared.ChildCount(); ++i)
        if (HasForeignName(*shared.Child(i))) {
            // This overload of Child may replace node's list, but the loop goes on correctly:
            // shared refers to the node itself and so sees the new list.
            SectionNode* own = node.Child(i);
            if (!own || !PrepareNode(*own, false)) return false;
        }
    // Checked once from the top, since CheckNode walks the whole tree itself.
    return !top || CheckNode(node, true);
}

namespace {

// Whether two top nodes over the same children serialise alike: what a top
// node adds of its own is its direction, its name (b's already in the code
// page) and its extra word.
bool SameTop(const SectionNode& a, const SectionNode& b, int32_t codePage) {
    // Equal lengths are established first, which keeps the later memcmp inside both names. Kind,
    // value and flags are not compared because a top node writes them as zero.
    if (a.open != b.open || a.extra != b.extra || a.name.Length() != b.name.Length()) return false;
    if (b.name.IsEmpty()) return a.name.IsEmpty();
    return b.name.CodePage() == codePage && a.name.CodePage() == codePage &&
           std::memcmp(a.name.Buffer(), b.name.Buffer(), size_t(b.name.Length())) == 0;
}

}  // namespace

bool SectionTableWriter::SerializeSnapshots() {
    const uint32_t count = snapshots_.Size();
    infos_.Clear();
    if (!infos_.Reserve(count)) return false;
    extraFlag_ = false;
    // Snapshots of one tree share its children (SectionNode): each distinct
    // tree is prepared, measured and matched once, however many snapshots
    // hold it.
    sameAs_.assign(count, kNoSnapshot);
    std::unordered_map<const void*, uint32_t> firstWithChildren;
    for (uint32_t i = 0; i < count; ++i) {
        Snapshot& snapshot = *snapshots_.Get(i);
        // One snapshot with an extra word of 2 or more gives each FCIS block that word. The flag
        // must be final before the sizes are worked out in the second loop, hence the test comes
        // before repeats are skipped.
        if (snapshot.top.extra >= 2) extraFlag_ = true;
        const auto found = firstWithChildren.find(snapshot.top.ChildrenIdentity());
        if (found != firstWithChildren.end() &&
            SameTop(snapshots_.Get(found->second)->top, snapshot.top, codePage_)) {
            // The target is a snapshot that was itself prepared and not marked as a repeat, so one
            // step through sameAs_ is enough.
            sameAs_[i] = found->second;
            continue;
        }
        if (!PrepareNode(snapshot.top, true)) return false;
        // Preparing may have given the tree children of its own.
        firstWithChildren.emplace(snapshot.top.ChildrenIdentity(), i);
    }
    // Identical FLIS serialisations are written once; the scratch copy
    // carries its own name pool so that the names take part in the match.
    core::StringMap seen;
    for (uint32_t i = 0; i < count; ++i) {
        SnapshotInfo& info = *infos_.At(i);
        if (sameAs_[i] != kNoSnapshot) {
            // The source has a lower index, so its measurements and its groupFirst are already
            // filled in.
            info = *infos_.Get(sameAs_[i]);
            continue;
        }
        const SectionNode& top = snapshots_.Get(i)->top;
        const uint32_t treeSize = FlisTreeSize(top);
        uint32_t pooled = 0, nameBytes = 0;
        CountNames(top, pooled, nameBytes);
        // An upper bound, as repeated names are counted each time; the record packing relies on it
        // not being too small.
        info.flisSize = treeSize + pooled;
        info.flisNameBytes = nameBytes;
        // The compact tree is preceded by one word locating its FLIS tree and, when extraFlag_ is
        // set, followed by the extra word.
        info.fcisSize = CompactTreeSize(top) + 4 + (extraFlag_ ? 4 : 0);
        Bytes scratch;
        // The scratch copy has no record header, so its pool starts right after the tree.
        NamePool pool(treeSize);
        if (!WriteFlisNode(top, true, pool, scratch)) return false;
        scratch.insert(scratch.end(), pool.Data().begin(), pool.Data().end());
        // Section numbers and extra words are not part of a FLIS tree, so snapshots of different
        // sections with the same shape and names share one; what differs goes into their FCIS
        // blocks.
        const int32_t first = seen.GetValue(scratch.data(), uint32_t(scratch.size()));
        if (first >= 0) {
            info.groupFirst = uint32_t(first);
        } else {
            info.groupFirst = i;
            if (seen.SetValue(scratch.data(), uint32_t(scratch.size()), int32_t(i))) return false;
        }
    }
    return true;
}

bool SectionTableWriter::WriteFlisRecords(RecordStore& store, uint16_t firstRecord, SectionRecordRefs& refs) {
    const uint32_t count = snapshots_.Size();
    if (infos_.Size() != count || count == 0) return false;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (infos_.Get(i)->groupFirst == i) sum += infos_.Get(i)->flisSize;
    const uint32_t room = recordLimit_ - kFlisHeaderSize;
    // Aims at records of similar size. With room for 4088 bytes and a sum of 10000, three records
    // are needed and the target is 3334.
    const uint64_t target = sum <= room ? sum : CeilDivide(sum, CeilDivide(sum, room));

    uint32_t next = 0;  // next snapshot to place
    uint32_t record = 0;
    while (next < count) {
        // Choose this record's snapshots.
        std::vector<uint32_t> members;
        uint64_t size = 0;
        for (; next < count; ++next) {
            const SnapshotInfo& info = *infos_.Get(next);
            if (info.groupFirst != next) continue;
            // A record is closed once it reaches the target or when the next tree would not fit.
            // The test for members lets the first tree in, so each pass makes progress.
            if (!members.empty() && (size >= target || size + info.flisSize > room)) break;
            // Reached with an oversized tree only when the record is still empty, so no split
            // between trees could help.
            if (info.flisSize > room) return false;
            members.push_back(next);
            size += info.flisSize;
        }
        if (members.empty()) break;  // only repeats were left
        // The exact size of the chosen trees is needed before the first is written, because their
        // shared name pool comes after them all and its offsets count from the record start.
        uint32_t treeBytes = 0;
        for (uint32_t m : members) treeBytes += FlisTreeSize(snapshots_.Get(m)->top);
        Bytes bytes;
        bytes.reserve(kFlisHeaderSize + ((size + 3) & ~3ull));
        AppendTag(bytes, "FLIS");
        Append32(bytes, kFlisHeaderSize);
        NamePool pool(kFlisHeaderSize + treeBytes);
        for (uint32_t m : members) {
            SnapshotInfo& info = *infos_.Get(m);
            // Counted from the first FLIS record, not from the start of the store; offsets count
            // from the record start, so the first tree in a record is at 8.
            info.flisRecord = record;
            info.flisOffset = uint32_t(bytes.size());
            if (!WriteFlisNode(snapshots_.Get(m)->top, true, pool, bytes)) return false;
        }
        bytes.insert(bytes.end(), pool.Data().begin(), pool.Data().end());
        while (bytes.size() % 4) bytes.push_back(0);
        // FCIS blocks pack the record number and the offset into 16 bits each, so a longer record
        // could hold trees that cannot be addressed.
        if (bytes.size() > 0xFFFF || uint32_t(firstRecord) + record >= kNoSectionRecord ||
            !InsertBytes(store, uint32_t(firstRecord) + record, bytes))
            return false;
        ++record;
    }
    // Repeats point at the tree of their group's first snapshot.
    for (uint32_t i = 0; i < count; ++i) {
        SnapshotInfo& info = *infos_.Get(i);
        if (info.groupFirst != i) {
            info.flisRecord = infos_.Get(info.groupFirst)->flisRecord;
            info.flisOffset = infos_.Get(info.groupFirst)->flisOffset;
        }
    }
    refs.flisFirst = firstRecord;
    refs.flisCount = uint16_t(record);
    return true;
}

bool SectionTableWriter::WriteFcisRecords(RecordStore& store, uint16_t firstRecord, SectionRecordRefs& refs) {
    const uint32_t count = snapshots_.Size();
    // Relies on SerializeSnapshots for the sizes and on WriteFlisRecords for the tree locations
    // that go into the blocks.
    if (infos_.Size() != count || count == 0) return false;
    uint64_t sum = 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = infos_.Get(i)->fcisSize;
        sum += size;
        if (size > largest) largest = size;
    }
    // 32 is the 20-byte header, one 4-byte index word and one 8-byte entry, so the largest block
    // can share a record with at least these.
    if (largest > recordLimit_ - 32) return false;
    // Guesses the number of records as if no block were shared. With a limit of 4096, 100 blocks
    // of 40 bytes give 4800 / 4072 + 1 = 2; it sizes the space kept free for the index in record
    // 0.
    const uint64_t estimate = (sum + 8ull * count) / (recordLimit_ - 24) + 1;

    struct Entry {
        uint32_t position;
        uint32_t dataOffset;  // within the record's data area
    };
    struct Record {
        std::vector<Entry> entries;
        Bytes data;
        // Blocks already in `data`, by hash: found again by comparing with
        // the data itself, which is not kept a second time.
        std::unordered_multimap<uint64_t, uint32_t> blocks;
        int32_t Find(const Bytes& block, uint64_t hash) const {
            const auto range = blocks.equal_range(hash);
            for (auto it = range.first; it != range.second; ++it) {
                // Only offsets are stored, not lengths, so the bound keeps the comparison inside
                // data. Comparing the bytes also settles hash collisions.
                if (it->second + block.size() <= data.size() &&
                    std::memcmp(data.data() + it->second, block.data(), block.size()) == 0) {
                    return int32_t(it->second);
                }
            }
            return -1;
        }
        uint32_t firstSnapshot = 0;
    };
    std::vector<std::unique_ptr<Record>> records;
    // The bytes of record k; only record 0 carries the index, which needs
    // the number of records.
    auto build = [&](uint32_t k, uint32_t recordCount, Bytes& bytes) {
        const Record& record = *records[k];
        // With 2 records and 10 entries, data in record 0 starts at 20 + 8 + 80 = 108. For other
        // records recordCount is not used.
        const uint32_t indexBytes = k == 0 ? 4 * recordCount : 0;
        const uint32_t dataStart = kFcisHeaderSize + indexBytes + 8 * uint32_t(record.entries.size());
        if (dataStart + record.data.size() > 0xFFFF) return false;  // offsets are 16 bits
        bytes.clear();
        bytes.reserve(dataStart + record.data.size());
        AppendTag(bytes, "FCIS");
        Append32(bytes, kFcisHeaderSize);
        Append32(bytes, 16);
        Append32(bytes, uint32_t(record.entries.size()));
        Append32(bytes, extraFlag_ ? 1 : 0);
        // Word r is the position at which record r + 1 begins, and the last word is
        // firstPartLength_, so a reader can choose a record by position.
        for (uint32_t r = 0; k == 0 && r < recordCount; ++r)
            Append32(bytes, r + 1 < recordCount ? snapshots_.Get(records[r + 1]->firstSnapshot)->position
                                                : firstPartLength_);
        for (const Entry& entry : record.entries) {
            Append32(bytes, entry.position);
            // Record number in the high half, counted from the first FCIS record, and offset from
            // the record start in the low half.
            Append32(bytes, k << 16 | (dataStart + entry.dataOffset));
        }
        bytes.insert(bytes.end(), record.data.begin(), record.data.end());
        return true;
    };
    // Every record but the first is stored once it is complete and then
    // let go, so that only two are held however many there are; the first
    // gets a stand-in in its place and is written at the end.
    auto store_ = [&](uint32_t k) {
        if (uint64_t(firstRecord) + k >= kNoSectionRecord) return false;
        // Record 1 cannot be inserted at its own position while the first is absent, so a one-byte
        // record holds the place.
        if (k == 1 && !InsertBytes(store, firstRecord, Bytes(1, 0))) return false;
        Bytes bytes;
        if (!build(k, 0, bytes) || !InsertBytes(store, uint32_t(firstRecord) + k, bytes)) return false;
        Record& done = *records[k];
        // Swapping with an empty container gives the memory back, which clear() need not do.
        // firstSnapshot stays, because the index in record 0 still needs it.
        std::vector<Entry>().swap(done.entries);
        Bytes().swap(done.data);
        std::unordered_multimap<uint64_t, uint32_t>().swap(done.blocks);
        return true;
    };
    // A run of snapshots of one tree (sameAs_) has one block: it is made
    // once, and found again in its record without a look-up.
    Bytes block;
    uint32_t blockSource = kNoSnapshot;
    uint64_t blockHash = 0;
    const Record* lastRecord = nullptr;
    uint32_t lastOffset = 0;
    const bool haveSources = sameAs_.size() == count;
    for (uint32_t i = 0; i < count; ++i) {
        const Snapshot& snapshot = *snapshots_.Get(i);
        const SnapshotInfo& info = *infos_.Get(i);
        // Repeats of one tree lead to the same source, so a run of them leaves the block and its
        // hash untouched. A tree that returns after another is built again and found through its
        // hash.
        const uint32_t source = haveSources && sameAs_[i] != kNoSnapshot ? sameAs_[i] : i;
        if (source != blockSource) {
            block.clear();
            Append32(block, info.flisRecord << 16 | info.flisOffset);
            if (!WriteCompactNode(snapshot.top, block)) return false;
            if (extraFlag_) Append32(block, snapshot.top.extra);
            blockHash = HashBytes(block);
            blockSource = source;
            // lastOffset belonged to the previous block, so the shortcut must not be used until
            // the new one has been placed.
            lastRecord = nullptr;
        }

        // The first attempt uses the current record; if the snapshot does not fit there, the
        // second opens a new record and places it without testing the limit again.
        for (int attempt = 0;; ++attempt) {
            if (records.empty() || attempt == 1) {
                // The record being left is complete. Record 0 is skipped because its index depends
                // on the final number of records.
                if (records.size() >= 2 && !store_(uint32_t(records.size()) - 1)) return false;
                records.push_back(std::make_unique<Record>());
                records.back()->firstSnapshot = i;
            }
            Record& record = *records.back();
            const uint64_t reserve = records.size() == 1 ? 4 * estimate : 0;
            const uint64_t used =
                kFcisHeaderSize + reserve + 8ull * record.entries.size() + record.data.size();
            // Records are held by pointer, so the address stays valid for this comparison when the
            // vector grows.
            const int32_t known = lastRecord == &record
                                      ? int32_t(lastOffset)
                                      : record.Find(block, blockHash);
            // A block already in the record costs only its 8-byte entry. With 4060 bytes used and
            // a limit of 4096, a known block fits at 4068, while a new one of 40 bytes would reach
            // 4108 and start another record.
            const uint64_t need = 8 + (known >= 0 ? 0 : block.size());
            if (!record.entries.empty() && used + need > recordLimit_ && attempt == 0) continue;
            uint32_t offset = uint32_t(known);
            if (known < 0) {
                offset = uint32_t(record.data.size());
                record.blocks.emplace(blockHash, offset);
                record.data.insert(record.data.end(), block.begin(), block.end());
            }
            record.entries.push_back({snapshot.position, offset});
            lastRecord = &record;
            lastOffset = offset;
            break;
        }
    }
    const uint32_t recordCount = uint32_t(records.size());
    if (uint64_t(firstRecord) + recordCount > kNoSectionRecord) return false;
    // The last record has had no successor to trigger its storing, so it is written here.
    if (recordCount >= 2 && !store_(recordCount - 1)) return false;
    Bytes first;
    // Can still fail when the index, now at its real length, pushes the record past the 16-bit
    // offsets.
    if (!build(0, recordCount, first)) return false;
    if (recordCount == 1) {
        if (!InsertBytes(store, firstRecord, first)) return false;
    } else {
        // The placeholder grows to the real size before a handle is taken, as a handle does not
        // outlive a resize and Write stays within the record.
        if (!store.ResizeRecord(firstRecord, uint32_t(first.size()))) return false;
        RecordHandle record = store.GetRecord(firstRecord, true);
        if (!record || !record->Write(0, first.data(), uint32_t(first.size()))) return false;
    }
    refs.fcisFirst = firstRecord;
    refs.fcisCount = uint16_t(recordCount);
    return true;
}

}  // namespace bookdb
