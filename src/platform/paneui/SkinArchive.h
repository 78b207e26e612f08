#pragma once
// The skin archive: a zip file of stored (uncompressed) entries. The writer
// sorts the entries and gives each the same fixed date, so the same skins
// always give the same bytes; the reader finds entries by exact name and
// refuses any entry over 1 MiB or whose bytes do not match their checksum.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PaneUI {

constexpr std::size_t kMaxSkinEntry = 1024 * 1024;

std::uint32_t Crc32(const std::string& bytes);

// The archive's bytes for the entries (name, content), sorted by name.
std::string BuildSkinArchive(std::vector<std::pair<std::string, std::string>> entries);

class SkinArchive {
public:
    // False with a message when the file is missing or not an archive.
    bool Open(const std::string& path, std::string& error);
    bool OpenBytes(std::string bytes, std::string& error);
    // The entry's content; false with a message when it is missing or damaged.
    bool Read(const std::string& name, std::string& content, std::string& error) const;
    std::vector<std::string> Names() const;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0, size = 0, packedSize = 0, localOffset = 0;
        std::uint16_t method = 0;
    };
    std::string m_bytes;
    std::vector<Entry> m_entries;
};

}  // namespace PaneUI
