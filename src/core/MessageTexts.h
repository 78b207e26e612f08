#pragma once
// The text of every numbered message, and the fixed pieces that message lines
// are assembled from. All of it is constant data with static storage, so the
// sink's MessageTable keeps plain pointers to it: filling the table is a copy
// of the spans below, slot for slot.
//
// Texts are NUL-terminated UTF-16. A text that ends in a blank or a colon is
// followed by argument pieces; a text that ends in "\n" carries that line feed
// itself, before the sink's own line end.

#include <cstdint>
#include <span>

namespace core {

// Slots of the three text arrays: slot c holds the text of code c, null when
// the code has none. Code 0 of each kind means "none" and has no text.
constexpr int32_t kErrorTextSlots = 309;    // codes 0-308
constexpr int32_t kWarningTextSlots = 160;  // codes 0-159
constexpr int32_t kInfoTextSlots = 116;     // codes 0-115

// The highest code of each kind that the emitters print; a higher code is
// ignored even where its array still has a slot for it.
constexpr int32_t kLastPrintedError = 307;
constexpr int32_t kLastPrintedWarning = 159;
constexpr int32_t kLastPrintedInfo = 114;
// Warning 143 lies inside that range but is ignored all the same: it was
// the last slot of the warnings before the codes above it were added.
constexpr int32_t kIgnoredWarning = 143;

// How many codes of each kind carry a text.
constexpr int32_t kErrorTextCount = 146;
constexpr int32_t kWarningTextCount = 88;
constexpr int32_t kInfoTextCount = 92;

std::span<const char16_t* const, kErrorTextSlots> ErrorTexts();
std::span<const char16_t* const, kWarningTextSlots> WarningTexts();
std::span<const char16_t* const, kInfoTextSlots> InfoTexts();

// The text of one code; null when the code has no text or lies outside its
// kind's array (negative codes included).
inline const char16_t* ErrorText(int32_t code) {
    return code >= 0 && code < kErrorTextSlots ? ErrorTexts()[code] : nullptr;
}
inline const char16_t* WarningText(int32_t code) {
    return code >= 0 && code < kWarningTextSlots ? WarningTexts()[code] : nullptr;
}
inline const char16_t* InfoText(int32_t code) {
    return code >= 0 && code < kInfoTextSlots ? InfoTexts()[code] : nullptr;
}

// The sink's piece table has 34 slots; the first 30 hold the fixed pieces,
// in this order, and the rest stay null.
constexpr int32_t kMessagePieceSlots = 34;
constexpr int32_t kFixedMessagePieceCount = 30;

enum MessagePiece : int32_t {
    kPieceLineEnd = 0,        // "\n": the platform's line end
    kPieceLine = 1,           // "line: "
    kPieceDigit0 = 2,         // "0"; digit d is kPieceDigit0 + d, up to "9"
    kPieceSevenSpaces = 12,
    kPieceFiveSpaces = 13,
    kPieceTwoSpaces = 14,
    kPieceOneSpace = 15,
    kPieceInFile = 16,        // " in file: "
    kPieceIndexName = 17,     // " Index name: "
    kPieceKeyType = 18,       // " Key type: "
    kPieceUrl = 19,           // "URL: "
    kPiecePercent = 20,       // "%"
    kPieceDot = 21,           // "."
    kPieceBytes = 22,         // " bytes "
    kPieceEntries = 23,       // " entries "
    kPieceRecords = 24,       // " records "
    kPieceQuote = 25,         // the double quote character
    kPieceInPattern = 26,     // " in pattern: "
    kPiecePlugin = 27,        // " plugin: "
    kPieceOpenAngle = 28,     // "<"
    kPieceCloseAngle = 29,    // ">"
};

std::span<const char16_t* const, kFixedMessagePieceCount> FixedMessagePieces();

inline const char16_t* FixedMessagePiece(MessagePiece piece) { return FixedMessagePieces()[piece]; }

}  // namespace core
