// The Huffman dictionary's back half: canonical codes and lookup tables for
// 1,000,000 phrases with Zipf-like use counts (AssignCodes + BuildHuffTables),
// and the records written from a spool of 50 MB of text in 4096-byte records
// (MB/s is text bytes encoded per second; the spool is written once, outside
// the timing). Anchor: PalmDocBench in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/RecordStore.h"

namespace {

void BM_AssignCodesAndTables(benchmark::State& state) {
    const uint32_t m = 1000000;
    std::vector<bookdb::HuffmanCode> base(m);
    for (uint32_t k = 0; k < m; ++k) base[k].weight = 1 + uint32_t(100000000.0 / (m - k));
    for (auto _ : state) {
        std::vector<bookdb::HuffmanCode> table = base;
        bookdb::HuffmanCodeTable::AssignCodes(table);
        uint32_t cache[256], limits[64];
        bookdb::HuffmanCodeTable::BuildHuffTables(table, cache, limits);
        benchmark::DoNotOptimize(cache[0]);
    }
}
BENCHMARK(BM_AssignCodesAndTables)->Unit(benchmark::kMillisecond);

void BM_WriteTextRecords(benchmark::State& state) {
    constexpr uint32_t kPhrases = 20000;
    constexpr size_t kText = 50u << 20;
    std::mt19937 random(5);
    std::string pool;
    bookdb::HuffdicCompressor compressor;
    std::vector<bookdb::NodeRef> nodes;
    std::vector<uint32_t> lengths;
    for (uint32_t i = 0; i < kPhrases; ++i) {
        const uint32_t n = 1 + random() % 12;
        const bookdb::NodeRef node = compressor.NewNode(uint32_t(pool.size()), n);
        for (uint32_t j = 0; j < n; ++j) pool += char('a' + random() % 26);
        compressor.AddLiteralPhrase(node, n);
        nodes.push_back(node);
        lengths.push_back(n);
    }
    compressor.SetText(reinterpret_cast<const uint8_t*>(pool.data()), uint32_t(pool.size()));
    if (!compressor.OpenCodeFile()) {
        state.SkipWithError("no spool");
        return;
    }
    // Zipf-like choice of phrases; each use counts in its node's state.
    std::vector<uint32_t> cumulative(kPhrases);
    double sum = 0;
    std::vector<double> weights(kPhrases);
    for (uint32_t i = 0; i < kPhrases; ++i) sum += weights[i] = 1.0 / (i + 1);
    std::discrete_distribution<uint32_t> pick(weights.begin(), weights.end());
    size_t text = 0;
    while (text < kText) {
        const uint32_t i = pick(random);
        compressor.Node(nodes[i]).state++;
        compressor.EmitPhrase(false, bookdb::MatchCandidate{nodes[i], lengths[i], 0, 0});
        text += lengths[i];
    }
    for (uint32_t i = 0; i < kPhrases; ++i) compressor.Node(nodes[i]).state++;
    auto huff = bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    auto cdic = bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    auto texts = bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    std::vector<uint32_t> sizes;
    for (auto _ : state) {
        const auto figures = compressor.BuildCodes(true, &sizes, cdic.get(), huff.get(), texts.get());
        if (figures.failed || figures.refused) state.SkipWithError("writing failed");
        benchmark::DoNotOptimize(figures.total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text));
    state.counters["records"] = double(texts->GetRecordCount());
    compressor.CloseCodeFile();
}
BENCHMARK(BM_WriteTextRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
