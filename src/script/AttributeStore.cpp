// Attribute records and typed attribute values.

#include "script/AttributeStore.h"

#include "core/AttributeKeywords.h"
#include "core/HtmlNames.h"
#include "core/LanguageTags.h"

namespace script {

namespace {

// Codes of the name table that are elements.
bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value of a hexadecimal digit in either case, or -1 for another unit, which ConvertColour
// tests for after each call.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Decimal digits only over [begin, end), at least one, the value at most `limit`.
bool ParseDigits(const char16_t* begin, const char16_t* end, uint64_t limit, uint32_t& value) {
    // No digits at all is a failure, so a text that is only a sign or a unit, such as "px", does
    // not turn into 0.
    if (begin == end) return false;
    uint64_t v = 0;
    for (const char16_t* p = begin; p != end; ++p) {
        if (!IsDigit(*p)) return false;
        v = v * 10 + uint64_t(*p - u'0');
        // Testing after each digit keeps v at or below a 32-bit limit before the next
        // multiplication, so the 64-bit sum cannot overflow however long the run of digits is.
        if (v > limit) return false;
    }
    // Written on success alone; a failed parse leaves the caller's value as it was.
    value = uint32_t(v);
    return true;
}

// An empty text becomes an empty view without its data pointer being used.
std::u16string_view View(const core::WideString& text) {
    return text.IsEmpty() ? std::u16string_view() : std::u16string_view(text.Data(), text.Length());
}

// An empty text is no keyword and does not reach the lookup.
bool Keyword(const core::WideString& text, int& code) {
    return !text.IsEmpty() && core::LookupAttributeKeyword(View(text), code);
}

// Folds only the text to lower case, so `suffix` has to be given in lower case.
bool EndsWithNoCase(const char16_t* begin, const char16_t* end, const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    // Without this test a text shorter than the suffix would put `end - n` before its start.
    if (std::size_t(end - begin) < n) return false;
    const char16_t* p = end - n;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != char16_t(suffix[i])) return false;
    }
    return true;
}

// The largest magnitudes the number forms accept: 28 bits leave the top four bits free for flags,
// 31 bits leave just the top one.
constexpr uint32_t kMask28 = 0x0FFFFFFF;
constexpr uint32_t kMask31 = 0x7FFFFFFF;

// Packs a colour with red in the low byte, then green, then blue: "#FF8000" gives 0x000080FF. The
// text is either # with three or six hex digits or one of the sixteen colour keywords.
bool ConvertColour(const core::WideString& text, uint32_t& value) {
    const uint32_t n = text.Length();
    if (n > 0 && text.UnitAt(0) == u'#') {
        int digits[6];
        // This length test also bounds the array: at most seven units leave six digits, the size
        // of `digits`.
        if (n != 4 && n != 7) return false;
        for (uint32_t i = 1; i < n; ++i) {
            digits[i - 1] = HexDigit(text.UnitAt(i));
            if (digits[i - 1] < 0) return false;
        }
        uint32_t r, g, b;
        if (n == 4) {
            // Times 17 doubles a hex digit: F is 15 * 17 = 255 and 8 is 136, or 0x88, so "#F80"
            // equals "#FF8800".
            r = uint32_t(digits[0]) * 17;
            g = uint32_t(digits[1]) * 17;
            b = uint32_t(digits[2]) * 17;
        } else {
            r = uint32_t(digits[0] * 16 + digits[1]);
            g = uint32_t(digits[2] * 16 + digits[3]);
            b = uint32_t(digits[4] * 16 + digits[5]);
        }
        value = r | (g << 8) | (b << 16);
        return true;
    }
    // Rows stand in the order of the keyword codes 1 to 16. Moving a row changes the colour of a
    // keyword.
    static constexpr uint8_t kRgb[16][3] = {
        {0, 0, 0},     {192, 192, 192}, {128, 128, 128}, {255, 255, 255},
        {128, 0, 0},   {255, 0, 0},     {128, 0, 128},   {255, 0, 255},
        {0, 128, 0},   {0, 255, 0},     {128, 128, 0},   {255, 255, 0},
        {0, 0, 128},   {0, 0, 255},     {0, 128, 128},   {0, 255, 255},
    };
    int code = 0;
    // The lookup knows keywords that are not colours too; the range test turns them away and keeps
    // the table index within its sixteen rows.
    if (!Keyword(text, code) || code < 1 || code > 16) return false;
    const uint8_t* rgb = kRgb[code - 1];
    value = uint32_t(rgb[0]) | (uint32_t(rgb[1]) << 8) | (uint32_t(rgb[2]) << 16);
    return true;
}

