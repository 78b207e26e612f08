// Building and writing a large dictionary index: 500,000 UTF-8 headwords
// with two tags each (a text position and a (start, length) pair), written
// into an in-memory record store. Reports the time per build and the
// process's peak resident memory (ru_maxrss).
//
// BuildDictionaryIndex/0 keeps the keys as bytes in byte order (the anchor);
// /1 is a collated dictionary index (folded key form, character table).
// Headwords carry accents, capitals and kana. Run each argument in a
// process of its own for its peak memory:
//   IndexBench --benchmark_filter=BuildDictionaryIndex/0
//   IndexBench --benchmark_filter=BuildDictionaryIndex/1
//
// BuildSpellIndex/0 is a collated index of the first 100,000 of those
// headwords (English, as a dictionary's entries would be); /1 the same index
// with "spell", so that it also fills and writes its spell-check sub-index
// (phonetic, substring and per-character keys):
//   IndexBench --benchmark_filter=BuildSpellIndex/0
//   IndexBench --benchmark_filter=BuildSpellIndex/1

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bookdb/IndexBuilder.h"
#include "bookdb/RecordStore.h"
#include "core/String.h"

namespace {

constexpr uint32_t kHeadwords = 500000;

// Deterministic headwords of 4 to 12 letters, a few of them accented.
const std::vector<std::string>& Headwords() {
    static const std::vector<std::string> words = [] {
        const char* letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "k", "l", "m", "n",
                                 "o", "p", "r", "s", "t", "u", "v", "w", "z", "\xC3\xA9", "\xC3\xB6",
                                 "\xC3\xA5", "\xC3\x9F", "\xC3\xB1", "A", "E", "S", "\xC3\x89",
                                 "\xE3\x81\x8B", "\xE3\x82\xAB", "\xE3\x83\xBC", "\xE3\x81\x82"};
        constexpr uint32_t kLetters = sizeof letters / sizeof letters[0];
        std::vector<std::string> out;
        out.reserve(kHeadwords);
        uint32_t state = 20240611;
        auto next = [&state] {
            state = state * 214013u + 2531011u;
            return (state >> 16) & 0x7FFF;
        };
        while (out.size() < kHeadwords) {
            std::string word;
            const uint32_t length = 4 + next() % 9;
            for (uint32_t i = 0; i < length; ++i) word += letters[next() % kLetters];
            out.push_back(std::move(word));
        }
        return out;
    }();
    return words;
}

double PeakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BuildDictionaryIndex(benchmark::State& state) {
    const std::vector<std::string>& words = Headwords();
    uint32_t records = 0, bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<bookdb::IndexBuilder> built =
            state.range(0) ? std::make_unique<bookdb::IndexBuilder>(65001, 9) : std::make_unique<bookdb::IndexBuilder>(65001);
        bookdb::IndexBuilder& index = *built;
        index.SetName(reinterpret_cast<const uint8_t*>("dictionary"), 10);
        uint32_t position = 0;
        for (const std::string& word : words) {
            int32_t entry = -1;
            const uint32_t start = position;
            if (index.InsertKey(true, &start, bookdb::TagCode(1, 1), &entry, uint32_t(word.size()),
                                reinterpret_cast<const uint8_t*>(word.data())))
                state.SkipWithError("key refused");
            const uint32_t range[2] = {position, 40 + uint32_t(word.size())};
            index.AddTagValues(entry, range, bookdb::TagCode(6, 2));
            position += range[1];
        }
        auto store = bookdb::OpenRecordStore(bookdb::kStoreCreate | bookdb::kStoreFlagInMemory, core::String(), 0, 0);
        bookdb::RecordStoreSink sink(*store);
        if (index.WriteRecords(sink) != 0) state.SkipWithError("index not written");
        records = store->GetRecordCount();
        bytes = 0;
        for (uint16_t n = 0; n < records; ++n) {
            uint32_t size = 0;
            store->GetRecordSize(n, size);
            bytes += size;
        }
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = records;
    state.counters["MB_written"] = double(bytes) / (1 << 20);
    state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
}

BENCHMARK(BuildDictionaryIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

constexpr uint32_t kSpellHeadwords = 100000;

void BuildSpellIndex(benchmark::State& state) {
    const std::vector<std::string>& words = Headwords();
    uint32_t records = 0, spellRecords = 0;
    for (auto _ : state) {
        bookdb::IndexBuilder index(65001, 0x409);
        index.SetName(reinterpret_cast<const uint8_t*>("dictionary"), 10);
        if (state.range(0) && index.SetSpellOptions(true, true, 0, 0)) state.SkipWithError("rules refused");
        uint32_t position = 0;
        for (uint32_t i = 0; i < kSpellHeadwords; ++i) {
            const std::string& word = words[i];
            int32_t entry = -1;
            const uint32_t start = position;
            if (index.InsertKey(true, &start, bookdb::TagCode(1, 1), &entry, uint32_t(word.size()),
                                reinterpret_cast<const uint8_t*>(word.data())))
                state.SkipWithError("key refused");
            position += 40 + uint32_t(word.size());
        }
        bookdb::IndexRecordList list;
        if (index.WriteRecords(list) != 0) state.SkipWithError("index not written");
        records = uint32_t(list.Records().size());
        spellRecords = 0;
        if (!list.Records().empty() && list.Records()[0].size() >= 60) {
            const std::vector<uint8_t>& p = list.Records()[0];
            spellRecords = (uint32_t(p[56]) << 24) | (uint32_t(p[57]) << 16) | (uint32_t(p[58]) << 8) | p[59];
        }
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = records;
    state.counters["spell_records"] = spellRecords;
    state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
}

BENCHMARK(BuildSpellIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
