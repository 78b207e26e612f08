/*
 * Unpacks a zipped book into a folder and finds the one package document in it. EpubReader::Unpack
 * drives the run: it prepares the folder, lets an Unpacker plan from the central directory and
 * then extract, and picks the document from the files written, preferring the one container.xml
 * names. An entry that cannot be unpacked is passed over with a warning, while a passed byte cap
 * or a failed write ends the run. The archive is open twice: the zip library reads the headers, a
 * plain descriptor supplies the entries' bytes. PackageReader's destructor removes an unpack
 * folder the reader made itself.
 */
#include "package/EpubReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Escaping.h"
#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/NativePath.h"
#include "core/TempNames.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"

namespace package {
namespace {

// Counts the name's bytes in the archive, before a code page conversion can lengthen it. Longer
// names are passed over as unsafe, and so are names of more than 32 segments, the file itself
// included.
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxLevels = 32;
constexpr size_t kChunk = 1 << 16;
constexpr uint32_t kSymbolicLinkMode = 0120000;
constexpr uint32_t kFileTypeMask = 0170000;
constexpr unsigned long kEncryptedFlag = 0x1;
constexpr unsigned long kStrongEncryptionFlag = 0x40;
constexpr int kStored = 0;
constexpr int kDeflated = 8;

// The upper half of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Writes at most three bytes, enough for the 16-bit values its caller passes. U+00E9 becomes C3
// A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Whether the bytes are UTF-8 that every path made from them spells the
// same way again: shortest forms, no encoded surrogates, nothing above
// U+10FFFF. Names of one such path and of its bytes then name one file.
bool IsRoundTripUtf8(const std::string& raw) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    const int32_t n = int32_t(raw.size());
    for (int32_t i = 0; i < n;) {
        char32_t c = 0;
        bool bad = false;
        i += platform::DecodeUtf8Char(bytes + i, n - i, c, bad);
        // Surrogates are tested here beside the decoder's own flag. One bad character rejects the
        // whole name, so a name is never read half as UTF-8 and half as code page 437.
        if (bad || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

// The entry name as UTF-8. A name that is not UTF-8 as paths read it, even
// one flagged as UTF-8 or written in an overlong form, is read as code page
// 437 too: its raw bytes would name the file on disk, while every path made
// from them (the package's, a link's, a folder listing's) reads them as
// UTF-8 and names another file.
std::string DecodeEntryName(const std::string& raw) {
    if (IsRoundTripUtf8(raw)) return raw;
    std::string out;
    // Both encodings agree below 0x80, so only the upper bytes go through the table, which starts
    // at byte 0x80.
    for (unsigned char c : raw) AppendUtf8(out, c < 0x80 ? char32_t(c) : char32_t(kCp437High[c - 0x80]));
    return out;
}

// Folds ASCII letters only, so the answer does not depend on the locale. Both strings must end
// together: "opf2" against "opf" stops with one character left over and is unequal.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

// Why an entry is passed over. Plan finds UnsafeName, SymbolicLink, Encrypted and Method from the
// directory alone; the reasons after them come up while extracting.
enum class Skip {
    None,
    UnsafeName,
    SymbolicLink,
    Encrypted,
    Method,
    FolderIsFile,
    Damaged,
    Duplicate,
    NotCreated,
};

// NotCreated has no case of its own and takes the default branch. None would land there too, so
// callers pass a real reason.
int32_t WarningOf(Skip skip) {
    switch (skip) {
        case Skip::UnsafeName: return kEntryUnsafeNameWarning;
        case Skip::SymbolicLink: return kEntrySymbolicLinkWarning;
        case Skip::Encrypted: return kEntryEncryptedWarning;
        case Skip::Method: return kEntryMethodWarning;
        case Skip::FolderIsFile: return kEntryFolderIsFileWarning;
        case Skip::Damaged: return kEntryDamagedWarning;
        case Skip::Duplicate: return kEntryDuplicateWarning;
        default: return kEntryNotCreatedWarning;
    }
}

// The name split into its folders and file; false for a name that must not
// be unpacked. A name ending in "/" is a folder.
bool NormalizeEntryName(std::string name, std::vector<std::string>& segments, bool& isFolder) {
    segments.clear();
    isFolder = false;
    // The archive's own bytes are capped by the caller; a code page 437 name
    // may grow up to three times on its way to UTF-8.
    if (name.empty() || name.size() > kMaxNameBytes * 3 || name.find('\0') != std::string::npos) return false;
    // Backslashes become separators before the checks below, so "..\x" and "\\server\x" meet the
    // same tests as their forward-slash spellings.
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name[0] == '/') return false;  // absolute, or "\\server"
    // Only a letter before the colon makes a drive; "1:a" goes on as an ordinary name.
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) return false;
    // Read before the split, because the split drops the empty piece that a trailing slash leaves.
    isFolder = name.back() == '/';
    size_t start = 0;
    // The loop also runs for the empty piece after a final slash; end + 1 then passes the size and
    // ends it. "OEBPS/./a//b.xhtml" gives OEBPS, a, b.xhtml, while "a/../b" is refused outright
    // instead of being resolved.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string segment = name.substr(start, end - start);
        if (segment == "..") return false;
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        start = end + 1;
    }
    // A name such as "./" leaves no segments and is refused. Extract relies on this when it takes
    // back() and size() - 1.
    return !segments.empty() && segments.size() <= kMaxLevels;
}

// Segments are never empty and hold no slash, so two different lists cannot join to the same
// string. That lets the result serve as the key in names_ as well as a path below the folder.
std::string Join(const std::vector<std::string>& segments) {
    std::string out;
    for (const std::string& s : segments) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// The sizes of a ZIP64 extra field, for those the 32-bit fields leave at
// 0xFFFFFFFF (the archive library keeps them as they are).
void ReadZip64Sizes(const unsigned char* extra, size_t n, unz_file_info64& info) {
    constexpr uint64_t kMissing = 0xFFFFFFFFu;
    if (info.uncompressed_size != kMissing && info.compressed_size != kMissing) return;
    // The bytes are put together by hand, lowest first, so neither alignment nor the host's byte
    // order matters.
    auto get16 = [&](size_t at) { return uint32_t(extra[at]) | uint32_t(extra[at + 1]) << 8; };
    auto get64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | extra[at + size_t(i)];
        return v;
    };
    for (size_t at = 0; at + 4 <= n;) {
        const uint32_t id = get16(at), size = get16(at + 2);
        // The size is a 16-bit number, so this sum cannot wrap. A record that claims to run past
        // the field ends the search and leaves the sizes as they were.
        const size_t end = at + 4 + size;
        if (end > n) return;
        if (id == 1) {
            // The record holds only the sizes missing from the 32-bit fields, uncompressed first.
            // The compressed size is therefore at offset 8 if both are missing, but at offset 0 if
            // it alone is.
            size_t field = at + 4;
            if (info.uncompressed_size == kMissing && field + 8 <= end) {
                info.uncompressed_size = get64(field);
                field += 8;
            }
            if (info.compressed_size == kMissing && field + 8 <= end) info.compressed_size = get64(field);
            return;
        }
        at = end;
    }
}

// One entry as the central directory declares it.
struct EntryPlan {
    // Lets Stream jump back to the entry's directory record without walking the directory again.
    unz64_file_pos position{};
    std::string shownName;  // decoded, as the archive writes it (passed-over entries)
    std::vector<std::string> segments;
    bool isFolder = false;
    Skip skip = Skip::None;
    int method = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    // Two owners would close the same number twice, and the second close could hit a file opened
    // in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes what is held before taking the new descriptor; -1 stands for none. Extract calls it
    // without an argument to close a file before removing it.
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens the folder chain of an entry below the root, making missing
// folders (0700). Answers the descriptor of the last folder, -1 with the
// reason set.
int OpenFolders(int root, const std::vector<std::string>& segments, size_t count, Skip& reason) {
    // Working on a duplicate lets the loop close each folder it leaves without closing the
    // caller's root. With a count of 0 the duplicate itself is the answer, and the caller closes
    // it in either case.
    int current = ::dup(root);
    if (current < 0) {
        reason = Skip::NotCreated;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const char* name = segments[i].c_str();
        // Making the folder first saves a separate test for it. EEXIST only says that something
        // has this name; the open below decides whether it is a folder.
        const bool made = ::mkdirat(current, name, 0700) == 0;
        if (!made && errno != EEXIST) {
            reason = errno == ENOTDIR ? Skip::FolderIsFile : Skip::NotCreated;
            ::close(current);
            return -1;
        }
        // Each segment is opened relative to the folder before it, and a symbolic link is refused.
        // A link standing in the unpack folder thus cannot lead an entry elsewhere.
        const int next = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first, because close may change errno before the reason is worked out.
        const int error = errno;
        ::close(current);
        if (next < 0) {
            // A file or a link in the folder's place counts as FolderIsFile, whichever of these
            // two errors the system gives for it.
            reason = error == ENOTDIR || error == ELOOP ? Skip::FolderIsFile : Skip::NotCreated;
            return -1;
        }
        // The umask may have cut the mode given to mkdirat. Folders that were already there keep
        // the mode they have.
        if (made) ::fchmod(next, 0700);
        current = next;
    }
    return current;
}

// A write may take fewer bytes than asked, so the loop moves on by what was taken. On false, errno
// holds the reason, which Stream stores in failure_.
bool WriteAll(int fd, const unsigned char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {  // no progress and no reason: do not spin
            errno = EIO;
            return false;
        }
        bytes += written;
        n -= size_t(written);
    }
    return true;
}

// The outcome of extracting one entry.
enum class Extracted { Ok, Skipped, Failed };

// Works in two steps: Plan checks the declared sizes against the caps before ExtractAll writes
// anything, so Plan must have succeeded first. The zip handle and both descriptors are borrowed
// and must outlive the object. Neither step clears earlier results, so one object serves one run.
class Unpacker {
public:
    Unpacker(unzFile zip, int archive, int root, const EpubLimits& limits, core::ReportStatus& status)
        : zip_(zip), archive_(archive), root_(root), limits_(limits), status_(status) {}

