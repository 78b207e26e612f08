// The style sheet reader: loading and decoding sheets, the rule-set scanner,
// at-rules and imports, selectors and declarations, and the rule arena.
//
// The reader understands a small subset of CSS: rule sets of simple
// selectors (element, class, id, pseudo-class) and of descendant selectors
// made of them, declarations, comments, the markers <!-- and --> of
// embedded style text, @import and a leading @charset. Everything else is
// skipped by recovery rules that always move on and end with the text.

#include "convert/CssParser.h"

#include <cstring>

#include <iterator>
#include <unordered_map>
#include <utility>

#include "bookdb/BuildContext.h"
#include "convert/ConverterMessages.h"
#include "core/Encoding.h"
#include "core/Escaping.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "markup/EncodingDetection.h"

namespace convert {

namespace {

bool IsNameChar(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

uint32_t FoldAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Labels a sheet read without byte-order mark: the code page of a leading
// @charset "name" rule, else the default. A marked text keeps its encoding.
// No bytes are converted.
void DetectCharset(core::String& text, int32_t defaultCodePage) {
    if (text.CodePage() != core::kCodePageRaw && text.CodePage() != core::kCodePageUnset) return;
    int32_t codePage = defaultCodePage;
    const char* bytes = text.Buffer();
    const int32_t n = text.Length();
    static const char kCharset[] = "@charset";
    int32_t i = 0;
    while (i < 8 && i < n && FoldAscii(uint8_t(bytes[i])) == uint8_t(kCharset[i])) ++i;
    if (i == 8) {
        while (i < n && core::IsBlankChar(uint8_t(bytes[i]))) ++i;
        if (i < n && bytes[i] == '"') {
            const int32_t nameStart = ++i;
            while (i < n && bytes[i] != '"') ++i;
            if (i < n) {
                core::String name;
                name.SetBytesInCodePage(core::kCodePage1252, i - nameStart, bytes + nameStart);
                name.SelectAll();
                core::String probe;
                if (markup::ApplyCharsetName(probe, name) == markup::kCharsetApplied) codePage = probe.CodePage();
            }
        }
    }
    // Bytes without a mark are never UTF-16 text: a UTF-16 default (the code
    // page of UTF-16 style text) reads them in the ANSI code page.
    if (codePage == core::kCodePageAnsi || codePage == core::kCodePageUnset || codePage == core::kCodePageUtf16) {
        codePage = markup::kAnsiCodePage;
    }
    text.SetCodePage(codePage);
}

}  // namespace

// A character reader over a whole String: `c` is the character at byte
// offset `pos`; at the end `pos` is the length and `c` is 0. Every Advance
// moves on or parks at the end, so every loop over it ends.
class CssParser::Reader {
public:
    Reader(core::String& text, int32_t position) : text_(text), length_(text.Length()) { Seek(position); }

    core::String& Text() { return text_; }
    bool AtEnd() const { return pos >= length_; }
    int32_t Length() const { return length_; }

