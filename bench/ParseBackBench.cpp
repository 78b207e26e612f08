// Parser restart data on a 10 MB book text with 100,000-deep nesting and
// 100,000 unmatched end tags: building the entries, then answering every
// 4,096-byte text record. The anchor is the bare tag-by-tag parse of the same
// text (the base parser in its one-tag mode, nothing recorded).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "convert/ParseBack.h"
#include "core/Encoding.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace {

// Builds one text with very many open elements and stray end tags, then times three jobs over it:
// a loop of one-tag parses, building the restart entries, and building them plus one query per
// record. Load fills a scanner before each timing loop, and each iteration makes a new parser, so
// no parser state carries over. The third time less the second is roughly the cost of the queries.
const std::string& DeepText() {
    static const std::string text = [] {
        std::string t = "<html><head><title>Deep</title></head><body>";
        for (int i = 0; i < 100000; ++i) t += "<div>";
        for (int i = 0; i < 100000; ++i) t += "</span>";
        const std::string paragraph = "<p class=\"c\">Some words of a paragraph, <b>bold</b> and plain ones.</p>\n";
        while (t.size() + paragraph.size() < 10 * 1000 * 1000) t += paragraph;
        // The 100,000 div elements are still open here and are never closed.
        t += "</body></html>";
        return t;
    }();
    return text;
}

void Load(core::TextScanner& scanner) {
    const std::string& text = DeepText();
    scanner.SetBytesInCodePage(core::kCodePageUtf8, int32_t(text.size()), text.data());
}

void BM_OneTagParseAnchor(benchmark::State& state) {
    core::TextScanner text;
    Load(text);
    for (auto _ : state) {
        markup::XmlParser parser;
        parser.SetMode(markup::kParseOneTag);
        // The scanner outlives the iteration and the previous pass left its cursor at the end, so
        // each pass first goes back to the start.
        text.Rewind();
        text.SetRange(0, text.Length());
        int64_t tags = 0;
        for (;;) {
            // Keeps NodeCount about the current call alone; left uncleared, the nodes of earlier
            // calls would make the tests below count tags that were not there.
            parser.ClearNodes();
            const int32_t before = text.Cursor();
            const bool ended = parser.Parse(text);
            if (parser.NodeCount() >= 2) ++tags;
            // A call that yields no tag ends the loop only if the input has ended or the cursor
            // stood still; the second test prevents an endless loop. A tag found in the very last
            // call is still counted.
            if (parser.NodeCount() < 2 && (ended || text.Cursor() == before)) break;
        }
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DeepText().size()));
}

void BM_ParseBackBuild(benchmark::State& state) {
    core::TextScanner text;
    Load(text);
    for (auto _ : state) {
        convert::ParseBackParser parser(text);
        parser.Build();
        benchmark::DoNotOptimize(parser.Entries().Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DeepText().size()));
}

void BM_ParseBackBuildAndAnswerEveryRecord(benchmark::State& state) {
    core::TextScanner text;
    Load(text);
    for (auto _ : state) {
        convert::ParseBackParser parser(text);
        parser.Build();
        bookdb::RestartInfo info;
        for (uint32_t start = 0; start < uint32_t(text.Length()); start += 4096) {
            // Cleared for each record so that nothing from the previous answer remains in it.
            info = bookdb::RestartInfo();
            parser.GetRestartInfo(start, start + 4096, info);
            benchmark::DoNotOptimize(info.value);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DeepText().size()));
}

BENCHMARK(BM_OneTagParseAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseBackBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseBackBuildAndAnswerEveryRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
