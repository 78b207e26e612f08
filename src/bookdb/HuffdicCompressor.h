#pragma once
// HuffdicCompressor: the Huffman-dictionary compression of one text stream.
// Phrases are nodes of the substring trie (ElimTree); every reference to a
// node, in the phrase list, the sub-phrase arrays, the code table and the
// code spool, is a 32-bit index into the trie's pool, 0 meaning none.
//
// The front half chooses the phrases: BuildTree counts the repeated
// substrings, SplitByParse splits trie edges where a shorter phrase pays
// better, EncodeText parses the text into phrases with a lookahead of three
// (writing the spool in the writing cycles), CollectPhrases makes the phrase
// list (encoding each long phrase by shorter ones), EliminateWeakest drops
// the weakest fifth between cycles. Every phase spends steps from one
// WorkBudget; RunHuffdicCompression (HuffdicDriver.h) drives the cycles.
//
// The back half lives here: the phrase list with each phrase's use count
// (its node's state), the code spool (one 32-bit word per phrase of the text
// in host order, a zero word ending a text record), canonical Huffman codes
// from the use counts (BuildCodes) and the HUFF, CDIC and text records
// written from them (WriteRecords). HuffdicDecode reads those records back.
//
// Coded phrases nest at most kHuffdicWrittenNesting (12) levels below the
// text's own codes, so a reader follows at most 13 levels of code streams:
// readers in common use stop following coded phrases at 15 or 20 levels
// and refuse the text of a book that nests deeper, which the phrase choice
// alone reaches on pages of many nested code blocks and spans. A phrase
// that would nest deeper is coded with the sub-phrases of its sub-phrases
// at the bound, or stored literally, whichever is shorter
// (CollectPhrases), and the writer's check decodes with that limit.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bookdb/ClaimedBlocks.h"
#include "bookdb/ElimTree.h"
#include "bookdb/HuffdicDecode.h"
#include "core/ReportStatus.h"
#include "core/WorkerPool.h"
#include "platform/LargePages.h"

namespace bookdb {

class RecordStore;

// One entry of the code table.
struct HuffmanCode {
    uint32_t weight = 0;  // the phrase's use count, never 0
    NodeRef phrase = kNoNode;
    uint32_t code = 0;    // right-aligned
    uint8_t length = 0;   // bits; 1 to 31 in a table that can be written
};

// One phrase of the dictionary: literal (the last `size` bytes of its node's
// path) or coded by `size` sub-phrases kept in the compressor's arena.
struct PhraseEntry {
    NodeRef phrase = kNoNode;
    uint32_t size = 0;
    bool coded = false;
    size_t subPhrases = 0;  // offset of the sub-phrase references in the arena
};

// A match of the parses: the node, the path length from the top level to
// the end of the match, and its score.
struct MatchCandidate {
    NodeRef node = kNoNode;
    uint32_t length = 0;
    int32_t score = 0;
    uint32_t spare = 0;
};

// Big-endian bit packing: codes enter most significant bit first, whole
// bytes leave in order. Writing past the buffer only raises Overflowed.
class BitWriter {
public:
    BitWriter(uint8_t* buffer, uint32_t capacity) : out_(buffer), capacity_(capacity) {}
    // Appends the low `length` bits of code (length 1 to 32).
    void Put(uint32_t code, uint32_t length) {
        accumulator_ = accumulator_ << length | (code & (length == 32 ? 0xFFFFFFFFu : (1u << length) - 1));
        bits_ += length;
        while (bits_ >= 8) {
            bits_ -= 8;
            Emit(uint8_t(accumulator_ >> bits_));
        }
    }
    // Writes pending bits as one byte padded with zero bits.
    void Flush() {
        if (bits_ > 0) Emit(uint8_t(accumulator_ << (8 - bits_)));
        bits_ = 0;
        accumulator_ = 0;
    }
    void Restart() {
        accumulator_ = 0;
        bits_ = 0;
        length_ = 0;
        overflowed_ = false;
    }
    uint32_t Length() const { return length_; }
    bool Overflowed() const { return overflowed_; }

private:
    void Emit(uint8_t byte) {
        if (length_ < capacity_)
            out_[length_++] = byte;
        else
            overflowed_ = true;
    }
    uint64_t accumulator_ = 0;  // the low bits_ bits are pending
    uint32_t bits_ = 0;
    uint8_t* out_;
    uint32_t capacity_;
    uint32_t length_ = 0;
    bool overflowed_ = false;
};

// Canonical Huffman codes over a table sorted by ascending weight.
struct HuffmanCodeTable {
    // Code lengths from a Huffman tree of the weights (equal weights merge
    // in table order), reassigned so that no lighter entry gets a shorter
    // code than a heavier one, then canonical codes from the longest length
    // down. A single entry gets length 0. Codes are only meaningful when the
    // longest length is at most 32.
    static void AssignCodes(std::vector<HuffmanCode>& table);
    // The values of the HUFF record's cache table (256 words) and limits
    // table (64 words); both copies of the record carry the same values.
    static void BuildHuffTables(const std::vector<HuffmanCode>& table, uint32_t (&cache)[256],
                                uint32_t (&limits)[64]);
    // count = sum of weights; bytes = sum of weight x length bits in whole bytes.
    static void TotalSize(const std::vector<HuffmanCode>& table, uint64_t& count, uint64_t& bytes);
};

// The HUFF record: header, then the cache and limits tables big-endian and
// little-endian.
constexpr uint32_t kHuffRecordSize = 2584;
// CDIC records are allocated at this size and shrunk.
constexpr uint32_t kCdicRecordSize = 61440;
// Codes longer than this cannot be described by the HUFF record (a cache
// entry keeps the length in 5 bits).
constexpr uint32_t kLongestWritableCode = 31;
// With a shorter longest code the zero bits that pad a record could read as
// a code.
constexpr uint32_t kShortestLongestCode = 8;
// A terminal cache entry keeps the index base in 24 bits.
constexpr uint32_t kMaxPhraseCount = 1u << 24;
// The length word of a phrase entry keeps 15 bits.
constexpr uint32_t kMaxPhraseData = 0x7FFF;
// Text records take at most this many source bytes.
constexpr uint32_t kMaxHuffdicRecordSize = 61440;

// What BuildCodes answers.
struct HuffdicCodeFigures {
    uint64_t codedBytes = 0;  // sum of weight x length, in whole bytes
    uint32_t maxLength = 0;   // longest code (0 for an empty or single-entry table)
    uint32_t codeCount = 0;   // code-table entries
    uint64_t total = 0;       // text + CDIC + HUFF bytes written (0 without writing)
    uint64_t dictionary = 0;  // CDIC + HUFF bytes written
    // The records cannot describe this dictionary (a longest code under 8
    // or over 31 bits, 2^24 phrases or more, phrase data over 15 bits):
    // nothing was written.
    bool refused = false;
    // Writing failed (no store, a record that could not be made, a spool
    // word without a code, an unreadable spool).
    bool failed = false;
};

// Scores are 64-bit; this one marks a match that must not be taken.
constexpr int64_t kInvalidScore = INT64_MIN;

class HuffdicCompressor {
public:
    HuffdicCompressor();
    // Deletes the code spool when it is still there.
    ~HuffdicCompressor();
    HuffdicCompressor(const HuffdicCompressor&) = delete;
    HuffdicCompressor& operator=(const HuffdicCompressor&) = delete;

