/*
 * Reads, compares and searches text in single-byte, UTF-16 and multibyte encodings through
 * EncodedView, a borrowed pointer with a byte length, a kind and a code page. Widths and values
 * come from CharWidthAt and DecodeCharAt, or from ReadCharAt, which joins them; the other
 * functions walk forward by those widths. Positions are byte offsets that must lie on the first
 * byte of a character. The readers do not check for the end, so loops ask HasCharAt first. A view
 * is valid only while the buffer behind it stays in place.
 */
#include "core/TextStepping.h"

#include <algorithm>
#include <cstring>

#include "core/Encoding.h"
#include "core/String.h"

namespace core {

EncodedView ViewOf(const String& s) {
    EncodedView v;
    v.bytes = reinterpret_cast<const uint8_t*>(s.Buffer());
    // A missing buffer gives length 0 whatever Length() reports, so callers' bounds close before a
    // byte is read.
    v.length = s.Buffer() ? s.Length() : 0;
    v.kind = s.Kind();
    v.codePage = s.CodePage();
    return v;
}

EncodedView ViewOfUtf16(const char16_t* text) {
    EncodedView v;
    v.kind = kKindUtf16;
    v.codePage = kCodePageUtf16;
    if (!text) return v;
    int32_t n = 0;
    while (text[n]) ++n;
    v.bytes = reinterpret_cast<const uint8_t*>(text);
    // Lengths are in bytes: u"abc" gives n = 3 and length 6, without the terminating zero.
    v.length = n * 2;
    return v;
}

// Gives the number of bytes that follow `lead` in its character, or -1 for a code page without a
// rule here. In 932, lead 0x83 gives 1, while 0xB1 lies between the two lead ranges and gives 0.
int32_t LeadTrailCount(int32_t codePage, uint8_t lead) {
    switch (codePage) {
        case -1:
            return 0;
        case 932:
            return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 1 : 0;
        case 936:
            return lead >= 0xA1 && lead <= 0xFE ? 1 : 0;
        case 949:
        case 950:
            return lead >= 0x81 && lead <= 0xFE ? 1 : 0;
        case 51932:
            if (lead == 0x8F) return 2;
            return lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE) ? 1 : 0;
        case kCodePageUtf8:
            return Utf8SequenceLength(lead) - 1;
        default:
            return -1;
    }
}

int32_t CharWidthAt(const EncodedView& text, int32_t pos) {
    if (text.kind == kKindUtf16) return 2;
    if (text.kind != kKindMultiByte) return 1;
    // An unlisted code page answers -1; raised to 0 it yields width 1, so a walk still advances.
    const int32_t trail = std::max(0, LeadTrailCount(text.codePage, text.bytes[pos]));
    // Cuts a character that the end of the text interrupts: a three-byte lead at position 9 of 10
    // bytes gets width 1, and the decoder reads nothing beyond the buffer.
    return std::min(trail + 1, text.length - pos);
}

// `width` must come from CharWidthAt for the same position, since it bounds the bytes read in a
// multibyte text.
uint32_t DecodeCharAt(const EncodedView& text, int32_t pos, int32_t width) {
    const uint8_t* p = text.bytes + pos;
    if (text.kind == kKindUtf16) {
        char16_t unit;
        // Copied rather than read through a char16_t pointer, because a byte position need not be
        // aligned for one.
        std::memcpy(&unit, p, 2);
        return unit;
    }
    if (text.kind != kKindMultiByte || p[0] < 0x80) return p[0];
    if (text.codePage == kCodePageUtf8) {
        uint32_t cp = 0;
        DecodeUtf8Sequence(width, p, cp);
        // A stray continuation byte decodes as 0, which would read as the
        // end of the text to every caller.
        return cp == 0 ? 0xFFFD : cp;
    }
    if (width <= 1) return p[0];
    uint32_t value = 0;
    // Joins the bytes into the code page's own code, not a Unicode value: 0x82 0xA0 in 932 becomes
    // 0x82A0. Such values are comparable only with text of the same code page.
    for (int32_t i = 0; i < width; ++i) value = value << 8 | p[i];
    return value;
}

namespace {

// CharWidthAt and DecodeCharAt together, with the common characters read
// inline: a byte, a UTF-16 unit, or an ASCII byte, which is one character
// in every multibyte code page.
inline uint32_t ReadCharAt(const EncodedView& text, int32_t pos, int32_t& width) {
    const uint8_t* p = text.bytes + pos;
    if (text.kind == kKindUtf16) {
        width = 2;
        char16_t unit;
        std::memcpy(&unit, p, 2);
        return unit;
    }
    if (text.kind != kKindMultiByte || p[0] < 0x80) {
        width = 1;
        return p[0];
    }
    width = CharWidthAt(text, pos);
    return DecodeCharAt(text, pos, width);
}

// The first position from pos on where a character `c` starts: a UTF-16
// unit, a byte of a single-byte text, or (c below 0x80) an ASCII byte of a
// multibyte text, where only ASCII bytes start ASCII characters. Characters
// are stepped over as CharWidthAt steps.
int32_t NextStartOf(const EncodedView& text, int32_t pos, uint32_t c) {
    if (text.kind == kKindUtf16) {
        for (; HasCharAt(text, pos); pos += 2) {
            char16_t unit;
            std::memcpy(&unit, text.bytes + pos, 2);
            if (unit == c) break;
        }
        return pos;
    }
    const bool multiByte = text.kind == kKindMultiByte;
    while (HasCharAt(text, pos)) {
        const uint8_t b = text.bytes[pos];
        if (b == c) break;
        // A trail byte can look like ASCII. In 932 the character 0x95 0x5C ends in the byte of
        // '\\', so stepping one byte would find a backslash that is not there.
        pos += multiByte && b >= 0x80 ? CharWidthAt(text, pos) : 1;
    }
    return pos;
}

}  // namespace

