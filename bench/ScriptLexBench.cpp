// Speed of the script lexer over a generated 4 MB script, given as one
// chunk and as 4 KB chunks, beside the markup parser on 4 MB of generated
// XHTML. MB/s is input consumed per second.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "ScriptBenchInputs.h"
#include "script/ScriptLexer.h"
#include "script/TextSource.h"

namespace {

// Times a full lexing of one generated script, cut into chunks in two ways, with a markup parse as
// the yardstick. Lex widens the script and fills the chunk source before the timing starts, so an
// iteration covers attaching a new lexer, pulling tokens until a result other than kLexToken, and
// detaching. The tokens counter lets the two cuts be compared.
constexpr size_t kBytes = 4u << 20;

void Lex(benchmark::State& state, uint32_t chunkUnits) {
    const std::u16string text = script_bench::Widen(script_bench::Script(kBytes));
    script::CompositeTextSource source;
    // With UINT32_MAX the first chunk takes the whole text and the step then ends the loop; with
    // 4096 a text of at least 4 MB gives at least 1,024 chunks.
    for (size_t at = 0; at < text.size(); at += chunkUnits) {
        const size_t n = std::min<size_t>(chunkUnits, text.size() - at);
        source.AddChunk(core::WideString(uint32_t(n), text.data() + at));
    }
    size_t tokens = 0;
    for (auto _ : state) {
        script::ScriptLexer lexer;
        lexer.Attach(&source, 0, 0);
        script::ScriptToken token;
        tokens = 0;
        while (lexer.Next(token) == script::kLexToken) ++tokens;
        lexer.Detach();
        benchmark::DoNotOptimize(tokens);
    }
    // Counts the script's bytes before widening, not the doubled size of its UTF-16 form, so the
    // rate compares with the XHTML one.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script_bench::Script(kBytes).size()));
    state.counters["tokens"] = double(tokens);
}

void BM_LexOneChunk(benchmark::State& state) { Lex(state, UINT32_MAX); }
void BM_LexChunks4K(benchmark::State& state) { Lex(state, 4096); }

void BM_AnchorXmlParserXhtml(benchmark::State& state) {
    const std::string& input = script_bench::Xhtml(kBytes);
    core::TextScanner text;
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(input.size()), input.data());
    for (auto _ : state) benchmark::DoNotOptimize(script_bench::ParseXhtml(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

BENCHMARK(BM_AnchorXmlParserXhtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LexOneChunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LexChunks4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Asking for the sizes also builds both static texts here, before any benchmark runs.
    std::printf("script %.1f MB, XHTML %.1f MB\n", double(script_bench::Script(kBytes).size()) / 1048576.0,
                double(script_bench::Xhtml(kBytes).size()) / 1048576.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
