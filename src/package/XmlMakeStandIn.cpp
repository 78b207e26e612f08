// The build engine's stand-in: an empty build order, no products, and a
// clean refusal of packages whose items name a plug-in.

#include <vector>

#include "core/ArgumentSlots.h"
#include "core/MessageArguments.h"
#include "core/Stack.h"
#include "markup/XmlParser.h"
#include "markup/XslParser.h"
#include "package/XmlMake.h"

namespace package {

namespace {

// The plug-in that a node names, when it is one to be loaded: present, not
// empty and not "xmlmake".
bool NamesPlugin(markup::XmlParser& document, uint32_t node) {
    core::String pluginId;
    if (!document.GetAttributeValue(node, core::String(u"plugin-id"), pluginId, true)) return false;
    return !pluginId.IsEmpty() && !pluginId.EqualsNoCase(u"xmlmake");
}

// Whether the node, or a "process" element nested in it at any depth,
// names a plug-in. The walk keeps its own stack: nesting is unlimited.
bool NamesPluginWithin(markup::XmlParser& document, uint32_t node) {
    std::vector<uint32_t> pending{node};
    while (!pending.empty()) {
        const uint32_t current = pending.back();
        pending.pop_back();
        if (NamesPlugin(document, current)) return true;
        const markup::XmlNode& record = document.NodeAt(current);
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            if (!document.IsValidHandle(child)) continue;
            const markup::XmlNode& element = document.NodeAt(child);
            if (element.kind == markup::kElementNode && element.text.EqualsNoCase(u"process")) pending.push_back(child);
        }
    }
    return false;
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

bool XmlMake::ReadItems(markup::XmlParser& document, const XmlMakeItemPaths& paths, const core::String& packagePath) {
    document_ = &document;
    packagePath_ = packagePath;
    // The items, then the process descriptions of each manifest.
    core::Stack<uint32_t> items;
    markup::SelectNodes(paths.manifestItem, document, 0, items);
    core::Stack<uint32_t> manifests;
    markup::SelectNodes(paths.manifest, document, 0, manifests);
    core::Stack<uint32_t> descriptions;
    for (uint32_t m = 0; m < manifests.Count(); ++m) {
        descriptions.Reset();
        markup::SelectNodes(core::String(u"process-description"), document, manifests.Get(m), descriptions);
        for (uint32_t d = 0; d < descriptions.Count(); ++d) items.Push(descriptions.Get(d));
    }
    for (uint32_t i = 0; i < items.Count(); ++i) {
        const uint32_t node = items.Get(i);
        if (!document.IsValidHandle(node) || !NamesPluginWithin(document, node)) continue;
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
