// HuffdicCompressor's encoding parse: the parse with a lookahead of three
// phrases over the whole text (writing the spool in the writing cycles), the
// uses it counts, the phrase list made from them and the elimination of the
// weakest phrases between cycles.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicParseShared.h"

namespace bookdb {
namespace {

using namespace huffdic;

// Phrases of this many bytes or more are stored as codes of shorter ones.
constexpr uint32_t kCodedPhrase = 10;

// Third matches scored per parse decision (each costs a step); the pairs
// after the count is reached are not looked at.
constexpr uint32_t kThirdsPerDecision = 16 * kPairsPerDecision;

// Match lists of passed offsets longer than this are freed.
constexpr size_t kKeptWalkCapacity = 64;

}  // namespace

void HuffdicCompressor::AddUse(NodeRef n, uint32_t depth) {
    if (usesKept_) {
        // The whole-text parse keeps the uses in the path nodes only; they
        // go to the trie when it ends (EndPathParse).
        PathNode& node = pathNodes_[n];
        if (node.state < 0 || node.state == INT32_MAX) return;
        if (node.state == 0) {
            ++lane_.epochs[depth >= kLongPhrase ? 0 : 1];
            node.state = 1;
            if (bestKept_) RaiseBest(n);
            return;
        }
        ++node.state;
        return;
    }
    ElimNode& node = tree_.Node(n);
    const int32_t state = CountUse(node.state, depth);
    if (state == node.state) return;
    node.state = state;
    if (usePaths_) pathNodes_[n].state = state;
}

int32_t HuffdicCompressor::CountUse(int32_t state, uint32_t depth) {
    if (state < 0 || state == INT32_MAX) return state;
    // A node's first use changes its score (ScoreOne tells used from
    // unused), and so the best matches kept by the parse: in long mode only
    // when the node is long (shorter ones score 0 there whatever their
    // state), in short mode only when it is short (short-mode matches are).
    if (state == 0) {
        ++lane_.epochs[depth >= kLongPhrase ? 0 : 1];
        if (depth >= 2) deepFirstUse_ = true;
    }
    return state + 1;
}

void HuffdicCompressor::LogUse(ParseLane& lane, NodeRef n, uint32_t depth) {
    const int32_t state = usePaths_ ? pathNodes_[n].state : tree_.Node(n).state;
    bool first = false;
    if (state == 0 && std::find(lane.firstUsed.begin(), lane.firstUsed.end(), n) == lane.firstUsed.end()) {
        // A node unused so far: deeper than a byte, its first use changes
        // what the parse scores next; a byte's own node scores alike used
        // or not (ScoreTerm), only the memos of its mode are renewed.
        if (depth >= 2) {
            lane.gaveUp = true;
            return;
        }
        ++lane.epochs[depth >= kLongPhrase ? 0 : 1];
        lane.firstUsed.push_back(n);
        first = true;
    }
    lane.uses.push_back(LaneUse{n, depth, first});
}

bool HuffdicCompressor::EncodeText(bool write) {
    ResetRecordSourceSizes();
    tree_.AllocateTables();
    tree_.RebuildTables();
    usePaths_ = BeginPathParse();
    usesKept_ = usePaths_;
    if (usePaths_) KeepSpellings();
    // The best terms and the bounds by node are made side by side, each in
    // one walk over the trie.
    bool best = false, bounded = false;
    pool_.Run(2, [&](uint32_t task) {
        if (task == 0) {
            best = usesKept_ && BeginBestOfPaths();
        } else {
            bounded = usePaths_ && boundsPay_ && BeginBounds();
        }
    });
    bestKept_ = best;
    bool failed = false;
    if (usePaths_ && bounded) {
        // The blocks of bounds are made by the other threads while the
        // parse runs, in order; the parse makes a block itself when it gets
        // there first. They serve this parse only.
        auto bounds = [this](uint32_t block) { BoundBlock(block); };
        boundBlocks_.Start();
        boundsOn_ = true;
        boundedDecisions_ = 0;
        pool_.RunBeside(
            std::max(1u, pool_.Threads() - 1), [&](uint32_t) { boundBlocks_.TakeInOrder(bounds); },
            [&] {
                try {
                    failed = EncodeRange(0, textLength_, kNoNode, true, false, false, write);
                } catch (...) {
                    StopBounds();
                    throw;
                }
                StopBounds();
            });
        boundsOn_ = false;
        boundsPay_ = boundedDecisions_ * kOffsetsPerBoundedDecision >= textLength_;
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

bool HuffdicCompressor::EncodeRange(uint32_t a, uint32_t b, NodeRef excluded, bool square, bool shortMode,
                                    bool selected, bool write) {
    return EncodeRangeIn(lane_, a, b, excluded, square, shortMode, selected, write);
}

bool HuffdicCompressor::EncodeRangeIn(ParseLane& lane, uint32_t a, uint32_t b, NodeRef excluded, bool square,
                                      bool shortMode, bool selected, bool write) {
    ElimTree& tree = tree_;
    // Paths along the text, walked once per position for this range.
    WalkCache& cache = lane.walks[shortMode ? 1 : 0];
    // The offsets one decision asks for span at most three phrases and a
    // batch, and all lie in the range: a window as large as the range (up
    // to kWalkWindow) never gives two of them the same slot.
    uint32_t window = 64;
    while (window < kWalkWindow && window <= b) window *= 2;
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
    // The whole-text parse reads and keeps its spelling checks by offset.
    uint32_t* const spelled = plainLong && a == 0 && b == textLength_ && spelledLength_ != 0 ? spelled_.get() : nullptr;
    // The whole-text parse may read the bounds.
    const bool bounded = boundsOn_ && exactSums && a == 0 && b == textLength_;
    uint32_t boundsReady = UINT32_MAX;  // a block of bounds known done
    uint32_t boundsFrom = 0;            // the block of the decision, as published
    auto makeBounds = [this](uint32_t block) { BoundBlock(block); };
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
        return Walk(lane, cache, at, end, excluded, shortMode);
    };
    // A lane ahead counts its scorings and steps for CollectPhrases to pay.
    uint64_t& scoringsMade = lane.ahead ? lane.scorings : parseScorings_;
    uint32_t pos = 0;
    bool pending = false;
    uint32_t pendingFrom = 0;
    bool failed = false;
    while (pos < b && !failed && !lane.gaveUp) {
        if (!lane.ahead && budget_.Exhausted()) {
            scoringsMade += scorings;
            return failed;
        }
        if (lane.ahead && lane.steps > lane.stepsLeft) {
            lane.gaveUp = true;
            break;
        }
        const uint32_t here = a + pos;
        if (bounded && here / kBoundBlock != boundsFrom) {
            // The blocks before this one are read no more: their slots of
            // the ring may be made again.
            boundsFrom = here / kBoundBlock;
            boundsFrom_.store(boundsFrom, std::memory_order_release);
            boundsFrom_.notify_all();
        }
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
        const uint64_t epoch = lane.epochs[shortMode ? 1 : 0];
        auto cached = [&](uint32_t at) {
            const uint32_t slot = at & cache.mask;
            return cache.key[slot] == cache.KeyOf(at);
        };
        uint32_t scoredFirsts = 0, scoredSeconds = 0, thirds = 0;
        // The score of a first match of term `one` (valid) ending at off1
        // (not the end): `one` plus the best second-and-third there.
        auto scoreFirst = [&](int64_t one, uint32_t off1) {
            const uint32_t slot1 = off1 & cache.mask;
            if (cached(off1) && cache.twoEpoch[slot1] == epoch &&
                cache.size[slot1] <= kPairsPerDecision - pairs) {
                pairs += cache.size[slot1];
                return add(one, cache.twoScore[slot1]);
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
            return add(one, two);
        };
        // The bounds made beside the parse may settle the decision whatever
        // the states of the nodes it reads: then it has no walk and no
        // score (see BoundBlock).
        uint64_t settled = 0;
        if (bounded) {
            if (here / kBoundBlock != boundsReady) {
                boundsReady = here / kBoundBlock;
                boundBlocks_.Await(boundsReady, makeBounds);
            }
            settled = OffsetChoice(here);
            ++boundedDecisions_;
        }
        const PathSteps firsts = settled != 0 ? PathSteps{nullptr, 0} : walk(here);
        // Over the bounds (BoundFirstMatches): the first match with the
        // highest bound (the later on a tie) is the choice, unscored, when
        // its lowest score wins over every other's bound under the tie rule
        // (the later first match wins a tie). Otherwise the first matches
        // are scored as below, that one first, then the others in path
        // order, each only when its bound can still win: above the best
        // score so far, or equal to it and later in the path. The choice is
        // the one of scoring them all. A decision that might reach the
        // caps, which count in path order, scores them all (false, nothing
        // scored yet).
        auto chooseWithinBounds = [&] {
            // As many first matches, each with fewer third matches than
            // kManyThirds, cannot reach the cap on third matches.
            static_assert(kBoundedFirsts * kManyThirds < kThirdsPerDecision);
            if (firsts.size > kBoundedFirsts) return false;
            uint32_t index[kBoundedFirsts];
            int64_t ones[kBoundedFirsts], bounds[kBoundedFirsts], lows[kBoundedFirsts];
            uint32_t valid = 0;
            uint64_t allPairs = 0;
            for (uint32_t i0 = 0; i0 < firsts.size; ++i0) {
                const MatchCandidate m0 = firsts[i0];
                const int64_t one = term(m0.node, m0.length);
                if (one == kInvalidScore) continue;
                const uint32_t off1 = here + m0.length;
                int64_t bound = one, low = one;
                if (off1 == end) {
                    ++allPairs;
                } else {
                    if (off1 / kBoundBlock != boundsReady) {
                        boundsReady = off1 / kBoundBlock;
                        boundBlocks_.Await(boundsReady, makeBounds);
                    }
                    const ScoreBounds two = OffsetBounds(off1);
                    if (std::isnan(two.high)) return false;  // kManyThirds
                    allPairs += walk(off1).size;
                    bound = add(one, ScoreOfFloat(two.high));
                    low = add(one, ScoreOfFloat(two.low));
                }
                index[valid] = i0;
                ones[valid] = one;
                bounds[valid] = bound;
                lows[valid] = low;
                ++valid;
            }
            if (allPairs >= kPairsPerDecision) return false;
            scoredFirsts = firsts.size;
            uint32_t top = valid;
            for (uint32_t k = 0; k < valid; ++k)
                if (bounds[k] != kInvalidScore && (top == valid || bounds[k] >= bounds[top])) top = k;
            if (top == valid) return true;  // no candidate can be taken
            bool sure = lows[top] != kInvalidScore;
            for (uint32_t k = 0; k < valid && sure; ++k) {
                if (k == top || bounds[k] == kInvalidScore) continue;
                sure = bounds[k] < lows[top] || (bounds[k] == lows[top] && k < top);
            }
            if (sure) {
                choice = firsts[index[top]];
                return true;
            }
            uint32_t bestK = valid;
            auto score = [&](uint32_t k) {
                const MatchCandidate m0 = firsts[index[k]];
                const uint32_t off1 = here + m0.length;
                int64_t total = ones[k];
                if (off1 == end) {
                    ++pairs;
                } else {
                    total = scoreFirst(ones[k], off1);
                }
                if (total == kInvalidScore) return;
                if (bestK == valid || total > best || (total == best && k > bestK)) {
                    best = total;
                    bestK = k;
                    choice = m0;
                }
            };
            score(top);
            for (uint32_t k = 0; k < valid; ++k) {
                if (k == top || bounds[k] == kInvalidScore) continue;
                if (bestK != valid && (bounds[k] < best || (bounds[k] == best && k < bestK))) continue;
                score(k);
            }
            return true;
        };
        if (settled != 0) {
            choice = ChoiceMatch(settled);
            scoredFirsts = ChoiceFirsts(settled);
            ++settledDecisions_;
        } else if (!bounded || !chooseWithinBounds()) {
            for (uint32_t i0 = 0; i0 < firsts.size && pairs < kPairsPerDecision && thirds < kThirdsPerDecision;
                 ++i0) {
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
                consider(scoreFirst(one, off1), m0);
            }
        }
        // Every third match walked above was scored (one by one or as its
        // path's best).
        scorings += uint64_t(scoredFirsts) + scoredSeconds + thirds;
        lane.Spend(budget_, uint64_t(scoredFirsts) + pairs + thirds + 1);
        uint32_t d = choice.length;
        NodeRef x = choice.node;
        // The phrase must spell the text here; otherwise (or without any
        // valid choice) the byte's own node is taken.
        if (x != kNoNode) {
            lane.Spend(budget_, d);
            // Over the kept paths a match's length is its node's depth, so
            // the node alone says what is compared.
            bool spells;
            if (spelled != nullptr && (spelled[here] & ~kSpells) == x) {
                spells = (spelled[here] & kSpells) != 0;
            } else {
                const uint64_t phraseEnd =
                    usePaths_ ? pathNodes_[x].end : uint64_t(tree.Node(x).start) + tree.Node(x).length;
                spells = phraseEnd >= d && phraseEnd <= textLength_ &&
                         std::memcmp(text_ + here, text_ + (phraseEnd - d), d) == 0;
                if (spelled != nullptr) spelled[here] = x | (spells ? kSpells : 0);
            }
            if (!spells) x = kNoNode;
        }
        if (x == kNoNode) {
            x = tree.FirstLevel(text_[here]);
            d = 1;
            if (x == kNoNode || x == excluded) {  // no trie for this text
                scoringsMade += scorings;
                return true;
            }
        }
        if (d >= kLongPhrase || shortMode) {
            if (pending) {
                failed = EncodeRangeIn(lane, a + pendingFrom, pos - pendingFrom, kNoNode, square, true, selected,
                                       write);
                pending = false;
            }
            if (lane.ahead) {
                // The sub-phrases are the uses logged.
                LogUse(lane, x, d == 1 ? tree.Node(x).length : d);
            } else {
                AddUse(x, d == 1 ? tree.Node(x).length : d);
                if (write && !failed) failed = EmitPhrase(selected, MatchCandidate{x, d, 0, 0});
            }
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
    if (pending && !failed && !lane.gaveUp)
        failed = EncodeRangeIn(lane, a + pendingFrom, pos - pendingFrom, kNoNode, square, true, selected, write);
    scoringsMade += scorings;
    return failed;
}

bool HuffdicCompressor::CollectPhrases(bool encode) {
    ClearPhrases();
    tree_.AllocateTables();
    tree_.RebuildTables();
    usePaths_ = BeginPathParse();
    subPhraseBuffer_.clear();
    const bool ordered = NodeOrders();
    // The long phrases are parsed ahead on the pool, and their uses counted
    // here in order while they still hold; the others are parsed here.
    const std::vector<ParsedAhead> ahead = ordered ? ParseAhead(bottomUp_) : std::vector<ParsedAhead>();
    size_t nextAhead = 0;
    deepFirstUse_ = false;
    bool failed = false;
    std::vector<uint32_t> lengths;  // text bytes of each list entry
    auto visit = [&](NodeRef node, uint32_t depth) {
        const ElimNode& x = tree_.Node(node);
        if (!(x.state > 0 || depth == 1)) return;
        if (depth < kCodedPhrase) {
            AddLiteralPhrase(node, depth);
            lengths.push_back(depth);
            return;
        }
        // The nodes parsed ahead are a part of these, in the same order.
        const ParsedAhead* parsed = nullptr;
        if (nextAhead < ahead.size() && ahead[nextAhead].node == node) parsed = &ahead[nextAhead++];
        if (!failed && !budget_.Exhausted()) {
            subPhraseBuffer_.clear();
            if (parsed == nullptr || !TakeAhead(*parsed, encode))
                failed = EncodeRange(tree_.PathStart(node, depth), depth, node, true, false, true, encode);
            if (encode && !failed) {
                AddCodedPhrase(node, subPhraseBuffer_.data(), uint32_t(subPhraseBuffer_.size()));
                lengths.push_back(depth);
                return;
            }
        }
        AddLiteralPhrase(node, depth);
        lengths.push_back(depth);
    };
    if (ordered) {
        VisitInOrder(bottomUp_, visit);  // children before parents, as the walk below
    } else {
        tree_.ForEachNodeBottomUp([&](NodeRef node, uint32_t depth, NodeRef) { visit(node, depth); });
    }
    usePaths_ = false;
    subPhraseBuffer_.clear();
    subPhraseBuffer_.shrink_to_fit();
    tree_.FreeTables();
    if (encode && !failed) BoundNesting(lengths);
    return failed;
}

void HuffdicCompressor::BoundNesting(const std::vector<uint32_t>& lengths) {
    // Sub-phrases are shorter than their phrase: settled shortest first,
    // every sub-phrase's nesting is known when its phrase comes.
    std::vector<uint32_t> order;
    std::unordered_map<NodeRef, uint32_t> entryOf;  // of the coded phrases
    for (uint32_t i = 0; i < phrases_.size(); ++i) {
        if (!phrases_[i].coded) continue;
        order.push_back(i);
        entryOf.emplace(phrases_[i].phrase, i);
    }
    if (order.empty()) return;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t p, uint32_t q) { return lengths[p] < lengths[q]; });
    // A use less: a coded phrase left without uses is not written, and no
    // longer uses its own sub-phrases.
    std::vector<NodeRef> dropped;
    auto dropUse = [&](NodeRef n) {
        dropped.push_back(n);
        while (!dropped.empty()) {
            const NodeRef x = dropped.back();
            dropped.pop_back();
            int32_t& state = tree_.Node(x).state;
            if (state <= 0 || state == INT32_MAX || --state > 0) continue;
            const auto coded = entryOf.find(x);
            if (coded == entryOf.end()) continue;
            const PhraseEntry& e = phrases_[coded->second];
            const NodeRef* sub = SubPhrases(e);
            dropped.insert(dropped.end(), sub, sub + e.size);
        }
    };
    auto addUse = [&](NodeRef n) {
        int32_t& state = tree_.Node(n).state;
        if (state > 0 && state < INT32_MAX) ++state;
    };
    // The cost of a code, in bits, from the uses as they stand: about what
    // the Huffman code of that weight takes.
    uint64_t uses = 0;
    for (const PhraseEntry& e : phrases_) uses += uint64_t(std::max(tree_.Node(e.phrase).state, 0));
    auto bitsOf = [&](NodeRef n) {
        const double weight = std::max(tree_.Node(n).state, 1);
        return std::max(1.0, std::log2(double(std::max<uint64_t>(uses, 1)) / weight));
    };
    std::vector<uint8_t> nesting(tree_.PoolSize(), 0);
    std::vector<NodeRef> split;
    for (const uint32_t i : order) {
        PhraseEntry& e = phrases_[i];
        if (tree_.Node(e.phrase).state <= 0) continue;  // not written
        const NodeRef* sub = SubPhrases(e);
        uint32_t deepest = 0;
        for (uint32_t k = 0; k < e.size; ++k) deepest = std::max<uint32_t>(deepest, nesting[sub[k]]);
        if (deepest < kHuffdicWrittenNesting) {
            nesting[e.phrase] = uint8_t(deepest + 1);
            continue;
        }
        // Too deep: the sub-phrases at the bound give way to their own
        // sub-phrases (one level less), or the phrase is stored literally,
        // whichever is shorter.
        split.clear();
        double splitBits = 0;
        for (uint32_t k = 0; k < e.size; ++k) {
            if (nesting[sub[k]] < kHuffdicWrittenNesting) {
                split.push_back(sub[k]);
                splitBits += bitsOf(sub[k]);
                continue;
            }
            const PhraseEntry& deep = phrases_[entryOf.at(sub[k])];
            const NodeRef* inner = SubPhrases(deep);
            for (uint32_t j = 0; j < deep.size; ++j) {
                split.push_back(inner[j]);
                splitBits += bitsOf(inner[j]);
            }
        }
        const bool fits = uint64_t(split.size()) * kLongestWritableCode <= 8 * uint64_t(kMaxPhraseData);
        if (fits && splitBits < 8.0 * lengths[i]) {
            for (uint32_t k = 0; k < e.size; ++k) {
                if (nesting[sub[k]] < kHuffdicWrittenNesting) continue;
                const PhraseEntry& deep = phrases_[entryOf.at(sub[k])];
                const NodeRef* inner = SubPhrases(deep);
                for (uint32_t j = 0; j < deep.size; ++j) addUse(inner[j]);
                dropUse(sub[k]);
            }
            e.subPhrases = arena_.size();
            e.size = uint32_t(split.size());
            arena_.insert(arena_.end(), split.begin(), split.end());
            nesting[e.phrase] = uint8_t(kHuffdicWrittenNesting);
        } else {
            for (uint32_t k = 0; k < e.size; ++k) dropUse(sub[k]);
            e.coded = false;
            e.size = lengths[i];
            entryOf.erase(e.phrase);
            nesting[e.phrase] = 0;
        }
    }
}

std::vector<HuffdicCompressor::ParsedAhead> HuffdicCompressor::ParseAhead(const platform::LargeVector<NodeAt>& order) {
    std::vector<ParsedAhead> ahead;
    const uint32_t lanes = pool_.Threads();
    if (lanes < 2 || !usePaths_ || !pathsWalked_) return ahead;
    for (const NodeAt& at : order) {
        const ElimNode& x = tree_.Node(at.node);
        if (x.state > 0 && at.depth >= kCodedPhrase)
            ahead.push_back(ParsedAhead{at.node, at.depth, 0, 0, 0, false, 0, 0});
    }
    while (lanesAhead_.size() < lanes) lanesAhead_.push_back(std::make_unique<ParseLane>());
    const uint64_t left = budget_.limit - std::min(budget_.limit, budget_.used);
    std::atomic<uint64_t> spent{0};
    // Runs of phrases go to the lanes as they free up.
    constexpr uint32_t kRun = 64;
    std::atomic<size_t> next{0};
    pool_.Run(lanes, [&](uint32_t task) {
        ParseLane& lane = *lanesAhead_[task];
        lane.ahead = true;
        lane.uses.clear();
        if (lane.chains.empty()) lane.chains.assign(size_t(kWalkBatch) * kWalkLimit, kNoNode);
        for (size_t from; (from = next.fetch_add(kRun, std::memory_order_relaxed)) < ahead.size();) {
            for (size_t i = from; i < std::min(ahead.size(), from + kRun); ++i) {
                const uint64_t before = spent.load(std::memory_order_relaxed);
                if (before > left) return;  // the rest are parsed in turn
                ParsedAhead& parsed = ahead[i];
                lane.gaveUp = false;
                lane.stepsLeft = left - before;
                lane.steps = 0;
                lane.scorings = 0;
                lane.firstUsed.clear();
                parsed.lane = task;
                parsed.from = lane.uses.size();
                const bool failed = EncodeRangeIn(lane, tree_.PathStart(parsed.node, parsed.depth), parsed.depth,
                                                  parsed.node, true, false, true, true);
                parsed.count = uint32_t(lane.uses.size() - parsed.from);
                parsed.whole = !failed && !lane.gaveUp;
                parsed.steps = lane.steps;
                parsed.scorings = lane.scorings;
                spent.fetch_add(lane.steps, std::memory_order_relaxed);
            }
        }
    });
    return ahead;
}

bool HuffdicCompressor::TakeAhead(const ParsedAhead& parsed, bool encode) {
    // Every node deeper than a byte still has the state it had ahead.
    if (!parsed.whole || deepFirstUse_) return false;
    // Affordable: the parse here would not run out of steps midway.
    if (budget_.limit - budget_.used < parsed.steps) return false;
    // The nodes a byte deep that it first used are still unused.
    const LaneUse* uses = lanesAhead_[parsed.lane]->uses.data() + parsed.from;
    for (uint32_t i = 0; i < parsed.count; ++i)
        if (uses[i].first && tree_.Node(uses[i].node).state != 0) return false;
    for (uint32_t i = 0; i < parsed.count; ++i) {
        AddUse(uses[i].node, uses[i].depth);
        if (encode) subPhraseBuffer_.push_back(uses[i].node);
    }
    budget_.Spend(parsed.steps);
    parseScorings_ += parsed.scorings;
    return true;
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
