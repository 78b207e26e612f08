/*
 * Builds BMP and ICO files byte by byte, little-endian, so that tests can feed a decoder known
 * input. PackRows asks a pixel function for each value and lays the answers out as padded rows; a
 * test puts those rows in a BmpFile or IcoImage, and WriteBmp or WriteIco puts headers, palettes
 * and offsets around them. Header fields are written as given and not checked against the pixels,
 * so a test can also describe a picture that the data does not hold.
 */
#pragma once
// Test-side writers of bitmap and icon files, written from the file layouts
// (not from the codecs), and small helpers to build pictures.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "image/RasterImage.h"

namespace imagetest {

using Bytes = std::vector<uint8_t>;
// A picture's raw pixel value at (x, y), y counted from the bottom row:
// an index for 1/4/8 bits, a 16-bit word, 0xRRGGBB for 24 bits and
// 0xAARRGGBB for 32 bits.
using PixelFunction = std::function<uint32_t(int32_t x, int32_t y)>;

// Low byte first; bits above 16 are dropped, which lets Put32 pass its whole value for the low
// half.
inline void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, v);
    Put16(out, v >> 16);
}
inline void Set32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds the row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// words, so 12 bytes.
inline uint32_t RowBytes(int32_t width, uint32_t bits) { return (uint32_t(width) * bits + 31) / 32 * 4; }

// Rows as a file stores them: bottom row first (or top row first), each
// padded to 4 bytes.
inline Bytes PackRows(int32_t width, int32_t height, uint32_t bits, const PixelFunction& pixel, bool topDown = false) {
    const uint32_t rowBytes = RowBytes(width, bits);
    // The zero fill matters: the 1-bit and 4-bit cases OR pixels into their byte, and row padding
    // is not written again.
    Bytes out(size_t(rowBytes) * size_t(height), 0);
    for (int32_t fileRow = 0; fileRow < height; ++fileRow) {
        const int32_t y = topDown ? height - 1 - fileRow : fileRow;
        uint8_t* row = out.data() + size_t(fileRow) * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            switch (bits) {
                // The leftmost pixel takes the highest bit: x = 9 lands in byte 1, shifted by 7 -
                // 1 = 6.
                case 1: row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<uint8_t>((v & 15) << ((x % 2) ? 0 : 4)); break;
                case 8: row[x] = static_cast<uint8_t>(v); break;
                case 16:
                    row[2 * x] = static_cast<uint8_t>(v);
                    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                case 24:
                    row[3 * x] = static_cast<uint8_t>(v);
                    row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
                    break;
                case 32:
                    for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
                    break;
            }
        }
    }
    return out;
}

inline image::RgbQuad Quad(uint32_t rgb, uint8_t reserved = 0) {
    return image::RgbQuad{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16),
                          reserved};
}
inline uint32_t Rgb(image::RgbQuad q) { return uint32_t(q.red) << 16 | uint32_t(q.green) << 8 | q.blue; }

// A palette of n distinct colours.
inline std::vector<image::RgbQuad> TestPalette(uint32_t n) {
    std::vector<image::RgbQuad> palette;
    // The multiplier is odd, so multiples of it stay distinct modulo 2^24 and no colour repeats
    // for any n up to that. Entry 0 is 0x102030, entry 1 is 0x13D207.
    for (uint32_t i = 0; i < n; ++i) palette.push_back(Quad((i * 0x3B1D7u + 0x102030u) & 0xFFFFFF));
    return palette;
}

struct BmpFile {
    // False leaves out the 14-byte file header, and pixelOffset then has no effect.
    bool magic = true;
    // 12 selects the short header with 16-bit sizes and 3-byte palette entries; other values get
    // the 40-byte layout.
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t pelsPerMeter = 3780;
    uint32_t coloursUsed = 0;
    std::vector<image::RgbQuad> palette;
    std::vector<uint32_t> masks;
    Bytes pixels;
    std::optional<uint32_t> pixelOffset;  // default: where the pixels are
};

