/*
 * Answers questions about paths and changes files and folders by turning path Strings into native
 * strings and handing them to the platform layer. The size, time and IsDirectoryPath tests build
 * on GetFileAttributesOf and read the directory bit of its result. The listing functions turn
 * native names back into Strings on the caller's Stack, whose recorded status has a say in their
 * answer. No state is kept between calls.
 */
#include "core/Folders.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/NativePath.h"

namespace core {
namespace {

// An empty folder gives the bare name, so the result stays relative instead of starting at the
// root. Folders "a" and "a/" both give "a/b" for the name "b".
std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Collect(const std::string& folder, Stack<String>& list) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder, "*", entries)) return false;
    for (const platform::FolderEntry& entry : entries) {
        // Walking into "." would list the same folder again without end, and ".." would climb out
        // of the tree.
        if (entry.name == "." || entry.name == "..") continue;
        const std::string path = Joined(folder, entry.name);
        if (entry.kind == platform::EntryKind::kFolder) {
            Collect(path, list);  // a subfolder that cannot be read is skipped
        } else if (entry.kind == platform::EntryKind::kFile) {
            list.Push(FromNativePath(path));
        }
    }
    return true;
}

}  // namespace

bool GetFileAttributesOf(const String& path, FileAttributeData& data) {
    return platform::GetPathInfo(NativePath(path), data);
}

bool GetFileLastWriteTime(const String& path, uint64_t& time) {
    FileAttributeData data;
    if (!GetFileAttributesOf(path, data) || (data.attributes & kFileAttributeDirectory)) return false;
    time = data.lastWriteTime;
    return true;
}

bool GetFileSizeOf(const String& path, uint32_t& size) {
    size = 0;
    FileAttributeData data;
    if (!GetFileAttributesOf(path, data) || (data.attributes & kFileAttributeDirectory)) return false;
    size = uint32_t(data.size);
    return size != 0;
}

bool IsDirectoryPath(const String& path) {
    FileAttributeData data;
    return GetFileAttributesOf(path, data) && (data.attributes & kFileAttributeDirectory);
}

bool IsNonEmptyFile(const String& path) {
    uint32_t size = 0;
    return GetFileSizeOf(path, size);
}

bool DirectoryExists(const String& path) {
    std::string native = NativePath(path);
    // The root "/" keeps its only character, since cutting it would leave an empty path.
    if (native.size() > 1 && native.back() == '/') native.pop_back();
    FileAttributeData data;
    return platform::GetPathInfo(native, data) && (data.attributes & kFileAttributeDirectory);
}

bool ClearReadOnlyAttribute(const String& path) { return platform::ClearReadOnly(NativePath(path)); }

bool MakeAbsolutePath(String& path) {
    if (path.Length() == 0) return true;
    std::string full;
    if (!platform::MakeFullPath(NativePath(path), full)) return false;
    String result = FromNativePath(full);
    // Checked before the assignment, so a failed conversion leaves the caller's path as it was.
    if (result.LastError() != 0) return false;
    path = result;
    return path.LastError() == 0;
}

bool IsAbsolutePath(const String& path) {
    if (path.Length() == 0 || !path.Buffer()) return false;
    // Length counts bytes, so one UTF-16 unit needs at least 2.
    if (path.Kind() == kKindUtf16) return path.Length() >= 2 && path.Units()[0] == u'/';
    return path.Buffer()[0] == '/';
}

bool CreateFolder(const String& path) { return platform::CreateOneFolder(NativePath(path)); }

bool RunShellFileOperation(const String& source, const String* destination, ShellOperation operation) {
    std::string from = NativePath(source);
    // Only a copy swaps in the name that was found; a move or delete passes on the name as given.
    if (operation == kShellCopy) {
        // A copy reads its source as every other read does: under another
        // ASCII case of its name when the exact name is missing.
        platform::FileInfo info;
        std::string found;
        if (platform::GetPathInfo(from, info, found) && !found.empty()) from = std::move(found);
    }
    switch (operation) {
        case kShellDelete: return platform::DeleteTree(from);
        case kShellCopy: return destination && platform::CopyTree(from, NativePath(*destination));
        case kShellMove: return destination && platform::MoveTree(from, NativePath(*destination));
    }
    return false;
}

bool FindFiles(const String& pattern, Stack<String>& list) {
    list.Reset(25);
    const std::string native = NativePath(pattern);
    const size_t slash = native.find_last_of('/');
    const std::string folderPart = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    const std::string filePattern = slash == std::string::npos ? native : native.substr(slash + 1);
    if (filePattern.empty()) return false;
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folderPart, filePattern, entries) || entries.empty()) return false;
    for (const platform::FolderEntry& entry : entries) list.Push(FromNativePath(folderPart + entry.name));
    return list.Status().lastError == 0;
}

bool CollectFilesRecursive(const String& folder, Stack<String>& list) {
    std::string native = NativePath(folder);
    if (!Collect(native, list)) return false;
    return list.Status().lastError == 0;
}

bool GetVolumeSerialText(const String& path, char* text, int32_t n, int32_t& driveKind) {
    if (!text || n < 1) return false;
    text[0] = '-';
    // The longest result is '-', ten digits (4294967295) and the NUL byte, which makes 12.
    if (n < 12 || !IsAbsolutePath(path)) return false;
    const std::string native = NativePath(path);
    uint32_t serial = 0;
    if (!platform::FileSystemSerial(native, serial)) {
        // When the path itself gives no serial, its parent folder is asked: "/a/b" becomes "/a".
        // For "/b" the cut at slash 0 would leave an empty string, so "/" stands in.
        const size_t slash = native.find_last_of('/');
        if (!platform::FileSystemSerial(slash == 0 ? "/" : native.substr(0, slash), serial)) return false;
    }
    driveKind = kDriveFixed;
    std::snprintf(text + 1, size_t(n - 1), "%u", unsigned(serial));
    return true;
}

}  // namespace core
