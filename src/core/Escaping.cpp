#include "core/Escaping.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/CharTables.h"
#include "core/CharacterEntities.h"
#include "core/Encoding.h"
#include "core/String.h"
#include "platform/Utf8.h"

namespace core {
namespace {

constexpr int32_t kWarningInexact = 3;
constexpr uint32_t kReplacement = 0xFFFD;
// How far past an '&' a reference may end with its ';'. Entity names are at
// most 8 letters and numbers need a handful of digits, so this only stops
// a search through long text that holds no reference.
constexpr int32_t kReferenceWindow = 32;

// One character of a text: its code and the bytes it takes.
struct Char {
    uint32_t code;
    int32_t width;
};

// Steps through a String's whole text by characters of its encoding. UTF-16
// surrogate pairs and UTF-8 sequences give their code points; other multibyte
// characters give a code that matches no Unicode character (they only ever
// pass through); single bytes give their byte value. The walk ends at the
// end of the text or at its first NUL character.
constexpr uint64_t kUnitOnes = 0x0001000100010001ull;
constexpr uint64_t kUnitHighBits = 0x8000800080008000ull;

// Whether one of the four UTF-16 units of `v` is 0.
bool HasZeroUnit(uint64_t v) { return ((v - kUnitOnes) & ~v & kUnitHighBits) != 0; }

// The first UTF-16 unit of 0 from p on (or end), four units at a time while
// they can be read.
const uint8_t* FirstZeroUnit(const uint8_t* p, const uint8_t* end) {
    for (; end - p >= 8; p += 8) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if (HasZeroUnit(v)) break;
    }
    while (end - p >= 2 && (p[0] | p[1]) != 0) p += 2;
    return end - p >= 2 ? p : end;
}

// The first byte from p on that is `stop` or 0x80 and above (or end), eight
// bytes at a time while they can be read.
const uint8_t* SkipAsciiUpTo(const uint8_t* p, const uint8_t* end, uint8_t stop) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; end - p >= 8; p += 8) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        const uint64_t stops = v ^ (kOnes * stop);  // a zero byte where `stop` was
        if (((v | ((stops - kOnes) & ~stops)) & kHigh) != 0) break;
    }
    while (p < end && *p < 0x80 && *p != stop) ++p;
    return p;
}

class TextWalker {
public:
    explicit TextWalker(const String& text)
        : bytes_(reinterpret_cast<const uint8_t*>(text.Buffer())),
          length_(text.Buffer() ? text.Length() : 0),
          kind_(text.Kind()),
          utf8_(text.Kind() == kKindMultiByte && text.CodePage() == kCodePageUtf8) {
        if (kind_ == kKindUtf16) length_ &= ~1;
        if (kind_ == kKindMultiByte && !utf8_) leadBytes_.Init(text.CodePage());
        end_ = 0;
        if (kind_ == kKindUtf16) {
            // A unit of 0 is the only character 0 in UTF-16.
            end_ = int32_t(FirstZeroUnit(bytes_, bytes_ + length_) - bytes_);
            return;
        }
        if (kind_ != kKindMultiByte) {
            // One byte, one character: the walk ends at the first NUL byte.
            const void* nul = length_ > 0 ? std::memchr(bytes_, 0, static_cast<size_t>(length_)) : nullptr;
            end_ = nul ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - bytes_) : length_;
            return;
        }
        while (end_ < length_) {
            if (bytes_[end_] != 0 && bytes_[end_] < 0x80) {
                // ASCII: one byte, one character
                end_ = int32_t(SkipAsciiUpTo(bytes_ + end_, bytes_ + length_, 0) - bytes_);
                continue;
            }
            const Char c = At(end_);
            if (c.code == 0) break;
            end_ += c.width;
        }
    }

    int32_t End() const { return end_; }
    const uint8_t* Bytes(int32_t offset) const { return bytes_ + offset; }

    Char At(int32_t offset) const {
        if (kind_ == kKindUtf16) {
            const char16_t unit = Unit(offset);
            if (unit >= 0xD800 && unit <= 0xDBFF && offset + 4 <= length_) {
                const char16_t low = Unit(offset + 2);
                if (low >= 0xDC00 && low <= 0xDFFF)
                    return {0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00), 4};
            }
            return {unit, 2};
        }
        const uint8_t lead = bytes_[offset];
        if (utf8_) {
            char32_t code = 0;
            bool bad = false;
            const int32_t width = platform::DecodeUtf8Char(bytes_ + offset, length_ - offset, code, bad);
            return {static_cast<uint32_t>(code), width};
        }
        if (kind_ == kKindMultiByte) {
            const int32_t width = std::min(1 + leadBytes_.TrailCount(lead), length_ - offset);
            if (width > 1) {
                uint32_t packed = 0x80000000;
                for (int32_t i = 0; i < width; ++i) packed |= uint32_t{bytes_[offset + i]} << (8 * (width - 1 - i));
                return {packed, width};
            }
        }
        return {lead, 1};
    }

    // Whether the characters from offset spell the ASCII text; `after` is
    // the offset past them.
    bool Spells(int32_t offset, std::string_view text, int32_t& after) const {
        for (const char letter : text) {
            if (offset >= end_) return false;
            const Char c = At(offset);
            if (c.code != static_cast<uint8_t>(letter)) return false;
            offset += c.width;
        }
        after = offset;
        return true;
    }

    // The offset of the first ';' within kReferenceWindow characters after
    // offset, or -1.
    int32_t FindSemicolon(int32_t offset) const {
        for (int32_t count = 0; offset < end_ && count <= kReferenceWindow; ++count) {
            const Char c = At(offset);
            if (c.code == ';') return offset;
            offset += c.width;
        }
        return -1;
    }