inline Bytes WriteBmp(const BmpFile& f) {
    Bytes out;
    if (f.magic) {
        // Size and pixel offset are zero here and patched at the end, once the layout is known.
        out = {'B', 'M'};
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
    }
    Put32(out, f.headerSize);
    if (f.headerSize == 12) {
        Put16(out, uint32_t(f.width));
        Put16(out, uint32_t(f.height));
        Put16(out, f.planes);
        Put16(out, f.bits);
    } else {
        Put32(out, uint32_t(f.width));
        Put32(out, uint32_t(f.height));
        Put16(out, f.planes);
        Put16(out, f.bits);
        Put32(out, f.compression);
        Put32(out, f.sizeImage);
        Put32(out, uint32_t(f.pelsPerMeter));
        Put32(out, uint32_t(f.pelsPerMeter));
        Put32(out, f.coloursUsed);
        Put32(out, 0);
        // The bytes beyond 40 (a lying size gets at most 1 KB of them).
        out.resize(out.size() + (f.headerSize > 40 ? std::min<uint32_t>(f.headerSize - 40, 1024) : 0), 0);
    }
    for (const auto& entry : f.palette) {
        out.push_back(entry.blue);
        out.push_back(entry.green);
        out.push_back(entry.red);
        if (f.headerSize != 12) out.push_back(0xEE);  // reserved bytes the decoder clears
    }
    for (uint32_t mask : f.masks) Put32(out, mask);
    // Taken before the pixels are appended, so it is their start: 14 + 40 = 54 for a plain 24-bit
    // file, 54 + 4 * 256 = 1078 with a full 8-bit palette.
    const uint32_t offset = f.pixelOffset.value_or(uint32_t(out.size()));
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    if (f.magic) {
        Set32(out, 2, uint32_t(out.size()));
        Set32(out, 10, offset);
    }
    return out;
}

struct IcoImage {
    int32_t width = 16;
    int32_t height = 16;
    uint16_t bits = 8;
    std::vector<image::RgbQuad> palette;
    Bytes pixels;  // rows bottom-up, as PackRows writes them
    Bytes mask;    // 1 bit a pixel, rows padded to 4 bytes, bottom-up
    std::optional<uint32_t> offset;
};

inline Bytes PackMask(int32_t width, int32_t height, const std::function<bool(int32_t, int32_t)>& masked) {
    return PackRows(width, height, 1, [&](int32_t x, int32_t y) { return masked(x, y) ? 1u : 0u; });
}

inline Bytes WriteIco(const std::vector<IcoImage>& images, uint16_t type = 1) {
    Bytes out;
    Put16(out, 0);
    Put16(out, type);
    Put16(out, uint32_t(images.size()));
    // The directory comes before the bodies, so offsets are worked out ahead: with two images the
    // first body starts at 6 + 32 = 38.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    std::vector<Bytes> bodies;
    for (const auto& im : images) {
        Bytes body;
        Put32(body, 40);
        Put32(body, uint32_t(im.width));
        // An icon's bitmap header counts colour rows and mask rows together; the directory entry
        // below keeps the single height.
        Put32(body, uint32_t(im.height * 2));
        Put16(body, 1);
        Put16(body, im.bits);
        Put32(body, 0);
        Put32(body, uint32_t(im.pixels.size()));
        for (int i = 0; i < 4; ++i) Put32(body, 0);
        for (const auto& entry : im.palette) {
            body.push_back(entry.blue);
            body.push_back(entry.green);
            body.push_back(entry.red);
            body.push_back(0);
        }
        body.insert(body.end(), im.pixels.begin(), im.pixels.end());
        body.insert(body.end(), im.mask.begin(), im.mask.end());
        // One byte each: 256 wraps to 0, which is how the format spells 256.
        out.push_back(static_cast<uint8_t>(im.width));
        out.push_back(static_cast<uint8_t>(im.height));
        out.push_back(static_cast<uint8_t>(im.palette.size()));
        out.push_back(0);
        Put16(out, 1);
        Put16(out, im.bits);
        Put32(out, uint32_t(body.size()));
        // An override changes this entry alone; the running offset still advances by the real body
        // size, so later images stay reachable.
        Put32(out, im.offset.value_or(offset));
        offset += uint32_t(body.size());
        bodies.push_back(std::move(body));
    }
    for (const auto& body : bodies) out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace imagetest
