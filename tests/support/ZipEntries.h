/*
 * Walks the archive with minizip's cursor, unpacking entries whole into memory and collecting them
 * in a map keyed by entry name.
 */
#pragma once
// Reads a zip archive back for tests: every entry with its contents.

#include <unzip.h>

#include <map>
#include <string>

namespace testing_support {

inline std::map<std::string, std::string> ReadZip(const std::string& path) {
    std::map<std::string, std::string> entries;
    unzFile zip = unzOpen64(path.c_str());
    // A failed open gives an empty map, just like an archive without entries.
    if (!zip) return entries;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        // Leaves by break, not return, so unzClose still runs.
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string bytes(info.uncompressed_size, '\0');
        if (unzOpenCurrentFile(zip) != UNZ_OK) break;
        if (!bytes.empty()) unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size()));
        unzCloseCurrentFile(zip);
        // For a repeated name, the later entry wins.
        entries[name] = bytes;
    }
    unzClose(zip);
    return entries;
}

}  // namespace testing_support
