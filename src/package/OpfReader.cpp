/*
 * Answers queries about an OPF package's manifest, spine, guide and metadata. Loading resets the
 * state and parses the file, the section search then records one node handle per section (0 for
 * none), and after that the spine is completed and the manifest ids are indexed; the queries build
 * on those handles and that index. A package is held in one of two forms: a node tree, with item
 * and spine tables checked against it before use, or, when compact_ is set, flat entry lists whose
 * values lie in one byte arena. A table that no longer fits the tree is passed over and the nodes
 * are walked instead. Adding to the spine can move nodes, so ids are copied before an append.
 */
#include "package/OpfReader.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/ArgumentSlots.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "core/ReportStatus.h"
#include "core/TextScanner.h"
#include "package/NodeNames.h"

namespace package {

namespace {

using markup::kNoNode;
using names::AttributeOf;
using names::AttributeRef;
using names::IsAscii;
using names::StartsWithAscii;

// The content document types that join the spine when it leaves them out.
constexpr const char16_t* kDocumentTypes[] = {u"text/x-oeb1-document", u"text/html", u"application/xhtml+xml",
                                              u"application/x-dtbook+xml"};

// The whole range of the value has to equal one of the types, ASCII case ignored: "TEXT/HTML" is a
// document type, "text/html; charset=utf-8" is not.
bool IsDocumentType(const core::String& mediaType) {
    for (const char16_t* type : kDocumentTypes)
        if (IsAscii(mediaType, type)) return true;
    return false;
}

// The range of a String trimmed of tab, LF, CR and space becomes its whole text.
void Trim(core::String& text) {
    text.SetCursor(-1);
    text.SelectTrimmed();
    // The trimmed range covers the whole text already, so there is nothing to cut.
    if (text.RangeStart() == 0 && text.RangeEnd() == text.Length()) return;
    // A text of blanks only is emptied here, so callers can test the result with IsEmpty.
    if (text.RangeIsEmpty()) {
        text.MakeEmpty();
        text.SelectAll();
        return;
    }
    text.CropToRange();
    text.SelectAll();
}

// A key under which two ids that differ only in ASCII letter case are
// equal, as String::Compare ignoring case sees them: ASCII letters lowered
// in the bytes of single-byte and UTF-8 text (no other byte of those is an
// ASCII letter), in the units of UTF-16 text (two bytes each); other
// multibyte text is compared in UTF-16, since its trail bytes may look like
// letters.
// The key goes into `key`, whose buffer is reused from call to call.
void FoldKey(const core::String& text, std::string& key) {
    // Cleared before the early return, so an empty range or a String without a buffer gives the
    // empty key. Two items with empty ids therefore collide like any other equal ids.
    key.clear();
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    if (end <= start || !text.Buffer()) return;
    if (text.Kind() == core::kKindUtf16) {
        key.reserve(size_t(end - start));
        // The start is rounded down to a whole unit and half a unit at the end is left out: a
        // range of bytes 3 to 8 reads the units at 2, 4 and 6. Each unit goes in low byte first,
        // so "Ab" becomes the bytes 61 00 62 00 in hexadecimal.
        for (int32_t at = start & ~1; at + 1 < end; at += 2) {
            char16_t unit = text.Units()[at / 2];
            if (unit >= u'A' && unit <= u'Z') unit = char16_t(unit + 32);
            key.push_back(char(unit & 0xFF));
            key.push_back(char(unit >> 8));
        }
        return;
    }
    if (text.Kind() == core::kKindMultiByte && text.CodePage() != core::kCodePageUtf8) {
        core::String wide(text);
        wide.SetSilent(true);
        // On success the nested call takes the UTF-16 branch above, so the recursion is one level
        // deep. Text that cannot be converted falls through and is folded byte by byte.
        if (wide.ToUtf16()) {
            FoldKey(wide, key);
            return;
        }
    }
    key.assign(text.Buffer() + start, size_t(end - start));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
}

// Whether the name may be one of the sections' (or "collection"), judged by
// its length alone: those names are 5, 8, 10 or 11 characters long, and a
// name of byte or UTF-16 text of another length cannot equal one. The
// length is at hand in the node; the text lies elsewhere in memory.
bool MayBeSectionName(const core::String& text) {
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    int32_t length = end - start;
    if (text.Kind() == core::kKindUtf16)
        length /= 2;
    else if (text.Kind() != core::kKindSingleByte && text.Kind() != core::kKindMultiByte)
        return true;
    // 5 is "spine" and "guide", 8 "manifest" and "metadata", 10 "x-metadata" and "collection", 11
    // "dc-metadata". A section name of another length has to be added here as well, or
    // FindPackageSections, ListOfSection and CompactTreeSound pass over its element without
    // comparing the name.
    return length == 5 || length == 8 || length == 10 || length == 11;
}

// Whether the blank-separated words of a "properties" value hold "nav".
bool HasNavProperty(const core::String& properties) { return core::HoldsWordNoCase(properties, u"nav"); }

// The file name of a path without its folder (the text after the last "/"
// or "\\") and without its extension (the text from the last ".").
std::u16string FileTitle(const core::String& path) {
    core::String wide(path);
    wide.SetSilent(true);
    if (!wide.ToUtf16() || !wide.Buffer()) return {};
    std::u16string name(wide.Units(), size_t(wide.Length() / 2));
    // The folder goes first, so that a dot in a folder name is not taken for the start of an
    // extension: "v1.2/track" gives "track", and "audio/part.1.mp3" gives "part.1". A name such as
    // ".mp3" gives an empty title.
    const size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.erase(dot);
    return name;
}

}  // namespace

OpfReader::OpfReader() { Reset(); }

OpfReader::~OpfReader() { idIndex.Clear(); }

// Returns every handle, table, stamp and cursor to its starting value. A field that describes the
// loaded package and is added to the class needs a line here, since LoadPackageFile relies on this
// call to forget the package read before.
void OpfReader::Reset() {
    XmlParser::Reset();
    // Handle 0 is the root of the tree, which is no section, so 0 serves as "section not found"
    // throughout.
    manifestNode = spineNode = metadataNode = dcMetadataNode = xMetadataNode = guideNode = 0;
    codePage = -1;
    idIndex.Clear();
    items_.clear();
    itemsNodeCount_ = itemsManifest_ = itemsChildCount_ = 0;
    cursorRecord_ = 0;
    spineIdsNodeCount_ = spineIdsChildCount_ = 0;
    itemsPlain_ = false;
    idsFolded_ = false;
    itemIdBytes_.clear();
    spine_.clear();
    spineTableNodeCount_ = 0;
    spineCursor_ = 0;
    // Counted up rather than set back: a spine table stamped with an earlier generation must not
    // match the index of the next package.
    ++indexGeneration_;
    cursorNode = kNoNode;
    cursorIndex = -1;
    cursorChild = 0;
    guideCursor_ = ChildCursor();
    metadataCursor_ = ChildCursor();
    metadataQuery_.clear();
    compact_ = false;
    compactLoading_ = false;
    entrySection_ = 0;
    // A reset package holds on to no memory of its lists.
    compactNames_.clear();
    // Swapping with a new vector gives the storage back, which clear() would keep.
    std::vector<CompactAttribute>().swap(compactAttributes_);
    std::string().swap(compactBytes_);
    for (std::vector<CompactEntry>& list : compactLists_) std::vector<CompactEntry>().swap(list);
    idIndex = ByteKeyTable();
    itemNodes_.clear();
    compactCursorIndex_ = -1;
    compactCursorEntry_ = 0;
    compactItemCount_ = -1;
}

// Finds where a walk over a parent's children can start when the last answer is known. If the
// cursor remembers match 4 at child 9, a request for match 4 or 7 starts at child 9 with a count
// of 4, and a request for match 3 starts at child 0. The remembered child is visited again, so the
// count is the number of matches before it.
void OpfReader::ResumeAt(const ChildCursor& cursor, uint32_t parent, int32_t wanted, uint32_t& position,
                         int32_t& count) const {
    position = 0;
    count = 0;
    if (cursor.count < 0 || cursor.parent != parent || wanted < cursor.count || !IsValidHandle(parent)) return;
    const markup::ChildList& children = NodeAt(parent).children;
    // A child added or removed in front of the remembered one shifts it, and the walk then starts
    // from the beginning.
    if (cursor.child >= children.Count() || children.Get(cursor.child) != cursor.node) return;
    position = cursor.child;
    count = cursor.count;
}

// Builds a key that is equal for two metadata requests only when they ask for the same thing apart
// from the occurrence, so that a cursor left by one request is not used for another. "title" with
// prefix "dc", the prefix checked and no attribute gives "2|title|dc--".
std::u16string OpfReader::MetadataQuery(int32_t kind, const core::String& name, const core::String& prefix,
                                        const core::String* attributeName, const core::String* attributeValue,
                                        bool checkPrefix) {
    // The first character packs the kind of request and two flags: kind 0 uses "0" to "3", kind 1
    // starts at "4". The kinds share one cursor, so their keys must differ.
    std::u16string query(1, char16_t(u'0' + kind * 4 + (checkPrefix ? 2 : 0) + (attributeValue ? 1 : 0)));
    for (const core::String* part : {&name, &prefix, attributeName, attributeValue}) {
        // An absent part is marked "-" and a present one "|", which keeps a missing attribute name
        // apart from an empty one.
        query.push_back(part ? u'|' : u'-');
        if (!part) continue;
        core::String wide(*part);
        wide.SetSilent(true);
        if (!wide.ToUtf16() || !wide.Buffer()) continue;
        for (int32_t i = 0; i < wide.Length() / 2; ++i) {
            const char16_t unit = wide.Units()[i];
            // Escaped, so that no part can end early.
            if (unit == u'|' || unit == u'-' || unit == u'\\') query.push_back(u'\\');
            query.push_back(unit);
        }
    }
    return query;
}

// Converts a name to the package's code page before it goes into the tree, so that added elements
// and attributes are stored like the parsed ones. With no code page known yet, with a UTF-16
// package or after a failed conversion the UTF-16 literal is returned.
core::String OpfReader::Literal(const char16_t* text) const {
    core::String literal(text);
    if (codePage != -1 && codePage != core::kCodePageUtf16) {
        literal.SetSilent(true);
        if (!literal.ConvertToCodePage(codePage)) literal = core::String(text);
    }
    return literal;
}

// Resets first, then loads in one of the two forms. The path is stored after the reset because
// ListManifestPaths later resolves hrefs against it.
bool OpfReader::LoadPackageFile(const core::String& path) {
    Reset();
    packagePath = path;
    packagePath.SelectAll();
    // Reset leaves compactAllowed_ alone, so the choice made before loading still holds here.
    // LoadCompact may nevertheless end with a full tree and compact_ false; later code tests
    // compact_, not this flag.
    if (compactAllowed_) return LoadCompact(path);
    codePage = LoadFile(path);
    return Status().lastError == 0;
}

// The order matters: the sections are found first because the other steps work from their handles,
// and the appended itemrefs need only the manifest and the spine. A missing section does not stop
// the first two steps; IndexManifestIds reports it and makes the call fail.
bool OpfReader::Open(const core::String& path) {
    if (!LoadPackageFile(path)) return false;
    FindPackageSections();
    AddUnlistedDocumentsToSpine();
    return IndexManifestIds();
}

// The test that decides what counts as a package element. The local name is compared with ASCII
// case ignored, then the prefix is judged: "opf:item" with its prefix bound to some other
// namespace is no item, while a bare "item" is one.
bool OpfReader::IsPackageElement(uint32_t node, const char16_t* localName) const {
    if (!IsValidHandle(node)) return false;
    const markup::XmlNode& record = NodeAt(node);
    if (record.kind != markup::kElementNode || !IsAscii(record.text, localName)) return false;
    // An element written with a prefix must have it bound to the package
    // namespace; an unprefixed one matches whatever default namespace the
    // package declares (older packages declare their own).
    const core::String* prefix = Namespaces().PairPrefix(record.namespacePair);
    if (!prefix || prefix->RangeIsEmpty()) return true;
    // A prefix that is bound to nothing has no namespace to compare, so the element is refused.
    const core::String* nameSpace = Namespaces().PairNamespace(record.namespacePair);
    return nameSpace && nameSpace->EqualsNoCase(kOpfNamespace);
}

// Attribute access without building Strings for the names.
namespace {

// The value as stored; false (out untouched) when the attribute is absent.
bool AttributeText(const markup::XmlParser& document, uint32_t node, const char16_t* name, core::String& out) {
    const uint32_t attribute = AttributeOf(document, node, name);
    if (attribute == kNoNode) return false;
    // The copy keeps the value's own code page. An attribute that is present but empty still gives
    // true, with an empty out, so callers can tell it from an absent one.
    names::CopyValue(document.NodeAt(attribute).text, out);
    return true;
}

// The text XML-unescaped, all of it selected. A whole text without "&"
// or "<" has nothing to unescape: it stays as it is.
void Unescape(core::String& text) {
    if (text.RangeStart() != 0 || text.RangeEnd() != text.Length() || !names::IsPlainWithout(text, "&<"))
        core::ConvertXmlEscapes(text, false);
    text.SelectAll();
}

// The value XML-unescaped.
bool AttributeUnescaped(const markup::XmlParser& document, uint32_t node, const char16_t* name,
                        core::String& out) {
    if (!AttributeText(document, node, name, out)) return false;
    Unescape(out);
    return true;
}

// The bytes of a value's range, as the id index keys them.
std::string_view ValueBytes(const core::String& text) {
    // The result is a view into the String's own buffer. It holds only as long as that String
    // stays unchanged and in place, so it must not be kept across an append to the tree. A String
    // without a buffer gives an empty view.
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    return std::string_view(text.Buffer() ? text.Buffer() + start : "", size_t(std::max(end - start, 0)));
}

// A path value: URL escapes decoded, "+" kept.
void DecodePath(core::String& text) {
    core::DecodeUrlPath(text, text);
    text.SelectAll();
}

// A manifest item names a file: a fragment that real packages write after
// it ("chapter.xhtml#part2") is dropped, so the file is found. A "#" in a
// file name is written "%23" and stays.
void DecodeItemPath(core::String& text) {
    // Most hrefs hold neither: the text stays as it is.
    if (text.RangeStart() == 0 && text.RangeEnd() == text.Length() && names::IsPlainWithout(text, "#%")) return;
    // The fragment is cut before the escapes are decoded: "a%23b.xhtml#p2" becomes "a%23b.xhtml"
    // and then "a#b.xhtml". Decoding first would turn "%23" into "#" and the cut would leave only
    // "a".
    text.RemoveFragment();
    DecodePath(text);
}

}  // namespace

// The item table.

namespace {

// The names of the item attributes that the table keeps, in slot order.
constexpr const char16_t* kItemAttributeNames[] = {u"id", u"href", u"media-type", u"properties"};

}  // namespace

void OpfReader::BuildItemTable() {
    const uint32_t children = BeginItemTable();
    for (uint32_t i = 0; i < children; ++i) AddItemRecord(i);
}

// Empties the item table and stamps it with the node count, the manifest handle and the manifest's
// child count, which ItemTableCurrent compares later. Returns how many child positions the caller
// has to pass to AddItemRecord, 0 when there is no manifest.
uint32_t OpfReader::BeginItemTable() {
    items_.clear();
    itemsPlain_ = false;
    cursorRecord_ = 0;
    itemsNodeCount_ = NodeCount();
    itemsManifest_ = manifestNode;
    itemsChildCount_ = 0;
    if (manifestNode == 0 || !IsValidHandle(manifestNode)) return 0;
    itemsChildCount_ = NodeAt(manifestNode).children.Count();
    items_.reserve(itemsChildCount_ / 2 + 1);
    return itemsChildCount_;
}

// Adds the record of one manifest child and returns whether the child was an item. With plain
// given, it also looks for anything the build engine would read beyond a simple item; plain only
// goes from true to false, so one call can settle it for the whole manifest. Callers have to start
// it at true.
bool OpfReader::AddItemRecord(uint32_t position, bool* plain) {
    const uint32_t child = NodeAt(manifestNode).children.Get(position);
    if (!IsPackageElement(child, u"item")) {
        // The engine takes an item of any prefix, and reads descriptions.
        if (plain && *plain && IsValidHandle(child) && NodeAt(child).kind == markup::kElementNode &&
            (IsAscii(NodeAt(child).text, u"item") || IsAscii(NodeAt(child).text, u"process-description")))
            *plain = false;
        return false;
    }
    ItemRecord record;
    // The position and the child count are kept beside the handle so that later readers can notice
    // a moved item or one whose attributes were added to or removed.
    record.node = child;
    record.position = position;
    const markup::XmlNode& item = NodeAt(child);
    record.childCount = item.children.Count();
    // The first attribute of each name, as the lookups by name find it.
    uint32_t found = 0;
    for (uint32_t k = 0; k < kItemSlotCount; ++k) {
        record.attributes[k] = kNoNode;
        record.places[k] = 0;
    }
    // Every child is looked at while the item may be plain.
    for (uint32_t a = 0; a < item.children.Count() && (found < kItemSlotCount || (plain && *plain)); ++a) {
        const uint32_t attribute = item.children.Get(a);
        if (!IsValidHandle(attribute)) continue;
        const markup::XmlNode& node = NodeAt(attribute);
        if (plain && *plain) {
            // What the engine reads as the item's plug-in and processes.
            if (node.kind == markup::kElementNode ? IsAscii(node.text, u"process")
                                                  : node.kind == markup::kAttributeNode &&
                                                        (IsAscii(node.name, u"plugin-id") ||
                                                         IsAscii(node.name, u"process-id")))
                *plain = false;
        }
        if (node.kind != markup::kAttributeNode) continue;
        for (uint32_t k = 0; k < kItemSlotCount; ++k) {
            // Only a free slot is filled, so with a repeated attribute the first one stays. The
            // place is recorded as well; ItemValues checks that the attribute still sits there.
            if (record.attributes[k] == kNoNode && IsAscii(node.name, kItemAttributeNames[k])) {
                record.attributes[k] = attribute;
                record.places[k] = a;
                ++found;
                break;
            }
        }
    }
    items_.push_back(record);
    return true;
}

bool OpfReader::ManifestIsEngines() const {
    // As the engine selects it: element children of that name, ASCII case
    // ignored, any prefix, of every "package" element child of the root.
    const auto named = [this](uint32_t node, const char16_t* name) {
        return IsValidHandle(node) && NodeAt(node).kind == markup::kElementNode && IsAscii(NodeAt(node).text, name);
    };
    // Exactly one manifest has to come out of this walk, and it has to be the one
    // FindPackageSections chose. A second manifest, or a different one, means that the engine
    // would read other items than the table lists.
    uint32_t manifests = 0;
    const markup::ChildList& top = NodeAt(0).children;
    for (uint32_t i = 0; i < top.Count(); ++i) {
        const uint32_t package = top.Get(i);
        if (!named(package, u"package")) continue;
        const markup::ChildList& children = NodeAt(package).children;
        for (uint32_t k = 0; k < children.Count(); ++k) {
            const uint32_t child = children.Get(k);
            if (!named(child, u"manifest")) continue;
            if (child != manifestNode || ++manifests > 1) return false;
        }
    }
    return manifests == 1;
}

// Gives the item handles that the build engine may take without walking the manifest itself. False
// means that it has to do its own walk; true with an empty list means that there is nothing to
// read, which is the answer in compact form.
bool OpfReader::PlainItems(std::vector<uint32_t>& items) const {
    items.clear();
    // Compact lists leave the engine no item to read.
    if (compact_) return true;
    // itemsPlain_ was settled while the table was made, so the table must still match the manifest
    // for it to mean anything.
    if (!itemsPlain_ || !ItemTableInOrder()) return false;
    items.reserve(items_.size());
    for (const ItemRecord& record : items_) {
        // The engine's items come in handle order.
        if (!items.empty() && record.node <= items.back()) return false;
        items.push_back(record.node);
    }
    return true;
}

namespace {

// Whether the build engine, reading the id as text, sees the same bytes:
// ASCII without "&" or "<", in UTF-8, windows-1252 or UTF-16, so that two
// ids of different bytes stay different ids for it.
bool IsPlainId(const core::String& id) {
    // Judges the whole stored text, not only the range: a range narrower than the text is refused,
    // since outside the range there may be characters that were not looked at. An id without text
    // is plain.
    const int32_t start = std::max(id.RangeStart(), 0);
    const int32_t end = std::min(id.RangeEnd(), id.Length());
    if (!id.Buffer() || id.Length() <= 0) return true;
    if (start != 0 || end != id.Length()) return false;
    if (id.Kind() == core::kKindUtf16) {
        for (int32_t i = 0; i < end / 2; ++i) {
            const char16_t unit = id.Units()[i];
            if (unit >= 0x80 || unit == u'&' || unit == u'<') return false;
        }
        return true;
    }
    // In these two code pages an ASCII character is the one byte of that value. Text of any other
    // byte code page is refused without a look at its bytes.
    if (id.CodePage() != core::kCodePageUtf8 && id.CodePage() != core::kCodePage1252) return false;
    for (int32_t i = 0; i < end; ++i) {
        const uint8_t byte = uint8_t(id.Buffer()[i]);
        if (byte >= 0x80 || byte == '&' || byte == '<') return false;
    }
    return true;
}

}  // namespace

// A cheap test by handles and counts, made before nearly every use of the table. It does not see
// changes that keep the counts, such as two items trading places or an attribute replaced;
// ItemTableInOrder and ItemValues look for those.
bool OpfReader::ItemTableCurrent() const {
    return manifestNode != 0 && itemsManifest_ == manifestNode && itemsNodeCount_ == NodeCount() &&
           IsValidHandle(manifestNode) && NodeAt(manifestNode).children.Count() == itemsChildCount_;
}

// Also checks that each item is still at its recorded position. This costs one step per item, so
// it suits work over the whole manifest rather than a single lookup. The positions can be used as
// they are because the child count was just found unchanged.
bool OpfReader::ItemTableInOrder() const {
    if (!ItemTableCurrent()) return false;
    const markup::ChildList& children = NodeAt(manifestNode).children;
    for (const ItemRecord& record : items_)
        if (children.Get(record.position) != record.node) return false;
    return true;
}

// Fetches the stored attribute values of one record without comparing names. Bit k of slots asks
// for slot k; a slot that was not asked for, or an attribute the item lacks, comes back null.
// False means that the item changed since the record was made and the caller has to search by
// name. The pointers lead into the nodes and end with the next append.
bool OpfReader::ItemValues(const ItemRecord& record, const core::String* (&values)[kItemSlotCount],
                           uint32_t slots) const {
    if (!IsValidHandle(record.node)) return false;
    const markup::XmlNode& item = NodeAt(record.node);
    // An attribute added to or removed from the item changes this count, and the recorded places
    // may then be wrong.
    if (item.children.Count() != record.childCount) return false;
    for (uint32_t k = 0; k < kItemSlotCount; ++k) {
        const uint32_t attribute = record.attributes[k];
        values[k] = nullptr;
        // An attribute moves only with the children behind it: one that is
        // still in its place is still the first of its name.
        if (attribute == kNoNode || !((slots >> k) & 1)) continue;
        if (item.children.Get(record.places[k]) != attribute || !IsValidHandle(attribute)) return false;
        const markup::XmlNode& node = NodeAt(attribute);
        if (node.kind != markup::kAttributeNode) return false;
        values[k] = &node.text;
    }
    return true;
}

// Finds the sections in one pass over the nodes in handle order. Of two sections with the same
// name the later one is kept. Sections that are missing keep the handle 0, and the result is true
// even then; IndexManifestIds is the one that reports them.
bool OpfReader::FindPackageSections() {
    manifestNode = spineNode = metadataNode = dcMetadataNode = xMetadataNode = guideNode = 0;
    bool dcMetadataFound = false;
    const uint32_t count = NodeCount();
    // Per node: bit 0, it lies inside a "collection" element; bit 1, it is one.
    constexpr uint8_t kInside = 1, kCollection = 2;
    std::vector<uint8_t> flags(count, 0);
    for (uint32_t node = 1; node < count; ++node) {
        const markup::XmlNode& record = NodeAt(node);
        if (record.kind == markup::kDeletedNode) continue;
        const uint32_t parent = record.parent;
        if (parent < node) {
            // Both bits pass on as "inside": with a collection flagged 2, its manifest gets 1 and
            // the items of that manifest get 1 too. One look at the parent therefore answers for
            // the whole chain of ancestors.
            if (flags[parent] != 0) flags[node] = kInside;
        } else {
            // Parents come before their children in a parsed tree; an
            // edited one may differ, so its ancestors are asked directly.
            uint32_t above = parent;
            // The number of steps is limited to the number of nodes, so the climb ends even if the
            // parent links of an edited tree form a ring.
            for (uint32_t steps = 0; above != kNoNode && above != 0 && IsValidHandle(above) && steps < count; ++steps) {
                if (IsPackageElement(above, u"collection")) {
                    flags[node] = kInside;
                    break;
                }
                above = NodeAt(above).parent;
            }
        }
        if (record.kind != markup::kElementNode) continue;
        // Most elements are items, itemrefs and the like: only a name of a
        // section's length is compared.
        if (!MayBeSectionName(record.text)) continue;
        if (IsPackageElement(node, u"collection")) flags[node] |= kCollection;
        // A collection may hold a manifest and metadata of its own. Without this line they would
        // take the place of the package's, as they come later in the tree.
        if (flags[node] & kInside) continue;
        if (IsPackageElement(node, u"metadata")) {
            metadataNode = node;
        } else if (IsPackageElement(node, u"dc-metadata")) {
            dcMetadataNode = node;
            dcMetadataFound = true;
        } else if (IsPackageElement(node, u"x-metadata")) {
            xMetadataNode = node;
        } else if (IsPackageElement(node, u"spine")) {
            spineNode = node;
        } else if (IsPackageElement(node, u"manifest")) {
            manifestNode = node;
        } else if (IsPackageElement(node, u"guide")) {
            guideNode = node;
        }
    }
    // Packages without a "dc-metadata" element put their "dc:" elements straight into "metadata".
    // One child with that prefix is enough for "metadata" to serve as both sections; without one
    // the handle stays 0, which IndexManifestIds reports as an error.
    if (!dcMetadataFound && metadataNode != 0) {
        const markup::XmlNode& metadata = NodeAt(metadataNode);
        for (uint32_t i = 0; i < metadata.children.Count(); ++i) {
            const uint32_t child = metadata.children.Get(i);
            if (!IsValidHandle(child) || NodeAt(child).kind != markup::kElementNode) continue;
            const core::String* prefix = Namespaces().PairPrefix(NodeAt(child).namespacePair);
            if (prefix && prefix->EqualsNoCase(u"dc")) {
                dcMetadataNode = metadataNode;
                break;
            }
        }
    }
    return true;
}

// Adds an itemref with the given idref behind the last child of the spine. The id must not be a
// reference into the tree, because adding the element can move the nodes it would point to; both
// callers pass a copy.
bool OpfReader::AppendItemref(uint32_t spineNode, const core::String& id) {
    core::String prefix;
    const uint32_t itemref = AddElement(spineNode, Literal(u"itemref"), prefix);
    if (itemref == kNoNode || !SetAttributeValue(itemref, Literal(u"idref"), id, core::String(), false)) return false;
    // An added element gets the marks of a complete element without content, as an "itemref"
    // written with "/>" has.
    NodeAt(itemref).closed = 1;
    NodeAt(itemref).emptyElement = 1;
    return true;
}

bool OpfReader::AddUnlistedDocumentsToSpine() { return compact_ ? CompactAppendUnlisted() : AppendUnlisted(nullptr); }

// Does the work of AddUnlistedDocumentsToSpine and IndexManifestIds in one walk over the manifest
// where possible. It tries the folded index first, then the index by exact bytes, and at last the
// two separate steps. Each way leaves the same spine and the same answers to id lookups; they
// differ in cost.
bool OpfReader::AppendUnlistedAndIndexIds() {
    // Zero means "not shown". It is set again only when a walk below has found every itemref's
    // idref in the index, and in compact form it stays 0, so that CheckSpineIds runs there.
    spineIdsNodeCount_ = 0;
    if (compact_) return CompactAppendUnlisted() && IndexManifestIds();
    // Without all three sections the two steps run one after the other and
    // report what they report.
    if (manifestNode == 0 || spineNode == 0 || dcMetadataNode == 0 || !idIndex.Empty()) {
        if (!AddUnlistedDocumentsToSpine()) return false;
        return IndexManifestIds();
    }
    // Only "not applicable" goes on to the slower way: it comes back before anything was added to
    // the spine. After a failed append the spine may have grown already, so the walk must not be
    // repeated.
    switch (AppendAndIndexFolded()) {
        case kFoldedDone: return true;
        case kFoldedFailed: return false;
        case kFoldedNotApplicable: break;
    }
    bool indexed = false;
    if (!AppendUnlisted(&indexed)) return false;
    // A manifest edited before this open step is indexed on its own.
    if (!indexed) return IndexManifestIds();
    // The item table was made anew, so a position remembered by GetManifestItem could belong to
    // the old one.
    cursorIndex = -1;
    return true;
}

// Tells whether the last open step found every idref among the item ids and nothing has changed
// since. The node count, the spine's child count and the item table all have to be as they were;
// any difference sends the caller back to CheckSpineIds.
bool OpfReader::SpineIdsIndexed() const {
    return spineIdsNodeCount_ != 0 && spineIdsNodeCount_ == NodeCount() && spineNode != 0 &&
           IsValidHandle(spineNode) && NodeAt(spineNode).children.Count() == spineIdsChildCount_ &&
           ItemTableCurrent();
}

// Builds the item table, an id index in folded keys and the spine table in a single pass each over
// manifest and spine, then appends the unlisted documents. The caller has made sure that the three
// sections exist and that the index is empty. It gives up, with nothing appended, when an id is in
// another encoding or when two ids fold to the same key.
OpfReader::FoldedOutcome OpfReader::AppendAndIndexFolded() {
    const uint32_t manifestChildren = BeginItemTable();
    bool plain = ManifestIsEngines();
    // A spine table made for the former index now has an old generation and no longer gives its
    // items directly.
    ++indexGeneration_;
    spine_.clear();
    spineTableNodeCount_ = 0;
    spineCursor_ = 0;
    idIndex.Clear();
    idIndex.Reserve(manifestChildren / 2 + 1, size_t(manifestChildren) * 4);
    itemIdBytes_.clear();
    itemIdBytes_.reserve(size_t(manifestChildren) * 4);
    // Undoes the index, the id bytes and the spine table. The item table may stay half filled:
    // AppendUnlisted sees the empty index and starts that table again.
    const auto notApplicable = [this]() {
        idIndex.Clear();
        itemIdBytes_.clear();
        spine_.clear();
        return kFoldedNotApplicable;
    };
    const int32_t kind = core::CodePageKind(codePage);
    std::string key;
    // The documents that join the spine unless it names them.
    std::vector<uint32_t> documents;
    // Each id is entered one item late, once its slot has been asked for.
    std::string pendingKey;
    uint32_t pendingHash = 0, pendingEntry = UINT32_MAX;
    for (uint32_t i = 0; i < manifestChildren; ++i) {
        if (!AddItemRecord(i, plain ? &plain : nullptr)) continue;
        const uint32_t entry = uint32_t(items_.size() - 1);
        ItemRecord& record = items_[entry];
        const uint32_t idAttribute = record.attributes[kIdSlot];
        if (idAttribute == kNoNode) continue;
        const core::String& id = NodeAt(idAttribute).text;
        // Ids are compared by their bytes from here on, which only works when they share the
        // package's encoding.
        if (id.CodePage() != codePage || id.Kind() != kind) return notApplicable();
        FoldKey(id, key);
        const uint32_t hash = ByteKeyTable::HashOf(key);
        idIndex.Prefetch(hash);
        // Two ids alike but for letter case, or the same, need both forms.
        if (pendingEntry != UINT32_MAX && !idIndex.InsertHashed(pendingKey, pendingHash, pendingEntry))
            return notApplicable();
        // The key just made waits here while its slot is being fetched, and the old buffer goes
        // back to key, where FoldKey clears and refills it. UINT32_MAX as the pending entry means
        // that no id is waiting.
        pendingKey.swap(key);
        pendingHash = hash;
        pendingEntry = entry;
        const std::string_view bytes = ValueBytes(id);
        // The exact bytes are kept beside the folded key, because a lookup has to match letter
        // case. The ids "ch1" and "toc" are stored as "ch1toc" with offsets 0 and 3 and a length
        // of 3 each.
        record.idOffset = uint32_t(itemIdBytes_.size());
        record.idLength = uint32_t(bytes.size());
        itemIdBytes_.append(bytes.data(), bytes.size());
        if (plain && !IsPlainId(id)) plain = false;
        const uint32_t typeAttribute = record.attributes[kMediaTypeSlot];
        if (typeAttribute == kNoNode || !IsDocumentType(NodeAt(typeAttribute).text)) continue;
        // An item without an id cannot be named by the spine.
        if (id.RangeIsEmpty()) continue;
        // The navigation document of an EPUB 3 package is no reading matter.
        const uint32_t properties = record.attributes[kPropertiesSlot];
        if (properties != kNoNode && HasNavProperty(NodeAt(properties).text)) continue;
        documents.push_back(entry);
    }
    // The last id is still waiting when the loop ends. Without this insert the last item with an
    // id could not be looked up, and a clash with an earlier id would go unnoticed.
    if (pendingEntry != UINT32_MAX && !idIndex.InsertHashed(pendingKey, pendingHash, pendingEntry))
        return notApplicable();
    // The spine: the items it names, folded, are listed; every itemref's
    // idref ("" without one) is shown indexed when it is an item's id as
    // indexed, byte for byte.
    std::vector<uint8_t> listed(items_.size(), 0);
    bool allIndexed = true;
    // Spines mostly name the items in manifest order: an idref whose bytes
    // are those of one of the next few items' ids names that item (its id
    // folds to no other's), without a lookup.
    uint32_t next = 0;
    // Looks at up to four items starting with next: with next at 5 it compares items 5 to 8. A
    // miss costs little and only means that the index is asked.
    const auto nearby = [this, &next, kind](const core::String& idref) {
        if (idref.CodePage() != codePage || idref.Kind() != kind) return UINT32_MAX;
        const std::string_view bytes = ValueBytes(idref);
        for (uint32_t at = next; at < items_.size() && at < next + 4; ++at) {
            const ItemRecord& record = items_[at];
            if (record.idLength == bytes.size() &&
                std::string_view(itemIdBytes_.data() + record.idOffset, record.idLength) == bytes)
                return at;
        }
        return UINT32_MAX;
    };
    {
        const markup::XmlNode& spine = NodeAt(spineNode);
        spine_.reserve(spine.children.Count() / 2 + 1);
        for (uint32_t i = 0; i < spine.children.Count(); ++i) {
            const uint32_t child = spine.children.Get(i);
            if (!IsValidHandle(child) || NodeAt(child).kind != markup::kElementNode) continue;
            // An itemref's entry in the spine table gives its idref.
            const bool itemref = IsPackageElement(child, u"itemref");
            const core::String* idref = nullptr;
            if (itemref) {
                // The item is not known yet; UINT32_MAX holds its place until the search below
                // finds one.
                AddSpineRecord(i, UINT32_MAX);
                if (spine_.back().idref != kNoNode) idref = &NodeAt(spine_.back().idref).text;
            } else {
                // Another element in the spine that carries an idref still marks its item as
                // listed, but it gets no spine record and no part in the test for indexed ids.
                idref = AttributeRef(*this, child, u"idref");
            }
            uint32_t near = UINT32_MAX;
            const uint32_t* found = nullptr;
            if (idref) {
                near = nearby(*idref);
                if (near != UINT32_MAX) {
                    // Points at the local variable or into the index, whichever answered, so the
                    // code below treats both alike.
                    found = &near;
                } else {
                    FoldKey(*idref, key);
                    found = idIndex.Find(key);
                }
                if (found) {
                    listed[*found] = 1;
                    // The next idref is expected to name the item after this one, which keeps the
                    // short search going when the spine skips or jumps.
                    next = *found + 1;
                    if (itemref) spine_.back().item = *found;
                }
            }
            // After the first idref that is not indexed, the rest of the loop only has to mark
            // listed items and fill the records.
            if (!allIndexed || !itemref) continue;
            if (!idref) {
                // CheckSpineIds looks up "" for an itemref without an idref, so it counts as
                // indexed only when some item has an empty id.
                found = idIndex.Find(std::string_view());
                allIndexed = found && items_[*found].idLength == 0;
                continue;
            }
            if (idref->CodePage() != codePage || idref->Kind() != kind || !found) {
                allIndexed = false;
                continue;
            }
            const ItemRecord& record = items_[*found];
            // The folded key finds "Ch1" for the idref "ch1", and that item counts as listed. The
            // bytes differ, though, so a lookup of the idref would fail; allIndexed becomes false
            // and CheckSpineIds gets to report it.
            allIndexed = std::string_view(itemIdBytes_.data() + record.idOffset, record.idLength) == ValueBytes(*idref);
        }
    }
    // FindItemRecord has to know how the keys were made; from now on it folds the id it is asked
    // for and then compares the exact bytes.
    idsFolded_ = true;
    // The unlisted documents, in manifest order; no two share a folded id.
    bool ok = true;
    for (const uint32_t entry : documents) {
        if (listed[entry]) continue;
        const core::String id(NodeAt(items_[entry].attributes[kIdSlot]).text);  // the arena may grow below
        if (!AppendItemref(spineNode, id)) {
            ok = false;
            break;
        }
        // The new itemref is the spine's last child, so the records stay in order of position, and
        // its item is known without a search.
        AddSpineRecord(NodeAt(spineNode).children.Count() - 1, entry);
    }
    // The appended nodes all went to the spine. The item records are still right, so the table is
    // stamped with the new node count instead of being built again.
    itemsNodeCount_ = NodeCount();
    itemsPlain_ = ok && plain;
    // After a failed append the stamp stays 0 and SpineTableCurrent refuses the table.
    if (ok) {
        spineTableNodeCount_ = NodeCount();
        spineTableSpine_ = spineNode;
        spineTableChildCount_ = NodeAt(spineNode).children.Count();
        spineTableGeneration_ = indexGeneration_;
    }
    cursorIndex = -1;
    if (!ok) return kFoldedFailed;
    // An appended itemref names an indexed id.
    if (allIndexed) {
        spineIdsNodeCount_ = NodeCount();
        spineIdsChildCount_ = NodeAt(spineNode).children.Count();
    }
    return kFoldedDone;
}

// The walk used when the folded one does not apply or no index is wanted. With a non-null indexed
// it also fills the id index by exact bytes and sets the flag when it has done so. It returns
// false only when an itemref cannot be added; a missing manifest or spine leaves nothing to do.
bool OpfReader::AppendUnlisted(bool* indexed) {
    if (indexed) *indexed = false;
    if (manifestNode == 0 || spineNode == 0) return true;
    bool indexIds = indexed != nullptr;
    // Every idref of the spine, folded, so each document is looked up once
    // instead of compared with every entry. When the ids are indexed too,
    // the idref of every itemref ("" when it has none), as stored, to be
    // looked up once the index is made: CheckSpineIds looks up those.
    ByteKeyTable listed;
    std::string key;
    std::string spineIds;
    std::vector<uint32_t> spineIdEnds;
    bool spineIdsComparable = indexIds;
    {
        const markup::XmlNode& spine = NodeAt(spineNode);
        listed.Reserve(spine.children.Count() / 2 + 16, size_t(spine.children.Count()) * 8);
        if (indexIds) {
            spineIds.reserve(size_t(spine.children.Count()) * 4);
            spineIdEnds.reserve(spine.children.Count() / 2 + 1);
        }
        for (uint32_t i = 0; i < spine.children.Count(); ++i) {
            const uint32_t child = spine.children.Get(i);
            if (!IsValidHandle(child) || NodeAt(child).kind != markup::kElementNode) continue;
            const core::String* idref = AttributeRef(*this, child, u"idref");
            if (idref) {
                // Folding makes an idref list its document even when the letter case differs, so
                // the document is not appended a second time.
                FoldKey(*idref, key);
                listed.Insert(key, 0);
            }
            if (!spineIdsComparable || !IsPackageElement(child, u"itemref")) continue;
            if (idref) {
                // Only bytes in the package's own encoding compare as the
                // lookup compares them.
                if (idref->CodePage() != codePage || idref->Kind() != core::CodePageKind(codePage)) {
                    // The idrefs can no longer be compared as bytes, so nothing is claimed about
                    // them and CheckSpineIds will look them up one by one. The loop goes on
                    // because the listed ids are still needed.
                    spineIdsComparable = false;
                    continue;
                }
                const int32_t start = std::max(idref->RangeStart(), 0);
                const int32_t end = std::min(idref->RangeEnd(), idref->Length());
                if (end > start && idref->Buffer()) spineIds.append(idref->Buffer() + start, size_t(end - start));
            }
            // The idrefs lie end to end and only their ends are stored: "ch1", an itemref without
            // an idref and "toc" give "ch1toc" with the ends 3, 3 and 6.
            spineIdEnds.push_back(uint32_t(spineIds.size()));
        }
    }
    bool ok = true;
    // The item table, made here when the ids are not indexed yet, gives
    // each item's attributes: an item's entry is made and read at once,
    // while its nodes are at hand. The items appended below go to the
    // spine, so the table stays current.
    const bool fresh = idIndex.Empty();
    // An empty index is taken as the sign that nothing was prepared yet, so the table is begun
    // here and filled item by item in the loop. Otherwise an existing table is used if it still
    // matches, and failing that the manifest's children are read by name.
    const uint32_t manifestChildren = fresh ? BeginItemTable() : 0;
    const bool table = fresh || ItemTableInOrder();
    indexIds = indexIds && table && fresh;
    // Whether the items are plain for the build engine (PlainItems).
    bool plain = indexIds && ManifestIsEngines();
    if (indexIds) {
        idIndex.Reserve(manifestChildren / 2 + 1, size_t(manifestChildren) * 4);
        idsFolded_ = false;
        ++indexGeneration_;
        *indexed = true;
    }
    // The manifest is looked up again at each step: appending to the spine
    // grows the arena.
    const uint32_t steps =
        fresh ? manifestChildren : table ? uint32_t(items_.size()) : NodeAt(manifestNode).children.Count();
    // What i counts depends on the way taken: a child position of the manifest when the table is
    // being made or cannot be used, a record number when an existing table is read.
    for (uint32_t i = 0; i < steps; ++i) {
        // The order of these names is the order of values, which the code below reads by number;
        // the slots copied in the other branches follow it.
        static const char16_t* const kNames[3] = {u"media-type", u"id", u"properties"};
        const core::String* values[3];
        // The item's place in the table.
        uint32_t entry = i;
        if (fresh) {
            if (!AddItemRecord(i, plain ? &plain : nullptr)) continue;
            entry = uint32_t(items_.size() - 1);
            const ItemRecord& record = items_[entry];
            const uint32_t slots[3] = {kMediaTypeSlot, kIdSlot, kPropertiesSlot};
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t attribute = record.attributes[slots[k]];
                values[k] = attribute == kNoNode ? nullptr : &NodeAt(attribute).text;
            }
        } else if (table) {
            const core::String* slots[kItemSlotCount];
            if (ItemValues(items_[i], slots)) {
                values[0] = slots[kMediaTypeSlot];
                values[1] = slots[kIdSlot];
                values[2] = slots[kPropertiesSlot];
            } else {
                // The item's attributes moved since its record was made, so they are searched by
                // name; the record's node is still the item.
                names::AttributeRefs(*this, items_[i].node, kNames, values);
            }
        } else {
            const uint32_t child = NodeAt(manifestNode).children.Get(i);
            if (!IsPackageElement(child, u"item")) continue;
            names::AttributeRefs(*this, child, kNames, values);
        }
        const core::String* idValue = values[1];
        // As IndexManifestIds indexes them, in the same order.
        if (indexIds && idValue) {
            // An id that two items share, or one the engine may read
            // otherwise, is left to the engine to judge.
            if (!idIndex.Insert(ValueBytes(*idValue), entry) || (plain && !IsPlainId(*idValue))) plain = false;
        }
        const core::String* mediaType = values[0];
        if (!mediaType || !IsDocumentType(*mediaType)) continue;
        // An item without an id cannot be named by the spine.
        if (!idValue || idValue->RangeIsEmpty()) continue;
        // The navigation document of an EPUB 3 package is no reading matter.
        const core::String* properties = values[2];
        if (properties && HasNavProperty(*properties)) continue;
        // The check and the insert after the append use the same folded key. A second item whose
        // id differs only in case, or not at all, therefore adds no second itemref.
        FoldKey(*idValue, key);
        if (listed.Find(key)) continue;
        const core::String id(*idValue);  // the arena may grow below
        if (!AppendItemref(spineNode, id)) {
            ok = false;
            break;
        }
        listed.Insert(key, 0);
    }
    // Itemrefs added above raised the node count but left the manifest alone, so the table is
    // stamped as current again.
    if (table) itemsNodeCount_ = NodeCount();
    itemsPlain_ = ok && plain;
    if (!ok || !indexIds) return ok;
    // Every item is indexed now; an appended itemref names an indexed id.
    bool allIndexed = spineIdsComparable;
    // Each turn takes the bytes between the former end and its own: ends of 3, 3 and 6 give the
    // ranges 0 to 3, 3 to 3 and 3 to 6. The empty range is the "" of an itemref without an idref,
    // and it too has to be some item's id.
    for (size_t k = 0, from = 0; allIndexed && k < spineIdEnds.size(); from = spineIdEnds[k++])
        allIndexed = idIndex.Find(std::string_view(spineIds.data() + from, spineIdEnds[k] - from)) != nullptr;
    if (allIndexed) {
        spineIdsNodeCount_ = NodeCount();
        spineIdsChildCount_ = NodeAt(spineNode).children.Count();
    }
    return ok;
}