// Returns 0 for a match and otherwise a negative or positive order. With `prefix`, it is enough
// that b's range begins a's: "abcd" against "abc" gives 0 and stop 3, but 1 without `prefix`.
// After a mismatch, `aStop` receives the start of the differing character in a.
int CompareRanges(const EncodedView& a, int32_t aStart, int32_t aEnd, const EncodedView& b, int32_t bStart,
                  int32_t bEnd, bool prefix, bool caseSensitive, int32_t* aStop) {
    aStart = std::max(aStart, 0);
    bStart = std::max(bStart, 0);
    // Clamping lets callers pass an end beyond the text.
    aEnd = std::min(aEnd, a.length);
    bEnd = std::min(bEnd, b.length);
    int32_t pa = aStart;
    int32_t pb = bStart;
    int result = 0;
    if (pa >= aEnd) {
        result = pb >= bEnd ? 0 : -1;
    } else if (pb >= bEnd) {
        result = prefix ? 0 : 1;
    } else {
        for (;;) {
            const bool aOut = pa >= aEnd || !HasCharAt(a, pa);
            const bool bOut = pb >= bEnd || !HasCharAt(b, pb);
            if (aOut && bOut) break;
            if (aOut) {
                result = prefix ? 1 : -1;
                break;
            }
            if (bOut) {
                result = prefix ? 0 : 1;
                break;
            }
            int32_t wa = 0;
            int32_t wb = 0;
            uint32_t ca = ReadCharAt(a, pa, wa);
            uint32_t cb = ReadCharAt(b, pb, wb);
            if (!caseSensitive) {
                ca = FoldAsciiCase(ca);
                cb = FoldAsciiCase(cb);
            }
            if (ca != cb) {
                result = ca < cb ? -1 : 1;
                break;
            }
            // Each side moves by its own width, so the encodings may differ: for "ab" in UTF-16
            // against single-byte "ab", pa moves by 2 while pb moves by 1. Equality is judged on
            // the decoded values.
            pa += wa;
            pb += wb;
        }
    }
    if (aStop) *aStop = pa;
    return result;
}

bool FindOccurrence(const EncodedView& text, int32_t from, const EncodedView& pattern, int32_t pStart, int32_t pEnd,
                    bool caseSensitive, int32_t& start, int32_t& end) {
    // An empty pattern is refused here, because CompareRanges would accept it as a prefix at the
    // first position tried.
    if (std::max(pStart, 0) >= std::min(pEnd, pattern.length)) return false;
    // Case-sensitive, only a character equal to the pattern's first can
    // start a match: the others are passed over without a comparison each.
    int32_t firstWidth = 0;
    // Ignoring case, a match may begin with a character other than the pattern's first, so the
    // shortcut would miss it.
    const bool firstIn = caseSensitive && HasCharAt(pattern, std::max(pStart, 0));
    const uint32_t first = firstIn ? ReadCharAt(pattern, std::max(pStart, 0), firstWidth) : 0;
    // NextStartOf tests one unit or one byte, so the shortcut needs a first character that fits in
    // it. In multibyte text that means ASCII; a first character such as 0x82A0 is compared at each
    // position instead.
    const bool passOver = firstIn && first < (text.kind == kKindUtf16      ? 0x10000u
                                              : text.kind == kKindMultiByte ? 0x80u
                                                                            : 0x100u);
    // Advancing by whole characters keeps a match from starting on a trail byte, provided `from`
    // is itself on a character start.
    for (int32_t pos = std::max(from, 0); HasCharAt(text, pos); pos += CharWidthAt(text, pos)) {
        if (passOver) {
            pos = NextStartOf(text, pos, first);
            if (!HasCharAt(text, pos)) break;
        }
        int32_t stop = pos;
        if (CompareRanges(text, pos, text.length, pattern, pStart, pEnd, true, caseSensitive, &stop) == 0) {
            start = pos;
            // The end comes from the text, not from the pattern's length: single-byte "ab" found
            // at 4 in UTF-16 text gives 4..8.
            end = stop;
            return true;
        }
    }
    return false;
}

// Appends the String's current range to `key` without clearing it or adding a separator, so "ab"
// then "c" builds the same key as "a" then "bc".
void AppendFoldedKey(const String& s, std::string& key) {
    const EncodedView view = ViewOf(s);
    const int32_t end = std::min(s.RangeEnd(), view.length);
    for (int32_t pos = std::max(s.RangeStart(), 0); pos < end && HasCharAt(view, pos);) {
        const int32_t width = CharWidthAt(view, pos);
        const uint32_t c = FoldAsciiCase(DecodeCharAt(view, pos, width));
        if (c < 0x80) {
            key.push_back(char(c));
        } else {
            // The marker 0xFF cannot be one of the ASCII bytes stored above, so the two forms stay
            // distinct. Four bytes follow, highest first: 0xE9 becomes FF 00 00 00 E9, the same
            // from single-byte as from UTF-16 text.
            key.push_back(char(0xFF));
            for (int shift = 24; shift >= 0; shift -= 8) key.push_back(char(uint8_t(c >> shift)));
        }
        pos += width;
    }
}

}  // namespace core