// Packs a length into one word: the magnitude in the low 28 bits, 0x10000000 for em, 0x20000000
// for a percentage, 0x80000000 for a minus sign. "-2em" gives 0x90000002 and "50%" gives
// 0x20000032. Units are taken off the end first, so that what is left is a sign and digits.
bool ConvertLength(const core::WideString& text, uint32_t& value) {
    const char16_t* begin = text.Data();
    const char16_t* end = begin + text.Length();
    if (!begin) return false;
    uint32_t flags = 0;
    if (end > begin && end[-1] == u'%') {
        --end;
        flags |= 0x20000000;
    }
    if (EndsWithNoCase(begin, end, "em")) {
        end -= 2;
        flags |= 0x10000000;
    }
    // These two units set no flag: "12px", "12pt" and "12" all give 12. The blanks that may stand
    // before a unit, as in "12 px", go next, because ParseDigits accepts nothing but digits.
    if (EndsWithNoCase(begin, end, "px") || EndsWithNoCase(begin, end, "pt")) end -= 2;
    while (end > begin && IsBlank(end[-1])) --end;
    bool negative = false;
    // A plus sign is consumed without a trace, so "+5" and "5" give the same value here, unlike in
    // ConvertSignedSize.
    if (begin < end && (*begin == u'+' || *begin == u'-')) negative = *begin++ == u'-';
    uint32_t magnitude = 0;
    if (!ParseDigits(begin, end, kMask28, magnitude)) return false;
    value = magnitude | flags | (negative ? 0x80000000u : 0);
    return true;
}

// Three forms share the word. A text made up of X alone is a placeholder and gives 0xFFFFFFFF; a
// plain number is taken as it is; a signed one carries the top bit, so "+5" gives 0x80000005 and
// "-5" gives 0xFFFFFFFB.
bool ConvertFilePos(const core::WideString& text, uint32_t& value) {
    const uint32_t n = text.Length();
    if (n == 0) return false;
    bool allX = true;
    // Only the capital letter counts, and the loop stops at the first other unit.
    for (uint32_t i = 0; i < n && allX; ++i) allX = text.UnitAt(i) == u'X';
    if (allX) {
        value = 0xFFFFFFFF;
        return true;
    }
    const char16_t* begin = text.Data();
    const char16_t* end = begin + n;
    const char16_t sign = *begin;
    if (sign == u'+' || sign == u'-') ++begin;
    uint32_t magnitude = 0;
    // A signed magnitude may use 31 bits, since the top bit is set below to mark the sign form.
    const uint64_t limit = (sign == u'+' || sign == u'-') ? kMask31 : 0xFFFFFFFFu;
    if (!ParseDigits(begin, end, limit, magnitude)) return false;
    if (sign == u'+') value = magnitude | 0x80000000u;
    else if (sign == u'-') value = (0u - magnitude) | 0x80000000u;
    else value = magnitude;
    return true;
}

