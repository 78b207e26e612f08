/*
 * Looks up an entity row's replacement and either releases the output or attaches it to the
 * table's characters.
 */
#include "markup/EntityText.h"

#include "core/CharacterEntities.h"

namespace markup {

bool EntityReplacementText(int row, core::WideString& out) {
    const std::u16string_view replacement = core::EntityReplacement(row);
    if (replacement.empty()) {
        out.Release();
        return true;
    }
    return out.Attach(replacement.data(), uint32_t(replacement.size()));
}

}  // namespace markup
