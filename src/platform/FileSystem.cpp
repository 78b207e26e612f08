#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/TempRegistry.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string LowerAscii(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}


uint64_t ToFileTime(const timespec& ts) {
    const int64_t units = int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + int64_t(kUnixEpochFileTime);
    return units < 0 ? 0 : uint64_t(units);
}

// The folder part of a path without its final separator ("" for none, "/"
// for the root).
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsDirectlyInTempFolder(const std::string& path) {
    std::string parent = ParentOf(path);
    if (parent.empty()) return false;
    if (parent.back() != '/') parent += '/';
    return parent == TempFolder();
}

int OpenOnce(const std::string& path, int oflags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), oflags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Every entry name of a folder, unsorted; false when it cannot be read.
bool ReadNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return true;
}

// The entry a name of a folder finds ignoring ASCII case: of the names that
// equal it so, the first in listing order; empty for none. A book names
// many files in a few folders, often in another case than the disk's, so
// the folded names of a folder are kept while the folder stays as it was
// (same device, inode and change time). A folder changed less than
// kSettleNanoseconds before it was read is not kept: a file made in the
// same tick of the clock might not change its time. A time without a
// fraction of a second comes from a file system that keeps whole seconds,
// or two (FAT): such a folder settles only after the coarsest tick.
class CaseFoldedFolders {
public:
    std::string Find(const std::string& folder, const std::string& name) {
        struct stat st {};
        if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::string();
        const std::string folded = LowerAscii(name);
        std::lock_guard<std::mutex> lock(mutex_);
        auto kept = folders_.find(folder);
        if (kept == folders_.end() || !Same(kept->second, st)) {
            Listing listing;
            if (!Read(folder, st, listing)) return std::string();
            if (!Settled(st)) return Lookup(listing, folded);
            if (folders_.size() >= kMaxFolders) folders_.clear();
            kept = folders_.insert_or_assign(folder, std::move(listing)).first;
        }
        return Lookup(kept->second, folded);
    }

private:
    static constexpr size_t kMaxFolders = 64;
    static constexpr int64_t kSettleNanoseconds = 100000000;         // 0.1 s
    static constexpr int64_t kCoarseSettleNanoseconds = 2100000000;  // 2.1 s

    struct Listing {
        dev_t device = 0;
        ino_t inode = 0;
        timespec changed {};
        // The names in listing order (ASCII-lowered, then as they are): the
        // first of those that fold alike is the one a lookup finds. Kept as
        // one sorted list, not a map, since a book's folder may hold tens of
        // thousands of names.
        std::vector<std::string> names;
    };

    static bool Same(const Listing& listing, const struct stat& st) {
        return listing.device == st.st_dev && listing.inode == st.st_ino &&
               listing.changed.tv_sec == st.st_mtim.tv_sec && listing.changed.tv_nsec == st.st_mtim.tv_nsec;
    }
    static bool Settled(const struct stat& st) {
        timespec now {};
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
        const int64_t age = (int64_t(now.tv_sec) - int64_t(st.st_mtim.tv_sec)) * 1000000000 +
                            (int64_t(now.tv_nsec) - int64_t(st.st_mtim.tv_nsec));
        return age > (st.st_mtim.tv_nsec == 0 ? kCoarseSettleNanoseconds : kSettleNanoseconds);
    }
    static bool Read(const std::string& folder, const struct stat& st, Listing& listing) {
        std::vector<std::string> names;
        if (!ReadNames(folder, names)) return false;
        listing.device = st.st_dev;
        listing.inode = st.st_ino;
        listing.changed = st.st_mtim;
        std::sort(names.begin(), names.end(), ListsBefore);
        names.shrink_to_fit();
        listing.names = std::move(names);
        return true;
    }
    static std::string Lookup(const Listing& listing, const std::string& folded) {
        const auto found = std::lower_bound(
            listing.names.begin(), listing.names.end(), folded,
            [](const std::string& name, const std::string& key) { return LowerAscii(name).compare(key) < 0; });
        return found != listing.names.end() && LowerAscii(*found) == folded ? *found : std::string();
    }

    std::mutex mutex_;
    std::unordered_map<std::string, Listing> folders_;
};

