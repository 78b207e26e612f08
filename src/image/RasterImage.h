#pragma once
// The one in-memory image: a device-independent bitmap (40-byte header,
// palette, bottom-up pixel rows, all in one zero-filled block), an optional
// alpha plane and an information block (format, transparency, resolution,
// frames, last-error text). Operations answer false, null or 0 and leave a
// text in LastError(); nothing is reported elsewhere.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace image {

class ImageFile;
class OctreeQuantizer;

enum ImageFormat : uint32_t {
    kFormatUnknown = 0,
    kFormatBmp = 1,
    kFormatGif = 2,
    kFormatJpeg = 3,
    kFormatPng = 4,
    kFormatIco = 5,
};

struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;  // alpha when the palette carries alpha
};

inline bool SameRgb(const RgbQuad& a, const RgbQuad& b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}

// The Windows bitmap header as the image holds it (compression 0, height
// positive, rows bottom-up).
struct BitmapHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};
static_assert(sizeof(BitmapHeader) == 40);
constexpr uint32_t kBitmapHeaderSize = 40;

// The resolution of an image whose file gives none in physical units.
constexpr int32_t kDefaultDpi = 96;

// Values of the codec options word (ImageInfo::codecOptions); 0 everywhere
// in the book flow.
enum CodecOptions : uint32_t {
    // GIF encoder, the whole word: every pixel as its own code, or runs of
    // a pixel as codes one pixel longer each time, instead of hashed LZW.
    kGifPerPixelCoder = 1,
    kGifRunLengthCoder = 2,
    // JPEG, bits. Both ways: one grey component.
    kJpegGreyOutput = 1u << 2,
    // Encoder: quantization tables kept to 8-bit values (baseline).
    kJpegForceBaseline = 1u << 3,
    // Decoder: 256-colour palette output, the fast integer or the floating
    // point inverse DCT, plain (not smoothed) upsampling of the colour
    // components, no block smoothing of a progressive file's missing
    // coefficients.
    kJpegQuantizeColours = 1u << 4,
    kJpegFastDct = 1u << 5,
    kJpegFloatDct = 1u << 6,
    kJpegPlainUpsampling = 1u << 7,
    kJpegNoBlockSmoothing = 1u << 8,
};
// Encoder: bits 16 to 23 hold the JPEG input smoothing factor (0 none, at
// most 100).
constexpr uint32_t kJpegSmoothingShift = 16;

// The information block: copied as one unit between images.
struct ImageInfo {
    uint64_t rowWidth = 0;  // bytes per row, a multiple of 4
    uint32_t format = kFormatUnknown;
    char lastError[256] = {};
    int32_t progress = 0;
    int32_t escape = 0;  // non-zero stops long loops; -1 asks decoders for dimensions only
    int32_t transparentIndex = -1;
    RgbQuad transparentColour;
    uint8_t jpegQuality = 80;
    uint8_t jpegScale = 0;
    int32_t frame = 0;
    int32_t frameCount = 0;
    uint32_t frameDelay = 0;
    int32_t xDpi = kDefaultDpi;
    int32_t yDpi = kDefaultDpi;
    uint8_t alphaMax = 255;
    bool alphaPalette = false;
    bool enabled = true;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    uint32_t codecOptions = 0;  // see CodecOptions
    RgbQuad cacheColour;
    uint8_t cacheIndex = 0;
    bool cacheValid = false;
};

// Largest bitmap block, alpha plane or decoder work buffer (1 GiB). Tests
// and fuzz targets lower it; 0 restores the default.
uint64_t ImageMemoryCap();
void SetImageMemoryCap(uint64_t bytes);
// True when `bytes` may be allocated under the cap.
inline bool WithinImageMemoryCap(uint64_t bytes) { return bytes <= ImageMemoryCap(); }

// The longest side any image may have.
constexpr int32_t kLargestImageSide = 65535;

// The largest picture a decoder accepts, whatever its bit depth: 100
// million pixels, which the fitting holds in 400 MB at most (24 bits and an
// alpha plane). A header that claims more is refused before anything is
// allocated.
constexpr uint64_t kDecodeBudgetPixels = 100'000'000;
inline bool WithinDecodeBudget(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kLargestImageSide && height <= kLargestImageSide &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kDecodeBudgetPixels;
}

class RasterImage {
public:
    explicit RasterImage(uint32_t format = kFormatUnknown);
    RasterImage(int32_t width, int32_t height, uint32_t bitsPerPixel, uint32_t format = kFormatUnknown);
    virtual ~RasterImage();
    RasterImage(const RasterImage&) = delete;
    RasterImage& operator=(const RasterImage&) = delete;

