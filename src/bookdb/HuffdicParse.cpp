// HuffdicCompressor's phrase choice: the passes that build the trie, the
// scoring rule, the splitting parse, the encoding parse with its lookahead
// of three phrases, the phrase list and the elimination of weak phrases.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "bookdb/HuffdicCompressor.h"
#include "core/ReportStatus.h"
#include "platform/Memory.h"

namespace bookdb {
namespace {

constexpr int32_t kInfoPass = 61;
// Passes after which the rings are ordered again.
constexpr uint32_t kOrderAfterPass[] = {3, 5, 8, 15, 30, 100};
constexpr uint32_t kLookaheadSize = 8192;
constexpr uint32_t kLookaheadMask = kLookaheadSize - 1;
// Phrases shorter than this are looked at in short mode.
constexpr uint32_t kLongPhrase = 5;
// Phrases of this many bytes or more are stored as codes of shorter ones.
constexpr uint32_t kCodedPhrase = 10;
// Pairs of first and second matches scored per parse decision; the best
// within this count is taken.
constexpr uint32_t kPairsPerDecision = 2048;
// Third matches scored per parse decision (each costs a step); the pairs
// after the count is reached are not looked at.
constexpr uint32_t kThirdsPerDecision = 16 * kPairsPerDecision;
// Nodes followed down one path by the parses (a run of one byte value makes
// a chain of one-byte nodes as deep as the passes went).
constexpr uint32_t kWalkLimit = 1024;
// In the kept path of an offset (pathAt_): the levels in bits 32 to 43,
// the depth of the deepest node from bit 44 (0 when it does not fit).
constexpr uint32_t kPathLevelsMask = 0xFFF;
constexpr uint32_t kPathDepthShift = 44;
constexpr uint32_t kPathDepthLimit = 1u << 20;
static_assert(kWalkLimit <= kPathLevelsMask);
// The splitting parse walks the paths of this many offsets ahead in one
// batch (at most kAheadMatches matches kept), kAheadLanes walks at a time.
constexpr uint32_t kAheadBatch = 2048;
constexpr size_t kAheadMatches = size_t(1) << 18;
constexpr uint32_t kAheadLanes = 32;
// Groups of kAheadLanes offsets in a part of a batch walked on one thread at
// least.
constexpr uint32_t kAheadPartGroups = 16;
// A lane's row of matches, a line longer than the walk limit so that the
// rows' starts do not share cache sets.
constexpr uint32_t kLaneRow = kWalkLimit + 8;
// Slots of the set of nodes changed while a batch is used: at most one
// change a parse decision, and a batch lasts at most kAheadBatch decisions.
constexpr uint32_t kChangedBits = 13;
constexpr uint32_t kChangedSlots = 1u << kChangedBits;
// Batches kept for the decisions (the lookahead and a batch span at most
// six of kAheadBatch offsets), and the slots of the map of nodes split
// meanwhile.
constexpr uint32_t kKeptBatches = 8;
constexpr uint32_t kSplitBits = 10;
constexpr uint32_t kSplitSlots = 1u << kSplitBits;
// Match lists of passed offsets longer than this are freed.
constexpr size_t kKeptWalkCapacity = 64;
// The decoder follows coded phrases this deep.
constexpr uint32_t kMaxNesting = 31;

int64_t SaturatingAdd(int64_t a, int64_t b) {
    if (a == kInvalidScore || b == kInvalidScore) return kInvalidScore;
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : kInvalidScore + 1;
    return r == kInvalidScore ? kInvalidScore + 1 : r;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
    if (a == kInvalidScore) return kInvalidScore;
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : kInvalidScore + 1;
    return r == kInvalidScore ? kInvalidScore + 1 : r;
}

// The forward varint of the live-positions buffer: 7-bit groups, most
// significant first, bit 7 set on the last byte.
size_t PutVarint(uint32_t value, uint8_t* out) {
    uint8_t groups[5];
    size_t n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = groups[n - 1 - i];
    out[n - 1] |= 0x80;
    return n;
}

uint32_t GetVarint(const uint8_t* bytes, size_t& at, size_t end) {
    uint32_t value = 0;
    while (at < end) {
        const uint8_t b = bytes[at++];
        value = value << 7 | (b & 0x7F);
        if (b & 0x80) break;
    }
    return value;
}

// The term of a match of d bytes in the whole-text parse (long mode,
// squared gains, nothing selected) whose node has count g and state h: what
// ScoreTerm answers for it.
inline int64_t WholeTextTerm(int64_t g, int32_t h, int64_t d) {
    if (d < kLongPhrase) return 0;
    if (g <= 1 || h == -1) return kInvalidScore;
    const int64_t gain = g * d * d - 25 * g;
    return h > 0 ? gain : gain - (d + 5);
}

}  // namespace

void HuffdicCompressor::AddUse(NodeRef n, uint32_t depth) {
    if (usesKept_) {
        // The whole-text parse keeps the uses in the path nodes only; they
        // go to the trie when it ends (EndPathParse).
        PathNode& node = pathNodes_[n];
        if (node.state < 0 || node.state == INT32_MAX) return;
        if (node.state == 0) {
            ++(depth >= kLongPhrase ? longEpoch_ : shortEpoch_);
            node.state = 1;
            if (bestKept_) RaiseBest(n);
            return;
        }
        ++node.state;
        return;
    }
    ElimNode& node = tree_.Node(n);
    if (node.state < 0 || node.state == INT32_MAX) return;
    // A node's first use changes its score (ScoreOne tells used from
    // unused), and so the best matches kept by the parse: in long mode only
    // when the node is long (shorter ones score 0 there whatever their
    // state), in short mode only when it is short (short-mode matches are).
    if (node.state == 0) ++(depth >= kLongPhrase ? longEpoch_ : shortEpoch_);
    ++node.state;
    if (usePaths_) pathNodes_[n].state = node.state;
}

int64_t HuffdicSplitPenalty(uint32_t length) {
    const uint64_t k = length >> 10;
    if (k <= 2048) return int64_t(20 + ((45 * k) >> 9));
    return int64_t((100 * k + 3686400) / 19456);
}

bool HuffdicCompressor::BuildTree(uint32_t maxPass, bool layOutNext) {
    ElimTree& tree = tree_;
    // The grouped passes start from an empty trie.
    if (tree.Top() != kNoNode || tree.NodeNumber() != 0) return BuildTreeByPositions(maxPass);
    const uint32_t n = textLength_;
    // The live positions, grouped by the node each one reached in the last
    // pass (its string), in increasing order within a group: the order of
    // an MSD radix sort of the suffixes. A pass reads each group once, makes
    // the group's children in the order of their first occurrences (the
    // order in which passes over increasing positions make them) and splits
    // the group stably among them in place, so that no position looks up
    // its node, and the trie, counts, states, rings and steps are those of
    // the passes over increasing positions (BuildTreeByPositions). A pass
    // the budget would cut, or one that reaches the node limit, depends on
    // the order of the positions: it is run over increasing positions.
    struct Group {
        NodeRef node;    // reached in the last pass; once resolved, the parent
        uint32_t begin;  // first entry
        uint32_t size;   // entries
        uint32_t kids : 9;     // the children it makes this pass
        uint32_t top : 1;      // the node is at the top level
        uint32_t settled : 1;  // made by a grouped pass: never dropped, flags known
        uint32_t whole : 1;    // every occurrence the node counts is an entry
        // Bytes the node took from children merged into it, not yet added
        // to its length (a node out of the cache is written once).
        uint32_t grow : 20;
        // The passes to come in which every entry is known to go on with
        // the same byte.
        uint32_t run;
    };
    // Bytes read ahead per entry for such a run.
    constexpr uint32_t kRunAhead = 32;
    constexpr uint32_t kMostGrowth = (1u << 20) - 1;
    auto flush = [&](Group& g) {
        if (g.grow != 0) tree.Node(g.node).length += g.grow;
        g.grow = 0;
    };
    // Left uninitialised (every entry is written before it is read): no
    // pass of zeroes over fresh memory.
    std::unique_ptr<uint32_t[]> at(new (std::nothrow) uint32_t[std::max<uint32_t>(n, 1)]);  // positions
    // The byte before each (0 at 0), and the byte each extends by.
    std::unique_ptr<uint8_t[]> before(new (std::nothrow) uint8_t[std::max<uint32_t>(n, 1)]);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint32_t>(n, 1)]);
    std::vector<uint32_t> atSpare;
    std::vector<uint8_t> beforeSpare;
    std::vector<Group> groups, groupsNext;
    if (!at || !before || !bytes) return BuildTreeByPositions(maxPass);
    // Touched whole at once: large pages make that a fraction of the faults.
    platform::AdviseLargePages(at.get(), size_t(n) * sizeof(uint32_t));
    platform::AdviseLargePages(before.get(), n);
    platform::AdviseLargePages(bytes.get(), n);
    for (uint32_t p = 0; p < n; ++p) {
        at[p] = p;
        before[p] = p == 0 ? 0 : text_[p - 1];
    }
    if (n > 0) groups.push_back(Group{kNoNode, 0, n, 0, 0, 1, 0, 0, 0});
    tree.AllocateTables();
    // Every child is made from its parent: no lookups until the end.
    tree.SuspendIndex();
    // The pool takes its room at once, so that it is not copied while it
    // grows: room for a node per four bytes of text (natural text makes
    // about one per eight), within the node limit. Memory is touched only
    // as nodes come; a trie that needs more grows as before.
    tree.ReservePool(std::min<uint32_t>(tree.NodeLimit(), n / 4 + 1024));
    const uint64_t passBudget = budget_.limit / 16;
    uint32_t reportMark = 1, lastReported = 0, lastPass = 0;
    // Entries read ahead of the one at hand (random reads of the text).
    constexpr uint32_t kAhead = 48;
    // The children of the group at hand by byte: a byte belongs to this
    // group when its mark is the group's.
    uint64_t mark[256] = {}, group = 0;
    uint32_t slotOf[256], firstAt[256], countOf[256], offsetOf[256];
    int32_t stateOf[256];
    uint8_t byteOf[256];
    uint32_t ringOf[256];
    std::vector<std::pair<uint32_t, NodeRef>> ordered;  // a pass over increasing positions
    bool failed = false;
    tree.pass = 1;
    while (tree.pass < maxPass) {
        const uint32_t pass = tree.pass;
        if (pass == reportMark) {
            core::ReportInfo(kInfoPass, status_, int32_t(pass));
            lastReported = pass;
            reportMark *= 2;
        }
        // A string must fit the text: later positions die.
        const uint32_t lastStart = n >= pass ? n - pass : 0;
        // First the groups' parents, the bytes, the steps and the new nodes.
        uint64_t steps = 0, created = 0;
        uint32_t widest = 0;  // the largest group to split
        size_t live = 0;      // positions that go on
        bool inserted = false;
        for (Group& g : groups) {
            if (!g.settled) {
                // A string dropped by the last settle is gone, and with it
                // every way down to its extensions.
                if (tree.DroppedBySettle(g.node)) {
                    g.size = 0;
                    continue;
                }
                g.node = tree.ResolveSettled(g.node);
                const ElimNode& x = tree.Node(g.node);
                g.top = x.length == pass - 1;  // its label is its path
                g.whole = x.count == g.size;
                g.settled = 1;
            }
            uint32_t size = n >= pass ? g.size : 0;
            while (size > 0 && at[g.begin + size - 1] > lastStart) --size;
            if (size != g.size) g.whole = 0;
            g.size = size;
            if (size == 0) {
                flush(g);
                continue;
            }
            inserted = true;
            live += size;
            // The first string below a parent without children is made
            // without a lookup; every other one costs a step (all do at the
            // top level).
            steps += pass == 1 ? size : size - 1;
            if (g.run > 0 && g.whole) {
                // Known since an earlier pass: every entry goes on with the
                // same byte (the group merges its one child again).
                --g.run;
                g.kids = 1;
                ++created;
                continue;
            }
            g.run = 0;
            ++group;
            uint32_t kids = 0;
            const uint32_t end = g.begin + size;
            for (uint32_t i = g.begin; i < end; ++i) {
                // The groups lie one after the other: the prefetch runs
                // ahead across their ends (an entry of a group gone costs a
                // wasted prefetch, no more).
                if (i + kAhead < n) __builtin_prefetch(text_ + std::min(at[i + kAhead] + pass - 1, n - 1));
                const uint8_t c = text_[at[i] + pass - 1];
                bytes[i] = c;
                if (mark[c] != group) {
                    mark[c] = group;
                    ++kids;
                }
            }
            g.kids = kids;
            created += kids;
            if (kids > 1) widest = std::max(widest, size);
            if (kids == 1 && g.whole && g.node != kNoNode) {
                // The group merges its child. The next passes read the next
                // bytes of every entry while they agree: each entry's bytes
                // are read together here (a line of the text), not one
                // random read per entry and pass. The run stops before the
                // last entry would die at the end of the text.
                const uint32_t room = n - at[end - 1] - pass;  // the last entry ends at or before n - pass
                uint32_t run = std::min(room, kRunAhead);
                const uint8_t* first = text_ + at[g.begin] + pass;
                for (uint32_t i = g.begin + 1; i < end && run > 0; ++i) {
                    const uint8_t* other = text_ + at[i] + pass;
                    uint32_t j = 0;
                    while (j < run && other[j] == first[j]) ++j;
                    run = j;
                }
                g.run = run;
            }
        }
        const bool grouped =
            budget_.used + steps <= passBudget && uint64_t(tree.NodeNumber()) + created <= tree.NodeLimit();
        bool tablesChanged = false;
        // The room to split a group in: as large as the largest group split
        // after the first pass (a byte's count at most), not the text; or
        // the room to order the positions.
        try {
            if (grouped && pass > 1 && atSpare.size() < widest) {
                atSpare.resize(widest);
                beforeSpare.resize(widest);
            }
            if (!grouped) ordered.reserve(live);
        } catch (const std::bad_alloc&) {
            failed = true;
            break;
        }
        if (grouped) {
            groupsNext.clear();
            for (Group& g : groups) {
                if (g.size == 0) continue;
                const NodeRef q = g.node;
                const uint32_t level = q == kNoNode ? 0 : g.top ? 1 : 2;
                // A new node at level 0 or 1 changes the tables, whatever
                // becomes of it.
                tablesChanged = tablesChanged || level <= 1;
                if (g.kids == 1 && q != kNoNode && g.whole) {
                    // Every occurrence of the parent continues with one byte:
                    // the settle would merge the new node into it at once
                    // (a step). The parent takes the byte.
                    ++steps;
                    groupsNext.push_back(g);
                    if (++groupsNext.back().grow == kMostGrowth) flush(groupsNext.back());
                    continue;
                }
                flush(g);
                const uint32_t end = g.begin + g.size;
                ++group;
                uint32_t kids = 0;
                for (uint32_t i = g.begin; i < end; ++i) {
                    const uint8_t c = bytes[i];
                    const int32_t preceding = at[i] == 0 ? 0xEFFF : before[i];
                    if (mark[c] != group) {
                        mark[c] = group;
                        slotOf[c] = kids;
                        firstAt[kids] = at[i];
                        byteOf[kids] = c;
                        countOf[kids] = 0;
                        stateOf[kids] = preceding;
                        ++kids;
                    }
                    const uint32_t k = slotOf[c];
                    ++countOf[k];
                    if (stateOf[k] != preceding) stateOf[k] = -1;  // mixed
                }
                // The settle, played on the ring of the new children alone:
                // in the order they were made, each is unlinked (a step per
                // other node of the ring, when it is not alone), then
                // linked again after the ring's entry when its preceding
                // bytes differ (kept), or dropped (only ever part of a
                // longer string). Two or more children never merge (each
                // counts fewer than the parent). Only the kept ones are
                // made, in the ring order the settle leaves.
                // Linking each after the entry makes the ring c0, ck-1, ..., c1.
                uint32_t ring = 0;
                ringOf[ring++] = 0;
                for (uint32_t k = kids; k-- > 1;) ringOf[ring++] = k;
                steps += kids;
                for (uint32_t k = 0; k < kids; ++k) {
                    if (ring > 1) steps += ring - 1;
                    uint32_t at0 = 0;
                    while (ringOf[at0] != k) ++at0;
                    std::memmove(ringOf + at0, ringOf + at0 + 1, (ring - at0 - 1) * sizeof(ringOf[0]));
                    --ring;
                    if (stateOf[k] != -1) continue;
                    if (ring == 0) {
                        ringOf[ring++] = k;
                    } else {
                        std::memmove(ringOf + 2, ringOf + 1, (ring - 1) * sizeof(ringOf[0]));
                        ringOf[1] = k;
                        ++ring;
                    }
                }
                if (ring == 0) continue;
                // The ring's entry first, then each later node after it, in
                // reverse: the ring comes out in the settle's order.
                uint32_t offset = 0;
                for (uint32_t k = 0; k < kids; ++k) offsetOf[k] = UINT32_MAX;
                for (uint32_t j = 0; j < ring; ++j) {
                    const uint32_t k = ringOf[j == 0 ? 0 : ring - j];
                    const NodeRef r = tree.NewNode(firstAt[k] + pass - 1, 1, countOf[k], byteOf[k]);
                    tree.LinkChild(r, q);
                    groupsNext.push_back(Group{r, g.begin + offset, countOf[k], 0, q == kNoNode, 1, 1, 0, 0});
                    offsetOf[k] = g.begin + offset;
                    offset += countOf[k];
                }
                if (pass == 1) {
                    // The one group holds every position in order (entry i
                    // is position i): the kept ones are written in place.
                    for (uint32_t i = 0; i < end; ++i) {
                        uint32_t& to = offsetOf[slotOf[bytes[i]]];
                        if (to == UINT32_MAX) continue;
                        at[to] = i;
                        before[to] = i == 0 ? 0 : text_[i - 1];
                        ++to;
                    }
                } else if (kids > 1 || offset != g.size) {
                    uint32_t moved = 0;
                    for (uint32_t i = g.begin; i < end; ++i) {
                        uint32_t& to = offsetOf[slotOf[bytes[i]]];
                        if (to == UINT32_MAX) continue;
                        atSpare[to - g.begin] = at[i];
                        beforeSpare[to - g.begin] = before[i];
                        ++to;
                        ++moved;
                    }
                    std::memcpy(at.get() + g.begin, atSpare.data(), size_t(moved) * sizeof(uint32_t));
                    std::memcpy(before.get() + g.begin, beforeSpare.data(), moved);
                }
            }
            budget_.Spend(steps);
            groups.swap(groupsNext);
        } else {
            // The pass over increasing positions, as BuildTreeByPositions
            // runs it (its cut, its order of making nodes up to the limit).
            tree.ResumeIndex();
            tree.RefreshTables();
            for (Group& g : groups) flush(g);
            ordered.clear();
            for (const Group& g : groups)
                for (uint32_t i = g.begin; i < g.begin + g.size; ++i) ordered.emplace_back(at[i], g.node);
            std::sort(ordered.begin(), ordered.end());
            inserted = false;
            bool cut = false;
            size_t kept = 0;
            for (const auto& [p, q] : ordered) {
                const NodeRef r = q != kNoNode ? tree.InsertBelow(p, q) : tree.InsertNode(p, 0, kNoNode, 0);
                if (r != kNoNode) {
                    inserted = true;
                    ordered[kept++] = {p, r};
                }
                // The first pass looks at the budget every 4,096 positions.
                if (pass > 1 || (p & 0xFFF) == 0) cut = budget_.used > passBudget;
                if (cut) break;
            }
            if (cut) {
                // A pass cut short would leave partial counts: forget it.
                tree.DropPendingNodes();
                break;
            }
            tree.SuspendIndex();
            ordered.resize(kept);
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const auto& x, const auto& y) { return x.second < y.second; });
            groups.clear();
            for (size_t i = 0; i < ordered.size(); ++i) {
                const uint32_t p = ordered[i].first;
                at[i] = p;
                before[i] = p == 0 ? 0 : text_[p - 1];
                if (groups.empty() || groups.back().node != ordered[i].second) {
                    groups.push_back(Group{ordered[i].second, uint32_t(i), 0, 0, 0, 0, 0, 0, 0});
                }
                ++groups.back().size;
            }
        }
        const bool changed = tree.SettlePendingNodes() || tablesChanged;
        if (std::find(std::begin(kOrderAfterPass), std::end(kOrderAfterPass), pass) != std::end(kOrderAfterPass)) {
            tree.OrderSiblings();
        }
        // The grouped passes look nothing up: the tables are made when a
        // pass over positions needs them.
        if (changed && grouped) {
            tree.DeferTableRebuild();
        } else if (changed) {
            tree.RebuildTables();
        }
        lastPass = pass;
        ++tree.pass;
        if (!inserted || budget_.used > passBudget) break;
    }
    for (Group& g : groups) flush(g);
    at.reset();
    std::vector<uint32_t>().swap(atSpare);
    before.reset();
    std::vector<uint8_t>().swap(beforeSpare);
    bytes.reset();
    std::vector<Group>().swap(groups);
    std::vector<Group>().swap(groupsNext);
    std::vector<std::pair<uint32_t, NodeRef>>().swap(ordered);
    if (failed) {
        // Short of memory in the middle: the compressor gives up, as when
        // the positions cannot be had at the start.
        tree.ResumeIndex();
        tree.FreeTables();
        return false;
    }
    if (lastPass != lastReported && lastPass != 0) core::ReportInfo(kInfoPass, status_, int32_t(lastPass));
    tree.ReleaseRetired();
    tree.CompleteFirstLevel();
    // LayOut drops the child index at once: it is made only when lookups
    // may come before.
    if (!layOutNext) tree.ResumeIndex();
    tree.FreeTables();
    return true;
}

