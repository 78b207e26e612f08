// PNG through libpng. libpng reports errors by jumping back to the function
// that called setjmp; those functions keep only trivially destructible
// locals, and the row buffer is owned by the caller outside them.

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "image/CodecSupport.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/RasterImage.h"

namespace image {

namespace {

constexpr png_uint_32 kMaxSide = 65535;
// 8 MiB, which puts the limit for a single allocation below at 16 MiB.
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;
constexpr uint64_t kDeflateBestRatio = 1032;

// Handed to libpng both as error pointer and as I/O pointer, so the callbacks reach the file and
// the message through it. The message is stored here because it must survive the jump.
struct PngContext {
    ImageFile* file;
    RasterImage* image;
    char message[256];
};

// libpng requires that its error handler does not return. Longer texts are cut to 255 characters.
[[noreturn]] void OnError(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp /*png*/, png_const_charp /*text*/) {}

// libpng sizes some chunk buffers from the chunk's claimed length before a
// byte of it is read (a text chunk of 1.2 GB in a file of 130 bytes): no
// single allocation of the decoder may exceed twice the chunk limit, which
// its own rows and tables never come near. A refused chunk is skipped, or
// its short file fails to read.
constexpr png_alloc_size_t kLargestDecoderAllocation = 2 * kChunkMallocMax;

// A null result is treated by libpng as running out of memory. Memory comes from malloc, so
// FreeForDecoder has to release it with free.
png_voidp AllocateForDecoder(png_structp /*png*/, png_alloc_size_t size) {
    return size <= kLargestDecoderAllocation ? std::malloc(size) : nullptr;
}

void FreeForDecoder(png_structp /*png*/, png_voidp data) { std::free(data); }

// libpng asks for exact lengths, so a short read means the file ended early. png_error does not
// return; it jumps to the setjmp in DecodeWithLibpng.
void ReadData(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (context->file->Read(data, 1, length) != length) png_error(png, "Read Error");
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (context->file->Write(data, 1, length) != length) png_error(png, "Write Error");
}

void FlushData(png_structp png) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!context->file->Flush()) png_error(png, "Flush Error");
}

// ---------------------------------------------------------------------------
// Decoding

struct DecodeState {
    // libpng holds a pointer to this member, so the state must not move until the read struct is
    // destroyed.
    PngContext context;
    // Both pointers are set through the state rather than kept as locals, so FailDecode finds
    // their current values after a jump.
    png_structp png;
    png_infop info;
    std::vector<uint8_t>* row;  // owned by the caller, sized after the header
};

// Moves rows between libpng's buffer and the bitmap. `rowBytes` is
// libpng's row size; the bitmap row is never passed.
struct RowFormat {
    // Describes rows after libpng's transformations, not as stored in the file. Accepted are 4 or
    // 3 channels at 8 bits, or one channel at 1, 2, 4 or 8 bits.
    int channels;
    int depth;
    uint64_t rowBytes;
};

// Bitmap row y (counted from the top) back into libpng's row, for a later
// interlace pass.
void LoadRow(const RasterImage& image, int32_t y, const RowFormat& f, uint8_t* buffer) {
    // The bitmap is stored bottom up: with a height of 10, row 0 from the top is bitmap row 9.
    const int32_t bottomUp = image.Height() - 1 - y;
    const uint8_t* row = image.PixelRow(bottomUp);
    const auto width = static_cast<size_t>(image.Width());
    // The bitmap keeps colour and alpha apart: three bytes a pixel in the row, and one byte a
    // pixel in a plane whose rows are exactly `width` bytes long.
    if (f.channels == 4) {
        const uint8_t* alpha = image.AlphaPlane() + static_cast<size_t>(bottomUp) * width;
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(buffer + 4 * x, row + 3 * x, 3);
            buffer[4 * x + 3] = alpha[x];
        }
    } else if (f.channels == 1 && f.depth == 2) {
        std::memset(buffer, 0, static_cast<size_t>(f.rowBytes));
        for (size_t x = 0; x < width; ++x) {
            // Two bits a pixel in libpng's row are four bits in the bitmap, with the even pixel in
            // the high half. Pixel 5 is read from the low half of row[2] and goes to bits 5 and 4
            // of buffer[1].
            const auto v = static_cast<uint8_t>((row[x / 2] >> (x % 2 ? 0 : 4)) & 3);
            buffer[x / 4] = static_cast<uint8_t>(buffer[x / 4] | v << (6 - 2 * (x % 4)));
        }
    } else {
        // Same packing on both sides, but the row lengths may differ, so the shorter one limits
        // the copy.
        std::memcpy(buffer, row, static_cast<size_t>(std::min<uint64_t>(image.RowWidth(), f.rowBytes)));
    }
}