// Reports the first missing section, in the order manifest, spine, dc metadata, and fails.
// Otherwise it makes the id index anew with the ids' exact bytes as keys, whatever kind of index
// was there before.
bool OpfReader::IndexManifestIds() {
    if (manifestNode == 0) {
        core::ReportError(kNoManifestError, Status());
        return false;
    }
    if (spineNode == 0) {
        core::ReportError(kNoSpineError, Status());
        return false;
    }
    if (dcMetadataNode == 0) {
        core::ReportError(kNoDcMetadataError, Status());
        return false;
    }
    if (compact_) {
        CompactIndexIds();
        return true;
    }
    idIndex.Clear();
    // The flag, the stored id bytes and the generation change together with the index. A lookup
    // that folded its key against exact keys, or a spine record still tied to the former index,
    // would give wrong answers.
    idsFolded_ = false;
    itemIdBytes_.clear();
    ++indexGeneration_;
    if (!ItemTableInOrder()) BuildItemTable();
    idIndex.Reserve(items_.size(), items_.size() * 8);
    for (uint32_t i = 0; i < items_.size(); ++i) {
        const core::String* values[kItemSlotCount];
        const core::String* idValue = nullptr;
        if (ItemValues(items_[i], values)) {
            idValue = values[kIdSlot];
        } else {
            idValue = AttributeRef(*this, items_[i].node, u"id");
        }
        if (!idValue) continue;
        // The first item keeps an id that two share.
        idIndex.Insert(ValueBytes(*idValue), i);
    }
    cursorIndex = -1;
    return true;
}

