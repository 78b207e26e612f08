#pragma once
// The book's navigable table of contents, read from the package's NCX file.
// After every content file has been flattened and the links resolved, the
// build-book step runs, in this order and each only while the table holds
// no error:
//   ParseNcx           the NCX's navigation map (nested navPoints) and its
//                      navigation lists (a navList and its navTargets)
//                      become TocEntry records; the NCX and every file it
//                      names are recorded as sources of the book;
//   ResolveTocTargets  each entry's "src" becomes a byte position of the
//                      text; each navigation map entry's section reaches to
//                      the next entry (by position) at its depth or above;
//                      sections must nest inside their parents' (entries
//                      that do not, or whose targets are nowhere, are
//                      reported and left out);
//   WriteTocIndex      the entries become the "$NCX" index: keys "0..." for
//                      the navigation map in depth-major order, "|0..." for
//                      the navigation lists, with label, depth, parent,
//                      children, position, length, class and meta tags.
//
// Nothing here recurses over the NCX's nesting: a walk keeps its own stack,
// so a navigation map nested 100,000 levels deep is read like a flat one.
// The NCX is read in one pass that drops each part of its tree once read
// (an entry is stored as it starts and checked as it ends), and entries keep
// their texts in one store of the table: memory grows with the entries, not
// with the tree.
// Targets are found through one sorted order of the anchors, and lengths
// and orders take O(n log n) for n entries.
//
// Messages: errors 234-244 and infos 86, 87 on the table's status; warning
// 70 on the builder's status for a meta-img whose image cannot be placed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bookdb/AnchorList.h"
#include "bookdb/ConverterTypes.h"
#include "core/ReportStatus.h"
#include "core/Stack.h"
#include "core/Storage.h"
#include "core/String.h"
#include "package/TocMetaItem.h"

namespace bookdb {
class BuildContext;
class IndexSet;
}  // namespace bookdb

namespace markup {
class XmlParser;
}  // namespace markup

namespace convert {

class ImageResolver;

// The namespace whose "meta" and "meta-img" elements an NCX entry carries
// for this format. A prefixed meta must have its prefix bound to it; an
// unprefixed one matches by name.
inline constexpr char16_t kTocOriginatorNamespace[] = u"https://ns.ruxa.example/ncx";

// The path that the NCX namespace URI has, whatever its host.
inline constexpr char16_t kNcxNamespacePath[] = u"/z3986/2005/ncx/";

// Messages of the table of contents.
constexpr int32_t kTocNotBuiltError = 234;
constexpr int32_t kNcxReadError = 235;
constexpr int32_t kNcxRootError = 236;
constexpr int32_t kTocContentMissingError = 237;
constexpr int32_t kTocSrcMissingError = 238;
constexpr int32_t kTocNameMissingError = 239;
constexpr int32_t kTocMetaEmptyError = 240;
constexpr int32_t kTocLabelMissingError = 241;
constexpr int32_t kTocTextMissingError = 242;
constexpr int32_t kTocTargetError = 243;
constexpr int32_t kTocNestingError = 244;
constexpr int32_t kTocBuildingInfo = 41;
constexpr int32_t kNcxNoNavMapInfo = 86;
constexpr int32_t kNcxNoNavPointInfo = 87;
constexpr int32_t kTocImageWarning = 70;
constexpr int32_t kNavTocNotBuiltWarning = 159;

// The entry-position kind that marks table-of-contents entries.
constexpr int32_t kTocSpanKind = -3;

// The meta and meta-img items of one entry. Few entries carry any, and two
// empty Stacks cost more than the rest of an entry, so they live outside it.
struct TocEntryItems {
    core::Stack<package::TocMetaItem> meta{2, core::Stack<package::TocMetaItem>::Deferred{}};
    core::Stack<package::TocMetaItem> images{2, core::Stack<package::TocMetaItem>::Deferred{}};
};

// A text kept in a TocTextStore: where its bytes are there, and which of
// the store's shapes (code page, kind, range) the String had.
struct TocText {
    uint32_t offset = 0;
    int32_t length = 0;
    int32_t shape = -1;  // -1: an empty String as a new one is
    bool IsEmpty() const { return length == 0; }
};

// The texts of many records in one buffer: a String per record would cost
// more than the rest of it. The few shapes the texts come in are kept once;
// a text whose range is not the whole has a shape of its own.
class TocTextStore {
public:
    TocText Keep(const core::String& text);
    core::String Text(const TocText& text) const;

private:
    struct Shape {
        int32_t codePage;
        int32_t kind;
        bool whole;  // range: the whole text
        int32_t rangeStart;
        int32_t rangeEnd;
        bool operator==(const Shape& other) const {
            return codePage == other.codePage && kind == other.kind && whole == other.whole &&
                   rangeStart == other.rangeStart && rangeEnd == other.rangeEnd;
        }
    };
    int32_t ShapeOf(const core::String& text);

