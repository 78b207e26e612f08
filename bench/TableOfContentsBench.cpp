// The table-of-contents step on a dictionary-sized NCX: 100,000 flat
// navPoints, each naming its own anchor among 100,000 anchors of 50 files,
// read (with its sources registered), resolved and written into the "$NCX"
// index. The target is under 2 s for the whole step. Beside it, in the same
// run, the anchor: loading the same NCX into the markup parser alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bookdb/AnchorList.h"
#include "bookdb/BuildContext.h"
#include "bookdb/IndexSet.h"
#include "convert/TableOfContents.h"
#include "core/String.h"
#include "markup/XmlParser.h"

namespace {

constexpr uint32_t kEntries = 100000;
constexpr uint32_t kFiles = 50;

// A folder with the NCX and the files it names, made once per run.
struct Sample {
    std::string folder;
    std::string ncx;
    std::string opf;

    Sample() {
        char name[] = "/tmp/qp_toc_bench_XXXXXX";
        folder = mkdtemp(name) ? name : "/tmp";
        ncx = folder + "/book.ncx";
        opf = folder + "/book.opf";
        std::ofstream(opf) << "<package/>";
        for (uint32_t f = 0; f < kFiles; ++f) std::ofstream(File(f)) << "<html><body>text</body></html>";
        std::ofstream out(ncx);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<ncx xmlns=\"http://www.example.org/z3986/2005/ncx/\">\n<navMap>\n";
        for (uint32_t i = 0; i < kEntries; ++i) {
            out << "<navPoint id=\"p" << i << "\" class=\"entry\"><navLabel><text>Headword number " << i
                << "</text></navLabel><content src=\"part" << i % kFiles << ".html#e" << i << "\"/></navPoint>\n";
        }
        out << "</navMap>\n</ncx>\n";
    }
    ~Sample() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string File(uint32_t f) const { return folder + "/part" + std::to_string(f) + ".html"; }
};

const Sample& TheSample() {
    static const Sample sample;
    return sample;
}

core::String Path(const std::string& path) {
    core::String s(path.c_str(), 65001);
    s.ToUtf16();
    return s;
}

// The anchors as the builder holds them, in text order: the entries' targets
// interleaved by file, so that the list order is not the NCX's.
bookdb::AnchorList& Anchors() {
    static bookdb::AnchorList anchors;
    if (anchors.Size() == 0) {
        for (uint32_t f = 0; f < kFiles; ++f) {
            for (uint32_t i = f; i < kEntries; i += kFiles) {
                anchors.Add(Path(TheSample().File(f)), Path("e" + std::to_string(i)),
                            1000 + (f * (kEntries / kFiles) + i / kFiles) * 40, true);
            }
        }
    }
    return anchors;
}

void TableOfContentsStep(benchmark::State& state) {
    const Sample& sample = TheSample();
    bookdb::AnchorList& anchors = Anchors();
    const core::String ncx = Path(sample.ncx);
    const bool sources = state.range(0) != 0;
    for (auto _ : state) {
        bookdb::BuildContext context(Path(sample.opf));
        context.SetEnabled(sources);
        if (sources) context.AddMainSource();
        bookdb::IndexSet set(65001, 9);
        convert::TableOfContents table;
        core::ReportStatus warnings;
        bool ok = convert::ParseNcx(table, ncx, 65001, &context);
        if (ok) convert::ResolveTocTargets(ncx, table, anchors, 1000 + kEntries * 40);
        ok = ok && table.status.lastError == 0 && convert::WriteTocIndex(table, &set, nullptr, warnings);
        if (!ok || set.Index(set.NcxIndexNumber())->EntryCount() != kEntries) state.SkipWithError("step failed");
    }
    state.SetLabel(sources ? "with sources registered" : "without source collection");
}
BENCHMARK(TableOfContentsStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: the same NCX loaded into the markup parser, nothing else.
void ParseNcxMarkupOnly(benchmark::State& state) {
    const core::String ncx = Path(TheSample().ncx);
    for (auto _ : state) {
        markup::XmlParser parser;
        benchmark::DoNotOptimize(parser.LoadFile(ncx));
    }
}
BENCHMARK(ParseNcxMarkupOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
