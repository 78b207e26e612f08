// quirepress: the console compiler. Linux hands the arguments over as UTF-8;
// the command line reads them as UTF-16.

#include <string>
#include <vector>

#include "CommandLine.h"
#include "platform/TempRegistry.h"
#include "platform/Utf8.h"

int main(int argc, char** argv) {
    // An ending signal removes the run's temporary files and folders first.
    platform::InstallTempCleanupHandlers();
    std::vector<std::u16string> arguments;
    arguments.reserve(argc > 0 ? size_t(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        const std::string bytes = argv[i] ? argv[i] : "";
        std::u16string units(bytes.size(), u'\0');
        const int32_t n =
            platform::Utf8ToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), units.data());
        units.resize(size_t(n));
        arguments.push_back(std::move(units));
    }
    std::vector<const char16_t*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::u16string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    return quirepress::wmain(int(arguments.size()), pointers.data());
}
