/*
 * Checks the BMP codec by building files in memory, decoding them and comparing the result with
 * pixels computed from formulas. Index and Colour give the expected picture for any coordinate, so
 * the helpers that write a file and the checks that read it back share one source. Layout cases,
 * run-length codes, headers with false claims, short files and the escape settings cover decoding;
 * the last tests encode an image and read it back, or make the write fail. Rows count from the
 * bottom throughout, also for files stored top-down.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageTestFiles.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/RasterImage.h"

namespace {

using image::RasterImage;
using imagetest::BmpFile;
using imagetest::Bytes;
using imagetest::PackRows;
using imagetest::Quad;
using imagetest::Rgb;

// The picture every case draws, y counted from the bottom.
uint32_t Index(int32_t x, int32_t y, uint32_t colours) { return uint32_t(3 * x + 5 * y + 1) % colours; }
// The factors give each channel its own pattern, so swapped channels or shifted rows show up.
// Colour(1, 0) is 0x1F3A57 + 0x203040 = 0x3F6A97.
uint32_t Colour(int32_t x, int32_t y) { return (uint32_t(x) * 0x1F3A57u + uint32_t(y) * 0x0B6D21u + 0x203040u) & 0xFFFFFF; }

// One file with the picture it must decode to. wantBits is the depth of the decoded image, which
// can differ from the file's: 16-bit and 32-bit files come out as 24.
struct DecodeCase {
    const char* name;
    BmpFile file;
    uint32_t wantBits;
    // Expected 0xRRGGBB at (x, y).
    std::function<uint32_t(int32_t, int32_t)> want;
};

// The palette gets the full 2^bits entries, and the indices are taken modulo the same number, so
// each pixel has an entry. With magic false the cases use the result as a bare info header.
BmpFile Paletted(uint32_t headerSize, uint16_t bits, int32_t width, int32_t height, bool magic = true) {
    BmpFile f;
    f.magic = magic;
    f.headerSize = headerSize;
    f.width = width;
    f.height = height;
    f.bits = bits;
    f.palette = imagetest::TestPalette(1u << bits);
    f.pixels = PackRows(width, height, bits, [&](int32_t x, int32_t y) { return Index(x, y, 1u << bits); });
    return f;
}

BmpFile TrueColour(uint32_t headerSize, uint16_t bits, int32_t width, int32_t height) {
    BmpFile f;
    f.headerSize = headerSize;
    f.width = width;
    f.height = height;
    f.bits = bits;
    const bool topDown = height < 0;
    const int32_t rows = topDown ? -height : height;
    // PackRows gets a positive row count, with the order passed apart. The 0x5A ends up in the
    // fourth byte of a 32-bit pixel, which the expected Colour lacks, so a decoder that let it
    // through would fail.
    f.pixels = PackRows(width, rows, bits, [](int32_t x, int32_t y) { return Colour(x, y) | 0x5A000000u; }, topDown);
    return f;
}

std::function<uint32_t(int32_t, int32_t)> ThroughPalette(uint32_t colours) {
    const auto palette = imagetest::TestPalette(colours);
    // The palette is captured by value because the returned function outlives this call.
    return [palette, colours](int32_t x, int32_t y) { return Rgb(palette[Index(x, y, colours)]); };
}

std::vector<DecodeCase> DecodeCases() {
    std::vector<DecodeCase> cases;
    cases.push_back({"1 bit, 40-byte header", Paletted(40, 1, 13, 3), 1, ThroughPalette(2)});
    cases.push_back({"4 bits, 40-byte header", Paletted(40, 4, 7, 3), 4, ThroughPalette(16)});
    cases.push_back({"8 bits, 40-byte header", Paletted(40, 8, 5, 4), 8, ThroughPalette(256)});
    cases.push_back({"8 bits, 12-byte header, 3-byte palette", Paletted(12, 8, 6, 2), 8, ThroughPalette(256)});
    cases.push_back({"4 bits, 64-byte header", Paletted(64, 4, 9, 2), 4, ThroughPalette(16)});
    cases.push_back({"24 bits, 12-byte header", TrueColour(12, 24, 3, 2), 24, Colour});
    cases.push_back({"24 bits, 40-byte header", TrueColour(40, 24, 5, 3), 24, Colour});
    cases.push_back({"24 bits, top-down", TrueColour(40, 24, 4, -3), 24, Colour});
    cases.push_back({"32 bits", TrueColour(40, 32, 3, 2), 24, Colour});
    {
        BmpFile f = TrueColour(40, 32, 3, 2);
        f.compression = 3;  // the masks are ignored
        // These masks put red in the lowest byte, the reverse of the stored order, so applying
        // them would swap red and blue and miss Colour.
        f.masks = {0xFF, 0xFF00, 0xFF0000};
        cases.push_back({"32 bits, bit fields", f, 24, Colour});
    }
    {
        BmpFile f = TrueColour(108, 24, 5, 2);
        // Five pixels take 15 bytes, padded to 16, and there are two rows.
        f.sizeImage = 16 * 2;  // a larger header is taken when its image size is exact
        cases.push_back({"24 bits, 108-byte header", f, 24, Colour});
    }
    cases.push_back({"8 bits, bare info header", Paletted(40, 8, 5, 2, false), 8, ThroughPalette(256)});
    {
        // A short palette: the pixels follow its four entries directly.
        BmpFile f = Paletted(40, 8, 5, 2, false);
        f.palette.resize(4);
        f.coloursUsed = 4;
        // The pixels are packed again with indices modulo 4, since those from Paletted reach past
        // the four entries left: (4, 1) gives 18 there and 2 here.
        f.pixels = PackRows(5, 2, 8, [](int32_t x, int32_t y) { return Index(x, y, 4); });
        cases.push_back({"8 bits, bare header, 4 colours", f, 8, ThroughPalette(4)});
    }
    {
        // A palette longer than the image's: the entries beyond 256 are skipped.
        BmpFile f = Paletted(40, 8, 5, 2, false);
        // The 44 extra entries take 176 bytes. Without skipping them, the decoder would read
        // palette bytes as the first pixels.
        f.coloursUsed = 300;
        f.palette.resize(300, Quad(0xABCDEF));
        cases.push_back({"8 bits, bare header, 300 colours", f, 8, ThroughPalette(256)});
    }
    {
        BmpFile f = TrueColour(40, 24, 5, 3);
        f.sizeImage = 0;  // computed from the size
        // 11811 pixels per metre times 0.0254 is 299.9994, which must be rounded to 300 dpi.
        f.pelsPerMeter = 11811;
        cases.push_back({"24 bits, image size 0", f, 24, Colour});
    }
    {
        BmpFile f;
        f.width = 3;
        f.height = 1;
        f.bits = 16;
        const uint32_t words[3] = {0xFFFF, 0x7C00, 0x03FF};
        f.pixels = PackRows(3, 1, 16, [&](int32_t x, int32_t) { return words[x]; });
        // Each 5-bit channel is shifted up by 3 without filling the low bits, so the full value 31
        // becomes 0xF8 and not 0xFF.
        const uint32_t want[3] = {0xF8F8F8, 0xF80000, 0x00F8F8};
        cases.push_back({"16 bits, default 5-5-5 masks", f, 24, [want](int32_t x, int32_t) { return want[x]; }});
        f.compression = 3;
        f.masks = {0xF800, 0x07E0, 0x001F};
        const uint32_t words565[3] = {0xFFFF, 0xF800, 0x07FF};
        f.pixels = PackRows(3, 1, 16, [&](int32_t x, int32_t) { return words565[x]; });
        // Green has six bits here and is shifted by 2, so its full value 63 becomes 0xFC while red
        // and blue stay at 0xF8.
        const uint32_t wantMasks[3] = {0xF8FCF8, 0xF80000, 0x00FCF8};
        cases.push_back({"16 bits, 5-6-5 bit fields", f, 24, [wantMasks](int32_t x, int32_t) { return wantMasks[x]; }});
    }
    return cases;
}

TEST(BmpDecode, EveryHeaderDepthAndLayout) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = imagetest::WriteBmp(c.file);
        RasterImage im;
        ASSERT_TRUE(im.DecodeBuffer(bytes.data(), bytes.size())) << im.LastError();
        EXPECT_EQ(im.Format(), image::kFormatBmp);
        EXPECT_EQ(im.BitsPerPixel(), c.wantBits);
        // A negative height marks a top-down file; the decoded image must report it as positive.
        const int32_t height = c.file.height < 0 ? -c.file.height : c.file.height;
        ASSERT_EQ(im.Width(), c.file.width);
        ASSERT_EQ(im.Height(), height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < c.file.width; ++x)
                ASSERT_EQ(Rgb(im.ReadPixelColour(x, y)), c.want(x, y)) << x << "," << y;
        if (im.ColoursUsed()) {
            EXPECT_EQ(im.GetPaletteEntry(1).reserved, 0);  // reserved bytes cleared
        }
        // The 12-byte header has no resolution fields, so it reads as 0. Files that leave
        // BmpFile's default resolution alone must read as 96.
        const int32_t wantDpi = c.file.headerSize == 12 ? 0 : c.file.pelsPerMeter == 11811 ? 300 : 96;
        EXPECT_EQ(im.HorizontalDpi(), wantDpi);
    }
}

BmpFile RleFile(uint32_t compression, int32_t width, int32_t height, Bytes codes) {
    BmpFile f;
    f.width = width;
    f.height = height;
    f.bits = compression == 1 ? 8 : 4;
    f.compression = compression;
    f.palette = imagetest::TestPalette(compression == 1 ? 256 : 16);
    // The size has to be taken before codes is moved from on the next line.
    f.sizeImage = uint32_t(codes.size());
    f.pixels = std::move(codes);
    return f;
}

std::vector<std::vector<int>> Indices(const RasterImage& im) {
    std::vector<std::vector<int>> rows;
    for (int32_t y = 0; y < im.Height(); ++y) {
        rows.emplace_back();
        for (int32_t x = 0; x < im.Width(); ++x) rows.back().push_back(im.ReadPixelIndex(x, y));
    }
    return rows;
}

TEST(BmpDecode, RunLengthCodesWithEveryEscape) {
    struct Case {
        const char* name;
        BmpFile file;
        std::vector<std::vector<int>> want;  // bitmap rows, bottom first
    };
    // A nonzero count repeats the byte after it. After a 0 comes an escape: 0 ends the line, 1
    // ends the bitmap, 2 moves by the next two bytes, and a larger number starts that many literal
    // pixels. Pixels that no code reaches must stay 0, as the zeros in the second row of the first
    // case show.
    const Case cases[] = {
        {"RLE8 runs, absolute run with pad, end of line, delta, end",
         RleFile(1, 6, 3,
                 {2, 5, 0, 3, 7, 8, 9, 0, 1, 10, 0, 0,  // row 0: 5 5 7 8 9 10
                  0, 2, 2, 0, 2, 3, 0, 0,                // row 1: delta 2 right, then 3 3
                  4, 6, 5, 1, 0, 1}),                    // row 2: a run past the row's end
         {{5, 5, 7, 8, 9, 10}, {0, 0, 3, 3, 0, 0}, {6, 6, 6, 6, 1, 1}}},
        {"RLE8 runs past the last row are dropped",
         RleFile(1, 2, 2, {2, 1, 0, 0, 2, 2, 0, 0, 200, 3, 0, 2, 0, 5, 9, 4, 0, 1}),
         {{1, 1}, {2, 2}}},
        {"RLE8 delta up and right, data cut short",
         RleFile(1, 4, 3, {0, 2, 3, 2, 1, 9, 0, 3, 1}), {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 9}}},
        {"RLE4 runs alternate nibbles, absolute runs pad to even bytes",
         RleFile(2, 5, 2,
                 {3, 0x12, 2, 0x34, 0, 0,                // row 0: 1 2 1 3 4
                  0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 1}),     // row 1: 10 11 12 13 14
         {{1, 2, 1, 3, 4}, {10, 11, 12, 13, 14}}},
        {"RLE4 absolute run of four nibbles has no pad",
         RleFile(2, 6, 1, {0, 4, 0x56, 0x78, 2, 0x9A, 0, 1}), {{5, 6, 7, 8, 9, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = imagetest::WriteBmp(c.file);
        RasterImage im;
        ASSERT_TRUE(im.DecodeBuffer(bytes.data(), bytes.size())) << im.LastError();
        EXPECT_EQ(Indices(im), c.want);
    }
}

// Headers that lie end in a refusal or in pixels bounded by the image.
TEST(BmpDecode, LyingHeadersAreRefusedOrBounded) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* wantError;  // null: decodes
        // 0 stands for the 64 MiB limit that the loop at the end sets.
        uint64_t cap = 0;
    };
    std::vector<Case> cases;
    // The file is written out at once, so a block can go on changing the same BmpFile for its next
    // case.
    auto add = [&](const char* name, const BmpFile& f, const char* error, uint64_t cap = 0) {
        cases.push_back({name, imagetest::WriteBmp(f), error, cap});
    };
    {
        BmpFile f = Paletted(40, 8, 4, 4);
        // The sixteen pixels are all there, so the false size must neither steer the allocation
        // nor cause a refusal.
        f.sizeImage = 0x7FFFFFFF;
        add("image size beyond the file and the allocation", f, nullptr);
    }
    {
        BmpFile f = TrueColour(40, 24, 2, 2);
        f.width = 1000;
        f.height = 400;
        // The 1,200,000 bytes of pixels are present, so the refusal comes from the cap of
        // 1,048,576 and not from missing data.
        f.pixels.assign(3000 * 400, 0);
        add("size beyond the lowered cap", f, "Can't allocate memory", 1 << 20);
        f.width = 10000;
        // These dimensions need about 300 MB while the file holds 1.2 MB. The message expected is
        // the budget's, so that check has to come before the one for missing data.
        f.height = -10001;
        add("size beyond the decode budget", f, "RASTERIMAGE_MAX_MEMORY exceeded");
    }
    {
        BmpFile f = Paletted(40, 8, 4, 4);
        f.coloursUsed = 0xFFFFFFFF;
        add("colours used 0xFFFFFFFF", f, nullptr);
        // With a file header, the pixel offset says where the pixels start and the colour count
        // can be ignored. A bare header has no offset, so the count has to place them and a false
        // one is refused.
        f.magic = false;
        add("colours used 0xFFFFFFFF, bare header", f, "Error reading BMP info");
    }
    {
        BmpFile f = TrueColour(40, 24, 2, 2);
        f.pixelOffset = 0x7FFFFFF0;
        add("pixel offset past the end", f, "Error reading BMP info");
    }
    // The negation of INT_MIN does not fit in 32 bits, so it cannot be turned into a row count as
    // -3 can.
    for (int32_t height : {INT_MIN}) {
        BmpFile f = TrueColour(40, 24, 2, 2);
        f.height = height;
        add("height INT_MIN", f, "Error reading BMP info");
    }
    // Unlike the height, a negative width has no meaning in the format.
    for (int32_t width : {0, -5, INT_MIN}) {
        BmpFile f = TrueColour(40, 24, 2, 2);
        f.width = width;
        add("width 0 or negative", f, "Error reading BMP info");
    }
    for (uint32_t mask : {0u, 0xFFFFFFFFu}) {
        BmpFile f = TrueColour(40, 16, 2, 2);
        f.compression = 3;
        f.masks = {mask, mask, mask};
        add("masks 0 or 0xFFFFFFFF", f, "unknown compression");
    }
    {
        BmpFile f = TrueColour(40, 16, 2, 2);
        f.compression = 3;
        // The masks lie partly or wholly above a 16-bit word. Here the decoder has to get through
        // without an error; the colours are not compared.
        f.masks = {0xFF000000, 0x00FF0000, 0x0000FF00};  // 8 bits each: 16-bit shifts fine
        add("wide masks", f, nullptr);
    }
    {
        BmpFile f = TrueColour(40, 24, 2, 2);
        f.headerSize = 0xFFFFFFF0;
        add("header size beyond the file", f, "Error reading BMP info");
        f.headerSize = 30;
        add("header size below 40", f, "Error reading BMP info");
    }
    {
        BmpFile f = TrueColour(40, 24, 4, 4);
        // Rows take 12 bytes, so 16 of the 48 are there. The 32 missing are too many, while a gap
        // of 10 is accepted below.
        f.pixels.resize(16);  // only the bottom row
        add("short file", f, "Not enough image data");
    }
    // Claims beyond what the rest of the file can fill: rows byte for byte,
    // run-length codes at 255 pixels from two bytes.
    {
        BmpFile f = Paletted(40, 8, 4, 4);
        // The claim of 100,000,000 bytes is also above the 64 MiB cap, yet the message expected is
        // the one for missing data, so that check must come before the allocation.
        f.width = 10000;
        f.height = 10000;
        f.pixels.clear();
        add("a 54-byte header claiming 100 MB of 8-bit pixels", f, "Not enough image data");
        f.magic = false;
        add("the same claim on a bare header", f, "Not enough image data");
        f.magic = true;
        f.width = 64;
        f.height = 64;
        // Of 4096 bytes, 100 missing is refused and 10 missing is accepted, so the limit for a
        // short file must stay between the two.
        f.pixels.assign(64 * 64 - 100, 7);
        add("8 bits, 100 bytes short", f, "Not enough image data");
        f.pixels.assign(64 * 64 - 10, 7);
        add("8 bits, the last 10 bytes missing", f, nullptr);
        BmpFile g = TrueColour(40, 32, 2, 2);
        g.width = 3000;
        g.height = 3000;
        g.pixels.assign(100, 0);
        add("32 bits from 100 bytes", g, "Not enough image data");
    }
    {
        // The runs can give 24 * 255 = 6120 pixels. That is far from the 1,000,000 of the first
        // claim but close to the 6400 of the second, which must still decode.
        Bytes runs(48, 255);  // 24 runs of 255 pixels, then the end of the bitmap
        runs.insert(runs.end(), {0, 1});
        add("RLE8 of 50 bytes claiming 1000 x 1000", RleFile(1, 1000, 1000, runs), "Not enough image data");
        add("RLE8 of 50 bytes claiming 80 x 80", RleFile(1, 80, 80, runs), nullptr);
    }
    {
        BmpFile f = Paletted(40, 8, 2, 2);
        // Paletted and true-colour files are refused with different messages, so both paths are
        // tried.
        f.compression = 5;
        add("unknown compression of a paletted file", f, "compression type not supported");
        BmpFile g = TrueColour(40, 24, 2, 2);
        g.compression = 1;
        add("24 bits run-length coded", g, "unknown compression");
        BmpFile h = TrueColour(40, 32, 2, 2);
        h.compression = 2;
        add("32 bits run-length coded", h, "unknown compression");
    }
    // The first delta moves 255 right and 255 up in a 3 x 3 image. The runs after it must be
    // dropped, and the position must not be used to write.
    add("RLE8 huge deltas", RleFile(1, 3, 3, {0, 2, 255, 255, 5, 1, 0, 2, 0, 255, 3, 3}), nullptr);
    cases.push_back({"file header only", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, "Error reading BMP info"});
    cases.push_back({"three bytes", Bytes{'B', 'M', 0}, "Not a BMP"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cap is not tied to one image, so it is put back before the checks to keep other
        // tests unaffected.
        const uint64_t saved = image::ImageMemoryCap();
        image::SetImageMemoryCap(c.cap ? c.cap : uint64_t{64} << 20);
        RasterImage im(image::kFormatBmp);
        image::ImageMemoryFile file(const_cast<uint8_t*>(c.bytes.data()), c.bytes.size());
        // The codec is called directly, so the error text is that of the BMP decoder and not of
        // another format tried after it.
        const bool decoded = image::BmpCodec::Decode(file, im);
        RasterImage any;
        any.DecodeBuffer(c.bytes.data(), c.bytes.size());  // the other decoders stay in bounds too
        image::SetImageMemoryCap(saved);
        if (c.wantError) {
            EXPECT_FALSE(decoded);
            EXPECT_STREQ(im.LastError(), c.wantError);
        } else {
            EXPECT_TRUE(decoded) << im.LastError();
        }
    }
}

// A file a few bytes short (within the bytes to spare) still decodes.
TEST(BmpDecode, ShortFileLeavesMissingRowsZero) {
    BmpFile f = TrueColour(40, 24, 4, 3);
    // Rows take 12 bytes, so 29 of 36 are present. The top row holds one whole pixel and two bytes
    // of the next, which is why (0, 2) is compared, (2, 2) and (3, 2) must be 0, and (1, 2) is
    // left out.
    f.pixels.resize(24 + 5);  // two rows and a bit
    const Bytes bytes = imagetest::WriteBmp(f);
    RasterImage im;
    ASSERT_TRUE(im.DecodeBuffer(bytes.data(), bytes.size())) << im.LastError();
    EXPECT_EQ(Rgb(im.ReadPixelColour(3, 0)), Colour(3, 0));
    EXPECT_EQ(Rgb(im.ReadPixelColour(3, 1)), Colour(3, 1));
    EXPECT_EQ(Rgb(im.ReadPixelColour(0, 2)), Colour(0, 2));
    EXPECT_EQ(Rgb(im.ReadPixelColour(2, 2)), 0u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(3, 2)), 0u);
}

// A fuzz finding: a 59-byte 16-bit file claiming 16,436 x 1,280 pixels took
// seconds to expand rows it never held. It is refused before anything is
// allocated.
TEST(BmpDecode, ShortSixteenBitFileWithHugeRows) {
    const Bytes bytes = {
        0x42, 0x4d, 0x9a, 0x00, 0x28, 0x78, 0x77, 0xb3, 0x41, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x34, 0x40,
        0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc4, 0x00, 0x1b, 0x22, 0x2a, 0x30,
        0x37, 0x3e, 0x89, 0x5c, 0x9e, 0x90, 0xad, 0x45, 0xa5, 0x3a, 0x82, 0x77, 0x8b, 0x92, 0x99, 0xa0, 0xa7, 0xae, 0xb5};
    RasterImage im(image::kFormatBmp);
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    EXPECT_FALSE(image::BmpCodec::Decode(file, im));
    // The claimed pixels would take 16,436 * 2 * 1,280 bytes, about 42 MB. That is below the
    // default cap, so the comparison with the file's length has to catch it.
    EXPECT_STREQ(im.LastError(), "Not enough image data");
}

TEST(BmpDecode, EscapeStopsOrAsksForDimensions) {
    const Bytes bytes = imagetest::WriteBmp(TrueColour(40, 24, 7, 5));
    RasterImage sizes(image::kFormatBmp);
    // An escape of -1 asks for the size alone: Decode succeeds and sets width and height, but the
    // image holds no pixels and so is not valid.
    sizes.SetEscape(-1);
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(image::BmpCodec::Decode(file, sizes));
    EXPECT_STREQ(sizes.LastError(), "output dimensions returned");
    EXPECT_EQ(sizes.Width(), 7);
    EXPECT_EQ(sizes.Height(), 5);
    EXPECT_FALSE(sizes.IsValid());

    RasterImage cancelled(image::kFormatBmp);
    cancelled.SetEscape(1);
    // The first Decode moved the read position, so the file has to go back to its start, or the
    // second would fail for want of a header instead of being cancelled.
    ASSERT_TRUE(file.Seek(0, 0));
    EXPECT_FALSE(image::BmpCodec::Decode(file, cancelled));
    EXPECT_STREQ(cancelled.LastError(), "Cancelled");
}

TEST(BmpEncode, RoundTripKeepsPixelsPaletteAndResolution) {
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        RasterImage im;
        ASSERT_NE(im.Create(bits, 11, 5), nullptr);
        const uint32_t colours = im.ColoursUsed();
        // ColoursUsed is 0 for the 24-bit image, which has no palette and takes the colour path in
        // the loop below.
        if (colours) {
            const auto palette = imagetest::TestPalette(colours);
            im.FillPalette(palette.data(), colours);
        }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) {
                if (colours) im.WritePixelIndex(uint8_t(Index(x, y, colours)), x, y);
                else im.WritePixelColour(x, y, Quad(Colour(x, y)));
            }
        im.SetHorizontalDpi(300);
        im.SetVerticalDpi(150);
        uint8_t* buffer = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(im.EncodeBuffer(buffer, size, image::kFormatBmp)) << im.LastError();
        // File header, info header, four bytes per palette entry, then the padded rows. At 24 bits
        // a row of 33 bytes becomes 36, so the file takes 54 + 5 * 36 = 234 bytes.
        EXPECT_EQ(size, 14 + 40 + uint64_t(colours) * 4 + im.ImageSize());
        EXPECT_EQ(buffer[0], 'B');
        RasterImage back;
        const bool decoded = back.DecodeBuffer(buffer, size);
        // The buffer is freed before the ASSERT, which would leave the test at once and leak it.
        std::free(buffer);
        ASSERT_TRUE(decoded) << back.LastError();
        ASSERT_EQ(back.BitsPerPixel(), bits);
        // The file stores pixels per metre, so 300 dpi becomes 11811 and comes back as 299.9994.
        // Cutting off the fraction instead of rounding would give 299.
        EXPECT_EQ(back.HorizontalDpi(), 300);
        EXPECT_EQ(back.VerticalDpi(), 150);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(Rgb(back.ReadPixelColour(x, y)), Rgb(im.ReadPixelColour(x, y)));
    }
}

TEST(BmpEncode, AFailedWriteIsAFailure) {
    RasterImage im;
    im.Create(24, 8, 8);
    // The image needs 54 bytes of headers and 8 rows of 24 bytes, 246 in all, so the headers fit
    // and the write fails among the pixels.
    uint8_t small[100];
    image::ImageMemoryFile file(small, sizeof(small));  // a caller's buffer never grows
    EXPECT_FALSE(im.Encode(file, image::kFormatBmp));
    EXPECT_STREQ(im.LastError(), "Can't write BMP file");
}

}  // namespace
