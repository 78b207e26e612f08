// Arbitrary bytes as a package with build items: opens it with a listing
// plug-in installed for ids beginning with "fake" (it declares the
// "output" children of a step as products and the "input" children as
// dependencies), then checks that every call ends, that the products and
// the build order agree with the entries, and that no declared product
// lies outside the package's folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "package/OpfPackage.h"
#include "package/XmlMake.h"

namespace {

using fuzz_support::Check;

class Folder : public fuzz_support::Scratch {
public:
    Folder() : Scratch("qp_xmlmake_fuzz") {
        for (const char* name : {"a.html", "b.xml", "c.xsl", "d.mp3", "d.ogg"})
            std::ofstream(Root() + "/" + name, std::ios::binary) << "x";
        std::ofstream(Root() + "/e.xsl", std::ios::binary)
            << "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
               "<xsl:include href='c.xsl'/><xsl:import href='e.xsl'/></xsl:stylesheet>";
        real_ = std::filesystem::weakly_canonical(Root()).string();
    }
    const std::string& Real() const { return real_; }

private:
    std::string real_;
};

std::string Narrow(const core::String& text) {
    core::String copy(text);
    copy.SelectAll();
    copy.SetSilent(true);
    if (copy.IsEmpty() || !copy.ConvertToCodePage(core::kCodePageUtf8)) return {};
    return std::string(copy.Buffer(), size_t(copy.Length()));
}

class ListingPlugin : public package::XmlMakePlugin {
public:
    bool DeclareEntries(const package::PluginItemContext& context, package::XmlMakeEntryList& entries) override {
        markup::XmlParser& document = *context.itemDocument;
        const markup::XmlNode& step = document.NodeAt(context.stepNode);
        for (uint32_t i = 0; i < step.children.Count() && i < 64; ++i) {
            const uint32_t child = step.children.Get(i);
            if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
            const core::String& name = document.NodeAt(child).text;
            package::XmlMakeEntry entry;
            if (name.EqualsNoCase(u"output")) entry.kind = package::kProductEntry;
            else if (name.EqualsNoCase(u"input")) entry.kind = package::kDependencyEntry;
            else if (name.EqualsNoCase(u"log")) {
                host_->Log(this, &context, int32_t(i % 4), core::String(u"line"));
                continue;
            } else continue;
            document.GetAttributeValue(child, core::String(u"href"), entry.path, true);
            if (!document.GetAttributeValue(child, core::String(u"id"), entry.id, true))
                document.GetAttributeValue(child, core::String(u"idref"), entry.id, true);
            document.GetAttributeValue(child, core::String(u"media-type"), entry.mediaType, true);
            entries.push_back(std::move(entry));
        }
        return true;
    }
    bool Build(const package::PluginItemContext&) override { return true; }
    void AttachHost(package::XmlMakeHost* host) override { host_ = host; }

private:
    package::XmlMakeHost* host_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::string path = folder.Root() + "/p.opf";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
    const std::u16string widePath(path.begin(), path.end());

    package::OpfPackage package;
    package.Engine().SetExtraPluginFactory([](const core::String& id) -> std::unique_ptr<package::XmlMakePlugin> {
        if (!id.StartsWithNoCase(u"fake")) return nullptr;
        return std::make_unique<ListingPlugin>();
    });
    const bool opened = package.Open(core::String(widePath.c_str()));
    const package::XmlMake& engine = package.Engine();
    const package::XmlMakeEntryList& entries = engine.Entries();

    int32_t products = 0;
    for (const package::XmlMakeEntry& entry : entries) {
        Check(entry.kind >= package::kProductEntry && entry.kind <= package::kDependencyEntry);
        if (entry.kind != package::kProductEntry) continue;
        ++products;
        // Declared products stay inside the package's folder.
        std::string product = Narrow(entry.path);
        if (product.empty() || product[0] != '/') product = folder.Root() + "/" + product;
        std::error_code error;
        const std::string real = std::filesystem::weakly_canonical(product, error).string();
        if (!error) Check(real.compare(0, folder.Real().size(), folder.Real()) == 0);
    }
    Check(products == engine.CountProducts());
    core::String id, href, mediaType;
    for (int32_t i = 0; i < engine.CountProducts(); ++i) {
        Check(engine.GetProduct(i, id, href, mediaType));
        Check(engine.FindProduct(id, href, mediaType) || id.IsEmpty());
    }
    Check(!engine.GetProduct(engine.CountProducts(), id, href, mediaType));
    Check(engine.BuildOrder().size() <= entries.size());
    // A failed open was reported: by the engine, or by the package's own
    // checks after a build order was made.
    if (!opened) Check(engine.Status().lastError != 0 || package.Status().lastError != 0 || engine.PluginErrorFlag());

    if (opened) {
        const int32_t items = package.CountManifestItems();
        for (int32_t i = 0; i < items && i < 256; ++i) {
            Check(package.GetManifestItem(i, id, href, mediaType));
            package.LookupManifestItem(id, href, mediaType);
        }
        // Each step's item document can be built again, within its bounds.
        for (const auto& step : engine.BuildOrder()) {
            markup::XmlParser document;
            Check(package.Engine().BuildItemDocument(step.item, document, true));
            Check(document.NodeCount() <= package::kMaxItemDocumentNodes + 1);
        }
        // Without steps the run has nothing to do; a failed run says why.
        // (A step of the listing plug-in builds when its inputs are there.)
        package.Engine().Status().Clear();
        package.Status().Clear();
        const bool ran = package.RunXmlMake(false);
        if (!package.HasBuildSteps()) Check(ran);
        if (!ran) Check(engine.Status().lastError != 0 || package.Status().lastError != 0 || engine.PluginErrorFlag());
    }
    return 0;
}
