// ElimTree: the substring trie of the Huffman dictionary.

#include "bookdb/ElimTree.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "core/WorkerPool.h"

namespace bookdb {
namespace {

// A node whose preceding bytes differ (or one of whose occurrences is at
// position 0 and another is not) is kept; kept in the state field while the
// node is pending.
constexpr int32_t kMixedPreceding = -1;
// Strings shorter than this are never eliminated.
constexpr uint32_t kShortString = 5;
// Substrings tried per string in EliminateSubsumed.
constexpr uint32_t kSubsumedTries = 64;

}  // namespace

ElimTree::ElimTree() : nodes_(1), firstByte_(1, 0) {}

NodeRef ElimTree::NewNode(uint32_t start, uint32_t length, uint32_t count) {
    return NewNode(start, length, count, text_ != nullptr && start < length_ ? text_[start] : 0);
}

NodeRef ElimTree::NewNode(uint32_t start, uint32_t length, uint32_t count, uint8_t first) {
    ElimNode node;
    node.count = count;
    node.start = start;
    node.length = length;
    node.byte = first;
    NodeRef n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
        nodes_[n] = node;
        firstByte_[n] = first;
    } else {
        if (nodes_.size() >= 0xFFFFFFF0u) return kNoNode;
        n = NodeRef(nodes_.size());
        nodes_.push_back(node);
        firstByte_.push_back(first);
    }
    nodes_[n].next = n;
    ++nodeNumber_;
    return n;
}

void ElimTree::ReservePool(uint32_t nodes) {
    try {
        nodes_.reserve(size_t(nodes) + 1);
        firstByte_.reserve(size_t(nodes) + 1);
    } catch (const std::bad_alloc&) {
        // It grows as it must.
    }
}

void ElimTree::FreeNode(NodeRef n) {
    nodes_[n] = ElimNode();
    free_.push_back(n);
    --nodeNumber_;
}

void ElimTree::FreeNodes() {
    nodes_.assign(1, ElimNode());
    nodes_.shrink_to_fit();
    firstByte_.assign(1, 0);
    firstByte_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
    quarantine_.clear();
    pending_.clear();
    index_.clear();
    index_.shrink_to_fit();
    indexCount_ = 0;
    indexShift_ = 64;
    nodeNumber_ = 0;
    top_ = kNoNode;
    laidOut_ = false;
    indexSuspended_ = false;
    decltype(walk_)().swap(walk_);
}

bool ElimTree::LayOut() {
    if (laidOut_) return true;
    // The nodes are copied to their new numbers in a second pool, which
    // keeps the room of the first for the splits to come; the ring walks
    // of the copy are its only random reads.
    decltype(nodes_) laid;
    decltype(firstByte_) bytes;
    try {
        laid.reserve(std::max(nodes_.capacity(), size_t(nodeNumber_) + 1));
        laid.resize(size_t(nodeNumber_) + 1);
        bytes.reserve(std::max(firstByte_.capacity(), size_t(nodeNumber_) + 1));
        bytes.resize(size_t(nodeNumber_) + 1);
    } catch (const std::bad_alloc&) {
        // The trie stays as it was: lookups need the child index.
        ResumeIndex();
        return false;
    }
    // The child index is not needed from here on: its memory goes first
    // (a builder may have left it suspended, not made).
    indexSuspended_ = false;
    decltype(index_)().swap(index_);
    indexCount_ = 0;
    indexShift_ = 64;
    laid[0] = nodes_[0];
    bytes[0] = firstByte_[0];
    // Breadth-first, the copy being its own queue: each ring is placed
    // whole, in ring order; a placed node keeps its old child until its
    // turn comes.
    size_t placed = 1;
    auto place = [&](NodeRef entry) {
        const size_t first = placed;
        NodeRef n = entry;
        do {
            ElimNode& x = laid[placed];
            x = nodes_[n];
            x.byte = firstByte_[n];
            bytes[placed] = x.byte;
            x.next = NodeRef(placed + 1);
            ++placed;
            n = nodes_[n].next;
        } while (n != entry);
        laid[placed - 1].next = NodeRef(first);
        return uint32_t(placed - first);
    };
    const uint32_t topKids = top_ == kNoNode ? 0 : place(top_);
    for (size_t i = 1; i < placed; ++i) {
        ElimNode& x = laid[i];
        const size_t first = placed;
        x.kids = x.child == kNoNode ? 0 : place(x.child);
        x.child = x.kids == 0 ? kNoNode : NodeRef(first);
    }
    nodes_.swap(laid);
    firstByte_.swap(bytes);
    decltype(laid)().swap(laid);
    decltype(bytes)().swap(bytes);
    top_ = topKids == 0 ? kNoNode : 1;
    topByByte_.fill(kNoNode);
    for (uint32_t i = 0; i < topKids; ++i) topByByte_[nodes_[1 + i].byte] = 1 + i;
    nodeNumber_ = uint32_t(nodes_.size() - 1);
    free_.clear();
    free_.shrink_to_fit();
    quarantine_.clear();
    laidOut_ = true;
    ++layoutVersion_;
    BuildWalkNodes();
    return true;
}

