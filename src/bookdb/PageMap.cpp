/*
 * Turns the page lists of NCX files, page-map files and navigation documents into the sections of
 * one page map and writes it big-endian. Build takes each source through ResolvePages, which loads
 * (label, target) pairs with a PageListHandler and merges them with the sorted anchors to find
 * text positions. BuildSection then condenses the labels into ranges and puts them into JSON text.
 * Build also computes the offsets that WriteBody writes as they stand, so Build must succeed
 * before WriteBody is called.
 */
#include "bookdb/PageMap.h"

#include <json/json.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "bookdb/BigEndian.h"
#include "core/Escaping.h"
#include "core/FileHandle.h"
#include "core/MessageArguments.h"
#include "core/TextScanner.h"
#include "markup/StreamedDocument.h"
#include "markup/XmlParser.h"

namespace bookdb {

namespace {

constexpr int32_t kInfoNoPageMap = 85;
constexpr int32_t kWarningPageMapLoad = 141;
constexpr int32_t kWarningPageMapWrite = 142;

// The whole range of a String as UTF-16 units.
std::u16string Units(const core::String& text) {
    // ToUtf16 converts in place, so a copy takes the change. Length is in bytes, two to a unit.
    // Callers cannot tell a failed conversion from an empty text.
    core::String copy(text);
    if (copy.IsEmpty() || !copy.ToUtf16()) return {};
    return std::u16string(copy.Units(), size_t(copy.Length() / 2));
}

// Folds A to Z only; letters beyond ASCII keep their case and so must match exactly.
std::u16string FoldAscii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return text;
}

std::string Utf8(const core::String& text) {
    core::String copy(text);
    if (copy.IsEmpty() || !copy.ConvertToCodePage(65001)) return {};
    return std::string(copy.Buffer(), size_t(copy.Length()));
}

// A page's or an anchor's place in the merge: file, then fragment, both
// ASCII-folded.
struct TargetKey {
    std::u16string file;
    std::u16string fragment;
    // The file decides first, so all the anchors of one file lie together after sorting, with
    // their fragments in order.
    bool operator<(const TargetKey& other) const {
        return file != other.file ? file < other.file : fragment < other.fragment;
    }
    bool operator==(const TargetKey& other) const { return file == other.file && fragment == other.fragment; }
};

// Splits at the first '#' after decoding character references: "Ch1.xhtml#P&amp;5" gives file
// "ch1.xhtml" and fragment "p&5". Without a '#' the fragment is empty. Percent escapes stay as
// written here; ResolvePages tries their decoded form later. If decoding yields nothing, the
// target is used undecoded.
TargetKey PageTargetKey(const core::String& target) {
    core::String decoded;
    core::DecodeCharacterReferences(target, decoded);
    std::u16string units = Units(decoded.IsEmpty() ? target : decoded);
    const size_t hash = units.find(u'#');
    if (hash == std::u16string::npos) return {FoldAscii(units), {}};
    return {FoldAscii(units.substr(0, hash)), FoldAscii(units.substr(hash + 1))};
}

// Nothing to write counts as success without touching the file; a short write counts as failure.
bool WriteAll(core::FileHandle& file, const void* bytes, uint32_t n) {
    return n == 0 || file.Write(bytes, n) == n;
}

// The value has to fit 16 bits: Build and BuildSection refuse counts and text lengths above 0xFFFF
// before they can get here.
bool WriteBig16(core::FileHandle& file, uint32_t v) {
    uint8_t b[2];
    PutBig16(b, v);
    return WriteAll(file, b, 2);
}

bool WriteBig32(core::FileHandle& file, uint32_t v) {
    uint8_t b[4];
    PutBig32(b, v);
    return WriteAll(file, b, 4);
}

}  // namespace

// --- value types ---

PageMapRange& PageMapRange::operator=(const PageMapRange& other) {
    // Keeps Assign from being given its own list as the source.
    if (this == &other) return *this;
    start = other.start;
    kind = other.kind;
    firstNumber = other.firstNumber;
    labels.Assign(other.labels);
    return *this;
}

PageMapSection& PageMapSection::operator=(const PageMapSection& other) {
    if (this == &other) return *this;
    version = other.version;
    textLength = other.textLength;
    resolvedPages = other.resolvedPages;
    positionWidth = other.positionWidth;
    text = other.text;
    positions.Assign(other.positions);
    return *this;
}

// The length is kept in 16 bits, so BuildSection checks the JSON against 0xFFFF before it calls
// this.
void PageMapSection::SetText(const core::String& json) {
    text = json;
    textLength = uint16_t(text.Length());
}

// --- reading sources ---

const char16_t* const* NcxPageListHandler::ListPath() const {
    // Element names from the root down to the list, ended by a null pointer. The array is static
    // because StreamedPageList keeps the name pointers. It must lead to the same list as FindList,
    // which serves the reading of a whole parse.
    static const char16_t* const kPath[] = {u"ncx", u"pageList", nullptr};
    return kPath;
}