EntryKind KindOf(const std::string& folder, const std::string& name) {
    if (name == "." || name == "..") return EntryKind::kFolder;
    const std::string path = folder.empty() ? name : (folder.back() == '/' ? folder + name : folder + "/" + name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    // A link to a file reads as the file; a link to a folder is not walked,
    // so that no walk leaves the tree or loops.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return EntryKind::kFile;
    return EntryKind::kOther;
}

// Skips a whole UTF-8 sequence so that '?' stands for one character.
size_t NextCharacter(const std::string& s, size_t i) {
    ++i;
    while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

// Where the tree at `source` lands for a copy or move to `destination`.
bool TargetOf(const std::string& source, const std::string& destination, fs::path& src, fs::path& target) {
    if (source.empty() || destination.empty()) return false;
    src = fs::path(source);
    while (!src.has_filename() && src.has_parent_path() && src != src.root_path()) src = src.parent_path();
    if (!src.has_filename()) return false;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(src, ec);
    if (ec || !fs::exists(status)) return false;
    target = fs::path(destination);
    if (fs::is_directory(target, ec)) target /= src.filename();
    ec.clear();
    // A tree copied or moved into itself would never end. Only a folder
    // holds a tree (a link is copied as a link): a file, copied once per
    // source of a book, is spared resolving both paths.
    if (fs::is_directory(status)) {
        const fs::path a = fs::weakly_canonical(src, ec);
        if (ec) return false;
        const fs::path b = fs::weakly_canonical(target, ec);
        if (ec) return false;
        const auto [end, rest] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        if (end == a.end()) return false;
        (void)rest;
    }
    ec.clear();
    if (target.has_parent_path() && !fs::exists(target.parent_path(), ec)) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

namespace {
// NoteFileRead for a file whose status is known.
void NoteRead(const struct stat& st, const std::string& path);
}  // namespace

int OpenFile(const std::string& path, uint32_t flags, bool readOnly, std::string* opened, int64_t* size) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int oflags = O_CLOEXEC;
    switch (flags & (kAccessRead | kAccessWrite)) {
        case kAccessWrite: oflags |= O_WRONLY; break;
        case kAccessRead | kAccessWrite: oflags |= O_RDWR; break;
        default: oflags |= O_RDONLY; break;
    }
    const uint32_t creation = CreationOf(flags);
    switch (creation) {
        case kCreateNew: oflags |= O_CREAT | O_EXCL; break;
        case kOpenExisting: break;
        case kOpenAlways: oflags |= O_CREAT; break;
        case kTruncateExisting: oflags |= O_TRUNC; break;
        case kCreateAlways: oflags |= O_CREAT | O_TRUNC; break;
        default: errno = EINVAL; return -1;
    }
    mode_t mode = readOnly ? 0444 : 0666;
    if ((oflags & O_CREAT) && IsDirectlyInTempFolder(path)) {
        mode &= 0600;
        oflags |= O_NOFOLLOW;
    }
    // A FIFO would hold the open until a writer or reader came, and has no
    // size: it is opened without waiting and refused below.
    oflags |= O_NONBLOCK;
    int fd = OpenOnce(path, oflags, mode);
    std::string used = path;
    if (fd < 0 && errno == ENOENT && (creation == kOpenExisting || creation == kTruncateExisting)) {
        const std::string variant = ResolveCaseVariant(path);
        if (!variant.empty() && variant != path) {
            fd = OpenOnce(variant, oflags, mode);
            used = variant;
        } else {
            errno = ENOENT;
        }
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // A regular file ignores the flag; a device reads as it always did.
    if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & (kAccessRead | kAccessWrite)) == kAccessRead) NoteRead(st, used);
    if (opened) *opened = used;
    if (size) *size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
    return fd;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

namespace {

// Each file read is kept once per path it was read by, with its identity:
// a file read and then deleted frees its inode for another (a temporary
// file's for the book itself), so an identity counts only while one of its
// paths still names it. A build reads tens of thousands of files, so the
// reads lie in a table found again through an open-addressed index, and
// their paths in chunks; neither is ever moved as it grows, so that a
// thread that reads many files (the source packing) leaves no freed copies
// of them in its own memory.
struct FileRead {
    dev_t device;
    ino_t inode;
    const char* path;  // in a chunk of FilesRead
    uint32_t pathLength;
    bool forgotten;  // the path was seen to name another file since
};

class FilesRead {
public:
    void Note(dev_t device, ino_t inode, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (2 * (reads_.size() + 1) > slots_.size()) Reindex();
        for (size_t i = Slot(device, inode, path);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) {
                reads_.push_back({device, inode, KeepPath(path), uint32_t(path.size()), false});
                slots_[i] = uint32_t(reads_.size());
                return;
            }
            FileRead& read = reads_[slots_[i] - 1];
            if (read.device == device && read.inode == inode && PathOf(read) == path) {
                read.forgotten = false;
                return;
            }
        }
    }

    // Whether a path the identity was read by still names it; the paths
    // that no longer do are forgotten.
    bool StillNamed(dev_t device, ino_t inode) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (FileRead& read : reads_) {
            if (read.forgotten || read.device != device || read.inode != inode) continue;
            struct stat now {};
            if (::stat(std::string(PathOf(read)).c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode)
                return true;
            read.forgotten = true;  // gone or replaced: that read no longer names this file
        }
        return false;
    }

private:
    static constexpr size_t kPathChunk = 64 * 1024;

    static std::string_view PathOf(const FileRead& read) { return std::string_view(read.path, read.pathLength); }
    // A copy of the path in the last chunk, or in a new one when it is full.
    const char* KeepPath(const std::string& path) {
        if (chunks_.empty() || chunkUsed_ + path.size() > std::max(kPathChunk, path.size())) {
            chunks_.push_back(std::make_unique<char[]>(std::max(kPathChunk, path.size())));
            chunkUsed_ = 0;
        }
        char* kept = chunks_.back().get() + chunkUsed_;
        std::memcpy(kept, path.data(), path.size());
        chunkUsed_ += path.size();
        return kept;
    }
    size_t Slot(dev_t device, ino_t inode, std::string_view path) const {
        size_t hash = std::hash<std::string_view>()(path);
        for (const uint64_t word : {uint64_t(device), uint64_t(inode)})
            hash ^= std::hash<uint64_t>()(word) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
        return hash & (slots_.size() - 1);
    }
    // Doubles the index and places every read in it again.
    void Reindex() {
        std::vector<uint32_t>(std::max<size_t>(64, 2 * slots_.size())).swap(slots_);
        for (uint32_t r = 0; r < reads_.size(); ++r) {
            const FileRead& read = reads_[r];
            size_t i = Slot(read.device, read.inode, PathOf(read));
            while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = r + 1;
        }
    }

    std::mutex mutex_;
    std::deque<FileRead> reads_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t chunkUsed_ = 0;  // bytes of the last chunk in use
    std::vector<uint32_t> slots_;  // 1 + the index of a read; 0 free
};

FilesRead& TheFilesRead() {
    static FilesRead* files = new FilesRead();  // used until the very end
    return *files;
}

// The file that `path` names, or its case variant; false when neither exists.
bool StatExisting(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) == 0) return true;
    const std::string variant = errno == ENOENT ? ResolveCaseVariant(path) : std::string();
    return !variant.empty() && ::stat(variant.c_str(), &st) == 0;
}