// Looks up the idref of each itemref and stops at the first one that no item answers, with an
// error that names it. The lookup is virtual, so in OpfPackage a product of the build engine
// satisfies an idref as well as an item does.
bool OpfReader::CheckSpineIds() {
    if (spineNode == 0) return true;
    const core::String none(u"");
    core::String href, mediaType;
    if (compact_) {
        core::String idref;
        for (const CompactEntry& entry : compactLists_[kSpineList]) {
            // CompactValue leaves its output alone when the attribute is absent. Without this
            // assignment the idref of the entry before would be checked again.
            if (!CompactValue(entry, u"idref", idref)) idref = none;
            if (!LookupManifestItem(idref, href, mediaType)) {
                core::ReportError(kUnknownSpineIdError, Status(), core::PutMessageArgument(idref, core::kSlotOneOff));
                return false;
            }
        }
        return true;
    }
    for (uint32_t i = 0; i < NodeAt(spineNode).children.Count(); ++i) {
        const uint32_t child = NodeAt(spineNode).children.Get(i);
        if (!IsPackageElement(child, u"itemref")) continue;
        const core::String* value = AttributeRef(*this, child, u"idref");
        const core::String& idref = value ? *value : none;
        if (!LookupManifestItem(idref, href, mediaType)) {
            core::ReportError(kUnknownSpineIdError, Status(), core::PutMessageArgument(idref, core::kSlotOneOff));
            return false;
        }
    }
    return true;
}