const char16_t* const* PageMapFileHandler::ListPath() const {
    static const char16_t* const kPath[] = {u"page-map", nullptr};
    return kPath;
}

uint32_t NcxPageListHandler::FindList(markup::XmlParser& parser) {
    const uint32_t ncx = parser.FindChildElement(0, core::String(u"ncx"));
    if (ncx == markup::kNoNode) return markup::kNoNode;
    return parser.FindChildElement(ncx, core::String(u"pageList"));
}

// The first of the pair is the label, the second the target. An item without navLabel or content
// is refused as a whole, so no label comes without a target.
bool NcxPageListHandler::ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) {
    const uint32_t navLabel = parser.FindChildElement(node, core::String(u"navLabel"));
    const uint32_t content = parser.FindChildElement(node, core::String(u"content"));
    if (navLabel == markup::kNoNode || content == markup::kNoNode) return false;
    return parser.GetChildElementText(navLabel, core::String(u"text"), pair.first, true) &&
           parser.GetAttributeValue(content, core::String(u"src"), pair.second, false);
}

uint32_t PageMapFileHandler::FindList(markup::XmlParser& parser) {
    return parser.FindChildElement(0, core::String(u"page-map"));
}

bool PageMapFileHandler::ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) {
    return parser.GetAttributeValue(node, core::String(u"name"), pair.first, true) &&
           parser.GetAttributeValue(node, core::String(u"href"), pair.second, false);
}

// Takes the first match of the walk, at any depth; later navigation elements of the same type are
// not looked at.
uint32_t FindNavigation(markup::XmlParser& parser, const char16_t* type, const char16_t* role) {
    markup::NodeIterator walk;
    for (uint32_t handle = walk.First(parser, 0, markup::kElementNode, true); handle != markup::kNoNode;
         handle = walk.Next(markup::kElementNode, true)) {
        if (IsNavigation(parser, handle, type, role)) return handle;
    }
    return markup::kNoNode;
}

// The type attribute is tried first, and the role only if the type does not hold the wanted word.
// A null role means that only the type counts.
bool IsNavigation(markup::XmlParser& parser, uint32_t element, const char16_t* type, const char16_t* role) {
    if (!parser.NodeAt(element).text.EqualsNoCase(u"nav")) return false;
    const uint32_t typeAttribute = parser.FindPrefixedAttribute(element, core::String(u"type"), core::String(), false);
    if (typeAttribute != markup::kNoNode && core::HoldsWordNoCase(parser.NodeAt(typeAttribute).text, type)) return true;
    core::String value;
    return role && parser.GetAttributeValue(element, core::String(u"role"), value, true) &&
           core::HoldsWordNoCase(value, role);
}

uint32_t FirstOrderedList(const markup::XmlParser& parser, uint32_t element) {
    // Lets a failed search pass through: FindNavigation's kNoNode can be handed in directly and
    // comes out as kNoNode. Only direct children are examined, so a list wrapped in another
    // element is not found.
    if (!parser.IsValidHandle(element)) return markup::kNoNode;
    const markup::XmlNode& node = parser.NodeAt(element);
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        if (markup::IsElementNamed(parser, node.children.Get(i), u"ol")) return node.children.Get(i);
    }
    return markup::kNoNode;
}

core::String NavigationText(markup::XmlParser& parser, uint32_t element) {
    core::String text;
    parser.GetInnerText(element, text, -1, false);
    // Decoding comes before collapsing, so that blanks written as character references are
    // collapsed as well.
    core::DecodeXmlText(text);
    core::CollapseBlanks(text);
    return text;
}

const char16_t* const* NavPageListHandler::ListPath() const {
    static const char16_t* const kPath[] = {u"nav", u"ol", nullptr};
    return kPath;
}

// A navigation element can stand anywhere and its name alone does not tell a page list from
// another list, so the streamed reader asks this in place of comparing the path's first name.
bool NavPageListHandler::StartsPath(markup::XmlParser& parser, uint32_t element) {
    return IsNavigation(parser, element, u"page-list", u"doc-pagelist");
}

uint32_t NavPageListHandler::FindList(markup::XmlParser& parser) {
    return FirstOrderedList(parser, FindNavigation(parser, u"page-list", u"doc-pagelist"));
}

bool NavPageListHandler::ReadItem(markup::XmlParser& parser, uint32_t node, core::StringPair& pair) {
    const uint32_t link = parser.FindChildElement(node, core::String(u"a"));
    // The target is fetched before the label, so the text of a link without href is never
    // gathered. TakeItem discards the pair when this returns false.
    if (link == markup::kNoNode || !parser.GetAttributeValue(link, core::String(u"href"), pair.second, false)) {
        return false;
    }
    pair.first = NavigationText(parser, link);
    return true;
}

