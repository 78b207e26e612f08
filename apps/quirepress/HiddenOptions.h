#pragma once
// Options that the usage text does not list. They are recognised by the MD5
// digest of the argument as typed (32 upper-case hexadecimal digits), so
// their names appear nowhere in the argument loop; an option's info message
// prints its name once it is used.

#include <cstdint>

namespace quirepress {

enum HiddenOption : int32_t {
    kHiddenPreserveImageSize,  // images keep their original size (info 89)
    kHiddenImageLimit64K,      // images at most 64K (info 90)
    kHiddenImageLimit128K,     // images at most 128K (info 91)
    kHiddenAllScripts,         // all scripting authorised (info 96)
    kHiddenNoParseBack,        // only its info: parse-back data is never built (info 102)
    kHiddenNoSources,          // no source archive (info 105)
    kHiddenOptionCount
};

// The digest of each hidden option's name, in the order above.
extern const char16_t* const kHiddenOptionDigests[kHiddenOptionCount];

}  // namespace quirepress
