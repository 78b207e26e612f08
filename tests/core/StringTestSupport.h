#pragma once
// Small helpers shared by the String stepping, search and scanner tests.

#include <cstdint>
#include <string>

#include "core/MessageSink.h"
#include "core/String.h"

namespace core::testing {

// A String holding raw bytes of a code page.
inline String Encoded(const std::string& bytes, int32_t codePage) {
    String s;
    s.SetBytesInCodePage(codePage, static_cast<int32_t>(bytes.size()), bytes.data());
    return s;
}

// The range converted to UTF-16, whatever the String's encoding.
inline std::u16string RangeText(const String& s) {
    String copy(s);
    if (copy.Kind() != 2) copy.ToUtf16();
    return copy.Buffer() ? std::u16string(copy.Units(), static_cast<size_t>(copy.Length() / 2)) : u"";
}

// The range as raw bytes.
inline std::string RangeBytes(const String& s) {
    if (!s.Buffer() || s.RangeStart() >= s.RangeEnd()) return "";
    return std::string(s.Buffer() + s.RangeStart(), static_cast<size_t>(s.RangeEnd() - s.RangeStart()));
}

// Counts what reaches the sink, to show that warning 2 is never printed.
class CountingSink : public MessageSink {
public:
    // The base sink makes itself current for its lifetime.
    void EmitError(int32_t, int32_t, int32_t, int32_t) override { ++errors; }
    void EmitWarning(int32_t, int32_t, int32_t, int32_t) override { ++warnings; }
    void EmitInfo(int32_t, int32_t, int32_t, int32_t) override {}
    int errors = 0;
    int warnings = 0;
};

}  // namespace core::testing
