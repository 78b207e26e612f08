/*
 * Turns a language tag into its locale identifier by a linear scan of kLanguageTags that stops at
 * the first match.
 */
#include "core/LanguageTags.h"

namespace core {

std::uint16_t LanguageTagToLocaleId(int length, const char16_t* units) {
    if (units == nullptr || length < 0) return 0;
    const std::u16string_view tag(units, static_cast<std::size_t>(length));
    for (const LanguageTagRow& row : kLanguageTags)
        if (row.tag == tag) return row.localeId;
    return 0;
}

}  // namespace core
