/*
 * Keeps UTF-16 text as a slice, an offset and a length, of a reference-counted unit array that
 * several strings may share. Assigning, slicing and trimming touch only the slice and the count.
 * Before units are written, the string must hold the sole reference to an owned array; Reserve
 * brings that about, and the appending, inserting and replacing members go through it when the
 * present array will not do. New arrays are filled before the old one is released, so a failed
 * allocation leaves the text intact. The conversions from String build their result in a separate
 * string and move it in at the end.
 */
#include "core/WideString.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/Allocation.h"
#include "core/CharTables.h"
#include "core/Cp1252Tables.h"
#include "core/String.h"

namespace core {
namespace {

char16_t* AllocateUnits(uint32_t n) {
    return static_cast<char16_t*>(AllocateBytes(static_cast<size_t>(n) * sizeof(char16_t)));
}

WideStringBuffer* AllocateRecord() { return static_cast<WideStringBuffer*>(AllocateBytes(sizeof(WideStringBuffer))); }

// An owned buffer of `room` units with the n units copied to its start, or
// null when memory runs out.
WideStringBuffer* NewBuffer(uint32_t room, uint32_t n, const char16_t* units) {
    char16_t* array = AllocateUnits(room);
    if (!array) return nullptr;
    // Array and record are separate allocations; when the second fails, the first must be given
    // back or it would leak.
    WideStringBuffer* record = AllocateRecord();
    if (!record) {
        FreeBytes(array);
        return nullptr;
    }
    // The source may be null when n is 0, as Data() is for a string without a buffer, and memcpy
    // must not be given null.
    if (n) std::memcpy(array, units, static_cast<size_t>(n) * sizeof(char16_t));
    *record = WideStringBuffer{1, 1, array, room};
    return record;
}

bool IsBlank(char16_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0; }

// Digit value of 0-9, a-z, A-Z; 36 for anything else.
uint32_t DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 36;
}

// The character that a Windows-1252 byte stands for.
char16_t Cp1252ByteToChar(uint8_t byte) {
    // Only 0x80 to 0x9F can differ from Unicode here; the other bytes equal their code points. A
    // byte in this range without a pair in the map keeps its own value.
    if (byte >= 0x80 && byte <= 0x9F)
        for (const CharBytePair& pair : kExactCp1252Map)
            if (pair.byte == byte) return pair.character;
    return byte;
}

// Room to ask for when an append needs `needed` units: a little extra, so
// that appending unit by unit does not copy the text every time.
uint32_t GrowthFor(uint32_t needed) {
    // Computed in 64 bits because one and a half times a large length can exceed 32. Needing 10
    // units asks for 10 + 5 + 8 = 23; when the sum does not fit, exactly the needed count is asked
    // for.
    const uint64_t room = uint64_t{needed} + needed / 2 + 8;
    return room > UINT32_MAX ? needed : static_cast<uint32_t>(room);
}

}  // namespace