// A size with or without an explicit sign. Plain "3" gives 3, "+3" gives 0x10000003 and "-3" gives
// 0xDFFFFFFD, so a reader of the value can tell "3" from "+3".
bool ConvertSignedSize(const core::WideString& text, uint32_t& value) {
    const char16_t* begin = text.Data();
    if (!begin) return false;
    const char16_t* end = begin + text.Length();
    const char16_t sign = *begin;
    const bool explicitSign = sign == u'+' || sign == u'-';
    if (explicitSign) ++begin;
    uint32_t magnitude = 0;
    if (!ParseDigits(begin, end, kMask28, magnitude)) return false;
    if (!explicitSign) {
        value = magnitude;
        return true;
    }
    // A negative number in two's complement has bits 28 and 29 set. Both are cleared before bit 28
    // is set as the mark of an explicit sign; the top two bits stay set for a negative size.
    const uint32_t v = sign == u'-' ? 0u - magnitude : magnitude;
    value = (v & ~0x30000000u) | 0x10000000u;
    return true;
}

// Keyword code to value through a list of (keyword, value) pairs.
bool MapKeyword(const core::WideString& text, const int (*pairs)[2], int count, uint32_t& value) {
    // An unknown keyword and a known one that is not in the list both fail, and `value` is then
    // left alone.
    int code = 0;
    if (!Keyword(text, code)) return false;
    for (int i = 0; i < count; ++i) {
        if (pairs[i][0] == code) {
            value = uint32_t(pairs[i][1]);
            return true;
        }
    }
    return false;
}

}  // namespace

// For a text of blanks alone the first loop runs to the end, the second has nothing left to do,
// and the result is empty.
core::WideString TrimAttributeBlanks(const core::WideString& text) {
    uint32_t start = 0, end = text.Length();
    while (start < end && IsBlank(text.UnitAt(start))) ++start;
    while (end > start && IsBlank(text.UnitAt(end - 1))) --end;
    core::WideString trimmed;
    core::WideString::Substring(text, trimmed, start, end - start);
    return trimmed;
}

// The attribute code alone chooses the form. The text has to be trimmed already, since
// ParseDigits, for one, fails on a leading blank. `value` is written only when the result is true.
bool ConvertAttributeValue(int attributeCode, const core::WideString& text, uint32_t& value) {
    switch (attributeCode) {
    case 37: case 58: case 61: case 62: case 63: case 89: case 90: case 110: case 128:
    case 129: case 130: case 131: case 135: case 208: {
        // Plain numbers over the full 32 bits; a sign, a blank or a unit makes them fail.
        const char16_t* begin = text.Data();
        return begin && ParseDigits(begin, begin + text.Length(), 0xFFFFFFFFu, value);
    }
    case 52: case 53: case 136:
        return ConvertColour(text, value);
    case 54: case 55: case 124: case 125: case 126: case 127:
        return ConvertLength(text, value);
    case 59:
        return ConvertFilePos(text, value);
    case 51: {
        // Keyword codes and values do not run in step (18 gives 3, 19 gives 2), and code 21 is not
        // in the list, so it fails.
        static constexpr int kAlign[][2] = {{17, 1}, {18, 3}, {19, 2}, {20, 4}, {22, 5}};
        return MapKeyword(text, kAlign, 5, value);
    }
    case 70: case 102: {
        static constexpr int kEncoding[][2] = {{40, 0}, {41, 2}, {42, 1}};
        return MapKeyword(text, kEncoding, 3, value);
    }
    case 91: {
        static constexpr int kVAlign[][2] = {{23, 0}, {25, 2}, {24, 1}, {26, 3},
                                             {27, 9}, {28, 10}, {29, 4}};
        return MapKeyword(text, kVAlign, 7, value);
    }
    case 123: {
        static constexpr int kPageRole[][2] = {{23, 0}, {25, 2}};
        return MapKeyword(text, kPageRole, 2, value);
    }
    case 94: {
        // Tags are stored in lower case; ASCII case in the text does not matter.
        const uint32_t n = text.Length();
        // The upper bound is the size of the buffer below.
        if (n == 0 || n > 64) return false;
        char16_t lower[64];
        for (uint32_t i = 0; i < n; ++i) {
            const char16_t c = text.UnitAt(i);
            lower[i] = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
        }
        // The buffer has no terminator, which is why the length is passed along. An id of 0 counts
        // as an unknown tag.
        const uint16_t id = core::LanguageTagToLocaleId(int(n), lower);
        if (id == 0) return false;
        value = id;
        return true;
    }
    case 95: {
        // The four keywords share the value 0, so the result tells only that the text is one of
        // them.
        static constexpr int kShape[][2] = {{46, 0}, {47, 0}, {48, 0}, {49, 0}};
        return MapKeyword(text, kShape, 4, value);
    }
    case 101: {
        static constexpr int kMethod[][2] = {{44, 1}, {45, 0}};
        return MapKeyword(text, kMethod, 2, value);
    }
    // Being present is what counts: the text is not looked at, and even an empty one gives 1.
    case 60: case 106: case 107: case 108: case 114: case 134: case 139:
        value = 1;
        return true;
    case 104:
        // Exactly one UTF-16 unit; a character that needs a surrogate pair has two and fails.
        if (text.Length() != 1) return false;
        value = text.UnitAt(0);
        return true;
    case 109: case 113:
        return ConvertSignedSize(text, value);
    // This form does not fail: a text other than keyword 50, the empty one included, gives 0.
    case 146: case 148: {
        int code = 0;
        value = (Keyword(text, code) && code == 50) ? 1 : 0;
        return true;
    }
    case 149: {
        int code = 0;
        if (!Keyword(text, code)) return false;
        // The keyword code itself is the value, without a mapping list.
        value = uint32_t(code);
        return true;
    }
    default:
        return false;
    }
}

