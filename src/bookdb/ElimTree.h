#pragma once
// ElimTree: the path-compressed trie of the repeated substrings of a text,
// built breadth-first in passes of growing substring length (by
// HuffdicCompressor::BuildTree), with an occurrence count per node, and
// pruned of strings that only occur inside longer ones.
//
// Nodes live in a pool and refer to each other by 32-bit index (0: none).
// Siblings form a circular ring and differ in the first byte of their
// labels; a node is found by that byte alone, since a multi-byte label only
// arises where every counted occurrence continued the same way.
//
// Every walk is iterative and every phase spends steps from a shared
// WorkBudget, so periodic text cannot take unbounded time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/LargePages.h"

namespace core {
class WorkerPool;
}

namespace bookdb {

using NodeRef = uint32_t;
constexpr NodeRef kNoNode = 0;

// One node of the substring trie; a phrase of the dictionary is a node.
// Aligned so that a node never straddles two cache lines.
struct alignas(32) ElimNode {
    NodeRef next = kNoNode;   // next sibling in a circular ring
    NodeRef child = kNoNode;  // entry point of the ring of children
    // Occurrences while building, the previous parse's use count later, and
    // while records are written the index + 1 of the node's code entry.
    uint32_t count = 0;
    int32_t state = 0;        // -1 eliminated, 0 unused, n > 0 used n times
    uint32_t start = 0;       // the edge label is text[start, start + length)
    uint32_t length = 0;
    // Once the trie is laid out (ElimTree::LayOut), the children are the
    // `kids` nodes from `child` on, contiguous in ring order.
    uint32_t kids = 0;
    uint8_t byte = 0;         // the first byte of the label
};

// Work counted in steps (nodes visited, bytes compared, candidates scored)
// against one limit for a whole compression.
struct WorkBudget {
    uint64_t used = 0;
    uint64_t limit = UINT64_MAX;
    void Spend(uint64_t steps) { used += steps; }
    bool Exhausted() const { return used > limit; }
};

// A position in the trie while walking down along the text.
struct TrieCursor {
    NodeRef node = kNoNode;  // none: above the top level
    uint32_t level = 0;      // level of the next node to find
};

class ElimTree {
public:
    ElimTree();

    void SetText(const uint8_t* text, uint32_t length) {
        text_ = text;
        length_ = length;
    }
    void SetBudget(WorkBudget* budget) { budget_ = budget; }
    WorkBudget& Budget() { return *budget_; }
    // Nodes beyond this many are not made (the pending node is skipped, a
    // split is not done).
    void SetNodeLimit(uint32_t limit) { nodeLimit_ = limit; }
    uint32_t NodeLimit() const { return nodeLimit_; }

    // --- the pool ---
    NodeRef NewNode(uint32_t start, uint32_t length, uint32_t count = 0);
    // The same, the first byte of the label (text[start]) being known.
    NodeRef NewNode(uint32_t start, uint32_t length, uint32_t count, uint8_t first);
    void FreeNode(NodeRef n);
    ElimNode& Node(NodeRef n) { return nodes_[n]; }
    const ElimNode& Node(NodeRef n) const { return nodes_[n]; }
    uint32_t PoolSize() const { return uint32_t(nodes_.size()); }
    // Room for this many nodes at once, so that the pool does not move
    // while it grows (nothing when the memory cannot be had).
    void ReservePool(uint32_t nodes);
    uint32_t NodeNumber() const { return nodeNumber_; }
    NodeRef Top() const { return top_; }
    // Frees every node.
    void FreeNodes();