// Manifest.

uint32_t OpfReader::FindManifestNode(const core::String& id) {
    // Compact form has no nodes for its items, so the caller gets one that ItemNode makes on
    // demand.
    if (compact_) {
        const CompactEntry* entry = CompactItem(id);
        return entry ? ItemNode(CompactItemIndex(entry)) : kNoNode;
    }
    const ItemRecord* record = FindItemRecord(id);
    return !record || !IsValidHandle(record->node) ? kNoNode : record->node;
}

// Gives the text in the package's encoding: the text itself when it is in it already, else a
// conversion held in converted, which must live as long as the result is used. Null means that the
// text cannot be expressed in that encoding, so it cannot equal an id stored in it.
const core::String* OpfReader::InPackageCodePage(const core::String& text, core::String& converted) const {
    if (text.CodePage() == codePage && text.Kind() == core::CodePageKind(codePage)) return &text;
    converted = text;
    converted.SetSilent(true);
    return converted.ConvertToCodePage(codePage) ? &converted : nullptr;
}

const OpfReader::ItemRecord* OpfReader::FindItemRecord(const core::String& id) {
    if (idIndex.Empty()) return nullptr;
    core::String converted;
    const core::String* key = InPackageCodePage(id, converted);
    if (!key) return nullptr;
    const int32_t start = std::max(key->RangeStart(), 0);
    const int32_t end = std::min(key->RangeEnd(), key->Length());
    const std::string_view bytes(key->Buffer() ? key->Buffer() + start : "", size_t(std::max(end - start, 0)));
    if (idsFolded_) {
        // The one item of that folded id, if its id is these bytes.
        FoldKey(*key, foldScratch_);
        // At most one item has a given folded id, so a single find is enough. With an item "Ch1",
        // a request for "CH1" finds its record through "ch1" and is then turned down because the
        // bytes differ.
        const uint32_t* found = idIndex.Find(foldScratch_);
        if (!found || *found >= items_.size()) return nullptr;
        const ItemRecord& record = items_[*found];
        // UINT32_MAX marks a record whose id bytes were not stored, so there is nothing to
        // compare.
        if (record.idLength == UINT32_MAX ||
            std::string_view(itemIdBytes_.data() + record.idOffset, record.idLength) != bytes)
            return nullptr;
        return &record;
    }
    const uint32_t* found = idIndex.Find(bytes);
    return found && *found < items_.size() ? &items_[*found] : nullptr;
}

// Finds an item by its exact id, letter case included, and gives its href and type. The outputs
// are left alone when the id is unknown.
bool OpfReader::LookupManifestItem(const core::String& id, core::String& href, core::String& mediaType) {
    if (compact_) {
        const CompactEntry* entry = CompactItem(id);
        return entry && CompactAnswerItem(*entry, href, mediaType);
    }
    const ItemRecord* record = FindItemRecord(id);
    return record && AnswerItem(*record, href, mediaType);
}