// PushBack gives the index of the new item, and a negative one for failure.
bool AttributeStore::PushWord(uint16_t word) { return words_.PushBack(word) >= 0; }

// Appends the three header words and makes this record the one that AddAttribute will extend.
// Beginning a record closes the one before it for good.
bool AttributeStore::BeginRecord(uint16_t elementCode, uint32_t& record) {
    const uint32_t start = words_.Size();
    // Room for the whole header is reserved first, so the pushes below, whose results are not
    // looked at, do not stop halfway through it.
    if (!words_.Reserve(start + 3)) return false;
    PushWord(elementCode);
    // Length 3 in the high byte, the header itself; the low byte stays 0.
    PushWord(uint16_t(3u << 8));
    PushWord(0);
    record = start;
    lastRecord_ = start;
    return true;
}

bool AttributeStore::AddAttribute(uint32_t record, uint16_t attributeCode, const core::WideString& value) {
    // Pairs are appended at the end of the words, so only the last record can grow; a pair for an
    // earlier one would land behind a later record.
    if (record != lastRecord_ || record + 3 > words_.Size()) return false;
    const bool noValue = (HtmlNameFlags(attributeCode) & kHtmlNameNoValue) != 0;
    const uint32_t length = Word(record + 1) >> 8;
    const uint32_t added = noValue ? 1 : 2;
    // The length has to fit the high byte of its word. With three header words that leaves room
    // for 126 attributes with a value: 3 + 126 * 2 = 255.
    if (length + added > 255) return false;
    const uint32_t start = words_.Size();
    // Reserving the words before the value is stored means that a failure here leaves no value
    // behind without a pair.
    if (!words_.Reserve(start + added)) return false;
    if (!noValue) {
        // A value index is kept in a 16-bit word, so the store takes at most 65536 values, with
        // indexes 0 to 0xFFFF. Beyond that, attributes with a value are refused.
        if (values_.Size() > 0xFFFF) return false;
        // The value goes in before its pair. If that fails, no word has been written and the
        // record keeps its old length, which is raised last of all.
        const int32_t index = values_.PushBack(value);
        if (index < 0) return false;
        PushWord(attributeCode);
        PushWord(uint16_t(index));
    } else {
        PushWord(attributeCode);
    }
    *words_.Get(record + 1) = uint16_t(((length + added) << 8) | (Word(record + 1) & 0xFF));
    return true;
}

// The test asks only whether three header words fit at this index. It cannot tell the middle of a
// record from its start, so pass indexes that came from BeginRecord.
uint16_t AttributeStore::ElementCode(uint32_t record) const {
    return record + 3 <= words_.Size() ? Word(record) : 0;
}