void NoteRead(const struct stat& st, const std::string& path) {
    if (path.empty() || !S_ISREG(st.st_mode)) return;
    std::string absolute;
    if (path[0] != '/') {
        std::error_code error;
        absolute = (std::filesystem::current_path(error) / path).string();
        if (error) return;
    }
    const std::string& named = path[0] == '/' ? path : absolute;
    // The process's own temporaries (the copies it packs, its stores) are
    // no book's input: a build of many documents reads each of them once.
    if (!IsRegisteredTempPath(named)) TheFilesRead().Note(st.st_dev, st.st_ino, named);
}

}  // namespace

void NoteFileRead(int fd, const std::string& path) {
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) NoteRead(st, path);
}

bool WasFileRead(const std::string& path) {
    struct stat st {};
    return !path.empty() && StatExisting(path, st) && TheFilesRead().StillNamed(st.st_dev, st.st_ino);
}

bool NameOneFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    FileIdentity first, second;
    // The second is looked at first: callers put there the one path they
    // compare with many, which often does not exist.
    return IdentityOf(b, second) && IdentityOf(a, first) && first == second;
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (path.empty() || !StatExisting(path, st)) return false;
    identity.device = uint64_t(st.st_dev);
    identity.inode = uint64_t(st.st_ino);
    return true;
}

