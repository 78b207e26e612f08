#pragma once
// The bridge between path Strings (any encoding; UTF-16 as a rule) and the
// UTF-8 paths of the platform layer. "\" is read as a separator, so it
// becomes "/" on the way down.

#include <string>

#include "core/String.h"

namespace core {

// The whole text of `path` as a UTF-8 path with "/" separators. Text that is
// not UTF-16 is converted first; characters that cannot be converted become
// U+FFFD, and a NUL unit ends the path.
std::string NativePath(const String& path);
std::string NativePath(const char16_t* path);

// Appends a UTF-8 name from the file system to `out` as UTF-16 (an empty
// `out` becomes UTF-16). False when `out` recorded an error.
bool AppendNativeName(String& out, const std::string& name);

// A new UTF-16 String holding a UTF-8 path, its range the whole text.
String FromNativePath(const std::string& path);

}  // namespace core
