#pragma once
// Reading encoded text one character at a time, by byte position, for the
// stepping, comparison and search members of String and for TextScanner.
// These work on a read-only view and record nothing, so that comparing or
// searching never touches the status of the Strings involved. Kind 1 (and a
// String without a kind) is read a byte at a time, kind 2 a 16-bit unit at a
// time, kind 3 a lead byte and its trailing bytes by the code page's rules.

#include <cstdint>
#include <string>

namespace core {

class String;

struct EncodedView {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t kind = 0;
    int32_t codePage = -1;
};

EncodedView ViewOf(const String& s);
// A NUL-terminated UTF-16 text seen as kind 2 (no copy).
EncodedView ViewOfUtf16(const char16_t* text);

// Trailing bytes after a lead byte in a multibyte code page: 932, 936, 949,
// 950, 51932 by their lead-byte ranges, 65001 by the UTF-8 sequence length,
// 0 for code page -1; -1 for a code page without lead-byte rules.
int32_t LeadTrailCount(int32_t codePage, uint8_t lead);

// Byte width of the character at pos (0 <= pos < length), never reaching
// past the text: a truncated last character is as wide as what is left.
int32_t CharWidthAt(const EncodedView& text, int32_t pos);

// The character of the given width at pos: a byte, a 16-bit unit, a decoded
// UTF-8 sequence, or the bytes of a multibyte character high byte first.
uint32_t DecodeCharAt(const EncodedView& text, int32_t pos, int32_t width);

// True when a whole character starts at pos.
inline bool HasCharAt(const EncodedView& text, int32_t pos) {
    return pos >= 0 && pos + (text.kind == 2 ? 2 : 1) <= text.length;
}

inline uint32_t FoldAsciiCase(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// Appends a hash key of the String's range to key: ASCII letters folded,
// every other character below 0x80 as its byte, any other as a 0xFF byte and
// its four bytes high first. Two texts of any kind or code page give equal
// keys when they hold the same characters but for ASCII letter case.
void AppendFoldedKey(const String& s, std::string& key);

// Three-way comparison of a[aStart, aEnd) with b[bStart, bEnd), character by
// character; see String::Compare. *aStop receives the position in a where
// the walk stopped (just past the matched part for a prefix match).
int CompareRanges(const EncodedView& a, int32_t aStart, int32_t aEnd, const EncodedView& b, int32_t bStart,
                  int32_t bEnd, bool prefix, bool caseSensitive, int32_t* aStop = nullptr);

// The first occurrence of pattern[pStart, pEnd) in text at or after `from`
// (the character there included) up to the end of the text. An empty
// pattern matches nothing.
bool FindOccurrence(const EncodedView& text, int32_t from, const EncodedView& pattern, int32_t pStart, int32_t pEnd,
                    bool caseSensitive, int32_t& start, int32_t& end);

}  // namespace core
