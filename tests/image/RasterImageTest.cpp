/*
 * Exercises RasterImage through its public interface, from allocating the block to encoding,
 * decoding and loading from disk. The tests build their own images, fill them with values computed
 * from x and y, run one operation and read pixels, palette entries, alpha or header fields back.
 * Row 0 is the bottom row, and one block holds a 40-byte header, the palette and then rows padded
 * to 4 bytes, so many expected numbers are offsets or sizes in that layout. The memory cap is
 * process-wide state, so a test that lowers it does so through a scoped object that puts it back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImageTestFiles.h"
#include "core/Allocation.h"
#include "image/ImageFile.h"
#include "image/RasterImage.h"
#include "platform/FileSystem.h"

namespace {

using image::RasterImage;
using image::RgbQuad;
using imagetest::Quad;
using imagetest::Rgb;

// Lowers the memory cap for one test.
class ScopedMemoryCap {
public:
    // The initialiser list runs before the body, so saved_ holds the earlier cap and not the one
    // being set. The destructor restores it even when an ASSERT leaves the test early.
    explicit ScopedMemoryCap(uint64_t bytes) : saved_(image::ImageMemoryCap()) { image::SetImageMemoryCap(bytes); }
    ~ScopedMemoryCap() { image::SetImageMemoryCap(saved_); }

private:
    uint64_t saved_;
};

// Stops at the first non-zero byte. A length of 0 gives true without reading p, which the palette
// check needs for 24-bit images, as they have no palette.
bool AllZero(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Requested depths round up to 1, 4, 8 or 24 bits: 0 becomes 1, 2 and 3 become 4, 5 becomes 8, and
// 9, 16 and 32 become 24. Rows round up to whole 4-byte units: 33 pixels at 1 bit need 5 bytes and
// take 8, and 5 pixels at 24 bits need 15 and take 16.
TEST(RasterImageCreate, NormalisesDepthAndSizesTheBlock) {
    struct Case {
        uint32_t bits;
        int32_t width, height;
        uint32_t wantBits, wantColours;
        uint64_t wantRowWidth;
    };
    const Case cases[] = {
        {0, 1, 1, 1, 2, 4},      {1, 33, 2, 1, 2, 8},     {2, 3, 1, 4, 16, 4},   {3, 9, 1, 4, 16, 8},
        {4, 8, 2, 4, 16, 4},     {5, 5, 1, 8, 256, 8},    {8, 4, 3, 8, 256, 4},  {9, 1, 1, 24, 0, 4},
        {16, 5, 2, 24, 0, 16},   {24, 65535, 1, 24, 0, 196608}, {32, 2, 2, 24, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height);
        RasterImage im;
        ASSERT_NE(im.Create(c.bits, c.width, c.height, image::kFormatPng), nullptr);
        EXPECT_EQ(im.BitsPerPixel(), c.wantBits);
        EXPECT_EQ(im.ColoursUsed(), c.wantColours);
        EXPECT_EQ(im.RowWidth(), c.wantRowWidth);
        EXPECT_EQ(im.Header().sizeImage, c.wantRowWidth * uint64_t(c.height));
        // Header, palette at 4 bytes an entry, then the rows. The 33x2 image at 1 bit gives 40 + 8
        // + 16 = 64 bytes. The uint64_t cast keeps the product out of 32-bit arithmetic.
        EXPECT_EQ(im.BlockSize(), 40 + c.wantColours * 4 + c.wantRowWidth * uint64_t(c.height));
        EXPECT_EQ(im.Format(), image::kFormatPng);
        EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(im.PaletteData()), im.PaletteSize()));
        EXPECT_TRUE(AllZero(im.Pixels(), im.ImageSize()));  // zero-filled, not leftover memory
    }
}

// Bad dimensions and too large a block share one error text. The cap applies to the whole block,
// not to the pixels alone: 8-bit 2x2 has 8 pixel bytes, yet its 1,024-byte palette takes it over
// 1,000. 24-bit 20x20 fails on its rows, 60 * 20 = 1,200 bytes.
TEST(RasterImageCreate, RefusesSizesOutsideTheLimitsAndTheCap) {
    struct Case {
        uint32_t bits;
        int32_t width, height;
        uint64_t cap;  // 0: the default
    };
    const Case cases[] = {
        {8, 0, 5, 0},       {8, 5, 0, 0},       {8, -1, 5, 0},     {8, 5, -1, 0},
        {8, 65536, 1, 0},   {24, 1, 65536, 0},
        {24, 65535, 65535, 0},  // 12.9 GB: a 32-bit product would wrap below the cap
        {8, 65535, 16385, 0},   // just above 1 GiB
        {24, 20, 20, 1000},     {8, 2, 2, 1000},  // 40 + 1,024 + 8 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height << " cap " << c.cap);
        ScopedMemoryCap cap(c.cap);
        RasterImage im;
        EXPECT_EQ(im.Create(c.bits, c.width, c.height), nullptr);
        EXPECT_STREQ(im.LastError(), "RASTERIMAGE_MAX_MEMORY exceeded");
        EXPECT_FALSE(im.IsValid());
    }
    // The cap objects in the loop have restored the earlier value by now, so this one starts from
    // the normal cap and not from that of the last case.
    ScopedMemoryCap cap(1000);
    RasterImage fits;
    EXPECT_NE(fits.Create(24, 10, 10), nullptr);  // 40 + 320 bytes
}

TEST(RasterImageCreate, ReportsAFailedAllocation) {
    RasterImage im;
    // Declared after im and alive during Create, so the failure hits the block allocation. The
    // text differs from the cap message, which lets a caller tell a refused size from exhausted
    // memory.
    core::ScopedAllocationFailure failing;
    EXPECT_EQ(im.Create(8, 4, 4), nullptr);
    EXPECT_STREQ(im.LastError(), "RasterImage::Create can't allocate memory");
}

// An image without a block must still answer: reading a pixel gives 0, and the operations that
// need pixels return false. -1 means no transparent index. 96 dpi is stored as 96 / 0.0254 =
// 3779.5, rounded to 3780 pixels per metre.
TEST(RasterImageConstruction, StartsWithTheDefaults) {
    RasterImage im(image::kFormatGif);
    EXPECT_FALSE(im.IsValid());
    EXPECT_EQ(im.Format(), image::kFormatGif);
    EXPECT_EQ(im.Info().jpegQuality, 80);
    EXPECT_EQ(im.Info().alphaMax, 255);
    EXPECT_EQ(im.TransparentIndex(), -1);
    EXPECT_EQ(im.HorizontalDpi(), 96);
    EXPECT_EQ(im.Header().xPelsPerMeter, 3780);
    EXPECT_EQ(im.ReadPixelIndex(0, 0), 0);
    EXPECT_FALSE(im.FlipVertically());
    EXPECT_FALSE(im.Invert());
    RasterImage sized(3, 2, 8, image::kFormatBmp);
    EXPECT_TRUE(sized.IsValid());
    EXPECT_EQ(sized.Width(), 3);
}

// A small image with distinct pixels, a palette and an alpha plane.
void FillSample(RasterImage& im) {
    ASSERT_NE(im.Create(8, 5, 3, image::kFormatGif), nullptr);
    const auto palette = imagetest::TestPalette(256);
    im.FillPalette(palette.data(), 256);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) im.WritePixelIndex(uint8_t(10 * y + x), x, y);
    ASSERT_TRUE(im.CreateAlphaPlane());
    im.SetAlpha(4, 2, 7);
    im.SetTransparentIndex(12);
    im.SetHorizontalDpi(300);
}

TEST(RasterImageBuffers, CopyFromMakesAnIndependentCopy) {
    RasterImage source;
    FillSample(source);
    RasterImage copy;
    ASSERT_TRUE(copy.CopyFrom(source));
    // Changing the source after the copy is what proves independence: shared buffers would show 99
    // and 8 below instead of 11 and 7.
    source.WritePixelIndex(99, 1, 1);
    source.SetAlpha(4, 2, 8);
    EXPECT_EQ(copy.ReadPixelIndex(1, 1), 11);
    EXPECT_EQ(copy.GetAlpha(4, 2), 7);
    EXPECT_EQ(copy.TransparentIndex(), 12);
    EXPECT_EQ(copy.HorizontalDpi(), 300);
    EXPECT_EQ(copy.Header().xPelsPerMeter, 11811);
    EXPECT_EQ(Rgb(copy.GetPaletteEntry(200)), Rgb(source.GetPaletteEntry(200)));

    // With false as second argument the block is created with its palette but the pixels stay
    // zero. The alpha reads 8 here, since the source was changed after the first copy.
    RasterImage paletteOnly;
    ASSERT_TRUE(paletteOnly.CopyFrom(source, false));
    EXPECT_EQ(Rgb(paletteOnly.GetPaletteEntry(200)), Rgb(source.GetPaletteEntry(200)));
    EXPECT_EQ(paletteOnly.ReadPixelIndex(1, 1), 0);
    EXPECT_EQ(paletteOnly.GetAlpha(4, 2), 8);  // the alpha plane always comes along
}

// The target takes over the buffers and the source ends up with neither block nor alpha plane. The
// target's earlier 100x100 block shows that a move into an image already in use replaces its size
// and contents.
TEST(RasterImageBuffers, MoveLeavesTheSourceEmpty) {
    RasterImage source;
    FillSample(source);
    RasterImage target;
    target.Create(24, 100, 100);  // released by the move
    ASSERT_TRUE(source.MoveBuffersTo(target));
    EXPECT_FALSE(source.IsValid());
    EXPECT_FALSE(source.HasAlphaPlane());
    EXPECT_EQ(target.Width(), 5);
    EXPECT_EQ(target.ReadPixelIndex(4, 2), 24);
    EXPECT_EQ(target.GetAlpha(4, 2), 7);
}

// Calls that would free or replace the block must fail on a borrower and leave it valid, because
// the lender still uses that memory. Writing pixels through it is allowed and shows in the lender.
TEST(RasterImageBuffers, ABorrowerOwnsNothingAndCannotBeRecreated) {
    RasterImage lender;
    FillSample(lender);
    {
        RasterImage borrower;
        lender.LendBuffers(borrower);
        EXPECT_TRUE(borrower.IsBorrower());
        borrower.WritePixelIndex(77, 0, 0);  // the pixels are shared
        EXPECT_EQ(lender.ReadPixelIndex(0, 0), 77);
        EXPECT_EQ(borrower.GetAlpha(4, 2), 7);
        EXPECT_EQ(borrower.Create(8, 2, 2), nullptr);
        EXPECT_FALSE(borrower.ReleaseBuffers());
        EXPECT_TRUE(borrower.IsValid());
        RasterImage other;
        other.Create(8, 2, 2);
        EXPECT_FALSE(other.MoveBuffersTo(borrower));
        EXPECT_FALSE(borrower.AddMargins(1, 1, 1, 1, RgbQuad{}));
        EXPECT_FALSE(borrower.DecodeBuffer(reinterpret_cast<const uint8_t*>("xx"), 2));
    }  // destroying the borrower frees nothing of the lender's
    EXPECT_EQ(lender.ReadPixelIndex(0, 0), 77);
    EXPECT_EQ(lender.GetAlpha(4, 2), 7);

    // A borrower's own alpha plane is its own and goes with it.
    RasterImage opaque;
    opaque.Create(24, 3, 3);
    {
        RasterImage borrower;
        opaque.LendBuffers(borrower);
        ASSERT_TRUE(borrower.CreateAlphaPlane());
        // The new plane belongs to the borrower alone. If the lender saw it, it would be left with
        // a pointer to memory freed when the borrower goes out of scope.
        EXPECT_FALSE(opaque.HasAlphaPlane());
    }
    EXPECT_TRUE(opaque.IsValid());
}

// Copying information must not touch an image that already has a block: its transparent index
// stays at -1 while the empty image takes over 12.
TEST(RasterImageBuffers, CopyInformationOnlyIntoAnEmptyImage) {
    RasterImage source;
    FillSample(source);
    RasterImage empty;
    empty.CopyInformation(source);
    EXPECT_EQ(empty.TransparentIndex(), 12);
    RasterImage full;
    full.Create(8, 1, 1);
    full.CopyInformation(source);
    EXPECT_EQ(full.TransparentIndex(), -1);
}

// Pixels at every position of images whose rows end inside a byte.
TEST(RasterImagePixels, ReadsAndWritesEveryDepthUpToTheEdges) {
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        RasterImage im;
        // 13 pixels leave the last byte partly used at 1 bit (13 bits) and at 4 bits (52 bits),
        // and leave padding at all four depths, for example 3 spare bytes in a 16-byte row at 8
        // bits.
        ASSERT_NE(im.Create(bits, 13, 3), nullptr);
        const uint32_t colours = im.ColoursUsed();
        if (colours) {
            const auto palette = imagetest::TestPalette(colours);
            im.FillPalette(palette.data(), colours);
        }
        // Neighbours differ at each depth, so a shifted or swapped pixel shows. At 1 bit this is a
        // chequerboard; at (12, 2) the sum is 84 + 6 + 1 = 91, giving index 1 at 1 bit, 11 at 4
        // bits and 91 at 8 bits.
        auto value = [&](int x, int y) { return uint32_t(x * 7 + y * 3 + 1) % (colours ? colours : 0x1000000); };
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) {
                if (colours) im.WritePixelIndex(uint8_t(value(x, y)), x, y);
                else im.WritePixelColour(x, y, Quad(value(x, y) * 0x010203));
            }
        // The snapshot covers the padding too. At 8 bits a write to (13, 0) without a range check
        // would land in byte 13 of the row, which no pixel read would reveal.
        const std::vector<uint8_t> before(im.Pixels(), im.Pixels() + im.ImageSize());
        for (auto [x, y] : {std::pair{-1, 0}, {13, 0}, {0, -1}, {0, 3}, {13, 3}, {-1000000, 5}}) {
            im.WritePixelIndex(0xFF, x, y);
            im.WritePixelColour(x, y, Quad(0xFFFFFF));
            im.SetAlpha(x, y, 1);
        }
        EXPECT_EQ(std::vector<uint8_t>(im.Pixels(), im.Pixels() + im.ImageSize()), before);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) {
                if (colours) {
                    ASSERT_EQ(im.ReadPixelIndex(x, y), value(x, y)) << x << "," << y;
                    ASSERT_EQ(Rgb(im.ReadPixelColour(x, y)), Rgb(im.GetPaletteEntry(value(x, y))));
                } else {
                    ASSERT_EQ(Rgb(im.ReadPixelColour(x, y)), value(x, y) * 0x010203 & 0xFFFFFF) << x << "," << y;
                }
            }
        // Outside: the first pixel without a transparent index, else that index / colour.
        EXPECT_EQ(Rgb(im.ReadPixelColour(13, 0)), Rgb(im.ReadPixelColour(0, 0)));
        if (colours) {
            EXPECT_EQ(im.ReadPixelIndex(-1, 0), im.Pixels()[0]);
            im.SetTransparentIndex(1);
            EXPECT_EQ(im.ReadPixelIndex(-1, 0), 1);
            EXPECT_EQ(Rgb(im.ReadPixelColour(0, 3)), Rgb(im.GetPaletteEntry(1)));
        } else {
            // A true-colour image has no palette to look index 0 up in. Setting it merely turns
            // transparency on, and the colour returned for outside pixels is the one set
            // separately.
            im.SetTransparentIndex(0);
            im.SetTransparentColour(Quad(0x123456));
            EXPECT_EQ(Rgb(im.ReadPixelColour(0, 3)), 0x123456u);
        }
    }
}

// A new plane starts opaque at 255, while an image without one reports 0. The last argument
// decides on both writing and reading whether alpha takes part; without it a write leaves the
// plane alone and a read returns 0 in reserved.
TEST(RasterImagePixels, AlphaTravelsWithTheColourOnlyWhenAsked) {
    RasterImage im;
    im.Create(24, 2, 2);
    EXPECT_EQ(im.GetAlpha(0, 0), 0);  // no plane
    ASSERT_TRUE(im.CreateAlphaPlane());
    EXPECT_EQ(im.GetAlpha(1, 1), 255);
    im.WritePixelColour(1, 1, Quad(0x010203, 40), true);
    im.WritePixelColour(0, 1, Quad(0x010203, 40), false);
    EXPECT_EQ(im.GetAlpha(1, 1), 40);
    EXPECT_EQ(im.GetAlpha(0, 1), 255);
    EXPECT_EQ(im.ReadPixelColour(1, 1, true).reserved, 40);
    EXPECT_EQ(im.ReadPixelColour(1, 1, false).reserved, 0);
}

// Entries 1 and 3 are equal on purpose and entry 2 lies as far from red 20 as they do, so the
// results depend on the lowest index winning a tie.
TEST(RasterImagePalette, NearestIndexTakesTheLowestOfEqualsAndAnExactMatchAtOnce) {
    RasterImage im;
    im.Create(4, 1, 1);
    im.WritePaletteEntry(0, 0, 0, 0);
    im.WritePaletteEntry(1, 10, 0, 0);
    im.WritePaletteEntry(2, 30, 0, 0);
    im.WritePaletteEntry(3, 10, 0, 0);
    for (uint32_t i = 4; i < 16; ++i) im.WritePaletteEntry(i, 200, 200, 200);
    EXPECT_EQ(im.NearestPaletteIndex(Quad(0x140000)), 1);  // 20: as near to 10 as to 30
    EXPECT_EQ(im.NearestPaletteIndex(Quad(0x0A0000)), 1);  // exact: the first of the two
    im.WritePaletteEntry(9, 1, 2, 3);
    EXPECT_EQ(im.NearestPaletteIndex(Quad(0x010203)), 9);  // exact match later in the palette
    // The cache answers a repeated colour, and a palette write clears it.
    EXPECT_EQ(im.NearestPaletteIndex(Quad(0x010203)), 9);
    im.WritePaletteEntry(9, 90, 90, 90);
    // A stale cache would still say 9. With that entry overwritten, (1, 2, 3) is nearest to black
    // at index 0: squared distance 14, against 94 for (10, 0, 0).
    EXPECT_EQ(im.NearestPaletteIndex(Quad(0x010203)), 0);
    // Colours important limits the search.
    im.SetImportantColours(2);
    // Red 30 matches entry 2 exactly, but with two important colours the search ends after entry
    // 1.
    EXPECT_EQ(im.NearestPaletteIndex(Quad(0x1E0000)), 1);
    // Colours important above colours used never reaches past the palette.
    RasterImage two;
    two.Create(1, 8, 1);
    // Written straight into the header to get past SetImportantColours, which would bring 200 down
    // to 2. The limit must therefore hold in the search as well.
    two.Header().clrImportant = 200;
    two.WritePaletteEntry(0, 255, 255, 255);
    two.WritePaletteEntry(1, 0, 0, 0);
    EXPECT_EQ(two.SearchableColours(), 2u);
    EXPECT_EQ(two.NearestPaletteIndex(Quad(0x000001)), 1);
    RasterImage grey;
    EXPECT_EQ(grey.NearestPaletteIndex(Quad(0)), 0);  // no palette
}

// The image has 2 palette entries and one 4-byte row with no padding, so a palette write past
// entry 1 changes visible pixels. Fills longer than the palette are cut to 2 entries, single
// writes beyond it are ignored, and a swap with index 5 does nothing.
TEST(RasterImagePalette, WritesStayInsideColoursUsed) {
    RasterImage im;
    im.Create(1, 32, 1);
    const std::vector<uint8_t> pixels(im.Pixels(), im.Pixels() + 4);
    im.WritePaletteEntry(2, 1, 2, 3);  // the pixel bytes follow entry 1 directly
    im.WritePaletteEntry(1000, Quad(0xFFFFFF));
    const auto many = imagetest::TestPalette(256);
    im.FillPalette(many.data(), 256);
    const uint8_t triples[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    im.FillPalette(triples, 3);
    im.FillPalette(triples, triples + 3, triples + 6, 3);
    im.SwapWithIndexZero(5);
    EXPECT_EQ(std::vector<uint8_t>(im.Pixels(), im.Pixels() + 4), pixels);
    // The separate arrays were written last: element 1 of each gives 2, 5, 8. The interleaved call
    // before it had put 4, 5, 6 here.
    EXPECT_EQ(Rgb(im.GetPaletteEntry(1)), 0x020508u);  // red, green, blue arrays
    EXPECT_EQ(Rgb(im.GetPaletteEntry(2)), 0u);
}

TEST(RasterImagePalette, EntryAsThreeBytesAndColourValuesAsQuads) {
    RasterImage im;
    im.Create(4, 2, 2);
    im.WritePaletteEntry(15, 0x12, 0x34, 0x56);
    uint8_t red = 1, green = 2, blue = 3;
    ASSERT_TRUE(im.GetPaletteEntry(15, red, green, blue));
    EXPECT_EQ((std::vector<int>{red, green, blue}), (std::vector<int>{0x12, 0x34, 0x56}));
    // Entry 16 is one past a 16-colour palette. A failed lookup returns false and leaves the three
    // outputs as they were, which the true-colour case below checks through their old values.
    EXPECT_FALSE(im.GetPaletteEntry(16, red, green, blue));
    RasterImage trueColour;
    trueColour.Create(24, 2, 2);
    EXPECT_FALSE(trueColour.GetPaletteEntry(0, red, green, blue));
    EXPECT_EQ((std::vector<int>{red, green, blue}), (std::vector<int>{0x12, 0x34, 0x56}));  // untouched

    // Red sits in the low byte of the value, blue in the third.
    const image::RgbQuad quad = RasterImage::RgbToRgbQuad(0xFF563412u);
    EXPECT_EQ((std::vector<int>{quad.red, quad.green, quad.blue, quad.reserved}),
              (std::vector<int>{0x12, 0x34, 0x56, 0}));
}

// A cubic with support from -2 to 2: 2/3 at the centre, 1/6 at distance 1, and 0 from distance 2
// on. At 0.5 it is 2/3 - 1/4 + 1/16 = 23/48. A sum of 1 keeps the brightness of a flat area
// unchanged when the weights are used for resampling.
TEST(RasterImageKernel, BSplineIsTheSmoothPartitionOfUnity) {
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(0), 2.0 / 3);
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(1), 1.0 / 6);
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(-1), 1.0 / 6);
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(0.5), 23.0 / 48);
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(2), 0);
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(-2.5), 0);
    EXPECT_DOUBLE_EQ(RasterImage::BSplineKernel(7), 0);
    // The weights of the four nearest samples add up to 1 wherever x falls.
    for (double x : {0.0, 0.1, 0.37, 0.5, 0.99}) {
        double sum = 0;
        // Five offsets cover the support for x from 0 up to 1. At x = 0.5 they give 0 + 1/48 +
        // 23/48 + 23/48 + 1/48 = 1.
        for (int k = -2; k <= 2; ++k) sum += RasterImage::BSplineKernel(x - k);
        EXPECT_NEAR(sum, 1.0, 1e-12) << x;
    }
}

TEST(RasterImagePalette, GreyRampImportantColoursAndSwaps) {
    RasterImage im;
    im.Create(4, 3, 1);
    im.SetGreyRamp();
    EXPECT_EQ(Rgb(im.GetPaletteEntry(15)), 0xFFFFFFu);
    // The ramp spreads 0 to 255 over the palette, so 16 entries are 255 / 15 = 17 = 0x11 apart.
    // With 256 entries the step is 1, which is why the 8-bit ramp passes the test for entry i
    // being i and this one does not.
    EXPECT_EQ(Rgb(im.GetPaletteEntry(1)), 0x111111u);
    EXPECT_FALSE(im.HasGreyRampPalette());  // entry i must be i
    RasterImage ramp;
    ramp.Create(8, 1, 1);
    ramp.SetGreyRamp();
    EXPECT_TRUE(ramp.HasGreyRampPalette());

    struct Important {
        uint32_t bits, n, want;
    };
    // Too large a count becomes the palette size at 1 and 4 bits, but 0 at 8 bits. In a bitmap
    // header 0 stands for all colours being important.
    for (const Important& c : {Important{1, 5, 2}, {4, 20, 16}, {8, 200, 200}, {8, 0, 0}, {8, 257, 0}, {4, 3, 3}}) {
        RasterImage target;
        target.Create(c.bits, 1, 1);
        target.SetImportantColours(c.n);
        EXPECT_EQ(target.Header().clrImportant, c.want) << c.bits << " " << c.n;
    }

    im.WritePixelIndex(0, 0, 0);
    im.WritePixelIndex(3, 1, 0);
    im.WritePixelIndex(7, 2, 0);
    // Swaps the palette entries and renumbers the pixels together: 0 becomes 3, 3 becomes 0 and 7
    // stays. Each pixel keeps its colour, so doing one half without the other would change the
    // picture.
    im.SwapWithIndexZero(3);
    EXPECT_EQ(im.ReadPixelIndex(0, 0), 3);
    EXPECT_EQ(im.ReadPixelIndex(1, 0), 0);
    EXPECT_EQ(im.ReadPixelIndex(2, 0), 7);
    EXPECT_EQ(Rgb(im.GetPaletteEntry(0)), 0x333333u);
    im.SetTransparentIndex(7);
    EXPECT_EQ(Rgb(im.GetTransparentColour()), 0x777777u);
}

TEST(RasterImageGeometry, CentreInCanvasPutsTheOddPixelRightAndAtTheBottom) {
    RasterImage im;
    im.Create(24, 10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) im.WritePixelColour(x, y, Quad(0x000001 + uint32_t(x + 10 * y)));
    // Pure red cannot be mistaken for image content, whose pixels run from 0x000001 to 0x000064
    // and so have no red at all.
    const RgbQuad canvas = Quad(0xFF0000);
    // A canvas narrower than the image is refused, even though its height would do. The image must
    // stay unchanged, since the next call builds on its 10x10 size.
    EXPECT_FALSE(im.CentreInCanvas(9, 13, canvas));
    ASSERT_TRUE(im.CentreInCanvas(13, 13, canvas));
    ASSERT_EQ(im.Width(), 13);
    ASSERT_EQ(im.Height(), 13);
    // 1 column left, 2 right; 1 row on top, 2 at the bottom (bitmap rows 0 and 1).
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 2)), 0x000001u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(10, 11)), 0x000001u + 99);
    EXPECT_EQ(Rgb(im.ReadPixelColour(0, 2)), 0xFF0000u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(11, 2)), 0xFF0000u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 1)), 0xFF0000u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 12)), 0xFF0000u);
}

// The margins come in the order left, top, right, bottom: 3 + 3 + 1 = 7 wide and 0 + 2 + 2 = 4
// high. The bottom margin takes rows 0 and 1, so the old row 0 moves to row 2.
TEST(RasterImageGeometry, AddMarginsKeepsPaletteAndPaintsTheNearestIndex) {
    RasterImage im;
    im.Create(4, 3, 2, image::kFormatGif);
    im.SetGreyRamp();
    im.SetTransparentIndex(2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) im.WritePixelIndex(uint8_t(1 + x + 3 * y), x, y);
    ASSERT_TRUE(im.AddMargins(3, 0, 1, 2, Quad(0xF0F0F0)));  // odd left margin: nibbles shift
    EXPECT_EQ(im.Width(), 7);
    EXPECT_EQ(im.Height(), 4);
    EXPECT_EQ(im.BitsPerPixel(), 4u);
    EXPECT_EQ(im.Format(), image::kFormatGif);
    EXPECT_EQ(im.TransparentIndex(), 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool inside = x >= 3 && x < 6 && y >= 2;
            // The margin colour 0xF0 is 240. Entry 14 of the ramp is 238 and entry 15 is 255, so
            // 14 is nearer; the image itself holds 1 to 6, which keeps the two apart.
            EXPECT_EQ(im.ReadPixelIndex(x, y), inside ? 1 + (x - 3) + 3 * (y - 2) : 14) << x << "," << y;
        }
    EXPECT_FALSE(im.AddMargins(-1, 0, 0, 0, RgbQuad{}));
    // 7 + 70,000 columns exceed the 65,535 limit on width. The width check below confirms that a
    // refused call leaves the image as it was.
    EXPECT_FALSE(im.AddMargins(70000, 0, 0, 0, RgbQuad{}));
    EXPECT_EQ(im.Width(), 7);
    RasterImage empty;
    EXPECT_FALSE(empty.AddMargins(1, 1, 1, 1, RgbQuad{}));
}

TEST(RasterImageGeometry, FlipVerticallyReversesRowsAndAlpha) {
    RasterImage im;
    im.Create(8, 2, 3);
    im.CreateAlphaPlane();
    for (int y = 0; y < 3; ++y) {
        im.WritePixelIndex(uint8_t(y), 0, y);
        im.SetAlpha(1, y, uint8_t(10 + y));
    }
    // Alpha must move with its row, or transparency would end up on the wrong pixels. With three
    // rows, 0 and 2 change places and row 1 stays.
    ASSERT_TRUE(im.FlipVertically());
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(im.ReadPixelIndex(0, y), 2 - y);
        EXPECT_EQ(im.GetAlpha(1, y), 12 - y);
    }
}

TEST(RasterImageGeometry, InvertByDepthAndPalette) {
    RasterImage colour;
    colour.Create(24, 1, 1);
    colour.WritePixelColour(0, 0, Quad(0x102030));
    colour.SetTransparentColour(Quad(0x0000FF));
    colour.Invert();
    EXPECT_EQ(Rgb(colour.ReadPixelColour(0, 0)), 0xEFDFCFu);
    // The transparent colour is inverted along with the pixels, so the pixels it matched before
    // still match.
    EXPECT_EQ(Rgb(colour.TransparentColour()), 0xFFFF00u);

    RasterImage paletted;
    paletted.Create(1, 1, 1);
    paletted.WritePaletteEntry(0, 0, 0, 0);
    paletted.WritePaletteEntry(1, 255, 255, 0);
    paletted.WritePixelIndex(1, 0, 0);
    // A palette that is not grey is inverted itself and the pixel keeps its index: entry 1 goes
    // from yellow to blue.
    paletted.Invert();
    EXPECT_EQ(paletted.ReadPixelIndex(0, 0), 1);
    EXPECT_EQ(Rgb(paletted.ReadPixelColour(0, 0)), 0x0000FFu);

    RasterImage grey;
    grey.Create(4, 3, 1);
    grey.SetGreyRamp();
    grey.WritePixelIndex(0, 0, 0);
    grey.WritePixelIndex(5, 1, 0);
    grey.WritePixelIndex(15, 2, 0);
    // For a grey ramp the indices are mirrored instead, 5 becoming 15 - 5 = 10. Inverting the
    // palette as well would cancel the effect. The 4-bit ramp counts as grey here even though
    // HasGreyRampPalette returns false for one.
    grey.Invert();
    EXPECT_EQ(grey.ReadPixelIndex(0, 0), 15);
    EXPECT_EQ(grey.ReadPixelIndex(1, 0), 10);
    EXPECT_EQ(grey.ReadPixelIndex(2, 0), 0);
    EXPECT_EQ(Rgb(grey.GetPaletteEntry(15)), 0xFFFFFFu);  // the palette stays
}

// Rounding matters in both directions: 72 / 0.0254 = 2834.6 is stored as 2835, which converts back
// to 72.009 and reads as 72.
TEST(RasterImageGeometry, DpiSettersRoundPixelsPerMetre) {
    RasterImage im;
    for (auto [dpi, ppm] : {std::pair{96, 3780}, {300, 11811}, {72, 2835}, {0, 0}}) {
        im.SetHorizontalDpi(dpi);
        im.SetVerticalDpi(dpi);
        EXPECT_EQ(im.Header().xPelsPerMeter, ppm);
        EXPECT_EQ(im.Header().yPelsPerMeter, ppm);
        EXPECT_EQ(im.VerticalDpi(), dpi);
    }
}

TEST(RasterImageConversions, ExpandsSixteenBitRowsInPlaceAndSwapsRedAndBlue) {
    RasterImage im;
    im.Create(24, 3, 2);
    const uint16_t words[2][3] = {{0xFFFF, 0xF800, 0x07E0}, {0x001F, 0x0000, 0x8410}};
    // 16-bit rows are 8 bytes wide here.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // The source words are stored low byte first at the start of the final buffer. Source
            // row 1 begins at byte 8, inside the 12-byte output row 0, so an expansion that ran
            // from the first row upwards would overwrite words it had not read yet.
            im.Pixels()[8 * y + 2 * x] = uint8_t(words[y][x]);
            im.Pixels()[8 * y + 2 * x + 1] = uint8_t(words[y][x] >> 8);
        }
    ASSERT_TRUE(im.Expand16To24(0xF800, 0x07E0, 0x001F));
    // Each channel is shifted to the top of its byte and the low bits stay 0, so full 5-bit red
    // gives 0xF8 and full 6-bit green 0xFC. 0x8410 holds 16, 32 and 16, which become 0x80 three
    // times.
    EXPECT_EQ(Rgb(im.ReadPixelColour(0, 0)), 0xF8FCF8u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 0)), 0xF80000u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(2, 0)), 0x00FC00u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(0, 1)), 0x0000F8u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(2, 1)), 0x808080u);
    // Masks with no bits, or with more bits than a channel can take, are refused.
    EXPECT_FALSE(im.Expand16To24(0, 0, 0));
    EXPECT_FALSE(im.Expand16To24(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF));

    uint8_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 7 bytes hold two whole pixels. The seventh byte begins a third and must stay, or the swap
    // would reach past the given length.
    im.SwapRedBlue(row, 7);  // only whole pixels
    const uint8_t want[9] = {3, 2, 1, 6, 5, 4, 7, 8, 9};
    EXPECT_EQ(std::memcmp(row, want, 9), 0);
}

TEST(RasterImageWalker, StepsWithinTheRows) {
    RasterImage im;
    im.Create(8, 4, 3);
    // The second argument starts the walker on the last row, and StepDown lowers the row number. A
    // step outside the image returns false and leaves the walker on its row, here 1.
    image::ImageRowWalker walker(im, true);
    EXPECT_EQ(walker.RowNumber(), 2);
    EXPECT_EQ(walker.Row(), im.PixelRow(2));
    EXPECT_TRUE(walker.StepDown());
    EXPECT_EQ(walker.Row(), im.PixelRow(1));
    EXPECT_FALSE(walker.StepTo(3));
    EXPECT_FALSE(walker.StepTo(-1));
    EXPECT_EQ(walker.RowNumber(), 1);
}

TEST(RasterImageDecode, RefusesBytesNoDecoderAccepts) {
    RasterImage im;
    const std::string junk = "this is not a picture at all, not even close";
    EXPECT_FALSE(im.DecodeBuffer(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
    EXPECT_STREQ(im.LastError(), "Decode: Unknown or wrong format");
    EXPECT_FALSE(im.IsValid());
    EXPECT_FALSE(im.DecodeBuffer(nullptr, 0));
}

TEST(RasterImageDecode, EveryDecoderStartsFromTheSamePosition) {
    // An icon behind a prefix: the BMP decoder reads past its start first.
    imagetest::IcoImage icon;
    icon.width = 4;
    icon.height = 2;
    icon.bits = 24;
    icon.pixels = imagetest::PackRows(4, 2, 24, [](int x, int y) { return uint32_t(0x10 * x + y); });
    // The mask has one bit per pixel in rows padded to 4 bytes, so two rows take 8 bytes. Zero
    // bits mark the pixels as opaque.
    icon.mask.assign(8, 0);
    imagetest::Bytes file = {'p', 'r', 'e', 'f', 'x'};
    const auto ico = imagetest::WriteIco({icon});
    file.insert(file.end(), ico.begin(), ico.end());
    image::ImageMemoryFile memory(file.data(), file.size());
    // Decoding begins at the current position, not at the start of the file. Each decoder tried
    // has to be given offset 5 again; otherwise the icon decoder would start wherever the one
    // before it stopped reading.
    ASSERT_TRUE(memory.Seek(5, 0));
    RasterImage im;
    ASSERT_TRUE(im.Decode(memory)) << im.LastError();
    EXPECT_EQ(im.Format(), image::kFormatIco);
    EXPECT_EQ(Rgb(im.ReadPixelColour(3, 1)), 0x31u);
}

TEST(RasterImageEncode, EncodeBufferHandsOverAFreshBufferOnly) {
    RasterImage im;
    im.Create(8, 3, 3);
    im.SetGreyRamp();
    // The pointer passed in must be null. A buffer the caller already holds is refused, and both
    // pointer and size come back unchanged, so nothing is overwritten or leaked.
    uint8_t sentinel = 0;
    uint8_t* buffer = &sentinel;
    uint64_t size = 77;
    EXPECT_FALSE(im.EncodeBuffer(buffer, size, image::kFormatBmp));
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(size, 77u);

    buffer = nullptr;
    EXPECT_FALSE(im.EncodeBuffer(buffer, size, 9));
    EXPECT_STREQ(im.LastError(), "Encode: Unknown format");
    EXPECT_EQ(buffer, nullptr);

    RasterImage empty;
    EXPECT_FALSE(empty.EncodeBuffer(buffer, size, image::kFormatBmp));
    EXPECT_STREQ(empty.LastError(), "null image!!!");
    EXPECT_EQ(buffer, nullptr);

    ASSERT_TRUE(im.EncodeBuffer(buffer, size, image::kFormatBmp));
    ASSERT_NE(buffer, nullptr);
    // File header, info header, 256 palette entries of 4 bytes, and three rows of 3 pixels padded
    // to 4 bytes: 1,090 bytes.
    EXPECT_EQ(size, 14u + 40 + 1024 + 12);
    RasterImage back;
    EXPECT_TRUE(back.DecodeBuffer(buffer, size));
    // The buffer passes to the caller, who releases it with free and not with delete.
    std::free(buffer);
}

TEST(RasterImageLoad, FindsTheFileUnderAnotherLetterCase) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/rasterimage-load-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Pic.BMP";
    imagetest::BmpFile bmp;
    bmp.width = 2;
    bmp.height = 2;
    bmp.pixels = imagetest::PackRows(2, 2, 24, [](int x, int y) { return uint32_t(0x40 * x + y); });
    const auto bytes = imagetest::WriteBmp(bmp);
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before Load opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    RasterImage im;
    // The folder name keeps its spelling, as mkdtemp may have put capitals in it; the file name
    // alone differs in case. Copying char by char into UTF-16 works because the path is plain
    // ASCII.
    const std::string lowered = std::string(folder) + "/pic.bmp";
    const bool loaded = im.Load(std::u16string(lowered.begin(), lowered.end()));
    const bool missing = im.Load(u"/nonexistent/folder/none.bmp");
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(loaded) << im.LastError();
    EXPECT_FALSE(missing);
    // Read after the second Load has failed, so this also shows that a missing file leaves the
    // earlier picture in place. The value is 0x40 * 1 + 1.
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 1)), 0x41u);
}

}  // namespace
