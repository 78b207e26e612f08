#pragma once
// The byte streams the codecs read and write through: an abstract ImageFile,
// a memory file over a caller's buffer or a growing buffer of its own, and a
// wrapper of a C stream. Positions and sizes are 64-bit.

#include <cstdint>
#include <cstdio>

namespace image {

class ImageFile {
public:
    virtual ~ImageFile() = default;
    virtual bool Close() = 0;
    // Number of whole elements read or written.
    virtual uint64_t Read(void* destination, uint64_t elementSize, uint64_t count) = 0;
    virtual uint64_t Write(const void* source, uint64_t elementSize, uint64_t count) = 0;
    // origin: 0 start, 1 current position, 2 end.
    virtual bool Seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    virtual int64_t Error() = 0;
    virtual bool PutC(uint8_t byte);
    // Next byte as 0..255, -1 at the end.
    virtual int32_t GetC() = 0;
};

// Reads from a caller's buffer (which stays the caller's) or, after Open,
// writes into a growing buffer of its own. A write that would pass the end
// of a caller's buffer writes nothing. Owned buffers come from malloc: a
// caller that takes one with Detach frees it with std::free.
class ImageMemoryFile : public ImageFile {
public:
    explicit ImageMemoryFile(uint8_t* buffer = nullptr, uint64_t size = 0);
    ~ImageMemoryFile() override;
    ImageMemoryFile(const ImageMemoryFile&) = delete;
    ImageMemoryFile& operator=(const ImageMemoryFile&) = delete;

    // Attaches a new empty owned buffer; false when one is attached already
    // or the allocation fails.
    bool Open();
    bool Close() override;
    uint64_t Read(void* destination, uint64_t elementSize, uint64_t count) override;
    uint64_t Write(const void* source, uint64_t elementSize, uint64_t count) override;
    bool Seek(int64_t offset, int32_t origin) override;
    int64_t Tell() override;
    int64_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int64_t Error() override;
    bool PutC(uint8_t byte) override;
    int32_t GetC() override;

    // Makes room for `needed` bytes: an owned buffer grows to the next
    // multiple of 4,096 of at least twice its capacity; a caller's buffer
    // never grows (false when it is too small).
    bool Grow(uint64_t needed);

    uint8_t* Buffer() const { return buffer_; }
    uint64_t Capacity() const { return capacity_; }
    // Hands an owned buffer to the caller (who frees it with std::free) and
    // leaves the file without one; null when the buffer is not owned.
    uint8_t* Detach();

private:
    bool PrepareWrite(uint64_t bytes);

    uint8_t* buffer_;
    uint64_t size_;
    bool owned_;
    uint64_t position_;
    uint64_t capacity_;
};

// A C stream; closed by Close and the destructor only when owned.
class ImageStdioFile : public ImageFile {
public:
    explicit ImageStdioFile(std::FILE* stream, bool owned = false) : stream_(stream), owned_(owned) {}
    ~ImageStdioFile() override;
    ImageStdioFile(const ImageStdioFile&) = delete;
    ImageStdioFile& operator=(const ImageStdioFile&) = delete;

    bool Close() override;
    uint64_t Read(void* destination, uint64_t elementSize, uint64_t count) override;
    uint64_t Write(const void* source, uint64_t elementSize, uint64_t count) override;
    bool Seek(int64_t offset, int32_t origin) override;
    int64_t Tell() override;
    int64_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int64_t Error() override;
    bool PutC(uint8_t byte) override;
    int32_t GetC() override;

private:
    std::FILE* stream_;
    bool owned_;
};

}  // namespace image
