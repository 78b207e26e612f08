// The HTML pull reader.

#include "script/HtmlPullReader.h"

#include "core/Encoding.h"
#include "core/Escaping.h"
#include "core/HtmlNames.h"

namespace script {

namespace {

bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

bool IsCjk(char16_t c) {
    return c == 0x200C || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool IsNameStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsNameUnit(char16_t c) {
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u':' || c == u'-' || c == u'_' || c == u'.';
}

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

// Elements without content: never left open.
bool IsVoidElement(int code) {
    switch (code) {
    case 3: case 4: case 32: case 33: case 50: case 77: case 82:
        return true;
    default:
        return false;
    }
}

bool IsBlockStart(int code) {
    switch (code) {
    case 31: case 36: case 7: case 8: case 9: case 10: case 11: case 12: case 38: case 39:
    case 41: case 44: case 34: case 33: case 35: case 81:
        return true;
    default:
        return false;
    }
}

// Whether a start tag `next` ends the open element `open`.
bool ClosesOpen(int open, int next) {
    switch (open) {
    case 31: return IsBlockStart(next);                             // P
    case 40: return next == 40;                                     // LI
    case 42: case 43: return next == 42 || next == 43;              // DT, DD
    case 86: return next == 86 || next == 85;                       // OPTION
    case 45: return next == 45;                                     // TR
    case 46: case 47: return next == 46 || next == 47 || next == 45; // TD, TH
    case 73: case 74: case 75: return next == 73 || next == 74 || next == 75;
    default: return false;
    }
}

void PutBigEndian(std::vector<uint8_t>& buffer, uint32_t v) {
    buffer.push_back(uint8_t(v >> 24));
    buffer.push_back(uint8_t(v >> 16));
    buffer.push_back(uint8_t(v >> 8));
    buffer.push_back(uint8_t(v));
}

uint32_t GetBigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A name as upper-case text, for the table lookup.
bool LookupName(const std::u16string& name, int& code) {
    return !name.empty() && core::LookupHtmlName(name, code);
}

}  // namespace

HtmlPullReader::~HtmlPullReader() {
    if (haveSegment_ && source_) source_->ReleaseSegment(segment_.id);
}

void HtmlPullReader::Attach(TextSource* source, int32_t sourceId) {
    if (haveSegment_ && source_) source_->ReleaseSegment(segment_.id);
    haveSegment_ = false;
    source_ = source;
    sourceId_ = sourceId;
    open_.clear();
    pending_.clear();
    Seek(0);
}

void HtmlPullReader::Seek(int32_t position) {
    position_ = position < 0 ? 0 : position;
    inScript_ = false;
    text_.Release();
    element_ = 0;
    endTag_ = empty_ = false;
}

bool HtmlPullReader::UnitAt(int32_t position, char16_t& unit) {
    if (!source_ || position < 0) return false;
    if (!haveSegment_ || position < segment_.start ||
        int64_t(position) >= int64_t(segment_.start) + segment_.length) {
        if (haveSegment_) source_->ReleaseSegment(segment_.id);
        haveSegment_ = false;
        TextSegment segment;
        if (!source_->GetSegment(position, segment, sourceId_, false) || !segment.units ||
            position < segment.start || int64_t(position) >= int64_t(segment.start) + segment.length)
            return false;
        segment_ = segment;
        haveSegment_ = true;
    }
    unit = segment_.units[position - segment_.start];
    return true;
}

bool HtmlPullReader::StartsWith(int32_t position, const char16_t* literal, bool noCase) {
    for (int32_t i = 0; literal[i]; ++i) {
        char16_t c;
        if (!UnitAt(position + i, c)) return false;
        if (noCase ? Upper(c) != Upper(literal[i]) : c != literal[i]) return false;
    }
    return true;
}

int32_t HtmlPullReader::SkipPast(const char16_t* literal, bool noCase) {
    int32_t length = 0;
    while (literal[length]) ++length;
    char16_t c;
    while (UnitAt(position_, c)) {
        if (StartsWith(position_, literal, noCase)) {
            const int32_t at = position_;
            position_ += length;
            return at;
        }
        ++position_;
    }
    return position_;
}

bool HtmlPullReader::ReadReference(int32_t position, uint32_t& codePoint, int32_t& length) {
    char bytes[16];
    int32_t n = 0;
    char16_t c;
    while (n < 16 && UnitAt(position + n, c) && c < 0x80) {
        bytes[n++] = char(c);
        if (c == u';') break;
    }
    int32_t consumed = 0;
    codePoint = core::DecodeEntity(bytes, n, consumed);
    length = consumed;
    return consumed > 0 && codePoint != 0;
}

int HtmlPullReader::NextToken() {
    text_.Release();
    for (;;) {
        char16_t c;
        if (!UnitAt(position_, c)) return kHtmlEnd;
        if (inScript_) {
            inScript_ = false;
            const int32_t start = position_;
            const int32_t end = SkipPast(u"</", false);
            position_ = end;  // the end tag is read as a tag
            if (end > start) {
                for (int32_t p = start; p < end; ++p) {
                    UnitAt(p, c);
                    text_.AppendUnits(1, &c);
                }
                return kHtmlText;
            }
            continue;
        }
        if (c == u'<') {
            const int token = ReadTag();
            if (token >= 0) return token;
            continue;  // a comment, declaration or unknown tag: nothing to hand out
        }
        if (IsBlank(c)) {
            while (UnitAt(position_, c) && IsBlank(c)) {
                text_.AppendUnits(1, &c);
                ++position_;
            }
            return kHtmlBlanks;
        }
        if (IsCjk(c)) {
            text_.AppendUnits(1, &c);
            ++position_;
            return kHtmlCjk;
        }
        return ReadText();
    }
}

int HtmlPullReader::ReadText() {
    char16_t c;
    while (UnitAt(position_, c) && c != u'<' && !IsBlank(c) && !IsCjk(c)) {
        if (c == u'&') {
            uint32_t cp = 0;
            int32_t length = 0;
            if (ReadReference(position_, cp, length)) {
                char16_t units[2];
                const int32_t n = core::EncodeUtf16(cp, units);
                text_.AppendUnits(uint32_t(n), units);
                position_ += length;
                continue;
            }
        }
        text_.AppendUnits(1, &c);
        ++position_;
    }
    return kHtmlText;
}

// Reads what starts with '<'. Answers the token, or -1 when there is none.
int HtmlPullReader::ReadTag() {
    const int32_t start = position_;
    if (StartsWith(start, u"<!--", false)) {
        position_ += 4;
        SkipPast(u"-->", false);
        return -1;
    }
    if (StartsWith(start, u"<![CDATA[", false)) {
        position_ += 9;
        const int32_t contentStart = position_;
        const int32_t end = SkipPast(u"]]>", false);
        char16_t c;
        for (int32_t p = contentStart; p < end; ++p) {
            UnitAt(p, c);
            text_.AppendUnits(1, &c);
        }
        return kHtmlCdata;
    }
    if (StartsWith(start, u"<?", false) || StartsWith(start, u"<!", false)) {
        position_ += 2;
        SkipPast(u">", false);
        return -1;
    }
    char16_t c = 0;
    int32_t p = start + 1;
    const bool end = UnitAt(p, c) && c == u'/';
    if (end) ++p;
    if (!UnitAt(p, c) || !IsNameStart(c)) {  // a lone '<' is text
        text_.AppendUnits(1, u"<");
        position_ = start + 1;
        return kHtmlText;
    }
    std::u16string name;
    while (UnitAt(p, c) && IsNameUnit(c)) {
        if (name.size() < 64) name.push_back(Upper(c));
        ++p;
    }
    int code = 0;
    const bool known = LookupName(name, code) && (HtmlNameFlags(code) & kHtmlNameReported);
    bool empty = false;
    if (known && !end) {
        attributes_.Clear();
        attributes_.BeginRecord(uint16_t(code), record_);
    }
    // Attributes, up to '>' or "/>".
    for (;;) {
        while (UnitAt(p, c) && IsBlank(c)) ++p;
        if (!UnitAt(p, c)) break;
        if (c == u'>') {
            ++p;
            break;
        }
        if (c == u'/' && StartsWith(p, u"/>", false)) {
            empty = true;
            p += 2;
            break;
        }
        if (!IsNameUnit(c)) {
            ++p;
            continue;
        }
        std::u16string attribute;
        while (UnitAt(p, c) && IsNameUnit(c)) {
            if (attribute.size() < 64) attribute.push_back(Upper(c));
            ++p;
        }
        while (UnitAt(p, c) && IsBlank(c)) ++p;
        core::WideString value;
        if (UnitAt(p, c) && c == u'=') {
            ++p;
            while (UnitAt(p, c) && IsBlank(c)) ++p;
            if (UnitAt(p, c) && (c == u'"' || c == u'\'')) {
                const char16_t quote = c;
                ++p;
                while (UnitAt(p, c) && c != quote) {
                    uint32_t cp = 0;
                    int32_t length = 0;
                    if (c == u'&' && ReadReference(p, cp, length)) {
                        char16_t units[2];
                        value.AppendUnits(uint32_t(core::EncodeUtf16(cp, units)), units);
                        p += length;
                        continue;
                    }
                    value.AppendUnits(1, &c);
                    ++p;
                }
                if (UnitAt(p, c)) ++p;  // the closing quote
            } else {
                while (UnitAt(p, c) && !IsBlank(c) && c != u'>') {
                    value.AppendUnits(1, &c);
                    ++p;
                }
            }
        }
        int attributeCode = 0;
        if (known && !end && LookupName(attribute, attributeCode))
            attributes_.AddAttribute(record_, uint16_t(attributeCode), value);
    }
    position_ = p;
    if (!known) return -1;
    element_ = code;
    endTag_ = end;
    empty_ = empty;
    if (end) {
        CloseEndTag(code);
    } else {
        OpenStartTag(code);
        if (code == 49 && !empty) inScript_ = true;  // SCRIPT content is text
    }
    return kHtmlTag;
}

void HtmlPullReader::OpenStartTag(int code) {
    while (!open_.empty() && ClosesOpen(open_.back(), code)) open_.pop_back();
    if (!empty_ && !IsVoidElement(code)) open_.push_back(uint8_t(code));
}

void HtmlPullReader::CloseEndTag(int code) {
    for (size_t i = open_.size(); i > 0; --i) {
        if (open_[i - 1] == code) {
            open_.resize(i - 1);
            return;
        }
    }
}

bool HtmlPullReader::FindText(int attributeCode, core::WideString& text) const {
    return record_ != UINT32_MAX && attributes_.FindText(record_, attributeCode, text);
}

bool HtmlPullReader::FindTyped(int attributeCode, uint32_t& value) const {
    return record_ != UINT32_MAX && attributes_.FindTyped(record_, attributeCode, value);
}

bool HtmlPullReader::SaveState(std::vector<uint8_t>& buffer) const {
    PutBigEndian(buffer, uint32_t(position_));
    PutBigEndian(buffer, uint32_t(open_.size()));
    PutBigEndian(buffer, uint32_t(pending_.size()));
    buffer.insert(buffer.end(), open_.begin(), open_.end());
    buffer.insert(buffer.end(), pending_.begin(), pending_.end());
    const size_t body = open_.size() + pending_.size();
    buffer.insert(buffer.end(), (4 - body % 4) % 4, uint8_t(0));
    if (!pending_.empty()) PutBigEndian(buffer, uint32_t(pendingStart_));
    return true;
}

bool HtmlPullReader::RestoreState(const uint8_t* bytes, uint32_t n, uint32_t& used) {
    used = 0;
    if (!bytes || n < 12) return false;
    const uint32_t position = GetBigEndian(bytes);
    const uint32_t count = GetBigEndian(bytes + 4);
    const uint32_t pendingCount = GetBigEndian(bytes + 8);
    if (position > uint32_t(INT32_MAX)) return false;
    const uint64_t body = uint64_t(count) + pendingCount;
    const uint64_t need = 12 + ((body + 3) / 4) * 4 + (pendingCount ? 4 : 0);
    if (need > n) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t code = bytes[12 + i];
        if (code == 0 || code > core::kHtmlNameCount) return false;
    }
    Seek(int32_t(position));
    open_.assign(bytes + 12, bytes + 12 + count);
    pending_.assign(bytes + 12 + count, bytes + 12 + count + pendingCount);
    pendingStart_ = pendingCount ? int32_t(GetBigEndian(bytes + need - 4)) : 0;
    used = uint32_t(need);
    return true;
}

}  // namespace script
