#pragma once
// The code-page vocabulary of the system and the conversion primitives
// between bytes of a code page and UTF-16, which String::Convert builds on.
// Code pages are Windows code page numbers: -1 unset, 0 the ANSI code page
// (1252 here), 65001 UTF-8, 65002 the system's own marker for UTF-16 text
// (never handed to the platform), 20105 raw bytes read as 7-bit.

#include <cstdint>

namespace core {

// Storage kinds of a String.
constexpr int32_t kKindNone = 0;
constexpr int32_t kKindSingleByte = 1;
constexpr int32_t kKindUtf16 = 2;
constexpr int32_t kKindMultiByte = 3;

constexpr int32_t kCodePageUnset = -1;
constexpr int32_t kCodePageAnsi = 0;
constexpr int32_t kCodePage1252 = 1252;
constexpr int32_t kCodePageRaw = 20105;
constexpr int32_t kCodePageUtf8 = 65001;
constexpr int32_t kCodePageUtf16 = 65002;

// The code page of text the system makes itself: UTF-16.
constexpr int32_t DefaultCodePage = kCodePageUtf16;

// 932, 936, 949, 950, 50220, 51932, 52936, 65000, 65001 -> 3; 65002 -> 2;
// -1 -> 0; anything else -> 1.
int32_t CodePageKind(int32_t codePage);

// 2 for 932, 936 and 950; 4 for 65001; 1 otherwise.
int32_t MaxBytesPerChar(int32_t codePage);

// For each byte value of a multibyte code page, how many trailing bytes
// follow it when it starts a character (0-3, two bits each).
class LeadByteTable {
public:
    // Clears every count, then sets those of the code page (all 0 for code
    // pages without lead bytes, 65002 among them).
    void Init(int32_t codePage);
    int32_t TrailCount(uint8_t byte) const { return (counts_[byte >> 2] >> ((byte & 3) * 2)) & 3; }
    int32_t CodePage() const { return codePage_; }

private:
    void SetRange(int first, int last, int count);

    int32_t codePage_ = -1;
    uint8_t counts_[64] = {};
};

// Both primitives answer false on success and true on failure. `capacity`
// is a byte count in and out: on success the bytes written; when the
// destination is too small (or capacity is 0) the call fails and capacity
// becomes the bytes needed.

// n bytes of codePage to UTF-16 units. 20105 and 65001 are decoded here
// (asking for 2n bytes of room); other code pages go to the platform, and
// those it rejects to the fallback converter.
bool MultiByteToWide(int32_t n, const char* bytes, int32_t codePage, char16_t* destination, int32_t& capacity);

// byteCount bytes of UTF-16 to codePage. A character the code page lacks is
// written as its plain replacement from the entity table ("->" for U+2192)
// when the code page has all of that, else as the default character "?";
// *usedDefault (optional) tells whether either happened.
bool WideToMultiByte(int32_t& capacity, bool* usedDefault, const char16_t* units, int32_t byteCount,
                     int32_t codePage, char* destination);

// Decodes n bytes of UTF-8 into Windows-1252 bytes (1252) or UTF-16 units
// (65002), or copies them (65001). Answers the bytes written, or 0 when the
// code page is another or the result would not fit in outSize bytes (2n
// bytes always suffice for 65002).
int32_t ConvertUtf8ToCodePage(int32_t outSize, const char* bytes, int32_t n, int32_t codePage, char* destination);

// The difference of the first differing byte pair, 0 when equal.
int32_t ByteCompare(const void* a, const void* b, int32_t n);

// True when the bytes are UTF-8 in the 1- to 6-byte form: every lead byte
// has its continuation bytes inside the text, and no continuation byte
// stands alone. Non-shortest forms and encoded surrogates are accepted.
bool IsValidUtf8(const char* bytes, int32_t n);
// Replaces, in place, each byte that starts no sequence IsValidUtf8 accepts
// with `replacement` (an ASCII byte), so that the bytes become valid and
// keep their length. Answers the bytes replaced.
int32_t MendUtf8(char* bytes, int32_t n, char replacement);

// Decodes one sequence at `bytes` (n >= 1 of them may be read). A run of
// continuation bytes is skipped whole and answers its length with code
// point 0; FE and FF answer 1 with code point 0. A truncated sequence, a
// non-shortest form or a value above U+10FFFF gives U+FFFD. Answers the
// bytes taken.
int32_t DecodeUtf8Sequence(int32_t n, const uint8_t* bytes, uint32_t& codePoint);

// 1 below 0x80, else the count of leading one bits (2 to 6); 1 when the
// pattern fits no sequence.
int32_t Utf8SequenceLength(uint8_t leadByte);

// 1 below 0x80, 2 below 0x800, 3 up to 0xFFFF, 4 up to 0x1FFFFF, 5 up to
// 0x3FFFFFF, else 6.
int32_t Utf8EncodedLength(uint32_t codePoint);
// Writes Utf8EncodedLength(codePoint) bytes; answers the count.
int32_t EncodeUtf8(uint32_t codePoint, uint8_t* out);

// One unit up to 0xFFFF, a surrogate pair up to 0x10FFFF; a value above
// that has no UTF-16 form and is written as U+FFFD. Answers the units.
int32_t EncodeUtf16(uint32_t codePoint, char16_t* out);
int32_t Utf16UnitCount(uint32_t codePoint);

}  // namespace core