    // --- Buffers -----------------------------------------------------------
    // Bits per pixel become 1, 4, 8 or 24. Null (with a text) for a size
    // outside 1..65,535, a block above the memory cap, a failed allocation,
    // or a borrower. The block is zero-filled.
    uint8_t* Create(uint32_t bitsPerPixel, int32_t width, int32_t height, uint32_t format = kFormatUnknown);
    // Releases everything owned; false (keeping the borrowed buffers) for a
    // borrower.
    bool ReleaseBuffers();
    bool CopyFrom(const RasterImage& source, bool copyPixels = true, bool copySelection = true);
    bool MoveBuffersTo(RasterImage& target);
    void CopyInformation(const RasterImage& source);
    // Makes `target` borrow this image's block and alpha plane; it owns
    // neither, and cannot be re-created while it borrows.
    void LendBuffers(RasterImage& target);
    bool IsBorrower() const { return lender_ != nullptr; }

    // --- Reading and writing -----------------------------------------------
    // Tries BMP, JPEG, ICO, GIF and PNG in that order from the same position.
    bool Decode(ImageFile& file);
    bool DecodeFile(std::FILE* stream);
    bool DecodeBuffer(const uint8_t* bytes, uint64_t size);
    // Opens the UTF-16 name "rb" (finding a case variant as the rest of the
    // build does) and decodes it.
    bool Load(std::u16string_view fileName);
    bool Encode(ImageFile& file, uint32_t format);
    // `buffer` must be null; on success it receives a malloc'ed encoding
    // the caller frees with std::free.
    bool EncodeBuffer(uint8_t*& buffer, uint64_t& size, uint32_t format);

    // --- State ---------------------------------------------------------------
    bool IsValid() const { return block_ != nullptr; }
    // Sets "null image!!!" when empty (for codecs).
    bool CheckNotEmpty();
    int32_t Width() const { return header_.width; }
    int32_t Height() const { return header_.height; }
    uint32_t BitsPerPixel() const { return header_.bitCount; }
    uint32_t ColoursUsed() const { return header_.clrUsed; }
    uint64_t RowWidth() const { return info_.rowWidth; }
    uint64_t ImageSize() const { return info_.rowWidth * static_cast<uint64_t>(header_.height > 0 ? header_.height : 0); }
    uint64_t PaletteSize() const { return static_cast<uint64_t>(header_.clrUsed) * 4; }
    uint64_t BlockSize() const { return block_ ? kBitmapHeaderSize + PaletteSize() + ImageSize() : 0; }
    uint8_t* Pixels() const { return pixels_; }
    // Row y counted from the bottom; null outside the image.
    uint8_t* PixelRow(int32_t y) const;
    bool IsInside(int64_t x, int64_t y) const;
    // 4 with an alpha plane, else 1 paletted, 2 true colour.
    int32_t PixelKind() const;

    BitmapHeader& Header() { return header_; }
    const BitmapHeader& Header() const { return header_; }
    ImageInfo& Info() { return info_; }
    const ImageInfo& Info() const { return info_; }
    uint32_t Format() const { return info_.format; }
    void SetFormat(uint32_t format) { info_.format = format; }
    const char* LastError() const { return info_.lastError; }
    void SetLastError(std::string_view text);
    int32_t TransparentIndex() const { return info_.transparentIndex; }
    void SetTransparentIndex(int32_t index) { info_.transparentIndex = index; }
    RgbQuad TransparentColour() const { return info_.transparentColour; }
    void SetTransparentColour(RgbQuad colour) { info_.transparentColour = colour; }
    int32_t Escape() const { return info_.escape; }
    void SetEscape(int32_t value) { info_.escape = value; }
    int32_t Progress() const { return info_.progress; }
    void SetProgress(int32_t value) { info_.progress = value; }

    // --- Palette -------------------------------------------------------------
    RgbQuad* PaletteData() const;
    RgbQuad GetPaletteEntry(uint32_t index) const;
    // The entry's red, green and blue; false (the bytes untouched) when
    // the image has no such entry.
    bool GetPaletteEntry(uint32_t index, uint8_t& red, uint8_t& green, uint8_t& blue) const;
    // A red-green-blue value with red in the low byte (0x00BBGGRR) as an
    // RGBQUAD with reserved byte 0.
    static RgbQuad RgbToRgbQuad(uint32_t rgb);
    void WritePaletteEntry(uint32_t index, uint8_t red, uint8_t green, uint8_t blue);
    void WritePaletteEntry(uint32_t index, RgbQuad colour);
    void FillPalette(const RgbQuad* entries, uint32_t count);
    // Triples in red, green, blue order.
    void FillPalette(const uint8_t* rgbTriples, uint32_t count);
    void FillPalette(const uint8_t* reds, const uint8_t* greens, const uint8_t* blues, uint32_t count);
    void SetGreyRamp();
    bool HasGreyRampPalette() const;
    void SetImportantColours(uint32_t count);
    // Entries a palette search may use: colours important when set, never
    // more than colours used.
    uint32_t SearchableColours() const;
    void SwapWithIndexZero(uint32_t index);
    RgbQuad GetTransparentColour() const;
    bool PaletteHasAlpha() const;