    // --- the passes ---
    uint32_t pass = 1;
    // Fills the first- and second-level tables (the memory of the second
    // stays from one phase to the next); false when the first-level table
    // cannot be had (the walks then use the rings).
    bool AllocateTables();
    void FreeTables();
    bool HasTables() const { return haveTables_; }
    void RebuildTables();
    // Spends what RebuildTables spends and leaves the tables to
    // RefreshTables, which makes them without spending (a builder that asks
    // no lookups meanwhile rebuilds them once instead of after every pass).
    void DeferTableRebuild();
    void RefreshTables();
    // Counts or creates the node of text[position, position + pass) below
    // `parent` (the top level for none), `matched` bytes being matched
    // already. True when counted or created.
    bool Insert(uint32_t position, uint32_t matched, NodeRef parent, uint32_t level);
    // The same, answering the node counted or created (none when neither).
    NodeRef InsertNode(uint32_t position, uint32_t matched, NodeRef parent, uint32_t level);
    // Inserts text[position, position + pass) whose prefix ended at node q
    // (end depth pass - 1) in the last pass: no walk from the top.
    NodeRef InsertBelow(uint32_t position, NodeRef q);
    // A node of the last pass after settling: itself when kept, its parent
    // when merged into it, none when dropped. Valid until the next settle.
    NodeRef ResolveSettled(NodeRef n) const;
    // True when the last settle dropped the node of the last pass (not
    // merged, not kept).
    bool DroppedBySettle(NodeRef n) const {
        return n != kNoNode && nodes_[n].length == 0 && nodes_[n].child == kNoNode;
    }
    // Makes the nodes dropped by the last settle reusable.
    void ReleaseRetired();
    // Ends a pass: merges, keeps or drops each new node. True when a node of
    // level 0 or 1 changed (the tables must be rebuilt).
    bool SettlePendingNodes();
    // Forgets every node of the pass (a pass cut short).
    void DropPendingNodes();
    uint32_t PendingCount() const { return uint32_t(pending_.size()); }
    // Every byte value of the text gets a top-level node of length 1.
    void CompleteFirstLevel();
    // Rings ordered by the frequency of their first label byte; with a pool
    // of more than one thread, the rings of a run of the pool's nodes on
    // each (the same rings and steps).
    void OrderSiblings(core::WorkerPool* pool = nullptr);

    // --- pruning ---
    // Eliminates each string of 5 bytes or more that a substring of at
    // least four fifths of it, counted far more often, nearly always
    // stands for. With a pool of more than one thread, the substrings of
    // every string are looked up there first, each top-level subtree on one
    // thread, and the strings then eliminated here in the walk's order: the
    // same strings, and the same steps. Lookups that would take more steps
    // than the budget has left are given up, and the walk is done here
    // alone.
    void EliminateSubsumed(core::WorkerPool* pool = nullptr);
    void EliminateCovered();
    void ResetShortStates();

