// HuffdicCompressor's foresight: the decisions of a writing cycle's parse
// made ahead on the other threads (see kForesightChunk in the header).
//
// A decision's score only rises when a node is used for the first time, and
// each of its terms reads one node: scoring every candidate with the nodes
// not used when the parse began both unused (low) and used (high) bounds
// every score the parse can meet there. When the candidate the low scores
// choose beats every other candidate's high score (ties going to the later
// candidate, as in the parse), the parse chooses it whatever it has used by
// then. The foresight follows its own choices along the text, so that it
// decides the offsets the parse will reach; it never reads what the parse
// changes (the nodes' states), only what stays put while it runs.

#include <algorithm>
#include <cstring>
#include <thread>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicParseShared.h"

namespace bookdb {
namespace {

using namespace huffdic;

// As in the encoding parse (HuffdicParse.cpp): the pairs and third matches
// one decision scores at most.
constexpr uint32_t kPairsPerDecision = 2048;
constexpr uint32_t kThirdsPerDecision = 16 * kPairsPerDecision;

// The memos of a lane's caches hold for its whole parse of a range: this
// is their epoch.
constexpr uint64_t kLaneEpoch = 1;

// A candidate's score as the parse may find it: `low` with every node not
// used when the parse began unused, `known` with those the parse has used
// since (as far as this thread has seen) used, `high` with all of them used.
// The foresight follows the low choices (the same on every run); the known
// and high scores bound what the parse will find.
struct ScoreRange {
    int64_t low;
    int64_t known;
    int64_t high;
};

constexpr ScoreRange kInvalidRange{kInvalidScore, kInvalidScore, kInvalidScore};

ScoreRange Add(ScoreRange p, ScoreRange q) {
    return ScoreRange{SaturatingAdd(p.low, q.low), SaturatingAdd(p.known, q.known), SaturatingAdd(p.high, q.high)};
}

ScoreRange Max(ScoreRange p, ScoreRange q) {
    return ScoreRange{std::max(p.low, q.low), std::max(p.known, q.known), std::max(p.high, q.high)};
}

}  // namespace

void HuffdicCompressor::PrepareWalkCache(WalkCache& cache, bool ranges) const {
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
        cache.twoThirds.assign(window, 0);
        cache.thirdKnown.clear();
        cache.thirdHigh.clear();
        cache.twoKnown.clear();
        cache.twoHigh.clear();
        cache.mask = window - 1;
    }
    if (ranges && cache.thirdHigh.size() < cache.size.size()) {
        cache.thirdKnown.assign(cache.size.size(), 0);
        cache.thirdHigh.assign(cache.size.size(), 0);
        cache.twoKnown.assign(cache.size.size(), 0);
        cache.twoHigh.assign(cache.size.size(), 0);
    }
    if (++cache.current == 0) {
        std::fill(cache.key.begin(), cache.key.end(), 0);
        cache.current = 1;
    }
}

