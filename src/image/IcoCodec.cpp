// Icon and cursor files: the directory, the chosen entry's bitmap (its
// header's height counts the mask too), 32-bit entries with alpha, and the
// AND mask turned into alpha, a transparent colour or a transparent index.
// Written as one-image icon files. Every read is bounded by its buffer and
// every offset by the file.

#include <algorithm>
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

constexpr const char* kBadIcon = "Not an icon file";

// Mask rows hold one bit per pixel, rounded up to whole 4-byte units: width 32 gives 63 / 32 * 4 =
// 4 bytes, width 33 gives 64 / 32 * 4 = 8. Decoder and encoder both size their masks with this, so
// a change here alters the layout for both.
uint64_t MaskRowBytes(int32_t width) { return (static_cast<uint64_t>(width) + 31) / 32 * 4; }

// The leftmost pixel sits in the highest bit. For x = 10 the byte is 10 >> 3 = 1 and the shift is
// 7 - 2 = 5. The caller must keep x and y inside the image, since nothing is checked here.
bool MaskBit(const uint8_t* mask, uint64_t maskRow, int32_t x, int32_t y) {
    return (mask[static_cast<uint64_t>(y) * maskRow + static_cast<uint64_t>(x >> 3)] >> (7 - (x & 7))) & 1;
}

// Applies a read AND mask: alpha 0 for masked pixels, then the one-colour
// rule of 24-bit icons or the unused-index rule of paletted ones.
void ApplyMask(RasterImage& image, const uint8_t* mask, uint64_t maskRow, uint32_t fileBits) {
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    // Must be read before CreateAlphaPlane, because afterwards a plane made here can't be told
    // from one the icon brought itself.
    const bool hadAlpha = image.HasAlphaPlane();
    if (!image.CreateAlphaPlane()) Fail("Can't allocate memory");
    bool anyMasked = false;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (MaskBit(mask, maskRow, x, y)) {
                image.SetAlpha(x, y, 0);
                anyMasked = true;
            }
    // With no masked pixel the plane made here carries nothing, so it goes; a plane filled from
    // 32-bit pixels stays.
    if (!anyMasked && !hadAlpha) image.DeleteAlphaPlane();

    if (image.BitsPerPixel() == 24) {
        // Only for icons without an alpha channel of their own: a 32-bit
        // icon's partial transparency would be lost.
        if (!anyMasked || fileBits > 24) return;
        // Looks for one colour shared by all masked pixels. The first that differs ends the search
        // and leaves the alpha plane as the record of the mask; if none differs, the transparent
        // colour replaces the plane.
        bool first = true;
        RgbQuad colour;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                if (!MaskBit(mask, maskRow, x, y)) continue;
                const RgbQuad here = image.ReadPixelColour(x, y, false);
                if (first) {
                    colour = here;
                    first = false;
                } else if (!SameRgb(colour, here)) {
                    return;
                }
            }
        image.SetTransparentColour(colour);
        image.SetTransparentIndex(0);
        image.DeleteAlphaPlane();
        return;
    }
    // The scan has to finish before any pixel is rewritten, so that the index chosen below is one
    // no pixel uses. With a 16-colour palette and pixels using only 0 to 4, the search stops at 5.
    bool used[256] = {};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) used[image.ReadPixelIndex(x, y)] = true;
    const uint32_t colours = std::min(image.ColoursUsed(), 256u);
    uint32_t unused = 0;
    while (unused < colours && used[unused]) ++unused;
    // Every palette entry is taken, so no index can be given up for transparency and the mask
    // stays in the alpha plane, if one is left.
    if (unused == colours) return;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (MaskBit(mask, maskRow, x, y)) image.WritePixelIndex(static_cast<uint8_t>(unused), x, y);
    if (anyMasked) image.SetTransparentIndex(static_cast<int32_t>(unused));
    image.DeleteAlphaPlane();
}

