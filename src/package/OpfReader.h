#pragma once
// OpfReader: the parsed package document of a book. It finds the package's
// sections (metadata with its dc-metadata and x-metadata parts, guide, spine,
// manifest) in both layouts that books use: the older one with "dc-metadata"
// and "x-metadata" inside "metadata", and the newer one whose "dc:" elements
// stand directly inside "metadata". It answers the build's questions about
// them, and reads the output settings of the x-metadata section.
//
// Elements are matched by local name; an element whose prefix is bound must
// be bound to the OPF package namespace. Every walk over the manifest and
// every spine lookup goes through the three virtual manifest operations, so
// a derived package (OpfPackage) that adds generated items is seen
// everywhere.
//
// Reports go to the document's own status (family "opfparser"). Every
// String handed out is a copy that the caller owns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Storage.h"
#include "core/String.h"
#include "core/StringPair.h"
#include "markup/XmlParser.h"
#include "package/ByteKeyTable.h"

namespace package {

// "Error(opfparser): No MANIFEST tag found in opf file"
constexpr int32_t kNoManifestError = 170;
// "Error(opfparser): No SPINE tag found in opf file"
constexpr int32_t kNoSpineError = 171;
// "Error(opfparser): No DC-METADATA tag found in opf file"
constexpr int32_t kNoDcMetadataError = 172;
// "Error(opfparser): the id in the spine does not match any item in the
// manifest: " and the idref
constexpr int32_t kUnknownSpineIdError = 173;
// "Warning(opfparser): the source media type is unknown, defaulting to
// text/x-oeb1-document"
constexpr int32_t kUnknownContentTypeWarning = 58;

// The namespace that a prefixed package element must be bound to.
inline constexpr char16_t kOpfNamespace[] = u"http://www.idpf.org/2007/opf";

// The "audio-output" element of the x-metadata section: its attribute
// values as written (empty when absent). No part of the build applies them.
struct AudioOutputSettings {
    bool present = false;
    core::String maxBitRate;
    core::String maxFrequency;
    core::String maxChannels;
    core::String oggPassThrough;
};

class OpfReader : public markup::XmlParser {
public:
    OpfReader();
    ~OpfReader() override;

    // Back to an empty document: every section absent, code page -1, no
    // ids, no manifest position.
    void Reset();

    // Whether opening may hold the entries of the manifest, the spine and
    // the guide (item, itemref and reference elements) as compact tables
    // instead of nodes: each entry's attribute values in one byte arena,
    // its element and the text between entries left out of the tree while
    // the package is parsed. Every answer stays the same. A package that
    // the tables could not show as the tree would (two sections of a name,
    // a "collection", an entry with content or build-engine vocabulary, a
    // section holding other elements, ids that two items share or that the
    // engine would read otherwise) is read whole, as without them. Off by
    // default: the tree's own entries are then there to edit.
    void SetCompactLists(bool allowed) { compactAllowed_ = allowed; }
    // Whether the open package's entries are held so.
    bool HasCompactLists() const { return compact_; }
    // Lets the guide's table go once the build has read the guide: the
    // package then answers as one without a guide. Nothing changes for a
    // package read whole.
    void ReleaseGuideList();


    // Loads the package and runs the opening steps without a build engine:
    // FindPackageSections, AddUnlistedDocumentsToSpine, IndexManifestIds.
    // False when the file does not parse or a check fails.
    bool Open(const core::String& path);

    // Opening steps, in the order OpfPackage::Open runs them.
    // Finds and remembers the sections; always true. Elements inside a
    // "collection" (an EPUB 3 sub-publication) are never sections.
    bool FindPackageSections();
    // Appends an "itemref" for every content document of the manifest that
    // no spine entry names (ids compared ignoring ASCII case), in manifest
    // order. The navigation document of an EPUB 3 package (an item whose
    // "properties" hold the word "nav") and items without an id are left
    // out. False only when the tree cannot grow.
    bool AddUnlistedDocumentsToSpine();
    // Errors 170, 171, 172 (in that order of tests) for a missing manifest,
    // spine or dc-metadata section; otherwise indexes the manifest ids (the
    // first of two items with the same id keeps it) and answers true.
    bool IndexManifestIds();
    // Error 173 with the first spine idref that names no manifest item.
    bool CheckSpineIds();

