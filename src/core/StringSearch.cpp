// Comparing String ranges and finding, counting, splitting and replacing
// occurrences. Comparisons and searches decode one character at a time and
// allocate nothing; only Replace and CollapseBlanks build a new text.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/Stack.h"
#include "core/String.h"
#include "core/TextStepping.h"

namespace core {

namespace {

// The range of a text of bytes (any kind but UTF-16), clamped to the text,
// as CompareRanges reads it.
struct ByteRange {
    const uint8_t* bytes;
    int32_t pos;
    int32_t end;
    // Multibyte texts: a byte from 0x80 up may start a wider character.
    bool multibyte;

    explicit ByteRange(const String& s)
        : bytes(reinterpret_cast<const uint8_t*>(s.Buffer())),
          pos(std::max(s.RangeStart(), 0)),
          end(std::min(s.RangeEnd(), s.Buffer() ? s.Length() : 0)),
          multibyte(s.Kind() == kKindMultiByte) {}
};

// Answered by QuickCompare when a character takes more than one byte: the
// caller compares by CompareRanges instead.
constexpr int kNeedsDecoding = 2;

// What the reader of the second text answers past its end, and for a
// character of more than one byte.
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kWide = 0xFFFFFFFF;

// CompareRanges of the byte range a with a second text that `charAt` reads
// by index from bStart (bEmpty: it has no character there), inline: names
// are compared all the time, and they are ASCII.
template <typename CharAt>
int QuickCompare(ByteRange a, int32_t bStart, bool bEmpty, CharAt charAt, bool prefix, bool caseSensitive) {
    if (a.pos >= a.end) return bEmpty ? 0 : -1;
    if (bEmpty) return prefix ? 0 : 1;
    for (int32_t pb = bStart;; ++a.pos, ++pb) {
        uint32_t cb = charAt(pb);
        if (cb == kWide) return kNeedsDecoding;
        const bool aOut = a.pos >= a.end;
        const bool bOut = cb == kEnd;
        if (aOut && bOut) return 0;
        if (aOut) return prefix ? 1 : -1;
        if (bOut) return prefix ? 0 : 1;
        uint32_t ca = a.bytes[a.pos];
        if (a.multibyte && ca >= 0x80) return kNeedsDecoding;
        if (!caseSensitive) {
            ca = FoldAsciiCase(ca);
            cb = FoldAsciiCase(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

// Two texts of 16-bit units compared unit by unit: what CompareRanges does
// for them, without decoding through the general walk (sorting many paths
// compares long common prefixes).
int CompareUnits(const uint8_t* a, int32_t aLength, int32_t pa, int32_t aEnd, const uint8_t* b, int32_t bLength,
                 int32_t pb, int32_t bEnd, bool prefix, bool caseSensitive) {
    pa = std::max(pa, 0);
    pb = std::max(pb, 0);
    aEnd = std::min(aEnd, aLength);
    bEnd = std::min(bEnd, bLength);
    if (pa >= aEnd) return pb >= bEnd ? 0 : -1;
    if (pb >= bEnd) return prefix ? 0 : 1;
    for (;; pa += 2, pb += 2) {
        const bool aOut = pa >= aEnd || pa + 2 > aLength;
        const bool bOut = pb >= bEnd || pb + 2 > bLength;
        if (aOut && bOut) return 0;
        if (aOut) return prefix ? 1 : -1;
        if (bOut) return prefix ? 0 : 1;
        char16_t ua, ub;
        std::memcpy(&ua, a + pa, 2);
        std::memcpy(&ub, b + pb, 2);
        uint32_t ca = ua, cb = ub;
        if (!caseSensitive) {
            ca = FoldAsciiCase(ca);
            cb = FoldAsciiCase(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

}  // namespace

int String::Compare(const String& other, bool prefix, bool caseSensitive) const {
    if (&other == this) return 0;
    if (kind_ == other.kind_ && codePage_ == other.codePage_ && buffer_ && other.buffer_ &&
        kind_ >= kKindSingleByte && kind_ <= kKindMultiByte) {
        // The same bytes in the same encoding are the same text: sorted
        // links and anchors mostly name one file, by one long path.
        const int32_t aStart = ClampedStart(), aSize = ClampedEnd() - aStart;
        const int32_t bStart = other.ClampedStart(), bSize = other.ClampedEnd() - bStart;
        if (aSize == bSize && std::memcmp(buffer_ + aStart, other.buffer_ + bStart, size_t(aSize)) == 0) return 0;
    }
    if (kind_ == kKindUtf16 && other.kind_ == kKindUtf16) {
        const auto* a = reinterpret_cast<const uint8_t*>(Buffer());
        const auto* b = reinterpret_cast<const uint8_t*>(other.Buffer());
        const int32_t aLength = a ? Length() : 0;
        const int32_t bLength = b ? other.Length() : 0;
        int32_t pa = std::max(rangeStart_, 0);
        int32_t pb = std::max(other.rangeStart_, 0);
        const int32_t aEnd = std::min(rangeEnd_, aLength);
        const int32_t bEnd = std::min(other.rangeEnd_, bLength);
        // Units equal byte for byte compare equal: skip them, leaving at
        // least one whole unit of each text for the comparison proper.
        if (a && b && aEnd - pa >= 4 && bEnd - pb >= 4) {
            const int32_t room = std::min(aEnd - pa, bEnd - pb) / 2 * 2 - 2;
            int32_t same = 0;
            while (same + 8 <= room && std::memcmp(a + pa + same, b + pb + same, 8) == 0) same += 8;
            while (same + 2 <= room && a[pa + same] == b[pb + same] && a[pa + same + 1] == b[pb + same + 1]) same += 2;
            pa += same;
            pb += same;
        }
        return CompareUnits(a, aLength, pa, rangeEnd_, b, bLength, pb, other.rangeEnd_, prefix, caseSensitive);
    }
    if (kind_ != kKindUtf16 && other.kind_ != kKindUtf16) {
        const ByteRange b(other);
        const int quick = QuickCompare(
            ByteRange(*this), b.pos, b.pos >= b.end,
            [&b](int32_t p) -> uint32_t {
                if (p >= b.end) return kEnd;
                const uint8_t byte = b.bytes[p];
                return b.multibyte && byte >= 0x80 ? kWide : byte;
            },
            prefix, caseSensitive);
        if (quick != kNeedsDecoding) return quick;
    }
    return CompareRanges(ViewOf(*this), rangeStart_, rangeEnd_, ViewOf(other), other.rangeStart_, other.rangeEnd_,
                         prefix, caseSensitive);
}

int CompareNoCase(const String& s, const char16_t* literal, bool prefix) {
    if (literal && s.Kind() != kKindUtf16) {
        const int quick = QuickCompare(
            ByteRange(s), 0, literal[0] == 0, [literal](int32_t k) -> uint32_t { return literal[k] ? literal[k] : kEnd; }, prefix,
            false);
        if (quick != kNeedsDecoding) return quick;
    }
    const EncodedView lit = ViewOfUtf16(literal);
    return CompareRanges(ViewOf(s), s.RangeStart(), s.RangeEnd(), lit, 0, lit.length, prefix, false);
}

int CompareNoCase(const char16_t* literal, const String& s, bool prefix) { return CompareNoCase(s, literal, prefix); }

bool HoldsWordNoCase(const String& text, const char16_t* word) {
    String words(text);
    words.SetSilent(true);
    if (!words.ToUtf16() || !words.Buffer()) return false;
    const std::u16string_view units(words.Units(), size_t(words.Length() / 2));
    const std::u16string_view wanted(word);
    size_t at = 0;
    while (at < units.size()) {
        while (at < units.size() && IsBlankChar(units[at])) ++at;
        size_t end = at;
        while (end < units.size() && !IsBlankChar(units[end])) ++end;
        if (end - at == wanted.size() &&
            std::equal(wanted.begin(), wanted.end(), units.begin() + at,
                       [](char16_t a, char16_t b) { return FoldAsciiCase(a) == FoldAsciiCase(b); })) {
            return true;
        }
        at = end;
    }
    return false;
}

void CollapseBlanks(String& text) {
    text.ToUtf16();
    const std::u16string_view units(text.Units() ? text.Units() : u"", size_t(text.Length() / 2));
    std::u16string collapsed;
    collapsed.reserve(units.size());
    for (const char16_t c : units) {
        if (IsBlankChar(c)) {
            if (!collapsed.empty() && collapsed.back() != u' ') collapsed += u' ';
        } else {
            collapsed += c;
        }
    }
    if (!collapsed.empty() && collapsed.back() == u' ') collapsed.pop_back();
    text = String(collapsed.c_str());
    text.SelectAll();
}

bool String::EqualsNoCase(const char16_t* literal) const {
    // Names are asked about one literal after another: an ASCII literal is
    // answered here. A text equal to it holds only ASCII characters, one
    // unit each (no character of another code can fold to ASCII), so the
    // units are compared directly.
    if (literal && buffer_ && kind_ >= kKindSingleByte && kind_ <= kKindMultiByte) {
        const int32_t start = rangeStart_ < 0 ? 0 : rangeStart_ > length_ ? length_ : rangeStart_;
        const int32_t end = rangeEnd_ < start ? start : rangeEnd_ > length_ ? length_ : rangeEnd_;
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_) + start;
        const int32_t n = end - start;
        if (kind_ != kKindUtf16) {
            int32_t i = 0;
            for (; i < n; ++i) {
                const char16_t l = literal[i];
                if (l == 0 || l >= 0x80) break;
                if (FoldAsciiCase(bytes[i]) != FoldAsciiCase(l)) return false;
            }
            if (i == n && literal[i] == 0) return true;
            if (i == n && literal[i] < 0x80) return false;  // the text is shorter
            if (i < n && literal[i] == 0) return false;     // the text is longer
        } else if (n % 2 == 0) {
            int32_t i = 0;
            for (; i < n / 2; ++i) {
                const char16_t l = literal[i];
                if (l == 0 || l >= 0x80) break;
                if (FoldAsciiCase(uint32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8))) != FoldAsciiCase(l)) return false;
            }
            if (i == n / 2 && literal[i] == 0) return true;
            if (i == n / 2 && literal[i] < 0x80) return false;
            if (i < n / 2 && literal[i] == 0) return false;
        }
    }
    return CompareNoCase(*this, literal, false) == 0;
}

bool String::StartsWithNoCase(const char16_t* literal) const { return CompareNoCase(*this, literal, true) == 0; }

int32_t String::CommonPrefixLength(const String& other) const {
    const EncodedView a = ViewOf(*this);
    const EncodedView b = ViewOf(other);
    int32_t pa = std::max(rangeStart_, 0);
    int32_t pb = std::max(other.rangeStart_, 0);
    const int32_t aEnd = std::min(rangeEnd_, a.length);
    const int32_t bEnd = std::min(other.rangeEnd_, b.length);
    int32_t count = 0;
    while (pa < aEnd && pb < bEnd && HasCharAt(a, pa) && HasCharAt(b, pb)) {
        const int32_t wa = CharWidthAt(a, pa);
        const int32_t wb = CharWidthAt(b, pb);
        if (DecodeCharAt(a, pa, wa) != DecodeCharAt(b, pb, wb)) break;
        ++count;
        pa += wa;
        pb += wb;
    }
    return count;
}

bool String::Find(const String& pattern, bool caseSensitive) {
    if (status_.lastError != 0 || pattern.status_.lastError != 0) return false;
    const int32_t from = std::max(cursor_, 0);
    int32_t start = 0;
    int32_t end = 0;
    if (FindOccurrence(ViewOf(*this), from, ViewOf(pattern), pattern.rangeStart_, pattern.rangeEnd_, caseSensitive,
                       start, end)) {
        rangeStart_ = start;
        rangeEnd_ = end;
        if (status_.lastWarning == kEndOfTextWarning) status_.lastWarning = 0;
        return true;
    }
    rangeStart_ = from;
    rangeEnd_ = from;
    ReportWarning(kEndOfTextWarning, status_);
    return false;
}

int32_t String::CountOccurrences(const String& pattern, bool caseSensitive) const {
    if (status_.lastError != 0 || pattern.status_.lastError != 0) return 0;
    const EncodedView text = ViewOf(*this);
    const EncodedView pat = ViewOf(pattern);
    int32_t count = 0;
    int32_t start = 0;
    int32_t end = std::max(cursor_, 0);
    while (FindOccurrence(text, end, pat, pattern.rangeStart_, pattern.rangeEnd_, caseSensitive, start, end)) ++count;
    return count;
}

void String::Split(const String& separator, Stack<String>& pieces) const {
    pieces.Reset();
    auto push = [this, &pieces](int32_t start, int32_t end) {
        String piece;
        piece.kind_ = kind_;
        piece.codePage_ = codePage_;
        piece.wipe_ = wipe_;
        piece.sourceNameSlot_ = sourceNameSlot_;
        piece.status_.silent = status_.silent;
        piece.AppendRaw(buffer_ + start, end - start);
        piece.SelectAll();
        pieces.Push(piece);
    };
    const int32_t rangeStart = buffer_ ? ClampedStart() : 0;
    const int32_t rangeEnd = buffer_ ? ClampedEnd() : 0;
    const bool searchable = status_.lastError == 0 && separator.status_.lastError == 0;
    const EncodedView text = ViewOf(*this);
    const EncodedView sep = ViewOf(separator);
    int32_t pieceStart = rangeStart;
    int32_t start = 0;
    int32_t end = 0;
    while (searchable && FindOccurrence(text, pieceStart, sep, separator.rangeStart_, separator.rangeEnd_, true, start,
                                        end) &&
           end <= rangeEnd) {
        push(pieceStart, start);
        pieceStart = end;
    }
    push(pieceStart, rangeEnd);
}

int32_t String::Replace(const String& pattern, const String& replacement, int32_t maxCount) {
    const int32_t rangeStart = ClampedStart();
    const int32_t rangeEnd = ClampedEnd();
    if (!buffer_ || rangeStart >= rangeEnd || maxCount == 0) return 0;
    const EncodedView pat = ViewOf(pattern);
    if (std::max(pattern.rangeStart_, 0) >= std::min(pattern.rangeEnd_, pat.length)) return 0;

    String fresh;
    fresh.kind_ = kind_;
    fresh.codePage_ = codePage_;
    fresh.wipe_ = wipe_;
    fresh.status_.silent = status_.silent;
    fresh.ReserveBytes(length_);
    fresh.AppendRaw(buffer_, rangeStart);

    // The pattern and the replacement may be this String itself: nothing
    // here is changed until the new text is complete.
    const EncodedView text = ViewOf(*this);
    int32_t count = 0;
    int32_t pos = rangeStart;
    while (pos < rangeEnd && HasCharAt(text, pos) && fresh.status_.lastError == 0) {
        int32_t stop = pos;
        if (CompareRanges(text, pos, rangeEnd, pat, pattern.rangeStart_, pattern.rangeEnd_, true, false, &stop) == 0) {
            // Skip what the pattern matched in this text, which is not the
            // pattern's own byte length when the encodings differ.
            fresh.Append(replacement);
            pos = stop;
            if (++count == maxCount) break;
            continue;
        }
        // Copy the character's bytes as they are, so nothing is re-encoded.
        const int32_t width = CharWidthAt(text, pos);
        fresh.AppendRaw(buffer_ + pos, width);
        pos += width;
    }
    fresh.AppendRaw(buffer_ + pos, length_ - pos);
    if (fresh.status_.lastError != 0) {
        // Already reported on the new text; the old text stays.
        status_.lastError = fresh.status_.lastError;
        return 0;
    }

    const int32_t delta = fresh.length_ - length_;
    const uint8_t combinedWipe = static_cast<uint8_t>(wipe_ | replacement.wipe_ | fresh.wipe_);
    std::swap(buffer_, fresh.buffer_);
    std::swap(capacity_, fresh.capacity_);
    std::swap(length_, fresh.length_);
    fresh.wipe_ = wipe_;  // the old buffer leaves with `fresh`, wiped when it was flagged
    wipe_ = combinedWipe;
    rangeStart_ = rangeStart;
    rangeEnd_ = rangeEnd + delta;
    if (cursor_ >= rangeEnd) {
        cursor_ += delta;
    } else if (cursor_ >= rangeStart) {
        cursor_ = rangeStart;
    }
    step_ = 0;
    ClearErrors();
    return count;
}

bool String::IsBlank() const {
    const EncodedView text = ViewOf(*this);
    const int32_t end = std::min(rangeEnd_, text.length);
    for (int32_t pos = std::max(rangeStart_, 0); pos < end && HasCharAt(text, pos);) {
        const int32_t width = CharWidthAt(text, pos);
        if (!IsBlankChar(DecodeCharAt(text, pos, width))) return false;
        pos += width;
    }
    return true;
}

void String::SelectTrimmed() {
    const EncodedView text = ViewOf(*this);
    int32_t first = -1;
    int32_t last = 0;
    for (int32_t pos = std::max(cursor_, 0); HasCharAt(text, pos);) {
        const int32_t width = CharWidthAt(text, pos);
        if (!IsBlankChar(DecodeCharAt(text, pos, width))) {
            if (first < 0) first = pos;
            last = pos + width;
        }
        pos += width;
    }
    rangeStart_ = first < 0 ? 0 : first;
    rangeEnd_ = first < 0 ? 0 : last;
}

}  // namespace core
