#include "package/XmlMakeTocPlugin.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/Escaping.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/XmlMake.h"
#include "package/XmlMakeText.h"

namespace package {

using xmltext::Narrowless;
using xmltext::Wide;

namespace {

// An attribute's value with its markup escapes decoded; false when absent.
bool DecodedAttribute(const markup::XmlParser& document, uint32_t node, const char16_t* name, core::String& out) {
    const core::String* value = names::AttributeRef(document, node, name);
    if (!value) return false;
    names::CopyValue(*value, out);
    core::ConvertXmlEscapes(out, false);
    out.SelectAll();
    return true;
}

// A depth: a decimal from 1 to kMaxTocLevel, else 0 (and `valid` false
// unless the text is "0").
int32_t ParseDepth(const std::u16string& text, bool& valid) {
    valid = !text.empty() && text.size() <= 3;
    int32_t depth = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') valid = false;
        if (!valid) break;
        depth = depth * 10 + (c - u'0');
    }
    if (!valid || depth > kMaxTocLevel) {
        valid = false;
        return 0;
    }
    return depth;
}

}  // namespace

bool XmlMake::SelectManifestEntries(const std::u16string& mediaType, bool needUiItemType,
                                    std::vector<TocMetaItem>& out) {
    out.clear();
    if (!document_) return false;
    std::vector<uint32_t> refs, items;
    Select(kSpineItemrefRequest, 0, *document_, refs);
    std::unordered_map<std::u16string, int32_t> positions;
    for (size_t i = 0; i < refs.size(); ++i) {
        core::String idref;
        if (DecodedAttribute(*document_, refs[i], u"idref", idref)) positions.emplace(Wide(idref), int32_t(i));
    }
    Select(kManifestItemRequest, 0, *document_, items);
    for (const uint32_t item : items) {
        core::String type, href, id, ui;
        if (!DecodedAttribute(*document_, item, u"media-type", type) || Wide(type) != mediaType) continue;
        if (!DecodedAttribute(*document_, item, u"href", href)) continue;
        if (needUiItemType && !DecodedAttribute(*document_, item, u"ui-item-type", ui)) continue;
        if (!DecodedAttribute(*document_, item, u"id", id)) id = core::String(u"");
        TocMetaItem source;
        source.name = id;
        source.value = href;
        const auto found = positions.find(Wide(id));
        source.word = found == positions.end() ? -1 : found->second;
        out.push_back(std::move(source));
    }
    return true;
}

void XmlMakeTocPlugin::LogError(const PluginItemContext& context, const std::u16string& text) {
    host_->Log(this, &context, kLogError, Narrowless(text));
}

bool XmlMakeTocPlugin::ReadLevels(const PluginItemContext& context) {
    levels_.clear();
    markup::XmlParser& document = *context.itemDocument;
    const markup::XmlNode& step = document.NodeAt(context.stepNode);
    std::vector<uint8_t> defined;
    for (uint32_t i = 0; i < step.children.Count(); ++i) {
        const uint32_t child = step.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& record = document.NodeAt(child);
        if (record.kind != markup::kElementNode || !names::IsAscii(record.text, u"level")) continue;
        core::String depthText;
        if (!DecodedAttribute(document, child, u"depth", depthText)) continue;
        bool valid = false;
        const int32_t depth = ParseDepth(Wide(depthText), valid);
        if (!valid) {
            LogError(context, u"XmlMakeTocPlugin: level for TOC extraction defined incorrectly: " + Wide(depthText));
            return false;
        }
        if (depth == 0) continue;
        if (levels_.size() < size_t(depth)) {
            levels_.resize(size_t(depth));
            defined.resize(size_t(depth), 0);
        }
        TocLevel& level = levels_[size_t(depth - 1)];
        core::String value;
        if (DecodedAttribute(document, child, u"tag", value)) level.tag = value;
        if (DecodedAttribute(document, child, u"attribute", value)) level.attribute = value;
        if (DecodedAttribute(document, child, u"value", value)) level.value = value;
    }
    for (size_t n = 0; n < levels_.size(); ++n) {
        if (levels_[n].tag.IsEmpty() && levels_[n].attribute.IsEmpty()) {
            const std::string number = std::to_string(n + 1);
            LogError(context, u"XmlMakeTocPlugin: level for TOC extraction defined incorrectly: " +
                                  std::u16string(number.begin(), number.end()));
            return false;
        }
    }
    return true;
}

bool XmlMakeTocPlugin::Collect(const PluginItemContext& context) {
    sources_.clear();
    if (!context.itemDocument || !context.itemDocument->IsValidHandle(context.stepNode) || !context.engine) return false;
    if (!ReadLevels(context)) return false;
    if (!DecodedAttribute(*context.itemDocument, context.stepNode, u"id", outputId_)) outputId_ = core::String(u"");
    const std::u16string id = Wide(outputId_);
    if (id.empty() || id.find_first_of(u"/\\") != std::u16string::npos || id.find(u'\0') != std::u16string::npos)
        return false;
    outputPath_ = Narrowless(xmltext::Resolve(context.packagePath, true,
                                              Wide(context.cacheFolder) + u"/toc-" + id + u".xml"));
    std::vector<TocMetaItem> items, documents;
    if (!context.engine->SelectManifestEntries(u"text/x-zel-manifest-item", true, items) ||
        !context.engine->SelectManifestEntries(u"text/x-oeb1-document", false, documents))
        return false;
    const auto bySpine = [](const TocMetaItem& a, const TocMetaItem& b) { return a.word < b.word; };
    std::stable_sort(items.begin(), items.end(), bySpine);
    std::stable_sort(documents.begin(), documents.end(), bySpine);
    const auto usable = [](const TocMetaItem& source) { return source.word >= 0 && !source.value.IsEmpty(); };
    size_t i = 0, d = 0;
    while (true) {
        while (i < items.size() && !usable(items[i])) ++i;
        while (d < documents.size() && !usable(documents[d])) ++d;
        if (i == items.size() && d == documents.size()) break;
        const bool takeDocument = i == items.size() || (d < documents.size() && documents[d].word < items[i].word);
        TocMetaItem source = takeDocument ? documents[d++] : items[i++];
        core::String decoded;
        core::DecodeUrlPath(source.value, decoded);
        decoded.SelectAll();
        source.value = decoded;
        source.word = takeDocument ? kTocDocumentSource : kTocManifestItemSource;
        sources_.push_back(std::move(source));
    }
    return true;
}

bool XmlMakeTocPlugin::DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) {
    if (!Collect(context)) return false;
    XmlMakeEntry product;
    product.kind = kProductEntry;
    product.path = outputPath_;
    product.id = outputId_;
    product.mediaType = core::String(u"text/xml");
    entries.push_back(std::move(product));
    XmlMakeEntry package;
    package.kind = kDependencyEntry;
    package.path = context.packagePath;
    entries.push_back(std::move(package));
    for (const TocMetaItem& source : sources_) {
        if (source.word == kTocDocumentSource && levels_.empty()) continue;
        XmlMakeEntry dependency;
        dependency.kind = kDependencyEntry;
        dependency.id = source.name;
        entries.push_back(std::move(dependency));
    }
    return true;
}

bool XmlMakeTocPlugin::Build(const PluginItemContext& context) {
    // Writing the table and the headings' anchors is not built yet.
    LogError(context, u"XmlMakeTocPlugin: building the table of contents is not available yet");
    return false;
}

}  // namespace package
