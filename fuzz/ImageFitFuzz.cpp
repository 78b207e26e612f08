// Fits arbitrary bytes into a byte budget and makes thumbnails of them,
// under a 64 MiB cap. The first four bytes choose the budget, whether JPEG
// is allowed and the thumbnail's size. An answer of true must be a GIF,
// JPEG or BMP within its budget that decodes again; false must leave
// either the caller's bytes untouched (nothing decoded) or no bytes at all.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzImageSupport.h"
#include "image/ImageFitting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    if (size < 5) return 0;
    static const uint32_t kBudgets[] = {0, 265, 300, 2000, 20000, 64512, 131072, image::kNoBudgetLimit};
    const uint32_t budget = kBudgets[data[0] & 7];
    const bool jpeg = data[0] & 8;
    const int32_t width = data[1] & 0x80 ? 0 : data[1];
    const int32_t height = data[2];
    const uint32_t thumbnailFormat = data[3] & 1 ? image::kFormatJpeg : image::kFormatGif;
    const uint8_t* bytes = data + 4;
    const size_t count = size - 4;
    // Large pictures only cost time here: at most 256 x 256 pixels as
    // declared (an ICO never declares more).
    int32_t w = 0, h = 0;
    const bool declared = image::ProbeImageSize(bytes, count, w, h);
    if (declared ? int64_t(w) * h > (1 << 16) : !(count > 4 && bytes[0] == 0 && bytes[1] == 0)) return 0;

    image::ImageBuffer buffer(static_cast<uint8_t*>(std::malloc(count)));
    std::memcpy(buffer.get(), bytes, count);
    uint64_t fitted = count;
    uint32_t format = 0;
    if (image::FitImageToBudget(buffer, fitted, format, budget, jpeg)) {
        fuzzimage::Check(buffer != nullptr);
        fuzzimage::Check(format == image::kFormatBmp || format == image::kFormatGif || format == image::kFormatJpeg);
        fuzzimage::Check(fitted <= budget);
        image::RasterImage back;
        fuzzimage::Check(back.DecodeBuffer(buffer.get(), fitted));
    } else if (format == image::kFormatUnknown) {
        fuzzimage::Check(buffer != nullptr && std::memcmp(buffer.get(), bytes, count) == 0);
    } else {
        fuzzimage::Check(buffer == nullptr);
    }

    image::ImageBuffer thumbnail;
    uint64_t thumbnailSize = 0;
    if (image::ResizeImageBytes(bytes, count, thumbnail, thumbnailSize, thumbnailFormat, budget, width, height)) {
        fuzzimage::Check(thumbnail != nullptr && thumbnailSize <= budget);
        image::RasterImage back;
        fuzzimage::Check(back.DecodeBuffer(thumbnail.get(), thumbnailSize));
        if (width && height) fuzzimage::Check(back.Width() == width && back.Height() == height);
    } else {
        fuzzimage::Check(thumbnail == nullptr && thumbnailSize == 0);
    }
    return 0;
}
