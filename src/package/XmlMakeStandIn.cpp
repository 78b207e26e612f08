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
                if (element.kind == markup::kElementNode && element.text.EqualsNoCase(u"process"))
                    pending_.push_back(child);
            }
        }
        return false;
    }

private:
    bool NamesPlugin(uint32_t node) {
        const uint32_t attribute = document_.FindAttribute(node, pluginIdName_);
        if (attribute == markup::kNoNode) return false;
        document_.GetNodeString(attribute, pluginId_, true);
        return !pluginId_.IsEmpty() && !pluginId_.EqualsNoCase(u"xmlmake");
    }

    markup::XmlParser& document_;
    const core::String pluginIdName_{u"plugin-id"};
    core::String pluginId_;
    std::vector<uint32_t> pending_;
};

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
    PluginFinder finder(document);
    for (uint32_t i = 0; i < items.Count(); ++i) {
        const uint32_t node = items.Get(i);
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
