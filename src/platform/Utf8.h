#pragma once
// UTF-8 <-> UTF-16 by our own code, the hot path of every text the system
// reads or writes. Decoding never reads past its input; every malformed
// sequence becomes one U+FFFD and decoding goes on.

#include <cstdint>

namespace platform {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the sequence at p, of which `avail` (>= 1) bytes may be read.
// Answers the bytes it takes (>= 1) and the character in `cp`. A truncated
// sequence (the input ends or a byte that is not a continuation byte comes
// early), a stray continuation byte, FE, FF, a non-shortest form and a value
// above U+10FFFF give U+FFFD with `bad` set; a truncated sequence takes only
// the bytes before the intruder. Encoded surrogates are passed on as they
// are, since pairs written that way are common in older files.
inline int32_t DecodeUtf8Char(const uint8_t* p, int32_t avail, char32_t& cp, bool& bad) {
    const uint8_t lead = p[0];
    bad = false;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    int32_t length;
    char32_t value;
    char32_t shortest;
    if (lead < 0xC0 || lead >= 0xFE) {
        cp = kReplacementChar;
        bad = true;
        return 1;
    } else if (lead < 0xE0) {
        length = 2, value = lead & 0x1F, shortest = 0x80;
    } else if (lead < 0xF0) {
        length = 3, value = lead & 0x0F, shortest = 0x800;
    } else if (lead < 0xF8) {
        length = 4, value = lead & 0x07, shortest = 0x10000;
    } else if (lead < 0xFC) {
        length = 5, value = lead & 0x03, shortest = 0x200000;
    } else {
        length = 6, value = lead & 0x01, shortest = 0x4000000;
    }
    for (int32_t i = 1; i < length; ++i) {
        if (i >= avail || (p[i] & 0xC0) != 0x80) {
            cp = kReplacementChar;
            bad = true;
            return i;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < shortest || value > 0x10FFFF) {
        cp = kReplacementChar;
        bad = true;
    } else {
        cp = value;
    }
    return length;
}

// Writes `cp` (at most U+10FFFF) as one or two UTF-16 units; answers the count.
inline int32_t PutUtf16(char32_t cp, char16_t* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// UTF-16 units that `n` bytes of UTF-8 decode to (never more than n).
int32_t Utf8ToUtf16Length(const uint8_t* bytes, int32_t n);

// Decodes n bytes into `out`, which must have room for n units; answers the
// units written. `invalid` (optional) is set when some sequence was bad.
int32_t Utf8ToUtf16(const uint8_t* bytes, int32_t n, char16_t* out, bool* invalid = nullptr);

// Bytes that `n` units encode to (never more than 3n). Lone surrogates
// count as U+FFFD.
int64_t Utf16ToUtf8Length(const char16_t* units, int32_t n);

// Encodes n units into `out`, which must have room for 3n bytes; answers the
// bytes written. A lone surrogate becomes U+FFFD and sets `invalid`.
int64_t Utf16ToUtf8(const char16_t* units, int32_t n, uint8_t* out, bool* invalid = nullptr);

}  // namespace platform
