#include "core/TempNames.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/NativePath.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/TempRegistry.h"

namespace core {
namespace {

// Incremented before each use, so the first name carries 1.
std::atomic<uint32_t> gUniqueCounter{0};

constexpr int kAttempts = 100;

void AppendHex(std::string& out, uint32_t value) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%X", unsigned(value));
    out += digits;
}

std::string UniqueNameText() {
    const uint32_t counter = ++gUniqueCounter;
    const platform::LocalTime t = platform::ToLocalTime(platform::GetSystemFileTime());
    std::string name;
    for (uint32_t part : {t.year, t.month, t.day, t.hour, t.minute, t.milliseconds, platform::CurrentProcessId(),
                          platform::CurrentThreadId()}) {
        AppendHex(name, part);
        name += '_';
    }
    AppendHex(name, counter);
    return name;
}

}  // namespace

String MakeUniqueName() { return FromNativePath(UniqueNameText()); }

bool CreateTempFolder(String& path) {
    const std::string temp = platform::TempFolder();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = "zel_" + UniqueNameText();
        const std::string folder = temp + name;
        // Registered first, so that an ending signal never leaves it behind
        // (with the names made from it, such as its ".zip").
        const int token = platform::RegisterTempFamily(temp, name);
        if (platform::CreateOneFolder(folder, true)) {
            path = FromNativePath(folder);
            return path.LastError() == 0;
        }
        const int error = errno;
        platform::ReleaseTempPath(token);
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

bool MakeUniqueFileName(const String& folder, const char16_t* extension, String& destination) {
    std::string folderPart = NativePath(folder);
    if (!folderPart.empty() && folderPart.back() != '/') folderPart += '/';
    std::string suffix = extension && *extension ? NativePath(extension) : std::string("tmp");
    if (!suffix.empty() && suffix[0] == '.') suffix.erase(0, 1);
    // The four digits start from the tick count and move on past names in
    // use, as the system's own temporary names do.
    uint32_t digits = platform::GetTickCount() & 0xFFFF;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(digits));
        const std::string base = "qov" + UniqueNameText() + hex + "." + suffix;
        const std::string name = folderPart + base;
        // The name and every name made by adding to it, registered before
        // the file exists: an ending signal between the creation and the
        // removal below must not leave the empty file behind.
        const int token =
            platform::RegisterTempFamily(folderPart.empty() ? std::string(".") : folderPart, base);
        if (platform::CreateExclusiveFile(name)) {
            platform::RemoveFile(name);
            destination = FromNativePath(name);
            return destination.LastError() == 0;
        }
        const int error = errno;
        platform::ReleaseTempPath(token);
        errno = error;
        if (error != EEXIST) return false;
        digits = (digits + 1) & 0xFFFF;
    }
    return false;
}

bool MakeTempFileName(const char16_t* extension, String& destination) {
    return MakeUniqueFileName(FromNativePath(platform::TempFolder()), extension, destination);
}

bool MakeTempFilePath(String& path) { return MakeTempFileName(nullptr, path) && path.LastError() == 0; }

String TempFolderPath() {
    std::string folder = platform::TempFolder();
    if (folder.size() > 1) folder.pop_back();
    return FromNativePath(folder);
}

}  // namespace core