namespace {

// The kind is tested too, because a node's text is its name only for an element.
bool IsItem(const markup::XmlNode& node, const core::String& itemName) {
    return node.kind == markup::kElementNode && node.text.Equals(itemName, false, false);
}

// Whether the text may hold an element with the last name of the path:
// false only for a text of single bytes or UTF-8 where those letters
// appear nowhere, ASCII case ignored.
bool MayHoldName(const core::TextScanner& text, const char16_t* const* path) {
    const char16_t* name = nullptr;
    for (; *path; ++path) name = *path;
    // UTF-16 text and a text without a buffer are not searched; the answer true leaves the
    // decision to the parse.
    if (!name || text.Kind() == core::kKindUtf16 || !text.Buffer()) return true;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    std::string wanted;
    // The narrowing to one byte is sound because the path names are plain ASCII. The wanted name
    // is folded here once, so the search below folds only the bytes of the text.
    for (const char16_t* c = name; *c; ++c) wanted += fold(char(*c));
    const char* bytes = text.Buffer();
    const char* end = bytes + text.Length();
    return std::search(bytes, end, wanted.begin(), wanted.end(), [&fold](char a, char b) { return fold(a) == b; }) != end;
}

// One item of the list read into the pages, its target made absolute.
void TakeItem(PageListHandler& handler, markup::XmlParser& parser, uint32_t item, const core::String& path,
              core::Storage<core::StringPair>& pages) {
    core::StringPair pair;
    // An item is dropped without a message if it cannot be read, if its target cannot be
    // converted, or if ResolvePath returns nonzero; the rest of the list goes on.
    if (!handler.ReadItem(parser, item, pair)) return;
    if (!pair.second.ToUtf16() || path.ResolvePath(pair.second, true)) return;
    pages.PushBack(pair);
}

// A source whose list lies on a path of first children (from the root, or
// from the first element that starts it anywhere), read in one pass:
// each item is read when it ends, and dropped with everything else that
// is finished.
class StreamedPageList : public markup::StreamedDocument {
public:
    // Handler, path and pages are held by reference and the path names by pointer, so they must
    // outlive the reader. LoadPageList keeps the reader local for that reason.
    StreamedPageList(PageListHandler& handler, const core::String& path, core::Storage<core::StringPair>& pages)
        : handler_(handler),
          path_(path),
          pages_(pages),
          itemName_(handler.ItemName()),
          anywhere_(handler.PathStartsAnywhere()) {
        for (const char16_t* const* name = handler.ListPath(); *name; ++name) names_.push_back(*name);
    }

protected:
    // Each element that starts gets a frame, even one off the path, so that frames_ mirrors the
    // open elements and ElementEnded can pop them in step. For an NCX file, ncx gets level 0,
    // pageList under it level 1, and matching children of pageList become items.
    void NodeStarted(uint32_t handle) override {
        const markup::XmlNode& node = NodeAt(handle);
        if (node.kind != markup::kElementNode) return;
        // The depth of the path that the element continues, if any: the
        // first child of that name of the path's element at the level above.
        Frame frame{handle, kOff};
        const int32_t outer = frames_.empty() ? (node.parent == 0 ? kRootLevel : kOff) : frames_.back().level;
        // For an outer level of kOff or kItem this wraps to a huge number; the test against
        // kRootLevel comes first below and keeps it from being used.
        const size_t level = size_t(outer + 1);
        // The size of found_ is the next level still sought. Once ncx and pageList are found it is
        // 2, so a second pageList, at level 1, no longer matches and its children are not taken as
        // items.
        if (outer >= kRootLevel && level < names_.size() && found_.size() == level &&
            markup::IsElementNamed(*this, handle, names_[level]) && (level > 0 || !anywhere_)) {
            found_.push_back(handle);
            frame.level = int32_t(level);
        } else if (anywhere_ && found_.empty() && handler_.StartsPath(*this, handle)) {
            found_.push_back(handle);
            frame.level = 0;
        } else if (outer == int32_t(names_.size()) - 1 && IsItem(node, itemName_)) {
            // Only a direct child of the path's last element can be an item: with two names, outer
            // has to be 1.
            frame.level = kItem;
        }
        frames_.push_back(frame);
    }

    void ElementEnded(uint32_t handle) override {
        if (frames_.empty() || frames_.back().element != handle) return;
        // The item is read at its end, when its children are complete, and before its frame goes.
        if (frames_.back().level == kItem) TakeItem(handler_, *this, handle, path_, pages_);
        frames_.pop_back();
    }

