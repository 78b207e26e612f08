// Opening a package with build items (OpfPackage::Open: items, plug-ins,
// item documents, declarations and build order) against loading the same
// file into a plain document (XmlParser::LoadFile) in the same run. The
// generated package has S chained steps (step i reads the product of step
// i-1, half of them by idref, and writes its own) and 4*S image items, with
// a listing plug-in installed for the steps. Targets: Open at most 5 x the
// load; 2*S at most 2.3 x the time of S.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "GeneratedPackages.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "package/OpfPackage.h"
#include "package/XmlMake.h"

namespace {

using benchsupport::Wide;

// The generated package of a size.
std::string Generate(int64_t steps) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
        "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Steps</dc:title>"
        "<dc:language>en</dc:language></metadata>\n  <manifest>\n"
        "    <item id=\"ch\" href=\"ch.html\" media-type=\"text/html\"/>\n";
    // A step brings its own item and four image items of roughly 80 bytes each, so 600 bytes per
    // step keep the string from being reallocated again and again.
    out.reserve(size_t(steps) * 600);
    for (int64_t i = 0; i < 4 * steps; ++i) {
        out += "    <item id=\"img" + std::to_string(i) + "\" href=\"images/picture%20" + std::to_string(i) +
               ".png\" media-type=\"image/png\"/>\n";
    }
    for (int64_t i = 0; i < steps; ++i) {
        const std::string n = std::to_string(i), previous = std::to_string(i - 1);
        out += "    <item id=\"s" + n + "\" href=\"src/s" + n + ".xml\" media-type=\"text/xml\" plugin-id=\"fake\">";
        // Step 0 has no predecessor; without the test it would ask for a product "p-1" that no
        // step writes.
        if (i > 0) {
            // Odd steps name the previous product by id, even ones by path: step 3 gets idref="p2"
            // and step 4 gets href="gen/p3.xml". Either way each step depends on the one before
            // it, so the steps form a single chain.
            out += i % 2 ? "<input idref=\"p" + previous + "\"/>" : "<input href=\"gen/p" + previous + ".xml\"/>";
        }
        // The id and the path written here must keep the forms p<n> and gen/p<n>.xml, because the
        // next step refers to one or the other.
        out += "<input href=\"src/s" + n + ".xml\"/><output href=\"gen/p" + n + ".xml\" id=\"p" + n +
               "\" media-type=\"text/xml\"/></item>\n";
    }
    out += "  </manifest>\n  <spine><itemref idref=\"ch\"/></spine>\n</package>\n";
    return out;
}

// Both benchmarks get their package from this one holder, by step count; Generate is the callback
// that makes the text for a count.
benchsupport::GeneratedPackages& GeneratedPackages() {
    static benchsupport::GeneratedPackages packages("qp_xmlmake_bench", Generate);
    return packages;
}

// Declares the inputs and outputs listed under a step and does no work in Build, so the time
// measured is that of opening the package and ordering its steps, not of running them.
class ListingPlugin : public package::XmlMakePlugin {
public:
    bool DeclareEntries(const package::PluginItemContext& context, package::XmlMakeEntryList& entries) override {
        markup::XmlParser& document = *context.itemDocument;
        const markup::XmlNode& step = document.NodeAt(context.stepNode);
        for (uint32_t i = 0; i < step.children.Count(); ++i) {
            const uint32_t child = step.children.Get(i);
            // The children can include nodes that are not elements, such as text; these declare
            // nothing.
            if (document.NodeAt(child).kind != markup::kElementNode) continue;
            package::XmlMakeEntry entry;
            // The case of the name is ignored, and an element with any name other than "output"
            // counts as a dependency.
            entry.kind = document.NodeAt(child).text.EqualsNoCase(u"output") ? package::kProductEntry
                                                                              : package::kDependencyEntry;
            document.GetAttributeValue(child, core::String(u"href"), entry.path, true);
            // An output carries id="p3" and the input that needs it idref="p3"; both end up in
            // entry.id, so the two can be matched by the same value. idref is read only where
            // there is no id.
            if (!document.GetAttributeValue(child, core::String(u"id"), entry.id, true))
                document.GetAttributeValue(child, core::String(u"idref"), entry.id, true);
            document.GetAttributeValue(child, core::String(u"media-type"), entry.mediaType, true);
            entries.push_back(std::move(entry));
        }
        return true;
    }
    bool Build(const package::PluginItemContext&) override { return true; }
    void AttachHost(package::XmlMakeHost*) override {}
};

void BM_LoadFile(benchmark::State& state) {
    const core::String path = Wide(GeneratedPackages().Path(state.range(0)));
    for (auto _ : state) {
        markup::XmlParser document;
        benchmark::DoNotOptimize(document.LoadFile(path));
        if (document.Status().lastError != 0) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OpenWithSteps(benchmark::State& state) {
    const core::String path = Wide(GeneratedPackages().Path(state.range(0)));
    for (auto _ : state) {
        package::OpfPackage package;
        package.Engine().SetExtraPluginFactory([](const core::String& id) -> std::unique_ptr<package::XmlMakePlugin> {
            // "fake" is the plugin-id that Generate writes on each step; other ids get no plug-in
            // from here. The factory is installed before Open, which needs the plug-ins to learn
            // the entries.
            return id.EqualsNoCase(u"fake") ? std::make_unique<ListingPlugin>() : nullptr;
        });
        // The count catches an Open that succeeds but loses steps: for 5,000 the build order must
        // hold exactly 5,000, as the chapter and the 20,000 images are not steps.
        if (!package.Open(path) || int64_t(package.Engine().BuildOrder().size()) != state.range(0)) {
            state.SkipWithError("open failed");
            break;
        }
    }
    // Items are steps, so equal rates at both sizes mean linear growth. Taking 2.3 times as long
    // for twice the steps would show as a rate of about 87 percent of the smaller run's.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LoadFile)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithSteps)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
