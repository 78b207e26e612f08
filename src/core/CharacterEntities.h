#pragma once
// The named character entities of HTML (and the XML entity apos): lookups by
// name and by code point, and the plain replacement that the text encoders
// write for a character that the target code page lacks.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/NameTree.h"

namespace core {

struct CharacterEntity {
    uint16_t codePoint;
    uint16_t replacementLength;  // 0-4; 0 when no plain text stands for it
    char16_t replacement[4];     // 0x80-0x9F are code page 1252 punctuation bytes
    std::string_view name;       // as written in a reference, case-sensitive
};

// Row 0 is empty and stands for "no entity"; rows 1-253 are sorted by code
// point (U+0022 first, U+2666 last).
inline constexpr int kCharacterEntityRows = 254;
extern const std::array<CharacterEntity, kCharacterEntityRows> kCharacterEntities;

// The row of a code point, or 0 when it has no entity.
int FindEntityByCodePoint(uint32_t codePoint);

// Row accessors; a row out of range reads as row 0.
uint16_t EntityCodePoint(int row);
// Refers to the row's own units, valid for the life of the program.
std::u16string_view EntityReplacement(int row);

// The tree of entity names; each name's value is its row.
NameTree EntityNameTree();

// Finds the row of an entity name, case-sensitively ("Alpha" and "alpha"
// differ); the same contract as LookupName.
bool LookupEntityName(std::u16string_view name, int& row);

}  // namespace core
