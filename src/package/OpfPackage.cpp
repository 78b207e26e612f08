#include "package/OpfPackage.h"

#include <vector>

namespace package {

OpfPackage::OpfPackage() = default;

OpfPackage::~OpfPackage() = default;

bool OpfPackage::Open(const core::String& path, bookdb::BuildContext*) {
    ownItemCount = -1;
    if (!LoadPackageFile(path)) return false;
    if (!FindPackageSections() || !AppendUnlistedAndIndexIds()) return false;
    XmlMakeItemPaths paths;
    FillItemPaths(paths);
    std::vector<uint32_t> plainItems;
    const bool plain = PlainItems(plainItems);
    if (!xmlMake.ReadItems(*this, paths, packagePath, plain ? &plainItems : nullptr) || !xmlMake.DeclareAll())
        return false;
    // Each idref is looked up again only when the first walk could not
    // show it indexed or when a product may answer in its place.
    if ((!SpineIdsIndexed() || xmlMake.FindsProducts()) && !CheckSpineIds()) return false;
    // Content documents among the products join the spine too. The first
    // pass appended every document of the package's own manifest, so
    // without products the second would find each one listed already.
    ownItemCount = -1;
    if (xmlMake.CountProducts() > 0) AddUnlistedDocumentsToSpine();
    ownItemCount = -1;
    return true;
}

bool OpfPackage::RunXmlMake(bool rebuild) {
    if (rebuild) xmlMake.ClearCache();
    xmlMake.ResetProgress();
    const bool built = xmlMake.BuildAll();
    xmlMake.ResetProgress();
    return built;
}

int32_t OpfPackage::CountManifestItems() {
    if (ownItemCount < 0) ownItemCount = OpfReader::CountManifestItems();
    return ownItemCount + xmlMake.CountProducts();
}

bool OpfPackage::GetManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) {
    if (index < 0) return false;
    if (ownItemCount < 0) ownItemCount = OpfReader::CountManifestItems();
    if (index >= ownItemCount) return xmlMake.GetProduct(index - ownItemCount, id, href, mediaType);
    if (!OpfReader::GetManifestItem(index, id, href, mediaType)) return false;
    // A product that took the item's id shows instead of the item. Only a
    // product replaces: the item's own lookup would give the first of two
    // items that share an id.
    core::String productPath, productType;
    if (xmlMake.FindProduct(id, productPath, productType)) {
        href = productPath;
        mediaType = productType;
    }
    return true;
}

bool OpfPackage::LookupManifestItem(const core::String& id, core::String& href, core::String& mediaType) {
    if (xmlMake.FindProduct(id, href, mediaType)) return true;
    return OpfReader::LookupManifestItem(id, href, mediaType);
}

}  // namespace package
