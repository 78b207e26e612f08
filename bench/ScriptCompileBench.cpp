// Speed and peak heap of the script compiler on a generated 4 MB script
// (functions, loops, calls, literals) and a generated 4 MB ASP page, beside
// the markup parser on 4 MB of generated XHTML. MB/s is input consumed per
// second; "peak_MB" is the most heap in use during one compile beyond what
// was in use before it (the input is held outside and not counted), and
// "peak_x_text" that peak over the text's size as UTF-16.
//
// The heap is measured by counting every malloc of the process, so this
// program replaces malloc and friends with counting wrappers around glibc's
// own (not under AddressSanitizer, which replaces them itself).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "ScriptBenchInputs.h"
#include "script/ScriptCompile.h"

#include "HeapCounter.h"

namespace {

constexpr size_t kBytes = 4u << 20;

double Megabytes(int64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

void Compile(benchmark::State& state, const std::string& input, bool page) {
    const std::u16string text = script_bench::Widen(input);
    const core::WideString wide(uint32_t(text.size()), text.data());
    int64_t peak = 0;
    uint32_t words = 0;
    bool ok = false;
    for (auto _ : state) {
        const int64_t before = g_live.load();
        g_peak.store(before);
        {
            script::ScriptCode code;
            script::ScriptCompileError error;
            if (page) {
                script::CompositeTextSource source;
                source.AddChunk(wide);
                script::ScriptPageRequest request;
                request.end = int32_t(text.size());
                ok = script::CompileScriptPage(request, &source, code, error) == script::kPageOk;
            } else {
                ok = script::CompileScriptText(wide, code, error, nullptr);
            }
            words = code.code.Size();
            benchmark::DoNotOptimize(words);
        }
        peak = std::max(peak, g_peak.load() - before);
    }
    if (!ok) state.SkipWithError("the compile failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["peak_MB"] = Megabytes(peak);
    state.counters["peak_x_text"] = double(peak) / double(text.size() * 2);
    state.counters["code_words"] = double(words);
}

void BM_AnchorXmlParserXhtml(benchmark::State& state) {
    const std::string& input = script_bench::Xhtml(kBytes);
    core::TextScanner text;
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(input.size()), input.data());
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = g_live.load();
        g_peak.store(before);
        benchmark::DoNotOptimize(script_bench::ParseXhtml(text));
        peak = std::max(peak, g_peak.load() - before);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["peak_MB"] = Megabytes(peak);
}

void BM_CompileScript(benchmark::State& state) { Compile(state, script_bench::Script(kBytes), false); }
void BM_CompileAspPage(benchmark::State& state) { Compile(state, script_bench::AspPage(kBytes), true); }

BENCHMARK(BM_AnchorXmlParserXhtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileScript)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileAspPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    std::printf("script %.1f MB, ASP page %.1f MB, XHTML %.1f MB\n", Megabytes(int64_t(script_bench::Script(kBytes).size())),
                Megabytes(int64_t(script_bench::AspPage(kBytes).size())),
                Megabytes(int64_t(script_bench::Xhtml(kBytes).size())));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