    core::ReportStatus& Status() { return status_; }

    // The text must outlive the compressor.
    void SetText(const uint8_t* text, uint32_t length) {
        text_ = text;
        textLength_ = length;
        tree_.SetText(text, length);
        pathsKept_ = false;
        boundsPay_ = true;
    }
    const uint8_t* Text() const { return text_; }
    uint32_t TextLength() const { return textLength_; }
    // Refuses 0 and sizes above 61,440 (the old size stays); true when set.
    bool SetRecordSize(uint32_t size);
    uint32_t RecordSize() const { return recordSize_; }

    // --- the trie and its pool ---
    ElimTree& Tree() { return tree_; }
    // A new node (next pointing at itself); kNoNode when the pool is full.
    NodeRef NewNode(uint32_t start, uint32_t length, uint32_t count = 0) {
        return tree_.NewNode(start, length, count);
    }
    ElimNode& Node(NodeRef n) { return tree_.Node(n); }
    const ElimNode& Node(NodeRef n) const { return tree_.Node(n); }
    uint32_t PoolSize() const { return tree_.PoolSize(); }
    WorkBudget& Budget() { return budget_; }
    // Threads for the bulk walks that split without changing any result
    // (0: the usable processors, at most kMostThreads; 1: all on the
    // calling thread). The walks wait on memory: more threads gain little.
    static constexpr unsigned kMostThreads = 4;
    void SetThreads(unsigned threads) {
        pool_.SetThreads(threads != 0 ? threads : std::min(core::WorkerPool::UsableProcessors(), kMostThreads));
    }
    // The trie passes after the first sweep and split their groups on these
    // threads, in parts of about as many entries, once a pass holds
    // `entries` or more (the same trie; lower in tests, so that small texts
    // go that way too).
    static constexpr size_t kPassPartsFrom = size_t(1) << 16;
    void SplitPassesFrom(size_t entries) { passPartsFrom_ = entries; }

    // ElimTree::EliminateSubsumed and OrderSiblings on this compressor's
    // threads.
    void EliminateSubsumed() { tree_.EliminateSubsumed(&pool_); }
    void OrderSiblings() { tree_.OrderSiblings(&pool_); }

