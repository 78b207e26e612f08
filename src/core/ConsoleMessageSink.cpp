#include "core/ConsoleMessageSink.h"

#include <cstdio>

namespace core {

void ConsoleMessageSink::Write(const char16_t* const* pieces, int32_t count) {
    WriteAsUtf8(
        pieces, count, [](void*, const char* bytes, size_t size) { std::fwrite(bytes, 1, size, stdout); }, nullptr);
    std::fflush(stdout);
}

bool ConsoleMessageSink::IsErrorHidden(int32_t code) const { return code == 30; }

bool ConsoleMessageSink::IsWarningHidden(int32_t code) const {
    return (code >= 7 && code <= 11) || (code >= 13 && code <= 16);
}

bool ConsoleMessageSink::IsInfoHidden(int32_t code) const {
    if (verbose_) return false;
    switch (code) {
        case 2:
        case 4: case 5: case 6:
        case 9: case 10: case 11: case 12:
        case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
        case 25: case 26:
        case 34: case 35: case 36:
        case 40:
        case 46: case 47: case 48: case 49: case 50: case 51: case 52:
            return true;
        default:
            return false;
    }
}

}  // namespace core