    // Metadata. A prefix of "dc" (ASCII case ignored) reads the dc-metadata
    // section, any other prefix the x-metadata section. Names compare
    // ignoring ASCII case.
    // The trimmed inner text of the occurrence-th child element named
    // `name` that, with checkPrefix, carries the prefix, and, when an
    // attribute name is given, has that attribute with the value (both
    // XML-unescaped, case ignored).
    bool FindMetadataText(const core::String& name, core::String& out, const core::String& prefix,
                          int32_t occurrence, const core::String* attributeName,
                          const core::String* attributeValue, bool checkPrefix);
    // The first element of that name in the x-metadata section.
    bool GetMetadataText(const core::String& name, core::String& out);
    // FindMetadataText with the prefix checked.
    bool GetMetadataTextWhere(const core::String& prefix, const core::String& name, core::String& out,
                              int32_t occurrence = 0, const core::String* attributeName = nullptr,
                              const core::String* attributeValue = nullptr);
    // The XML-unescaped value of the attribute of the occurrence-th element
    // of that name that carries it (prefixes not checked).
    bool FindMetadataAttribute(const core::String& prefix, const core::String& elementName,
                               const core::String& attributeName, core::String& out, int32_t occurrence);
    bool GetMetadataAttribute(const core::String& prefix, const core::String& elementName,
                              const core::String& attributeName, core::String& out, int32_t occurrence);
    // The same in the x-metadata section, first occurrence.
    bool GetFirstMetadataAttribute(const core::String& elementName, const core::String& attributeName,
                                   core::String& out);
    // The "content" of the first "meta" child of "metadata" whose "name"
    // equals the name (out untouched when it has no "content").
    bool GetMetaContent(const core::String& name, core::String& out);

    // The output settings of the x-metadata section; each output may be
    // null, and is then not read. aspAsBinary: output asp-as-binary="yes";
    // keepFolders: false only for output flatten-dynamic-dir="yes";
    // contentType: the code of output/@content-type, -1 without one
    // (warning 58 for a non-empty value that the table lacks).
    void ReadOutputSettings(uint8_t* aspAsBinary, uint8_t* keepFolders, int32_t* contentType,
                            AudioOutputSettings* audio);

    // Guide.
    int32_t CountGuideReferences();
    // The index-th "reference": each present attribute XML-unescaped, the
    // href then URL-decoded ("+" stays). All four outputs are emptied first.
    bool GetGuideReference(int32_t index, core::String& title, core::String& href, core::String& type,
                           core::String& onclick);

    // Spine.
    // The "itemref" children; 0 without a spine or a manifest.
    int32_t CountSpineItems();
    // The next "itemref" at or after the child position `cursor`, which is
    // advanced past it; its idref (as stored) and linear value go to the
    // optional outputs. Answers whether the idref names a manifest item
    // (href and media type then filled); false at the end.
    bool GetSpineItem(int32_t& cursor, core::String& href, core::String& mediaType, core::String* idref = nullptr,
                      core::String* linear = nullptr);
    // Moves the first "itemref" whose idref equals the id (ASCII case
    // ignored) to the end of the spine.
    bool MoveSpineItemToEnd(const core::String& id);
    // The href of the manifest item named by an attribute of the spine
    // element ("toc", "page-map").
    bool GetSpineAttributeItem(const core::String& attributeName, core::String& href);
    bool GetPageMapItem(core::String& href);
    bool GetTocItem(core::String& href);
    // The URL-decoded href of the first manifest item whose "properties"
    // hold the word (ASCII case ignored): in an EPUB 3 package, "nav" names
    // the navigation document and "cover-image" the cover.
    bool GetItemWithProperty(const char16_t* word, core::String& href);
    // The spine entries whose media type begins with "audio/": (href,
    // title) pairs, the title being the item's "title" or else the href's
    // file name without folder and extension. True when any was found.
    bool ListSpineAudio(core::Storage<core::StringPair>& list);