    void Seek(int32_t position) {
        if (position >= length_) {
            Park();
        } else if (position < 0) {
            pos = -1;
            step = 1;
            Advance();
        } else {
            pos = position;
            step = 0;
            c = text_.CharAt(pos, step);
            if (text_.LastError() != 0) Park();
        }
    }
    void Advance() {
        if (AtEnd()) return;
        // In UTF-8 an ASCII byte after an ASCII character is the next
        // character, as NextChar would decode it.
        if (step == 1 && pos + 1 < length_ && text_.Kind() == core::kKindMultiByte &&
            text_.CodePage() == core::kCodePageUtf8) {
            const uint8_t next = uint8_t(text_.Buffer()[pos + 1]);
            if (next < 0x80) {
                ++pos;
                c = next;
                return;
            }
        }
        const int32_t before = pos;
        c = text_.NextChar(pos, step);
        if (pos <= before || pos >= length_ || text_.LastError() != 0) Park();
    }
    // The character after the current one, without moving.
    uint32_t Peek() {
        if (AtEnd()) return 0;
        int32_t p = pos;
        uint8_t s = step;
        const uint32_t next = text_.NextChar(p, s);
        return p >= length_ ? 0 : next;
    }
    // The text from here begins with the ASCII literal (letters without case).
    bool LooksAt(const char* literal) {
        int32_t p = pos;
        uint8_t s = step;
        uint32_t ch = c;
        if (AtEnd()) return *literal == 0;
        for (const char* l = literal; *l; ++l) {
            if (p >= length_ || FoldAscii(ch) != FoldAscii(uint8_t(*l))) return false;
            if (l[1]) ch = text_.NextChar(p, s);
        }
        return true;
    }
    void Skip(int n) {
        for (int i = 0; i < n; ++i) Advance();
    }
    // Moves onto the first character that is `a` or `b` (or to the end).
    void AdvanceTo(uint32_t a, uint32_t b = 0) {
        while (!AtEnd() && c != a && (b == 0 || c != b)) Advance();
    }
    // At "/*": moves past the closing "*/" or to the end.
    void SkipComment() {
        Skip(2);
        while (!AtEnd()) {
            if (c == '*' && Peek() == '/') {
                Skip(2);
                return;
            }
            Advance();
        }
    }
    bool AtCommentStart() { return c == '/' && Peek() == '*'; }
    // Blanks, comments and the markers <!-- and --> of style element text,
    // and those of an XHTML CDATA section around it, in any order: blanks
    // after a marker are skipped too.
    void SkipHtmlCommentMarkers() {
        for (;;) {
            SkipBlanksAndComments();
            if (LooksAt("<!--")) {
                Skip(4);
            } else if (LooksAt("-->")) {
                Skip(3);
            } else if (LooksAt("<![CDATA[")) {
                Skip(9);
            } else if (LooksAt("]]>")) {
                Skip(3);
            } else {
                return;
            }
        }
    }
    void SkipBlanksAndComments() {
        while (!AtEnd()) {
            if (core::IsBlankChar(c)) {
                Advance();
            } else if (AtCommentStart()) {
                SkipComment();
            } else {
                return;
            }
        }
    }
    // At a quote: moves past the matching quote (a backslash escapes the
    // next character). False when the text ends first.
    bool SkipQuoted() {
        const uint32_t quote = c;
        Advance();
        while (!AtEnd()) {
            if (c == '\\') {
                Advance();
            } else if (c == quote) {
                Advance();
                return true;
            }
            Advance();
        }
        return false;
    }

    int32_t pos = -1;
    uint8_t step = 1;
    uint32_t c = 0;
    bool importsAllowed = true;
    int32_t depth = 1;

private:
    void Park() {
        pos = length_;
        step = 1;
        c = 0;
    }

