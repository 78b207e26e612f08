#pragma once
// What the image and media record writer needs of an image library: an
// image file's pixel size, an image file read and fitted into a byte budget,
// or scaled to a requested size. Until an image library is linked,
// UnavailableImageServices answers false to all three, and every image is
// stored as a placeholder record.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bookdb/ConverterTypes.h"

namespace bookdb {

// Formats an image can be stored in.
constexpr int32_t kImageFormatBmp = 1;
constexpr int32_t kImageFormatGif = 2;
constexpr int32_t kImageFormatJpeg = 3;

struct FreeDeleter {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
// Image bytes allocated with malloc, as the image library hands them out.
using ImageBytes = std::unique_ptr<uint8_t[], FreeDeleter>;

class ImageServices {
public:
    virtual ~ImageServices() = default;
    // The pixel size of the image file; false when it cannot be decoded.
    virtual bool ReadImageSize(const core::String& path, int32_t& width, int32_t& height) = 0;
    // Reads the item's image and fits it into `budget` bytes; `format` is the
    // format produced. False when the image cannot be read or fitted.
    virtual bool LoadImageForBook(const MediaItem& item, ImageBytes& data, uint32_t& size, int32_t& format,
                                  uint32_t budget, uint8_t jpegOption) = 0;
    // Scales the item's image to the requested width and/or height and
    // encodes it as `format` (GIF or JPEG) within the budget.
    virtual bool ResizeImageFile(const MediaItem& item, ImageBytes& data, uint32_t& size, int32_t format,
                                 uint32_t budget, int32_t width, int32_t height) = 0;
};

class UnavailableImageServices : public ImageServices {
public:
    bool ReadImageSize(const core::String&, int32_t&, int32_t&) override { return false; }
    bool LoadImageForBook(const MediaItem&, ImageBytes&, uint32_t&, int32_t&, uint32_t, uint8_t) override {
        return false;
    }
    bool ResizeImageFile(const MediaItem&, ImageBytes&, uint32_t&, int32_t, uint32_t, int32_t,
                         int32_t) override {
        return false;
    }
};

}  // namespace bookdb
