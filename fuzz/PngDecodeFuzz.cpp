// Decodes arbitrary bytes as a PNG from memory under a 64 MiB cap; a
// decoded picture up to 256 x 256 is encoded as PNG again, decoded, and
// must come back pixel for pixel.

#include <cstddef>
#include <cstdint>

#include "FuzzImageSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    image::RasterImage im(image::kFormatPng);
    image::ImageMemoryFile file(const_cast<uint8_t*>(data), size);
    if (!image::PngCodec::Decode(file, im)) return 0;
    fuzzimage::Check(im.IsValid());
    if (im.Width() <= 256 && im.Height() <= 256) fuzzimage::CheckPngRoundTrip(im);
    return 0;
}