int64_t ReadFile(int fd, void* buffer, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? int64_t(done) : -1;
        }
        if (got == 0) break;
        done += uint64_t(got);
    }
    return int64_t(done);
}

int64_t WriteFile(int fd, const void* buffer, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, static_cast<const char*>(buffer) + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (put == 0) {  // no progress and no reason: do not spin
            errno = EIO;
            break;
        }
        done += uint64_t(put);
    }
    return int64_t(done);
}

int64_t SeekFile(int fd, int64_t distance, SeekMethod method) {
    const int whence = method == kSeekBegin ? SEEK_SET : method == kSeekCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(fd, off_t(distance), whence);
}

int64_t FileSizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool TruncateFile(int fd, int64_t length) { return length >= 0 && ::ftruncate(fd, off_t(length)) == 0; }

bool FlushFile(int fd) { return ::fsync(fd) == 0; }

bool RemoveFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool GetPathInfo(const std::string& path, FileInfo& info) {
    std::string found;
    return GetPathInfo(path, info, found);
}

bool GetPathInfo(const std::string& path, FileInfo& info, std::string& found) {
    found.clear();
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        found = path;
    } else {
        if (errno != ENOENT) return false;
        std::string variant = ResolveCaseVariant(path);
        if (variant.empty() || variant == path || ::stat(variant.c_str(), &st) != 0) return false;
        found = std::move(variant);
    }
    info.attributes = 0;
    if (S_ISDIR(st.st_mode)) info.attributes |= kAttributeDirectory;
    if (!(st.st_mode & S_IWUSR)) info.attributes |= kAttributeReadOnly;
    if (info.attributes == 0) info.attributes = kAttributeNormal;
    info.creationTime = ToFileTime(st.st_ctim);
    info.lastAccessTime = ToFileTime(st.st_atim);
    info.lastWriteTime = ToFileTime(st.st_mtim);
    info.size = uint64_t(st.st_size);
    return true;
}

NameInfo GetNameInfo(const std::string& path) {
    NameInfo info;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) info.kind = NameKind::kMissing;
        return info;
    }
    if (S_ISREG(st.st_mode)) {
        info.kind = NameKind::kFile;
        info.size = uint64_t(st.st_size);
    } else {
        info.kind = S_ISLNK(st.st_mode) ? NameKind::kLink : NameKind::kOther;
    }
    return info;
}

