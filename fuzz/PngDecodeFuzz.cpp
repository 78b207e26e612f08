// Decodes arbitrary bytes as a PNG from memory under a 64 MiB cap; a
// decoded picture up to 256 x 256 is encoded as PNG again, decoded, and
// must come back pixel for pixel. Chunk checksums are recomputed first so
// that mutations reach the chunk contents.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzImageSupport.h"

namespace {

uint32_t Crc32(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void FixChecksums(std::vector<uint8_t>& b) {
    size_t at = 8;
    while (at + 12 <= b.size()) {
        const size_t length = size_t{b[at]} << 24 | size_t{b[at + 1]} << 16 | size_t{b[at + 2]} << 8 | b[at + 3];
        if (length > b.size() - at - 12) return;
        const uint32_t crc = Crc32(b.data() + at + 4, length + 4);
        uint8_t* out = b.data() + at + 8 + length;
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        at += length + 12;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::LowerCap();
    std::vector<uint8_t> bytes(data, data + size);
    FixChecksums(bytes);
    image::RasterImage im(image::kFormatPng);
    image::ImageMemoryFile file(bytes.data(), bytes.size());
    if (!image::PngCodec::Decode(file, im)) return 0;
    fuzzimage::Check(im.IsValid());
    if (im.Width() <= 256 && im.Height() <= 256) fuzzimage::CheckPngRoundTrip(im);
    return 0;
}
