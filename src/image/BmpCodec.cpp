// Windows and OS/2 bitmaps: every info-header size, palettes of 3- and
// 4-byte entries, 1/4/8 bits plain or run-length coded, 16 bits with masks,
// 24 and 32 bits, top-down files; written as plain bottom-up bitmaps.
// Whatever a header claims, reads stay inside the created image, and no
// picture is larger than the file's data can fill.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/CodecSupport.h"
#include "image/Codecs.h"

namespace image {

using detail::Fail;
using detail::Le16;
using detail::Le32;
using detail::PutLe16;
using detail::PutLe32;

namespace {

// The header's fields in one layout for both the 12-byte and the longer headers. ReadInfoHeader
// fills in sizeImage and clrUsed where the file leaves them 0, and sizeImage has 64 bits because
// the derived value can exceed 32.
struct BmpInfo {
    uint32_t size = 0;
    int32_t width = 0;
    // Negative when the file stores its top row first.
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint64_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
};

constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
// Decoded bytes a byte of run-length code can give at best (a run of 255).
constexpr uint64_t kRleBestRatio = 128;

// Moves `bytes` forward; a position past the end of the file refuses it.
void SkipWithinFile(ImageFile& file, uint64_t bytes, const char* text) {
    // BytesLeft gives 0 for a file of unknown size, so there every skip but an empty one is
    // refused.
    if (bytes > detail::BytesLeft(file)) Fail(text);
    if (bytes && !file.Seek(static_cast<int64_t>(bytes), 1)) Fail(text);
}

// Leaves the file just behind the info header, where a palette or masks may follow. Its callers
// can rely on a positive width, a height that can be negated and a filled-in sizeImage.
BmpInfo ReadInfoHeader(ImageFile& file) {
    // The size first: a small file with a 12-byte header may end before
    // 40 bytes would.
    uint8_t raw[40];
    if (file.Read(raw, 1, 4) != 4) Fail("Error reading BMP info");
    BmpInfo info;
    info.size = Le32(raw);
    // The 12-byte header has 8 bytes after its size field. Every other size is read as the 40-byte
    // layout first, and its extra bytes are dealt with below.
    const uint64_t rest = info.size == 12 ? 8 : 36;
    if (file.Read(raw + 4, 1, rest) != rest) Fail("Error reading BMP info");
    if (info.size == 12) {
        // These 16-bit fields are unsigned, so such a bitmap cannot be top-down. It has no
        // compression, size or resolution fields, which therefore stay 0.
        info.width = Le16(raw + 4);
        info.height = Le16(raw + 6);
        info.planes = Le16(raw + 8);
        info.bitCount = Le16(raw + 10);
    } else {
        info.width = static_cast<int32_t>(Le32(raw + 4));
        // Read as signed, because the sign carries the row order.
        info.height = static_cast<int32_t>(Le32(raw + 8));
        info.planes = Le16(raw + 12);
        info.bitCount = Le16(raw + 14);
        info.compression = Le32(raw + 16);
        info.sizeImage = Le32(raw + 20);
        info.xPelsPerMeter = static_cast<int32_t>(Le32(raw + 24));
        info.yPelsPerMeter = static_cast<int32_t>(Le32(raw + 28));
        info.clrUsed = Le32(raw + 32);
        if (info.size == 64) {
            // The first 40 of the 64 bytes are already read; the remaining 24 are not used.
            SkipWithinFile(file, 24, "Error reading BMP info");
        } else if (info.size != 40) {
            // 128 bits: a lying width and height overflow 64.
            const __int128 stored = (__int128{info.bitCount} * info.width + 31) / 32 * 4 * info.height;
            // Other long headers pass if they describe a plain, uncompressed picture whose stated
            // size agrees exactly with its dimensions. This also turns away a size field that is
            // really arbitrary data.
            if (info.size <= 40 || info.planes != 1 || info.compression != 0 || info.clrUsed != 0 ||
                stored != static_cast<__int128>(info.sizeImage))
                Fail("Error reading BMP info");
            SkipWithinFile(file, info.size - 40, "Error reading BMP info");
        }
    }
    // INT_MIN has no positive counterpart, so DecodeBmp could not negate it.
    if (info.width <= 0 || info.height == INT_MIN) Fail("Error reading BMP info");
    if (info.sizeImage == 0) {
        const uint64_t rows = static_cast<uint64_t>(std::abs(int64_t{info.height}));
        // Rows are padded to 4 bytes. At 24 bits and 10 pixels, 240 + 31 = 271 bits give 8 whole
        // words, so 32 bytes a row.
        info.sizeImage = ((uint64_t{info.bitCount} * static_cast<uint64_t>(info.width) + 31) >> 5) * 4 * rows;
    }
    // 0 means a full palette: 256 colours at 8 bits, 16 at 4 bits.
    if (info.clrUsed == 0 && info.bitCount <= 8) info.clrUsed = 1u << info.bitCount;
    return info;
}

// The expansion shifts by 8 - r, r + g - 8 and r + g + b - 8 bits (r, g, b
// the bits set in each mask); each must lie in 0..31.
bool MasksUsable(const uint32_t masks[3]) {
    const int32_t r = std::popcount(masks[0]);
    const int32_t g = std::popcount(masks[1]);
    const int32_t b = std::popcount(masks[2]);
    // Masks of 5, 6 and 5 bits give shifts of 3, 3 and 8 and pass; 3, 3 and 2 bits give 5, -2 and
    // 0 and are refused. Shifting a 32-bit value by a negative count or by 32 and more is
    // undefined.
    for (int32_t shift : {8 - r, r + g - 8, r + g + b - 8})
        if (shift < 0 || shift >= 32) return false;
    return true;
}

// Whether the file's pixel data (from the pixel offset, or after the
// palette and masks that a bare header is followed by) could hold
// `decodedBytes` at `bestRatio` decoded bytes a byte, a few bytes spared.
// A file of unknown size may hold anything.
bool PixelDataCanFill(ImageFile& file, const BmpInfo& info, int64_t start, uint32_t pixelOffset,
                      uint64_t decodedBytes, uint64_t bestRatio) {
    // The spare bytes let through a file cut slightly short: at ratio 1, a picture of 1000 bytes
    // needs 984 in the file.
    constexpr uint64_t kSpareBytes = 16;
    const int64_t size = file.Size();
    const int64_t here = file.Tell();
    if (size < 0 || here < 0) return true;
    // Added in 64 bits, so a large offset cannot wrap round to a small start.
    int64_t dataStart = start + int64_t{pixelOffset};
    if (pixelOffset == 0) {
        // With no pixel offset the data begins after whatever follows the header. The palette is
        // counted at no more than the bit count can address, so an inflated clrUsed does not move
        // the start.
        const uint64_t entries = info.bitCount <= 8 ? std::min<uint64_t>(info.clrUsed, 1u << info.bitCount) : 0;
        const uint64_t masks = info.bitCount == 16 && info.compression == kBitFields ? 12 : 0;
        dataStart = here + static_cast<int64_t>(entries * (info.size == 12 ? 3 : 4) + masks);
    }
    // A start at or past the end leaves 0 bytes, not a wrapped unsigned difference.
    const uint64_t left = size > dataStart ? static_cast<uint64_t>(size - dataStart) : 0;
    return decodedBytes / bestRatio <= left + kSpareBytes;
}

// Turns a cancel request into the exception that RunCodec catches, so decoding stops from any
// depth.
void CheckEscape(const RasterImage& image) {
    if (image.Escape() != 0) Fail("Cancelled");
}

// Run-length coded rows (8 bits a pixel, or two 4-bit pixels a byte).
void DecodeRle(ImageFile& file, RasterImage& image, bool fourBits) {
    // Codes come in pairs: a non-zero count repeats the value, and a zero count makes the value an
    // escape. Data that ends early just ends the decoding, and the pixels written so far stay.
    const int64_t height = image.Height();
    int64_t x = 0;
    int64_t y = 0;
    auto put = [&](int32_t index) {
        image.WritePixelIndex(static_cast<uint8_t>(index), x, y);
        ++x;
    };
    // A row ends by an escape, not by reaching the width. The vertical moves of escapes 0 and 2
    // are what can end this loop by height.
    while (y < height) {
        const int32_t count = file.GetC();
        const int32_t value = file.GetC();
        if (count < 0 || value < 0) return;
        if (count > 0) {
            // A 4-bit run alternates the two halves of the value, high half first: count 3 with
            // value 0x12 writes 1, 2, 1.
            for (int32_t i = 0; i < count; ++i)
                put(!fourBits ? value : (i & 1) ? (value & 0x0F) : (value >> 4));
            continue;
        }
        switch (value) {
            case 0:
                x = 0;
                ++y;
                // Checked once a row, which keeps a long decode cancellable without a test for
                // each pixel.
                CheckEscape(image);
                break;
            case 1: return;
            // Moves right and up by the next two bytes; the pixels passed over are not written.
            case 2: {
                const int32_t dx = file.GetC();
                const int32_t dy = file.GetC();
                if (dx < 0 || dy < 0) return;
                x += dx;
                y += dy;
                break;
            }
            default: {
                // Values 3 to 255 announce that many literal pixels. Two 4-bit pixels share a
                // byte, so 5 pixels take 3 bytes.
                const int32_t bytes = fourBits ? (value + 1) / 2 : value;
                int32_t byte = 0;
                for (int32_t i = 0; i < value; ++i) {
                    // At 4 bits a new byte is fetched for even pixels; the odd one uses the low
                    // half of the byte already held.
                    if (!fourBits || (i & 1) == 0) {
                        byte = file.GetC();
                        if (byte < 0) return;
                    }
                    put(!fourBits ? byte : (i & 1) ? (byte & 0x0F) : (byte >> 4));
                }
                // Literal data is padded to an even number of bytes. Without this read, the
                // padding would be taken for the next count and every later pair would be out of
                // step.
                if (bytes & 1) file.GetC();
                break;
            }
        }
    }
}

// Checks the header's claims before the picture is allocated, then reads palette, masks and pixels
// in file order. Failures leave through Fail, so it must run inside RunCodec.
bool DecodeBmp(ImageFile& file, RasterImage& image) {
    // The bitmap need not begin at the file's first byte; the pixel offset is counted from here.
    const int64_t start = file.Tell();
    uint8_t fileHeader[14];
    if (start < 0 || file.Read(fileHeader, 1, sizeof(fileHeader)) != sizeof(fileHeader)) Fail("Not a BMP");
    uint32_t pixelOffset = 0;
    if (fileHeader[0] == 'B' && fileHeader[1] == 'M') {
        // Stays 0 for a bare info header without the "BM" file header, which is then read again
        // from the start.
        pixelOffset = Le32(fileHeader + 10);
    } else if (!file.Seek(start, 0)) {
        Fail("Not a BMP");
    }
    const BmpInfo info = ReadInfoHeader(file);
    const bool topDown = info.height < 0;
    const int32_t height = topDown ? -info.height : info.height;

    // An escape value of -1 asks for the dimensions alone. It is answered before the memory checks
    // and the allocation, and the height is given as positive.
    if (image.Escape() == -1) {
        image.Header().width = info.width;
        image.Header().height = height;
        image.SetLastError("output dimensions returned");
        return true;
    }
    if (!WithinDecodeBudget(info.width, height)) Fail("RASTERIMAGE_MAX_MEMORY exceeded");
    // Rows are stored byte for byte, and a run-length code fills at best
    // 255 pixels from two bytes: a header that claims more than the rest of
    // the file can fill is refused before the picture is allocated.
    const bool runLength = info.bitCount <= 8 && (info.compression == kRle8 || info.compression == kRle4);
    // Computed from the dimensions, not taken from sizeImage, which the file can state as it
    // likes.
    const uint64_t claimed =
        ((uint64_t{info.bitCount} * static_cast<uint64_t>(info.width) + 31) >> 5) * 4 * static_cast<uint64_t>(height);
    if (!PixelDataCanFill(file, info, start, pixelOffset, claimed, runLength ? kRleBestRatio : 1))
        Fail("Not enough image data");
    if (!image.Create(info.bitCount, info.width, height, kFormatBmp)) Fail("Can't allocate memory");
    BitmapHeader& header = image.Header();
    header.xPelsPerMeter = info.xPelsPerMeter;
    header.yPelsPerMeter = info.yPelsPerMeter;
    // Pixels a metre to dots an inch, rounded: 2835 * 254 / 10000 = 72.009 gives 72.
    image.Info().xDpi = static_cast<int32_t>(std::floor(info.xPelsPerMeter * 254.0 / 10000.0 + 0.5));
    image.Info().yDpi = static_cast<int32_t>(std::floor(info.yPelsPerMeter * 254.0 / 10000.0 + 0.5));

    CheckEscape(image);
    if (image.ColoursUsed()) {
        const uint32_t entrySize = info.size == 12 ? 3 : 4;
        // The smaller count keeps the writes inside the image's palette. The bytes are stored
        // blue, green, red, and a fourth one is dropped.
        const uint32_t entries = std::min(info.clrUsed, image.ColoursUsed());
        uint8_t raw[256 * 4] = {};
        const uint64_t got = file.Read(raw, entrySize, entries);
        RgbQuad* palette = image.PaletteData();
        for (uint64_t i = 0; i < got; ++i)
            palette[i] = RgbQuad{raw[i * entrySize], raw[i * entrySize + 1], raw[i * entrySize + 2], 0};
        // The palette was changed through its raw pointer, so results cached from the old colours
        // must go.
        image.InvalidateColourCache();
        // Entries beyond the image's own palette are skipped, not read.
        if (pixelOffset == 0 && got == entries)
            SkipWithinFile(file, uint64_t{info.clrUsed - entries} * entrySize, "Error reading BMP info");
    }

    // 5 bits each for red, green and blue, used when the file gives no masks of its own.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (info.bitCount == 16 && info.compression == kBitFields) {
        // Zeroed first: if nothing can be read, the masks stay 0 and MasksUsable refuses them,
        // since 0 + 0 - 8 is negative.
        uint8_t raw[12] = {};
        file.Read(raw, 1, sizeof(raw));
        masks[0] = Le32(raw);
        masks[1] = Le32(raw + 4);
        masks[2] = Le32(raw + 8);
    }
    CheckEscape(image);
    // A stated offset overrides the position reached so far and skips any gap after the palette.
    // An unknown file size is refused here, because the offset could not be checked.
    if (pixelOffset != 0) {
        const int64_t size = file.Size();
        if (size < 0 || int64_t{pixelOffset} > size - start || !file.Seek(start + pixelOffset, 0))
            Fail("Error reading BMP info");
    }