    // --- phrase choice ---
    // Builds the trie by passes up to maxPass - 1 bytes (info 61 at passes
    // 1, 2, 4, 8 ... and the last). The passes end early once a sixteenth of the
    // budget is spent. False when the live-positions buffer cannot be had.
    // With `layOutNext` the child index is not made at the end: the caller
    // lays the trie out next (ElimTree::LayOut; OrderSiblings may come
    // first, no lookup may).
    bool BuildTree(uint32_t maxPass, bool layOutNext = false);
    // The same trie, counts, rings, steps and infos, built by passes that
    // each follow every live position in increasing order from the node it
    // reached: slower (a lookup in a trie out of the cache per position),
    // kept as the reference the grouped passes are compared with.
    bool BuildTreeByPositions(uint32_t maxPass);
    // The score of n matches (64-bit, saturating; kInvalidScore when any
    // match is not allowed).
    int64_t ScoreMatches(const MatchCandidate* matches, uint32_t n, bool subtract, int64_t penalty, bool square,
                         bool shortMode, bool selected) const;
    // The term of one match in ScoreMatches (kInvalidScore when it must not
    // be taken); never overflows (counts fit 32 bits, lengths 14).
    int64_t ScoreOne(const MatchCandidate& match, bool square, bool shortMode, bool selected) const {
        // Shorter matches score 0 in long mode whatever their node: it is
        // not read.
        if (match.length < 5 && !shortMode) return 0;
        const ElimNode& x = tree_.Node(match.node);
        return ScoreTerm(match.length, x.count, x.state, square, shortMode, selected);
    }
    // The same for a match of d bytes whose node has count g and state h.
    static int64_t ScoreTerm(int64_t d, int64_t g, int32_t h, bool square, bool shortMode, bool selected) {
        if (d >= 5) {
            if (g <= 1 || h == -1) return kInvalidScore;
            const int64_t gain = square ? g * d * d - 25 * g : g * d - 5 * g;
            if (h > 0) return selected ? d - 1 : gain;
            if (selected) return kInvalidScore;
            return gain - (d + 5);
        }
        if (!shortMode) return 0;
        if ((g <= 1 && d != 1) || h == -1) return kInvalidScore;
        if (h != 0 || d == 1) return selected ? d - 1 : g * d - g;
        if (selected) return kInvalidScore;
        return g * d - g - 5;
    }
    // The greedy parse with one step of lookahead that splits edges.
    void SplitByParse(int64_t penalty);
    // The same parse walking each offset's lookahead when it is reached
    // (slower; the same trie, uses and steps).
    void SplitByParseByWalks(int64_t penalty);
    // Keeps the paths along the text while the trie keeps its shape: each
    // node's parent, end depth and path from the top, and for each offset
    // the deepest node its walk reached (within the walk limit). The
    // encoding parses (EncodeText, CollectPhrases) then read each path from
    // here instead of walking the trie, with the same matches and the same
    // steps spent. Takes at most 16 bytes a text byte and 32 MB besides: 8 a
    // text byte, 20 a node, and each node's path copied once (parents'
    // copies shared) in what room is left (or up to `copyLimit` entries;
    // paths without a copy are followed up the parents). Spends no steps.
    // With `walkAll` every offset's path is walked here, in runs of
    // offsets on the pool's threads. Without `walkAll` an offset is walked
    // when a parse first asks for it.
    // False when the trie is not laid out, has too many nodes for that
    // room, or the memory cannot be had (the parses walk the trie).
    // With `walkAll`, an offset whose path the last splitting parse walked
    // (SplitByParse, in its batches) takes the deepest node found then
    // instead of being walked again, unless a node of that path was split
    // after the walk (ReuseSplitWalks(false): every offset is walked).
    bool IndexPaths(uint64_t copyLimit = UINT64_MAX, bool walkAll = true);
    void DropPaths();
    void ReuseSplitWalks(bool on) { reuseSplitWalks_ = on; }
    // The offsets whose path the last IndexPaths took from the splitting
    // parse's walks.
    uint32_t SplitWalksReused() const { return splitWalksReused_.load(std::memory_order_relaxed); }
    // True while the kept paths match the trie's shape.
    bool PathsIndexed() const;
    // Parses the whole text into phrases, counting their uses in the node
    // states, and with `write` emits them to the spool. True when writing
    // the spool failed.
    bool EncodeText(bool write);
    // Parses text[start, start + length); see EncodeText. True on failure.
    bool EncodeRange(uint32_t start, uint32_t length, NodeRef excluded, bool square, bool shortMode, bool selected,
                     bool write);
    // Matches scored by the encoding parses so far; each is paid for by a
    // step of the budget.
    uint64_t ParseScorings() const { return parseScorings_; }
    // Decisions of the whole-text parses so far that took a choice settled
    // with the bounds' blocks (see BoundFirstMatches).
    uint64_t SettledDecisions() const { return settledDecisions_; }
    // With `on` (the default) the whole-text parse takes the best match of
    // a whole path from each node's best term along its path from the top,
    // kept in step with first uses; off, it scores the path's matches one by
    // one. The same matches are counted and paid for either way. `visits`
    // bounds the nodes a parse may visit keeping the bests (0: 8 a node and
    // 2^20 besides); past it the parse scores paths one by one.
    void KeepBestOfPaths(bool on, uint64_t visits = 0) {
        keepBest_ = on;
        bestVisits_ = visits;
    }
    // With `on` (the default) the whole-text parses, when the pool has
    // another thread (or with `alone`, on the calling thread only), read by
    // offset an upper and a lower bound on the best second-and-third score
    // there, made a block at a time beside the parse from its counts: a
    // decision takes the first match with the highest bound unscored when
    // its lower bound wins, else scores it first and then only the first
    // matches whose bound can still win. A decision the bounds settle
    // whatever the states of the nodes it reads is mostly settled with its
    // block, by the thread that makes it: the parse then takes the choice
    // without walking the path there. The same phrases are chosen and
    // counted; fewer matches are scored and paid for. The bounds are made
    // for a parse while the last one that had them took at least one
    // decision every kOffsetsPerBoundedDecision offsets (a text of long
    // repeats takes few, and reads few bounds). Off, every first match is
    // scored. The bounds are kept for `ring` blocks of offsets
    // from the parse's own (0: kBoundRing; else at least kLeastBoundRing,
    // rounded up to a power of 2).
    void BoundFirstMatches(bool on, bool alone = false, uint32_t ring = 0) {
        boundFirsts_ = on;
        boundAlone_ = alone;
        boundRing_ = ring == 0 ? kBoundRing : std::bit_ceil(std::max(ring, kLeastBoundRing));
    }
    // Rebuilds the phrase list from the used nodes; with `encode` each long
    // phrase is stored as the codes of shorter ones. True on failure.
    bool CollectPhrases(bool encode);
    // Counts take the last parse's uses, states restart at 0, and the
    // weakest fifth of the used phrases is eliminated.
    void EliminateWeakest();
    // With `on` (the default) CollectPhrases and EliminateWeakest go
    // through a laid-out trie's nodes in orders kept from one call to the
    // next (while the trie keeps its shape); off, they walk the rings each
    // time. The same nodes in the same order, and the same steps.
    void KeepNodeOrders(bool on) { keepOrders_ = on; }