    // Reads the central directory; false when the archive breaks a cap or
    // cannot be listed at all.
    bool Plan();
    // Extracts every planned entry; false when the unpack fails.
    bool ExtractAll();

    const std::vector<EntryPlan>& Entries() const { return entries_; }
    const std::vector<bool>& Written() const { return written_; }
    uint32_t Skipped() const { return skipped_; }
    // Why Plan or ExtractAll failed: EFBIG when an entry or all of them pass
    // their byte caps (CapPassed), the system's error number of a failed
    // write.
    int Failure() const { return failure_; }
    bool CapPassed() const { return capPassed_; }

private:
    // Counts and reports one passed-over entry. Plan drops the shown name of the entries it
    // accepts, so for those that fail later the name is rebuilt from the segments.
    void Warn(const EntryPlan& entry, Skip reason) {
        ++skipped_;
        const std::string shown = entry.shownName.empty() ? Join(entry.segments) : entry.shownName;
        core::String name(shown.c_str(), core::kCodePageUtf8);
        core::ReportWarning(WarningOf(reason), status_, core::PutMessageArgument(name, 2));
    }
    Extracted Extract(const EntryPlan& entry);
    Extracted Stream(const EntryPlan& entry, int out);

    unzFile zip_;
    int archive_;  // the same archive, for the entries' bytes
    int root_;
    EpubLimits limits_;
    core::ReportStatus& status_;
    std::vector<EntryPlan> entries_;
    // Runs parallel to entries_. True only for a file written whole and verified; folders stay
    // false.
    std::vector<bool> written_;
    std::unordered_set<std::string> names_;
    // Bytes of damaged entries stay counted although their files are removed, so this measures
    // what was written in the run, not what is left on disk.
    uint64_t totalWritten_ = 0;
    int failure_ = 0;
    bool capPassed_ = false;
    uint32_t skipped_ = 0;
};

bool Unpacker::Plan() {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK) return false;
    // Failing on the entry count leaves failure_ at 0; in Plan only the byte caps set it.
    if (global.number_entry > limits_.maxEntries) return false;
    uint64_t total = 0;
    // The library is offered one byte less than the buffer has. Room for four times the cap lets a
    // warning show an overlong name, cut at 4096 bytes.
    std::vector<char> name(kMaxNameBytes * 4 + 1);
    // An extra field's length is a 16-bit number, so this holds the longest one.
    std::vector<unsigned char> extra(0x10000);
    for (int at = unzGoToFirstFile(zip_); at == UNZ_OK; at = unzGoToNextFile(zip_)) {
        // The declared count was tested above; this test holds for the entries actually met.
        if (entries_.size() >= limits_.maxEntries) return false;
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip_, &info, name.data(), uLong(name.size() - 1), extra.data(),
                                    uLong(extra.size()), nullptr, 0) != UNZ_OK) {
            break;  // the rest of the directory cannot be read
        }
        // Must come before the sizes are copied into the plan, or the caps below would be checked
        // against the 0xFFFFFFFF marker.
        ReadZip64Sizes(extra.data(), std::min<size_t>(info.size_file_extra, extra.size()), info);
        EntryPlan entry;
        unzGetFilePos64(zip_, &entry.position);
        // The library gives the name's full length, which may be more than the buffer received.
        // Building the string by length also keeps embedded zero bytes, which NormalizeEntryName
        // then refuses.
        const size_t length = std::min<size_t>(info.size_filename, name.size() - 1);
        std::string raw(name.data(), length);
        entry.shownName = DecodeEntryName(raw);
        entry.method = int(info.compression_method);
        entry.compressedSize = info.compressed_size;
        entry.size = info.uncompressed_size;
        entry.crc = uint32_t(info.crc);
        // The first matching reason is the one reported: an encrypted entry with an unsafe name
        // counts as unsafe. Folders have no bytes to unpack, so their encryption flag and method
        // are not looked at.
        if (info.size_filename > kMaxNameBytes ||
            !NormalizeEntryName(entry.shownName, entry.segments, entry.isFolder)) {
            entry.skip = Skip::UnsafeName;
        } else if (((info.external_fa >> 16) & kFileTypeMask) == kSymbolicLinkMode) {
            entry.skip = Skip::SymbolicLink;
        } else if (!entry.isFolder && (info.flag & (kEncryptedFlag | kStrongEncryptionFlag))) {
            entry.skip = Skip::Encrypted;
        } else if (!entry.isFolder && entry.method != kStored && entry.method != kDeflated) {
            entry.skip = Skip::Method;
        }
        // The name as written is kept only where it says more than the
        // segments do: a directory of many long names stays small.
        if (entry.skip == Skip::None) entry.shownName.clear();
        if (entry.skip == Skip::None && !entry.isFolder) {
            // Only files that will be extracted count. With a total cap of 150, two files of 80
            // bytes fail at the second, where the sum is 160, before anything is written.
            total += entry.size;
            if (entry.size > limits_.maxEntryBytes || total > limits_.maxTotalBytes) {
                failure_ = EFBIG;
                capPassed_ = true;
                return false;
            }
        }
        entries_.push_back(std::move(entry));
    }
    written_.assign(entries_.size(), false);
    return true;
}

