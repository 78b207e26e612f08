#pragma once
// PageMap: the printed edition's page numbers. Each source (the page list of
// the NCX, or a page-map XML file) gives page labels with targets; a target
// is resolved to a text position through the anchors that the converter
// recorded, the labels are compressed into numbering ranges (arabic, roman,
// custom), and the result is the body of the "PAGE" record: a JSON header,
// then per source a section with a JSON description and the page positions.
//
// Reports (family "pagemap"): info 85 when no source gives a page, warning
// 141 (on the handler) when a source cannot be loaded, warning 142 when the
// body cannot be written or a section would not fit its 16-bit fields (that
// section is skipped rather than written with wrapped lengths).

#include <cstdint>
#include <vector>

#include "bookdb/AnchorList.h"
#include "bookdb/BookWriter.h"
#include "bookdb/ConverterTypes.h"
#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/String.h"
#include "core/StringPair.h"

namespace markup {
class XmlParser;
}

namespace bookdb {

// Label kinds, also the kinds of ranges.
constexpr int32_t kPageLabelArabic = 0;
constexpr int32_t kPageLabelRoman = 1;
constexpr int32_t kPageLabelCustom = 2;
constexpr int32_t kPageLabelEmpty = 3;

// One numbering range of a section.
struct PageMapRange {
    uint32_t start = 0;          // 1-based index of its first page
    int32_t kind = kPageLabelArabic;
    uint32_t firstNumber = 0;    // arabic and roman
    core::Storage<core::String> labels;  // custom only
    PageMapRange() = default;
    PageMapRange(const PageMapRange& other) { *this = other; }
    PageMapRange& operator=(const PageMapRange& other);
};

// A page whose target was found: its label and where it begins.
struct ResolvedPage {
    core::String label;
    uint32_t position = 0;
};

// One section of the PAGE body: one source's description and positions.
class PageMapSection {
public:
    PageMapSection() = default;
    PageMapSection(const PageMapSection& other) { *this = other; }
    PageMapSection& operator=(const PageMapSection& other);

    // Stores the JSON text and its byte length (cut to 16 bits: callers
    // check the length first).
    void SetText(const core::String& text);

    uint16_t version = 1;
    uint16_t textLength = 0;
    uint16_t resolvedPages = 0;  // kept, not written
    uint16_t positionWidth = 2;  // 16 or 32 once built
    core::String text;           // UTF-8
    core::Storage<uint32_t> positions;
};

// The head of the PAGE body.
struct PageMapRecord {
    uint16_t version = 1;
    uint16_t sectionCount = 0;
    core::Storage<uint32_t> sectionOffsets;
    uint32_t textLength = 0;
    core::String text;  // UTF-8 JSON
};

// How one kind of source lists its pages.
class PageListHandler {
public:
    virtual ~PageListHandler() = default;
    // The element that holds the page items, or markup::kNoNode.
    virtual uint32_t FindList(markup::XmlParser& parser) = 0;
    virtual const char16_t* ItemName() const = 0;
    // The label (first) and target (second) of one item.
    virtual bool ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) = 0;
    // Whether a source that cannot be read is worth the parser's errors and
    // warning 141 (a navigation document's own step reports it instead).
    virtual bool ReportsLoadFailure() const { return true; }
    // The names that lead from the root to the list, each the first child
    // element of that name (null-terminated), when the list is found that
    // way: the source is then read in one pass, each item as it ends,
    // without its whole tree. Null: FindList on the whole tree.
    virtual const char16_t* const* ListPath() const { return nullptr; }
    // Whether the path's first element may stand anywhere, not only under
    // the root: it is then the first element in reading order that
    // StartsPath accepts.
    virtual bool PathStartsAnywhere() const { return false; }
    virtual bool StartsPath(markup::XmlParser& parser, uint32_t element) {
        (void)parser;
        (void)element;
        return false;
    }

    core::ReportStatus& Status() { return status_; }

private:
    core::ReportStatus status_;
};

// ncx / pageList / pageTarget: navLabel/text and content@src.
class NcxPageListHandler : public PageListHandler {
public:
    uint32_t FindList(markup::XmlParser& parser) override;
    const char16_t* ItemName() const override { return u"pageTarget"; }
    bool ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) override;
    const char16_t* const* ListPath() const override;
};

// page-map / page: @name and @href.
class PageMapFileHandler : public PageListHandler {
public:
    uint32_t FindList(markup::XmlParser& parser) override;
    const char16_t* ItemName() const override { return u"page"; }
    bool ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) override;
    const char16_t* const* ListPath() const override;
};