    // Manifest.
    // The item element with that id (converted to the package's code page,
    // compared byte for byte), or -1.
    uint32_t FindManifestNode(const core::String& id);
    // href (URL-decoded, "+" kept) and media type of the item with that id;
    // false, outputs untouched, when there is none.
    virtual bool LookupManifestItem(const core::String& id, core::String& href, core::String& mediaType);
    // The index-th item among those with a non-empty "media-type". Asking
    // for 0, 1, 2 ... walks the manifest once.
    virtual bool GetManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType);
    // The number of items with a non-empty "media-type".
    virtual int32_t CountManifestItems();
    // The first item whose "type" equals the type (ASCII case ignored): its
    // handle, media type and URL-decoded href; -1 when none.
    uint32_t FindManifestItemByType(const core::String& type, core::String& mediaType, core::String& href);
    // Absolute UTF-16 paths and media types of every item that is not a
    // document (media types beginning with "text/" or "application/", and
    // blank ones, are left out). Both lists are emptied first.
    bool ListResourceFiles(core::Storage<core::String>& paths, core::Storage<core::String>& mediaTypes);
    // Absolute UTF-16 paths of the items of media type "text/asp".
    bool ListAspPages(core::Storage<core::String>& paths);

    const core::String& PackagePath() const { return packagePath; }
    // The code page LoadFile detected for the package, -1 until loaded.
    int32_t PackageCodePage() const { return codePage; }
    uint32_t ManifestNode() const { return manifestNode; }
    uint32_t SpineNode() const { return spineNode; }
    uint32_t MetadataNode() const { return metadataNode; }
    uint32_t DcMetadataNode() const { return dcMetadataNode; }
    uint32_t XMetadataNode() const { return xMetadataNode; }
    uint32_t GuideNode() const { return guideNode; }

protected:
    // Stores the path and loads the file; false when the document then
    // holds an error.
    bool LoadPackageFile(const core::String& path);
    // AddUnlistedDocumentsToSpine and then IndexManifestIds, with the same
    // results, in one walk of the spine and one of the manifest. It also
    // notes whether every "itemref" then names an indexed id exactly, so
    // that SpineIdsIndexed can spare CheckSpineIds its walk.
    bool AppendUnlistedAndIndexIds();
    // Whether AppendUnlistedAndIndexIds found every itemref's idref among
    // the indexed ids and the document has not grown or shrunk since (the
    // node count, the spine's and the manifest's children). Only a reader
    // whose lookups are the table's (no override answers other ids) may
    // skip CheckSpineIds on it.
    bool SpineIdsIndexed() const;
    // The manifest's items, in handle order, when the walk of
    // AppendUnlistedAndIndexIds showed them plain for the build engine (see
    // XmlMake::ReadItems) and the table is still in order; false otherwise.
    bool PlainItems(std::vector<uint32_t>& items) const;
    // Whether the node is an element of that local name, its prefix (if
    // bound) bound to the package namespace.
    bool IsPackageElement(uint32_t node, const char16_t* localName) const;
    // Takes the finished entries of the sections out of the tree while a
    // compact load parses (SetCompactLists).
    void NodeAdding(uint32_t parent, int32_t kind) override;

    // Whether CountManifestItems, GetManifestItem and LookupManifestItem
    // answer as this class's own, so that a walk may read the item table
    // instead of asking them: true for a plain OpfReader; a class that
    // overrides them answers for itself.
    virtual bool ManifestAnswersAreOwn() const;

