/*
 * Converts text between UTF-8 and UTF-16, with a counting function and a writing function for each
 * direction. The decoding pair and the encoder test a whole 64-bit word for ASCII first and fall
 * back to single characters. The writers do not check the room in the output, so a counting
 * function must agree exactly with its writer: callers may size a buffer by one and fill it with
 * the other.
 */
#include "platform/Utf8.h"

#include <cstring>

namespace platform {
namespace {

// The top bit of each of eight bytes; a word with none of them set is eight ASCII characters, in
// either byte order.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Copies instead of casting, since the pointer may have any alignment. The caller makes sure that
// eight bytes can be read.
inline uint64_t Load8(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline uint64_t Load4Units(const char16_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

}  // namespace

int32_t Utf8ToUtf16Length(const uint8_t* bytes, int32_t n) {
    int32_t units = 0;
    int32_t i = 0;
    while (i < n) {
        if (i + 8 <= n && (Load8(bytes + i) & kHighBits) == 0) {
            i += 8;
            units += 8;
            continue;
        }
        if (bytes[i] < 0x80) {
            ++i;
            ++units;
            continue;
        }
        char32_t cp;
        bool bad;
        i += DecodeUtf8Char(bytes + i, n - i, cp, bad);
        // U+1F600 (F0 9F 98 80) counts two units, a surrogate pair; a malformed sequence comes
        // back as U+FFFD and counts one.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

int32_t Utf8ToUtf16(const uint8_t* bytes, int32_t n, char16_t* out, bool* invalid) {
    char16_t* const start = out;
    bool anyBad = false;
    int32_t i = 0;
    while (i < n) {
        // Runs of ASCII, the bulk of markup, go eight bytes at a time.
        if (i + 8 <= n && (Load8(bytes + i) & kHighBits) == 0) {
            for (int k = 0; k < 8; ++k) out[k] = bytes[i + k];
            out += 8;
            i += 8;
            continue;
        }
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            *out++ = lead;
            ++i;
            continue;
        }
        // The common two- and three-byte forms, checked inline.
        if (lead >= 0xC2 && lead < 0xE0 && i + 1 < n && (bytes[i + 1] & 0xC0) == 0x80) {
            *out++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if (lead >= 0xE0 && lead < 0xF0 && i + 2 < n && (bytes[i + 1] & 0xC0) == 0x80 &&
            (bytes[i + 2] & 0xC0) == 0x80) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
            const char32_t cp = ((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            // A smaller value is a non-shortest form such as E0 80 80, which is left to
            // DecodeUtf8Char to reject. Encoded surrogates pass here, as they do there.
            if (cp >= 0x800) {
                *out++ = static_cast<char16_t>(cp);
                i += 3;
                continue;
            }
        }
        char32_t cp;
        bool bad;
        // Takes what the inline forms turned down: four-byte and longer leads, stray or missing
        // continuation bytes, non-shortest forms.
        i += DecodeUtf8Char(bytes + i, n - i, cp, bad);
        anyBad |= bad;
        out += PutUtf16(cp, out);
    }
    if (invalid) *invalid = anyBad;
    return static_cast<int32_t>(out - start);
}

int64_t Utf16ToUtf8Length(const char16_t* units, int32_t n) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            bytes += 4;
            ++i;
        } else {
            // Lone surrogates land here too: U+FFFD also takes three bytes.
            bytes += 3;
        }
    }
    return bytes;
}

int64_t Utf16ToUtf8(const char16_t* units, int32_t n, uint8_t* out, bool* invalid) {
    uint8_t* const start = out;
    bool anyBad = false;
    int32_t i = 0;
    while (i < n) {
        // Each 0xFF80 covers the bits of one unit that ASCII leaves clear, so zero means four
        // units below 0x80.
        if (i + 4 <= n && (Load4Units(units + i) & 0xFF80FF80FF80FF80ull) == 0) {
            out[0] = static_cast<uint8_t>(units[i]);
            out[1] = static_cast<uint8_t>(units[i + 1]);
            out[2] = static_cast<uint8_t>(units[i + 2]);
            out[3] = static_cast<uint8_t>(units[i + 3]);
            out += 4;
            i += 4;
            continue;
        }
        char32_t cp = units[i++];
        if (cp < 0x80) {
            *out++ = static_cast<uint8_t>(cp);
            continue;
        }
        if (cp < 0x800) {
            out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
            out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            out += 2;
            continue;
        }
        if (cp >= 0xD800 && cp < 0xE000) {
            if (cp < 0xDC00 && i < n && units[i] >= 0xDC00 && units[i] < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the low half is consumed
                // here.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i++] - 0xDC00);
                out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
                out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
                out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
                out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                out += 4;
                continue;
            }
            // A half without its partner goes on into the three-byte form below and comes out as
            // EF BF BD.
            cp = kReplacementChar;
            anyBad = true;
        }
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        out += 3;
    }
    if (invalid) *invalid = anyBad;
    return out - start;
}

}  // namespace platform
