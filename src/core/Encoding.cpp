/*
 * Converts text between UTF-16, UTF-8 and other code pages, and checks, mends, decodes and encodes
 * single UTF-8 sequences. The two main converters, MultiByteToWide and WideToMultiByte, return
 * true when the text was not converted and use capacity both ways: the room in bytes on entry, the
 * bytes written or asked for on return. A caller can therefore ask with no room, allocate, and
 * call again. Raw and UTF-8 input have their own paths, while other code pages go to the platform
 * layer; text going out to those has missing characters respelled from the entity table where
 * possible.
 */
#include "core/Encoding.h"

#include "core/CharTables.h"
#include "core/CharacterEntities.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/CodePage.h"
#include "platform/CodePageTable.h"
#include "platform/Utf8.h"

namespace core {

// A code page that is not listed counts as single-byte, so a new multi-byte one must be added
// here.
int32_t CodePageKind(int32_t codePage) {
    switch (codePage) {
        case 932:
        case 936:
        case 949:
        case 950:
        case 50220:
        case 51932:
        case 52936:
        case 65000:
        case kCodePageUtf8:
            return kKindMultiByte;
        case kCodePageUtf16:
            return kKindUtf16;
        case kCodePageUnset:
            return kKindNone;
        default:
            return kKindSingleByte;
    }
}

int32_t MaxBytesPerChar(int32_t codePage) {
    switch (codePage) {
        case 932:
        case 936:
        case 950:
            return 2;
        case kCodePageUtf8:
            return 4;
        default:
            return 1;
    }
}

// Packs the number of trail bytes into two bits per byte value, four values to an entry. For 0x8F
// and a count of 2, the entry is 0x23 and the shift 6, which sets 0x80. The old bits are cleared
// first, so a later range overrides an earlier one, and count must be 0 to 3.
void LeadByteTable::SetRange(int first, int last, int count) {
    for (int b = first; b <= last; ++b) {
        counts_[b >> 2] = static_cast<uint8_t>((counts_[b >> 2] & ~(3 << ((b & 3) * 2))) | (count << ((b & 3) * 2)));
    }
}

void LeadByteTable::Init(int32_t codePage) {
    codePage_ = codePage;
    // Clearing first lets the table be set up again for another code page, and leaves 0 trail
    // bytes for every value that no range below covers.
    std::memset(counts_, 0, sizeof counts_);
    switch (codePage) {
        case 932:
            SetRange(0x81, 0x9F, 1);
            SetRange(0xE0, 0xFC, 1);
            break;
        case 936:
            SetRange(0xA1, 0xFE, 1);
            break;
        case 949:
        case 950:
            SetRange(0x81, 0xFE, 1);
            break;
        case 51932:
            SetRange(0xA1, 0xFE, 1);
            SetRange(0x8E, 0x8E, 1);
            SetRange(0x8F, 0x8F, 2);
            break;
        case kCodePageUtf8:
            SetRange(0xC0, 0xDF, 1);
            SetRange(0xE0, 0xEF, 2);
            SetRange(0xF0, 0xFF, 3);
            break;
        default:
            break;
    }
}

namespace {

bool Failed(platform::CodecStatus status) { return status != platform::CodecStatus::kOk; }

// A Unicode character as its Windows-1252 byte or nearest character; the
// bullet stands for what has neither (and for anything above the BMP).
uint8_t Cp1252ByteOrBullet(char32_t cp) {
    // Has to come before the cast, which would drop the high bits and turn U+10041 into "A".
    if (cp > 0xFFFF) return 0x95;
    return UnicodeToCp1252Nearest(static_cast<char16_t>(cp));
}

}  // namespace

bool MultiByteToWide(int32_t n, const char* bytes, int32_t codePage, char16_t* destination, int32_t& capacity) {
    if (n <= 0) {
        capacity = 0;
        return false;
    }
    if (codePage == kCodePageRaw || codePage == kCodePageUtf8) {
        // Twice n would overflow below, so the text is refused with a capacity of 0.
        if (n > INT32_MAX / 2) {
            capacity = 0;
            return true;
        }
        // One unit per input byte is always enough: a three-byte character gives one unit and a
        // four-byte one a surrogate pair. Five bytes thus ask for a capacity of 10, without
        // counting the characters first.
        if (capacity / 2 < n) {
            capacity = 2 * n;
            return true;
        }
        if (codePage == kCodePageRaw) {
            // Raw text keeps only seven bits of each byte, so 0xC1 becomes 0x41.
            for (int32_t i = 0; i < n; ++i) destination[i] = static_cast<char16_t>(bytes[i] & 0x7F);
            capacity = 2 * n;
        } else {
            capacity = ConvertUtf8ToCodePage(capacity, bytes, n, kCodePageUtf16, reinterpret_cast<char*>(destination));
        }
        return false;
    }
    const int32_t room = capacity / 2;
    // Starting as "insufficient buffer" sends a call without room straight to the size query
    // below.
    platform::CodecAnswer answer{0, platform::CodecStatus::kInsufficientBuffer};
    if (room > 0) {
        answer = platform::BytesToUtf16(codePage, platform::kPrecomposed, bytes, n, destination, room);
        if (!Failed(answer.status)) {
            capacity = 2 * answer.count;
            return false;
        }
    }
    if (answer.status == platform::CodecStatus::kInsufficientBuffer) {
        answer = platform::BytesToUtf16(codePage, platform::kPrecomposed, bytes, n, nullptr, 0);
        if (!Failed(answer.status)) {
            // Capacity is only ever raised here, to the size the next call needs; the return value
            // still says that nothing was converted.
            if (answer.count > 0 && answer.count > capacity / 2) capacity = 2 * answer.count;
            return true;
        }
    }
    // Any other failure ends here with capacity as the caller gave it; only a rejected parameter
    // goes on to the fallback.
    if (answer.status != platform::CodecStatus::kInvalidParameter) return true;

    // The platform does not know the code page: the fallback converter may.
    if (room > 0) {
        answer = platform::FallbackBytesToUtf16(codePage, bytes, n, destination, room);
        if (!Failed(answer.status)) {
            capacity = 2 * answer.count;
            return false;
        }
        if (answer.status != platform::CodecStatus::kInsufficientBuffer) return true;
    }
    answer = platform::FallbackBytesToUtf16(codePage, bytes, n, nullptr, 0);
    if (!Failed(answer.status)) capacity = 2 * answer.count;
    return true;
}

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// The units of the character at `i`: a surrogate pair is one character.
int32_t CharacterUnits(const char16_t* units, int32_t count, int32_t i) {
    // A surrogate without its partner counts as a character of one unit, so a walk over damaged
    // text still moves on.
    return IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1]) ? 2 : 1;
}

