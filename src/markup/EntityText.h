#pragma once
// The character entity table as the markup side reads it. The table, the
// name trees and the lookups by name and code point live in core
// (core/CharacterEntities.h, core/NameTree.h, core/AttributeKeywords.h);
// this adds the replacement of a row as a WideString.

#include "core/WideString.h"

namespace markup {

// Makes `out` refer to the plain replacement of an entity row (no copy; the
// table lives for the whole program). A row without replacement, or out of
// range, gives the empty string. False only when memory runs out.
bool EntityReplacementText(int row, core::WideString& out);

}  // namespace markup
