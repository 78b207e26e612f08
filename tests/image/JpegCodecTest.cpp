/*
 * Tests JPEG decoding and encoding mainly against libjpeg itself: a JpegSpec describes a file,
 * WriteJpeg makes it, the codec decodes it into a RasterImage, and ReferenceDecode decodes the
 * same bytes for comparison pixel by pixel. Variants change the frame size, cut the data or repeat
 * a scan to reach the refusals, where the error text and elapsed time count. The memory cap is set
 * through a global function, so a test that sets it puts it back to 0 before it ends. Encoder
 * tests go the other way, from a RasterImage to bytes that are inspected and decoded again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "CodecTestFiles.h"
#include "core/Allocation.h"
#include "image/Codecs.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"
#include "image/JpegCleaner.h"
#include "image/RasterImage.h"

namespace {

using codectest::Bytes;
using codectest::JpegSpec;
using image::RasterImage;

bool DecodeJpeg(const Bytes& bytes, RasterImage& im) {
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    return image::JpegCodec::Decode(file, im);
}

// The codec's pixels must be libjpeg's own decode of the same bytes (with
// the same settings).
void ExpectSameAsLibjpeg(const Bytes& bytes, const RasterImage& im,
                         const std::function<void(jpeg_decompress_struct&)>& configure = {}) {
    // configure has to match the options im was decoded with, or the two pictures differ by
    // design.
    const codectest::Decoded ref = codectest::ReferenceDecode(bytes, configure);
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_GT(ref.components, 0);
    ASSERT_EQ(im.Width(), ref.width);
    ASSERT_EQ(im.Height(), ref.height);
    // One component is expected as an 8-bit picture; three and four both become 24-bit colour.
    ASSERT_EQ(im.BitsPerPixel(), ref.components == 1 ? 8u : 24u);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* s = ref.samples.data() + (static_cast<size_t>(y) * ref.width + x) * ref.components;
            // The reference counts rows from the top and RasterImage from the bottom: with 23
            // rows, reference row 0 is compared with row 22.
            const image::RgbQuad got = im.ReadPixelColour(x, ref.height - 1 - y, false);
            uint8_t r = s[0], g = s[0], b = s[0];
            if (ref.components == 3) {
                g = s[1];
                b = s[2];
            } else if (ref.components == 4) {
                // CMYK samples are stored inverted, 255 meaning no ink, so each colour is scaled
                // by the black sample: 200 with 128 gives 25600 / 255 = 100, the division rounding
                // down.
                r = static_cast<uint8_t>(s[0] * s[3] / 255);
                g = static_cast<uint8_t>(s[1] * s[3] / 255);
                b = static_cast<uint8_t>(s[2] * s[3] / 255);
            }
            ASSERT_EQ(got.red, r) << x << "," << y;
            ASSERT_EQ(got.green, g) << x << "," << y;
            ASSERT_EQ(got.blue, b) << x << "," << y;
        }
}

TEST(JpegCodec, DecodesLikeLibjpegAcrossFileKinds) {
    struct Case {
        const char* name;
        JpegSpec spec;
    };
    auto make = [](auto change) {
        JpegSpec s;
        // Neither side is a multiple of 8, so the last blocks in each row and column are only
        // partly picture.
        s.width = 37;
        s.height = 23;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"baseline 4:2:0", make([](JpegSpec&) {})},
        {"baseline 4:4:4", make([](JpegSpec& s) { s.hSample = s.vSample = 1; })},
        {"progressive", make([](JpegSpec& s) { s.progressive = true; })},
        {"grey", make([](JpegSpec& s) { s.components = 1; })},
        {"Adobe CMYK", make([](JpegSpec& s) { s.components = 4; })},
        {"restart markers", make([](JpegSpec& s) { s.restartRows = 1; })},
        // More rows than the decoder's batch, ending in a short one.
        {"4:2:2 of 53 rows", make([](JpegSpec& s) {
             // hSample keeps its default, so this change alone turns 4:2:0 into 4:2:2.
             s.vSample = 1;
             s.height = 53;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = codectest::WriteJpeg(c.spec);
        RasterImage im(image::kFormatJpeg);
        ASSERT_TRUE(DecodeJpeg(bytes, im)) << im.LastError();
        EXPECT_EQ(im.Format(), image::kFormatJpeg);
        ExpectSameAsLibjpeg(bytes, im);
        if (c.spec.components == 1) {
            EXPECT_TRUE(im.HasGreyRampPalette());
        }
    }
}

TEST(JpegCodec, TruncatedFileDecodesWithTheMissingPartFilled) {
    JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    Bytes bytes = codectest::WriteJpeg(spec);
    bytes.resize(bytes.size() * 6 / 10);
    RasterImage im(image::kFormatJpeg);
    ASSERT_TRUE(DecodeJpeg(bytes, im)) << im.LastError();
    // libjpeg gets the same cut bytes, so the filled part has to match too, not just the rows that
    // arrived.
    ExpectSameAsLibjpeg(bytes, im);
}

TEST(JpegCodec, ScaleDecodesSmallerAndZeroMeansFullSize) {
    JpegSpec spec;
    spec.width = 64;
    spec.height = 32;
    const Bytes bytes = codectest::WriteJpeg(spec);
    // jpegScale is a divisor: 64 / 2 = 32 and 64 / 8 = 8, while 0 and 1 both leave the width at
    // 64.
    for (const auto& [scale, width] : {std::pair{0, 64}, std::pair{1, 64}, std::pair{2, 32}, std::pair{8, 8}}) {
        RasterImage im(image::kFormatJpeg);
        im.Info().jpegScale = static_cast<uint8_t>(scale);
        ASSERT_TRUE(DecodeJpeg(bytes, im));
        EXPECT_EQ(im.Width(), width) << scale;
    }
}

TEST(JpegCodec, DecodeAtLeastTakesTheSmallestEighthThatHoldsTheSize) {
    JpegSpec spec;
    spec.width = 64;
    spec.height = 32;
    const Bytes bytes = codectest::WriteJpeg(spec);
    struct Case {
        int32_t leastWidth, leastHeight, width, height;
    };
    // The sizes on offer are n eighths, 8n x 4n here. A least width of 33 needs n = 5, giving 40 x
    // 20, and so does a least height of 17, since 16 is too low. A zero beside a real bound asks
    // nothing of its side; two zeros, or a bound beyond the picture, give full size.
    for (const Case& c : {Case{8, 4, 8, 4}, Case{9, 4, 16, 8}, Case{8, 5, 16, 8}, Case{33, 1, 40, 20},
                          Case{0, 17, 40, 20}, Case{63, 32, 64, 32}, Case{500, 500, 64, 32}, Case{0, 0, 64, 32}}) {
        SCOPED_TRACE(testing::Message() << c.leastWidth << " x " << c.leastHeight);
        RasterImage im(image::kFormatJpeg);
        image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
        ASSERT_TRUE(image::JpegCodec::DecodeAtLeast(file, im, c.leastWidth, c.leastHeight)) << im.LastError();
        EXPECT_EQ(im.Width(), c.width);
        EXPECT_EQ(im.Height(), c.height);
        EXPECT_EQ(im.Format(), image::kFormatJpeg);
        EXPECT_EQ(im.HorizontalDpi(), 72);
    }
}

// An APP1 block with x and y resolution and a resolution unit.
Bytes ExifResolution(uint32_t numerator, uint32_t denominator, uint16_t unit) {
    codectest::ExifBuilder b(true);
    // Directory at 8 with three entries; the rationals follow it.
    const uint32_t rational = 8 + 2 + 3 * 12 + 4;
    // Resolution values are type 5, two 32-bit numbers, too long for an entry, so the entries hold
    // offsets: 8 + 2 + 36 + 4 = 50 for x and 58 for y. The unit is a short and sits in its entry.
    b.Directory({{0x011A, 5, 1, rational}, {0x011B, 5, 1, rational + 8}, {0x0128, 3, 1, unit}});
    b.Rational(numerator, denominator);
    b.Rational(numerator, denominator);
    return b.Block();
}

// The size the cleaner writes for the file (its own, when cleaning fails).
uint64_t TranscodedSize(const Bytes& bytes) {
    image::ImageMemoryFile input(const_cast<uint8_t*>(bytes.data()), bytes.size());
    image::ImageMemoryFile output;
    // The output is opened first, and TranscodeJpeg reports success with 0. On a failure the file
    // would stay as it is, hence its own size.
    if (!output.Open() || image::TranscodeJpeg(&input, &output) != 0) return bytes.size();
    return static_cast<uint64_t>(output.Size());
}

// Decodes at full size (least size 0 x 0) while the floor is counted. The default limit is far
// above any real file, so counting runs to the end. A failed decode is reported with EXPECT, since
// ASSERT cannot be used in a function that returns a value.
image::JpegCleanFloor DecodeWithFloor(const Bytes& bytes, RasterImage& im, uint64_t limit = UINT64_MAX / 16) {
    image::JpegCleanFloor floor;
    floor.limit = limit;
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(image::JpegCodec::DecodeAtLeast(file, im, 0, 0, &floor)) << im.LastError();
    return floor;
}

// The floor never passes what the cleaner writes, whatever the file's kind,
// and on a grainy photograph it comes close enough to rule the clean out of
// a budget far below it; the pixels are the plain decode's.
TEST(JpegCodec, TheCleanFloorLiesUnderTheCleanedSize) {
    struct Case {
        const char* name;
        JpegSpec spec;
        // 0.5 asks the floor to reach at least half the cleaned size; 0 drops that demand and
        // leaves just the upper bound, for pictures with little data to count.
        double leastShare;  // of the cleaned size
    };
    auto make = [](auto change) {
        JpegSpec s;
        s.width = 301;
        s.height = 203;
        s.noise = 20;
        s.quality = 92;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"baseline 4:2:0", make([](JpegSpec&) {}), 0.5},
        {"baseline 4:4:4", make([](JpegSpec& s) { s.hSample = s.vSample = 1; }), 0.5},
        {"progressive", make([](JpegSpec& s) { s.progressive = true; }), 0.5},
        {"progressive, optimised", make([](JpegSpec& s) { s.progressive = s.optimise = true; }), 0.5},
        {"grey", make([](JpegSpec& s) { s.components = 1; }), 0.5},
        {"Adobe CMYK", make([](JpegSpec& s) { s.components = 4; }), 0.5},
        {"restart markers", make([](JpegSpec& s) { s.restartRows = 1; }), 0.5},
        {"smooth, low quality", make([](JpegSpec& s) { s.noise = 0; s.quality = 20; }), 0},
        {"smooth, progressive", make([](JpegSpec& s) { s.noise = 0; s.progressive = true; }), 0},
        {"one pixel", make([](JpegSpec& s) { s.width = s.height = 1; }), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = codectest::WriteJpeg(c.spec);
        RasterImage im(image::kFormatJpeg);
        const image::JpegCleanFloor floor = DecodeWithFloor(bytes, im);
        ExpectSameAsLibjpeg(bytes, im);
        EXPECT_TRUE(floor.known);
        const uint64_t cleaned = TranscodedSize(bytes);
        // The side that matters for a budget: a floor above the real size would rule out a clean
        // that fits.
        EXPECT_LE(floor.bytes, cleaned);
        EXPECT_GE(double(floor.bytes), c.leastShare * double(cleaned)) << floor.bytes << " of " << cleaned;
    }
}

// No floor where the decoded coefficients may not be the ones the cleaner
// writes: a progressive file without its later scans (the decoder smooths
// the gaps), a file cut short (a warning); and counting stops past the limit.
TEST(JpegCodec, TheCleanFloorIsUnknownForIncompleteDataAndStopsPastItsLimit) {
    JpegSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.noise = 20;
    spec.progressive = true;
    const Bytes whole = codectest::WriteJpeg(spec);
    // Both inputs still decode, as DecodeWithFloor expects; what they lose is the right to a
    // floor.
    for (const auto& [name, bytes] : {std::pair{"two scans kept", codectest::KeepScans(whole, 2)},
                                      std::pair{"cut short", Bytes(whole.begin(), whole.begin() + whole.size() * 7 / 10)}}) {
        SCOPED_TRACE(name);
        RasterImage im(image::kFormatJpeg);
        EXPECT_FALSE(DecodeWithFloor(bytes, im).known);
        EXPECT_EQ(im.Width(), 160);
    }
    RasterImage im(image::kFormatJpeg);
    const image::JpegCleanFloor full = DecodeWithFloor(whole, im);
    ASSERT_TRUE(full.known);
    // Makes sure there is more to count than the limit of 1,000 below, so that the limited count
    // really stops early.
    ASSERT_GT(full.bytes, 2000u);
    const image::JpegCleanFloor limited = DecodeWithFloor(whole, im, 1000);
    EXPECT_TRUE(limited.known);
    EXPECT_GT(limited.bytes, 1000u);
    // One block can overshoot the limit by 64 x 17 = 1,088 bits, 136 bytes, so 200 leaves some
    // room while still showing that counting stopped.
    EXPECT_LT(limited.bytes, 1000u + 200u) << "a block holds at most 64 x 17 bits";
}

TEST(JpegCodec, ResolutionComesFromExifElseJfif) {
    struct Case {
        const char* name;
        int densityUnit;
        int density;
        Bytes exif;
        int dpi;
    };
    // The bit pattern of a quiet NaN. Type 11 is a 32-bit float, so the value sits in the entry
    // itself; the double of hugeBlock (type 12) needs 8 bytes and is reached through an offset.
    const uint32_t nanBits = 0x7FC00000;
    codectest::ExifBuilder nanBlock(false);
    nanBlock.Directory({{0x011A, 11, 1, nanBits}, {0x011B, 11, 1, nanBits}, {0x0128, 3, 1, 2}});
    codectest::ExifBuilder hugeBlock(false);
    const uint32_t hugeAt = 8 + 2 + 3 * 12 + 4;
    hugeBlock.Directory({{0x011A, 12, 1, hugeAt}, {0x011B, 12, 1, hugeAt}, {0x0128, 3, 1, 2}});
    const double huge = 1e30;
    Bytes hugeBytes(8);
    std::memcpy(hugeBytes.data(), &huge, 8);  // little-endian host, "II" block
    hugeBlock.Data(hugeBytes);
    // Usable Exif values win over JFIF; NaN, 1e30, a zero denominator or a unit of 9 fall back to
    // it, and 96 is what remains when neither gives a resolution. Centimetre values are multiplied
    // by 2.54: 118 gives 299.7, so 300, and 28.35 gives 72.009, so 72.
    const Case cases[] = {
        {"JFIF dots per centimetre", 2, 118, {}, 300},
        {"JFIF dots per inch", 1, 150, {}, 150},
        // Unit 0 is an aspect ratio, not a resolution; a file without any
        // JFIF marker reads the same way.
        {"JFIF aspect ratio only", 0, 1, {}, 96},
        {"JFIF aspect ratio 2:2", 0, 2, {}, 96},
        {"JFIF unknown unit", 7, 150, {}, 96},
        {"no JFIF marker", -1, 0, {}, 96},
        {"Exif 72 per inch over an aspect ratio", 0, 1, ExifResolution(72, 1, 2), 72},
        {"Exif 72 per inch", 1, 150, ExifResolution(72, 1, 2), 72},
        {"Exif 28.35 per centimetre", 1, 150, ExifResolution(2835, 100, 3), 72},
        {"Exif without a unit factor", 1, 150, ExifResolution(72, 1, 9), 150},
        {"Exif NaN resolution", 1, 150, nanBlock.Block(), 150},
        {"Exif 1e30 resolution", 2, 118, hugeBlock.Block(), 300},
        {"Exif zero denominator", 1, 150, ExifResolution(72, 0, 2), 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegSpec spec;
        // -1 in the table stands for no JFIF marker; max keeps it out of the spec's unit.
        spec.jfif = c.densityUnit >= 0;
        spec.densityUnit = std::max(c.densityUnit, 0);
        spec.xDensity = spec.yDensity = c.density;
        spec.app1 = c.exif;
        RasterImage im(image::kFormatJpeg);
        ASSERT_TRUE(DecodeJpeg(codectest::WriteJpeg(spec), im)) << im.LastError();
        EXPECT_EQ(im.HorizontalDpi(), c.dpi);
        EXPECT_EQ(im.VerticalDpi(), c.dpi);
    }
}

TEST(JpegCodec, HostileFilesFailQuicklyWithAText) {
    // Empty, garbage, a bitmap's magic, and a frame header claiming
    // 65,500 x 65,500 pixels.
    const Bytes huge = codectest::WithFrameSize(codectest::WriteJpeg(JpegSpec{}), 65500, 65500);
    const Bytes inputs[] = {{}, {0x12, 0x34, 0x56}, {'B', 'M', 0, 0, 0, 0}, {0xFF, 0xD8}, huge};
    for (const Bytes& bytes : inputs) {
        const auto start = std::chrono::steady_clock::now();
        RasterImage im(image::kFormatJpeg);
        image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
        EXPECT_FALSE(image::JpegCodec::Decode(file, im));
        EXPECT_STRNE(im.LastError(), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

// Escape -1 gives the size a decode would give, whatever it claims, and
// allocates nothing; a decode refuses a picture beyond the decode budget
// before allocating it, and a file of several scans by its full size even
// when it is decoded at a small scale (its coefficients are all kept).
TEST(JpegCodec, SizeOnlyAndTheDecodeBudget) {
    JpegSpec spec;
    spec.components = 1;
    const Bytes huge = codectest::WithFrameSize(codectest::WriteJpeg(spec), 20000, 20000);
    for (const auto& [scale, side] : {std::pair{0, 20000}, std::pair{8, 2500}}) {
        RasterImage sizes(image::kFormatJpeg);
        sizes.SetEscape(-1);
        sizes.Info().jpegScale = static_cast<uint8_t>(scale);
        // Stays in force to the end of the loop body, so the decode below runs under it; the
        // picture is set up before.
        core::ScopedAllocationFailure noAllocation;
        ASSERT_TRUE(DecodeJpeg(huge, sizes)) << sizes.LastError();
        EXPECT_EQ(sizes.Width(), side);
        EXPECT_EQ(sizes.Height(), side);
        // The call succeeds and gives the size, yet there are no pixels: IsValid is false and
        // LastError holds a notice, not a failure.
        EXPECT_FALSE(sizes.IsValid());
        EXPECT_STREQ(sizes.LastError(), "output dimensions returned");
    }
    {
        RasterImage im(image::kFormatJpeg);
        core::ScopedAllocationFailure noAllocation;
        // 8 bits a pixel make 400 MB. The budget text, not one about a failed allocation, shows
        // that the refusal came first.
        EXPECT_FALSE(DecodeJpeg(huge, im));
        EXPECT_STREQ(im.LastError(), "RASTERIMAGE_MAX_MEMORY exceeded");
    }
    spec.progressive = true;
    const Bytes hugeProgressive = codectest::WithFrameSize(codectest::WriteJpeg(spec), 20000, 20000);
    image::SetImageMemoryCap(uint64_t{64} << 20);
    RasterImage small(image::kFormatJpeg);
    image::ImageMemoryFile file(const_cast<uint8_t*>(hugeProgressive.data()), hugeProgressive.size());
    // At one eighth the picture is 2,500 x 2,500, about 6 MB, which would fit the 64 MiB cap. The
    // full-size coefficients, 400 million of 2 bytes, do not, so the refusal has to rest on them.
    EXPECT_FALSE(image::JpegCodec::DecodeAtLeast(file, small, 100, 100));
    // Removed before the checks that follow, so the cap does not reach other tests; a fatal ASSERT
    // between the two calls would return early and leave it set.
    image::SetImageMemoryCap(0);
    EXPECT_STREQ(small.LastError(), "RASTERIMAGE_MAX_MEMORY exceeded");
    // Through every decoder: the size comes from the JPEG one.
    RasterImage any;
    any.SetEscape(-1);
    ASSERT_TRUE(any.DecodeBuffer(huge.data(), huge.size()));
    EXPECT_EQ(any.Format(), image::kFormatJpeg);
    EXPECT_EQ(any.Width(), 20000);
}

// Each decoder option lands on libjpeg's own setting: the picture is
// libjpeg's decode with that setting, and differs from the default one.
TEST(JpegCodec, DecoderOptionsAreLibjpegsSettings) {
    JpegSpec spec;
    spec.width = 61;
    spec.height = 37;
    const Bytes colour = codectest::WriteJpeg(spec);
    spec.progressive = true;
    spec.width = 64;
    spec.height = 64;
    Bytes firstScans = codectest::WriteJpeg(spec);
    // Cut before the third scan: the AC coefficients are missing, which
    // block smoothing fills in.
    for (size_t i = 2, seen = 0; i + 1 < firstScans.size(); ++i)
        if (firstScans[i] == 0xFF && firstScans[i + 1] == 0xDA && ++seen == 3) {
            // 0xFF 0xDA starts a scan and cannot occur inside coded data, so the third match is
            // the third scan's header; everything from there on goes, the end marker too.
            firstScans.resize(i);
            break;
        }
    struct Case {
        const char* name;
        const Bytes* bytes;
        uint32_t options;
        std::function<void(jpeg_decompress_struct&)> configure;
    };
    const Case cases[] = {
        {"grey output", &colour, image::kJpegGreyOutput,
         [](jpeg_decompress_struct& c) { c.out_color_space = JCS_GRAYSCALE; }},
        {"fast integer DCT", &colour, image::kJpegFastDct, [](jpeg_decompress_struct& c) { c.dct_method = JDCT_IFAST; }},
        {"floating point DCT", &colour, image::kJpegFloatDct,
         [](jpeg_decompress_struct& c) { c.dct_method = JDCT_FLOAT; }},
        {"plain upsampling", &colour, image::kJpegPlainUpsampling,
         [](jpeg_decompress_struct& c) { c.do_fancy_upsampling = FALSE; }},
        {"no block smoothing", &firstScans, image::kJpegNoBlockSmoothing,
         [](jpeg_decompress_struct& c) { c.do_block_smoothing = FALSE; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default decode, needed to show that the option has an effect: an ignored option
        // would match it.
        RasterImage plain(image::kFormatJpeg);
        ASSERT_TRUE(DecodeJpeg(*c.bytes, plain));
        RasterImage im(image::kFormatJpeg);
        im.Info().codecOptions = c.options;
        ASSERT_TRUE(DecodeJpeg(*c.bytes, im)) << im.LastError();
        ExpectSameAsLibjpeg(*c.bytes, im, c.configure);
        // Grey output already differs by its 8 bits a pixel, and then the loops below are skipped;
        // the other options need one pixel of another colour.
        bool differs = im.BitsPerPixel() != plain.BitsPerPixel();
        for (int32_t y = 0; y < im.Height() && !differs; ++y)
            for (int32_t x = 0; x < im.Width() && !differs; ++x)
                differs = !image::SameRgb(im.ReadPixelColour(x, y), plain.ReadPixelColour(x, y));
        EXPECT_TRUE(differs);
    }
}

// Colour quantization: an 8-bit picture through libjpeg's colour map, close
// to the full-colour decode.
TEST(JpegCodec, QuantizedDecodeUsesLibjpegsColourMap) {
    JpegSpec spec;
    spec.width = 48;
    spec.height = 40;
    const Bytes bytes = codectest::WriteJpeg(spec);
    RasterImage full(image::kFormatJpeg);
    ASSERT_TRUE(DecodeJpeg(bytes, full));
    RasterImage im(image::kFormatJpeg);
    im.Info().codecOptions = image::kJpegQuantizeColours;
    ASSERT_TRUE(DecodeJpeg(bytes, im)) << im.LastError();
    ASSERT_EQ(im.BitsPerPixel(), 8u);
    EXPECT_FALSE(im.HasGreyRampPalette());
    std::vector<bool> used(256);
    for (int32_t y = 0; y < im.Height(); ++y)
        for (int32_t x = 0; x < im.Width(); ++x) {
            used[im.ReadPixelIndex(x, y)] = true;
            // Each channel may be off by up to 40, as a map of 256 colours at most cannot hold all
            // the exact ones.
            const image::RgbQuad got = im.ReadPixelColour(x, y), want = full.ReadPixelColour(x, y);
            ASSERT_NEAR(got.red, want.red, 40) << x << "," << y;
            ASSERT_NEAR(got.green, want.green, 40) << x << "," << y;
            ASSERT_NEAR(got.blue, want.blue, 40) << x << "," << y;
        }
    // More than 32 of the 256 indices must occur, so a map of a few coarse colours does not pass.
    EXPECT_GT(std::count(used.begin(), used.end(), true), 32);
}

TEST(JpegCodec, AFileOfTooManyScansFails) {
    JpegSpec spec;
    spec.progressive = true;
    const Bytes base = codectest::WriteJpeg(spec);
    {
        RasterImage im(image::kFormatJpeg);
        // A repeat count of 400 still decodes and 600 fails, which places the scan limit between
        // the two.
        EXPECT_TRUE(DecodeJpeg(codectest::RepeatLastScan(base, 400), im)) << im.LastError();
    }
    const auto start = std::chrono::steady_clock::now();
    RasterImage im(image::kFormatJpeg);
    EXPECT_FALSE(DecodeJpeg(codectest::RepeatLastScan(base, 600), im));
    EXPECT_NE(std::string(im.LastError()).find("scans"), std::string::npos) << im.LastError();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(JpegCodec, ProgressiveBuffersStayUnderTheMemoryCap) {
    // A grey progressive header of 7,000 x 7,000: the bitmap (49 MB) fits a
    // 64 MiB cap, the coefficient buffers (98 MB) do not.
    JpegSpec spec;
    spec.components = 1;
    spec.progressive = true;
    const Bytes bytes = codectest::WithFrameSize(codectest::WriteJpeg(spec), 7000, 7000);
    image::SetImageMemoryCap(uint64_t{64} << 20);
    const auto start = std::chrono::steady_clock::now();
    RasterImage im(image::kFormatJpeg);
    EXPECT_FALSE(DecodeJpeg(bytes, im));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    image::SetImageMemoryCap(0);
    const std::string text = im.LastError();
    // Either text will do: the refusal can come from a memory check or from libjpeg's memory
    // manager, which turns to a backing store once its limit is reached.
    EXPECT_TRUE(text.find("memory") != std::string::npos || text.find("Backing store") != std::string::npos) << text;
}

// Copies the encoder's buffer into out and releases it. EncodeBuffer hands over memory that the
// caller has to free with std::free; after a failure out keeps its old content.
bool EncodeJpeg(RasterImage& im, Bytes& out) {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    if (!im.EncodeBuffer(buffer, size, image::kFormatJpeg)) return false;
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

// The JFIF marker the encoder writes: a known resolution in dots per inch;
// none known (0, as a PNG without pHYs gives) only square pixels, since a
// zero density is not a valid JFIF value.
TEST(JpegEncoder, WritesTheResolutionOnlyWhenItIsKnown) {
    struct Case {
        int32_t xDpi, yDpi;
        int unit, xDensity, yDensity, decodedDpi;
    };
    // One unknown axis is enough to drop both, hence unit 0 with 1:1 for 0 x 72. JFIF densities
    // are 16-bit, so 100000 is written as 65535.
    const Case cases[] = {
        {300, 150, 1, 300, 150, -1},
        {0, 0, 0, 1, 1, 96},
        {0, 72, 0, 1, 1, 96},
        {100000, 72, 1, 65535, 72, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xDpi) + " x " + std::to_string(c.yDpi));
        RasterImage im(8, 8, 24);
        im.SetHorizontalDpi(c.xDpi);
        im.SetVerticalDpi(c.yDpi);
        Bytes bytes;
        ASSERT_TRUE(EncodeJpeg(im, bytes)) << im.LastError();
        // SOI, then APP0: length, "JFIF" NUL, version, unit, densities.
        ASSERT_GE(bytes.size(), 18u);
        // The explicit length keeps the NUL in the expected string. Counting from the start, 2
        // bytes of SOI, 2 of marker and 2 of length put the name at 6; the version at 11 and 12
        // puts the unit at 13.
        ASSERT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 11), std::string("JFIF\0", 5));
        EXPECT_EQ(bytes[13], c.unit);
        // Marker fields are big-endian: 300 is stored as 1, 44.
        EXPECT_EQ(bytes[14] << 8 | bytes[15], c.xDensity);
        EXPECT_EQ(bytes[16] << 8 | bytes[17], c.yDensity);
        if (c.decodedDpi >= 0) {
            RasterImage back(image::kFormatJpeg);
            ASSERT_TRUE(DecodeJpeg(bytes, back));
            EXPECT_EQ(back.HorizontalDpi(), c.decodedDpi);
            EXPECT_EQ(back.VerticalDpi(), c.decodedDpi);
        }
    }
}

// The encoder's options: one grey component from a colour picture,
// baseline tables at a low quality (which otherwise need 16-bit tables and an
// extended frame), and input smoothing.
TEST(JpegEncoder, OptionsGiveGreyBaselineAndSmoothing) {
    RasterImage im(24, 64, 48, image::kFormatJpeg);
    for (int32_t y = 0; y < im.Height(); ++y)
        for (int32_t x = 0; x < im.Width(); ++x)
            im.WritePixelColour(x, y, image::RgbQuad{uint8_t(x * 4), uint8_t((x * y) % 251), uint8_t(((x ^ y) & 1) * 255), 0});
    // Each call sets both options and quality on the shared picture, so results do not depend on
    // the order of calls.
    auto encode = [&](uint32_t options, uint8_t quality) {
        im.Info().codecOptions = options;
        im.Info().jpegQuality = quality;
        uint8_t* buffer = nullptr;
        uint64_t size = 0;
        EXPECT_TRUE(im.EncodeBuffer(buffer, size, image::kFormatJpeg)) << im.LastError();
        Bytes out(buffer, buffer + size);
        std::free(buffer);
        return out;
    };
    EXPECT_EQ(codectest::JpegComponents(encode(0, 80)), 3);
    EXPECT_EQ(codectest::JpegComponents(encode(image::kJpegGreyOutput, 80)), 1);

    auto hasMarker = [](const Bytes& b, uint8_t marker) {
        for (size_t i = 0; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == marker) return true;
        return false;
    };
    // At quality 5 libjpeg scales its standard tables by 5000 / 5 = 1000 percent: an entry of 99
    // becomes 990, too large for 8 bits, and the frame is marked extended (0xC1). Forcing baseline
    // caps entries at 255 and keeps 0xC0.
    const Bytes extended = encode(0, 5);
    EXPECT_TRUE(hasMarker(extended, 0xC1));
    const Bytes baseline = encode(image::kJpegForceBaseline, 5);
    EXPECT_TRUE(hasMarker(baseline, 0xC0));
    EXPECT_FALSE(hasMarker(baseline, 0xC1));

    // Smoothing evens out the checkerboard in blue: less change between
    // neighbours once decoded.
    auto roughness = [](const Bytes& bytes) {
        const codectest::Decoded d = codectest::ReferenceDecode(bytes);
        uint64_t sum = 0;
        for (size_t i = 3; i < d.samples.size(); i += 3)
            sum += uint64_t(std::abs(int(d.samples[i + 2]) - int(d.samples[i - 1])));
        return sum;
    };
    EXPECT_LT(roughness(encode(100u << image::kJpegSmoothingShift, 90)), roughness(encode(0, 90)) * 9 / 10);
}

TEST(JpegEncoder, WritesColourAndGreyRampImagesAndRefusesColourPalettes) {
    RasterImage colour(40, 30, 24);
    // The ramps change slowly and stay inside a byte, 39 * 6 = 234 and 29 * 8 = 232 at most, which
    // keeps JPEG losses small enough for the bound of 12 below.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            colour.WritePixelColour(x, y, image::RgbQuad{uint8_t(x * 6), uint8_t(y * 8), 200, 0});
    colour.SetHorizontalDpi(300);
    colour.SetVerticalDpi(150);
    colour.Info().jpegQuality = 95;
    Bytes bytes;
    ASSERT_TRUE(EncodeJpeg(colour, bytes)) << colour.LastError();
    EXPECT_EQ(codectest::JpegComponents(bytes), 3);
    RasterImage back(image::kFormatJpeg);
    ASSERT_TRUE(DecodeJpeg(bytes, back));
    EXPECT_EQ(back.HorizontalDpi(), 300);
    EXPECT_EQ(back.VerticalDpi(), 150);
    int worst = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const image::RgbQuad a = colour.ReadPixelColour(x, y), b = back.ReadPixelColour(x, y);
            worst = std::max({worst, std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
        }
    EXPECT_LE(worst, 12);

    // Grey ramps of 8 and 4 bits are written as one grey component.
    for (uint32_t bits : {8u, 4u}) {
        SCOPED_TRACE(bits);
        RasterImage grey(33, 9, bits);
        grey.SetGreyRamp();
        const uint32_t colours = grey.ColoursUsed();
        // Makes index and grey level the same number, so for 4 bits the ramp runs 0 to 15 and a
        // decoded pixel can be compared with its index directly: x = 3 gives 21 % 16 = 5.
        for (uint32_t i = 0; i < colours; ++i) grey.WritePaletteEntry(i, uint8_t(i), uint8_t(i), uint8_t(i));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 33; ++x) grey.WritePixelIndex(static_cast<uint8_t>((x * 7) % colours), x, y);
        ASSERT_TRUE(grey.HasGreyRampPalette());
        ASSERT_TRUE(EncodeJpeg(grey, bytes)) << grey.LastError();
        EXPECT_EQ(codectest::JpegComponents(bytes), 1);
        RasterImage greyBack(image::kFormatJpeg);
        ASSERT_TRUE(DecodeJpeg(bytes, greyBack));
        ASSERT_EQ(greyBack.BitsPerPixel(), 8u);
        for (int x = 0; x < 33; ++x)
            EXPECT_NEAR(greyBack.ReadPixelColour(x, 4).red, static_cast<int>((x * 7) % colours), 3) << x;
    }

    RasterImage palette(8, 8, 8);
    // With a coloured entry the palette is no grey ramp, and the encoder refuses it.
    palette.WritePaletteEntry(1, 200, 10, 10);
    EXPECT_FALSE(EncodeJpeg(palette, bytes));
    EXPECT_STREQ(palette.LastError(), "JPEG can save only RGB or GreyScale images");
    RasterImage empty;
    EXPECT_FALSE(EncodeJpeg(empty, bytes));
}

TEST(ImageDecode, TriesEveryCodecFromOnePosition) {
    JpegSpec spec;
    const Bytes jpeg = codectest::WriteJpeg(spec);
    codectest::PngSpec png;
    png.sample = [](int x, int y, int c) { return uint32_t(x + y + c); };
    const Bytes pngBytes = codectest::WritePng(png);
    // Bitmap, icon and GIF files written by the library itself.
    RasterImage picture(12, 10, 8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) picture.WritePixelIndex(static_cast<uint8_t>(x + y), x, y);
    auto written = [&picture](uint32_t format) {
        uint8_t* buffer = nullptr;
        uint64_t size = 0;
        EXPECT_TRUE(picture.EncodeBuffer(buffer, size, format)) << picture.LastError();
        Bytes out(buffer, buffer + size);
        std::free(buffer);
        return out;
    };
    const std::pair<Bytes, image::ImageFormat> files[] = {
        {jpeg, image::kFormatJpeg},
        {pngBytes, image::kFormatPng},
        {written(image::kFormatBmp), image::kFormatBmp},
        {written(image::kFormatIco), image::kFormatIco},
        {written(image::kFormatGif), image::kFormatGif},
    };
    for (const auto& [bytes, format] : files) {
        // A prefix before the file: decoding starts at the file's position.
        Bytes withPrefix = {1, 2, 3};
        withPrefix.insert(withPrefix.end(), bytes.begin(), bytes.end());
        image::ImageMemoryFile file(withPrefix.data(), withPrefix.size());
        ASSERT_TRUE(file.Seek(3, 0));
        RasterImage im;
        // No format is set, so codecs are tried in turn; one that fails must put the file back at
        // 3, or the next would start reading in the wrong place.
        ASSERT_TRUE(im.Decode(file)) << im.LastError();
        EXPECT_EQ(im.Format(), format);
    }
    RasterImage im;
    // Begins like a PNG signature but departs from it after the letters, so no codec may accept
    // it.
    const uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(im.DecodeBuffer(garbage, sizeof garbage));
}

}  // namespace
