// JPEG through libjpeg. libjpeg reports errors by jumping back to the
// function that called setjmp; those functions keep only trivially
// destructible locals, and every buffer they use is owned outside them or
// by libjpeg's own pools (freed when the object is destroyed).

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "image/Codecs.h"
#include "image/ExifReader.h"
#include "image/ImageFile.h"
#include "image/JpegSupport.h"
#include "image/RasterImage.h"

// The inverse transform's method table, through which every block passes.
#include <jpegint.h>

namespace image {

namespace {

// The floor under the cleaned size, counted from the blocks on their way to
// the inverse transform: each one with its final quantized coefficients.
struct FloorCounter {
    inverse_DCT_method_ptr transform[MAX_COMPONENTS];
    uint64_t bits;
    uint64_t stopBits;  // the first count whose bytes pass the limit
};

// The least bits the cleaner can spend on one block: a DC symbol, an end of
// block when the last coefficient (the same in zigzag and natural order) is
// 0, and a symbol and the magnitude bits of each non-zero AC coefficient.
uint64_t BlockFloorBits(const JCOEF* block) {
    uint64_t bits = 1 + (block[DCTSIZE2 - 1] == 0 ? 1 : 0);
    for (int k = 1; k < DCTSIZE2; ++k) {
        const auto magnitude = static_cast<unsigned>(block[k] < 0 ? -int{block[k]} : int{block[k]});
        bits += static_cast<uint64_t>(std::bit_width(magnitude)) + (magnitude != 0 ? 1 : 0);
    }
    return bits;
}

void CountingInverseDct(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR block, JSAMPARRAY output,
                        JDIMENSION column) {
    auto& counter = *static_cast<FloorCounter*>(cinfo->client_data);
    if (counter.bits < counter.stopBits) counter.bits += BlockFloorBits(block);
    counter.transform[component->component_index](cinfo, component, block, output, column);
}

struct DecodeState {
    jpeg_decompress_struct cinfo;
    detail::JpegErrorManager errors;
    detail::JpegScanGuard guard;
    std::jmp_buf jump;
    ImageFile* file;
    RasterImage* image;
    int32_t exifXDpi;  // 0: none usable
    int32_t exifYDpi;
    int32_t leastWidth;  // 0: the image's JPEG scale decides
    int32_t leastHeight;
    JpegCleanFloor* floor;  // null: not asked for
    FloorCounter counter;
    bool counting;
};

// Between the start of decompression and the first scanline: the inverse
// transform of every component counts the floor first. A progressive file
// has been read whole by then; one with a coefficient not known to its last
// bit is decoded with smoothed guesses in place of the gaps, so it gets no
// floor.
void StartFloorCount(DecodeState& s) {
    s.counting = false;
    if (!s.floor || !s.cinfo.idct || s.cinfo.num_components > MAX_COMPONENTS) return;
    if (s.cinfo.progressive_mode) {
        if (!s.cinfo.coef_bits) return;
        for (int ci = 0; ci < s.cinfo.num_components; ++ci)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (s.cinfo.coef_bits[ci][k] != 0) return;
    }
    for (int ci = 0; ci < s.cinfo.num_components; ++ci)
        if (!s.cinfo.idct->inverse_DCT[ci]) return;
    s.counter.bits = 0;
    s.counter.stopBits = s.floor->limit >= UINT64_MAX / 8 - 1 ? UINT64_MAX : (s.floor->limit + 1) * 8;
    for (int ci = 0; ci < s.cinfo.num_components; ++ci) {
        s.counter.transform[ci] = s.cinfo.idct->inverse_DCT[ci];
        s.cinfo.idct->inverse_DCT[ci] = &CountingInverseDct;
    }
    s.cinfo.client_data = &s.counter;
    s.counting = true;
}

// After the last scanline: a floor stands when every block was counted and
// libjpeg found nothing to warn about in the data.
void FinishFloorCount(DecodeState& s) {
    if (!s.floor) return;
    s.floor->bytes = s.counting ? s.counter.bits / 8 : 0;
    s.floor->known = s.counting && s.cinfo.err->num_warnings == 0;
}

// An Exif resolution in dpi, 0 unless it is a finite 1 to 65,535.
int32_t ExifDpi(bool isExif, double resolution, double unitFactor) {
    if (!isExif || resolution == 0 || unitFactor == 0) return 0;
    const double dpi = resolution / unitFactor;
    if (!std::isfinite(dpi) || dpi < 1 || dpi >= 65536) return 0;
    return static_cast<int32_t>(dpi);
}

// A JFIF density in dpi. Unit 0 (also what a file without a JFIF marker
// reads as, densities 1 and 1) gives only the pixels' aspect ratio, not a
// resolution: the image keeps the default then, as an image of a format
// without one does.
int32_t JfifDpi(int unit, unsigned density) {
    if (unit == 2) return static_cast<int32_t>(std::floor(density * 2.54 + 0.5));
    if (unit == 1) return static_cast<int32_t>(density);
    return kDefaultDpi;
}

bool FailDecode(DecodeState& s, const char* text) {
    jpeg_destroy_decompress(&s.cinfo);
    s.image->SetLastError(text);
    return false;
}

// The smallest scale of eighths whose output holds the least size asked
// for; the inverse transform then does most of the shrinking.
void ChooseLeastScale(DecodeState& s) {
    s.cinfo.scale_denom = 8;
    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
        s.cinfo.scale_num = eighths;
        jpeg_calc_output_dimensions(&s.cinfo);
        if (s.cinfo.output_width >= static_cast<JDIMENSION>(std::max(s.leastWidth, 0)) &&
            s.cinfo.output_height >= static_cast<JDIMENSION>(std::max(s.leastHeight, 0)))
            return;
    }
}

// The codec options word's decoder settings, on libjpeg's own fields.
void ApplyDecodeOptions(jpeg_decompress_struct& cinfo, uint32_t options) {
    const bool colour = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB;
    if ((options & kJpegGreyOutput) && (colour || cinfo.jpeg_color_space == JCS_GRAYSCALE)) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if ((options & kJpegQuantizeColours) && colour) {
        // The colour map then comes in red, green, blue order.
        cinfo.out_color_space = JCS_RGB;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 256;
    }
    if (options & kJpegFloatDct) cinfo.dct_method = JDCT_FLOAT;
    else if (options & kJpegFastDct) cinfo.dct_method = JDCT_IFAST;
    if (options & kJpegPlainUpsampling) cinfo.do_fancy_upsampling = FALSE;
    if (options & kJpegNoBlockSmoothing) cinfo.do_block_smoothing = FALSE;
}

// A quantized decode's palette: libjpeg's colour map.
void UseColourMap(const jpeg_decompress_struct& cinfo, RasterImage& image) {
    const auto entries = static_cast<uint32_t>(std::clamp(cinfo.actual_number_of_colors, 0, 256));
    for (uint32_t i = 0; i < entries; ++i)
        image.WritePaletteEntry(i, cinfo.colormap[0][i], cinfo.colormap[1][i], cinfo.colormap[2][i]);
}

// Escape -1: the size a decode would give, and nothing allocated.
bool StoreSizeOnly(DecodeState& s) {
    s.image->Header().width = static_cast<int32_t>(std::min<JDIMENSION>(s.cinfo.output_width, INT32_MAX));
    s.image->Header().height = static_cast<int32_t>(std::min<JDIMENSION>(s.cinfo.output_height, INT32_MAX));
    jpeg_destroy_decompress(&s.cinfo);
    s.image->SetLastError("output dimensions returned");
    return true;
}

// Everything that libjpeg may jump out of. Locals are plain values.
bool DecodeWithLibjpeg(DecodeState& s) {
    RasterImage& image = *s.image;
    s.cinfo.err = detail::InitJpegErrors(s.errors, &s.jump);
    if (setjmp(s.jump)) return FailDecode(s, s.errors.message);
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(ImageMemoryCap(), LONG_MAX));
    detail::InstallScanGuard(&s.cinfo, s.guard);
    detail::UseJpegSource(&s.cinfo, *s.file);
    jpeg_read_header(&s.cinfo, TRUE);
    if (s.cinfo.jpeg_color_space == JCS_YCbCr || s.cinfo.jpeg_color_space == JCS_RGB)
        s.cinfo.out_color_space = JCS_EXT_BGR;
    ApplyDecodeOptions(s.cinfo, image.Info().codecOptions);
    if (s.leastWidth > 0 || s.leastHeight > 0) {
        ChooseLeastScale(s);
    } else {
        if (image.Info().jpegScale > 1) {
            s.cinfo.scale_num = 1;
            s.cinfo.scale_denom = image.Info().jpegScale;
        }
        jpeg_calc_output_dimensions(&s.cinfo);
    }
    const int components = s.cinfo.output_components;
    if (components != 1 && components != 3 && components != 4)
        return FailDecode(s, "JPEG colour space not supported");
    const uint64_t width = s.cinfo.output_width;
    const uint64_t height = s.cinfo.output_height;
    const uint64_t rowBytes = (width * (components == 1 ? 8 : 24) + 31) / 32 * 4;
    if (image.Escape() == -1) return StoreSizeOnly(s);
    // A file of several scans keeps every coefficient of the full-size
    // picture, whatever the output's scale.
    if (!WithinDecodeBudget(static_cast<int64_t>(width), static_cast<int64_t>(height)) ||
        (jpeg_has_multiple_scans(&s.cinfo) && !WithinDecodeBudget(s.cinfo.image_width, s.cinfo.image_height)))
        return FailDecode(s, "RASTERIMAGE_MAX_MEMORY exceeded");
    if (width < 1 || height < 1 || width > 65535 || height > 65535 || !WithinImageMemoryCap(rowBytes * height) ||
        !WithinImageMemoryCap(width * static_cast<uint64_t>(components)))
        return FailDecode(s, "RASTERIMAGE_MAX_MEMORY exceeded");
    jpeg_start_decompress(&s.cinfo);
    StartFloorCount(s);
    if (!image.Create(components == 1 ? 8 : 24, static_cast<int32_t>(s.cinfo.output_width),
                      static_cast<int32_t>(s.cinfo.output_height), kFormatJpeg)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    image.SetHorizontalDpi(s.exifXDpi ? s.exifXDpi : JfifDpi(s.cinfo.density_unit, s.cinfo.X_density));
    image.SetVerticalDpi(s.exifYDpi ? s.exifYDpi : JfifDpi(s.cinfo.density_unit, s.cinfo.Y_density));
    if (components == 1) image.SetGreyRamp();
    if (s.cinfo.quantize_colors) UseColourMap(s.cinfo, image);
    if (components == 4) {
        JSAMPARRAY buffer = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                                         s.cinfo.output_width * 4, 1);
        while (s.cinfo.output_scanline < s.cinfo.output_height) {
            if (image.Escape() != 0) return FailDecode(s, "JPEG decoding cancelled");
            const auto y = static_cast<int32_t>(s.cinfo.output_scanline);
            jpeg_read_scanlines(&s.cinfo, buffer, 1);
            uint8_t* row = image.PixelRow(image.Height() - 1 - y);
            const uint8_t* in = buffer[0];
            for (uint64_t x = 0; x < width; ++x, in += 4) {
                const unsigned k = in[3];
                row[3 * x] = static_cast<uint8_t>(in[2] * k / 255);
                row[3 * x + 1] = static_cast<uint8_t>(in[1] * k / 255);
                row[3 * x + 2] = static_cast<uint8_t>(in[0] * k / 255);
            }
        }
    } else {
        // Scanlines go straight into the bitmap rows (top row first), a few
        // at a time so that the upsampler needs no spare row.
        constexpr int32_t kRowsAtOnce = 16;
        JSAMPROW rows[kRowsAtOnce];
        const bool swapLater = components == 3 && s.cinfo.out_color_space != JCS_EXT_BGR;
        while (s.cinfo.output_scanline < s.cinfo.output_height) {
            if (image.Escape() != 0) return FailDecode(s, "JPEG decoding cancelled");
            const auto y = static_cast<int32_t>(s.cinfo.output_scanline);
            const int32_t count = std::min<int32_t>(kRowsAtOnce, image.Height() - y);
            for (int32_t i = 0; i < count; ++i) rows[i] = image.PixelRow(image.Height() - 1 - y - i);
            const auto read = static_cast<int32_t>(jpeg_read_scanlines(&s.cinfo, rows, static_cast<JDIMENSION>(count)));
            if (swapLater)
                for (int32_t i = 0; i < read; ++i) image.SwapRedBlue(rows[i], width * 3);
        }
    }
    jpeg_finish_decompress(&s.cinfo);
    FinishFloorCount(s);
    jpeg_destroy_decompress(&s.cinfo);
    return true;
}