bool HuffdicCompressor::BuildTreeByPositions(uint32_t maxPass) {
    ElimTree& tree = tree_;
    const uint32_t n = textLength_;
    std::vector<uint8_t> live;
    std::vector<NodeRef> liveNodes;  // the node each live position reached
    // Room for one byte per position (positions a byte apart take one
    // byte each), so that the early passes, where nearly every position is
    // alive, continue from the nodes reached instead of walking again from
    // the top after an overflow. The trie is the same either way. The node
    // list gets room for every position at once (the first pass keeps
    // nearly all), so that it neither copies itself nor overshoots.
    try {
        live.resize(size_t(n) + 5);
        liveNodes.reserve(size_t(n) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    tree.AllocateTables();
    // Each later parse walks about as many nodes along the text as the
    // passes insert strings (both follow every position as deep as it
    // repeats), and about ten of them follow: the passes stop once they have
    // spent a sixteenth of the budget, with a shallower trie.
    const uint64_t passBudget = budget_.limit / 16;
    uint32_t reportMark = 1, lastReported = 0, lastPass = 0;
    size_t liveUsed = 0;
    bool fullScan = true;
    tree.pass = 1;
    while (tree.pass < maxPass) {
        const uint32_t pass = tree.pass;
        if (pass == reportMark) {
            core::ReportInfo(kInfoPass, status_, int32_t(pass));
            lastReported = pass;
            reportMark *= 2;
        }
        bool inserted = false, cut = false;
        uint64_t overflow = 0;
        size_t read = 0, written = 0;
        uint32_t position = 0, kept = 0, lastLive = 0;
        const bool hadLive = liveUsed > 0;
        const uint32_t lastStart = n >= pass ? n - pass : 0;
        // Positions still alive from the last pass, rewritten in place with
        // the node each one reached, so that the next pass starts there.
        // They are decoded a few entries ahead (the rewriting stays behind
        // the reading), so that the nodes and index slots they will touch
        // are on their way into the cache.
        size_t readNode = 0, writtenNode = 0;
        struct Ahead {
            uint32_t position;
            NodeRef reached;
        };
        // Two stages: the node reached (and the text byte), then the index
        // slot below the node it settled into.
        constexpr uint32_t kAhead = 16, kStage = 8, kAheadMask = 31;
        Ahead ahead[kAheadMask + 1];
        uint32_t head = 0, queued = 0, aheadPosition = 0;
        while ((queued > 0 || read < liveUsed) && !cut) {
            while (queued < kAhead && read < liveUsed) {
                aheadPosition += GetVarint(live.data(), read, liveUsed);
                const NodeRef reached = readNode < liveNodes.size() ? liveNodes[readNode++] : kNoNode;
                ahead[(head + queued++) & kAheadMask] = Ahead{aheadPosition, reached};
                tree.PrefetchNode(reached);
                // The byte that extends the string: positions far apart
                // each touch their own line of the text.
                if (uint64_t(aheadPosition) + pass <= n) __builtin_prefetch(text_ + aheadPosition + pass - 1);
            }
            if (queued > kStage) {
                const Ahead& later = ahead[(head + kStage) & kAheadMask];
                if (uint64_t(later.position) + pass <= n)
                    tree.PrefetchChildSlot(tree.ResolveSettled(later.reached), text_[later.position + pass - 1]);
            }
            const Ahead entry = ahead[head];
            head = (head + 1) & kAheadMask;
            --queued;
            position = entry.position;
            const NodeRef reached = entry.reached;
            lastLive = position;
            if (n < pass || position > lastStart) continue;
            // A string dropped by the last settle is gone from the trie, and
            // so is every way down to its extension: the position dies.
            if (tree.DroppedBySettle(reached)) continue;
            const NodeRef q = tree.ResolveSettled(reached);
            const NodeRef r = q != kNoNode ? tree.InsertBelow(position, q) : tree.InsertNode(position, 0, kNoNode, 0);
            if (r != kNoNode) {
                inserted = true;
                written += PutVarint(position - kept, live.data() + written);
                liveNodes[writtenNode++] = r;
                kept = position;
            }
            cut = budget_.used > passBudget;
        }
        liveUsed = written;
        liveNodes.resize(writtenNode);
        if (fullScan && n >= pass && !cut) {
            for (uint32_t p = hadLive ? lastLive + 1 : 0; p <= lastStart && !cut; ++p) {
                const NodeRef r = tree.InsertNode(p, 0, kNoNode, 0);
                if (r == kNoNode) continue;
                inserted = true;
                if (live.size() - written >= 5) {
                    written += PutVarint(p - kept, live.data() + written);
                    liveNodes.push_back(r);
                    kept = p;
                } else {
                    ++overflow;
                }
                if ((p & 0xFFF) == 0) cut = budget_.used > passBudget;
            }
            liveUsed = written;
        }
        if (cut) {
            // A pass cut short would leave partial counts: forget it.
            tree.DropPendingNodes();
            break;
        }
        const bool changed = tree.SettlePendingNodes();
        if (std::find(std::begin(kOrderAfterPass), std::end(kOrderAfterPass), pass) != std::end(kOrderAfterPass)) {
            tree.OrderSiblings();
        }
        if (changed) tree.RebuildTables();
        lastPass = pass;
        fullScan = overflow > 0;
        ++tree.pass;
        if (!inserted || budget_.used > passBudget) break;
    }
    if (lastPass != lastReported && lastPass != 0) core::ReportInfo(kInfoPass, status_, int32_t(lastPass));
    tree.ReleaseRetired();
    tree.CompleteFirstLevel();
    tree.FreeTables();
    return true;
}

int64_t HuffdicCompressor::ScoreMatches(const MatchCandidate* matches, uint32_t n, bool subtract, int64_t penalty,
                                        bool square, bool shortMode, bool selected) const {
    int64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t term = ScoreOne(matches[i], square, shortMode, selected);
        if (term == kInvalidScore) return kInvalidScore;
        total = SaturatingAdd(total, term);
    }
    return subtract ? SaturatingSub(total, penalty) : total;
}

void HuffdicCompressor::SplitByParse(int64_t penalty) {
    DropPaths();
    ElimTree& tree = tree_;
    const uint32_t n = textLength_;
    // Each offset's deepest node as its batch walk found it, for IndexPaths
    // (see splitWalks_): a laid-out trie changes its version at each split.
    bool recordWalks = reuseSplitWalks_ && tree.LaidOut();
    auto stopRecording = [&] {
        std::vector<uint64_t>().swap(splitWalks_);
        std::vector<uint32_t>().swap(splitSerial_);
        recordWalks = false;
    };
    if (recordWalks) {
        try {
            splitWalks_.reserve(n);
            platform::AdviseLargePages(splitWalks_.data(), size_t(n) * sizeof(uint64_t));
            splitWalks_.assign(n, kUnwalked);
            splitSerial_.assign(tree.PoolSize(), 0);
        } catch (const std::bad_alloc&) {
            stopRecording();
        }
    }
    std::vector<MatchCandidate> ahead(kLookaheadSize);
    std::vector<int64_t> aheadScore(kLookaheadSize);
    uint32_t aheadStart = 0, aheadCount = 0, fill = 0;
    tree.AllocateTables();
    tree.RebuildTables();

    // The lookahead of an offset is its best node-end match along its path
    // as the trie stands when the parse reaches it (fill). Paths are walked
    // ahead of that, a batch of offsets at a time and many walks at once,
    // and scored in one sweep. A batch's value of an offset is taken when
    // no node of its path changed since the batch was walked: a node split
    // (the path can take another shape) or first used (its score rises);
    // other offsets are walked again then. The steps of each walk are spent
    // when the offset is filled, as the walk made then would spend them.
    // The last few batches stay, so that a decision can follow the path
    // of its offset from there too, when no node of it was split since.
    struct AheadPath {
        uint32_t from;   // its matches in `matches`
        uint32_t size;
        uint32_t steps;  // what its walk spends
        uint32_t length;
        int64_t score;
        bool pastEnd;    // the walk ended at a node past the text's end
    };
    struct AheadBatch {
        uint32_t start = 0, end = 0;
        uint64_t serial = 0;
        std::vector<PathStep> matches;
        std::vector<AheadPath> paths;
    };
    std::vector<AheadBatch> batches(kKeptBatches);
    uint64_t serial = 0;
    AheadBatch* batch = &batches[0];
    // The nodes split while batches are kept, with the serial of the last
    // batch walked before (an open-addressed map); a batch before
    // `splitsFrom` is not used for decisions.
    struct SplitMark {
        NodeRef node;
        uint64_t serial;
    };
    std::vector<SplitMark> splits(kSplitSlots, SplitMark{kNoNode, 0});
    uint32_t splitCount = 0;
    uint64_t splitsFrom = 1;
    auto noteSplit = [&](NodeRef x) {
        if (splitCount >= kSplitSlots / 4) {
            std::fill(splits.begin(), splits.end(), SplitMark{kNoNode, 0});
            splitCount = 0;
            splitsFrom = serial + 1;
            return;
        }
        for (uint32_t k = (x * 0x9E3779B1u) >> (32 - kSplitBits);; k = (k + 1) & (kSplitSlots - 1)) {
            if (splits[k].node == x || splits[k].node == kNoNode) {
                splitCount += splits[k].node == kNoNode;
                splits[k] = SplitMark{x, serial};
                return;
            }
        }
    };
    auto splitSince = [&](NodeRef x, uint64_t since) {
        for (uint32_t k = (x * 0x9E3779B1u) >> (32 - kSplitBits);; k = (k + 1) & (kSplitSlots - 1)) {
            if (splits[k].node == x) return splits[k].serial >= since;
            if (splits[k].node == kNoNode) return false;
        }
    };
    // The nodes changed since the batch was walked (an open-addressed set).
    std::vector<NodeRef> changed(kChangedSlots, kNoNode);
    std::vector<uint32_t> changedSlots;
    bool allChanged = false;
    auto noteChange = [&](NodeRef x) {
        if (allChanged) return;
        if (changedSlots.size() >= kChangedSlots / 4) {
            allChanged = true;
            return;
        }
        for (uint32_t k = (x * 0x9E3779B1u) >> (32 - kChangedBits);; k = (k + 1) & (kChangedSlots - 1)) {
            if (changed[k] == x) return;
            if (changed[k] == kNoNode) {
                changed[k] = x;
                changedSlots.push_back(k);
                return;
            }
        }
    };
    auto isChanged = [&](NodeRef x) {
        for (uint32_t k = (x * 0x9E3779B1u) >> (32 - kChangedBits);; k = (k + 1) & (kChangedSlots - 1)) {
            if (changed[k] == x) return true;
            if (changed[k] == kNoNode) return false;
        }
    };
    // A batch is walked in parts, each of whole groups of kAheadLanes
    // offsets, on the worker threads; each part keeps its own rows and
    // lists, read and scored against the trie as it stands (nothing changes
    // it while a batch is walked), and the parts are joined in order. The
    // batch ends at the first group that finds it holding kAheadMatches
    // matches or more, as one walk over the whole batch would end it; a
    // part ends at the first group that finds that part alone holding that
    // many, which is never before the batch's end. After a batch cut short
    // so, the next is walked in one part (no part walks far past the cut).
    struct AheadPart {
        uint32_t start = 0, end = 0;
        std::vector<PathStep> matches;
        std::vector<AheadPath> paths;
        std::vector<PathStep> laneSteps;
    };
    std::vector<AheadPart> parts;
    bool lastCut = false;
    auto walkPart = [&](AheadPart& part) {
        std::vector<PathStep>& matches = part.matches;
        std::vector<AheadPath>& paths = part.paths;
        matches.clear();
        paths.clear();
        if (part.laneSteps.empty()) part.laneSteps.resize(size_t(kAheadLanes) * kLaneRow);
        PathStep* laneSteps = part.laneSteps.data();
        uint32_t laneAt[kAheadLanes], laneSize[kAheadLanes];
        bool laneEnd[kAheadLanes];
        uint32_t at = part.start;
        const uint32_t last = part.end;
        WorkBudget scratch;
        while (at < last && matches.size() < kAheadMatches) {
            const uint32_t count = std::min(kAheadLanes, last - at);
            for (uint32_t i = 0; i < count; ++i) {
                laneAt[i] = at + i;
                laneSize[i] = 0;
                laneEnd[i] = false;
            }
            tree.WalkPaths(
                laneAt, count,
                [&](uint32_t i, NodeRef node, uint32_t m) {
                    if (uint64_t(laneAt[i]) + m > n) {
                        laneEnd[i] = true;
                        return false;
                    }
                    laneSteps[size_t(i) * kLaneRow + laneSize[i]] = PathStep{node, m};
                    return ++laneSize[i] < kWalkLimit;
                },
                &scratch);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t size = laneSize[i];
                const PathStep* steps = laneSteps + size_t(i) * kLaneRow;
                // One step a look: every node reached but one that ends the
                // walk at the limit is followed by another look.
                paths.push_back(AheadPath{uint32_t(matches.size()), size, 1 + size - (size == kWalkLimit ? 1 : 0), 0,
                                          kInvalidScore, laneEnd[i]});
                matches.insert(matches.end(), steps, steps + size);
            }
            at += count;
        }
        part.end = at;
        if (recordWalks) {
            // Only this part's own offsets are written.
            uint64_t* walked = splitWalks_.data() + part.start;
            for (size_t k = 0; k < paths.size(); ++k) {
                const AheadPath& a = paths[k];
                walked[k] = a.pastEnd ? kUnwalked
                                      : uint64_t(serial) << 32 | (a.size == 0 ? kNoNode : matches[a.from + a.size - 1].node);
            }
        }
        // The scores, the nodes fetched a few matches ahead.
        constexpr uint32_t kFetchAhead = 32;
        for (AheadPath& a : paths) {
            for (uint32_t k = a.from; k < a.from + a.size; ++k) {
                if (k + kFetchAhead < matches.size()) tree.PrefetchNode(matches[k + kFetchAhead].node);
                const MatchCandidate c{matches[k].node, matches[k].length, 0, 0};
                const int64_t score = ScoreOne(c, false, false, false);
                if (score > a.score) {
                    a.score = score;
                    a.length = c.length;
                }
            }
        }
    };
    auto walkBatch = [&](uint32_t first) {
        for (uint32_t k : changedSlots) changed[k] = kNoNode;
        changedSlots.clear();
        allChanged = false;
        ++serial;
        if (recordWalks && serial >= UINT32_MAX) {
            // Serials past 32 bits (never with a text under 4 GB): nothing
            // more is kept.
            stopRecording();
        }
        batch = &batches[serial % kKeptBatches];
        batch->serial = serial;
        std::vector<PathStep>& matches = batch->matches;
        std::vector<AheadPath>& paths = batch->paths;
        matches.clear();
        paths.clear();
        batch->start = first;
        const uint32_t last = uint32_t(std::min<uint64_t>(n, uint64_t(first) + kAheadBatch));
        const uint32_t groups = (last - first + kAheadLanes - 1) / kAheadLanes;
        const uint32_t partCount =
            lastCut ? 1 : std::clamp<uint32_t>(groups / kAheadPartGroups, 1, pool_.Threads());
        if (parts.size() < partCount) parts.resize(partCount);
        for (uint32_t p = 0; p < partCount; ++p) {
            parts[p].start = uint32_t(std::min<uint64_t>(last, first + uint64_t(groups * p / partCount) * kAheadLanes));
            parts[p].end =
                uint32_t(std::min<uint64_t>(last, first + uint64_t(groups * (p + 1) / partCount) * kAheadLanes));
        }
        pool_.Run(partCount, [&](uint32_t p) { walkPart(parts[p]); });
        // Joined in order, group by group, up to the batch's end.
        uint32_t end = last;
        for (uint32_t p = 0; p < partCount; ++p) {
            AheadPart& part = parts[p];
            const uint32_t walked = uint32_t(part.paths.size());
            const size_t base = matches.size();
            auto before = [&](uint32_t k) -> size_t { return k < walked ? part.paths[k].from : part.matches.size(); };
            uint32_t take = 0;
            while (take < walked && base + before(take) < kAheadMatches)
                take += std::min(kAheadLanes, walked - take);
            const size_t taken = before(take);
            if (p == 0) {
                // The first part's lists become the batch's (the batch's
                // old ones are the part's room next time).
                matches.swap(part.matches);
                paths.swap(part.paths);
                matches.resize(taken);
                paths.resize(take);
            } else {
                for (uint32_t k = 0; k < take; ++k) {
                    paths.push_back(part.paths[k]);
                    paths.back().from += uint32_t(base);
                }
                matches.insert(matches.end(), part.matches.begin(), part.matches.begin() + taken);
            }
            if (base + taken >= kAheadMatches) {
                // A part never stops before this (see above).
                end = part.start + take;
                break;
            }
        }
        batch->end = end;
        lastCut = end < last;
    };

    uint32_t pos = 0;
    while (pos < n && !budget_.Exhausted()) {
        // The best node-end match of every position ahead, computed once.
        if (aheadCount < kLookaheadSize && fill < n) {
            const uint32_t count = std::min(kLookaheadSize - aheadCount, n - fill);
            const uint32_t firstSlot = aheadStart + aheadCount;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t q = fill + i;
                if (q < batch->start || q >= batch->end) walkBatch(q);
                const AheadPath& a = batch->paths[q - batch->start];
                bool same = !allChanged;
                if (same && !changedSlots.empty()) {
                    const PathStep* steps = batch->matches.data() + a.from;
                    for (uint32_t k = 0; k < a.size && same; ++k) same = !isChanged(steps[k].node);
                }
                const uint32_t slot = (firstSlot + i) & kLookaheadMask;
                ahead[slot] = MatchCandidate{kNoNode, 0, 0, 0};
                aheadScore[slot] = kInvalidScore;
                if (same) {
                    budget_.Spend(a.steps);
                    aheadScore[slot] = a.score;
                    if (a.score != kInvalidScore) ahead[slot].length = a.length;
                } else {
                    uint32_t depth = 0;
                    tree.WalkPaths(&q, 1, [&](uint32_t, NodeRef node, uint32_t m) {
                        if (uint64_t(q) + m > n) return false;
                        const MatchCandidate c{node, m, 0, 0};
                        const int64_t score = ScoreOne(c, false, false, false);
                        if (score > aheadScore[slot]) {
                            aheadScore[slot] = score;
                            ahead[slot] = c;
                        }
                        return ++depth < kWalkLimit;
                    });
                }
                ahead[slot].score = int32_t(std::clamp<int64_t>(aheadScore[slot], INT32_MIN, INT32_MAX));
            }
            aheadCount += count;
            fill += count;
        }
        struct Choice {
            NodeRef node = kNoNode;
            uint32_t level = 0;
            uint32_t j = 0;
            uint32_t length = 0;
            int64_t score = kInvalidScore;
            uint64_t reach = 0;
        } mid, end;
        // The walk of repeated Descend calls (the same nodes and steps):
        // the path walked ahead when none of its nodes was split since, or
        // a walk of the compact walk nodes.
        const AheadPath* kept = nullptr;
        const PathStep* keptSteps = nullptr;
        for (const AheadBatch& b : batches) {
            if (b.serial < splitsFrom || pos < b.start || pos >= b.end) continue;
            const AheadPath& a = b.paths[pos - b.start];
            if (a.pastEnd) break;
            const PathStep* steps = b.matches.data() + a.from;
            bool same = true;
            for (uint32_t k = 0; k < a.size && same; ++k) same = !splitSince(steps[k].node, b.serial);
            if (same) {
                kept = &a;
                keptSteps = steps;
                for (uint32_t k = 0; k < a.size; ++k) tree.PrefetchNode(steps[k].node);
            }
            break;
        }
        uint32_t m = 0, level = 0;
        auto visit = [&](NodeRef x, uint32_t matched) {
            ++level;
            const uint32_t label = matched - m;
            budget_.Spend(label);
            // The bytes of the label that lie in the text.
            const bool pastEnd = uint64_t(pos) + m + label > n;
            uint32_t lastJ = pastEnd ? n - pos - m : label;
            // A node that cannot be a phrase scores INVALID from 5 bytes on:
            // only its first few bytes can be a choice.
            const ElimNode& xn = tree.Node(x);
            if (xn.count <= 1 || xn.state == -1) lastJ = std::min(lastJ, m >= kLongPhrase - 1 ? 0 : kLongPhrase - 1 - m);
            for (uint32_t j = 1; j <= lastJ; ++j) {
                const uint32_t i = m + j;
                const MatchCandidate c{x, i, 0, 0};
                int64_t score = ScoreMatches(&c, 1, j < label, penalty, false, false, false);
                uint64_t reach = i;
                if (i < aheadCount) {
                    const uint32_t slot = (aheadStart + i) & kLookaheadMask;
                    score = SaturatingAdd(score, aheadScore[slot]);
                    reach += ahead[slot].length;
                }
                Choice& best = j < label ? mid : end;
                if (score > best.score) {
                    best.node = x;
                    best.level = level - 1;
                    best.j = j;
                    best.length = i;
                    best.score = score;
                    best.reach = reach;
                }
            }
            if (pastEnd) return false;
            m += label;
            return level < kWalkLimit;
        };
        if (kept != nullptr) {
            budget_.Spend(kept->steps);
            for (uint32_t k = 0; k < kept->size && visit(keptSteps[k].node, keptSteps[k].length); ++k) {
            }
        } else {
            tree.WalkPaths(&pos, 1, [&](uint32_t, NodeRef x, uint32_t matched) { return visit(x, matched); });
        }
        uint32_t advance = 1;
        NodeRef y = kNoNode;
        if (mid.node != kNoNode && mid.score > end.score && mid.reach > end.reach) {
            y = tree.SplitEdge(mid.node, mid.j);
        }
        if (y != kNoNode) {
            noteChange(mid.node);
            noteSplit(mid.node);
            if (recordWalks) {
                if (mid.node >= splitSerial_.size()) splitSerial_.resize(tree.PoolSize(), 0);
                splitSerial_[mid.node] = uint32_t(serial);
            }
            // The edge is split: the head keeps j bytes and counts as used.
            tree.Node(mid.node).state = 1;
            if (mid.level == 0) tree.RebuildTables();
            advance = mid.length;
        } else if (end.node != kNoNode) {
            if (tree.Node(end.node).state == 0) noteChange(end.node);
            AddUse(end.node, end.length);
            advance = end.length;
        }
        advance = std::max<uint32_t>(advance, 1);
        pos += advance;
        if (advance >= aheadCount) {
            aheadStart = 0;
            aheadCount = 0;
            fill = std::max(fill, pos);
        } else {
            aheadStart = (aheadStart + advance) & kLookaheadMask;
            aheadCount -= advance;
        }
    }
    tree.FreeTables();
    splitWalksVersion_ = tree.LayoutVersion();
}