// The platform's conversion, as the primitive below hands it on.
bool EncodeUnits(int32_t& capacity, bool* usedDefault, const char16_t* units, int32_t count, int32_t codePage,
                 char* destination) {
    const bool utf8 = codePage == kCodePageUtf8;
    // UTF-8 is called with neither the flag nor the pointer for substitutions, so usedDefault
    // comes out false for it.
    const uint32_t flags = utf8 ? 0 : platform::kNoBestFitChars;
    bool substituted = false;
    platform::CodecAnswer answer{0, platform::CodecStatus::kInsufficientBuffer};
    if (capacity > 0) {
        answer = platform::Utf16ToBytes(codePage, flags, units, count, destination, capacity,
                                        utf8 ? nullptr : &substituted);
        if (!Failed(answer.status)) {
            capacity = answer.count;
            if (usedDefault) *usedDefault = substituted;
            return false;
        }
    }
    if (answer.status == platform::CodecStatus::kInsufficientBuffer) {
        answer = platform::Utf16ToBytes(codePage, flags, units, count, nullptr, 0, nullptr);
        // The size query raises capacity when more room is needed. The caller's usedDefault is
        // left untouched on this path.
        if (!Failed(answer.status) && answer.count > capacity) capacity = answer.count;
    }
    return true;
}