    // An item's children have to stay until its end, because ReadItem looks up the label and the
    // target among them. Other elements can be let go.
    bool KeepsSubtree(uint32_t handle) override {
        return !frames_.empty() && frames_.back().element == handle && frames_.back().level == kItem;
    }

private:
    // The special levels are negative so that they cannot be mistaken for an index into names_.
    // This one must be -1, as one more than it has to give index 0.
    static constexpr int32_t kRootLevel = -1;  // the level above the path's first name
    static constexpr int32_t kOff = -2;        // off the path
    static constexpr int32_t kItem = -3;       // an item of the list
    struct Frame {
        uint32_t element;
        int32_t level;  // on the path: its index in names_
    };

    PageListHandler& handler_;
    const core::String& path_;
    core::Storage<core::StringPair>& pages_;
    const core::String itemName_;
    const bool anywhere_;  // the path's first element: anywhere, else under the root
    std::vector<const char16_t*> names_;
    std::vector<uint32_t> found_;  // the path's elements found so far
    // One frame for each open element, innermost last.
    std::vector<Frame> frames_;
};

}  // namespace

// Works on a whole parse and takes the list's direct children only. The result tells whether pages
// holds anything, so callers should pass it in empty.
bool ReadPageList(PageListHandler& handler, markup::XmlParser& parser, const core::String& path,
                  core::Storage<core::StringPair>& pages) {
    const uint32_t list = handler.FindList(parser);
    if (list == markup::kNoNode || !parser.IsValidHandle(list)) return false;
    const core::String itemName(handler.ItemName());
    const uint32_t count = parser.NodeAt(list).children.Count();
    for (uint32_t i = 0; i < count; ++i) {
        // The list node is looked up anew in each round, so no reference into the parser is held
        // across TakeItem, which may change the parser.
        const uint32_t child = parser.NodeAt(list).children.Get(i);
        if (parser.IsValidHandle(child) && IsItem(parser.NodeAt(child), itemName))
            TakeItem(handler, parser, child, path, pages);
    }
    return pages.Size() > 0;
}

// A handler with a ListPath is read in one streamed pass, any other from a whole parse. If the
// handler reports load failures, an unreadable file gives warning 141; if not, the reader is
// silenced and the source merely yields nothing.
bool LoadPageList(PageListHandler& handler, const core::String& path, core::Storage<core::StringPair>& pages) {
    const bool reports = handler.ReportsLoadFailure();
    if (handler.ListPath()) {
        StreamedPageList reader(handler, path, pages);
        reader.Status().silent = !reports;
        core::TextScanner text;
        if (reader.ReadMarkupFile(path, text, false) == -1) {
            if (reports) core::ReportWarning(kWarningPageMapLoad, handler.Status());
            return false;
        }
        // A text that does not hold the list's name anywhere has no list:
        // most NCX files have no page list, and need no parse for it.
        if (!MayHoldName(text, handler.ListPath())) return false;
        reader.ParseStreamed(text);
        // For a silent handler a parse error voids the whole list, as in the branch below. A
        // reporting handler keeps the pages that were read before the error.
        if (!reports && reader.Status().lastError != 0) pages.Clear();
        return pages.Size() > 0;
    }
    markup::XmlParser parser;
    if (!reports) {
        parser.Status().silent = true;
        if (parser.LoadFile(path) == -1 || parser.Status().lastError != 0) return false;
    } else if (parser.LoadFile(path) == -1) {
        core::ReportWarning(kWarningPageMapLoad, handler.Status());
        return false;
    }
    return ReadPageList(handler, parser, path, pages);
}

// --- labels ---

int32_t ClassifyPageLabel(const core::String& label) {
    // The order of the tests matters: "12" is arabic, "iv" roman, "A-3" custom. A lone "C" comes
    // out as roman, which BuildPageRanges corrects when it follows custom labels.
    if (label.RangeIsEmpty()) return kPageLabelEmpty;
    if (IsDecimalLabel(label)) return kPageLabelArabic;
    if (IsRomanNumeral(label)) return kPageLabelRoman;
    return kPageLabelCustom;
}

