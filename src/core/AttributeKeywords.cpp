/*
 * Finds a keyword's code by searching the attribute keyword tree without case.
 */
#include "core/AttributeKeywords.h"

namespace core {

bool LookupAttributeKeyword(std::u16string_view keyword, int& code) {
    return LookupNameNoCase(AttributeKeywordTree(), keyword, code);
}

}  // namespace core