// Copies one entry's content to `out` and verifies its size and checksum. Skipped means that this
// entry is unusable and the run goes on; Failed means a passed cap or a failed write, with
// failure_ set, and ends the run. In both cases a partial file may remain, which Extract removes.
Extracted Unpacker::Stream(const EntryPlan& entry, int out) {
    if (unzGoToFilePos64(zip_, &entry.position) != UNZ_OK) return Extracted::Skipped;
    // The library checks the local header and finds where the data starts;
    // the bytes are read here, bounded by the central directory's size
    // (the library keeps a ZIP64 size at 0xFFFFFFFF and would read past it).
    int method = 0;
    if (unzOpenCurrentFile2(zip_, &method, nullptr, 1) != UNZ_OK) return Extracted::Skipped;
    // Asked while the entry is still open, because closing it discards the position.
    const uint64_t dataStart = unzGetCurrentFileZStreamPos64(zip_);
    unzCloseCurrentFile(zip_);
    // A local header comes before the data, so 0 cannot be a real start and means that no position
    // was found.
    if (dataStart == 0) return Extracted::Skipped;

    z_stream inflater{};
    bool inflating = entry.method == kDeflated;
    // Negative window bits select raw deflate data, since zip entries carry no zlib header.
    if (inflating && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return Extracted::Skipped;
    // Releases the inflate state on each of the returns below. For a stored entry the stream was
    // never set up, so `active` is false.
    struct EndInflate {
        z_stream* stream;
        bool active;
        ~EndInflate() {
            if (active) inflateEnd(stream);
        }
    } endInflate{&inflater, inflating};

    std::unique_ptr<unsigned char[]> input(new unsigned char[kChunk]);
    std::unique_ptr<unsigned char[]> output(new unsigned char[kChunk]);
    uint64_t read = 0;
    uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool ended = !inflating;
    // Takes the blocks in order: bounds first, then checksum, then disk. With 100 bytes declared
    // and 70 written, a block of 40 makes 110 and is dropped whole.
    auto emit = [&](const unsigned char* bytes, size_t n) -> Extracted {
        produced += n;
        // More than declared: never written past the declared size.
        if (produced > entry.size) return Extracted::Skipped;
        totalWritten_ += n;
        if (totalWritten_ > limits_.maxTotalBytes) {
            failure_ = EFBIG;
            capPassed_ = true;
            return Extracted::Failed;
        }
        crc = crc32(crc, bytes, uInt(n));
        if (WriteAll(out, bytes, n)) return Extracted::Ok;
        // Read straight after WriteAll, before another call can change errno.
        failure_ = errno;
        return Extracted::Failed;
    };
    while (read < entry.compressedSize) {
        // Keeps the reads inside this entry. 70000 compressed bytes are read as 65536 and then
        // 4464, or in more steps if a read falls short.
        const uint64_t want = std::min<uint64_t>(kChunk, entry.compressedSize - read);
        const ssize_t n = ::pread(archive_, input.get(), size_t(want), off_t(dataStart + read));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Extracted::Skipped;  // a read error
        if (n == 0) break;                     // the archive ends early
        read += uint64_t(n);
        if (!inflating) {
            const Extracted e = emit(input.get(), size_t(n));
            if (e != Extracted::Ok) return e;
            continue;
        }
        if (ended) return Extracted::Skipped;  // bytes after the end of the stream
        inflater.next_in = input.get();
        inflater.avail_in = uInt(n);
        // One input block can fill the output buffer many times over, so inflate runs until the
        // block is used up or the stream ends, and each filling is handed on before the buffer is
        // reused.
        while (inflater.avail_in > 0 && !ended) {
            inflater.next_out = output.get();
            inflater.avail_out = uInt(kChunk);
            const int result = inflate(&inflater, Z_NO_FLUSH);
            // Each call here has both input and output room, so a buffer error also counts as
            // damage.
            if (result != Z_OK && result != Z_STREAM_END) return Extracted::Skipped;
            const size_t made = kChunk - inflater.avail_out;
            if (made > 0) {
                const Extracted e = emit(output.get(), made);
                if (e != Extracted::Ok) return e;
            }
            // If the stream has not ended, a round that gives no output and leaves input over
            // would only repeat itself, so the entry is given up.
            if (result == Z_STREAM_END) ended = true;
            else if (made == 0 && inflater.avail_in > 0) return Extracted::Skipped;
        }
    }
    // A deflate stream may still hold output after its last input byte.
    while (inflating && !ended) {
        inflater.next_in = nullptr;
        inflater.avail_in = 0;
        inflater.next_out = output.get();
        inflater.avail_out = uInt(kChunk);
        // The result is checked only for the end of the stream. Any other answer lets the loop go
        // on while output still comes, and a round without output ends it.
        const int result = inflate(&inflater, Z_NO_FLUSH);
        const size_t made = kChunk - inflater.avail_out;
        if (made > 0) {
            const Extracted e = emit(output.get(), made);
            if (e != Extracted::Ok) return e;
        }
        if (result == Z_STREAM_END) ended = true;
        else if (made == 0) return Extracted::Skipped;  // truncated
    }
    // `read` is short if the archive ended early, `produced` if the data gave less than declared;
    // emit has already stopped anything longer. An empty stored entry gets here without a read,
    // with 0 for both sizes and a checksum of 0.
    if (read != entry.compressedSize || produced != entry.size) return Extracted::Skipped;
    if (uint32_t(crc) != entry.crc) return Extracted::Skipped;
    return Extracted::Ok;
}

// Makes the entry's folders, creates the file and streams into it, taking the file away again if
// that fails. Every Skipped result has been reported through Warn once by the time it returns.
Extracted Unpacker::Extract(const EntryPlan& entry) {
    Skip reason = Skip::None;
    // A file's last segment is not a folder: OEBPS/text/a.xhtml opens two folders, the folder
    // entry OEBPS/text/ opens two as well.
    const size_t folders = entry.isFolder ? entry.segments.size() : entry.segments.size() - 1;
    Descriptor folder(OpenFolders(root_, entry.segments, folders, reason));
    if (folder.Get() < 0) {
        Warn(entry, reason);
        return Extracted::Skipped;
    }
    if (entry.isFolder) return Extracted::Ok;
    const std::string key = Join(entry.segments);
    // The first entry of a name wins. This catches the same spelling; the exclusive open below
    // also catches names the disk treats as equal, as on a volume that ignores case, and files
    // that were already in the folder.
    if (names_.count(key)) {
        Warn(entry, Skip::Duplicate);
        return Extracted::Skipped;
    }
    const char* leaf = entry.segments.back().c_str();
    // O_EXCL guarantees that the file is new, so the removal after a failed stream cannot hit a
    // file that was there before.
    Descriptor out(::openat(folder.Get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        Warn(entry, errno == EEXIST ? Skip::Duplicate : Skip::NotCreated);
        return Extracted::Skipped;
    }
    ::fchmod(out.Get(), 0600);
    names_.insert(key);
    const Extracted result = Stream(entry, out.Get());
    if (result != Extracted::Ok) {
        // The file is closed before it is removed, and its key is dropped, so a later entry of the
        // same name can still be written.
        out.Reset();
        ::unlinkat(folder.Get(), leaf, 0);
        names_.erase(key);
        // Failed gives no warning, because it ends the run and Unpack passes failure_ on.
        if (result == Extracted::Skipped) Warn(entry, Skip::Damaged);
    }
    return result;
}

// Entries that Plan ruled out are reported here, not there, so the warnings follow the directory's
// order. On Failed, files already written stay in the folder.
bool Unpacker::ExtractAll() {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const EntryPlan& entry = entries_[i];
        if (entry.skip != Skip::None) {
            Warn(entry, entry.skip);
            continue;
        }
        const Extracted result = Extract(entry);
        if (result == Extracted::Failed) return false;
        written_[i] = result == Extracted::Ok && !entry.isFolder;
    }
    return true;
}

// Names that begin with a dot do not count: "._content.opf" is no package document, "Content.OPF"
// is.
bool HasOpfExtension(const std::string& fileName) {
    if (fileName.empty() || fileName[0] == '.') return false;
    const size_t dot = fileName.rfind('.');
    return dot != std::string::npos && EqualsNoCase(fileName.substr(dot + 1), "opf");
}

// lstat looks at the last part of the path itself, so a link fails even when it points to a
// regular file.
bool IsRegularNonEmpty(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The rootfile's path inside the folder, by the container's "full-path":
// relative to the container root, a leading "/" dropped, never leading out.
bool ResolveRootfile(const std::string& folder, const std::string& fullPath, std::string& found) {
    std::string name = fullPath;
    for (char& c : name)
        if (c == '\\') c = '/';
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string segment = name.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        // Unlike in entry names, ".." is resolved here as long as it stays below the folder:
        // "OEBPS/../book.opf" gives "book.opf", while "../book.opf" is refused.
        if (segment == "..") {
            if (segments.empty()) return false;
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    if (segments.empty()) return false;
    const std::string path = folder + "/" + Join(segments);
    if (IsRegularNonEmpty(path)) {
        found = path;
        return true;
    }
    // Books made elsewhere often disagree with the archive about case; the
    // variant found must still be a regular file inside the folder.
    const std::string variant = platform::ResolveCaseVariant(path);
    // The slash belongs to the comparison: without it, "/tmp/ab/x.opf" would pass as lying inside
    // "/tmp/a".
    if (variant.empty() || variant.compare(0, folder.size() + 1, folder + "/") != 0) return false;
    if (!IsRegularNonEmpty(variant)) return false;
    found = variant;
    return true;
}

// Goes by the extension alone. If the last dot is in a folder name, as in "fonts.v1/a", the
// extension is "v1/a" and matches no font.
bool IsFontFile(const std::string& uri) {
    const size_t dot = uri.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = uri.substr(dot + 1);
    for (const char* font : {"otf", "ttf", "woff", "woff2", "otc", "ttc", "eot", "pfb", "pfm"})
        if (EqualsNoCase(extension, font)) return true;
    return false;
}

// Whether encryption.xml encrypts anything but fonts.
bool EncryptsContent(const std::string& path) {
    markup::XmlParser document;
    document.Status().silent = true;
    // A file that cannot be loaded counts as encrypting nothing, so Unpack goes on with the book.
    if (document.LoadFile(core::FromNativePath(path)) < 0) return false;
    const core::String cipherReference(u"CipherReference");
    const core::String uriName(u"URI");
    bool content = false;
    // Walk every element.
    std::vector<uint32_t> pending{0};
    size_t guard = 0;
    // The walk keeps its own stack, so deep nesting does not use up the call stack. It stops at
    // the first encrypted item that is not a font, and the guard bounds the number of nodes
    // visited.
    while (!pending.empty() && !content && ++guard < 1000000) {
        const uint32_t node = pending.back();
        pending.pop_back();
        const markup::XmlNode& record = document.NodeAt(node);
        if (record.kind == markup::kElementNode && record.text.EqualsNoCase(u"EncryptedData")) {
            const uint32_t reference = document.FindChildElement(node, core::String(u"CipherData"));
            const uint32_t cipher =
                reference == markup::kNoNode ? markup::kNoNode : document.FindChildElement(reference, cipherReference);
            core::String uri;
            // Without a reference or its URI nothing shows that the item is a font, so it is taken
            // for content.
            if (cipher == markup::kNoNode || !document.GetAttributeValue(cipher, uriName, uri, true)) {
                content = true;
            } else {
                core::String decoded;
                uri.ToUtf16();
                core::DecodeUrlPath(uri, decoded);
                if (!IsFontFile(core::NativePath(decoded))) content = true;
            }
            continue;
        }
        // Pushed last to first, so that the stack gives the children back in document order.
        for (uint32_t i = record.children.Count(); i > 0; --i) {
            const uint32_t child = record.children.Get(i - 1);
            if (document.NodeAt(child).kind == markup::kElementNode || document.NodeAt(child).kind == markup::kRootNode)
                pending.push_back(child);
        }
    }
    return content;
}

}  // namespace

// --- PackageReader --------------------------------------------------------------

PackageReader::PackageReader() {
    kind_ = 518;
    flag_ = 1;
}

// A reader that was not closed still takes its folder with it.
PackageReader::~PackageReader() {
    if (ownsFolder_) RemoveUnpackFolder();
}

void PackageReader::SetSourcePath(const core::String& path, int32_t word) {
    sourcePath_ = path;
    sourcePath_.ToUtf16();
    sourcePath_.SelectAll();
    sourceWord_ = word;
}

core::String PackageReader::SetNameSuffix(const core::String& suffix) {
    nameSuffix_ = suffix;
    return nameSuffix_;
}

// Deletes the folder even if a caller named it; it is the destructor that asks about ownership
// first. Clearing the path makes a second call do nothing.
void PackageReader::RemoveUnpackFolder() {
    if (unpackFolder_.IsEmpty()) return;
    core::DeletePath(unpackFolder_);
    unpackFolder_ = core::String();
    ownsFolder_ = false;
}

// An empty name asks for a new temporary folder, which the reader then owns. A given name is taken
// as it stands, without creating or checking the folder.
bool PackageReader::UseUnpackFolder(const core::String& name) {
    if (!name.IsEmpty()) {
        unpackFolder_ = name;
        return true;
    }
    core::String folder;
    if (!core::CreateTempFolder(folder)) return false;
    unpackFolder_ = folder;
    ownsFolder_ = true;
    return true;
}

// Settles the folder and sets opfPath_ to a file in it named after the source. "/books/novel.epub"
// with the name suffix "2" and the argument ".opf" gives "novel-2.opf".
bool PackageReader::PrepareUnpackFolder(const core::String& suffix) {
    if (unpackFolder_.IsEmpty() && !UseUnpackFolder(core::String())) return false;
    std::string base = core::NativePath(sourcePath_);
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const size_t dot = base.rfind('.');
    // Only the last extension goes, so "a.b.epub" leaves "a.b", and a name whose only dot comes
    // first, such as ".epub", stays whole.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    if (!nameSuffix_.IsEmpty()) base += "-" + core::NativePath(nameSuffix_);
    const std::string path = core::NativePath(unpackFolder_) + "/" + base + core::NativePath(suffix);
    opfPath_ = core::FromNativePath(path);
    // A non-empty file left at this path must be gone before the path is used; if it cannot be
    // deleted, the call fails.
    if (IsRegularNonEmpty(path) && !core::DeletePath(opfPath_)) return false;
    return true;
}

// --- EpubReader -------------------------------------------------------------------

namespace {
// Copied by the EpubReader constructor, so a change reaches only readers made afterwards.
EpubLimits gDefaultLimits;
}  // namespace

// Copies the limits instead of keeping the pointer; null brings back the built-in ones.
void EpubReader::SetDefaultLimits(const EpubLimits* limits) { gDefaultLimits = limits ? *limits : EpubLimits(); }

EpubReader::EpubReader() : limits_(gDefaultLimits) { kind_ = 2; }

bool EpubReader::Unpack() {
    encrypted_ = false;
    skipped_ = 0;
    failure_ = 0;
    problem_ = nullptr;
    failurePath_ = core::String();
    // Cleared so that a failure which sets no errno is not explained by an older error.
    errno = 0;
    if (!PrepareUnpackFolder(core::String(u"opf"))) {
        failure_ = errno;
        // An empty unpackFolder_ means that no temporary folder could be made, so the place for
        // temporary folders is named instead.
        failurePath_ = unpackFolder_.IsEmpty() ? core::TempFolderPath() : unpackFolder_;
        return false;
    }
    // PrepareUnpackFolder left a path built from the source's name. The real document is known
    // only at the end, so a run that fails before then leaves this empty.
    opfPath_ = core::String();
    const std::string folder = core::NativePath(unpackFolder_);
    const std::string archive = core::NativePath(sourcePath_);
    // Only a regular, non-empty file is opened as an archive; what the file
    // is instead is the failure's reason. A FIFO is not waited on.
    Descriptor bytes(archive.empty() ? -1 : ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (bytes.Get() < 0 || ::fstat(bytes.Get(), &st) != 0) {
        // With an empty path nothing was opened and errno says nothing, so the reason is set by
        // hand.
        failure_ = archive.empty() ? ENOENT : errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        failure_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_size == 0) {
        problem_ = u"Empty file";
        return false;
    }
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) {
        problem_ = u"Not a zip archive";
        return false;
    }
    // Declared before the unpacker, so it is destroyed after it and the handle stays open for as
    // long as the unpacker uses it.
    struct CloseArchive {
        unzFile zip;
        ~CloseArchive() { unzClose(zip); }
    } closeArchive{zip};
    Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.Get() < 0) return false;

    Unpacker unpacker(zip, bytes.Get(), root.Get(), limits_, status);
    if (!unpacker.Plan()) {
        failure_ = unpacker.Failure();
        return false;
    }
    const bool extracted = unpacker.ExtractAll();
    skipped_ = unpacker.Skipped();
    if (!extracted) {
        failure_ = unpacker.Failure();
        // A failed write is the unpack folder's; a cap passed is the archive's.
        if (!unpacker.CapPassed()) failurePath_ = unpackFolder_;
        return false;
    }

    std::string containerPath;
    std::string candidate;
    int32_t count = 0;
    std::string encryptionPath;
    const std::vector<EntryPlan>& entries = unpacker.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        // Leaves out folders, skipped entries and files that were in the folder before, so the
        // search below sees only what this run wrote whole.
        if (!unpacker.Written()[i]) continue;
        const std::string name = Join(entries[i].segments);
        if (EqualsNoCase(name, "META-INF/container.xml")) {
            if (containerPath.empty()) containerPath = folder + "/" + name;
        } else if (EqualsNoCase(name, "META-INF/encryption.xml")) {
            if (encryptionPath.empty()) encryptionPath = folder + "/" + name;
        } else if (HasOpfExtension(entries[i].segments.back())) {
            // Holds the last match. It is used only if the count ends at 1, so overwriting it
            // loses nothing.
            candidate = folder + "/" + name;
            ++count;
        }
    }
    // A book with encrypted content fails here, before the document is looked for. encrypted_ and
    // the warning tell why; failure_ and problem_ stay unset.
    if (!encryptionPath.empty() && EncryptsContent(encryptionPath)) {
        encrypted_ = true;
        core::ReportWarning(kEncryptedBookWarning, status, core::PutMessageArgument(sourcePath_, 2));
        return false;
    }
    if (!containerPath.empty()) {
        ContainerReader container(core::FromNativePath(containerPath));
        core::String fullPath;
        // A rootfile that resolves overrules the scan, so a book with two .opf files can still
        // succeed. If it does not resolve, the scan's candidate and count stand.
        if (container.GetRootfilePath(fullPath)) {
            fullPath.ToUtf16();
            std::string found;
            core::String decoded;
            // The path is tried as written first, since a real file name may contain a percent
            // sign, and URL-decoded only if that finds nothing.
            if (ResolveRootfile(folder, core::NativePath(fullPath), found) ||
                (core::DecodeUrlPath(fullPath, decoded) &&
                 ResolveRootfile(folder, core::NativePath(decoded), found))) {
                candidate = found;
                count = 1;
            }
        }
    }
    if (count == 1) opfPath_ = core::FromNativePath(candidate);
    if (count == 0) problem_ = u"No package document";
    if (count > 1) problem_ = u"Several package documents";
    return count == 1;
}