uint32_t WideTextLength(const char16_t* text) {
    uint32_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

WideString::WideString(const char16_t* text) : WideString(WideTextLength(text), text) {}

WideString::WideString(uint32_t n, const char16_t* units) {
    if (n == 0) return;
    buffer_ = NewBuffer(n, n, units);
    // The length stays 0 when the allocation failed. That is the sole sign of failure, so Insert
    // and FromString compare the length with what they asked for.
    if (buffer_) length_ = n;
}

WideString::WideString(const WideString& other) { Assign(other, *this); }

WideString& WideString::operator=(const WideString& other) {
    Assign(other, *this);
    return *this;
}

WideString::WideString(WideString&& other) noexcept
    : offset_(other.offset_), length_(other.length_), buffer_(other.buffer_) {
    // The reference passes over without a change of the count, so the source has to forget the
    // buffer or its destructor would drop that reference a second time.
    other.offset_ = other.length_ = 0;
    other.buffer_ = nullptr;
}

WideString& WideString::operator=(WideString&& other) noexcept {
    // Moving a string onto itself must skip Release, which would throw its text away.
    if (this != &other) {
        Release();
        offset_ = other.offset_;
        length_ = other.length_;
        buffer_ = other.buffer_;
        other.offset_ = other.length_ = 0;
        other.buffer_ = nullptr;
    }
    return *this;
}

void WideString::Release() {
    if (buffer_ && --buffer_->referenceCount == 0) {
        // An attached array belongs to the caller, so just the record is freed for it.
        if (buffer_->owned) FreeBytes(buffer_->units);
        FreeBytes(buffer_);
    }
    buffer_ = nullptr;
    offset_ = length_ = 0;
}

void WideString::ShareSlice(const WideString& source, uint32_t start, uint32_t n) {
    // With the same buffer the count is already right and just the slice changes. This is what
    // lets Substring and Trim work with source and target being one string.
    if (buffer_ != source.buffer_) {
        WideStringBuffer* shared = source.buffer_;
        if (shared) ++shared->referenceCount;
        Release();
        buffer_ = shared;
    }
    offset_ = source.offset_ + start;
    length_ = n;
    if (!buffer_) offset_ = length_ = 0;
}

void WideString::Assign(const WideString& source, WideString& target) {
    if (&source != &target) target.ShareSlice(source, 0, source.length_);
}

void WideString::Substring(const WideString& source, WideString& target, uint32_t start, uint32_t n) {
    start = std::min(start, source.length_);
    // Start is clamped first, so this subtraction cannot wrap. For a length of 10, start 8 and n 5
    // give the slice of 2 units at 8.
    n = std::min(n, source.length_ - start);
    if (n == 0) {
        target.Release();
        return;
    }
    target.ShareSlice(source, start, n);
}

void WideString::TailFrom(const WideString& source, WideString& target, uint32_t start) {
    Substring(source, target, start, source.length_ - std::min(start, source.length_));
}

bool WideString::Attach(const char16_t* units, uint32_t n) {
    // The record is allocated before the old buffer is released, so a failure keeps the old text.
    // Its owned flag of 0 makes IsWritable false, which sends a later write to a private copy.
    WideStringBuffer* record = AllocateRecord();
    if (!record) return false;
    *record = WideStringBuffer{1, 0, const_cast<char16_t*>(units), n};
    Release();
    buffer_ = record;
    length_ = n;
    return true;
}

bool WideString::Reserve(uint32_t n) {
    const uint32_t room = std::max(n, length_);
    if (IsWritable()) {
        // Room is counted from the offset, as units in front of the slice are not reused here.
        // With offset 4 and capacity 12, a request for 10 moves the text to a new array, where it
        // starts at 0.
        if (uint64_t{offset_} + room <= buffer_->capacity) return true;
        char16_t* array = AllocateUnits(room);
        if (!array) return false;
        if (length_) std::memcpy(array, Data(), static_cast<size_t>(length_) * sizeof(char16_t));
        FreeBytes(buffer_->units);
        buffer_->units = array;
        buffer_->capacity = room;
        offset_ = 0;
        return true;
    }
    // Success here can leave the string without any buffer, so callers that go on to write must
    // have asked for at least one unit.
    if (room == 0) return true;
    WideStringBuffer* fresh = NewBuffer(room, length_, Data());
    if (!fresh) return false;
    // Release zeroes the length, so it is saved across the switch to the new buffer.
    const uint32_t length = length_;
    Release();
    buffer_ = fresh;
    length_ = length;
    return true;
}

char16_t* WideString::GetBuffer(uint32_t n) {
    if (n == 0 || !Reserve(n)) return nullptr;
    if (length_ < n) {
        // Units past the length may be uninitialised or left over from a longer text, so they are
        // cleared before they become part of it.
        std::fill(buffer_->units + offset_ + length_, buffer_->units + offset_ + n, u'\0');
        length_ = n;
    }
    return buffer_->units + offset_;
}

bool WideString::PointsIntoBuffer(const char16_t* units) const {
    if (!buffer_ || !units) return false;
    const char16_t* first = buffer_->units;
    // The built-in pointer operators give no dependable order for pointers into different arrays;
    // std::less and std::less_equal do. The test covers the whole array, not just this slice,
    // because growing may free all of it.
    return std::less_equal<const char16_t*>()(first, units) &&
           std::less<const char16_t*>()(units, first + buffer_->capacity);
}

void WideString::AppendUnchecked(uint32_t n, const char16_t* units) {
    if (n == 0) return;
    std::memmove(buffer_->units + offset_ + length_, units, static_cast<size_t>(n) * sizeof(char16_t));
    length_ += n;
}

bool WideString::AppendUnits(uint32_t n, const char16_t* units) {
    if (n == 0) return true;
    if (uint64_t{length_} + n > UINT32_MAX) return false;
    const uint32_t needed = length_ + n;
    // Appending in place leaves the array where it is, so units may point into it and still be
    // valid for the copy.
    if (IsWritable() && uint64_t{offset_} + needed <= buffer_->capacity) {
        AppendUnchecked(n, units);
        return true;
    }
    // Growing may free the array that `units` points into: keep it alive
    // through a reference of our own until the copy is done.
    WideString keep;
    // The extra reference also makes the string not writable, so Reserve copies into a new buffer
    // instead of freeing the array. Appending a string to itself relies on this.
    if (PointsIntoBuffer(units)) Assign(*this, keep);
    if (!Reserve(GrowthFor(needed))) return false;
    AppendUnchecked(n, units);
    return true;
}

bool WideString::Append(const WideString& other) { return AppendUnits(other.length_, other.Data()); }

bool WideString::AppendRange(uint32_t n, const WideString& other, uint32_t start) {
    start = std::min(start, other.length_);
    n = std::min(n, other.length_ - start);
    // The test for 0 comes first so that no offset is added to a null Data().
    return n == 0 || AppendUnits(n, other.Data() + start);
}

bool WideString::AppendRepeated(uint32_t n, char16_t unit) {
    if (n == 0) return true;
    if (uint64_t{length_} + n > UINT32_MAX) return false;
    const uint32_t needed = length_ + n;
    if (!(IsWritable() && uint64_t{offset_} + needed <= buffer_->capacity) && !Reserve(GrowthFor(needed)))
        return false;
    std::fill_n(buffer_->units + offset_ + length_, n, unit);
    length_ = needed;
    return true;
}

bool WideString::Insert(uint32_t n, uint32_t position, const char16_t* units) {
    position = std::min(position, length_);
    if (n == 0) return true;
    if (uint64_t{length_} + n > UINT32_MAX) return false;
    // The recursion goes one level deep: the copy has its own array, so this test fails in the
    // second call.
    if (PointsIntoBuffer(units)) {
        // The units would move under the shift; take a copy of them first.
        WideString copy(n, units);
        if (copy.length_ != n) return false;
        return Insert(n, position, copy.Data());
    }
    if (!Reserve(length_ + n)) return false;
    char16_t* first = buffer_->units + offset_;
    // Inserting 2 units at position 2 of "abef" first moves "ef" from 2 to 4, then fills the gap.
    // The tail may overlap its new place, hence memmove.
    std::memmove(first + position + n, first + position, static_cast<size_t>(length_ - position) * sizeof(char16_t));
    std::memcpy(first + position, units, static_cast<size_t>(n) * sizeof(char16_t));
    length_ += n;
    return true;
}

bool WideString::AppendNumber(uint32_t value, uint32_t base) {
    if (base < 2 || base > 36) return false;
    // Base 2 is the longest case: a 32-bit value has at most 32 binary digits.
    char16_t digits[32];
    int count = 0;
    // Digits come out lowest first and are reversed afterwards: 26 in base 16 gives 'A', then '1',
    // and ends as "1A". The loop body runs once even for 0, which yields "0".
    do {
        const uint32_t digit = value % base;
        digits[count++] = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + digit - 10);
        value /= base;
    } while (value);
    std::reverse(digits, digits + count);
    return AppendUnits(static_cast<uint32_t>(count), digits);
}