void ElimTree::SuspendIndex() {
    if (laidOut_ || indexSuspended_) return;
    decltype(index_)().swap(index_);
    indexCount_ = 0;
    indexShift_ = 64;
    indexSuspended_ = true;
}

void ElimTree::ResumeIndex() {
    if (!indexSuspended_) return;
    indexSuspended_ = false;
    IndexFromRings();
}

void ElimTree::BuildWalkNodes() {
    decltype(walk_)().swap(walk_);
    for (NodeRef n = 1; n < nodes_.size(); ++n)
        if (nodes_[n].length > UINT16_MAX || nodes_[n].kids > 256) return;
    try {
        walk_.resize(nodes_.size(), WalkNode{kNoNode, 0, 0, 0});
    } catch (const std::bad_alloc&) {
        return;
    }
    for (NodeRef n = 1; n < nodes_.size(); ++n) SetWalkNode(n);
}

void ElimTree::SetWalkNode(NodeRef n) {
    const ElimNode& x = nodes_[n];
    walk_[n] = WalkNode{x.kids == 0 ? kNoNode : x.child, uint16_t(x.length), x.byte,
                        uint8_t(x.kids == 0 ? 0 : x.kids - 1)};
}

void ElimTree::LeaveLayout() {
    if (!laidOut_) return;
    laidOut_ = false;
    decltype(walk_)().swap(walk_);
    IndexFromRings();
}

void ElimTree::IndexFromRings() {
    // Room for every node at once, so that the index does not grow.
    size_t size = 1024;
    while (size * 3 < (size_t(nodeNumber_) + 1) * 4) size *= 2;
    if (index_.size() < size) {
        try {
            index_.assign(size, ChildSlot{kNoNode, kNoNode, 0});
            indexShift_ = uint32_t(64 - __builtin_ctzll(size));
            indexCount_ = 0;
        } catch (const std::bad_alloc&) {
            // IndexPut grows it step by step.
        }
    }
    // Every node is reached from the top: the index takes each ring.
    std::vector<NodeRef> stack;
    auto enter = [&](NodeRef entry, NodeRef parent) {
        if (entry == kNoNode) return;
        NodeRef n = entry;
        do {
            IndexPut(parent, n);
            stack.push_back(n);
            n = nodes_[n].next;
        } while (n != entry);
    };
    enter(top_, kNoNode);
    while (!stack.empty()) {
        const NodeRef n = stack.back();
        stack.pop_back();
        enter(nodes_[n].child, n);
    }
}

bool ElimTree::AllocateTables() {
    tablesDeferred_ = false;
    first_.fill(kNoNode);
    // The second-level table stays allocated between phases (each phase
    // asks for it again): it is only cleared.
    try {
        if (second_.size() != 256) second_.resize(256);
        std::fill(second_.begin(), second_.end(), std::array<NodeRef, 256>{});
        haveSecond_ = true;
    } catch (const std::bad_alloc&) {
        second_.clear();
        haveSecond_ = false;
    }
    haveTables_ = true;
    return true;
}

void ElimTree::FreeTables() {
    haveTables_ = false;
    haveSecond_ = false;
    tablesDeferred_ = false;
}

void ElimTree::DeferTableRebuild() {
    if (!haveTables_) return;
    tablesDeferred_ = true;
    if (top_ == kNoNode) return;
    uint64_t steps = 0;
    NodeRef t = top_;
    do {
        ++steps;
        t = nodes_[t].next;
    } while (t != top_);
    budget_->Spend(steps);
}

void ElimTree::RefreshTables() {
    if (!tablesDeferred_) return;
    const uint64_t used = budget_->used;
    RebuildTables();
    budget_->used = used;
}

NodeRef ElimTree::FirstLevel(uint8_t byte) const {
    if (haveTables_) return first_[byte];
    return Child(kNoNode, byte);
}