private:
    char16_t Unit(int32_t offset) const {
        char16_t unit;
        std::memcpy(&unit, bytes_ + offset, sizeof unit);
        return unit;
    }

    const uint8_t* bytes_;
    int32_t length_;
    int32_t end_;
    int32_t kind_;
    bool utf8_;
    LeadByteTable leadBytes_;
};

// Room for n more bytes, growing by half the text at least, since a String
// grows only by what each append needs.
void ReserveToGrow(String& text, int32_t n) {
    const int64_t needed = int64_t{text.Length()} + n + 2;
    if (text.Capacity() >= needed) return;
    const int64_t room = std::max<int64_t>(needed, int64_t{text.Length()} * 3 / 2);
    text.ReserveBytes(static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX - 64)));
}

// Builds a transform's result only from the first character it changes:
// until then nothing is written; at that character the result takes the
// source's text before it, and from then on every character is written.
class LazyResult {
public:
    LazyResult(const String& source, String& result) : source_(source), result_(result) {}

    bool Started() const { return started_; }

    void StartAt(int32_t offset) {
        if (started_) return;
        started_ = true;
        result_ = source_;
        result_.SetLength(offset);
        EnsureRoom(source_.Length() - offset + 16);
    }

    // Copies source bytes [offset, offset + n) once the result is started.
    void Keep(int32_t offset, int32_t n) {
        if (started_) PutBytes(reinterpret_cast<const char*>(source_.Buffer()) + offset, n);
    }

    void Put(uint32_t character) {
        EnsureRoom(8);
        result_.AppendChar(character);
    }

    void PutAscii(std::string_view text) {
        for (const char c : text) Put(static_cast<uint8_t>(c));
    }

    void PutBytes(const void* bytes, int32_t n) {
        if (n <= 0) return;
        EnsureRoom(n);
        const int32_t length = result_.Length();
        if (!result_.SetLength(length + n)) return;
        std::memcpy(result_.Buffer() + length, bytes, static_cast<size_t>(n));
    }

    // The result as the whole text, or a copy of the source when nothing
    // changed or building failed; true when it recorded no error.
    bool Finish() {
        const bool failed = result_.LastError() != 0;
        if (!started_ || failed) {
            result_ = source_;
            return !failed && result_.LastError() == 0;
        }
        result_.SelectAll();
        result_.SetCursor(-1);
        return true;
    }

private:
    void EnsureRoom(int32_t n) { ReserveToGrow(result_, n); }

    const String& source_;
    String& result_;
    bool started_ = false;
};

bool IsUnicodeEncoded(const String& text) {
    return (text.Kind() == kKindUtf16 && text.CodePage() == kCodePageUtf16) ||
           (text.Kind() == kKindMultiByte && text.CodePage() == kCodePageUtf8);
}

bool SameText(const String& a, const String& b) {
    return a.Length() == b.Length() &&
           (a.Length() == 0 || std::memcmp(a.Buffer(), b.Buffer(), static_cast<size_t>(a.Length())) == 0);
}

// A transform over Unicode characters: (source, result, exact) -> ok. The
// source never aliases the result.
using UnicodeTransform = bool (*)(const String&, String&, bool&);

