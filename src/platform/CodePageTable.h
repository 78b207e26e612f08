#pragma once
// The data behind the code-page layer: the names under which iconv knows
// the code pages the system may meet, and the Windows-1252 mapping of
// 0x80-0x9F. Kept apart from the conversion logic.

#include <cstddef>
#include <cstdint>

namespace platform {

struct CodePageName {
    int32_t codePage;
    const char* iconvName;
};

// Code pages of the main converter, sorted by number.
extern const CodePageName kCodePageNames[];
extern const size_t kCodePageNameCount;

// Code pages that only the fallback converter handles, sorted by number.
extern const CodePageName kFallbackCodePageNames[];
extern const size_t kFallbackCodePageNameCount;

// UTF-16 of the Windows-1252 bytes 0x80-0x9F. The five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls
// of the same value, and back.
extern const char16_t kCp1252HighUnits[32];

}  // namespace platform
