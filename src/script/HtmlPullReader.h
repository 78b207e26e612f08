#pragma once
// A pull reader of HTML over a TextSource: each call hands out the next
// token (text, tag, run of blanks, single CJK character, CDATA section),
// with the current element's attributes in an AttributeStore. Character
// references are decoded into the text; comments, processing instructions
// and declarations give no token; the content of a SCRIPT element is text.
// Start tags close the open elements they cannot nest in (P at a block
// start, LI at LI, cells at cells and rows, and so on). The reader can save
// its place into bytes and restore it.
//
// Tags are read by hand rather than through scanner tables; the reader is
// reached only through book-info operations.

#include <cstdint>
#include <vector>

#include "core/Storage.h"
#include "core/WideString.h"
#include "script/AttributeStore.h"
#include "script/TextSource.h"

namespace script {

enum HtmlToken : int {
    kHtmlEnd = 0,
    kHtmlText = 1,
    kHtmlTag = 2,
    kHtmlBlanks = 3,
    kHtmlCjk = 5,
    kHtmlCdata = 6,
};

class HtmlPullReader {
public:
    HtmlPullReader() = default;
    ~HtmlPullReader();
    HtmlPullReader(const HtmlPullReader&) = delete;
    HtmlPullReader& operator=(const HtmlPullReader&) = delete;

    // Reads the source (not owned; it must outlive the reader) from position 0.
    void Attach(TextSource* source, int32_t sourceId);

    // The next token (HtmlToken); its text in Text(), for a tag its element
    // through ElementCode.
    int NextToken();
    const core::WideString& Text() const { return text_; }
    // The element code of the last tag, with its end-tag and empty flags.
    int ElementCode(bool& endTag, bool& empty) const {
        endTag = endTag_;
        empty = empty_;
        return element_;
    }
    // Open elements.
    uint32_t Depth() const { return uint32_t(open_.size()); }
    int OpenElement(uint32_t i) const { return i < open_.size() ? open_[i] : 0; }

    // The attributes of the last start tag.
    bool FindText(int attributeCode, core::WideString& text) const;
    bool FindTyped(int attributeCode, uint32_t& value) const;

    // The position of the next unit read.
    int32_t Position() const { return position_; }
    void Seek(int32_t position);

    // Appends position, open-element count n and pending count m (4 bytes
    // big-endian each), the n codes (a byte each), the m pending bytes, zero
    // bytes up to a multiple of 4 and, when m is not 0, the pending start.
    bool SaveState(std::vector<uint8_t>& buffer) const;
    // Reads that layout back; false, with the reader unchanged, for a buffer
    // that is short, whose counts pass its end, or that holds a code outside
    // the name table. Answers the bytes consumed through `used`.
    bool RestoreState(const uint8_t* bytes, uint32_t n, uint32_t& used);

private:
    // The unit at a position; false past the end.
    bool UnitAt(int32_t position, char16_t& unit);
    bool StartsWith(int32_t position, const char16_t* literal, bool noCase);
    // Moves past the first occurrence of the literal (or to the end).
    // Answers the position where it starts.
    int32_t SkipPast(const char16_t* literal, bool noCase);
    int ReadTag();
    int ReadText();
    // A reference at the position: its code point and length, or false.
    bool ReadReference(int32_t position, uint32_t& codePoint, int32_t& length);
    void OpenStartTag(int code);
    void CloseEndTag(int code);

    TextSource* source_ = nullptr;
    int32_t sourceId_ = 0;
    TextSegment segment_;
    bool haveSegment_ = false;
    int32_t position_ = 0;
    bool inScript_ = false;
    core::WideString text_;
    int element_ = 0;
    bool endTag_ = false;
    bool empty_ = false;
    std::vector<uint8_t> open_;
    std::vector<uint8_t> pending_;
    int32_t pendingStart_ = 0;
    AttributeStore attributes_;
    uint32_t record_ = UINT32_MAX;
};

}  // namespace script
