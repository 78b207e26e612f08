/*
 * Runs PNG files held in memory through the image library's decoder and encoder, and checks
 * pixels, transparency, resolution, error texts and memory use. Decoder tests describe a picture
 * in a PngSpec, let codectest::WritePng turn it into bytes and decode those with DecodePng; one
 * sample formula gives both the file's contents and the expected colours, so no reference pictures
 * are needed. Encoder tests go out through EncodePng and back through DecodePng, so a failure
 * there can come from either direction. PngSpec counts rows from the top while RasterImage counts
 * them from the bottom. The chunk length test runs only under the address sanitizer, whose hooks
 * report allocation sizes through two shared atomics.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "CodecTestFiles.h"
#include "core/Allocation.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/ImageFitting.h"
#include "image/RasterImage.h"

#if defined(__SANITIZE_ADDRESS__)
#define QP_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The two
// conditions stay nested because a preprocessor without __has_feature could not parse the call,
// even behind a defined() on the same line.
#define QP_ALLOCATION_HOOKS 1
#endif
#endif
#ifdef QP_ALLOCATION_HOOKS
#include <atomic>
#include <cstddef>

// The address sanitizer's own entry point (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

using codectest::Bytes;
using codectest::PngSpec;
using image::RasterImage;

// The memory file takes a non-const pointer, hence the cast. The file object lives only for this
// call; on failure the reason is read from im.LastError(), so callers keep the image and print it.
bool DecodePng(const Bytes& bytes, RasterImage& im) {
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    return image::PngCodec::Decode(file, im);
}

// The channel c counts in file order: 0 red or grey, 1 green (or alpha after grey), 2 blue, 3
// alpha. The mask wraps the sum to a byte, so neighbouring pixels and channels differ without a
// table: (2, 1, 3) gives 74 + 11 + 150 = 235.
uint32_t Sample8(int x, int y, int c) { return static_cast<uint32_t>((x * 37 + y * 11 + c * 50) & 0xFF); }
// 16-bit samples whose high byte is Sample8 and whose low byte varies.
uint32_t Sample16(int x, int y, int c) { return Sample8(x, y, c) << 8 | static_cast<uint32_t>((x * 3 + c) & 0xFF); }

// Adding 127 before dividing rounds to the nearest value. Grey 100 with alpha 128 over 192 is
// (12800 + 24384 + 127) / 255 = 146. Alpha 255 returns the value itself and alpha 0 the
// background.
int Composite(int value, int alpha, int background) { return (value * alpha + background * (255 - alpha) + 127) / 255; }

// The cases fill this with braces in member order: bits, alphaPlane, colour, tolerance. Reordering
// the members would change the meaning of those lists.
struct Expect {
    uint32_t bits;
    bool alphaPlane = false;
    // Expected red, green, blue (and alpha when there is a plane) at (x, y)
    // counted from the top.
    std::function<image::RgbQuad(int x, int y)> colour;
    // Largest difference allowed per colour channel. It stays 0 where samples are copied or scaled
    // exactly, and is 1 or 2 where alpha is composited, since the decoder's rounding need not
    // match Composite to the last unit.
    int tolerance = 0;
};

// The alpha goes into the reserved byte, which ExpectPixels looks at only when the case expects an
// alpha plane.
image::RgbQuad Grey(int v, int a = 0) { return image::RgbQuad{uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)}; }

// A failing ASSERT leaves this function but not the calling test, so the remaining cases still
// run. Size, depth and alpha plane are checked first, because the pixel loop relies on them for
// its coordinates and for GetAlpha.
void ExpectPixels(const RasterImage& im, const PngSpec& spec, const Expect& e) {
    ASSERT_EQ(im.Width(), spec.width);
    ASSERT_EQ(im.Height(), spec.height);
    ASSERT_EQ(im.BitsPerPixel(), e.bits);
    ASSERT_EQ(im.HasAlphaPlane(), e.alphaPlane);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            const image::RgbQuad want = e.colour(x, y);
            // Turns the row round: y counts from the top as in the file, the image from the
            // bottom. In a picture 7 rows high, file row 0 is image row 6.
            const image::RgbQuad got = im.ReadPixelColour(x, spec.height - 1 - y, false);
            ASSERT_NEAR(got.red, want.red, e.tolerance) << x << "," << y;
            ASSERT_NEAR(got.green, want.green, e.tolerance) << x << "," << y;
            ASSERT_NEAR(got.blue, want.blue, e.tolerance) << x << "," << y;
            if (e.alphaPlane) {
                // Alpha must match exactly even in a case with a colour tolerance, because it is
                // stored and not computed.
                ASSERT_EQ(im.GetAlpha(x, spec.height - 1 - y), want.reserved) << x << "," << y;
            }
        }
}

// Red and blue wrap past 255, but green falls by 9 per entry and stays distinct for the sizes of
// up to 16 used here, so a wrong index shows up as a wrong colour. Entry 4 is red 165, green 219,
// blue 16.
std::vector<png_color> Palette(int n) {
    std::vector<png_color> p;
    for (int i = 0; i < n; ++i) p.push_back(png_color{uint8_t(i * 40 + 5), uint8_t(255 - i * 9), uint8_t(i * i)});
    return p;
}

TEST(PngCodec, DecodesEveryColourTypeAndDepth) {
    struct Case {
        const char* name;
        PngSpec spec;
        Expect expect;
    };
    std::vector<Case> cases;
    auto spec = [](int type, int depth, std::function<uint32_t(int, int, int)> sample) {
        PngSpec s;
        s.colourType = type;
        s.depth = depth;
        s.sample = std::move(sample);
        return s;
    };
    // Grey samples run through the whole range of the depth and are expected stretched to 0..255:
    // at depth 4 a sample of 5 becomes 5 * 255 / 15 = 85. Depth 2 is expected in a 4-bit image,
    // the other depths keep their own.
    for (int depth : {1, 2, 4, 8}) {
        const int max = (1 << depth) - 1;
        auto sample = [max](int x, int y, int) { return static_cast<uint32_t>((x + 2 * y) % (max + 1)); };
        cases.push_back({"grey", spec(PNG_COLOR_TYPE_GRAY, depth, sample),
                         {depth == 2 ? 4u : uint32_t(depth), false,
                          [sample, max](int x, int y) { return Grey(int(sample(x, y, 0)) * 255 / max); }}});
        // At depth 8 the palette has 16 entries, not 256; the samples are taken modulo its size,
        // so no index points past the end.
        const auto palette = Palette(1 << std::min(depth, 4));
        // The lambdas hold the palette by value. They are called in the loop at the end of the
        // test, when this iteration's palette no longer exists.
        PngSpec p = spec(PNG_COLOR_TYPE_PALETTE, depth, [palette](int x, int y, int) {
            return static_cast<uint32_t>((x + 3 * y) % palette.size());
        });
        p.palette = palette;
        cases.push_back({"palette", p,
                         {depth == 2 ? 4u : uint32_t(depth), false, [palette](int x, int y) {
                              const png_color c = palette[(x + 3 * y) % palette.size()];
                              return image::RgbQuad{c.blue, c.green, c.red, 0};
                          }}});
    }
    // Only the high byte of a 16-bit sample is expected to remain: pixel (1, 0) holds 0x2503 and
    // must come out as 0x25, which is 37.
    cases.push_back({"grey 16", spec(PNG_COLOR_TYPE_GRAY, 16, Sample16),
                     {8, false, [](int x, int y) { return Grey(int(Sample8(x, y, 0))); }}});
    for (int depth : {8, 16}) {
        cases.push_back({"RGB", spec(PNG_COLOR_TYPE_RGB, depth, depth == 8 ? Sample8 : Sample16),
                         {24, false, [](int x, int y) {
                              return image::RgbQuad{uint8_t(Sample8(x, y, 2)), uint8_t(Sample8(x, y, 1)),
                                                    uint8_t(Sample8(x, y, 0)), 0};
                          }}});
    }
    // 32-bit pixels keep their alpha in a plane.
    cases.push_back({"RGBA 8", spec(PNG_COLOR_TYPE_RGB_ALPHA, 8, Sample8), {24, true, [](int x, int y) {
                         return image::RgbQuad{uint8_t(Sample8(x, y, 2)), uint8_t(Sample8(x, y, 1)),
                                               uint8_t(Sample8(x, y, 0)), uint8_t(Sample8(x, y, 3))};
                     }}});
    // Two channels of 16 bits also make 32 bits per pixel, so this case keeps its plane like RGBA
    // 8. Grey alpha 8 has 16 bits and RGBA 16 has 64, and both take the compositing route below.
    cases.push_back({"grey alpha 16", spec(PNG_COLOR_TYPE_GRAY_ALPHA, 16, Sample16), {24, true, [](int x, int y) {
                         return Grey(int(Sample8(x, y, 0)), int(Sample8(x, y, 1)));
                     }}});
    // Other alpha is composited against grey 192 or the file's bKGD.
    cases.push_back({"grey alpha 8", spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, Sample8), {8, false, [](int x, int y) {
                         return Grey(Composite(int(Sample8(x, y, 0)), int(Sample8(x, y, 1)), 192));
                     }, 1}});
    {
        PngSpec s = spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, Sample8);
        s.background = true;
        s.backgroundValue.gray = 30;
        cases.push_back({"grey alpha 8 with bKGD", s, {8, false, [](int x, int y) {
                             return Grey(Composite(int(Sample8(x, y, 0)), int(Sample8(x, y, 1)), 30));
                         }, 1}});
    }
    cases.push_back({"RGBA 16", spec(PNG_COLOR_TYPE_RGB_ALPHA, 16, Sample16), {24, false, [](int x, int y) {
                         const int a = int(Sample8(x, y, 3));
                         return image::RgbQuad{uint8_t(Composite(int(Sample8(x, y, 2)), a, 192)),
                                               uint8_t(Composite(int(Sample8(x, y, 1)), a, 192)),
                                               uint8_t(Composite(int(Sample8(x, y, 0)), a, 192)), 0};
                     }, 2}});
    // A transparent grey value, in 8 and in 2 bits (widened to 8 bits).
    {
        // The sample is x * 20, so column 2 holds the transparent value 40 and must show the
        // default background 192. The other columns keep their grey.
        PngSpec s = spec(PNG_COLOR_TYPE_GRAY, 8, [](int x, int, int) { return uint32_t(x * 20); });
        s.trnsColour = true;
        s.trnsValue.gray = 40;
        cases.push_back({"grey 8 with tRNS", s, {8, false, [](int x, int) { return Grey(x == 2 ? 192 : x * 20); }}});
        // The transparent value 1 is in the file's own 2-bit scale, not the widened one, where it
        // would be 85. Columns 1, 5, 9 and so on therefore become 192, the others 0, 170 or 255.
        PngSpec t = spec(PNG_COLOR_TYPE_GRAY, 2, [](int x, int, int) { return uint32_t(x % 4); });
        t.trnsColour = true;
        t.trnsValue.gray = 1;
        cases.push_back({"grey 2 with tRNS", t, {8, false, [](int x, int) { return Grey(x % 4 == 1 ? 192 : x % 4 * 85); }}});
        PngSpec r = spec(PNG_COLOR_TYPE_RGB, 8, Sample8);
        r.trnsColour = true;
        // Takes the colour of pixel (1, 1), red 48, green 98, blue 148, so at least that pixel
        // matches if the picture is large enough to contain it. The order of png_color_16 is
        // index, red, green, blue, grey.
        r.trnsValue = png_color_16{0, uint16_t(Sample8(1, 1, 0)), uint16_t(Sample8(1, 1, 1)), uint16_t(Sample8(1, 1, 2)), 0};
        r.background = true;
        r.backgroundValue = png_color_16{0, 10, 20, 30, 0};
        cases.push_back({"RGB with tRNS and bKGD", r, {24, false, [r](int x, int y) {
                             // A pixel is transparent only if all three channels match. It then
                             // shows the bKGD colour 10, 20, 30, written here as 30, 20, 10
                             // because RgbQuad starts with blue.
                             if (Sample8(x, y, 0) == r.trnsValue.red && Sample8(x, y, 1) == r.trnsValue.green &&
                                 Sample8(x, y, 2) == r.trnsValue.blue)
                                 return image::RgbQuad{30, 20, 10, 0};
                             return image::RgbQuad{uint8_t(Sample8(x, y, 2)), uint8_t(Sample8(x, y, 1)),
                                                   uint8_t(Sample8(x, y, 0)), 0};
                         }}});
    }
    // Interlacing changes only the order of the data in the file, so both passes use the same
    // expectations. The spec is copied because the cases are shared between the passes.
    for (bool interlaced : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.spec.depth) +
                         (interlaced ? " interlaced" : ""));
            PngSpec s = c.spec;
            s.interlaced = interlaced;
            const Bytes bytes = codectest::WritePng(s);
            ASSERT_FALSE(bytes.empty());
            RasterImage im(image::kFormatPng);
            ASSERT_TRUE(DecodePng(bytes, im)) << im.LastError();
            EXPECT_EQ(im.Format(), image::kFormatPng);
            ExpectPixels(im, s, c.expect);
        }
}

TEST(PngCodec, PaletteTransparencyRules) {
    const auto palette = Palette(6);
    auto make = [&](std::vector<png_byte> trns) {
        PngSpec s;
        s.colourType = PNG_COLOR_TYPE_PALETTE;
        s.palette = palette;
        s.trnsAlpha = std::move(trns);
        // The top row starts with indexes 0, 1, 2, which lets the checks below find a given
        // palette entry by its column.
        s.sample = [](int x, int y, int) { return uint32_t((x + y) % 6); };
        return s;
    };
    {  // One tRNS value of 0: the transparent index is 0.
        RasterImage im(image::kFormatPng);
        ASSERT_TRUE(DecodePng(codectest::WritePng(make({0})), im)) << im.LastError();
        EXPECT_EQ(im.BitsPerPixel(), 8u);
        EXPECT_EQ(im.TransparentIndex(), 0);
        EXPECT_FALSE(im.Info().alphaPalette);
        EXPECT_EQ(im.ReadPixelIndex(3, 0), 3);
    }
    {  // Several values: an alpha palette, 255 where tRNS ends.
        RasterImage im(image::kFormatPng);
        ASSERT_TRUE(DecodePng(codectest::WritePng(make({0, 128, 7})), im)) << im.LastError();
        // An index of -1 means that no single entry is transparent; the alpha values sit in the
        // reserved bytes of the palette instead.
        EXPECT_EQ(im.TransparentIndex(), -1);
        EXPECT_TRUE(im.Info().alphaPalette);
        EXPECT_EQ(im.GetPaletteEntry(1).reserved, 128);
        EXPECT_EQ(im.GetPaletteEntry(2).reserved, 7);
        EXPECT_EQ(im.GetPaletteEntry(5).reserved, 255);
    }
    {  // With a bKGD colour the transparent entry shows that colour.
        PngSpec s = make({0});
        s.background = true;
        s.backgroundValue.index = 4;
        RasterImage im(image::kFormatPng);
        ASSERT_TRUE(DecodePng(codectest::WritePng(s), im)) << im.LastError();
        const png_color bg = palette[4];
        // The leftmost pixel of the top row has index 0, the transparent one, and must show entry
        // 4. Its neighbour has index 1 and must keep its own colour, so the background may replace
        // only the transparent entry.
        EXPECT_TRUE(image::SameRgb(im.ReadPixelColour(0, s.height - 1), image::RgbQuad{bg.blue, bg.green, bg.red, 0}));
        const png_color one = palette[1];
        EXPECT_TRUE(image::SameRgb(im.ReadPixelColour(1, s.height - 1), image::RgbQuad{one.blue, one.green, one.red, 0}));
    }
    {  // RGBA with bKGD: the background becomes the transparent colour.
        PngSpec s;
        s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
        s.sample = Sample8;
        s.background = true;
        s.backgroundValue = png_color_16{0, 0x34, 0x56, 0x78, 0};
        RasterImage im(image::kFormatPng);
        ASSERT_TRUE(DecodePng(codectest::WritePng(s), im));
        EXPECT_TRUE(image::SameRgb(im.TransparentColour(), image::RgbQuad{0x78, 0x56, 0x34, 0}));
    }
}

TEST(PngCodec, ResolutionFromPhys) {
    struct Case {
        bool phys;
        png_uint_32 x, y;
        int unit;
        int dpiX, dpiY;
    };
    // Pixels per metre times 0.0254, rounded to nearest: 11811 gives 299.9994, so 300, and 3780
    // gives 96.012, so 96. Without a unit the numbers pass unchanged, and without pHYs both are 0.
    // The last row is the largest value PNG allows; scaling it in 32-bit integers could overflow.
    const Case cases[] = {
        {false, 0, 0, 0, 0, 0},
        {true, 11811, 3780, PNG_RESOLUTION_METER, 300, 96},
        {true, 3, 5, PNG_RESOLUTION_UNKNOWN, 3, 5},
        {true, 0x7FFFFFFF, 0x7FFFFFFF, PNG_RESOLUTION_METER, 54546085, 54546085},
    };
    for (const Case& c : cases) {
        PngSpec s;
        s.sample = Sample8;
        s.phys = c.phys;
        s.physX = c.x;
        s.physY = c.y;
        s.physUnit = c.unit;
        RasterImage im(image::kFormatPng);
        ASSERT_TRUE(DecodePng(codectest::WritePng(s), im));
        EXPECT_EQ(im.HorizontalDpi(), c.dpiX) << c.x;
        EXPECT_EQ(im.VerticalDpi(), c.dpiY) << c.y;
    }
}

TEST(PngCodec, HostileFilesFailWithAText) {
    PngSpec s;
    s.sample = Sample8;
    Bytes good = codectest::WritePng(s);
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes wide = good;  // IHDR width 70,000: above the user limit
    // The width starts at byte 16, after the 8-byte signature and the chunk's 4-byte length and
    // 4-byte type. It is big-endian: 0x00011170 is 70,000.
    wide[16] = 0;
    wide[17] = 1;
    wide[18] = 0x11;
    wide[19] = 0x70;
    const Bytes inputs[] = {{}, {0x89, 'P', 'N', 'G'}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, truncated, wide};
    for (const Bytes& bytes : inputs) {
        RasterImage im(image::kFormatPng);
        EXPECT_FALSE(DecodePng(bytes, im));
        EXPECT_STRNE(im.LastError(), "");
    }
}

// Pictures beyond the decode budget, or larger than the rest of their file
// can fill, are refused before the picture is allocated: every allocation
// of the image library fails meanwhile, so a decoder that allocated first
// would answer with the allocation's own text.
TEST(PngCodec, HugeClaimsAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* wantError;
    };
    // BlankPng's third argument is the claimed height where it differs from the rows written. The
    // second case breaks both rules and expects the budget text, so the budget must be checked
    // before the amount of data. At width 10,000 the limit lies between 10,000 and 10,001 rows.
    const Case cases[] = {
        {"valid 15,000 x 15,000 of 1 bit", codectest::BlankPng(15000, 15000), "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"60,000 x 60,000 claimed, one row of data", codectest::BlankPng(60000, 1, 60000),
         "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"one row past the budget", codectest::BlankPng(10000, 1, 10001), "RASTERIMAGE_MAX_MEMORY exceeded"},
        {"within the budget, one row of data", codectest::BlankPng(10000, 1, 10000), "Not enough image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        RasterImage im(image::kFormatPng);
        {
            // The inner block ends the forced failure before FitImageToBudget runs below, so that
            // call is refused on the picture's claims and not for want of memory.
            core::ScopedAllocationFailure noAllocation;
            EXPECT_FALSE(DecodePng(c.bytes, im));
        }
        EXPECT_STREQ(im.LastError(), c.wantError);
        EXPECT_FALSE(im.IsValid());
        image::ImageBuffer data(static_cast<uint8_t*>(std::malloc(c.bytes.size())));
        std::memcpy(data.get(), c.bytes.data(), c.bytes.size());
        uint64_t size = c.bytes.size();
        uint32_t format = image::kFormatPng;
        // Buffer, size and format are passed as variables the function may change, so each case
        // gets a fresh copy of the bytes. A refusal must also reset the format to unknown.
        EXPECT_FALSE(image::FitImageToBudget(data, size, format, 64512, true));
        EXPECT_EQ(format, image::kFormatUnknown);
    }
    // The largest picture the budget allows, with all its rows, decodes.
    const Bytes atBudget = codectest::BlankPng(10000, 10000);
    RasterImage im(image::kFormatPng);
    ASSERT_TRUE(DecodePng(atBudget, im)) << im.LastError();
    EXPECT_EQ(im.Width(), 10000);
    EXPECT_EQ(im.Height(), 10000);
    EXPECT_EQ(im.BitsPerPixel(), 1u);
}

#ifdef QP_ALLOCATION_HOOKS
// The largest single allocation while `watching` (the sanitizer's hooks see
// the allocations libpng makes too).
std::atomic<bool> watching{false};
std::atomic<size_t> largestAllocation{0};

void NoteAllocation(const volatile void*, size_t size) {
    // The hooks stay installed after the test, so this flag keeps allocations outside the watched
    // decode out of the maximum.
    if (!watching) return;
    size_t seen = largestAllocation;
    // Raises the maximum without a lock. If another thread stores first, the exchange fails and
    // reloads seen: with size 300, a stored 200 leads to another try, while a stored 400 ends the
    // loop.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
// Does nothing, since only allocation sizes matter here; the installer takes the two hooks as a
// pair.
void NoteFree(const volatile void*) {}
#endif

// Found by fuzzing: a 130-byte file whose text chunk claimed 1.29 GB made
// libpng allocate the claimed length before reading a byte of it. Chunks
// that claim more than the decoder's largest allocation fail to load
// without that allocation; a text chunk of ordinary size still decodes.
TEST(PngCodec, ChunkLengthClaimsAllocateNothingHuge) {
#ifndef QP_ALLOCATION_HOOKS
    GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
#else
    // The static initialiser installs the hooks once per process, even when the test is repeated
    // in the same run.
    static const bool hooked = (__sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree), true);
    ASSERT_TRUE(hooked);
    PngSpec s;
    s.sample = Sample8;
    const Bytes good = codectest::WritePng(s);
    // After the signature and IHDR (33 bytes): a tEXt chunk of `length`.
    auto withText = [&](uint32_t length, size_t dataBytes) {
        // 33 bytes are the signature (8) and IHDR with its length (4), type (4), data (13) and
        // checksum (4). The length claimed and the bytes really appended are separate parameters,
        // so a chunk can promise far more than it holds.
        Bytes bytes(good.begin(), good.begin() + 33);
        const uint8_t head[] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                                't', 'E', 'X', 't'};
        bytes.insert(bytes.end(), std::begin(head), std::end(head));
        bytes.insert(bytes.end(), dataBytes, 'a');
        return bytes;
    };
    // The middle value is the largest chunk length PNG permits. Each claim is followed by just 80
    // bytes of data, so the file ends long before the chunk does.
    const uint32_t claims[] = {0x4D000019u, 0x7FFFFFFFu, 20u << 20};
    for (const uint32_t claim : claims) {
        SCOPED_TRACE(claim);
        RasterImage im(image::kFormatPng);
        // Resets the maximum so that one claim's result cannot leak into the next. The flag is
        // cleared before the checks, whose own allocations do not count.
        largestAllocation = 0;
        watching = true;
        const bool decoded = DecodePng(withText(claim, 80), im);
        watching = false;
        EXPECT_FALSE(decoded);
        EXPECT_LT(largestAllocation.load(), size_t{64} << 20);
    }
    // A text chunk of 1 MB, checksum and all, before the picture's own.
    Bytes text = withText(1u << 20, 1u << 20);
    // The order matters: the four bytes must exist before SealPngChunk fills in the checksum of
    // the chunk at offset 33, and the rest of the good file follows after that, starting with the
    // chunk behind IHDR.
    text.insert(text.end(), 4, 0);  // the checksum
    codectest::SealPngChunk(text, 33, 1u << 20);
    text.insert(text.end(), good.begin() + 33, good.end());
    RasterImage im(image::kFormatPng);
    EXPECT_TRUE(DecodePng(text, im)) << im.LastError();
#endif
}

// EncodeBuffer hands over a buffer that the caller must release with free, so it is copied into a
// Bytes first. A failed encode gives an empty result, with the reason left in im.LastError().
Bytes EncodePng(RasterImage& im) {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    if (!im.EncodeBuffer(buffer, size, image::kFormatPng)) return {};
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

TEST(PngEncoder, RoundTrips) {
    // 24-bit with alpha plane, 24-bit with a transparent colour, palettes of
    // 1, 4 and 8 bits (with a transparent index not at 0).
    RasterImage rgba(13, 5, 24);
    ASSERT_TRUE(rgba.CreateAlphaPlane());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            // The largest values are 12 * 19 = 228, 4 * 50 = 200 and, for alpha, 12 * 20 = 240.
            // None wraps, so each column has its own blue and alpha.
            rgba.WritePixelColour(x, y, image::RgbQuad{uint8_t(x * 19), uint8_t(y * 50), uint8_t(x + y), 0});
            rgba.SetAlpha(x, y, uint8_t(x * 20));
        }
    rgba.SetHorizontalDpi(300);
    const Bytes a = EncodePng(rgba);
    RasterImage back(image::kFormatPng);
    ASSERT_TRUE(DecodePng(a, back)) << back.LastError();
    ASSERT_TRUE(back.HasAlphaPlane());
    EXPECT_EQ(back.HorizontalDpi(), 300);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            EXPECT_TRUE(image::SameRgb(back.ReadPixelColour(x, y), rgba.ReadPixelColour(x, y)));
            EXPECT_EQ(back.GetAlpha(x, y), rgba.GetAlpha(x, y));
        }

    RasterImage keyed(6, 4, 24);
    keyed.WritePixelColour(2, 1, image::RgbQuad{9, 8, 7, 0});
    // The transparent colour is matched by value in this 24-bit image. It comes back as an alpha
    // plane with 0 at the one matching pixel and 255 at its neighbour, while the source image must
    // not gain a plane from being encoded.
    keyed.SetTransparentIndex(0);
    keyed.SetTransparentColour(image::RgbQuad{9, 8, 7, 0});
    RasterImage keyedBack(image::kFormatPng);
    ASSERT_TRUE(DecodePng(EncodePng(keyed), keyedBack));
    ASSERT_TRUE(keyedBack.HasAlphaPlane());
    EXPECT_EQ(keyedBack.GetAlpha(2, 1), 0);
    EXPECT_EQ(keyedBack.GetAlpha(3, 1), 255);
    EXPECT_FALSE(keyed.HasAlphaPlane());

    for (uint32_t bits : {1u, 4u, 8u}) {
        SCOPED_TRACE(bits);
        const uint32_t n = 1u << bits;
        RasterImage pal(11, 6, bits);
        for (uint32_t i = 0; i < n; ++i) pal.WritePaletteEntry(i, uint8_t(i * 3 + 1), uint8_t(200 - i % 50), uint8_t(i));
        // Uses at most five indexes, or two at 1 bit, where n is smaller. Index 2 thus occurs in
        // the 4-bit and 8-bit pictures and can be made transparent there; a 1-bit palette has no
        // such entry.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x) pal.WritePixelIndex(static_cast<uint8_t>((x + y) % std::min(n, 5u)), x, y);
        // Copied before the transparent index is set, so it can serve as the reference both for
        // the decoded file and for pal after encoding.
        RasterImage original;
        ASSERT_TRUE(original.CopyFrom(pal));
        if (bits > 1) pal.SetTransparentIndex(2);
        const Bytes bytes = EncodePng(pal);
        ASSERT_FALSE(bytes.empty()) << pal.LastError();
        RasterImage b(image::kFormatPng);
        ASSERT_TRUE(DecodePng(bytes, b)) << b.LastError();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_TRUE(image::SameRgb(b.ReadPixelColour(x, y, false), original.ReadPixelColour(x, y, false)))
                    << x << "," << y;
        if (bits > 1) {
            // The transparent colour is entry 0 of the file; the encoded
            // image itself is left as it was.
            EXPECT_EQ(b.TransparentIndex(), 0);
            EXPECT_TRUE(image::SameRgb(b.GetPaletteEntry(0), original.GetPaletteEntry(2)));
            EXPECT_EQ(pal.TransparentIndex(), 2);
            EXPECT_TRUE(image::SameRgb(pal.GetPaletteEntry(2), original.GetPaletteEntry(2)));
            EXPECT_EQ(pal.ReadPixelIndex(2, 0), 2);
        }
    }
    // An image without a picture cannot be encoded, and must report that as a failure.
    RasterImage empty;
    EXPECT_TRUE(EncodePng(empty).empty());
}

}  // namespace
