// The parse loop of XmlParser: one character-level state machine that reads
// well-formed XML and tag soup alike, with the narrower jobs of the parse
// modes. Positions are byte offsets into the parsed text; characters are
// stepped the way String steps them (a byte, a UTF-16 unit, or a lead byte
// with its trailing bytes), but read straight from the buffer, because the
// loop touches every character of every document.

#include <algorithm>
#include <cstring>

#include "core/ProgressTracker.h"
#include "core/TextScanner.h"
#include "core/TextStepping.h"
#include "markup/EncodingDetection.h"
#include "markup/HtmlDtd.h"
#include "markup/NameCompare.h"
#include "markup/XmlParser.h"

namespace markup {

namespace {

// Whether the element's last attribute (the one whose value is being read)
// holds a URL.
bool LastAttributeHoldsUrl(const XmlParser& document, uint32_t element) {
    if (!document.IsValidHandle(element)) return false;
    const XmlNode& owner = document.NodeAt(element);
    if (owner.children.Count() == 0) return false;
    const uint32_t last = owner.children.Get(owner.children.Count() - 1);
    if (!document.IsValidHandle(last) || document.NodeAt(last).kind != kAttributeNode) return false;
    const core::String& name = document.NodeAt(last).name;
    for (const char16_t* url : {u"href", u"src", u"data", u"poster", u"action", u"cite", u"longdesc"}) {
        if (NameIs(name, url)) return true;
    }
    return false;
}

// Loop states. 6 is not used.
enum State : int32_t {
    kBetween = 0,           // between constructs
    kAfterLt = 1,           // after "<"
    kText = 2,              // character data
    kRecoverAsText = 3,     // after a broken tag: go on with text
    kRecoverInTag = 4,      // after a broken end tag: skip to its ">"
    kInStartTag = 5,        // attributes of a start tag
    kDone = 7,
    kAttributeValue = 8,    // after "="
    kAfterAttribute = 9,    // after an attribute name
    kAfterLtSlash = 10,     // after "</"
    kComment = 11,          // after "<!--"
    kAfterBang = 12,        // after "<!" or "<?"
    kDirective = 13,        // declaration or processing instruction
    kCdata = 14,            // after "<!" at "[CDATA["
    kTemplateText = 15,     // template text (modes 1 and 5)
    kTemplateLt = 16,       // after "<" in template text
    kTemplateLtSlash = 17,  // after "</" in template text
    kTemplateStart = 18,    // start of template text
};

// A progress report is due every this many bytes.
constexpr int32_t kProgressInterval = 0x8000;

// The width of the character each lead byte starts, for a multibyte code
// page. Built once per code page: the loop is started for every piece of a
// pulled document, and 256 lookups each time would cost more than the piece.
struct WidthTable {
    uint8_t widths[256];
};

WidthTable MakeWidthTable(int32_t codePage) {
    WidthTable table{};
    for (int b = 0; b < 256; ++b) {
        const int32_t trail = core::LeadTrailCount(codePage, uint8_t(b));
        table.widths[b] = uint8_t(trail > 0 ? trail + 1 : 1);
    }
    return table;
}

// One table per code page, built on first use.
template <int32_t CodePage>
const uint8_t* StaticWidths() {
    static const WidthTable table = MakeWidthTable(CodePage);
    return table.widths;
}

const uint8_t* WidthsFor(int32_t codePage) {
    switch (codePage) {
        case core::kCodePageUtf8: return StaticWidths<core::kCodePageUtf8>();
        case 932: return StaticWidths<932>();
        case 936: return StaticWidths<936>();
        case 949: return StaticWidths<949>();
        case 950: return StaticWidths<950>();
        case 51932: return StaticWidths<51932>();
        default: return StaticWidths<-1>();  // every other code page steps by single bytes
    }
}

bool IsNameStart(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsNameChar(uint32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsQuote(uint32_t c) { return c == '"' || c == '\''; }

bool SilentMode(int32_t mode) {
    return mode == kParseHtmlCharset || mode == kParseHtmlHead || mode == kParseOneTag || mode == kParsePull;
}
bool PrologMode(int32_t mode) { return mode == kParseXmlEncoding || mode == kParseProlog; }
bool HeadMode(int32_t mode) { return mode == kParseHtmlCharset || mode == kParseHtmlHead; }
bool TemplateMode(int32_t mode) { return mode == kParseTemplate || mode == kParseTemplateHead; }
// The modes that read HTML pages, where a "<" followed by a blank opens no
// start tag: "a < b" and "zpipe < in > out" are text, as browsers show
// them, not an element "b" that swallows the text up to the next ">".
bool HtmlTextMode(int32_t mode) { return HeadMode(mode) || mode == kParseOneTag || mode == kParsePull; }

// Two ranges compare equal ignoring ASCII case. Names are ASCII, so texts
// of one kind and different byte lengths differ: that is checked first,
// because end tags are compared with every open element.
bool RangeEquals(const core::EncodedView& a, int32_t aStart, int32_t aEnd, const core::EncodedView& b,
                 int32_t bStart, int32_t bEnd) {
    if (a.kind == b.kind && aEnd - aStart != bEnd - bStart) return false;
    return core::CompareRanges(a, aStart, aEnd, b, bStart, bEnd, false, false) == 0;
}

bool StringEqualsRange(const core::String& s, const core::EncodedView& b, int32_t bStart, int32_t bEnd) {
    return RangeEquals(core::ViewOf(s), s.RangeStart(), s.RangeEnd(), b, bStart, bEnd);
}

// A qualified name's range split at its colon. Names hold only ASCII
// characters, so a colon is found by its code in any kind. A name with
// more than one colon is all local name with no prefix.
struct NameParts {
    int32_t prefixStart = 0;
    int32_t prefixEnd = 0;
    int32_t localStart = 0;
    int32_t localEnd = 0;
    int32_t colons = 0;
};

NameParts SplitName(const core::EncodedView& text, int32_t start, int32_t end) {
    NameParts parts{start, start, start, end, 0};
    const int32_t unit = text.kind == core::kKindUtf16 ? 2 : 1;
    int32_t colon = -1;
    for (int32_t p = start; p + unit <= end; p += unit) {
        const uint32_t c = unit == 2 ? uint32_t(text.bytes[p] | (text.bytes[p + 1] << 8)) : text.bytes[p];
        if (c == ':') {
            ++parts.colons;
            colon = p;
        }
    }
    if (parts.colons == 1) {
        parts.prefixEnd = colon;
        parts.localStart = colon + unit;
    }
    return parts;
}

// Whether an open element answers an end tag: same local name and, for an
// element whose prefix resolved to a pair, the same prefix. An element whose
// prefix was never declared has no pair; it answers on its local name, so
// that undeclared prefixes of tag soup ("o:p") still close.
bool ElementAnswers(const XmlParser& document, const XmlNode& node, const core::EncodedView& name,
                    const NameParts& parts) {
    if (!StringEqualsRange(node.text, name, parts.localStart, parts.localEnd)) return false;
    const core::String* prefix = document.Namespaces().PairPrefix(node.namespacePair);
    if (!prefix) return true;
    return StringEqualsRange(*prefix, name, parts.prefixStart, parts.prefixEnd);
}

}  // namespace

bool IsTextBlockElement(const core::String& localName) {
    for (const char16_t* name : {u"body", u"i", u"b", u"p", u"span", u"div"}) {
        if (localName.EqualsNoCase(name)) return true;
    }
    return false;
}

// One call of XmlParser::Parse.
class ParseCall {
public:
    ParseCall(XmlParser& document, core::TextScanner& text)
        : d_(document), t_(text), view_(core::ViewOf(text)), n_(view_.length), mode_(document.mode_) {
        unit_ = view_.kind == core::kKindUtf16 ? 2 : 1;
        multibyte_ = view_.kind == core::kKindMultiByte;
        if (multibyte_) width_ = WidthsFor(view_.codePage);
    }

    bool Run();

private:
    // Reading. A position has a character when a whole unit starts there.
    bool HasChar(int32_t p) const { return p >= 0 && p + unit_ <= n_; }
    bool AtEnd() const { return !HasChar(pos_); }
    int32_t WidthAt(int32_t p) const {
        if (!multibyte_) return unit_;
        return std::min<int32_t>(width_[view_.bytes[p]], n_ - p);
    }
    // The character at p: a byte, a UTF-16 unit, or, for a character of
    // several bytes, a value beyond ASCII (markup is all ASCII).
    uint32_t CharAt(int32_t p) const {
        if (unit_ == 2) return uint32_t(view_.bytes[p] | (view_.bytes[p + 1] << 8));
        const uint8_t b = view_.bytes[p];
        return multibyte_ && width_[b] > 1 ? 0x80 : b;
    }
    uint32_t Cur() const { return HasChar(pos_) ? CharAt(pos_) : 0; }
    // The character after the one at p, 0 at the end.
    uint32_t CharAfter(int32_t p, int32_t& next) const {
        next = p + WidthAt(p);
        return HasChar(next) ? CharAt(next) : 0;
    }
    // Steps past the current character; a line feed passed counts a line.
    void Advance() {
        if (!HasChar(pos_)) return;
        if (CharAt(pos_) == '\n') ++d_.lineCounter_;
        pos_ += WidthAt(pos_);
        if (!HasChar(pos_)) pos_ = n_;
    }
    void SkipBlanks() {
        while (HasChar(pos_) && core::IsBlankChar(CharAt(pos_))) Advance();
    }
    // Skips blanks, then marks a name ([start, end), empty when none) and
    // leaves the cursor after it.
    bool MarkName(int32_t& start, int32_t& end) {
        SkipBlanks();
        start = pos_;
        if (HasChar(pos_) && IsNameStart(CharAt(pos_))) {
            do {
                pos_ += WidthAt(pos_);
            } while (HasChar(pos_) && IsNameChar(CharAt(pos_)));
            if (!HasChar(pos_)) pos_ = n_;
        }
        end = pos_;
        return end > start;
    }
    // Moves the cursor onto the next occurrence of the ASCII character c, or
    // to the end, counting the line feeds it passes.
    void ScanTo(uint32_t c);
    // From a ">" inside a quoted value: whether the quote comes again
    // before any "<" and is followed by what may follow a value in a tag (a
    // blank, "/", ">" or the end of the text). The cursor stays.
    bool QuoteClosesBeforeTag(uint32_t quote) const {
        for (int32_t p = pos_; HasChar(p); p += WidthAt(p)) {
            const uint32_t c = CharAt(p);
            if (c == '<') return false;
            if (c != quote) continue;
            int32_t next = p;
            const uint32_t after = CharAfter(p, next);
            return after == 0 || after == '>' || after == '/' || core::IsBlankChar(after);
        }
        return false;
    }
    // Moves the cursor onto the first character of the next occurrence of
    // a, a, b (the closing "-->" or "]]>"); false (cursor at the end) when
    // there is none.
    bool ScanToCloser(uint32_t a, uint32_t b);
    // Whether the "<" at p opens the end tag of the current element, which
    // ends its raw text ("<", "/" and the name, blanks allowed between).
    bool EndsRawText(int32_t p) const;
    // Whether "</name>" starts at p, its name the last opened element's
    // (ASCII characters without colon, case ignored) and nothing between.
    bool OwnEndTagAt(int32_t p) const;
    // Reads the end tag that OwnEndTagAt found at the cursor as the end
    // tag of the element just opened, the innermost open one: what
    // AfterLtSlash does for it, without the search.
    void CloseJoined(uint32_t element);

    // Nodes. Each sets the text's range to [start, end) for the creator.
    void StoreText(int32_t start, int32_t end);
    void StoreDirective(int32_t start, int32_t end);
    uint32_t OpenElement(int32_t start, int32_t end, bool endTag);
    void SetSourceEnd(uint32_t node, int32_t end) {
        if (d_.IsValidHandle(node)) d_.NodeAt(node).sourceEnd = uint32_t(end);
    }
    bool LocalNameIs(int32_t start, int32_t end, const char16_t* name) {
        const NameParts parts = SplitName(view_, start, end);
        t_.SetRange(parts.localStart, parts.localEnd);
        return t_.EqualsNoCase(name);
    }
    void Warn(int32_t code) { core::ReportWarning(code, d_.status_, d_.lineCounter_, t_.SourceNameSlot()); }
    void Fail(int32_t code) { core::ReportError(code, d_.status_, d_.lineCounter_, t_.SourceNameSlot()); }

    // The state steps.
    void Between();
    void AfterLt();
    void Text();
    void InStartTag();
    void AttributeValue();
    void AfterLtSlash();
    void AfterBang();
    void Comment();
    void Directive();
    void Cdata();
    void RecoverInTag();
    void TemplateText();
    void TemplateLt();
    void TemplateLtSlash();
    // The text ended in a state that still holds unread markup.
    void EndOfText();

    XmlParser& d_;
    core::TextScanner& t_;
    const core::EncodedView view_;
    const int32_t n_;
    const int32_t mode_;
    int32_t unit_ = 1;
    bool multibyte_ = false;
    // Multibyte texts only: the width of the character at each lead byte.
    const uint8_t* width_ = nullptr;

    int32_t pos_ = -1;
    int32_t state_ = kBetween;
    int32_t tagStart_ = -1;
    // The name of the element the last start tag opened.
    int32_t openNameStart_ = -1;
    int32_t openNameEnd_ = -1;
    int32_t pendingStart_ = -1;
    // Where text resumes after a broken tag, so that its "<" stays text.
    int32_t recoverFrom_ = -1;
    uint32_t directiveChar_ = 0;
    uint32_t keptElement_ = kNoNode;
    bool unitRead_ = false;
    bool endTag_ = false;
    // Set by the end tag of "head" in the head modes: stop after its ">".
    bool stopAfterTag_ = false;
    core::String prefix_;
};

void ParseCall::ScanTo(uint32_t c) {
    if (!HasChar(pos_)) return;
    int32_t& line = d_.lineCounter_;
    const uint8_t* bytes = view_.bytes;
    if (unit_ == 2) {
        int32_t p = pos_;
        for (; p + 2 <= n_; p += 2) {
            const uint32_t u = uint32_t(bytes[p] | (bytes[p + 1] << 8));
            if (u == c) break;
            if (u == '\n') ++line;
        }
        pos_ = p + 2 <= n_ ? p : n_;
        return;
    }
    if (!multibyte_) {
        const void* hit = std::memchr(bytes + pos_, int(c), size_t(n_ - pos_));
        const int32_t end = hit ? int32_t(static_cast<const uint8_t*>(hit) - bytes) : n_;
        line += int32_t(std::count(bytes + pos_, bytes + end, uint8_t('\n')));
        pos_ = end;
        return;
    }
    int32_t p = pos_;
    while (p < n_) {
        const uint8_t b = bytes[p];
        if (b == c) break;
        if (b == '\n') ++line;
        p += width_[b];
    }
    pos_ = std::min(p, n_);
}

bool ParseCall::ScanToCloser(uint32_t a, uint32_t b) {
    while (HasChar(pos_)) {
        if (CharAt(pos_) == a) {
            int32_t second = 0;
            int32_t third = 0;
            if (CharAfter(pos_, second) == a && HasChar(second) && CharAfter(second, third) == b) return true;
        }
        Advance();
    }
    return false;
}

bool ParseCall::EndsRawText(int32_t p) const {
    auto skipBlanks = [this](int32_t& q) {
        while (HasChar(q) && core::IsBlankChar(CharAt(q))) q += WidthAt(q);
    };
    int32_t q = p + WidthAt(p);
    skipBlanks(q);
    if (!HasChar(q) || CharAt(q) != '/') return false;
    q += WidthAt(q);
    skipBlanks(q);
    const int32_t start = q;
    if (!HasChar(q) || !IsNameStart(CharAt(q))) return false;
    while (HasChar(q) && IsNameChar(CharAt(q))) q += WidthAt(q);
    const NameParts parts = SplitName(view_, start, std::min(q, n_));
    return StringEqualsRange(d_.NodeAt(d_.currentNode_).text, view_, parts.localStart, parts.localEnd);
}

bool ParseCall::OwnEndTagAt(int32_t p) const {
    if (openNameEnd_ <= openNameStart_ || p < 0) return false;
    if (unit_ == 1) {
        // ASCII bytes are characters of one byte in every byte code, so the
        // bytes are compared directly.
        const int32_t length = openNameEnd_ - openNameStart_;
        if (int64_t(p) + 3 + length > n_) return false;
        const uint8_t* bytes = view_.bytes;
        if (bytes[p] != '<' || bytes[p + 1] != '/' || bytes[p + 2 + length] != '>') return false;
        for (int32_t i = 0; i < length; ++i) {
            const uint32_t a = bytes[openNameStart_ + i];
            if (a >= 0x80 || a == ':' || core::FoldAsciiCase(a) != core::FoldAsciiCase(bytes[p + 2 + i])) return false;
        }
        return true;
    }
    if (!HasChar(p) || CharAt(p) != '<') return false;
    p += WidthAt(p);
    if (!HasChar(p) || CharAt(p) != '/') return false;
    p += WidthAt(p);
    for (int32_t q = openNameStart_; q < openNameEnd_; q += WidthAt(q)) {
        if (!HasChar(p) || !HasChar(q)) return false;
        const uint32_t a = CharAt(q);
        if (a >= 0x80 || a == ':' || core::FoldAsciiCase(a) != core::FoldAsciiCase(CharAt(p))) return false;
        p += WidthAt(p);
    }
    return HasChar(p) && CharAt(p) == '>';
}

void ParseCall::CloseJoined(uint32_t element) {
    tagStart_ = pos_;
    // "<", "/" and the name are ASCII characters of one unit each: the
    // names are equal character for character, so of equal widths.
    const int32_t start = pos_ + 2 * unit_;
    const int32_t end = start + (openNameEnd_ - openNameStart_);
    XmlNode& node = d_.NodeAt(element);
    node.closed = 1;
    d_.currentNode_ = node.parent == kNoNode ? 0 : node.parent;
    d_.openElements_.SetSize(d_.openElements_.Size() - 1);
    t_.SetRange(start, end);
    d_.namespaces_.LeaveScope(t_);
    pos_ = end + unit_;  // past the ">"
    SetSourceEnd(element, pos_);
    if (!HasChar(pos_)) pos_ = n_;
    state_ = kText;
}

void ParseCall::StoreText(int32_t start, int32_t end) {
    if (end <= start) return;
    t_.SetRange(start, end);
    d_.AddText(d_.currentNode_, t_);
}

void ParseCall::StoreDirective(int32_t start, int32_t end) {
    if (end <= start) return;
    t_.SetRange(start, end);
    d_.AddDirective(d_.currentNode_, t_);
}

uint32_t ParseCall::OpenElement(int32_t start, int32_t end, bool endTag) {
    t_.SetRange(start, end);
    const uint32_t element = d_.AddElement(d_.currentNode_, t_, prefix_, tagStart_, endTag);
    if (element == kNoNode) return kNoNode;
    if (d_.openElements_.PushBack(element) < 0) {
        core::ReportError(core::kStorageAllocationError, d_.status_);
        return kNoNode;
    }
    const core::String& local = d_.NodeAt(element).text;
    d_.openIndex_.Pushed(d_, d_.openElements_, core::ViewOf(local), local.RangeStart(), local.RangeEnd());
    d_.currentNode_ = element;
    return element;
}

void ParseCall::Between() {
    if (TemplateMode(mode_)) {
        state_ = kTemplateStart;
        return;
    }
    if (mode_ == kParseOneTag) ScanTo('<');
    if (AtEnd()) {
        state_ = kDone;
        return;
    }
    if (Cur() == '<') {
        tagStart_ = pos_;
        state_ = kAfterLt;
        Advance();
    } else {
        state_ = kText;
    }
}

void ParseCall::AfterLt() {
    if (mode_ == kParsePull && !d_.keptElement_ && !d_.rawText_ && unitRead_) {
        pos_ = tagStart_;
        state_ = kDone;
        return;
    }
    unitRead_ = true;
    int32_t start = 0;
    int32_t end = 0;
    const bool blankAfterLt = HasChar(pos_) && core::IsBlankChar(CharAt(pos_));
    MarkName(start, end);
    if (blankAfterLt && start != end && HtmlTextMode(mode_)) {
        // Read as "<" with no name: text (or, after "</", an end tag).
        pos_ = start;
        end = start;
    }
    if (start == end && mode_ == kParseOneTag) {
        SkipBlanks();
        if (Cur() == '/') {
            endTag_ = true;
            Advance();
            MarkName(start, end);
        }
    }
    if (start == end) {
        const uint32_t c = Cur();
        if (c == '!' || c == '?') {
            pendingStart_ = pos_;
            directiveChar_ = c;
            state_ = kAfterBang;
            Advance();
        } else if (PrologMode(mode_)) {
            state_ = kDone;
        } else if (mode_ == kParseOneTag) {
            state_ = kBetween;
        } else {
            SkipBlanks();
            if (Cur() == '/') {
                state_ = kAfterLtSlash;
                Advance();
            } else {
                Fail(kTagNameError);
                recoverFrom_ = tagStart_;
                state_ = kRecoverAsText;
            }
        }
        return;
    }
    if (PrologMode(mode_)) {
        state_ = kDone;
        return;
    }
    if (HeadMode(mode_)) {
        const NameParts parts = SplitName(view_, start, end);
        t_.SetRange(parts.localStart, parts.localEnd);
        if (IsTextBlockElement(t_)) {
            state_ = kDone;
            return;
        }
    }
    state_ = kInStartTag;
    uint32_t element = kNoNode;
    if (d_.dtd_) {
        t_.SetRange(start, end);
        if (endTag_) {
            // A one-tag end tag closes, as the end tags of the other modes do.
            d_.dtd_->CloseElement(d_, t_, tagStart_);
            d_.currentNode_ = d_.openElements_.Size() > 0 ? *d_.openElements_.Get(d_.openElements_.Size() - 1) : 0;
            state_ = kRecoverInTag;
            return;
        }
        core::String local;
        SplitQualifiedName(d_, t_, prefix_, local);
        t_.SetRange(start, end);
        if (d_.dtd_->OpenElement(tagStart_, t_, d_, element)) d_.rawText_ = 1;
        d_.currentNode_ = d_.openElements_.Size() > 0 ? *d_.openElements_.Get(d_.openElements_.Size() - 1) : 0;
        if (element == kNoNode) {
            // A dropped tag: its attributes must not land on the open element.
            prefix_.Clear();
            state_ = kRecoverInTag;
            return;
        }
    } else {
        element = OpenElement(start, end, endTag_);
        openNameStart_ = start;
        openNameEnd_ = end;
    }
    if (element == kNoNode) {
        state_ = kRecoverInTag;
        return;
    }
    switch (mode_) {
        case kParseRawBlocks:
            if (LocalNameIs(start, end, u"begin") || LocalNameIs(start, end, u"end") ||
                LocalNameIs(start, end, u"filter")) {
                d_.rawText_ = 1;
            }
            break;
        case kParseHtmlCharset:
        case kParseHtmlHead:
        case kParseOneTag:
            if (!endTag_ && LocalNameIs(start, end, u"script")) d_.rawText_ = 1;
            break;
        case kParsePull:
            if (!d_.keptElement_) {
                t_.SetRange(start, end);
                if (d_.IsKeptElementName(t_)) {
                    d_.keptElement_ = 1;
                    keptElement_ = element;
                }
            }
            if (LocalNameIs(start, end, u"script")) d_.rawText_ = 1;
            break;
        default:
            break;
    }
}

void ParseCall::InStartTag() {
    int32_t start = 0;
    int32_t end = 0;
    if (MarkName(start, end)) {
        t_.SetRange(start, end);
        d_.AddAttribute(d_.currentNode_, t_);
        state_ = kAfterAttribute;
        return;
    }
    const uint32_t c = Cur();
    if (c == '>') {
        const uint32_t tagNode = d_.currentNode_;
        XmlNode& element = d_.NodeAt(tagNode);
        NamespaceRegistry& namespaces = d_.namespaces_;
        namespaces.EnterScope(element.text);
        element.namespacePair = namespaces.FindPrefix(prefix_);
        prefix_.Clear();
        const int32_t past = pos_ + WidthAt(pos_);
        if (element.emptyElement) {
            namespaces.LeaveScope(element.text);
            element.sourceEnd = uint32_t(past);
            element.closed = 1;
            d_.currentNode_ = element.parent == kNoNode ? 0 : element.parent;
            core::Storage<uint32_t>& open = d_.openElements_;
            if (open.Size() > 0 && *open.Get(open.Size() - 1) == tagNode) open.SetSize(open.Size() - 1);
            d_.rawText_ = 0;
            if (mode_ == kParsePull && d_.keptElement_) d_.KeptElementClosed(tagNode, keptElement_);
        }
        switch (mode_) {
            case kParseTemplate:
                state_ = kTemplateStart;
                Advance();
                break;
            case kParseTemplateHead:
                state_ = kDone;
                break;
            case kParseOneTag:
                // The cursor stays on the ">", where the next call goes on.
                SetSourceEnd(tagNode, past);
                state_ = d_.rawText_ ? kText : kDone;
                break;
            default:
                state_ = kText;
                Advance();
                // An element whose end tag follows at once may be read with
                // it, closed inside this piece.
                if (mode_ == kParsePull && HasChar(pos_ + unit_) && CharAt(pos_) == '<' &&
                    CharAt(pos_ + unit_) == '/' && !d_.dtd_ && !d_.keptElement_ &&
                    !d_.rawText_ && tagNode == d_.currentNode_ && !d_.NodeAt(tagNode).emptyElement &&
                    d_.NodeAt(tagNode).children.Count() == 0 && d_.openElements_.Size() > 0 &&
                    *d_.openElements_.Get(d_.openElements_.Size() - 1) == tagNode && OwnEndTagAt(pos_) &&
                    d_.JoinsEndTag(tagNode)) {
                    CloseJoined(tagNode);
                }
                break;
        }
        return;
    }
    if (c == '/') {
        Advance();
        SkipBlanks();
        if (Cur() == '>') {
            d_.NodeAt(d_.currentNode_).emptyElement = 1;
            if (mode_ == kParsePull && d_.currentNode_ == keptElement_) d_.keptElement_ = 0;
            return;  // the ">" ends the tag in this state
        }
    }
    if (mode_ == kParseOneTag) {
        Warn(kOneTagPanicWarning);
        Advance();
        state_ = kDone;
        return;
    }
    Warn(kAttributeNameWarning);
    Advance();
}

void ParseCall::AttributeValue() {
    SkipBlanks();
    int32_t start = pos_;
    int32_t end = pos_;
    uint32_t quote = 0;
    if (HasChar(pos_)) {
        const uint32_t c = CharAt(pos_);
        if (IsQuote(c)) {
            quote = c;
            Advance();
            start = pos_;
            // A value cut off by the end of the text keeps what is there.
            while (HasChar(pos_) && CharAt(pos_) != quote && CharAt(pos_) != '>') Advance();
            // A ">" ends the value (and the tag) only when its quote was
            // left open; a value such as "a > b" or "image>1" runs on to
            // its closing quote when no "<" comes first and the tag can go
            // on after it.
            if (HasChar(pos_) && CharAt(pos_) == '>' && QuoteClosesBeforeTag(quote)) {
                while (CharAt(pos_) != quote) Advance();
            }
        } else {
            while (HasChar(pos_) && !core::IsBlankChar(CharAt(pos_)) && CharAt(pos_) != '>') Advance();
        }
        end = std::min(pos_, n_);
    }
    // A URL may stand between blanks, which are not part of it: a link
    // written href=" ch2.html " leads to ch2.html.
    if (quote && end > start && (core::IsBlankChar(CharAt(start)) || core::IsBlankChar(CharAt(end - unit_))) &&
        LastAttributeHoldsUrl(d_, d_.currentNode_)) {
        while (start < end && core::IsBlankChar(CharAt(start))) start += unit_;
        while (end > start && core::IsBlankChar(CharAt(end - unit_))) end -= unit_;
    }
    if (end > start) {
        t_.SetRange(start, end);
        if (d_.SetLastAttributeValue(d_.currentNode_, t_, true)) d_.rawText_ = 1;
    }
    if (quote && Cur() == quote) Advance();
    state_ = kInStartTag;
}

void ParseCall::Text() {
    const bool recovering = recoverFrom_ >= 0;
    if (mode_ == kParsePull && !d_.keptElement_ && !d_.rawText_ && unitRead_ && !recovering) {
        state_ = kDone;
        return;
    }
    unitRead_ = true;
    pendingStart_ = recovering ? recoverFrom_ : pos_;
    recoverFrom_ = -1;
    for (;;) {
        ScanTo('<');
        if (AtEnd() || !d_.rawText_) break;
        if (EndsRawText(pos_)) {
            d_.rawText_ = 0;
            if (mode_ == kParsePull) unitRead_ = false;
            break;
        }
        Advance();
    }
    if (mode_ == kParseOneTag) {
        state_ = kDone;
        return;
    }
    StoreText(pendingStart_, std::min(pos_, n_));
    if (AtEnd()) {
        state_ = kDone;
        return;
    }
    tagStart_ = pos_;
    state_ = kAfterLt;
    Advance();
}

void ParseCall::AfterLtSlash() {
    int32_t start = 0;
    int32_t end = 0;
    if (!MarkName(start, end)) {
        Fail(kTagNameError);
        recoverFrom_ = tagStart_;
        state_ = kRecoverAsText;
        return;
    }
    const NameParts parts = SplitName(view_, start, end);
    t_.SetRange(start, end);
    bool stop = false;
    uint32_t closed = kNoNode;
    const uint32_t watched = d_.keptElement_ ? keptElement_ : kNoNode;
    if (d_.dtd_) {
        closed = d_.dtd_->CloseElement(d_, t_, tagStart_);
        d_.currentNode_ = d_.openElements_.Size() > 0 ? *d_.openElements_.Get(d_.openElements_.Size() - 1) : 0;
        if (HeadMode(mode_)) {
            t_.SetRange(parts.localStart, parts.localEnd);
            stop = t_.EqualsNoCase(u"head");
        }
        if (watched != kNoNode && d_.IsValidHandle(watched) && d_.NodeAt(watched).closed) stop = true;
    } else if (d_.CloseElement(t_, stop, closed, tagStart_, watched)) {
        if (mode_ == kParsePull && !d_.keptElement_) {
            t_.SetRange(start, end);
            closed = d_.AddElement(d_.currentNode_, t_, prefix_, tagStart_, true);
            if (closed != kNoNode) d_.NodeAt(closed).namespacePair = d_.namespaces_.FindPrefix(prefix_);
            prefix_.Clear();
        } else {
            Warn(kUnknownCloseWarning);
        }
    }
    t_.SetRange(parts.localStart, parts.localEnd);
    d_.namespaces_.LeaveScope(t_);
    if (HeadMode(mode_) && stop) stopAfterTag_ = true;
    if (mode_ == kParsePull && stop && d_.keptElement_) {
        d_.keptElement_ = 0;
        unitRead_ = true;
    }
    SkipBlanks();
    if (Cur() == '>') {
        SetSourceEnd(closed, pos_ + WidthAt(pos_));
        state_ = kText;
        Advance();
    } else {
        Warn(kNoEndTagCloseWarning);
        SetSourceEnd(closed, std::min(pos_, n_));
        state_ = kRecoverInTag;
    }
    if (mode_ == kParsePull && d_.keptElement_ && closed != kNoNode) d_.KeptElementClosed(closed, keptElement_);
    if (stopAfterTag_) state_ = kDone;
}

void ParseCall::AfterBang() {
    SkipBlanks();
    const int32_t mark = pos_;
    const int32_t line = d_.lineCounter_;
    if (Cur() == '-') {
        Advance();
        if (Cur() == '-') {
            Advance();
            state_ = kComment;
            return;
        }
    }
    pos_ = mark;
    d_.lineCounter_ = line;
    state_ = kDirective;
    if (directiveChar_ != '!' || Cur() != '[') return;
    int32_t q = 0;
    const uint32_t c = CharAfter(pos_, q);
    if (c != 'C' && c != 'c') return;
    const int32_t nameStart = q;
    while (HasChar(q) && IsNameChar(CharAt(q))) q += WidthAt(q);
    if (!HasChar(q) || CharAt(q) != '[') return;
    t_.SetRange(nameStart, q);
    if (t_.EqualsNoCase(u"CDATA")) state_ = kCdata;
}

void ParseCall::Comment() {
    if (ScanToCloser('-', '>')) {
        // The cursor is on the first closing dash; the ">" follows the second.
        int32_t second = 0;
        int32_t close = 0;
        CharAfter(pos_, second);
        CharAfter(second, close);
        pos_ = close;
        if (mode_ == kParseOneTag) {
            state_ = kBetween;
            return;
        }
        StoreDirective(pendingStart_, close);
        Advance();
        state_ = kText;
        return;
    }
    if (mode_ != kParseOneTag) StoreDirective(pendingStart_, n_);
    Fail(kUnendedDirectiveError);
    state_ = mode_ == kParseOneTag ? kBetween : kRecoverAsText;
}

void ParseCall::Directive() {
    ScanTo('>');
    if (!AtEnd()) {
        if (mode_ == kParseOneTag) {
            state_ = kBetween;
            return;
        }
        StoreDirective(pendingStart_, pos_);
        Advance();
        state_ = PrologMode(mode_) ? kDone : kText;
        return;
    }
    if (mode_ != kParseOneTag) StoreDirective(pendingStart_, n_);
    Fail(kUnendedDirectiveError);
    state_ = mode_ == kParseOneTag ? kBetween : kRecoverAsText;
}

void ParseCall::Cdata() {
    // The section starts at the "<" before the "!".
    const int32_t start = pendingStart_ - unit_;
    if (ScanToCloser(']', '>')) {
        int32_t second = 0;
        int32_t close = 0;
        CharAfter(pos_, second);
        CharAfter(second, close);
        pos_ = close;
        StoreText(start, close + WidthAt(close));
        Advance();
        state_ = PrologMode(mode_) ? kDone : kText;
        return;
    }
    StoreText(start, n_);
    Fail(kUnendedCdataError);
    state_ = kRecoverAsText;
}

void ParseCall::RecoverInTag() {
    ScanTo('>');
    if (AtEnd()) {
        state_ = kDone;
        return;
    }
    switch (mode_) {
        case kParseTemplate:
            state_ = kTemplateStart;
            Advance();
            break;
        case kParseTemplateHead:
            state_ = kDone;
            break;
        case kParseOneTag:
            state_ = d_.rawText_ ? kText : kDone;
            break;
        default:
            state_ = kText;
            Advance();
            break;
    }
}

void ParseCall::TemplateText() {
    ScanTo('<');
    if (AtEnd()) {
        StoreText(pendingStart_, n_);
        state_ = kDone;
        return;
    }
    tagStart_ = pos_;
    state_ = kTemplateLt;
    Advance();
}

void ParseCall::TemplateLt() {
    int32_t start = 0;
    int32_t end = 0;
    if (!MarkName(start, end)) {
        SkipBlanks();
        if (Cur() == '/') {
            state_ = kTemplateLtSlash;
            Advance();
        } else {
            state_ = kTemplateText;
        }
        return;
    }
    t_.SetRange(start, end);
    if (!t_.StartsWithNoCase(u"xsl:")) {
        state_ = kTemplateText;
        return;
    }
    StoreText(pendingStart_, tagStart_);
    state_ = OpenElement(start, end, false) == kNoNode ? kRecoverInTag : kInStartTag;
}

void ParseCall::TemplateLtSlash() {
    int32_t start = 0;
    int32_t end = 0;
    t_.SetRange(0, 0);
    if (MarkName(start, end)) t_.SetRange(start, end);
    if (start == end || !t_.StartsWithNoCase(u"xsl:")) {
        state_ = kTemplateText;
        return;
    }
    StoreText(pendingStart_, tagStart_);
    const NameParts parts = SplitName(view_, start, end);
    t_.SetRange(start, end);
    bool stop = false;
    uint32_t closed = kNoNode;
    if (d_.CloseElement(t_, stop, closed, tagStart_, kNoNode)) {
        core::ReportError(kTemplateCloseError, d_.status_, d_.lineCounter_, t_.SourceNameSlot());
        recoverFrom_ = tagStart_;
        state_ = kRecoverAsText;
        return;
    }
    t_.SetRange(parts.localStart, parts.localEnd);
    d_.namespaces_.LeaveScope(t_);
    SkipBlanks();
    if (Cur() == '>') {
        SetSourceEnd(closed, pos_ + WidthAt(pos_));
        state_ = kTemplateStart;
        Advance();
    } else {
        Warn(kNoEndTagCloseWarning);
        SetSourceEnd(closed, std::min(pos_, n_));
        state_ = kRecoverInTag;
    }
}

void ParseCall::EndOfText() {
    if ((state_ == kAfterLt || state_ == kAfterLtSlash) && tagStart_ >= 0) {
        if (state_ == kAfterLt && mode_ == kParsePull && !d_.keptElement_ && !d_.rawText_ && unitRead_) {
            pos_ = tagStart_;  // the next call reads it
        } else if (mode_ != kParseOneTag) {
            StoreText(tagStart_, n_);  // a lone "<" or "</" at the end stays text
        }
    }
    state_ = kDone;
}

bool ParseCall::Run() {
    core::ReportStatus& status = d_.status_;
    core::ProgressStep* progress = d_.progressStep_;
    int32_t nextReport = 0;
    if (progress) {
        progress->SetPosition(n_);
        nextReport = std::max(t_.Cursor(), 0) + kProgressInterval;
        if (progress->IsCancelled()) {
            core::ReportError(kCancelledError, status);
            return true;
        }
    }
    const bool wasSilent = status.silent;
    if (SilentMode(mode_)) status.silent = true;
    if (mode_ != kParsePull) d_.ResetParseState();
    auto finishSilence = [&] { status.silent = wasSilent; };

    if (t_.LastError() != 0) {
        core::ReportError(kTextHasErrorsError, status);
        finishSilence();
        return true;
    }

    const int32_t startCursor = t_.Cursor();
    pos_ = startCursor < 0 ? -1 : startCursor;
    if (pos_ < 0 && HasChar(0)) pos_ = 0;
    if (pos_ >= 0 && !HasChar(pos_)) pos_ = std::max(pos_, n_);
    // A text that ended before this call (the last pull) reads nothing.
    if (t_.LastWarning() == core::kEndOfTextWarning) state_ = kDone;
    bool aborted = false;

    while (state_ != kDone) {
        if (t_.LastError() != 0) {
            core::ReportError(kXmlParserError, status);
            state_ = kDone;
            break;
        }
        if (AtEnd()) {
            switch (state_) {
                case kAfterLt:
                case kAfterLtSlash:
                    EndOfText();
                    continue;
                case kBetween:
                case kRecoverInTag:
                case kInStartTag:
                case kAttributeValue:
                case kAfterAttribute:
                    state_ = kDone;
                    continue;
                default:
                    break;  // these states store what is left themselves
            }
        }
        switch (state_) {
            case kBetween: Between(); break;
            case kAfterLt: AfterLt(); break;
            case kText: Text(); break;
            case kRecoverAsText:
                d_.rawText_ = 0;
                state_ = TemplateMode(mode_) ? kTemplateStart : mode_ == kParseOneTag ? kDone : kText;
                break;
            case kRecoverInTag: RecoverInTag(); break;
            case kInStartTag: InStartTag(); break;
            case kAttributeValue: AttributeValue(); break;
            case kAfterAttribute:
                SkipBlanks();
                if (Cur() == '=') {
                    state_ = kAttributeValue;
                    Advance();
                } else {
                    Warn(kNoValueWarning);
                    state_ = kInStartTag;
                }
                break;
            case kAfterLtSlash: AfterLtSlash(); break;
            case kComment: Comment(); break;
            case kAfterBang: AfterBang(); break;
            case kDirective: Directive(); break;
            case kCdata: Cdata(); break;
            case kTemplateStart:
                pendingStart_ = recoverFrom_ >= 0 ? recoverFrom_ : std::max(pos_, 0);
                recoverFrom_ = -1;
                state_ = kTemplateText;
                break;
            case kTemplateText: TemplateText(); break;
            case kTemplateLt: TemplateLt(); break;
            case kTemplateLtSlash: TemplateLtSlash(); break;
            default: state_ = kDone; break;
        }
        if (progress && pos_ >= nextReport) {
            nextReport = pos_ + kProgressInterval;
            if (progress->Begin(pos_)) {
                core::ReportError(kCancelledError, status);
                aborted = true;
                break;
            }
        }
    }

    const bool ended = AtEnd();
    if (d_.dtd_) {
        d_.dtd_->CloseAll(d_, t_, std::min(std::max(pos_, 0), n_));
        d_.currentNode_ = 0;
    }
    if (!aborted) {
        int32_t result = 0;
        if (mode_ == kParseHtmlCharset) {
            result = d_.DetectMetaCharset(t_);
        } else if (mode_ == kParseXmlEncoding) {
            result = XmlDeclarationEncoding(d_, t_);
        } else if (mode_ == kParseTemplateHead) {
            result = XslStylesheetEncoding(d_, t_);
        }
        if (result != 0) core::ReportWarning(result, status, t_.SourceNameSlot());
    }
    if (mode_ != kParsePull) {
        d_.currentNode_ = 0;
        d_.openElements_.SetSize(0);
    }
    d_.rawText_ = 0;
    d_.keptElement_ = 0;
    d_.state_ = 0;
    finishSilence();
    if (progress && !aborted && ended) progress->Finish();

    t_.SetCursor(ended && n_ > 0 ? n_ : pos_);
    t_.SetStep(pos_ < 0 ? 1 : 0);
    if (ended && pos_ >= 0) core::ReportWarning(core::kEndOfTextWarning, t_.Status());
    return aborted || t_.Cursor() == startCursor;
}

// XmlParser members of the parse.

void XmlParser::ResetParseState() {
    lineCounter_ = 1;
    currentNode_ = 0;
    state_ = 0;
    rawText_ = 0;
    keptElement_ = 0;
    openElements_.SetSize(0);
}

void XmlParser::BeginParse(int32_t mode) {
    mode_ = mode;
    ResetParseState();
    keptNames_.SetSize(0);
    sharedKeptNames_ = nullptr;
    keptCovered_ = 0;
    keptLengths_ = 0;
    keptShapes_[0] = keptShapes_[1] = 0;
}

void XmlParser::AddKeptElementName(const core::String* prefix, const core::String& name) {
    core::String kept;
    if (prefix && !prefix->RangeIsEmpty()) {
        kept.Append(*prefix);
        kept.AppendChar(':');
    }
    kept.Append(name);
    kept.SelectAll();
    if (keptNames_.PushBack(kept) < 0) core::ReportError(core::kStorageAllocationError, status_);
}

namespace {

// The character count (at most 63) and the folded first and last of those
// characters (0 for any that is not ASCII) of a name, as the filter of the
// kept names counts them.
struct NameShape {
    uint32_t length = 0, first = 0, last = 0;

    explicit NameShape(const core::String& name) {
        // A byte-coded name of ASCII characters: one byte each.
        if (name.Buffer() && (name.Kind() == core::kKindSingleByte || name.Kind() == core::kKindMultiByte)) {
            const int32_t start = std::clamp(name.RangeStart(), 0, name.Length());
            const int32_t end = std::clamp(name.RangeEnd(), start, name.Length());
            const auto* bytes = reinterpret_cast<const uint8_t*>(name.Buffer());
            int32_t p = start;
            while (p < end && bytes[p] < 0x80) ++p;
            if (p == end) {
                length = uint32_t(std::min(end - start, 63));
                if (length != 0) {
                    first = core::FoldAsciiCase(bytes[start]);
                    last = core::FoldAsciiCase(bytes[start + int32_t(length) - 1]);
                }
                return;
            }
        }
        const core::EncodedView view = core::ViewOf(name);
        const int32_t end = std::min(name.RangeEnd(), view.length);
        for (int32_t pos = std::max(name.RangeStart(), 0); pos < end && core::HasCharAt(view, pos);) {
            const int32_t width = core::CharWidthAt(view, pos);
            const uint32_t c = core::FoldAsciiCase(core::DecodeCharAt(view, pos, width));
            last = c < 0x80 ? c : 0;
            if (length == 0) first = last;
            if (++length == 63) return;
            pos += width;
        }
    }

    // Its bit of the kept shapes.
    uint32_t Bit() const { return (first + last * 7 + length * 11) & 127; }
};

}  // namespace

void KeptNameSet::Add(const char16_t* prefix, const char16_t* name) {
    core::String* kept = names_.AppendSlot();
    if (!kept) return;
    *kept = core::String(u"");
    if (prefix) {
        kept->AppendWide(prefix);
        kept->AppendChar(':');
    }
    kept->AppendWide(name);
    kept->SelectAll();
    const NameShape shape(*kept);
    lengths_ |= uint64_t(1) << shape.length;
    shapes_[shape.Bit() >> 6] |= uint64_t(1) << (shape.Bit() & 63);
}

bool KeptNameSet::Contains(const core::String& qualifiedName) const {
    const NameShape shape(qualifiedName);
    if (!(lengths_ & (uint64_t(1) << shape.length)) || !(shapes_[shape.Bit() >> 6] & (uint64_t(1) << (shape.Bit() & 63))))
        return false;
    for (uint32_t i = 0; i < names_.Size(); ++i) {
        if (NamesEqual(*names_.Get(i), qualifiedName)) return true;
    }
    return false;
}

bool XmlParser::IsKeptElementName(const core::String& qualifiedName) const {
    if (sharedKeptNames_ && sharedKeptNames_->Contains(qualifiedName)) return true;
    if (keptNames_.Size() == 0) return false;
    if (keptCovered_ > keptNames_.Size()) {
        keptLengths_ = 0;
        keptShapes_[0] = keptShapes_[1] = 0;
        keptCovered_ = 0;
    }
    for (; keptCovered_ < keptNames_.Size(); ++keptCovered_) {
        const NameShape kept(*keptNames_.Get(keptCovered_));
        keptLengths_ |= uint64_t(1) << kept.length;
        keptShapes_[kept.Bit() >> 6] |= uint64_t(1) << (kept.Bit() & 63);
    }
    const NameShape shape(qualifiedName);
    if (!(keptLengths_ & (uint64_t(1) << shape.length)) ||
        !(keptShapes_[shape.Bit() >> 6] & (uint64_t(1) << (shape.Bit() & 63)))) {
        return false;
    }
    for (uint32_t i = 0; i < keptNames_.Size(); ++i) {
        if (NamesEqual(*keptNames_.Get(i), qualifiedName)) return true;
    }
    return false;
}

bool XmlParser::Parse(core::TextScanner& text) {
    ParseCall call(*this, text);
    return call.Run();
}

bool XmlParser::CloseElement(const core::String& name, bool& stop, uint32_t& closed, int32_t position,
                             uint32_t watched) {
    stop = false;
    closed = kNoNode;
    const core::EncodedView view = core::ViewOf(name);
    const NameParts parts = SplitName(view, name.RangeStart(), name.RangeEnd());
    if (parts.colons > 1) core::ReportError(kTagNameError, status_);
    if (mode_ == kParseHtmlCharset || mode_ == kParseHtmlHead) {
        core::String local(name);
        if (parts.colons == 1) local.SetRange(parts.localStart - name.RangeStart(), local.Length());
        stop = local.EqualsNoCase(u"head");
    }
    const uint32_t depth = openElements_.Size();
    if (depth == 0) return true;

    const uint32_t top = *openElements_.Get(depth - 1);
    if (ElementAnswers(*this, NodeAt(top), view, parts)) {
        XmlNode& element = NodeAt(top);
        element.closed = 1;
        currentNode_ = element.parent == kNoNode ? 0 : element.parent;
        openElements_.SetSize(depth - 1);
        closed = top;
        if (top == watched) stop = true;
        return false;
    }

    core::ReportWarning(kUnclosedAboveWarning, status_, lineCounter_, name.SourceNameSlot());
    int32_t found = -1;
    if (depth > OpenElementIndex::kShallowDepth && openIndex_.Sync(openElements_)) {
        for (int32_t p = openIndex_.Innermost(view, parts.localStart, parts.localEnd); p >= 0;
             p = openIndex_.Below(p)) {
            if (ElementAnswers(*this, NodeAt(*openElements_.Get(uint32_t(p))), view, parts)) {
                found = p;
                break;
            }
        }
    } else {
        for (int32_t p = int32_t(depth) - 1; p >= 0; --p) {
            if (ElementAnswers(*this, NodeAt(*openElements_.Get(uint32_t(p))), view, parts)) {
                found = p;
                break;
            }
        }
    }
    if (found < 0) return true;

    // The elements opened inside the one that closes stay unclosed and
    // follow one another inside it, each keeping what came before the next.
    const uint32_t target = *openElements_.Get(uint32_t(found));
    for (uint32_t i = uint32_t(found) + 1; i < depth; ++i) {
        const uint32_t handle = *openElements_.Get(i);
        if (handle == watched) stop = true;
        if (!IsValidHandle(handle)) continue;
        XmlNode& node = NodeAt(handle);
        if (position != -1) node.sourceEnd = uint32_t(position);
        if (node.parent == target) continue;
        if (!NodeAt(target).children.Append(handle)) {
            core::ReportError(core::kStorageAllocationError, status_);
            break;  // the node stays where it was
        }
        RemoveChildIndex(node.parent, handle);
        node.parent = target;
    }
    if (target == watched) stop = true;
    XmlNode& element = NodeAt(target);
    element.closed = 1;
    currentNode_ = element.parent == kNoNode ? 0 : element.parent;
    openElements_.SetSize(uint32_t(found));
    closed = target;
    return false;
}

namespace {

// Whether the value's range holds a '"' character.
bool HoldsQuote(const core::String& value) {
    const core::EncodedView view = core::ViewOf(value);
    const int32_t start = std::max(value.RangeStart(), 0);
    const int32_t end = std::min(value.RangeEnd(), view.length);
    if (start >= end) return false;
    if (view.kind == core::kKindUtf16) {
        for (int32_t p = start; p + 2 <= view.length && p < end; p += 2) {
            if (view.bytes[p] == '"' && view.bytes[p + 1] == 0) return true;
        }
        return false;
    }
    if (view.kind != core::kKindMultiByte) return std::memchr(view.bytes + start, '"', size_t(end - start)) != nullptr;
    // Only a character of one byte can be the quote, and an ASCII byte
    // where a character starts is one.
    for (int32_t p = start; p < end;) {
        const uint8_t b = view.bytes[p];
        if (b == '"') return true;
        p += b < 0x80 ? 1 : core::CharWidthAt(view, p);
    }
    return false;
}

}  // namespace

bool XmlParser::SetLastAttributeValue(uint32_t element, const core::String& value, bool rawTextCheck) {
    if (!IsValidHandle(element)) {
        core::ReportError(kNodeCreationError, status_);
        return false;
    }
    const XmlNode& owner = NodeAt(element);
    if (owner.kind == kStrayEndTagNode || owner.children.Count() == 0) return false;
    const uint32_t last = owner.children.Get(owner.children.Count() - 1);
    if (!IsValidHandle(last) || NodeAt(last).kind != kAttributeNode) return false;
    XmlNode& attribute = NodeAt(last);

    const core::String* prefix = namespaces_.PairPrefix(attribute.namespacePair);
    if (prefix && NameIs(*prefix, u"xmlns")) {
        namespaces_.DeclareFromAttribute(attribute.name, value);
    } else if (NameIs(attribute.name, u"xmlns")) {
        namespaces_.DeclareFromAttribute(core::String(), value);
    }

    attribute.text.AssignKeepingBuffer(value);
    if (HoldsQuote(value)) attribute.text.Replace(core::String(u"\""), core::String(u"&quot;"), -1);
    attribute.sourceStart = uint32_t(value.RangeStart());
    attribute.sourceEnd = uint32_t(value.RangeEnd());
    attribute.line = lineCounter_;
    return rawTextCheck && attribute.text.EqualsNoCase(u"raw-text") && NameIs(attribute.name, u"content");
}

}  // namespace markup