// libpng's row into bitmap row y (counted from the top).
void StoreRow(RasterImage& image, int32_t y, const RowFormat& f, const uint8_t* buffer) {
    const int32_t bottomUp = image.Height() - 1 - y;
    uint8_t* row = image.PixelRow(bottomUp);
    const auto width = static_cast<size_t>(image.Width());
    if (f.channels == 4) {
        uint8_t* alpha = image.AlphaPlane() + static_cast<size_t>(bottomUp) * width;
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(row + 3 * x, buffer + 4 * x, 3);
            alpha[x] = buffer[4 * x + 3];
        }
    } else if (f.channels == 1 && f.depth == 2) {
        // Pixels are ORed in below, so values left from an earlier pass would mix with the new
        // ones unless the row is cleared.
        std::memset(row, 0, static_cast<size_t>(image.RowWidth()));
        for (size_t x = 0; x < width; ++x) {
            // The leftmost pixel sits in the top two bits: a buffer byte 0x1B holds pixels 0, 1,
            // 2, 3 and becomes the bitmap bytes 0x01, 0x23.
            const auto v = static_cast<uint8_t>((buffer[x / 4] >> (6 - 2 * (x % 4))) & 3);
            row[x / 2] = static_cast<uint8_t>(row[x / 2] | v << (x % 2 ? 0 : 4));
        }
    } else {
        std::memcpy(row, buffer, static_cast<size_t>(std::min<uint64_t>(image.RowWidth(), f.rowBytes)));
    }
}

// Shared by the jump from libpng and by the checks that fail without one, which write
// context.message themselves first. Destroying the struct does not touch that message, so it can
// be reported afterwards.
bool FailDecode(DecodeState& s) {
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    s.context.image->SetLastError(s.context.message);
    return false;
}