// Whether the code page has every character of the units (the Windows-1252
// table answers for 1252, the platform for any other).
bool CodePageHas(int32_t codePage, const char16_t* units, int32_t count) {
    if (codePage == kCodePageAnsi || codePage == platform::kCodePageWindowsLatin) {
        for (int32_t i = 0; i < count; ++i) {
            const char16_t u = units[i];
            // Units below 0x80 and from 0xA0 to 0xFF are the same value in Windows-1252 and need
            // no lookup. For the rest, 0 is passed as the answer that means "not in the code
            // page".
            if (u >= 0x80 && (u < 0xA0 || u > 0xFF) && UnicodeToCp1252(u, 0) == 0) return false;
        }
        return true;
    }
    bool substituted = false;
    // Only asks for the size, so nothing is written; a failed query counts as a missing character.
    const platform::CodecAnswer answer =
        platform::Utf16ToBytes(codePage, platform::kNoBestFitChars, units, count, nullptr, 0, &substituted);
    return !Failed(answer.status) && !substituted;
}

// Appends the plain replacement that the entity table gives a character, as
// Unicode text (its units 0x80-0x9F are Windows-1252 bytes), when it has one
// and the code page has every character of it.
bool AppendPlainReplacement(int32_t codePage, uint32_t character, std::u16string& out) {
    const std::u16string_view replacement = EntityReplacement(FindEntityByCodePoint(character));
    if (replacement.empty()) return false;
    // Four units are all there is room for, so no replacement in the entity table may be longer.
    char16_t text[4];
    const auto n = static_cast<int32_t>(replacement.size());
    for (int32_t i = 0; i < n; ++i) {
        const char16_t unit = replacement[size_t(i)];
        // The byte 0x97, for example, becomes U+2014, the dash it stands for in Windows-1252.
        text[i] = unit >= 0x80 && unit < 0xA0 ? platform::kCp1252HighUnits[unit - 0x80] : unit;
    }
    // Checked before anything is appended, so that a replacement goes in whole or not at all.
    if (!CodePageHas(codePage, text, n)) return false;
    out.append(text, size_t(n));
    return true;
}

// The units with every character that the code page lacks written as its
// plain replacement where the entity table has one; false (and `out` left
// alone) when no character needed one.
bool SpellMissingCharacters(int32_t codePage, const char16_t* units, int32_t count, std::u16string& out) {
    // One check of the whole text spares the usual case, where nothing is missing, the walk by
    // character.
    if (CodePageHas(codePage, units, count)) return false;
    std::u16string spelled;
    spelled.reserve(size_t(count) + 8);
    bool replaced = false;
    for (int32_t i = 0; i < count;) {
        const int32_t n = CharacterUnits(units, count, i);
        // Joins a pair into its code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        const uint32_t character =
            n == 2 ? 0x10000 + ((uint32_t(units[i]) - 0xD800) << 10) + (units[i + 1] - 0xDC00) : units[i];
        // A missing character without a usable replacement is copied as it is, and the later
        // encoding puts the default character in its place.
        if (CodePageHas(codePage, units + i, n) || !AppendPlainReplacement(codePage, character, spelled)) {
            spelled.append(units + i, size_t(n));
        } else {
            replaced = true;
        }
        i += n;
    }
    if (replaced) out = std::move(spelled);
    return replaced;
}

}  // namespace

