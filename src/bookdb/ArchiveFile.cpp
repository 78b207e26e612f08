/*
 * Gives the zip writer a set of file callbacks that gather its output in one memory buffer. Seeks
 * only move a position; Put then decides whether the bytes fit the buffer or it must be written
 * out first, and Flush does the actual file seek and write. A failed write sets failed_ for good,
 * and the writer learns of it from Write, Error and Close.
 */
#include "bookdb/ArchiveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/FileSystem.h"

namespace bookdb {
namespace {

constexpr size_t kBufferSize = 1u << 20;

class ArchiveFile {
public:
    static zlib_filefunc64_def Functions() {
        zlib_filefunc64_def functions = {};
        functions.zopen64_file = Open;
        functions.zread_file = Read;
        functions.zwrite_file = Write;
        functions.ztell64_file = Tell;
        functions.zseek64_file = Seek;
        functions.zclose_file = Close;
        functions.zerror_file = Error;
        return functions;
    }

private:
    explicit ArchiveFile(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

    // The stream handed to the zip writer owns the descriptor and lives until Close deletes it.
    static voidpf Open(voidpf, const void* name, int) {
        const int fd = platform::OpenFile(static_cast<const char*>(name),
                                          platform::kAccessWrite | (platform::kCreateAlways << platform::kCreationShift),
                                          false);
        return fd < 0 ? nullptr : new ArchiveFile(fd);
    }
    // The writer never reads back an archive it creates.
    static uLong Read(voidpf, voidpf, void*, uLong) { return 0; }
    static uLong Write(voidpf, voidpf stream, const void* bytes, uLong size) {
        return static_cast<ArchiveFile*>(stream)->Put(static_cast<const char*>(bytes), size) ? size : 0;
    }
    static ZPOS64_T Tell(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->position_; }
    static long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* file = static_cast<ArchiveFile*>(stream);
        switch (origin) {
            case ZLIB_FILEFUNC_SEEK_SET: file->position_ = offset; break;
            case ZLIB_FILEFUNC_SEEK_CUR: file->position_ += offset; break;
            // The end is the highest position written so far, buffered bytes included, which the
            // file on disk may not have reached yet.
            case ZLIB_FILEFUNC_SEEK_END: file->position_ = file->end_ + offset; break;
            default: return -1;
        }
        return 0;
    }
    // Flushes before closing the descriptor, since the last bytes may exist only in the buffer.
    // The object is freed even when that write fails.
    static int Close(voidpf, voidpf stream) {
        auto* file = static_cast<ArchiveFile*>(stream);
        const bool written = file->Flush();
        platform::CloseFile(file->fd_);
        delete file;
        return written ? 0 : -1;
    }
    static int Error(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->failed_ ? 1 : 0; }

    // Writes at the position: into the buffer when the position lies in it
    // or just after it, else after the buffer was written out.
    bool Put(const char* bytes, size_t size) {
        if (failed_) return false;
        const uint64_t bufferEnd = bufferAt_ + buffer_.size();
        // With 1,048,000 bytes buffered from 0, appending 1,000 would pass 1,048,576, so the
        // buffer is written out and restarts at 1,048,000. Overwriting bytes inside it never
        // flushes. A single write above 1 MiB is still buffered whole.
        if (position_ < bufferAt_ || position_ > bufferEnd ||
            (position_ + size > bufferEnd && buffer_.size() + size > kBufferSize)) {
            if (!Flush()) return false;
            bufferAt_ = position_;
        }
        const size_t at = size_t(position_ - bufferAt_);
        if (buffer_.size() < at + size) buffer_.resize(at + size);
        std::memcpy(buffer_.data() + at, bytes, size);
        position_ += size;
        end_ = std::max(end_, position_);
        return true;
    }
    bool Flush() {
        if (buffer_.empty() || failed_) return !failed_;
        failed_ = platform::SeekFile(fd_, int64_t(bufferAt_), platform::kSeekBegin) != int64_t(bufferAt_) ||
                  platform::WriteFile(fd_, buffer_.data(), buffer_.size()) != int64_t(buffer_.size());
        // The empty buffer now starts where the old one ended, so a write that simply continues
        // needs no further flush.
        bufferAt_ += buffer_.size();
        buffer_.clear();
        return !failed_;
    }

    int fd_;
    std::string buffer_;
    uint64_t bufferAt_ = 0;  // where the buffer's first byte belongs
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    bool failed_ = false;
};

}  // namespace

zipFile CreateBufferedArchive(const std::string& path) {
    zlib_filefunc64_def functions = ArchiveFile::Functions();
    return zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
}

}  // namespace bookdb
