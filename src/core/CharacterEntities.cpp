/*
 * Looks up entities in one table sorted by code point, by bisection for a code point and through
 * the name tree for a name. Both give a row number, which the accessors turn into the row's
 * contents.
 */
#include "core/CharacterEntities.h"

#include <algorithm>

namespace core {

namespace {

const CharacterEntity& Row(int row) {
    return kCharacterEntities[row > 0 && row < kCharacterEntityRows ? row : 0];
}

}  // namespace

int FindEntityByCodePoint(uint32_t codePoint) {
    // The search starts at row 1 because 0 is the answer for no match.
    const auto first = kCharacterEntities.begin() + 1;
    const auto found = std::lower_bound(first, kCharacterEntities.end(), codePoint,
                                        [](const CharacterEntity& e, uint32_t c) { return e.codePoint < c; });
    if (found == kCharacterEntities.end() || found->codePoint != codePoint) return 0;
    return static_cast<int>(found - kCharacterEntities.begin());
}

uint16_t EntityCodePoint(int row) { return Row(row).codePoint; }

std::u16string_view EntityReplacement(int row) {
    const CharacterEntity& entity = Row(row);
    return std::u16string_view(entity.replacement, entity.replacementLength);
}

bool LookupEntityName(std::u16string_view name, int& row) { return LookupName(EntityNameTree(), name, row); }

}  // namespace core
