#pragma once
// Parser restart data of the text records: the book text is re-parsed tag by
// tag, every tag recorded with its positions and its place in the chain of
// open elements, and for each text record the writer asks which start tags
// are open where the record begins and where a reader can resume parsing.

#include <cstdint>
#include <memory>
#include <vector>

#include "bookdb/ConverterTypes.h"
#include "core/Storage.h"
#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "markup/XmlWriter.h"

namespace convert {

// "Error(rovaze): tag <BODY> not found in the content file"
constexpr int32_t kBodyTagNotFoundError = 177;
// "Error(rovaze): Not enough memory."
constexpr int32_t kParseBackMemoryError = 223;
// "Info(rovaze): Compiling HTML Parser restart information"
constexpr int32_t kParseBackInfo = 42;

// The restart markup never holds more characters than this.
constexpr int32_t kRestartMarkupLimit = 1024;
// The chain walks of the element rules give up after this many entries.
constexpr int32_t kChainWalkLimit = 1024;

// The HTML element codes the rules name.
constexpr int32_t kBodyCode = 2;
constexpr int32_t kBrCode = 32;
constexpr int32_t kHrCode = 33;
constexpr int32_t kTableCode = 44;
constexpr int32_t kPageBreakCode = 121;

// One tag of the book text.
struct ParseBackEntry {
    core::String markup;    // the tag as written (start tag with attributes, or end tag)
    int32_t start = 0;      // first byte of the tag
    int32_t end = 0;        // last byte of the tag
    uint8_t closing = 0;    // an end tag or an element written empty
    uint8_t empty = 0;      // an element written empty
    int32_t depth = 0;      // in the chain: the body 0, its children 1
    // end + textOffset lies just after the first word of the text that
    // follows the tag; -1 when another tag or only blanks follow.
    int32_t textOffset = -1;
    int32_t parent = -1;    // the innermost open entry when this one was added
    int32_t elementCode = 0;  // 0 for a name the element table lacks
    core::String name;      // the tag name when elementCode is 0
    uint8_t ignored = 0;    // not part of the open-element chain
};

// What the element table says of one element code.
struct HtmlElementInfo {
    bool known = false;
    bool emptyElement = false;
    int32_t group = 0;
    bool closesItself = false;
};
HtmlElementInfo ElementInfo(int32_t code);
// Groups that a search started by a start tag (or an end tag / an element
// written empty) of the group may cross; and the groups the group accepts
// as children. Bit n stands for group n.
uint32_t StartBarrier(int32_t group);
uint32_t EndBarrier(int32_t group);
uint32_t AcceptedChildren(int32_t group);

class ParseBackParser : public markup::XmlParser, public bookdb::ParseBackParser {
public:
    // Over the complete book text, which must outlive the parser.
    explicit ParseBackParser(core::TextScanner& text);

    // Fills the entries; errors are reported on Status().
    void Build();

    // For the text record [start, end): the restart offset (0xFFFFFFFF for
    // none), the block flag, the distance back to the enclosing table's
    // start tag, and the open start tags, outermost first. Always true.
    bool GetRestartInfo(uint32_t start, uint32_t end, bookdb::RestartInfo& info) override;
    // The same with the fields apart.
    bool GetRestartInfo(int32_t start, int32_t end, core::String& markup, int32_t& offset, bool& blockFlag,
                        int32_t& back);

    const core::Storage<ParseBackEntry>& Entries() const { return entries_; }
    int32_t Head() const { return head_; }

private:
    bool RecordTag(uint32_t node);
    void LinkEntry(int32_t index);
    // Decides whether the entry is ignored and may move the head.
    void CloseElements(ParseBackEntry& entry);
    int32_t TextOffsetAfter(int32_t position) const;

    int32_t FindEntryBefore(int32_t position) const;
    int32_t ChooseRestartEntry(int32_t before, int32_t last, int32_t start, int32_t end) const;
    bool IsBlockEntry(const ParseBackEntry& entry) const;
    int32_t RestartOffset(const ParseBackEntry& entry, int32_t start, int32_t end, bool& blockFlag) const;
    int32_t NameRunLength(int32_t start, int32_t end) const;
    // The entry from which the markup walk starts, -1 none.
    int32_t OpenMarkupFrom(int32_t restart, int32_t start) const;
    // The open start tags from the entry up, outermost first; the start of
    // the outermost "TABLE" taken, -1 none.
    void CollectOpenMarkup(int32_t from, core::String& markup, int32_t& tableStart) const;

    int32_t head_ = -1;
    // One writer for every tag (a writer is costly to make), writing into
    // the scratch String.
    core::String scratch_;
    std::unique_ptr<markup::XmlWriter> writer_;
    // In text order; indices never change. Pages of 1,024 entries keep the
    // page table short for books of a million tags.
    core::Storage<ParseBackEntry> entries_{10};
    // Each entry's parent and element group (0xFF: unknown element), side by
    // side, for the chain walks.
    std::vector<int32_t> walkParent_;
    std::vector<uint8_t> walkGroup_;
    core::TextScanner& text_;
};

}  // namespace convert
