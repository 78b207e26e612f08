/*
 * Keeps a bitmap in one memory block made of a header, an optional palette and padded rows stored
 * bottom row first, with an optional separate alpha plane of one byte per pixel. Decoding runs the
 * codecs in turn on scratch images and moves the first success into place, while encoding lends
 * the buffers to a temporary image that the codec works on. An image with lender_ set is a
 * borrower and cannot replace its pixels, so Create, Decode and AddMargins fail on it. Colours
 * written to paletted images go through a nearest-entry search with a one-colour cache, which
 * palette changes must invalidate through info_.cacheValid.
 */
#include "image/RasterImage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Allocation.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/OctreeQuantizer.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"

namespace image {

namespace {

constexpr uint64_t kDefaultMemoryCap = uint64_t{1} << 30;
// Relaxed ordering is enough for this value because each load or store stands alone and no other
// data is published through it.
std::atomic<uint64_t> gMemoryCap{kDefaultMemoryCap};

// Returns null both when the cap refuses the size and when the allocation fails. Create tests the
// cap itself beforehand so that it can report the two cases with different texts.
uint8_t* AllocateZeroed(uint64_t bytes) {
    if (!WithinImageMemoryCap(bytes)) return nullptr;
    auto* block = static_cast<uint8_t*>(core::AllocateBytes(static_cast<size_t>(bytes)));
    if (block) std::memset(block, 0, static_cast<size_t>(bytes));
    return block;
}

// Rounds a row up to a whole number of 32-bit words. A 24-bit row of 5 pixels has 120 bits, (120 +
// 31) / 32 = 4 words, so 16 bytes, of which the last one is padding. The width must not be
// negative, since it is cast to unsigned.
uint64_t RowBytes(int64_t width, uint32_t bitsPerPixel) {
    return (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace

uint64_t ImageMemoryCap() { return gMemoryCap.load(std::memory_order_relaxed); }

// Zero does not mean "no memory": it restores the default of 1 GiB.
void SetImageMemoryCap(uint64_t bytes) {
    gMemoryCap.store(bytes == 0 ? kDefaultMemoryCap : bytes, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Construction and buffers

RasterImage::RasterImage(uint32_t format) { ResetHeaderAndInfo(format); }

// A constructor cannot return Create's result, so a failure shows up as an image without a block
// and with the reason in the last error.
RasterImage::RasterImage(int32_t width, int32_t height, uint32_t bitsPerPixel, uint32_t format) {
    ResetHeaderAndInfo(format);
    Create(bitsPerPixel, width, height, format);
}

RasterImage::~RasterImage() {
    ReleaseBuffers();
}

void RasterImage::ResetHeaderAndInfo(uint32_t format) {
    header_ = BitmapHeader{};
    info_ = ImageInfo{};
    info_.format = format;
    // 3780 per metre is what PelsPerMeter gives for 96 dpi: 960000 / 254 is about 3779.5, which
    // rounds to 3780.
    header_.xPelsPerMeter = 3780;
    header_.yPelsPerMeter = 3780;
}

// Text too long for the fixed array is cut so that the terminating zero still fits. The view
// itself need not be zero-terminated.
void RasterImage::SetLastError(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof(info_.lastError) - 1);
    std::memcpy(info_.lastError, text.data(), n);
    info_.lastError[n] = '\0';
}

bool RasterImage::CheckNotEmpty() {
    if (block_) return true;
    SetLastError("null image!!!");
    return false;
}

void RasterImage::ReleaseQuantizer() {
    delete quantizer_;
    quantizer_ = nullptr;
}

// Returns true when the image is now empty and may take new buffers, and false for a borrower,
// whose block_ and pixels_ stay in place. Callers use that result to refuse the replacement. The
// quantizer is dropped in both cases, and header_ and info_ are left as they were.
bool RasterImage::ReleaseBuffers() {
    ReleaseQuantizer();
    if (lender_) {
        // A borrower keeps the lender's buffers; only an alpha plane it made
        // itself is its own.
        if (alphaOwned_ && alpha_) {
            // alphaOwned_ is set on a borrower only once CreateAlphaPlane or DeleteAlphaPlane has
            // run on it. A plane that came from the lender must not be freed here, because the
            // lender still points to it.
            core::FreeBytes(alpha_);
            alpha_ = nullptr;
        }
        return false;
    }
    core::FreeBytes(alpha_);
    alpha_ = nullptr;
    core::FreeBytes(block_);
    block_ = nullptr;
    pixels_ = nullptr;
    return true;
}

// The old buffers are released first, so any later failure leaves the image empty instead of
// restoring the previous picture. On success the pixels are all zero, which means index 0 or
// black, and there is no alpha plane.
uint8_t* RasterImage::Create(uint32_t bitsPerPixel, int32_t width, int32_t height, uint32_t format) {
    if (!ReleaseBuffers()) return nullptr;
    // Depths are rounded up to the next supported one, and everything above 8 becomes 24: 2 gives
    // 4, 5 gives 8, and both 16 and 32 give 24.
    if (bitsPerPixel <= 1) bitsPerPixel = 1;
    else if (bitsPerPixel <= 4) bitsPerPixel = 4;
    else if (bitsPerPixel <= 8) bitsPerPixel = 8;
    else bitsPerPixel = 24;
    // The sides are checked before any size is computed, so the 64-bit products below start from
    // positive, bounded numbers.
    if (width < 1 || height < 1 || width > kLargestImageSide || height > kLargestImageSide) {
        SetLastError("RASTERIMAGE_MAX_MEMORY exceeded");
        return nullptr;
    }
    const uint32_t colours = bitsPerPixel == 24 ? 0 : (1u << bitsPerPixel);
    const uint64_t rowWidth = RowBytes(width, bitsPerPixel);
    const uint64_t imageSize = rowWidth * static_cast<uint64_t>(height);
    // The block holds the header, then 4 bytes per palette entry, then the rows. An 8-bit image
    // therefore has 256 * 4 = 1024 bytes between header and pixels, and a 24-bit image has none.
    const uint64_t blockSize = kBitmapHeaderSize + uint64_t{colours} * 4 + imageSize;
    if (!WithinImageMemoryCap(blockSize)) {
        SetLastError("RASTERIMAGE_MAX_MEMORY exceeded");
        return nullptr;
    }
    uint8_t* block = AllocateZeroed(blockSize);
    if (!block) {
        SetLastError("RasterImage::Create can't allocate memory");
        return nullptr;
    }
    // Row addressing multiplies by this stored width, so it must match the block at all times.
    // Code that replaces info_ on an image with pixels has to keep or restore it.
    info_.rowWidth = rowWidth;
    info_.format = format;
    info_.cacheValid = false;
    header_.size = kBitmapHeaderSize;
    header_.width = width;
    header_.height = height;
    header_.planes = 1;
    header_.bitCount = static_cast<uint16_t>(bitsPerPixel);
    header_.compression = 0;
    header_.sizeImage = static_cast<uint32_t>(imageSize);
    header_.clrUsed = colours;
    header_.clrImportant = 0;
    block_ = block;
    // The block starts with a snapshot of the header taken now. Later changes to header_, such as
    // a new resolution, do not reach this copy.
    std::memcpy(block_, &header_, kBitmapHeaderSize);
    pixels_ = block_ + kBitmapHeaderSize + uint64_t{colours} * 4;
    return block_;
}

bool RasterImage::CopyFrom(const RasterImage& source, bool copyPixels, bool /*copySelection*/) {
    if (&source == this) return true;
    // info_ is taken over whole, and Create then sets the row width again and marks the colour
    // cache invalid for the new buffer.
    info_ = source.info_;
    if (!source.block_) {
        if (!ReleaseBuffers()) return false;
        header_ = source.header_;
        return true;
    }
    if (!Create(source.header_.bitCount, source.header_.width, source.header_.height, source.info_.format))
        return false;
    // Create fills in only the basic fields, so the full header is copied afterwards to bring over
    // the resolution and the number of important colours.
    header_ = source.header_;
    if (copyPixels) {
        std::memcpy(block_, source.block_, static_cast<size_t>(source.BlockSize()));
    } else {
        // Without the pixels the copy keeps Create's zeroed rows and takes only the palette,
        // limited to 256 entries.
        const uint64_t entries = std::min<uint64_t>(std::min(header_.clrUsed, source.header_.clrUsed), 256);
        if (entries) std::memcpy(PaletteData(), source.PaletteData(), static_cast<size_t>(entries * 4));
        info_.cacheValid = false;
    }
    // The alpha plane is copied whether or not the pixels were. Create has released any earlier
    // plane, so CreateAlphaPlane allocates a fresh one here.
    if (source.alpha_) {
        if (!CreateAlphaPlane()) return false;
        std::memcpy(alpha_, source.alpha_,
                    static_cast<size_t>(static_cast<uint64_t>(header_.width) * static_cast<uint64_t>(header_.height)));
    }
    return true;
}

// Hands over the pointers without copying pixels. It fails, leaving this image untouched, when the
// target is a borrower. If this image is itself a borrower, the target becomes a borrower of the
// same lender.
bool RasterImage::MoveBuffersTo(RasterImage& target) {
    if (&target == this) return true;
    if (!target.ReleaseBuffers()) return false;
    target.header_ = header_;
    target.info_ = info_;
    target.block_ = block_;
    target.pixels_ = pixels_;
    target.alpha_ = alpha_;
    target.alphaOwned_ = alphaOwned_;
    target.lender_ = lender_;
    // The quantizer does not travel with the buffers: the target's was deleted by ReleaseBuffers
    // and this one is deleted here, so the target searches its palette directly.
    ReleaseQuantizer();
    // Clearing the pointers is what keeps this image's destructor from freeing memory that the
    // target now holds.
    block_ = nullptr;
    pixels_ = nullptr;
    alpha_ = nullptr;
    alphaOwned_ = true;
    lender_ = nullptr;
    ResetHeaderAndInfo(kFormatUnknown);
    return true;
}

void RasterImage::CopyInformation(const RasterImage& source) {
    // Only an empty image may take the information, because info_ includes the row width, which
    // has to describe the image's own block.
    if (!block_ && &source != this) info_ = source.info_;
}

// The target receives plain copies of the pointers, so this image must keep its buffers in place
// for as long as the target uses them. Header and information are copied by value, so changes to
// them stay in the target, but bytes written through the target's pixels change this image too.
void RasterImage::LendBuffers(RasterImage& target) {
    if (&target == this) return;
    target.ReleaseBuffers();
    target.header_ = header_;
    target.info_ = info_;
    target.block_ = block_;
    target.pixels_ = pixels_;
    target.alpha_ = alpha_;
    // Marks the plane as the lender's, so the target's ReleaseBuffers and DeleteAlphaPlane forget
    // it without freeing it.
    target.alphaOwned_ = false;
    target.lender_ = this;
}

// ---------------------------------------------------------------------------
// Reading and writing

bool RasterImage::Decode(ImageFile& file) {
    using DecodeFunction = bool (*)(ImageFile&, RasterImage&);
    static const struct {
        uint32_t format;
        DecodeFunction decode;
    } kDecoders[] = {
        {kFormatBmp, &BmpCodec::Decode}, {kFormatJpeg, &JpegCodec::Decode}, {kFormatIco, &IcoCodec::Decode},
        {kFormatGif, &GifCodec::Decode}, {kFormatPng, &PngCodec::Decode},
    };
    // A borrower is refused before any decoding, since moving the result in would fail at the end
    // anyway.
    if (lender_) {
        SetLastError("Decode: Unknown or wrong format");
        return false;
    }
    // The start need not be 0. The data may begin in the middle of the file, and each decoder must
    // see it from the same position.
    const int64_t start = file.Tell();
    for (const auto& decoder : kDecoders) {
        // Every decoder gets a scratch image of its own, so a half-finished failure is thrown away
        // and the current picture survives until a decoder succeeds. The scratch image starts with
        // a copy of info_, which passes the caller's settings to the decoder.
        RasterImage attempt(decoder.format);
        attempt.info_ = info_;
        attempt.info_.format = decoder.format;
        if (decoder.decode(file, attempt)) return attempt.MoveBuffersTo(*this);
        // The failed decoder may have read any amount, so the position is put back before the next
        // one tries.
        file.Seek(start, 0);
    }
    SetLastError("Decode: Unknown or wrong format");
    return false;
}

bool RasterImage::DecodeFile(std::FILE* stream) {
    ImageStdioFile file(stream, false);
    return Decode(file);
}

bool RasterImage::DecodeBuffer(const uint8_t* bytes, uint64_t size) {
    if (!bytes) {
        SetLastError("Decode: Unknown or wrong format");
        return false;
    }
    // The memory file only reads: the caller's bytes are never written.
    ImageMemoryFile file(const_cast<uint8_t*>(bytes), size);
    return Decode(file);
}

bool RasterImage::Load(std::u16string_view fileName) {
    // A UTF-16 unit needs at most 3 bytes in UTF-8, so capping the units at INT32_MAX / 4 keeps
    // the byte length within an int32_t.
    const int32_t units = static_cast<int32_t>(std::min<size_t>(fileName.size(), INT32_MAX / 4));
    std::string path(static_cast<size_t>(platform::Utf16ToUtf8Length(fileName.data(), units)), '\0');
    platform::Utf16ToUtf8(fileName.data(), units, reinterpret_cast<uint8_t*>(path.data()));
    std::string found = platform::ResolveCaseVariant(path);
    // When no variant is found, the path is tried exactly as given, so the outcome is left to
    // fopen.
    if (found.empty()) found = path;
    std::FILE* stream = std::fopen(found.c_str(), "rb");
    if (!stream) return false;
    const bool decoded = DecodeFile(stream);
    std::fclose(stream);
    return decoded;
}

bool RasterImage::Encode(ImageFile& file, uint32_t format) {
    using EncodeFunction = bool (*)(RasterImage&, ImageFile&);
    EncodeFunction encode = nullptr;
    switch (format) {
        case kFormatBmp: encode = &BmpCodec::Encode; break;
        case kFormatGif: encode = &GifCodec::Encode; break;
        case kFormatJpeg: encode = &JpegCodec::Encode; break;
        case kFormatPng: encode = &PngCodec::Encode; break;
        case kFormatIco: encode = &IcoCodec::Encode; break;
        default:
            SetLastError("Encode: Unknown format");
            return false;
    }
    // The codec works on a borrower, so encoding needs no copy of the pixels, and changes it makes
    // to the header or information are discarded with the borrower.
    RasterImage codec(format);
    LendBuffers(codec);
    // LendBuffers has just overwritten info_ with this image's own, including its format, so the
    // requested format must be set after it.
    codec.info_.format = format;
    if (encode(codec, file)) return true;
    // The codec leaves its message in the borrower, which is about to be destroyed, so the text is
    // copied back here.
    SetLastError(codec.LastError());
    return false;
}

bool RasterImage::EncodeBuffer(uint8_t*& buffer, uint64_t& size, uint32_t format) {
    // The buffer must be null on entry, so that an earlier result is not overwritten and lost.
    // Both outputs are written only on success.
    if (buffer) return false;
    ImageMemoryFile file;
    if (!file.Open()) {
        SetLastError("can't allocate memory");
        return false;
    }
    if (!Encode(file, format)) return false;
    size = static_cast<uint64_t>(file.Size());
    buffer = file.Detach();
    return true;
}

// ---------------------------------------------------------------------------
// State

uint8_t* RasterImage::PixelRow(int32_t y) const {
    if (!pixels_ || y < 0 || y >= header_.height) return nullptr;
    return pixels_ + static_cast<uint64_t>(y) * info_.rowWidth;
}

bool RasterImage::IsInside(int64_t x, int64_t y) const {
    return block_ && x >= 0 && y >= 0 && x < header_.width && y < header_.height;
}

int32_t RasterImage::PixelKind() const {
    // The alpha plane takes precedence over the palette: an 8-bit image with a plane reports 4,
    // not 1.
    if (alpha_) return 4;
    return header_.clrUsed ? 1 : 2;
}

// ---------------------------------------------------------------------------
// Palette

RgbQuad* RasterImage::PaletteData() const {
    if (!block_ || header_.clrUsed == 0) return nullptr;
    return reinterpret_cast<RgbQuad*>(block_ + kBitmapHeaderSize);
}

RgbQuad RasterImage::GetPaletteEntry(uint32_t index) const {
    const RgbQuad* palette = PaletteData();
    if (!palette || index >= header_.clrUsed) return RgbQuad{};
    return palette[index];
}

// On failure the three outputs keep their previous values.
bool RasterImage::GetPaletteEntry(uint32_t index, uint8_t& red, uint8_t& green, uint8_t& blue) const {
    const RgbQuad* palette = PaletteData();
    if (!palette || index >= header_.clrUsed) return false;
    red = palette[index].red;
    green = palette[index].green;
    blue = palette[index].blue;
    return true;
}

// The packed value holds red in its lowest byte, while RgbQuad starts with blue. 0x00112233
// becomes blue 0x11, green 0x22 and red 0x33.
RgbQuad RasterImage::RgbToRgbQuad(uint32_t rgb) {
    return RgbQuad{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 0};
}

void RasterImage::WritePaletteEntry(uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    WritePaletteEntry(index, RgbQuad{blue, green, red, 0});
}

void RasterImage::WritePaletteEntry(uint32_t index, RgbQuad colour) {
    RgbQuad* palette = PaletteData();
    if (!palette || index >= header_.clrUsed) return;
    palette[index] = colour;
    info_.cacheValid = false;
}

void RasterImage::FillPalette(const RgbQuad* entries, uint32_t count) {
    RgbQuad* palette = PaletteData();
    if (!palette || !entries) return;
    // Entries beyond the given count keep their colours, and surplus input is ignored. This
    // overload also copies the reserved bytes, which PaletteHasAlpha looks at; the two overloads
    // below set them to 0.
    std::memcpy(palette, entries, std::min(count, header_.clrUsed) * sizeof(RgbQuad));
    info_.cacheValid = false;
}

void RasterImage::FillPalette(const uint8_t* rgbTriples, uint32_t count) {
    RgbQuad* palette = PaletteData();
    if (!palette || !rgbTriples) return;
    const uint32_t n = std::min(count, header_.clrUsed);
    for (uint32_t i = 0; i < n; ++i)
        palette[i] = RgbQuad{rgbTriples[3 * i + 2], rgbTriples[3 * i + 1], rgbTriples[3 * i], 0};
    info_.cacheValid = false;
}

void RasterImage::FillPalette(const uint8_t* reds, const uint8_t* greens, const uint8_t* blues, uint32_t count) {
    RgbQuad* palette = PaletteData();
    if (!palette || !reds || !greens || !blues) return;
    const uint32_t n = std::min(count, header_.clrUsed);
    for (uint32_t i = 0; i < n; ++i) palette[i] = RgbQuad{blues[i], greens[i], reds[i], 0};
    info_.cacheValid = false;
}

void RasterImage::SetGreyRamp() {
    RgbQuad* palette = PaletteData();
    if (!palette || header_.clrUsed < 2) return;
    // The step is 255 for 2 colours, 17 for 16 and 1 for 256, so in each of these cases the ramp
    // ends exactly at 255. Fewer than 2 entries are turned away above, as they would divide by
    // zero.
    const uint32_t step = 255 / (header_.clrUsed - 1);
    for (uint32_t i = 0; i < header_.clrUsed; ++i) {
        const auto grey = static_cast<uint8_t>(i * step);
        palette[i] = RgbQuad{grey, grey, grey, 0};
    }
    info_.cacheValid = false;
}

// True only when each entry equals its own index, so that index and grey level are
// interchangeable. The 16-colour ramp from SetGreyRamp does not qualify, because its entry 1 is
// 17.
bool RasterImage::HasGreyRampPalette() const {
    const RgbQuad* palette = PaletteData();
    if (!palette) return false;
    for (uint32_t i = 0; i < header_.clrUsed; ++i)
        if (palette[i].blue != i || palette[i].green != i || palette[i].red != i) return false;
    return true;
}

// A count of 0 or above 256 removes the limit, and SearchableColours then reports the whole
// palette. Other counts are capped to what the depth can index; at 24 bits the value stays
// unchanged.
void RasterImage::SetImportantColours(uint32_t count) {
    if (count == 0 || count > 256) {
        header_.clrImportant = 0;
        return;
    }
    switch (header_.bitCount) {
        case 1: header_.clrImportant = std::min(count, 2u); break;
        case 4: header_.clrImportant = std::min(count, 16u); break;
        case 8: header_.clrImportant = count; break;
        default: break;
    }
}

uint32_t RasterImage::SearchableColours() const {
    const uint32_t used = header_.clrUsed;
    return header_.clrImportant != 0 && header_.clrImportant < used ? header_.clrImportant : used;
}

// Exchanges two palette entries and the matching indices in all pixels, so the picture looks the
// same afterwards. With index 5, pixels holding 0 become 5 and those holding 5 become 0.
void RasterImage::SwapWithIndexZero(uint32_t index) {
    RgbQuad* palette = PaletteData();
    if (!palette || index == 0 || index >= header_.clrUsed) return;
    std::swap(palette[0], palette[index]);
    const auto swapped = static_cast<uint8_t>(index);
    for (int32_t y = 0; y < header_.height; ++y) {
        uint8_t* row = PixelRow(y);
        if (header_.bitCount == 8) {
            for (int32_t x = 0; x < header_.width; ++x) {
                // The else matters: without it a pixel just changed from 0 to the swapped index
                // would be turned straight back to 0.
                if (row[x] == 0) row[x] = swapped;
                else if (row[x] == swapped) row[x] = 0;
            }
            continue;
        }
        for (int32_t x = 0; x < header_.width; ++x) {
            const uint8_t value = ReadPixelIndex(x, y);
            if (value == 0) WritePixelIndex(swapped, x, y);
            else if (value == swapped) WritePixelIndex(0, x, y);
        }
    }
    info_.cacheValid = false;
}

// For paletted images a transparent index of 0 or more decides the colour. In all other cases the
// stored colour is used.
RgbQuad RasterImage::GetTransparentColour() const {
    if (header_.bitCount < 24 && info_.transparentIndex >= 0)
        return GetPaletteEntry(static_cast<uint32_t>(info_.transparentIndex));
    return info_.transparentColour;
}

bool RasterImage::PaletteHasAlpha() const {
    const RgbQuad* palette = PaletteData();
    if (!palette) return false;
    for (uint32_t i = 0; i < header_.clrUsed; ++i)
        if (palette[i].reserved != 0) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Pixels

uint8_t RasterImage::ReadPixelIndex(int64_t x, int64_t y) const {
    if (!block_ || header_.clrUsed == 0) return 0;
    if (!IsInside(x, y)) {
        if (info_.transparentIndex >= 0) return static_cast<uint8_t>(info_.transparentIndex);
        return pixels_[0];
    }
    const uint8_t* row = pixels_ + static_cast<uint64_t>(y) * info_.rowWidth;
    switch (header_.bitCount) {
        case 8: return row[x];
        // The left pixel of a pair sits in the high half of the byte: 0xA3 holds index 10 at even
        // x and 3 at odd x.
        case 4: return static_cast<uint8_t>((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
        // The leftmost pixel is the top bit. For x = 10 this reads byte 1 and shifts by 7 - 2 = 5.
        case 1: return static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
        default: return 0;
    }
}

void RasterImage::WritePixelIndex(uint8_t index, int64_t x, int64_t y) {
    if (header_.clrUsed == 0 || !IsInside(x, y)) return;
    uint8_t* row = pixels_ + static_cast<uint64_t>(y) * info_.rowWidth;
    switch (header_.bitCount) {
        case 8: row[x] = index; break;
        case 4: {
            const int shift = (x & 1) ? 0 : 4;
            uint8_t& byte = row[x >> 1];
            // Clears only this pixel's half of the byte and masks the index to 4 bits, so the
            // neighbour is preserved even if the index is too large: 0x13 is stored as 3.
            byte = static_cast<uint8_t>((byte & ~(0x0F << shift)) | ((index & 0x0F) << shift));
            break;
        }
        case 1: {
            const int shift = 7 - static_cast<int>(x & 7);
            uint8_t& byte = row[x >> 3];
            byte = static_cast<uint8_t>((byte & ~(1 << shift)) | ((index & 1) << shift));
            break;
        }
        default: break;
    }
}

RgbQuad RasterImage::ReadPixelColour(int64_t x, int64_t y, bool withAlpha) const {
    if (!block_) return info_.transparentColour;
    // Outside the image the transparent colour is returned if an index is set. Otherwise the pixel
    // at (0, 0), the bottom left corner, stands in, and it exists because Create refuses sides
    // below 1.
    if (!IsInside(x, y)) {
        if (info_.transparentIndex >= 0) {
            if (header_.bitCount < 24) return GetPaletteEntry(static_cast<uint32_t>(info_.transparentIndex));
            return info_.transparentColour;
        }
        x = 0;
        y = 0;
    }
    RgbQuad colour;
    if (header_.clrUsed) {
        colour = GetPaletteEntry(ReadPixelIndex(x, y));
    } else {
        const uint8_t* p = pixels_ + static_cast<uint64_t>(y) * info_.rowWidth + static_cast<uint64_t>(x) * 3;
        colour = RgbQuad{p[0], p[1], p[2], 0};
    }
    if (withAlpha && alpha_) colour.reserved = GetAlpha(x, y);
    return colour;
}

void RasterImage::WritePixelColour(int64_t x, int64_t y, RgbQuad colour, bool setAlpha) {
    if (!IsInside(x, y)) return;
    if (header_.clrUsed) {
        WritePixelIndex(NearestPaletteIndex(colour), x, y);
        return;
    }
    uint8_t* p = pixels_ + static_cast<uint64_t>(y) * info_.rowWidth + static_cast<uint64_t>(x) * 3;
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
    if (setAlpha) SetAlpha(x, y, colour.reserved);
}

// Uses the quantizer if there is one, then the cached answer, and only then a linear search by
// squared RGB distance. Without a palette, or when the quantizer finds nothing, the result is 0.
uint8_t RasterImage::NearestPaletteIndex(RgbQuad colour) {
    const RgbQuad* palette = PaletteData();
    if (!palette) return 0;
    if (quantizer_) {
        const int32_t index = quantizer_->Lookup(colour);
        return index < 0 ? 0 : static_cast<uint8_t>(index);
    }
    // Repeated writes of one colour skip the search here. The cache remembers just the last
    // colour, compared by its RGB parts.
    if (info_.cacheValid && SameRgb(info_.cacheColour, colour)) return info_.cacheIndex;
    const uint32_t n = SearchableColours();
    // Larger than any possible distance, which is at most 3 * 255 * 255 = 195075, so the first
    // entry examined always replaces it.
    int64_t best = 200000;
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t db = int64_t{palette[i].blue} - colour.blue;
        const int64_t dg = int64_t{palette[i].green} - colour.green;
        const int64_t dr = int64_t{palette[i].red} - colour.red;
        const int64_t distance = db * db + dg * dg + dr * dr;
        if (distance == 0) {
            found = i;
            break;
        }
        // The strict comparison makes the lowest index win when several entries are equally close.
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    info_.cacheColour = colour;
    info_.cacheIndex = static_cast<uint8_t>(found);
    info_.cacheValid = true;
    return info_.cacheIndex;
}

// ---------------------------------------------------------------------------
// Alpha plane

bool RasterImage::CreateAlphaPlane() {
    if (alpha_) return true;
    if (!block_) return false;
    const uint64_t bytes = static_cast<uint64_t>(header_.width) * static_cast<uint64_t>(header_.height);
    uint8_t* plane = AllocateZeroed(bytes);
    if (!plane) return false;
    std::memset(plane, 255, static_cast<size_t>(bytes));
    alpha_ = plane;
    // Matters for a borrower: the plane just made belongs to it and not to the lender, and
    // ReleaseBuffers will free it.
    alphaOwned_ = true;
    return true;
}

void RasterImage::DeleteAlphaPlane() {
    if (alphaOwned_) core::FreeBytes(alpha_);
    alpha_ = nullptr;
    // With no plane left the flag returns to its normal state, ready for a plane of the image's
    // own.
    alphaOwned_ = true;
}

bool RasterImage::CopyAlphaPlane(const RasterImage& source) {
    if (!source.alpha_ || source.header_.width != header_.width || source.header_.height != header_.height)
        return false;
    if (!CreateAlphaPlane()) return false;
    // The two pointers are equal when an image is copied to itself or one borrows from the other.
    // There is nothing to copy then, and memcpy must not be given overlapping ranges.
    if (alpha_ != source.alpha_)
        std::memcpy(alpha_, source.alpha_,
                    static_cast<size_t>(static_cast<uint64_t>(header_.width) * static_cast<uint64_t>(header_.height)));
    info_.alphaMax = source.info_.alphaMax;
    return true;
}

void RasterImage::FlipAlphaPlane() {
    if (!alpha_) return;
    const auto width = static_cast<size_t>(header_.width);
    std::vector<uint8_t> spare(width);
    // The two rows move towards each other until they meet, so with an odd height the middle row
    // stays where it is.
    for (int32_t top = header_.height - 1, bottom = 0; bottom < top; --top, ++bottom) {
        uint8_t* low = alpha_ + static_cast<size_t>(bottom) * width;
        uint8_t* high = alpha_ + static_cast<size_t>(top) * width;
        std::memcpy(spare.data(), low, width);
        std::memcpy(low, high, width);
        std::memcpy(high, spare.data(), width);
    }
}

uint8_t RasterImage::GetAlpha(int64_t x, int64_t y) const {
    if (!alpha_ || !IsInside(x, y)) return 0;
    return alpha_[static_cast<uint64_t>(y) * static_cast<uint64_t>(header_.width) + static_cast<uint64_t>(x)];
}

void RasterImage::SetAlpha(int64_t x, int64_t y, uint8_t value) {
    if (!alpha_ || !IsInside(x, y)) return;
    alpha_[static_cast<uint64_t>(y) * static_cast<uint64_t>(header_.width) + static_cast<uint64_t>(x)] = value;
}

// ---------------------------------------------------------------------------
// Geometry and colour

bool RasterImage::FlipVertically() {
    if (!block_) return false;
    const auto rowWidth = static_cast<size_t>(info_.rowWidth);
    std::vector<uint8_t> spare(rowWidth);
    for (int32_t top = header_.height - 1, bottom = 0; bottom < top; --top, ++bottom) {
        std::memcpy(spare.data(), PixelRow(bottom), rowWidth);
        std::memcpy(PixelRow(bottom), PixelRow(top), rowWidth);
        std::memcpy(PixelRow(top), spare.data(), rowWidth);
    }
    // The alpha plane is separate memory and has to be turned along with the rows, or the
    // transparency would belong to the wrong pixels.
    FlipAlphaPlane();
    return true;
}

namespace {
// The ramp SetGreyRamp writes: inverting its indices inverts the colours.
bool IsEvenGreyRamp(const RasterImage& image) {
    const RgbQuad* palette = image.PaletteData();
    const uint32_t n = image.ColoursUsed();
    if (!palette || n < 2) return false;
    const uint32_t step = 255 / (n - 1);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t grey = i * step;
        if (palette[i].blue != grey || palette[i].green != grey || palette[i].red != grey) return false;
    }
    return true;
}
}  // namespace

// Works on the pixel bytes at 24 bits, on the palette for general paletted images, and on the
// indices when the palette is an even grey ramp. That last case keeps the ramp intact: with 16
// greys, index 3 (51) becomes 12 (204), and 255 - 51 is 204.
bool RasterImage::Invert() {
    if (!block_) return false;
    if (header_.bitCount > 8) {
        const uint64_t size = ImageSize();
        for (uint64_t i = 0; i < size; ++i) pixels_[i] = static_cast<uint8_t>(~pixels_[i]);
        info_.transparentColour.blue = static_cast<uint8_t>(~info_.transparentColour.blue);
        info_.transparentColour.green = static_cast<uint8_t>(~info_.transparentColour.green);
        info_.transparentColour.red = static_cast<uint8_t>(~info_.transparentColour.red);
        return true;
    }
    if (!IsEvenGreyRamp(*this)) {
        RgbQuad* palette = PaletteData();
        for (uint32_t i = 0; i < header_.clrUsed; ++i) {
            palette[i].blue = static_cast<uint8_t>(~palette[i].blue);
            palette[i].green = static_cast<uint8_t>(~palette[i].green);
            palette[i].red = static_cast<uint8_t>(~palette[i].red);
        }
        info_.cacheValid = false;
        return true;
    }
    // Inverting every bit of a row inverts every index at its own depth; the
    // padding bits are inverted too and never read.
    const uint64_t size = ImageSize();
    for (uint64_t i = 0; i < size; ++i) pixels_[i] = static_cast<uint8_t>(~pixels_[i]);
    return true;
}

// Builds the enlarged picture in a separate image and moves it in at the end, so a failed
// allocation leaves this image's picture unchanged.
bool RasterImage::AddMargins(int32_t left, int32_t top, int32_t right, int32_t bottom, RgbQuad canvas) {
    if (!block_ || left < 0 || top < 0 || right < 0 || bottom < 0 || lender_) return false;
    // The sums are made in 64 bits, since three int32_t values could overflow. The size limits are
    // tested before the narrowing casts in the Create call below.
    const int64_t newWidth = int64_t{left} + header_.width + right;
    const int64_t newHeight = int64_t{top} + header_.height + bottom;
    RasterImage result(info_.format);
    result.info_ = info_;
    if (newWidth > kLargestImageSide || newHeight > kLargestImageSide ||
        !result.Create(header_.bitCount, static_cast<int32_t>(newWidth), static_cast<int32_t>(newHeight),
                       info_.format)) {
        SetLastError(newWidth > kLargestImageSide || newHeight > kLargestImageSide ? "RASTERIMAGE_MAX_MEMORY exceeded"
                                                                           : result.LastError());
        return false;
    }
    result.header_.xPelsPerMeter = header_.xPelsPerMeter;
    result.header_.yPelsPerMeter = header_.yPelsPerMeter;
    if (header_.clrUsed) std::memcpy(result.PaletteData(), PaletteData(), static_cast<size_t>(PaletteSize()));
    const int32_t w = header_.width;
    const int32_t h = header_.height;
    for (int32_t y = 0; y < result.header_.height; ++y) {
        uint8_t* row = result.PixelRow(y);
        // Rows count from the bottom, so the source starts after the bottom margin and not the top
        // one. With bottom = 2 and 3 source rows, rows 2 to 4 take picture data.
        const bool sourceRow = y >= bottom && y < bottom + h;
        if (header_.bitCount == 24) {
            for (int64_t x = 0; x < newWidth; ++x) {
                row[3 * x] = canvas.blue;
                row[3 * x + 1] = canvas.green;
                row[3 * x + 2] = canvas.red;
            }
            if (sourceRow) std::memcpy(row + 3 * int64_t{left}, PixelRow(y - bottom), static_cast<size_t>(w) * 3);
        } else {
            // Asked once per row, but only the first row searches the palette; later ones hit the
            // cache in the result image.
            const uint8_t index = result.NearestPaletteIndex(canvas);
            for (int64_t x = 0; x < newWidth; ++x) {
                const bool inside = sourceRow && x >= left && x < left + w;
                result.WritePixelIndex(inside ? ReadPixelIndex(x - left, y - bottom) : index, x, y);
            }
        }
        info_.progress = static_cast<int32_t>(int64_t{y} * 100 / result.header_.height);
    }
    result.info_.progress = info_.progress;
    result.info_.cacheValid = false;
    return result.MoveBuffersTo(*this);
}

bool RasterImage::CentreInCanvas(int32_t newWidth, int32_t newHeight, RgbQuad canvas) {
    if (!block_ || newWidth < header_.width || newHeight < header_.height) return false;
    // An odd leftover pixel goes to the right and bottom: a width of 10 in a canvas of 15 gets 2
    // columns on the left and 3 on the right. A canvas smaller than the image is refused.
    const int32_t left = (newWidth - header_.width) / 2;
    const int32_t top = (newHeight - header_.height) / 2;
    return AddMargins(left, top, newWidth - header_.width - left, newHeight - header_.height - top, canvas);
}

namespace {
// Saturated: past about 54.5 million dots per inch the count per metre no
// longer fits.
int32_t PelsPerMeter(int32_t dpi) {
    // There are 0.0254 metres in an inch, so the factor is 10000 / 254. Adding 0.5 before floor
    // rounds to the nearest integer: 72 dpi gives 2834.6 and so 2835.
    const double pels = std::floor(dpi * 10000.0 / 254.0 + 0.5);
    return static_cast<int32_t>(std::clamp(pels, double(INT32_MIN), double(INT32_MAX)));
}
}  // namespace

void RasterImage::SetHorizontalDpi(int32_t dpi) {
    info_.xDpi = dpi;
    header_.xPelsPerMeter = PelsPerMeter(dpi);
}

void RasterImage::SetVerticalDpi(int32_t dpi) {
    info_.yDpi = dpi;
    header_.yPelsPerMeter = PelsPerMeter(dpi);
}

// ---------------------------------------------------------------------------
// Pixel conversions for the codecs

void RasterImage::SwapRedBlue(uint8_t* row, uint64_t length) const {
    if (!row || header_.clrUsed) return;
    length = std::min(length, info_.rowWidth);
    // The length is in bytes and is capped at one row. The test on i + 2 leaves an incomplete
    // triple at the end untouched.
    for (uint64_t i = 0; i + 2 < length; i += 3) std::swap(row[i], row[i + 2]);
}

// Widens 16-bit rows to 24 bits inside the image's own pixel buffer, where they lie packed at
// their 16-bit row width. The shifts come from the number of bits in each mask: 5-6-5 gives 3, 3
// and 8, which brings each part to the top of its byte.
bool RasterImage::Expand16To24(uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int32_t rows) {
    const int32_t r = std::popcount(redMask);
    const int32_t g = std::popcount(greenMask);
    const int32_t b = std::popcount(blueMask);
    const int32_t blueShift = 8 - r;
    const int32_t greenShift = r + g - 8;
    const int32_t redShift = r + g + b - 8;
    for (int32_t shift : {blueShift, greenShift, redShift})
        if (shift < 0 || shift >= 32) return false;
    if (!block_ || header_.bitCount != 24) return false;
    const uint64_t sourceRow = RowBytes(header_.width, 16);
    if (rows < 0 || rows > header_.height) rows = header_.height;
    // Source and result share the buffer and the result is larger, so both loops run backwards.
    // Going forwards would overwrite 16-bit pixels that have not been read yet.
    for (int32_t y = rows - 1; y >= 0; --y) {
        const uint8_t* source = pixels_ + static_cast<uint64_t>(y) * sourceRow;
        uint8_t* row = PixelRow(y);
        for (int32_t x = header_.width - 1; x >= 0; --x) {
            const uint32_t pixel = source[2 * x] | (uint32_t{source[2 * x + 1]} << 8);
            row[3 * x] = static_cast<uint8_t>((pixel & blueMask) << blueShift);
            row[3 * x + 1] = static_cast<uint8_t>((pixel & greenMask) >> greenShift);
            row[3 * x + 2] = static_cast<uint8_t>((pixel & redMask) >> redShift);
        }
    }
    return true;
}

// Splits four-byte pixels into three colour bytes and, if alphaRow is given, a separate alpha
// byte. Writing at 3x never passes the reading position at 4x, so source and row may be the same
// memory.
void RasterImage::Row32To24(const uint8_t* source, uint8_t* row, uint8_t* alphaRow, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        row[3 * x] = source[4 * x];
        row[3 * x + 1] = source[4 * x + 1];
        row[3 * x + 2] = source[4 * x + 2];
        if (alphaRow) alphaRow[x] = source[4 * x + 3];
    }
}

// ---------------------------------------------------------------------------
// ImageRowWalker

ImageRowWalker::ImageRowWalker(const RasterImage& image, bool fromTop)
    : image_(image), rowNumber_(fromTop ? image.Height() - 1 : 0), row_(image.PixelRow(rowNumber_)) {}

// A row outside the image returns false and leaves the walker on its current row, so a loop can
// step until this fails.
bool ImageRowWalker::StepTo(int32_t row) {
    uint8_t* pointer = image_.PixelRow(row);
    if (!pointer) return false;
    rowNumber_ = row;
    row_ = pointer;
    return true;
}

// Cubic B-spline weight built from cubes that count only for positive arguments. At 0 it gives (8
// - 4) / 6 = 2/3, at 1 it gives (27 - 32 + 6) / 6 = 1/6, and from 2 outwards it is 0.
double RasterImage::BSplineKernel(double x) {
    auto cube = [](double t) { return t > 0 ? t * t * t : 0.0; };
    // The last term, zero inside (-2, 2), keeps the kernel at zero beyond 2
    // where the other four would add up to -(x - 2)^3.
    return (cube(x + 2) - 4 * cube(x + 1) + 6 * cube(x) - 4 * cube(x - 1) + cube(x - 2)) / 6;
}

}  // namespace image
