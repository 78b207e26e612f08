/*
 * Maps a file into memory and keeps the descriptor, the view and the names together while it is
 * open. Open and Remap both go through MapFileView, which settles the size and makes the view. A
 * descriptor of -1 in fd_ means closed, and Close and Remap do nothing then. Remap and Close work
 * on the name that the open reported, not the one the caller gave.
 */
#include "core/MappedFile.h"

#include <algorithm>

#include "core/Folders.h"
#include "core/NativePath.h"
#include "core/ReservedNames.h"
#include "platform/FileSystem.h"

namespace core {

// On entry a size of -1 asks for everything from offset to the end: 300 bytes at offset 100 give
// 200. On return size holds the mapped length, or 0 on failure.
bool MapFileView(int fd, int32_t& size, uint32_t flags, uint32_t offset, uint8_t*& view, void*& mapBase,
                 uint64_t& mapLength) {
    view = nullptr;
    mapBase = nullptr;
    mapLength = 0;
    const int64_t fileSize = fd < 0 ? -1 : platform::FileSizeOf(fd);
    if (fileSize < 0) {
        size = 0;
        return false;
    }
    const uint32_t total = uint32_t(fileSize);  // the low 32 bits count
    if (size == -1) {
        if (offset > total) {
            size = 0;
            return false;
        }
        size = int32_t(total - offset);
    }
    // Success with a null view, so an empty file can be open while view_ is null.
    if (size == 0) return true;
    // A view past the end of the file would fault when read.
    if (size < 0 || uint64_t(offset) + uint32_t(size) > total) {
        size = 0;
        return false;
    }
    view = platform::MapView(fd, offset, uint32_t(size), (flags & platform::kAccessWrite) != 0, mapBase, mapLength);
    if (!view) size = 0;
    return view != nullptr;
}

bool MappedFile::Open(const String& name, uint32_t flags) {
    Close();
    if (IsReservedDeviceName(name)) return false;
    const std::string native = NativePath(name);
    std::string opened;
    const int fd = platform::OpenFile(native, flags, false, &opened);
    offset_ = 0;
    requestedSize_ = -1;
    mappedSize_ = -1;
    if (fd < 0) return false;
    if (!MapFileView(fd, mappedSize_, flags, offset_, view_, mapBase_, mapLength_)) {
        platform::CloseFile(fd);
        return false;
    }
    // Set only after the mapping succeeded, so a failed Open leaves the object closed.
    fd_ = fd;
    viewSize_ = uint32_t(mappedSize_);
    flags_ = flags;
    attributes_ = 128;
    deleteOnClose_ = (flags & 0x80) != 0;
    nativeName_ = opened;
    String kept = FromNativePath(opened);
    // Length counts bytes, and assign wants UTF-16 units.
    name_.assign(kept.Units(), size_t(kept.Length()) / 2);
    return true;
}

void MappedFile::Close() {
    if (fd_ < 0) return;
    platform::UnmapView(mapBase_, mapLength_);
    platform::CloseFile(fd_);
    // Must come before nativeName_ is cleared below.
    if (deleteOnClose_) platform::RemoveFile(nativeName_);
    fd_ = -1;
    mapBase_ = nullptr;
    mapLength_ = 0;
    view_ = nullptr;
    viewSize_ = 0;
    flags_ = 0;
    attributes_ = 0;
    deleteOnClose_ = false;
    name_.clear();
    nativeName_.clear();
}

// Pointers into the old view are invalid after this call, whether it succeeds or not.
bool MappedFile::Remap() {
    if (fd_ < 0) return false;
    platform::UnmapView(mapBase_, mapLength_);
    mapBase_ = nullptr;
    mapLength_ = 0;
    view_ = nullptr;
    viewSize_ = 0;
    platform::CloseFile(fd_);
    fd_ = -1;
    const int fd = platform::OpenFile(nativeName_, flags_, false);
    // Starts again from the requested -1, so a file that has grown or shrunk is mapped at its
    // present size.
    mappedSize_ = requestedSize_;
    if (fd < 0 || !MapFileView(fd, mappedSize_, flags_, offset_, view_, mapBase_, mapLength_)) {
        platform::CloseFile(fd);
        // Closed now, so nothing else would delete a delete-on-close file.
        if (deleteOnClose_) platform::RemoveFile(nativeName_);
        flags_ = 0;
        attributes_ = 0;
        deleteOnClose_ = false;
        name_.clear();
        nativeName_.clear();
        return false;
    }
    fd_ = fd;
    viewSize_ = uint32_t(mappedSize_);
    return true;
}

void MappedFile::ReleasePages(uint32_t from, uint32_t to) const {
    // With a view of 1000 bytes, the range 900 to 5000 is cut to 900 to 1000.
    to = std::min(to, viewSize_);
    if (view_ == nullptr || from >= to) return;
    platform::DropViewPages(view_ + from, to - from);
}

bool MappedFile::GetVolumeSerial(char* text, int32_t& driveKind) const {
    if (!IsOpen()) return false;
    String name(name_.c_str());
    // The caller's buffer must hold at least 16 bytes.
    return GetVolumeSerialText(name, text, 16, driveKind);
}

}  // namespace core