bool IsDecimalLabel(const core::String& label) {
    const std::u16string units = Units(label);
    return !units.empty() && std::all_of(units.begin(), units.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Stops at the first character that is no digit, so "12a" gives 12. The value is capped after each
// digit, which keeps the 64-bit product from overflowing however long the label is: "4294967296"
// gives 4294967295.
uint32_t ParseDecimalLabel(const core::String& label) {
    uint64_t value = 0;
    for (char16_t c : Units(label)) {
        if (c < u'0' || c > u'9') break;
        value = std::min<uint64_t>(value * 10 + (c - u'0'), UINT32_MAX);
    }
    return uint32_t(value);
}

// Custom and empty labels have no number and give 0.
uint32_t PageLabelValue(int32_t kind, const core::String& label) {
    if (kind == kPageLabelArabic) return ParseDecimalLabel(label);
    if (kind == kPageLabelRoman) return RomanNumeralValue(label);
    return 0;
}

uint32_t RomanDigitValue(uint32_t c) {
    switch (c) {
        case 'I': case 'i': return 1;
        case 'V': case 'v': return 5;
        case 'X': case 'x': return 10;
        case 'L': case 'l': return 50;
        case 'C': case 'c': return 100;
        case 'D': case 'd': return 500;
        case 'M': case 'm': return 1000;
        default: return 0;
    }
}

bool IsPowerOfTenDigit(uint32_t value) { return value == 1 || value == 10 || value == 100; }

// Tests the letters and their repetition, not their order: "iii" passes and "iiii" does not, while
// a word such as "mix" passes too, with the value 1009.
bool IsRomanNumeral(const core::String& label) {
    const std::u16string units = Units(label);
    if (units.empty()) return false;
    uint32_t run = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t value = RomanDigitValue(units[i]);
        if (value == 0) return false;
        run = i > 0 && units[i] == units[i - 1] ? run + 1 : 1;
        if (run > 1 && !IsPowerOfTenDigit(value)) return false;
        if (run > 3) return false;
    }
    return true;
}

// Reads from right to left and subtracts a digit that is smaller than its right neighbour: "xiv"
// gives 5, then 5 - 1 = 4, then 4 + 10 = 14. A negative total becomes 0 and a large one is capped.
uint32_t RomanNumeralValue(const core::String& label) {
    const std::u16string units = Units(label);
    int64_t total = 0;
    uint32_t right = 0;
    for (size_t i = units.size(); i-- > 0;) {
        const uint32_t value = RomanDigitValue(units[i]);
        total += value < right ? -int64_t(value) : int64_t(value);
        right = value;
    }
    return total < 0 ? 0 : uint32_t(std::min<int64_t>(total, UINT32_MAX));
}

// --- ranges and JSON ---

void BuildPageRanges(const core::Storage<ResolvedPage>& pages, const core::Storage<uint32_t>& order,
                     core::Storage<uint32_t>& positions, core::Storage<PageMapRange>& ranges) {
    // Successive numbers of one kind share a range. Labels i, ii, 1, 2, 3 at five different
    // positions give two ranges: roman from 1, starting at page 1, and arabic from 1, starting at
    // page 3. The order has to be by position, because only neighbours are compared.
    int32_t previousKind = kPageLabelEmpty;
    uint32_t previousValue = 0;
    for (uint32_t i = 0; i < order.Size(); ++i) {
        const ResolvedPage& page = *pages.Get(*order.Get(i));
        int32_t kind = ClassifyPageLabel(page.label);
        // Lettered pages (A, B, C, D...) stay custom even where a letter is
        // a roman digit.
        if (kind == kPageLabelRoman && previousKind == kPageLabelCustom && Units(page.label).size() == 1)
            kind = kPageLabelCustom;
        // A page at the position of the one before is dropped with its label, and so is an
        // unlabelled page, except at the very start. Labels 1, 2, 3 at positions 100, 100, 250
        // keep 100 and 250; the 3 then does not follow the 1 and opens a range of its own.
        if (positions.Size() > 0 &&
            (page.position == *positions.Get(positions.Size() - 1) || kind == kPageLabelEmpty))
            continue;
        if (positions.PushBack(page.position) < 0) return;
        const uint32_t value = kind == kPageLabelCustom ? previousValue : PageLabelValue(kind, page.label);
        PageMapRange* last = ranges.Size() > 0 ? ranges.Get(ranges.Size() - 1) : nullptr;
        // A custom label always continues a custom range, since each label is listed there. A
        // number continues only if it is one more than the last: 4, 5 stay together, 4, 6 do not.
        if (last && kind == previousKind && (kind == kPageLabelCustom || value == previousValue + 1)) {
            if (kind == kPageLabelCustom) last->labels.PushBack(page.label);
            previousValue = value;
            continue;
        }
        previousKind = kind;
        // Reached only by an unlabelled first page: its position is stored, so the next page's
        // range starts at 2.
        if (kind == kPageLabelEmpty) continue;  // starts nothing; the value stays
        PageMapRange* range = ranges.AppendSlot();
        if (!range) return;
        *range = PageMapRange();
        // Counted from 1: the page's own position has already been added, so the size is its
        // number.
        range->start = positions.Size();
        range->kind = kind;
        if (kind == kPageLabelCustom)
            range->labels.PushBack(page.label);
        else
            range->firstNumber = value;
        previousValue = value;
    }
}

core::String FormatPageRanges(const core::Storage<PageMapRange>& ranges) {
    // Built aside and handed over once: String growth is exact, so appending
    // thousands of labels one by one would copy the text each time.
    std::u16string text;
    // Each range becomes (start,kind,content): the example of BuildPageRanges gives
    // "(1,r,1),(3,a,1)", and custom labels are joined by bars, as in "(9,c,A-1|A-2)".
    for (uint32_t i = 0; i < ranges.Size(); ++i) {
        const PageMapRange& range = *ranges.Get(i);
        if (i > 0) text += u',';
        text += u'(';
        for (char c : std::to_string(range.start)) text += char16_t(c);
        text += range.kind == kPageLabelArabic ? u",a," : range.kind == kPageLabelRoman ? u",r," : u",c,";
        if (range.kind == kPageLabelCustom) {
            for (uint32_t k = 0; k < range.labels.Size(); ++k) {
                if (k > 0) text += u'|';
                text += Units(*range.labels.Get(k));
            }
        } else {
            for (char c : std::to_string(range.firstNumber)) text += char16_t(c);
        }
        text += u')';
    }
    return core::String(text.c_str());
}

// An exception while building the JSON gives an empty string, which BuildSection treats as
// failure. Of equal keys the later value wins, and the object writes its keys sorted, not in the
// order of the pairs.
core::String SerializeProperties(const core::Storage<core::StringPair>& pairs) {
    std::string json;
    try {
        Json::Value object(Json::objectValue);
        for (uint32_t i = 0; i < pairs.Size(); ++i)
            object[Utf8(pairs.Get(i)->first)] = Json::Value(Utf8(pairs.Get(i)->second));
        Json::StyledWriter writer;
        json = writer.write(object);
    } catch (...) {
        return core::String();
    }
    core::String out;
    out.SetBytesInCodePage(65001, int32_t(json.size()), json.data());
    return out;
}

// --- the page map ---

PageMap::PageMap() { SetProperty(core::String(u"fileRevisionId"), core::String(u"1")); }

// Appends without looking for the key; a repeated key is settled in SerializeProperties, where the
// later value wins.
void PageMap::SetProperty(const core::String& key, const core::String& value) {
    properties_.PushBack(core::StringPair(key, value));
}

// Both lists grow together, since Build uses one index for a path and its flag.
void PageMap::AddSource(const core::String& path) {
    sources_.PushBack(path);
    navigationSources_.push_back(false);
}

void PageMap::AddNavigationSource(const core::String& path) {
    sources_.PushBack(path);
    navigationSources_.push_back(true);
}

// A source without usable pages is skipped and the others still count. Info 85 is reported if
// there are no sources, or if the sections number none or more than the 16-bit count can hold.
bool PageMap::Build(const AnchorList& anchors) {
    if (sources_.Size() == 0) {
        core::ReportInfo(kInfoNoPageMap, status_);
        return false;
    }
    // Sorted once the first source gives pages.
    core::Storage<uint32_t> anchorOrder;
    for (uint32_t s = 0; s < sources_.Size(); ++s) {
        core::String path(*sources_.Get(s));
        path.SelectExtension(false);
        const bool ncx = core::CompareNoCase(path, u"ncx", false) == 0;
        // The comparison above needed the extension alone; the handlers need the whole path again.
        path.SelectAll();
        NcxPageListHandler ncxHandler;
        PageMapFileHandler fileHandler;
        NavPageListHandler navigationHandler;
        // The navigation flag outranks the extension; a source that is neither flagged nor an NCX
        // file is read as a page-map file.
        PageListHandler& handler = navigationSources_[s] ? static_cast<PageListHandler&>(navigationHandler)
                                   : ncx                  ? static_cast<PageListHandler&>(ncxHandler)
                                                          : fileHandler;
        core::Storage<ResolvedPage> resolved;
        if (!ResolvePages(handler, path, anchors, anchorOrder, resolved)) continue;
        std::vector<uint32_t> byPosition(resolved.Size());
        for (uint32_t i = 0; i < resolved.Size(); ++i) byPosition[i] = i;
        // ResolvePages returns pages in the order of their targets, but ranges follow the text.
        // The sort is stable, so of several pages at one position the first resolved stays first,
        // and that is the one BuildPageRanges keeps.
        std::stable_sort(byPosition.begin(), byPosition.end(),
                         [&](uint32_t a, uint32_t b) { return resolved.Get(a)->position < resolved.Get(b)->position; });
        core::Storage<uint32_t> order;
        for (uint32_t index : byPosition) order.PushBack(index);
        PageMapSection section;
        if (!BuildSection(section, resolved, order)) {
            core::ReportWarning(kWarningPageMapWrite, status_, core::PutMessageArgument(path, 2));
            continue;
        }
        sections_.PushBack(section);
    }
    if (sections_.Size() == 0 || sections_.Size() > 0xFFFF) {
        core::ReportInfo(kInfoNoPageMap, status_);
        return false;
    }
    record_.text = SerializeProperties(properties_);
    record_.textLength = uint32_t(record_.text.Length());
    record_.sectionCount = uint16_t(sections_.Size());
    record_.sectionOffsets.Clear();
    // Ahead of the first section stand 8 fixed bytes (version 2, section count 2, text length 4),
    // 4 bytes of offset for each section, and the text. One section and a text of 30 bytes give 8
    // + 4 + 30 = 42. This must match what WriteBody writes.
    uint64_t offset = 8 + 4ull * sections_.Size() + record_.textLength;
    for (uint32_t i = 0; i < sections_.Size(); ++i) {
        const PageMapSection& section = *sections_.Get(i);
        if (offset > UINT32_MAX) return false;
        record_.sectionOffsets.PushBack(uint32_t(offset));
        // Four 16-bit fields, the text and the positions: 200 bytes of text and 10 positions of 16
        // bits take 8 + 200 + 20 = 228. The sum is kept in 64 bits so that passing the 32-bit
        // limit is noticed.
        offset += 8 + uint64_t(section.textLength) + uint64_t(section.positions.Size()) * section.positionWidth / 8;
    }
    return true;
}

namespace {

// The anchors' indices sorted by file name, then fragment, ASCII case
// ignored (equal ones in list order).
void SortAnchors(const AnchorList& anchors, core::Storage<uint32_t>& anchorOrder) {
    // The folded keys are made once, so that the comparisons convert no strings, and are freed on
    // return; only the indices stay.
    std::vector<TargetKey> anchorKeys(anchors.Size());
    std::vector<uint32_t> sorted(anchors.Size());
    for (uint32_t i = 0; i < anchors.Size(); ++i) {
        const AnchorRecord& anchor = *anchors.Get(i);
        anchorKeys[i] = {FoldAscii(Units(anchors.File(anchor))), FoldAscii(Units(anchors.Fragment(anchor)))};
        sorted[i] = i;
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](uint32_t a, uint32_t b) { return anchorKeys[a] < anchorKeys[b]; });
    anchorOrder.Clear();
    for (uint32_t index : sorted) anchorOrder.PushBack(index);
}

}  // namespace