    // --- the phrase list ---
    void ClearPhrases();
    void AddLiteralPhrase(NodeRef node, uint32_t length);
    void AddCodedPhrase(NodeRef node, const NodeRef* subPhrases, uint32_t count);
    const std::vector<PhraseEntry>& Phrases() const { return phrases_; }
    const NodeRef* SubPhrases(const PhraseEntry& entry) const { return arena_.data() + entry.subPhrases; }

    // --- the code spool ---
    // Creates the spool ("qov" file in the temporary folder, owner-only).
    // False when it cannot be made.
    bool OpenCodeFile();
    // Closes and removes the spool.
    void CloseCodeFile();
    bool CodeFileOpen() const { return spoolFd_ >= 0; }
    const std::string& CodeFilePath() const { return spoolPath_; }
    // Selected: appends the node to the sub-phrase buffer. Otherwise writes
    // the node to the spool, after a zero word when the phrase would take
    // the current record past the record size. True when it failed.
    bool EmitPhrase(bool selected, const MatchCandidate& candidate);
    // The source bytes of each spool segment.
    const std::vector<uint32_t>& RecordSourceSizes() const { return recordSourceSizes_; }
    void ResetRecordSourceSizes() { recordSourceSizes_.assign(1, 0); }
    std::vector<NodeRef>& SubPhraseBuffer() { return subPhraseBuffer_; }

    // --- codes and records ---
    // Sorts the phrase list by use count (stable), builds the code table of
    // the phrases used at least once and assigns the codes; when `write` is
    // set and the dictionary can be described, writes the records
    // (WriteRecords) and copies the record-source sizes into recordSizes.
    HuffdicCodeFigures BuildCodes(bool write, std::vector<uint32_t>* recordSizes, RecordStore* dictionary,
                                  RecordStore* huff, RecordStore* text);
    const std::vector<HuffmanCode>& CodeTable() const { return codes_; }

private:
    // Points every phrase node at its code entry, then writes the text
    // records (when the spool is open), the CDIC records and the HUFF
    // record. False when any of them failed.
    bool WriteRecords(const std::vector<uint32_t>& items, uint32_t dataBits, std::vector<uint32_t>* recordSizes,
                      RecordStore* dictionary, RecordStore* huff, RecordStore* text, uint64_t& total,
                      uint64_t& dictionaryBytes);
    bool WriteTextRecords(RecordStore* store, std::vector<uint32_t>* recordSizes, uint64_t& bytes);
    bool WriteCdicRecords(RecordStore* store, const std::vector<uint32_t>& items, uint32_t bits, uint64_t& bytes);
    bool WriteHuffRecord(RecordStore* store, uint64_t& bytes);
    // Sizes every phrase entry of the dictionary in index order and chooses
    // the index bits of the CDIC records. False when a phrase cannot be
    // described (data over 15 bits, a sub-phrase without a code).
    bool SizeDictionary(std::vector<uint32_t>& items, uint32_t& bits);
    // The code entry of a node, or null when the node has none.
    const HuffmanCode* CodeOf(NodeRef node) const;
    // The bytes of a literal phrase (the last n bytes of its node's path);
    // null when they lie outside the text.
    const uint8_t* LiteralBytes(const PhraseEntry& entry) const;
    // Encodes a coded phrase into `writer`; false when a sub-phrase has no code.
    bool PutSubPhrases(const PhraseEntry& entry, BitWriter& writer) const;