    // --- lookups ---
    // Moves the cursor one node down along text[position + matched ...];
    // false at the end of the text or when no label matches.
    bool Descend(uint32_t position, uint32_t matched, TrieCursor& cursor);
    // Walks down from the top level along the text at each of `count`
    // positions, as repeated Descend calls would (the same steps are spent),
    // calling visit(i, node, path length) after each node reached for
    // positions[i]; a walk ends when visit answers false. The walks are
    // interleaved so that the memory loads of one overlap those of others.
    // With `budget`, the steps go there instead of the tree's budget.
    template <class Visit>
    void WalkPaths(const uint32_t* positions, uint32_t count, Visit visit, WorkBudget* budget) const;
    template <class Visit>
    void WalkPaths(const uint32_t* positions, uint32_t count, Visit visit) {
        WalkPaths(positions, count, visit, budget_);
    }
    // Where a path of `depth` bytes that ends with n's label starts in the
    // text.
    uint32_t PathStart(NodeRef n, uint32_t depth) const { return nodes_[n].start + nodes_[n].length - depth; }
    // The node whose path is exactly text[position, position + length), or
    // none.
    NodeRef FindExact(uint32_t position, uint32_t length);
    // The same, counting the steps instead of spending them.
    NodeRef FindExactCounting(uint32_t position, uint32_t length, uint64_t& steps) const;
    // Hints that a node, the index slot of a child, or a child itself will
    // be needed soon.
    void PrefetchNode(NodeRef n) const { __builtin_prefetch(nodes_.data() + n); }
    void PrefetchChildSlot(NodeRef parent, uint8_t byte) const {
        if (indexCount_ != 0) __builtin_prefetch(index_.data() + IndexHome(parent, byte));
    }
    void PrefetchChild(NodeRef parent, uint8_t byte) const {
        const NodeRef c = Child(parent, byte);
        if (c != kNoNode) __builtin_prefetch(nodes_.data() + c);
    }
    // The largest number of levels.
    uint32_t MeasureDepth();
    // Renumbers the nodes breadth-first, each ring contiguous in ring order,
    // and drops the free nodes and the child index: a lookup then scans the
    // parent's children, which lie together (the walks touch one cache line
    // a level instead of an index slot and a node). Rings, counts, states
    // and lengths are unchanged; every NodeRef held elsewhere is stale. Only
    // SplitEdge may change the shape of a laid-out trie; the other ring
    // operations first go back to the child index. The nodes are copied to
    // a second pool of the same room, which replaces the first. False when
    // that memory cannot be had (nothing changes). A suspended child index
    // (below) is not made.
    bool LayOut();
    bool LaidOut() const { return laidOut_; }
    // While the child index is suspended, the ring operations leave it
    // alone and Child must not be asked (a build that makes every child
    // from its parent needs no lookups); ResumeIndex makes it from the
    // rings. Its memory goes meanwhile.
    void SuspendIndex();
    void ResumeIndex();
    // Changes whenever the shape of a laid-out trie changes (LayOut, an
    // edge split): paths along the text and orders of its nodes kept
    // elsewhere are stale then.
    uint64_t LayoutVersion() const { return layoutVersion_; }

    // --- ring operations ---
    // Both keep the child index (below) in step with the rings.
    void Unlink(NodeRef node, NodeRef parent);
    void LinkChild(NodeRef node, NodeRef parent);
    // Splits x's label after `keep` bytes: a new node takes the rest, x's
    // count, state and children, and becomes x's only child. None when no
    // node can be had (nothing changes).
    NodeRef SplitEdge(NodeRef x, uint32_t keep);
    // The child of `parent` (the top level for none) whose label starts with
    // `byte`, or none: one lookup in the child index.
    NodeRef Child(NodeRef parent, uint8_t byte) const;
    void EnterTable(uint32_t level, uint8_t firstByte, NodeRef node);

    // Visits every node with its end depth, parents before children, a
    // step each on `budget` (none: the tree's).
    template <class Visit>
    void ForEachNode(Visit visit, WorkBudget* budget = nullptr);
    // Visits every node with its end depth, children before parents; the
    // visitor also gets the node's parent.
    template <class Visit>
    void ForEachNodeBottomUp(Visit visit, WorkBudget* budget = nullptr);

