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

// A floor under the size of the file's lossless clean (CleanJpeg), counted
// while decoding: the cleaner writes every coefficient the decoder
// transforms again, each block's DC, each non-zero AC coefficient and each
// end of block as a Huffman symbol of at least one bit, a non-zero
// coefficient with its magnitude bits besides. Counting stops once the floor
// passes `limit`. `known` is false when the floor may not hold: coefficients
// still incomplete (a progressive file that lacks scans, whose gaps the
// decoder smooths over) or a warning about the data.
struct JpegCleanFloor {
    uint64_t limit = 0;
    uint64_t bytes = 0;
    bool known = false;
};

struct JpegCodec {
    static bool Decode(ImageFile& file, RasterImage& image);
    // Decodes at the smallest scale of 1/8 to 8/8 that still gives at least
    // width x height (0 x 0: the image's JPEG scale decides, as Decode).
    // With `floor`, also counts the floor under the cleaned size.
    static bool DecodeAtLeast(ImageFile& file, RasterImage& image, int32_t width, int32_t height,
                              JpegCleanFloor* floor = nullptr);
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
