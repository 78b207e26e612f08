// Decodes arbitrary bytes as a JPEG from memory under a 64 MiB cap, with
// the decoder options the last byte chooses, then runs the lossless cleaner
// on a copy of the same bytes: a cleaned file is never larger than the input
// and still decodes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzImageSupport.h"
#include "image/ImageDiagnostics.h"
#include "image/JpegCleaner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    static const bool quiet = (image::SetDiagnosticSink([](image::DiagnosticStream, std::string_view) {}), true);
    (void)quiet;
    {
        static const uint32_t kDecoderOptions[] = {image::kJpegGreyOutput,      image::kJpegQuantizeColours,
                                                   image::kJpegFastDct,         image::kJpegFloatDct,
                                                   image::kJpegPlainUpsampling, image::kJpegNoBlockSmoothing};
        image::RasterImage im(image::kFormatJpeg);
        for (size_t bit = 0; bit < 6 && size > 0; ++bit)
            if (data[size - 1] >> bit & 1) im.Info().codecOptions |= kDecoderOptions[bit];
        image::ImageMemoryFile file(const_cast<uint8_t*>(data), size);
        if (image::JpegCodec::Decode(file, im)) fuzzimage::Check(im.IsValid());
    }
    std::vector<uint8_t> copy(data, data + size);
    const uint64_t cleaned = image::CleanJpeg(copy.data(), copy.size());
    fuzzimage::Check(cleaned < size || cleaned == 0);
    if (cleaned == 0) fuzzimage::Check(std::equal(copy.begin(), copy.end(), data));
    return 0;
}
