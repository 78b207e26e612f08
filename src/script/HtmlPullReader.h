#pragma once
// A pull reader of HTML over a TextSource: each call hands out the next
// token (text, tag, run of blanks, single CJK character, CDATA section),
// with the current element's attributes in an AttributeStore. The page is
// scanned by a SegmentedTextCursor with the HTML scanner tables
// (ScannerTables.h: content, tag name, inside a tag, comment, CDATA, script
// content, declaration, processing instruction). Character references are
// decoded into the text; comments, processing instructions and declarations
// give no token; the content of a SCRIPT element is text. A start tag first
// ends the open elements it cannot nest in (the element groups of the name
// flags in core/HtmlNames.h), looking through phrase elements and, for list
// items, paragraphs, and for table parts up to the enclosing TABLE (at most
// 256 elements deep). Ended elements give no end-tag token; an end tag of
// an element that is not open is dropped. The reader can save its place into bytes
// and restore it.

#include <cstdint>
#include <vector>

#include "core/HtmlNames.h"
#include "core/WideString.h"
#include "script/AttributeStore.h"
#include "script/SegmentedTextCursor.h"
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

// The record of an open element (20 bytes): its code, the word index of its
// attribute record and the record's length in words, the position of its
// start tag, and its flags (kElementEmpty).
struct HtmlElementRecord {
    uint32_t code = 0;
    uint32_t attributeRecord = UINT32_MAX;
    uint32_t attributeWords = 0;
    uint32_t value = 0;
    uint32_t flags = 0;
};

// The reader interface: the attribute lookups are the two concrete
// operations, over the store and record that the reader names.
class PullReader {
public:
    PullReader() = default;
    PullReader(const PullReader&) = delete;
    PullReader& operator=(const PullReader&) = delete;
    virtual ~PullReader();

    // The position of the next unit the reader takes.
    virtual int32_t Position() = 0;
    // The element code of the last tag, with its end-tag and empty flags.
    virtual int ElementCode(bool& endTag, bool& empty) const = 0;
    // Open elements.
    virtual uint32_t Depth() const = 0;
    // The record of open element i (0 the outermost); null past the depth.
    virtual const HtmlElementRecord* ElementRecord(uint32_t i) const = 0;
    // The attributes of the last start tag.
    virtual bool FindText(int attributeCode, core::WideString& text) const;
    virtual bool FindTyped(int attributeCode, uint32_t& value) const;
    // Moves to a position, in content, with no pending text.
    virtual void Seek(int32_t position) = 0;
    // A position the owner keeps with the reader (-1 none).
    virtual void SetPosition(int32_t position) = 0;
    virtual void ClearPosition() = 0;
    // Reads the source (not owned; it must outlive the reader) from 0.
    virtual void Attach(TextSource* source, int32_t sourceId) = 0;
    // Forgets the pending bytes.
    virtual void ReleasePendingText() = 0;
    // The next token (HtmlToken).
    virtual int NextToken() = 0;
    // 0 ready, 1 at the end of the text, 2 out of memory.
    virtual int State() const = 0;
    // The open-element codes, a byte each, outermost first.
    virtual const uint8_t* ElementStackBase() const = 0;
    virtual uint32_t ElementCount() const = 0;
    virtual uint32_t ActiveCondition() const = 0;
    virtual uint32_t InitialCondition() const = 0;
    virtual bool SaveState(std::vector<uint8_t>& buffer) const = 0;
    virtual bool RestoreState(const uint8_t* bytes, uint32_t n, uint32_t& used) = 0;

protected:
    AttributeStore attributes_;
    uint32_t record_ = UINT32_MAX;  // the last start tag's attribute record
};

class HtmlPullReader : public PullReader {
public:
    HtmlPullReader();
    ~HtmlPullReader() override;

    int32_t Position() override;
    int ElementCode(bool& endTag, bool& empty) const override {
        endTag = endTag_;
        empty = empty_;
        return element_;
    }
    uint32_t Depth() const override { return uint32_t(open_.size()); }
    const HtmlElementRecord* ElementRecord(uint32_t i) const override {
        return i < records_.size() ? &records_[i] : nullptr;
    }
    void Seek(int32_t position) override;
    void SetPosition(int32_t position) override { savedPosition_ = position; }
    void ClearPosition() override { savedPosition_ = -1; }
    int32_t SavedPosition() const { return savedPosition_; }
    void Attach(TextSource* source, int32_t sourceId) override;
    void ReleasePendingText() override {
        pending_.clear();
        pendingStart_ = 0;
    }
    int NextToken() override;
    const core::WideString& Text() const { return text_; }
    int State() const override { return state_; }
    const uint8_t* ElementStackBase() const override { return open_.data(); }
    uint32_t ElementCount() const override { return uint32_t(open_.size()); }
    uint32_t ActiveCondition() const override { return cursor_.Condition(); }
    uint32_t InitialCondition() const override { return 0; }
    uint32_t PendingCount() const { return uint32_t(pending_.size()); }

    // Appends position, open-element count n and pending count m (4 bytes
    // big-endian each), the n codes (a byte each), the m pending bytes, zero
    // bytes up to a multiple of 4 and, when m is not 0, the pending start.
    bool SaveState(std::vector<uint8_t>& buffer) const override;
    // Reads that layout back; false, with the reader unchanged, for a buffer
    // that is short, whose counts pass its end, or that holds a code outside
    // the name table. Answers the bytes consumed through `used`.
    bool RestoreState(const uint8_t* bytes, uint32_t n, uint32_t& used) override;

private:
    // One scanned token: its reader code (0 none), text and start; for a
    // tag or attribute name, the name's code (0 when the table has none).
    struct Scanned {
        int code = 0;
        core::WideString text;
        int32_t start = 0;
        int name = 0;
    };
    // The next scanned token, the pending one first; false at the end.
    bool Scan(Scanned& token);
    // Reads a start tag (after "<name") or an end tag (after "</") to its
    // end; answers kHtmlTag or -1 for a name that is not reported.
    int ReadStartTag(int code, uint32_t start);
    int ReadEndTag();
    // Reads the rest of an end tag whose name gave `code`.
    int FinishEndTag(int code);
    // The content of a SCRIPT element from its first scanned token.
    int ReadScriptContent(Scanned& token);
    bool AppendReference(const core::WideString& reference, core::WideString& text);
    void OpenElement(int code, uint32_t start);
    void CloseElement(int code);
    // Drops the open elements from `depth` on.
    void PopTo(size_t depth);
    void ResetCursor(int32_t position, uint32_t condition);

    TextSource* source_ = nullptr;
    int32_t sourceId_ = 0;
    SegmentedTextCursor cursor_;
    int state_ = 0;
    core::WideString text_;
    int element_ = 0;
    bool endTag_ = false;
    bool empty_ = false;
    bool inElement_ = false;
    std::vector<uint8_t> open_;
    std::vector<HtmlElementRecord> records_;
    uint32_t openCount_[core::kHtmlNameCount + 1] = {};  // open elements by code
    std::vector<uint8_t> pending_;  // carried through a save and restore
    int32_t pendingStart_ = 0;
    bool havePendingToken_ = false;  // a token read past the end of a text run
    Scanned pendingToken_;
    int32_t savedPosition_ = -1;
};

}  // namespace script
