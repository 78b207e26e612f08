/*
 * Turns two parsed drug documents into index keys and the links between them. Both public
 * functions scan the document's nodes by handle, add the texts they find as keys, and store the
 * entry number of one key as a tag value on another. A row that fails is remembered in the result
 * while the scan goes on, so after a true return other rows may well have been added. Each
 * function checks its tag before adding a key and reserves it after the last link.
 */
#include "bookdb/DrugTables.h"

#include <string>

#include "bookdb/IndexBuilder.h"
#include "core/Encoding.h"
#include "core/ReportStatus.h"
#include "core/String.h"
#include "markup/XmlParser.h"

namespace bookdb {

namespace {

constexpr uint32_t kDescriptionLimit = 64502;

// The code page that keys and texts are handed over in: 1252 for a 1252
// table, UTF-8 for every Unicode one, the text's own without a code page.
int32_t HandOverCodePage(int32_t indexCodePage) {
    if (indexCodePage < 0) return -1;
    return indexCodePage == core::kCodePage1252 ? core::kCodePage1252 : core::kCodePageUtf8;
}

// Converts only when the text's code page differs from the target; with a target of -1 the bytes
// go out as they are. False means a failed conversion, which AddTextKey turns into -1 and
// CollectText into a text left out.
bool TextBytes(const core::String& text, int32_t indexCodePage, std::string& out) {
    core::String copy = text;
    const int32_t target = HandOverCodePage(indexCodePage);
    if (target > 0 && copy.CodePage() != target && !copy.ConvertToCodePage(target)) return false;
    out.assign(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length() > 0 ? copy.Length() : 0));
    return true;
}

bool IsElementNamed(const markup::XmlNode& node, const char16_t* name) {
    return node.kind == markup::kElementNode && node.text.EqualsNoCase(name);
}

// The first child that is not an attribute, or kNoNode.
uint32_t FirstContentChild(const markup::XmlParser& document, const markup::XmlNode& node) {
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        const uint32_t child = node.children.Get(i);
        // An invalid handle ends the search instead of being skipped, so the element then counts
        // as having no content.
        if (!document.IsValidHandle(child)) return markup::kNoNode;
        if (document.NodeAt(child).kind != markup::kAttributeNode) return child;
    }
    return markup::kNoNode;
}

// The raw text of an element whose first content child is a text node.
bool ElementText(const markup::XmlParser& document, const markup::XmlNode& node, const core::String*& text) {
    // Only the first content child counts: an element that opens with a child element gives false
    // even when text follows. On success the pointer refers to the node's own string, so it must
    // not outlive the document.
    const uint32_t first = FirstContentChild(document, node);
    if (first == markup::kNoNode || document.NodeAt(first).kind != markup::kTextNode) return false;
    text = &document.NodeAt(first).text;
    return true;
}

// Adds a key through AddKey; the entry (or -1) and whether it is new.
int32_t AddTextKey(IndexBuilder& index, const core::String& text, bool& isNew) {
    isNew = false;
    std::string bytes;
    if (!TextBytes(text, index.CodePage(), bytes)) return -1;
    // The count taken beforehand tells new from known: with 10 entries before the call, an answer
    // of 10 is a new key and an answer of 3 one that was already there.
    const uint32_t before = index.EntryCount();
    int32_t entry = -1;
    if (index.AddKey(uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()), false, nullptr, 0,
                     &entry))
        return -1;
    isNew = entry >= 0 && uint32_t(entry) >= before;
    return entry;
}

// Every text inside the element, decoded and joined in document order.
void CollectText(markup::XmlParser& document, uint32_t handle, int32_t codePage, std::string& out, int depth) {
    // Bounds the recursion: text in elements nested more than 256 levels below the starting one is
    // left out without an error.
    if (depth > 256 || !document.IsValidHandle(handle)) return;
    const uint32_t count = document.NodeAt(handle).children.Count();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t child = document.NodeAt(handle).children.Get(i);
        if (!document.IsValidHandle(child)) continue;
        const int32_t kind = document.NodeAt(child).kind;
        if (kind == markup::kTextNode) {
            core::String text;
            std::string bytes;
            if (document.GetNodeString(child, text, true) && TextBytes(text, codePage, bytes)) out += bytes;
        } else if (kind == markup::kElementNode) {
            CollectText(document, child, codePage, out, depth + 1);
        }
    }
}

// Cuts the text to the limit on a character boundary.
bool CutToLimit(std::string& text, int32_t codePage) {
    if (text.size() <= kDescriptionLimit) return false;
    size_t n = kDescriptionLimit;
    // text[n] is the first byte to be cut off. While it is a UTF-8 continuation byte, the cut
    // would fall inside a character. If a three-byte character starts at 64500, n steps from 64502
    // back to 64500 and the whole character goes.
    if (HandOverCodePage(codePage) == core::kCodePageUtf8)
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return true;
}

}  // namespace

