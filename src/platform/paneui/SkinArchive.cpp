/*
 * Writes and reads ZIP archives whose entries are stored uncompressed. BuildSkinArchive puts out
 * each local header with its content, then the central directory, then the end record; sorting and
 * a fixed date make equal entries give equal bytes. For reading, Open loads a file and passes it
 * to OpenBytes, which parses just the directory into the entry list. Read then checks the local
 * header, the bounds and the checksum of the one entry asked for, so a damaged content shows up
 * there and not on opening.
 */
#include "platform/paneui/SkinArchive.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace PaneUI {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
// 1 January 1980, 00:00: the earliest DOS date, for every entry.
constexpr std::uint16_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
// Applied by Open to files; OpenBytes takes bytes of any length.
constexpr std::size_t kMaxArchive = 64u * 1024 * 1024;

// ZIP numbers are little-endian, low byte first; through Put32, kLocalSig comes out as the bytes
// 50 4B 03 04.
void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Subtracting after the first test cannot wrap, however large the offset is. With 10 bytes, offset
// 9 leaves 1 and fails. The unsigned casts keep bytes from 0x80 up from being sign-extended.
bool Get16(const std::string& in, std::size_t at, std::uint16_t& v) {
    if (at > in.size() || in.size() - at < 2) return false;
    v = static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                   (static_cast<unsigned char>(in[at + 1]) << 8));
    return true;
}
bool Get32(const std::string& in, std::size_t at, std::uint32_t& v) {
    std::uint16_t lo = 0, hi = 0;
    if (!Get16(in, at, lo) || !Get16(in, at + 2, hi)) return false;
    v = lo | (static_cast<std::uint32_t>(hi) << 16);
    return true;
}

}  // namespace

// The CRC-32 that ZIP uses, taken a byte at a time through a table built on the first call. Empty
// input gives 0, as the start value and the final inversion cancel out.
std::uint32_t Crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // One step per bit of the index: 128 is shifted down to 1 in seven steps, and the
            // eighth makes the entry 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Takes the entries by value because it sorts them, by name and then content, so the caller's
// order does not matter. An empty list gives the 22-byte end record alone.
std::string BuildSkinArchive(std::vector<std::pair<std::string, std::string>> entries) {
    std::sort(entries.begin(), entries.end());
    std::string out, central;
    for (const auto& [name, content] : entries) {
        // Taken before the header is written, since the directory must point at the header's first
        // byte. After a first entry with a 5-byte name and 10 bytes of content, the second starts
        // at 30 + 5 + 10 = 45.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = Crc32(content);
        const auto size = static_cast<std::uint32_t>(content.size());
        Put32(out, kLocalSig);
        Put16(out, 10);  // version needed
        Put16(out, 0);   // flags
        Put16(out, 0);   // stored
        Put16(out, kDosTime);
        Put16(out, kDosDate);
        Put32(out, crc);
        // Packed and plain size are the same for stored content, and Read insists on that.
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<std::uint16_t>(name.size()));
        Put16(out, 0);
        out += name;
        out += content;

        // The directory record is collected on the side, because the directory may start only
        // after the last content.
        Put32(central, kCentralSig);
        Put16(central, 10);  // made by
        Put16(central, 10);  // needed
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, kDosTime);
        Put16(central, kDosDate);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<std::uint16_t>(name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, 0);  // external attributes
        Put32(central, offset);
        central += name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, kEndSig);
    Put16(out, 0);
    Put16(out, 0);
    // The entry count appears twice, for this disk and for the whole archive; OpenBytes reads the
    // second, at offset 10 of the record.
    Put16(out, static_cast<std::uint16_t>(entries.size()));
    Put16(out, static_cast<std::uint16_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

bool SkinArchive::Open(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the skin archive \"" + path + "\"";
        return false;
    }
    in.seekg(0, std::ios::end);
    // A failed tellg gives -1, which turns into a huge size and is refused by the limit before
    // memory is allocated.
    const auto size = static_cast<std::size_t>(in.tellg());
    if (size > kMaxArchive) {
        error = "the skin archive \"" + path + "\" is too large";
        return false;
    }
    in.seekg(0);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A short read sets the fail state too, so a file that shrank meanwhile ends here.
    if (!in) {
        error = "cannot read the skin archive \"" + path + "\"";
        return false;
    }
    if (!OpenBytes(std::move(bytes), error)) {
        error = "\"" + path + "\": " + error;
        return false;
    }
    return true;
}