void ElimTree::RebuildTables() {
    if (!haveTables_) return;
    tablesDeferred_ = false;
    first_.fill(kNoNode);
    if (top_ == kNoNode) return;
    NodeRef t = top_;
    do {
        const uint8_t b = firstByte_[t];
        first_[b] = t;
        if (haveSecond_) {
            second_[b].fill(kNoNode);
            const NodeRef entry = nodes_[t].child;
            if (entry != kNoNode) {
                NodeRef c = entry;
                do {
                    second_[b][firstByte_[c]] = c;
                    c = nodes_[c].next;
                } while (c != entry);
            }
        }
        budget_->Spend(1);
        t = nodes_[t].next;
    } while (t != top_);
}

void ElimTree::EnterTable(uint32_t level, uint8_t firstByte, NodeRef node) {
    if (!haveTables_) return;
    const uint8_t own = firstByte_[node];
    if (level == 0) {
        first_[own] = node;
    } else if (level == 1 && haveSecond_) {
        second_[firstByte][own] = node;
    }
}

void ElimTree::Unlink(NodeRef node, NodeRef parent) {
    LeaveLayout();
    IndexErase(parent, node);
    NodeRef& ring = RingOf(parent);
    if (nodes_[node].next == node) {
        if (ring == node) ring = kNoNode;
        return;
    }
    NodeRef previous = node;
    while (nodes_[previous].next != node) {
        previous = nodes_[previous].next;
        budget_->Spend(1);
    }
    nodes_[previous].next = nodes_[node].next;
    if (ring == node) ring = nodes_[node].next;
    nodes_[node].next = node;
}

void ElimTree::LinkChild(NodeRef node, NodeRef parent) {
    LeaveLayout();
    IndexPut(parent, node);
    NodeRef& ring = RingOf(parent);
    if (ring == kNoNode) {
        ring = node;
        nodes_[node].next = node;
    } else {
        nodes_[node].next = nodes_[ring].next;
        nodes_[ring].next = node;
    }
}

NodeRef ElimTree::Child(NodeRef parent, uint8_t byte) const {
    if (laidOut_) return LaidOutChild(parent, byte);
    if (indexCount_ == 0) return kNoNode;
    const size_t mask = index_.size() - 1;
    for (size_t i = IndexHome(parent, byte);; i = (i + 1) & mask) {
        const ChildSlot& slot = index_[i];
        if (slot.child == kNoNode) return kNoNode;
        if (slot.parent == parent && slot.byte == byte) return slot.child;
    }
}

void ElimTree::IndexGrow() {
    decltype(index_) old;
    old.swap(index_);
    const size_t size = old.empty() ? 1024 : old.size() * 2;
    index_.assign(size, ChildSlot{kNoNode, kNoNode, 0});
    indexShift_ = uint32_t(64 - __builtin_ctzll(size));
    indexCount_ = 0;
    for (const ChildSlot& slot : old)
        if (slot.child != kNoNode) IndexPut(slot.parent, slot.child);
}

void ElimTree::IndexPut(NodeRef parent, NodeRef child) {
    if (indexSuspended_) return;
    if ((indexCount_ + 1) * 4 > index_.size() * 3) IndexGrow();
    const uint8_t byte = firstByte_[child];
    const size_t mask = index_.size() - 1;
    for (size_t i = IndexHome(parent, byte);; i = (i + 1) & mask) {
        ChildSlot& slot = index_[i];
        if (slot.child == kNoNode) {
            slot = ChildSlot{parent, child, byte};
            ++indexCount_;
            return;
        }
        // Siblings differ in their first byte; the one entered first stays.
        if (slot.parent == parent && slot.byte == byte) return;
    }
}

void ElimTree::IndexErase(NodeRef parent, NodeRef child) {
    if (indexCount_ == 0 || indexSuspended_) return;
    const size_t mask = index_.size() - 1;
    size_t i = IndexHome(parent, firstByte_[child]);
    for (;; i = (i + 1) & mask) {
        const ChildSlot& slot = index_[i];
        if (slot.child == kNoNode) return;
        if (slot.parent == parent && slot.child == child) break;
    }
    // Backward shift: later slots of the probe run move up into the hole.
    for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
        const ChildSlot slot = index_[j];
        if (slot.child == kNoNode) break;
        const size_t home = IndexHome(slot.parent, slot.byte);
        // Stays when its home lies cyclically in (i, j].
        if (((j - home) & mask) < ((j - i) & mask)) continue;
        index_[i] = slot;
        i = j;
    }
    index_[i] = ChildSlot{kNoNode, kNoNode, 0};
    --indexCount_;
}