    core::String& text_;
    int32_t length_;
};

// --- Construction and the arena ----------------------------------------------

CssParser::CssParser(uint32_t options, bookdb::BuildContext* buildContext)
    : options_(options), buildContext_(buildContext) {}

CssParser::~CssParser() {
    while (styleStack_.Size() > 0) PopStyle();
    ClearMatchCache();
}

void CssParser::SetBasePath(const core::String& path) { basePath_ = path; }

CssText CssParser::Keep(const char* bytes, int32_t count) {
    CssText kept;
    if (count <= 0) return kept;
    const uint64_t end = uint64_t(pool_.Size()) + uint64_t(count);
    if (end >= UINT32_MAX || !pool_.Reserve(uint32_t(end))) {
        core::ReportError(core::kStorageAllocationError, status_);
        return kept;
    }
    kept.offset = pool_.Size();
    kept.length = uint32_t(count);
    uint32_t at = kept.offset;
    int32_t left = count;
    pool_.SetSize(uint32_t(end));
    while (left > 0) {
        uint32_t room = 0;
        char* to = pool_.Span(at, room);
        const uint32_t n = room < uint32_t(left) ? room : uint32_t(left);
        for (uint32_t i = 0; i < n; ++i) to[i] = bytes[i];
        bytes += n;
        at += n;
        left -= int32_t(n);
    }
    return kept;
}

CssText CssParser::KeepProperty(const core::String& text, int32_t start, int32_t end) {
    if (start < 0) start = 0;
    if (end > text.Length()) end = text.Length();
    if (end <= start) return CssText();
    const std::string name(text.Buffer() + start, size_t(end - start));
    const auto known = propertyTexts_.find(name);
    if (known != propertyTexts_.end()) return known->second;
    const CssText kept = Keep(text, start, end);
    // A sheet of endless distinct names keeps them all, a few at a time.
    if (propertyTexts_.size() >= kMaxPropertyTexts) propertyTexts_.clear();
    if (!kept.IsEmpty()) propertyTexts_.emplace(name, kept);
    return kept;
}

CssText CssParser::Keep(const core::String& text, int32_t start, int32_t end) {
    if (start < 0) start = 0;
    if (end > text.Length()) end = text.Length();
    if (end <= start) return CssText();
    return Keep(text.Buffer() + start, end - start);
}

core::String CssParser::Text(const CssText& text, int32_t codePage) const {
    core::String result;
    result.SetCodePage(codePage);
    if (text.IsEmpty() || uint64_t(text.offset) + text.length > pool_.Size()) return result;
    if (!result.SetLength(int32_t(text.length))) return result;
    char* to = result.Buffer();
    for (uint32_t i = 0; i < text.length; ++i) to[i] = *pool_.Get(text.offset + i);
    result.SetCodePage(codePage);
    result.SelectAll();
    return result;
}

CssParser::ArenaMark CssParser::Mark() const {
    ArenaMark mark;
    mark.rules = rules_.Size();
    mark.selectors = selectors_.Size();
    mark.declarations = declarations_.Size();
    mark.pool = pool_.Size();
    return mark;
}

void CssParser::RollBack(const ArenaMark& mark) {
    if (mark.rules < rules_.Size()) rules_.SetSize(mark.rules);
    if (mark.selectors < selectors_.Size()) selectors_.SetSize(mark.selectors);
    if (mark.declarations < declarations_.Size()) declarations_.SetSize(mark.declarations);
    if (mark.pool < pool_.Size()) {
        pool_.SetSize(mark.pool);
        // Shared property names the rolled-back texts held are gone too.
        for (auto i = propertyTexts_.begin(); i != propertyTexts_.end();) {
            i = uint64_t(i->second.offset) + i->second.length > mark.pool ? propertyTexts_.erase(i) : std::next(i);
        }
    }
}

// --- Selectors ----------------------------------------------------------------

bool CssParser::SelectorsEqual(const CssSelector& a, const CssSelector& b, int32_t codePage) const {
    const CssText CssSelector::*parts[] = {&CssSelector::element, &CssSelector::className, &CssSelector::id,
                                           &CssSelector::pseudoClass, &CssSelector::context};
    for (const auto part : parts) {
        const CssText& x = a.*part;
        const CssText& y = b.*part;
        if (x.IsEmpty() != y.IsEmpty()) return false;
        if (x.IsEmpty()) continue;
        if (!Text(x, codePage).Equals(Text(y, codePage), false, false)) return false;
    }
    return true;
}

namespace {

// A hash that equal-without-ASCII-case selectors share (for UTF-16 text it
// folds a little more than needed; equality is checked exactly afterwards).
uint64_t SelectorHash(const core::Storage<char>& pool, const CssSelector& s) {
    uint64_t h = 1469598103934665603ull;
    for (const CssText* part : {&s.element, &s.className, &s.id, &s.pseudoClass, &s.context}) {
        for (uint32_t i = 0; i < part->length; ++i) {
            h = (h ^ FoldAscii(uint8_t(*pool.Get(part->offset + i)))) * 1099511628211ull;
        }
        h = (h ^ 0x1F) * 1099511628211ull;
    }
    return h;
}

}  // namespace

bool CssParser::AppendSelector(CssRule& rule, const CssSelector& selector) {
    // A rule with many selectors is checked through a hash index of them,
    // so that a long selector list costs no quadratic time.
    constexpr uint32_t kLinearLimit = 8;
    if (rule.selectorCount == 0 && !selectorIndex_.empty()) std::unordered_multimap<uint64_t, uint32_t>().swap(selectorIndex_);
    if (rule.selectorCount < kLinearLimit) {
        for (uint32_t k = 0; k < rule.selectorCount; ++k) {
            if (SelectorsEqual(Selector(rule, k), selector, rule.codePage)) return true;
        }
    } else {
        if (selectorIndex_.size() != rule.selectorCount) {
            std::unordered_multimap<uint64_t, uint32_t>().swap(selectorIndex_);
            for (uint32_t k = 0; k < rule.selectorCount; ++k) {
                selectorIndex_.emplace(SelectorHash(pool_, Selector(rule, k)), k);
            }
        }
        auto [from, to] = selectorIndex_.equal_range(SelectorHash(pool_, selector));
        for (auto it = from; it != to; ++it) {
            if (SelectorsEqual(Selector(rule, it->second), selector, rule.codePage)) return true;
        }
    }
    if (rule.selectorCount == 0) rule.firstSelector = selectors_.Size();
    if (selectors_.PushBack(selector) < 0) {
        core::ReportError(core::kStorageAllocationError, status_);
        return false;
    }
    if (rule.selectorCount >= kLinearLimit) selectorIndex_.emplace(SelectorHash(pool_, selector), rule.selectorCount);
    ++rule.selectorCount;
    return true;
}

bool CssParser::ParseSelector(core::String& text, int32_t start, int32_t end, CssRule& rule) {
    Reader r(text, start);
    // Blanks and comments within the selector's text.
    auto skipBlanks = [&r, end] {
        while (r.pos < end) {
            if (core::IsBlankChar(r.c)) {
                r.Advance();
            } else if (r.AtCommentStart()) {
                r.SkipComment();
            } else {
                break;
            }
        }
    };
    // The compounds: each runs to a blank, a comment start, a ">" or the end
    // of the selector text. The last is the subject; the ones before it are
    // its context, elements it must stand inside: the descendant selector
    // "div p" styles the p elements inside a div, the child selector
    // "div > p" those whose parent is a div.
    struct Span {
        int32_t from, to;
        bool child;  // a ">" stands before it
    };
    std::vector<Span> compounds;
    bool child = false;
    skipBlanks();
    while (r.pos < end) {
        if (r.c == '>') {
            // A ">" needs a compound on either side.
            if (compounds.empty() || child) return false;
            child = true;
            r.Advance();
            skipBlanks();
            continue;
        }
        const int32_t from = r.pos;
        while (r.pos < end && !core::IsBlankChar(r.c) && !r.AtCommentStart() && r.c != '>') r.Advance();
        compounds.push_back({from, r.pos < end ? r.pos : end, child});
        child = false;
        skipBlanks();
    }
    if (child) return false;
    if (compounds.empty()) return true;

    // The subject's parts: 0 element, 1 class, 2 id, 3 pseudo-class.
    const Span subject = compounds.back();
    int32_t from[4] = {subject.from, -1, -1, -1};
    int32_t to[4] = {-1, -1, -1, -1};
    int part = 0;
    r.Seek(subject.from);
    while (r.pos < subject.to) {
        int next = -1;
        if (part == 0 && r.c == '.') next = 1;
        if ((part == 0 || part == 1) && r.c == '#') next = 2;
        if ((part == 0 || part == 1) && r.c == ':') next = 3;
        if (next >= 0) {
            to[part] = r.pos;
            part = next;
            r.Advance();
            from[part] = r.pos;
            continue;
        }
        r.Advance();
    }
    to[part] = subject.to;
    CssSelector selector;
    CssText* parts[4] = {&selector.element, &selector.className, &selector.id, &selector.pseudoClass};
    for (int i = 0; i < 4; ++i) {
        if (from[i] >= 0 && to[i] > from[i]) *parts[i] = Keep(text, from[i], to[i]);
    }
    // A subject that names nothing would match every element: none is kept.
    if (selector.element.IsEmpty() && selector.className.IsEmpty() && selector.id.IsEmpty() &&
        selector.pseudoClass.IsEmpty()) {
        return true;
    }
    // The context is kept as it stands before the subject: its compounds
    // with one blank between two, or " > " for a child combinator, and a
    // last " >" when the subject is the child ("div > ul >" for "div>ul>li").
    if (compounds.size() > 1) {
        // ASCII text in the sheet's code page.
        auto keepLiteral = [this, &text](const char* ascii) {
            core::String literal;
            const int32_t length = int32_t(std::strlen(ascii));
            literal.SetBytesInCodePage(core::kCodePage1252, length, ascii);
            if (!literal.ConvertToCodePage(text.CodePage())) literal.SetBytesInCodePage(text.CodePage(), length, ascii);
            return !Keep(literal, 0, literal.Length()).IsEmpty();
        };
        const uint32_t contextStart = pool_.Size();
        for (size_t i = 0; i + 1 < compounds.size(); ++i) {
            if (i > 0 && !keepLiteral(compounds[i].child ? " > " : " ")) return true;
            if (Keep(text, compounds[i].from, compounds[i].to).IsEmpty()) return true;
        }
        if (subject.child && !keepLiteral(" >")) return true;
        selector.context.offset = contextStart;
        selector.context.length = pool_.Size() - contextStart;
    }
    AppendSelector(rule, selector);
    return true;
}

// --- Statement helpers ----------------------------------------------------------

namespace {

// The skip of an unsupported statement: to the first ";" (passed), or over
// the block that the first "{" opens, counting nested braces and stepping
// over quoted strings and comments.
template <class R>
void SkipAtRule(R& r) {
    int32_t depth = 0;
    while (!r.AtEnd()) {
        if (r.AtCommentStart()) {
            r.SkipComment();
            continue;
        }
        if (r.c == '"' || r.c == '\'') {
            r.SkipQuoted();
            continue;
        }
        if (r.c == ';' && depth == 0) {
            r.Advance();
            return;
        }
        if (r.c == '{') ++depth;
        if (r.c == '}') {
            --depth;
            if (depth <= 0) {
                r.Advance();
                return;
            }
        }
        r.Advance();
    }
}

// The operand text cleaned: trimmed; a quoted operand gives what is inside
// its quotes (the closing quote must end it). False when it is refused.
bool ExtractUrl(core::String& operand) {
    operand.Rewind();
    operand.SelectTrimmed();
    operand.CropToRange();
    if (operand.IsEmpty()) return true;
    operand.Rewind();
    uint8_t step = 0;
    const uint32_t quote = operand.CharAt(0, step);
    if (quote != '"' && quote != '\'') {
        operand.SelectAll();
        return true;
    }
    int32_t pos = 0;
    uint32_t c = 0;
    int32_t close = -1;
    for (;;) {
        const int32_t before = pos;
        c = operand.NextChar(pos, step);
        if (pos >= operand.Length() || pos <= before) break;
        if (c == '\\') {
            operand.NextChar(pos, step);
            if (pos >= operand.Length()) break;
            continue;
        }
        if (c == quote) {
            close = pos;
            break;
        }
    }
    if (close < 0) return false;
    // The closing quote must be the last character.
    int32_t after = close;
    operand.NextChar(after, step);
    if (after < operand.Length()) return false;
    const int32_t width = operand.Kind() == core::kKindUtf16 ? 2 : 1;
    core::String inner;
    inner.SetBytesInCodePage(operand.CodePage(), close - width, operand.Buffer() + width);
    inner.Rewind();
    inner.SelectTrimmed();
    inner.CropToRange();
    operand = inner;
    operand.SelectAll();
    operand.ClearErrors();
    return true;
}

}  // namespace

// --- Declarations -------------------------------------------------------------

int32_t CssParser::ParseDeclarations(core::String& text, int32_t position, CssRule& rule) {
    if (rule.codePage == -1) rule.codePage = text.CodePage();
    Reader r(text, position);
    return ParseDeclarationsFrom(r, rule);
}

int32_t CssParser::ParseDeclarationsFrom(Reader& r, CssRule& rule) {
    core::String& text = r.Text();
    for (;;) {
        r.SkipBlanksAndComments();
        if (r.AtEnd()) break;
        if (r.c == '}') {
            r.Advance();
            break;
        }
        // The property name.
        const int32_t propertyStart = r.pos;
        while (!r.AtEnd() && r.c != ':' && r.c != ';' && r.c != '}' && !core::IsBlankChar(r.c) &&
               !r.AtCommentStart()) {
            r.Advance();
        }
        const int32_t propertyEnd = r.pos;
        if (!r.AtEnd() && r.c != ':' && r.c != ';' && r.c != '}') {
            r.SkipBlanksAndComments();
            if (r.c != ':') {
                // Not a declaration: the rest of the block is passed over.
                while (!r.AtEnd() && r.c != '}') {
                    if (r.AtCommentStart()) {
                        r.SkipComment();
                    } else {
                        r.Advance();
                    }
                }
                r.Advance();
                break;
            }
        }
        // The value: to ";", "}" or the end; each comment becomes one space.
        int32_t valueStart = -1, valueEnd = -1;
        core::String built;  // only when a comment is in the value
        bool hasComment = false;
        if (r.c == ':') {
            r.Advance();
            r.SkipBlanksAndComments();
            valueStart = r.pos;
            int32_t segment = r.pos;
            int32_t lastNonBlank = r.pos;
            while (!r.AtEnd() && r.c != ';' && r.c != '}') {
                if (r.AtCommentStart()) {
                    if (!hasComment) built.SetCodePage(text.CodePage());
                    hasComment = true;
                    built.AppendBytes(text.CodePage(), text.Buffer() + segment, r.pos - segment);
                    built.AppendChar(' ');
                    r.SkipComment();
                    segment = r.pos;
                    continue;
                }
                const bool blank = core::IsBlankChar(r.c);
                r.Advance();
                if (!blank) lastNonBlank = r.pos;
            }
            valueEnd = lastNonBlank;
            if (hasComment) built.AppendBytes(text.CodePage(), text.Buffer() + segment, r.pos - segment);
        }
        // The declaration.
        const bool hasProperty = propertyEnd > propertyStart;
        if (hasComment) {
            built.SetCodePage(text.CodePage());
            built.Rewind();
            built.SelectTrimmed();
        }
        const bool hasValue = hasComment ? !built.RangeIsEmpty() : valueEnd > valueStart;
        if (hasProperty && hasValue) {
            CssDeclaration declaration;
            declaration.property = KeepProperty(text, propertyStart, propertyEnd);
            declaration.value =
                hasComment ? Keep(built, built.RangeStart(), built.RangeEnd()) : Keep(text, valueStart, valueEnd);
            declaration.order = declarationCounter_;
            if (rule.declarationCount == 0) rule.firstDeclaration = declarations_.Size();
            if (declarations_.PushBack(declaration) < 0) {
                core::ReportError(core::kStorageAllocationError, status_);
            } else {
                ++rule.declarationCount;
            }
            if (buildContext_) {
                core::String value = Text(declaration.value, text.CodePage());
                RegisterUrl(value, valueStart);
            }
        }
        if (declarationCounter_ < INT32_MAX) ++declarationCounter_;
        if (r.AtEnd()) break;
        if (r.c == '}') {
            r.Advance();
            break;
        }
        r.Advance();  // the ";"
    }
    return r.pos;
}

void CssParser::RegisterUrl(core::String& value, int32_t offset) {
    if (!buildContext_ || value.IsEmpty()) return;
    // The first "url(" of the value, without case.
    Reader r(value, -1);
    while (!r.AtEnd() && !r.LooksAt("url(")) r.Advance();
    if (r.AtEnd()) return;
    r.Skip(4);
    r.SkipBlanksAndComments();
    int32_t start = r.pos, end = -1;
    if (r.c == '"' || r.c == '\'') {
        if (r.SkipQuoted()) {
            end = r.pos;
            r.SkipBlanksAndComments();
            if (r.c != ')') end = -1;
        }
    } else {
        r.AdvanceTo(')');
        if (!r.AtEnd()) end = r.pos;
    }
    if (end < 0) {
        core::ReportInfo(kCssBadUrlInfo, status_);
        return;
    }
    core::String operand;
    operand.SetBytesInCodePage(value.CodePage(), end - start, value.Buffer() + start);
    if (!ExtractUrl(operand)) {
        core::ReportInfo(kCssBadUrlInfo, status_);
        return;
    }
    if (operand.IsEmpty()) return;
    if (urlPosition_ >= 0) offset = urlPosition_;
    buildContext_->AddReferencedFile(bookdb::kSourceKindByExtension, offset > 0 ? offset : 1, bookdb::kReferenceCss,
                                     operand);
}

// --- At-rules and imports -----------------------------------------------------


void CssParser::ParseAtRule(Reader& r, int32_t defaultCodePage, const core::String& basePath, int32_t depth) {
    r.Advance();  // the "@"
    const int32_t keywordStart = r.pos;
    while (!r.AtEnd() && IsNameChar(r.c)) r.Advance();
    core::String keyword;
    keyword.SetBytesInCodePage(r.Text().CodePage(), r.pos - keywordStart, r.Text().Buffer() + keywordStart);
    keyword.SelectAll();
    if (keyword.EqualsNoCase(u"import")) {
        if (r.importsAllowed) {
            ParseImport(r, defaultCodePage, basePath, depth);
        } else {
            SkipAtRule(r);
        }
    } else if (keyword.EqualsNoCase(u"charset")) {
        SkipAtRule(r);
    } else {
        SkipAtRule(r);
        r.importsAllowed = false;
        core::ReportInfo(kCssAtRuleInfo, status_);
    }
}

void CssParser::ParseImport(Reader& r, int32_t defaultCodePage, const core::String& basePath, int32_t depth) {
    core::String& text = r.Text();
    r.SkipBlanksAndComments();
    int32_t start = -1, end = -1;
    bool valid = false;
    if (r.c == 'u' || r.c == 'U') {
        if (r.LooksAt("url(")) {
            r.Skip(4);
            r.SkipBlanksAndComments();
            start = r.pos;
            if (r.c == '"' || r.c == '\'') {
                if (r.SkipQuoted()) {
                    end = r.pos;
                    r.SkipBlanksAndComments();
                    valid = r.c == ')';
                }
            } else {
                r.AdvanceTo(')', ';');
                end = r.pos;
                valid = r.c == ')';
            }
            if (valid) r.Advance();  // the ")"
        }
    } else if (r.c == '"' || r.c == '\'') {
        start = r.pos;
        valid = r.SkipQuoted();
        end = r.pos;
    }
    core::String operand;
    if (valid) {
        operand.SetBytesInCodePage(text.CodePage(), end - start, text.Buffer() + start);
        if (!ExtractUrl(operand)) valid = false;
    }
    if (!valid) {
        core::ReportInfo(kCssBadUrlInfo, status_);
        SkipAtRule(r);
        return;
    }
    SkipAtRule(r);  // any media list, up to and past the ";"
    if (operand.IsEmpty()) return;

    if (buildContext_) {
        buildContext_->AddReferencedFile(bookdb::kSourceKindByExtension, start > 0 ? start : 1, bookdb::kReferenceCss,
                                         operand);
    }
    core::String path(operand);
    path.ToUtf16();
    core::DecodeCssEscapes(path);
    core::String decoded;
    core::DecodeUrlPath(path, decoded);
    decoded.ToUtf16();
    decoded.SelectAll();
    if (decoded.IsEmpty() || basePath.ResolvePath(decoded, true)) return;
    decoded.NormalizePath();
    if (IsLoaded(decoded)) return;  // an import loop is left silently
    if (depth >= kCssMaxSheetDepth) {
        core::ReportWarning(kCssImportTooDeepWarning, status_, core::PutMessageArgument(decoded, 2));
        return;
    }
    LoadSheet(decoded, defaultCodePage, text.CodePage(), depth + 1);
}

bool CssParser::IsLoaded(const core::String& path) const {
    for (uint32_t i = 0; i < loadedFiles_.Size(); ++i) {
        if (loadedFiles_.Get(i)->Equals(path, false, true)) return true;
    }
    return false;
}

// --- Rule sets --------------------------------------------------------------------

void CssParser::ParseRuleSets(core::String& text, int32_t defaultCodePage, const core::String& basePath,
                              int32_t depth) {
    const int32_t kind = text.Kind();
    if (kind != core::kKindSingleByte && kind != core::kKindUtf16 && kind != core::kKindMultiByte) return;
    text.ClearErrors();
    Reader r(text, -1);
    r.depth = depth;
    r.importsAllowed = true;
    while (!r.AtEnd()) {
        // Rule start: blanks, comments and runs of <!-- and -->.
        r.SkipHtmlCommentMarkers();
        if (r.AtEnd()) break;
        if (r.c == '@') {
            ParseAtRule(r, defaultCodePage, basePath, depth);
            continue;
        }
        // Selectors.
        r.importsAllowed = false;
        const ArenaMark mark = Mark();
        CssRule rule;
        rule.codePage = text.CodePage();
        int32_t selectorStart = r.pos;
        bool abandoned = false, opened = false;
        while (!r.AtEnd()) {
            // A selector the reader refuses (a ">" without a compound on
            // either side) drops its rule set, as a stray "}" or "<" does:
            // up to the "}" after the next "{".
            const bool selectorEnds = r.c == ',' || r.c == '{';
            if (selectorEnds && ParseSelector(text, selectorStart, r.pos, rule)) {
                opened = r.c == '{';
                r.Advance();
                if (opened) break;
                selectorStart = r.pos;
            } else if (selectorEnds || r.c == '}' || r.c == '<') {
                abandoned = true;
                r.AdvanceTo('{');
                r.AdvanceTo('}');
                r.Advance();
                break;
            } else {
                r.Advance();
            }
        }
        if (!opened) {
            RollBack(mark);
            if (abandoned) continue;
            break;
        }
        // Declarations.
        ParseDeclarationsFrom(r, rule);
        if (rules_.PushBack(rule) < 0) {
            core::ReportError(core::kStorageAllocationError, status_);
            RollBack(mark);
        }
    }
}

bool CssParser::ParseText(const core::String& cssText) {
    // The whole text, whatever range the caller left selected in it.
    core::String text;
    text.SetBytesInCodePage(cssText.CodePage(), cssText.Length(), cssText.Buffer());
    ParseWholeText(text);
    return true;
}

bool CssParser::ParseText(core::String&& cssText) {
    // A text in the state a fresh copy starts in is read as it is: a style
    // element of megabytes is not copied once more.
    core::String fresh;
    fresh.SetBytesInCodePage(cssText.CodePage(), 1, " ");
    if (cssText.LastError() != 0 || cssText.Cursor() != fresh.Cursor() || cssText.Step() != fresh.Step() ||
        cssText.SourceNameSlot() != fresh.SourceNameSlot() || cssText.Kind() != fresh.Kind()) {
        return ParseText(static_cast<const core::String&>(cssText));
    }
    core::String text(std::move(cssText));
    ParseWholeText(text);
    return true;
}

void CssParser::ParseWholeText(core::String& text) {
    loadedFiles_.SetSize(0);
    text.SelectAll();
    ParseRuleSets(text, text.CodePage(), basePath_, 1);
}

// --- Loading --------------------------------------------------------------------

bool CssParser::LoadFile(const core::String& path, int32_t defaultCodePage, int32_t targetCodePage) {
    return LoadSheet(path, defaultCodePage, targetCodePage, 1);
}

bool CssParser::LoadSheet(const core::String& path, int32_t defaultCodePage, int32_t targetCodePage, int32_t depth) {
    core::FileAttributeData attributes;
    if (!core::GetFileAttributesOf(path, attributes) || (attributes.attributes & core::kFileAttributeDirectory) ||
        attributes.size == 0 || (inputRoot_ && !inputRoot_->Admits(path))) {
        core::ReportInfo(kCssFileNotFoundInfo, status_, core::PutMessageArgument(path, 2));
        return false;
    }
    core::String text;
    if (!path.LoadTextFile(text, nullptr) || text.LastError() != 0) {
        core::ReportError(kCssLoadError, status_);
        return false;
    }
    // The encoding: a byte-order mark decides; otherwise a leading @charset,
    // else the default code page.
    DetectCharset(text, defaultCodePage);
    const int32_t fileCodePage = text.CodePage();
    if (targetCodePage != -1 && targetCodePage != text.CodePage()) {
        if (!text.ConvertToCodePage(targetCodePage)) core::ReportError(kEncodingConversionError, status_);
        text.ClearErrors();
    }
    text.SelectAll();
    core::String normalised;  // the whole path, whatever range the caller selected
    normalised.SetBytesInCodePage(path.CodePage(), path.Length(), path.Buffer());
    normalised.ToUtf16();
    normalised.NormalizePath();
    normalised.SelectAll();
    if (loadedFiles_.PushBack(normalised) < 0) core::ReportError(core::kStorageAllocationError, status_);
    if (text.IsEmpty()) return true;
    if (buildContext_) buildContext_->BeginDocument(bookdb::kSourceCss, text, fileCodePage, path);
    // A byte that starts no UTF-8 sequence would take the bytes after it (a
    // comment's end, a brace) into its character, and with them the rest of
    // the sheet: the rules read it as "?" (the sources keep it as it was).
    if (text.CodePage() == core::kCodePageUtf8) core::MendUtf8(text.Buffer(), text.Length(), '?');
    ParseRuleSets(text, defaultCodePage, normalised, depth);
    if (buildContext_) buildContext_->EndDocument(path);
    return true;
}

// --- Default rules ------------------------------------------------------------

void CssParser::AddDefaultRules(int32_t codePage) {
    for (uint32_t i = 0; i < rules_.Size(); ++i) {
        const CssRule& rule = *rules_.Get(i);
        for (uint32_t k = 0; k < rule.selectorCount; ++k) {
            if (Text(Selector(rule, k).element, rule.codePage).EqualsNoCase(u"pre")) return;
        }
    }
    if (codePage == -1) codePage = core::kCodePageUtf16;
    const ArenaMark mark = Mark();
    CssRule rule;
    rule.codePage = codePage;
    // The texts are ASCII: the book's code pages hold them as they are.
    const bool ascii = codePage == core::kCodePageUtf8 || codePage == core::kCodePage1252;
    auto keep = [&](const char* bytes, const char16_t* literal) {
        if (ascii) return Keep(bytes, int32_t(std::strlen(bytes)));
        core::String s(literal);
        if (!s.ConvertToCodePage(codePage)) return CssText();
        return Keep(s, 0, s.Length());
    };
    CssSelector selector;
    selector.element = keep("pre", u"pre");
    CssDeclaration declaration;
    declaration.property = keep("margin-top", u"margin-top");
    declaration.value = keep("0", u"0");
    declaration.order = declarationCounter_;
    rule.firstSelector = selectors_.Size();
    rule.firstDeclaration = declarations_.Size();
    if (selector.element.IsEmpty() || declaration.value.IsEmpty() || selectors_.PushBack(selector) < 0 ||
        declarations_.PushBack(declaration) < 0) {
        RollBack(mark);
        return;
    }
    rule.selectorCount = 1;
    rule.declarationCount = 1;
    if (rules_.PushBack(rule) < 0) {
        RollBack(mark);
        return;
    }
    if (declarationCounter_ < INT32_MAX) ++declarationCounter_;
}

}  // namespace convert
