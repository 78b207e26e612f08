// HuffdicCompressor's paths along the text: while the trie keeps its shape,
// each node's parent, depth and path from the top, and each offset's deepest
// node, walked in runs on the pool's threads; the encoding parses read
// the matches at an offset from here (FillFromPaths, Walk).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicParseShared.h"

namespace bookdb {

using namespace huffdic;

bool HuffdicCompressor::PathsIndexed() const {
    return pathsKept_ && tree_.LaidOut() && tree_.LayoutVersion() == pathsVersion_ &&
           pathNodes_.size() == tree_.PoolSize() && pathAt_.size() == textLength_;
}

void HuffdicCompressor::DropPaths() {
    pathsKept_ = false;
    usePaths_ = false;
    usesKept_ = false;
    decltype(pathNodes_)().swap(pathNodes_);
    decltype(scorable_)().swap(scorable_);
    decltype(pathUp_)().swap(pathUp_);
    decltype(pathSteps_)().swap(pathSteps_);
    decltype(pathAt_)().swap(pathAt_);
    spelled_.reset();
    spelledLength_ = 0;
    pathsWalked_ = false;
    boundsOn_ = false;
    DropBounds();
    decltype(pathOf_)().swap(pathOf_);
    decltype(parentsFirst_)().swap(parentsFirst_);
    std::vector<NodeRef>().swap(lane_.chains);
    lanesAhead_.clear();
    decltype(pathBest_)().swap(pathBest_);
    std::vector<NodeRef>().swap(bestStack_);
    decltype(splitWalks_)().swap(splitWalks_);
    decltype(splitSerial_)().swap(splitSerial_);
    decltype(topDown_)().swap(topDown_);
    decltype(bottomUp_)().swap(bottomUp_);
    ordersKept_ = false;
}

bool HuffdicCompressor::NodeOrders() {
    if (!keepOrders_ || !tree_.LaidOut()) return false;
    if (ordersKept_ && ordersVersion_ == tree_.LayoutVersion()) return true;
    ordersKept_ = false;
    // Made by the walks themselves, side by side, paying nothing (each use
    // of the orders pays what the walk would).
    WorkBudget unpaid[2];
    try {
        topDown_.clear();
        bottomUp_.clear();
        topDown_.reserve(tree_.PoolSize());
        bottomUp_.reserve(tree_.PoolSize());
        pool_.Run(2, [&](uint32_t walk) {
            if (walk == 0) {
                tree_.ForEachNode([&](NodeRef node, uint32_t depth) { topDown_.push_back(NodeAt{node, depth}); },
                                  &unpaid[0]);
            } else {
                tree_.ForEachNodeBottomUp(
                    [&](NodeRef node, uint32_t depth, NodeRef) { bottomUp_.push_back(NodeAt{node, depth}); },
                    &unpaid[1]);
            }
        });
    } catch (const std::bad_alloc&) {
        decltype(topDown_)().swap(topDown_);
        decltype(bottomUp_)().swap(bottomUp_);
        return false;
    }
    ordersVersion_ = tree_.LayoutVersion();
    ordersKept_ = true;
    return true;
}

bool HuffdicCompressor::IndexPaths(uint64_t copyLimit, bool walkAll) {
    // The splitting parse's walks, when the trie kept the shape it left.
    decltype(splitWalks_) splitWalks;
    decltype(splitSerial_) splitSerial;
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
    auto& pathOf = pathOf_;
    auto& queue = parentsFirst_;
    try {
        pathNodes_.assign(nodes, PathNode{0, 0, 0});
        pathUp_.assign(nodes, PathUp{kNoNode, 0});
        if (!splitWalks.empty()) {
            pathAt_.swap(splitWalks);
        } else {
            pathAt_.assign(textLength_, kUnwalked);
        }
        lane_.chains.assign(size_t(kWalkBatch) * kWalkLimit, kNoNode);
        pathOf.assign(nodes, PathOf{0, 0});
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
    // On the way, the size of the paths' array below: a node within the
    // walk limit adds its whole path to it, or one step when it is a first
    // child (its path extends its parent's, copied just before it).
    const uint32_t topKids = uint32_t(queue.size());
    uint64_t total = topKids;
    uint32_t level = 1;  // of the parents at queue[i]
    size_t levelEnd = topKids;
    for (size_t i = 0; i < queue.size(); ++i) {
        if (i == levelEnd) {
            ++level;
            levelEnd = queue.size();
        }
        const NodeRef p = queue[i];
        const ElimNode& x = tree_.Node(p);
        for (uint32_t k = 0; k < x.kids && x.child != kNoNode; ++k) {
            const NodeRef c = x.child + k;
            pathUp_[c] = PathUp{p, pathUp_[p].depth + tree_.Node(c).length};
            queue.push_back(c);
            if (level < kWalkLimit) total += k == 0 ? 1 : level + 1;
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
    // walks follow the parents). Sized by the count above.
    const uint64_t cap = std::min<uint64_t>({(room - fixed) / sizeof(PathStep), copyLimit, UINT32_MAX});
    try {
        pathSteps_.reserve(size_t(std::min(total, cap)));
    } catch (const std::bad_alloc&) {
        DropPaths();
        return false;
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
        if (size + need > cap) {
            last = kNoNode;
        } else {
            const uint64_t from = extend ? lastFrom : size;
            pathSteps_.insert(pathSteps_.end(), path.end() - need, path.end());
            pathOf[x] = PathOf{uint32_t(from), level};
            size += need;
            last = x;
            lastFrom = from;
        }
        const ElimNode& node = tree_.Node(x);
        if (level < kWalkLimit && node.child != kNoNode)
            for (uint32_t k = node.kids; k-- > 0;) stack.emplace_back(node.child + k, level + 1);
    }
    splitWalksReused_.store(0, std::memory_order_relaxed);
    // Each offset's path is walked here, when `walkAll`, or else when a
    // parse first asks for it (FillFromPaths); the parses read what that
    // walk found. A walk reads the trie's shape and the text only, which
    // stay as they are from here on, so it finds the same path whenever and
    // on whichever thread it runs; it spends nothing (the parses pay for
    // every path read).
    if (walkAll) {
        // In runs of offsets, on the pool: a run writes its own entries.
        constexpr uint32_t kRun = 1u << 16;
        const uint32_t runs = uint32_t((uint64_t(textLength_) + kRun - 1) / kRun);
        pool_.Run(runs, [&](uint32_t run) {
            const uint32_t from = run * kRun;
            const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(from) + kRun, textLength_));
            splitWalksReused_.fetch_add(WalkRun(from, to), std::memory_order_relaxed);
        });
        // The split serials are read no more.
        decltype(splitSerial_)().swap(splitSerial_);
    }
    pathsWalked_ = walkAll;
    pathsVersion_ = tree_.LayoutVersion();
    pathsKept_ = true;
    return true;
}

void HuffdicCompressor::KeepSpellings() {
    if (spelledLength_ != 0 || textLength_ == 0) return;
    // The top bit holds the answer: no node may have it (below 4 GB of
    // text none does), and no node is 0. Without the room (24 bytes a text
    // byte and 32 MB besides for everything the paths keep: by offset the
    // path and this answer, the path copies, and by node its count, state,
    // parent, depth, copy and best term), the parses compare every time.
    if (tree_.PoolSize() > kSpells) return;
    const uint64_t room = 24 * uint64_t(textLength_) + (32u << 20);
    const uint64_t held =
        12 * uint64_t(textLength_) + 8 * uint64_t(pathSteps_.size()) + 40 * uint64_t(tree_.PoolSize());
    if (held > room) return;
    spelled_ = platform::MakeLargeArray<uint32_t>(textLength_);
    if (!spelled_) return;
    // First written in parts, one a thread: the pages are made side by side.
    const uint32_t parts = pool_.Threads();
    pool_.Run(parts, [&](uint32_t part) {
        const size_t from = size_t(textLength_) * part / parts, to = size_t(textLength_) * (part + 1) / parts;
        std::fill(spelled_.get() + from, spelled_.get() + to, 0u);
    });
    spelledLength_ = textLength_;
}

bool HuffdicCompressor::BeginPathParse() {
    if (!PathsIndexed()) return false;
    const uint32_t nodes = tree_.PoolSize();
    scorable_.assign((size_t(nodes) + 63) / 64, 0);
    // In parts of whole words of the bits, one a thread.
    const uint32_t parts = nodes >= (1u << 16) ? std::min(pool_.Threads(), kMostThreads) : 1;
    uint32_t deepestOf[kMostThreads] = {};
    auto copy = [&](uint32_t part) {
        const uint32_t words = uint32_t(scorable_.size());
        const NodeRef from = std::max<NodeRef>(1, NodeRef(uint64_t(words) * part / parts * 64));
        const NodeRef to = NodeRef(std::min<uint64_t>(nodes, uint64_t(words) * (part + 1) / parts * 64));
        uint32_t deepest = 0;
        for (NodeRef n = from; n < to; ++n) {
            deepest = std::max(deepest, pathUp_[n].depth);
            const ElimNode& x = tree_.Node(n);
            // A label past the text fails the parse's spelling check; so
            // does an end of 0 (below the length of any match).
            const uint64_t end = uint64_t(x.start) + x.length;
            pathNodes_[n] = PathNode{x.count, x.state, end > textLength_ ? 0 : uint32_t(end)};
            if (x.count > 1 && x.state != -1) scorable_[n / 64] |= uint64_t(1) << (n % 64);
        }
        deepestOf[part] = deepest;
    };
    pool_.Run(parts, copy);
    pathsShallow_ = *std::max_element(deepestOf, deepestOf + parts) < kShallowDepth;
    return true;
}

bool HuffdicCompressor::BeginBestOfPaths() {
    bestWork_ = 0;
    if (!keepBest_ || tree_.Top() == kNoNode) return false;
    try {
        pathBest_.assign(tree_.PoolSize(), kInvalidScore);
        for (const NodeRef n : parentsFirst_) {
            const PathUp up = pathUp_[n];
            const int64_t own = WholeTextTerm(pathNodes_[n].count, pathNodes_[n].state, up.depth);
            pathBest_[n] = up.parent == kNoNode ? own : std::max(pathBest_[up.parent], own);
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
    // The nodes' serials and paths are fetched a few offsets ahead.
    constexpr uint32_t kAhead = 16;
    const bool serials = !splitSerial_.empty();
    for (uint32_t at = from; at < to; ++at) {
        if (serials && at + kAhead < to) {
            const uint64_t ahead = pathAt_[at + kAhead];
            if (ahead != kUnwalked && NodeRef(ahead) != kNoNode) {
                __builtin_prefetch(&splitSerial_[NodeRef(ahead)]);
                __builtin_prefetch(&pathOf_[NodeRef(ahead)]);
                __builtin_prefetch(&pathUp_[NodeRef(ahead)]);
            }
        }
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

void HuffdicCompressor::FillFromPaths(ParseLane& lane, WalkCache& cache, const uint32_t* batch, uint32_t count,
                                      uint32_t rangeEnd, NodeRef excluded, bool shortMode) {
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
    for (uint32_t i = 0; i < count; ++i)
        if (batch[i] < textLength_ && pathAt_[batch[i]] == kUnwalked) unwalked[fresh++] = batch[i];
    if (fresh != 0) WalkOffsets(unwalked, fresh);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t path = batch[i] < textLength_ ? pathAt_[batch[i]] : 0;
        const uint32_t levels = PathLevels(path);
        kept[i] = nullptr;
        length[i] = 0;
        depth[i] = 0;
        at[i] = kNoNode;
        if (levels != 0) {
            kept[i] = pathSteps_.data() + uint32_t(path);
            length[i] = levels;
            depth[i] = PathDepth(path);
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
            lane.chains[size_t(length[i]++) * kWalkBatch + i] = n;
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
        const NodeRef* chain = lane.chains.data() + i;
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
        // A step the walk takes: it ends in the range, is not the excluded
        // node, and is short in short mode. Its node is loaded for scoring.
        auto takes = [&](const PathStep& step) {
            ++steps;
            if (uint64_t(offset) + step.length > rangeEnd || step.node == excluded ||
                (shortMode && step.length > 4)) {
                stopped = true;
                return false;
            }
            if (shortMode || step.length >= kLongPhrase) __builtin_prefetch(&pathNodes_[step.node]);
            return true;
        };
        if (kept[i] != nullptr) {
            // The path's copy is read in place: only how much of it the
            // walk would take is found.
            for (uint32_t k = 0; k < length[i] && takes(kept[i][k]); ++k) {
                if (++size >= kWalkLimit) {
                    stopped = true;
                    break;
                }
            }
            cache.kept[slot] = kept[i];
        } else {
            // A path climbed into the chain: its steps go into the slot's list.
            for (uint32_t k = 0; k < length[i]; ++k) {
                const NodeRef node = chain[size_t(length[i] - 1 - k) * kWalkBatch];
                const PathStep step{node, pathUp_[node].depth};
                if (!takes(step)) break;
                cache.Put(slot, size, step, kWalkLimit);
                if (++size >= kWalkLimit) {
                    stopped = true;
                    break;
                }
            }
        }
        if (!stopped) ++steps;
        cache.size[slot] = size;
    }
    lane.Spend(budget_, steps);
}

HuffdicCompressor::PathSteps HuffdicCompressor::Walk(ParseLane& lane, WalkCache& cache, uint32_t offset,
                                                     uint32_t rangeEnd, NodeRef excluded, bool shortMode) {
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
        FillFromPaths(lane, cache, batch, count, rangeEnd, excluded, shortMode);
        return StepsOf(cache, offset & kMask);
    }
    tree_.WalkPaths(batch, count, [&](uint32_t i, NodeRef node, uint32_t length) {
        const uint32_t at = batch[i];
        if (uint64_t(at) + length > rangeEnd || node == excluded || (shortMode && length > 4)) return false;
        const uint32_t slot = at & kMask;
        uint32_t& size = cache.size[slot];
        cache.Put(slot, size, PathStep{node, length}, kWalkLimit);
        return ++size < kWalkLimit;
    });
    return StepsOf(cache, offset & kMask);
}

}  // namespace bookdb
