#pragma once
// Helpers shared by the codecs inside the image library: the exception that
// carries a failure text to the codec's own catch, and little-endian reads.

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "image/ImageFile.h"
#include "image/RasterImage.h"

namespace image::detail {

struct CodecError {
    const char* text;
};

[[noreturn]] inline void Fail(const char* text) { throw CodecError{text}; }

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// Runs a codec body: a thrown text or an exhausted allocation becomes the
// image's last error and false.
template <typename Body>
bool RunCodec(RasterImage& image, Body&& body) {
    try {
        return body();
    } catch (const CodecError& error) {
        image.SetLastError(error.text);
    } catch (const std::bad_alloc&) {
        image.SetLastError("can't allocate memory");
    }
    return false;
}

// Bytes between the file's position and its end (0 when unknown).
inline uint64_t BytesLeft(ImageFile& file) {
    const int64_t size = file.Size();
    const int64_t here = file.Tell();
    return size > here && here >= 0 ? static_cast<uint64_t>(size - here) : 0;
}

// True when the rest of the file could hold `decodedBytes` of picture at
// the format's best compression, `bestRatio` decoded bytes a file byte (with
// a few bytes to spare). A file of unknown size may hold anything.
inline bool FileCanFill(ImageFile& file, uint64_t decodedBytes, uint64_t bestRatio) {
    constexpr uint64_t kSpareBytes = 16;
    const int64_t size = file.Size();
    const int64_t here = file.Tell();
    if (size < 0 || here < 0) return true;
    const uint64_t left = size > here ? static_cast<uint64_t>(size - here) : 0;
    return decodedBytes / bestRatio <= left + kSpareBytes;
}

}  // namespace image::detail