// Pages whose target names no anchor are left out. The result is false if loading fails, a slot
// cannot be added or no page is resolved. anchorOrder is shared by all the sources: its size tells
// whether the anchors are already sorted.
bool PageMap::ResolvePages(PageListHandler& handler, const core::String& path,
                           const AnchorList& anchors, core::Storage<uint32_t>& anchorOrder,
                           core::Storage<ResolvedPage>& resolved) {
    core::Storage<core::StringPair> pages;
    if (!LoadPageList(handler, path, pages)) return false;
    // A source without pages (most NCX files) needs no order of the anchors.
    if (anchorOrder.Size() != anchors.Size()) SortAnchors(anchors, anchorOrder);
    // Pages are ordered by the same key the merge compares (decoded file,
    // then fragment), so that no page is passed over.
    // Each page keeps its file as one of the few files' folded paths, and
    // its target goes once the key is made: a page list of thousands names
    // a few files.
    struct PageKey {
        // Points into the set of files below; elements of an unordered_set keep their address when
        // it grows.
        const std::u16string* file;
        std::u16string fragment;
    };
    const auto before = [](const std::u16string& fileA, const std::u16string& fragmentA, const std::u16string& fileB,
                           const std::u16string& fragmentB) {
        // Two pages of one file share the same string, so equal addresses settle the file without
        // comparing it. An anchor's file is a separate string and is compared by content.
        return &fileA != &fileB && fileA != fileB ? fileA < fileB : fragmentA < fragmentB;
    };
    std::unordered_set<std::u16string> files;
    std::vector<PageKey> keys(pages.Size());
    std::vector<uint32_t> order(pages.Size());
    for (uint32_t i = 0; i < pages.Size(); ++i) {
        TargetKey key = PageTargetKey(pages.Get(i)->second);
        keys[i] = {&*files.insert(std::move(key.file)).first, std::move(key.fragment)};
        pages.Get(i)->second.Clear();
        order[i] = i;
    }
    std::vector<bool> found(pages.Size(), false);
    // One merge of some pages (sorted here by key) with the anchors.
    const auto merge = [&](std::vector<uint32_t>& some) {
        std::stable_sort(some.begin(), some.end(), [&](uint32_t a, uint32_t b) {
            return before(*keys[a].file, keys[a].fragment, *keys[b].file, keys[b].fragment);
        });
        // A match advances only the page, so several pages can share an anchor, and of equal
        // anchors the first in the list is used. Pages p1, p1, p2 against anchors p1, p3: both p1
        // match, then anchor p1 is passed, and p2 is dropped because p3 lies beyond it.
        uint32_t p = 0, a = 0;
        while (p < some.size() && a < anchorOrder.Size()) {
            const AnchorRecord& anchor = *anchors.Get(*anchorOrder.Get(a));
            const TargetKey anchorKey{FoldAscii(Units(anchors.File(anchor))), FoldAscii(Units(anchors.Fragment(anchor)))};
            const PageKey& pageKey = keys[some[p]];
            if (before(anchorKey.file, anchorKey.fragment, *pageKey.file, pageKey.fragment)) {
                ++a;
            } else if (before(*pageKey.file, pageKey.fragment, anchorKey.file, anchorKey.fragment)) {
                ++p;  // no anchor: the page is dropped
            } else {
                ResolvedPage* page = resolved.AppendSlot();
                if (!page) return false;
                // Each page is resolved once at most: its label moves.
                page->label.TakeOver(pages.Get(some[p])->first);
                page->position = anchor.TextPosition();
                // Remembered for the second merge, which must not resolve this page again: its
                // label has been moved out.
                found[some[p]] = true;
                ++p;
            }
        }
        return true;
    };
    if (!merge(order)) return false;
    // A fragment written with percent escapes that names no anchor as
    // written names the id it decodes to.
    std::vector<uint32_t> again;
    for (uint32_t i = 0; i < pages.Size(); ++i) {
        if (found[i]) continue;
        const core::String fragment(keys[i].fragment.c_str());
        core::String decoded;
        if (!core::DecodeFragmentEscapes(fragment, decoded)) continue;
        // Folded again, because an escape can decode to a capital: "%41" becomes "A" and then "a".
        // The file part of the key stays as it was.
        keys[i].fragment = FoldAscii(Units(decoded));
        again.push_back(i);
    }
    if (!again.empty() && !merge(again)) return false;
    return resolved.Size() > 0;
}

