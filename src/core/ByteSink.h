#pragma once
// ByteSink: where writers (the style-sheet writer among them) send bytes,
// so that they need not know whether a file or memory receives them.
// FileByteSink is the sink over an open FileHandle, which it does not own.

#include <cstdint>

#include "core/FileHandle.h"

namespace core {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool IsOpen() const = 0;
    // The count of bytes taken.
    virtual uint32_t Write(const void* bytes, uint32_t count) = 0;
    // Back to the start.
    virtual bool Rewind() = 0;
    // Ready to receive a new text.
    virtual bool Reset() = 0;
};

class FileByteSink : public ByteSink {
public:
    explicit FileByteSink(FileHandle& file) : file_(file) {}
    bool IsOpen() const override { return file_.IsOpen(); }
    uint32_t Write(const void* bytes, uint32_t count) override { return file_.Write(bytes, count); }
    bool Rewind() override { return file_.Seek(0, kFileBegin) == 0; }
    bool Reset() override { return Rewind(); }

private:
    FileHandle& file_;
};

}  // namespace core