    core::String packagePath;
    int32_t codePage = -1;
    // Section handles; 0 means absent.
    uint32_t manifestNode = 0;
    uint32_t spineNode = 0;
    uint32_t metadataNode = 0;
    uint32_t dcMetadataNode = 0;
    uint32_t xMetadataNode = 0;
    uint32_t guideNode = 0;
    // Manifest id, its bytes as stored in the package's code page, to the
    // item's place in the item table. Hashed: a manifest of 100,000 items
    // is looked up several times per item while a package is opened and
    // read.
    ByteKeyTable idIndex;
    // The position cache of GetManifestItem: the item returned last, its
    // index (-1: no cache) and its place among the manifest's children.
    uint32_t cursorNode = markup::kNoNode;
    int32_t cursorIndex = -1;
    uint32_t cursorChild = 0;

private:
    // Where a walk over the counted children of a node stopped last, so
    // that asking for the entries 0, 1, 2 ... of a long guide or metadata
    // section walks it once.
    struct ChildCursor {
        uint32_t parent = 0;
        uint32_t node = markup::kNoNode;  // the entry answered last
        uint32_t child = 0;               // its place among the children
        int32_t count = -1;               // its count; -1: nothing kept
    };
    // Where to start counting for the wanted entry: the cursor's place when
    // it is still valid and not past the wanted entry, else the first child.
    void ResumeAt(const ChildCursor& cursor, uint32_t parent, int32_t wanted, uint32_t& position,
                  int32_t& count) const;
    // The metadata question a cursor answered, as one comparable text.
    static std::u16string MetadataQuery(int32_t kind, const core::String& name, const core::String& prefix,
                                        const core::String* attributeName, const core::String* attributeValue,
                                        bool checkPrefix);

    // The section that a metadata prefix names, 0 when absent.
    uint32_t MetadataSection(const core::String& prefix) const;
    // The item's "media-type" value when it is an item element with a
    // non-empty one, else null.
    const core::String* CountedMediaType(uint32_t node) const;
    // The walk shared by ListResourceFiles and ListAspPages.
    bool ListManifestPaths(core::Storage<core::String>* paths, core::Storage<core::String>* mediaTypes,
                           bool aspPages);
    // A package literal in the package's text encoding.
    core::String Literal(const char16_t* text) const;

