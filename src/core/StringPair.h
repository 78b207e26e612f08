#pragma once
// Two Strings kept as one element: a name and its value, a key and its path.

#include "core/String.h"

namespace core {

struct StringPair {
    String first;
    String second;

    StringPair() = default;
    StringPair(const String& a, const String& b) : first(a), second(b) {}
    StringPair(const StringPair& other) = default;
    StringPair& operator=(const StringPair& other) = default;
    // The second String is freed before the first, as members unwind.
    ~StringPair() = default;
};

}  // namespace core