bool PageMap::BuildSection(PageMapSection& section, const core::Storage<ResolvedPage>& pages,
                           const core::Storage<uint32_t>& order) {
    // Clears what an earlier call left, as BuildPageRanges appends to the positions.
    section = PageMapSection();
    core::Storage<PageMapRange> ranges;
    BuildPageRanges(pages, order, section.positions, ranges);
    core::Storage<core::StringPair> members;
    members.PushBack(core::StringPair(core::String(u"description"), core::String(u"PageMap from source by quirepress")));
    members.PushBack(core::StringPair(core::String(u"pageMap"), FormatPageRanges(ranges)));
    const core::String json = SerializeProperties(members);
    const uint32_t count = section.positions.Size();
    // The JSON length and the number of positions are written as 16-bit fields. Refusing a count
    // of 0 here also protects the lookup of the last position below.
    if (json.IsEmpty() || json.Length() > 0xFFFF || count > 0xFFFF || count == 0) return false;
    section.SetText(json);
    // Counts the resolved pages, capped at 0xFFFF; it can exceed the number of positions, as pages
    // at the same position are merged.
    section.resolvedPages = uint16_t(std::min<uint32_t>(pages.Size(), 0xFFFF));
    // Positions ascend, so the last is the largest and decides the width for all: 65535 still fits
    // 16 bits, 70000 needs 32.
    section.positionWidth = *section.positions.Get(count - 1) > 0xFFFF ? 32 : 16;
    return true;
}

