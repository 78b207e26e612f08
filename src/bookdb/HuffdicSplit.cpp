// HuffdicCompressor's splitting parse: the scoring rule of several
// matches, the greedy parse with one step of lookahead that splits trie
// edges (its batches of walks run on the worker threads), the same parse
// walking each offset when reached, and the penalty it subtracts.

#include <algorithm>
#include <new>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicParseShared.h"

namespace bookdb {
namespace {

using namespace huffdic;

constexpr uint32_t kLookaheadSize = 8192;
constexpr uint32_t kLookaheadMask = kLookaheadSize - 1;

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

int64_t SaturatingSub(int64_t a, int64_t b) {
    if (a == kInvalidScore) return kInvalidScore;
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : kInvalidScore + 1;
    return r == kInvalidScore ? kInvalidScore + 1 : r;
}

}  // namespace

int64_t HuffdicSplitPenalty(uint32_t length) {
    const uint64_t k = length >> 10;
    if (k <= 2048) return int64_t(20 + ((45 * k) >> 9));
    return int64_t((100 * k + 3686400) / 19456);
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
        decltype(splitWalks_)().swap(splitWalks_);
        decltype(splitSerial_)().swap(splitSerial_);
        recordWalks = false;
    };
    if (recordWalks) {
        try {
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

    // The parse reads each node's count and state from a copy, 8 bytes a
    // node against the node's 32, and counts the uses there; the states go
    // back to the nodes when it ends. The copy takes a quarter of the cache
    // lines, and the nodes themselves are read only to split an edge.
    struct CountState {
        uint32_t count;
        int32_t state;
    };
    platform::LargeVector<CountState> counts(tree.PoolSize());
    for (NodeRef x = 0; x < counts.size(); ++x) counts[x] = CountState{tree.Node(x).count, tree.Node(x).state};
    // ScoreOne of a match of `length` bytes at node x.
    auto term = [&](NodeRef x, uint32_t length) {
        return length < kLongPhrase ? 0 : ScoreTerm(length, counts[x].count, counts[x].state, false, false, false);
    };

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
        // The scores, the counts fetched a few matches ahead.
        constexpr uint32_t kFetchAhead = 32;
        for (AheadPath& a : paths) {
            for (uint32_t k = a.from; k < a.from + a.size; ++k) {
                if (k + kFetchAhead < matches.size()) __builtin_prefetch(&counts[matches[k + kFetchAhead].node]);
                const int64_t score = term(matches[k].node, matches[k].length);
                if (score > a.score) {
                    a.score = score;
                    a.length = matches[k].length;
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
                        const int64_t score = term(node, m);
                        if (score > aheadScore[slot]) {
                            aheadScore[slot] = score;
                            ahead[slot] = MatchCandidate{node, m, 0, 0};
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
                for (uint32_t k = 0; k < a.size; ++k) __builtin_prefetch(&counts[steps[k].node]);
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
            if (counts[x].count <= 1 || counts[x].state == -1) {
                lastJ = std::min(lastJ, m >= kLongPhrase - 1 ? 0 : kLongPhrase - 1 - m);
            }
            for (uint32_t j = 1; j <= lastJ; ++j) {
                const uint32_t i = m + j;
                // ScoreMatches of the one match: its term, less the penalty
                // inside the label.
                int64_t score = j < label ? SaturatingSub(term(x, i), penalty) : term(x, i);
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
            // The tail takes the node's count and state.
            if (y >= counts.size()) counts.resize(tree.PoolSize());
            counts[y] = counts[mid.node];
            noteChange(mid.node);
            noteSplit(mid.node);
            if (recordWalks) {
                if (mid.node >= splitSerial_.size()) splitSerial_.resize(tree.PoolSize(), 0);
                splitSerial_[mid.node] = uint32_t(serial);
            }
            // The edge is split: the head keeps j bytes and counts as used.
            counts[mid.node].state = 1;
            if (mid.level == 0) tree.RebuildTables();
            advance = mid.length;
        } else if (end.node != kNoNode) {
            int32_t& state = counts[end.node].state;
            if (state == 0) noteChange(end.node);
            state = CountUse(state, end.length);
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
    for (NodeRef x = 0; x < counts.size(); ++x) tree.Node(x).state = counts[x].state;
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

}  // namespace bookdb
