// PalmDOC compression of 32 MB of book markup, cut into 4096-byte text
// records as the book writer cuts it, beside zlib's deflate at level 6 over
// the same text in the same run. MB/s is the input consumed per second.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bookdb/PalmDoc.h"

namespace {

// Times two compressors over one fixed text: a loop that hands PalmDocCompress one record at a
// time, and a single compress2 call for the whole text. Both benchmarks take the same string from
// BookHtml before their timing loop starts, so building it is not timed and their figures can be
// set side by side. Each keeps the compressed size of its latest pass and reports it as ratio%,
// the share of the input that is left, so a lower value means better compression.
constexpr size_t kInputBytes = 32u << 20;
// 32 MB divides into exactly 8,192 records of this size, so with these constants the last record
// is full too.
constexpr uint32_t kRecordSize = 4096;

// Flattened book markup: paragraphs of English with links, emphasis and the
// odd accented word, drawn by the 15-bit generator so every run is the same.
const std::string& BookHtml() {
    // Built once, on the first call; later calls return a reference to the same string.
    static const std::string text = [] {
        const char* words[] = {"the", "of", "and", "to", "a", "in", "that", "it", "was", "he", "his", "with",
                               "for", "as", "had", "you", "not", "be", "her", "on", "at", "by", "which", "have",
                               "or", "from", "this", "him", "but", "all", "she", "they", "were", "my", "are",
                               "me", "one", "their", "so", "an", "said", "them", "we", "who", "would", "been",
                               "will", "no", "when", "there", "if", "more", "out", "up", "into", "do", "any",
                               "your", "what", "has", "man", "could", "other", "than", "our", "some", "very",
                               "time", "upon", "about", "may", "its", "only", "now", "like", "little", "then",
                               "can", "should", "made", "did", "us", "such", "great", "before", "must", "two",
                               "these", "see", "know", "over", "much", "down", "after", "first", "mr", "good",
                               "men", "own", "never", "most", "old", "shall", "day", "where", "those", "came",
                               "come", "himself", "way", "work", "life", "without", "go", "make", "well",
                               "through", "being", "long", "say", "might", "how", "am", "too", "even", "def",
                               "caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x80\x9Cquoted\xE2\x80\x9D", "window", "garden"};
        const size_t wordCount = sizeof words / sizeof words[0];
        uint32_t state = 4242;
        auto rand15 = [&state] {
            // Relies on unsigned arithmetic wrapping modulo 2^32. From the seed 4242 the first
            // state is 910374157, whose upper bits give 13891, and 13891 % 12 = 7, so the text
            // opens with class "body7". Adding, dropping or moving a draw changes all the text
            // after it, and figures from before and after such a change no longer compare.
            state = state * 214013u + 2531011u;
            return (state >> 16) & 0x7FFF;
        };
        std::string out;
        // The loop below tests the size only between paragraphs, so the last one runs past the
        // target; the extra 4096 bytes leave room for that.
        out.reserve(kInputBytes + 4096);
        int paragraph = 0;
        while (out.size() < kInputBytes) {
            out += "<p class=\"body";
            out += std::to_string(rand15() % 12);
            out += "\" id=\"p";
            out += std::to_string(paragraph++);
            out += "\">";
            const uint32_t sentences = 1 + rand15() % 6;
            for (uint32_t s = 0; s < sentences; ++s) {
                const uint32_t length = 5 + rand15() % 20;
                for (uint32_t w = 0; w < length; ++w) {
                    // One draw decides all the decoration of a word, and the closing tags repeat
                    // the tests of the opening ones, so the tags pair up and nest. With r = 680
                    // both tests hold (680 % 40 = 0, 680 % 97 = 1), and the word is wrapped in an
                    // <i> around a link to chapter20.html#n180. The word itself comes from a
                    // separate draw.
                    const uint32_t r = rand15();
                    if (r % 40 == 0) out += "<i>";
                    if (r % 97 == 1) out += "<a href=\"chapter" + std::to_string(r % 30) + ".html#n" +
                                            std::to_string(r % 500) + "\">";
                    std::string word = words[rand15() % wordCount];
                    if (w == 0) word[0] = char(word[0] & ~0x20);
                    out += word;
                    if (r % 97 == 1) out += "</a>";
                    if (r % 40 == 0) out += "</i>";
                    out += w + 1 == length ? ". " : (r % 11 == 0 ? ", " : " ");
                }
            }
            out += "</p>\n";
        }
        // Cuts the overshoot to the exact size. The cut can fall inside a word or a tag, which
        // does not matter to code that compresses plain bytes.
        out.resize(kInputBytes);
        return out;
    }();
    return text;
}

void PalmDocRecords(benchmark::State& state) {
    const std::string& text = BookHtml();
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    // One buffer serves all the records, each overwriting the one before, because only the sizes
    // are added up. The compressor is not told the capacity, so the buffer has to hold the largest
    // result one record can give.
    std::vector<uint8_t> out(2 * kRecordSize);
    uint64_t packed = 0;
    for (auto _ : state) {
        // Starts again at zero in each pass; otherwise the ratio below would grow with the number
        // of iterations.
        packed = 0;
        for (size_t at = 0; at < text.size(); at += kRecordSize) {
            const uint32_t n = uint32_t(std::min<size_t>(kRecordSize, text.size() - at));
            packed += bookdb::PalmDocCompress(out.data(), n, in + at);
        }
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["ratio%"] = 100.0 * double(packed) / double(text.size());
}

void DeflateLevel6(benchmark::State& state) {
    const std::string& text = BookHtml();
    // compressBound gives the largest size deflate can need for this input, so compress2 does not
    // run out of room.
    std::vector<uint8_t> out(compressBound(uLong(text.size())));
    uLongf packed = 0;
    for (auto _ : state) {
        // compress2 reads this as the buffer's capacity and overwrites it with the compressed
        // size. Without the reset the second pass would offer only the first pass's result size as
        // its capacity.
        packed = uLongf(out.size());
        const int rc = compress2(out.data(), &packed, reinterpret_cast<const Bytef*>(text.data()),
                                 uLong(text.size()), 6);
        if (rc != Z_OK) state.SkipWithError("deflate failed");
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["ratio%"] = 100.0 * double(packed) / double(text.size());
}

BENCHMARK(PalmDocRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DeflateLevel6)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
