#pragma once
// How the document model compares names: whole strings, ASCII letters
// folded, across code pages.

#include "core/String.h"

namespace markup {

inline bool NamesEqual(const core::String& a, const core::String& b) { return a.Compare(b, false, false) == 0; }
inline bool NameIs(const core::String& name, const char16_t* literal) { return name.EqualsNoCase(literal); }

}  // namespace markup
