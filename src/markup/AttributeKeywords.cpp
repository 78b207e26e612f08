/*
 * Runs the general name lookup over the attribute keyword tree, passing its answer through.
 */
#include "markup/AttributeKeywords.h"

namespace markup {

bool LookupAttributeKeyword(std::u16string_view keyword, int& code) {
    return LookupNameNoCase(AttributeKeywordTree(), keyword, code);
}

}  // namespace markup
