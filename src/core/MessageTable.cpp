/*
 * Points the slots of the message arrays at constant texts and answers lookups by code. Fill
 * copies pointers, not characters, so a lookup allocates nothing.
 */
#include "core/MessageTable.h"

#include <algorithm>

#include "core/ArgumentSlots.h"

namespace core {
namespace {

template <typename Array>
const char16_t* At(const Array& array, int32_t index) {
    // The sign is tested before the cast to an unsigned size. Index 34 of the 34-slot piece array
    // gives null.
    return index >= 0 && static_cast<size_t>(index) < array.size() ? array[index] : nullptr;
}

}  // namespace

void MessageTable::Fill(ArgumentSlots& arguments) {
    errors_.fill(nullptr);
    warnings_.fill(nullptr);
    infos_.fill(nullptr);
    pieces_.fill(nullptr);
    arguments.Reset();
    std::ranges::copy(ErrorTexts(), errors_.begin());
    std::ranges::copy(WarningTexts(), warnings_.begin());
    std::ranges::copy(InfoTexts(), infos_.begin());
    // Copies 30 pieces into 34 slots; slots 30-33 keep the null stored above.
    std::ranges::copy(FixedMessagePieces(), pieces_.begin());
}

const char16_t* MessageTable::Error(int32_t code) const { return At(errors_, code); }
const char16_t* MessageTable::Warning(int32_t code) const { return At(warnings_, code); }
const char16_t* MessageTable::Info(int32_t code) const { return At(infos_, code); }
const char16_t* MessageTable::Piece(int32_t index) const { return At(pieces_, index); }

}  // namespace core