    uint8_t* pixels = image.Pixels();
    const uint64_t imageSize = image.ImageSize();
    switch (info.bitCount) {
        case 1:
        case 4:
        case 8:
            if (info.compression == 0) {
                // Limited by both sizes: a large sizeImage cannot overrun the buffer, and a small
                // one does not read beyond the stated data.
                file.Read(pixels, 1, std::min(info.sizeImage, imageSize));
            } else if (info.compression == kRle8 || info.compression == kRle4) {
                DecodeRle(file, image, info.compression == kRle4);
            } else {
                Fail("compression type not supported");
            }
            break;
        case 16: {
            // Two pixels fill 4 bytes, so an odd width is rounded up: 3 pixels take 8 bytes.
            const uint64_t sourceSize = (uint64_t{static_cast<uint32_t>(info.width)} + 1) / 2 * 4 * uint64_t(height);
            if (!MasksUsable(masks)) Fail("unknown compression");
            // Only the rows the file reached: the others are 0 either way.
            const uint64_t got = file.Read(pixels, 1, std::min(sourceSize, imageSize));
            const uint64_t sourceRow = sourceSize / uint64_t(height);
            // The 16-bit rows sit at the front of the same buffer and are widened in place. A
            // partly read row counts as a row: with 8-byte rows, 20 bytes give (20 + 7) / 8 = 3.
            image.Expand16To24(masks[0], masks[1], masks[2], static_cast<int32_t>((got + sourceRow - 1) / sourceRow));
            break;
        }
        case 24:
            if (info.compression != 0) Fail("unknown compression");
            file.Read(pixels, 1, std::min(info.sizeImage, imageSize));
            break;
        case 32: {
            if (info.compression != 0 && info.compression != kBitFields) Fail("unknown compression");
            const uint64_t rowBytes = uint64_t{static_cast<uint32_t>(info.width)} * 4;
            // 32-bit rows are wider than the 24-bit rows they become, so each goes through this
            // one-row buffer.
            std::vector<uint8_t> source(static_cast<size_t>(rowBytes));
            for (int32_t y = 0; y < height; ++y) {
                const uint64_t got = file.Read(source.data(), 1, rowBytes);
                if (got == 0) break;
                // Clears what the previous row left behind a short read, so a cut-off row ends in
                // zeros and not in old pixels.
                std::fill(source.begin() + static_cast<std::ptrdiff_t>(got), source.end(), 0);
                RasterImage::Row32To24(source.data(), image.PixelRow(y), nullptr, info.width);
                if (got < rowBytes) break;
            }
            break;
        }
        default: break;
    }
    // The rows were stored in file order, but the image keeps its bottom row first.
    if (topDown) image.FlipVertically();
    return true;
}

// The image's rows are already padded and bottom-up, so the pixels go out as one block after the
// headers and the palette. An empty image returns false before anything is written.
bool EncodeBmp(RasterImage& image, ImageFile& file) {
    if (!image.CheckNotEmpty()) return false;
    const BitmapHeader& held = image.Header();
    const uint64_t paletteSize = image.PaletteSize();
    const uint64_t imageSize = image.ImageSize();
    const uint64_t pixelOffset = 14 + kBitmapHeaderSize + paletteSize;
    // The bytes not named here start as 0, which the reserved fields of the file header need.
    uint8_t head[14 + kBitmapHeaderSize] = {'B', 'M'};
    PutLe32(head + 2, static_cast<uint32_t>(pixelOffset + imageSize));
    PutLe32(head + 10, static_cast<uint32_t>(pixelOffset));
    uint8_t* info = head + 14;
    PutLe32(info, kBitmapHeaderSize);
    PutLe32(info + 4, static_cast<uint32_t>(held.width));
    PutLe32(info + 8, static_cast<uint32_t>(held.height));
    PutLe16(info + 12, 1);
    PutLe16(info + 14, held.bitCount);
    // 0 marks the pixels as uncompressed.
    PutLe32(info + 16, 0);
    PutLe32(info + 20, static_cast<uint32_t>(imageSize));
    PutLe32(info + 24, static_cast<uint32_t>(held.xPelsPerMeter));
    PutLe32(info + 28, static_cast<uint32_t>(held.yPelsPerMeter));
    PutLe32(info + 32, held.clrUsed);
    PutLe32(info + 36, held.clrImportant);
    // The order is the file layout that pixelOffset promises: headers, palette, pixels. A short
    // write of any part fails the whole encoding.
    if (file.Write(head, 1, sizeof(head)) != sizeof(head) ||
        (paletteSize && file.Write(image.PaletteData(), 1, paletteSize) != paletteSize) ||
        file.Write(image.Pixels(), 1, imageSize) != imageSize)
        Fail("Can't write BMP file");
    return true;
}

}  // namespace

bool BmpCodec::Decode(ImageFile& file, RasterImage& image) {
    // RunCodec turns a thrown text or a failed allocation into the image's last error and false.
    return detail::RunCodec(image, [&] { return DecodeBmp(file, image); });
}

bool BmpCodec::Encode(RasterImage& image, ImageFile& file) {
    return detail::RunCodec(image, [&] { return EncodeBmp(image, file); });
}

}  // namespace image
