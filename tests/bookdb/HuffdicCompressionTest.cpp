#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HuffdicStoreReader.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/HuffdicParseShared.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

std::unique_ptr<bookdb::RecordStore> MemoryStore() {
    return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
}

// One compression into in-memory stores, decoded again by the test-side
// reader (not by the writer's own check, which would hide a bad compressor
// behind the fallback).
struct Compressed {
    bool fallback = true;
    uint64_t steps = 0, limit = 0;
    core::ReportStatus errors;
    std::vector<std::string> messages;
    std::vector<std::string> leftovers;  // names left in $TMPDIR
    std::unique_ptr<bookdb::RecordStore> huff = MemoryStore(), cdic = MemoryStore(), texts = MemoryStore();
    std::vector<uint32_t> sizes;
    testing_huffdic::DecodedText decoded;
};

// `stepLimit`: the budget (0: the driver's own for the text).
Compressed Compress(const std::string& text, uint32_t recordSize = 4096, uint64_t stepLimit = 0) {
    Compressed c;
    testing_support::TmpdirFolder folder("tmp");
    coretest::CapturedMessages messages;
    {
        bookdb::HuffdicCompressor compressor;
        bookdb::HuffdicTargets targets;
        targets.dictionary = c.cdic.get();
        targets.huff = c.huff.get();
        targets.text = c.texts.get();
        targets.recordSizes = &c.sizes;
        c.fallback = bookdb::RunHuffdicCompression(compressor, reinterpret_cast<const uint8_t*>(text.data()),
                                                   uint32_t(text.size()), recordSize, targets, c.errors, stepLimit);
        c.steps = compressor.Budget().used;
        c.limit = compressor.Budget().limit;
    }
    c.leftovers = folder.Leftovers();
    c.messages = messages.All();
    if (!c.fallback) c.decoded = testing_huffdic::DecodeStores(*c.huff, *c.cdic, *c.texts, recordSize);
    return c;
}

bool Said(const Compressed& c, const std::string& text) {
    return std::any_of(c.messages.begin(), c.messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// Checks one compression: a book that decodes to the text, or a clean way
// out (the message said why, no spool left behind).
void ExpectSound(const Compressed& c, const std::string& text, uint32_t recordSize, bool mustCompress) {
    EXPECT_TRUE(c.leftovers.empty());
    if (mustCompress) {
        ASSERT_FALSE(c.fallback);
    }
    if (c.fallback) {
        EXPECT_TRUE(Said(c, "Performing DOC compression instead") || c.errors.lastWarning == 257 ||
                    c.errors.lastWarning == 260);
        EXPECT_EQ(c.errors.lastError, 0);
        return;
    }
    // A budget that ran out would have meant the fallback.
    EXPECT_LE(c.steps, c.limit);
    EXPECT_TRUE(Said(c, "Text compressed to"));
    ASSERT_TRUE(c.decoded.loaded);
    EXPECT_TRUE(c.decoded.intact);
    ASSERT_EQ(c.decoded.text.size(), text.size());
    EXPECT_TRUE(c.decoded.text == text);
    EXPECT_EQ(c.decoded.sizes, c.sizes);
    for (uint32_t size : c.sizes) EXPECT_LE(size, recordSize);
}

std::string Prose(size_t bytes, uint32_t seed) {
    const char* words[] = {"the", "of", "and", "to", "a", "in", "that", "it", "was", "he", "his", "with",
                           "for", "as", "had", "you", "not", "be", "her", "on", "at", "by", "which", "have",
                           "garden", "window", "morning", "evening", "remember", "question", "nothing",
                           "lantern", "harbour", "Stra\xC3\x9F" "e", "caf\xC3\xA9"};
    std::mt19937 random(seed);
    std::string s;
    while (s.size() < bytes) {
        s += words[random() % (sizeof words / sizeof words[0])];
        s += random() % 12 == 0 ? ".\n" : " ";
    }
    s.resize(bytes);
    return s;
}

std::string RandomBytes(size_t n, uint32_t seed, uint32_t alphabet = 256) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& ch : s) ch = char(alphabet == 256 ? random() : 'a' + random() % alphabet);
    return s;
}

std::string Repeat(const std::string& unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    s.resize(n);
    return s;
}

std::string Fibonacci(size_t n) {
    std::string a = "a", b = "ab";
    while (b.size() < n) {
        std::string c = b + a;
        a = std::move(b);
        b = std::move(c);
    }
    b.resize(n);
    return b;
}

std::string Html(size_t n) {
    std::string s = "<html><head><title>Book</title></head><body>\n";
    for (uint32_t i = 0; s.size() < n; ++i) {
        s += "<h2 id=\"c" + std::to_string(i) + "\">Chapter " + std::to_string(i) + "</h2>\n<p class=\"body\">" +
             Prose(400 + i % 300, i) + "</p>\n<p>See <a href=\"#c" + std::to_string(i / 2) + "\">chapter " +
             std::to_string(i / 2) + "</a>.</p>\n";
    }
    s.resize(n);
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HuffdicCompression, TextsRoundTripOrFallBackCleanly) {
    struct Case {
        const char* name;
        std::string text;
        bool mustCompress;
        uint32_t recordSize = 4096;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"one byte", "x", false},
        {"random bytes, 3 KB", RandomBytes(3000, 1), false},
        {"random bytes, 100 KB", RandomBytes(100000, 2), true},
        {"two-letter alphabet", RandomBytes(50000, 3, 2), false},
        {"100 KB of = inside prose", Prose(20000, 4) + std::string(100000, '=') + Prose(20000, 5), true},
        {"a periodic run inside prose", Prose(20000, 6) + Repeat("0123456789abcdefghij", 100000) + Prose(20000, 7),
         true},
        {"a periodic text of 36 letters", Repeat("abcdefghijklmnopqrstuvwxyz0123456789", 120000), false},
        {"a periodic text of 3 letters", Repeat("abc", 30000), false},
        {"a Fibonacci string", Fibonacci(60000), false},
        {"prose", Prose(200000, 8), true},
        {"HTML", Html(150000), true},
        {"UTF-8", Repeat("\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xB4\xD0\xB0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ", 3000) +
                      Prose(30000, 9),
         true},
        {"a record less one", Prose(4095, 10), false},
        {"a record", Prose(4096, 11), false},
        {"a record and one", Prose(4097, 12), false},
        {"small records, a record less one", Prose(63, 13), false, 64},
        {"small records, a record and one", Prose(65, 14), false, 64},
        {"small records, prose", Prose(30000, 15), true, 64},
        {"large records, prose", Prose(150000, 16), true, 61440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Compressed out = Compress(c.text, c.recordSize);
        ExpectSound(out, c.text, c.recordSize, c.mustCompress);
    }
}