bool WideToMultiByte(int32_t& capacity, bool* usedDefault, const char16_t* units, int32_t byteCount,
                     int32_t codePage, char* destination) {
    // The length comes in bytes, and an odd last byte is dropped.
    const int32_t count = byteCount / 2;
    if (usedDefault) *usedDefault = false;
    if (count <= 0) {
        capacity = 0;
        return false;
    }
    if (codePage == kCodePageRaw) {
        if (capacity < count) {
            capacity = count;
            return true;
        }
        bool changed = false;
        for (int32_t i = 0; i < count; ++i) {
            const char16_t u = units[i];
            // Reports a loss when a unit had more than seven bits: U+00E9 is written as 0x69.
            changed |= (u & 0x7F) != u;
            destination[i] = static_cast<char>(u & 0x7F);
        }
        if (usedDefault) *usedDefault = changed;
        capacity = count;
        return false;
    }
    // UTF-8 has a form for every character, so no respelling is needed.
    if (codePage == kCodePageUtf8) return EncodeUnits(capacity, usedDefault, units, count, codePage, destination);
    // Kept because EncodeUnits overwrites capacity with the size of the text before respelling.
    const int32_t room = capacity;
    bool substituted = false;
    const bool failed = EncodeUnits(capacity, &substituted, units, count, codePage, destination);
    if (!failed && !substituted) return false;
    // A character the code page lacks (or a size was asked for): the
    // entity table's plain replacement ("->" for an arrow) reads better than
    // the default character, which stays for characters it has none for.
    std::u16string spelled;
    // Also runs when the first attempt failed, so that the size asked for is that of the respelled
    // text. For "A" and an arrow spelled "->", the first attempt asks for 2 bytes, but 3 are
    // needed.
    if (!SpellMissingCharacters(codePage, units, count, spelled)) {
        if (usedDefault) *usedDefault = substituted;
        return failed;
    }
    capacity = room;
    // Starts again at the front of destination, replacing what the first attempt wrote. If the
    // longer text does not fit, capacity now holds its size.
    if (EncodeUnits(capacity, nullptr, spelled.data(), static_cast<int32_t>(spelled.size()), codePage, destination))
        return true;
    // A replacement is no exact equivalent either.
    if (usedDefault) *usedDefault = true;
    return false;
}

// Returns the bytes written, with outSize in bytes too. 0 stands for empty input, too little room
// or a code page not handled here.
int32_t ConvertUtf8ToCodePage(int32_t outSize, const char* bytes, int32_t n, int32_t codePage, char* destination) {
    if (n <= 0) return 0;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes);
    switch (codePage) {
        case kCodePageUtf16: {
            auto* out = reinterpret_cast<char16_t*>(destination);
            // With a unit of room for each input byte the result must fit, so the counting pass is
            // needed only for a tighter buffer.
            if (outSize / 2 >= n) return 2 * platform::Utf8ToUtf16(in, n, out);
            const int32_t units = platform::Utf8ToUtf16Length(in, n);
            if (units > outSize / 2) return 0;
            return 2 * platform::Utf8ToUtf16(in, n, out);
        }
        case kCodePage1252: {
            int32_t written = 0;
            for (int32_t i = 0; i < n;) {
                char32_t cp;
                bool bad;
                i += platform::DecodeUtf8Char(in + i, n - i, cp, bad);
                // Gives 0 even though earlier characters are already in destination, so its
                // contents count only when the result is not 0.
                if (written >= outSize) return 0;
                destination[written++] = static_cast<char>(Cp1252ByteOrBullet(cp));
            }
            return written;
        }
        case kCodePageUtf8:
            // UTF-8 to UTF-8 is a plain copy; the bytes are not checked.
            if (outSize < n) return 0;
            std::memcpy(destination, bytes, static_cast<size_t>(n));
            return n;
        default:
            return 0;
    }
}

int32_t ByteCompare(const void* a, const void* b, int32_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (int32_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned values, so 0x80 sorts after 0x7F; the result is their
        // difference, not just a sign.
        if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
    }
    return 0;
}

