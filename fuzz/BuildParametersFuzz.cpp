// Arbitrary bytes as the recorded "build_parameters.xml" of a package with
// three build steps of a fake plug-in: the run reads the record, runs the
// steps whose recorded markup differs, and saves a record after which a
// second run builds nothing; nothing but the record and the steps'
// products is written.

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "core/String.h"
#include "package/OpfPackage.h"
#include "package/XmlMake.h"

namespace {

using fuzz_support::Check;

int gBuilds = 0;

// Declares one product, "<id>.out", and writes it when built.
class ProductPlugin : public package::XmlMakePlugin {
public:
    bool DeclareEntries(const package::PluginItemContext& context, package::XmlMakeEntryList& entries) override {
        package::XmlMakeEntry entry;
        const std::string name = StepId(context);
        entry.id = core::String(name.c_str(), core::kCodePageUtf8);
        entry.path = core::String((name + ".out").c_str(), core::kCodePageUtf8);
        entries.push_back(std::move(entry));
        return true;
    }
    bool Build(const package::PluginItemContext& context) override {
        ++gBuilds;
        std::ofstream(std::string(root) + "/" + StepId(context) + ".out", std::ios::binary) << "made";
        return true;
    }
    static std::string StepId(const package::PluginItemContext& context) {
        core::String id;
        context.itemDocument->GetAttributeValue(context.stepNode, core::String(u"id"), id, true);
        id.SelectAll();
        id.SetSilent(true);
        if (id.IsEmpty() || !id.ConvertToCodePage(core::kCodePageUtf8)) return "none";
        return std::string(id.Buffer(), size_t(id.Length()));
    }
    void AttachHost(package::XmlMakeHost*) override {}
    static const char* root;
};
const char* ProductPlugin::root = nullptr;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Run(const std::string& path) {
    package::OpfPackage package;
    package.Engine().SetExtraPluginFactory([](const core::String& id) -> std::unique_ptr<package::XmlMakePlugin> {
        if (!id.EqualsNoCase(u"fake")) return nullptr;
        return std::make_unique<ProductPlugin>();
    });
    const std::u16string wide(path.begin(), path.end());
    Check(package.Open(core::String(wide.c_str())));
    Check(package.Engine().BuildOrder().size() == 3);
    return package.RunXmlMake(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Removed with everything in it when the fuzzer exits.
    static fuzz_support::Scratch folder("qp_parameters_fuzz");
    const std::string& root = folder.Root();
    if (!ProductPlugin::root) {
        ProductPlugin::root = root.c_str();
        std::ofstream(root + "/c.html", std::ios::binary) << "<html/>";
        std::ofstream(root + "/p.opf", std::ios::binary)
            << "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
               "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>"
               "<dc:language>en</dc:language></metadata><manifest><item id='c' href='c.html' media-type='text/x-oeb1-document'/>"
               "<item id='a' href='a.xml' media-type='text/xml' plugin-id='fake'><x n='1'/></item>"
               "<item id='b' href='b.xml' media-type='text/xml' plugin-id='fake'>text</item>"
               "<item id='d' href='d.xml' media-type='text/xml' plugin-id='fake'/>"
               "</manifest><spine><itemref idref='c'/></spine></package>";
        std::filesystem::create_directory(root + "/p_opfcache");
    }
    const std::string record = root + "/p_opfcache/build_parameters.xml";
    std::ofstream(record, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));

    gBuilds = 0;
    Check(Run(root + "/p.opf"));
    Check(gBuilds <= 3);
    std::string saved = Read(record);
    Check(saved.rfind("\xEF\xBB\xBF", 0) == 0);
    for (char& c : saved) c = char(std::tolower(static_cast<unsigned char>(c)));
    Check(saved.find("build-parameters") != std::string::npos);
    // Recorded now: nothing runs again.
    gBuilds = 0;
    Check(Run(root + "/p.opf"));
    Check(gBuilds == 0);
    // Only the package, its document, the products and the cache folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        (void)entry;
        ++entries;
    }
    Check(entries <= 6);
    return 0;
}
