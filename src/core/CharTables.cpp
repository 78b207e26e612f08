/*
 * Characters reach the Windows-1252 table in two steps: those above U+00FF are first turned into a
 * byte through the exact map and, where allowed, the nearest map, and that byte then selects a
 * row. Category, accent and case functions read different columns of that row. Ligatures, kana
 * vowels and folding keys have tables of their own, and the remaining tests compare ranges.
 */
#include "core/CharTables.h"

#include "core/Cp1252Tables.h"

namespace core {

namespace {

// The first and the last row are tried before the bisection of the rows
// between, as most lookups fall outside a table.
template <typename Row, std::size_t N>
const Row* FindRow(const std::array<Row, N>& rows, char16_t c) {
    // The rows must ascend by character, for this range test as well as for the bisection. N is
    // tested first so that an empty table is not indexed.
    if (N == 0 || c < rows[0].character || c > rows[N - 1].character) return nullptr;
    if (c == rows[0].character) return &rows[0];
    if (c == rows[N - 1].character) return &rows[N - 1];
    std::size_t low = 1;
    std::size_t high = N - 1;  // exclusive
    while (low < high) {
        std::size_t mid = low + (high - low) / 2;
        if (rows[mid].character == c) return &rows[mid];
        if (rows[mid].character < c)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

// 0x80-0x9F is left out because the code page puts other characters there than Unicode does.
bool IsOwnByte(char16_t c) { return c < 0x80 || (c >= 0xA0 && c <= 0xFF); }

const Cp1252CharRow& RowOf(char16_t c) {
    // A character that neither map holds reads the row of 0x95, so its category is the bullet's.
    return Cp1252CharTable[c <= 0xFF ? c : UnicodeToCp1252Nearest(c)];
}

}  // namespace

std::uint8_t UnicodeToCp1252(char16_t c, std::uint8_t defaultByte) {
    if (IsOwnByte(c)) return static_cast<std::uint8_t>(c);
    const CharBytePair* row = FindRow(kExactCp1252Map, c);
    return row ? row->byte : defaultByte;
}

bool MapToCp1252(char16_t& c) {
    if (IsOwnByte(c)) return true;
    const CharBytePair* row = FindRow(kExactCp1252Map, c);
    // The nearest map is tried second, so an exact equivalent wins over an approximation.
    if (!row) row = FindRow(kNearestCp1252Map, c);
    if (!row) return false;
    c = row->byte;
    return true;
}

std::uint8_t UnicodeToCp1252Nearest(char16_t c) {
    return MapToCp1252(c) ? static_cast<std::uint8_t>(c) : 0x95;
}

// The category sits above the low three bits of the class word.
int CharCategory(char16_t c) { return RowOf(c).classWord >> 3; }

char16_t StripAccent(char16_t c) {
    char16_t byte = c;
    if (c > 0xFF && !MapToCp1252(byte)) return c;
    const char16_t base = Cp1252CharTable[byte].base;
    // Above U+00FF a row that keeps itself would hand back a byte of
    // 0x80-0x9F, which is a different character as Unicode.
    if (base == 0 || (c > 0xFF && base == byte && byte >= 0x80 && byte <= 0x9F)) return c;
    return base;
}

char16_t ToUpperCp1252(char16_t c) {
    char16_t byte = c;
    return MapToCp1252(byte) ? Cp1252CharTable[byte].upper : c;
}

char16_t ToLowerCp1252(char16_t c) {
    char16_t byte = c;
    return MapToCp1252(byte) ? Cp1252CharTable[byte].lower : c;
}

bool LigatureExpansion(char16_t c, const char16_t*& expansion, int& length) {
    const LigatureRow* row = FindRow(kLigatureExpansions, c);
    if (!row) return false;
    expansion = row->expansion;
    length = row->length;
    return true;
}

char16_t KanaVowel(char16_t c) {
    // One table spans hiragana and katakana, so it needs 186 entries, U+3041 to U+30FA.
    if (c >= 0x3041 && c <= 0x30FA) return kKanaVowels[c - 0x3041];
    if (c >= 0xFF66 && c <= 0xFF9D) return kHalfWidthKanaVowels[c - 0xFF66];
    return 0;
}

bool IsCombiningMark(char16_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool IsCjkIdeograph(char16_t c) {
    return (c >= 0x3400 && c <= 0x9FAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2E80 && c <= 0x2FDF);
}

bool IsCjkCharacter(char16_t c) {
    return IsCjkIdeograph(c) || (c >= 0x3000 && c <= 0x32FF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xFF00 && c <= 0xFFEE);
}

bool HasFoldingKey(char16_t c) {
    if (c < 0x300) return kLatinFoldKeys[c] != 0 && kLatinFoldKeys[c] != u' ';
    // Of U+FF00-U+FF5F only the full-width digits and letters fold to a key.
    return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

}  // namespace core