TEST(HuffdicCompression, WritingCyclesGoOnWhileTheyGainAPercent) {
    struct Case {
        uint64_t best, last;
        bool another;
    } cases[] = {
        {UINT64_MAX, 1000, true},  // the first writing cycle is always followed
        {UINT64_MAX, 1, true},
        {1000, 1000, false},       // no gain
        {1000, 1200, false},       // worse
        {1000, 990, true},         // exactly 1 %
        {1000, 991, false},        // under 1 %
        {100000000000ull, 98000000000ull, true},
        {100000000000ull, 99500000000ull, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bookdb::HuffdicAnotherCycle(c.best, c.last), c.another) << c.best << " " << c.last;
}

// Periodic runs inside prose (enough of it for codes of 8 bits and more).
TEST(HuffdicCompression, PeriodicTextsStayWithinTheBudget) {
    const std::string texts[] = {Prose(20000, 20) + std::string(100000, '=') + Prose(20000, 21),
                                 Prose(20000, 22) + Repeat("abcdefghijklmnopqrstuvwxyz0123456789", 120000) +
                                     Prose(20000, 23)};
    for (const std::string& text : texts) {
        const Compressed c = Compress(text);
        ASSERT_FALSE(c.fallback);
        EXPECT_LE(c.steps, c.limit);
        EXPECT_LE(c.steps, bookdb::kHuffdicBaseSteps + bookdb::kHuffdicStepsPerByte * text.size());
        EXPECT_TRUE(c.decoded.text == text);
    }
}

// A text (found by fuzzing) whose last writing cycle left too little of the
// budget for another: its records stood, and the phrases were not to be
// thinned out for the cycle that did not come, which would have spent steps
// past the limit. Its dictionary has too few phrases for codes of 8 bits,
// so it now gives way to PalmDOC after the sizing cycle; the budget holds
// either way. The first byte picks the record size, as in the fuzz target.
TEST(HuffdicCompression, TheLastCycleLeavesTheBudgetUnspent) {
    std::ifstream file(std::string(QP_FIXTURES) + "/bookdb/huffdic-last-cycle-budget.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1u);
    const uint32_t recordSize = 64 + uint32_t(uint8_t(bytes[0])) * (4096 - 64) / 255;
    const std::string text = bytes.substr(1);
    const Compressed c = Compress(text, recordSize);
    EXPECT_LE(c.steps, c.limit);
    ExpectSound(c, text, recordSize, false);
}

// The driver's phases up to the encoding parses, with this budget: false
// when there is no trie.
bool PrepareParses(bookdb::HuffdicCompressor& c, const std::string& text, uint64_t budget) {
    c.Status().silent = true;
    c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    c.Budget().limit = budget;
    if (!c.BuildTree(4096)) return false;
    c.Tree().OrderSiblings();
    c.Tree().LayOut();
    c.Tree().EliminateSubsumed();
    c.Tree().EliminateCovered();
    c.SplitByParse(bookdb::HuffdicSplitPenalty(uint32_t(text.size())));
    c.Tree().ResetShortStates();
    return true;
}

// A short run of one byte value inside prose makes a chain of one-byte
// nodes as deep as the passes reach; every offset of the run then has as many
// matches as the walks follow, and each parse decision could score thousands
// of pairs times as many third matches. Every match the encoding parse scores
// must be paid for by a step, so that the budget bounds its time; and the
// whole compression still round-trips within the budget.
TEST(HuffdicCompression, EveryMatchScoredIsPaidForByAStep) {
    const std::string texts[] = {
        Prose(3000, 30) + std::string(1000, '=') + Prose(3000, 31),
        Prose(2000, 32) + Repeat("ab", 800) + Prose(2000, 33) + std::string(500, ' ') + Prose(1000, 34),
    };
    for (const std::string& text : texts) {
        {
            // The phases up to the first encoding parse, as the driver runs them.
            bookdb::HuffdicCompressor c;
            ASSERT_TRUE(PrepareParses(
                c, text, bookdb::kHuffdicBaseSteps + bookdb::kHuffdicStepsPerByte * text.size()));
            const uint64_t before = c.Budget().used;
            EXPECT_FALSE(c.EncodeText(false));
            EXPECT_GT(c.ParseScorings(), 0u);
            EXPECT_LE(c.ParseScorings(), c.Budget().used - before);
        }
        const Compressed c = Compress(text);
        ExpectSound(c, text, 4096, true);
    }
}

TEST(HuffdicCompression, OwnSourcesAndLicenseTextsRoundTrip) {
    std::vector<std::string> texts;
    const std::string sources = std::string(QP_FIXTURES) + "/../../src/bookdb/";
    std::string headers;
    if (DIR* dir = opendir(sources.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0) names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) headers += ReadFile(sources + name);
    }
    ASSERT_GT(headers.size(), 50000u);
    texts.push_back(headers);
    for (const char* license : {"GPL-3", "Apache-2.0", "MPL-2.0"}) {
        const std::string text = ReadFile(std::string("/usr/share/common-licenses/") + license);
        if (!text.empty()) texts.push_back(text);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        ExpectSound(Compress(text), text, 4096, true);
    }
}

// What the phases after the splitting parse leave behind, cycle by cycle:
// every node's state after the parse and after CollectPhrases, the phrase
// list with its sub-phrases, the record split of the spool, the text
// records written from it, and the steps.
struct ParseTrace {
    bool indexed = false;
    uint32_t reused = 0;  // offsets whose path came from the splitting parse
    std::vector<int64_t> states;
    std::vector<uint32_t> phrases;
    std::vector<uint32_t> recordSizes;
    std::string records;  // the text records of each writing cycle
    uint64_t steps = 0, scorings = 0;
    uint64_t settled = 0;  // decisions settled with the bounds' blocks
    std::vector<uint64_t> settledByParse;  // after each whole-text parse
};

// The same parses: states, phrase lists, record splits, text records, steps
// and scorings.
void ExpectSameParses(const ParseTrace& got, const ParseTrace& want) {
    EXPECT_EQ(got.states, want.states);
    EXPECT_EQ(got.phrases, want.phrases);
    EXPECT_EQ(got.recordSizes, want.recordSizes);
    EXPECT_EQ(got.records, want.records);
    EXPECT_EQ(got.steps, want.steps);
    EXPECT_EQ(got.scorings, want.scorings);
}

// A text and the record size it is compressed with.
struct TextCase {
    std::string text;
    uint32_t recordSize;
};

// How TraceParses runs the phases: the parses read kept paths (IndexPaths
// with `copyLimit`, each offset's path walked there on `threads` threads,
// or with `lazily` when a parse first asks for it) or, with `walk`, walk
// the trie. `best` (on, off, or the number of nodes it may visit) is handed
// to KeepBestOfPaths. With `cut` the first parse may spend only that many
// steps; the budget is whole again after it. `reuse` is handed to
// ReuseSplitWalks, `orders` to KeepNodeOrders. With `collectFirst` a
// phrase list is made, and the weakest phrases eliminated, before the
// splitting parse changes the trie's shape. With `bound` the whole-text
// parses read the bounds of BoundFirstMatches (on one thread too), kept
// for `ring` blocks (0: the default).
struct ParseRun {
    bool walk = false;
    uint64_t copyLimit = UINT64_MAX;
    uint64_t best = 1;
    unsigned threads = 1;
    bool lazily = false;
    uint64_t cut = 0;
    bool reuse = true;
    bool orders = true;
    bool collectFirst = false;
    bool bound = false;
    uint32_t ring = 0;
};

// The driver's phases from the trie to three parses, run as `run` says.
ParseTrace TraceParses(const std::string& text, uint32_t recordSize, const ParseRun& run) {
    ParseTrace t;
    testing_support::TmpdirFolder folder("tmp");
    bookdb::HuffdicCompressor c;
    c.SetThreads(run.threads);
    c.ReuseSplitWalks(run.reuse);
    c.KeepNodeOrders(run.orders);
    c.Status().silent = true;
    c.KeepBestOfPaths(run.best != 0, run.best > 1 ? run.best : 0);
    c.BoundFirstMatches(run.bound, run.bound, run.ring);
    c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    c.SetRecordSize(recordSize);
    c.Budget().limit = bookdb::kHuffdicBaseSteps + bookdb::kHuffdicStepsPerByte * text.size();
    if (!c.BuildTree(std::min<uint32_t>(recordSize, 8192))) return t;
    c.Tree().OrderSiblings();
    c.Tree().LayOut();
    c.Tree().EliminateSubsumed();
    if (c.Tree().Top() != bookdb::kNoNode) c.Tree().EliminateCovered();
    if (run.collectFirst) {
        EXPECT_FALSE(c.CollectPhrases(false));
        c.EliminateWeakest();
    }
    c.SplitByParse(bookdb::HuffdicSplitPenalty(uint32_t(text.size())));
    if (c.Tree().Top() != bookdb::kNoNode) c.Tree().ResetShortStates();
    if (!run.walk) t.indexed = c.IndexPaths(run.copyLimit, !run.lazily) && c.PathsIndexed();
    auto states = [&] {
        for (bookdb::NodeRef n = 1; n < c.PoolSize(); ++n) {
            t.states.push_back(c.Node(n).state);
            t.states.push_back(c.Node(n).count);
        }
    };
    for (int cycle = 0; cycle < 3; ++cycle) {
        const bool write = cycle > 0;
        if (write && !c.OpenCodeFile()) return t;
        const uint64_t limit = c.Budget().limit;
        if (cycle == 0 && run.cut != 0) c.Budget().limit = c.Budget().used + run.cut;
        EXPECT_FALSE(c.EncodeText(write));
        t.settledByParse.push_back(c.SettledDecisions());
        c.Budget().limit = limit;
        states();
        EXPECT_FALSE(c.CollectPhrases(write));
        states();
        for (const bookdb::PhraseEntry& e : c.Phrases()) {
            t.phrases.insert(t.phrases.end(), {e.phrase, e.size, e.coded});
            if (e.coded) t.phrases.insert(t.phrases.end(), c.SubPhrases(e), c.SubPhrases(e) + e.size);
        }
        t.recordSizes.insert(t.recordSizes.end(), c.RecordSourceSizes().begin(), c.RecordSourceSizes().end());
        if (write) {
            const auto dictionary = MemoryStore(), huff = MemoryStore(), texts = MemoryStore();
            std::vector<uint32_t> sizes;
            EXPECT_FALSE(c.BuildCodes(true, &sizes, dictionary.get(), huff.get(), texts.get()).failed);
            for (uint16_t n = 0; n < texts->GetRecordCount(); ++n) {
                const bookdb::RecordHandle record = texts->GetRecord(n, false);
                t.records.append(reinterpret_cast<const char*>(record->Data()), record->Size());
            }
        }
        c.EliminateWeakest();
        c.CloseCodeFile();
    }
    t.steps = c.Budget().used;
    t.scorings = c.ParseScorings();
    t.settled = c.SettledDecisions();
    t.reused = c.SplitWalksReused();
    return t;
}

// The parses read each offset's path from a copy kept while the trie keeps
// its shape: the phrases chosen, the uses counted, the spool and the steps
// spent must be the walking parses' own, whether every path has a copy,
// none has (all are followed up the parents from the deepest node) or some,
// and whether each offset's path was walked when the paths were kept (on
// one thread or in runs on several), taken from the splitting parse's
// walks where no node of it was split since (most texts here have splits
// that change paths walked before), or walked when a parse first asked.
TEST(HuffdicCompression, KeptPathsParseLikeTheWalks) {
    const TextCase cases[] = {
        {Prose(6000, 40), 4096},
        {Prose(2500, 41) + std::string(1500, '=') + Prose(2500, 42), 4096},
        {Repeat("abcdefghij", 3000) + Prose(2000, 43), 512},
        {RandomBytes(5000, 44, 3), 512},
        {Fibonacci(5000), 64},
        {Html(6000), 100},
    };
    uint32_t walkedAgain = 0;  // texts where some paths were walked again
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        const ParseTrace walked = TraceParses(c.text, c.recordSize, {.walk = true, .copyLimit = 0});
        ASSERT_FALSE(walked.phrases.empty());
        const struct {
            uint64_t copyLimit;
            unsigned threads;
            bool lazily;
            bool reuse;
        } runs[] = {{UINT64_MAX, 1, false, true}, {UINT64_MAX, 2, false, true}, {uint64_t(0), 3, false, true},
                    {uint64_t(700), 4, false, true}, {UINT64_MAX, 2, false, false}, {uint64_t(700), 3, false, false},
                    {UINT64_MAX, 1, true, true},  {uint64_t(700), 1, true, true}};
        for (const auto& run : runs) {
            SCOPED_TRACE(testing::Message() << run.copyLimit << " " << run.threads << " " << run.lazily << " "
                                            << run.reuse);
            const ParseTrace kept = TraceParses(c.text, c.recordSize,
                                                {.copyLimit = run.copyLimit, .threads = run.threads,
                                                 .lazily = run.lazily, .reuse = run.reuse});
            EXPECT_TRUE(kept.indexed);
            // Most paths come from the splitting parse, not all of them.
            if (run.reuse && !run.lazily) {
                EXPECT_GT(kept.reused, c.text.size() / 2);
                EXPECT_LE(kept.reused, c.text.size());
                walkedAgain += run.threads == 1 && kept.reused < c.text.size();
            } else {
                EXPECT_EQ(kept.reused, 0u);
            }
            ExpectSameParses(kept, walked);
        }
    }
    EXPECT_GE(walkedAgain, 4u);
}

