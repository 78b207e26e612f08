/*
 * Checks the Windows-1252 character tables and the folding functions built on them. A table row
 * gives a byte's category, phonetic class, case partners and base letter. Unicode characters reach
 * a row through an exact map or, failing that, a map of nearest characters, with the bullet as the
 * last resort. The table tests compare rows with the run lists and with each other; the function
 * tests then follow single characters along that path, above all where a character must stay
 * itself instead of becoming the bullet.
 */
#include "core/CharTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/Cp1252Tables.h"

namespace core {
namespace {

// The class word holds the phonetic class in its low three bits and the category above them.
int CategoryOfRow(int byte) { return Cp1252CharTable[byte].classWord >> 3; }
int PhoneticOfRow(int byte) { return Cp1252CharTable[byte].classWord & 7; }

TEST(Cp1252CharTable, EveryByteHasExactlyOneCategory) {
    // Counting visits per byte shows both faults a run list can have: 0 means a gap, 2 an overlap.
    std::array<int, 256> seen{};
    for (const ByteRange& r : kCp1252CategoryRuns)
        for (int b = r.first; b <= r.last; ++b) {
            ++seen[b];
            EXPECT_EQ(CategoryOfRow(b), r.value) << "byte " << b;
        }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(seen[b], 1) << "byte " << b;
}

TEST(Cp1252CharTable, PhoneticClassesAgreeWithCategories) {
    std::array<int, 256> seen{};
    for (const ByteRange& r : kCp1252PhoneticRuns)
        for (int b = r.first; b <= r.last; ++b) ++seen[b];
    for (int b = 0; b < 256; ++b) {
        // Unlike the category runs, the phonetic runs may leave bytes out, but they must not
        // overlap.
        EXPECT_LE(seen[b], 1) << "byte " << b;
        const int phonetic = PhoneticOfRow(b);
        const bool letter = CategoryOfRow(b) == kCategoryUpperCase || CategoryOfRow(b) == kCategoryLowerCase;
        // Only the ordinal indicators are letters without a sound.
        if (b != 0xAA && b != 0xBA) {
            EXPECT_EQ(letter, phonetic == kPhoneticConsonant || phonetic == kPhoneticVowel) << "byte " << b;
        }
        EXPECT_EQ(phonetic == kPhoneticSpace, CategoryOfRow(b) == kCategorySpace) << "byte " << b;
        // The whole word fits in eight bits, which limits categories to 31.
        EXPECT_EQ(Cp1252CharTable[b].classWord >> 8, 0) << "byte " << b;
    }
    EXPECT_EQ(Cp1252CharTable['A'].classWord, kPhoneticVowel | kCategoryUpperCase << 3);
    EXPECT_EQ(Cp1252CharTable[0xDF].classWord, kPhoneticConsonant | kCategoryLowerCase << 3);
    EXPECT_EQ(Cp1252CharTable[0x97].classWord, kPhoneticPunctuation | kCategoryDash << 3);
    EXPECT_EQ(Cp1252CharTable['$'].classWord, kPhoneticOther | kCategoryCurrency << 3);
}

TEST(Cp1252CharTable, CasePairsRoundTrip) {
    int pairs = 0;
    for (int b = 0; b < 256; ++b) {
        const Cp1252CharRow& row = Cp1252CharTable[b];
        if (CategoryOfRow(b) == kCategoryUpperCase) {
            EXPECT_EQ(row.upper, b);
            EXPECT_EQ(CategoryOfRow(row.lower), kCategoryLowerCase) << "byte " << b;
            // Going down and up again must end at the same byte, so two capitals can't share one
            // small letter.
            EXPECT_EQ(Cp1252CharTable[row.lower].upper, b) << "byte " << b;
            ++pairs;
        } else if (CategoryOfRow(b) == kCategoryLowerCase) {
            EXPECT_EQ(row.lower, b);
            // The micro sign's capital is the Greek letter U+039C. It lies beyond the 256 rows, so
            // it must be singled out before the row of row.upper is looked up.
            if (b == 0xB5) {
                EXPECT_EQ(row.upper, 0x039C);
            } else if (b == 0x83 || b == 0xAA || b == 0xBA || b == 0xDF) {
                EXPECT_EQ(row.upper, b) << "byte " << b << " has no partner";
            } else {
                EXPECT_EQ(Cp1252CharTable[row.upper].lower, b) << "byte " << b;
            }
        } else {
            EXPECT_EQ(row.lower, b);
            EXPECT_EQ(row.upper, b);
        }
    }
    // 26 ASCII capitals, 30 from 0xC0 to 0xDE without the multiplication sign 0xD7, and 4 in the
    // range 0x80 to 0x9F.
    EXPECT_EQ(pairs, 26 + 30 + 4);
    EXPECT_EQ(Cp1252CharTable[0x9F].lower, 0xFF);
    EXPECT_EQ(Cp1252CharTable[0xD7].lower, 0xD7);
}

TEST(Cp1252CharTable, BaseLetters) {
    // Accented letters give their plain letter, a lone cedilla and the no-break space give a
    // space, and superscript one gives the digit. Letters such as 0xC6 and 0xD8, which are no base
    // letter plus accent, keep themselves.
    const std::array<std::array<char16_t, 2>, 14> cases = {{{0x8A, u'S'}, {0x9F, u'Y'}, {0xA0, u' '},
                                                             {0xB5, 0x03BC}, {0xB8, u' '}, {0xB9, u'1'},
                                                             {0xC5, u'A'}, {0xC6, 0xC6}, {0xD0, 0xD0},
                                                             {0xD8, 0xD8}, {0xDD, u'Y'}, {0xFF, u'y'},
                                                             {0xF7, 0xF7}, {u'q', u'q'}}};
    for (const auto& [byte, base] : cases) EXPECT_EQ(Cp1252CharTable[byte].base, base) << "byte " << int(byte);
}

TEST(Cp1252Maps, ExactMapCoversTheUpperControlBytesOnce) {
    std::array<int, 256> seen{};
    for (std::size_t i = 0; i < kExactCp1252Map.size(); ++i) {
        if (i > 0) {
            // Strictly rising characters rule out duplicates and keep the map fit for a binary
            // search.
            EXPECT_LT(kExactCp1252Map[i - 1].character, kExactCp1252Map[i].character);
        }
        ++seen[kExactCp1252Map[i].byte];
    }
    for (int b = 0x80; b <= 0x9F; ++b) EXPECT_EQ(seen[b], 1) << "byte " << b;
    EXPECT_EQ(UnicodeToCp1252(0x2011, 0), 0x2D);
}

TEST(Cp1252Maps, NearestMapIsSortedAndApartFromTheExactMap) {
    EXPECT_EQ(kNearestCp1252Map.front().character, 0x0100);
    EXPECT_EQ(kNearestCp1252Map.back().character, 0x226F);
    for (std::size_t i = 1; i < kNearestCp1252Map.size(); ++i)
        EXPECT_LT(kNearestCp1252Map[i - 1].character, kNearestCp1252Map[i].character);
    for (const CharBytePair& pair : kNearestCp1252Map) {
        // The default 0 signals "not in the exact map". An entry found there as well would be
        // unreachable, as the exact map is tried first.
        EXPECT_EQ(UnicodeToCp1252(pair.character, 0), 0) << "U+" << std::hex << int(pair.character);
        EXPECT_NE(pair.byte, 0);
    }
}

TEST(Cp1252Maps, NearestCharacters) {
    // The last two rows have no near character and fall back to the bullet, 0x95. U+0080 is one of
    // them because byte 0x80 belongs to the euro sign.
    const std::array<std::array<char16_t, 2>, 16> cases = {{
        {0x0100, u'A'}, {0x0101, u'a'}, {0x0106, u'C'}, {0x0107, u'c'}, {0x1FED, 0xA8}, {0x1FEF, 0x60},
        {0x1FFD, 0xB4}, {0x212A, u'K'}, {0x212B, 0xC5}, {0x2260, u'='}, {0x226E, u'<'}, {0x226F, u'>'},
        {0x0153, 0x9C}, {0x20AC, 0x80}, {0x4E00, 0x95}, {0x0080, 0x95},
    }};
    for (const auto& [c, byte] : cases)
        EXPECT_EQ(UnicodeToCp1252Nearest(c), byte) << "U+" << std::hex << int(c);
    // Zero maps to itself and not to the bullet, so a terminator survives the conversion.
    EXPECT_EQ(UnicodeToCp1252Nearest(0), 0);
    EXPECT_EQ(UnicodeToCp1252Nearest(0xE9), 0xE9);
}

TEST(Cp1252Maps, ExactMapUsesTheCallersDefault) {
    EXPECT_EQ(UnicodeToCp1252(u'z', u'?'), u'z');
    EXPECT_EQ(UnicodeToCp1252(0xA0, u'?'), 0xA0);
    EXPECT_EQ(UnicodeToCp1252(0x2122, u'?'), 0x99);
    // Byte 0x9D has no character of its own in Windows-1252, so the control character U+009D maps
    // to it. U+0080 gets the default, its byte being taken.
    EXPECT_EQ(UnicodeToCp1252(0x009D, u'?'), 0x9D);
    EXPECT_EQ(UnicodeToCp1252(0x0080, u'?'), u'?');
    EXPECT_EQ(UnicodeToCp1252(0x0101, u'?'), u'?');  // the nearest map is not consulted
}

// The character is changed in place when a mapping exists. Otherwise the result is false and the
// bullet used by the nearest lookup is not written.
TEST(Cp1252Maps, MapToCp1252LeavesUnmappableCharactersAlone) {
    char16_t c = 0x0101;
    EXPECT_TRUE(MapToCp1252(c));
    EXPECT_EQ(c, u'a');
    c = 0x4E00;
    EXPECT_FALSE(MapToCp1252(c));
    EXPECT_EQ(c, 0x4E00);
    c = 0x0085;
    EXPECT_FALSE(MapToCp1252(c));
    EXPECT_EQ(c, 0x0085);
}

// Results are bytes and not Unicode characters: U+00FF gives 0x9F, the byte of its capital, not
// U+0178. The micro sign's capital 0x039C is the exception. U+0101 goes through its nearest byte,
// 'a', and so loses its accent.
TEST(CharFolding, CaseFormsAreWindows1252Bytes) {
    const std::array<std::array<char16_t, 3>, 10> cases = {{
        // character, upper, lower
        {0x00FF, 0x9F, 0xFF},   {0x0178, 0x9F, 0xFF},   {0x00B5, 0x039C, 0xB5}, {0x00E9, 0xC9, 0xE9},
        {0x0101, u'A', u'a'},   {0x0153, 0x8C, 0x9C},   {u'q', u'Q', u'q'},     {0x00DF, 0xDF, 0xDF},
        {0x4E00, 0x4E00, 0x4E00}, {u'7', u'7', u'7'},
    }};
    for (const auto& [c, upper, lower] : cases) {
        EXPECT_EQ(ToUpperCp1252(c), upper) << "U+" << std::hex << int(c);
        EXPECT_EQ(ToLowerCp1252(c), lower) << "U+" << std::hex << int(c);
    }
}

// Stripping can take two steps: U+212B goes to its nearest byte 0xC5, whose base letter is 'A'.
// U+01E2 goes to 0xC6 and stops there, as that row is its own base.
TEST(CharFolding, StripAccent) {
    const std::array<std::array<char16_t, 2>, 10> cases = {{
        {0x00E9, u'e'}, {0x00B5, 0x03BC}, {0x0100, u'A'}, {0x0160, u'S'}, {0x00C6, 0x00C6}, {u'x', u'x'},
        {0x212B, u'A'}, {0x01E2, 0x00C6},
        // Characters without a base letter of their own keep themselves,
        // never the byte that stands for them.
        {0x4E00, 0x4E00}, {0x0153, 0x0153},
    }};
    for (const auto& [c, base] : cases) EXPECT_EQ(StripAccent(c), base) << "U+" << std::hex << int(c);
}

TEST(CharFolding, CategoryGoesThroughTheNearestByte) {
    EXPECT_EQ(CharCategory(0x2014), kCategoryDash);
    EXPECT_EQ(CharCategory(0x0101), kCategoryLowerCase);
    EXPECT_EQ(CharCategory(0x0100), kCategoryUpperCase);
    EXPECT_EQ(CharCategory(0x4E00), kCategoryOtherPunctuation);  // the bullet's row
    EXPECT_EQ(CharCategory(u'5'), kCategoryDecimalDigit);
    // The control character U+0088 is classed as such, although byte 0x88 stands for a circumflex
    // accent in Windows-1252.
    EXPECT_EQ(CharCategory(0x0088), kCategoryControl);
}

TEST(CharFolding, LigatureExpansion) {
    struct Case {
        char16_t c;
        std::u16string_view expansion;
    };
    const Case cases[] = {{0x0132, u"IJ"}, {0x01F2, u"Dz"}, {0x1D6B, u"ue"}, {0xFB03, u"ffi"},
                          {0xFB04, u"ffl"}, {0xFB06, u"st"}};
    for (const Case& c : cases) {
        // Fresh variables for each case keep a result left from the one before from passing.
        const char16_t* expansion = nullptr;
        int length = 0;
        ASSERT_TRUE(LigatureExpansion(c.c, expansion, length)) << std::hex << int(c.c);
        // The text is compared by the returned length, without relying on a terminator.
        EXPECT_EQ(std::u16string_view(expansion, static_cast<std::size_t>(length)), c.expansion);
    }
    const char16_t* expansion = nullptr;
    int length = 0;
    // Among these are direct neighbours of table entries, U+0131 before U+0132 and U+FB07 after
    // U+FB06, which catch a search that settles for the closest entry.
    for (char16_t c : {char16_t(0xFB07), char16_t(0x0131), char16_t(0x01C6), char16_t(u'f'), char16_t(0xFFFF)})
        EXPECT_FALSE(LigatureExpansion(c, expansion, length)) << std::hex << int(c);
    for (std::size_t i = 1; i < kLigatureExpansions.size(); ++i)
        EXPECT_LT(kLigatureExpansions[i - 1].character, kLigatureExpansions[i].character);
}

TEST(CharFolding, KanaVowels) {
    constexpr char16_t a = 0x3042, i = 0x3044, u = 0x3046, e = 0x3048, o = 0x304A;
    // The answer is the full-size hiragana vowel for hiragana, katakana and halfwidth forms alike,
    // small and voiced ones included. Syllabic n, the length mark and the iteration mark have no
    // vowel and give 0.
    const std::array<std::array<char16_t, 2>, 28> cases = {{
        {u'カ', a}, {u'ン', 0}, {u'ぁ', a}, {u'ぱ', a}, {u'ゎ', a}, {u'ヵ', a}, {u'ヷ', a}, {u'ゐ', i},
        {u'ヸ', i}, {u'っ', u}, {u'ッ', u}, {u'ゔ', u}, {u'ヴ', u}, {u'ゑ', e}, {u'ヶ', e}, {u'ヹ', e},
        {u'を', o}, {u'ヺ', o}, {u'ｦ', o}, {u'ｱ', a}, {u'ｯ', u}, {u'ﾜ', a}, {u'ﾝ', 0}, {u'ｰ', 0},
        {u'ゕ', 0}, {u'ゝ', 0}, {u'゛', 0}, {u'ー', 0},
    }};
    for (const auto& [kana, vowel] : cases) EXPECT_EQ(KanaVowel(kana), vowel) << "U+" << std::hex << int(kana);
    // U+3040 and U+FF9E lie just outside the kana letters and probe the ends of the ranges.
    EXPECT_EQ(KanaVowel(0x3040), 0);
    EXPECT_EQ(KanaVowel(0xFF9E), 0);
    EXPECT_EQ(KanaVowel(u'a'), 0);
}

TEST(CharClasses, RangeTests) {
    // The values sit on the edges of the ranges, where an off-by-one would show: 0x036F is still a
    // mark, 0x0370 is not.
    EXPECT_FALSE(IsCombiningMark(0x02FF));
    EXPECT_TRUE(IsCombiningMark(0x0300));
    EXPECT_TRUE(IsCombiningMark(0x036F));
    EXPECT_FALSE(IsCombiningMark(0x0370));
    EXPECT_TRUE(IsCombiningMark(0x20D0));
    EXPECT_TRUE(IsCombiningMark(0xFE2F));
    EXPECT_FALSE(IsCombiningMark(0xFE30));

    EXPECT_TRUE(IsCjkIdeograph(0x4E00));
    EXPECT_TRUE(IsCjkIdeograph(0x9FAF));
    EXPECT_FALSE(IsCjkIdeograph(0x9FB0));
    EXPECT_TRUE(IsCjkIdeograph(0x2E80));
    EXPECT_TRUE(IsCjkIdeograph(0xFAFF));
    // Kana are not ideographs, but the wider IsCjkCharacter below accepts them, along with Hangul
    // and fullwidth forms.
    EXPECT_FALSE(IsCjkIdeograph(0x3042));

    for (char16_t c : {0x4E00, 0x3042, 0x3000, 0x32FF, 0x1100, 0xAC00, 0xD7AF, 0xFF01, 0xFFEE})
        EXPECT_TRUE(IsCjkCharacter(c)) << std::hex << int(c);
    // Several values directly follow a range, such as 0xD7B0 after 0xD7AF and 0xFFEF after 0xFFEE,
    // or come just before one, such as 0x2E7F.
    for (char16_t c : {0x0041, 0x33FF, 0x1200, 0xD7B0, 0xFFEF, 0x2E7F})
        EXPECT_FALSE(IsCjkCharacter(c)) << std::hex << int(c);
}

TEST(CharClasses, HasFoldingKey) {
    // Having a key is not the same as being a letter or digit: U+0001 and U+0010 have one, while
    // the letters 0xC6 and 0xDF in the second list have none. Among the fullwidth forms, digits
    // and Latin letters count, but punctuation and halfwidth kana don't.
    for (char16_t c : {u'a', u'Z', u'5', char16_t(0xE9), char16_t(0xC5), char16_t(0xD0), char16_t(0xB9),
                       char16_t(0xB5), char16_t(0x0101), char16_t(0x0250), char16_t(0x0001), char16_t(0x0010),
                       char16_t(0x01DE), char16_t(0xFF10), char16_t(0xFF21), char16_t(0xFF5A)})
        EXPECT_TRUE(HasFoldingKey(c)) << std::hex << int(c);
    for (char16_t c : {u' ', u'!', char16_t(0), char16_t(0xA0), char16_t(0xC6), char16_t(0xDF), char16_t(0xD7),
                       char16_t(0xAA), char16_t(0x0132), char16_t(0x01F8), char16_t(0x0226), char16_t(0x0300),
                       char16_t(0xFF01), char16_t(0xFF5B), char16_t(0xFF71), char16_t(0x3042)})
        EXPECT_FALSE(HasFoldingKey(c)) << std::hex << int(c);
}

}  // namespace
}  // namespace core