NodeRef ElimTree::SplitEdge(NodeRef x, uint32_t keep) {
    const ElimNode old = nodes_[x];
    const NodeRef y = NewNode(old.start + keep, old.length - keep, old.count);
    if (y == kNoNode) return kNoNode;
    ElimNode& tail = nodes_[y];
    tail.child = old.child;
    tail.state = old.state;
    tail.next = y;
    if (laidOut_) {
        // The children stay together: they become the new node's.
        tail.kids = old.kids;
        budget_->Spend(old.kids);
        nodes_[x].child = y;
        nodes_[x].kids = 1;
        nodes_[x].length = keep;
        ++layoutVersion_;
        if (!walk_.empty()) {
            if (walk_.size() < nodes_.size()) {
                try {
                    walk_.resize(nodes_.size(), WalkNode{kNoNode, 0, 0, 0});
                } catch (const std::bad_alloc&) {
                    decltype(walk_)().swap(walk_);
                    return y;
                }
            }
            SetWalkNode(x);
            SetWalkNode(y);
        }
        return y;
    }
    if (old.child != kNoNode) {
        NodeRef c = old.child;
        uint64_t steps = 0;
        do {
            IndexErase(x, c);
            IndexPut(y, c);
            ++steps;
            c = nodes_[c].next;
        } while (c != old.child);
        budget_->Spend(steps);
    }
    nodes_[x].child = y;
    nodes_[x].length = keep;
    IndexPut(x, y);
    return y;
}

NodeRef ElimTree::NewPending(uint32_t start, NodeRef parent, uint32_t level, uint32_t position) {
    if (nodeNumber_ >= nodeLimit_) return kNoNode;
    const NodeRef n = NewNode(start, 1, 1);
    if (n == kNoNode) return kNoNode;
    nodes_[n].state = PrecedingByte(position);
    pending_.push_back(Pending{n, parent, nodes_[n].state, level});
    return n;
}

bool ElimTree::Insert(uint32_t p, uint32_t m, NodeRef parent, uint32_t level) {
    return InsertNode(p, m, parent, level) != kNoNode;
}

NodeRef ElimTree::InsertBelow(uint32_t p, NodeRef q) {
    // q ends at depth pass - 1: it is a top-level node when its label is
    // its whole path.
    const uint32_t level = nodes_[q].length == pass - 1 ? 1 : 2;
    if (nodes_[q].child != kNoNode) return InsertNode(p, pass - 1, q, level);
    const NodeRef r = NewPending(p + pass - 1, q, level, p);
    if (r == kNoNode) return kNoNode;
    LinkChild(r, q);
    EnterTable(level, text_[p], r);
    return r;
}

NodeRef ElimTree::ResolveSettled(NodeRef n) const {
    if (n == kNoNode || nodes_[n].length != 0) return n;
    return nodes_[n].child;  // merged into its parent, or dropped (none)
}

NodeRef ElimTree::InsertNode(uint32_t p, uint32_t m, NodeRef parent, uint32_t level) {
    for (;;) {
        budget_->Spend(1);
        if (uint64_t(p) + m >= length_ || m >= pass) return kNoNode;
        const uint8_t c = text_[p + m];
        NodeRef q;
        if (level == 0 && haveTables_) {
            q = first_[c];
        } else if (level == 1 && haveSecond_) {
            q = second_[text_[p]][c];
        } else {
            q = Child(parent, c);
        }
        if (q == kNoNode) {
            if (pass - m != 1) return kNoNode;
            const NodeRef r = NewPending(p + m, parent, level, p);
            if (r == kNoNode) return kNoNode;
            LinkChild(r, parent);
            EnterTable(level, text_[p], r);
            return r;
        }
        const uint64_t n = uint64_t(m) + nodes_[q].length;
        if (n == pass) {
            ++nodes_[q].count;
            if (nodes_[q].state != PrecedingByte(p)) nodes_[q].state = kMixedPreceding;
            return q;
        }
        if (n > pass) return kNoNode;
        if (nodes_[q].child != kNoNode) {
            m = uint32_t(n);
            parent = q;
            ++level;
            continue;
        }
        if (pass != n + 1) return kNoNode;
        const NodeRef r = NewPending(p + uint32_t(n), q, level + 1, p);
        if (r == kNoNode) return kNoNode;
        LinkChild(r, q);
        EnterTable(level + 1, text_[p], r);
        return r;
    }
}

void ElimTree::Retire(NodeRef n, NodeRef fate) {
    nodes_[n] = ElimNode();
    nodes_[n].child = fate;
    quarantine_.push_back(n);
    --nodeNumber_;
}

