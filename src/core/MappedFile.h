#pragma once
// MappedFile: a file opened with the FileHandle flag word and mapped into
// memory as one view, so that a reader takes the bytes in place (the record
// store reads databases this way). The view is read-only unless the flag
// word asks for write access (bit 1): then it is shared with the file, and
// what is written into it reaches the file. An empty file opens with an
// empty view and no mapping. Only the low 32 bits of sizes count.

#include <cstdint>
#include <string>

#include "core/String.h"

namespace core {

class MappedFile {
public:
    MappedFile() = default;
    // Opens at once; test IsOpen.
    MappedFile(const String& name, uint32_t flags) { Open(name, flags); }
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Refuses a reserved device name (error 12), opens the file (a closed
    // object; an open one is closed first) and maps all of it. True when
    // open; on any failure the object stays closed.
    bool Open(const String& name, uint32_t flags);
    // Unmaps, closes and deletes the file when bit 7 of the flags asked.
    void Close();
    // Closes and reopens the kept name with the stored flags, mapping the
    // requested size (-1: the rest of the file) at the stored offset. False,
    // and closed, when that fails.
    bool Remap();

    // Drops the view's pages that lie wholly inside bytes [from, to) from
    // memory (a reader done with them keeps a long file from staying
    // resident whole); the view reads the same bytes afterwards.
    void ReleasePages(uint32_t from, uint32_t to) const;

    const uint8_t* View() const { return view_; }
    // The view for writing; null unless the flags asked for write access.
    uint8_t* WritableView() const { return (flags_ & kWriteAccess) ? view_ : nullptr; }
    uint32_t ViewSize() const { return viewSize_; }
    const char16_t* GetName() const { return IsOpen() ? name_.c_str() : nullptr; }
    bool IsOpen() const { return fd_ >= 0; }
    uint32_t Flags() const { return flags_; }
    uint32_t Attributes() const { return attributes_; }

    bool GetVolumeSerial(char* text, int32_t& driveKind) const;

private:
    static constexpr uint32_t kWriteAccess = 0x2;

    uint32_t flags_ = 0;
    int fd_ = -1;
    void* mapBase_ = nullptr;
    uint64_t mapLength_ = 0;
    uint8_t* view_ = nullptr;
    uint32_t viewSize_ = 0;
    uint32_t offset_ = 0;
    int32_t requestedSize_ = -1;
    int32_t mappedSize_ = -1;
    uint32_t attributes_ = 0;
    bool deleteOnClose_ = false;
    std::u16string name_;
    std::string nativeName_;
};

// Maps `size` bytes (in-out; -1 = the rest of the file from `offset`) of an
// open file, writable when bit 1 of `flags` asks for write access, else
// read-only. A size of 0 succeeds with no mapping and a null view. On
// success `size` is the mapped size, else 0.
bool MapFileView(int fd, int32_t& size, uint32_t flags, uint32_t offset, uint8_t*& view, void*& mapBase,
                 uint64_t& mapLength);

}  // namespace core
