#pragma once
// Shared by the image fuzz targets: the lowered memory cap, decoding from
// memory through one codec, and the re-encode comparison.

#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/RasterImage.h"

namespace fuzzimage {

using fuzz_support::Check;

inline void LowerCap() { image::SetImageMemoryCap(uint64_t{64} << 20); }

inline bool SameColour(image::RgbQuad a, image::RgbQuad b) { return image::SameRgb(a, b) && a.reserved == b.reserved; }

// Encodes `im` in `format`, decodes the result and checks that every pixel
// (colour and alpha) came back.
inline void CheckRoundTrip(image::RasterImage& im, uint32_t format) {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    Check(im.EncodeBuffer(buffer, size, format));
    image::RasterImage back;
    const bool decoded = back.DecodeBuffer(buffer, size);
    std::free(buffer);
    Check(decoded);
    Check(back.Width() == im.Width() && back.Height() == im.Height());
    Check(back.BitsPerPixel() == im.BitsPerPixel());
    Check(back.HasAlphaPlane() == im.HasAlphaPlane());
    for (int32_t y = 0; y < im.Height(); ++y)
        for (int32_t x = 0; x < im.Width(); ++x) Check(SameColour(back.ReadPixelColour(x, y), im.ReadPixelColour(x, y)));
}

// Encodes `im` as PNG and decodes it again: the size, every pixel's colour
// and the alpha plane come back. Paletted pictures may come back with a
// trimmed palette, the transparent entry at index 0, or composited against
// their background colour as 24-bit pictures, so colours (not indices) are
// compared; a palette with partial alpha is composited, so only its size is.
inline void CheckPngRoundTrip(image::RasterImage& im) {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    Check(im.EncodeBuffer(buffer, size, image::kFormatPng));
    image::RasterImage back;
    const bool decoded = back.DecodeBuffer(buffer, size);
    std::free(buffer);
    Check(decoded);
    Check(back.Width() == im.Width() && back.Height() == im.Height());
    Check(back.HasAlphaPlane() == (im.HasAlphaPlane() || (im.BitsPerPixel() == 24 && im.TransparentIndex() >= 0)));
    if (im.Info().alphaPalette) return;
    for (int32_t y = 0; y < im.Height(); ++y)
        for (int32_t x = 0; x < im.Width(); ++x)
            Check(image::SameRgb(back.ReadPixelColour(x, y, false), im.ReadPixelColour(x, y, false)));
}

}  // namespace fuzzimage