// Decodes the frame named in Info().frame, reading in file order: directory, bitmap header,
// palette, pixels, mask. Structural errors leave through Fail, while palette, pixels or mask cut
// short still give an image.
bool DecodeIco(ImageFile& file, RasterImage& image) {
    // The icon may begin partway through the stream, so directory offsets are counted from this
    // position, not from the start of the file.
    const int64_t start = file.Tell();
    const int64_t fileSize = file.Size();
    uint8_t head[6];
    if (start < 0 || fileSize < start || file.Read(head, 1, sizeof(head)) != sizeof(head)) Fail(kBadIcon);
    const uint16_t type = Le16(head + 2);
    const uint16_t count = Le16(head + 4);
    if (Le16(head) != 0 || (type != 1 && type != 2)) Fail(kBadIcon);
    image.Info().frameCount = count;
    const int32_t frame = image.Info().frame;
    // A count of 0 also ends here, since no frame number is below it.
    if (frame < 0 || frame >= count) Fail(kBadIcon);
    // Compared with the bytes left before the vector is allocated, so a directory that can't be
    // there costs no memory.
    if (uint64_t{count} * 16 > detail::BytesLeft(file)) Fail(kBadIcon);
    std::vector<uint8_t> directory(size_t{count} * 16);
    if (file.Read(directory.data(), 16, count) != count) Fail(kBadIcon);

    const uint8_t* entry = directory.data() + size_t(frame) * 16;
    // One byte can't hold 256, so the directory stores it as 0. The size is taken from this entry;
    // the bitmap header supplies only the bit depth.
    const int32_t width = entry[0] ? entry[0] : 256;
    const int32_t height = entry[1] ? entry[1] : 256;
    const uint32_t offset = Le32(entry + 12);
    const uint64_t available = static_cast<uint64_t>(fileSize - start);
    // The first test keeps the unsigned subtraction in the second from wrapping when fewer bytes
    // than a header are left.
    if (available < kBitmapHeaderSize || offset > available - kBitmapHeaderSize) Fail(kBadIcon);
    if (!file.Seek(start + offset, 0)) Fail(kBadIcon);
    uint8_t header[kBitmapHeaderSize];
    if (file.Read(header, 1, sizeof(header)) != sizeof(header)) Fail(kBadIcon);
    const uint16_t fileBits = Le16(header + 14);

    if (!image.Create(fileBits, width, height, kFormatIco)) Fail("Can't allocate memory");
    // The palette is filled through its raw pointer, so the colour cache must be invalidated by
    // hand afterwards.
    if (image.ColoursUsed()) {
        file.Read(image.PaletteData(), 4, image.ColoursUsed());
        image.InvalidateColourCache();
    }
    // Four-byte pixels are split by row: three colour bytes go to the pixels and the fourth to the
    // alpha plane.
    if (fileBits > 24) {
        if (!image.CreateAlphaPlane()) Fail("Can't allocate memory");
        std::vector<uint8_t> source(size_t(width) * 4);
        for (int32_t y = 0; y < height; ++y) {
            const uint64_t got = file.Read(source.data(), 1, source.size());
            // The row buffer is reused, so a short read would leave the previous row's bytes in
            // its tail. Zeroing them lets the partial row be converted before the loop stops.
            std::fill(source.begin() + static_cast<std::ptrdiff_t>(got), source.end(), 0);
            RasterImage::Row32To24(source.data(), image.PixelRow(y), image.AlphaPlane() + size_t(y) * size_t(width),
                                   width);
            if (got < source.size()) break;
        }
    } else {
        // Read in one piece, which relies on the image storing its rows with the same order and
        // padding as the file.
        file.Read(image.Pixels(), 1, image.ImageSize());
    }

    const uint64_t maskRow = MaskRowBytes(width);
    std::vector<uint8_t> mask(static_cast<size_t>(maskRow * static_cast<uint64_t>(height)));
    const uint64_t got = file.Read(mask.data(), 1, mask.size());
    const bool allSet = std::all_of(mask.begin(), mask.end(), [](uint8_t b) { return b == 0xFF; });
    // A mask that is cut short or has every bit set isn't applied. Padding counts in that test: at
    // width 16 each 4-byte row has two padding bytes, and these must be 0xFF too.
    if (got < mask.size() || allSet) {
        image.SetTransparentIndex(0);
        image.Invert();
    } else {
        ApplyMask(image, mask.data(), maskRow, fileBits);
    }
    return true;
}

