#pragma once
// The fixed character data of the Windows-1252 code page: one row per byte
// (phonetic class, category, case partners, base letter), the maps from
// Unicode into the code page, and the ligature expansions. The tables drawn
// from the Unicode character database are generated (NearestCharTable.cpp,
// KanaVowelTable.cpp, LatinFoldTable.cpp); the lookups are in CharTables.h.

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {

// Phonetic class, bits 0-2 of a row's class word.
enum PhoneticClass : std::uint16_t {
    kPhoneticOther = 0,
    kPhoneticConsonant = 1,
    kPhoneticVowel = 2,
    kPhoneticPunctuation = 3,
    kPhoneticSpace = 4,
};

// Character category, bits 3-7 of a row's class word.
enum CharCategoryCode : int {
    kCategoryUpperCase = 0,
    kCategoryLowerCase = 1,
    kCategoryDecimalDigit = 6,
    kCategoryOtherNumber = 8,
    kCategorySpace = 9,
    kCategoryControl = 12,
    kCategoryConnector = 19,
    kCategoryDash = 20,
    kCategoryOpening = 21,
    kCategoryClosing = 22,
    kCategoryInitialQuote = 23,
    kCategoryFinalQuote = 24,
    kCategoryOtherPunctuation = 25,
    kCategoryMathSymbol = 26,
    kCategoryCurrency = 27,
    kCategoryModifierSymbol = 28,
    kCategoryOtherSymbol = 29,
};

struct Cp1252CharRow {
    std::uint16_t classWord;  // phonetic class | category << 3
    std::uint16_t lower;      // lower-case form, a Windows-1252 byte value
    std::uint16_t upper;      // upper-case form, a Windows-1252 byte value (U+039C for 0xB5)
    std::uint16_t base;       // the letter without its accent
};

// An inclusive run of bytes and the value that each of them takes.
struct ByteRange {
    std::uint8_t first;
    std::uint8_t last;
    std::uint16_t value;
};

// Which bytes carry each category; every byte is in exactly one run.
inline constexpr ByteRange kCp1252CategoryRuns[] = {
    {0x41, 0x5A, kCategoryUpperCase}, {0x8A, 0x8A, kCategoryUpperCase}, {0x8C, 0x8C, kCategoryUpperCase},
    {0x8E, 0x8E, kCategoryUpperCase}, {0x9F, 0x9F, kCategoryUpperCase}, {0xC0, 0xD6, kCategoryUpperCase},
    {0xD8, 0xDE, kCategoryUpperCase},
    {0x61, 0x7A, kCategoryLowerCase}, {0x83, 0x83, kCategoryLowerCase}, {0x9A, 0x9A, kCategoryLowerCase},
    {0x9C, 0x9C, kCategoryLowerCase}, {0x9E, 0x9E, kCategoryLowerCase}, {0xAA, 0xAA, kCategoryLowerCase},
    {0xB5, 0xB5, kCategoryLowerCase}, {0xBA, 0xBA, kCategoryLowerCase}, {0xDF, 0xF6, kCategoryLowerCase},
    {0xF8, 0xFF, kCategoryLowerCase},
    {0x30, 0x39, kCategoryDecimalDigit},
    {0xB2, 0xB3, kCategoryOtherNumber}, {0xB9, 0xB9, kCategoryOtherNumber}, {0xBC, 0xBE, kCategoryOtherNumber},
    {0x20, 0x20, kCategorySpace}, {0xA0, 0xA0, kCategorySpace},
    {0x00, 0x1F, kCategoryControl}, {0x7F, 0x7F, kCategoryControl}, {0x81, 0x81, kCategoryControl},
    {0x88, 0x88, kCategoryControl}, {0x8D, 0x8D, kCategoryControl}, {0x8F, 0x90, kCategoryControl},
    {0x9D, 0x9D, kCategoryControl},
    {0x5F, 0x5F, kCategoryConnector},
    {0x2D, 0x2D, kCategoryDash}, {0x96, 0x97, kCategoryDash}, {0xAD, 0xAD, kCategoryDash},
    {0x28, 0x28, kCategoryOpening}, {0x5B, 0x5B, kCategoryOpening}, {0x7B, 0x7B, kCategoryOpening},
    {0x82, 0x82, kCategoryOpening}, {0x84, 0x85, kCategoryOpening},
    {0x29, 0x29, kCategoryClosing}, {0x5D, 0x5D, kCategoryClosing}, {0x7D, 0x7D, kCategoryClosing},
    {0x8B, 0x8B, kCategoryInitialQuote}, {0x91, 0x91, kCategoryInitialQuote}, {0x93, 0x93, kCategoryInitialQuote},
    {0xAB, 0xAB, kCategoryInitialQuote},
    {0x92, 0x92, kCategoryFinalQuote}, {0x94, 0x94, kCategoryFinalQuote}, {0x9B, 0x9B, kCategoryFinalQuote},
    {0xBB, 0xBB, kCategoryFinalQuote},
    {0x21, 0x23, kCategoryOtherPunctuation}, {0x25, 0x27, kCategoryOtherPunctuation},
    {0x2A, 0x2A, kCategoryOtherPunctuation}, {0x2C, 0x2C, kCategoryOtherPunctuation},
    {0x2E, 0x2F, kCategoryOtherPunctuation}, {0x3A, 0x3B, kCategoryOtherPunctuation},
    {0x3F, 0x40, kCategoryOtherPunctuation}, {0x5C, 0x5C, kCategoryOtherPunctuation},
    {0x86, 0x87, kCategoryOtherPunctuation}, {0x89, 0x89, kCategoryOtherPunctuation},
    {0x95, 0x95, kCategoryOtherPunctuation}, {0xA1, 0xA1, kCategoryOtherPunctuation},
    {0xB7, 0xB7, kCategoryOtherPunctuation}, {0xBF, 0xBF, kCategoryOtherPunctuation},
    {0x2B, 0x2B, kCategoryMathSymbol}, {0x3C, 0x3E, kCategoryMathSymbol}, {0x7C, 0x7C, kCategoryMathSymbol},
    {0x7E, 0x7E, kCategoryMathSymbol}, {0xAC, 0xAC, kCategoryMathSymbol}, {0xB1, 0xB1, kCategoryMathSymbol},
    {0xD7, 0xD7, kCategoryMathSymbol}, {0xF7, 0xF7, kCategoryMathSymbol},
    {0x24, 0x24, kCategoryCurrency}, {0x80, 0x80, kCategoryCurrency}, {0xA2, 0xA5, kCategoryCurrency},
    {0x5E, 0x5E, kCategoryModifierSymbol}, {0x60, 0x60, kCategoryModifierSymbol},
    {0x98, 0x98, kCategoryModifierSymbol}, {0xA8, 0xA8, kCategoryModifierSymbol},
    {0xAF, 0xAF, kCategoryModifierSymbol}, {0xB4, 0xB4, kCategoryModifierSymbol},
    {0xB8, 0xB8, kCategoryModifierSymbol},
    {0x99, 0x99, kCategoryOtherSymbol}, {0xA6, 0xA7, kCategoryOtherSymbol}, {0xA9, 0xA9, kCategoryOtherSymbol},
    {0xAE, 0xAE, kCategoryOtherSymbol}, {0xB0, 0xB0, kCategoryOtherSymbol}, {0xB6, 0xB6, kCategoryOtherSymbol},
};

// Which bytes carry each phonetic class; bytes in no run are class 0.
inline constexpr ByteRange kCp1252PhoneticRuns[] = {
    {'B', 'D', kPhoneticConsonant}, {'F', 'H', kPhoneticConsonant}, {'J', 'N', kPhoneticConsonant},
    {'P', 'T', kPhoneticConsonant}, {'V', 'X', kPhoneticConsonant}, {'Z', 'Z', kPhoneticConsonant},
    {'b', 'd', kPhoneticConsonant}, {'f', 'h', kPhoneticConsonant}, {'j', 'n', kPhoneticConsonant},
    {'p', 't', kPhoneticConsonant}, {'v', 'x', kPhoneticConsonant}, {'z', 'z', kPhoneticConsonant},
    {0x83, 0x83, kPhoneticConsonant}, {0x8A, 0x8A, kPhoneticConsonant}, {0x8E, 0x8E, kPhoneticConsonant},
    {0x9A, 0x9A, kPhoneticConsonant}, {0x9E, 0x9E, kPhoneticConsonant}, {0xB5, 0xB5, kPhoneticConsonant},
    {0xC7, 0xC7, kPhoneticConsonant}, {0xD0, 0xD1, kPhoneticConsonant}, {0xDE, 0xDF, kPhoneticConsonant},
    {0xE7, 0xE7, kPhoneticConsonant}, {0xF0, 0xF1, kPhoneticConsonant}, {0xFE, 0xFE, kPhoneticConsonant},
    {'A', 'A', kPhoneticVowel}, {'E', 'E', kPhoneticVowel}, {'I', 'I', kPhoneticVowel},
    {'O', 'O', kPhoneticVowel}, {'U', 'U', kPhoneticVowel}, {'Y', 'Y', kPhoneticVowel},
    {'a', 'a', kPhoneticVowel}, {'e', 'e', kPhoneticVowel}, {'i', 'i', kPhoneticVowel},
    {'o', 'o', kPhoneticVowel}, {'u', 'u', kPhoneticVowel}, {'y', 'y', kPhoneticVowel},
    {0x8C, 0x8C, kPhoneticVowel}, {0x9C, 0x9C, kPhoneticVowel}, {0x9F, 0x9F, kPhoneticVowel},
    {0xC0, 0xC6, kPhoneticVowel}, {0xC8, 0xCF, kPhoneticVowel}, {0xD2, 0xD6, kPhoneticVowel},
    {0xD8, 0xDD, kPhoneticVowel}, {0xE0, 0xE6, kPhoneticVowel}, {0xE8, 0xEF, kPhoneticVowel},
    {0xF2, 0xF6, kPhoneticVowel}, {0xF8, 0xFD, kPhoneticVowel}, {0xFF, 0xFF, kPhoneticVowel},
    {0x21, 0x23, kPhoneticPunctuation}, {0x25, 0x2A, kPhoneticPunctuation}, {0x2C, 0x2F, kPhoneticPunctuation},
    {0x3A, 0x3B, kPhoneticPunctuation}, {0x3F, 0x40, kPhoneticPunctuation}, {0x5B, 0x5D, kPhoneticPunctuation},
    {0x5F, 0x5F, kPhoneticPunctuation}, {0x7B, 0x7B, kPhoneticPunctuation}, {0x7D, 0x7D, kPhoneticPunctuation},
    {0x82, 0x82, kPhoneticPunctuation}, {0x84, 0x87, kPhoneticPunctuation}, {0x89, 0x89, kPhoneticPunctuation},
    {0x8B, 0x8B, kPhoneticPunctuation}, {0x91, 0x97, kPhoneticPunctuation}, {0x9B, 0x9B, kPhoneticPunctuation},
    {0xA1, 0xA1, kPhoneticPunctuation}, {0xAB, 0xAB, kPhoneticPunctuation}, {0xAD, 0xAD, kPhoneticPunctuation},
    {0xB7, 0xB7, kPhoneticPunctuation}, {0xBB, 0xBB, kPhoneticPunctuation}, {0xBF, 0xBF, kPhoneticPunctuation},
    {0x20, 0x20, kPhoneticSpace}, {0xA0, 0xA0, kPhoneticSpace},
};

// Upper-case letters whose lower-case partner lies within the code page.
struct CasePair {
    std::uint8_t upper;
    std::uint8_t lower;
};
inline constexpr std::array<CasePair, 4> kCp1252ExtraCasePairs = {{
    {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}}};

// Bytes whose base letter is not the byte itself.
struct BaseLetterRange {
    std::uint8_t first;
    std::uint8_t last;
    char16_t base;
};
inline constexpr std::array<BaseLetterRange, 30> kCp1252BaseLetters = {{
    {0x8A, 0x8A, u'S'}, {0x8E, 0x8E, u'Z'}, {0x9A, 0x9A, u's'}, {0x9E, 0x9E, u'z'}, {0x9F, 0x9F, u'Y'},
    {0xA0, 0xA0, u' '}, {0xAA, 0xAA, u'a'}, {0xB2, 0xB2, u'2'}, {0xB3, 0xB3, u'3'}, {0xB5, 0xB5, 0x03BC},
    {0xB8, 0xB8, u' '}, {0xB9, 0xB9, u'1'}, {0xBA, 0xBA, u'o'}, {0xC0, 0xC5, u'A'}, {0xC7, 0xC7, u'C'},
    {0xC8, 0xCB, u'E'}, {0xCC, 0xCF, u'I'}, {0xD1, 0xD1, u'N'}, {0xD2, 0xD6, u'O'}, {0xD9, 0xDC, u'U'},
    {0xDD, 0xDD, u'Y'}, {0xE0, 0xE5, u'a'}, {0xE7, 0xE7, u'c'}, {0xE8, 0xEB, u'e'}, {0xEC, 0xEF, u'i'},
    {0xF1, 0xF1, u'n'}, {0xF2, 0xF6, u'o'}, {0xF9, 0xFC, u'u'}, {0xFD, 0xFD, u'y'}, {0xFF, 0xFF, u'y'},
}};

constexpr std::array<Cp1252CharRow, 256> MakeCp1252CharTable() {
    std::array<Cp1252CharRow, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const auto u = static_cast<std::uint16_t>(b);
        table[b] = {0, u, u, u};
    }
    for (const ByteRange& r : kCp1252CategoryRuns)
        for (int b = r.first; b <= r.last; ++b) table[b].classWord = static_cast<std::uint16_t>(r.value << 3);
    for (const ByteRange& r : kCp1252PhoneticRuns)
        for (int b = r.first; b <= r.last; ++b)
            table[b].classWord = static_cast<std::uint16_t>(table[b].classWord | r.value);

    auto pair = [&table](int upper, int lower) {
        table[upper].lower = static_cast<std::uint16_t>(lower);
        table[lower].upper = static_cast<std::uint16_t>(upper);
    };
    for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 0x20);
    for (int b = 0xC0; b <= 0xDE; ++b)
        if (b != 0xD7) pair(b, b + 0x20);
    for (const CasePair& p : kCp1252ExtraCasePairs) pair(p.upper, p.lower);
    table[0xB5].upper = 0x039C;  // the micro sign's capital is outside the code page

    for (const BaseLetterRange& r : kCp1252BaseLetters)
        for (int b = r.first; b <= r.last; ++b) table[b].base = r.base;
    return table;
}