bool WideString::AppendSigned(int32_t value) {
    if (value >= 0) return AppendNumber(static_cast<uint32_t>(value), 10);
    const uint32_t length = length_;
    // Negating as unsigned avoids signed overflow: -2147483648 becomes 2147483648. If the digits
    // cannot be appended, restoring the length takes the minus sign off again.
    if (AppendRepeated(1, u'-') && AppendNumber(0u - static_cast<uint32_t>(value), 10)) return true;
    length_ = length;
    return false;
}

bool WideString::AppendHexByte(uint8_t value) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const char16_t digits[2] = {kHex[value >> 4], kHex[value & 0xF]};
    return AppendUnits(2, digits);
}

bool WideString::AppendCodePoint(uint32_t codePoint) {
    if (codePoint > 0x10FFFF) return false;
    if (codePoint < 0x10000) {
        const char16_t unit = static_cast<char16_t>(codePoint);
        return AppendUnits(1, &unit);
    }
    const uint32_t v = codePoint - 0x10000;
    // For U+1F600, v is 0xF600: the upper bits 0x3D give D83D and the lower ten bits 0x200 give
    // DE00.
    const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
    return AppendUnits(2, pair);
}

bool WideString::Erase(uint32_t position, uint32_t n) {
    position = std::min(position, length_);
    n = std::min(n, length_ - position);
    if (n == 0) return true;
    // Cuts at either end change just this string's slice, so they need no allocation and work on
    // shared and attached buffers alike.
    if (position + n == length_) {
        if (position == 0)
            Release();
        else
            length_ = position;
        return true;
    }
    if (position == 0) {
        offset_ += n;
        length_ -= n;
        return true;
    }
    const uint32_t tail = length_ - position - n;
    if (IsWritable()) {
        char16_t* first = buffer_->units + offset_;
        std::memmove(first + position, first + position + n, static_cast<size_t>(tail) * sizeof(char16_t));
        length_ -= n;
        return true;
    }
    // The array may not be written, so head and tail are joined in a new one: removing 2 units at
    // 2 from "abcdef" copies "ab", then "ef".
    WideStringBuffer* fresh = NewBuffer(length_ - n, position, Data());
    if (!fresh) return false;
    std::memcpy(fresh->units + position, Data() + position + n, static_cast<size_t>(tail) * sizeof(char16_t));
    const uint32_t length = length_ - n;
    Release();
    buffer_ = fresh;
    length_ = length;
    return true;
}

