#pragma once
// What the image and media record writer needs of an image library: an
// image file's pixel size, an image file read and fitted into a byte budget,
// or scaled to a requested size. BookImageServices (BookImageServices.h) is
// the real one; tests play it with fakes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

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

// One call the writer is going to make: LoadImageForBook (resize false) or
// ResizeImageFile (resize true, with the format and the requested size).
struct ImageRequest {
    const MediaItem* item = nullptr;
    bool resize = false;
    int32_t format = 0;
    uint32_t budget = 0;
    uint8_t jpegOption = 0;
    int32_t width = 0;
    int32_t height = 0;
};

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
    // The calls about to come, in their order, so that their answers can be
    // prepared ahead; the items stay alive and unchanged until they are
    // asked for. The answers must not differ from those of unplanned calls.
    virtual void PlanImageRequests(std::vector<ImageRequest> requests) { (void)requests; }
};

}  // namespace bookdb