bool HuffdicCompressor::BeginForesight() {
    foresight_.reset();
    const bool on = foresee_ < 0 ? pool_.Threads() > 1 : foresee_ != 0;
    // Paths walked when a parse first asks for them are walked by that
    // parse alone.
    if (!on || !usePaths_ || lazyPaths_ || textLength_ == 0) return false;
    try {
        auto f = std::make_unique<Foresight>();
        f->chunk = foresightChunk_;
        f->chunks = uint32_t((uint64_t(textLength_) + f->chunk - 1) / f->chunk);
        f->state = std::make_unique<std::atomic<uint8_t>[]>(f->chunks);
        for (uint32_t k = 0; k < f->chunks; ++k) f->state[k].store(kBlockUnclaimed, std::memory_order_relaxed);
        f->logs.resize(f->chunks);
        const uint32_t nodes = tree_.PoolSize();
        f->startState.resize(nodes);
        f->plainStart = true;
        for (NodeRef n = 1; n < nodes; ++n) {
            const int32_t state = pathNodes_[n].state;
            f->startState[n] = int8_t(state > 0 ? 1 : state == 0 ? 0 : state == -1 ? -1 : -2);
            if (state != 0 && state != -1) f->plainStart = false;
        }
        if (bestKept_) {
            // The parse's bests are the low ones until its first use; the
            // high ones go down the trie as BeginBestOfPaths does.
            f->bests.resize(nodes);
            for (NodeRef n = 0; n < nodes; ++n) f->bests[n] = Foresight::Bests{pathBest_[n], kInvalidScore};
            auto high = [&](NodeRef n) {
                const int32_t state = pathNodes_[n].state;
                return WholeTextTerm(pathNodes_[n].count, state == 0 ? 1 : state, pathUp_[n].depth);
            };
            std::vector<NodeRef> stack;
            NodeRef t = tree_.Top();
            do {
                f->bests[t].high = high(t);
                stack.push_back(t);
                t = tree_.Node(t).next;
            } while (t != tree_.Top() && stack.size() < nodes);
            while (!stack.empty()) {
                const NodeRef p = stack.back();
                stack.pop_back();
                const ElimNode& x = tree_.Node(p);
                if (x.child == kNoNode) continue;
                for (uint32_t k = 0; k < x.kids; ++k) {
                    const NodeRef c = x.child + k;
                    f->bests[c].high = std::max(f->bests[p].high, high(c));
                    stack.push_back(c);
                }
            }
        }
        f->lanes.resize(pool_.Threads());
        for (ForesightLane& lane : f->lanes) {
            lane.chains.assign(size_t(kWalkBatch) * kWalkLimit, kNoNode);
            lane.bests = bestKept_;
        }
        f->usedWords = (size_t(nodes) + 63) / 64;
        f->used = std::make_unique<std::atomic<uint64_t>[]>(f->usedWords);
        for (size_t w = 0; w < f->usedWords; ++w) f->used[w].store(0, std::memory_order_relaxed);
        f->headroom = budget_.limit - std::min(budget_.limit, budget_.used);
        foresight_ = std::move(f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

HuffdicCompressor::ForeseenChoice HuffdicCompressor::ForeseeDecision(ForesightLane& lane, WalkCache& cache,
                                                                   uint32_t here, uint32_t end, bool shortMode,
                                                                   uint64_t& scorings) {
    const Foresight& f = *foresight_;
    const int8_t* start = f.startState.data();
    // The parse's term (squared gains, nothing selected) with the node
    // unused and used; a node used or eliminated when the parse began
    // scores as it did then.
    auto term = [&](NodeRef node, uint32_t length) {
        if (!shortMode) {
            if (length < kLongPhrase) return ScoreRange{0, 0, 0};
            if (!Scorable(node)) return kInvalidRange;
        }
        const int64_t count = pathNodes_[node].count;
        // A node a long match may take was unused or used when the parse
        // began; eliminated ones cannot be taken.
        const int32_t state = !shortMode && f.plainStart ? 0 : start[node];
        const int64_t low = ScoreTerm(length, count, state, true, shortMode, false);
        if (state != 0) return ScoreRange{low, low, low};
        const int64_t high = ScoreTerm(length, count, 1, true, shortMode, false);
        // Used by the parse already: used wherever this chunk's decisions
        // are reached (the parse is before the chunk until it is decided).
        return ScoreRange{low, f.Used(node) ? high : low, high};
    };
    auto cached = [&](uint32_t at) { return cache.key[at & cache.mask] == cache.KeyOf(at); };
    auto walk = [&](uint32_t at) {
        if (cached(at)) return StepsOf(cache, at & cache.mask);
        return Walk(cache, at, end, kNoNode, shortMode, &lane);
    };
    // The candidate the low scores choose (the foresight's path), the one
    // the known scores choose, and the highest score of the candidates
    // before that one and of those after it.
    MatchCandidate path{kNoNode, 0, 0, 0}, choice{kNoNode, 0, 0, 0};
    int64_t bestLow = kInvalidScore, best = kInvalidScore;
    int64_t highAll = kInvalidScore, highBefore = kInvalidScore, highAfter = kInvalidScore;
    lane.scored.clear();
    lane.contenders.clear();
    auto consider = [&](ScoreRange score, const MatchCandidate& first) {
        if (score.low == kInvalidScore) return;
        lane.scored.push_back(ForesightLane::Scored{PathStep{first.node, first.length}, score.high});
        if (score.low >= bestLow) {
            bestLow = score.low;
            path = first;
        }
        if (score.known >= best) {
            best = score.known;
            choice = first;
            highBefore = highAll;
            highAfter = kInvalidScore;
        } else {
            highAfter = std::max(highAfter, score.high);
        }
        highAll = std::max(highAll, score.high);
    };
    // The same candidates as the parse, in the same order, with the same
    // caps (which count what the memos serve too).
    uint32_t pairs = 0, scoredFirsts = 0, scoredSeconds = 0, thirds = 0, seen = 0;
    const PathSteps firsts = walk(here);
    for (uint32_t i0 = 0; i0 < firsts.size && pairs < kPairsPerDecision && seen < kThirdsPerDecision; ++i0) {
        const MatchCandidate m0 = firsts[i0];
        const ScoreRange one = term(m0.node, m0.length);
        ++scoredFirsts;
        if (one.low == kInvalidScore) continue;
        const uint32_t off1 = here + m0.length;
        if (off1 == end) {
            consider(one, m0);
            ++pairs;
            continue;
        }
        const uint32_t slot1 = off1 & cache.mask;
        if (cached(off1) && cache.twoEpoch[slot1] == kLaneEpoch && cache.size[slot1] <= kPairsPerDecision - pairs &&
            cache.twoThirds[slot1] < kThirdsPerDecision - seen) {
            pairs += cache.size[slot1];
            seen += cache.twoThirds[slot1];
            consider(Add(one, ScoreRange{cache.twoScore[slot1], cache.twoKnown[slot1], cache.twoHigh[slot1]}), m0);
            continue;
        }
        const PathSteps seconds = walk(off1);
        ScoreRange two = kInvalidRange;
        uint32_t i1 = 0;
        const uint32_t seenBefore = seen;
        for (; i1 < seconds.size && pairs < kPairsPerDecision && seen < kThirdsPerDecision; ++i1) {
            ++pairs;
            const ScoreRange second = term(seconds.steps[i1].node, seconds.steps[i1].length);
            if (second.low == kInvalidScore) continue;
            const uint32_t off2 = off1 + seconds.steps[i1].length;
            if (off2 == end) {
                two = Max(two, second);
                continue;
            }
            const uint32_t slot = off2 & cache.mask;
            ScoreRange third;
            if (cached(off2) && cache.thirdEpoch[slot] == kLaneEpoch) {
                third = ScoreRange{cache.thirdScore[slot], cache.thirdKnown[slot], cache.thirdHigh[slot]};
                seen += cache.size[slot];
            } else {
                const PathSteps thirdMatches = walk(off2);
                const NodeRef deepest = cache.deepest[slot];
                if (lane.bests && !shortMode && deepest != kNoNode) {
                    // A whole path from the top: its best terms are kept.
                    third = ScoreRange{f.bests[deepest].low, f.bests[deepest].low, f.bests[deepest].high};
                } else {
                    third = kInvalidRange;
                    for (uint32_t i2 = 0; i2 < thirdMatches.size; ++i2)
                        third = Max(third, term(thirdMatches.steps[i2].node, thirdMatches.steps[i2].length));
                }
                thirds += thirdMatches.size;
                seen += thirdMatches.size;
                cache.thirdEpoch[slot] = kLaneEpoch;
                cache.thirdScore[slot] = third.low;
                cache.thirdKnown[slot] = third.known;
                cache.thirdHigh[slot] = third.high;
            }
            two = Max(two, Add(second, third));
        }
        scoredSeconds += i1;
        if (i1 == seconds.size) {
            cache.twoEpoch[slot1] = kLaneEpoch;
            cache.twoScore[slot1] = two.low;
            cache.twoKnown[slot1] = two.known;
            cache.twoHigh[slot1] = two.high;
            cache.twoThirds[slot1] = seen - seenBefore;
        }
        consider(Add(one, two), m0);
    }
    scorings += uint64_t(scoredFirsts) + scoredSeconds + thirds;
    lane.steps += uint64_t(scoredFirsts) + pairs + thirds + 1;
    // Without a valid candidate the parse takes the byte's own node.
    const bool settled = choice.node == kNoNode || (highBefore <= best && highAfter < best);
    if (!settled && pairs < kPairsPerDecision && seen < kThirdsPerDecision) {
        // Every candidate was scored whole: one whose high end is below
        // the best known end loses wherever the parse is.
        for (const ForesightLane::Scored& x : lane.scored)
            if (x.high >= best) lane.contenders.push_back(x.match);
    }
    return ForeseenChoice{path, choice, settled};
}

void HuffdicCompressor::ForeseeChunk(uint32_t k, ForesightLane& lane) {
    Foresight& f = *foresight_;
    ForesightChunk& log = f.logs[k];
    log = ForesightChunk{};
    lane.steps = 0;
    uint64_t scorings = 0;
    // The phrase taken for a choice at `here`: it must spell the text, else
    // the byte's own node (kNoNode when there is none: the parse fails
    // there).
    auto spelled = [&](MatchCandidate c, uint32_t here) {
        if (c.node != kNoNode) {
            const uint64_t phraseEnd = pathNodes_[c.node].end;
            if (phraseEnd < c.length || phraseEnd > textLength_ ||
                std::memcmp(text_ + here, text_ + (phraseEnd - c.length), c.length) != 0) {
                c.node = kNoNode;
            }
        }
        if (c.node == kNoNode) c = MatchCandidate{tree_.FirstLevel(text_[here]), 1, 0, 0};
        return c;
    };
    // One decision at `here` of a range ending at `end`, logged (settled:
    // with the phrase the parse takes; else with the contenders): the
    // phrase the foresight goes on with.
    auto decide = [&](WalkCache& cache, uint32_t here, uint32_t end, bool shortMode, std::vector<Foreseen>& out) {
        const uint64_t stepsBefore = lane.steps, scoringsBefore = scorings;
        const ForeseenChoice c = ForeseeDecision(lane, cache, here, end, shortMode, scorings);
        // The spelling is paid for as the parse pays for its own.
        if (c.path.node != kNoNode) lane.steps += c.path.length;
        const MatchCandidate path = spelled(c.path, here);
        Foreseen entry{here, kNoNode, 0, uint32_t(log.contenders.size()), uint32_t(lane.contenders.size()),
                       uint32_t(lane.steps - stepsBefore), uint32_t(scorings - scoringsBefore)};
        if (c.settled) {
            const bool same = c.choice.node == c.path.node && c.choice.length == c.path.length;
            const MatchCandidate taken = same ? path : spelled(c.choice, here);
            entry.node = taken.node;
            entry.length = taken.length;
        }
        out.push_back(entry);
        log.contenders.insert(log.contenders.end(), lane.contenders.begin(), lane.contenders.end());
        return path;
    };
    // The short-mode parse of the stretch [from, to) between long phrases.
    auto stretch = [&](uint32_t from, uint32_t to) {
        WalkCache& cache = lane.walks[1];
        PrepareWalkCache(cache, true);
        ForeseenStretch s{from, to, uint32_t(log.shorts.size()), 0};
        for (uint32_t at = from; at < to && lane.steps <= f.headroom;) {
            const MatchCandidate c = decide(cache, at, to, true, log.shorts);
            if (c.node == kNoNode) break;
            at += c.length;
        }
        s.count = uint32_t(log.shorts.size()) - s.first;
        log.stretches.push_back(s);
    };
    WalkCache& cache = lane.walks[0];
    PrepareWalkCache(cache, true);
    const uint32_t from = uint32_t(uint64_t(k) * f.chunk);
    const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(from) + f.chunk, textLength_));
    bool pending = false;
    uint32_t pendingFrom = 0;
    // A pending stretch at the chunk's end is left to the parse: it goes on
    // past the chunk.
    for (uint32_t here = from; here < to && lane.steps <= f.headroom;) {
        const MatchCandidate c = decide(cache, here, textLength_, false, log.longs);
        if (c.node == kNoNode) break;
        if (c.length >= kLongPhrase) {
            if (pending) stretch(pendingFrom, here);
            pending = false;
        } else if (!pending) {
            pending = true;
            pendingFrom = here;
        }
        here += c.length;
    }
}

bool HuffdicCompressor::ClaimChunk(uint32_t k, ForesightLane& lane) {
    std::atomic<uint8_t>& state = foresight_->state[k];
    uint8_t seen = state.load(std::memory_order_relaxed);
    if (seen != kBlockUnclaimed ||
        !state.compare_exchange_strong(seen, kBlockClaimed, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    try {
        ForeseeChunk(k, lane);
    } catch (...) {
        // Given back, to be decided again whole.
        foresight_->logs[k] = ForesightChunk{};
        state.store(kBlockUnclaimed, std::memory_order_release);
        throw;
    }
    state.store(kBlockDone, std::memory_order_release);
    return true;
}

void HuffdicCompressor::ForeseeAhead(uint32_t task) {
    Foresight& f = *foresight_;
    ForesightLane& lane = f.lanes[task];
    while (!f.stop.load(std::memory_order_relaxed)) {
        const uint32_t k = f.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= f.chunks) return;
        for (uint32_t spins = 0; k > f.entered.load(std::memory_order_relaxed) + kForesightAhead;) {
            if (f.stop.load(std::memory_order_relaxed)) return;
            if (++spins < 4096) {
                core::WorkerPool::Relax();
            } else {
                std::this_thread::yield();
            }
        }
        try {
            ClaimChunk(k, lane);
        } catch (...) {
            // The chunk is left to the parse; the workers stop.
            f.stop.store(true, std::memory_order_relaxed);
            throw;
        }
    }
}

void HuffdicCompressor::EnterChunk(uint32_t k) {
    Foresight& f = *foresight_;
    ForesightLane& lane = f.lanes.back();
    std::atomic<uint8_t>& state = f.state[k];
    f.entered.store(k, std::memory_order_relaxed);
    if (state.load(std::memory_order_acquire) != kBlockDone && !ClaimChunk(k, lane)) {
        // A worker decides it: meanwhile the next chunk nobody has taken is
        // decided here.
        for (uint32_t spins = 0; state.load(std::memory_order_acquire) != kBlockDone;) {
            if (ClaimChunk(k, lane)) break;  // given back by a worker that failed
            bool helped = false;
            for (uint32_t c = k + 1; c < f.chunks && c <= k + kHelpReach && !helped; ++c) helped = ClaimChunk(c, lane);
            if (helped) continue;
            if (++spins < 4096) {
                core::WorkerPool::Relax();
            } else {
                std::this_thread::yield();
            }
        }
    }
    // The stretches the parse looks up start in this chunk or the one
    // before.
    if (k >= 2) f.logs[k - 2] = ForesightChunk{};
}

const HuffdicCompressor::Foreseen* HuffdicCompressor::ForeseenLong(uint32_t here) {
    Foresight& f = *foresight_;
    const uint32_t k = here / f.chunk;
    if (k != f.current) {
        for (uint32_t c = f.current == UINT32_MAX ? 0 : f.current + 1; c <= k; ++c) EnterChunk(c);
        f.current = k;
        f.cursor = 0;
    }
    const std::vector<Foreseen>& longs = f.logs[k].longs;
    f.contenderAt = f.logs[k].contenders.data();
    while (f.cursor < longs.size() && longs[f.cursor].at < here) ++f.cursor;
    if (f.cursor < longs.size() && longs[f.cursor].at == here) {
        // The parse counts the use of the node a few decisions on: its
        // entry is loaded meanwhile.
        if (f.cursor + kUseAhead < longs.size()) __builtin_prefetch(&pathNodes_[longs[f.cursor + kUseAhead].node]);
        return &longs[f.cursor];
    }
    return nullptr;
}

void HuffdicCompressor::FindForeseenStretch(uint32_t from, uint32_t to) {
    Foresight& f = *foresight_;
    f.stretchAt = nullptr;
    f.stretchEnd = nullptr;
    const uint32_t k = from / f.chunk;
    if (f.current == UINT32_MAX || k > f.current || k + 1 < f.current) return;
    const ForesightChunk& log = f.logs[k];
    const auto s = std::lower_bound(log.stretches.begin(), log.stretches.end(), from,
                                    [](const ForeseenStretch& x, uint32_t at) { return x.from < at; });
    if (s == log.stretches.end() || s->from != from || s->to != to) return;
    f.stretchAt = log.shorts.data() + s->first;
    f.stretchEnd = f.stretchAt + s->count;
    f.stretchContenders = log.contenders.data();
}

}  // namespace bookdb