bool WideString::ReplaceChar(int32_t n, char16_t from, char16_t to) {
    if (from == to || n == 0) return true;
    // The first match is looked for before Reserve, so a shared buffer is not copied when there is
    // nothing to replace. The index stays valid afterwards because it counts from the start of the
    // slice.
    uint32_t i = 0;
    while (i < length_ && UnitAt(i) != from) ++i;
    if (i == length_) return true;
    if (!Reserve(length_)) return false;
    char16_t* units = buffer_->units + offset_;
    for (int32_t done = 0; i < length_ && (n < 0 || done < n); ++i) {
        if (units[i] == from) {
            units[i] = to;
            ++done;
        }
    }
    return true;
}

void WideString::Trim(bool trailing) {
    uint32_t first = 0;
    uint32_t end = length_;
    while (first < end && IsBlank(UnitAt(first))) ++first;
    if (trailing)
        while (end > first && IsBlank(UnitAt(end - 1))) --end;
    Substring(*this, *this, first, end - first);
}

bool WideString::ToLowerCase() {
    WideString lower;
    // Every unit yields exactly one unit, so this room is enough and the appends below need not
    // grow the array.
    if (!lower.Reserve(length_)) return false;
    for (uint32_t i = 0; i < length_; ++i) {
        // MapToCp1252 leaves a character it cannot map as it is.
        char16_t c = UnitAt(i);
        // A mapped unit goes through three forms: its Windows-1252 byte, the table's lower-case
        // byte, and the Unicode character of that byte.
        if (MapToCp1252(c)) c = Cp1252ByteToChar(static_cast<uint8_t>(Cp1252CharTable[c].lower));
        if (!lower.AppendCodePoint(c)) return false;
    }
    *this = std::move(lower);
    return true;
}

