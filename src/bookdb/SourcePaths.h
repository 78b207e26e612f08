#pragma once
// Path helpers shared by source collection and packing (not a public
// interface of the library).

#include <string>

#include "core/String.h"

namespace bookdb {
namespace sources {

// The whole text as UTF-16 units; empty when it cannot be converted.
std::u16string Units(const core::String& text);
core::String FromUnits(const std::u16string& units);

// UTF-16, absolute (joined to the working folder when relative), "." and
// ".." resolved, "/" separators, no final separator.
core::String CanonicalPath(const core::String& path);

// Whether `path` lies below `folder`, comparing whole segments
// ("/tmp/x2/a" is not inside "/tmp/x"); both canonical.
bool LiesInside(const std::u16string& path, const std::u16string& folder);
bool LiesInside(const core::String& path, const core::String& folder);

// Equality ignoring ASCII case, and the text that such equal texts share
// (ASCII letters lowered).
bool EqualsNoCase(const std::u16string& a, const std::u16string& b);
std::u16string FoldedNoCase(std::u16string text);

}  // namespace sources
}  // namespace bookdb
