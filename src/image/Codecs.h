#pragma once
// The codecs RasterImage::Decode and RasterImage::Encode drive. Each one
// decodes a file into an image or encodes an image into a file; a failure
// answers false with the text in the image's LastError(). Nothing is
// thrown out of a codec.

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
