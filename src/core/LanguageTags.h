#pragma once
// Language tags (as book metadata and content documents state them, such as
// "en-us" or "fr") and the Windows locale identifiers that the book stores.

#include <cstdint>
#include <string_view>

namespace core {

struct LanguageTagRow {
    std::u16string_view tag;  // lower case
    std::uint16_t localeId;   // a language identifier alone, or a full locale identifier
};

// The rows in search order; the first row is "neutral" (0).
extern const LanguageTagRow kLanguageTags[140];

// The identifier of the first row whose tag equals the given units exactly
// (case-sensitive: "EN-US" matches nothing); 0 for an unknown or null tag.
std::uint16_t LanguageTagToLocaleId(int length, const char16_t* units);

}  // namespace core