    std::string bytes_;
    std::vector<Shape> shapes_;
    std::vector<int32_t> wholeShapes_;  // the shapes with a whole range, few
};

// One navPoint, navList or navTarget of the NCX.
struct TocEntry {
    TocText label;                  // the navLabel's text, trimmed
    uint32_t depth = 0;             // 0 for a top navPoint and a navList
    TocEntry* parent = nullptr;     // null at depth 0
    TocEntry* firstChild = nullptr;
    TocEntry* lastChild = nullptr;
    uint32_t position = 0;          // in the text; 0 while unresolved
    uint32_t length = 0;            // bytes of the section
    TocText className;              // the "class" attribute, unescaped
    int32_t indexEntry = -1;        // entry number in "$NCX"
    TocText source;                 // the content's "src"; emptied once resolved
    uint32_t listNumber = 0;        // place in its list (reading order)
    // Out of the table: its target is nowhere, its section does not lie
    // inside its parent's, or its parent is out.
    bool leftOut = false;
    // Null while the entry has no meta or meta-img item.
    std::unique_ptr<TocEntryItems> items;

    TocEntry() = default;
    TocEntry(const TocEntry& other) { *this = other; }
    TocEntry& operator=(const TocEntry& other);
    // The entry's items, made at the first call; null when they cannot be.
    TocEntryItems* MakeItems();
};

// The table of one build. Entries are never removed, and the Storages' pages
// never move, so entries point at each other by plain pointers.
struct TableOfContents {
    core::ReportStatus status;
    core::Storage<TocEntry> navMap{4};   // navPoints, in reading order
    core::Storage<TocEntry> navList{4};  // navLists and their navTargets
    uint32_t leftOut = 0;                // navMap entries left out
    TocTextStore texts;                  // of the entries

    core::String Text(const TocText& text) const { return texts.Text(text); }

    TableOfContents() = default;
    TableOfContents(const TableOfContents&) = delete;
    TableOfContents& operator=(const TableOfContents&) = delete;
};

// Reads the NCX file into the table. `codePage` is the book's text code
// page (1252 turns labels and meta texts into Windows-1252 with decimal
// references); `context` (may be null) records the NCX as a source of kind
// misc with every file it names.
bool ParseNcx(TableOfContents& table, const core::String& ncxPath, int32_t codePage, bookdb::BuildContext* context);

// The label of a navigation document's item: every text of its link or
// heading, references decoded, each run of blanks one space, trimmed; in a
// Windows-1252 book, characters outside it as references.
core::String NavLabel(markup::XmlParser& parser, uint32_t element, int32_t codePage);

// Reads the table of contents of an EPUB 3 navigation document into the
// navigation map: the list of its "nav" element of type "toc" (else its
// first "nav"). Each list item is an entry labelled by its link or heading
// (blanks collapsed), nested lists give children. Targets are looked up
// among the anchors as they are read: a missing one gets warning 61 on
// `warnings`; an item without a target found (a heading, or a link to
// nowhere) takes that of its first descendant item with one, and an item
// without any is left out with its list. False when the document cannot
// be read, has no such list or no entry came of it, or the table could not
// grow (the table is then not to be used). The document is read in one
// pass, like the NCX: each item's tree goes once the item has ended. `context` (may be null) records
// the document as a source of kind misc once it gave a table.
bool ParseNavDocument(TableOfContents& table, const core::String& navPath, int32_t codePage,
                      const bookdb::AnchorList& anchors, core::ReportStatus& warnings,
                      bookdb::BuildContext* context);

// Binds every entry to the position of its anchor (file and fragment, ASCII
// case ignored; the first anchor in list order among equal ones), then
// computes the navigation map's section lengths within `textEnd` and checks
// that each section lies inside its parent's. An entry whose target no
// anchor has (error 243) or whose section lies outside its parent's (error
// 244) is reported and left out with its descendants (`leftOut`); the
// sections and child links are those of the entries kept, and the index
// leaves the others out.
void ResolveTocTargets(const core::String& ncxPath, TableOfContents& table,
                       const bookdb::AnchorList& anchors, uint32_t textEnd);

// Writes the entries into the "$NCX" index of the set. An image item whose
// image cannot be placed (the resolver answers 0xFFFF; a null resolver
// places nothing) loses only its own tag, with warning 70 and the image's
// path on `warnings`. False on any other failure once something may have
// been written: the index is then incomplete and the book must not be
// built from it.
bool WriteTocIndex(TableOfContents& table, bookdb::IndexSet* indexSet, ImageResolver* images,
                   core::ReportStatus& warnings);

// Hexadecimal digits of the keys for lists of at most `count` entries: the
// digits of `count` itself in base 16 (15 gives 1, 16 gives 2), at least 1.
uint32_t TocKeyHexDigits(uint32_t count);

// The NCX namespace: a URI whose path (after "scheme://host") is
// kNcxNamespacePath, ASCII case ignored.
bool IsNcxNamespace(const core::String& uri);

}  // namespace convert
