#pragma once
// The charset names that markup may declare and the Windows code page each
// stands for. Searched in order; names match whole, ignoring ASCII case.

#include <cstdint>

namespace markup {

struct CharsetRow {
    const char16_t* name;
    int32_t codePage;
};

extern const CharsetRow kCharsetRows[];
extern const int32_t kCharsetRowCount;

}  // namespace markup
