#pragma once
// The enumerated values of typed HTML attributes (colour names, alignments,
// input types, form encodings and methods, shapes, scripts), looked up
// without ASCII case. The script compiler turns attribute values into these
// keyword codes.

#include <string_view>

#include "core/NameTree.h"

namespace core {

// The tree of upper-case keywords; each keyword's value is its code.
NameTree AttributeKeywordTree();

// True with the keyword's code when `keyword` is one, in any ASCII case
// ("center", "Center" and "CENTER" give 18).
bool LookupAttributeKeyword(std::u16string_view keyword, int& code);

}  // namespace core
