// Decodes arbitrary bytes as an icon from memory under a 64 MiB cap, for
// the frame the input's last byte chooses; a decoded picture below 256 x 256
// is encoded again without its transparency, decoded, and must come back
// pixel for pixel. The whole chain of decoders runs over the input too.

#include <cstddef>
#include <cstdint>

#include "FuzzImageSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    image::RasterImage any;
    any.DecodeBuffer(data, size);

    image::RasterImage im(image::kFormatIco);
    im.Info().frame = size ? data[size - 1] % 4 : 0;
    image::ImageMemoryFile file(const_cast<uint8_t*>(data), size);
    if (!image::IcoCodec::Decode(file, im)) return 0;
    fuzzimage::Check(im.IsValid());
    if (im.Width() >= 256 || im.Height() >= 256) return 0;
    // The mask rules rewrite masked pixels; what is compared is the pixel
    // data, so nothing is masked on the way back.
    im.SetTransparentIndex(-1);
    if (im.ColoursUsed()) im.DeleteAlphaPlane();  // a paletted icon keeps alpha only as its mask
    if (uint8_t* alpha = im.AlphaPlane())
        for (uint64_t i = 0; i < uint64_t(im.Width()) * uint64_t(im.Height()); ++i)
            if (alpha[i] == 0) alpha[i] = 1;
    fuzzimage::CheckRoundTrip(im, image::kFormatIco);
    return 0;
}