// Runs a transform that reads and writes Unicode characters. UTF-16 and
// UTF-8 texts are transformed as they are; any other is transformed as a
// UTF-16 copy whose result is converted back to the text's code page, and
// `exact` turns false when that code page lacks a character of the result.
bool InUnicode(const String& input, String& result, UnicodeTransform transform, bool& exact) {
    const String source(input);
    if (IsUnicodeEncoded(source)) return transform(source, result, exact);
    String wide(source);
    wide.SetSilent(true);
    if (wide.LastError() != 0 || !wide.ToUtf16()) {
        result = source;
        return false;
    }
    String transformed;
    transformed.SetSilent(true);
    const bool ok = transform(wide, transformed, exact);
    if (SameText(transformed, wide)) {
        result = source;
        return ok && result.LastError() == 0;
    }
    if (!transformed.Convert(source.Kind(), source.CodePage())) {
        result = source;
        return false;
    }
    if (transformed.LastWarning() == kWarningInexact) exact = false;
    result = transformed;
    return ok && result.LastError() == 0;
}

bool IsAsciiDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// 0-9, then a-z and A-Z as 10-35; 36 for anything else.
uint32_t DigitValue(uint32_t c) {
    if (IsAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// What a decoded value may put into a text: never a NUL, a lone surrogate
// or a value beyond Unicode.
uint32_t Sanitized(uint32_t value) {
    return (value == 0 || IsSurrogate(value) || value > 0x10FFFF) ? kReplacement : value;
}

// value * base + digit, held at 0x110000 once it leaves Unicode so that a
// long number cannot wrap around to a real character.
uint32_t Accumulate(uint32_t value, uint32_t base, uint32_t digit) {
    const uint64_t next = uint64_t{value} * base + digit;
    return next > 0x10FFFF ? 0x110000 : static_cast<uint32_t>(next);
}

void PutHex(LazyResult& out, uint32_t value, int minimumDigits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value || n < minimumDigits);
    while (n) out.Put(static_cast<uint8_t>(digits[--n]));
}

bool PutLigature(LazyResult& out, uint32_t code) {
    const char16_t* letters = nullptr;
    int length = 0;
    if (code > 0xFFFF || !LigatureExpansion(static_cast<char16_t>(code), letters, length)) return false;
    for (int i = 0; i < length; ++i) out.Put(letters[i]);
    return true;
}

// ---- the transforms over a source that is a private copy ----

bool Backslashes(const String& source, String& result) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        const char* escape = nullptr;
        switch (c.code) {
            case '\t': escape = "\\t"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '"': escape = "\\\""; break;
            case '\'': escape = "\\'"; break;
            case '\\': escape = "\\\\"; break;
            default: break;
        }
        if (escape) {
            out.StartAt(pos);
            out.PutAscii(escape);
        } else {
            out.Keep(pos, c.width);
        }
        pos += c.width;
    }
    return out.Finish();
}

// At an '&' at pos: when a numeric reference to a ligature follows, sets
// value to the ligature and answers the offset after its ';'; else -1.
int32_t LigatureReferenceEnd(const TextWalker& walk, int32_t pos, uint32_t& value) {
    const int32_t semicolon = walk.FindSemicolon(pos);
    int32_t at = pos + walk.At(pos).width;
    if (semicolon < 0 || at >= semicolon || walk.At(at).code != '#') return -1;
    at += walk.At(at).width;
    uint32_t base = 10;
    if (at < semicolon && (walk.At(at).code == 'x' || walk.At(at).code == 'X')) {
        base = 16;
        at += walk.At(at).width;
    }
    if (at >= semicolon) return -1;
    value = 0;
    for (; at < semicolon; at += walk.At(at).width) {
        const uint32_t digit = DigitValue(walk.At(at).code);
        if (digit >= base) return -1;
        value = Accumulate(value, base, digit);
    }
    const char16_t* letters = nullptr;
    int length = 0;
    if (value > 0xFFFF || !LigatureExpansion(static_cast<char16_t>(value), letters, length)) return -1;
    return semicolon + walk.At(semicolon).width;
}

// At an '&' at pos: when a numeric reference to a ligature follows, writes
// its letters and answers the offset after its ';'; else -1.
int32_t LigatureReference(const TextWalker& walk, int32_t pos, LazyResult& out) {
    uint32_t value = 0;
    const int32_t after = LigatureReferenceEnd(walk, pos, value);
    if (after < 0) return -1;
    out.StartAt(pos);
    PutLigature(out, value);
    return after;
}

// Whether the range holds all of the text, so that a copy of the range
// would hold the same bytes.
bool RangeIsWholeText(const String& text) {
    return text.Buffer() && text.Length() > 0 && text.RangeStart() <= 0 && text.RangeEnd() >= text.Length();
}

bool IsLigature(uint32_t code) {
    const char16_t* letters = nullptr;
    int length = 0;
    return code <= 0xFFFF && LigatureExpansion(static_cast<char16_t>(code), letters, length);
}