struct EncodeState {
    jpeg_compress_struct cinfo;
    detail::JpegErrorManager errors;
    std::jmp_buf jump;
    ImageFile* file;
    RasterImage* image;
};

bool EncodeWithLibjpeg(EncodeState& s) {
    RasterImage& image = *s.image;
    s.cinfo.err = detail::InitJpegErrors(s.errors, &s.jump);
    if (setjmp(s.jump)) {
        jpeg_destroy_compress(&s.cinfo);
        image.SetLastError(s.errors.message);
        return false;
    }
    jpeg_create_compress(&s.cinfo);
    s.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(ImageMemoryCap(), LONG_MAX));
    detail::UseJpegDestination(&s.cinfo, *s.file);
    const bool grey = image.BitsPerPixel() <= 8;
    s.cinfo.image_width = static_cast<JDIMENSION>(image.Width());
    s.cinfo.image_height = static_cast<JDIMENSION>(image.Height());
    s.cinfo.input_components = grey ? 1 : 3;
    s.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&s.cinfo);
    const uint32_t options = image.Info().codecOptions;
    jpeg_set_quality(&s.cinfo, std::clamp<int>(image.Info().jpegQuality, 1, 100),
                     (options & kJpegForceBaseline) ? TRUE : FALSE);
    if (options & kJpegGreyOutput) jpeg_set_colorspace(&s.cinfo, JCS_GRAYSCALE);
    s.cinfo.smoothing_factor = static_cast<int>(std::min<uint32_t>((options >> kJpegSmoothingShift) & 0xFF, 100));
    if (image.HorizontalDpi() > 0 && image.VerticalDpi() > 0) {
        s.cinfo.density_unit = 1;
        s.cinfo.X_density = static_cast<UINT16>(std::min(image.HorizontalDpi(), 65535));
        s.cinfo.Y_density = static_cast<UINT16>(std::min(image.VerticalDpi(), 65535));
    } else {
        // No resolution known (a picture without one, such as a PNG without
        // pHYs): a zero density is not allowed, so only square pixels are said.
        s.cinfo.density_unit = 0;
        s.cinfo.X_density = 1;
        s.cinfo.Y_density = 1;
    }
    jpeg_start_compress(&s.cinfo, TRUE);
    JSAMPARRAY buffer = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                                     static_cast<JDIMENSION>(image.Width()) * (grey ? 1 : 3) + 8, 1);
    const RgbQuad* palette = image.PaletteData();
    const uint32_t colours = image.ColoursUsed();
    const uint32_t bits = image.BitsPerPixel();
    for (int32_t y = image.Height() - 1; y >= 0; --y) {
        const uint8_t* row = image.PixelRow(y);
        if (grey) {
            // Samples through the ramp: 1- and 4-bit ramps widen to 8 bits.
            for (int32_t x = 0; x < image.Width(); ++x) {
                const uint32_t index = bits == 1   ? (row[x / 8] >> (7 - x % 8)) & 1u
                                       : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15u
                                                   : row[x];
                buffer[0][x] = index < colours ? palette[index].red : 0;
            }
        } else if (y != image.Height() - 1) {
            // A colour row is handed over as it lies; the top row, the last
            // in the block, goes through the padded buffer, since the colour
            // conversion may read a little past a row's end.
            JSAMPROW direct = image.PixelRow(y);
            jpeg_write_scanlines(&s.cinfo, &direct, 1);
            continue;
        } else {
            std::memcpy(buffer[0], row, static_cast<size_t>(image.Width()) * 3);
        }
        jpeg_write_scanlines(&s.cinfo, buffer, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    jpeg_destroy_compress(&s.cinfo);
    return true;
}

}  // namespace

