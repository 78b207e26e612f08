#include "convert/NamedAnchors.h"

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "core/Allocation.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"

namespace convert {

namespace {

bool IsAnchorAttributeName(const core::String& name) { return name.EqualsNoCase(u"name") || name.EqualsNoCase(u"id"); }

// Whether every attribute of the node is a "name" or an "id" (then no
// other attribute name can be found on it).
bool OnlyAnchorAttributes(const markup::XmlParser& document, uint32_t node) {
    const markup::XmlNode& element = document.NodeAt(node);
    for (uint32_t i = 0; i < element.children.Count(); ++i) {
        const uint32_t child = element.children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const markup::XmlNode& attribute = document.NodeAt(child);
        if (attribute.kind == markup::kAttributeNode && !IsAnchorAttributeName(attribute.name)) return false;
    }
    return true;
}

// The attribute value as a fragment: UTF-16, without a leading "#",
// character references decoded.
core::String FragmentOf(const core::String& value) {
    core::String fragment(value);
    fragment.ToUtf16();
    if (fragment.CharacterCount() > 0 && fragment.CharAt(0) == u'#') {
        fragment.SelectCharacters(1, fragment.CharacterCount());
        fragment.CropToRange();
    }
    if (fragment.IsEmpty()) {
        fragment = core::String(u"");
        fragment.SetUtf16Marker();
        return fragment;
    }
    // Most names hold no reference: they need no decoding pass.
    const char16_t* units = fragment.Units();
    bool hasReference = fragment.Kind() != core::kKindUtf16;
    for (int32_t i = 0; units && i < fragment.Length() / 2 && !hasReference; ++i) hasReference = units[i] == u'&';
    if (hasReference) core::DecodeCharacterReferences(fragment);
    return fragment;
}

}  // namespace

bool BookDocument::IdAttributeHandler(core::FileHandle*, uint32_t attribute) {
    if (!IsAnchorAttributeName(NodeAt(attribute).name)) return true;
    const uint32_t element = NodeAt(attribute).parent;
    if (!IsValidHandle(element)) return true;
    // Form elements keep their names: forms and scripts address them by name.
    if (NameIs(element, u"form") || NameIs(element, u"input") || NameIs(element, u"select")) return true;
    // The anchor is recorded by NamedAnchorHandler; the attribute is kept
    // only where something else on the element may refer to it.
    if (OnlyAnchorAttributes(*this, element)) return false;
    static const core::String kHref(u"href"), kOnclick(u"onclick"), kTitle(u"title");
    return FindAttribute(element, kHref) != markup::kNoNode || FindAttribute(element, kOnclick) != markup::kNoNode ||
           FindAttribute(element, kTitle) != markup::kNoNode;
}

const core::String& BookDocument::AnchorFileName() {
    // Taken once per file name, not once per anchor.
    if (anchorFileNameOf_.IsEmpty() || anchorFileNameOf_.Compare(fileName, false, true) != 0) {
        anchorFileNameOf_ = fileName;
        anchorFileName_ = fileName;
        anchorFileName_.RemoveFragment();
    }
    return anchorFileName_;
}

bool BookDocument::NamedAnchorHandler(core::FileHandle* output, uint32_t element) {
    if (NameIs(element, u"form") || NameIs(element, u"input") || NameIs(element, u"select")) return true;
    // An "a" written empty (<a name="x"/>) is dropped unless it carries
    // more than anchor attributes.
    bool keep = !(NameIs(element, u"a") && NodeAt(element).emptyElement);
    // Most elements carry no attribute at all: nothing to record.
    if (NodeAt(element).children.Count() == 0) return keep;
    static const core::String kGlobal(u"global");
    static const core::String kExternal(u"external");
    // Whether the anchors are global or external: looked up at the first
    // anchor attribute (most elements with attributes have none).
    bool decided = false, isGlobal = false, isExternal = false;
    const auto decide = [&] {
        if (decided) return;
        decided = true;
        core::String global, external;
        const bool onlyAnchors = OnlyAnchorAttributes(*this, element);
        isGlobal = !onlyAnchors && GetAttributeValue(element, kGlobal, global, true) && global.EqualsNoCase(u"yes");
        isExternal =
            (!onlyAnchors && GetAttributeValue(element, kExternal, external, true) && external.EqualsNoCase(u"yes")) ||
            HasPrefixedName(element, u"zel", u"frameset") || HasPrefixedName(element, u"zel", u"section");
    };
    const uint32_t childCount = NodeAt(element).children.Count();
    for (uint32_t i = 0; i < childCount; ++i) {
        const uint32_t child = NodeAt(element).children.Get(i);
        if (!IsValidHandle(child)) continue;
        const markup::XmlNode& node = NodeAt(child);
        if (node.kind != markup::kAttributeNode) {
            keep = true;
            continue;
        }
        if (!IsAnchorAttributeName(node.name)) {
            if (!node.name.EqualsNoCase(u"global") && !node.name.EqualsNoCase(u"external")) keep = true;
            continue;
        }
        if (!output) continue;
        const int64_t position = BookBuilder::StreamPosition(*output);
        if (position < 0) continue;
        decide();
        static const core::String kNoFile;
        const core::String& file = isGlobal ? kNoFile : AnchorFileName();
        const core::String fragment = FragmentOf(node.text);
        builder_.AddNamedAnchor(file, fragment, uint32_t(position), topLevel);
        if (isExternal) builder_.AddExternalAnchor(file, fragment, uint32_t(position));
    }
    return keep;
}

void BookBuilder::AddNamedAnchor(const core::String& file, const core::String& fragment, uint32_t position,
                                 bool inMainText) {
    if (!anchors.Add(file, fragment, position, inMainText)) core::ReportError(core::kStorageAllocationError, status);
}

bool BookBuilder::AddExternalAnchor(const core::String& file, const core::String& fragment, uint32_t position) {
    // A reader may jump here from outside: the snapshot in force is kept
    // even when its part holds nothing but end tags.
    if (parts.Size() > 0) parts.Back()->linkTarget = 1;
    if (!indexSet) return false;
    core::String key(fragment);
    if (!key.ConvertToCodePage(indexSet->CodePage())) key.Clear();
    bookdb::IndexBuilder& index = indexSet->ExternalAnchorIndex();
    const uint32_t before = index.EntryCount();
    int32_t entry = -1;
    const bool failed = key.IsEmpty() || index.InsertKey(false, nullptr, 0, &entry, uint32_t(key.Length()),
                                                         reinterpret_cast<const uint8_t*>(key.Buffer()));
    if (failed || entry < 0 || uint32_t(entry) < before) {
        core::ReportWarning(kWarningExternalAnchorRedefined, status, core::PutMessageArgument(file, 2),
                            core::PutMessageArgument(fragment, 2));
        // The first definition keeps the name: a second position on the
        // entry would leave readers two places for one name.
        return false;
    }
    return !index.SetTagValue(entry, &position, kExternalAnchorPositionTag);
}

}  // namespace convert