void ElimTree::ReleaseRetired() {
    // Taken back lowest first, so that the nodes of the next pass lie close
    // together.
    std::sort(quarantine_.begin(), quarantine_.end(), std::greater<NodeRef>());
    free_.insert(free_.end(), quarantine_.begin(), quarantine_.end());
    quarantine_.clear();
}

bool ElimTree::SettlePendingNodes() {
    ReleaseRetired();
    bool changed = false;
    for (const Pending& pd : pending_) {
        const NodeRef n = pd.node;
        budget_->Spend(1);
        const bool alone = nodes_[n].next == n;
        Unlink(n, pd.parent);
        if (pd.level <= 1) changed = true;
        if (alone && pd.parent != kNoNode && nodes_[n].count == nodes_[pd.parent].count) {
            // Every occurrence of the parent continued with this byte.
            nodes_[pd.parent].length += nodes_[n].length;
            Retire(n, pd.parent);
        } else if (nodes_[n].state == kMixedPreceding) {
            nodes_[n].state = 0;
            LinkChild(n, pd.parent);
        } else {
            // Always preceded by the same byte: only ever part of a longer
            // string.
            Retire(n, kNoNode);
        }
    }
    pending_.clear();
    return changed;
}

void ElimTree::DropPendingNodes() {
    bool changed = false;
    // Newest first: a pending node never has pending children.
    for (size_t i = pending_.size(); i-- > 0;) {
        Unlink(pending_[i].node, pending_[i].parent);
        FreeNode(pending_[i].node);
        changed = true;
    }
    pending_.clear();
    if (changed) RebuildTables();
}

void ElimTree::CompleteFirstLevel() {
    uint32_t frequency[256] = {};
    for (uint32_t i = 0; i < length_; ++i) ++frequency[text_[i]];
    budget_->Spend(length_);
    NodeRef byByte[256] = {};
    if (top_ != kNoNode) {
        NodeRef t = top_;
        do {
            byByte[firstByte_[t]] = t;
            t = nodes_[t].next;
        } while (t != top_);
    }
    bool done[256] = {};
    uint32_t remaining = 0;
    for (uint32_t b = 0; b < 256; ++b) remaining += frequency[b] != 0;
    bool split = false;
    for (uint32_t i = 0; i < length_ && remaining > 0; ++i) {
        const uint8_t b = text_[i];
        if (done[b]) continue;
        done[b] = true;
        --remaining;
        NodeRef q = byByte[b];
        if (q == kNoNode) {
            q = NewNode(i, 1, frequency[b]);
            if (q == kNoNode) continue;
            LinkChild(q, kNoNode);
            byByte[b] = q;
            split = true;
        } else if (nodes_[q].length > 1) {
            const NodeRef r = SplitEdge(q, 1);
            if (r == kNoNode) continue;
            nodes_[r].state = 0;
            nodes_[q].count = frequency[b];
            split = true;
        }
    }
    if (split) RebuildTables();
}

void ElimTree::CollectRing(NodeRef entry, std::vector<NodeRef>& ring) const {
    ring.clear();
    if (entry == kNoNode) return;
    NodeRef n = entry;
    do {
        ring.push_back(n);
        n = nodes_[n].next;
    } while (n != entry);
}

void ElimTree::OrderSiblings(core::WorkerPool* pool) {
    uint32_t key[256] = {};
    if (top_ == kNoNode) return;
    {
        NodeRef t = top_;
        do {
            key[firstByte_[t]] = nodes_[t].count;
            t = nodes_[t].next;
        } while (t != top_);
    }
    // Descending by key, equal keys in the reverse of their ring order.
    // Answers the ring's nodes.
    auto reorder = [&](NodeRef& entry, std::vector<NodeRef>& ring) -> uint64_t {
        if (entry == kNoNode || nodes_[entry].next == entry) return 0;
        CollectRing(entry, ring);
        std::reverse(ring.begin(), ring.end());
        if (ring.size() <= 16) {
            // Stable insertion sort: no buffer for the many small rings.
            for (size_t i = 1; i < ring.size(); ++i) {
                const NodeRef x = ring[i];
                const uint32_t k = key[firstByte_[x]];
                size_t j = i;
                for (; j > 0 && key[firstByte_[ring[j - 1]]] < k; --j) ring[j] = ring[j - 1];
                ring[j] = x;
            }
        } else {
            std::stable_sort(ring.begin(), ring.end(),
                             [&](NodeRef a, NodeRef b) { return key[firstByte_[a]] > key[firstByte_[b]]; });
        }
        for (size_t i = 0; i + 1 < ring.size(); ++i) nodes_[ring[i]].next = ring[i + 1];
        nodes_[ring.back()].next = ring.front();
        entry = ring.front();
        return ring.size();
    };
    // Each ring is ordered on its own: the nodes are taken in pool order
    // (a node of the trie has a label; free and retired ones have none),
    // paying the step a walk of the trie would pay for each, and a step for
    // each node of a ring ordered. A ring is its parent's alone: runs of
    // parents are done side by side.
    const uint32_t size = uint32_t(nodes_.size());
    const uint32_t parts = pool != nullptr && size >= (1u << 16) ? std::max(1u, pool->Threads()) : 1;
    std::vector<uint64_t> spent(parts, 0);
    auto run = [&](uint32_t part) {
        std::vector<NodeRef> ring;
        const NodeRef from = std::max<NodeRef>(1, NodeRef(uint64_t(size) * part / parts));
        const NodeRef to = NodeRef(uint64_t(size) * (part + 1) / parts);
        uint64_t steps = 0;
        for (NodeRef x = from; x < to; ++x) {
            if (nodes_[x].length == 0) continue;
            steps += 1 + reorder(nodes_[x].child, ring);
        }
        spent[part] = steps;
    };
    if (parts == 1) {
        run(0);
    } else {
        pool->Run(parts, run);
    }
    for (const uint64_t steps : spent) budget_->Spend(steps);
    std::vector<NodeRef> ring;
    budget_->Spend(reorder(top_, ring));
}

