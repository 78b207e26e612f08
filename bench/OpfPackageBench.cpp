// Opening a large package and walking all of it, against loading the same
// file into a plain document (XmlParser::LoadFile) in the same run. The
// generated package has N manifest items (every tenth an image, the rest
// content documents, a few hrefs with escapes) and a spine that lists the
// documents but every hundredth, which opening appends, and N/10 subjects
// and guide references. The walk reads the metadata (every creator and
// subject) and the output settings, every guide reference, every spine
// entry, and the resource list. Targets: open + walk at most 1.5 x the load; 2N items at most
// 2.2 x the time of N.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/Storage.h"
#include "GeneratedPackages.h"
#include "OpfPackageGenerator.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "package/OpfPackage.h"

namespace {

using benchsupport::Wide;

benchsupport::GeneratedPackages& GeneratedPackages() {
    static benchsupport::GeneratedPackages packages("qp_opf_bench", benchsupport::GenerateOpfPackage);
    return packages;
}

void BM_LoadFile(benchmark::State& state) {
    const core::String path = Wide(GeneratedPackages().Path(state.range(0)));
    for (auto _ : state) {
        markup::XmlParser document;
        benchmark::DoNotOptimize(document.LoadFile(path));
        if (document.Status().lastError != 0) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Opens the package and reads all of it; false when it does not open.
bool OpenAndWalk(const core::String& path, int64_t& spineEntries, int64_t& resources) {
    static const core::String dc(u"dc"), title(u"Title"), creator(u"Creator"), language(u"Language");
    static const core::String databaseName(u"DatabaseName"), cover(u"cover"), toc(u"toc");
    static const core::String subject(u"Subject"), basicCode(u"BASICCode");
    package::OpfPackage package;
    if (!package.Open(path)) return false;
    core::String text, href, mediaType, idref, linear;
    package.GetMetadataTextWhere(dc, title, text);
    package.GetMetadataTextWhere(dc, language, text);
    for (int32_t i = 0; package.GetMetadataTextWhere(dc, creator, text, i); ++i) {
    }
    for (int32_t i = 0; package.GetMetadataAttribute(dc, subject, basicCode, text, i); ++i) {
    }
    for (int32_t i = 0; package.GetMetadataTextWhere(dc, subject, text, i); ++i) {
    }
    core::String guideTitle, guideType, onclick;
    for (int32_t i = 0, n = package.CountGuideReferences(); i < n; ++i)
        package.GetGuideReference(i, guideTitle, href, guideType, onclick);
    package.GetMetadataText(databaseName, text);
    package.GetMetaContent(cover, text);
    uint8_t aspAsBinary = 0, keepFolders = 0;
    int32_t contentType = 0;
    package.ReadOutputSettings(&aspAsBinary, &keepFolders, &contentType, nullptr);
    package.GetSpineAttributeItem(toc, href);
    spineEntries = 0;
    for (int32_t cursor = 0; package.GetSpineItem(cursor, href, mediaType, &idref, &linear);) ++spineEntries;
    core::Storage<core::String> paths, mediaTypes;
    package.ListResourceFiles(paths, mediaTypes);
    resources = paths.Size();
    return true;
}

void BM_OpenAndWalk(benchmark::State& state) {
    const core::String path = Wide(GeneratedPackages().Path(state.range(0)));
    int64_t spineEntries = 0, resources = 0;
    for (auto _ : state) {
        if (!OpenAndWalk(path, spineEntries, resources)) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(resources);
    }
    state.counters["spine"] = double(spineEntries);
    state.counters["resources"] = double(resources);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both runs back to back in every iteration, so that a busy machine slows
// both alike; "ratio" is open + walk over load, from the fastest of each.
void BM_PairedRatio(benchmark::State& state) {
    const core::String path = Wide(GeneratedPackages().Path(state.range(0)));
    double fastestLoad = 1e30, fastestOpen = 1e30;
    int64_t spineEntries = 0, resources = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            markup::XmlParser document;
            benchmark::DoNotOptimize(document.LoadFile(path));
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!OpenAndWalk(path, spineEntries, resources)) {
            state.SkipWithError("open failed");
            break;
        }
        const auto t2 = std::chrono::steady_clock::now();
        fastestLoad = std::min(fastestLoad, std::chrono::duration<double, std::milli>(t1 - t0).count());
        fastestOpen = std::min(fastestOpen, std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    state.counters["load_ms"] = fastestLoad;
    state.counters["open_walk_ms"] = fastestOpen;
    state.counters["ratio"] = fastestOpen / fastestLoad;
}

BENCHMARK(BM_LoadFile)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndWalk)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedRatio)->Arg(100000)->Arg(200000)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