    // A node-end match along the text: the node and the path length.
    struct PathStep {
        NodeRef node;
        uint32_t length;
    };
    // The matches at one offset; the storage stays put while other offsets
    // are walked.
    struct PathSteps {
        const PathStep* steps;
        uint32_t size;
        MatchCandidate operator[](size_t i) const { return MatchCandidate{steps[i].node, steps[i].length, 0, 0}; }
    };
    // Steps of a slot kept in the slot's own place in `near`; a longer list
    // moves to the slot's `far` vector.
    static constexpr uint32_t kNearSteps = 16;
    // Node-end matches along the text at `offset`, kept for one parse of a
    // range (the trie does not change while it runs). The lists of
    // neighbouring offsets lie side by side.
    struct WalkCache {
        std::vector<PathStep> near;                // kNearSteps by slot
        std::vector<std::vector<PathStep>> far;    // by slot, for longer lists
        // By slot: 1 once the slot's far vector took memory (it is given
        // back when the offset is passed); a list of up to kNearSteps
        // leaves far as it was.
        std::vector<uint8_t> farHeld;
        std::vector<uint32_t> size;                // by slot: steps kept
        // By slot: the steps read in place from a kept path (IndexPaths),
        // or null when they lie in near or far.
        std::vector<const PathStep*> kept;
        // By slot: the deepest node when the list is that node's whole path
        // from the top (a long-mode list read whole from its copy), else none.
        std::vector<NodeRef> deepest;
        // By slot: the offset held and the parse that walked it, as
        // KeyOf(offset) of that parse; a slot of another parse (or none,
        // 0) does not hold the offset.
        std::vector<uint64_t> key;
        // The best score of a third match at the slot's offset, valid while
        // thirdEpoch equals the compressor's epoch of the parse's mode
        // (ScoreEpoch).
        std::vector<int64_t> thirdScore;
        std::vector<uint64_t> thirdEpoch;
        // The best score of a second match at the slot's offset together
        // with the best third match where it ends, over the slot's whole
        // list, valid while twoEpoch equals the epoch of the mode.
        std::vector<int64_t> twoScore;
        std::vector<uint64_t> twoEpoch;
        uint32_t current = 0;
        uint32_t mask = 0;  // slots - 1
        uint64_t KeyOf(uint32_t offset) const { return uint64_t(current) << 32 | offset; }
        // Puts the step at place `at` of the slot's list: the first
        // kNearSteps in the slot's row of near, the rest in its far list.
        // Long lists come from runs, where they grow to the limit: a far
        // list starts with room for `room` steps and a copy of the row.
        void Put(uint32_t slot, uint32_t at, PathStep step, uint32_t room) {
            PathStep* row = near.data() + size_t(slot) * kNearSteps;
            if (at < kNearSteps) {
                row[at] = step;
                return;
            }
            std::vector<PathStep>& list = far[slot];
            if (at == kNearSteps) {
                list.reserve(room);
                farHeld[slot] = 1;
                list.assign(row, row + kNearSteps);
            }
            list.push_back(step);
        }
    };
    // Slots of the walk cache at most (offset modulo the slot count).
    static constexpr uint32_t kWalkWindow = 1u << 15;
    // Offsets walked together (see Walk).
    static constexpr uint32_t kWalkBatch = 32;
    // A use counted by a parse ahead: the node, its path's depth, and
    // whether the node was unused when the parse began.
    struct LaneUse {
        NodeRef node;
        uint32_t depth;
        bool first;
    };
    // What one parse works with. The compressor's own parses run in lane_;
    // CollectPhrases parses the long phrases ahead on the pool, each thread
    // in a lane of its own that reads the node states and changes nothing
    // shared: it counts the steps it would spend and logs the uses it would
    // count, and gives up at the first use of an unused node deeper than a
    // byte (that use would change what the rest of its parse scores).
    struct ParseLane {
        WalkCache walks[2];           // long and short mode
        std::vector<NodeRef> chains;  // kWalkBatch paths of up to kWalkLimit nodes, bottom up
        // By mode (long, short): bumped whenever a score of the mode may
        // have changed: the first use of a node of 5 bytes or more changes
        // long-mode scores only, that of a shorter node short-mode scores
        // only (see ScoreOne).
        uint64_t epochs[2] = {1, 1};
        bool ahead = false;      // a lane of the parses ahead
        bool gaveUp = false;     // this range's parse ahead gave up
        uint64_t steps = 0;      // spent by this range's parse ahead
        uint64_t stepsLeft = 0;  // past these it gives up (the budget's)
        uint64_t scorings = 0;   // matches it scored
        std::vector<NodeRef> firstUsed;  // nodes a byte deep it first used
        std::vector<LaneUse> uses;       // of every range parsed ahead, in order
        void Spend(WorkBudget& budget, uint64_t n) {
            if (ahead)
                steps += n;
            else
                budget.Spend(n);
        }
    };
    bool EncodeRangeIn(ParseLane& lane, uint32_t start, uint32_t length, NodeRef excluded, bool square,
                       bool shortMode, bool selected, bool write);
    PathSteps Walk(ParseLane& lane, WalkCache& cache, uint32_t offset, uint32_t rangeEnd, NodeRef excluded,
                   bool shortMode);
    static PathSteps StepsOf(const WalkCache& cache, uint32_t slot) {
        const uint32_t n = cache.size[slot];
        if (cache.kept[slot] != nullptr) return PathSteps{cache.kept[slot], n};
        return PathSteps{n <= kNearSteps ? cache.near.data() + size_t(slot) * kNearSteps : cache.far[slot].data(), n};
    }
    // Counts one use of a node (not of an eliminated one) whose path is
    // `depth` bytes long.
    void AddUse(NodeRef node, uint32_t depth);
    // The state of a node in `state` after one more use (an eliminated node
    // keeps its state, so does one used INT32_MAX times), noting a first
    // use as AddUse does.
    int32_t CountUse(int32_t state, uint32_t depth);
    // The same in a lane ahead: logged, with the lane's epochs kept as
    // AddUse keeps lane_'s.
    void LogUse(ParseLane& lane, NodeRef node, uint32_t depth);
    // One long phrase of CollectPhrases parsed ahead: its node, its uses
    // in its lane's log, the steps and scorings, and whether it holds.
    struct ParsedAhead {
        NodeRef node;
        uint32_t depth;
        uint32_t lane;
        size_t from;
        uint32_t count;
        bool whole;  // neither given up nor failed
        uint64_t steps;
        uint64_t scorings;
    };
    // Counts the uses of a whole parse ahead, and pays for it, as its
    // parse here would now: true when it still holds. It does while no
    // node deeper than a byte has been first used since the parses ahead
    // read the states (its choices stand: such nodes score alike, and
    // those a byte deep score alike used or not), its steps are
    // affordable, and the nodes it first used are still unused (so that
    // the memos of the parse here are renewed where its lane's were: the
    // steps stand too).
    bool TakeAhead(const ParsedAhead& parsed, bool encode);
    // A node deeper than a byte was first used (AddUse) since
    // CollectPhrases began. Its parses take such a node only when it is
    // used already, or a top-level node in place of a phrase, and the top
    // level is made a byte deep (ElimTree::CompleteFirstLevel): rare.
    bool deepFirstUse_ = false;
    // Holds the coded phrases of the list to kHuffdicWrittenNesting levels
    // (see the top), keeping the uses in the node states exact: a use moves
    // to the sub-phrases that replace a phrase, and a coded phrase left
    // unused no longer uses its own. `lengths` gives each entry's bytes.
    void BoundNesting(const std::vector<uint32_t>& lengths);
    bool SpoolWrite(uint32_t word);
    bool SpoolFlush();