uint32_t ElimTree::MeasureDepth() {
    uint32_t deepest = 0;
    struct Frame {
        NodeRef node;
        uint32_t level;
    };
    std::vector<Frame> stack;
    auto pushRing = [&](NodeRef entry, uint32_t level) {
        if (entry == kNoNode) return;
        NodeRef n = entry;
        do {
            stack.push_back(Frame{n, level});
            n = nodes_[n].next;
        } while (n != entry);
    };
    pushRing(top_, 1);
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        budget_->Spend(1);
        deepest = std::max(deepest, f.level);
        pushRing(nodes_[f.node].child, f.level + 1);
    }
    return deepest;
}

bool ElimTree::Descend(uint32_t position, uint32_t matched, TrieCursor& cursor) {
    budget_->Spend(1);
    return DescendFree(position, matched, cursor);
}

bool ElimTree::DescendFree(uint32_t position, uint32_t matched, TrieCursor& cursor) const {
    if (uint64_t(position) + matched >= length_) return false;
    const uint8_t c = text_[position + matched];
    NodeRef q;
    if (cursor.level == 0 && haveTables_) {
        q = first_[c];
    } else if (cursor.level == 1 && haveSecond_) {
        q = second_[text_[position]][c];
    } else {
        q = Child(cursor.node, c);
    }
    if (q == kNoNode) return false;
    cursor.node = q;
    ++cursor.level;
    return true;
}

NodeRef ElimTree::FindExact(uint32_t position, uint32_t length) {
    uint64_t steps = 0;
    const NodeRef n = FindExactCounting(position, length, steps);
    budget_->Spend(steps);
    return n;
}

NodeRef ElimTree::FindExactCounting(uint32_t position, uint32_t length, uint64_t& steps) const {
    TrieCursor cursor;
    uint64_t m = 0;
    while (m < length) {
        ++steps;  // a step a Descend
        if (!DescendFree(position, uint32_t(m), cursor)) return kNoNode;
        // The walk node holds the length, in the line the lookup read.
        m += walk_.empty() ? nodes_[cursor.node].length : walk_[cursor.node].length;
        if (position + m > length_) return kNoNode;
    }
    return m == length ? cursor.node : kNoNode;
}

template <class Eliminates>
uint64_t ElimTree::TrySubstrings(const NodeRef* path, const uint32_t* ends, uint32_t d,
                                 Eliminates&& eliminates) const {
    const NodeRef s = path[d];
    const uint32_t c = ends[d];
    const uint32_t countS = nodes_[s].count;
    const uint32_t pathStart = PathStart(s, c);
    uint64_t steps = 0;
    uint32_t tries = 0;
    for (uint32_t i = 0; i <= d && tries < kSubsumedTries; ++i) {
        const uint32_t from = i == 0 ? 0 : ends[i - 1];
        // Only substrings of at least four fifths of s qualify.
        if (uint64_t(5) * from > c) break;
        for (uint32_t j = d + 1; j-- > 0 && tries < kSubsumedTries;) {
            const uint32_t to = ends[j];
            if (to <= from) break;
            if (from == 0 && to == c) continue;
            const uint32_t f2 = to - from;
            if (uint64_t(5) * (c - f2) > c) break;
            if (f2 <= 1) continue;
            ++tries;
            const NodeRef t = from == 0 ? path[j] : FindExactCounting(pathStart + from, f2, steps);
            if (t == kNoNode) continue;
            const uint64_t countT = nodes_[t].count;
            // A substring counted no more often than s says nothing.
            if (countT <= countS) continue;
            const uint64_t ratio = (countT - countS) * c / (countT * (c - f2));
            if (ratio > 4 && eliminates(t, steps)) return steps;
        }
    }
    return steps;
}

