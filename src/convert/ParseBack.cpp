// Parser restart data: the tag-by-tag re-parse of the book text and the
// restart answer of each text record.

#include "convert/ParseBack.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "convert/HtmlElementRows.h"
#include "core/HtmlNames.h"
#include "core/ReportStatus.h"
#include "markup/MarkupErrors.h"
#include "markup/XmlWriter.h"

namespace convert {

namespace {

// Group numbers must stay within 0 to 31, one bit each in the 32-bit masks below; the shift is
// unsigned so that bit 31 is valid too.
constexpr uint32_t Bit(int32_t group) { return uint32_t(1) << group; }

constexpr uint32_t kAllGroups = 0xFFFFFFFF;
constexpr uint32_t kInlineGroups = Bit(0) | Bit(5) | Bit(8);
constexpr uint32_t kFlowGroups = kInlineGroups | Bit(1) | Bit(7) | Bit(9) | Bit(12) | Bit(16);

// Indexed directly by element code and built at compile time, so a lookup costs one array access.
// Codes with no row in kHtmlElementRows keep known false, and RecordTag then treats such names as
// unknown elements.
struct ElementTable {
    HtmlElementInfo rows[core::kHtmlNameCount + 1];
    constexpr ElementTable() : rows() {
        for (const HtmlElementRow& row : kHtmlElementRows) {
            HtmlElementInfo& info = rows[row.code];
            info.known = true;
            info.emptyElement = row.emptyElement != 0;
            info.group = row.group;
            // For these groups a new start tag ends the matching open element instead of nesting
            // in it; CloseElements moves the head to that element's parent.
            info.closesItself = row.group == 1 || row.group == 4 || row.group == 6 || row.group == 7 ||
                                row.group == 10 || row.group == 11 || row.group == 13;
        }
    }
};

constexpr ElementTable kElementTable;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Letters (bytes above 0x7F count, so a word of multibyte characters is
// one run), digits, '_', '-', '.', ':'.
bool IsNameByte(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || c >= 0x80;
}

// The tag name of written markup: after "<" or "</" up to a blank, "/" or ">".
std::u16string TagName(const core::String& markup) {
    std::u16string name;
    const char* bytes = markup.Buffer();
    int32_t i = 0;
    const int32_t n = markup.Length();
    // Both "<br/>" and "</br>" give "br"; the leading slash is dropped here, so open and close
    // forms look up the same name.
    if (i < n && bytes[i] == '<') ++i;
    if (i < n && bytes[i] == '/') ++i;
    for (; i < n; ++i) {
        const uint8_t c = uint8_t(bytes[i]);
        if (IsBlank(c) || c == '/' || c == '>') break;
        name.push_back(c < 0x80 ? char16_t(c) : char16_t(0xFFFD));
    }
    return name;
}

// Folds ASCII letters only; other bytes must match exactly, and names of different length never
// match.
bool SameNameNoCase(const core::String& a, const core::String& b) {
    if (a.Length() != b.Length()) return false;
    for (int32_t i = 0; i < a.Length(); ++i) {
        uint8_t x = uint8_t(a.Buffer()[i]);
        uint8_t y = uint8_t(b.Buffer()[i]);
        if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
        if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// A code outside 1 to kHtmlNameCount yields a default info, so callers may pass 0 for an unknown
// element without reading past the table.
HtmlElementInfo ElementInfo(int32_t code) {
    if (code <= 0 || code > core::kHtmlNameCount) return HtmlElementInfo{};
    return kElementTable.rows[code];
}

// The mask holds the groups that the search for an open element may walk across; a group whose bit
// is clear stops it. Groups 1 and 7 can be reached only through inline elements, while groups 10,
// 11 and 13 are found through anything but a group 12 element, so a nested group 12 shields the
// cells and rows around it.
uint32_t EndBarrier(int32_t group) {
    switch (group) {
        case 1:
        case 7:
            return kInlineGroups;
        case 10:
        case 11:
        case 13:
            return kAllGroups & ~Bit(12);
        case 4:
        case 6:
            return kAllGroups & ~(Bit(9) | Bit(12));
        default:
            return kAllGroups & ~(Bit(9) | Bit(12));
    }
}

uint32_t StartBarrier(int32_t group) { return EndBarrier(group); }

// The mask of groups that may sit directly in an element of the given group. CloseElements marks a
// start tag outside the mask as ignored, unless that tag has just closed a matching element.
uint32_t AcceptedChildren(int32_t group) {
    switch (group) {
        case 0:
        case 1:
        case 5:
        case 7:
            return kInlineGroups;
        case 2:
            return kFlowGroups | Bit(2);
        case 9:
            return Bit(4) | Bit(6);
        case 11:
            return Bit(10);
        case 12:
            return Bit(11) | Bit(13);
        case 13:
            return Bit(11);
        default:  // li, dt and dd, embedded, cells, other blocks
            return kFlowGroups;
    }
}

ParseBackParser::ParseBackParser(core::TextScanner& text) : text_(text) {}

// Reads the whole text one tag at a time. Tags up to the body start are dropped, the body becomes
// entry 0, and each later tag is recorded until the body's end tag or the end of the text. It must
// run before GetRestartInfo, which answers from entries_; a missing body leaves entries_ empty.
void ParseBackParser::Build() {
    SetMode(markup::kParseOneTag);
    ClearNodes();
    KeptElementNames().Clear();
    entries_.Clear();
    walkParent_.clear();
    walkGroup_.clear();
    writer_.reset();
    head_ = -1;
    text_.Rewind();
    text_.SetRange(0, text_.Length());
    core::ReportStatus& status = Status();

    // Pieces before the body are discarded.
    for (;;) {
        ClearNodes();
        const int32_t before = text_.Cursor();
        const bool ended = Parse(text_);
        if (NodeCount() >= 2) {
            const markup::XmlNode& node = NodeAt(1);
            if (node.kind == markup::kElementNode && SameNameNoCase(node.text, core::String("body", 65001))) {
                break;
            }
            continue;
        }
        // A parse that yields no node and does not move the cursor would repeat forever, so it
        // counts as the end of the text.
        if (ended || text_.Cursor() == before || text_.Cursor() >= text_.Length()) {
            core::ReportError(kBodyTagNotFoundError, status);
            ClearNodes();
            return;
        }
    }
    {
        const markup::XmlNode& body = NodeAt(1);
        ParseBackEntry entry;
        entry.start = int32_t(body.sourceStart);
        entry.end = int32_t(body.sourceEnd) - 1;
        entry.elementCode = kBodyCode;
        entry.textOffset = TextOffsetAfter(entry.end);
        if (entries_.PushBack(entry) < 0) {
            core::ReportError(kParseBackMemoryError, status);
            return;
        }
        // walkParent_ and walkGroup_ run parallel to entries_ and must grow with it. The body's
        // parent of -1 ends every chain, and the walks stop at index 0, so the body itself is
        // never matched or closed.
        walkParent_.push_back(-1);
        walkGroup_.push_back(uint8_t(ElementInfo(kBodyCode).group));
        head_ = 0;
    }
    for (;;) {
        ClearNodes();
        const int32_t before = text_.Cursor();
        const bool ended = Parse(text_);
        if (NodeCount() < 2) {
            if (ended || text_.Cursor() == before || text_.Cursor() >= text_.Length()) break;
            core::ReportError(markup::kNodeMissingError, status);
            continue;
        }
        const markup::XmlNode& node = NodeAt(1);
        if (node.kind == markup::kStrayEndTagNode && SameNameNoCase(node.text, core::String("body", 65001))) break;
        // When memory runs out the entries recorded so far are kept, and restart answers are still
        // drawn from them.
        if (!RecordTag(1)) {
            core::ReportError(kParseBackMemoryError, status);
            break;
        }
    }
    ClearNodes();
}

// Turns one parsed node into an entry: rewrites its markup, resolves the name to a code, then
// links it into the tree of open elements. Returns false only when memory is short.
bool ParseBackParser::RecordTag(uint32_t handle) {
    const markup::XmlNode& node = NodeAt(handle);
    ParseBackEntry entry;
    const bool element = node.kind == markup::kElementNode;
    const bool endTag = node.kind == markup::kStrayEndTagNode;
    if (element || endTag) {
        // The writer is created on first need and reused; it writes into scratch_, which is
        // emptied before each tag. Build drops it so that the next text's code page is picked up.
        if (!writer_) {
            scratch_.SetCodePage(text_.CodePage());
            writer_.reset(new (std::nothrow) markup::XmlWriter(&Status(), &scratch_));
            if (!writer_) return false;
        }
        scratch_.MakeEmpty();
        WriteNode(*writer_, handle, false);
        scratch_.SelectAll();
        entry.markup = scratch_;
    }
    entry.start = int32_t(node.sourceStart);
    // The stored end is the tag's last byte, not one past it; the comparisons in RestartOffset
    // depend on this.
    entry.end = int32_t(node.sourceEnd) - 1;
    entry.empty = element && node.emptyElement ? 1 : 0;
    // An element in empty form is both empty and closing, so a real end tag is recognised by
    // closing without empty.
    entry.closing = endTag || entry.empty ? 1 : 0;
    const std::u16string name = TagName(entry.markup);
    int code = 0;
    if (core::LookupHtmlName(name, code) && ElementInfo(code).known) {
        entry.elementCode = code;
    } else {
        entry.elementCode = 0;
        std::string narrow(name.begin(), name.end());
        entry.name = core::String(narrow.c_str(), 65001);
    }
    entry.textOffset = TextOffsetAfter(entry.end);
    ParseBackEntry* slot = entries_.AppendSlot();
    if (slot == nullptr) return false;
    *slot = std::move(entry);
    const int32_t index = int32_t(entries_.Size() - 1);
    // LinkEntry sets the parent, so it has to run before the walk arrays are extended. It reads
    // only earlier indexes from them.
    LinkEntry(index);
    walkParent_.push_back(slot->parent);
    walkGroup_.push_back(slot->elementCode == 0 ? uint8_t(0xFF) : uint8_t(ElementInfo(slot->elementCode).group));
    return true;
}

// Distance from the tag's last byte to just past the first word after it, or -1 if another tag or
// the end of the text comes first. With end 9 and "Hi there" from byte 10, p stops at 12 and the
// result is 3.
int32_t ParseBackParser::TextOffsetAfter(int32_t end) const {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text_.Buffer());
    const int32_t length = text_.Length();
    int32_t p = end + 1;
    while (p < length && IsBlank(bytes[p])) ++p;
    if (p >= length || bytes[p] == '<') return -1;
    while (p < length && !IsBlank(bytes[p]) && bytes[p] != '<') ++p;
    return p - end;
}

// Sets the entry's parent and depth and moves head_, the innermost open element. CloseElements
// goes first because it may move head_ to the element that this tag closes or belongs under.
void ParseBackParser::LinkEntry(int32_t index) {
    ParseBackEntry& entry = *entries_.Get(uint32_t(index));
    CloseElements(entry);
    if (head_ != -1) {
        entry.parent = head_;
        const ParseBackEntry& head = *entries_.Get(uint32_t(head_));
        if (entry.ignored) {
            entry.depth = head.depth;
        } else if (entry.closing && !entry.empty) {
            // CloseElements has set head_ to the matched element, so the end tag's parent is the
            // element it closes, and the head steps out to that element's parent. OpenMarkupFrom
            // relies on this.
            head_ = head.parent;
            entry.depth = head_ == -1 ? 0 : entries_.Get(uint32_t(head_))->depth;
        } else if (entry.empty) {
            entry.depth = head.depth;
        } else {
            entry.depth = head.depth + 1;
            head_ = index;
        }
    } else if (!entry.closing && !entry.ignored) {
        entry.depth = 1;
        head_ = index;
    }
}

// Decides whether the tag is ignored and where head_ must stand before linking. Suppose the open
// chain is group 12, 11, 10 and another start tag with the group 11 element's code arrives: the
// walk passes 10, matches 11, and head_ becomes the group 12 element, making the new one a
// sibling.
void ParseBackParser::CloseElements(ParseBackEntry& entry) {
    entry.ignored = 0;
    const bool endTag = entry.closing && !entry.empty;
    if (entry.elementCode == 0) {
        if (!entry.closing) return;
        if (entry.empty) {
            entry.ignored = 1;
            return;
        }
        int32_t at = head_;
        // The step limit bounds the work on deeply nested text; an end tag whose element lies
        // beyond it is ignored.
        for (int32_t steps = 0; at > 0 && steps < kChainWalkLimit; ++steps) {
            if (walkGroup_[size_t(at)] == 0xFF && SameNameNoCase(entries_.Get(uint32_t(at))->name, entry.name)) {
                head_ = at;
                return;
            }
            at = walkParent_[size_t(at)];
        }
        entry.ignored = 1;
        return;
    }
    const HtmlElementInfo info = ElementInfo(entry.elementCode);
    // Elements that have no content never open a level, so they are ignored for nesting, whether
    // written as start or end tag.
    if (info.emptyElement) {
        entry.ignored = 1;
        return;
    }
    // A start tag in these groups matches any open element of its group, even one with a different
    // code. End tags, empty forms and other groups need the same code.
    const bool byGroup = !entry.closing && (info.group == 1 || info.group == 4 || info.group == 6 || info.group == 10);
    const uint32_t barrier = entry.closing ? EndBarrier(info.group) : StartBarrier(info.group);
    int32_t matched = -1;
    int32_t at = head_;
    for (int32_t steps = 0; at > 0 && steps < kChainWalkLimit; ++steps) {
        const uint8_t group = walkGroup_[size_t(at)];
        if (byGroup ? group == info.group
                    : group == info.group && entries_.Get(uint32_t(at))->elementCode == entry.elementCode) {
            matched = at;
            break;
        }
        if (group != 0xFF && (barrier & Bit(group)) == 0) break;
        // Unknown elements have no group and are crossed under the same condition as group 0.
        if (group == 0xFF && (barrier & Bit(0)) == 0) break;
        at = walkParent_[size_t(at)];
    }
    if (matched != -1 && endTag) {
        head_ = matched;
        return;
    }
    if (matched != -1 && info.closesItself) {
        // A start tag (or its empty form) closes the matched element.
        head_ = entries_.Get(uint32_t(matched))->parent;
        return;
    }
    // An end tag with nothing to close leaves head_ alone, so a stray one cannot unbalance the
    // tree.
    if (endTag) {
        entry.ignored = 1;
        return;
    }
    if (head_ < 0) return;
    const ParseBackEntry& head = *entries_.Get(uint32_t(head_));
    if (head.elementCode == 0) return;  // unknown elements take anything
    if ((AcceptedChildren(ElementInfo(head.elementCode).group) & Bit(info.group)) == 0) entry.ignored = 1;
}

// Index of the last entry starting strictly before position, or -1. Entries must be in ascending
// order of start, as the forward parse leaves them. For starts 10, 40, 90 and position 40 the
// answer is 0.
int32_t ParseBackParser::FindEntryBefore(int32_t position) const {
    int32_t low = 0;
    int32_t high = int32_t(entries_.Size());  // the answer lies in [low - 1, high)
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (entries_.Get(uint32_t(middle))->start < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low - 1;
}

bool ParseBackParser::IsBlockEntry(const ParseBackEntry& entry) const {
    const int32_t code = entry.elementCode;
    // These codes count as blocks even when marked ignored, so the test must precede the ignored
    // check.
    if (code == kBrCode || code == kHrCode || code == kPageBreakCode) return true;
    if (entry.ignored) return false;
    const HtmlElementInfo info = ElementInfo(code);
    if (!info.known) return false;
    switch (info.group) {
        case 1:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 16:
            return true;
        default:
            return false;
    }
}

// Picks the tag to restart from. First choice is the shallowest block tag ending in the first
// three quarters of the record, the earliest one on a tie. Failing that, it takes the tag before
// the record, or a shallower one ending in the first third. For a record from 4096 to 8192 the
// limits are 7168 and 5461.
int32_t ParseBackParser::ChooseRestartEntry(int32_t before, int32_t last, int32_t start, int32_t end) const {
    // The 64-bit type keeps span * 3 from overflowing.
    const int64_t span = int64_t(end) - start;
    const int64_t blockLimit = start + span * 3 / 4;
    int32_t best = -1;
    for (int32_t i = before + 1; i <= last; ++i) {
        const ParseBackEntry& entry = *entries_.Get(uint32_t(i));
        if (entry.end < blockLimit && IsBlockEntry(entry) &&
            (best == -1 || entry.depth < entries_.Get(uint32_t(best))->depth)) {
            best = i;
        }
    }
    if (best != -1) return best;
    const int64_t earlyLimit = start + span / 3;
    best = before;
    for (int32_t i = before + 1; i <= last; ++i) {
        const ParseBackEntry& entry = *entries_.Get(uint32_t(i));
        if (entry.end < earlyLimit && entry.depth < entries_.Get(uint32_t(best))->depth) best = i;
    }
    return best;
}

// Counts the rest of a word cut by the record start: if "reading" is split after "read", the
// result is 3. A run that reaches the record's end gives 0, since no word boundary was found.
int32_t ParseBackParser::NameRunLength(int32_t start, int32_t end) const {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text_.Buffer());
    const int32_t limit = std::min(end, text_.Length());
    int32_t p = start;
    while (p < limit && IsNameByte(bytes[p])) ++p;
    return p >= end ? 0 : p - start;
}

int32_t ParseBackParser::RestartOffset(const ParseBackEntry& entry, int32_t start, int32_t end,
                                       bool& blockFlag) const {
    blockFlag = false;
    // The tag covers the record from before its start to past its end, so nothing in it can serve
    // as a restart point.
    if (entry.start < start && entry.end >= end) return -1;
    if (entry.closing) {
        if (entry.end < start) {
            // The previous tag ended exactly at the boundary, so no word is cut and reading can
            // begin at offset 0.
            if (entry.end == start - 1) {
                blockFlag = IsBlockEntry(entry);
                return 0;
            }
            return NameRunLength(start, end);
        }
        // The reader resumes just after the tag; a tag ending the record
        // leaves no restart point in it.
        if (entry.end + 1 >= end) return -1;
        blockFlag = IsBlockEntry(entry);
        return entry.end + 1 - start;
    }
    if (entry.start < start) {
        if (entry.end < start) return NameRunLength(start, end);
        // After the first word that follows the tag, or right after the tag.
        return entry.textOffset == -1 ? entry.end + 1 - start : entry.textOffset + entry.end - start;
    }
    // The tag lies in the record and will be read again, so the offset points at the tag itself
    // and OpenMarkupFrom leaves it out of the reopened markup.
    blockFlag = IsBlockEntry(entry);
    return entry.start - start;
}

// Returns the innermost element still open at the restart point. A start tag that began before the
// record is included, because the reader will not see it whole; one inside the record is not.
int32_t ParseBackParser::OpenMarkupFrom(int32_t restart, int32_t start) const {
    const ParseBackEntry& entry = *entries_.Get(uint32_t(restart));
    if (!entry.closing) return entry.start < start ? restart : entry.parent;
    if (entry.empty || entry.ignored || entry.parent < 0) return entry.parent;
    // The parent of a matched end tag is the element it closed, so the open chain begins one level
    // further out.
    return entries_.Get(uint32_t(entry.parent))->parent;
}

// Gathers the start tags to reopen, walking outwards from the given entry and stopping before the
// body. The walk collects inner tags first, so they are appended in reverse to give outer before
// inner.
void ParseBackParser::CollectOpenMarkup(int32_t from, core::String& markup, int32_t& tableStart) const {
    tableStart = -1;
    std::vector<int32_t> taken;
    int32_t total = 0;
    for (int32_t at = from; at > 0;) {
        const ParseBackEntry& entry = *entries_.Get(uint32_t(at));
        if (!entry.ignored && !entry.closing) {
            // At the size limit the walk stops, which drops the outermost tags and keeps the
            // innermost.
            if (total + entry.markup.Length() > kRestartMarkupLimit) break;
            total += entry.markup.Length();
            taken.push_back(at);
            // Overwritten at each table met on the way out, so it ends as the start of the
            // outermost table taken.
            if (entry.elementCode == kTableCode) tableStart = entry.start;
        }
        at = entry.parent;
    }
    markup.MakeEmpty();
    markup.SetCodePage(text_.CodePage());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) markup.Append(entries_.Get(uint32_t(*it))->markup);
    markup.SelectAll();  // copies of a String take its range
}

// Answers for the record from start up to but not including end. offset is relative to start, with
// -1 for no restart point, and back is the distance from the restart point to the outermost
// reopened table, or 0 without one. The two early returns leave markup as the caller passed it.
bool ParseBackParser::GetRestartInfo(int32_t start, int32_t end, core::String& markup, int32_t& offset,
                                     bool& blockFlag, int32_t& back) {
    offset = 0;
    back = 0;
    blockFlag = false;
    // The first record, and a text whose body was never found: nothing known.
    if (start == 0 || entries_.Size() == 0) return true;
    const int32_t before = FindEntryBefore(start);
    if (before < 0) {
        offset = NameRunLength(start, end);
        return true;
    }
    const int32_t last = std::max(before, FindEntryBefore(end));
    const int32_t restart = ChooseRestartEntry(before, last, start, end);
    offset = RestartOffset(*entries_.Get(uint32_t(restart)), start, end, blockFlag);
    int32_t tableStart = -1;
    const int32_t from = OpenMarkupFrom(restart, start);
    if (from >= 0) {
        CollectOpenMarkup(from, markup, tableStart);
    } else {
        markup.MakeEmpty();
    }
    // When the preceding tag itself fills the record there is nowhere to reopen elements, so no
    // markup is given.
    if (restart == before && offset == -1) markup.MakeEmpty();
    // With start 4096, offset 100 and a table at 3000, back is 1196. Without a restart point the
    // distance is measured from the record start, giving 1096.
    if (tableStart != -1) back = offset == -1 ? start - tableStart : offset + start - tableStart;
    return true;
}

bool ParseBackParser::GetRestartInfo(uint32_t start, uint32_t end, bookdb::RestartInfo& info) {
    int32_t offset = 0;
    int32_t back = 0;
    bool blockFlag = false;
    GetRestartInfo(int32_t(start), int32_t(end), info.markup, offset, blockFlag, back);
    // An offset of -1 is stored as 0xFFFFFFFF.
    info.value = uint32_t(offset);
    info.flag = blockFlag ? 1 : 0;
    info.distance = uint32_t(back);
    return true;
}

}  // namespace convert