bool OpfReader::AnswerItem(const ItemRecord& item, core::String& href, core::String& mediaType) {
    const ItemRecord* record = &item;
    if (!IsValidHandle(record->node)) return false;
    const uint32_t node = record->node;
    // Emptied first, so an item without an href or a type still answers true, with that output
    // empty.
    href.MakeEmpty();
    mediaType.MakeEmpty();
    static const char16_t* const kNames[2] = {u"href", u"media-type"};
    const core::String* values[2];
    const core::String* slots[kItemSlotCount];
    // Only the two slots that are needed are asked for, so a moved id or properties attribute does
    // not force the search by name.
    if (ItemTableCurrent() && ItemValues(*record, slots, 1u << kHrefSlot | 1u << kMediaTypeSlot)) {
        values[0] = slots[kHrefSlot];
        values[1] = slots[kMediaTypeSlot];
    } else {
        names::AttributeRefs(*this, node, kNames, values);
    }
    if (values[0]) {
        names::CopyValue(*values[0], href);
        DecodeItemPath(href);
    }
    if (values[1]) names::CopyValue(*values[1], mediaType);
    return true;
}

// Decides which manifest children have an index at all: items whose media-type is present and not
// empty. CountManifestItems and SlowManifestItem both go by it, and the table versions apply the
// same rule.
const core::String* OpfReader::CountedMediaType(uint32_t node) const {
    if (!IsPackageElement(node, u"item")) return nullptr;
    const core::String* mediaType = AttributeRef(*this, node, u"media-type");
    return mediaType && !mediaType->RangeIsEmpty() ? mediaType : nullptr;
}

bool OpfReader::TableManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) {
    const markup::XmlNode& manifest = NodeAt(manifestNode);
    uint32_t at = 0;
    int32_t count = 0;
    // SlowManifestItem moves this cursor too, but without setting cursorRecord_. The node and the
    // position are therefore compared with the record, and on a difference the walk starts at the
    // first record. Reading indexes upwards costs one step per item this way.
    if (cursorIndex >= 0 && index >= cursorIndex && cursorRecord_ < items_.size() &&
        items_[cursorRecord_].node == cursorNode && items_[cursorRecord_].position == cursorChild) {
        at = cursorRecord_;
        count = cursorIndex;
    }
    for (; at < items_.size(); ++at) {
        const ItemRecord& record = items_[at];
        const core::String* values[kItemSlotCount];
        // An item moved within the manifest or given other attributes
        // is read the slow way, from the start.
        if (manifest.children.Get(record.position) != record.node || !ItemValues(record, values)) {
            cursorIndex = -1;
            return SlowManifestItem(index, id, href, mediaType);
        }
        const core::String* type = values[kMediaTypeSlot];
        if (!type || type->RangeIsEmpty()) continue;
        if (count == index) {
            // An item without an href or an id leaves that output as the caller passed it.
            // ListManifestPaths empties href before each call for this reason.
            if (values[kHrefSlot]) {
                names::CopyValue(*values[kHrefSlot], href);
                DecodeItemPath(href);
            }
            if (values[kIdSlot]) names::CopyValue(*values[kIdSlot], id);
            names::CopyValue(*type, mediaType);
            cursorNode = record.node;
            cursorIndex = index;
            cursorChild = record.position;
            cursorRecord_ = at;
            return true;
        }
        ++count;
    }
    return false;
}

// Counts the typed items through the table. It returns -1 as soon as one record no longer fits the
// tree, and CountManifestItems then counts the nodes.
int32_t OpfReader::TableItemCount() {
    const markup::XmlNode& manifest = NodeAt(manifestNode);
    int32_t count = 0;
    for (const ItemRecord& record : items_) {
        const core::String* values[kItemSlotCount];
        if (manifest.children.Get(record.position) != record.node || !ItemValues(record, values, 1u << kMediaTypeSlot))
            return -1;
        const core::String* type = values[kMediaTypeSlot];
        if (type && !type->RangeIsEmpty()) ++count;
    }
    return count;
}

bool OpfReader::GetManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) {
    // Picks the form to read from. The index runs over the items with a media-type, not over the
    // manifest's children: with a typed, an untyped and a typed item, index 1 is the third one.
    if (manifestNode == 0 || index < 0) return false;
    if (compact_) return CompactManifestItem(index, id, href, mediaType);
    if (ItemTableCurrent()) return TableManifestItem(index, id, href, mediaType);
    return SlowManifestItem(index, id, href, mediaType);
}

// Reads the nodes themselves and so works whatever was edited. Its cursor holds the child position
// and the index of the last answer, and a request at or above that index goes on from there.
bool OpfReader::SlowManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) {
    const markup::XmlNode& manifest = NodeAt(manifestNode);
    uint32_t position = 0;
    int32_t count = 0;
    if (cursorIndex >= 0 && index >= cursorIndex && manifest.children.Get(cursorChild) == cursorNode &&
        cursorChild < manifest.children.Count()) {
        position = cursorChild;
        count = cursorIndex;
    }
    for (; position < manifest.children.Count(); ++position) {
        const uint32_t child = manifest.children.Get(position);
        const core::String* type = CountedMediaType(child);
        if (!type) continue;
        if (count == index) {
            static const char16_t* const kNames[2] = {u"href", u"id"};
            const core::String* values[2];
            names::AttributeRefs(*this, child, kNames, values);
            if (values[0]) {
                names::CopyValue(*values[0], href);
                DecodeItemPath(href);
            }
            if (values[1]) names::CopyValue(*values[1], id);
            names::CopyValue(*type, mediaType);
            cursorNode = child;
            cursorIndex = index;
            cursorChild = position;
            return true;
        }
        ++count;
    }
    return false;
}

int32_t OpfReader::CountManifestItems() {
    // The items with a non-empty "media-type" (the request
    // item[@media-type!=''] from the manifest), counted the way
    // GetManifestItem counts them, so that every index below the count
    // names an item.
    if (manifestNode == 0) return 0;
    if (compact_) return CompactItemCount();
    if (ItemTableCurrent()) {
        const int32_t counted = TableItemCount();
        if (counted >= 0) return counted;
    }
    int32_t count = 0;
    const markup::XmlNode& manifest = NodeAt(manifestNode);
    for (uint32_t i = 0; i < manifest.children.Count(); ++i)
        if (CountedMediaType(manifest.children.Get(i))) ++count;
    return count;
}

// Compares the item's "type" attribute, not its "media-type", and gives the first match. The
// result is a node handle in both forms, with kNoNode for no match; the outputs change only on a
// match.
uint32_t OpfReader::FindManifestItemByType(const core::String& type, core::String& mediaType, core::String& href) {
    if (manifestNode == 0) return kNoNode;
    core::String value;
    if (compact_) {
        const std::vector<CompactEntry>& items = compactLists_[kManifestList];
        for (uint32_t i = 0; i < items.size(); ++i) {
            if (!CompactValue(items[i], u"type", value) || !value.Equals(type, false, false)) continue;
            mediaType.MakeEmpty();
            CompactValue(items[i], u"media-type", mediaType);
            href.MakeEmpty();
            if (CompactValue(items[i], u"href", href)) DecodeItemPath(href);
            return ItemNode(i);
        }
        return kNoNode;
    }
    for (uint32_t i = 0; i < NodeAt(manifestNode).children.Count(); ++i) {
        const uint32_t child = NodeAt(manifestNode).children.Get(i);
        if (!IsPackageElement(child, u"item")) continue;
        if (!AttributeText(*this, child, u"type", value) || !value.Equals(type, false, false)) continue;
        mediaType.MakeEmpty();
        AttributeText(*this, child, u"media-type", mediaType);
        href.MakeEmpty();
        if (AttributeText(*this, child, u"href", href)) DecodeItemPath(href);
        return child;
    }
    return kNoNode;
}

// Whether lookups here may skip the virtual methods. A derived class could override them, so only
// an object of exactly this class answers true. A class that can vouch for itself overrides this
// method, as OpfPackage does while its engine has no products.
bool OpfReader::ManifestAnswersAreOwn() const { return typeid(*this) == typeid(OpfReader); }

namespace {

// Whether a listing of resources (or of ASP pages) takes an item of the
// media type.
bool ListsType(const core::String& mediaType, bool aspPages) {
    if (aspPages) return IsAscii(mediaType, u"text/asp");
    // A resource is anything typed outside "text/" and "application/": "image/png" is listed,
    // "text/css" and "application/xhtml+xml" are not.
    return !(StartsWithAscii(mediaType, u"text/") || StartsWithAscii(mediaType, u"application/") ||
             mediaType.IsBlank());
}

// Appends the href, trimmed and resolved against the package's folder, and
// the media type; nothing for an empty href. False when a list cannot grow.
bool ListPath(const core::String& base, core::String& href, const core::String& mediaType,
              core::Storage<core::String>* paths, core::Storage<core::String>* mediaTypes) {
    Trim(href);
    // An item without a usable href is left out, which is no failure; false is kept for a list
    // that cannot grow.
    if (href.IsEmpty()) return true;
    core::String path(href);
    path.SetSilent(true);
    path.ToUtf16();
    base.ResolvePath(path, true);
    path.SelectAll();
    if (paths->PushBack(path) < 0) return false;
    // Path and type are added one after the other, so entry n of one list belongs to entry n of
    // the other.
    return !mediaTypes || mediaTypes->PushBack(mediaType) >= 0;
}

}  // namespace

bool OpfReader::ListManifestPaths(core::Storage<core::String>* paths, core::Storage<core::String>* mediaTypes,
                                  bool aspPages) {
    core::String base(packagePath);
    base.SetSilent(true);
    base.ToUtf16();
    core::String id, href, mediaType;
    // The manifest as this reader answers it, from a table in order: the
    // items are read straight from it, and only the href of an item whose
    // type is listed is copied. An item whose attributes moved sends the
    // whole listing the usual way, as GetManifestItem would go.
    if (ManifestAnswersAreOwn() && ItemTableInOrder()) {
        // The sizes before the fast pass, to which both lists are cut back if that pass has to be
        // given up.
        const uint32_t pathCount = paths->Size(), typeCount = mediaTypes ? mediaTypes->Size() : 0;
        bool whole = true;
        for (const ItemRecord& record : items_) {
            const core::String* values[kItemSlotCount];
            if (!ItemValues(record, values, 1u << kHrefSlot | 1u << kMediaTypeSlot)) {
                whole = false;
                break;
            }
            const core::String* type = values[kMediaTypeSlot];
            if (!type || type->RangeIsEmpty()) continue;
            // Only the type of a listed item is copied (a type of the whole
            // text answers as its copy would).
            const bool whole = type->RangeStart() == 0 && type->RangeEnd() == type->Length();
            if (whole && !ListsType(*type, aspPages)) continue;
            names::CopyValue(*type, mediaType);
            if (!whole && !ListsType(mediaType, aspPages)) continue;
            href.MakeEmpty();
            if (values[kHrefSlot]) {
                names::CopyValue(*values[kHrefSlot], href);
                DecodeItemPath(href);
            }
            if (!ListPath(base, href, mediaType, paths, mediaTypes)) return false;
        }
        if (whole) return true;
        // Part of the items may have been listed already. Without the cut the usual way below
        // would list them twice.
        paths->SetSize(pathCount);
        if (mediaTypes) mediaTypes->SetSize(typeCount);
    }
    // Goes through the virtual methods, so the products that a derived class adds to the manifest
    // are listed too.
    const int32_t count = CountManifestItems();
    for (int32_t index = 0; index < count; ++index) {
        href.MakeEmpty();
        if (!GetManifestItem(index, id, href, mediaType)) continue;
        if (!ListsType(mediaType, aspPages)) continue;
        if (!ListPath(base, href, mediaType, paths, mediaTypes)) return false;
    }
    return true;
}

bool OpfReader::ListResourceFiles(core::Storage<core::String>& paths, core::Storage<core::String>& mediaTypes) {
    paths.Clear();
    mediaTypes.Clear();
    return ListManifestPaths(&paths, &mediaTypes, false);
}

bool OpfReader::ListAspPages(core::Storage<core::String>& paths) {
    paths.Clear();
    return ListManifestPaths(&paths, nullptr, true);
}

// Spine.

int32_t OpfReader::CountSpineItems() {
    if (spineNode == 0 || manifestNode == 0) return 0;
    if (compact_) return int32_t(compactLists_[kSpineList].size());
    int32_t count = 0;
    const markup::XmlNode& spine = NodeAt(spineNode);
    for (uint32_t i = 0; i < spine.children.Count(); ++i)
        if (IsPackageElement(spine.children.Get(i), u"itemref")) ++count;
    return count;
}

// Gives the spine entry at or after the cursor and moves the cursor behind it. Start at 0 and pass
// the same variable back; it is a child position in tree form and a list index in compact form, so
// it should not be read as an entry number. False comes at the end of the spine and also for an
// idref that no item answers, in which case the cursor has moved on.
bool OpfReader::GetSpineItem(int32_t& cursor, core::String& href, core::String& mediaType, core::String* idref,
                             core::String* linear) {
    if (spineNode == 0 || manifestNode == 0) return false;
    if (compact_) return CompactSpineItem(cursor, href, mediaType, idref, linear);
    if (cursor < 0) cursor = 0;
    if (SpineTableCurrent()) {
        bool answered = false;
        // Two results are needed here: the return value is the answer itself, and answered says
        // whether the table could give one. Without it, the end of the spine would look like a
        // stale record and be walked again.
        const bool found = TableSpineItem(cursor, href, mediaType, idref, linear, answered);
        if (answered) return found;
    }
    const markup::XmlNode& spine = NodeAt(spineNode);
    while (uint32_t(cursor) < spine.children.Count() && !IsPackageElement(spine.children.Get(uint32_t(cursor)), u"itemref"))
        ++cursor;
    if (uint32_t(cursor) >= spine.children.Count()) return false;
    const uint32_t itemref = spine.children.Get(uint32_t(cursor));
    ++cursor;
    const core::String* value = AttributeRef(*this, itemref, u"idref");
    core::String none;
    // An itemref without an idref is looked up as "", just as CheckSpineIds does it.
    if (!value) {
        none = core::String(u"");
        value = &none;
    }
    const core::String& id = *value;
    if (idref) names::CopyValue(id, *idref);
    if (linear && !AttributeText(*this, itemref, u"linear", *linear)) linear->MakeEmpty();
    return LookupManifestItem(id, href, mediaType);
}