// The first UTF-16 unit from p on that is 0x80 or above or '&' (or end).
const uint8_t* SkipPlainAsciiUnits(const uint8_t* p, const uint8_t* end) {
    constexpr uint64_t kAboveAscii = 0xFF80FF80FF80FF80ull;
    for (; end - p >= 8; p += 8) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if ((v & kAboveAscii) != 0 || HasZeroUnit(v ^ (kUnitOnes * '&'))) break;
    }
    while (end - p >= 2 && p[1] == 0 && p[0] < 0x80 && p[0] != '&') p += 2;
    return p;
}

// Whether NumericReferences would change the text: it holds a ligature or a
// numeric reference to one. Most texts hold neither, and finding that out
// costs no copy of them.
bool HasLigatures(const String& source) {
    const TextWalker walk(source);
    const bool bytes = source.Kind() != kKindUtf16;
    for (int32_t pos = 0; pos < walk.End();) {
        // An ASCII character is one byte or unit of its own in every
        // encoding, and only '&' among them can change.
        const uint8_t* p = bytes ? SkipAsciiUpTo(walk.Bytes(pos), walk.Bytes(walk.End()), '&')
                                 : SkipPlainAsciiUnits(walk.Bytes(pos), walk.Bytes(walk.End()));
        pos = static_cast<int32_t>(p - walk.Bytes(0));
        if (pos >= walk.End()) break;
        const Char c = walk.At(pos);
        uint32_t value = 0;
        if (c.code == '&' ? LigatureReferenceEnd(walk, pos, value) >= 0 : IsLigature(c.code)) return true;
        pos += c.width;
    }
    return false;
}

bool NumericReferences(const String& source, String& result) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        if (c.code == '&') {
            const int32_t after = LigatureReference(walk, pos, out);
            if (after >= 0) {
                pos = after;
                continue;
            }
        } else if (c.code <= 0xFFFF) {
            const char16_t* letters = nullptr;
            int length = 0;
            if (LigatureExpansion(static_cast<char16_t>(c.code), letters, length)) {
                out.StartAt(pos);
                PutLigature(out, c.code);
                pos += c.width;
                continue;
            }
        }
        out.Keep(pos, c.width);
        pos += c.width;
    }
    return out.Finish();
}

bool XmlEscape(const String& source, String& result) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        const char* reference = nullptr;
        switch (c.code) {
            case '"': reference = "&quot;"; break;
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            default: break;
        }
        if (reference) {
            out.StartAt(pos);
            out.PutAscii(reference);
        } else {
            out.Keep(pos, c.width);
        }
        pos += c.width;
    }
    return out.Finish();
}

// The character of one of the four references XML text may hold, the name
// compared ignoring ASCII case; 0 for any other name.
uint32_t XmlReferenceCharacter(const TextWalker& walk, int32_t first, int32_t end) {
    char name[5];
    int n = 0;
    for (int32_t at = first; at < end; at += walk.At(at).width) {
        const uint32_t code = walk.At(at).code;
        if (n == 4 || code > 0x7F) return 0;
        name[n++] = static_cast<char>(code >= 'A' && code <= 'Z' ? code + 0x20 : code);
    }
    const std::string_view text(name, static_cast<size_t>(n));
    if (text == "quot") return '"';
    if (text == "lt") return '<';
    if (text == "gt") return '>';
    if (text == "amp") return '&';
    return 0;
}

// The value of a well-formed numeric reference between '&' and ';' ("#"
// and decimal digits, or "#x"/"#X" and hex digits, nothing else).
bool StrictNumericValue(const TextWalker& walk, int32_t first, int32_t end, uint32_t& value) {
    int32_t at = first;
    if (at >= end || walk.At(at).code != '#') return false;
    at += walk.At(at).width;
    uint32_t base = 10;
    if (at < end && (walk.At(at).code == 'x' || walk.At(at).code == 'X')) {
        base = 16;
        at += walk.At(at).width;
    }
    if (at >= end) return false;
    value = 0;
    for (; at < end; at += walk.At(at).width) {
        const uint32_t digit = DigitValue(walk.At(at).code);
        if (digit >= base) return false;
        value = Accumulate(value, base, digit);
    }
    return true;
}

// The character of &apos; or of a well-formed numeric reference between
// '&' and ';', or 0. A number that names no character gives U+FFFD and
// clears `exact`.
uint32_t OtherXmlReferenceCharacter(const TextWalker& walk, int32_t first, int32_t end, bool& exact) {
    int32_t after = 0;
    if (walk.Spells(first, "apos;", after)) return '\'';
    uint32_t value = 0;
    if (!StrictNumericValue(walk, first, end, value)) return 0;
    const uint32_t character = Sanitized(value);
    if (character != value) exact = false;
    return character;
}

