// Decodes arbitrary bytes as a bitmap from memory under a 64 MiB cap; a
// decoded picture up to 256 x 256 is encoded again, decoded, and must come
// back pixel for pixel.

#include <cstddef>
#include <cstdint>

#include "FuzzImageSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    image::RasterImage im(image::kFormatBmp);
    image::ImageMemoryFile file(const_cast<uint8_t*>(data), size);
    if (!image::BmpCodec::Decode(file, im)) return 0;
    fuzzimage::Check(im.IsValid());
    if (im.Width() <= 256 && im.Height() <= 256) fuzzimage::CheckRoundTrip(im, image::kFormatBmp);
    return 0;
}