// Appends the record of the itemref at that child position; item is its place in items_, or
// UINT32_MAX when it is not known. Calls have to come in rising order of position, because
// TableSpineItem searches the records by halving.
void OpfReader::AddSpineRecord(uint32_t position, uint32_t item) {
    SpineRecord record;
    record.node = NodeAt(spineNode).children.Get(position);
    record.position = position;
    record.item = item;
    const markup::XmlNode& element = NodeAt(record.node);
    record.childCount = element.children.Count();
    // The first attribute of each name, as the lookups by name find it.
    for (uint32_t a = 0; a < element.children.Count(); ++a) {
        const uint32_t attribute = element.children.Get(a);
        if (!IsValidHandle(attribute)) continue;
        const markup::XmlNode& node = NodeAt(attribute);
        if (node.kind != markup::kAttributeNode) continue;
        if (record.idref == kNoNode && IsAscii(node.name, u"idref")) {
            record.idref = attribute;
            record.idrefPlace = a;
        } else if (record.linear == kNoNode && IsAscii(node.name, u"linear")) {
            record.linear = attribute;
            record.linearPlace = a;
        }
        if (record.idref != kNoNode && record.linear != kNoNode) break;
    }
    spine_.push_back(record);
}

// Compares the stamps taken when the table was finished. A stamp of 0 stands for no table. An
// itemref moved within the spine keeps all these counts, so TableSpineItem checks each record's
// place as well.
bool OpfReader::SpineTableCurrent() const {
    return spineTableNodeCount_ != 0 && spineTableNodeCount_ == NodeCount() && spineTableSpine_ == spineNode &&
           spineNode != 0 && IsValidHandle(spineNode) && NodeAt(spineNode).children.Count() == spineTableChildCount_;
}

bool OpfReader::TableSpineItem(int32_t& cursor, core::String& href, core::String& mediaType, core::String* idref,
                               core::String* linear, bool& answered) {
    answered = false;
    const markup::XmlNode& spine = NodeAt(spineNode);
    const uint32_t from = uint32_t(cursor);
    // The first entry at or after the cursor: usually the one after the
    // entry answered last.
    size_t k = spineCursor_;
    // The remembered entry is right when it lies at or after the cursor and the one before it lies
    // in front of the cursor. With records at positions 1, 3 and 5 and a cursor of 2 that is the
    // record at 3; after it the cursor is 4 and the remembered entry is the one at 5.
    if (!(k < spine_.size() && spine_[k].position >= from && (k == 0 || spine_[k - 1].position < from))) {
        k = size_t(std::lower_bound(spine_.begin(), spine_.end(), from,
                                    [](const SpineRecord& record, uint32_t at) { return record.position < at; }) -
                   spine_.begin());
    }
    if (k == spine_.size()) {
        answered = true;
        // The cursor ends behind the last child, where the walk over the nodes would leave it too.
        cursor = int32_t(std::max(from, spine.children.Count()));
        return false;
    }
    const SpineRecord& record = spine_[k];
    // The record does not fit the tree any more. answered is still false, so GetSpineItem walks
    // the nodes, and the cursor has not been touched.
    if (spine.children.Get(record.position) != record.node || !IsValidHandle(record.node)) return false;
    const markup::XmlNode& element = NodeAt(record.node);
    if (element.children.Count() != record.childCount) return false;
    for (const auto& [attribute, place] : {std::pair(record.idref, record.idrefPlace), std::pair(record.linear, record.linearPlace)}) {
        if (attribute == kNoNode) continue;
        if (element.children.Get(place) != attribute || !IsValidHandle(attribute) ||
            NodeAt(attribute).kind != markup::kAttributeNode)
            return false;
    }
    answered = true;
    // Moved before the lookup, so that an unknown idref does not hold a loop at the same entry.
    cursor = int32_t(record.position + 1);
    spineCursor_ = uint32_t(k + 1);
    core::String none;
    const core::String* value = nullptr;
    if (record.idref != kNoNode) {
        value = &NodeAt(record.idref).text;
    } else {
        none = core::String(u"");
        value = &none;
    }
    if (idref) names::CopyValue(*value, *idref);
    if (linear) {
        if (record.linear != kNoNode)
            names::CopyValue(NodeAt(record.linear).text, *linear);
        else
            linear->MakeEmpty();
    }
    // The item found when the table was made, while the index and the
    // idref are as they were and the manifest answers are the reader's own.
    if (record.idref != kNoNode && record.item < items_.size() && idsFolded_ &&
        spineTableGeneration_ == indexGeneration_ && value->CodePage() == codePage &&
        value->Kind() == core::CodePageKind(codePage) && ManifestAnswersAreOwn()) {
        // The bytes are compared once more because the idref's text may have been edited in place,
        // which changes no count and no handle.
        const ItemRecord& item = items_[record.item];
        if (item.idLength != UINT32_MAX &&
            std::string_view(itemIdBytes_.data() + item.idOffset, item.idLength) == ValueBytes(*value))
            return AnswerItem(item, href, mediaType);
    }
    return LookupManifestItem(*value, href, mediaType);
}

// Moves the first itemref with that idref behind the last child of the spine. The node counts stay
// the same, so the spine table still looks current, but records whose place changed are noticed in
// TableSpineItem and read from the nodes.
bool OpfReader::MoveSpineItemToEnd(const core::String& id) {
    if (spineNode == 0) return false;
    if (compact_) return CompactMoveSpineItemToEnd(id);
    core::String idref;
    const markup::XmlNode& spine = NodeAt(spineNode);
    for (uint32_t i = 0; i < spine.children.Count(); ++i) {
        const uint32_t child = spine.children.Get(i);
        if (!IsPackageElement(child, u"itemref")) continue;
        if (AttributeText(*this, child, u"idref", idref) && idref.Equals(id, false, false))
            return MoveNode(child, spineNode);
    }
    return false;
}

// The spine element itself may carry an attribute that holds an item's id. The attribute gives the
// id and the normal lookup gives the href, so an id that names no item ends in false.
bool OpfReader::GetSpineAttributeItem(const core::String& attributeName, core::String& href) {
    if (spineNode == 0 || manifestNode == 0) return false;
    core::String id, mediaType;
    if (!GetAttributeValue(spineNode, attributeName, id, true)) return false;
    return LookupManifestItem(id, href, mediaType);
}

bool OpfReader::GetPageMapItem(core::String& href) { return GetSpineAttributeItem(core::String(u"page-map"), href); }

bool OpfReader::GetTocItem(core::String& href) { return GetSpineAttributeItem(core::String(u"toc"), href); }

// The first item whose "properties" hold the word decides. If that item has no href the answer is
// false, and later items are not tried.
bool OpfReader::GetItemWithProperty(const char16_t* word, core::String& href) {
    if (manifestNode == 0) return false;
    core::String properties;
    if (compact_) {
        for (const CompactEntry& item : compactLists_[kManifestList]) {
            if (!CompactValue(item, u"properties", properties) || !core::HoldsWordNoCase(properties, word)) continue;
            href.MakeEmpty();
            if (!CompactValue(item, u"href", href)) return false;
            DecodeItemPath(href);
            return true;
        }
        return false;
    }
    for (uint32_t i = 0; i < NodeAt(manifestNode).children.Count(); ++i) {
        const uint32_t child = NodeAt(manifestNode).children.Get(i);
        if (!IsPackageElement(child, u"item")) continue;
        if (!AttributeText(*this, child, u"properties", properties) || !core::HoldsWordNoCase(properties, word)) {
            continue;
        }
        href.MakeEmpty();
        if (!AttributeText(*this, child, u"href", href)) return false;
        DecodeItemPath(href);
        return true;
    }
    return false;
}

// Adds a pair of href and title for each audio item, in spine order. The loop ends when
// GetSpineItem first returns false. The list is not emptied before, so the result tells whether it
// holds anything, earlier entries included.
bool OpfReader::ListSpineAudio(core::Storage<core::StringPair>& list) {
    core::String href, mediaType, idref;
    for (int32_t cursor = 0; GetSpineItem(cursor, href, mediaType, &idref);) {
        if (!mediaType.StartsWithNoCase(u"audio/")) continue;
        core::StringPair* pair = list.AppendSlot();
        if (!pair) return list.Size() > 0;
        pair->first = href;
        pair->first.SelectAll();
        if (compact_) {
            const CompactEntry* item = CompactItem(idref);
            // The title comes from the item, so the item is found again through the idref. In
            // compact form it is read from the entry, which avoids making a node for it.
            if (item && CompactValue(*item, u"title", pair->second)) {
                Unescape(pair->second);
                continue;
            }
        } else {
            const uint32_t item = FindManifestNode(idref);
            if (item != kNoNode && AttributeUnescaped(*this, item, u"title", pair->second)) continue;
        }
        // The file name without its folder and extension.
        const std::u16string name = FileTitle(href);
        pair->second = core::String(name.c_str());
        pair->second.SelectAll();
    }
    return list.Size() > 0;
}

// Guide.

int32_t OpfReader::CountGuideReferences() {
    if (guideNode == 0) return 0;
    if (compact_) return int32_t(compactLists_[kGuideList].size());
    int32_t count = 0;
    const markup::XmlNode& guide = NodeAt(guideNode);
    for (uint32_t i = 0; i < guide.children.Count(); ++i)
        if (IsPackageElement(guide.children.Get(i), u"reference")) ++count;
    return count;
}

// Gives the reference with that index, counting only "reference" elements. Attributes that are
// missing come back empty, so nothing of an earlier call shows through.
bool OpfReader::GetGuideReference(int32_t index, core::String& title, core::String& href, core::String& type,
                                  core::String& onclick) {
    if (guideNode == 0 || index < 0) return false;
    if (compact_) return CompactGuideReference(index, title, href, type, onclick);
    uint32_t start = 0;
    int32_t count = 0;
    ResumeAt(guideCursor_, guideNode, index, start, count);
    const markup::XmlNode& guide = NodeAt(guideNode);
    for (uint32_t i = start; i < guide.children.Count(); ++i) {
        const uint32_t child = guide.children.Get(i);
        if (!IsPackageElement(child, u"reference")) continue;
        // The count rises with every reference passed, wanted or not, so at this point it equals
        // the number of references before the child.
        if (count++ != index) continue;
        guideCursor_ = ChildCursor{guideNode, child, i, index};
        title.MakeEmpty();
        href.MakeEmpty();
        type.MakeEmpty();
        onclick.MakeEmpty();
        AttributeUnescaped(*this, child, u"title", title);
        // The XML escapes have to go first, since they wrap the URL text. The fragment is kept
        // here, unlike for a manifest item: "ch1.xhtml#start" may point into a document.
        if (AttributeUnescaped(*this, child, u"href", href)) DecodePath(href);
        AttributeUnescaped(*this, child, u"type", type);
        AttributeUnescaped(*this, child, u"onclick", onclick);
        return true;
    }
    return false;
}

// Metadata.

uint32_t OpfReader::MetadataSection(const core::String& prefix) const {
    // Only the prefix "dc" leads to the Dublin Core section. Any other prefix, the empty one
    // included, leads to "x-metadata", and a package without that section then has no match.
    return prefix.EqualsNoCase(u"dc") ? dcMetadataNode : xMetadataNode;
}

// Finds the given occurrence of an element in the section its prefix selects. The attribute name
// and value narrow the search when they are given: a name alone asks only that the attribute
// exists, and with a value its unescaped text has to match. The answer is the element's inner
// text, decoded and trimmed.
bool OpfReader::FindMetadataText(const core::String& name, core::String& out, const core::String& prefix,
                                 int32_t occurrence, const core::String* attributeName,
                                 const core::String* attributeValue, bool checkPrefix) {
    const uint32_t section = MetadataSection(prefix);
    if (section == 0 || occurrence < 0) return false;
    std::u16string query = MetadataQuery(0, name, prefix, attributeName, attributeValue, checkPrefix);
    uint32_t start = 0;
    int32_t count = 0;
    // The count in the cursor is a count of matches for one particular request. It is used only
    // when the key shows the same request again.
    if (query == metadataQuery_) ResumeAt(metadataCursor_, section, occurrence, start, count);
    core::String value;
    for (uint32_t i = start; i < NodeAt(section).children.Count(); ++i) {
        const uint32_t child = NodeAt(section).children.Get(i);
        if (!IsValidHandle(child)) continue;
        const markup::XmlNode& element = NodeAt(child);
        if (element.kind != markup::kElementNode || !element.text.Equals(name, false, false)) continue;
        if (checkPrefix) {
            const core::String* own = Namespaces().PairPrefix(element.namespacePair);
            // An element without a prefix matches only a request for the empty prefix.
            if (own ? !own->Equals(prefix, false, false) : !prefix.RangeIsEmpty()) continue;
        }
        if (attributeName) {
            if (!GetAttributeValue(child, *attributeName, value, false)) continue;
            Unescape(value);
            if (attributeValue && !value.Equals(*attributeValue, false, false)) continue;
        }
        if (count++ != occurrence) continue;
        metadataCursor_ = ChildCursor{section, child, i, occurrence};
        metadataQuery_.swap(query);
        // Shown as written: character references decoded with the escapes.
        if (GetInnerText(child, out, -1, false)) {
            core::DecodeXmlText(out);
        } else {
            // An element without inner text is still a match: the call returns true with an empty
            // text.
            out.MakeEmpty();
        }
        Trim(out);
        return true;
    }
    return false;
}