// Replaces whatever was open before, even on failure, after which the entry list is empty.
bool SkinArchive::OpenBytes(std::string bytes, std::string& error) {
    m_bytes = std::move(bytes);
    m_entries.clear();
    // The end record sits in the last 22 bytes plus a comment of at most 64 KiB.
    const std::size_t n = m_bytes.size();
    std::size_t end = std::string::npos;
    // Searches backwards, so the signature nearest the end wins. Without a comment the first step
    // hits: in 122 bytes the record is at 100. Fewer than 22 bytes skip the loop.
    for (std::size_t back = 22; back <= n && back <= 22 + 0xFFFF; ++back) {
        std::uint32_t sig = 0;
        if (Get32(m_bytes, n - back, sig) && sig == kEndSig) {
            end = n - back;
            break;
        }
    }
    std::uint16_t count = 0;
    std::uint32_t centralSize = 0, centralOffset = 0;
    // The directory must lie wholly before the end record; the offset is compared first so that
    // the subtraction cannot wrap.
    if (end == std::string::npos || !Get16(m_bytes, end + 10, count) ||
        !Get32(m_bytes, end + 12, centralSize) || !Get32(m_bytes, end + 16, centralOffset) ||
        centralOffset > end || end - centralOffset < centralSize) {
        error = "not a skin archive";
        return false;
    }
    std::size_t at = centralOffset;
    for (unsigned i = 0; i < count; ++i) {
        std::uint32_t sig = 0;
        std::uint16_t nameLen = 0, extraLen = 0, commentLen = 0;
        Entry e;
        // A record has 46 fixed bytes followed by the name, which must end before the end record.
        // One bad record drops all entries, so a partial list is never left behind.
        if (!Get32(m_bytes, at, sig) || sig != kCentralSig || !Get16(m_bytes, at + 10, e.method) ||
            !Get32(m_bytes, at + 16, e.crc) || !Get32(m_bytes, at + 20, e.packedSize) ||
            !Get32(m_bytes, at + 24, e.size) || !Get16(m_bytes, at + 28, nameLen) ||
            !Get16(m_bytes, at + 30, extraLen) || !Get16(m_bytes, at + 32, commentLen) ||
            !Get32(m_bytes, at + 42, e.localOffset) || at + 46 + nameLen > end) {
            error = "damaged directory of the skin archive";
            m_entries.clear();
            return false;
        }
        e.name = m_bytes.substr(at + 46, nameLen);
        m_entries.push_back(std::move(e));
        at += 46u + nameLen + extraLen + commentLen;
    }
    return true;
}

// Names are compared exactly, and of duplicates the first wins. The content is assigned only when
// every check has passed.
bool SkinArchive::Read(const std::string& name, std::string& content, std::string& error) const {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.name == name; });
    if (it == m_entries.end()) {
        error = "the skin archive has no entry \"" + name + "\"";
        return false;
    }
    if (it->method != 0 || it->size != it->packedSize) {
        error = "the entry \"" + name + "\" is compressed in a way this reader does not know";
        return false;
    }
    if (it->size > kMaxSkinEntry) {
        error = "the entry \"" + name + "\" is larger than 1 MiB";
        return false;
    }
    std::uint32_t sig = 0;
    std::uint16_t nameLen = 0, extraLen = 0;
    // The name and extra lengths are read again from the local header, as its extra field may
    // differ in length from the directory's.
    const std::size_t at = it->localOffset;
    if (!Get32(m_bytes, at, sig) || sig != kLocalSig || !Get16(m_bytes, at + 26, nameLen) ||
        !Get16(m_bytes, at + 28, extraLen)) {
        error = "the entry \"" + name + "\" is damaged";
        return false;
    }
    // With the header at 45, a 5-byte name and no extra field, the content starts at 45 + 30 + 5 =
    // 80.
    const std::size_t data = at + 30u + nameLen + extraLen;
    if (data > m_bytes.size() || m_bytes.size() - data < it->size) {
        error = "the entry \"" + name + "\" is cut short";
        return false;
    }
    std::string bytes = m_bytes.substr(data, it->size);
    if (Crc32(bytes) != it->crc) {
        error = "the entry \"" + name + "\" is damaged (checksum)";
        return false;
    }
    content = std::move(bytes);
    return true;
}

// Keeps directory order, which is sorted for archives made by BuildSkinArchive; duplicates are
// listed as often as they occur.
std::vector<std::string> SkinArchive::Names() const {
    std::vector<std::string> names;
    for (const auto& e : m_entries) names.push_back(e.name);
    return names;
}

}  // namespace PaneUI
