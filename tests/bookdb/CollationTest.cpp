// The index collation: folding tables, key forms, the character table and
// the comparators.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bookdb/Collation.h"
#include "core/Cp1252Tables.h"

namespace bookdb {
namespace {

using Bytes = std::vector<uint8_t>;

// A hex escape takes in every hex digit after it, so callers split literals such as "\xDF" "e";
// unsplit, the 'e' would join the escape. The string is built from a C literal, so a zero byte
// cannot be passed this way.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs TransliterateBytes on a buffer eight bytes larger than the room it is told about. The extra
// bytes hold 0xEE, so every test that goes through here also checks that nothing is written beyond
// the limit.
Bytes Transliterate(const Bytes& source, uint32_t room = kKeyFormRoom) {
    Bytes out(room + 8, 0xEE);
    // In and out: holds the room on entry and the number of bytes produced on return.
    uint32_t length = room;
    TransliterateBytes(out.data(), source.data(), uint32_t(source.size()), length, kLigatures1252,
                       kLigatureCount1252);
    // This has to run before the resize below, which cuts the guard bytes off.
    for (size_t k = room; k < out.size(); ++k) EXPECT_EQ(out[k], 0xEE) << "written past the room at " << k;
    out.resize(length);
    return out;
}

// Compares two raw keys the way the index would see them: both are transliterated first, so a
// ligature is already a placeholder and a letter when the weights are read.
int Weighted(const Bytes& a, const Bytes& b, bool exact = false) {
    const Bytes x = Transliterate(a), y = Transliterate(b);
    // The weight table travels as a uintptr_t because these comparators share one signature with
    // those that take a CharacterTable.
    const auto table = reinterpret_cast<uintptr_t>(kWeights1252);
    return exact ? CompareWeightedExact(x.data(), uint32_t(x.size()), y.data(), uint32_t(y.size()), table)
                 : CompareWeighted(x.data(), uint32_t(x.size()), y.data(), uint32_t(y.size()), table);
}

TEST(Collation, WesternKeysFoldLigaturesAccentsCaseAndPunctuation) {
    // Straße: the sharp s becomes the placeholder 0x05 and "s".
    EXPECT_EQ(Transliterate(B("Stra\xDF" "e")), B("Stra\x05se"));
    // The second letter keeps the capital: 0x8C gives 0x01 and 'E'. The weight table gives 0x01
    // the weight 'o', so the pair weighs the same as "oe".
    EXPECT_EQ(Transliterate(B("\x8C" "uvre")), B("\x01" "Euvre"));
    // loose is the answer of CompareWeighted, exact that of CompareWeightedExact. For "caf\xE9"
    // against "cafe" both last bytes weigh 'e', so loose is 0; exact then compares the bytes, 0xE9
    // against 0x65, and gives 1. For "" against "---" the hyphens weigh 0 and are skipped, so
    // loose is 0, while exact puts the shorter key first.
    struct Case {
        const char* left;
        const char* right;
        int loose, exact;
    } cases[] = {
        {"Stra\xDF" "e", "strasse", 0, -1},   // capital S sorts first in bytes
        {"\xC6" "sop", "aesop", 0, -1},         // exact: the placeholder 0x03 before 'a'
        {"co-op", "coop", 0, -1},
        {"caf\xE9", "cafe", 0, 1},
        {"\xC9t\xE9", "ete", 0, 1},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"", "---", 0, -1},
        {"z", "\xFF", 1, 1},                    // z after y-with-diaeresis by weight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " / " + c.right);
        EXPECT_EQ(Weighted(B(c.left), B(c.right)), c.loose);
        // Swapping the operands must flip the sign, so each row also tests the reverse order; a 0
        // stays 0.
        EXPECT_EQ(Weighted(B(c.right), B(c.left)), -c.loose);
        EXPECT_EQ(Weighted(B(c.left), B(c.right), true), c.exact);
        EXPECT_EQ(Weighted(B(c.right), B(c.left), true), -c.exact);
    }
    // Exact: equal weights fall back to the key bytes.
    EXPECT_EQ(Weighted(B("\xC6" "sop"), B("aesop"), true), -1);  // 0x03 before 'a'
    EXPECT_EQ(Weighted(B("co-op"), B("coop"), true), -1);          // '-' before 'o'
    EXPECT_EQ(Weighted(B("coop"), B("coop"), true), 0);
}

TEST(Collation, TransliterationStaysInsideItsRoom) {
    // Every sharp s wants two bytes: with an odd room the last one is cut,
    // never written past it.
    const Bytes many(300, 0xDF);
    // 300 sharp s would need 600 bytes, so every room here runs out. Even rooms end on a whole
    // pair; in 255, 127 pairs use 254 bytes and one byte is left over.
    for (uint32_t room : {0u, 1u, 2u, 3u, 254u, 255u}) {
        SCOPED_TRACE(room);
        const Bytes out = Transliterate(many, room);
        // Only the reported length is checked here; the guard bytes inside Transliterate catch a
        // write past the room.
        EXPECT_LE(out.size(), room);
    }
    EXPECT_EQ(Transliterate(B("a\xDF"), 2), B("a\xDF"));  // one byte left: copied, not expanded
}

TEST(Collation, WesternWeightTable) {
    // The placeholders and the rows of every group; everything else is 0.
    const std::string expected[][2] = {
        {"\x01\x02", "o"}, {"\x03\x04", "a"}, {"\x05", "s"}, {" ", " "}, {"\x83", "f"}, {"\x8A\x9A", "s"},
        {"\x8E\x9E", "z"}, {"\x9F\xDD\xFD\xFF", "y"}, {"\xB5", "m"},
        {"\xC0\xC1\xC2\xC3\xC4\xC5\xE0\xE1\xE2\xE3\xE4\xE5", "a"}, {"\xC7\xE7", "c"},
        {"\xC8\xC9\xCA\xCB\xE8\xE9\xEA\xEB", "e"}, {"\xCC\xCD\xCE\xCF\xEC\xED\xEE\xEF", "i"}, {"\xD0\xF0", "d"},
        {"\xD1\xF1", "n"}, {"\xD2\xD3\xD4\xD5\xD6\xD8\xF2\xF3\xF4\xF5\xF6\xF8", "o"},
        {"\xD9\xDA\xDB\xDC\xF9\xFA\xFB\xFC", "u"}, {"\xDE\xFE", "t"},
    };
    // Starts at zero, so any byte that no row or loop below sets is expected to weigh nothing.
    uint8_t want[256] = {};
    // The rows are std::string, so the walk stops before the terminating zero. The cast to uint8_t
    // is needed because char may be signed, and 0xC0 would then be a negative index.
    for (const auto& row : expected)
        for (char c : row[0]) want[uint8_t(c)] = uint8_t(row[1][0]);
    for (int c = '0'; c <= '9'; ++c) want[c] = uint8_t(c);
    // Capitals sit 32 below their small letters in ASCII, so 'A' (65) gets the weight 'a' (97).
    for (int c = 'a'; c <= 'z'; ++c) want[c] = want[c - 32] = uint8_t(c);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(kWeights1252[b], want[b]) << "byte " << b;
    // Stated apart from the rows above, so adding one of these bytes there by mistake still fails.
    // 0xC6 and 0xDF normally reach the comparator already expanded; one left as it is at the end
    // of a full room weighs nothing.
    for (int ignored : {0xC6, 0xE6, 0xDF, 0xD7, 0xF7, int('-'), int('\'')}) EXPECT_EQ(kWeights1252[ignored], 0);
}

// The Latin rows: the decomposition rule except the listed rows.
TEST(Collation, LatinFoldingRowsHoldTheExceptions) {
    // Both ends are inclusive, and folded 0 means the character is ignored. The loop below counts
    // in char16_t, so a range ending at 0xFFFF would never finish.
    struct Range {
        char16_t from, to, folded;
    };
    // The first rows are letters that do have a base letter and yet fold to 0, such as 0x0218, an
    // S with a comma below. The rows from 0x0001 to 0x0005 and from 0x0010 to 0x0014 are
    // placeholders that the key forms put in themselves, so they need a folding like any real
    // letter.
    const Range exceptions[] = {
        {0x01F8, 0x01F9, 0},   {0x0218, 0x021B, 0},   {0x021E, 0x021F, 0},   {0x0226, 0x0233, 0},
        {0x00A0, 0x00A0, ' '}, {0x00B9, 0x00B9, '1'}, {0x00B2, 0x00B2, '2'}, {0x00B3, 0x00B3, '3'},
        {0x0003, 0x0004, 'a'}, {0x01FC, 0x01FC, 'a'}, {0x0250, 0x0250, 'a'}, {0x0180, 0x0183, 'b'},
        {0x0253, 0x0253, 'b'}, {0x0299, 0x0299, 'b'}, {0x0187, 0x0188, 'c'}, {0x0255, 0x0255, 'c'},
        {0x0297, 0x0297, 'c'}, {0x00D0, 0x00D0, 'd'}, {0x00F0, 0x00F0, 'd'}, {0x0110, 0x0111, 'd'},
        {0x0189, 0x018C, 'd'}, {0x0256, 0x0257, 'd'}, {0x018E, 0x0190, 'e'}, {0x01DD, 0x01DD, 'e'},
        {0x0258, 0x025A, 'e'}, {0x0191, 0x0192, 'f'}, {0x0193, 0x0194, 'g'}, {0x01E4, 0x01E5, 'g'},
        {0x0260, 0x0262, 'g'}, {0x029B, 0x029B, 'g'}, {0x0126, 0x0127, 'h'}, {0x0265, 0x0267, 'h'},
        {0x029C, 0x029C, 'h'}, {0x0131, 0x0131, 'i'}, {0x0197, 0x0197, 'i'}, {0x0268, 0x0268, 'i'},
        {0x026A, 0x026A, 'i'}, {0x025F, 0x025F, 'j'}, {0x0284, 0x0284, 'j'}, {0x029D, 0x029D, 'j'},
        {0x0138, 0x0138, 'k'}, {0x0198, 0x0199, 'k'}, {0x029E, 0x029E, 'k'}, {0x013F, 0x0142, 'l'},
        {0x019A, 0x019A, 'l'}, {0x026B, 0x026D, 'l'}, {0x029F, 0x029F, 'l'}, {0x00B5, 0x00B5, 'm'},
        {0x019C, 0x019C, 'm'}, {0x026F, 0x0271, 'm'}, {0x0149, 0x014B, 'n'}, {0x019D, 0x019E, 'n'},
        {0x0272, 0x0274, 'n'}, {0x0001, 0x0002, 'o'}, {0x00D8, 0x00D8, 'o'}, {0x00F8, 0x00F8, 'o'},
        {0x0186, 0x0186, 'o'}, {0x019F, 0x019F, 'o'}, {0x01FE, 0x01FF, 'o'}, {0x0254, 0x0254, 'o'},
        {0x0275, 0x0275, 'o'}, {0x01A4, 0x01A5, 'p'}, {0x02A0, 0x02A0, 'q'}, {0x01A6, 0x01A6, 'r'},
        {0x0279, 0x0281, 'r'}, {0x0005, 0x0005, 's'}, {0x017F, 0x017F, 's'}, {0x0282, 0x0282, 's'},
        {0x00DE, 0x00DE, 't'}, {0x00FE, 0x00FE, 't'}, {0x0166, 0x0167, 't'}, {0x01AB, 0x01AE, 't'},
        {0x0287, 0x0288, 't'}, {0x0289, 0x0289, 'u'}, {0x01B2, 0x01B2, 'v'}, {0x028B, 0x028C, 'v'},
        {0x028D, 0x028D, 'w'}, {0x01B3, 0x01B4, 'y'}, {0x028E, 0x028F, 'y'}, {0x01B5, 0x01B6, 'z'},
        {0x0290, 0x0291, 'z'}, {0x0010, 0x0010, 0x3042}, {0x0011, 0x0011, 0x3044}, {0x0012, 0x0012, 0x3046},
        {0x0013, 0x0013, 0x3048}, {0x0014, 0x0014, 0x304A},
        {0x00C6, 0x00C6, 0}, {0x00E6, 0x00E6, 0}, {0x00DF, 0x00DF, 0}, {0x0132, 0x0133, 0}, {0x00D7, 0x00D7, 0},
        {0x00F7, 0x00F7, 0},
    };
    for (const Range& r : exceptions)
        for (char16_t c = r.from; c <= r.to; ++c) EXPECT_EQ(FoldSearchCharacter(c), r.folded) << std::hex << int(c);
    // The decomposition rule on a sample of plain rows.
    const std::pair<char16_t, char16_t> plain[] = {
        {u'A', u'a'}, {u'z', u'z'}, {u'7', u'7'}, {u' ', u' '}, {0x00C9, u'e'}, {0x00E7, u'c'}, {0x0107, u'c'},
        {0x0130, u'i'}, {0x01D5, u'u'}, {0x01C4, 0}, {u'-', 0}, {0x00A9, 0}, {0x0178, u'y'}, {0x1E00, 0},
    };
    // 0x01D5 carries two marks and must still come down to 'u'. 0x1E00 is an A with a ring below,
    // yet it folds to 0, so a base letter alone is not enough.
    for (const auto& [c, folded] : plain) EXPECT_EQ(FoldSearchCharacter(c), folded) << std::hex << int(c);
}

TEST(Collation, KanaWidthAndOtherRanges) {
    // Katakana folds to hiragana 0x60 lower: 0x30A2 gives 0x3042. The small ka 0x30F5 cannot
    // follow that rule, because 0x3095 stands for a prolonged "a" here and folds to 0x3042; it
    // goes to the full ka 0x304B instead. Likewise 0x3096 to 0x3098 and 0x309F stand for the other
    // four prolonged vowels.
    const std::pair<char16_t, char16_t> rows[] = {
        {0x3000, u' '},    {0x3041, 0x3041}, {0x3093, 0x3093}, {0x30A2, 0x3042}, {0x30F3, 0x3093},
        {0x3094, 0x3046},  {0x3095, 0x3042}, {0x3096, 0x3044}, {0x3097, 0x3046}, {0x3098, 0x3048},
        {0x309F, 0x304A},  {0x30F4, 0x3046}, {0x30F5, 0x304B}, {0x30F6, 0x3051}, {0x30F7, 0x308F},
        {0x30FA, 0x3092},  {0x30FC, 0},      {0x3001, 0},      {0x309B, 0},      {0xFF10, u'0'},
        {0xFF19, u'9'},    {0xFF21, u'a'},   {0xFF5A, u'z'},   {0xFF01, 0},      {0xFF66, 0x3092},
        {0xFF67, 0x3041},  {0xFF70, 0},      {0xFF71, 0x3042}, {0xFF9D, 0x3093}, {0xFF9E, 0},
        {0x2010, 0},       {0x4E00, 0},      {0x0400, 0},
    };
    for (const auto& [c, folded] : rows) EXPECT_EQ(FoldSearchCharacter(c), folded) << std::hex << int(c);

    // Mostly pairs around the edge of a range: 0x02FF is in and 0x0300 out, 0xD7A3 is the last
    // Hangul syllable and 0xD7A4 is out.
    const std::pair<char16_t, bool> foldable[] = {
        {0x02FF, true}, {0x0300, false}, {0x3000, true},  {0x30FF, true},  {0xFF9F, true}, {0xFFA0, false},
        {0x1100, true}, {0x11FA, false}, {0x2000, true},  {0x2070, false}, {0x2190, true}, {0x2400, false},
        {0x2500, true}, {0x2800, false}, {0x2BFF, true},  {0xD7A3, true},  {0xD7A4, false}, {0x4E00, false},
    };
    for (const auto& [c, yes] : foldable) EXPECT_EQ(IsSearchFoldable(c), yes) << std::hex << int(c);
    // The prolonged sound marks 0x30FC and 0xFF70 lie within the kana blocks but are not letters,
    // and neither are the wide space, the punctuation or the full-width Latin A.
    const std::pair<char16_t, bool> kana[] = {
        {0x3042, true}, {0x30AB, true}, {0xFF76, true}, {0x3000, false}, {0x30FC, false},
        {0xFF70, false}, {0x3001, false}, {u'a', false}, {0xFF21, false},
    };
    for (const auto& [c, yes] : kana) EXPECT_EQ(IsKanaLetter(c), yes) << std::hex << int(c);
}

// Folded values leave gaps for the single consonants. 0x1100 takes 0xAC00, the 588 syllables of
// its run fill 0xAC02 to 0xAE4D, and the next consonant 0x1101 starts at 0xAE4E.
TEST(Collation, HangulRowsAndOrder) {
    EXPECT_EQ(FoldSearchCharacter(0xAC00), 0xAC02);
    EXPECT_EQ(FoldSearchCharacter(0xD7A3), 0xD84E);
    EXPECT_EQ(FoldSearchCharacter(0x1100), 0xAC00);
    EXPECT_EQ(FoldSearchCharacter(0x3131), 0xAC00);
    EXPECT_EQ(FoldSearchCharacter(0x1101), 0xAE4E);
    EXPECT_EQ(FoldSearchCharacter(0x1102), 0xB0A0);
    // The vowels share one value, 0xD857, which lies above the last syllable's 0xD84E, so a lone
    // vowel sorts after every syllable.
    for (char16_t v : {char16_t(0x1161), char16_t(0x11A2), char16_t(0x314F), char16_t(0x3163)})
        EXPECT_EQ(FoldSearchCharacter(v), 0xD857) << std::hex << int(v);
    // Syllables keep their order; each initial consonant (and the final and
    // compatibility forms of the same letter) sits just before its run.
    for (char16_t s = 0xAC01; s <= 0xD7A3; ++s) ASSERT_LT(FoldSearchCharacter(char16_t(s - 1)), FoldSearchCharacter(s));
    // There are 19 initial consonants with 588 syllables each (21 vowels times 28 endings). For i
    // = 2 the run starts at 0xAC00 + 1176 = 0xB098.
    for (uint32_t i = 0; i < 19; ++i) {
        const char16_t first = char16_t(0xAC00 + 588 * i);
        const char16_t w = FoldSearchCharacter(char16_t(0x1100 + i));
        EXPECT_LT(w, FoldSearchCharacter(first)) << i;
        // The first run has no syllable before it: 0xABFF lies outside the block.
        if (i > 0) {
            EXPECT_GT(w, FoldSearchCharacter(char16_t(first - 1))) << i;
        }
    }
    EXPECT_EQ(FoldSearchCharacter(0x11A8), FoldSearchCharacter(0x1100));  // final kiyeok
    EXPECT_EQ(FoldSearchCharacter(0x11AB), FoldSearchCharacter(0x1102));  // final nieun
    EXPECT_EQ(FoldSearchCharacter(0x3134), FoldSearchCharacter(0x1102));  // compatibility nieun
    EXPECT_EQ(FoldSearchCharacter(0x1113), FoldSearchCharacter(0x1102));  // nieun-kiyeok cluster
    EXPECT_EQ(FoldSearchCharacter(0x115F), 0xD857);                       // filler
}

// A prolonged sound mark repeats the vowel of the kana before it: after ka (0x30AB) it becomes
// 0x3095, which folds to "a". After n (0x30F3) or a Latin letter there is no vowel to repeat and
// the mark stays. The half-width mark 0xFF70 has its own results, 0x0010 to 0x0014, so the two
// widths stay different characters but fold alike.
TEST(Collation, ProlongedSoundMarksAndLigatures) {
    const struct {
        char16_t mark, last, result;
    } cases[] = {
        {0x30FC, 0x30AB, 0x3095}, {0x30FC, 0x304D, 0x3096}, {0x30FC, 0x30C3, 0x3097}, {0x30FC, 0x30F6, 0x3098},
        {0x30FC, 0x307B, 0x309F}, {0x30FC, 0x30F3, 0x30FC}, {0x30FC, 0x30F5, 0x3095}, {0x30FC, u'a', 0x30FC},
        {0xFF70, 0xFF76, 0x0010}, {0xFF70, 0xFF7A, 0x0014}, {0xFF70, 0xFF9D, 0xFF70}, {u'a', 0x30AB, u'a'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveProlongedSoundMark(c.mark, c.last), c.result) << std::hex << int(c.mark) << " " << int(c.last);
    char16_t out[2];
    // The return value is the number of units written; a character that is no ligature gives 1.
    EXPECT_EQ(ExpandLigatureKey(0x00DF, out), 2u);
    EXPECT_EQ(out[0], 0x0005);
    EXPECT_EQ(out[1], u's');
    EXPECT_EQ(ExpandLigatureKey(0x0152, out), 2u);
    EXPECT_EQ(out[0], 0x0001);
    EXPECT_EQ(ExpandLigatureKey(u'x', out), 1u);
}

// Reads a key form as 16-bit units, high byte first. An odd last byte would be dropped.
std::vector<uint16_t> Units(const Bytes& form) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < form.size(); i += 2) units.push_back(uint16_t((form[i] << 8) | form[i + 1]));
    return units;
}