    core::ReportStatus status_;
    const uint8_t* text_ = nullptr;
    uint32_t textLength_ = 0;
    uint32_t recordSize_ = 4096;

    WorkBudget budget_;
    ElimTree tree_;
    std::vector<PhraseEntry> phrases_;
    std::vector<NodeRef> arena_;
    std::vector<NodeRef> subPhraseBuffer_;
    std::vector<HuffmanCode> codes_;

    int spoolFd_ = -1;
    std::string spoolPath_;
    std::vector<uint32_t> spoolBuffer_;
    bool spoolFailed_ = false;
    std::vector<uint32_t> recordSourceSizes_;
    uint64_t parseScorings_ = 0;
    uint64_t settledDecisions_ = 0;
    // Decisions of the whole-text parse under way that read the bounds,
    // and whether the next such parse makes them (see BoundFirstMatches).
    uint64_t boundedDecisions_ = 0;
    bool boundsPay_ = true;
    static constexpr uint32_t kOffsetsPerBoundedDecision = 64;
    ParseLane lane_;
    std::vector<std::unique_ptr<ParseLane>> lanesAhead_;
    core::WorkerPool pool_{std::min(core::WorkerPool::UsableProcessors(), kMostThreads)};
    size_t passPartsFrom_ = kPassPartsFrom;