// XML text unescaped: CDATA sections unwrapped and the references &quot;
// &lt; &gt; &amp; (ASCII case ignored) decoded, one level only. With
// `references`, as a reader of XML sees it: &apos; and well-formed numeric
// references too, in the same pass (so "&amp;#233;" stays "&#233;"); a
// number that names no character gives U+FFFD and makes the result
// inexact. Every other '&' stays as written.
bool UnescapeXml(const String& source, String& result, bool references, bool& exact) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        int32_t sectionStart = 0;
        if (c.code == '<' && walk.Spells(pos, "<![CDATA[", sectionStart)) {
            out.StartAt(pos);
            int32_t sectionEnd = sectionStart;
            int32_t after = walk.End();
            while (sectionEnd < walk.End() && !walk.Spells(sectionEnd, "]]>", after))
                sectionEnd += walk.At(sectionEnd).width;
            out.Keep(sectionStart, sectionEnd - sectionStart);
            pos = sectionEnd < walk.End() ? after : walk.End();
            continue;
        }
        const int32_t semicolon = c.code == '&' ? walk.FindSemicolon(pos) : -1;
        if (semicolon > 0) {
            const int32_t first = pos + c.width;
            uint32_t character = XmlReferenceCharacter(walk, first, semicolon);
            if (!character && references) character = OtherXmlReferenceCharacter(walk, first, semicolon, exact);
            if (character) {
                out.StartAt(pos);
                out.Put(character);
                pos = semicolon + walk.At(semicolon).width;
                continue;
            }
        }
        out.Keep(pos, c.width);
        pos += c.width;
    }
    return out.Finish();
}

bool XmlUnescape(const String& source, String& result) {
    bool exact = true;
    return UnescapeXml(source, result, false, exact);
}

bool XmlText(const String& source, String& result, bool& exact) { return UnescapeXml(source, result, true, exact); }

bool CharacterReferences(const String& source, String& result, bool& exact) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        const int32_t semicolon = c.code == '&' ? walk.FindSemicolon(pos) : -1;
        if (semicolon < 0) {
            out.Keep(pos, c.width);
            pos += c.width;
            continue;
        }
        int32_t at = pos + c.width;
        if (at < semicolon && walk.At(at).code == '#') {
            at += walk.At(at).width;
            uint32_t base = 10;
            if (at < semicolon && (walk.At(at).code == 'x' || walk.At(at).code == 'X')) {
                base = 16;
                at += walk.At(at).width;
            }
            uint32_t value = 0;
            int digits = 0;
            for (; at < semicolon; at += walk.At(at).width) {
                const uint32_t digit = DigitValue(walk.At(at).code);
                if (digit >= base) break;
                value = Accumulate(value, base, digit);
                ++digits;
            }
            if (digits == 0) {
                // "&#;" or "&#x;" names no character: kept as written.
                exact = false;
                out.Keep(pos, c.width);
                pos += c.width;
                continue;
            }
            out.StartAt(pos);
            const uint32_t character = Sanitized(value);
            if (character != value) exact = false;
            out.Put(character);
            if (at < semicolon) {
                // A stray character cut the number short: the value read so
                // far stands, and the rest is kept as text.
                exact = false;
                pos = at;
            } else {
                pos = semicolon + walk.At(semicolon).width;
            }
            continue;
        }
        char16_t name[kReferenceWindow + 1];
        int32_t n = 0;
        for (; at < semicolon; at += walk.At(at).width) {
            const uint32_t code = walk.At(at).code;
            name[n++] = code > 0xFFFF ? char16_t{0xFFFF} : static_cast<char16_t>(code);
        }
        int row = 0;
        if (n > 0 && LookupEntityName(std::u16string_view(name, static_cast<size_t>(n)), row) && row > 0) {
            out.StartAt(pos);
            out.Put(EntityCodePoint(row));
            pos = semicolon + walk.At(semicolon).width;
            continue;
        }
        // Not a reference we know: the '&' is kept and the text after it is
        // read as any other.
        out.Keep(pos, c.width);
        pos += c.width;
    }
    return out.Finish();
}

bool IsCssLineBreakOrBlank(uint32_t c) { return c == '\t' || c == '\n' || c == ' '; }