// A first parse cut short by the budget leaves the phrase list and the
// parses that follow to run out too: over the kept paths they must still
// match the walking parses, and over the bounds (made beside the parse on
// other threads) they must not depend on the threads.
TEST(HuffdicCompression, ParsesCutShortOverKeptPathsMatchTheWalks) {
    const TextCase cases[] = {
        {Prose(12000, 50), 4096},
        {Prose(3000, 51) + std::string(2000, '=') + Repeat("xyz", 2000), 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        for (const uint64_t cut : {uint64_t(3000), uint64_t(60000)}) {
            SCOPED_TRACE(cut);
            const ParseTrace walked = TraceParses(c.text, c.recordSize, {.walk = true, .copyLimit = 0, .cut = cut});
            ASSERT_FALSE(walked.phrases.empty());
            for (const unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE(threads);
                const ParseTrace kept = TraceParses(c.text, c.recordSize, {.threads = threads, .cut = cut});
                EXPECT_TRUE(kept.indexed);
                ExpectSameParses(kept, walked);
            }
            const ParseTrace bounded = TraceParses(c.text, c.recordSize, {.cut = cut, .bound = true});
            ASSERT_FALSE(bounded.phrases.empty());
            for (const unsigned threads : {2u, 3u}) {
                SCOPED_TRACE(threads);
                ExpectSameParses(TraceParses(c.text, c.recordSize, {.threads = threads, .cut = cut, .bound = true}),
                                 bounded);
            }
        }
    }
}

// Texts the whole-text parse is compared on, from `seed` on: prose, prose
// around a run of one byte value, a repeated sentence, random bytes over
// three values and over all, a Fibonacci string and HTML, with record sizes
// from 64 to 4,096.
std::vector<TextCase> WholeParseTexts(uint32_t seed) {
    return {
        {Prose(8000, seed), 4096},
        {Prose(3000, seed + 1) + std::string(2000, '=') + Prose(3000, seed + 2), 1024},
        {Repeat("the cat sat on it. ", 3000) + Prose(3000, seed + 3), 512},
        {RandomBytes(6000, seed + 4, 3), 256},
        {RandomBytes(5000, seed + 5), 64},
        {Fibonacci(6000), 100},
        {Html(8000), 4096},
    };
}

// The whole-text parse takes the best third match of a whole path from the
// best term kept by node along the path, raised down the subtree at each
// first use; it must choose, count and pay exactly as scoring every match
// of the path does: kept all parse long, and given up soon after the start
// (a bound of two visits) or midway (forty).
TEST(HuffdicCompression, BestOfAPathKeptByNodeScoresLikeEveryMatch) {
    for (const auto& c : WholeParseTexts(60)) {
        SCOPED_TRACE(c.text.substr(0, 30));
        const ParseTrace each = TraceParses(c.text, c.recordSize, {.best = 0});
        ASSERT_TRUE(each.indexed);
        ASSERT_FALSE(each.phrases.empty());
        for (const uint64_t best : {uint64_t(1), uint64_t(2), uint64_t(40)}) {
            SCOPED_TRACE(best);
            const ParseTrace kept = TraceParses(c.text, c.recordSize, {.best = best});
            ExpectSameParses(kept, each);
        }
    }
}

// The whole-text parses take the first match with the highest bound
// unscored when its lowest score wins over every other bound (mostly
// settled beforehand with the bounds' block), else score it first and pass
// by the ones whose bound cannot win: they must choose and count exactly as
// scoring every first match does, whichever thread makes the bounds, while
// scoring fewer matches. Decisions that might reach
// the caps (the runs of one byte, the periodic and random texts) score
// every first match as before. Short runs of one byte between sentences
// have deep paths whose deepest nodes lie past the third matches the
// bounds there read, and still bound the thirds where a second ends.
TEST(HuffdicCompression, BoundedFirstMatchesChooseLikeScoringThemAll) {
    std::vector<TextCase> cases = WholeParseTexts(80);
    cases.push_back({Repeat("abcdefghij", 3000) + Prose(2000, 86), 512});
    std::string runs;
    for (uint32_t k = 0; k < 6; ++k) runs += Prose(300, 87 + k) + std::string(70, '=');
    cases.push_back({runs, 1024});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        const ParseTrace plain = TraceParses(c.text, c.recordSize, {.threads = 2});
        ASSERT_TRUE(plain.indexed);
        ASSERT_FALSE(plain.phrases.empty());
        ParseTrace first;
        for (const unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(threads);
            const ParseTrace bounded = TraceParses(c.text, c.recordSize, {.threads = threads, .bound = true});
            EXPECT_EQ(bounded.states, plain.states);
            EXPECT_EQ(bounded.phrases, plain.phrases);
            EXPECT_EQ(bounded.recordSizes, plain.recordSizes);
            EXPECT_EQ(bounded.records, plain.records);
            // Each text has first matches passed by, and decisions settled
            // before the parse got there.
            EXPECT_LT(bounded.scorings, plain.scorings);
            EXPECT_GT(bounded.settled, 0u);
            EXPECT_EQ(plain.settled, 0u);
            if (threads == 1) {
                first = bounded;
            } else {
                // The steps do not depend on which thread made a bound.
                EXPECT_EQ(bounded.steps, first.steps);
                EXPECT_EQ(bounded.scorings, first.scorings);
                EXPECT_EQ(bounded.settled, first.settled);
            }
        }
    }
}