// Empty if the trouble lies with the unpack folder, which failurePath_ then names. Otherwise a
// fixed phrase comes before the system's text for failure_.
std::u16string EpubReader::ArchiveProblem() const {
    if (!failurePath_.IsEmpty()) return std::u16string();
    return problem_ ? std::u16string(problem_) : core::SystemReason(failure_);
}

// --- ContainerReader --------------------------------------------------------------

ContainerReader::ContainerReader(const core::String& fileName) {
    // Set before loading, so that it already applies to what the load itself reports.
    Status().silent = true;
    LoadFile(fileName);
}

bool ContainerReader::GetRootfilePath(core::String& out) {
    const uint32_t container = FindChildElement(0, core::String(u"container"));
    if (container == markup::kNoNode) return false;
    const uint32_t rootfiles = FindChildElement(container, core::String(u"rootfiles"));
    if (rootfiles == markup::kNoNode) return false;
    const uint32_t count = NodeAt(rootfiles).children.Count();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t child = NodeAt(rootfiles).children.Get(i);
        const markup::XmlNode& node = NodeAt(child);
        if (node.kind != markup::kElementNode || !node.text.EqualsNoCase(u"rootfile")) continue;
        core::String mediaType;
        if (!GetAttributeValue(child, core::String(u"media-type"), mediaType, true)) continue;
        if (!mediaType.EqualsNoCase(u"application/oebps-package+xml")) continue;
        // The first rootfile with the package media type decides, even if its full-path is
        // missing; later ones are not tried.
        return GetAttributeValue(child, core::String(u"full-path"), out, true);
    }
    return false;
}

}  // namespace package
