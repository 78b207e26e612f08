#pragma once
// Classifying and folding characters through the Windows-1252 table
// (Cp1252Tables.h). Characters above U+00FF are first mapped to their
// Windows-1252 equivalent or nearest character, then looked up. All
// characters are UTF-16 units.

#include <cstdint>

namespace core {

// Below 0x80 and 0xA0-0xFF the character itself; else its byte in the exact
// map of the code page; else defaultByte.
std::uint8_t UnicodeToCp1252(char16_t c, std::uint8_t defaultByte);

// Like UnicodeToCp1252, then the nearest-character map; a character that
// neither map holds gives 0x95 (the bullet). 0 stays 0.
std::uint8_t UnicodeToCp1252Nearest(char16_t c);

// Replaces c by its byte as UnicodeToCp1252Nearest finds it; false, with c
// unchanged, when neither map holds it.
bool MapToCp1252(char16_t& c);

// The category of the character's row (a CharCategoryCode value).
int CharCategory(char16_t c);

// The character without its accent: the base-letter column of its row.
// Characters above U+00FF that have no base letter of their own come back
// unchanged (never as the byte that stands for them).
char16_t StripAccent(char16_t c);

// Case forms from the table's columns. The result for a mapped character is
// a Windows-1252 byte value, not a Unicode character (U+00FF gives 0x9F),
// except U+039C for the micro sign; unmappable characters come back unchanged.
char16_t ToUpperCp1252(char16_t c);
char16_t ToLowerCp1252(char16_t c);

// True for a ligature character, with its letters and their count (2 or 3).
bool LigatureExpansion(char16_t c, const char16_t*& expansion, int& length);

// The hiragana vowel letter that ends a kana's syllable, or 0.
char16_t KanaVowel(char16_t c);

// U+0300-U+036F, U+20D0-U+20FF, U+FE20-U+FE2F.
bool IsCombiningMark(char16_t c);
// U+3400-U+9FAF, U+F900-U+FAFF, U+2E80-U+2FDF.
bool IsCjkIdeograph(char16_t c);
// The ideographs, and also U+3000-U+32FF, U+1100-U+11FF, U+AC00-U+D7AF, U+FF00-U+FFEE.
bool IsCjkCharacter(char16_t c);
// A character below U+0300 or in U+FF00-U+FF5F whose index-folding key is
// neither 0 nor a space: it belongs to the Latin block of a dictionary index.
bool HasFoldingKey(char16_t c);

}  // namespace core