bool CssDecode(const String& source, String& result, bool& /*exact*/) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        const int32_t next = pos + c.width;
        if (c.code != '\\' || next >= walk.End()) {
            out.Keep(pos, c.width);
            pos = next;
            continue;
        }
        out.StartAt(pos);
        const Char escaped = walk.At(next);
        int32_t at = next + escaped.width;
        if (escaped.code == '\n') {
            pos = at;
        } else if (escaped.code == '\r') {
            if (at < walk.End() && walk.At(at).code == '\n') at += walk.At(at).width;
            pos = at;
        } else if (IsHexDigit(escaped.code)) {
            uint32_t value = 0;
            int digits = 0;
            at = next;
            while (digits < 6 && at < walk.End() && IsHexDigit(walk.At(at).code)) {
                value = value * 16 + DigitValue(walk.At(at).code);
                ++digits;
                at += walk.At(at).width;
            }
            if (digits < 6 && at < walk.End()) {
                const uint32_t after = walk.At(at).code;
                if (IsCssLineBreakOrBlank(after)) {
                    at += walk.At(at).width;
                } else if (after == '\r') {
                    at += walk.At(at).width;
                    if (at < walk.End() && walk.At(at).code == '\n') at += walk.At(at).width;
                }
            }
            out.Put(Sanitized(value));
            pos = at;
        } else {
            out.PutBytes(walk.Bytes(next), escaped.width);
            pos = at;
        }
    }
    return out.Finish();
}

bool IsCssPlain(uint32_t c) {
    return IsAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

bool CssEncode(const String& source, String& result, bool& /*exact*/) {
    const TextWalker walk(source);
    LazyResult out(source, result);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        if (IsCssPlain(c.code)) {
            out.Keep(pos, c.width);
        } else {
            out.StartAt(pos);
            const uint32_t code = Sanitized(c.code);
            out.Put('\\');
            PutHex(out, code, 1);
            if (code < 0x100000) out.Put(' ');
        }
        pos += c.width;
    }
    return out.Finish();
}

bool IsUrlPlain(uint32_t c) {
    return IsAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

// The source as UTF-8 in `utf8`; false when it cannot be converted.
bool ToUtf8Copy(const String& source, String& utf8) {
    utf8 = source;
    utf8.SetSilent(true);
    if (utf8.LastError() != 0) return false;
    return utf8.Kind() == kKindMultiByte && utf8.CodePage() == kCodePageUtf8
               ? true
               : utf8.Convert(kKindMultiByte, kCodePageUtf8);
}

bool UrlEncode(const String& source, String& result) {
    String utf8;
    if (!ToUtf8Copy(source, utf8)) {
        result = source;
        return false;
    }
    String escaped;
    escaped.SetSilent(true);
    const TextWalker walk(utf8);
    LazyResult out(utf8, escaped);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        if (IsUrlPlain(c.code)) {
            out.Keep(pos, c.width);
        } else {
            out.StartAt(pos);
            for (int32_t i = 0; i < c.width; ++i) {
                out.Put('%');
                PutHex(out, *walk.Bytes(pos + i), 2);
            }
        }
        pos += c.width;
    }
    const bool changed = out.Started();
    if (!out.Finish() || !changed || !escaped.Convert(source.Kind(), source.CodePage())) {
        const bool ok = !changed;
        result = source;
        return ok && result.LastError() == 0;
    }
    result = escaped;
    return result.LastError() == 0;
}

// Whether the range holds a '%' character: bytes of single-byte and
// multibyte text (no lead or trail byte of the supported code pages is
// 0x25), units of UTF-16 text.
bool RangeHasPercent(const String& text) {
    if (!text.Buffer()) return false;
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    if (text.Kind() == kKindUtf16) {
        for (int32_t at = start & ~1; at + 1 < end; at += 2)
            if (text.Units()[at / 2] == u'%') return true;
        return false;
    }
    return end > start && std::memchr(text.Buffer() + start, '%', size_t(end - start)) != nullptr;
}

bool UrlDecode(const String& source, String& result, bool plusAsSpace) {
    String utf8;
    if (!ToUtf8Copy(source, utf8)) {
        result = source;
        return false;
    }
    String decoded;
    decoded.SetSilent(true);
    const TextWalker walk(utf8);
    LazyResult out(utf8, decoded);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        if (c.code == '+' && plusAsSpace) {
            out.StartAt(pos);
            out.Put(' ');
            pos += c.width;
            continue;
        }
        if (c.code == '%' && pos + 2 < walk.End()) {
            const uint32_t high = walk.At(pos + 1).code;
            const uint32_t low = walk.At(pos + 2).code;
            if (IsHexDigit(high) && IsHexDigit(low)) {
                out.StartAt(pos);
                const uint8_t byte = static_cast<uint8_t>(DigitValue(high) * 16 + DigitValue(low));
                out.PutBytes(&byte, 1);
                pos += 3;
                continue;
            }
        }
        out.Keep(pos, c.width);
        pos += c.width;
    }
    const bool changed = out.Started();
    if (!out.Finish()) {
        result = source;
        return false;
    }
    if (!changed) {
        result = source;
        return result.LastError() == 0;
    }
    // The decoded bytes are read as UTF-8 (a malformed sequence becomes
    // U+FFFD) and written in the source's encoding.
    if (!decoded.ToUtf16() ||
        (!(source.Kind() == kKindUtf16 && source.CodePage() == kCodePageUtf16) &&
         !decoded.Convert(source.Kind(), source.CodePage()))) {
        result = source;
        return false;
    }
    result = decoded;
    return result.LastError() == 0;
}

}  // namespace

