#pragma once
// The collation of dictionary indexes: lookups on the reading device ignore
// accents, case, width and the hiragana/katakana difference, so keys are kept
// in a key form and ordered by folded characters.
//
// Windows-1252 indexes: keys are bytes; five ligature characters become a
// placeholder byte and a letter; a 256-entry weight table folds every byte
// (weight 0: ignored). Unicode indexes: keys are big-endian 16-bit units that
// index a per-index character table of at most 768 characters (each with its
// folded form); characters outside the folding ranges, and Hangul, are
// stored as themselves. Byte-key indexes use CompareBytes.

#include <cstdint>
#include <vector>

namespace bookdb {

constexpr uint32_t kCharacterTableSize = 768;
constexpr uint32_t kKeyFormRoom = 255;  // bytes of one key in key form
constexpr uint32_t kLigatureCount1252 = 5;

// Four bytes each: character, following character (0 any), first output
// byte, second output byte (0 none).
extern const uint8_t kLigatures1252[kLigatureCount1252][4];
extern const uint8_t kWeights1252[256];

// Generated Hangul rows (HangulWeights.cpp).
extern const uint16_t kHangulRunOffsets[19];
extern const uint16_t kHangulConsonantWeights[19];
extern const uint16_t kHangulVowelWeight;
extern const int8_t kHangulJamoRuns[250];
extern const int8_t kHangulCompatibilityRuns[94];

// Rewrites source through the ligature rules into destination, whose room
// is the in value of destinationLength (the bytes written come out). A
// byte is copied only while room is left; nothing is written past it.
void TransliterateBytes(uint8_t* destination, const uint8_t* source, uint32_t sourceLength,
                        uint32_t& destinationLength, const uint8_t (*rules)[4], uint32_t ruleCount);

// U+0152, U+0153, U+00C6, U+00E6, U+00DF -> a placeholder and a letter;
// any other unit -> itself. Answers the number of units (1 or 2).
uint32_t ExpandLigatureKey(char16_t unit, char16_t out[2]);

// A prolonged sound mark (U+30FC, U+FF70) after a kana with a vowel becomes
// a unit that folds to that vowel; anything else is answered unchanged.
char16_t ResolveProlongedSoundMark(char16_t unit, char16_t lastKana);

char16_t FoldSearchCharacter(char16_t unit);
bool IsSearchFoldable(char16_t unit);
bool IsKanaLetter(char16_t unit);
bool IsHangul(char16_t unit);

// The character table of one Unicode index.
struct CharacterTable {
    uint32_t count = 0;
    char16_t characters[kCharacterTableSize] = {};
    char16_t folded[kCharacterTableSize] = {};
    bool oneByteKeys = true;
    bool latinAdded = false;
    bool kanaAdded = false;

    CharacterTable();
    // The index of the character, or -1.
    int32_t Find(char16_t c) const { return lookup[c]; }
    // Appends the character and its folded form; false when full.
    bool Append(char16_t c);

private:
    std::vector<int16_t> lookup;  // character -> index, -1 none
};

// Adds the character (and the Latin or kana block on first use); its table
// index, or the character itself with overflow set when the table is full.
uint32_t AddTableCharacter(CharacterTable& table, char16_t c, bool& overflow);

// The key form of a UTF-8 key: big-endian units, at most outputSize (in)
// bytes, the bytes used come out. Bad UTF-8 becomes U+FFFD; a surrogate
// pair is never cut in half. Answers true when the key was truncated.
bool ConvertKeyToTableForm(CharacterTable& table, const uint8_t* key, uint32_t length, uint8_t* output,
                           uint32_t& outputSize, bool& overflow);

// Ranks of the first count characters: equal folded forms share one rank,
// ranks follow the folded order, folded form 0 keeps rank 0.
void RankCharacterTable(const char16_t* characters, const char16_t* folded, uint32_t count, uint16_t* ranks);

// The comparators, in the dictionary's form: -1, 0 or +1 from the left
// key's point of view. table: the weight table (1252 forms) or a
// CharacterTable (Unicode forms).
int8_t CompareWeighted(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                       uintptr_t table);
int8_t CompareWeightedExact(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                            uintptr_t table);
int8_t CompareTableUnits(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                         uintptr_t table);
int8_t CompareTableUnitsExact(const uint8_t* left, uint32_t leftLength, const uint8_t* right,
                              uint32_t rightLength, uintptr_t table);
int8_t CompareBytes(const uint8_t* left, uint32_t leftLength, const uint8_t* right, uint32_t rightLength,
                       uintptr_t table);

}  // namespace bookdb
