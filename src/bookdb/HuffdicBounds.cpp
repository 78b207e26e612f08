// HuffdicCompressor's bounds for the whole-text parses (BoundFirstMatches):
// by node the highest and the lowest terms a node on its path from the top
// can have in the parse, and by offset the highest and the lowest
// second-and-third scores those terms allow, made in blocks beside the
// parse.

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicParseShared.h"

namespace bookdb {

using namespace huffdic;

int64_t HuffdicCompressor::HighTerm(NodeRef node, uint32_t length) const {
    if (length < kLongPhrase) return 0;
    if (!Scorable(node)) return kInvalidScore;
    return WholeTextTerm(pathNodes_[node].count, 1, length);
}

int64_t HuffdicCompressor::LowTerm(int64_t high, uint32_t length) {
    // Unused, a long match's term is lower by its first use's rise.
    if (high == kInvalidScore || length < kLongPhrase) return high;
    return high - FirstUseRise(length);
}

bool HuffdicCompressor::ReserveBounds() {
    if (!boundFirsts_ || (pool_.Threads() < 2 && !boundAlone_)) return false;
    // Over kept paths no deeper than the sums allow.
    if (!pathsKept_ || !pathsShallow_ || textLength_ == 0 || tree_.Top() == kNoNode) return false;
    // Room: 16 bytes an offset of the ring, 8 a node and 4 a path entry,
    // with everything the paths keep (see KeepSpellings) within 32 bytes a
    // text byte and 32 MB besides.
    const uint64_t ring = uint64_t(boundRing_) * kBoundBlock;
    const uint64_t n = std::min<uint64_t>(textLength_, ring), nodes = tree_.PoolSize();
    const uint64_t room = 32 * uint64_t(textLength_) + (32u << 20);
    const uint64_t held = 12 * uint64_t(textLength_) + 16 * n + 4 * uint64_t(spelledLength_) +
                          (8 + 4) * uint64_t(pathSteps_.size()) + (40 + 8) * nodes;
    if (held > room) return false;
    if (boundsLength_ == n && boundsMask_ == ring - 1) return true;
    // Not written here: each block writes all of its offsets before they
    // are read.
    DropBounds();
    offsetBounds_ = platform::MakeLargeArray<ScoreBounds>(n);
    offsetChoices_ = platform::MakeLargeArray<uint64_t>(n);
    if (!offsetBounds_ || !offsetChoices_) {
        DropBounds();
        return false;
    }
    boundsLength_ = uint32_t(n);
    boundsMask_ = uint32_t(ring - 1);
    return true;
}

void HuffdicCompressor::DropBounds() {
    decltype(nodeBounds_)().swap(nodeBounds_);
    offsetBounds_.reset();
    offsetChoices_.reset();
    decltype(boundSteps_)().swap(boundSteps_);
    boundsLength_ = 0;
    boundsMask_ = 0;
    boundBlocks_.Clear();
}

bool HuffdicCompressor::BeginBounds() {
    // Over the kept paths, all walked.
    if (!pathsWalked_ || !ReserveBounds()) return false;
    const uint64_t n = textLength_;
    try {
        nodeBounds_.assign(tree_.PoolSize(), ScoreBounds{UpperFloat(kInvalidScore), LowerFloat(kInvalidScore)});
        for (const NodeRef x : parentsFirst_) {
            const PathUp up = pathUp_[x];
            int64_t high = HighTerm(x, up.depth), low = LowTerm(high, up.depth);
            if (up.parent != kNoNode) {
                high = std::max(ScoreOfFloat(nodeBounds_[up.parent].high), high);
                low = std::max(ScoreOfFloat(nodeBounds_[up.parent].low), low);
            }
            nodeBounds_[x] = ScoreBounds{UpperFloat(high), LowerFloat(low)};
        }
        const size_t steps = pathSteps_.size();
        boundSteps_.resize(steps);
        for (size_t i = 0; i < steps; ++i) {
            const PathStep step = pathSteps_[i];
            boundSteps_[i] = BoundStep(Scorable(step.node) ? pathNodes_[step.node].count : 0, step.length);
        }
        boundBlocks_.Reset(uint32_t((n + kBoundBlock - 1) / kBoundBlock));
        boundsFrom_.store(0, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
        DropBounds();
        return false;
    }
    return true;
}

void HuffdicCompressor::BoundBlock(uint32_t block) {
    const uint32_t n = textLength_;
    const uint32_t from = block * kBoundBlock;
    const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(from) + kBoundBlock, n));
    // Where a second match ends: the bounds of the deepest node on the path
    // there (the low one only when the walk there takes the whole path,
    // within the text), and the third matches the walk there gives at most
    // (its levels, or its depth when the path has no copy); none without a
    // path.
    struct Third {
        ScoreBounds bounds;
        uint32_t matches;
    };
    const ScoreBounds kNone{UpperFloat(kInvalidScore), LowerFloat(kInvalidScore)};
    // Of the path at `at` (not none), with the bounds of its terms.
    auto thirdOf = [&](uint32_t at, uint64_t path, ScoreBounds bounds) {
        const uint32_t levels = PathLevels(path);
        const uint32_t depth = levels != 0 ? PathDepth(path) : pathUp_[NodeRef(path)].depth;
        if (depth == 0 || uint64_t(at) + depth > n) bounds.low = kNone.low;
        return Third{bounds, levels != 0 ? levels : std::min(depth, kWalkLimit)};
    };
    auto thirdAt = [&](uint32_t at) {
        const uint64_t path = pathAt_[at];
        const uint32_t levels = PathLevels(path);
        if (path == 0) return Third{kNone, 0};
        const NodeRef deepest = levels != 0 ? pathSteps_[uint32_t(path) + levels - 1].node : NodeRef(path);
        return thirdOf(at, path, nodeBounds_[deepest]);
    };
    // Most second matches end in the block or within a short reach past
    // it: the thirds there are kept by offset, those of the block's own
    // offsets made with their bounds (below), the others looked up once
    // each, ahead.
    constexpr uint32_t kReach = 256;
    Third near[kBoundBlock + kReach];
    const uint32_t reach = uint32_t(std::min<uint64_t>(uint64_t(to) + kReach, n));
    // The paths are fetched a few offsets ahead of their reading: where a
    // second match ends, the last entry of the copy (for its node's
    // bounds); at the block's own offsets, the first of the bound steps.
    // The address is what the lambdas answer: a lambda that only fetched
    // would have no effect the compiler keeps.
    constexpr uint32_t kAhead = 16;
    auto lastStep = [&](uint32_t at) -> const PathStep* {
        if (at >= n) return nullptr;
        const uint64_t path = pathAt_[at];
        const uint32_t levels = PathLevels(path);
        return levels == 0 ? nullptr : pathSteps_.data() + uint32_t(path) + levels - 1;
    };
    auto firstBoundStep = [&](uint32_t at) -> const uint32_t* {
        const uint64_t path = pathAt_[at];
        return PathLevels(path) == 0 ? nullptr : boundSteps_.data() + uint32_t(path);
    };
    for (uint32_t at = to; at < reach; ++at) {
        if (const PathStep* ahead = lastStep(at + kAhead)) __builtin_prefetch(ahead);
        near[at - from] = thirdAt(at);
    }
    // The block's slots of the ring are free once the parse has left the
    // block they held (a parse that has stopped reads no more). A thread
    // that would wait long sleeps until the parse moves on: with many
    // processors most of them are that far ahead.
    for (uint32_t spins = 0;;) {
        const uint32_t parsed = boundsFrom_.load(std::memory_order_acquire);
        if (block < parsed + boundRing_) break;
        if (boundBlocks_.Stopped()) return;
        if (++spins < 4096) {
            core::WorkerPool::Relax();
        } else {
            boundsFrom_.wait(parsed, std::memory_order_acquire);
        }
    }
    if (boundBlocks_.Stopped()) return;
    ScoreBounds* const slots = offsetBounds_.get() + (from & boundsMask_);
    // By offset of the block, the second matches the walk there takes (its
    // size), for the decisions before it; kUnknownWalk where no decision
    // the bounds settle may go through (a path without a copy, kManyThirds
    // third matches), and so past the block's last offset.
    static_assert(kWalkLimit < kUnknownWalk && kPairsPerDecision < kUnknownWalk);
    uint16_t seconds[kBoundBlock + 1];
    seconds[to - from] = kUnknownWalk;
    // In parts from the block's last: the decisions of a part are settled
    // while what the bounds there read is still at hand, from the bounds
    // of the offsets after it.
    constexpr uint32_t kPart = 1024;
    // The offsets are taken from the last: the bounds of the third
    // matches at an offset (the highest terms along its path, what the
    // node bounds of its deepest node hold, less the nodes past the text)
    // come out of its own walk, before any offset whose second matches end
    // there, without a load of that node's bounds.
    for (uint32_t part = (to - from - 1) / kPart + 1; part-- > 0;) {
        const uint32_t partFrom = from + part * kPart, partTo = std::min(to, partFrom + kPart);
        for (uint32_t o = partTo; o-- > partFrom;) {
            if (o >= kAhead) {
                if (const uint32_t* ahead = firstBoundStep(o - kAhead)) __builtin_prefetch(ahead);
            }
            int64_t high = kInvalidScore, low = kInvalidScore;
            // The highest terms along the path that end in the text, as if
            // used and as if unused.
            int64_t own = kInvalidScore, ownLow = kInvalidScore;
            uint32_t thirds = 0;
            // A second match at o: its bounded terms plus the bounds of the
            // third where it ends. The walk at o takes every second match that
            // ends in the text.
            auto pair = [&](int64_t second, int64_t lowSecond, uint32_t depth) {
                if (uint64_t(o) + depth > n) return;
                if (second == kInvalidScore) return;
                own = std::max(own, second);
                ownLow = std::max(ownLow, lowSecond);
                const uint32_t o2 = o + depth;
                if (o2 == n) {
                    high = std::max(high, second);
                    low = std::max(low, lowSecond);
                    return;
                }
                const Third t = o2 < reach ? near[o2 - from] : thirdAt(o2);
                thirds += t.matches;
                const int64_t third = ScoreOfFloat(t.bounds.high), lowThird = ScoreOfFloat(t.bounds.low);
                if (third != kInvalidScore) high = std::max(high, second + third);
                if (lowThird != kInvalidScore) low = std::max(low, lowSecond + lowThird);
            };
            // Once the third matches reach kManyThirds the parse reads no
            // bound here (a decision through o scores every first match): the
            // rest of a long path (a run of one byte value) is not looked at.
            const uint64_t path = pathAt_[o];
            const uint32_t levels = PathLevels(path);
            uint32_t walked = kUnknownWalk;
            if (levels != 0) {
                const uint32_t* steps = boundSteps_.data() + uint32_t(path);
                uint32_t k = 0;
                for (; k < levels && thirds < kManyThirds; ++k) {
                    const uint32_t depth = BoundStepLength(steps[k]);
                    if (uint64_t(o) + depth > n) break;
                    const BoundTerms terms = BoundStepTerms(steps[k]);
                    pair(terms.high, terms.low, depth);
                }
                walked = std::min(k, kWalkLimit);
            } else if (path != 0) {
                for (NodeRef x = NodeRef(path); x != kNoNode && thirds < kManyThirds; x = pathUp_[x].parent) {
                    const uint32_t depth = pathUp_[x].depth;
                    const int64_t high = HighTerm(x, depth);
                    pair(high, LowTerm(high, depth), depth);
                }
            } else {
                walked = 0;
            }
            const bool many = thirds >= kManyThirds;
            // A walk cut short there (a run of one byte value has a long
            // path) takes the bounds of its deepest node instead.
            if (path == 0) {
                near[o - from] = Third{kNone, 0};
            } else {
                near[o - from] =
                    many ? thirdAt(o) : thirdOf(o, path, ScoreBounds{UpperFloat(own), LowerFloat(ownLow)});
            }
            seconds[o - from] = uint16_t(many ? kUnknownWalk : walked);
            slots[o - from] =
                ScoreBounds{many ? std::numeric_limits<float>::quiet_NaN() : UpperFloat(high), LowerFloat(low)};
        }
        SettleDecisions(from, to, partFrom, partTo, seconds);
    }
}