// The bounds are made for a whole-text parse while the last one that had
// them took a decision every 64 offsets or more often: in prose every parse
// has them (and settles decisions), in a text of long repeats, whose
// phrases are long, only the first. The choices stay those of scoring every
// first match.
TEST(HuffdicCompression, BoundsAreMadeWhileTheParsesReadThem) {
    const struct {
        TextCase text;
        bool everyParse;
    } cases[] = {
        {{Prose(8000, 97), 4096}, true},
        {{Repeat(Prose(600, 98), 24000), 4096}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.everyParse);
        const ParseTrace plain = TraceParses(c.text.text, c.text.recordSize, {.threads = 2});
        const ParseTrace bounded = TraceParses(c.text.text, c.text.recordSize, {.threads = 2, .bound = true});
        ASSERT_TRUE(bounded.indexed);
        EXPECT_EQ(bounded.states, plain.states);
        EXPECT_EQ(bounded.phrases, plain.phrases);
        EXPECT_EQ(bounded.records, plain.records);
        ASSERT_EQ(bounded.settledByParse.size(), 3u);
        EXPECT_GT(bounded.settledByParse[0], 0u);
        for (size_t k = 1; k < 3; ++k) {
            if (c.everyParse) {
                EXPECT_GT(bounded.settledByParse[k], bounded.settledByParse[k - 1]) << k;
            } else {
                EXPECT_EQ(bounded.settledByParse[k], bounded.settledByParse[0]) << k;
            }
        }
    }
}

// The bounds of a text longer than the ring of blocks kept are made again
// in the slots the parse has left, the blocks ahead waiting for it: the
// parses must be those of bounds kept for the whole text.
TEST(HuffdicCompression, BoundsKeptInARingServeAsTheWholeText) {
    const std::string text = Prose(500000, 95) + Repeat("abcabcabd", 9000) + Prose(40000, 96);
    ASSERT_GT(text.size(), size_t(32) * 16384);
    const ParseTrace whole = TraceParses(text, 4096, {.threads = 2, .bound = true});
    ASSERT_TRUE(whole.indexed);
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        ExpectSameParses(TraceParses(text, 4096, {.threads = threads, .bound = true, .ring = 1}), whole);
    }
}

// Scores kept as floats for the bounds round up (or down) to the nearest
// float and come back exactly.
TEST(HuffdicCompression, BoundsKeptAsFloatsNeverCrossTheScore) {
    using bookdb::huffdic::LowerFloat;
    using bookdb::huffdic::ScoreOfFloat;
    using bookdb::huffdic::UpperFloat;
    const int64_t scores[] = {0, 1, -1, 25, -30, (int64_t(1) << 24) + 1, (int64_t(1) << 40) + 12345,
                              (int64_t(1) << 61) + 1, -((int64_t(1) << 33) + 7), (int64_t(1) << 62) - 1};
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    for (const int64_t score : scores) {
        SCOPED_TRACE(score);
        const float up = UpperFloat(score), down = LowerFloat(score);
        EXPECT_GE(ScoreOfFloat(up), score);
        EXPECT_LE(ScoreOfFloat(down), score);
        EXPECT_GE(static_cast<long double>(up), static_cast<long double>(score));
        EXPECT_LE(static_cast<long double>(down), static_cast<long double>(score));
        // The next float past each is past the score: the bounds are the
        // nearest ones.
        EXPECT_LT(static_cast<long double>(std::nextafter(up, -kInfinity)), static_cast<long double>(score));
        EXPECT_GT(static_cast<long double>(std::nextafter(down, kInfinity)), static_cast<long double>(score));
    }
    EXPECT_EQ(ScoreOfFloat(UpperFloat(bookdb::kInvalidScore)), bookdb::kInvalidScore);
    EXPECT_EQ(ScoreOfFloat(LowerFloat(bookdb::kInvalidScore)), bookdb::kInvalidScore);
}

