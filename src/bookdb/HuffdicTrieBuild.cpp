// HuffdicCompressor's trie passes: BuildTree grows the substring trie a
// byte deeper each pass over the live positions, and BuildTreeByPositions
// builds the same trie one position at a time as the reference.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "core/ReportStatus.h"

namespace bookdb {
namespace {

constexpr int32_t kInfoPass = 61;

// Info 61 at passes 1, 2, 4, 8 ... and at the last pass run.
class PassReports {
public:
    explicit PassReports(core::ReportStatus& status) : status_(status) {}
    void Start(uint32_t pass) {
        if (pass != mark_) return;
        core::ReportInfo(kInfoPass, status_, int32_t(pass));
        reported_ = pass;
        mark_ *= 2;
    }
    void End(uint32_t lastPass) {
        if (lastPass != reported_ && lastPass != 0) core::ReportInfo(kInfoPass, status_, int32_t(lastPass));
    }

private:
    core::ReportStatus& status_;
    uint32_t mark_ = 1, reported_ = 0;
};

// The most threads that sweep and split a pass's groups side by side.
constexpr uint32_t kMostParts = core::WorkerPool::kMaxThreads;

// Passes after which the rings are ordered again.
constexpr uint32_t kOrderAfterPass[] = {3, 5, 8, 15, 30, 100};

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

}  // namespace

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
    platform::LargeArray<uint32_t> at = platform::MakeLargeArray<uint32_t>(std::max<uint32_t>(n, 1));  // positions
    // The byte before each (0 at 0), and the byte each extends by.
    platform::LargeArray<uint8_t> before = platform::MakeLargeArray<uint8_t>(std::max<uint32_t>(n, 1));
    platform::LargeArray<uint8_t> bytes = platform::MakeLargeArray<uint8_t>(std::max<uint32_t>(n, 1));
    std::vector<Group> groups, groupsNext;
    if (!at || !before || !bytes) return BuildTreeByPositions(maxPass);
    // Written in parts, one a thread: the pages are made side by side.
    const uint32_t parts = std::min<uint32_t>(pool_.Threads(), n / (1u << 20) + 1);
    pool_.Run(parts, [&](uint32_t part) {
        const uint32_t from = uint32_t(uint64_t(n) * part / parts), to = uint32_t(uint64_t(n) * (part + 1) / parts);
        for (uint32_t p = from; p < to; ++p) {
            at[p] = p;
            before[p] = p == 0 ? 0 : text_[p - 1];
        }
        // Written by the first pass.
        std::memset(bytes.get() + from, 0, to - from);
    });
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
    PassReports reports(status_);
    uint32_t lastPass = 0;
    // Entries read ahead of the one at hand (random reads of the text).
    constexpr uint32_t kAhead = 48;
    // A thread's part of a pass's split (below): its scratch, and the
    // children its groups keep, in the groups' order.
    struct SplitKid {
        uint32_t group;  // in `groups`
        uint32_t first;  // the position of its first occurrence
        uint32_t count;
        uint32_t begin;  // its first entry
        uint8_t byte;
    };
    struct SplitPart {
        std::vector<SplitKid> kids;
        std::vector<uint32_t> atSpare;
        std::vector<uint8_t> beforeSpare;
        // The children of the group at hand by byte: a byte belongs to this
        // group when its mark is the group's.
        uint64_t mark[256] = {};
        uint64_t group = 0;
        uint64_t steps = 0;
        bool failed = false;
    };
    std::vector<SplitPart> splitParts;
    // A thread's part of a pass's sweep over the groups (below): its marks
    // and sums.
    struct SweepPart {
        uint64_t mark[256] = {};  // as a split part's
        uint64_t group = 0;
        uint64_t steps = 0, created = 0;
        size_t live = 0;
        bool inserted = false;
    };
    std::vector<SweepPart> sweepParts(std::min(pool_.Threads(), kMostParts));
    // Cuts a pass's groups into runs of whole groups, each of about as many
    // of the `entries` entries: one run, or after the first pass, once the
    // entries are many, one a thread. Answers the runs; the pth ends at
    // partEnd[p].
    auto partsOf = [&](size_t entries, uint32_t pass, uint32_t* partEnd) {
        const uint32_t parts = pass > 1 && entries >= passPartsFrom_ ? std::min(pool_.Threads(), kMostParts) : 1;
        size_t taken = 0;
        uint32_t g = 0;
        for (uint32_t p = 0; p < parts; ++p) {
            const uint64_t share = uint64_t(entries) * (p + 1) / parts;
            while (g < groups.size() && taken < share) taken += groups[g++].size;
            partEnd[p] = p + 1 == parts ? uint32_t(groups.size()) : g;
        }
        return parts;
    };
    auto partBegin = [](const uint32_t* partEnd, uint32_t p) { return p == 0 ? 0u : partEnd[p - 1]; };
    // Splits a group (the `index`th) among the children its entries make
    // this pass, as far as that needs no node: the children are found in the
    // order of their first entries, the settle is played on their ring (its
    // steps counted), the kept ones listed in the order the settle leaves,
    // and the entries moved to their groups, stably. False when out of
    // memory.
    auto splitGroup = [&](const Group& g, uint32_t index, uint32_t pass, SplitPart& part) {
        if (g.size == 0 || (g.kids == 1 && g.node != kNoNode && g.whole)) return true;
        uint32_t slotOf[256], firstAt[256], countOf[256], offsetOf[256];
        int32_t stateOf[256];
        uint8_t byteOf[256];
        uint32_t ringOf[256];
        const uint32_t end = g.begin + g.size;
        const uint64_t mine = ++part.group;
        uint32_t kids = 0;
        for (uint32_t i = g.begin; i < end; ++i) {
            const uint8_t c = bytes[i];
            const int32_t preceding = at[i] == 0 ? 0xEFFF : before[i];
            if (part.mark[c] != mine) {
                part.mark[c] = mine;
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
        // The settle, played on the ring of the new children alone: in the
        // order they were made, each is unlinked (a step per other node of
        // the ring, when it is not alone), then linked again after the
        // ring's entry when its preceding bytes differ (kept), or dropped
        // (only ever part of a longer string). Two or more children never
        // merge (each counts fewer than the parent). Only the kept ones are
        // made, in the ring order the settle leaves. Linking each after the
        // entry makes the ring c0, ck-1, ..., c1.
        uint32_t ring = 0;
        ringOf[ring++] = 0;
        for (uint32_t k = kids; k-- > 1;) ringOf[ring++] = k;
        part.steps += kids;
        for (uint32_t k = 0; k < kids; ++k) {
            if (ring > 1) part.steps += ring - 1;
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
        if (ring == 0) return true;
        try {
            // The ring's entry first, then each later node after it, in
            // reverse: the ring comes out in the settle's order.
            uint32_t offset = 0;
            for (uint32_t k = 0; k < kids; ++k) offsetOf[k] = UINT32_MAX;
            for (uint32_t j = 0; j < ring; ++j) {
                const uint32_t k = ringOf[j == 0 ? 0 : ring - j];
                part.kids.push_back(SplitKid{index, firstAt[k], countOf[k], g.begin + offset, byteOf[k]});
                offsetOf[k] = g.begin + offset;
                offset += countOf[k];
            }
            if (pass == 1) {
                // The one group holds every position in order (entry i is
                // position i): the kept ones are written in place.
                for (uint32_t i = 0; i < end; ++i) {
                    uint32_t& to = offsetOf[slotOf[bytes[i]]];
                    if (to == UINT32_MAX) continue;
                    at[to] = i;
                    before[to] = i == 0 ? 0 : text_[i - 1];
                    ++to;
                }
            } else if (kids > 1 || offset != g.size) {
                if (part.atSpare.size() < g.size) {
                    part.atSpare.resize(g.size);
                    part.beforeSpare.resize(g.size);
                }
                uint32_t moved = 0;
                for (uint32_t i = g.begin; i < end; ++i) {
                    uint32_t& to = offsetOf[slotOf[bytes[i]]];
                    if (to == UINT32_MAX) continue;
                    part.atSpare[to - g.begin] = at[i];
                    part.beforeSpare[to - g.begin] = before[i];
                    ++to;
                    ++moved;
                }
                std::memcpy(at.get() + g.begin, part.atSpare.data(), size_t(moved) * sizeof(uint32_t));
                std::memcpy(before.get() + g.begin, part.beforeSpare.data(), moved);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    };
    std::vector<std::pair<uint32_t, NodeRef>> ordered;  // a pass over increasing positions
    bool failed = false;
    tree.pass = 1;
    while (tree.pass < maxPass) {
        const uint32_t pass = tree.pass;
        reports.Start(pass);
        // A string must fit the text: later positions die.
        const uint32_t lastStart = n >= pass ? n - pass : 0;
        // First the groups' parents, the bytes, the steps and the new nodes.
        uint64_t steps = 0, created = 0;
        size_t live = 0;      // positions that go on
        bool inserted = false;
        auto sweep = [&](Group& g, SweepPart& part) {
            if (!g.settled) {
                // A string dropped by the last settle is gone, and with it
                // every way down to its extensions.
                if (tree.DroppedBySettle(g.node)) {
                    g.size = 0;
                    return;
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
            if (size == 0) return;  // flushed below
            part.inserted = true;
            part.live += size;
            // The first string below a parent without children is made
            // without a lookup; every other one costs a step (all do at the
            // top level).
            part.steps += pass == 1 ? size : size - 1;
            if (g.run > 0 && g.whole) {
                // Known since an earlier pass: every entry goes on with the
                // same byte (the group merges its one child again).
                --g.run;
                g.kids = 1;
                ++part.created;
                return;
            }
            g.run = 0;
            ++part.group;
            uint32_t kids = 0;
            const uint32_t end = g.begin + size;
            for (uint32_t i = g.begin; i < end; ++i) {
                // The groups lie one after the other: the prefetch runs
                // ahead across their ends (an entry of a group gone costs a
                // wasted prefetch, no more).
                if (i + kAhead < n) __builtin_prefetch(text_ + std::min(at[i + kAhead] + pass - 1, n - 1));
                const uint8_t c = text_[at[i] + pass - 1];
                bytes[i] = c;
                if (part.mark[c] != part.group) {
                    part.mark[c] = part.group;
                    ++kids;
                }
            }
            g.kids = kids;
            part.created += kids;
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
        };
        // The groups in parts of about as many entries, side by side when
        // there are many (nothing of the trie is written meanwhile); the
        // sums are those of one sweep.
        size_t entries = 0;
        for (const Group& g : groups) entries += g.size;
        uint32_t partEnd[kMostParts];
        const uint32_t parts = partsOf(entries, pass, partEnd);
        auto sweepPart = [&](uint32_t p) {
            SweepPart& part = sweepParts[p];
            part.steps = part.created = part.live = 0;
            part.inserted = false;
            for (uint32_t g = partBegin(partEnd, p); g < partEnd[p]; ++g) sweep(groups[g], part);
        };
        pool_.Run(parts, sweepPart);
        for (uint32_t p = 0; p < parts; ++p) {
            steps += sweepParts[p].steps;
            created += sweepParts[p].created;
            live += sweepParts[p].live;
            inserted = inserted || sweepParts[p].inserted;
        }
        // A group gone takes the bytes its node has grown by (a write to the
        // trie, so not in the parts).
        for (Group& g : groups)
            if (g.size == 0) flush(g);
        const bool grouped =
            budget_.used + steps <= passBudget && uint64_t(tree.NodeNumber()) + created <= tree.NodeLimit();
        bool tablesChanged = false;
        // The room to order the positions (a group is split in room as
        // large as the group, a byte's count at most after the first pass).
        try {
            if (!grouped) ordered.reserve(live);
        } catch (const std::bad_alloc&) {
            failed = true;
            break;
        }
        if (grouped) {
            groupsNext.clear();
            // Each group is split in place by the byte its entries go on
            // with (splitGroup), the groups in parts of about as many entries,
            // side by side when there are many; then the kept children are
            // made in the groups' order, so that the nodes come in the order
            // of one pass.
            uint32_t partEnd[kMostParts];
            const uint32_t parts = partsOf(live, pass, partEnd);
            auto split = [&](uint32_t p) {
                SplitPart& part = splitParts[p];
                part.kids.clear();
                part.steps = 0;
                part.failed = false;
                for (uint32_t g = partBegin(partEnd, p); g < partEnd[p]; ++g) {
                    if (!splitGroup(groups[g], g, pass, part)) {
                        part.failed = true;
                        return;
                    }
                }
            };
            try {
                if (splitParts.size() < parts) splitParts.resize(parts);
                pool_.Run(parts, split);
            } catch (const std::bad_alloc&) {
                failed = true;
                break;
            }
            for (uint32_t p = 0; p < parts; ++p) failed = failed || splitParts[p].failed;
            if (failed) break;
            for (uint32_t p = 0; p < parts; ++p) {
                steps += splitParts[p].steps;
                const SplitKid* kid = splitParts[p].kids.data();
                for (uint32_t g = partBegin(partEnd, p); g < partEnd[p]; ++g) {
                    Group& group = groups[g];
                    if (group.size == 0) continue;
                    const NodeRef q = group.node;
                    const uint32_t level = q == kNoNode ? 0 : group.top ? 1 : 2;
                    // A new node at level 0 or 1 changes the tables, whatever
                    // becomes of it.
                    tablesChanged = tablesChanged || level <= 1;
                    if (group.kids == 1 && q != kNoNode && group.whole) {
                        // Every occurrence of the parent continues with one
                        // byte: the settle would merge the new node into it
                        // at once (a step). The parent takes the byte.
                        ++steps;
                        groupsNext.push_back(group);
                        if (++groupsNext.back().grow == kMostGrowth) flush(groupsNext.back());
                        continue;
                    }
                    flush(group);
                    for (; kid != splitParts[p].kids.data() + splitParts[p].kids.size() && kid->group == g; ++kid) {
                        const NodeRef r = tree.NewNode(kid->first + pass - 1, 1, kid->count, kid->byte);
                        tree.LinkChild(r, q);
                        groupsNext.push_back(Group{r, kid->begin, kid->count, 0, q == kNoNode, 1, 1, 0, 0});
                    }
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
            tree.OrderSiblings(&pool_);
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
    std::vector<SplitPart>().swap(splitParts);
    before.reset();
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
    reports.End(lastPass);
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
    PassReports reports(status_);
    uint32_t lastPass = 0;
    size_t liveUsed = 0;
    bool fullScan = true;
    tree.pass = 1;
    while (tree.pass < maxPass) {
        const uint32_t pass = tree.pass;
        reports.Start(pass);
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
            tree.OrderSiblings(&pool_);
        }
        if (changed) tree.RebuildTables();
        lastPass = pass;
        fullScan = overflow > 0;
        ++tree.pass;
        if (!inserted || budget_.used > passBudget) break;
    }
    reports.End(lastPass);
    tree.ReleaseRetired();
    tree.CompleteFirstLevel();
    tree.FreeTables();
    return true;
}

}  // namespace bookdb
