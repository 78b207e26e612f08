// HuffdicCompressor's bounds for the whole-text parses (BoundFirstMatches):
// by node the highest term on its path from the top as if every node were
// used, and by offset the highest second-and-third score those terms allow,
// made in blocks beside the parse.

#include <algorithm>
#include <new>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicParseShared.h"
#include "platform/Memory.h"

namespace bookdb {

using namespace huffdic;

int64_t HuffdicCompressor::HighTerm(NodeRef node, uint32_t length) const {
    if (length < kLongPhrase) return 0;
    if (!Scorable(node)) return kInvalidScore;
    return WholeTextTerm(pathNodes_[node].count, 1, length);
}

bool HuffdicCompressor::ReserveBounds() {
    if (!boundFirsts_ || (pool_.Threads() < 2 && !boundAlone_)) return false;
    // Over kept paths no deeper than the sums allow.
    if (!pathsKept_ || !pathsShallow_ || textLength_ == 0 || tree_.Top() == kNoNode) return false;
    // Room: 5 bytes a text byte and 4 a node, with everything the paths
    // keep (see KeepSpellings) within 32 bytes a text byte and 32 MB
    // besides.
    const uint64_t n = textLength_, nodes = tree_.PoolSize();
    const uint64_t room = 32 * n + (32u << 20);
    const uint64_t held = (12 + 5) * n + 4 * uint64_t(spelled_.size()) + 8 * uint64_t(pathSteps_.size()) +
                          (40 + 4) * nodes;
    if (held > room) return false;
    if (boundsLength_ == n) return true;
    // Not written here: each block writes all of its offsets before they
    // are read.
    DropBounds();
    try {
        boundTwo_.reset(new float[n]);
        boundThirds_.reset(new uint8_t[n]);
    } catch (const std::bad_alloc&) {
        DropBounds();
        return false;
    }
    boundsLength_ = uint32_t(n);
    platform::AdviseLargePages(boundTwo_.get(), n * sizeof(float));
    return true;
}

void HuffdicCompressor::DropBounds() {
    std::vector<float>().swap(highBest_);
    boundTwo_.reset();
    boundThirds_.reset();
    boundsLength_ = 0;
    boundBlocks_.Clear();
}

bool HuffdicCompressor::BeginBounds() {
    // Over the kept paths, all walked or walked in blocks.
    if (!(pathsWalked_ || pathBlocks_.Count() != 0) || !ReserveBounds()) return false;
    const uint64_t n = textLength_;
    try {
        highBest_.assign(tree_.PoolSize(), UpperFloat(kInvalidScore));
        std::vector<NodeRef> stack;
        VisitParentsFirst(tree_, stack, [&](NodeRef x, NodeRef parent) {
            const int64_t own = HighTerm(x, pathUp_[x].depth);
            highBest_[x] = UpperFloat(parent == kNoNode ? own : std::max(ScoreOfFloat(highBest_[parent]), own));
        });
        boundBlocks_.Reset(uint32_t((n + kBoundBlock - 1) / kBoundBlock));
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
    // Where a second match ends: the highest bounded term on the path
    // there, and the third matches the walk there gives at most (its
    // levels, or its depth when the path has no copy); none without a path.
    struct Third {
        float high;
        uint32_t matches;
    };
    auto thirdAt = [&](uint32_t at) {
        const uint64_t path = pathAt_[at];
        const uint32_t levels = PathLevels(path);
        if (levels != 0) return Third{highBest_[pathSteps_[uint32_t(path) + levels - 1].node], levels};
        if (path == 0) return Third{UpperFloat(kInvalidScore), 0};
        return Third{highBest_[NodeRef(path)], std::min(pathUp_[NodeRef(path)].depth, kWalkLimit)};
    };
    // Most second matches end within a short reach of the block: those
    // ends are looked up once each, ahead.
    constexpr uint32_t kReach = 256;
    Third near[kBoundBlock + kReach];
    const uint32_t reach = uint32_t(std::min<uint64_t>(uint64_t(to) + kReach, n));
    if (pathBlocks_.Count() != 0) {
        // The paths are being walked (the first parse): the ones read
        // below, up to where the deepest second match ends, are walked first.
        const uint64_t last = std::min<uint64_t>(n, uint64_t(to) + std::max(kReach, pathsDeepest_));
        auto walk = [this](uint32_t path) { WalkBlock(path); };
        for (uint32_t path = from / kPathBlock; uint64_t(path) * kPathBlock < last; ++path)
            pathBlocks_.Await(path, walk);
    }
    // The paths' copies are fetched a few offsets ahead of their reading
    // (the step read first: the last one where a second match ends, else
    // the first). The address is what the lambda answers: a lambda that
    // only fetched would have no effect the compiler keeps.
    constexpr uint32_t kAhead = 16;
    auto copyStep = [&](uint32_t at, bool last) -> const PathStep* {
        if (at >= n) return nullptr;
        const uint64_t path = pathAt_[at];
        const uint32_t levels = PathLevels(path);
        return levels == 0 ? nullptr : pathSteps_.data() + uint32_t(path) + (last ? levels - 1 : 0);
    };
    for (uint32_t at = from; at < reach; ++at) {
        if (const PathStep* ahead = copyStep(at + kAhead, true)) __builtin_prefetch(ahead);
        near[at - from] = thirdAt(at);
    }
    for (uint32_t o = from; o < to; ++o) {
        if (const PathStep* ahead = copyStep(o + kAhead, false)) __builtin_prefetch(ahead);
        int64_t two = kInvalidScore;
        uint32_t thirds = 0;
        // A second match at o: its bounded term plus the bound of the
        // third where it ends.
        auto pair = [&](NodeRef node, uint32_t depth) {
            if (uint64_t(o) + depth > n) return;
            const int64_t second = HighTerm(node, depth);
            if (second == kInvalidScore) return;
            const uint32_t o2 = o + depth;
            if (o2 == n) {
                two = std::max(two, second);
                return;
            }
            const Third t = o2 < reach ? near[o2 - from] : thirdAt(o2);
            thirds += t.matches;
            const int64_t third = ScoreOfFloat(t.high);
            if (third != kInvalidScore) two = std::max(two, second + third);
        };
        // Once the third matches reach kManyThirds the parse reads no
        // bound here (a decision through o scores every first match): the
        // rest of a long path (a run of one byte value) is not looked at.
        const uint64_t path = pathAt_[o];
        const uint32_t levels = PathLevels(path);
        if (levels != 0) {
            const PathStep* steps = pathSteps_.data() + uint32_t(path);
            for (uint32_t k = 0; k < levels && uint64_t(o) + steps[k].length <= n && thirds < kManyThirds; ++k)
                pair(steps[k].node, steps[k].length);
        } else if (path != 0) {
            for (NodeRef x = NodeRef(path); x != kNoNode && thirds < kManyThirds; x = pathUp_[x].parent)
                pair(x, pathUp_[x].depth);
        }
        boundTwo_[o] = UpperFloat(two);
        boundThirds_[o] = uint8_t(std::min<uint32_t>(thirds, kManyThirds));
    }
}

}  // namespace bookdb