// Converts a UTF-8 key with guard bytes behind the room, as Transliterate does. The call may add
// characters to the table, and units can be indexes into it, so only forms made with the same
// table can be compared.
Bytes Form(CharacterTable& table, const std::string& key, bool* truncated = nullptr, bool* overflow = nullptr) {
    Bytes out(kKeyFormRoom + 8, 0xEE);
    // In and out, like the length in Transliterate: the room on entry, the size of the form on
    // return.
    uint32_t size = kKeyFormRoom;
    bool full = false;
    const bool cut = ConvertKeyToTableForm(table, reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size()),
                                           out.data(), size, full);
    for (size_t k = kKeyFormRoom; k < out.size(); ++k) EXPECT_EQ(out[k], 0xEE);
    if (truncated) *truncated = cut;
    if (overflow) *overflow = full;
    out.resize(size);
    return out;
}

TEST(Collation, CharacterTableBlocksAndKeyForm) {
    CharacterTable table;
    EXPECT_EQ(table.count, 3u);
    // The first Latin letter brings the folded Latin block and A-Z (and,
    // through the placeholders' hiragana vowels, the kana block).
    const Bytes cafe = Form(table, "Caf\xC3\xA9");
    EXPECT_TRUE(table.latinAdded);
    // Most of these characters do not occur in the key; a single Latin letter is enough to bring
    // in the whole set.
    for (char16_t c : std::u16string(u"abcxyz0123456789 ABCXYZ")) EXPECT_GE(table.Find(c), 0) << char(c);
    const uint32_t afterLatin = table.count;
    EXPECT_GT(afterLatin, 60u);
    EXPECT_TRUE(table.oneByteKeys);
    // Five bytes give four units, since C3 A9 is one character. Each unit here is an index:
    // characters holds the letter as written and folded the form used for loose comparison.
    ASSERT_EQ(Units(cafe).size(), 4u);
    EXPECT_EQ(table.characters[Units(cafe)[3]], 0x00E9);
    EXPECT_EQ(table.folded[Units(cafe)[3]], u'e');

    // カー folds like かあ.
    const Bytes ka = Form(table, "\xE3\x82\xAB\xE3\x83\xBC"), kaa = Form(table, "\xE3\x81\x8B\xE3\x81\x82");
    const auto t = reinterpret_cast<uintptr_t>(&table);
    // The mark after ka is stored as 0x3095 rather than 0x30FC. It folds to 0x3042 like the
    // written vowel, so the loose comparison gives 0 and the exact one still tells the two keys
    // apart.
    EXPECT_EQ(table.characters[Units(ka)[1]], 0x3095);
    EXPECT_EQ(CompareTableUnits(ka.data(), uint32_t(ka.size()), kaa.data(), uint32_t(kaa.size()), t), 0);
    EXPECT_NE(CompareTableUnitsExact(ka.data(), uint32_t(ka.size()), kaa.data(), uint32_t(kaa.size()), t), 0);
    EXPECT_TRUE(table.kanaAdded);

    // A Hangul syllable is stored raw and ends one-byte keys.
    const Bytes hangul = Form(table, "\xEA\xB0\x80");
    // The unit is the code 0xAC00 itself, not an index into the table.
    EXPECT_EQ(Units(hangul), std::vector<uint16_t>{0xAC00});
    EXPECT_FALSE(table.oneByteKeys);
}

