// Where the time of opening and walking a large package goes: the package
// of OpfPackageBench (N items, default 100,000) is opened step by step, as
// OpfPackage::Open runs the steps, and then walked as the benchmark walks
// it; each stage's milliseconds are printed (the fastest of the runs), with
// a plain XmlParser::LoadFile of the same file (and its destruction) as the
// anchor, measured alternately in the same process.
//
//   OpfPackageStageTool [items] [runs]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GeneratedPackages.h"
#include "OpfPackageGenerator.h"
#include "core/Storage.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "package/OpfReader.h"
#include "package/XmlMake.h"

namespace {

// The reader with its opening steps open to the tool.
class StagedReader : public package::OpfReader {
public:
    using OpfReader::AppendUnlistedAndIndexIds;
    using OpfReader::LoadPackageFile;
    using OpfReader::PlainItems;
    using OpfReader::SpineIdsIndexed;

protected:
    // It overrides none of the manifest operations, as an OpfPackage
    // without products.
    bool ManifestAnswersAreOwn() const override { return true; }
};

using Clock = std::chrono::steady_clock;

// A stopwatch that charges the time since the previous mark to the stage just finished.
struct Stages {
    std::vector<std::pair<const char*, double>> times;
    Clock::time_point last = Clock::now();
    // Call it after a stage, not before. The time is taken before the entry is stored, so the cost
    // of storing falls into the next stage. Only the pointer to the name is kept, so pass a string
    // literal.
    void Mark(const char* name) {
        const Clock::time_point now = Clock::now();
        times.emplace_back(name, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
};

// Does one complete open and walk with a new reader, adding one entry per stage. It answers false
// at the first opening step that fails, and the stages are then incomplete.
bool Run(const core::String& path, Stages& stages) {
    static const core::String dc(u"dc"), title(u"Title"), creator(u"Creator"), language(u"Language");
    static const core::String databaseName(u"DatabaseName"), cover(u"cover"), toc(u"toc");
    static const core::String subject(u"Subject"), basicCode(u"BASICCode");
    // The clock restarts here, after the static strings exist, so that building them in the first
    // run is not charged to "construct".
    stages.last = Clock::now();
    {
        // Held by pointer so that its destruction can be timed alone, while the engine and the
        // lists are still alive.
        auto* reader = new StagedReader;
        package::XmlMake engine;
        stages.Mark("construct");
        if (!reader->LoadPackageFile(path)) return false;
        stages.Mark("load");
        reader->FindPackageSections();
        stages.Mark("sections");
        // Runs before ReadItems, so that the engine reads the manifest and spine as this step
        // leaves them.
        if (!reader->AppendUnlistedAndIndexIds()) return false;
        stages.Mark("append+index");
        package::XmlMakeItemPaths paths;
        package::FillItemPaths(paths);
        std::vector<uint32_t> plainItems;
        // When PlainItems answers false the list is not used and ReadItems gets null. Its time,
        // like that of filling the item paths, counts under ReadItems.
        const bool plain = reader->PlainItems(plainItems);
        if (!engine.ReadItems(*reader, paths, reader->PackagePath(), plain ? &plainItems : nullptr)) return false;
        stages.Mark("ReadItems");
        if (!engine.DeclareAll()) return false;
        stages.Mark("DeclareAll");
        // The separate check runs only if the indexing step has not already covered the spine ids;
        // otherwise this stage is close to zero.
        if (!reader->SpineIdsIndexed() && !reader->CheckSpineIds()) return false;
        stages.Mark("spine check");
        core::String text, href, mediaType, idref, linear;
        reader->GetMetadataTextWhere(dc, title, text);
        reader->GetMetadataTextWhere(dc, language, text);
        // The loop bodies are empty because the calls themselves are the work being timed; each
        // loop ends at the first index without a match.
        for (int32_t i = 0; reader->GetMetadataTextWhere(dc, creator, text, i); ++i) {
        }
        for (int32_t i = 0; reader->GetMetadataAttribute(dc, subject, basicCode, text, i); ++i) {
        }
        for (int32_t i = 0; reader->GetMetadataTextWhere(dc, subject, text, i); ++i) {
        }
        stages.Mark("metadata");
        core::String guideTitle, guideType, onclick;
        for (int32_t i = 0, n = reader->CountGuideReferences(); i < n; ++i)
            reader->GetGuideReference(i, guideTitle, href, guideType, onclick);
        reader->GetMetadataText(databaseName, text);
        reader->GetMetaContent(cover, text);
        uint8_t aspAsBinary = 0, keepFolders = 0;
        int32_t contentType = 0;
        reader->ReadOutputSettings(&aspAsBinary, &keepFolders, &contentType, nullptr);
        reader->GetSpineAttributeItem(toc, href);
        stages.Mark("guide+settings");
        int64_t spine = 0;
        for (int32_t cursor = 0; reader->GetSpineItem(cursor, href, mediaType, &idref, &linear);) ++spine;
        stages.Mark("spine walk");
        core::Storage<core::String> list, types;
        reader->ListResourceFiles(list, types);
        stages.Mark("resources");
        delete reader;
        stages.Mark("destroy reader");
    }
    // By now the block has closed, so this covers the engine, the item paths, the strings and the
    // resource lists.
    stages.Mark("destroy rest");
    return true;
}

}  // namespace

// Takes the number of items and of runs from the command line. At least one run is needed, since
// the table takes its rows and names from the first.
int main(int argc, char** argv) {
    const int64_t items = argc > 1 ? std::atoll(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    benchsupport::GeneratedPackages packages("qp_opf_stages", benchsupport::GenerateOpfPackage);
    const core::String path = benchsupport::Wide(packages.Path(items));
    std::vector<Stages> all;
    double anchor = 1e30;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point t0 = Clock::now();
        {
            // The inner block destroys the document before the clock is read, so the anchor
            // includes freeing it.
            markup::XmlParser document;
            document.LoadFile(path);
        }
        anchor = std::min(anchor, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        Stages stages;
        if (!Run(path, stages)) {
            std::fprintf(stderr, "open failed\n");
            return 1;
        }
        // Only complete runs get here, and these mark the same stages in the same order, so one
        // index means the same stage in every run.
        all.push_back(stages);
    }
    std::printf("%lld items, fastest of %d runs (ms)\n", static_cast<long long>(items), runs);
    std::printf("%-16s %8.2f\n", "anchor load", anchor);
    double total = 0, load = 0;
    for (size_t s = 0; s < all[0].times.size(); ++s) {
        double best = 1e30;
        // The minimum is taken per stage, so the sum can mix stages of different runs and is never
        // above the fastest whole run.
        for (const Stages& stages : all) best = std::min(best, stages.times[s].second);
        std::printf("%-16s %8.2f\n", all[0].times[s].first, best);
        total += best;
        // Made a std::string so that the characters are compared and not the addresses.
        if (std::string(all[0].times[s].first) == "load") load = best;
    }
    // With an anchor of 100 ms, a sum of 140 and a load stage of 105, this prints ratio 1.40, then
    // 35.00 after the load, which is 0.33 of it.
    std::printf("%-16s %8.2f  (ratio %.2f; after the load %.2f = %.2f of the load)\n", "sum of fastest", total,
                total / anchor, total - load, (total - load) / load);
    return 0;
}
