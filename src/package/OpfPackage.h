#pragma once
// OpfPackage: the package of one build, an OpfReader with its dependency
// build engine. Opening it loads the package, checks its sections, reads
// the engine's build items and checks the spine; afterwards the manifest
// it shows holds the package's own items followed by the products of the
// build steps, and a product whose id equals an item's id replaces that
// item's href and media type everywhere.

#include <cstdint>

#include "core/String.h"
#include "package/OpfReader.h"
#include "package/XmlMake.h"

namespace bookdb {
class BuildContext;
}

namespace package {

// Final: Open trusts its own lookups (the table's and the products') when
// it checks the spine.
class OpfPackage final : public OpfReader {
public:
    OpfPackage();
    ~OpfPackage() override;

    // Loads the package at the path and declares its build. The build
    // context is handed on by the OPF driver; opening collects no sources
    // (RegisterPackageSources does). False after errors 170 to 173, a file
    // that does not parse, or the engine's reports.
    bool Open(const core::String& path, bookdb::BuildContext* context = nullptr);
    // Runs the out-of-date build steps (every step, after clearing the
    // products, with rebuild).
    bool RunXmlMake(bool rebuild);
    // Whether the engine has any build step.
    bool HasBuildSteps() const { return xmlMake.HasBuildSteps(); }
    bool IsStylesheetChecked() const { return xmlMake.IsStylesheetChecked(); }

    XmlMake& Engine() { return xmlMake; }
    const XmlMake& Engine() const { return xmlMake; }

    // The package's own items, then the engine's products.
    int32_t CountManifestItems() override;
    bool GetManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) override;
    // A product of that id first, else the package's own item.
    bool LookupManifestItem(const core::String& id, core::String& href, core::String& mediaType) override;

protected:
    // While the engine has no product, the manifest is the package's own.
    bool ManifestAnswersAreOwn() const override {
        return xmlMake.CountProducts() == 0 && !xmlMake.FindsProducts();
    }

private:
    XmlMake xmlMake;
    // The package's own counted items; -1 until counted.
    int32_t ownItemCount = -1;
};

}  // namespace package