    // The paths along the text (IndexPaths). A node's count and state are
    // copied here at the start of each parse and kept in step by AddUse, so
    // that scoring reads a small dense array instead of the trie.
    struct PathNode {
        uint32_t count;
        int32_t state;
        uint32_t end;  // where the label ends in the text; 0 past the text
    };
    struct PathUp {
        NodeRef parent;
        uint32_t depth;  // end depth of the node's path
    };
    platform::LargeVector<PathNode> pathNodes_;  // by node
    // By node, a bit a parse sets at its start for the nodes it may take
    // (count above 1, not eliminated; no use changes that), which the
    // whole-text parse reads instead of the node.
    platform::LargeVector<uint64_t> scorable_;
    bool Scorable(NodeRef n) const { return (scorable_[n / 64] >> (n % 64)) & 1; }
    platform::LargeVector<PathUp> pathUp_;  // by node
    // The nodes of the trie, each after its parent (breadth first).
    platform::LargeVector<NodeRef> parentsFirst_;
    // Paths from the top as (node, end depth), each node's path lying in
    // one piece (see IndexPaths).
    platform::LargeVector<PathStep> pathSteps_;
    // By offset: the path walked from there, as depth << 44 | levels << 32
    // | where it starts in pathSteps_ (depth: the deepest node's, 0 when it
    // does not fit); with levels 0, the deepest node reached (none when no
    // node was), whose path is followed up the parents.
    platform::LargeVector<uint64_t> pathAt_;
    static constexpr uint64_t kUnwalked = UINT64_MAX;  // in pathAt_: no parse asked for it yet
    // By offset, for the whole-text parses over the kept paths: the node
    // whose spelling was last checked there, with the answer in the top
    // bit (0: none yet). The answer depends on the offset and the node
    // alone, and the cycles choose mostly the same phrases at the same
    // offsets: most checks are read here instead of comparing the text at
    // the node's end. None (a length of 0) until KeepSpellings makes it,
    // which it does not without the room.
    platform::LargeArray<uint32_t> spelled_;
    uint32_t spelledLength_ = 0;
    static constexpr uint32_t kSpells = 1u << 31;
    void KeepSpellings();
    // By node: where its path's copy lies in pathSteps_, none with 0 levels.
    struct PathOf {
        uint32_t from;
        uint32_t levels;
    };
    platform::LargeVector<PathOf> pathOf_;
    bool pathsWalked_ = false;  // every offset's entry of pathAt_ is written
    // By node, during the whole-text parse while bestKept_: the best
    // long-mode term (squared gains, nothing selected) of the nodes on its
    // path from the top, itself included. A first use raises the node's
    // term, so RaiseBest carries the new term down its subtree; bestWork_
    // counts the nodes visited, and past a bound the parse scores paths one
    // by one again.
    platform::LargeVector<int64_t> pathBest_;
    std::vector<NodeRef> bestStack_;  // RaiseBest's nodes to visit
    uint64_t bestWork_ = 0;
    uint64_t bestVisits_ = 0;
    bool keepBest_ = true;
    bool bestKept_ = false;
    bool BeginBestOfPaths();
    // The bounds of BoundFirstMatches (HuffdicBounds.cpp), made for each
    // whole-text parse. A node's term can only rise in a parse (a first use
    // adds d + 5): it lies between its terms as if unused and as if used,
    // which the parse's counts fix. By node, over its path from the top:
    // the highest term as if used (`high`, rounded up to a float) and the
    // highest as if unused (`low`, rounded down). By offset: the highest
    // bounded second match plus the highest bounded third where it ends,
    // rounded up (`high`; NaN when the second matches there could lead a
    // decision through kManyThirds third matches or more), and the same
    // sum of the terms as if unused where the walks there take the whole
    // path, rounded down (`low`). kInvalidScore is -infinity.
    struct ScoreBounds {
        float high;
        float low;
    };
    platform::LargeVector<ScoreBounds> nodeBounds_;
    // By entry of pathSteps_, what the bounds read of it, made at the start
    // of each parse: its length and a code of its node's count when the
    // parse may take the node (BoundStep). Half the size of an entry, and
    // no load of the node.
    platform::LargeVector<uint32_t> boundSteps_;
    // By offset, in a ring of boundRing_ blocks: a block waits until the
    // parse has left the one it replaces. Left unwritten until the blocks
    // write them.
    platform::LargeArray<ScoreBounds> offsetBounds_;
    uint32_t boundsLength_ = 0;  // offsets they have room for
    uint32_t boundsMask_ = 0;    // the ring's offsets less 1
    std::atomic<uint32_t> boundsFrom_{0};  // the block of the parse's decision
    const ScoreBounds& OffsetBounds(uint32_t offset) const { return offsetBounds_[offset & boundsMask_]; }
    // By offset in the same ring: the first match a decision there takes
    // whatever the states of the nodes it reads, when the bounds settle it
    // (SureChoice), else 0. A decision reads it before anything else.
    platform::LargeArray<uint64_t> offsetChoices_;
    uint64_t OffsetChoice(uint32_t offset) const { return offsetChoices_[offset & boundsMask_]; }
    static constexpr uint64_t kSureChoice = uint64_t(1) << 63;
    // The choice's node, its length (below 2^16) and the first matches the
    // decision has (at most kBoundedFirsts).
    static uint64_t SureChoice(NodeRef node, uint32_t length, uint32_t firsts) {
        return kSureChoice | uint64_t(firsts) << 48 | uint64_t(length) << 32 | node;
    }
    static MatchCandidate ChoiceMatch(uint64_t choice) {
        return MatchCandidate{NodeRef(choice), uint32_t(choice >> 32) & 0xFFFF, 0, 0};
    }
    static uint32_t ChoiceFirsts(uint64_t choice) { return uint32_t(choice >> 48) & 0x7F; }
    // Decisions with more first matches than this score them all in path
    // order, unbounded (they may reach the caps, which count so).
    static constexpr uint32_t kBoundedFirsts = 64;
    // The walk's size at an offset no settled decision may go through.
    static constexpr uint16_t kUnknownWalk = UINT16_MAX;
    static constexpr uint32_t kManyThirds = 255;
    // Blocks of kBoundBlock offsets whose bounds are still to be made.
    static constexpr uint32_t kBoundBlock = 1u << 14;
    // Blocks of the ring: a decision reads the blocks of at most three
    // offsets ahead of it (no path is 2^14 bytes deep), and while it waits
    // for one it makes up to ClaimedBlocks::kHelpReach more itself.
    static constexpr uint32_t kLeastBoundRing = 3 + ClaimedBlocks::kHelpReach + 1;
    static constexpr uint32_t kBoundRing = 64;  // a power of 2
    uint32_t boundRing_ = kBoundRing;
    ClaimedBlocks boundBlocks_;
    bool boundFirsts_ = true;
    bool boundAlone_ = false;
    bool boundsOn_ = false;  // during a whole-text parse that reads the bounds
    // The parse takes no more blocks: the threads that make them stop, the
    // ones asleep until the parse moves on woken to see it.
    void StopBounds() {
        boundBlocks_.Stop();
        boundsFrom_.fetch_add(1, std::memory_order_release);
        boundsFrom_.notify_all();
    }
    // True when the bounds' arrays by offset are there (made now when
    // there is room for them).
    bool ReserveBounds();
    void DropBounds();
    // Before such a parse, over paths all walked: true (the node bounds
    // made, every block unclaimed) when the bounds can be had.
    bool BeginBounds();
    // Makes the bounds of the offsets of a block claimed by this thread,
    // and settles the decisions there that they settle.
    void BoundBlock(uint32_t block);
    // Of that block [from, to): the choices of the decisions in its part
    // [partFrom, partTo) that its bounds settle (offsetChoices_), once the
    // bounds from partFrom to the block's end are made; `seconds` holds the
    // walk's size at each of those offsets (at the offset less `from`), and
    // kUnknownWalk at `to`.
    void SettleDecisions(uint32_t from, uint32_t to, uint32_t partFrom, uint32_t partTo, const uint16_t* seconds);
    // The highest bounded term of a match of `length` bytes at `node`.
    int64_t HighTerm(NodeRef node, uint32_t length) const;
    // The lowest, given the highest.
    static int64_t LowTerm(int64_t high, uint32_t length);
    void RaiseBest(NodeRef node);
    uint64_t pathsVersion_ = 0;
    bool pathsKept_ = false;
    bool usePaths_ = false;  // during a parse that reads the kept paths
    bool usesKept_ = false;  // AddUse counts in pathNodes_ only
    bool pathsShallow_ = false;  // no kept path is 2^14 bytes deep or more
    // Starts a parse: true (and count and state copied) when it can read
    // the kept paths.
    bool BeginPathParse();
    // Walks the paths at these offsets (at most kWalkBatch of them, each in
    // the text) and writes their entries of pathAt_, spending nothing. Only
    // those entries are written, so runs of offsets may be walked at once.
    void WalkOffsets(const uint32_t* offsets, uint32_t count);
    // The entry of pathAt_ for a walk whose deepest node is `node`.
    uint64_t KeptPathOf(NodeRef node) const;
    // Fills the entries of pathAt_ for the offsets of [from, to), once
    // each: from the splitting parse's walks where they are still valid,
    // else by walking (runs of offsets on several threads write disjoint
    // entries). Answers the offsets taken from the splitting parse.
    uint32_t WalkRun(uint32_t from, uint32_t to);
    // From the last SplitByParse, while the trie keeps the shape it left
    // (splitWalksVersion_): by offset, the serial of the batch whose walk
    // reached it << 32 | the deepest node that walk reached, or kUnwalked
    // (not walked in a batch, or the walk ran past the text's end); by
    // node, the serial of the last batch walked before its last split (0:
    // never split). A node split at serial s changes the paths of the
    // walks through it of batches up to s. IndexPaths moves the walks to
    // pathAt_ and makes splitSerial_ the latest split on each node's path
    // from the top, which WalkRun reads.
    platform::LargeVector<uint64_t> splitWalks_;
    // The trie's nodes with their end depths, in the orders in which
    // ElimTree::ForEachNode and ForEachNodeBottomUp visit them, kept while
    // the laid-out trie keeps the shape it had then (ordersVersion_): the
    // phrase list and the elimination of weak phrases go through the nodes
    // in those orders once a cycle, reading the arrays instead of walking
    // the rings. Dropped with the paths.
    struct NodeAt {
        NodeRef node;
        uint32_t depth;
    };
    platform::LargeVector<NodeAt> topDown_, bottomUp_;
    uint64_t ordersVersion_ = 0;
    bool ordersKept_ = false;
    bool keepOrders_ = true;
    // True when the orders are there (made now when needed); false when
    // the trie is not laid out or the memory cannot be had.
    bool NodeOrders();
    // Parses ahead, on the pool, the long phrases CollectPhrases will
    // encode (the used nodes of kCodedPhrase bytes or more, in the order
    // of `order`). Nothing when the pool has one thread or the paths are
    // not all walked. The parses ahead spend no more steps than the budget
    // has left, all together (each lane gives up past what was left when it
    // began a phrase): the phrases past that are parsed in turn, against
    // the budget.
    std::vector<ParsedAhead> ParseAhead(const platform::LargeVector<NodeAt>& order);
    // Visits the nodes of a kept order, paying a step a node as the walk
    // of the rings does.
    template <class Visit>
    void VisitInOrder(const platform::LargeVector<NodeAt>& order, Visit&& visit) {
        constexpr size_t kFetchAhead = 16;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + kFetchAhead < order.size()) tree_.PrefetchNode(order[i + kFetchAhead].node);
            budget_.Spend(1);
            visit(order[i].node, order[i].depth);
        }
    }
    platform::LargeVector<uint32_t> splitSerial_;
    uint64_t splitWalksVersion_ = 0;
    bool reuseSplitWalks_ = true;
    std::atomic<uint32_t> splitWalksReused_{0};  // added to by the block walks
    void FillFromPaths(ParseLane& lane, WalkCache& cache, const uint32_t* batch, uint32_t count,
                       uint32_t rangeEnd, NodeRef excluded, bool shortMode);
};

// The penalty of a mid-edge split for a text of `length` bytes.
int64_t HuffdicSplitPenalty(uint32_t length);

}  // namespace bookdb
