// The build engine's stand-in: an empty build order, no products, and a
// clean refusal of packages whose items name a plug-in.

#include <vector>

#include "core/ArgumentSlots.h"
#include "core/MessageArguments.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"

namespace package {

namespace {

// Finds the items that name a plug-in: present, not empty and not
// "xmlmake", on the item or on a "process" element nested in it at any
// depth. The walk keeps its own stack: nesting is unlimited.
class PluginFinder {
public:
    explicit PluginFinder(markup::XmlParser& document) : document_(document) {}

    bool NamesPluginWithin(uint32_t node) {
        pending_.assign(1, node);
        while (!pending_.empty()) {
            const uint32_t current = pending_.back();
            pending_.pop_back();
            if (NamesPlugin(current)) return true;
            const markup::XmlNode& record = document_.NodeAt(current);
            for (uint32_t i = 0; i < record.children.Count(); ++i) {
                const uint32_t child = record.children.Get(i);
                if (!document_.IsValidHandle(child)) continue;
                const markup::XmlNode& element = document_.NodeAt(child);
                if (element.kind == markup::kElementNode && names::IsAscii(element.text, u"process"))
                    pending_.push_back(child);
            }
        }
        return false;
    }

private:
    bool NamesPlugin(uint32_t node) {
        const uint32_t attribute = names::AttributeOf(document_, node, u"plugin-id");
        if (attribute == markup::kNoNode) return false;
        document_.GetNodeString(attribute, pluginId_, true);
        return !pluginId_.IsEmpty() && !pluginId_.EqualsNoCase(u"xmlmake");
    }

    markup::XmlParser& document_;
    core::String pluginId_;
    std::vector<uint32_t> pending_;
};

// Appends the element children of the node with that local name (prefixes
// not compared, as the request language compares names).
void ChildElements(const markup::XmlParser& document, uint32_t node, const char16_t* name,
                   std::vector<uint32_t>& out) {
    const markup::XmlNode& parent = document.NodeAt(node);
    for (uint32_t i = 0; i < parent.children.Count(); ++i) {
        const uint32_t child = parent.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& element = document.NodeAt(child);
        if (element.kind == markup::kElementNode && names::IsAscii(element.text, name)) out.push_back(child);
    }
}

}  // namespace

void FillItemPaths(XmlMakeItemPaths& paths) {
    paths.spineItemref = core::String(u"/package/spine/itemref");
    paths.manifestItem = core::String(u"/package/manifest/item");
    paths.manifest = core::String(u"/package/manifest");
    paths.href = core::String(u"@href");
    paths.dependency = core::String(u"dependency|input");
    paths.product = core::String(u"product|output");
    paths.pluginId = core::String(u"@plugin-id");
    paths.id = core::String(u"@id");
    paths.type = core::String(u"@type");
    paths.mediaType = core::String(u"@media-type");
    paths.idref = core::String(u"@idref");
    paths.itemId = core::String(u"");
}

XmlMake::XmlMake() = default;

XmlMake::~XmlMake() = default;

bool XmlMake::ReadItems(markup::XmlParser& document, const XmlMakeItemPaths&, const core::String& packagePath) {
    document_ = &document;
    packagePath_ = packagePath;
    // The items, then the process descriptions of each manifest: the nodes
    // of the item-path requests "/package/manifest/item" and
    // "/package/manifest", then "process-description" below each manifest.
    std::vector<uint32_t> packages, manifests, items;
    ChildElements(document, 0, u"package", packages);
    for (uint32_t package : packages) ChildElements(document, package, u"manifest", manifests);
    for (uint32_t manifest : manifests) ChildElements(document, manifest, u"item", items);
    for (uint32_t manifest : manifests) ChildElements(document, manifest, u"process-description", items);
    PluginFinder finder(document);
    for (const uint32_t node : items) {
        if (!document.IsValidHandle(node) || !finder.NamesPluginWithin(node)) continue;
        core::String id(u"");
        document.GetAttributeValue(node, core::String(u"id"), id, true);
        core::ReportError(kXmlMakeUnsupportedError, status_, core::PutMessageArgument(id, core::kSlotOneOff));
        return false;
    }
    return true;
}

bool XmlMake::DeclareAll() { return true; }

int32_t XmlMake::CountProducts() const { return 0; }

bool XmlMake::FindProduct(const core::String&, core::String&, core::String&) const { return false; }

bool XmlMake::GetProduct(int32_t, core::String&, core::String&, core::String&) const { return false; }

bool XmlMake::HasBuildSteps() const { return false; }

bool XmlMake::IsStylesheetChecked() const { return false; }

bool XmlMake::BuildAll() { return true; }

bool XmlMake::ClearCache() { return true; }

void XmlMake::ResetProgress() {}

}  // namespace package