bool EncodeIco(RasterImage& image, ImageFile& file) {
    if (!image.CheckNotEmpty()) return false;
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    // The size fields are single bytes, so 255 is the largest side that is written.
    if (width >= 256 || height >= 256) Fail("Can't save this image as icon");
    if (image.BitsPerPixel() < 24 && !image.PaletteData()) return false;

    // Only an image without a palette becomes 32-bit. A paletted one keeps its depth, and its
    // alpha plane survives just as mask bits.
    const bool as32 = image.HasAlphaPlane() && image.ColoursUsed() == 0;
    const uint32_t bits = as32 ? 32 : image.BitsPerPixel();
    // These sizes feed both the headers and the writes, so they must agree with what is written
    // below. A 16 x 16 image with alpha has 16 * 16 * 4 = 1024 pixel bytes and 4 * 16 = 64 mask
    // bytes.
    const uint64_t xorSize = as32 ? uint64_t(width) * uint64_t(height) * 4 : image.ImageSize();
    const uint64_t maskRow = MaskRowBytes(width);
    const uint64_t maskSize = maskRow * uint64_t(height);
    const uint64_t paletteSize = image.PaletteSize();

    // One zeroed block holds the 6-byte file head, the 16-byte entry and the bitmap header. The
    // bitmap therefore starts at 6 + 16 = 22, the offset stored in the entry.
    uint8_t head[6 + 16 + kBitmapHeaderSize] = {};
    PutLe16(head + 2, 1);
    PutLe16(head + 4, 1);
    uint8_t* entry = head + 6;
    entry[0] = static_cast<uint8_t>(width);
    entry[1] = static_cast<uint8_t>(height);
    // A full palette of 256 wraps to 0 in this byte, which is how the format expresses it.
    entry[2] = static_cast<uint8_t>(image.ColoursUsed());
    PutLe16(entry + 6, bits);
    PutLe32(entry + 8, static_cast<uint32_t>(xorSize + paletteSize + maskSize + kBitmapHeaderSize));
    PutLe32(entry + 12, 22);
    uint8_t* info = head + 22;
    PutLe32(info, kBitmapHeaderSize);
    PutLe32(info + 4, static_cast<uint32_t>(width));
    PutLe32(info + 8, static_cast<uint32_t>(height) * 2);
    PutLe16(info + 12, 1);
    PutLe16(info + 14, bits);
    PutLe32(info + 20, static_cast<uint32_t>(xorSize));

    bool written = file.Write(head, 1, sizeof(head)) == sizeof(head) &&
                   (!paletteSize || file.Write(image.PaletteData(), 1, paletteSize) == paletteSize);
    if (written && as32) {
        // Colour and alpha live in separate planes, so each row is interleaved here. Four bytes
        // per pixel need no row padding.
        std::vector<uint8_t> row(size_t(width) * 4);
        for (int32_t y = 0; y < height && written; ++y) {
            const uint8_t* source = image.PixelRow(y);
            for (int32_t x = 0; x < width; ++x) {
                std::memcpy(&row[size_t(x) * 4], source + size_t(x) * 3, 3);
                row[size_t(x) * 4 + 3] = image.GetAlpha(x, y);
            }
            written = file.Write(row.data(), 1, row.size()) == row.size();
        }
    } else if (written) {
        written = file.Write(image.Pixels(), 1, xorSize) == xorSize;
    }

    std::vector<uint8_t> mask(static_cast<size_t>(maskSize));
    const bool hasTransparent = image.TransparentIndex() >= 0;
    const RgbQuad transparent = image.GetTransparentColour();
    const bool paletteAlpha = image.Info().alphaPalette && image.ColoursUsed();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // A pixel is masked if its alpha is 0, its palette entry's alpha is 0, or it has the
            // transparent colour. Partial alpha such as 1 isn't masked. The last test goes by
            // colour, so two palette entries of equal colour are both masked.
            bool masked = image.HasAlphaPlane() && image.GetAlpha(x, y) == 0;
            if (!masked && paletteAlpha) masked = image.GetPaletteEntry(image.ReadPixelIndex(x, y)).reserved == 0;
            if (!masked && hasTransparent) masked = SameRgb(image.ReadPixelColour(x, y, false), transparent);
            // Same bit order as MaskBit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1. Padding bits stay
            // 0.
            if (masked) mask[size_t(y) * maskRow + size_t(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    // Failures of the earlier writes are reported here too, because each later write is skipped
    // once one has failed.
    if (!written || file.Write(mask.data(), 1, mask.size()) != mask.size()) Fail("Can't write ICO file");
    return true;
}

}  // namespace

bool IcoCodec::Decode(ImageFile& file, RasterImage& image) {
    return detail::RunCodec(image, [&] { return DecodeIco(file, image); });
}

bool IcoCodec::Encode(RasterImage& image, ImageFile& file) {
    return detail::RunCodec(image, [&] { return EncodeIco(image, file); });
}

}  // namespace image