bool EscapeWithBackslashes(const String& source, String& result) {
    const String copy(source);
    return Backslashes(copy, result);
}

bool DecodeNumericReferences(const String& source, String& result) {
    // The transform reads the whole buffer; a copy limits it to the range,
    // and keeps it apart from the result it writes.
    if (&source != &result && RangeIsWholeText(source)) return NumericReferences(source, result);
    const String copy(source);
    return NumericReferences(copy, result);
}

bool ToCp1252WithReferences(const String& source, String& result) {
    String wide(source);
    wide.SetSilent(true);
    if (wide.LastError() != 0 || !wide.ToUtf16()) {
        result = source;
        return false;
    }
    String bytes;
    bytes.SetBytesInCodePage(kCodePage1252, 0, nullptr);
    bytes.SetWipeOnFree(source.WipeOnFree());
    bytes.SetSourceNameSlot(source.SourceNameSlot());
    bytes.ReserveBytes(wide.Length() / 2 + 16);
    bool referenced = false;
    const TextWalker walk(wide);
    for (int32_t pos = 0; pos < walk.End();) {
        const Char c = walk.At(pos);
        pos += c.width;
        const uint32_t code = c.code;
        ReserveToGrow(bytes, 16);
        if ((code >= 1 && code <= 127) || (code >= 160 && code <= 255)) {
            bytes.AppendChar(code);
            continue;
        }
        const uint8_t byte = code <= 0xFFFF ? UnicodeToCp1252(static_cast<char16_t>(code), 0) : 0;
        if (byte != 0) {
            bytes.AppendChar(byte);
            continue;
        }
        char reference[16];
        int n = 0;
        uint32_t value = Sanitized(code);
        char digits[12];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        reference[n++] = '&';
        reference[n++] = '#';
        while (count) reference[n++] = digits[--count];
        reference[n++] = ';';
        bytes.AppendBytes(kCodePage1252, reference, n);
        referenced = true;
    }
    if (bytes.LastError() != 0) {
        result = source;
        return false;
    }
    bytes.SelectAll();
    result = bytes;
    return referenced && result.LastError() == 0;
}

bool ConvertUrlEscapes(const String& source, String& result, bool encode) {
    const String copy(source);
    return encode ? UrlEncode(copy, result) : UrlDecode(copy, result, true);
}

bool DecodeUrlPath(const String& source, String& result) {
    // Most paths hold no escape at all: they are copied, or left in place
    // when source and result are one String whose range is its whole text.
    if (!RangeHasPercent(source)) {
        if (&result != &source) {
            result = source;
        } else if (source.RangeStart() != 0 || source.RangeEnd() != source.Length()) {
            const String copy(source);
            result = copy;
        }
        return result.LastError() == 0;
    }
    const String copy(source);
    return UrlDecode(copy, result, false);
}

bool DecodeFragmentEscapes(const String& fragment, String& decoded) {
    if (!RangeHasPercent(fragment)) return false;
    String written(fragment);
    String result;
    if (!DecodeUrlPath(fragment, result) || !written.ToUtf16() || !result.ToUtf16()) return false;
    if (result.Length() == written.Length() &&
        (result.Length() == 0 || std::memcmp(result.Buffer(), written.Buffer(), size_t(result.Length())) == 0)) {
        return false;  // no escape in it ("100%")
    }
    decoded = result;
    return true;
}

bool ConvertXmlEscapes(const String& source, String& result, bool escape) {
    const String copy(source);
    return escape ? XmlEscape(copy, result) : XmlUnescape(copy, result);
}

bool DecodeCharacterReferences(const String& source, String& result) {
    bool exact = true;
    const bool ok = InUnicode(source, result, CharacterReferences, exact);
    return ok && exact;
}

bool DecodeXmlText(const String& source, String& result) {
    bool exact = true;
    String decoded;
    if (InUnicode(source, decoded, XmlText, exact) && exact) {
        result = decoded;
        return true;
    }
    ConvertXmlEscapes(source, result, false);
    return false;
}

bool DecodeCssEscapes(const String& source, String& result) {
    bool exact = true;
    return InUnicode(source, result, CssDecode, exact);
}

bool EncodeCssEscapes(const String& source, String& result) {
    bool exact = true;
    return InUnicode(source, result, CssEncode, exact);
}