    uint8_t FirstByte(NodeRef n) const { return firstByte_[n]; }
    // The top-level entry for a byte, none when absent.
    NodeRef FirstLevel(uint8_t byte) const;

private:
    // The nodes of the ring from `entry` (none: empty), in ring order, into
    // `ring`.
    void CollectRing(NodeRef entry, std::vector<NodeRef>& ring) const;
    struct Pending {
        NodeRef node;
        NodeRef parent;
        int32_t preceding;  // the byte before, 0xEFFF at position 0, -1 mixed
        uint32_t level;
    };
    NodeRef& RingOf(NodeRef parent) { return parent == kNoNode ? top_ : nodes_[parent].child; }
    // The child index: (parent, first byte) -> child in an open-addressing
    // table (linear probing, a slot with child none is empty), so that a
    // lookup costs the same whatever the size of the ring.
    struct ChildSlot {
        NodeRef parent;
        NodeRef child;
        uint8_t byte;  // the child's first byte
    };
    size_t IndexHome(NodeRef parent, uint8_t byte) const {
        return size_t((uint64_t(parent) << 8 | byte) * 0x9E3779B97F4A7C15ull >> indexShift_);
    }
    void IndexPut(NodeRef parent, NodeRef child);
    void IndexErase(NodeRef parent, NodeRef child);
    void IndexGrow();
    // Leaves the laid-out form: the child index is made from the rings.
    void LeaveLayout();
    void IndexFromRings();
    // The child of a laid-out parent whose label starts with `byte`.
    NodeRef LaidOutChild(NodeRef parent, uint8_t byte) const {
        if (parent == kNoNode) return topByByte_[byte];
        if (!walk_.empty()) {
            const WalkNode& p = walk_[parent];
            return p.child == kNoNode ? kNoNode : ScanWalkNodes(p.child, p.lastKid + 1u, byte);
        }
        const ElimNode& p = nodes_[parent];
        return ScanKids(p.child, p.kids, byte);
    }
    NodeRef ScanWalkNodes(NodeRef first, uint32_t kids, uint8_t byte) const {
        const WalkNode* w = walk_.data() + first;
        for (uint32_t i = 0; i < kids; ++i)
            if (w[i].byte == byte) return first + i;
        return kNoNode;
    }
    NodeRef ScanKids(NodeRef first, uint32_t kids, uint8_t byte) const {
        if (kids <= kNodeScan) {
            for (uint32_t i = 0; i < kids; ++i)
                if (nodes_[first + i].byte == byte) return first + i;
            return kNoNode;
        }
        const uint8_t* bytes = firstByte_.data() + first;
        for (uint32_t i = 0; i < kids; ++i)
            if (bytes[i] == byte) return first + i;
        return kNoNode;
    }
    // Up to this many children are found by reading their nodes; more by
    // reading their first bytes, which lie together in firstByte_.
    static constexpr uint32_t kNodeScan = 4;
    void Retire(NodeRef n, NodeRef fate);
    NodeRef NewPending(uint32_t start, NodeRef parent, uint32_t level, uint32_t position);
    int32_t PrecedingByte(uint32_t position) const { return position == 0 ? 0xEFFF : text_[position - 1]; }