// The bounds read a path entry's count as a code of 18 bits: small counts
// come back as they are, large ones as a range around them no wider than a
// 2^12th of the count, and so the terms made from it bound the node's own.
TEST(HuffdicCompression, BoundStepsBoundTheTermsOfTheirCounts) {
    using namespace bookdb::huffdic;
    const uint32_t counts[] = {0,      2,       3,         131071,         131072,    131073,
                               262143, 1000003, 9710400,   (1u << 31) + 7, UINT32_MAX};
    const uint32_t lengths[] = {1, 4, 5, 6, 100, 8192, kShallowDepth - 1};
    for (const uint32_t count : counts) {
        for (const uint32_t length : lengths) {
            SCOPED_TRACE(testing::Message() << count << " " << length);
            const uint32_t step = BoundStep(count, length);
            EXPECT_EQ(BoundStepLength(step), length);
            const BoundTerms terms = BoundStepTerms(step);
            const int64_t used = WholeTextTerm(count, 1, length), unused = WholeTextTerm(count, 0, length);
            if (length < kLongPhrase || used == bookdb::kInvalidScore || count < kExactCounts) {
                EXPECT_EQ(terms.high, used);
                EXPECT_EQ(terms.low, unused);
                continue;
            }
            const int64_t slack = (int64_t(count >> 12) + 1) * (int64_t(length) * length - 25);
            EXPECT_GE(terms.high, used);
            EXPECT_LE(terms.high, used + slack);
            EXPECT_LE(terms.low, unused);
            EXPECT_GE(terms.low, unused - slack);
        }
    }
}

// The phrase list and the elimination of weak phrases go through the nodes
// of a laid-out trie in walk order read from arrays kept from cycle to
// cycle: the phrases, uses, counts, records and steps must be those of
// walking the rings each time, with the parses walking the trie or reading
// kept paths, and when the arrays were made before the splitting parse
// changed the trie's shape.
TEST(HuffdicCompression, NodeOrdersListAndEliminateLikeTheWalks) {
    const TextCase cases[] = {
        {Prose(8000, 70), 4096},
        {Prose(3000, 71) + std::string(1500, '=') + Prose(3000, 72), 1024},
        {Fibonacci(5000), 64},
        {Html(8000), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        for (const bool walk : {true, false}) {
            for (const bool collectFirst : {false, true}) {
                SCOPED_TRACE(testing::Message() << walk << " " << collectFirst);
                const ParseTrace rings =
                    TraceParses(c.text, c.recordSize, {.walk = walk, .orders = false, .collectFirst = collectFirst});
                ASSERT_FALSE(rings.phrases.empty());
                const ParseTrace kept =
                    TraceParses(c.text, c.recordSize, {.walk = walk, .collectFirst = collectFirst});
                ExpectSameParses(kept, rings);
            }
        }
        // An edge split after a phrase list changes the shape the orders
        // were made from: the next list sees the new node.
        std::vector<uint32_t> lists[2];
        for (const bool orders : {false, true}) {
            testing_support::TmpdirFolder folder("tmp");
            bookdb::HuffdicCompressor h;
            h.Status().silent = true;
            h.KeepNodeOrders(orders);
            h.SetText(reinterpret_cast<const uint8_t*>(c.text.data()), uint32_t(c.text.size()));
            h.SetRecordSize(c.recordSize);
            ASSERT_TRUE(h.BuildTree(std::min<uint32_t>(c.recordSize, 8192)));
            ASSERT_TRUE(h.Tree().LayOut());
            std::vector<uint32_t>& list = lists[orders];
            for (int round = 0; round < 2; ++round) {
                EXPECT_FALSE(h.CollectPhrases(false));
                for (const bookdb::PhraseEntry& e : h.Phrases()) list.insert(list.end(), {e.phrase, e.size});
                list.push_back(uint32_t(h.Budget().used));
                h.EliminateWeakest();
                for (bookdb::NodeRef n = 1; n < h.PoolSize(); ++n) list.push_back(h.Node(n).count);
                bookdb::NodeRef longest = bookdb::kNoNode;
                for (bookdb::NodeRef n = 1; n < h.PoolSize(); ++n)
                    if (longest == bookdb::kNoNode || h.Node(n).length > h.Node(longest).length) longest = n;
                ASSERT_GT(h.Node(longest).length, 2u);
                // Used, so that the next list takes both halves.
                h.Node(longest).state = 3;
                ASSERT_NE(h.Tree().SplitEdge(longest, 2), bookdb::kNoNode);
                h.Node(h.PoolSize() - 1).state = 2;
            }
        }
        EXPECT_EQ(lists[1], lists[0]);
    }
}

// The phrase list parses the long phrases ahead on the pool and counts
// their uses in order while they still hold. The list, uses, steps and
// scorings must be those of parsing each phrase in turn on one thread, also
// where a parse ahead does not hold: a phrase before it first used a node
// it first used too, or the budget runs out midway.
TEST(HuffdicCompression, PhrasesParsedAheadCountLikeParsedInTurn) {
    const std::string texts[] = {
        Prose(6000, 80),
        Html(6000),
        Repeat("quay quill ", 200) + Prose(3000, 81),
        Prose(2000, 82) + Repeat("ab", 600) + Prose(2000, 83),
    };
    // The phrases and sub-phrases, the states, the steps and the scorings.
    auto trace = [](const std::string& text, unsigned threads, uint32_t seed, bool encode, uint64_t cut) {
        std::vector<int64_t> t;
        bookdb::HuffdicCompressor c;
        c.SetThreads(threads);
        EXPECT_TRUE(PrepareParses(c, text, UINT64_MAX));
        EXPECT_TRUE(c.IndexPaths());
        EXPECT_FALSE(c.EncodeText(false));
        // Nodes become unused, the same ones for every thread count: some
        // top-level nodes alone, some with every node under them (a phrase
        // there then has to take the top-level node), and an eighth of the
        // others.
        std::mt19937 random(seed);
        uint8_t unused[256];  // by first byte: 0 none, 1 the top-level node, 2 all
        for (uint8_t& u : unused) u = random() % 4 < 2 ? 0 : uint8_t(1 + random() % 2);
        c.Tree().ForEachNode([&](bookdb::NodeRef n, uint32_t depth) {
            bookdb::ElimNode& x = c.Node(n);
            const uint8_t first = uint8_t(text[x.start + x.length - depth]);
            const bool top = depth == x.length;
            if (x.state > 0 && (unused[first] == 2 || (top && unused[first] == 1) || random() % 8 == 0))
                x.state = 0;
        });
        // The whole-text parse pays for fewer matches where the pool has
        // another thread (BoundFirstMatches): the phrase list's own steps
        // and scorings are compared.
        const uint64_t steps = c.Budget().used, scorings = c.ParseScorings();
        if (cut != 0) c.Budget().limit = steps + cut;
        EXPECT_FALSE(c.CollectPhrases(encode));
        for (const bookdb::PhraseEntry& e : c.Phrases()) {
            t.insert(t.end(), {e.phrase, e.size, e.coded});
            if (e.coded) t.insert(t.end(), c.SubPhrases(e), c.SubPhrases(e) + e.size);
        }
        for (bookdb::NodeRef n = 1; n < c.PoolSize(); ++n) t.push_back(c.Node(n).state);
        t.push_back(int64_t(c.Budget().used - steps));
        t.push_back(int64_t(c.ParseScorings() - scorings));
        return t;
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 30));
        for (uint32_t seed = 0; seed < 4; ++seed) {
            for (const uint64_t cut : {uint64_t(0), uint64_t(3000) + seed * 7000}) {
                const bool encode = seed % 2 == 0;
                SCOPED_TRACE(testing::Message() << "seed " << seed << " cut " << cut);
                const std::vector<int64_t> inTurn = trace(text, 1, seed, encode, cut);
                ASSERT_GT(inTurn.size(), 100u);
                for (const unsigned threads : {2u, 3u})
                    EXPECT_EQ(trace(text, threads, seed, encode, cut), inTurn) << threads;
            }
        }
    }
}

