// Stand-in until the PNG codec is built: it refuses every file and every
// image, so RasterImage::Decode goes on to the next format.

#include "image/Codecs.h"
#include "image/RasterImage.h"

namespace image {

bool PngCodec::Decode(ImageFile& /*file*/, RasterImage& image) {
    image.SetLastError("PNG decoding is not available");
    return false;
}

bool PngCodec::Encode(RasterImage& image, ImageFile& /*file*/) {
    image.SetLastError("PNG encoding is not available");
    return false;
}

}  // namespace image
