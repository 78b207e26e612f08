// Stand-in until the GIF codec is built: it refuses every file and every
// image, so RasterImage::Decode goes on to the next format.

#include "image/Codecs.h"
#include "image/RasterImage.h"

namespace image {

bool GifCodec::Decode(ImageFile& /*file*/, RasterImage& image) {
    image.SetLastError("GIF decoding is not available");
    return false;
}

bool GifCodec::Encode(RasterImage& image, ImageFile& /*file*/) {
    image.SetLastError("GIF encoding is not available");
    return false;
}

}  // namespace image