void HuffdicCompressor::SplitByParseByWalks(int64_t penalty) {
    DropPaths();
    ElimTree& tree = tree_;
    const uint32_t n = textLength_;
    std::vector<MatchCandidate> ahead(kLookaheadSize);
    std::vector<int64_t> aheadScore(kLookaheadSize);
    uint32_t aheadStart = 0, aheadCount = 0, fill = 0;
    std::vector<uint32_t> fillAt, fillDepth;
    tree.AllocateTables();
    tree.RebuildTables();
    uint32_t pos = 0;
    while (pos < n && !budget_.Exhausted()) {
        // The best node-end match of every position ahead, computed once.
        if (aheadCount < kLookaheadSize && fill < n) {
            const uint32_t count = std::min(kLookaheadSize - aheadCount, n - fill);
            fillAt.resize(count);
            fillDepth.assign(count, 0);
            for (uint32_t i = 0; i < count; ++i) {
                fillAt[i] = fill + i;
                const uint32_t slot = (aheadStart + aheadCount + i) & kLookaheadMask;
                ahead[slot] = MatchCandidate{kNoNode, 0, 0, 0};
                aheadScore[slot] = kInvalidScore;
            }
            const uint32_t firstSlot = aheadStart + aheadCount;
            tree.WalkPaths(fillAt.data(), count, [&](uint32_t i, NodeRef node, uint32_t m) {
                if (uint64_t(fillAt[i]) + m > n) return false;
                const MatchCandidate c{node, m, 0, 0};
                // ScoreMatches of one match without the penalty: its term.
                const int64_t score = ScoreOne(c, false, false, false);
                const uint32_t slot = (firstSlot + i) & kLookaheadMask;
                if (score > aheadScore[slot]) {
                    aheadScore[slot] = score;
                    ahead[slot] = c;
                }
                return ++fillDepth[i] < kWalkLimit;
            });
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t slot = (firstSlot + i) & kLookaheadMask;
                ahead[slot].score = int32_t(std::clamp<int64_t>(aheadScore[slot], INT32_MIN, INT32_MAX));
            }
            aheadCount += count;
            fill += count;
        }
        struct Choice {
            NodeRef node = kNoNode;
            uint32_t level = 0;
            uint32_t j = 0;
            uint32_t length = 0;
            int64_t score = kInvalidScore;
            uint64_t reach = 0;
        } mid, end;
        TrieCursor cursor;
        uint32_t m = 0;
        while (cursor.level < kWalkLimit && tree.Descend(pos, m, cursor)) {
            const NodeRef x = cursor.node;
            const uint32_t label = tree.Node(x).length;
            budget_.Spend(label);
            // The bytes of the label that lie in the text.
            const bool pastEnd = uint64_t(pos) + m + label > n;
            uint32_t lastJ = pastEnd ? n - pos - m : label;
            // A node that cannot be a phrase scores INVALID from 5 bytes on:
            // only its first few bytes can be a choice.
            const ElimNode& xn = tree.Node(x);
            if (xn.count <= 1 || xn.state == -1) lastJ = std::min(lastJ, m >= kLongPhrase - 1 ? 0 : kLongPhrase - 1 - m);
            for (uint32_t j = 1; j <= lastJ; ++j) {
                const uint32_t i = m + j;
                const MatchCandidate c{x, i, 0, 0};
                int64_t score = ScoreMatches(&c, 1, j < label, penalty, false, false, false);
                uint64_t reach = i;
                if (i < aheadCount) {
                    const uint32_t slot = (aheadStart + i) & kLookaheadMask;
                    score = SaturatingAdd(score, aheadScore[slot]);
                    reach += ahead[slot].length;
                }
                Choice& best = j < label ? mid : end;
                if (score > best.score) {
                    best.node = x;
                    best.level = cursor.level - 1;
                    best.j = j;
                    best.length = i;
                    best.score = score;
                    best.reach = reach;
                }
            }
            if (pastEnd) break;
            m += label;
        }
        uint32_t advance = 1;
        NodeRef y = kNoNode;
        if (mid.node != kNoNode && mid.score > end.score && mid.reach > end.reach) {
            y = tree.SplitEdge(mid.node, mid.j);
        }
        if (y != kNoNode) {
            // The edge is split: the head keeps j bytes and counts as used.
            tree.Node(mid.node).state = 1;
            if (mid.level == 0) tree.RebuildTables();
            advance = mid.length;
        } else if (end.node != kNoNode) {
            AddUse(end.node, end.length);
            advance = end.length;
        }
        advance = std::max<uint32_t>(advance, 1);
        pos += advance;
        if (advance >= aheadCount) {
            aheadStart = 0;
            aheadCount = 0;
            fill = std::max(fill, pos);
        } else {
            aheadStart = (aheadStart + advance) & kLookaheadMask;
            aheadCount -= advance;
        }
    }
    tree.FreeTables();
}