    // --- Pixels --------------------------------------------------------------
    uint8_t ReadPixelIndex(int64_t x, int64_t y) const;
    void WritePixelIndex(uint8_t index, int64_t x, int64_t y);
    RgbQuad ReadPixelColour(int64_t x, int64_t y, bool withAlpha = true) const;
    void WritePixelColour(int64_t x, int64_t y, RgbQuad colour, bool setAlpha = false);
    virtual uint8_t NearestPaletteIndex(RgbQuad colour);
    void InvalidateColourCache() { info_.cacheValid = false; }

    // --- Alpha plane (rows bottom-up like the pixels) -------------------------
    bool CreateAlphaPlane();
    void DeleteAlphaPlane();
    bool CopyAlphaPlane(const RasterImage& source);
    void FlipAlphaPlane();
    uint8_t* AlphaPlane() const { return alpha_; }
    bool HasAlphaPlane() const { return alpha_ != nullptr; }
    uint8_t GetAlpha(int64_t x, int64_t y) const;
    void SetAlpha(int64_t x, int64_t y, uint8_t value);

    // --- Geometry and colour ---------------------------------------------------
    bool FlipVertically();
    bool Invert();
    bool AddMargins(int32_t left, int32_t top, int32_t right, int32_t bottom, RgbQuad canvas);
    bool CentreInCanvas(int32_t newWidth, int32_t newHeight, RgbQuad canvas);
    void SetHorizontalDpi(int32_t dpi);
    void SetVerticalDpi(int32_t dpi);
    int32_t HorizontalDpi() const { return info_.xDpi; }
    int32_t VerticalDpi() const { return info_.yDpi; }

    // --- Quantizing, depth changes and resampling (ImageOps.cpp) -------------
    // Runs the octree quantizer over `source` (read as 24-bit colours) for at
    // most n colours (0 or above 256: 256), fills this image's palette and
    // keeps the tree for NearestPaletteIndex.
    bool BuildPalette(const RasterImage& source, uint32_t n);
    bool HasQuantizer() const { return quantizer_ != nullptr; }
    // Paletted to 24 bits.
    bool RaiseBitDepth();
    // To 8 bits with at most n colours (0: 256), octree palette and error
    // diffusion.
    bool ReduceToPalette(uint32_t n);
    // Bilinear when growing or below 24 bits, area averaging when a 24-bit
    // picture shrinks; alpha by nearest sampling.
    bool Rescale(int32_t newWidth, int32_t newHeight);
    // Makes this image the source rescaled as Rescale would rescale a copy of
    // it, without copying the source first; the source stays as it is.
    bool RescaleFrom(const RasterImage& source, int32_t newWidth, int32_t newHeight);

    // --- Pixel conversions for the codecs --------------------------------------
    // Swaps red and blue in `length` bytes of 24-bit pixels (images without a
    // palette; at most one row).
    void SwapRedBlue(uint8_t* row, uint64_t length) const;
    // The rows hold 16-bit pixels (rows padded to 4 bytes); the first `rows`
    // of them (all when negative) become this 24-bit image's rows in place,
    // last row first. False when the masks need a shift below 0 or of 32 or
    // more.
    bool Expand16To24(uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int32_t rows = -1);
    // One row of `width` 32-bit pixels (blue, green, red, fourth byte) into
    // a 24-bit row; the fourth bytes go to `alphaRow` when it is not null.
    static void Row32To24(const uint8_t* source, uint8_t* row, uint8_t* alphaRow, int32_t width);

    // The cubic B-spline kernel:
    // ((x+2)^3 - 4 (x+1)^3 + 6 x^3 - 4 (x-1)^3 + (x-2)^3) / 6 with each cube
    // taken of the positive part only; zero outside (-2, 2).
    static double BSplineKernel(double x);

protected:
    void ResetHeaderAndInfo(uint32_t format);
    // Rescale's work: `result` becomes this picture at the new size (false,
    // with a text in `result` when it cannot be created, or when stopped).
    bool RescaleInto(RasterImage& result, int32_t newWidth, int32_t newHeight) const;
    void ReleaseQuantizer();

private:
    friend class ImageRowWalker;

    uint8_t* block_ = nullptr;
    BitmapHeader header_;
    ImageInfo info_;
    uint8_t* pixels_ = nullptr;
    RasterImage* lender_ = nullptr;
    uint8_t* alpha_ = nullptr;
    bool alphaOwned_ = true;  // false while the plane is a lender's
    OctreeQuantizer* quantizer_ = nullptr;
};

// Walks an image's rows for the codecs, from row 0 up or from the top row
// (height - 1) down.
class ImageRowWalker {
public:
    ImageRowWalker(const RasterImage& image, bool fromTop);
    uint8_t* Row() const { return row_; }
    int32_t RowNumber() const { return rowNumber_; }
    // A row outside 0..height-1 leaves the walker where it was.
    bool StepTo(int32_t row);
    bool StepDown() { return StepTo(rowNumber_ - 1); }
    bool StepUp() { return StepTo(rowNumber_ + 1); }

private:
    const RasterImage& image_;
    int32_t rowNumber_;
    uint8_t* row_;
};

}  // namespace image
