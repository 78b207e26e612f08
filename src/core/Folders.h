#pragma once
// Free functions over path Strings: attributes, sizes and times of files,
// folder tests and creation, absolute paths, folder listings, and copying and
// deleting whole trees. A path String may be in any encoding (UTF-16 as a
// rule); its whole text is used, and "\" is read as a separator. Failures
// are answers (false), never reports.
//
// Paths follow Linux: "/" is the separator and the root, a path that begins
// with "/" is absolute, and drive letters and "\\server" names are plain
// relative names. A file or folder that is not found under its exact name is
// looked for under another ASCII case of its name (books made elsewhere
// often disagree with the disk about case); deletion never does this.

#include <cstdint>

#include "core/Stack.h"
#include "core/String.h"
#include "platform/FileSystem.h"

namespace core {

// Attributes (kFileAttributeDirectory, kFileAttributeReadOnly, else
// kFileAttributeNormal), times in 100-ns units since 1601 and the 64-bit size.
using FileAttributeData = platform::FileInfo;
constexpr uint32_t kFileAttributeReadOnly = platform::kAttributeReadOnly;
constexpr uint32_t kFileAttributeDirectory = platform::kAttributeDirectory;
constexpr uint32_t kFileAttributeNormal = platform::kAttributeNormal;

bool GetFileAttributesOf(const String& path, FileAttributeData& data);
// The last write time; false for a folder or a path that cannot be read.
bool GetFileLastWriteTime(const String& path, uint64_t& time);
// `size` = the low 32 bits of a file's size, 0 first; false for a folder, a
// missing path, and for an empty file.
bool GetFileSizeOf(const String& path, uint32_t& size);
bool IsDirectoryPath(const String& path);
// An existing file, not a folder, whose size (low 32 bits) is not 0.
bool IsNonEmptyFile(const String& path);
// Like IsDirectoryPath, after one final separator is dropped.
bool DirectoryExists(const String& path);
// Gives the owner write permission again; false when the path is missing.
bool ClearReadOnlyAttribute(const String& path);

// Replaces the path by its absolute form (UTF-16): joined to the working
// folder when relative, "." and ".." segments resolved without looking at
// the disk ("/.." stays "/"). An empty String stays empty. True when the
// String recorded no error.
bool MakeAbsolutePath(String& path);
// True when the text begins with "/".
bool IsAbsolutePath(const String& path);

// Creates that one folder; no parents are made.
bool CreateFolder(const String& path);

enum ShellOperation : int32_t { kShellMove = 1, kShellCopy = 2, kShellDelete = 3 };
// Moves, copies or deletes a file or a whole folder tree, silently. A move
// or copy into an existing folder puts the source inside it under its own
// name; otherwise the source becomes the destination and missing folders
// are made. Existing files are overwritten and symbolic links are copied as
// links. A delete removes links, never what they point to. True when the
// whole operation succeeded.
bool RunShellFileOperation(const String& source, const String* destination, ShellOperation operation);
inline bool CopyPath(const String& source, const String& destination) {
    return RunShellFileOperation(source, &destination, kShellCopy);
}
inline bool DeletePath(const String& path) { return RunShellFileOperation(path, nullptr, kShellDelete); }

// Empties `list`, then pushes (UTF-16) the folder part of the wildcard
// pattern (up to its last separator) followed by each matching entry name,
// files and folders alike ("." and ".." too when they match). Matching ignores
// ASCII case and "*.*" matches every name; the entries come sorted by their
// ASCII-lowered bytes. False when nothing matches or the list recorded an
// error.
bool FindFiles(const String& pattern, Stack<String>& list);
// Appends every file below `folder`, depth first in listing order, as the
// folder joined with its relative path. Links to files count as files;
// links to folders are not walked. False when `folder` cannot be listed or
// the list recorded an error.
bool CollectFilesRecursive(const String& folder, Stack<String>& list);

// Drive kinds.
constexpr int32_t kDriveFixed = 3;
// text[0] = '-' first; then, for an absolute path and n >= 12, the 32-bit
// identity of the file system holding it in decimal after the '-' with a NUL
// byte, and driveKind = kDriveFixed.
bool GetVolumeSerialText(const String& path, char* text, int32_t n, int32_t& driveKind);

}  // namespace core
