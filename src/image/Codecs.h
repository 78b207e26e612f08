#pragma once
// The codecs RasterImage::Decode and RasterImage::Encode drive. Each one
// decodes a file into an image or encodes an image into a file; a failure
// answers false with the text in the image's LastError(). Nothing is
// thrown out of a codec.

#include <cstdint>

namespace image {

class ImageFile;
class RasterImage;

struct BmpCodec {
    static bool Decode(ImageFile& file, RasterImage& image);
    static bool Encode(RasterImage& image, ImageFile& file);
};

struct GifCodec {
    static bool Decode(ImageFile& file, RasterImage& image);
    static bool Encode(RasterImage& image, ImageFile& file);
};

struct JpegCodec {
    static bool Decode(ImageFile& file, RasterImage& image);
    // Decodes at the smallest scale of 1/8 to 8/8 that still gives at least
    // width x height (0 x 0: the image's JPEG scale decides, as Decode).
    static bool DecodeAtLeast(ImageFile& file, RasterImage& image, int32_t width, int32_t height);
    static bool Encode(RasterImage& image, ImageFile& file);
};

struct PngCodec {
    static bool Decode(ImageFile& file, RasterImage& image);
    static bool Encode(RasterImage& image, ImageFile& file);
};

struct IcoCodec {
    static bool Decode(ImageFile& file, RasterImage& image);
    static bool Encode(RasterImage& image, ImageFile& file);
};

}  // namespace image