bool ClearReadOnly(const std::string& path) {
    std::string target = path;
    struct stat st {};
    if (path.empty()) return false;
    if (::stat(path.c_str(), &st) != 0) {
        target = ResolveCaseVariant(path);
        if (target.empty() || ::stat(target.c_str(), &st) != 0) return false;
    }
    return ::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool CreateOneFolder(const std::string& path, bool ownerOnly) {
    return !path.empty() && ::mkdir(path.c_str(), ownerOnly ? 0700 : 0777) == 0;
}

bool MakeFullPath(const std::string& path, std::string& full) {
    if (path.empty()) return false;
    std::string joined;
    if (path[0] != '/') {
        std::error_code ec;
        joined = fs::current_path(ec).string();
        if (ec) return false;
        joined += '/';
    }
    joined += path;
    std::vector<std::string> segments;
    size_t at = 0;
    while (at <= joined.size()) {
        size_t slash = joined.find('/', at);
        if (slash == std::string::npos) slash = joined.size();
        const std::string segment = joined.substr(at, slash - at);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();  // the root has no parent
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string result(1, '/');
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) result.push_back('/');
        result.append(segments[i]);
    }
    if (joined.back() == '/' && result.size() > 1) result.push_back('/');
    full.swap(result);
    return true;
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string ResolveCaseVariant(const std::string& path) {
    if (path.empty()) return std::string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return path;
    if (errno != ENOENT && errno != ENOTDIR) return std::string();
    if (path.size() > 1 && path.back() == '/') {
        const std::string inner = ResolveCaseVariant(path.substr(0, path.size() - 1));
        return inner.empty() ? inner : inner + "/";
    }
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::string();
    std::string folder;
    if (slash != std::string::npos) {
        folder = slash == 0 ? "/" : ResolveCaseVariant(path.substr(0, slash));
        if (folder.empty()) return std::string();
    }
    static CaseFoldedFolders folders;
    const std::string best = folders.Find(folder, name);
    if (best.empty()) return std::string();
    if (folder.empty()) return best;
    return folder.back() == '/' ? folder + best : folder + "/" + best;
}

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*") return true;
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = NextCharacter(name, n);
        } else if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = starN = NextCharacter(name, starN);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool ListsBefore(std::string_view a, std::string_view b) {
    const size_t shared = std::min(a.size(), b.size());
    for (size_t i = 0; i < shared; ++i) {
        const unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
        const unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y;
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool ListFolder(const std::string& folder, const std::string& pattern, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::vector<std::string> names;
    if (!ReadNames(folder, names)) return false;
    std::sort(names.begin(), names.end(), ListsBefore);
    for (std::string& name : names) {
        if (!MatchesWildcard(pattern, name)) continue;
        FolderEntry entry;
        entry.kind = KindOf(folder, name);
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    return true;
}

bool CopyTree(const std::string& source, const std::string& destination) {
    fs::path src, target;
    if (!TargetOf(source, destination, src, target)) return false;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(src, ec);
    if (ec) return false;
    if (fs::is_symlink(status)) {
        if (fs::exists(fs::symlink_status(target, ec))) fs::remove(target, ec);
        if (ec) return false;
        fs::copy_symlink(src, target, ec);
    } else if (fs::is_directory(status)) {
        fs::copy(src, target,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
                 ec);
    } else {
        fs::copy_file(src, target, fs::copy_options::overwrite_existing, ec);
    }
    return !ec;
}

bool MoveTree(const std::string& source, const std::string& destination) {
    fs::path src, target;
    if (!TargetOf(source, destination, src, target)) return false;
    std::error_code ec;
    // A file renamed onto itself would report a move that did not happen
    // (a copy refuses it by itself).
    if (fs::equivalent(src, target, ec)) return false;
    ec.clear();
    fs::rename(src, target, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) return false;
    return CopyTree(src.string(), target.string()) && DeleteTree(src.string());
}

bool DeleteTree(const std::string& path) {
    if (path.find_first_not_of('/') == std::string::npos) return false;  // "" or the root
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return false;
    const auto removed = fs::remove_all(path, ec);
    return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

bool CreateExclusiveFile(const std::string& path) {
    const int fd = OpenOnce(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool FileSystemSerial(const std::string& path, uint32_t& serial) {
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) return false;
    serial = uint32_t(vfs.f_fsid);
    return true;
}

uint8_t* MapView(int fd, uint64_t offset, uint64_t size, bool writable, void*& base, uint64_t& length) {
    base = nullptr;
    length = 0;
    if (fd < 0 || size == 0) return nullptr;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t start = offset - offset % page;
    const uint64_t span = size + (offset - start);
    void* mapped = writable ? ::mmap(nullptr, size_t(span), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(start))
                            : ::mmap(nullptr, size_t(span), PROT_READ, MAP_PRIVATE, fd, off_t(start));
    if (mapped == MAP_FAILED) return nullptr;
    base = mapped;
    length = span;
    return static_cast<uint8_t*>(mapped) + (offset - start);
}

void UnmapView(void* base, uint64_t length) {
    if (base) ::munmap(base, size_t(length));
}

void DropViewPages(const void* from, uint64_t length) {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(from);
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + length) / page * page;
    if (first < end) ::madvise(reinterpret_cast<void*>(first), size_t(end - first), MADV_DONTNEED);
}

uint32_t CurrentProcessId() { return uint32_t(::getpid()); }
uint32_t CurrentThreadId() { return uint32_t(::gettid()); }

LocalTime ToLocalTime(uint64_t fileTime) {
    const uint64_t sinceEpoch = fileTime >= kUnixEpochFileTime ? fileTime - kUnixEpochFileTime : 0;
    const time_t seconds = time_t(sinceEpoch / 10000000u);
    struct tm parts {};
    ::localtime_r(&seconds, &parts);
    LocalTime t;
    t.year = uint32_t(parts.tm_year + 1900);
    t.month = uint32_t(parts.tm_mon + 1);
    t.day = uint32_t(parts.tm_mday);
    t.hour = uint32_t(parts.tm_hour);
    t.minute = uint32_t(parts.tm_min);
    t.second = uint32_t(parts.tm_sec);
    t.milliseconds = uint32_t((sinceEpoch / 10000u) % 1000u);
    return t;
}

}  // namespace platform
