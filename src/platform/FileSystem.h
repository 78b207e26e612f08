#pragma once
// The one place where the program touches the Linux file system. Paths are
// UTF-8 with "/" as the separator (the core layer turns "\" into "/" before
// it calls here). Every function answers false, -1 or an empty result on
// failure and leaves errno as the system set it; nothing is reported here.
//
// What the callers expect, and how it is met on Linux:
// - Files are opened from the program's 32-bit flag word (access, creation,
//   sharing, delete on close, hidden); the share and hidden bits have no
//   equivalent and are ignored.
// - Books written elsewhere often spell a file with another letter case than
//   the disk. ResolveCaseVariant finds such a file; the opens and queries of
//   existing files below use it when the exact name is missing.
// - Folder listings match wildcards ignoring ASCII case and come back sorted
//   by the bytes of the ASCII-lowered names, so they are the same everywhere.
// - Temporary files and folders are created exclusively and owner-only;
//   deletion never follows a symbolic link.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The flag word: bits 0-1 access, 2-4 creation code, 5 share read, 6 share
// write, 7 delete on close, 8 hidden.
constexpr uint32_t kAccessRead = 0x1;
constexpr uint32_t kAccessWrite = 0x2;
constexpr uint32_t kCreationShift = 2;
constexpr uint32_t kCreationMask = 0x7;
enum Creation : uint32_t {
    kCreateNew = 1,         // fails when the file exists
    kOpenExisting = 2,      // fails when it does not
    kOpenAlways = 3,        // opens or creates
    kTruncateExisting = 4,  // opens and empties; fails when it does not exist
    kCreateAlways = 5,      // creates or empties
};
constexpr uint32_t kShareRead = 0x20;
constexpr uint32_t kShareWrite = 0x40;
constexpr uint32_t kDeleteOnClose = 0x80;
constexpr uint32_t kHidden = 0x100;

inline uint32_t CreationOf(uint32_t flags) { return (flags >> kCreationShift) & kCreationMask; }

// Attribute bits as the callers test them.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;

// File times are 100-ns units since 1601-01-01 UTC.
struct FileInfo {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;  // the inode change time: Linux keeps no creation time everywhere
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t size = 0;
};

// Opens `path` as the flag word asks. A file created directly in the
// temporary folder is created owner-only and never through a symbolic link.
// A folder is refused (EISDIR), and a FIFO or a socket too, without waiting
// for the other end (EINVAL): only files and devices are opened. When the creation code opens
// only existing files and the exact name is missing, a case variant is
// opened instead and `opened` tells which path it was. Answers the file
// descriptor or -1.
// `readOnly` creates a new file without write permission. `size`, when
// given, receives the size the opened file had (-1 for anything but a
// regular file), so that a reader of the whole file need not ask again.
int OpenFile(const std::string& path, uint32_t flags, bool readOnly, std::string* opened = nullptr,
             int64_t* size = nullptr);
void CloseFile(int fd);

// The files this process has opened to read (OpenFile with read access
// only, and NoteFileRead), by their device and inode while a path they were
// read by still names them: a build never writes its book over a file it
// read. Safe from several threads.
void NoteFileRead(int fd, const std::string& path);
// Whether the existing file at `path` (its case variant when the exact name
// is missing) is one of them; false when there is no such file.
bool WasFileRead(const std::string& path);
// Whether the two paths name one file: the same text, or existing files
// (their case variants when the exact names are missing) that are one, as
// through a link. `b` is looked up first: give there the path compared
// with many.
bool NameOneFile(const std::string& a, const std::string& b);
// What NameOneFile compares: the device and inode of an existing file.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// The identity of the file at `path` (its case variant when the exact name
// is missing); false when there is no such file. A caller comparing many
// paths with one file takes that file's identity once.
bool IdentityOf(const std::string& path, FileIdentity& identity);

// Reads up to n bytes (fewer only at the end of the file); -1 on failure.
int64_t ReadFile(int fd, void* buffer, uint64_t n);
// Writes all n bytes unless the system fails; the count written (fewer:
// errno says why).
int64_t WriteFile(int fd, const void* buffer, uint64_t n);

enum SeekMethod : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };
// The new position, or -1 (a position before the start is refused).
int64_t SeekFile(int fd, int64_t distance, SeekMethod method);
int64_t FileSizeOf(int fd);  // -1 on failure
// Cuts or extends the file at `length`.
bool TruncateFile(int fd, int64_t length);
bool FlushFile(int fd);

