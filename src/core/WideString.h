#pragma once
// WideString: a UTF-16 text that shares its buffer. Copies, slices and trims
// only count references; a string copies its units into a private buffer
// the first time it writes while the buffer is shared or not its own (copy
// on write). Made for code that slices and splices text often: the script
// compiler, the command line and the escaping helpers.
//
// Units are plain unsigned 16-bit values: no surrogate logic applies except
// in AppendCodePoint, and the text is not NUL-terminated. There is no status
// record: an operation that runs out of memory answers false and leaves the
// string as it was.

#include <cstdint>

namespace core {

class String;

// One shared unit array. A string may write to it only while it holds the
// sole reference and the array is owned.
struct WideStringBuffer {
    int32_t referenceCount;
    uint8_t owned;  // the array is freed with the record
    char16_t* units;
    uint32_t capacity;  // units in the array
};

class WideString {
public:
    WideString() = default;
    // A copy of a NUL-terminated text; null or empty gives the empty string.
    explicit WideString(const char16_t* text);
    // A copy of n units; empty when n is 0 or memory runs out.
    WideString(uint32_t n, const char16_t* units);
    // Copies share the buffer.
    WideString(const WideString& other);
    WideString& operator=(const WideString& other);
    WideString(WideString&& other) noexcept;
    WideString& operator=(WideString&& other) noexcept;
    ~WideString() { Release(); }

    // Drops this string's reference (freeing the buffer at the last one) and
    // leaves it empty.
    void Release();

    // The target shares the source's buffer and slice.
    static void Assign(const WideString& source, WideString& target);
    // The target becomes the slice [start, start + n) of the source, sharing
    // its buffer; the slice is clamped to the source. An empty slice releases
    // the target. The target may be the source itself.
    static void Substring(const WideString& source, WideString& target, uint32_t start, uint32_t n);
    static void TailFrom(const WideString& source, WideString& target, uint32_t start);

    // Refers to n units owned by the caller, which must outlive every string
    // sharing them; they are never written or freed here. False when the
    // record cannot be allocated.
    bool Attach(const char16_t* units, uint32_t n);

    uint32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    // Null without buffer.
    const char16_t* Data() const { return buffer_ ? buffer_->units + offset_ : nullptr; }
    char16_t UnitAt(uint32_t i) const { return buffer_->units[offset_ + i]; }
    // Whether another string shares this one's buffer (for callers that must
    // know whether a write will copy).
    bool IsShared() const { return buffer_ && buffer_->referenceCount > 1; }

    // Makes the string writable with room for max(n, length) units.
    bool Reserve(uint32_t n);
    // Reserve(n), then the length becomes at least n (new units are 0); the
    // writable first unit, or null for n = 0 or when memory runs out.
    char16_t* GetBuffer(uint32_t n);

    bool Append(const WideString& other);
    // n units of other from start (clamped to other).
    bool AppendRange(uint32_t n, const WideString& other, uint32_t start);
    bool AppendUnits(uint32_t n, const char16_t* units);
    bool AppendRepeated(uint32_t n, char16_t unit);
    // Inserts n units before position (clamped to the length).
    bool Insert(uint32_t n, uint32_t position, const char16_t* units);
    // Digits 0-9 then A-Z, no leading zeros, "0" for zero; base 2-36.
    bool AppendNumber(uint32_t value, uint32_t base);
    bool AppendSigned(int32_t value);
    // Exactly two upper-case hexadecimal digits.
    bool AppendHexByte(uint8_t value);
    // One unit, or a surrogate pair above U+FFFF; a single surrogate is
    // appended as the unit it is (script escapes build pairs one half at a
    // time). False above U+10FFFF.
    bool AppendCodePoint(uint32_t codePoint);

    // Removes n units at position (clamped). A cut at either end re-slices
    // without copying.
    bool Erase(uint32_t position, uint32_t n);
    // Replaces up to n occurrences (-1: all) of from by to, left to right.
    bool ReplaceChar(int32_t n, char16_t from, char16_t to);
    // Drops leading (and, when asked, trailing) blanks: tab, LF, CR, space
    // and U+00A0, by re-slicing. All blanks leave the string empty.
    void Trim(bool trailing);
    // Lower case through the Windows-1252 case table: characters the code
    // page holds, or has a nearest character for, become the lower-case
    // form of that character (U+0100 becomes 'a'); others stay as they are.
    bool ToLowerCase();

    // Units equal to the byte c (units above 0xFF never match).
    uint32_t CountChar(uint8_t c) const;
    // The first unit equal to c in [start, end), end -1 meaning the length.
    bool FindChar(uint32_t start, int32_t end, uint8_t c, uint32_t& position) const;
    // Its position from the start, or the length when absent.
    uint32_t IndexOfChar(uint8_t c) const;
    // The first occurrence of the needle at or after start; the length when
    // absent; start when start is at or past the length; 0 when either
    // string is empty.
    uint32_t Find(uint32_t start, const WideString& needle) const;

    // Compares n units with other's units as unsigned values: 1 when the
    // array sorts first, -1 when it sorts after (also when other is a shorter
    // prefix of it), 0 when equal; with `prefix`, an array that is a prefix
    // of other also counts as equal.
    static int CompareUnits(const char16_t* units, uint32_t n, const WideString& other, bool prefix);
    int Compare(const WideString& other, bool prefix) const {
        return CompareUnits(Data(), length_, other, prefix);
    }

    // The whole text as a number: digits 0-9, a-z, A-Z below the base.
    // False for base 0, any other unit, overflow of 32 bits, or an empty text
    // (which stores 0).
    bool ParseUnsigned(uint32_t base, uint32_t& value) const;
    // An optional '+' or '-' (blanks may follow it), then ParseUnsigned; the
    // magnitude must fit in 31 bits, so -2147483648 is refused.
    bool ParseSigned(uint32_t base, int32_t& value) const;

    // The String becomes a UTF-16 copy (code page 65002); true when it
    // recorded no error.
    bool ToString(String& text) const;
    // Becomes the String's range converted to UTF-16. An empty String empties
    // this one (true); a failed conversion leaves it unchanged (false);
    // otherwise true when the result is not empty.
    bool FromString(const String& text);

private:
    // FromString for large single-byte and UTF-8 texts: a piece at a time.
    bool FromPieces(const String& text);
    // Copies n units after the last one; room must have been reserved.
    void AppendUnchecked(uint32_t n, const char16_t* units);
    bool IsWritable() const { return buffer_ && buffer_->referenceCount == 1 && buffer_->owned; }
    bool PointsIntoBuffer(const char16_t* units) const;
    // Shares source's buffer as the slice [start, start + n).
    void ShareSlice(const WideString& source, uint32_t start, uint32_t n);

    uint32_t offset_ = 0;
    uint32_t length_ = 0;
    WideStringBuffer* buffer_ = nullptr;
};

// Units of a NUL-terminated text; 0 for null.
uint32_t WideTextLength(const char16_t* text);

}  // namespace core