// The subsumed strings are looked up on the pool, a top-level subtree a
// thread, and eliminated in the walk's order: the strings eliminated and
// the steps spent must be those of the walk alone, also where a string's
// first substring was eliminated before it (its substrings are looked up
// again), where the budget runs out near the walk's end, and where the
// lookups would take more than the budget has left (the walk is done
// alone).
TEST(HuffdicCompression, SubsumedStringsLookedUpOnThePoolGoAsInTurn) {
    const std::string texts[] = {
        Prose(20000, 90),
        Html(20000),
        Prose(4000, 91) + std::string(3000, '=') + Prose(4000, 92),
        Repeat("abcab", 3000) + Prose(3000, 93),
        Prose(1500, 94),
    };
    auto trace = [](const std::string& text, unsigned threads, uint64_t cut) {
        bookdb::HuffdicCompressor c;
        c.SetThreads(threads);
        c.Status().silent = true;
        c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        EXPECT_TRUE(c.BuildTree(4096, true));
        c.Tree().OrderSiblings();
        c.Tree().LayOut();
        const uint64_t before = c.Budget().used;
        if (cut != 0) c.Budget().limit = before + cut;
        if (threads == 1) {
            c.Tree().EliminateSubsumed();
        } else {
            c.EliminateSubsumed();
        }
        std::vector<int64_t> t;
        for (bookdb::NodeRef n = 1; n < c.PoolSize(); ++n) t.push_back(c.Node(n).state);
        t.push_back(int64_t(c.Budget().used - before));
        return t;
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 30));
        const std::vector<int64_t> whole = trace(text, 1, 0);
        const int64_t eliminated = std::count(whole.begin(), whole.end() - 1, -1);
        EXPECT_GT(eliminated, 0);
        const uint64_t steps = uint64_t(whole.back());
        // Just under the walk's steps, the lookups may fit and the walk run
        // out near its end.
        for (const uint64_t cut : {uint64_t(0), steps - 1, steps - 8, steps - 32, steps / 2, steps / 20}) {
            SCOPED_TRACE(cut);
            const std::vector<int64_t> inTurn = cut == 0 ? whole : trace(text, 1, cut);
            for (const unsigned threads : {2u, 3u}) EXPECT_EQ(trace(text, threads, cut), inTurn) << threads;
        }
    }
}

// The trie after the splitting parse (every node of the pool, in pool
// order) and the steps spent, from the driver's phases before it.
struct SplitTrace {
    std::vector<uint32_t> nodes;
    uint64_t steps = 0;
};

SplitTrace TraceSplit(const std::string& text, uint32_t recordSize, uint64_t limit, bool byWalks,
                      unsigned threads = 1) {
    SplitTrace t;
    bookdb::HuffdicCompressor c;
    c.SetThreads(threads);
    c.Status().silent = true;
    c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    c.SetRecordSize(recordSize);
    c.Budget().limit = bookdb::kHuffdicBaseSteps + bookdb::kHuffdicStepsPerByte * text.size();
    if (!c.BuildTree(std::min<uint32_t>(recordSize, 8192))) return t;
    c.Tree().OrderSiblings();
    c.Tree().LayOut();
    c.Tree().EliminateSubsumed();
    if (c.Tree().Top() != bookdb::kNoNode) c.Tree().EliminateCovered();
    // A limit cuts the parse short some way in.
    if (limit != 0) c.Budget().limit = c.Budget().used + limit;
    const int64_t penalty = bookdb::HuffdicSplitPenalty(uint32_t(text.size()));
    if (byWalks) {
        c.SplitByParseByWalks(penalty);
    } else {
        c.SplitByParse(penalty);
    }
    t.steps = c.Budget().used;
    for (bookdb::NodeRef n = 1; n < c.PoolSize(); ++n) {
        const bookdb::ElimNode& x = c.Node(n);
        t.nodes.insert(t.nodes.end(), {x.start, x.length, x.count, uint32_t(x.state), x.child, x.next, x.kids});
    }
    return t;
}

