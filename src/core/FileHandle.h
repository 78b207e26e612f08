#pragma once
// FileHandle: one open file, opened from the program's 32-bit flag word, with
// an optional byte filter that every read and write passes through and an
// optional delete-on-close. It is closed (and, when asked, deleted) when
// destroyed. Sizes and positions are 32-bit, as the callers expect; a seek
// takes a signed 32-bit distance.
//
// The flag word (MappedFile uses the same):
//   bits 0-1 access: 1 read, 2 write, 3 both
//   bits 2-4 creation: 1 create new, 2 open existing, 3 open always,
//            4 truncate existing, 5 create always (0, 6, 7 fail)
//   bit 5 share read, bit 6 share write (no meaning on Linux, ignored)
//   bit 7 delete the file when it is closed
//   bit 8 hidden (ignored)
// Failures are answers (false, 0, kInvalidFilePosition); nothing is reported
// except the reserved device names (error 12, see ReservedNames.h). The
// handle keeps the system's reason for its last failure, and
// ReportFileError below names the file and that reason in a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReportStatus.h"
#include "core/String.h"

namespace core {

// The flag words in use.
constexpr uint32_t kFlagsReadInput = 0x29;         // read, open existing, share read
constexpr uint32_t kFlagsReadWriteCreate = 0x17;   // read and write, create always
constexpr uint32_t kFlagsReadWriteShared = 0x37;   // the same with share read
constexpr uint32_t kFlagsWriteCreate = 0x16;       // write, create always
constexpr uint32_t kFlagsWriteCreateShared = 0x56; // write, create always, share write
constexpr uint32_t kFlagDeleteOnClose = 0x80;

// Bit 8 of the attribute word makes a new file read-only; no other bit counts.
constexpr uint32_t kAttributeWordReadOnly = 0x100;

constexpr uint32_t kInvalidFilePosition = 0xFFFFFFFF;

enum FileSeekMethod : int32_t { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

// A byte transform that keeps the byte count (it comes from the markup
// parser's file-filter provider). A FileHandle owns its filter.
class FileFilter {
public:
    virtual ~FileFilter() = default;
    // A fresh filter in the starting state of this one; null when none can be made.
    virtual FileFilter* Clone() const = 0;
    virtual void TransformForWrite(const uint8_t* source, uint8_t* destination, uint32_t count) = 0;
    // Called with source == destination: works in place.
    virtual void TransformForRead(const uint8_t* source, uint8_t* destination, uint32_t count) = 0;
};

class FileHandle {
public:
    FileHandle() = default;
    // Opens at once; test IsOpen.
    FileHandle(const String& name, uint32_t flags, uint32_t attributes = 0) { Open(name, flags, attributes); }
    FileHandle(const char16_t* name, uint32_t flags, uint32_t attributes = 0) { Open(name, flags, attributes); }
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens a closed handle (an open one is closed first). A reserved device
    // name is refused before anything is touched. A file to be opened only
    // when it exists is also found under another ASCII case of its name; the
    // kept name is then the one found. True when the file is open.
    bool Open(const String& name, uint32_t flags, uint32_t attributes = 0);
    bool Open(const char16_t* name, uint32_t flags, uint32_t attributes = 0);

    // Closes, deletes the file when delete-on-close was asked, and drops the
    // name and the filter. Nothing when closed.
    void Close();

    // Up to n bytes, passed through the filter's read transform in place;
    // the count read (0 at the end or on failure).
    uint32_t Read(void* buffer, uint32_t n);
    // Writes n bytes, first transformed into a scratch buffer when there is a
    // filter (the caller's bytes never change); the count written, 0 when
    // the scratch buffer cannot be had.
    uint32_t Write(const void* buffer, uint32_t n);

    // The new position (low 32 bits), or kInvalidFilePosition.
    uint32_t Seek(int32_t distance, FileSeekMethod method);
    // The low 32 bits of the size; 0 when closed.
    uint32_t GetSize() const;
    // The size a regular file had when it was opened, -1 for anything else
    // or when closed: a reader of the whole file right after opening it
    // needs no system call to learn it.
    int64_t SizeAtOpen() const { return fd_ >= 0 ? sizeAtOpen_ : -1; }
    // Cuts or extends the file to n bytes, keeping the position.
    bool SetLength(uint32_t n);
    void Flush();
    bool IsOpen() const { return fd_ >= 0; }

    // Keeps up to `size` bytes of unfiltered writes in memory and writes
    // them in one piece, for streams written in many small pieces. Every
    // other operation writes the kept bytes first; the position counts
    // them. 0 writes at once again.
    void SetWriteBuffer(uint32_t size);
    // Writes the kept bytes. False when they, or any kept bytes before
    // them, could not be written whole.
    bool FlushWrites();

    // Deletes the filter held so far and takes `filter` (null allowed).
    void SetFilter(FileFilter* filter);
    FileFilter* Filter() const { return filter_; }

    // The kept name (UTF-16, NUL-terminated); null when closed.
    const char16_t* GetName() const { return IsOpen() ? name_.c_str() : nullptr; }

    // GetVolumeSerialText on the kept name with a 16-byte text.
    bool GetVolumeSerial(char* text, int32_t& driveKind) const;

    // The system's error number of the last failed operation since Open (a
    // failed Open included); 0 when none failed or none gave a reason.
    int LastError() const { return error_; }

private:
    friend void ReportFileError(int32_t code, ReportStatus& status, const FileHandle& file);

    bool OpenNative(const std::string& path, const char16_t* name, uint32_t flags, uint32_t attributes);

    // Clears the kept name and failure of the last opening.
    void Forget();
    // Keeps errno as the reason when `done` falls short of `wanted` (or is
    // negative).
    void Failed(int64_t done, uint64_t wanted) const;
    bool WritePending() const;
    // Follows the descriptor's offset over a read or write of `count`
    // bytes (negative: a failure, after which the offset is unknown).
    void Advanced(int64_t count) const;

    FileFilter* filter_ = nullptr;
    int fd_ = -1;
    uint32_t bufferSize_ = 0;
    mutable std::vector<uint8_t> pending_;
    mutable bool pendingFailed_ = false;
    // The descriptor's offset as this handle moved it, -1 when unknown (it
    // is asked for once then): asking for the position costs no system call.
    mutable int64_t offset_ = -1;
    int64_t sizeAtOpen_ = -1;
    bool deleteOnClose_ = false;
    mutable int error_ = 0;
    mutable bool failureReported_ = false;
    std::u16string name_;
    std::string nativeName_;  // the path actually opened, for the delete
};

// Reports error `code` with the file's path and the system's reason for its
// last failure as argument ("path (reason)"). Once for each opening of a
// handle: a stream that keeps failing, as on a full disk, is named in one
// message, and later reports only record the code.
void ReportFileError(int32_t code, ReportStatus& status, const FileHandle& file);
// Reports error `code` with the path and, when systemError is not 0, the
// system's reason for it as argument.
void ReportPathError(int32_t code, ReportStatus& status, const String& path, int systemError);
// The same with a reason of the caller's words (empty for none).
void ReportPathError(int32_t code, ReportStatus& status, const String& path, std::u16string_view reason);
// The argument "path (reason)" (the path alone without a reason) for the
// next message; kNoArgument when both are empty or no slot is free.
int32_t PutPathArgument(const String& path, std::u16string_view reason);
// The system's text for the error number; empty for 0.
std::u16string SystemReason(int systemError);

}  // namespace core