bool OpfReader::GetMetadataText(const core::String& name, core::String& out) {
    return FindMetadataText(name, out, core::String(), 0, nullptr, nullptr, false);
}

bool OpfReader::GetMetadataTextWhere(const core::String& prefix, const core::String& name, core::String& out,
                                     int32_t occurrence, const core::String* attributeName,
                                     const core::String* attributeValue) {
    return FindMetadataText(name, out, prefix, occurrence, attributeName, attributeValue, true);
}

// Works like FindMetadataText but gives an attribute's value. Elements that lack the attribute are
// not counted as occurrences. The prefix only selects the section here and is not compared with
// the elements' own.
bool OpfReader::FindMetadataAttribute(const core::String& prefix, const core::String& elementName,
                                      const core::String& attributeName, core::String& out, int32_t occurrence) {
    const uint32_t section = MetadataSection(prefix);
    if (section == 0 || occurrence < 0) return false;
    // Kind 1 keeps this request's key apart from a text request with the same names, as both store
    // their place in the one cursor.
    std::u16string query = MetadataQuery(1, elementName, prefix, &attributeName, nullptr, false);
    uint32_t start = 0;
    int32_t count = 0;
    if (query == metadataQuery_) ResumeAt(metadataCursor_, section, occurrence, start, count);
    core::String value;
    for (uint32_t i = start; i < NodeAt(section).children.Count(); ++i) {
        const uint32_t child = NodeAt(section).children.Get(i);
        if (!IsValidHandle(child)) continue;
        const markup::XmlNode& element = NodeAt(child);
        if (element.kind != markup::kElementNode || !element.text.Equals(elementName, false, false)) continue;
        if (!GetAttributeValue(child, attributeName, value, false)) continue;
        if (count++ != occurrence) continue;
        metadataCursor_ = ChildCursor{section, child, i, occurrence};
        metadataQuery_.swap(query);
        Unescape(value);
        out = value;
        out.SelectAll();
        return true;
    }
    return false;
}

bool OpfReader::GetMetadataAttribute(const core::String& prefix, const core::String& elementName,
                                     const core::String& attributeName, core::String& out, int32_t occurrence) {
    return FindMetadataAttribute(prefix, elementName, attributeName, out, occurrence);
}

bool OpfReader::GetFirstMetadataAttribute(const core::String& elementName, const core::String& attributeName,
                                          core::String& out) {
    // The empty prefix selects "x-metadata", so this finds nothing in a package without that
    // section.
    return FindMetadataAttribute(core::String(), elementName, attributeName, out, 0);
}

// Reads the "content" of the first "meta" child of the metadata section whose "name" matches. A
// match without a "content" attribute still returns true and leaves out as it was.
bool OpfReader::GetMetaContent(const core::String& name, core::String& out) {
    if (metadataNode == 0) return false;
    core::String value;
    for (uint32_t i = 0; i < NodeAt(metadataNode).children.Count(); ++i) {
        const uint32_t child = NodeAt(metadataNode).children.Get(i);
        if (!IsPackageElement(child, u"meta")) continue;
        if (!AttributeUnescaped(*this, child, u"name", value) || !value.Equals(name, false, false)) continue;
        AttributeUnescaped(*this, child, u"content", out);
        return true;
    }
    return false;
}

}  // namespace package

// Compact lists.

namespace package {

namespace {

// The section elements and their entries' names, in CompactList order.
constexpr const char16_t* kSectionNames[] = {u"manifest", u"spine", u"guide"};
// The two arrays go together by index, and both follow the CompactList values; TakeLastEntry uses
// one list number for the section and for its entries.
constexpr const char16_t* kEntryNames[] = {u"item", u"itemref", u"reference"};
// A value's source slot before the first value was seen.
constexpr int32_t kNoSlotYet = INT32_MIN;

}  // namespace

// Drops the guide in compact form and packs the values of the other lists into new arrays.
// Afterwards guideNode is 0, so the guide answers as if the package had none. In tree form nothing
// happens.
void OpfReader::ReleaseGuideList() {
    if (!compact_) return;
    std::vector<CompactEntry>().swap(compactLists_[kGuideList]);
    guideNode = 0;
    // The guide's values are most of the arena when the guide is long: the
    // arena keeps those of the other lists only.
    std::vector<CompactAttribute> attributes;
    std::string bytes;
    // The loop covers the lists before the guide, which relies on the guide being the last one.
    for (int32_t list = 0; list < kGuideList; ++list) {
        for (CompactEntry& entry : compactLists_[list]) {
            const uint32_t first = uint32_t(attributes.size());
            for (uint32_t k = 0; k < entry.count; ++k) {
                CompactAttribute attribute = compactAttributes_[entry.first + k];
                // An empty value has its code page and its source slot in offset and length, not a
                // place in the bytes, so those fields must not be changed.
                if (!(attribute.name & kEmptyValue)) {
                    const std::string_view value = CompactBytes(attribute);
                    attribute.offset = uint32_t(bytes.size());
                    bytes.append(value.data(), value.size());
                }
                attributes.push_back(attribute);
            }
            // Set only after the inner loop, which still needs the old start to read the old
            // array.
            entry.first = first;
        }
    }
    attributes.shrink_to_fit();
    bytes.shrink_to_fit();
    compactAttributes_.swap(attributes);
    compactBytes_.swap(bytes);
}

OpfReader::CompactList OpfReader::ListOfSection(uint32_t node) const {
    if (!IsValidHandle(node) || NodeAt(node).kind != markup::kElementNode || !MayBeSectionName(NodeAt(node).text))
        return kListCount;
    for (int32_t list = 0; list < kListCount; ++list)
        if (IsPackageElement(node, kSectionNames[list])) return CompactList(list);
    return kListCount;
}

// Parses the file while taking finished manifest, spine and guide entries out of the tree into the
// lists, so that the tree stays small. If the result cannot stand for the full tree, the lists are
// thrown away and the text is parsed a second time into nodes. Either way the caller gets a loaded
// package; compact_ tells which form it has.
bool OpfReader::LoadCompact(const core::String& path) {
    core::TextScanner text;
    codePage = ReadMarkupFile(path, text, false);
    if (codePage == -1) return false;
    compactSlot_ = kNoSlotYet;
    entrySection_ = 0;
    compactLoading_ = true;
    SetNodeAddingCalls(true);
    SetMode(markup::kParseFull);
    Parse(text);
    SetNodeAddingCalls(false);
    // The last entry of the section read last has had no node after it.
    if (entrySection_ != 0) TakeLastEntry(entrySection_);
    compactLoading_ = false;
    if (Status().lastError != 0) return false;
    if (CompactTreeSound()) {
        compact_ = true;
        // The tables stay as long as the package: no room kept for growth.
        compactAttributes_.shrink_to_fit();
        compactBytes_.shrink_to_fit();
        for (std::vector<CompactEntry>& list : compactLists_) list.shrink_to_fit();
        return true;
    }
    // Read whole: the same parse again, quietly, since its reports were
    // given by the first.
    const core::ReportStatus reported = Status();
    for (std::vector<CompactEntry>& list : compactLists_) list.clear();
    compactAttributes_.clear();
    compactBytes_.clear();
    idIndex.Clear();
    // The lists, the index and the nodes of the first parse all have to go, or the second parse
    // would add to them. compactLoading_ is false by now, so no entry is taken out this time.
    ClearNodes();
    Status().silent = true;
    text.Rewind();
    SetMode(markup::kParseFull);
    Parse(text);
    // Puts back the status of the first parse, the silent flag with it, so the second one leaves
    // no trace in the result.
    Status() = reported;
    return Status().lastError == 0;
}

// Called while parsing, before a node is added under the parent. A new node in a section means
// that the section's former last child is complete, so that child is taken first. A node elsewhere
// may mean that the section itself has ended, and then its last entry is taken too.
void OpfReader::NodeAdding(uint32_t parent, int32_t) {
    if (!compactLoading_) return;
    if (entrySection_ != 0 && entrySection_ != parent) TakeLastEntry(entrySection_);
    if (ListOfSection(parent) == kListCount) return;
    TakeLastEntry(parent);
    entrySection_ = parent;
}

// Moves the last child of a section from the tree into its list, when it is a finished entry that
// the lists can hold. Whatever cannot be moved stays in the tree, where CompactTreeSound finds it
// and has the package read whole.
void OpfReader::TakeLastEntry(uint32_t section) {
    const CompactList list = ListOfSection(section);
    if (list == kListCount) return;
    const markup::ChildList& children = NodeAt(section).children;
    if (children.Count() == 0) return;
    const uint32_t last = children.Get(children.Count() - 1);
    if (!IsValidHandle(last)) return;
    const markup::XmlNode& node = NodeAt(last);
    // What lies between the entries is read by no one.
    if (node.kind == markup::kTextNode || node.kind == markup::kDirectiveNode) {
        DropLastSubtree(last);
        return;
    }
    // This is also reached while an entry's own attributes are being added. The entry is not
    // closed then, and taking it would lose the attributes that follow.
    if (node.kind != markup::kElementNode || !node.closed || !IsPackageElement(last, kEntryNames[list])) return;
    const size_t attributes = compactAttributes_.size(), bytes = compactBytes_.size();
    if (!TabulateEntry(list, last)) return;
    // A node that stays in the tree must not be in the list as well, so the entry, its attributes
    // and its bytes are taken back to the sizes noted before.
    if (!DropLastSubtree(last)) {
        compactLists_[list].pop_back();
        compactAttributes_.resize(attributes);
        compactBytes_.resize(bytes);
    }
}

// Gives a number to each attribute name, so that an entry stores a number instead of text. Names
// are told apart by encoding and exact bytes: "id" and "ID" get two numbers, and CompactFind
// ignores the case when it compares. UINT32_MAX means that 64 names are in use and this one is
// new.
uint32_t OpfReader::InternName(const core::String& name) {
    // Few names recur: a short search finds them.
    const std::string_view bytes = ValueBytes(name);
    for (uint32_t k = 0; k < compactNames_.size() && k < 64; ++k) {
        const core::String& known = compactNames_[k];
        if (known.CodePage() == name.CodePage() && known.Kind() == name.Kind() && ValueBytes(known) == bytes) return k;
    }
    // A package of many names is read whole.
    if (compactNames_.size() >= 64) return UINT32_MAX;
    core::String copy;
    names::CopyValue(name, copy);
    compactNames_.push_back(copy);
    return uint32_t(compactNames_.size() - 1);
}

// Copies an element's attributes into the arena and adds an entry to the list. On failure both
// arrays return to their former sizes and the element is left to the tree. An entry with anything
// but attributes in it fails, as the lists have no room for children.
bool OpfReader::TabulateEntry(CompactList list, uint32_t element) {
    const markup::XmlNode& node = NodeAt(element);
    CompactEntry entry;
    entry.first = uint32_t(compactAttributes_.size());
    const size_t bytesBefore = compactBytes_.size();
    const int32_t kind = core::CodePageKind(codePage);
    const auto fail = [&]() {
        compactAttributes_.resize(entry.first);
        compactBytes_.resize(bytesBefore);
        return false;
    };
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        const uint32_t child = node.children.Get(i);
        if (!IsValidHandle(child) || NodeAt(child).kind != markup::kAttributeNode) return fail();
        const markup::XmlNode& attribute = NodeAt(child);
        // The build engine's vocabulary needs the items as nodes.
        if (list == kManifestList && (IsAscii(attribute.name, u"plugin-id") || IsAscii(attribute.name, u"process-id")))
            return fail();
        CompactAttribute value;
        value.name = InternName(attribute.name);
        if (value.name == UINT32_MAX) return fail();
        const core::String& text = attribute.text;
        const std::string_view bytes = ValueBytes(text);
        if (bytes.empty()) {
            // An empty value keeps the code page and source of its own.
            value.name |= kEmptyValue;
            value.offset = uint32_t(text.CodePage());
            value.length = uint32_t(text.SourceNameSlot());
        } else {
            if (compactSlot_ == kNoSlotYet) compactSlot_ = text.SourceNameSlot();
            // The arena stores bare bytes. CopyCompact gives every non-empty value the same code
            // page and source slot, so a value that differs in one of them cannot be kept. The
            // last test keeps offsets within 32 bits.
            if (text.SourceNameSlot() != compactSlot_ || text.CodePage() != codePage || text.Kind() != kind ||
                compactBytes_.size() + bytes.size() > UINT32_MAX)
                return fail();
            value.offset = uint32_t(compactBytes_.size());
            value.length = uint32_t(bytes.size());
            compactBytes_.append(bytes.data(), bytes.size());
        }
        compactAttributes_.push_back(value);
    }
    entry.count = uint32_t(compactAttributes_.size() - entry.first);
    compactLists_[list].push_back(entry);
    return true;
}