// The splitting parse takes each offset's lookahead from paths walked a
// batch ahead; the trie it leaves (splits, uses) and the steps it spends
// must be those of the parse that walks every offset when it reaches it,
// also where nodes on the paths walked ahead were split or first used
// meanwhile, when the budget ends the parse midway, and whether a batch is
// walked on one thread or in parts on several (the run of "=" fills
// batches past their room for matches, which ends them early). The texts
// are longer than the lookahead and a batch together.
TEST(HuffdicCompression, SplittingParseTakesTheLookaheadOfTheWalks) {
    const TextCase cases[] = {
        {Prose(24000, 50), 4096},
        {Prose(9000, 51) + std::string(3000, '=') + Prose(9000, 52), 4096},
        {Repeat("abcdefghij", 1200) + Prose(12000, 53), 512},
        {RandomBytes(16000, 54, 3), 512},
        {RandomBytes(12000, 55), 64},
        {Fibonacci(20000), 64},
        {Html(24000), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        for (const uint64_t limit : {uint64_t(0), uint64_t(60000)}) {
            SCOPED_TRACE(limit);
            const SplitTrace walked = TraceSplit(c.text, c.recordSize, limit, true);
            ASSERT_FALSE(walked.nodes.empty());
            for (const unsigned threads : {1u, 3u}) {
                SCOPED_TRACE(threads);
                const SplitTrace ahead = TraceSplit(c.text, c.recordSize, limit, false, threads);
                EXPECT_EQ(ahead.steps, walked.steps);
                EXPECT_TRUE(ahead.nodes == walked.nodes);
            }
        }
    }
}

// The encoding parse as plainly as it can be written: every candidate of up
// to three node-end matches along the text (none of them the excluded node)
// is scored whole, the best one (the later one on a tie) gives the phrase, a
// phrase of 4 bytes or less outside short mode joins the short stretch
// encoded in short mode before the next long phrase. No memo, no path kept,
// no candidate skipped.
class PlainEncoder {
public:
    explicit PlainEncoder(bookdb::HuffdicCompressor& c) : c_(c) {}

    void Encode(uint32_t a, uint32_t b, bool shortMode, bookdb::NodeRef excluded = bookdb::kNoNode,
                bool selected = false) {
        const uint32_t end = a + b;
        uint32_t pos = 0, pendingFrom = 0;
        bool pending = false;
        while (pos < b) {
            const uint32_t here = a + pos;
            bookdb::MatchCandidate choice{};
            int64_t best = bookdb::kInvalidScore;
            auto score = [&](const std::vector<bookdb::MatchCandidate>& candidate) {
                const int64_t s = c_.ScoreMatches(candidate.data(), uint32_t(candidate.size()), false, 0, true,
                                                  shortMode, selected);
                if (s != bookdb::kInvalidScore && s >= best) {
                    best = s;
                    choice = candidate[0];
                }
            };
            for (const auto& m0 : Matches(here, end, excluded, shortMode)) {
                const uint32_t off1 = here + m0.length;
                if (off1 == end) {
                    score({m0});
                    continue;
                }
                for (const auto& m1 : Matches(off1, end, excluded, shortMode)) {
                    const uint32_t off2 = off1 + m1.length;
                    if (off2 == end) {
                        score({m0, m1});
                        continue;
                    }
                    for (const auto& m2 : Matches(off2, end, excluded, shortMode)) score({m0, m1, m2});
                }
            }
            bookdb::NodeRef x = choice.node;
            uint32_t d = choice.length;
            if (x != bookdb::kNoNode) {
                const bookdb::ElimNode& n = c_.Node(x);
                const uint64_t phraseEnd = uint64_t(n.start) + n.length;
                if (phraseEnd < d || phraseEnd > c_.TextLength() ||
                    std::memcmp(c_.Text() + here, c_.Text() + (phraseEnd - d), d) != 0) {
                    x = bookdb::kNoNode;
                    ++refused;
                }
            }
            if (x == bookdb::kNoNode) {
                x = c_.Tree().FirstLevel(c_.Text()[here]);
                d = 1;
                ASSERT_NE(x, bookdb::kNoNode);
                ASSERT_NE(x, excluded);
            }
            if (d >= 5 || shortMode) {
                if (pending) Encode(a + pendingFrom, pos - pendingFrom, true, bookdb::kNoNode, selected);
                pending = false;
                int32_t& state = c_.Node(x).state;
                if (state >= 0 && state != INT32_MAX) ++state;
            } else if (!pending) {
                pending = true;
                pendingFrom = pos;
            }
            pos += d;
        }
        if (pending) Encode(a + pendingFrom, pos - pendingFrom, true, bookdb::kNoNode, selected);
    }

    uint32_t refused = 0;  // best phrases that did not spell the text

private:
    std::vector<bookdb::MatchCandidate> Matches(uint32_t at, uint32_t end, bookdb::NodeRef excluded, bool shortMode) {
        std::vector<bookdb::MatchCandidate> found;
        bookdb::WorkBudget unpaid;
        c_.Tree().WalkPaths(
            &at, 1,
            [&](uint32_t, bookdb::NodeRef node, uint32_t length) {
                if (uint64_t(at) + length > end || node == excluded || (shortMode && length > 4)) return false;
                found.push_back(bookdb::MatchCandidate{node, length, 0, 0});
                return true;
            },
            &unpaid);
        return found;
    }

    bookdb::HuffdicCompressor& c_;
};

// The whole-text parse, with its memos of the best second and third matches
// per offset, its kept paths and the candidates it passes by (those through
// a match that cannot be taken), must count the uses the plain parse counts:
// in a first cycle (counts from the trie) and in the next two (counts from
// the uses, the weakest phrases eliminated), reading kept paths or walking.
// So must the parse of a long phrase's own text by the phrases in use
// (selected, the phrase itself excluded), as the phrase list is made.
TEST(HuffdicCompression, EncodingParseChoosesWhatScoringEveryCandidateChooses) {
    std::vector<std::string> texts = {Prose(5000, 60), Html(5000), Repeat("abcab", 300) + Prose(3000, 61),
                                      RandomBytes(4000, 62, 4), Fibonacci(3000)};
    // Small texts where phrases come back within the lookahead of their
    // first use, which changes scores the memos hold: prose with a fifth of
    // its letters garbled, random text over 2 to 4 letters.
    for (uint32_t seed = 0; seed < 24; ++seed) {
        std::mt19937 random(seed);
        std::string garbled = Prose(300 + random() % 1300, seed);
        for (char& ch : garbled)
            if (random() % 5 == 0) ch = char('a' + random() % 3);
        texts.push_back(garbled);
        texts.push_back(RandomBytes(200 + random() % 1300, seed, 2 + seed % 3));
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 30));
        for (const bool kept : {true, false}) {
            SCOPED_TRACE(kept);
            bookdb::HuffdicCompressor fast, plain;
            for (bookdb::HuffdicCompressor* c : {&fast, &plain}) {
                c->SetThreads(1);
                ASSERT_TRUE(PrepareParses(*c, text, UINT64_MAX));
            }
            if (kept) {
                ASSERT_TRUE(fast.IndexPaths());
            }
            uint32_t used = 0;
            for (int cycle = 0; cycle < 3; ++cycle) {
                ASSERT_FALSE(fast.EncodeText(false));
                PlainEncoder(plain).Encode(0, uint32_t(text.size()), false);
                ASSERT_EQ(fast.PoolSize(), plain.PoolSize());
                for (bookdb::NodeRef n = 1; n < fast.PoolSize(); ++n) {
                    ASSERT_EQ(fast.Node(n).state, plain.Node(n).state) << "node " << n << " cycle " << cycle;
                    used += fast.Node(n).state > 0;
                }
                std::vector<std::pair<bookdb::NodeRef, uint32_t>> phrases;  // used, 10 bytes or more
                plain.Tree().ForEachNodeBottomUp([&](bookdb::NodeRef node, uint32_t depth, bookdb::NodeRef) {
                    if (depth >= 10 && plain.Node(node).state > 0) phrases.emplace_back(node, depth);
                });
                for (const auto& [node, depth] : phrases) {
                    const uint32_t from = plain.Node(node).start + plain.Node(node).length - depth;
                    ASSERT_FALSE(fast.EncodeRange(from, depth, node, true, false, true, false));
                    PlainEncoder(plain).Encode(from, depth, false, node, true);
                }
                for (bookdb::NodeRef n = 1; n < fast.PoolSize(); ++n)
                    ASSERT_EQ(fast.Node(n).state, plain.Node(n).state) << "node " << n << " phrases " << cycle;
                fast.EliminateWeakest();
                plain.EliminateWeakest();
            }
            EXPECT_GT(used, 20u);
        }
    }
}