inline constexpr std::array<Cp1252CharRow, 256> Cp1252CharTable = MakeCp1252CharTable();

// A Unicode character and the Windows-1252 byte that stands for it.
struct CharBytePair {
    char16_t character;
    std::uint8_t byte;
};

// The characters that the code page places at 0x80-0x9F, the five bytes it
// leaves unassigned (kept as the C1 controls of the same value) and the
// non-breaking hyphen; sorted by character.
inline constexpr std::array<CharBytePair, 33> kExactCp1252Map = {{
    {0x0081, 0x81}, {0x008D, 0x8D}, {0x008F, 0x8F}, {0x0090, 0x90}, {0x009D, 0x9D}, {0x0152, 0x8C},
    {0x0153, 0x9C}, {0x0160, 0x8A}, {0x0161, 0x9A}, {0x0178, 0x9F}, {0x017D, 0x8E}, {0x017E, 0x9E},
    {0x0192, 0x83}, {0x02C6, 0x88}, {0x02DC, 0x98}, {0x2011, 0x2D}, {0x2013, 0x96}, {0x2014, 0x97},
    {0x2018, 0x91}, {0x2019, 0x92}, {0x201A, 0x82}, {0x201C, 0x93}, {0x201D, 0x94}, {0x201E, 0x84},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x2022, 0x95}, {0x2026, 0x85}, {0x2030, 0x89}, {0x2039, 0x8B},
    {0x203A, 0x9B}, {0x20AC, 0x80}, {0x2122, 0x99},
}};

