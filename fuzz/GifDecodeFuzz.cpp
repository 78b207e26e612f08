// Decodes arbitrary bytes as a GIF from memory under a 64 MiB cap, for the
// frame the input's last byte chooses; a decoded picture up to 256 x 256 is
// encoded again (with the coder the byte before it chooses), decoded, and
// must come back with the same indices (or, for a 24-bit mosaic, the same
// colours).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzImageSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    image::RasterImage im(image::kFormatGif);
    im.Info().frame = size ? data[size - 1] % 3 : 0;
    image::ImageMemoryFile file(const_cast<uint8_t*>(data), size);
    if (!image::GifCodec::Decode(file, im)) return 0;
    fuzzimage::Check(im.IsValid());
    fuzzimage::Check(im.Info().frameCount >= 1);
    if (im.Width() > 256 || im.Height() > 256) return 0;
    im.Info().codecOptions = size > 1 ? static_cast<uint32_t>(data[size - 2] % 3) : 0;

    uint8_t* buffer = nullptr;
    uint64_t encodedSize = 0;
    fuzzimage::Check(im.EncodeBuffer(buffer, encodedSize, image::kFormatGif));
    image::RasterImage back(image::kFormatGif);
    image::ImageMemoryFile encoded(buffer, encodedSize);
    const bool decoded = image::GifCodec::Decode(encoded, back);
    std::free(buffer);
    fuzzimage::Check(decoded);
    fuzzimage::Check(back.Width() == im.Width() && back.Height() == im.Height());
    // A 24-bit line of more than 255 pixels is written reduced to a palette.
    const bool reduced = !im.ColoursUsed() && (im.Width() == 1 || im.Height() == 1) && im.Width() * im.Height() > 255;
    if (reduced) return 0;
    // A 24-bit picture of one tile comes back as that 8-bit tile.
    if (im.ColoursUsed()) fuzzimage::Check(back.BitsPerPixel() == im.BitsPerPixel());
    for (int32_t y = 0; y < im.Height(); ++y)
        for (int32_t x = 0; x < im.Width(); ++x) {
            if (back.ColoursUsed() && im.ColoursUsed())
                fuzzimage::Check(back.ReadPixelIndex(x, y) == im.ReadPixelIndex(x, y));
            else
                fuzzimage::Check(image::SameRgb(back.ReadPixelColour(x, y, false), im.ReadPixelColour(x, y, false)));
        }
    return 0;
}