uint32_t AttributeStore::RecordLength(uint32_t record) const {
    return record + 3 <= words_.Size() ? uint32_t(Word(record + 1) >> 8) : 0;
}

// Walks the pairs by their size, one word or two according to the name flags. Stepping this way
// keeps a value index from being taken for an attribute code.
uint32_t AttributeStore::FindPair(uint32_t record, int attributeCode) const {
    const uint32_t length = RecordLength(record);
    // A length of 3 is a header without attributes, and 0 is an index that holds no record.
    if (length <= 3 || record + length > words_.Size()) return UINT32_MAX;
    uint32_t i = record + 3;
    const uint32_t end = record + length;
    while (i < end) {
        const uint16_t code = Word(i);
        // The first match wins, so a repeated attribute is stored but its later values are not
        // found.
        if (code == attributeCode) return i;
        i += (HtmlNameFlags(code) & kHtmlNameNoValue) ? 1 : 2;
    }
    return UINT32_MAX;
}

bool AttributeStore::FindText(uint32_t record, int attributeCode, core::WideString& text) const {
    const uint32_t pair = FindPair(record, attributeCode);
    if (pair == UINT32_MAX) return false;
    // The attribute is there but has no value word; the text is emptied so that nothing old stays
    // in it.
    if (HtmlNameFlags(attributeCode) & kHtmlNameNoValue) {
        text.Release();
        return true;
    }
    if (pair + 1 >= words_.Size()) return false;
    const uint32_t index = Word(pair + 1);
    if (index >= values_.Size()) return false;
    core::WideString::Assign(*values_.Get(index), text);
    return true;
}

// False stands both for a missing attribute and for a text that does not convert. A caller that
// has to tell them apart must ask FindText.
bool AttributeStore::FindTyped(uint32_t record, int attributeCode, uint32_t& value) const {
    core::WideString text;
    if (!FindText(record, attributeCode, text)) return false;
    return ConvertAttributeValue(attributeCode, TrimAttributeBlanks(text), value);
}

// `record` has to be the start of a record, since the walk below reads a header there. An index at
// or past the end changes nothing.
void AttributeStore::Truncate(uint32_t record) {
    if (record >= words_.Size()) return;
    if (record == 0) {
        Clear();
        return;
    }
    // Values are appended in record order: the first one the dropped
    // records use is where the kept values end.
    uint32_t keptValues = values_.Size();
    // Visits the records to be dropped, header by header, to find the smallest value index among
    // them. If the kept records use values 0 and 1 and the dropped ones 2 and 3, keptValues ends
    // as 2. Dropped records without values leave it at the full count.
    for (uint32_t r = record; r + 3 <= words_.Size();) {
        const uint32_t length = RecordLength(r);
        // No record is shorter than its header, and a length of 0 would keep the loop in place for
        // ever.
        if (length < 3) break;
        for (uint32_t i = r + 3; i < r + length && i < words_.Size();) {
            if (HtmlNameFlags(Word(i)) & kHtmlNameNoValue) {
                ++i;
                continue;
            }
            if (i + 1 < words_.Size() && Word(i + 1) < keptValues) keptValues = Word(i + 1);
            i += 2;
        }
        r += length;
    }
    // Has to run before SetSize, while the entries are still within the store.
    for (uint32_t i = keptValues; i < values_.Size(); ++i) values_.Get(i)->Release();
    values_.SetSize(keptValues);
    words_.SetSize(record);
    // If the last record was dropped, no record can take attributes until the next BeginRecord;
    // the ones kept are closed already.
    if (lastRecord_ != UINT32_MAX && lastRecord_ >= record) lastRecord_ = UINT32_MAX;
}

// Record indexes handed out earlier mean nothing after this.
void AttributeStore::Clear() {
    words_.Clear();
    values_.Clear();
    lastRecord_ = UINT32_MAX;
}

}  // namespace script