// Everything that libpng may jump out of. Locals are plain values.
bool DecodeWithLibpng(DecodeState& s) {
    RasterImage& image = *s.context.image;
    // The allocation functions are passed at creation so that the size limit already holds when
    // the first chunk is read.
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s.context, &OnError, &OnWarning, nullptr,
                                     &AllocateForDecoder, &FreeForDecoder);
    if (!s.png) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_read_struct(&s.png, nullptr, nullptr);
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    // Has to precede the calls below, which may raise errors: png_error needs a valid jump target.
    // A jump lands here with a nonzero value and goes straight to cleanup.
    if (setjmp(png_jmpbuf(s.png))) return FailDecode(s);
    png_set_read_fn(s.png, &s.context, &ReadData);
    // The limits must be set before png_read_info, which checks the header against them and reads
    // the chunks ahead of the pixels. A side above 65,535 then ends as a libpng error.
    png_set_user_limits(s.png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(s.png, 1000);
    png_set_chunk_malloc_max(s.png, kChunkMallocMax);
    png_read_info(s.png, s.info);

    // These values describe the picture as stored and decide which transformations are requested.
    // The format of the delivered rows is queried again after png_read_update_info.
    const int colourType = png_get_color_type(s.png, s.info);
    const int fileDepth = png_get_bit_depth(s.png, s.info);
    // 8-bit RGBA gives 8 x 4 = 32, and so does 16-bit grey with alpha, 16 x 2. 16-bit RGBA gives
    // 64 and therefore does not take the path that keeps alpha.
    const int filePixelDepth = fileDepth * png_get_channels(s.png, s.info);
    const uint64_t fileWidth = png_get_image_width(s.png, s.info);
    const uint64_t fileHeight = png_get_image_height(s.png, s.info);
    if (!WithinDecodeBudget(static_cast<int64_t>(fileWidth), static_cast<int64_t>(fileHeight))) {
        std::snprintf(s.context.message, sizeof s.context.message, "RASTERIMAGE_MAX_MEMORY exceeded");
        return FailDecode(s);
    }
    // Deflate yields at most 1,032 bytes a byte: a header that claims more
    // rows than the rest of the file can carry is refused before the
    // picture is allocated.
    const uint64_t fileRowBytes = (fileWidth * static_cast<uint64_t>(filePixelDepth) + 7) / 8;
    // A 1,000 x 1,000 picture of 24 bits has 3,000 bytes a row and 3,000,000 in all, which takes
    // at least 2,907 compressed bytes at this ratio.
    if (!detail::FileCanFill(*s.context.file, fileRowBytes * fileHeight, kDeflateBestRatio)) {
        std::snprintf(s.context.message, sizeof s.context.message, "Not enough image data");
        return FailDecode(s);
    }
    png_color_16p background = nullptr;
    // The structure returned belongs to the info struct, so it may be used only until that is
    // destroyed.
    const bool hasBackground = png_get_bKGD(s.png, s.info, &background) != 0 && background;
    png_bytep transparency = nullptr;
    int transparencyCount = 0;
    png_color_16p transparentColour = nullptr;
    const bool hasTransparency =
        png_get_tRNS(s.png, s.info, &transparency, &transparencyCount, &transparentColour) != 0;
    // Only pixels of 32 bits keep their alpha as a plane. For other depths libpng blends alpha
    // into a background, so 8-bit grey with alpha, 16 bits a pixel, arrives as one grey channel.
    if (filePixelDepth != 32) {
        if (hasBackground) {
            // The file's background is given in the file's own depth and gamma, so libpng is told
            // to expand it. The grey below is already an 8-bit screen value and is not expanded.
            png_set_background(s.png, background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        } else {
            // Low-bit grey with a transparent value is widened to 8 bits
            // (the value becoming alpha) so the grey below is meant as an
            // 8-bit value.
            if (colourType == PNG_COLOR_TYPE_GRAY && fileDepth < 8 && hasTransparency) png_set_expand(s.png);
            png_color_16 grey{0, 192, 192, 192, 192};
            png_set_background(s.png, &grey, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
    } else if (hasBackground) {
        // Nothing is blended here, since the alpha plane is kept; the background is only recorded
        // as the image's transparent colour.
        image.SetTransparentColour(RgbQuad{static_cast<uint8_t>(background->blue),
                                           static_cast<uint8_t>(background->green),
                                           static_cast<uint8_t>(background->red), 0});
    }
    // Keeps the high byte of 16-bit samples, so 0xABCD becomes 0xAB.
    png_set_strip_16(s.png);
    // Without this, 16-bit grey with alpha would arrive as two channels, which the format check
    // below refuses. Widened to RGB it takes the four-channel path.
    if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA && filePixelDepth == 32) png_set_gray_to_rgb(s.png);
    // LoadRow and StoreRow copy three colour bytes at a time, so libpng has to deliver them in the
    // bitmap's blue, green, red order.
    if (colourType & PNG_COLOR_MASK_COLOR || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_bgr(s.png);
    // Answers 7 for an interlaced file and 1 otherwise; the row loop runs that many times over the
    // full height.
    const int passes = png_set_interlace_handling(s.png);
    // Applies the transformations requested above, so it must come after the last of them and
    // before the row format is queried.
    png_read_update_info(s.png, s.info);

    RowFormat f{png_get_channels(s.png, s.info), png_get_bit_depth(s.png, s.info), png_get_rowbytes(s.png, s.info)};
    const int outType = png_get_color_type(s.png, s.info);
    const auto width = static_cast<int32_t>(png_get_image_width(s.png, s.info));
    const auto height = static_cast<int32_t>(png_get_image_height(s.png, s.info));
    // Two channels are refused, as is any depth other than 8 with more than one channel. StoreRow
    // and the bitmap depth chosen below rely on this.
    if ((f.channels != 1 && f.channels != 3 && f.channels != 4) || f.depth > 8 || (f.channels > 1 && f.depth != 8)) {
        std::snprintf(s.context.message, sizeof s.context.message, "PNG pixel format not supported");
        return FailDecode(s);
    }
    // The limit is 524,296 bytes, eight bytes for each pixel of the widest picture plus 16.
    if (f.rowBytes > 8 * uint64_t{kMaxSide} + 16) {
        std::snprintf(s.context.message, sizeof s.context.message, "RASTERIMAGE_MAX_MEMORY exceeded");
        return FailDecode(s);
    }
    // The bitmap gets no 2-bit format, so depth 2 is stored in 4 bits; depths 1, 4 and 8 stay as
    // they are. Three and four channels both become 24 bits, with the fourth going to the alpha
    // plane.
    const uint32_t bits = f.channels == 1 ? static_cast<uint32_t>(f.depth == 2 ? 4 : f.depth) : 24;
    if (!image.Create(bits, width, height, kFormatPng) || (f.channels == 4 && !image.CreateAlphaPlane())) {
        // FailDecode overwrites the image's last error with context.message, so the image's own
        // reason is copied there first, with a general text if it gave none.
        std::snprintf(s.context.message, sizeof s.context.message, "%s", image.LastError());
        if (!s.context.message[0]) std::snprintf(s.context.message, sizeof s.context.message, "can't allocate memory");
        return FailDecode(s);
    }
    s.row->assign(static_cast<size_t>(f.rowBytes) + 16, 0);

    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(s.png, s.info, &xPerUnit, &yPerUnit, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        // Converts pixels per metre to dots per inch, 5,000 being half the divisor for rounding:
        // 2,835 x 254 + 5,000 = 725,090, giving 72. The product can exceed 32 bits, hence the
        // 64-bit step. Without a pHYs chunk both values stay 0.
        xPerUnit = static_cast<png_uint_32>((uint64_t{xPerUnit} * 254 + 5000) / 10000);
        yPerUnit = static_cast<png_uint_32>((uint64_t{yPerUnit} * 254 + 5000) / 10000);
    }
    image.SetHorizontalDpi(static_cast<int32_t>(std::min<png_uint_32>(xPerUnit, INT32_MAX)));
    image.SetVerticalDpi(static_cast<int32_t>(std::min<png_uint_32>(yPerUnit, INT32_MAX)));

    if (f.channels == 1) {
        png_colorp palette = nullptr;
        int paletteCount = 0;
        if (outType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(s.png, s.info, &palette, &paletteCount) != 0) {
            // Limited to the bitmap's own number of colours, so a longer palette in the file
            // cannot write past its table.
            const auto n = static_cast<uint32_t>(std::clamp<int>(paletteCount, 0, static_cast<int>(image.ColoursUsed())));
            for (uint32_t i = 0; i < n; ++i) image.WritePaletteEntry(i, palette[i].red, palette[i].green, palette[i].blue);
            if (hasTransparency && transparency && transparencyCount > 0) {
                // A single, fully transparent entry 0 becomes the image's transparent index. Other
                // transparency is kept as one alpha value per palette entry, and entries the chunk
                // does not reach are opaque, as PNG defines.
                if (transparencyCount == 1 && transparency[0] == 0) {
                    image.SetTransparentIndex(0);
                } else {
                    RgbQuad* entries = image.PaletteData();
                    for (uint32_t i = 0; i < image.ColoursUsed(); ++i)
                        entries[i].reserved = i < static_cast<uint32_t>(transparencyCount) ? transparency[i] : 255;
                    image.Info().alphaPalette = true;
                }
            }
        } else if (f.depth == 2) {
            // The four 2-bit greys are spread evenly over 0 to 255 in steps of 85. Pixel values
            // stay 0 to 3, so the other entries of the 4-bit palette are not used.
            image.WritePaletteEntry(0, 0, 0, 0);
            image.WritePaletteEntry(1, 85, 85, 85);
            image.WritePaletteEntry(2, 170, 170, 170);
            image.WritePaletteEntry(3, 255, 255, 255);
        } else {
            image.SetGreyRamp();
        }
    }

    uint8_t* buffer = s.row->data();
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < height; ++y) {
            // Asked before each row of each pass, so a cancelled decode stops within one row. The
            // rows stored so far stay in the bitmap.
            if (image.Escape() != 0) {
                std::snprintf(s.context.message, sizeof s.context.message, "PNG decoding cancelled");
                return FailDecode(s);
            }
            // A later pass fills in only its own pixels, and one buffer serves all rows. The row's
            // earlier result therefore has to be put back first, or StoreRow would save pixels of
            // another row.
            if (pass > 0) LoadRow(image, y, f, buffer);
            png_read_row(s.png, buffer, nullptr);
            StoreRow(image, y, f, buffer);
        }
    }
    // Reads on to the end of the file's chunks. An error there still jumps to FailDecode, although
    // the rows are already stored.
    png_read_end(s.png, nullptr);
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Encoding

struct EncodeState {
    // As in decoding, libpng keeps a pointer to this member until the write struct is destroyed.
    PngContext context;
    png_structp png;
    png_infop info;
    uint8_t* rowBuffer;     // owned by the caller, 4 x width (or a bitmap row) + 16 bytes
    png_color* plte;        // owned by the caller, 256 entries
    png_byte* trns;         // owned by the caller, 256 entries
    uint32_t swapIndex;     // palette entry written as entry 0 (0: none)
};

// Reports one fixed text for any failure after setup, so the message OnError stored is not passed
// on.
bool FailEncode(EncodeState& s) {
    png_destroy_write_struct(&s.png, &s.info);
    s.context.image->SetLastError("Error saving PNG file");
    return false;
}

bool EncodeWithLibpng(EncodeState& s) {
    RasterImage& image = *s.context.image;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.context, &OnError, &OnWarning);
    if (!s.png) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_write_struct(&s.png, nullptr);
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    // From here on a libpng error, including a short write or a failed flush, lands in FailEncode.
    if (setjmp(png_jmpbuf(s.png))) return FailEncode(s);
    png_set_write_fn(s.png, &s.context, &WriteData, &FlushData);

    const uint32_t bits = image.BitsPerPixel();
    // A paletted image with an alpha plane is written as RGBA through its
    // palette.
    const bool paletted = bits <= 8 && !image.HasAlphaPlane();
    const int32_t transparent = image.TransparentIndex();
    // True colour has no palette entry to mark as transparent, so a transparent colour needs a
    // full alpha channel. A paletted picture uses a tRNS chunk instead.
    const bool withAlpha = image.HasAlphaPlane() || (!paletted && transparent >= 0);
    const auto width = static_cast<png_uint_32>(image.Width());
    const auto height = static_cast<png_uint_32>(image.Height());
    const int colourType = paletted ? PNG_COLOR_TYPE_PALETTE : withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(s.png, s.info, width, height, paletted ? static_cast<int>(bits) : 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The bitmap header already counts pixels per metre, so nothing is converted; negative values
    // are written as 0.
    png_set_pHYs(s.png, s.info, static_cast<png_uint_32>(std::max(image.Header().xPelsPerMeter, 0)),
                 static_cast<png_uint_32>(std::max(image.Header().yPelsPerMeter, 0)), PNG_RESOLUTION_METER);

    png_color_16 background{};
    // The transparent colour if there is one, otherwise white. The decoder turns the background of
    // a 32-bit file back into the transparent colour.
    const RgbQuad backgroundColour = transparent >= 0 ? image.GetTransparentColour() : RgbQuad{255, 255, 255, 0};
    background.red = backgroundColour.red;
    background.green = backgroundColour.green;
    background.blue = backgroundColour.blue;

    if (paletted) {
        // A transparent entry other than 0 is written as entry 0 (entries
        // and pixel indices exchanged in the output only).
        if (transparent > 0 && static_cast<uint32_t>(transparent) < image.ColoursUsed())
            s.swapIndex = static_cast<uint32_t>(transparent);
        const uint32_t swap = s.swapIndex;
        // The exchange is its own inverse, so it serves both for finding the palette entry of an
        // output index and for translating a pixel. With swap 3, 0 gives 3, 3 gives 0 and the
        // others stay.
        auto mapped = [swap](uint32_t index) { return swap == 0 ? index : index == 0 ? swap : index == swap ? 0 : index; };
        const RgbQuad* palette = image.PaletteData();
        uint32_t count = image.ColoursUsed();
        // Drops unused entries at the end of the palette. The search visits each pixel, so it is
        // done only below 65,536 pixels. It looks at exchanged indices, the ones written out: if
        // the highest is 5 in a 16-colour image, 6 entries remain.
        if (count >= 3 && uint64_t{width} * height < 65536) {
            uint32_t highest = 0;
            for (png_uint_32 y = 0; y < height; ++y)
                for (png_uint_32 x = 0; x < width; ++x)
                    highest = std::max<uint32_t>(highest, mapped(image.ReadPixelIndex(x, y)));
            count = std::min(count, highest + 1);
        }
        for (uint32_t i = 0; i < count; ++i) {
            const RgbQuad& entry = palette[mapped(i)];
            s.plte[i] = png_color{entry.red, entry.green, entry.blue};
            // Filled in any case, but written as a whole only if the palette carries alpha.
            s.trns[i] = entry.reserved;
        }
        png_set_PLTE(s.png, s.info, s.plte, static_cast<int>(count));
        if (image.Info().alphaPalette) {
            png_set_tRNS(s.png, s.info, s.trns, static_cast<int>(count), nullptr);
        } else if (image.TransparentIndex() >= 0) {
            // One entry is enough, because the exchange has moved the transparent colour to 0 and
            // PNG treats entries beyond the chunk as opaque.
            s.trns[0] = 0;
            png_set_tRNS(s.png, s.info, s.trns, 1, nullptr);
        }
        background.index = 0;
        // Without a transparent entry the background is the palette colour closest to white,
        // measured by how far the channel sum falls short of 765: (250, 250, 240) gives 25. On a
        // tie the lower index wins.
        if (image.TransparentIndex() < 0) {
            uint32_t best = 0;
            int bestDistance = INT32_MAX;
            for (uint32_t i = 0; i < count; ++i) {
                const int d = 3 * 255 - s.plte[i].red - s.plte[i].green - s.plte[i].blue;
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            background.index = static_cast<png_byte>(best);
        }
    }
    png_set_bKGD(s.png, s.info, &background);
    png_write_info(s.png, s.info);
    // Needed only where bitmap rows, which are blue first, go to libpng directly. The RGBA rows
    // below are assembled red first and would come out reversed.
    if (!paletted && !withAlpha) png_set_bgr(s.png);

    const RgbQuad key = image.TransparentColour();
    const uint8_t alphaMax = image.Info().alphaMax;
    // Runs from the last bitmap row to the first, since PNG wants the top row first and the bitmap
    // starts at the bottom.
    for (int32_t y = image.Height() - 1; y >= 0; --y) {
        const uint8_t* row = image.PixelRow(y);
        if (withAlpha) {
            const uint8_t* alpha = image.AlphaPlane() ? image.AlphaPlane() + static_cast<size_t>(y) * width : nullptr;
            for (png_uint_32 x = 0; x < width; ++x) {
                // 24-bit pixels are read straight from the row; lower depths get their colour
                // through the palette.
                const RgbQuad c = bits == 24 ? RgbQuad{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0}
                                             : image.ReadPixelColour(x, y, false);
                uint8_t* out = s.rowBuffer + 4 * x;
                out[0] = c.red;
                out[1] = c.green;
                out[2] = c.blue;
                // Scales the plane by the image's overall alpha: 128 with a maximum of 128 gives
                // 16,384 / 255 = 64. Without a plane a pixel starts as opaque.
                unsigned a = alpha ? alpha[x] * unsigned{alphaMax} / 255 : 255;
                // A pixel of the transparent colour becomes fully transparent, whatever the alpha
                // plane says.
                if (bits == 24 && transparent >= 0 && SameRgb(c, key)) a = 0;
                out[3] = static_cast<uint8_t>(a);
            }
            png_write_row(s.png, s.rowBuffer);
        } else if (s.swapIndex != 0) {
            // The 4-bit and 1-bit cases OR their pixels in, so the previous row must be cleared
            // first.
            std::memset(s.rowBuffer, 0, static_cast<size_t>(image.RowWidth()));
            for (png_uint_32 x = 0; x < width; ++x) {
                uint32_t index = image.ReadPixelIndex(x, y);
                // Must be the same exchange as `mapped` above, or the pixels would point at the
                // wrong palette entries.
                index = index == 0 ? s.swapIndex : index == s.swapIndex ? 0 : index;
                // The leftmost pixel takes the highest bits of its byte: at 4 bits, pixel 3 goes
                // to the low half of byte 1; at 1 bit, pixel 10 goes to bit 5 of byte 1.
                if (bits == 8) s.rowBuffer[x] = static_cast<uint8_t>(index);
                else if (bits == 4) s.rowBuffer[x / 2] = static_cast<uint8_t>(s.rowBuffer[x / 2] | index << (x % 2 ? 0 : 4));
                else s.rowBuffer[x / 8] = static_cast<uint8_t>(s.rowBuffer[x / 8] | (index & 1) << (7 - x % 8));
            }
            png_write_row(s.png, s.rowBuffer);
        } else {
            // With no exchange the bitmap's packing is already what PNG expects, so the row is
            // passed without a copy.
            png_write_row(s.png, row);
        }
    }
    png_write_end(s.png, s.info);
    png_destroy_write_struct(&s.png, &s.info);
    return true;
}

}  // namespace

bool PngCodec::Decode(ImageFile& file, RasterImage& image) {
    std::vector<uint8_t> row;
    // Kept on the heap, outside the function that calls setjmp, since locals changed after setjmp
    // have no defined value after the jump.
    auto state = std::make_unique<DecodeState>();
    state->context.file = &file;
    state->context.image = &image;
    state->context.message[0] = '\0';
    state->png = nullptr;
    state->info = nullptr;
    state->row = &row;
    return DecodeWithLibpng(*state);
}

bool PngCodec::Encode(RasterImage& image, ImageFile& file) {
    // An empty image is refused before the buffers are sized or anything is written to the file.
    if (!image.CheckNotEmpty()) return false;
    // One buffer serves both kinds of assembled row, RGBA and exchanged indices, so it takes the
    // larger size. A 24-bit picture 100 pixels wide needs 400 bytes for RGBA, plus 16. The product
    // is formed in 64 bits to avoid overflowing an int.
    std::vector<uint8_t> row(static_cast<size_t>(std::max<uint64_t>(uint64_t(image.Width()) * 4, image.RowWidth())) + 16);
    // 256 entries cover the largest palette, that of 8 bits a pixel. Both tables must live until
    // EncodeWithLibpng returns, as the state only points to them.
    std::vector<png_color> plte(256);
    std::vector<png_byte> trns(256);
    auto state = std::make_unique<EncodeState>();
    state->context.file = &file;
    state->context.image = &image;
    state->context.message[0] = '\0';
    state->png = nullptr;
    state->info = nullptr;
    state->rowBuffer = row.data();
    state->plte = plte.data();
    state->trns = trns.data();
    state->swapIndex = 0;
    return EncodeWithLibpng(*state);
}

}  // namespace image
