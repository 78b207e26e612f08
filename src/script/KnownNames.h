#pragma once
// The known names of scripts: reserved words (codes 1-21) and the names of
// the reading device's script environment (codes 23-317), looked up with
// exact case, and the spelling of each code.

#include <cstdint>
#include <string_view>

#include "core/WideString.h"

namespace script {

// Codes 0 to 321 have a spelling entry (most of them empty).
constexpr uint32_t kKnownNameCodeCount = 322;

// Reserved-word codes; an identifier with a code from 1 to 22 becomes the
// token 1000 + code.
constexpr int32_t kNameBreak = 1;
constexpr int32_t kNameElse = 2;
constexpr int32_t kNameSwitch = 3;
constexpr int32_t kNameCase = 4;
constexpr int32_t kNameReturn = 5;
constexpr int32_t kNameContinue = 6;
constexpr int32_t kNameFor = 7;
constexpr int32_t kNameNew = 14;
constexpr int32_t kNameVoid = 8;
constexpr int32_t kNameDefault = 9;
constexpr int32_t kNameDo = 10;
constexpr int32_t kNameIf = 11;
constexpr int32_t kNameWhile = 12;
constexpr int32_t kNameThis = 13;
constexpr int32_t kNameDelete = 15;
constexpr int32_t kNameTypeof = 16;
constexpr int32_t kNameFunction = 17;
constexpr int32_t kNameVar = 18;
constexpr int32_t kNameTrue = 19;
constexpr int32_t kNameFalse = 20;
constexpr int32_t kNameLiteralString = 21;  // "__litteralstr"
constexpr int32_t kLastKeywordCode = 22;
constexpr int32_t kKeywordTokenBase = 1000;

// The code of a known name, 0 when the text is none.
int32_t LookupName(const char16_t* text, uint32_t length);
// The code of the reserved word the text spells (1 to kLastKeywordCode),
// 0 for any other text: LookupName restricted to the reserved words,
// without the tree walk.
int32_t KeywordCode(const char16_t* text, uint32_t length);
// The spelling of a code; empty for codes without a name and above 321.
// False only when memory runs out.
bool GetKnownName(int32_t code, core::WideString& text);

// The table's entries (for tests): i from 0 to KnownNameCount() - 1.
uint32_t KnownNameCount();
std::string_view KnownNameAt(uint32_t i, uint16_t& code);

}  // namespace script