bool HuffdicCompressor::EncodeText(bool write) {
    ResetRecordSourceSizes();
    tree_.AllocateTables();
    tree_.RebuildTables();
    usePaths_ = BeginPathParse();
    usesKept_ = usePaths_;
    bestKept_ = usesKept_ && BeginBestOfPaths();
    bool failed = false;
    if (usePaths_ && blocks_ != 0) {
        // The paths not walked yet are walked by the other threads while
        // the parse runs (it walks a block itself when it gets there
        // first). A parse that ends early leaves the blocks nobody took.
        blocksStop_.store(false, std::memory_order_relaxed);
        const uint32_t workers = std::max(1u, pool_.Threads() - 1);
        pool_.RunBeside(
            workers, [this](uint32_t) { WalkBlocksAhead(); },
            [&] {
                try {
                    failed = EncodeRange(0, textLength_, kNoNode, true, false, false, write);
                } catch (...) {
                    blocksStop_.store(true, std::memory_order_relaxed);
                    throw;
                }
                if (failed || budget_.Exhausted()) blocksStop_.store(true, std::memory_order_relaxed);
            });
        SettleBlocks();
    } else {
        failed = EncodeRange(0, textLength_, kNoNode, true, false, false, write);
    }
    bestKept_ = false;
    if (usesKept_) {
        const uint32_t nodes = tree_.PoolSize();
        for (NodeRef n = 1; n < nodes; ++n) tree_.Node(n).state = pathNodes_[n].state;
    }
    usesKept_ = false;
    usePaths_ = false;
    tree_.FreeTables();
    return failed;
}

