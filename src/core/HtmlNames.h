#pragma once
// The HTML tag and attribute names the book formats know, in one tree of
// upper-case keys, each with its code (1 "HTML", 2 "BODY" ... 209
// "CONTROLS"). Element and attribute names share the codes' range; the
// converter's element table and the script compiler's reader give the codes
// their meaning.

#include <string_view>

#include "core/NameTree.h"

namespace core {

constexpr int kHtmlNameCount = 209;

// The tree; look names up with LookupNameNoCase or ContinueNameLookupNoCase.
NameTree HtmlNameTree();

// True with the name's code when `name` is one, in any ASCII case.
bool LookupHtmlName(std::u16string_view name, int& code);

}  // namespace core