bool JpegCodec::Decode(ImageFile& file, RasterImage& image) { return DecodeAtLeast(file, image, 0, 0); }

bool JpegCodec::DecodeAtLeast(ImageFile& file, RasterImage& image, int32_t width, int32_t height,
                              JpegCleanFloor* floor) {
    if (floor) *floor = JpegCleanFloor{floor->limit, 0, false};
    const int64_t start = file.Tell();
    ExifInfo exif;
    {
        ExifReader reader(&exif);
        reader.Read(file);
    }
    if (!file.Seek(start, 0)) {
        image.SetLastError("Not a JPEG file");
        return false;
    }
    auto state = std::make_unique<DecodeState>();
    std::memset(&state->cinfo, 0, sizeof state->cinfo);
    state->file = &file;
    state->image = &image;
    state->exifXDpi = ExifDpi(exif.isExif, exif.xResolution, exif.resolutionUnit);
    state->exifYDpi = ExifDpi(exif.isExif, exif.yResolution, exif.resolutionUnit);
    state->leastWidth = width;
    state->leastHeight = height;
    state->floor = floor;
    return DecodeWithLibjpeg(*state);
}

bool JpegCodec::Encode(RasterImage& image, ImageFile& file) {
    if (!image.CheckNotEmpty()) return false;
    if (image.BitsPerPixel() <= 8 && !image.HasGreyRampPalette()) {
        image.SetLastError("JPEG can save only RGB or GreyScale images");
        return false;
    }
    auto state = std::make_unique<EncodeState>();
    std::memset(&state->cinfo, 0, sizeof state->cinfo);
    state->file = &file;
    state->image = &image;
    return EncodeWithLibjpeg(*state);
}

}  // namespace image