bool HuffdicCompressor::PathsIndexed() const {
    return pathsKept_ && tree_.LaidOut() && tree_.LayoutVersion() == pathsVersion_ &&
           pathNodes_.size() == tree_.PoolSize() && pathAt_.size() == textLength_;
}

void HuffdicCompressor::DropPaths() {
    pathsKept_ = false;
    usePaths_ = false;
    usesKept_ = false;
    std::vector<PathNode>().swap(pathNodes_);
    std::vector<uint64_t>().swap(scorable_);
    std::vector<PathUp>().swap(pathUp_);
    std::vector<PathStep>().swap(pathSteps_);
    std::vector<uint64_t>().swap(pathAt_);
    std::vector<PathOf>().swap(pathOf_);
    blockState_.reset();
    blocks_ = 0;
    std::vector<NodeRef>().swap(chains_);
    std::vector<int64_t>().swap(pathBest_);
    std::vector<NodeRef>().swap(bestStack_);
    std::vector<uint64_t>().swap(splitWalks_);
    std::vector<uint32_t>().swap(splitSerial_);
    std::vector<NodeAt>().swap(topDown_);
    std::vector<NodeAt>().swap(bottomUp_);
    ordersKept_ = false;
}

bool HuffdicCompressor::NodeOrders() {
    if (!keepOrders_ || !tree_.LaidOut()) return false;
    if (ordersKept_ && ordersVersion_ == tree_.LayoutVersion()) return true;
    ordersKept_ = false;
    // Made by the walks themselves, paying nothing (each use of the orders
    // pays what the walk would).
    WorkBudget unpaid;
    tree_.SetBudget(&unpaid);
    try {
        topDown_.clear();
        bottomUp_.clear();
        topDown_.reserve(tree_.PoolSize());
        bottomUp_.reserve(tree_.PoolSize());
        tree_.ForEachNode([&](NodeRef node, uint32_t depth) { topDown_.push_back(NodeAt{node, depth}); });
        tree_.ForEachNodeBottomUp(
            [&](NodeRef node, uint32_t depth, NodeRef) { bottomUp_.push_back(NodeAt{node, depth}); });
    } catch (const std::bad_alloc&) {
        tree_.SetBudget(&budget_);
        std::vector<NodeAt>().swap(topDown_);
        std::vector<NodeAt>().swap(bottomUp_);
        return false;
    }
    tree_.SetBudget(&budget_);
    ordersVersion_ = tree_.LayoutVersion();
    ordersKept_ = true;
    return true;
}

