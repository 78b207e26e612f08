#pragma once
// XmlMake: the dependency build engine of a package. Manifest items and
// "process-description" elements that name a plug-in ("plugin-id")
// describe build steps; the engine reads them when the package is opened,
// orders the steps, runs those that are out of date, and shows their
// products to the rest of the build as manifest items after the package's
// own.
//
// Until the engine and its plug-ins are built, this is its stand-in behind
// the real interface: the build order is always empty and there are no
// products. A package that names a plug-in is refused when it is opened
// (error 282), never read without its generated files. Nothing here reads
// or writes a file, and no cache folder is made.

#include <cstdint>

#include "core/ReportStatus.h"
#include "core/String.h"

namespace markup {
class XmlParser;
}

namespace package {

// "Error(xmlmake): xmlmake unsupported on this platform " and the item id.
constexpr int32_t kXmlMakeUnsupportedError = 282;

// The requests with which the engine finds its items in a package document.
struct XmlMakeItemPaths {
    core::String spineItemref;  // 1 "/package/spine/itemref"
    core::String manifestItem;  // 2 "/package/manifest/item"
    core::String manifest;      // 3 "/package/manifest"
    core::String href;          // 4 "@href"
    core::String dependency;    // 5 "dependency|input"
    core::String product;       // 6 "product|output"
    core::String pluginId;      // 7 "@plugin-id"
    core::String id;            // 8 "@id"
    core::String type;          // 9 "@type"
    core::String mediaType;     // 10 "@media-type"
    core::String idref;         // 11 "@idref"
    core::String itemId;        // 12 left empty: the "@id" request serves
};

// Fills the twelve requests in their order.
void FillItemPaths(XmlMakeItemPaths& paths);

class XmlMake {
public:
    XmlMake();
    ~XmlMake();
    XmlMake(const XmlMake&) = delete;
    XmlMake& operator=(const XmlMake&) = delete;

    core::ReportStatus& Status() { return status_; }
    const core::ReportStatus& Status() const { return status_; }

    // Reads the build items of the package document. A manifest item, a
    // "process-description" or a "process" inside either that names a
    // plug-in other than "xmlmake" gives error 282 with the item's id and
    // false.
    bool ReadItems(markup::XmlParser& document, const XmlMakeItemPaths& paths, const core::String& packagePath);
    // Declares the products of every step and orders the steps; nothing to
    // declare without steps.
    bool DeclareAll();

    // The number of declared products.
    int32_t CountProducts() const;
    // Path and media type of the product with that id (ASCII case ignored).
    bool FindProduct(const core::String& id, core::String& path, core::String& mediaType) const;
    // Id, path and media type of the n-th product.
    bool GetProduct(int32_t n, core::String& id, core::String& path, core::String& mediaType) const;

    // Whether the build order holds any step.
    bool HasBuildSteps() const;
    // Whether a stylesheet plug-in exists, some step named a stylesheet and
    // every one named passed its checksum marker test.
    bool IsStylesheetChecked() const;

    // Runs the steps that are out of date; an empty build order succeeds
    // at once, reading and writing nothing.
    bool BuildAll();
    // Deletes every product and the recorded build parameters.
    bool ClearCache();
    // Clears the progress root, the current step and the step children.
    void ResetProgress();

private:
    core::ReportStatus status_;
    markup::XmlParser* document_ = nullptr;  // not owned
    core::String packagePath_;
};

}  // namespace package
