/*
 * Converts text between code-page bytes and UTF-16 along one of two paths: built-in loops for a
 * few code pages, and iconv for those found by number in the name tables. Both public directions
 * check their arguments, settle empty input, map code page 0 to the ANSI one and then choose the
 * path. The built-in paths compute the size first and let Fits decide between a size answer, an
 * error and a write. The iconv path learns the size only by converting, so it runs the same loop
 * into a scratch area when there is no room. Descriptors are kept per thread, and RunIconv resets
 * one before each use.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/CodePageTable.h"
#include "platform/Utf8.h"

namespace platform {
namespace {

std::atomic<bool> gFallbackAvailable{true};

// Binary search, so the table must stay sorted by number. The result points into the table and
// needs no freeing; null means the number has no row.
const char* FindName(const CodePageName* table, size_t count, int32_t codePage) {
    const CodePageName* end = table + count;
    const CodePageName* it =
        std::lower_bound(table, end, codePage, [](const CodePageName& e, int32_t cp) { return e.codePage < cp; });
    return it != end && it->codePage == codePage ? it->iconvName : nullptr;
}

// iconv descriptors are costly to open and not safe to share between
// threads, so each thread keeps the ones it has opened for the run.
class IconvCache {
public:
    ~IconvCache() {
        for (const Entry& e : entries_) iconv_close(e.cd);
    }
    // Names are compared by pointer, not by text, which works because callers pass pointers from
    // the static tables. Equal names at different addresses would merely open a second descriptor.
    iconv_t Get(const char* name, bool decoding) {
        for (const Entry& e : entries_) {
            if (e.name == name && e.decoding == decoding) return e.cd;
        }
        // UTF-16LE is named with its byte order so that iconv neither writes nor expects a byte
        // order mark. This relies on char16_t being little-endian in memory.
        iconv_t cd = decoding ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        // A failed open is not stored, so the next call tries again.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        entries_.push_back({name, decoding, cd});
        return cd;
    }

private:
    struct Entry {
        const char* name;
        bool decoding;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

iconv_t OpenIconv(const char* name, bool decoding) {
    // The cache is destroyed with its thread, which closes the descriptors; a descriptor must not
    // be handed to another thread.
    thread_local IconvCache cache;
    return cache.Get(name, decoding);
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// Turns a computed size into the answer of the size convention. With needed 5, room 0 answers 5,
// room 4 answers 0 with kInsufficientBuffer, and room 8 answers 5. The first test comes before the
// room is looked at, so that a unit count above 1073741823, whose byte count would not fit an
// int32_t, is refused even in a size call.
CodecAnswer Fits(int64_t needed, int32_t room, int32_t unitSize) {
    if (needed > INT32_MAX / unitSize) return {0, CodecStatus::kInvalidParameter};
    if (room == 0) return {static_cast<int32_t>(needed), CodecStatus::kOk};
    if (needed > room) return {0, CodecStatus::kInsufficientBuffer};
    return {static_cast<int32_t>(needed), CodecStatus::kOk};
}

// Runs iconv over the whole input, substituting what it rejects, as the
// original platform did: a bad byte becomes U+FFFD and decoding goes on at the
// next byte; an unconvertible character becomes "?" (through the descriptor,
// so that shift states stay right). With no room, counts into a scratch area.
CodecAnswer RunIconv(iconv_t cd, bool decoding, const char* input, size_t inLeft, char* out, size_t room,
                     bool failOnBad, bool* usedDefault) {
    // The descriptor is reused, and an earlier call may have returned in the middle of the input,
    // so any shift state left over must be dropped first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool counting = room == 0;
    char scratch[4096];
    int64_t total = 0;
    char* o = nullptr;
    size_t oLeft = 0;
    // Sets where the next output goes. While counting, the scratch area is rewound and overwritten
    // each time, since only the lengths matter; otherwise writing resumes behind the bytes already
    // counted in total. It must run again after each change of total.
    auto window = [&] {
        if (counting) {
            o = scratch, oLeft = sizeof scratch;
        } else {
            o = out + total, oLeft = room - static_cast<size_t>(total);
        }
    };
    char* in = const_cast<char*>(input);  // iconv's signature; the input is not written
    bool substituted = false;
    for (;;) {
        window();
        char* start = o;
        // Even on an error iconv has moved in, inLeft, o and oLeft past what it converted, so the
        // good text before a bad spot is counted before the error is examined.
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        total += o - start;
        if (r != static_cast<size_t>(-1)) break;
        const int error = errno;
        if (error == E2BIG) {
            // While counting, a full scratch area only means another round for the remaining
            // input. If nothing was written, another round would do the same again without end, so
            // that case fails.
            if (counting && o != start) continue;
            return {0, CodecStatus::kInsufficientBuffer};
        }
        if (error != EILSEQ && error != EINVAL) return {0, CodecStatus::kInvalidParameter};
        // Text before the bad spot may already be in the caller's buffer here; only the count of 0
        // tells that it is not a result.
        if (failOnBad) return {0, CodecStatus::kNoTranslation};
        substituted = true;
        window();
        start = o;
        size_t skip;
        if (decoding) {
            if (oLeft < 2) return {0, CodecStatus::kInsufficientBuffer};
            const char16_t sub = kDefaultUnicodeChar;
            std::memcpy(o, &sub, 2);
            o += 2;
            // EINVAL means that the input ends inside a character, so the whole tail becomes one
            // U+FFFD. For EILSEQ a single byte is skipped, because the next one may start a good
            // character.
            skip = error == EINVAL ? inLeft : 1;
        } else {
            const char16_t question = kDefaultChar;
            char* q = reinterpret_cast<char*>(const_cast<char16_t*>(&question));
            size_t qLeft = 2;
            if (iconv(cd, &q, &qLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
                // A "?" that the target code page cannot take either ends the call, as there is no
                // further substitute.
                return {0, errno == E2BIG ? CodecStatus::kInsufficientBuffer : CodecStatus::kInvalidParameter};
            }
            char16_t units[2] = {0, 0};
            // Copied out because the byte pointer gives no promise of alignment; the zeroed second
            // unit keeps a two-byte tail from looking like a pair.
            std::memcpy(units, in, std::min<size_t>(inLeft, 4));
            // The units D83D DE00 are one character, so 4 bytes are skipped for one "?"; a D83D
            // followed by an ordinary letter skips 2 and keeps the letter.
            skip = inLeft >= 4 && IsHighSurrogate(units[0]) && IsLowSurrogate(units[1]) ? 4 : 2;
            if (error == EINVAL) skip = inLeft;
        }
        total += o - start;
        // Keeps inLeft, which is unsigned, from wrapping below zero when fewer bytes are left than
        // the skip.
        skip = std::min(skip, inLeft);
        in += skip;
        inLeft -= skip;
    }
    // Back to the initial shift state at the end of the text.
    window();
    char* start = o;
    // A null input makes iconv write what ends the text. ISO-2022-JP text that stops in Japanese
    // mode gets the three bytes ESC ( B here, and they count towards the size.
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) {
        return {0, CodecStatus::kInsufficientBuffer};
    }
    total += o - start;
    if (usedDefault) *usedDefault = substituted;
    // Answers in units (decoding) are kept below 2^30 so that callers can
    // double them into byte counts.
    const int32_t unitSize = decoding ? 2 : 1;
    // total is in bytes: 6 bytes of decoded output answer 3 units, while 6 bytes of encoded output
    // answer 6.
    if (total / unitSize > INT32_MAX / unitSize) return {0, CodecStatus::kInvalidParameter};
    return {static_cast<int32_t>(total / unitSize), CodecStatus::kOk};
}

CodecAnswer IconvBytesToUtf16(const char* name, uint32_t flags, const char* bytes, int32_t n, char16_t* out,
                              int32_t outUnits) {
    iconv_t cd = OpenIconv(name, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {0, CodecStatus::kInvalidParameter};
    // The room is given in bytes, two per unit, so 0 units stays 0 and selects counting.
    return RunIconv(cd, true, bytes, static_cast<size_t>(n), reinterpret_cast<char*>(out),
                    static_cast<size_t>(outUnits) * 2, (flags & kFailOnInvalidChars) != 0, nullptr);
}

// Each byte gives exactly one unit, so the size needed is n and no input counts as bad, which is
// why this path takes no flags.
CodecAnswer Cp1252ToUtf16(const uint8_t* bytes, int32_t n, char16_t* out, int32_t outUnits) {
    const CodecAnswer fit = Fits(n, outUnits, 2);
    if (outUnits == 0 || fit.status != CodecStatus::kOk) return fit;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        // The mask picks out 0x80-0x9F, the only range where the code page differs from Latin-1:
        // 0x80 becomes 0x20AC through the table, 0xE9 stays 0x00E9.
        out[i] = (b & 0xE0) == 0x80 ? kCp1252HighUnits[b - 0x80] : b;
    }
    return fit;
}

// The byte of a character in Windows-1252, or -1 when it has none.
int Cp1252ByteOf(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
    // The C1 range needs the search too: 0x0081 is found at index 1 and gives 0x81, but 0x0080 is
    // not in the table and gives -1.
    for (int i = 0; i < 32; ++i) {
        if (kCp1252HighUnits[i] == u) return 0x80 + i;
    }
    return -1;
}

CodecAnswer Utf16ToCp1252(const char16_t* units, int32_t n, char* out, int32_t outBytes, bool* usedDefault) {
    int32_t needed = 0;
    // Counts characters, not units, by the same pair rule as the writing loop below; the two must
    // agree or the writes could pass the checked room. "A", D83D, DE00, "B" are 4 units but need 3
    // bytes, "A?B".
    for (int32_t i = 0; i < n; ++i, ++needed) {
        if (IsHighSurrogate(units[i]) && i + 1 < n && IsLowSurrogate(units[i + 1])) ++i;
    }
    const CodecAnswer fit = Fits(needed, outBytes, 1);
    if (outBytes == 0 || fit.status != CodecStatus::kOk) return fit;
    bool substituted = false;
    int32_t w = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = units[i];
        int b = Cp1252ByteOf(u);
        if (b < 0) {
            // A pair stands for one character, so it gets one "?".
            if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(units[i + 1])) ++i;
            b = kDefaultChar;
            substituted = true;
        }
        out[w++] = static_cast<char>(b);
    }
    if (usedDefault) *usedDefault = substituted;
    return fit;
}

CodecAnswer Utf8BytesToUtf16(uint32_t flags, const uint8_t* bytes, int32_t n, char16_t* out, int32_t outUnits) {
    const bool mustCheck = (flags & kFailOnInvalidChars) != 0;
    // Relies on n bytes never decoding to more than n units (a four-byte sequence gives two), so
    // with that much room the separate length pass can be skipped.
    if (outUnits >= n && !mustCheck) return {Utf8ToUtf16(bytes, n, out), CodecStatus::kOk};
    const int32_t needed = Utf8ToUtf16Length(bytes, n);
    if (mustCheck) {
        // Decoded into a scratch area first, so a failing call writes nothing.
        std::vector<char16_t> scratch(static_cast<size_t>(n));
        bool invalid = false;
        Utf8ToUtf16(bytes, n, scratch.data(), &invalid);
        // Tested before the room, so a size call on bad input fails as well instead of answering a
        // size.
        if (invalid) return {0, CodecStatus::kNoTranslation};
        const CodecAnswer fit = Fits(needed, outUnits, 2);
        if (outUnits > 0 && fit.status == CodecStatus::kOk) std::copy_n(scratch.data(), needed, out);
        return fit;
    }
    const CodecAnswer fit = Fits(needed, outUnits, 2);
    if (outUnits > 0 && fit.status == CodecStatus::kOk) Utf8ToUtf16(bytes, n, out);
    return fit;
}

}  // namespace

CodecAnswer BytesToUtf16(int32_t codePage, uint32_t flags, const char* bytes, int32_t n, char16_t* out,
                         int32_t outUnits) {
    // A null pointer is accepted as long as its count is 0, which is what a size call passes for
    // the output.
    if (n < 0 || outUnits < 0 || (n > 0 && !bytes) || (outUnits > 0 && !out)) {
        return {0, CodecStatus::kInvalidParameter};
    }
    // Empty input is settled before the code page is looked at, so even an unknown code page
    // answers kOk here.
    if (n == 0) return {0, CodecStatus::kOk};
    if (codePage == kCodePageAnsi) codePage = kAnsiCodePage;
    const auto* u8 = reinterpret_cast<const uint8_t*>(bytes);
    switch (codePage) {
        case kCodePageWindowsLatin:
            return Cp1252ToUtf16(u8, n, out, outUnits);
        case kCodePageUtf8:
            return Utf8BytesToUtf16(flags, u8, n, out, outUnits);
        case kCodePageRaw7Bit: {
            const CodecAnswer fit = Fits(n, outUnits, 2);
            if (outUnits > 0 && fit.status == CodecStatus::kOk) {
                // The top bit is dropped, not reported: 0xC1 decodes as 0x41, "A".
                for (int32_t i = 0; i < n; ++i) out[i] = u8[i] & 0x7F;
            }
            return fit;
        }
        case kCodePageUtf16: {
            // An odd last byte is half a unit: substituted like any bad byte.
            const bool odd = (n & 1) != 0;
            if (odd && (flags & kFailOnInvalidChars)) return {0, CodecStatus::kNoTranslation};
            const int32_t whole = n / 2;
            // Five bytes are two whole units and a half, so they need 3 units, the last one
            // U+FFFD.
            const CodecAnswer fit = Fits(whole + (odd ? 1 : 0), outUnits, 2);
            if (outUnits > 0 && fit.status == CodecStatus::kOk) {
                std::memcpy(out, bytes, static_cast<size_t>(whole) * 2);
                if (odd) out[whole] = kDefaultUnicodeChar;
            }
            return fit;
        }
        default:
            break;
    }
    const char* name = FindName(kCodePageNames, kCodePageNameCount, codePage);
    // This status also tells a caller that FallbackBytesToUtf16 may still know the code page.
    if (!name) return {0, CodecStatus::kInvalidParameter};
    return IconvBytesToUtf16(name, flags, bytes, n, out, outUnits);
}

CodecAnswer Utf16ToBytes(int32_t codePage, uint32_t flags, const char16_t* units, int32_t n, char* out,
                         int32_t outBytes, bool* usedDefault) {
    (void)flags;
    // Cleared before any check, so error returns and empty input leave it false.
    if (usedDefault) *usedDefault = false;
    if (n < 0 || outBytes < 0 || (n > 0 && !units) || (outBytes > 0 && !out)) {
        return {0, CodecStatus::kInvalidParameter};
    }
    if (n == 0) return {0, CodecStatus::kOk};
    if (codePage == kCodePageAnsi) codePage = kAnsiCodePage;
    switch (codePage) {
        case kCodePageWindowsLatin:
            return Utf16ToCp1252(units, n, out, outBytes, usedDefault);
        case kCodePageUtf8: {
            // One unit takes at most 3 bytes, and a pair takes 4 for its two units, so 3n bytes
            // hold any result without a length pass. The product is 64-bit because it passes
            // INT32_MAX once n exceeds 715827882.
            if (outBytes >= static_cast<int64_t>(n) * 3) {
                return {static_cast<int32_t>(Utf16ToUtf8(units, n, reinterpret_cast<uint8_t*>(out))),
                        CodecStatus::kOk};
            }
            const CodecAnswer fit = Fits(Utf16ToUtf8Length(units, n), outBytes, 1);
            if (outBytes > 0 && fit.status == CodecStatus::kOk) Utf16ToUtf8(units, n, reinterpret_cast<uint8_t*>(out));
            return fit;
        }
        case kCodePageRaw7Bit: {
            const CodecAnswer fit = Fits(n, outBytes, 1);
            if (outBytes > 0 && fit.status == CodecStatus::kOk) {
                bool substituted = false;
                // Units are taken one by one, so a surrogate pair gives two "?" here, unlike in
                // Windows-1252, and the size is always n.
                for (int32_t i = 0; i < n; ++i) {
                    const bool plain = units[i] < 0x80;
                    substituted |= !plain;
                    out[i] = plain ? static_cast<char>(units[i]) : kDefaultChar;
                }
                if (usedDefault) *usedDefault = substituted;
            }
            return fit;
        }
        case kCodePageUtf16: {
            // Widened before doubling, so that Fits sees the true size and can refuse it.
            const CodecAnswer fit = Fits(static_cast<int64_t>(n) * 2, outBytes, 1);
            if (outBytes > 0 && fit.status == CodecStatus::kOk) std::memcpy(out, units, static_cast<size_t>(n) * 2);
            return fit;
        }
        default:
            break;
    }
    const char* name = FindName(kCodePageNames, kCodePageNameCount, codePage);
    if (!name) return {0, CodecStatus::kInvalidParameter};
    iconv_t cd = OpenIconv(name, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {0, CodecStatus::kInvalidParameter};
    return RunIconv(cd, false, reinterpret_cast<const char*>(units), static_cast<size_t>(n) * 2, out,
                    static_cast<size_t>(outBytes), false, usedDefault);
}

CodecAnswer FallbackBytesToUtf16(int32_t codePage, const char* bytes, int32_t n, char16_t* out, int32_t outUnits) {
    // Comes before the argument checks, so a missing converter is reported whatever was passed.
    if (!gFallbackAvailable.load(std::memory_order_acquire)) return {0, CodecStatus::kUnavailable};
    if (n < 0 || outUnits < 0 || (n > 0 && !bytes) || (outUnits > 0 && !out)) {
        return {0, CodecStatus::kInvalidParameter};
    }
    if (n == 0) return {0, CodecStatus::kOk};
    // The fallback table is asked first, then the main one, so 932 works here as well. Code page 0
    // is not mapped to the ANSI one, and the pages handled by built-in loops are in neither table,
    // so those answer kInvalidParameter.
    const char* name = FindName(kFallbackCodePageNames, kFallbackCodePageNameCount, codePage);
    if (!name) name = FindName(kCodePageNames, kCodePageNameCount, codePage);
    if (!name) return {0, CodecStatus::kInvalidParameter};
    return IconvBytesToUtf16(name, 0, bytes, n, out, outUnits);
}

void SetFallbackAvailableForTesting(bool available) { gFallbackAvailable.store(available, std::memory_order_release); }

const char* IconvNameOfCodePage(int32_t codePage, bool fallback) {
    return fallback ? FindName(kFallbackCodePageNames, kFallbackCodePageNameCount, codePage)
                    : FindName(kCodePageNames, kCodePageNameCount, codePage);
}

}  // namespace platform