TEST(Collation, KeyFormCutsWholeCharactersAndReplacesBadUtf8) {
    CharacterTable table;
    // 126 units, then a character outside the BMP: the pair does not fit
    // and is dropped whole.
    bool truncated = false;
    // 126 units take 252 bytes and the surrogate pair needs four more, while a form ends at 254.
    // Keeping only the first half would fit but leave a lone surrogate, so the size must stay 252.
    const Bytes pair = Form(table, std::string(126, 'a') + "\xF0\x9F\x98\x80", &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(pair.size(), 252u);
    // 130 letters need 260 bytes; 127 whole units fit, which gives the 254 below.
    const Bytes full = Form(table, std::string(130, 'b'), &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(full.size(), 254u);
    // Bad sequences become U+FFFD (stored raw); a cut sequence at the end is
    // not read past.
    const struct {
        // Each bad byte yields its own U+FFFD, so the three bytes of an encoded surrogate give
        // three. The lookup of 'a' relies on the keys above having put it in the table. The last
        // row is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and lower
        // ten 0xDE00.
        std::string key;
        std::vector<uint16_t> units;
    } cases[] = {
        {"\xFF" "a", {0xFFFD, uint16_t(table.Find(u'a'))}},
        {"\xC3", {0xFFFD}},
        {"\xE3\x81", {0xFFFD, 0xFFFD}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},         // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
    };
    // Calls the conversion directly instead of through Form: a std::string keeps a zero byte after
    // its text, and a read one past the end would go unnoticed there.
    for (const auto& c : cases) {
        const std::string key = c.key;
        auto heap = std::make_unique<char[]>(key.size());  // exact size: the sanitizer sees any over-read
        std::copy(key.begin(), key.end(), heap.get());
        Bytes out(kKeyFormRoom);
        uint32_t size = kKeyFormRoom;
        bool overflow = false;
        ConvertKeyToTableForm(table, reinterpret_cast<const uint8_t*>(heap.get()), uint32_t(key.size()), out.data(),
                              size, overflow);
        out.resize(size);
        EXPECT_EQ(Units(out), c.units);
    }
}

TEST(Collation, FullTableOverflows) {
    CharacterTable table;
    bool overflow = false;
    // Feeds one new character at a time and stops at the first overflow; the limit of 800 only
    // keeps the loop finite if that never comes.
    for (char16_t c = 0x2500; c < 0x2500 + 800 && !overflow; ++c) {
        // Encodes c as three UTF-8 bytes: 0x2500 becomes E2 94 80. This form is right only from
        // 0x0800 up, which the range satisfies.
        const std::string key = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        Form(table, key, nullptr, &overflow);
    }
    EXPECT_TRUE(overflow);
    // The count stops exactly at the capacity, so the character that overflowed was not counted.
    EXPECT_EQ(table.count, kCharacterTableSize);
    EXPECT_FALSE(table.oneByteKeys);
}

TEST(Collation, RanksFollowFoldedForms) {
    // 'b' stands before 'A' and 'a' on purpose: ranks must come from the folded forms, not from
    // the position in the table.
    const char16_t characters[] = {0, u'%', u'_', u'b', u'A', u'a', 0x00E0, u'-', u'c'};
    char16_t folded[9];
    for (int i = 0; i < 9; ++i) folded[i] = FoldSearchCharacter(characters[i]);
    // Left uninitialized, and only nine characters are ranked, so only the first nine entries may
    // be read.
    uint16_t ranks[kCharacterTableSize];
    RankCharacterTable(characters, folded, 9, ranks);
    EXPECT_EQ(ranks[0], 0);
    EXPECT_EQ(ranks[7], 0);                           // '-' is ignored
    EXPECT_EQ(ranks[4], ranks[5]);                    // A, a
    EXPECT_EQ(ranks[5], ranks[6]);                    // a, à
    EXPECT_LT(ranks[5], ranks[3]);                    // a before b
    EXPECT_LT(ranks[3], ranks[8]);                    // b before c
    EXPECT_GT(ranks[5], 0);
}

// Each comparator is a total order over random mixed keys: answers -1, 0
// or +1, antisymmetric, and transitive.
TEST(Collation, ComparatorsAreTotalOrders) {
    CharacterTable table;
    // The mix covers a letter with its accented, capital and full-width forms, an ignored hyphen,
    // kana with a sound mark, Hangul, a Han character, a pair outside the BMP and an invalid byte.
    const char* pieces[] = {"a", "A", "\xC3\xA9", "e", "-", " ", "\xE3\x82\xAB", "\xE3\x83\xBC", "\xE3\x81\x8B",
                            "\xEA\xB0\x80", "\xE1\x84\x80", "\xE4\xB8\x80", "\xC3\x9F", "s", "\xEF\xBC\xA1",
                            "\xF0\x9F\x98\x80", "\xFF", "z", "0"};
    // The fixed seed gives the same keys on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Bytes> unicodeKeys, westernKeys;
    for (int k = 0; k < 120; ++k) {
        std::string key;
        // Zero to five pieces, so empty keys take part as well.
        const int n = int(random() % 6);
        for (int i = 0; i < n; ++i) key += pieces[random() % (sizeof pieces / sizeof *pieces)];
        // All forms are built before the first comparison, so the table no longer changes while
        // the comparators read it.
        unicodeKeys.push_back(Form(table, key));
        Bytes western;
        // 14 is the number of bytes in the literal without its terminating zero and has to change
        // with it. The placeholders 0x01 and 0x03 are fed in directly, to mix them with those that
        // transliteration makes.
        for (int i = 0; i < n; ++i) western.push_back(uint8_t(" -aAe\xE9\xC9\xDF\xC6sz0\x01\x03"[random() % 14]));
        westernKeys.push_back(Transliterate(western));
    }
    using Comparator = int8_t (*)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, uintptr_t);
    const struct {
        const char* name;
        Comparator compare;
        uintptr_t table;
        const std::vector<Bytes>* keys;
    } comparators[] = {
        {"weighted", CompareWeighted, reinterpret_cast<uintptr_t>(kWeights1252), &westernKeys},
        {"weighted exact", CompareWeightedExact, reinterpret_cast<uintptr_t>(kWeights1252), &westernKeys},
        {"units", CompareTableUnits, reinterpret_cast<uintptr_t>(&table), &unicodeKeys},
        {"units exact", CompareTableUnitsExact, reinterpret_cast<uintptr_t>(&table), &unicodeKeys},
        {"bytes", CompareBytes, 0, &unicodeKeys},
    };
    for (const auto& c : comparators) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes>& keys = *c.keys;
        const size_t n = keys.size();
        // Holds the answer for every ordered pair, so the 120 * 120 * 120 triples below read
        // stored results instead of comparing again.
        std::vector<int> order(n * n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                const int r = c.compare(keys[i].data(), uint32_t(keys[i].size()), keys[j].data(),
                                        uint32_t(keys[j].size()), c.table);
                // The exact values matter, not just the sign: the antisymmetry check below negates
                // one answer and expects the other.
                ASSERT_TRUE(r == -1 || r == 0 || r == 1);
                order[i * n + j] = r;
            }
        for (size_t i = 0; i < n; ++i) {
            // A key equals itself, even when it is empty or has only ignored characters.
            ASSERT_EQ(order[i * n + i], 0);
            for (size_t j = 0; j < n; ++j) {
                ASSERT_EQ(order[i * n + j], -order[j * n + i]);
                for (size_t k = 0; k < n; ++k) {
                    const int ij = order[i * n + j], jk = order[j * n + k], ik = order[i * n + k];
                    // If i is not after j and j not after k, then i must not be after k; a sorted
                    // index relies on this to find its keys.
                    if (ij <= 0 && jk <= 0) {
                        ASSERT_LE(ik, 0) << i << " " << j << " " << k;
                    }
                    // Ties must carry over too, so that keys that fold alike form one group with
                    // no member that differs from another.
                    if (ij == 0 && jk == 0) {
                        ASSERT_EQ(ik, 0);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace bookdb