bool DecodeNumericReferences(String& text) {
    // When nothing changes, the result is the text as a copy of its own
    // range would be: the same bytes, errors cleared, cursor reset. A range
    // that is less than the whole text needs the real copy.
    if (!RangeIsWholeText(text) || HasLigatures(text)) return DecodeNumericReferences(text, text);
    const bool failed = text.LastError() != 0;
    text.ClearErrors();
    text.SelectAll();
    text.SetCursor(-1);
    text.SetStep(1);
    return !failed;
}
bool ToCp1252WithReferences(String& text) { return ToCp1252WithReferences(text, text); }
bool ConvertXmlEscapes(String& text, bool escape) { return ConvertXmlEscapes(text, text, escape); }
bool DecodeCharacterReferences(String& text) { return DecodeCharacterReferences(text, text); }
bool DecodeXmlText(String& text) { return DecodeXmlText(text, text); }
bool DecodeCssEscapes(String& text) { return DecodeCssEscapes(text, text); }

uint32_t DecodeEntity(const char* bytes, int32_t n, int32_t& consumed) {
    consumed = 0;
    if (!bytes || n < 2 || bytes[0] != '&') return 0;
    const auto byte = [bytes](int32_t i) { return static_cast<uint8_t>(bytes[i]); };
    int32_t semicolon = 1;
    const int32_t limit = std::min(n, 16);
    while (semicolon < limit && byte(semicolon) != ';') ++semicolon;
    if (semicolon == limit) return 0;

    uint32_t code = 0;
    if (byte(1) == '#') {
        const bool hex = semicolon > 2 && (byte(2) == 'x' || byte(2) == 'X');
        const uint32_t base = hex ? 16 : 10;
        const int32_t first = hex ? 3 : 2;
        if (first >= semicolon) return 0;
        uint32_t value = 0;
        for (int32_t i = first; i < semicolon; ++i) {
            const uint32_t digit = DigitValue(byte(i));
            if (digit >= base) return 0;
            value = Accumulate(value, base, digit);
        }
        code = Sanitized(value);
    } else {
        char16_t name[16];
        for (int32_t i = 1; i < semicolon; ++i) name[i - 1] = byte(i);
        int row = 0;
        if (!LookupEntityName(std::u16string_view(name, static_cast<size_t>(semicolon - 1)), row) || row <= 0)
            return 0;
        code = EntityCodePoint(row);
    }
    consumed = semicolon + 1;
    return code;
}

bool EndsCharacterReference(std::u16string_view text, size_t semicolon) {
    if (semicolon >= text.size() || text[semicolon] != u';') return false;
    // Names are short: the longest the table knows is far below this.
    constexpr size_t kLongestName = 32;
    size_t start = semicolon;
    while (start > 0 && semicolon - start <= kLongestName && text[start - 1] != u'&' && text[start - 1] != u';') {
        --start;
    }
    if (start == 0 || text[start - 1] != u'&' || start == semicolon) return false;
    const std::u16string_view name = text.substr(start, semicolon - start);
    if (name[0] == u'#') {
        const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
        const std::u16string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        for (const char16_t c : digits) {
            const bool decimal = c >= u'0' && c <= u'9';
            const bool hexLetter = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            if (!decimal && !(hex && hexLetter)) return false;
        }
        return true;
    }
    int row = 0;
    return LookupEntityName(name, row) && row > 0;
}

bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;  // the sextets of the group being read
    int held = 0, padding = 0;
    const auto fail = [&out] {
        out.clear();
        return false;
    };
    for (const char c : text) {
        if (IsBlankChar(uint8_t(c)) || c == '\f') continue;
        if (c == '=') {
            if (held < 2 || held + padding >= 4) return fail();
            ++padding;
            continue;
        }
        uint32_t value;
        if (c >= 'A' && c <= 'Z') {
            value = uint32_t(c - 'A');
        } else if (c >= 'a' && c <= 'z') {
            value = uint32_t(c - 'a' + 26);
        } else if (c >= '0' && c <= '9') {
            value = uint32_t(c - '0' + 52);
        } else if (c == '+' || c == '/') {
            value = c == '+' ? 62 : 63;
        } else {
            return fail();
        }
        if (padding != 0) return fail();
        group = group << 6 | value;
        if (++held == 4) {
            out += char(group >> 16);
            out += char(group >> 8 & 0xFF);
            out += char(group & 0xFF);
            group = 0;
            held = 0;
        }
    }
    // A last group of two or three sextets holds one or two bytes; its
    // padding, when written, must complete it.
    if (held == 1 || (padding != 0 && held + padding != 4)) return fail();
    if (held == 2) out += char(group >> 4 & 0xFF);
    if (held == 3) {
        out += char(group >> 10 & 0xFF);
        out += char(group >> 2 & 0xFF);
    }
    return true;
}

}  // namespace core
