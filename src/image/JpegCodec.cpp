// Stand-in until the JPEG codec is built: it refuses every file and every
// image, so RasterImage::Decode goes on to the next format.

#include "image/Codecs.h"
#include "image/RasterImage.h"

namespace image {

bool JpegCodec::Decode(ImageFile& /*file*/, RasterImage& image) {
    image.SetLastError("JPEG decoding is not available");
    return false;
}

bool JpegCodec::Encode(RasterImage& image, ImageFile& /*file*/) {
    image.SetLastError("JPEG encoding is not available");
    return false;
}

}  // namespace image