// The walks compare only the first byte of each label, so a phrase can be
// reached where the text differs further on; a trie made from a text that
// then changes in a few places has such phrases. The whole-text parse must
// refuse them as the plain parse does, in the first cycle (where it
// compares) and in the later ones (where it remembers the answer at each
// offset).
TEST(HuffdicCompression, APhraseThatDoesNotSpellTheTextIsRefusedInEveryCycle) {
    std::string text = Prose(8000, 70);
    bookdb::HuffdicCompressor fast, plain;
    for (bookdb::HuffdicCompressor* c : {&fast, &plain}) {
        c->SetThreads(1);
        c->ReuseSplitWalks(false);  // every path is walked over the changed text
        ASSERT_TRUE(PrepareParses(*c, text, UINT64_MAX));
    }
    // The most frequent phrases of 6 bytes or more whose label is 2 bytes or
    // more: every other occurrence of each (the first one kept) gets another
    // last byte, which is not the first byte of the label, so the walks
    // there still reach the phrase.
    std::vector<std::pair<uint32_t, std::string>> strings;  // count, phrase
    plain.Tree().ForEachNode([&](bookdb::NodeRef n, uint32_t depth) {
        const bookdb::ElimNode& x = plain.Node(n);
        if (depth >= 6 && x.length >= 2 && x.count >= 4)
            strings.emplace_back(x.count, text.substr(x.start + x.length - depth, depth));
    });
    std::sort(strings.rbegin(), strings.rend());
    strings.resize(std::min<size_t>(strings.size(), 8));
    const std::string original = text;
    uint32_t changed = 0;
    for (const auto& [count, phrase] : strings) {
        size_t at = original.find(phrase);
        for (uint32_t k = 0; at != std::string::npos; ++k, at = original.find(phrase, at + 1)) {
            char& last = text[at + phrase.size() - 1];
            if (k % 2 == 1 && last == original[at + phrase.size() - 1]) {
                last = last == ' ' ? 'e' : ' ';
                ++changed;
            }
        }
    }
    ASSERT_GT(changed, 20u);
    ASSERT_TRUE(fast.IndexPaths());
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_FALSE(fast.EncodeText(false));
        PlainEncoder encoder(plain);
        encoder.Encode(0, uint32_t(text.size()), false);
        EXPECT_GT(encoder.refused, 0u);
        for (bookdb::NodeRef n = 1; n < fast.PoolSize(); ++n)
            ASSERT_EQ(fast.Node(n).state, plain.Node(n).state) << "node " << n;
        fast.EliminateWeakest();
        plain.EliminateWeakest();
    }
}

// A phrase wrapped in a word on each side, `levels` times over, every
// wrapping used on its own here and there, as pages of nested spans and
// code blocks have them: each wrapping is best coded by the one inside it.
std::string NestedWrappings(uint32_t levels, uint32_t paragraphs, uint32_t seed) {
    const std::string words[] = {"lamp",    "tide",    "keeper", "ledger",  "winter", "harbour", "signal",
                                 "beacon",  "gallery", "storm",  "rope",    "chart",  "compass", "lantern",
                                 "shore",   "island",  "north",  "wind",    "boat",   "night"};
    const uint32_t n = uint32_t(std::size(words));
    std::vector<std::string> nested{"lamp tide keeper ledger"};
    for (uint32_t k = 0; k < levels; ++k) {
        nested.push_back(words[k % n] + std::to_string(k) + " " + nested.back() + " " + words[k * 3 % n] +
                         std::to_string(k));
    }
    std::mt19937 random(seed);
    std::string text;
    for (uint32_t i = 0; i < paragraphs; ++i) {
        text += "<p>" + words[random() % n] + std::to_string(i) + " " + nested[random() % nested.size()] + " " +
                words[random() % n] + std::to_string(i * 7) + "</p>\n";
    }
    return text;
}

// Left alone, the dictionary of such a text nests its phrases 19 levels
// deep, past what common readers follow: held to the bound, it nests
// exactly that deep, and the records still make up the text.
TEST(HuffdicCompression, NestedRepetitionsKeepTheNestingBound) {
    const uint32_t recordSizes[] = {4096, 1024};
    for (const uint32_t recordSize : recordSizes) {
        SCOPED_TRACE(recordSize);
        const std::string text = NestedWrappings(30, 300, recordSize);
        const Compressed c = Compress(text, recordSize);
        ExpectSound(c, text, recordSize, true);
        auto decodesWithin = [&](uint32_t levels) {
            const testing_huffdic::DecodedText d =
                testing_huffdic::DecodeStores(*c.huff, *c.cdic, *c.texts, recordSize, levels);
            return d.loaded && d.intact && d.text == text;
        };
        EXPECT_TRUE(decodesWithin(bookdb::kHuffdicWrittenNesting));
        EXPECT_FALSE(decodesWithin(bookdb::kHuffdicWrittenNesting - 1));
    }
}

// Every way out to PalmDOC names its own reason, and only that one.
TEST(HuffdicCompression, EachFallbackSaysItsReason) {
    const char* const kTooSmall = "Advanced compression impossible because file is too small.";
    const char* const kOverBudget = "Advanced compression impossible because its work or memory limit was reached.";
    struct Case {
        const char* name;
        std::string text;
        uint64_t stepLimit;
        const char* said;
    };
    const Case cases[] = {
        {"one byte", "x", 0, kTooSmall},
        {"a period of three letters", Repeat("abc", 30000), 0, kTooSmall},
        // Too few phrases for codes of 8 bits, however long the text.
        {"a period of 36 letters", Repeat("abcdefghijklmnopqrstuvwxyz0123456789", 120000), 0, kTooSmall},
        {"prose, on a budget the trie spends", Prose(50000, 80), 1000, kOverBudget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Compressed out = Compress(c.text, 4096, c.stepLimit);
        EXPECT_TRUE(out.fallback);
        EXPECT_TRUE(out.leftovers.empty());
        for (const char* reason : {kTooSmall, kOverBudget}) EXPECT_EQ(Said(out, reason), reason == c.said) << reason;
    }
    // The codes' own reasons.
    using bookdb::HuffdicStop;
    struct Codes {
        uint32_t maxLength;
        bool refused, failed;
        HuffdicStop stop;
    };
    const Codes codes[] = {
        {0, false, false, HuffdicStop::kTooSmall},      // one phrase
        {7, true, false, HuffdicStop::kTooSmall},       // padding could read as a code
        {8, false, false, HuffdicStop::kNone},
        {31, false, false, HuffdicStop::kNone},
        {32, true, false, HuffdicStop::kCodesTooLong},  // a cache entry keeps 5 bits of length
        {40, false, false, HuffdicStop::kCodesTooLong},
        {20, true, false, HuffdicStop::kDictionaryTooLarge},
        {20, false, true, HuffdicStop::kSpoolFailed},
    };
    for (const Codes& k : codes) {
        bookdb::HuffdicCodeFigures figures;
        figures.maxLength = k.maxLength;
        figures.refused = k.refused;
        figures.failed = k.failed;
        EXPECT_EQ(bookdb::HuffdicCodesStop(figures), k.stop) << k.maxLength;
    }
}

// Small seeded texts of every kind, with record sizes from 64 to 4,096.
TEST(HuffdicCompression, SeededTextsRoundTrip) {
    const uint32_t recordSizes[] = {64, 100, 512, 4096};
    uint32_t compressed = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string text;
        const uint32_t pieces = 1 + random() % 8;
        for (uint32_t p = 0; p < pieces; ++p) {
            const uint32_t n = random() % 600;
            switch (random() % 5) {
                case 0: text += RandomBytes(n, seed * 31 + p); break;
                case 1: text += RandomBytes(n, seed * 31 + p, 2 + random() % 6); break;
                case 2: text += Prose(n, seed * 31 + p); break;
                case 3: text += std::string(n, char(random())); break;
                default: text += Repeat(RandomBytes(1 + random() % 12, seed + p), n); break;
            }
        }
        const uint32_t recordSize = recordSizes[seed % 4];
        const Compressed c = Compress(text, recordSize);
        ExpectSound(c, text, recordSize, false);
        compressed += !c.fallback;
    }
    EXPECT_GE(compressed, 100u);
}

}  // namespace