uint32_t WideString::CountChar(uint8_t c) const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < length_; ++i)
        if (UnitAt(i) == c) ++count;
    return count;
}

bool WideString::FindChar(uint32_t start, int32_t end, uint8_t c, uint32_t& position) const {
    const uint32_t stop = end < 0 ? length_ : std::min(static_cast<uint32_t>(end), length_);
    for (uint32_t i = start; i < stop; ++i) {
        if (UnitAt(i) == c) {
            position = i;
            return true;
        }
    }
    return false;
}

uint32_t WideString::IndexOfChar(uint8_t c) const {
    uint32_t position = length_;
    // FindChar writes the position only on a match, so the preset length remains as the answer for
    // an absent character.
    FindChar(0, -1, c, position);
    return position;
}

uint32_t WideString::Find(uint32_t start, const WideString& needle) const {
    if (!buffer_ || !needle.buffer_) return 0;
    if (start >= length_) return start;
    if (needle.length_ > length_) return length_;
    const char16_t* hay = Data();
    const char16_t* pin = needle.Data();
    // The first unit is compared before the whole needle to spare most memcmp calls. Searching
    // "abcabd" for "abd" calls it at 0, where it fails, and at 3, where it succeeds.
    for (uint32_t i = start; i + needle.length_ <= length_; ++i)
        if (hay[i] == pin[0] && std::memcmp(hay + i, pin, static_cast<size_t>(needle.length_) * sizeof(char16_t)) == 0)
            return i;
    return length_;
}

int WideString::CompareUnits(const char16_t* units, uint32_t n, const WideString& other, bool prefix) {
    const uint32_t count = std::min(n, other.length_);
    // Equal pointers mean the common units are the same memory, so the lengths alone decide.
    if (units != other.Data()) {
        for (uint32_t i = 0; i < count; ++i) {
            const char16_t a = units[i];
            const char16_t b = other.UnitAt(i);
            if (a != b) return a < b ? 1 : -1;
        }
    }
    // Here the common part is equal. "abc" against "ab" gives -1; "ab" against "abc" gives 1, or 0
    // with prefix.
    if (n > other.length_) return -1;
    if (n < other.length_ && !prefix) return 1;
    return 0;
}

bool WideString::ParseUnsigned(uint32_t base, uint32_t& value) const {
    if (base == 0) return false;
    if (length_ == 0) {
        value = 0;
        return false;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < length_; ++i) {
        const uint32_t digit = DigitValue(UnitAt(i));
        if (digit >= base) return false;
        total = total * base + digit;
        // Checking after each digit keeps the total below 2^32 before the next multiplication, so
        // the 64-bit arithmetic cannot overflow. "4294967296" in base 10 is refused at its last
        // digit.
        if (total > UINT32_MAX) return false;
    }
    value = static_cast<uint32_t>(total);
    return true;
}

bool WideString::ParseSigned(uint32_t base, int32_t& value) const {
    if (length_ == 0) return false;
    const char16_t sign = UnitAt(0);
    uint32_t magnitude = 0;
    if (sign == u'+' || sign == u'-') {
        WideString rest;
        // The rest shares this buffer, so no units are copied. "- 5" is read as -5, while a sign
        // alone leaves an empty rest and is refused.
        TailFrom(*this, rest, 1);
        rest.Trim(false);
        if (!rest.ParseUnsigned(base, magnitude) || magnitude > 0x7FFFFFFF) return false;
        value = sign == u'-' ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
        return true;
    }
    if (!ParseUnsigned(base, magnitude) || magnitude > 0x7FFFFFFF) return false;
    value = static_cast<int32_t>(magnitude);
    return true;
}