// Fields go out in the order Build assumed for its offsets; a change to either must be made in
// both. After the first failed write nothing more is written, and one warning 142 is reported at
// the end.
bool PageMap::WriteBody(core::FileHandle& file) {
    bool ok = WriteBig16(file, record_.version) && WriteBig16(file, record_.sectionCount);
    for (uint32_t i = 0; ok && i < record_.sectionOffsets.Size(); ++i) ok = WriteBig32(file, *record_.sectionOffsets.Get(i));
    ok = ok && WriteBig32(file, record_.textLength) && WriteAll(file, record_.text.Buffer(), record_.textLength);
    for (uint32_t s = 0; ok && s < sections_.Size(); ++s) {
        const PageMapSection& section = *sections_.Get(s);
        const uint32_t count = section.positions.Size();
        ok = WriteBig16(file, section.version) && WriteBig16(file, section.textLength) && WriteBig16(file, count) &&
             WriteBig16(file, section.positionWidth) && WriteAll(file, section.text.Buffer(), section.textLength);
        // The positions are gathered in a buffer and written with a single call; each takes 2 or 4
        // bytes according to the width.
        std::vector<uint8_t> bytes(size_t(count) * (section.positionWidth / 8));
        for (uint32_t i = 0; ok && i < count; ++i) {
            const uint32_t position = *section.positions.Get(i);
            if (section.positionWidth == 32)
                PutBig32(bytes.data() + 4 * i, position);
            else
                PutBig16(bytes.data() + 2 * i, position);
        }
        ok = ok && WriteAll(file, bytes.data(), uint32_t(bytes.size()));
    }
    if (!ok) core::ReportWarning(kWarningPageMapWrite, status_);
    return ok;
}

}  // namespace bookdb