// Characters above U+00FF that the code page lacks, each with the code page
// character that its canonical decomposition begins with; sorted by character.
extern const std::array<CharBytePair, 449> kNearestCp1252Map;

struct LigatureRow {
    char16_t character;
    char16_t expansion[3];
    int length;
};

// Sorted by character.
inline constexpr std::array<LigatureRow, 25> kLigatureExpansions = {{
    {0x0132, u"IJ", 2},  {0x0133, u"ij", 2},  {0x01C7, u"LJ", 2},  {0x01C8, u"Lj", 2},  {0x01C9, u"lj", 2},
    {0x01CA, u"NJ", 2},  {0x01CB, u"Nj", 2},  {0x01CC, u"nj", 2},  {0x01F1, u"DZ", 2},  {0x01F2, u"Dz", 2},
    {0x01F3, u"dz", 2},  {0x02A3, u"dz", 2},  {0x02A6, u"ts", 2},  {0x02AA, u"ls", 2},  {0x02AB, u"lz", 2},
    {0x1D6B, u"ue", 2},  {0xF240, u"db", 2},  {0xF241, u"qp", 2},  {0xFB00, u"ff", 2},  {0xFB01, u"fi", 2},
    {0xFB02, u"fl", 2},  {0xFB03, {u'f', u'f', u'i'}, 3},  {0xFB04, {u'f', u'f', u'l'}, 3},
    {0xFB05, u"ft", 2},  {0xFB06, u"st", 2},
}};

// Hiragana vowel letter that ends each kana's syllable, 0 for none:
// U+3041-U+30FA and the half-width katakana U+FF66-U+FF9D.
extern const std::array<char16_t, 186> kKanaVowels;
extern const std::array<char16_t, 56> kHalfWidthKanaVowels;

// Index-folding key of U+0000-U+02FF, as the dictionary index compares
// characters: the lower-case ASCII base letter, a digit, a space, the letter
// or vowel that a placeholder stands for, or 0 when the character is ignored.
extern const std::array<char16_t, 0x300> kLatinFoldKeys;

}  // namespace core