namespace {

// The length of the well-formed sequence at p[i] (of n bytes), 0 when the
// byte starts none: a continuation byte alone, FE or FF, or a lead byte
// without its continuation bytes.
int32_t WellFormedUtf8At(const uint8_t* p, int32_t n, int32_t i) {
    const uint8_t lead = p[i];
    if (lead < 0x80) return 1;
    const int32_t length = Utf8SequenceLength(lead);
    // Utf8SequenceLength answers 1 for a byte that cannot lead, and ASCII has already returned, so
    // 1 means malformed here. The second test keeps the loop below from reading past n.
    if (length == 1 || length > n - i) return 0;
    for (int32_t k = 1; k < length; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

bool IsValidUtf8(const char* bytes, int32_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < n;) {
        // ASCII, nearly all of most texts, eight bytes at a time.
        for (uint64_t v; n - i >= 8; i += 8) {
            std::memcpy(&v, p + i, sizeof v);
            // A block with a high bit set is left unconsumed, and the check of single characters
            // takes over from its first byte. The block loop is tried again after each character.
            if ((v & 0x8080808080808080ull) != 0) break;
        }
        if (i >= n) break;
        const int32_t length = WellFormedUtf8At(p, n, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

int32_t MendUtf8(char* bytes, int32_t n, char replacement) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    int32_t mended = 0;
    for (int32_t i = 0; i < n;) {
        const int32_t length = WellFormedUtf8At(p, n, i);
        if (length != 0) {
            i += length;
            continue;
        }
        bytes[i++] = replacement;
        ++mended;
    }
    return mended;
}

int32_t DecodeUtf8Sequence(int32_t n, const uint8_t* bytes, uint32_t& codePoint) {
    codePoint = 0;
    if (n <= 0) return 0;
    const uint8_t lead = bytes[0];
    if ((lead & 0xC0) == 0x80) {
        // A run of stray continuation bytes is taken as one step with code point 0: 80 80 41
        // returns 2.
        int32_t skipped = 1;
        while (skipped < n && (bytes[skipped] & 0xC0) == 0x80) ++skipped;
        return skipped;
    }
    if (lead >= 0xFE) return 1;
    char32_t cp;
    bool bad;
    const int32_t taken = platform::DecodeUtf8Char(bytes, n, cp, bad);
    codePoint = cp;
    return taken;
}

int32_t Utf8SequenceLength(uint8_t leadByte) {
    if (leadByte < 0x80) return 1;
    int32_t ones = 0;
    // Counts the leading 1 bits: E2 is 1110 0010 and gives 3. A continuation byte has one and FE
    // has seven, and both fall back to 1.
    for (uint8_t b = leadByte; b & 0x80; b = static_cast<uint8_t>(b << 1)) ++ones;
    return ones >= 2 && ones <= 6 ? ones : 1;
}

// Covers the older five- and six-byte forms as well, so values beyond U+10FFFF get a length
// instead of an error.
int32_t Utf8EncodedLength(uint32_t codePoint) {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint <= 0xFFFF) return 3;
    if (codePoint <= 0x1FFFFF) return 4;
    if (codePoint <= 0x3FFFFFF) return 5;
    return 6;
}

int32_t EncodeUtf8(uint32_t codePoint, uint8_t* out) {
    static const uint8_t kMarker[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const int32_t length = Utf8EncodedLength(codePoint);
    if (length == 1) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    // Fills from the end, six bits at a time, and leaves the top bits for the lead byte. U+20AC
    // gives AC, then 82, then E0 | 2 = E2. The buffer must hold up to six bytes.
    for (int32_t k = length - 1; k > 0; --k) {
        out[k] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    out[0] = static_cast<uint8_t>(kMarker[length] | (codePoint & (0x7F >> length)));
    return length;
}

int32_t EncodeUtf16(uint32_t codePoint, char16_t* out) {
    // Values beyond the Unicode range become the replacement character, which agrees with the
    // single unit that Utf16UnitCount gives them.
    if (codePoint > 0x10FFFF) codePoint = platform::kReplacementChar;
    return platform::PutUtf16(codePoint, out);
}

int32_t Utf16UnitCount(uint32_t codePoint) { return codePoint >= 0x10000 && codePoint <= 0x10FFFF ? 2 : 1; }

}  // namespace core