void HuffdicCompressor::SettleDecisions(uint32_t from, uint32_t to, uint32_t partFrom, uint32_t partTo,
                                        const uint16_t* seconds) {
    // The decisions the parse is likely to make in the block: from its
    // first offset on, each where the first match with the highest bound
    // at the one before ends (the parse's own choice when the bounds settle
    // it). The parse makes the others itself. The first matches at each
    // are bounded as the parse bounds them (BoundFirstMatches), and the
    // decision is settled, whatever the states of the nodes it reads, only
    // where the parse would bound them too: at most kBoundedFirsts, none
    // ending where a second match could lead through kManyThirds third
    // matches (or in another block), fewer pairs than the cap.
    const uint32_t n = textLength_;
    const ScoreBounds* const slots = offsetBounds_.get() + (from & boundsMask_);
    uint64_t* const choices = offsetChoices_.get() + (from & boundsMask_);
    std::fill(choices + (partFrom - from), choices + (partTo - from), 0);
    // A settled choice names its node, which only the path's full entry
    // holds: the entry is fetched when the decision is settled and read
    // kLate settled decisions later, when it has come.
    struct Late {
        uint32_t at, entry, length, firsts;
    };
    constexpr uint32_t kLate = 16;
    Late late[kLate];
    uint32_t made = 0, written = 0;
    auto write = [&] {
        const Late& c = late[written++ % kLate];
        choices[c.at - from] = SureChoice(pathSteps_[c.entry].node, c.length, c.firsts);
    };
    for (uint32_t o = partFrom; o < partTo;) {
        const uint64_t path = pathAt_[o];
        const uint32_t levels = PathLevels(path);
        if (levels == 0) {
            ++o;
            continue;
        }
        const uint32_t* steps = boundSteps_.data() + uint32_t(path);
        // The candidate with the highest bound so far (the later on a tie)
        // settles the decision when its lowest score is at least the bound
        // of every candidate before it and above that of every one after.
        uint32_t top = UINT32_MAX;
        int64_t topBound = kInvalidScore, topLow = kInvalidScore;
        int64_t before = kInvalidScore, after = kInvalidScore;
        uint64_t pairs = 0;
        uint32_t k = 0;
        // A decision that cannot be settled is left at the candidates seen:
        // the highest of them leads on.
        for (; k < levels && k <= kBoundedFirsts && pairs < kPairsPerDecision; ++k) {
            const uint32_t depth = BoundStepLength(steps[k]);
            if (uint64_t(o) + depth > n) break;
            const BoundTerms terms = BoundStepTerms(steps[k]);
            const int64_t one = terms.high;
            if (one == kInvalidScore) continue;
            const int64_t lowOne = terms.low;
            const uint32_t o1 = o + depth;
            int64_t bound = one, lowest = lowOne;
            if (o1 == n) {
                ++pairs;
            } else {
                const uint32_t i = std::min(o1, to) - from;
                pairs += seconds[i];
                // Unknown, the candidate is still ranked by its own term.
                if (seconds[i] != kUnknownWalk) {
                    const int64_t high = ScoreOfFloat(slots[i].high), low = ScoreOfFloat(slots[i].low);
                    bound = high == kInvalidScore ? kInvalidScore : one + high;
                    lowest = low == kInvalidScore ? kInvalidScore : lowOne + low;
                }
            }
            if (bound == kInvalidScore) continue;  // cannot be taken
            if (bound >= topBound) {
                before = std::max({before, after, topBound});
                after = kInvalidScore;
                top = k;
                topBound = bound;
                topLow = lowest;
            } else {
                after = std::max(after, bound);
            }
        }
        if (k <= kBoundedFirsts && pairs >= kPairsPerDecision) {
            // So many pairs come with long repeats, where the parse mostly
            // takes the longest match: the path's whole depth leads on.
            const uint32_t depth = PathDepth(path);
            if (depth != 0 && uint64_t(o) + depth <= n) {
                o += depth;
                continue;
            }
        }
        if (top == UINT32_MAX) {
            ++o;
            continue;
        }
        const uint32_t length = BoundStepLength(steps[top]);
        if (k <= kBoundedFirsts && pairs < kPairsPerDecision && topLow != kInvalidScore && before <= topLow &&
            after < topLow) {
            if (made - written == kLate) write();
            const uint32_t entry = uint32_t(path) + top;
            __builtin_prefetch(pathSteps_.data() + entry);
            late[made++ % kLate] = Late{o, entry, length, k};
        }
        o += length;
    }
    while (written != made) write();
}

}  // namespace bookdb