void ElimTree::EliminateIfSubsumed(const NodeRef* path, const uint32_t* ends, uint32_t d) {
    const NodeRef s = path[d];
    budget_->Spend(TrySubstrings(path, ends, d, [&](NodeRef t, uint64_t) {
        if (nodes_[t].state == -1) return false;
        nodes_[s].state = -1;
        return true;
    }));
}

namespace {

// Visits the nodes of the top ring from `entry` (or of `entry`'s subtree
// alone), children before the node, each with its path's nodes and their
// end depths in `path` and `ends`: visit(level) of the node, which answers
// whether to go on.
template <class Visit>
void VisitStringsBottomUp(const platform::LargeVector<ElimNode>& nodes, NodeRef entry, bool wholeRing,
                          std::vector<NodeRef>& path, std::vector<uint32_t>& ends, Visit&& visit) {
    struct Frame {
        NodeRef node;
        uint32_t level;
        bool expanded;
    };
    std::vector<Frame> stack;
    auto pushRing = [&](NodeRef first, uint32_t level) {
        if (first == kNoNode) return;
        NodeRef n = first;
        do {
            stack.push_back(Frame{n, level, false});
            n = nodes[n].next;
        } while (n != first);
    };
    if (wholeRing) {
        pushRing(entry, 0);
    } else {
        stack.push_back(Frame{entry, 0, false});
    }
    while (!stack.empty()) {
        Frame& f = stack.back();
        const uint32_t level = f.level;
        const NodeRef node = f.node;
        path.resize(level + 1);
        ends.resize(level + 1);
        path[level] = node;
        if (!f.expanded) {
            f.expanded = true;
            ends[level] = (level == 0 ? 0 : ends[level - 1]) + nodes[node].length;
            pushRing(nodes[node].child, level + 1);
            continue;
        }
        stack.pop_back();
        // Its ancestors' entries are intact: siblings overwrite only
        // deeper levels and their own.
        if (!visit(level)) return;
    }
}

}  // namespace

void ElimTree::EliminateSubsumedInTurn() {
    std::vector<NodeRef> path;
    std::vector<uint32_t> ends;
    if (budget_->Exhausted()) return;
    VisitStringsBottomUp(nodes_, top_, true, path, ends, [&](uint32_t d) {
        const NodeRef s = path[d];
        budget_->Spend(1);
        if (ends[d] >= kShortString && nodes_[s].state != -1) EliminateIfSubsumed(path.data(), ends.data(), d);
        return !budget_->Exhausted();
    });
}