    // The item table: every item element of the manifest, in order, with
    // the handles of the attributes that the walks read, found in one pass
    // when the ids are indexed. The walks and lookups then go from an item
    // straight to its attribute nodes and read their values as they are
    // now. The table is trusted only while the document has the node count
    // and manifest it was made for and each item still has its attributes
    // at the places recorded; otherwise the attributes are looked up by
    // name, as without a table. Ids are read from it as they were indexed.
    enum ItemSlot { kIdSlot, kHrefSlot, kMediaTypeSlot, kPropertiesSlot, kItemSlotCount };
    struct ItemRecord {
        uint32_t node = markup::kNoNode;  // the item element
        // Its id's bytes as indexed, in itemIdBytes_ (folded index only);
        // kNoId: none.
        uint32_t idOffset = 0;
        uint32_t idLength = UINT32_MAX;
        uint32_t position = 0;            // its place among the manifest's children
        uint32_t childCount = 0;          // its number of children then
        uint32_t attributes[kItemSlotCount];  // attribute handles, kNoNode when absent
        uint32_t places[kItemSlotCount];      // their places among the item's children
    };
    // The steps of AppendUnlistedAndIndexIds on an empty index and a fresh
    // table when every item id has its own ASCII-folded form (no two ids
    // differ only in letter case or are the same) and is in the package's
    // encoding: the index is then keyed by the folded ids, which serve the
    // spine's folded comparison and, checked against the exact bytes kept
    // in itemIdBytes_, every exact lookup. The manifest is walked once, the
    // spine once, and an item named by the spine is looked up once.
    // kFoldedNotApplicable, with nothing changed but the table, when the ids
    // are not such.
    enum FoldedOutcome { kFoldedDone, kFoldedFailed, kFoldedNotApplicable };
    FoldedOutcome AppendAndIndexFolded();
    // AddUnlistedDocumentsToSpine. Given `indexed`, on an empty index and a
    // table in order, the ids are indexed in the same walk of the manifest
    // and the spine's idrefs checked against them (see
    // AppendUnlistedAndIndexIds); `indexed` tells whether that was done.
    bool AppendUnlisted(bool* indexed);
    // Makes the table of the manifest as it is now.
    void BuildItemTable();
    // An empty table for the manifest as it is now; its number of children.
    uint32_t BeginItemTable();
    // Appends the entry of the manifest child at that place when it is an
    // item; false when it is none. Given `plain`, it is cleared when the
    // item has a "plugin-id" or "process-id" attribute or a "process" child.
    bool AddItemRecord(uint32_t position, bool* plain = nullptr);
    // Appends an empty, closed "itemref" naming the id to the spine; false
    // when the document cannot take it.
    bool AppendItemref(uint32_t spineNode, const core::String& id);
    // Whether the package's manifest is the only one that the build
    // engine's request "/package/manifest" selects.
    bool ManifestIsEngines() const;
    // Whether the table was made for the document as it is (node count,
    // manifest, the manifest's number of children).
    bool ItemTableCurrent() const;
    // Current, and every item still at its recorded place in the manifest.
    bool ItemTableInOrder() const;
    // The attribute values of an item of a current table (null when
    // absent); false when the item's attributes moved since.
    // Only the slots of the mask (bit k: slot k) are checked and filled;
    // the others are null.
    static constexpr uint32_t kAllSlots = (1u << kItemSlotCount) - 1;
    bool ItemValues(const ItemRecord& item, const core::String* (&values)[kItemSlotCount],
                    uint32_t slots = kAllSlots) const;
    // The text itself when it is in the package's code page, else its
    // conversion in `converted`; null when it cannot be converted.
    const core::String* InPackageCodePage(const core::String& text, core::String& converted) const;
    // The item table's entry for the id, or null.
    const ItemRecord* FindItemRecord(const core::String& id);
    // GetManifestItem and CountManifestItems over a current table.
    bool TableManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType);
    // GetManifestItem walking the manifest's children.
    bool SlowManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType);
    int32_t TableItemCount();

    std::vector<ItemRecord> items_;
    uint32_t itemsNodeCount_ = 0;
    uint32_t itemsManifest_ = 0;
    uint32_t itemsChildCount_ = 0;
    // The table entry that GetManifestItem answered last.
    uint32_t cursorRecord_ = 0;
    // What AppendUnlistedAndIndexIds proved: the node count and the number
    // of spine children then; 0 nodes when nothing was proved.
    uint32_t spineIdsNodeCount_ = 0;
    uint32_t spineIdsChildCount_ = 0;

    // The spine table: every "itemref" of the spine that the folded walk
    // saw (and those it appended), in order, with its attribute handles and
    // the item its idref named then. It is trusted only while the document
    // has the node count and the spine the number of children it was made
    // for, and each entry's nodes are still where they were; an entry's
    // item only while the index is the one it was found in and the idref
    // still has that item's id, byte for byte.
    struct SpineRecord {
        uint32_t node = markup::kNoNode;  // the itemref element
        uint32_t position = 0;            // its place among the spine's children
        uint32_t childCount = 0;          // its number of children then
        uint32_t idref = markup::kNoNode;  // attribute handles, kNoNode when absent
        uint32_t idrefPlace = 0;
        uint32_t linear = markup::kNoNode;
        uint32_t linearPlace = 0;
        uint32_t item = UINT32_MAX;  // the item table entry, UINT32_MAX none
    };
    // Appends the entry of the spine child at that place, an itemref.
    void AddSpineRecord(uint32_t position, uint32_t item);
    // Whether the spine table was made for the document as it is.
    bool SpineTableCurrent() const;
    // GetSpineItem from a current table; false in `answered` sends the
    // caller the usual way (an entry moved or was edited).
    bool TableSpineItem(int32_t& cursor, core::String& href, core::String& mediaType, core::String* idref,
                        core::String* linear, bool& answered);
    // The answer of LookupManifestItem for an item table entry.
    bool AnswerItem(const ItemRecord& record, core::String& href, core::String& mediaType);
    std::vector<SpineRecord> spine_;
    uint32_t spineTableNodeCount_ = 0;
    uint32_t spineTableSpine_ = 0;
    uint32_t spineTableChildCount_ = 0;
    uint32_t spineTableGeneration_ = 0;
    uint32_t spineCursor_ = 0;
    // Changes whenever the index is made anew.
    uint32_t indexGeneration_ = 0;
    // What AppendUnlistedAndIndexIds showed of the items for PlainItems.
    bool itemsPlain_ = false;
    // Whether idIndex holds folded ids (AppendAndIndexFolded).
    bool idsFolded_ = false;
    std::string itemIdBytes_;
    std::string foldScratch_;

    ChildCursor guideCursor_;
    ChildCursor metadataCursor_;
    std::u16string metadataQuery_;

    // The compact lists (OpfCompactLists.cpp).
    enum CompactList { kManifestList, kSpineList, kGuideList, kListCount };
    struct CompactAttribute {
        uint32_t name = 0;    // in compactNames_; kEmptyValue added for an empty value
        uint32_t offset = 0;  // in compactBytes_; for an empty value, its code page
        uint32_t length = 0;  // for an empty value, its source name slot
    };
    struct CompactEntry {
        uint32_t first = 0;  // in compactAttributes_
        uint32_t count = 0;
    };
    static constexpr uint32_t kEmptyValue = 0x80000000u;
    // Parses the package keeping the entries as tables; false when the
    // document holds an error. Reads it whole instead when the tables
    // cannot show it.
    bool LoadCompact(const core::String& path);
    // The section list a node is, by its name, or kListCount.
    CompactList ListOfSection(uint32_t node) const;
    // Tabulates and drops the section's last child when it is a finished
    // entry, or drops it when it is text or a comment.
    void TakeLastEntry(uint32_t section);
    // Appends the element's attributes as an entry of the list; false when
    // one cannot be held (another code page or source, engine vocabulary).
    bool TabulateEntry(CompactList list, uint32_t element);
    // Whether the loaded tree and tables show the package as the tree would.
    bool CompactTreeSound();
    // The value of the first attribute of the entry named so (ASCII case
    // ignored, as the lookups by name compare), false when absent.
    const CompactAttribute* CompactFind(const CompactEntry& entry, const char16_t* name) const;
    bool CompactValue(const CompactEntry& entry, const char16_t* name, core::String& out) const;
    void CopyCompact(const CompactAttribute& attribute, core::String& out) const;
    std::string_view CompactBytes(const CompactAttribute& attribute) const;
    uint32_t InternName(const core::String& name);
    // The steps and answers of the reader over the tables.
    bool CompactAppendUnlisted();
    void CompactIndexIds();
    const CompactEntry* CompactItem(const core::String& id);
    bool CompactAnswerItem(const CompactEntry& item, core::String& href, core::String& mediaType) const;
    bool CompactManifestItem(int32_t index, core::String& id, core::String& href, core::String& mediaType);
    int32_t CompactItemCount();
    bool CompactSpineItem(int32_t& cursor, core::String& href, core::String& mediaType, core::String* idref,
                          core::String* linear);
    bool CompactMoveSpineItemToEnd(const core::String& id);
    bool CompactGuideReference(int32_t index, core::String& title, core::String& href, core::String& type,
                               core::String& onclick);
    // An item element made for the entry (kept, not a child of the
    // manifest), for the callers that ask for a node.
    uint32_t ItemNode(uint32_t entry);
    uint32_t CompactItemIndex(const CompactEntry* entry) const;

    bool compactAllowed_ = false;
    bool compact_ = false;
    bool compactLoading_ = false;
    // The section whose entry was made last while loading.
    uint32_t entrySection_ = 0;
    int32_t compactSlot_ = 0;
    std::vector<core::String> compactNames_;
    std::vector<CompactAttribute> compactAttributes_;
    std::string compactBytes_;
    std::vector<CompactEntry> compactLists_[kListCount];
    // The item elements made by ItemNode, by entry.
    std::vector<std::pair<uint32_t, uint32_t>> itemNodes_;
    // GetManifestItem's position: the entry answered last and its index.
    uint32_t compactCursorEntry_ = 0;
    int32_t compactCursorIndex_ = -1;
    int32_t compactItemCount_ = -1;
};

}  // namespace package