bool HuffdicCompressor::IndexPaths(uint64_t copyLimit, bool walkAll) {
    // The splitting parse's walks, when the trie kept the shape it left.
    std::vector<uint64_t> splitWalks;
    std::vector<uint32_t> splitSerial;
    if (walkAll && reuseSplitWalks_ && splitWalks_.size() == textLength_ && textLength_ != 0 &&
        splitWalksVersion_ == tree_.LayoutVersion()) {
        splitWalks.swap(splitWalks_);
        splitSerial.swap(splitSerial_);
    }
    DropPaths();
    splitSerial_.swap(splitSerial);
    if (!tree_.LaidOut()) return false;
    const uint32_t nodes = tree_.PoolSize();
    // At most 16 bytes a text byte and 32 MB besides: 8 a text byte for
    // the offsets, 32 a node while the paths are made, 8 a path entry
    // copied. A trie of more nodes than that allows is walked instead.
    const uint64_t room = 16 * uint64_t(textLength_) + (32u << 20);
    const uint64_t fixed = 8 * uint64_t(textLength_) + 32 * uint64_t(nodes);
    if (fixed > room) return false;
    std::vector<PathOf>& pathOf = pathOf_;
    std::vector<NodeRef> queue;
    // Fresh buffers touched whole at once: large pages make that a fraction
    // of the faults.
    auto fresh = [](auto& buffer, size_t size, auto value) {
        buffer.reserve(size);
        platform::AdviseLargePages(buffer.data(), size * sizeof(value));
        buffer.assign(size, value);
    };
    try {
        fresh(pathNodes_, nodes, PathNode{0, 0, 0});
        fresh(pathUp_, nodes, PathUp{kNoNode, 0});
        if (!splitWalks.empty()) {
            pathAt_.swap(splitWalks);
        } else {
            fresh(pathAt_, textLength_, kUnwalked);
        }
        chains_.assign(size_t(kWalkBatch) * kWalkLimit, kNoNode);
        fresh(pathOf, nodes, PathOf{0, 0});
        queue.reserve(nodes);
    } catch (const std::bad_alloc&) {
        DropPaths();
        return false;
    }
    // Parents and end depths, parents first: a laid-out node's children
    // are the `kids` nodes from `child` on.
    if (tree_.Top() != kNoNode) {
        NodeRef t = tree_.Top();
        do {
            pathUp_[t] = PathUp{kNoNode, tree_.Node(t).length};
            queue.push_back(t);
            t = tree_.Node(t).next;
        } while (t != tree_.Top() && queue.size() < nodes);
    }
    const uint32_t topKids = uint32_t(queue.size());
    for (size_t i = 0; i < queue.size(); ++i) {
        const NodeRef p = queue[i];
        const ElimNode& x = tree_.Node(p);
        for (uint32_t k = 0; k < x.kids && x.child != kNoNode; ++k) {
            const NodeRef c = x.child + k;
            pathUp_[c] = PathUp{p, pathUp_[p].depth + tree_.Node(c).length};
            queue.push_back(c);
        }
    }
    // By node, the serial of the last split of a node on its path from the
    // top (itself included), parents first: a walk of the splitting parse
    // that reached the node is valid when its batch came after that.
    if (!splitSerial_.empty()) {
        splitSerial_.resize(nodes, 0);
        for (const NodeRef x : queue) {
            const NodeRef p = pathUp_[x].parent;
            if (p != kNoNode) splitSerial_[x] = std::max(splitSerial_[x], splitSerial_[p]);
        }
    }
    // Each node's path, top down, in one array. A node's path is its
    // parent's with the node appended: visited depth first, a first child
    // comes right after its parent and extends the parent's copy in place;
    // other nodes copy the path. Nodes past the walk limit never end a
    // walk; nodes past the cap on the array's size keep no copy (their
    // walks follow the parents). Sized by a first count.
    const uint64_t cap = std::min<uint64_t>({(room - fixed) / sizeof(PathStep), copyLimit, UINT32_MAX});
    uint64_t total = 0;
    for (const bool fill : {false, true}) {
        if (fill) {
            try {
                pathSteps_.reserve(size_t(std::min(total, cap)));
            } catch (const std::bad_alloc&) {
                DropPaths();
                return false;
            }
        }
        std::vector<PathStep> path;
        std::vector<std::pair<NodeRef, uint32_t>> stack;  // node, level
        for (uint32_t k = topKids; k-- > 0;) stack.emplace_back(queue[k], 1);
        uint64_t size = 0, lastFrom = 0;
        NodeRef last = kNoNode;
        while (!stack.empty()) {
            const auto [x, level] = stack.back();
            stack.pop_back();
            path.resize(level - 1);
            path.push_back(PathStep{x, pathUp_[x].depth});
            const bool extend = last != kNoNode && last == pathUp_[x].parent && size == lastFrom + level - 1;
            const uint64_t need = extend ? 1 : level;
            if (fill && size + need > cap) {
                last = kNoNode;
            } else {
                const uint64_t from = extend ? lastFrom : size;
                if (fill) {
                    pathSteps_.insert(pathSteps_.end(), path.end() - need, path.end());
                    pathOf[x] = PathOf{uint32_t(from), level};
                }
                size += need;
                last = x;
                lastFrom = from;
            }
            const ElimNode& node = tree_.Node(x);
            if (level < kWalkLimit && node.child != kNoNode)
                for (uint32_t k = node.kids; k-- > 0;) stack.emplace_back(node.child + k, level + 1);
        }
        total = size;
    }
    std::vector<NodeRef>().swap(queue);
    splitWalksReused_.store(0, std::memory_order_relaxed);
    // Each offset's path is walked in blocks before the first encoding
    // parse ends (EncodeText), when `walkAll`, or else when a parse first
    // asks for it (FillFromPaths); the parses read what that walk found. A
    // walk reads the trie's shape and the text only, which stay as they are
    // from here on, so it finds the same path whenever and on whichever
    // thread it runs; it spends nothing (the parses pay for every path
    // read).
    if (walkAll && textLength_ != 0) {
        const uint32_t blocks = uint32_t((uint64_t(textLength_) + kPathBlock - 1) / kPathBlock);
        try {
            blockState_.reset(new std::atomic<uint8_t>[blocks]);
        } catch (const std::bad_alloc&) {
            DropPaths();
            return false;
        }
        for (uint32_t b = 0; b < blocks; ++b) blockState_[b].store(kBlockUnclaimed, std::memory_order_relaxed);
        blocks_ = blocks;
        nextBlock_.store(0, std::memory_order_relaxed);
        blocksStop_.store(false, std::memory_order_relaxed);
    }
    pathsVersion_ = tree_.LayoutVersion();
    pathsKept_ = true;
    return true;
}

bool HuffdicCompressor::BeginPathParse() {
    if (!PathsIndexed()) return false;
    const uint32_t nodes = tree_.PoolSize();
    uint32_t deepest = 0;
    scorable_.assign((size_t(nodes) + 63) / 64, 0);
    for (NodeRef n = 1; n < nodes; ++n) {
        deepest = std::max(deepest, pathUp_[n].depth);
        const ElimNode& x = tree_.Node(n);
        // A label past the text fails the parse's spelling check; so does
        // an end of 0 (below the length of any match).
        const uint64_t end = uint64_t(x.start) + x.length;
        pathNodes_[n] = PathNode{x.count, x.state, end > textLength_ ? 0 : uint32_t(end)};
        if (x.count > 1 && x.state != -1) scorable_[n / 64] |= uint64_t(1) << (n % 64);
    }
    pathsShallow_ = deepest < (1u << 14);
    return true;
}

