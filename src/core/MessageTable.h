#pragma once
// The sink's table of texts: for every numbered error, warning and info the
// text the user reads first, and the fixed pieces that message lines are
// assembled from. The texts themselves are constant data (MessageTexts.h);
// the table points at them.

#include <array>
#include <cstdint>

#include "core/MessageTexts.h"

namespace core {

class ArgumentSlots;

class MessageTable {
public:
    // Called once by the sink when it starts: clears every array and the
    // argument pool (states and reuse hints), then stores the text of every
    // code and the fixed pieces in their order.
    void Fill(ArgumentSlots& arguments);

    // Null when the code has no text or lies outside its kind's array.
    const char16_t* Error(int32_t code) const;
    const char16_t* Warning(int32_t code) const;
    const char16_t* Info(int32_t code) const;
    const char16_t* Piece(int32_t index) const;

private:
    std::array<const char16_t*, kErrorTextSlots> errors_{};
    std::array<const char16_t*, kWarningTextSlots> warnings_{};
    std::array<const char16_t*, kInfoTextSlots> infos_{};
    std::array<const char16_t*, kMessagePieceSlots> pieces_{};
};

}  // namespace core