// The first "nav" element of an EPUB 3 navigation document whose type
// ("epub:type") holds the word `type`, or whose role holds `role` (when
// given); kNoNode when there is none.
uint32_t FindNavigation(markup::XmlParser& parser, const char16_t* type, const char16_t* role);
// Whether the element is such a "nav" (its attributes are all it needs, so
// that a reader in one pass can ask as the element starts).
bool IsNavigation(markup::XmlParser& parser, uint32_t element, const char16_t* type, const char16_t* role);
// The element's first child element "ol", or kNoNode.
uint32_t FirstOrderedList(const markup::XmlParser& parser, uint32_t element);
// Every text of an item's link or heading, references decoded, each run of
// blanks one space, trimmed (UTF-16, selected whole).
core::String NavigationText(markup::XmlParser& parser, uint32_t element);

// An EPUB 3 navigation document: the "ol" of the first "nav" whose type
// ("epub:type") holds "page-list", or whose role is "doc-pagelist"; each
// "li" is a page labelled by the text of its "a" (blanks collapsed) and
// targeting its "href".
class NavPageListHandler : public PageListHandler {
public:
    uint32_t FindList(markup::XmlParser& parser) override;
    const char16_t* ItemName() const override { return u"li"; }
    bool ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) override;
    bool ReportsLoadFailure() const override { return false; }
    const char16_t* const* ListPath() const override;
    bool PathStartsAnywhere() const override { return true; }
    bool StartsPath(markup::XmlParser& parser, uint32_t element) override;
};

// Collects the items of a parsed source. Targets become UTF-16 paths made
// absolute against the folder of `path` (the source file). True when at
// least one page was collected.
bool ReadPageList(PageListHandler& handler, markup::XmlParser& parser, const core::String& path,
                  core::Storage<core::StringPair>& pages);
// Parses the file at `path` and reads it; warning 141 on the handler's
// status when it cannot be loaded (unless the handler reports nothing: a
// file that it cannot parse without errors then gives no page either).
bool LoadPageList(PageListHandler& handler, const core::String& path, core::Storage<core::StringPair>& pages);

// Label classification and values.
int32_t ClassifyPageLabel(const core::String& label);
bool IsDecimalLabel(const core::String& label);
uint32_t ParseDecimalLabel(const core::String& label);
uint32_t PageLabelValue(int32_t kind, const core::String& label);
bool IsRomanNumeral(const core::String& label);
uint32_t RomanNumeralValue(const core::String& label);
uint32_t RomanDigitValue(uint32_t c);
bool IsPowerOfTenDigit(uint32_t value);

// Over resolved pages in position order (`order` lists indices into
// `pages`): the kept positions and the numbering ranges.
void BuildPageRanges(const core::Storage<ResolvedPage>& pages, const core::Storage<uint32_t>& order,
                     core::Storage<uint32_t>& positions, core::Storage<PageMapRange>& ranges);
// "(1,r,1),(5,a,1),(8,c,A|B)" (UTF-16).
core::String FormatPageRanges(const core::Storage<PageMapRange>& ranges);
// A JSON object of string members, as UTF-8 text (code page 65001); an
// empty String when the JSON library fails.
core::String SerializeProperties(const core::Storage<core::StringPair>& pairs);

class PageMap : public PageMapBodySource {
public:
    PageMap();
    ~PageMap() override = default;
    PageMap(const PageMap&) = delete;
    PageMap& operator=(const PageMap&) = delete;

    core::ReportStatus& Status() { return status_; }

    // Header JSON members; the constructor adds "fileRevisionId" = "1".
    void SetProperty(const core::String& key, const core::String& value);
    // A source read by its extension: an NCX's page list ("ncx"), else a
    // page-map file.
    void AddSource(const core::String& path);
    // An EPUB 3 navigation document's page list.
    void AddNavigationSource(const core::String& path);

    // Builds one section per source that resolves at least one page; true
    // when there is at least one. Info 85 otherwise.
    bool Build(const AnchorList& anchors);
    // Resolves one source's pages against the anchors (`anchorOrder` sorts
    // them by file name, then fragment, ignoring ASCII case; made here once
    // a source has pages, when it does not list every anchor).
    bool ResolvePages(PageListHandler& handler, const core::String& path, const AnchorList& anchors,
                      core::Storage<uint32_t>& anchorOrder, core::Storage<ResolvedPage>& resolved);
    // A section from resolved pages taken in `order`. False (and nothing to
    // keep) when its JSON or its page count would not fit 16 bits.
    bool BuildSection(PageMapSection& section, const core::Storage<ResolvedPage>& pages,
                      const core::Storage<uint32_t>& order);
    // Everything after the first 8 bytes of the PAGE record; warning 142 on
    // a short write.
    bool WriteBody(core::FileHandle& file) override;

    const PageMapRecord& Record() const { return record_; }
    uint32_t SectionCount() const { return sections_.Size(); }
    const PageMapSection& Section(uint32_t i) const { return *sections_.Get(i); }

private:
    core::ReportStatus status_;
    PageMapRecord record_;
    core::Storage<PageMapSection> sections_;
    core::Storage<core::String> sources_;
    std::vector<bool> navigationSources_;  // by source: a navigation document
    core::Storage<core::StringPair> properties_;
};

}  // namespace bookdb