bool WideString::ToString(String& text) const {
    // The byte count is twice the unit count and has to fit in a signed 32-bit integer.
    if (length_ > INT32_MAX / 2) return false;
    return text.SetBytesInCodePage(kCodePageUtf16, static_cast<int32_t>(length_ * 2), Data());
}

namespace {

// Texts from this size on are converted a piece at a time.
constexpr int32_t kPieceBytes = 1 << 20;

// Where a piece of single-byte or UTF-8 text may end at or before `end`:
// never after the lead byte of a sequence that goes on past it.
int32_t PieceEnd(const char* bytes, int32_t start, int32_t end, bool utf8) {
    if (!utf8) return end;
    int32_t cut = end;
    // Steps back while the byte after the cut is a UTF-8 trailing byte, so a character crossing
    // the limit goes whole into the next piece. The caller passes an end inside the text, which
    // makes bytes[cut] readable, and the cut stays past start, so each piece holds at least one
    // byte.
    for (int32_t back = 0; back < 3 && cut > start + 1 && (uint8_t(bytes[cut]) & 0xC0) == 0x80; ++back) --cut;
    return cut;
}

}  // namespace

bool WideString::FromPieces(const String& text) {
    // The range is clamped to the text, and its start to its end, so the byte count below cannot
    // be negative.
    const int32_t end = std::clamp(text.RangeEnd(), 0, text.Length());
    int32_t at = std::clamp(text.RangeStart(), 0, end);
    const bool utf8 = text.CodePage() == kCodePageUtf8;
    WideString converted;
    // Each byte gives at most one unit.
    if (!converted.Reserve(uint32_t(end - at))) return false;
    String piece;
    piece.SetSilent(true);
    while (at < end) {
        // The last piece runs to the end of the range; earlier ones are about 1 MiB, shortened by
        // at most 3 bytes for UTF-8.
        const int32_t cut = at + kPieceBytes >= end ? end : PieceEnd(text.Buffer(), at, at + kPieceBytes, utf8);
        if (!piece.SetBytesInCodePage(text.CodePage(), cut - at, text.Buffer() + at) || !piece.ToUtf16() ||
            !converted.AppendUnits(uint32_t(piece.Length() / 2), piece.Units())) {
            return false;
        }
        at = cut;
    }
    *this = std::move(converted);
    return length_ != 0;
}

bool WideString::FromString(const String& text) {
    if (text.RangeIsEmpty() || text.IsEmpty()) {
        Release();
        return true;
    }
    // A large text would otherwise be held three times at once: its copy,
    // the copy's UTF-16 form and this string's.
    const int32_t kind = text.Kind();
    // Other multibyte code pages take the path below, since PieceEnd can find character boundaries
    // only in UTF-8.
    if (text.LastError() == 0 && text.RangeEnd() - text.RangeStart() >= kPieceBytes &&
        (kind == kKindSingleByte || (kind == kKindMultiByte && text.CodePage() == kCodePageUtf8))) {
        return FromPieces(text);
    }
    // ToUtf16 converts in place, so it works on a copy and the caller's String stays as it is.
    String wide(text);
    // The conversion's failure is this call's answer; nothing is reported.
    wide.SetSilent(true);
    if (wide.LastError() != 0 || !wide.ToUtf16()) return false;
    const uint32_t units = static_cast<uint32_t>(wide.Length() / 2);
    WideString converted(units, wide.Units());
    if (converted.length_ != units) return false;
    *this = std::move(converted);
    return length_ != 0;
}

}  // namespace core