bool HuffdicCompressor::BeginBestOfPaths() {
    bestWork_ = 0;
    if (!keepBest_ || tree_.Top() == kNoNode) return false;
    const uint32_t nodes = tree_.PoolSize();
    try {
        pathBest_.assign(nodes, kInvalidScore);
        bestStack_.clear();
        // Down from the top ring, parents before their children (nodes
        // split from an edge lie after their children in the pool).
        NodeRef t = tree_.Top();
        do {
            pathBest_[t] = WholeTextTerm(pathNodes_[t].count, pathNodes_[t].state, pathUp_[t].depth);
            bestStack_.push_back(t);
            t = tree_.Node(t).next;
        } while (t != tree_.Top() && bestStack_.size() < nodes);
        while (!bestStack_.empty()) {
            const NodeRef p = bestStack_.back();
            bestStack_.pop_back();
            const ElimNode& x = tree_.Node(p);
            if (x.child == kNoNode) continue;
            for (uint32_t k = 0; k < x.kids; ++k) {
                const NodeRef c = x.child + k;
                const int64_t own = WholeTextTerm(pathNodes_[c].count, pathNodes_[c].state, pathUp_[c].depth);
                pathBest_[c] = std::max(pathBest_[p], own);
                bestStack_.push_back(c);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void HuffdicCompressor::RaiseBest(NodeRef u) {
    // Only u's term changed, and it rose: every node below takes the
    // larger of its best and u's new term. A node whose best is already as
    // large has a subtree that is too (bests never fall down a path).
    const int64_t raised = WholeTextTerm(pathNodes_[u].count, pathNodes_[u].state, pathUp_[u].depth);
    if (pathBest_[u] >= raised) return;
    // Visits beyond this bound in one parse (deep subtrees first used one
    // level at a time) end the bests: the parse scores paths one by one.
    const uint64_t bound = bestVisits_ != 0 ? bestVisits_ : 8 * uint64_t(pathBest_.size()) + (1u << 20);
    bestStack_.assign(1, u);
    while (!bestStack_.empty()) {
        const NodeRef v = bestStack_.back();
        bestStack_.pop_back();
        if (++bestWork_ > bound) {
            bestKept_ = false;
            return;
        }
        if (pathBest_[v] >= raised) continue;
        pathBest_[v] = raised;
        const ElimNode& x = tree_.Node(v);
        if (x.child != kNoNode)
            for (uint32_t k = 0; k < x.kids; ++k) bestStack_.push_back(x.child + k);
    }
}

void HuffdicCompressor::WalkOffsets(const uint32_t* offsets, uint32_t count) {
    uint32_t levels[kWalkBatch] = {};
    for (uint32_t i = 0; i < count; ++i) pathAt_[offsets[i]] = kNoNode;
    WorkBudget unpaid;
    tree_.WalkPaths(
        offsets, count,
        [&](uint32_t i, NodeRef node, uint32_t) {
            pathAt_[offsets[i]] = node;
            return ++levels[i] < kWalkLimit;
        },
        &unpaid);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t& path = pathAt_[offsets[i]];
        path = KeptPathOf(NodeRef(path));
    }
}

uint32_t HuffdicCompressor::WalkRun(uint32_t from, uint32_t to) {
    uint32_t offsets[kWalkBatch];
    uint32_t count = 0, taken = 0;
    for (uint32_t at = from; at < to; ++at) {
        // With the splitting parse's walks, an entry holds what its batch
        // found until it is taken here or walked again.
        const uint64_t walked = pathAt_[at];
        if (walked != kUnwalked && !splitSerial_.empty() && splitSerial_[NodeRef(walked)] < (walked >> 32)) {
            pathAt_[at] = KeptPathOf(NodeRef(walked));
            ++taken;
            continue;
        }
        offsets[count++] = at;
        if (count == kWalkBatch) {
            WalkOffsets(offsets, count);
            count = 0;
        }
    }
    if (count != 0) WalkOffsets(offsets, count);
    return taken;
}

uint64_t HuffdicCompressor::KeptPathOf(NodeRef node) const {
    if (node == kNoNode || pathOf_[node].levels == 0) return node;
    // The path's depth rides along when it fits, so that a walk taking the
    // whole copy is sized without reading it.
    const uint32_t depth = pathUp_[node].depth;
    return (depth < kPathDepthLimit ? uint64_t(depth) << kPathDepthShift : 0) |
           uint64_t(pathOf_[node].levels) << 32 | pathOf_[node].from;
}

void HuffdicCompressor::WalkBlock(uint32_t block) {
    const uint32_t from = block * kPathBlock;
    const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(from) + kPathBlock, textLength_));
    splitWalksReused_.fetch_add(WalkRun(from, to), std::memory_order_relaxed);
}

bool HuffdicCompressor::ClaimBlock(uint32_t block) {
    std::atomic<uint8_t>& state = blockState_[block];
    uint8_t seen = state.load(std::memory_order_relaxed);
    if (seen != kBlockUnclaimed ||
        !state.compare_exchange_strong(seen, kBlockClaimed, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    try {
        WalkBlock(block);
    } catch (...) {
        // Given back, to be walked again whole.
        state.store(kBlockUnclaimed, std::memory_order_release);
        throw;
    }
    state.store(kBlockDone, std::memory_order_release);
    return true;
}

void HuffdicCompressor::AwaitBlock(uint32_t block) {
    std::atomic<uint8_t>& state = blockState_[block];
    if (state.load(std::memory_order_acquire) == kBlockDone || ClaimBlock(block)) return;
    // Another thread walks it: meanwhile the next block nobody has taken
    // is walked here (the workers then pass it by), so that the parse
    // takes the share of the walks that keeps it level with them.
    for (uint32_t spins = 0; state.load(std::memory_order_acquire) != kBlockDone;) {
        if (ClaimBlock(block)) return;  // given back by a worker that failed
        bool helped = false;
        for (uint32_t b = block + 1; b < blocks_ && b <= block + kHelpReach && !helped; ++b) helped = ClaimBlock(b);
        if (helped) continue;
        if (++spins < 4096) {
            core::WorkerPool::Relax();
        } else {
            std::this_thread::yield();
        }
    }
}

void HuffdicCompressor::WalkBlocksAhead() {
    while (!blocksStop_.load(std::memory_order_relaxed)) {
        const uint32_t block = nextBlock_.fetch_add(1, std::memory_order_relaxed);
        if (block >= blocks_) return;
        try {
            ClaimBlock(block);
        } catch (...) {
            // The block is left to the parse; the workers stop.
            blocksStop_.store(true, std::memory_order_relaxed);
            throw;
        }
    }
}

void HuffdicCompressor::SettleBlocks() {
    for (uint32_t b = 0; b < blocks_; ++b)
        if (blockState_[b].load(std::memory_order_acquire) != kBlockDone) return;
    blockState_.reset();
    blocks_ = 0;
    // Every offset has gone through WalkRun: the split serials are read no more.
    std::vector<uint32_t>().swap(splitSerial_);
}

void HuffdicCompressor::FillFromPaths(WalkCache& cache, const uint32_t* batch, uint32_t count, uint32_t rangeEnd,
                                      NodeRef excluded, bool shortMode) {
    // A path is read from its copy; without one, bottom up along the
    // parents from the deepest node (the batch's paths a level at a time,
    // so that their loads overlap).
    const PathStep* kept[kWalkBatch];
    uint32_t length[kWalkBatch];
    uint32_t depth[kWalkBatch];  // of the copy's last node; 0 when not kept beside the offset
    NodeRef at[kWalkBatch];
    bool climb = false;
    // Offsets no parse has asked for yet: walked now, together, without
    // spending (the steps are paid below as for every path read).
    uint32_t unwalked[kWalkBatch];
    uint32_t fresh = 0;
    if (blocks_ != 0) {
        // Blocks still being walked: each offset's block is done before its
        // entry is read.
        uint32_t last = UINT32_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            if (batch[i] >= textLength_ || batch[i] / kPathBlock == last) continue;
            last = batch[i] / kPathBlock;
            AwaitBlock(last);
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        if (batch[i] < textLength_ && pathAt_[batch[i]] == kUnwalked) unwalked[fresh++] = batch[i];
    if (fresh != 0) WalkOffsets(unwalked, fresh);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t path = batch[i] < textLength_ ? pathAt_[batch[i]] : 0;
        const uint32_t levels = uint32_t(path >> 32) & kPathLevelsMask;
        kept[i] = nullptr;
        length[i] = 0;
        depth[i] = 0;
        at[i] = kNoNode;
        if (levels != 0) {
            kept[i] = pathSteps_.data() + uint32_t(path);
            length[i] = levels;
            depth[i] = uint32_t(path >> kPathDepthShift);
            __builtin_prefetch(kept[i]);
            // Its end too: the tail is read first (below).
            __builtin_prefetch(kept[i] + levels - 1);
        } else if (path != 0) {
            at[i] = NodeRef(path);
            climb = true;
        }
    }
    for (bool more = climb; more;) {
        more = false;
        for (uint32_t i = 0; i < count; ++i) {
            const NodeRef n = at[i];
            if (n == kNoNode || length[i] == kWalkLimit) continue;
            chains_[size_t(length[i]++) * kWalkBatch + i] = n;
            at[i] = pathUp_[n].parent;
            more = true;
        }
    }
    const uint32_t kMask = cache.mask;
    const bool whole = !shortMode && excluded == kNoNode;
    uint64_t steps = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = batch[i];
        const uint32_t slot = offset & kMask;
        const NodeRef* chain = chains_.data() + i;
        PathStep* near = cache.near.data() + size_t(slot) * kNearSteps;
        uint32_t size = 0;
        bool stopped = false;
        // As a walk from the top: a step for every node reached, and one for
        // the look that finds no way further down.
        if (kept[i] != nullptr && whole && depth[i] != 0 && uint64_t(offset) + depth[i] <= rangeEnd) {
            // Depths grow down the path: when its last node ends in the
            // range, a long-mode walk that excludes no node takes the
            // whole copy (up to the limit).
            size = std::min(length[i], kWalkLimit);
            steps += size + (size < kWalkLimit ? 1 : 0);
            if (bestKept_ && size == length[i] && size != 0) {
                const NodeRef last = kept[i][size - 1].node;
                cache.deepest[slot] = last;
                __builtin_prefetch(&pathBest_[last]);
            }
            // The nodes scoring will read are not loaded ahead: fetching the
            // path's long tail for them costs more than the parse waits.
            cache.size[slot] = size;
            cache.kept[slot] = kept[i];
            continue;
        }
        if (kept[i] != nullptr) {
            // The path's copy is read in place: only how much of it the
            // walk would take is found.
            for (uint32_t k = 0; k < length[i]; ++k) {
                const PathStep step = kept[i][k];
                ++steps;
                if (uint64_t(offset) + step.length > rangeEnd || step.node == excluded ||
                    (shortMode && step.length > 4)) {
                    stopped = true;
                    break;
                }
                if (shortMode || step.length >= kLongPhrase) __builtin_prefetch(&pathNodes_[step.node]);
                if (++size >= kWalkLimit) {
                    stopped = true;
                    break;
                }
            }
            if (!stopped) ++steps;
            cache.size[slot] = size;
            cache.kept[slot] = kept[i];
            continue;
        }
        for (uint32_t k = 0; k < length[i]; ++k) {
            const NodeRef node = chain[size_t(length[i] - 1 - k) * kWalkBatch];
            const PathStep step{node, pathUp_[node].depth};
            ++steps;
            if (uint64_t(offset) + step.length > rangeEnd || step.node == excluded ||
                (shortMode && step.length > 4)) {
                stopped = true;
                break;
            }
            if (shortMode || step.length >= kLongPhrase) __builtin_prefetch(&pathNodes_[step.node]);
            if (size < kNearSteps) {
                near[size] = step;
            } else {
                std::vector<PathStep>& far = cache.far[slot];
                if (size == kNearSteps) {
                    far.reserve(kWalkLimit);
                    cache.farHeld[slot] = 1;
                    far.assign(near, near + kNearSteps);
                }
                far.push_back(step);
            }
            if (++size >= kWalkLimit) {
                stopped = true;
                break;
            }
        }
        if (!stopped) ++steps;
        cache.size[slot] = size;
    }
    budget_.Spend(steps);
}

HuffdicCompressor::PathSteps HuffdicCompressor::Walk(WalkCache& cache, uint32_t offset, uint32_t rangeEnd,
                                                     NodeRef excluded, bool shortMode) {
    const uint32_t kMask = cache.mask;
    auto cached = [&](uint32_t at) {
        const uint32_t slot = at & kMask;
        return cache.key[slot] == cache.KeyOf(at);
    };
    if (cached(offset)) return StepsOf(cache, offset & kMask);
    // The parse asks for most of the offsets that follow soon: the ones not
    // walked yet are walked together with this one.
    uint32_t batch[kWalkBatch];
    uint32_t count = 0;
    for (uint32_t at = offset; count < kWalkBatch && (at == offset || at < rangeEnd); ++at) {
        if (at != offset && cached(at)) continue;
        const uint32_t slot = at & kMask;
        cache.key[slot] = cache.KeyOf(at);
        cache.size[slot] = 0;
        cache.kept[slot] = nullptr;
        cache.deepest[slot] = kNoNode;
        cache.thirdEpoch[slot] = 0;
        cache.twoEpoch[slot] = 0;
        batch[count++] = at;
        if (at == UINT32_MAX) break;
    }
    if (usePaths_) {
        FillFromPaths(cache, batch, count, rangeEnd, excluded, shortMode);
        return StepsOf(cache, offset & kMask);
    }
    tree_.WalkPaths(batch, count, [&](uint32_t i, NodeRef node, uint32_t length) {
        const uint32_t at = batch[i];
        if (uint64_t(at) + length > rangeEnd || node == excluded || (shortMode && length > 4)) return false;
        const uint32_t slot = at & kMask;
        uint32_t& size = cache.size[slot];
        PathStep* near = cache.near.data() + size_t(slot) * kNearSteps;
        if (size < kNearSteps) {
            near[size] = PathStep{node, length};
        } else {
            std::vector<PathStep>& far = cache.far[slot];
            if (size == kNearSteps) {
                // Long lists come from runs, where they grow to the limit:
                // room for all of it at once.
                far.reserve(kWalkLimit);
                cache.farHeld[slot] = 1;
                far.assign(near, near + kNearSteps);
            }
            far.push_back(PathStep{node, length});
        }
        return ++size < kWalkLimit;
    });
    return StepsOf(cache, offset & kMask);
}

bool HuffdicCompressor::EncodeRange(uint32_t a, uint32_t b, NodeRef excluded, bool square, bool shortMode,
                                    bool selected, bool write) {
    ElimTree& tree = tree_;
    // Paths along the text, walked once per position for this range.
    WalkCache& cache = walks_[shortMode ? 1 : 0];
    // The offsets one decision asks for span at most three phrases and a
    // batch, and all lie in the text: a window as large as the text (up to
    // kWalkWindow) never gives two of them the same slot.
    uint32_t window = 64;
    while (window < kWalkWindow && window <= textLength_) window *= 2;
    if (cache.size.size() < window) {
        cache.near.assign(size_t(window) * kNearSteps, PathStep{kNoNode, 0});
        cache.far.clear();
        cache.far.resize(window);
        cache.farHeld.assign(window, 0);
        cache.kept.assign(window, nullptr);
        cache.deepest.assign(window, kNoNode);
        cache.size.assign(window, 0);
        cache.key.assign(window, 0);
        cache.thirdScore.assign(window, 0);
        cache.thirdEpoch.assign(window, 0);
        cache.twoScore.assign(window, 0);
        cache.twoEpoch.assign(window, 0);
        cache.mask = window - 1;
    }
    if (++cache.current == 0) {
        std::fill(cache.key.begin(), cache.key.end(), 0);
        cache.current = 1;
    }
    const uint32_t end = a + b;  // absolute end of the range
    // The score of one match alone is its term (ScoreMatches of one).
    // The whole-text parse (long mode, squared gains, nothing selected)
    // scores the kept paths' nodes with ScoreTerm's branch for it.
    const bool plainLong = usePaths_ && !shortMode && square && !selected;
    auto term = [&](NodeRef node, uint32_t length) {
        if (plainLong) {
            if (length < kLongPhrase) return int64_t(0);
            // Most nodes along the paths cannot be taken: the bits answer
            // for them without the node's load.
            if (!Scorable(node)) return kInvalidScore;
            const PathNode& x = pathNodes_[node];
            return WholeTextTerm(x.count, x.state, length);
        }
        if (usePaths_) {
            // Shorter matches score 0 in long mode, whatever their node.
            if (!shortMode && length < kLongPhrase) return int64_t(0);
            const PathNode& x = pathNodes_[node];
            return ScoreTerm(length, x.count, x.state, square, shortMode, selected);
        }
        return ScoreOne(MatchCandidate{node, length, 0, 0}, square, shortMode, selected);
    };
    // The sum of two scores. In the whole-text parse over paths no deeper
    // than 2^14 a term is below 2^60 (counts fit 32 bits) and a score adds
    // at most three, so no sum saturates: only an invalid part makes it
    // invalid.
    const bool exactSums = plainLong && pathsShallow_;
    auto add = [exactSums](int64_t p, int64_t q) {
        if (!exactSums) return SaturatingAdd(p, q);
        return p == kInvalidScore || q == kInvalidScore ? kInvalidScore : p + q;
    };
    // Counted here (each decision adds the firsts, seconds and thirds it
    // scored), added to parseScorings_ when the range ends.
    uint64_t scorings = 0;
    // The matches at an offset: the slot's own when this range has walked
    // it (most of the offsets a decision asks for), else Walk.
    auto walk = [&](uint32_t at) {
        const uint32_t slot = at & cache.mask;
        if (cache.key[slot] == cache.KeyOf(at)) return StepsOf(cache, slot);
        return Walk(cache, at, end, excluded, shortMode);
    };
    uint32_t pos = 0;
    bool pending = false;
    uint32_t pendingFrom = 0;
    bool failed = false;
    while (pos < b && !failed) {
        if (budget_.Exhausted()) {
            parseScorings_ += scorings;
            return failed;
        }
        const uint32_t here = a + pos;
        MatchCandidate choice{kNoNode, 0, 0, 0};
        int64_t best = kInvalidScore;
        uint32_t pairs = 0;
        auto consider = [&](int64_t score, const MatchCandidate& first) {
            if (score != kInvalidScore && score >= best) {
                best = score;
                choice = first;
            }
        };
        // The first match runs down the path at `here`, the second down the
        // path where the first ends, the third where the second ends. Only
        // the best second-and-third score where a first match ends matters
        // (the best third where a second ends, likewise), so both are kept
        // per offset until a node's first use changes a score of this mode
        // (see AddUse). A pair served from the memo still counts as a pair.
        const uint64_t epoch = ScoreEpoch(shortMode);
        auto cached = [&](uint32_t at) {
            const uint32_t slot = at & cache.mask;
            return cache.key[slot] == cache.KeyOf(at);
        };
        uint32_t scoredFirsts = 0, scoredSeconds = 0, thirds = 0;
        const PathSteps firsts = walk(here);
        for (uint32_t i0 = 0; i0 < firsts.size && pairs < kPairsPerDecision && thirds < kThirdsPerDecision; ++i0) {
            const MatchCandidate m0 = firsts[i0];
            const int64_t one = term(m0.node, m0.length);
            ++scoredFirsts;
            // A first match that cannot be taken makes every candidate
            // through it invalid: what follows it is not looked at.
            if (one == kInvalidScore) continue;
            const uint32_t off1 = here + m0.length;
            if (off1 == end) {
                consider(one, m0);
                ++pairs;
                continue;
            }
            const uint32_t slot1 = off1 & cache.mask;
            if (cached(off1) && cache.twoEpoch[slot1] == epoch &&
                cache.size[slot1] <= kPairsPerDecision - pairs) {
                pairs += cache.size[slot1];
                consider(add(one, cache.twoScore[slot1]), m0);
                continue;
            }
            const PathSteps seconds = walk(off1);
            int64_t two = kInvalidScore;
            uint32_t i1 = 0;
            for (; i1 < seconds.size && pairs < kPairsPerDecision && thirds < kThirdsPerDecision; ++i1) {
                ++pairs;
                const int64_t second = term(seconds.steps[i1].node, seconds.steps[i1].length);
                if (second == kInvalidScore) continue;  // no third makes the pair valid
                const uint32_t off2 = off1 + seconds[i1].length;
                if (off2 == end) {
                    two = std::max(two, second);
                    continue;
                }
                const uint32_t slot = off2 & cache.mask;
                int64_t third;
                if (cached(off2) && cache.thirdEpoch[slot] == epoch) {
                    third = cache.thirdScore[slot];
                } else {
                    const PathSteps thirdMatches = walk(off2);
                    third = kInvalidScore;
                    const NodeRef deepest = cache.deepest[slot];
                    if (bestKept_ && plainLong && deepest != kNoNode) {
                        // A whole path from the top: its best term is kept
                        // by node (the matches still count as scored).
                        third = pathBest_[deepest];
                    } else {
                        for (uint32_t i2 = 0; i2 < thirdMatches.size; ++i2)
                            third = std::max(third, term(thirdMatches.steps[i2].node, thirdMatches.steps[i2].length));
                    }
                    thirds += thirdMatches.size;
                    cache.thirdEpoch[slot] = epoch;
                    cache.thirdScore[slot] = third;
                }
                two = std::max(two, add(second, third));
            }
            scoredSeconds += i1;
            if (i1 == seconds.size) {
                cache.twoEpoch[slot1] = epoch;
                cache.twoScore[slot1] = two;
            }
            consider(add(one, two), m0);
        }
        // Every third match walked above was scored (one by one or as its
        // path's best).
        scorings += uint64_t(scoredFirsts) + scoredSeconds + thirds;
        budget_.Spend(uint64_t(scoredFirsts) + pairs + thirds + 1);
        uint32_t d = choice.length;
        NodeRef x = choice.node;
        // The phrase must spell the text here; otherwise (or without any
        // valid choice) the byte's own node is taken.
        if (x != kNoNode) {
            const uint64_t phraseEnd =
                usePaths_ ? pathNodes_[x].end : uint64_t(tree.Node(x).start) + tree.Node(x).length;
            budget_.Spend(d);
            if (phraseEnd < d || phraseEnd > textLength_ ||
                std::memcmp(text_ + here, text_ + (phraseEnd - d), d) != 0) {
                x = kNoNode;
            }
        }
        if (x == kNoNode) {
            x = tree.FirstLevel(text_[here]);
            d = 1;
            if (x == kNoNode || x == excluded) {  // no trie for this text
                parseScorings_ += scorings;
                return true;
            }
        }
        if (d >= kLongPhrase || shortMode) {
            if (pending) {
                failed = EncodeRange(a + pendingFrom, pos - pendingFrom, kNoNode, square, true, selected, write);
                pending = false;
            }
            AddUse(x, d == 1 ? tree.Node(x).length : d);
            if (write && !failed) failed = EmitPhrase(selected, MatchCandidate{x, d, 0, 0});
        } else if (!pending) {
            pending = true;
            pendingFrom = pos;
        }
        // The offsets passed are not asked for again in this range: long
        // lists of theirs (a run of one byte value gives every offset as
        // many matches as the walks follow) go back to the heap, so that the
        // window holds only the lists ahead.
        for (uint32_t at = here; at < here + d; ++at) {
            if (!cache.farHeld[at & cache.mask]) continue;
            std::vector<PathStep>& steps = cache.far[at & cache.mask];
            if (steps.capacity() > kKeptWalkCapacity) std::vector<PathStep>().swap(steps);
            cache.farHeld[at & cache.mask] = steps.capacity() != 0;
        }
        pos += d;
    }
    if (pending && !failed) failed = EncodeRange(a + pendingFrom, pos - pendingFrom, kNoNode, square, true, selected, write);
    parseScorings_ += scorings;
    return failed;
}

bool HuffdicCompressor::CollectPhrases(bool encode) {
    ClearPhrases();
    tree_.AllocateTables();
    tree_.RebuildTables();
    usePaths_ = BeginPathParse();
    subPhraseBuffer_.clear();
    bool failed = false;
    std::vector<uint32_t> lengths;  // text bytes of each list entry
    auto visit = [&](NodeRef node, uint32_t depth) {
        const ElimNode& x = tree_.Node(node);
        if (!(x.state > 0 || depth == 1)) return;
        if (depth >= kCodedPhrase && !failed && !budget_.Exhausted()) {
            subPhraseBuffer_.clear();
            const uint32_t from = x.start + x.length - depth;
            failed = EncodeRange(from, depth, node, true, false, true, encode);
            if (encode && !failed) {
                AddCodedPhrase(node, subPhraseBuffer_.data(), uint32_t(subPhraseBuffer_.size()));
                lengths.push_back(depth);
                return;
            }
        }
        AddLiteralPhrase(node, depth);
        lengths.push_back(depth);
    };
    if (NodeOrders()) {
        VisitInOrder(bottomUp_, visit);  // children before parents, as the walk below
    } else {
        tree_.ForEachNodeBottomUp([&](NodeRef node, uint32_t depth, NodeRef) { visit(node, depth); });
    }
    usePaths_ = false;
    subPhraseBuffer_.clear();
    subPhraseBuffer_.shrink_to_fit();
    tree_.FreeTables();
    if (encode && !failed) {
        // Coded phrases nest at most as deep as the decoder follows; a
        // deeper one is stored literally. Sub-phrases are shorter, so
        // shorter phrases are settled first.
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < phrases_.size(); ++i)
            if (phrases_[i].coded) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t p, uint32_t q) { return lengths[p] < lengths[q]; });
        std::vector<uint8_t> nesting(tree_.PoolSize(), 0);
        for (uint32_t i : order) {
            PhraseEntry& e = phrases_[i];
            uint32_t deepest = 0;
            const NodeRef* sub = SubPhrases(e);
            for (uint32_t k = 0; k < e.size; ++k) deepest = std::max<uint32_t>(deepest, nesting[sub[k]]);
            if (deepest + 1 > kMaxNesting) {
                e.coded = false;
                e.size = lengths[i];
                nesting[e.phrase] = 0;
            } else {
                nesting[e.phrase] = uint8_t(deepest + 1);
            }
        }
    }
    return failed;
}

void HuffdicCompressor::EliminateWeakest() {
    struct Gain {
        NodeRef node;
        int64_t gain;
    };
    std::vector<Gain> gains;
    auto visit = [&](NodeRef node, uint32_t depth) {
        ElimNode& x = tree_.Node(node);
        if (x.state > 0 && depth >= 2) {
            const int64_t u = x.state, l = depth;
            gains.push_back(Gain{node, l <= 4 ? (l - 1) * u - 5 : u * (l - 5) - l - 5});
        }
        if (x.state != -1) {
            x.count = uint32_t(x.state);
            x.state = 0;
        }
    };
    if (NodeOrders()) {
        VisitInOrder(topDown_, visit);  // parents before children, as the walk below
    } else {
        tree_.ForEachNode(visit);
    }
    std::stable_sort(gains.begin(), gains.end(), [](const Gain& p, const Gain& q) { return p.gain < q.gain; });
    const size_t weakest = gains.size() * 20 / 100;
    for (size_t i = 0; i < weakest; ++i) tree_.Node(gains[i].node).state = -1;
}

}  // namespace bookdb