// Decides whether lists plus the remaining tree say the same as the full tree. It refuses a
// collection, a second section of one kind, a section with an element left in it, and a list whose
// section is gone. Finally it requires ids that are plain and not shared.
bool OpfReader::CompactTreeSound() {
    uint32_t seen[kListCount] = {0, 0, 0};
    for (uint32_t node = 1; node < NodeCount(); ++node) {
        const markup::XmlNode& record = NodeAt(node);
        if (record.kind != markup::kElementNode || !MayBeSectionName(record.text)) continue;
        if (IsPackageElement(node, u"collection")) return false;
        const CompactList list = ListOfSection(node);
        if (list == kListCount) continue;
        if (++seen[list] > 1) return false;
        // An element still here was not tabulated, so the list lacks an entry and the order of the
        // rest cannot be told from it.
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            if (IsValidHandle(child) && NodeAt(child).kind == markup::kElementNode) return false;
        }
    }
    for (int32_t list = 0; list < kListCount; ++list)
        if (seen[list] == 0 && !compactLists_[list].empty()) return false;
    // Ids that two items share, or that the build engine would read as
    // other text, are for the engine to judge on the nodes.
    idIndex.Clear();
    const std::vector<CompactEntry>& items = compactLists_[kManifestList];
    idIndex.Reserve(items.size() + 1, items.size() * 8);
    core::String id;
    for (uint32_t i = 0; i < items.size(); ++i) {
        const CompactAttribute* value = CompactFind(items[i], u"id");
        if (!value) continue;
        CopyCompact(*value, id);
        if (!IsPlainId(id) || !idIndex.Insert(CompactBytes(*value), i)) {
            // The index is partly filled at this point and refers to entries that are about to be
            // dropped.
            idIndex.Clear();
            return false;
        }
    }
    return true;
}

// The view points into compactBytes_ and ends when bytes are added to it or ReleaseGuideList packs
// it.
std::string_view OpfReader::CompactBytes(const CompactAttribute& attribute) const {
    if (attribute.name & kEmptyValue) return std::string_view();
    return std::string_view(compactBytes_.data() + attribute.offset, attribute.length);
}

// Gives the first attribute with that name, ASCII case ignored, as the search over nodes does. The
// pointer leads into compactAttributes_, so adding an attribute may invalidate it.
const OpfReader::CompactAttribute* OpfReader::CompactFind(const CompactEntry& entry, const char16_t* name) const {
    for (uint32_t k = 0; k < entry.count; ++k) {
        const CompactAttribute& attribute = compactAttributes_[entry.first + k];
        if (IsAscii(compactNames_[attribute.name & ~kEmptyValue], name)) return &attribute;
    }
    return nullptr;
}

void OpfReader::CopyCompact(const CompactAttribute& attribute, core::String& out) const {
    // As names::CopyValue copies a value node's text.
    out.MakeEmpty();
    // A non-empty value has the package's code page; an empty one carries its own in the offset
    // field, and its source slot in the length field.
    const int32_t page = (attribute.name & kEmptyValue) ? int32_t(attribute.offset) : codePage;
    out.SetCodePage(page);
    const std::string_view bytes = CompactBytes(attribute);
    if (!bytes.empty()) out.AppendBytes(page, bytes.data(), int32_t(bytes.size()));
    out.SelectAll();
    out.SetCursor(-1);
    out.SetSourceNameSlot((attribute.name & kEmptyValue) ? int32_t(attribute.length) : compactSlot_);
}

// False leaves out unchanged, so a caller that reuses a String over several entries has to empty
// it or test the result.
bool OpfReader::CompactValue(const CompactEntry& entry, const char16_t* name, core::String& out) const {
    const CompactAttribute* attribute = CompactFind(entry, name);
    if (!attribute) return false;
    CopyCompact(*attribute, out);
    return true;
}

// Does for the lists what AppendUnlisted does for the tree: documents with an id that the spine
// does not name are added to its end in manifest order, the navigation document excepted.
bool OpfReader::CompactAppendUnlisted() {
    if (manifestNode == 0 || spineNode == 0) return true;
    std::vector<CompactEntry>& spine = compactLists_[kSpineList];
    ByteKeyTable listed;
    listed.Reserve(spine.size() + 16, spine.size() * 8);
    std::string key;
    core::String value;
    for (const CompactEntry& entry : spine) {
        if (!CompactValue(entry, u"idref", value)) continue;
        FoldKey(value, key);
        listed.Insert(key, 0);
    }
    // Added entries need a number for "idref" even when the spine was empty and the name was not
    // met while loading. With no number left the call fails.
    const uint32_t idrefName = InternName(Literal(u"idref"));
    if (idrefName == UINT32_MAX) return false;
    core::String mediaType, properties;
    for (const CompactEntry& item : compactLists_[kManifestList]) {
        if (!CompactValue(item, u"media-type", mediaType) || !IsDocumentType(mediaType)) continue;
        // An item without an id cannot be named by the spine.
        const CompactAttribute* id = CompactFind(item, u"id");
        if (!id || CompactBytes(*id).empty()) continue;
        // The navigation document of an EPUB 3 package is no reading matter.
        if (CompactValue(item, u"properties", properties) && HasNavProperty(properties)) continue;
        CopyCompact(*id, value);
        FoldKey(value, key);
        if (listed.Find(key)) continue;
        // The new idref shares the item's bytes by taking over offset and length; no text is
        // copied. The value is not empty, as checked above, so no flag is needed. It is built
        // before the push below, which may move the array that id points into.
        const CompactAttribute idref{idrefName, id->offset, id->length};
        spine.push_back(CompactEntry{uint32_t(compactAttributes_.size()), 1});
        compactAttributes_.push_back(idref);
        listed.Insert(key, 0);
    }
    return true;
}

void OpfReader::CompactIndexIds() {
    idIndex.Clear();
    const std::vector<CompactEntry>& items = compactLists_[kManifestList];
    idIndex.Reserve(items.size() + 1, items.size() * 8);
    for (uint32_t i = 0; i < items.size(); ++i) {
        const CompactAttribute* id = CompactFind(items[i], u"id");
        // The first item keeps an id that two share.
        if (id) idIndex.Insert(CompactBytes(*id), i);
    }
}

// Looks an id up by its exact bytes in the package's encoding. The index numbers are places in the
// manifest list, which stays in order after loading.
const OpfReader::CompactEntry* OpfReader::CompactItem(const core::String& id) {
    if (idIndex.Empty()) return nullptr;
    core::String converted;
    const core::String* key = InPackageCodePage(id, converted);
    if (!key) return nullptr;
    const uint32_t* found = idIndex.Find(ValueBytes(*key));
    const std::vector<CompactEntry>& items = compactLists_[kManifestList];
    return found && *found < items.size() ? &items[*found] : nullptr;
}

// The entry has to be an element of the manifest list itself, not a copy, since its place is
// computed from its address.
uint32_t OpfReader::CompactItemIndex(const CompactEntry* entry) const {
    return uint32_t(entry - compactLists_[kManifestList].data());
}

bool OpfReader::CompactAnswerItem(const CompactEntry& item, core::String& href, core::String& mediaType) const {
    href.MakeEmpty();
    mediaType.MakeEmpty();
    if (CompactValue(item, u"href", href)) DecodeItemPath(href);
    CompactValue(item, u"media-type", mediaType);
    return true;
}

bool OpfReader::CompactManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType) {
    const std::vector<CompactEntry>& items = compactLists_[kManifestList];
    uint32_t at = 0;
    int32_t count = 0;
    // The cursor works as in the tree form: after index 10 was found at entry 12, a request for 11
    // starts at entry 12 with a count of 10. The list does not change after loading, so no further
    // check is made.
    if (compactCursorIndex_ >= 0 && index >= compactCursorIndex_ && compactCursorEntry_ < items.size()) {
        at = compactCursorEntry_;
        count = compactCursorIndex_;
    }
    for (; at < items.size(); ++at) {
        const CompactAttribute* type = CompactFind(items[at], u"media-type");
        if (!type || CompactBytes(*type).empty()) continue;
        if (count++ != index) continue;
        const CompactAttribute* value = CompactFind(items[at], u"href");
        if (value) {
            CopyCompact(*value, href);
            DecodeItemPath(href);
        }
        value = CompactFind(items[at], u"id");
        if (value) CopyCompact(*value, id);
        CopyCompact(*type, mediaType);
        compactCursorEntry_ = at;
        compactCursorIndex_ = index;
        return true;
    }
    return false;
}

int32_t OpfReader::CompactItemCount() {
    // The count is kept after the first call, because the methods that add or move entries touch
    // only the spine.
    if (compactItemCount_ >= 0) return compactItemCount_;
    int32_t count = 0;
    for (const CompactEntry& item : compactLists_[kManifestList]) {
        const CompactAttribute* type = CompactFind(item, u"media-type");
        if (type && !CompactBytes(*type).empty()) ++count;
    }
    compactItemCount_ = count;
    return count;
}

// The cursor is simply the place in the spine list, where each entry is an itemref. The lookup
// goes through the virtual method, so a derived class can answer for the id first.
bool OpfReader::CompactSpineItem(int32_t& cursor, core::String& href, core::String& mediaType, core::String* idref,
                                 core::String* linear) {
    const std::vector<CompactEntry>& spine = compactLists_[kSpineList];
    if (cursor < 0) cursor = 0;
    if (uint32_t(cursor) >= spine.size()) return false;
    const CompactEntry& entry = spine[uint32_t(cursor)];
    ++cursor;
    core::String value;
    if (!CompactValue(entry, u"idref", value)) value = core::String(u"");
    if (idref) names::CopyValue(value, *idref);
    if (linear && !CompactValue(entry, u"linear", *linear)) linear->MakeEmpty();
    return LookupManifestItem(value, href, mediaType);
}

bool OpfReader::CompactMoveSpineItemToEnd(const core::String& id) {
    std::vector<CompactEntry>& spine = compactLists_[kSpineList];
    core::String idref;
    for (size_t i = 0; i < spine.size(); ++i) {
        if (!CompactValue(spine[i], u"idref", idref) || !idref.Equals(id, false, false)) continue;
        // Turns the tail by one place, which keeps the order of the other entries: moving b in a,
        // b, c, d gives a, c, d, b.
        std::rotate(spine.begin() + std::ptrdiff_t(i), spine.begin() + std::ptrdiff_t(i) + 1, spine.end());
        return true;
    }
    return false;
}

bool OpfReader::CompactGuideReference(int32_t index, core::String& title, core::String& href, core::String& type,
                                      core::String& onclick) {
    const std::vector<CompactEntry>& guide = compactLists_[kGuideList];
    // The caller has ruled out a negative index, so the conversion to unsigned is exact.
    if (uint32_t(index) >= guide.size()) return false;
    const CompactEntry& entry = guide[uint32_t(index)];
    title.MakeEmpty();
    href.MakeEmpty();
    type.MakeEmpty();
    onclick.MakeEmpty();
    if (CompactValue(entry, u"title", title)) Unescape(title);
    if (CompactValue(entry, u"href", href)) {
        Unescape(href);
        DecodePath(href);
    }
    if (CompactValue(entry, u"type", type)) Unescape(type);
    if (CompactValue(entry, u"onclick", onclick)) Unescape(onclick);
    return true;
}

// Makes a node for a manifest entry when a caller needs a handle, and remembers it, so that asking
// again for the same entry gives the same handle and adds nothing to the tree.
uint32_t OpfReader::ItemNode(uint32_t entry) {
    for (const auto& [known, node] : itemNodes_)
        if (known == entry) return node;
    const std::vector<CompactEntry>& items = compactLists_[kManifestList];
    if (entry >= items.size() || manifestNode == 0) return kNoNode;
    core::String prefix;
    const uint32_t node = AddElement(manifestNode, Literal(u"item"), prefix);
    if (node == kNoNode) return kNoNode;
    NodeAt(node).closed = 1;
    NodeAt(node).emptyElement = 1;
    for (uint32_t k = 0; k < items[entry].count; ++k) {
        const CompactAttribute& attribute = compactAttributes_[items[entry].first + k];
        markup::XmlNode record;
        record.kind = markup::kAttributeNode;
        // The name's number is turned back into its text, and the value gets its code page and
        // source slot back, so the node reads like a parsed attribute.
        record.name = compactNames_[attribute.name & ~kEmptyValue];
        CopyCompact(attribute, record.text);
        AppendChild(node, record);
    }
    // Not one of the manifest's children: the tables stay its entries.
    RemoveChildIndex(manifestNode, node);
    // Stored only once the node is complete; a failed AddElement above leaves no mark and can be
    // tried again.
    itemNodes_.emplace_back(entry, node);
    return node;
}

}  // namespace package
