/*
 * Checks the entity table and the two ways into it: from a code point to a row, and from a name
 * through the name tree to the same row. Row 0 stands for "not found", so a caller can test the
 * row number alone, and reading it gives code point 0 and an empty replacement. The row number
 * links everything: both lookups answer one, and code point and replacement are then read by it.
 * Names can also be fed to the tree in pieces, with a cursor carrying the position from call to
 * call.
 */
#include "core/CharacterEntities.h"

#include <gtest/gtest.h>

#include "core/NameTreeChecks.h"

namespace {

using core::kCharacterEntities;
using core::kCharacterEntityRows;

TEST(CharacterEntities, FindByCodePoint) {
    const struct {
        uint32_t codePoint;
        int row;
    } cases[] = {
        {0x22, 1},    {0x26, 2},    {0x27, 3}, {0xA0, 6},       {0x2666, 253},
        {0x41, 0},    {0x00, 0},    {0x21, 0}, {0x2667, 0},     {0xFFFF, 0},
        {0x12666, 0},  // beyond 16 bits: must not alias U+2666
    };
    for (const auto& c : cases) EXPECT_EQ(core::FindEntityByCodePoint(c.codePoint), c.row) << std::hex << c.codePoint;
}

TEST(CharacterEntities, EveryRowIsFoundByNameAndByCodePoint) {
    EXPECT_EQ(kCharacterEntities[0].codePoint, 0);
    EXPECT_EQ(kCharacterEntities[0].replacementLength, 0);
    std::map<std::string, int> byName;
    // Starts at 1 because row 0 is the "not found" row. The strict comparison with the row before
    // proves ascending order and rules out two rows sharing a code point, which would leave one of
    // them unreachable by code point.
    for (int row = 1; row < kCharacterEntityRows; ++row) {
        const core::CharacterEntity& e = kCharacterEntities[row];
        EXPECT_LT(kCharacterEntities[row - 1].codePoint, e.codePoint) << "row " << row;
        EXPECT_LE(e.replacementLength, 4);
        EXPECT_EQ(core::FindEntityByCodePoint(e.codePoint), row);
        EXPECT_EQ(core::EntityCodePoint(row), e.codePoint);
        // emplace keeps the first of two equal names, so a duplicate in the table shows up below
        // as a size under 253.
        byName.emplace(std::string(e.name), row);

        const std::u16string name(e.name.begin(), e.name.end());
        int found = -1;
        EXPECT_TRUE(core::LookupEntityName(name, found)) << e.name;
        EXPECT_EQ(found, row) << e.name;
    }
    // The tree holds exactly the table's names: no stray or missing key.
    EXPECT_EQ(byName.size(), 253u);
    EXPECT_EQ(core_test::KeysOf(core::EntityNameTree()), byName);
}

TEST(CharacterEntities, NamesAreCaseSensitive) {
    const struct {
        const char16_t* name;
        uint32_t codePoint;  // 0: not an entity
    } cases[] = {
        {u"quot", 0x22},      {u"apos", 0x27},    {u"nbsp", 0xA0},   {u"euro", 0x20AC},
        {u"Alpha", 0x391},    {u"alpha", 0x3B1},  {u"Scaron", 0x160}, {u"scaron", 0x161},
        {u"Prime", 0x2033},   {u"prime", 0x2032}, {u"not", 0xAC},    {u"notin", 0x2209},
        {u"sup", 0x2283},     {u"sup1", 0xB9},    {u"diams", 0x2666},
        {u"AMP", 0},          {u"Amp", 0},        {u"ALPHA", 0},     {u"amp;", 0},
        {u"no", 0},           {u"", 0},           {u"\u0161mp", 0},  // U+0161 is not the letter a
        {u"l\u0174", 0},      // nor is U+0174 the letter t
    };
    for (const auto& c : cases) {
        // The odd start value shows what a failed lookup does to the row: it may leave it alone or
        // set it to 0, but must not leave some other row number behind.
        int row = -7;
        const bool found = core::LookupEntityName(c.name, row);
        EXPECT_EQ(found, c.codePoint != 0);
        EXPECT_EQ(found ? core::EntityCodePoint(row) : 0u, c.codePoint);
        if (!found) {
            EXPECT_TRUE(row == -7 || row == 0);
        }
    }
}

TEST(CharacterEntities, Replacements) {
    const struct {
        uint32_t codePoint;
        std::u16string replacement;
    } cases[] = {
        {0x22, u"\""},       {0x27, u"'"},          {0xA0, u"\u00A0"},     {0xE9, u"\u00E9"},
        {0xFF, u"\u00FF"},   {0xAD, u"-"},          {0x152, u"OE"},        {0x153, u"oe"},
        {0x160, u""},        {0x3B2, u"\u00DF"},    {0x3BC, u"\u00B5"},    {0x2013, u"\u0096"},
        {0x2014, u"\u0097"}, {0x201E, u",,"},       {0x2026, u"..."},      {0x20AC, u"\u0080"},
        {0x2122, u"tm"},     {0x2194, u"<->"},      {0x21D4, u"<=>"},      {0x2260, u"!="},
        {0x2205, u"\u00D8"}, {0x2666, u""},
    };
    for (const auto& c : cases) {
        const int row = core::FindEntityByCodePoint(c.codePoint);
        // Row 0 also has an empty replacement, so without this check the cases that expect an
        // empty text would pass even if the code point were not found.
        ASSERT_NE(row, 0) << std::hex << c.codePoint;
        EXPECT_EQ(core::EntityReplacement(row), c.replacement) << std::hex << c.codePoint;
    }
    // The replacement is the row's own storage, not a copy.
    EXPECT_EQ(core::EntityReplacement(2).data(), kCharacterEntities[2].replacement);
}

TEST(CharacterEntities, RowsOutOfRangeReadAsRowZero) {
    for (int row : {-1, kCharacterEntityRows, 100000}) {
        EXPECT_EQ(core::EntityCodePoint(row), 0);
        EXPECT_TRUE(core::EntityReplacement(row).empty());
    }
}

TEST(CharacterEntities, NbspFedInPieces) {
    // The cursor starts at the tree's first row and is moved on by each call, so the pieces must
    // be fed in order. A false answer means the letters matched so far; the value stays 0 until
    // they spell a whole name, here row 6 after "n", "bs" and "p".
    const core::NameTreeRow* cursor = core::EntityNameTree().data();
    int value = -7;
    EXPECT_FALSE(core::ContinueNameLookup(u"n", cursor, value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(core::ContinueNameLookup(u"bs", cursor, value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(core::ContinueNameLookup(u"p", cursor, value));
    EXPECT_EQ(value, 6);
}

TEST(CharacterEntities, NothingFollowsACompleteLeafName) {
    // "lt" ends at a leaf; feeding its last letter again must not find it twice.
    const core::NameTreeRow* cursor = core::EntityNameTree().data();
    int value = -7;
    EXPECT_FALSE(core::ContinueNameLookup(u"lt", cursor, value));
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(core::ContinueNameLookup(u"t", cursor, value));
    EXPECT_EQ(value, 0);
}

}  // namespace
