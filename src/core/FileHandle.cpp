/*
 * Opens, reads, writes and positions one file through the platform layer, and turns failures into
 * messages that name the path and the system's reason. Open settles the native path and the name
 * to keep, and OpenNative stores the descriptor and resets the tracked offset. Small unfiltered
 * writes gather in pending_; the operations that depend on the file's real contents or position
 * first send them out through WritePending. Advanced and Failed then update the offset and the
 * saved error number. Because const queries may also have to write kept bytes, that state is
 * mutable. The report functions at the end build one "path (reason)" argument and hand it to the
 * message sink.
 */
#include "core/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/ArgumentSlots.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/MessageSink.h"
#include "core/NativePath.h"
#include "core/ReservedNames.h"
#include "platform/FileSystem.h"

namespace core {
namespace {

std::u16string Utf16Of(const std::string& native) {
    String text = FromNativePath(native);
    return std::u16string(text.Units(), size_t(text.Length()) / 2);
}

}  // namespace

// The previous file is closed and its name and error cleared before the new name is checked, so
// even a refused name leaves the handle closed with no old failure to report.
bool FileHandle::Open(const String& name, uint32_t flags, uint32_t attributes) {
    Close();
    Forget();
    if (IsReservedDeviceName(name)) return false;
    const std::string native = NativePath(name);
    std::u16string kept;
    if (name.Kind() == kKindUtf16 && name.Buffer()) {
        kept.assign(name.Units(), size_t(name.Length()) / 2);
        // The name goes on as a NUL-terminated string, so it is cut at the first NUL. Length()
        // counts bytes, hence the halving: 10 bytes are 5 units.
        const size_t nul = kept.find(u'\0');
        if (nul != std::u16string::npos) kept.resize(nul);
    } else {
        kept = Utf16Of(native);
    }
    return OpenNative(native, kept.c_str(), flags, attributes);
}

bool FileHandle::Open(const char16_t* name, uint32_t flags, uint32_t attributes) {
    Close();
    Forget();
    if (!name || IsReservedDeviceName(name)) return false;
    return OpenNative(NativePath(name), name, flags, attributes);
}

bool FileHandle::OpenNative(const std::string& path, const char16_t* name, uint32_t flags, uint32_t attributes) {
    std::string opened;
    int64_t size = -1;
    const int fd = platform::OpenFile(path, flags, (attributes & kAttributeWordReadOnly) != 0, &opened, &size);
    if (fd < 0) {
        // errno is taken before the name is copied, since a later library call could change it.
        // The name is kept on failure too, so that ReportFileError can say which file did not
        // open.
        error_ = errno;
        name_ = name;
        return false;
    }
    fd_ = fd;
    offset_ = -1;
    sizeAtOpen_ = size;
    deleteOnClose_ = (flags & kFlagDeleteOnClose) != 0;
    nativeName_ = opened;
    // When another spelling of the name was opened, keep that one.
    name_ = opened == path ? std::u16string(name) : Utf16Of(opened);
    return true;
}

void FileHandle::Close() {
    if (fd_ < 0) return;
    // Kept bytes need the descriptor, so they go out before it is closed. The deletion follows the
    // close and uses the path actually opened, which may be spelled differently from the one asked
    // for.
    WritePending();
    bufferSize_ = 0;
    pending_ = std::vector<uint8_t>();
    pendingFailed_ = false;
    platform::CloseFile(fd_);
    fd_ = -1;
    offset_ = -1;
    if (deleteOnClose_) platform::RemoveFile(nativeName_);
    deleteOnClose_ = false;
    nativeName_.clear();  // the name stays for a report of a failure
    SetFilter(nullptr);
}

void FileHandle::Forget() {
    error_ = 0;
    failureReported_ = false;
    name_.clear();
}

void FileHandle::Failed(int64_t done, uint64_t wanted) const {
    if (done < 0 || uint64_t(done) < wanted) error_ = errno;
}

// Bytes that could not be written whole are dropped, not retried. pendingFailed_ remembers the
// loss until Close, so later calls keep answering false even with nothing pending.
bool FileHandle::WritePending() const {
    if (pending_.empty()) return !pendingFailed_;
    const int64_t put = platform::WriteFile(fd_, pending_.data(), pending_.size());
    Advanced(put);
    if (put != int64_t(pending_.size())) {
        Failed(put, pending_.size());
        pendingFailed_ = true;
    }
    pending_.clear();
    return !pendingFailed_;
}

void FileHandle::Advanced(int64_t count) const {
    if (count < 0) {
        offset_ = -1;
    } else if (offset_ >= 0) {
        offset_ += count;
    }
}

bool FileHandle::FlushWrites() { return fd_ >= 0 && WritePending(); }

void FileHandle::SetWriteBuffer(uint32_t size) {
    if (fd_ >= 0) WritePending();
    bufferSize_ = size;
    pending_.clear();
    pending_.shrink_to_fit();
    if (size) pending_.reserve(size);
}

uint32_t FileHandle::Read(void* buffer, uint32_t n) {
    if (fd_ < 0 || n == 0) return 0;
    WritePending();
    const int64_t got = platform::ReadFile(fd_, buffer, n);
    Advanced(got);
    // Only a negative count is a failure here; a short read is normal at the end of the file and
    // must not record an errno.
    if (got < 0) Failed(got, n);
    if (got <= 0) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (filter_) filter_->TransformForRead(bytes, bytes, uint32_t(got));
    return uint32_t(got);
}

uint32_t FileHandle::Write(const void* buffer, uint32_t n) {
    if (fd_ < 0 || n == 0) return 0;
    if (bufferSize_ && !filter_ && n < bufferSize_) {
        // With a buffer of 4096 and 4000 bytes kept, a write of 100 would make 4100, so the 4000
        // go out first and the 100 are then kept. A write as large as the buffer skips this
        // branch.
        if (pending_.size() + n > bufferSize_ && !WritePending()) return 0;
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        pending_.insert(pending_.end(), bytes, bytes + n);
        return n;
    }
    // Earlier kept bytes must reach the file before these, or the two would land in the wrong
    // order.
    WritePending();
    if (!filter_) {
        const int64_t put = platform::WriteFile(fd_, buffer, n);
        Advanced(put);
        Failed(put, n);
        return put > 0 ? uint32_t(put) : 0;
    }
    uint8_t small[128];
    uint8_t* scratch = small;
    if (n > sizeof small) {
        scratch = static_cast<uint8_t*>(std::malloc(n));
        if (!scratch) {
            error_ = ENOMEM;
            return 0;
        }
    }
    filter_->TransformForWrite(static_cast<const uint8_t*>(buffer), scratch, n);
    const int64_t put = platform::WriteFile(fd_, scratch, n);
    Advanced(put);
    // The error is recorded before the scratch buffer is freed, because free may change errno.
    Failed(put, n);
    if (scratch != small) std::free(scratch);
    return put > 0 ? uint32_t(put) : 0;
}

uint32_t FileHandle::Seek(int32_t distance, FileSeekMethod method) {
    if (fd_ < 0) return kInvalidFilePosition;
    if (distance == 0 && method == kFileCurrent) {
        // Asking where the stream stands writes nothing, and asks the
        // system only when the handle does not know its offset.
        if (offset_ < 0) offset_ = platform::SeekFile(fd_, 0, platform::kSeekCurrent);
        // Kept bytes count as already written: a descriptor offset of 4096 with 10 bytes pending
        // answers 4106.
        return offset_ < 0 ? kInvalidFilePosition : uint32_t(offset_ + int64_t(pending_.size()));
    }
    if (!WritePending()) return kInvalidFilePosition;
    const int64_t at = platform::SeekFile(fd_, distance, platform::SeekMethod(method));
    offset_ = at < 0 ? -1 : at;
    // With 0 wanted, only a negative position counts as a failure.
    Failed(at, 0);
    return at < 0 ? kInvalidFilePosition : uint32_t(at);
}

uint32_t FileHandle::GetSize() const {
    if (fd_ < 0) return 0;
    WritePending();
    const int64_t size = platform::FileSizeOf(fd_);
    return size < 0 ? 0 : uint32_t(size);
}

bool FileHandle::SetLength(uint32_t n) {
    if (fd_ < 0 || !WritePending()) return false;
    // The offset is marked unknown while the descriptor is moved about, so an early return cannot
    // leave a stale value; the next position query then asks the system.
    offset_ = -1;
    const int64_t kept = platform::SeekFile(fd_, 0, platform::kSeekCurrent);
    if (kept < 0) return false;
    if (platform::SeekFile(fd_, n, platform::kSeekBegin) != int64_t(n)) return false;
    const bool cut = platform::TruncateFile(fd_, n);
    // Saved before seeking back, which could overwrite errno.
    if (!cut) error_ = errno;
    const int64_t back = platform::SeekFile(fd_, kept, platform::kSeekBegin);
    offset_ = back < 0 ? -1 : back;
    return cut;
}

void FileHandle::Flush() {
    if (fd_ < 0) return;
    WritePending();
    platform::FlushFile(fd_);
}

void FileHandle::SetFilter(FileFilter* filter) {
    // Setting the filter already held must stop here, or it would be deleted and then kept.
    if (filter == filter_) return;
    if (fd_ >= 0) WritePending();
    delete filter_;
    filter_ = filter;
}

bool FileHandle::GetVolumeSerial(char* text, int32_t& driveKind) const {
    if (!IsOpen()) return false;
    String name(name_.c_str());
    return GetVolumeSerialText(name, text, 16, driveKind);
}

void ReportFileError(int32_t code, ReportStatus& status, const FileHandle& file) {
    if (file.failureReported_) {
        if (!status.silent) status.lastError = code;
        return;
    }
    // A silent report does not use up the one full message, so a later report that is not silent
    // still names the file.
    file.failureReported_ = !status.silent;
    ReportPathError(code, status, String(file.name_.c_str()), file.error_);
}

std::u16string SystemReason(int systemError) {
    std::u16string reason;
    if (systemError == 0) return reason;
    // The cast through uint8_t prevents sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
    for (const char c : std::error_code(systemError, std::generic_category()).message()) reason += char16_t(uint8_t(c));
    return reason;
}

int32_t PutPathArgument(const String& path, std::u16string_view reason) {
    String wide(path);
    wide.ToUtf16();
    std::u16string text(wide.Units() ? wide.Units() : u"", size_t(wide.Length()) / 2);
    // find answers npos when there is no NUL, and the minimum then keeps the whole text.
    text.resize(std::min(text.size(), text.find(u'\0')));
    if (text.empty() && reason.empty()) return kNoArgument;
    std::u16string bracketed;
    if (!reason.empty()) bracketed = (text.empty() ? u"(" : u" (") + std::u16string(reason) + u")";
    // The reason stays whole: a path too long for an argument loses its
    // beginning.
    const size_t room = size_t(kMaxArgumentUnits);
    // For example, with room 20, a path of 30 units and a bracketed reason of 7, the last 10 units
    // of the path stay: 3 + 10 + 7 = 20. The second test keeps the unsigned subtraction from
    // wrapping.
    if (text.size() + bracketed.size() > room && bracketed.size() + 3 < room) {
        text = u"..." + text.substr(text.size() - (room - bracketed.size() - 3));
    }
    return PutMessageArgument(String((text + bracketed).c_str()), 2);
}

void ReportPathError(int32_t code, ReportStatus& status, const String& path, std::u16string_view reason) {
    if (status.silent) return;
    const int32_t slot = PutPathArgument(path, reason);
    // Without an argument the code is still reported. For codes that HasErrorPosition accepts, the
    // path moves to the second argument and the first stays empty.
    if (slot == kNoArgument)
        ReportError(code, status);
    else if (HasErrorPosition(code))
        ReportError(code, status, kNoArgument, slot);
    else
        ReportError(code, status, slot);
}

void ReportPathError(int32_t code, ReportStatus& status, const String& path, int systemError) {
    ReportPathError(code, status, path, SystemReason(systemError));
}

}  // namespace core