// Removes one file (or symbolic link); never a folder.
bool RemoveFile(const std::string& path);

// Attributes, times and size of a file or folder (links followed), with the
// case-variant fallback.
bool GetPathInfo(const std::string& path, FileInfo& info);
// The same, also answering the path that was found: `path` itself or its
// case variant (empty when nothing was found).
bool GetPathInfo(const std::string& path, FileInfo& info, std::string& found);

// What the exact name itself stands for, a link not followed (no case
// variant either).
enum class NameKind { kMissing, kFile, kLink, kOther, kUnknown };
struct NameInfo {
    NameKind kind = NameKind::kUnknown;  // kUnknown: the system could not say
    uint64_t size = 0;                    // of a file (kFile)
};
NameInfo GetNameInfo(const std::string& path);

// Gives the owner write permission again.
bool ClearReadOnly(const std::string& path);

// Creates one folder (no parents). `ownerOnly` makes it 0700.
bool CreateOneFolder(const std::string& path, bool ownerOnly = false);

// The absolute form of `path`: relative to the working folder, with "." and
// ".." segments and repeated separators removed (lexically; links are not
// resolved). A final separator stays. False for an empty path.
bool MakeFullPath(const std::string& path, std::string& full);

// $TMPDIR when set and not empty, else "/tmp"; always with a final "/".
std::string TempFolder();

// The path of an existing file or folder that differs from `path` only in
// the ASCII case of its names: `path` itself when it exists, else each
// missing component is looked up in its folder, taking the first match in
// listing order. Empty when there is none. A folder's case-folded names are
// kept while it stays unchanged, so that many lookups in one folder cost in
// proportion to their number.
std::string ResolveCaseVariant(const std::string& path);

// True when `name` matches the wildcard `pattern` ('*' any run, '?' one
// character), ignoring ASCII case. "*.*" matches every name, dot or not.
bool MatchesWildcard(const std::string& pattern, const std::string& name);

enum class EntryKind { kFile, kFolder, kOther };
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::kOther;  // a symbolic link counts as what it points to,
                                         // except that a link to a folder is kOther
};

// The order of ListFolder's entries: the bytes of the ASCII-lowered names,
// then the names themselves, so that names differing only in case still
// come in a fixed order.
bool ListsBefore(std::string_view a, std::string_view b);

// The entries of `folder` ("" is the working folder) whose names match
// `pattern`, "." and ".." included when they match, sorted by the bytes of
// the ASCII-lowered names (ties by the names themselves). False when the
// folder cannot be read.
bool ListFolder(const std::string& folder, const std::string& pattern, std::vector<FolderEntry>& entries);

// Copies a file or a folder tree. When `destination` is an existing folder
// the source goes into it under its own name; otherwise it becomes
// `destination` (missing parent folders are made). Existing files are
// overwritten; symbolic links are copied as links.
bool CopyTree(const std::string& source, const std::string& destination);
// Moves a file or folder tree in the same way (renames, or copies and
// deletes across file systems).
bool MoveTree(const std::string& source, const std::string& destination);
// Deletes a file, a link or a whole folder tree without following links.
// False when nothing exists there, for "/" and for an empty path.
bool DeleteTree(const std::string& path);

// Creates `path` exclusively (it must not exist in any form) as an empty
// owner-only file, closes it and answers true; false with errno EEXIST when
// something exists there.
bool CreateExclusiveFile(const std::string& path);

// The identity of the file system holding `path` (32 bits) for callers that
// want a volume serial number.
bool FileSystemSerial(const std::string& path, uint32_t& serial);

// Maps `size` bytes of an open file from `offset` (any offset), read-only,
// or shared and writable (writes reach the file) when `writable`. Answers
// the address of the first byte, or null; `base` and `length` are what
// UnmapView needs.
uint8_t* MapView(int fd, uint64_t offset, uint64_t size, bool writable, void*& base, uint64_t& length);
void UnmapView(void* base, uint64_t length);
// Drops the pages lying wholly inside [from, from + length) of a read-only
// view from the process's memory; reading them again maps them back from the
// file, with the same bytes.
void DropViewPages(const void* from, uint64_t length);

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Local calendar time of a file time (100-ns units since 1601).
struct LocalTime {
    uint32_t year, month, day, hour, minute, second, milliseconds;
};
LocalTime ToLocalTime(uint64_t fileTime);

}  // namespace platform