void ElimTree::EliminateSubsumed(core::WorkerPool* pool) {
    if (pool == nullptr || pool->Threads() < 2 || top_ == kNoNode || budget_->Exhausted()) {
        EliminateSubsumedInTurn();
        return;
    }
    // The walk takes the top-level subtrees from the last of the ring.
    std::vector<NodeRef> tops;
    CollectRing(top_, tops);
    std::reverse(tops.begin(), tops.end());
    // Each subtree's strings in the walk's order: the string, its first
    // substring counted far more often (none when it has none), and the
    // steps of the lookups up to that one (or of all of them). The walk
    // tries no further when that substring still stands, as it mostly
    // does, and looks them up again for the string when it does not.
    struct Looked {
        NodeRef node;
        NodeRef first;
        uint32_t steps;
    };
    std::vector<std::vector<Looked>> subtrees(tops.size());
    // By node, its parent, to find a string's path again.
    std::vector<NodeRef> parents(nodes_.size(), kNoNode);
    // The lookups take no more steps than the walk's (which stops at the
    // same substring or later): past what the budget has left, the walk
    // would run out, and is done alone.
    const uint64_t left = budget_->limit - budget_->used;
    std::atomic<uint64_t> spent{0};
    std::atomic<bool> givenUp{false};
    // The threads take the subtrees in ring order, the largest first where
    // the rings are ordered (OrderSiblings), so that they end together.
    pool->Run(uint32_t(tops.size()), [&](uint32_t task) {
        const uint32_t k = uint32_t(tops.size() - 1 - task);
        std::vector<Looked>& strings = subtrees[k];
        std::vector<NodeRef> path;
        std::vector<uint32_t> ends;
        uint64_t pending = 0;  // steps not yet added to `spent`
        auto affordable = [&] {
            const uint64_t total = spent.fetch_add(pending, std::memory_order_relaxed) + pending;
            pending = 0;
            if (total > left) givenUp.store(true, std::memory_order_relaxed);
            return !givenUp.load(std::memory_order_relaxed);
        };
        VisitStringsBottomUp(nodes_, tops[k], false, path, ends, [&](uint32_t d) {
            const NodeRef s = path[d];
            if (d > 0) parents[s] = path[d - 1];
            Looked string{s, kNoNode, 0};
            if (ends[d] >= kShortString && nodes_[s].state != -1) {
                const uint64_t all = TrySubstrings(path.data(), ends.data(), d, [&](NodeRef n, uint64_t upTo) {
                    string.first = n;
                    string.steps = uint32_t(upTo);
                    return true;
                });
                if (string.first == kNoNode) string.steps = uint32_t(all);
            }
            strings.push_back(string);
            pending += string.steps + 1;
            return pending < 4096 ? !givenUp.load(std::memory_order_relaxed) : affordable();
        });
        affordable();
    });
    if (givenUp.load(std::memory_order_relaxed)) {
        EliminateSubsumedInTurn();
        return;
    }
    std::vector<NodeRef> path;
    std::vector<uint32_t> ends;
    for (const std::vector<Looked>& strings : subtrees) {
        for (const Looked& string : strings) {
            if (budget_->Exhausted()) return;
            budget_->Spend(1);
            const NodeRef s = string.node;
            if (string.first == kNoNode || nodes_[string.first].state != -1) {
                if (string.first != kNoNode) nodes_[s].state = -1;
                budget_->Spend(string.steps);
                continue;
            }
            // Its first substring is eliminated: the string's path from the
            // top, and all its substrings tried as the walk tries them.
            path.clear();
            for (NodeRef n = s; n != kNoNode; n = parents[n]) path.push_back(n);
            std::reverse(path.begin(), path.end());
            ends.resize(path.size());
            for (size_t i = 0; i < path.size(); ++i) ends[i] = (i == 0 ? 0 : ends[i - 1]) + nodes_[path[i]].length;
            EliminateIfSubsumed(path.data(), ends.data(), uint32_t(path.size() - 1));
        }
    }
}

void ElimTree::EliminateCovered() {
    ForEachNodeBottomUp([&](NodeRef node, uint32_t depth, NodeRef) {
        const NodeRef entry = nodes_[node].child;
        if (entry == kNoNode || depth < kShortString) return;
        uint64_t sum = 0;
        NodeRef c = entry;
        do {
            if (nodes_[c].state != -1) sum += nodes_[c].count;
            budget_->Spend(1);
            c = nodes_[c].next;
        } while (c != entry);
        // Every occurrence continues into one of the children.
        if (sum == nodes_[node].count) nodes_[node].state = -1;
    });
}

void ElimTree::ResetShortStates() {
    struct Frame {
        NodeRef node;
        uint32_t depth;
    };
    std::vector<Frame> stack;
    auto pushRing = [&](NodeRef entry, uint32_t depth) {
        if (entry == kNoNode) return;
        NodeRef n = entry;
        do {
            const uint32_t end = depth + nodes_[n].length;
            if (end < kShortString) stack.push_back(Frame{n, end});
            n = nodes_[n].next;
        } while (n != entry);
    };
    pushRing(top_, 0);
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        budget_->Spend(1);
        nodes_[f.node].state = 0;
        pushRing(nodes_[f.node].child, f.depth);
    }
}

std::vector<uint32_t> ListTrie(const ElimTree& tree) {
    std::vector<uint32_t> out;
    std::vector<std::pair<NodeRef, uint32_t>> stack;  // node, level
    std::vector<NodeRef> ring;
    auto push = [&](NodeRef entry, uint32_t level) {
        ring.clear();
        for (NodeRef x = entry; x != kNoNode && (ring.empty() || x != entry); x = tree.Node(x).next) ring.push_back(x);
        for (size_t i = ring.size(); i-- > 0;) stack.emplace_back(ring[i], level);
    };
    push(tree.Top(), 0);
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        const ElimNode& x = tree.Node(node);
        out.insert(out.end(), {level, x.start, x.length, x.count, uint32_t(x.state)});
        push(x.child, level + 1);
    }
    return out;
}

}  // namespace bookdb