    const uint8_t* text_ = nullptr;
    uint32_t length_ = 0;
    platform::LargeVector<ElimNode> nodes_;
    platform::LargeVector<uint8_t> firstByte_;  // by node: the first byte of its label
    std::vector<NodeRef> free_;
    platform::LargeVector<ChildSlot> index_;
    size_t indexCount_ = 0;
    uint32_t indexShift_ = 64;
    // Nodes dropped by the last settle, kept unused for one pass with their
    // fate in `child` so that ResolveSettled can follow them.
    std::vector<NodeRef> quarantine_;
    uint32_t nodeNumber_ = 0;
    uint32_t nodeLimit_ = 0xFFFFFFF0u;
    NodeRef top_ = kNoNode;
    platform::LargeVector<Pending> pending_;
    platform::LargeVector<int32_t> precedingOf_;  // by node, while it is pending
    bool haveTables_ = false;
    bool haveSecond_ = false;  // second_ holds the second level
    bool laidOut_ = false;
    bool indexSuspended_ = false;
    bool tablesDeferred_ = false;
    uint64_t layoutVersion_ = 0;
    std::array<NodeRef, 256> topByByte_{};  // laid out: the top level by first byte
    // Laid out: what a walk reads of each node, 8 bytes, so that a ring of
    // children lies in a line or two. Empty (the walks read the nodes) when
    // a label is longer than 65,535 bytes or a ring holds over 256 nodes.
    struct WalkNode {
        NodeRef child;
        uint16_t length;
        uint8_t byte;
        uint8_t lastKid;  // kids - 1 (a node without children has child none)
    };
    platform::LargeVector<WalkNode> walk_;
    // Descend without spending a step.
    bool DescendFree(uint32_t position, uint32_t matched, TrieCursor& cursor) const;
    // The substrings EliminateSubsumed tries for the string of path[0 .. d]
    // (ends: the end depth of each): calls eliminates(t, steps) for each
    // one counted far more often than the string, in the order tried, with
    // the steps of the lookups up to it, until it answers true. Answers the
    // steps of all the lookups made.
    template <class Eliminates>
    uint64_t TrySubstrings(const NodeRef* path, const uint32_t* ends, uint32_t d, Eliminates&& eliminates) const;
    // Tries them, eliminating the string at the first one that still
    // stands, and spends the steps of the lookups.
    void EliminateIfSubsumed(const NodeRef* path, const uint32_t* ends, uint32_t d);
    void EliminateSubsumedInTurn();
    // Fills walk_ from the laid-out nodes (empty when they cannot be told).
    void BuildWalkNodes();
    void SetWalkNode(NodeRef n);
    std::array<NodeRef, 256> first_{};
    platform::LargeVector<std::array<NodeRef, 256>> second_;
    WorkBudget ownBudget_;
    WorkBudget* budget_ = &ownBudget_;
};

template <class Visit>
void ElimTree::WalkPaths(const uint32_t* positions, uint32_t count, Visit visit, WorkBudget* budget) const {
    constexpr uint32_t kLanes = 32;
    enum Phase : uint8_t { kAsk, kProbe, kScan, kWalkScan, kStep };
    const bool walking = laidOut_ && !walk_.empty();
    struct Lane {
        uint32_t input;     // index into positions
        uint32_t position;
        uint32_t matched;   // path length so far
        uint32_t level;
        NodeRef node;       // the cursor
        NodeRef found;      // the node of the next step
        size_t probe;       // the child index slot to probe, or the first child
        uint32_t kids;      // laid out: the children to scan
        uint8_t byte;
        Phase phase;
    };
    Lane lanes[kLanes];
    uint32_t active = 0, next = 0;
    for (;;) {
        while (active < kLanes && next < count) {
            lanes[active++] = Lane{next, positions[next], 0, 0, kNoNode, kNoNode, 0, 0, 0, kAsk};
            ++next;
        }
        if (active == 0) return;
        for (uint32_t i = 0; i < active;) {
            Lane& l = lanes[i];
            bool done = false;
            switch (l.phase) {
            case kAsk: {
                budget->Spend(1);
                if (uint64_t(l.position) + l.matched >= length_) {
                    done = true;
                    break;
                }
                const uint8_t c = text_[l.position + l.matched];
                if (l.level == 0 && haveTables_) {
                    l.found = first_[c];
                } else if (l.level == 1 && haveSecond_) {
                    l.found = second_[text_[l.position]][c];
                } else if (laidOut_ && l.node == kNoNode) {
                    l.found = topByByte_[c];
                } else if (walking) {
                    const WalkNode& p = walk_[l.node];
                    if (p.child == kNoNode) {
                        done = true;
                        break;
                    }
                    l.byte = c;
                    l.probe = p.child;
                    l.kids = p.lastKid + 1u;
                    const char* from = reinterpret_cast<const char*>(&walk_[p.child]);
                    __builtin_prefetch(from);
                    if (l.kids > 4) __builtin_prefetch(from + 64);
                    l.phase = kWalkScan;
                    break;
                } else if (laidOut_) {
                    const ElimNode& p = nodes_[l.node];
                    if (p.child == kNoNode) {
                        done = true;
                        break;
                    }
                    l.byte = c;
                    l.probe = p.child;
                    l.kids = p.kids;
                    __builtin_prefetch(&nodes_[p.child]);
                    if (p.kids > kNodeScan) __builtin_prefetch(&firstByte_[p.child]);
                    l.phase = kScan;
                    break;
                } else if (indexCount_ == 0) {
                    l.found = kNoNode;
                } else {
                    l.byte = c;
                    l.probe = IndexHome(l.node, c);
                    __builtin_prefetch(&index_[l.probe]);
                    l.phase = kProbe;
                    break;
                }
                if (l.found == kNoNode) {
                    done = true;
                    break;
                }
                if (laidOut_ && l.level < 2) {
                    // The first two levels lie at the front of a laid-out
                    // pool, where they stay in the cache: step at once.
                    l.node = l.found;
                    ++l.level;
                    l.matched += walking ? walk_[l.found].length : nodes_[l.found].length;
                    done = !visit(l.input, l.node, l.matched);
                    break;
                }
                __builtin_prefetch(&nodes_[l.found]);
                l.phase = kStep;
                break;
            }
            case kProbe: {
                const size_t mask = index_.size() - 1;
                l.found = kNoNode;
                for (size_t k = l.probe;; k = (k + 1) & mask) {
                    const ChildSlot& slot = index_[k];
                    if (slot.child == kNoNode) break;
                    if (slot.parent == l.node && slot.byte == l.byte) {
                        l.found = slot.child;
                        break;
                    }
                }
                if (l.found == kNoNode) {
                    done = true;
                    break;
                }
                __builtin_prefetch(&nodes_[l.found]);
                l.phase = kStep;
                break;
            }
            case kWalkScan:
                // The children's walk nodes hold all a step needs.
                l.found = ScanWalkNodes(NodeRef(l.probe), l.kids, l.byte);
                if (l.found == kNoNode) {
                    done = true;
                    break;
                }
                l.node = l.found;
                ++l.level;
                l.matched += walk_[l.found].length;
                l.phase = kAsk;
                done = !visit(l.input, l.node, l.matched);
                break;
            case kScan:
                l.found = ScanKids(NodeRef(l.probe), l.kids, l.byte);
                if (l.found == kNoNode) {
                    done = true;
                    break;
                }
                if (l.kids > kNodeScan) {
                    __builtin_prefetch(&nodes_[l.found]);
                    l.phase = kStep;
                    break;
                }
                // The node was read by the scan: step at once.
                [[fallthrough]];
            case kStep:
                l.node = l.found;
                ++l.level;
                l.matched += nodes_[l.found].length;
                l.phase = kAsk;
                done = !visit(l.input, l.node, l.matched);
                break;
            }
            if (done) {
                lanes[i] = lanes[--active];
            } else {
                ++i;
            }
        }
    }
}

template <class Visit>
void ElimTree::ForEachNode(Visit visit, WorkBudget* budget) {
    if (budget == nullptr) budget = budget_;
    struct Frame {
        NodeRef node;
        uint32_t depth;  // end depth of the node's parent
    };
    std::vector<Frame> stack;
    auto pushRing = [&](NodeRef entry, uint32_t depth) {
        if (entry == kNoNode) return;
        NodeRef n = entry;
        do {
            stack.push_back(Frame{n, depth});
            n = nodes_[n].next;
        } while (n != entry);
    };
    pushRing(top_, 0);
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        const uint32_t depth = f.depth + nodes_[f.node].length;
        budget->Spend(1);
        visit(f.node, depth);
        pushRing(nodes_[f.node].child, depth);
    }
}

template <class Visit>
void ElimTree::ForEachNodeBottomUp(Visit visit, WorkBudget* budget) {
    if (budget == nullptr) budget = budget_;
    struct Frame {
        NodeRef node;
        NodeRef parent;
        uint32_t depth;  // end depth of the node
        bool expanded;
    };
    std::vector<Frame> stack;
    auto pushRing = [&](NodeRef entry, NodeRef parent, uint32_t depth) {
        if (entry == kNoNode) return;
        NodeRef n = entry;
        do {
            stack.push_back(Frame{n, parent, depth + nodes_[n].length, false});
            n = nodes_[n].next;
        } while (n != entry);
    };
    pushRing(top_, kNoNode, 0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (!f.expanded) {
            f.expanded = true;
            const Frame copy = f;
            pushRing(nodes_[copy.node].child, copy.node, copy.depth);
            continue;
        }
        const Frame done = f;
        stack.pop_back();
        budget->Spend(1);
        visit(done.node, done.depth, done.parent);
    }
}

// Every node of the trie, depth first in ring order: its level (0 at the
// top), start, length, count and state. Two tries built from one text are
// the same trie when their lists are equal, whatever their node numbers.
std::vector<uint32_t> ListTrie(const ElimTree& tree);

}  // namespace bookdb