bool AddDrugDefinitions(core::ReportStatus& status, markup::XmlParser& document, IndexBuilder& definitions,
                        IndexBuilder& interactions, bool definitionsExisting, bool interactionsExisting) {
    if (definitions.LinksShared(40)) {
        // Other links under tag 40 would be resolved against the wrong index.
        core::ReportError(kErrorMedicalTables, status);
        return true;
    }
    bool failed = false;
    for (uint32_t h = 0; h < document.NodeCount(); ++h) {
        const markup::XmlNode& node = document.NodeAt(h);
        // The scan finds the name first and reaches its row through the parent, so a drug gets the
        // row's classes whether they stand before or after its name.
        if (!IsElementNamed(node, u"Name") || node.children.Count() == 0) continue;
        if (!document.IsValidHandle(node.parent)) continue;
        const markup::XmlNode& row = document.NodeAt(node.parent);
        if (!IsElementNamed(row, u"id_Specialite")) continue;
        const core::String* name = nullptr;
        if (!ElementText(document, node, name)) continue;
        bool isNew = false;
        const int32_t drug = AddTextKey(definitions, *name, isNew);
        if (isNew && definitionsExisting) core::ReportWarning(kWarningNewDrugDefinition, status);
        // Without a drug entry there is nothing to hang links on, so the row's classes are not
        // added from here either.
        if (drug < 0) {
            failed = true;
            continue;
        }
        for (uint32_t i = 0; i < row.children.Count(); ++i) {
            const uint32_t child = row.children.Get(i);
            if (!document.IsValidHandle(child)) continue;
            const markup::XmlNode& classNode = document.NodeAt(child);
            const core::String* className = nullptr;
            if (!IsElementNamed(classNode, u"ClassName") || !ElementText(document, classNode, className)) continue;
            const int32_t drugClass = AddTextKey(interactions, *className, isNew);
            if (isNew && interactionsExisting) core::ReportWarning(kWarningNewDrugClass, status);
            if (drugClass < 0) {
                failed = true;
                continue;
            }
            // The link is the class's entry number in the interactions index, not its name.
            const uint32_t value = uint32_t(drugClass);
            // The |= still makes the call when an earlier row has failed, which a short-circuiting
            // || would not.
            failed |= definitions.SetTagValue(drug, &value, kDrugClassTag);
        }
    }
    definitions.ReserveLinks(40);
    return failed;
}

bool AddDrugInteractions(core::ReportStatus& status, markup::XmlParser& document, IndexBuilder& interactions,
                         PlainIndexBuilder& medical) {
    // Tag 37 receives entry numbers of the medical index, while tag 23 points back into the
    // interactions index itself.
    if (interactions.LinksShared(37)) {
        core::ReportError(kErrorMedicalTables, status);
        return true;
    }
    bool failed = false;
    for (uint32_t h = 0; h < document.NodeCount(); ++h) {
        if (!IsElementNamed(document.NodeAt(h), u"interaction") || document.NodeAt(h).children.Count() == 0)
            continue;
        // -1 means not found yet. The tests below let the first usable child of each name win;
        // after a failed insertion a later child of the same name is tried.
        int32_t first = -1, second = -1, description = -1;
        const uint32_t count = document.NodeAt(h).children.Count();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t child = document.NodeAt(h).children.Get(i);
            if (!document.IsValidHandle(child)) continue;
            const markup::XmlNode& node = document.NodeAt(child);
            const core::String* text = nullptr;
            bool isNew = false;
            if (first < 0 && IsElementNamed(node, u"class1") && ElementText(document, node, text)) {
                first = AddTextKey(interactions, *text, isNew);
                // Unlike in AddDrugDefinitions, the warning does not depend on whether the table
                // existed before.
                if (isNew) core::ReportWarning(kWarningNewDrugClass, status);
                if (first < 0) failed = true;
            } else if (second < 0 && IsElementNamed(node, u"class2") && ElementText(document, node, text)) {
                second = AddTextKey(interactions, *text, isNew);
                if (isNew) core::ReportWarning(kWarningNewDrugClass, status);
                if (second < 0) failed = true;
            } else if (description < 0 && IsElementNamed(node, u"desc") && node.children.Count() > 0) {
                std::string joined;
                CollectText(document, child, medical.CodePage(), joined, 0);
                if (CutToLimit(joined, medical.CodePage()))
                    core::ReportWarning(kWarningPlainStringTooLong, status);
                // InsertKey answers true on failure, and the entry number comes back through
                // description.
                if (medical.InsertKey(false, nullptr, 0, &description, uint32_t(joined.size()),
                                      reinterpret_cast<const uint8_t*>(joined.data())) ||
                    description < 0) {
                    // Back to -1, so that a later "desc" or the empty description below can take
                    // its place.
                    description = -1;
                    failed = true;
                }
            }
        }
        // A row lacking either class gets no links and does not count as failed for that alone.
        // Keys it has already added stay.
        if (first < 0 || second < 0) continue;
        if (description < 0) {
            // A row without a usable description is linked to an empty one, so it still sets both
            // tags. The byte only provides a valid pointer for length 0.
            const uint8_t nothing = 0;
            if (medical.InsertKey(false, nullptr, 0, &description, 0, &nothing) || description < 0) {
                failed = true;
                continue;
            }
        }
        const uint32_t target = uint32_t(second), text = uint32_t(description);
        // Both links go on the class1 entry; class2 gets none back from this row. With first = 4,
        // second = 9 and description = 2, entry 4 receives 9 under tag 23 and 2 under tag 37.
        failed |= interactions.SetTagValue(first, &target, kDrugInteractionTag);
        failed |= interactions.SetTagValue(first, &text, kDrugDescriptionTag);
    }
    interactions.ReserveLinks(37);
    return failed;
}

}  // namespace bookdb
