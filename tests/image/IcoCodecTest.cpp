/*
 * Checks the icon codec in both directions with icons built in memory. Pixel rows and mask rows
 * are packed into an IcoImage, WriteIco turns a list of these into file bytes, and DecodeIcon
 * reads them into a RasterImage whose indices, colours, alpha and transparency are compared with
 * the formulas that painted them. The encoder tests start from a RasterImage, pass through a heap
 * buffer and decode it again. A RasterImage's frame number must be set before decoding, since it
 * selects the directory entry that is read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ImageTestFiles.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/RasterImage.h"

namespace {

using image::RasterImage;
using imagetest::Bytes;
using imagetest::IcoImage;
using imagetest::PackMask;
using imagetest::PackRows;
using imagetest::Quad;
using imagetest::Rgb;

// Masked: the pixels of the left column.
bool LeftColumn(int32_t x, int32_t) { return x == 0; }

// Pixels count through the indices in reading order and wrap at indicesUsed, while the palette has
// all 2^bits entries. With 4 bits and 15 indices on an 8 x 4 icon, pixel (7, 1) is 15 % 15 = 0, so
// index 15 has a palette entry but no pixel.
IcoImage Paletted(uint16_t bits, int32_t width, int32_t height, uint32_t indicesUsed,
                  const std::function<bool(int32_t, int32_t)>& masked) {
    IcoImage im;
    im.width = width;
    im.height = height;
    im.bits = bits;
    im.palette = imagetest::TestPalette(1u << bits);
    im.pixels = PackRows(width, height, bits, [=](int32_t x, int32_t y) { return uint32_t(x + width * y) % indicesUsed; });
    im.mask = PackMask(width, height, masked);
    return im;
}

// No palette is set here. The callback returns the whole pixel value, so at 32 bits its top byte
// is the alpha.
IcoImage TrueColour(uint16_t bits, int32_t width, int32_t height, const std::function<uint32_t(int32_t, int32_t)>& pixel,
                    const std::function<bool(int32_t, int32_t)>& masked) {
    IcoImage im;
    im.width = width;
    im.height = height;
    im.bits = bits;
    im.pixels = PackRows(width, height, bits, pixel);
    im.mask = PackMask(width, height, masked);
    return im;
}

// The memory file takes a non-const pointer, hence the cast. The result lands in the caller's
// image, so a frame number set there beforehand takes effect.
bool DecodeIcon(const Bytes& bytes, RasterImage& im) {
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    return image::IcoCodec::Decode(file, im);
}

// A masked pixel needs an index that no picture pixel has. The 20 x 10 icon uses 0 to 199 once
// each, so 200 is the first free one. The 16 x 16 icon uses all 256, which leaves no index to give
// away, and the mask has to become an alpha plane instead.
TEST(IcoDecode, PalettedIconsTakeTheFirstUnusedIndexForTheirMask) {
    auto none = [](int32_t, int32_t) { return false; };
    struct Case {
        const char* name;
        uint16_t bits;
        int32_t width, height;
        uint32_t indicesUsed;
        bool masksLeftColumn;
        int32_t wantTransparent;  // -1: none
        bool wantAlpha;
    };
    const Case cases[] = {
        {"4 bits using 15 indices", 4, 8, 4, 15, true, 15, false},
        {"8 bits using 200 indices", 8, 20, 10, 200, true, 200, false},
        {"1 bit using index 0 only", 1, 16, 2, 1, true, 1, false},
        {"4 bits, nothing masked", 4, 8, 4, 15, false, -1, false},
        {"8 bits using every index: alpha stays", 8, 16, 16, 256, true, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion to std::function gives both branches one type.
        const IcoImage icon = Paletted(c.bits, c.width, c.height, c.indicesUsed,
                                       c.masksLeftColumn ? std::function<bool(int32_t, int32_t)>(LeftColumn) : none);
        RasterImage im(image::kFormatIco);
        ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({icon}), im)) << im.LastError();
        EXPECT_EQ(im.BitsPerPixel(), c.bits);
        EXPECT_EQ(im.Info().frameCount, 1);
        EXPECT_EQ(im.TransparentIndex(), c.wantTransparent);
        EXPECT_EQ(im.HasAlphaPlane(), c.wantAlpha);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const bool masked = c.masksLeftColumn && x == 0;
                // Repeats the formula of Paletted, so a pixel that is not masked must come back
                // with its index unchanged.
                uint32_t want = uint32_t(x + c.width * y) % c.indicesUsed;
                // Masked pixels are rewritten to the free index. In the alpha case they keep their
                // own index and only their alpha says that they are masked.
                if (masked && c.wantTransparent >= 0) want = uint32_t(c.wantTransparent);
                ASSERT_EQ(im.ReadPixelIndex(x, y), want) << x << "," << y;
                if (c.wantAlpha) {
                    ASSERT_EQ(im.GetAlpha(x, y), masked ? 0 : 255);
                }
            }
    }
}

TEST(IcoDecode, TrueColourIconsTurnTheirMaskIntoAlphaOrATransparentColour) {
    // Gives each pixel of a 5 x 3 icon its own colour: x + 7 * y runs up to 18 without repeats,
    // because x stays below 7. No channel carries into the next one, as the largest reaches 0x10 +
    // 18 * 5 = 0x6A. None of the colours is black.
    auto colour = [](int32_t x, int32_t y) { return uint32_t(0x102030 + 0x050301 * uint32_t(x + 7 * y)); };
    auto blackLeft = [&](int32_t x, int32_t y) { return x == 0 ? 0u : colour(x, y); };
    {
        SCOPED_TRACE("24 bits, masked pixels of one colour");
        RasterImage im(image::kFormatIco);
        // The masked column is all black and no other pixel is, so black can serve as the
        // transparent colour and no alpha plane is needed.
        ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({TrueColour(24, 5, 3, blackLeft, LeftColumn)}), im));
        // Without a palette, index 0 only tells that there is a transparent colour; the colour
        // itself is read separately.
        EXPECT_EQ(im.TransparentIndex(), 0);
        EXPECT_EQ(Rgb(im.TransparentColour()), 0u);
        EXPECT_FALSE(im.HasAlphaPlane());
        EXPECT_EQ(Rgb(im.ReadPixelColour(4, 2)), colour(4, 2));
    }
    {
        SCOPED_TRACE("24 bits, masked pixels of several colours");
        RasterImage im(image::kFormatIco);
        // The three masked pixels differ, with x + 7 * y being 0, 7 and 14. One transparent colour
        // can't cover them, so the mask becomes alpha: 0 where masked, 255 elsewhere.
        ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({TrueColour(24, 5, 3, colour, LeftColumn)}), im));
        EXPECT_EQ(im.TransparentIndex(), -1);
        ASSERT_TRUE(im.HasAlphaPlane());
        EXPECT_EQ(im.GetAlpha(0, 1), 0);
        EXPECT_EQ(im.GetAlpha(1, 1), 255);
    }
    {
        SCOPED_TRACE("24 bits, nothing masked");
        RasterImage im(image::kFormatIco);
        ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({TrueColour(24, 5, 3, colour, [](int32_t, int32_t) { return false; })}), im));
        EXPECT_EQ(im.TransparentIndex(), -1);
        EXPECT_FALSE(im.HasAlphaPlane());
    }
    {
        SCOPED_TRACE("32 bits keep their alpha, masked pixels at 0");
        // The shift binds tighter than the |, so 40 * x lands in the top byte. It gives 0, 40, 80,
        // 120 and 160 across a row, values that a mask of 0 and 255 alone could not produce.
        auto withAlpha = [&](int32_t x, int32_t y) { return x == 0 ? 0u : colour(x, y) | uint32_t(40 * x) << 24; };
        RasterImage im(image::kFormatIco);
        ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({TrueColour(32, 5, 3, withAlpha, LeftColumn)}), im));
        // The fourth byte moves to the alpha plane, which leaves 24 bits of colour.
        EXPECT_EQ(im.BitsPerPixel(), 24u);
        EXPECT_EQ(im.TransparentIndex(), -1);  // one masked colour does not drop a real alpha channel
        ASSERT_TRUE(im.HasAlphaPlane());
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(im.GetAlpha(x, 2), 40 * x);
        EXPECT_EQ(Rgb(im.ReadPixelColour(3, 1)), colour(3, 1));
    }
}

// A mask without a single visible pixel, or one that ends early, does not hide the icon. The
// palette is inverted and index 0 becomes transparent: black turns to 0xFFFFFF and 0xFFFF00 to
// 0x0000FF.
TEST(IcoDecode, AMaskOfAllOnesOrAShortMaskInverts) {
    IcoImage icon = Paletted(1, 8, 2, 2, [](int32_t, int32_t) { return true; });
    icon.palette = {Quad(0x000000), Quad(0xFFFF00)};
    // Mask rows are padded to 4 bytes, so two rows of 8 pixels take 8 bytes of which only two hold
    // pixels.
    icon.mask.assign(8, 0xFF);  // padding bits too
    RasterImage im(image::kFormatIco);
    ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({icon}), im));
    EXPECT_EQ(im.TransparentIndex(), 0);
    EXPECT_EQ(Rgb(im.GetPaletteEntry(0)), 0xFFFFFFu);
    EXPECT_EQ(Rgb(im.GetPaletteEntry(1)), 0x0000FFu);

    // Three of the 8 mask bytes remain. Decoding must still succeed, with the same inversion as
    // before.
    icon.mask.resize(3);  // cut inside the mask
    RasterImage cut(image::kFormatIco);
    ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({icon}), cut));
    EXPECT_EQ(cut.TransparentIndex(), 0);
    EXPECT_EQ(Rgb(cut.GetPaletteEntry(0)), 0xFFFFFFu);
}

// The frame count comes from the directory, and the other properties from the chosen frame. The
// frames differ in size and depth, so reading the wrong entry would show. The 2 given to WriteIco
// is the file type of cursors, which is accepted like an icon.
TEST(IcoDecode, DirectoryFramesAndSize256) {
    const IcoImage first = Paletted(4, 8, 4, 16, LeftColumn);
    const IcoImage second = Paletted(8, 3, 5, 16, LeftColumn);
    const IcoImage third = TrueColour(24, 6, 2, [](int32_t x, int32_t) { return uint32_t(x); }, LeftColumn);
    const Bytes bytes = imagetest::WriteIco({first, second, third}, 2);
    RasterImage im(image::kFormatIco);
    ASSERT_TRUE(DecodeIcon(bytes, im));
    EXPECT_EQ(im.Info().frameCount, 3);
    EXPECT_EQ(im.Width(), 8);
    EXPECT_EQ(im.BitsPerPixel(), 4u);
    RasterImage last(image::kFormatIco);
    // Frames count from 0: 2 is the last of three, and 3 is refused rather than replaced by an
    // existing frame.
    last.Info().frame = 2;
    ASSERT_TRUE(DecodeIcon(bytes, last));
    EXPECT_EQ(last.Width(), 6);
    EXPECT_EQ(last.BitsPerPixel(), 24u);
    RasterImage beyond(image::kFormatIco);
    beyond.Info().frame = 3;
    EXPECT_FALSE(DecodeIcon(bytes, beyond));

    // A size byte of 0 stands for 256.
    IcoImage big = TrueColour(24, 256, 256, [](int32_t x, int32_t y) { return uint32_t(x ^ y); },
                              [](int32_t, int32_t) { return false; });
    RasterImage large(image::kFormatIco);
    ASSERT_TRUE(DecodeIcon(imagetest::WriteIco({big}), large));
    EXPECT_EQ(large.Width(), 256);
    EXPECT_EQ(large.Height(), 256);
    EXPECT_EQ(Rgb(large.ReadPixelColour(255, 3)), uint32_t(255 ^ 3));
}

// Wrong offsets, counts and lengths end in a plain failure, or in a picture decoded from the bytes
// that are there.
TEST(IcoDecode, LyingDirectoriesAreRefusedOrBounded) {
    IcoImage icon = Paletted(8, 4, 4, 16, LeftColumn);
    struct Case {
        const char* name;
        Bytes bytes;
        bool wantDecoded;
    };
    std::vector<Case> cases;
    {
        IcoImage far = icon;
        far.offset = 0xFFFFFFFF;
        cases.push_back({"entry offset 0xFFFFFFFF", imagetest::WriteIco({far}), false});
        far.offset = 0;  // the header is read from the directory itself
        cases.push_back({"entry offset 0", imagetest::WriteIco({far}), true});
    }
    // The count promises 65,535 entries, but the file ends right behind it.
    cases.push_back({"65,535 entries in a 6-byte file", Bytes{0, 0, 1, 0, 0xFF, 0xFF}, false});
    cases.push_back({"no entries", Bytes{0, 0, 1, 0, 0, 0}, false});
    cases.push_back({"reserved not 0", [&] { Bytes b = imagetest::WriteIco({icon}); b[0] = 1; return b; }(), false});
    cases.push_back({"type 3", imagetest::WriteIco({icon}, 3), false});
    {
        Bytes b = imagetest::WriteIco({icon});
        // The icon's header starts at 22, behind 6 bytes of directory header and one 16-byte
        // entry. Its depth field is 14 bytes further on.
        b[22 + 14] = 32;  // the header claims 32 bits: the pixels run short
        cases.push_back({"header depth beyond the data", b, true});
        // Each push_back copies b, so the changes add up: this file and the next still have the
        // altered depth. Here the 40-byte header is whole, while the next one keeps only 20 bytes
        // of it and can't be read.
        b.resize(22 + 40 + 100);
        cases.push_back({"cut inside the pixels", b, true});
        b.resize(22 + 20);
        cases.push_back({"cut inside the header", b, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage im(image::kFormatIco);
        EXPECT_EQ(DecodeIcon(c.bytes, im), c.wantDecoded) << im.LastError();
        // Here the image is given no format. The result is not compared, as the call only has to
        // return on such input.
        RasterImage any;
        any.DecodeBuffer(c.bytes.data(), c.bytes.size());
    }
}

// A failed ASSERT leaves this helper only, not the calling test. The decode is checked with EXPECT
// so that the free below still runs.
void EncodeDecode(RasterImage& im, RasterImage& back) {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(im.EncodeBuffer(buffer, size, image::kFormatIco)) << im.LastError();
    EXPECT_TRUE(back.DecodeBuffer(buffer, size)) << back.LastError();
    std::free(buffer);
}

// A width of 13 fills no whole number of 4-byte rows at any of these depths, so a mistake in the
// row padding would shift pixels.
TEST(IcoEncode, RoundTripsEveryKindOfIcon) {
    for (uint32_t bits : {1u, 4u, 8u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        RasterImage im;
        im.Create(bits, 13, 7);
        const auto palette = imagetest::TestPalette(im.ColoursUsed());
        im.FillPalette(palette.data(), im.ColoursUsed());
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x) im.WritePixelIndex(uint8_t((x * 5 + y) % im.ColoursUsed()), x, y);
        RasterImage back;
        EncodeDecode(im, back);
        EXPECT_EQ(back.Format(), image::kFormatIco);
        ASSERT_EQ(back.BitsPerPixel(), bits);
        EXPECT_EQ(back.TransparentIndex(), -1);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(back.ReadPixelIndex(x, y), im.ReadPixelIndex(x, y));
    }
    {
        SCOPED_TRACE("24 bits with a transparent colour");
        RasterImage im;
        im.Create(24, 9, 4);
        // The diagonal is green. The greys end at 0x010101 * 35 = 0x232323, so none of them equals
        // the transparent colour by chance.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 9; ++x) im.WritePixelColour(x, y, Quad(x == y ? 0x00FF00 : 0x010101u * uint32_t(x + 9 * y)));
        im.SetTransparentIndex(0);
        im.SetTransparentColour(Quad(0x00FF00));
        RasterImage back;
        EncodeDecode(im, back);
        EXPECT_EQ(back.TransparentIndex(), 0);
        EXPECT_EQ(Rgb(back.TransparentColour()), 0x00FF00u);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(Rgb(back.ReadPixelColour(x, y)), Rgb(im.ReadPixelColour(x, y)));
    }
    {
        SCOPED_TRACE("24 bits with an alpha plane become 32 bits");
        RasterImage im;
        im.Create(24, 5, 5);
        im.CreateAlphaPlane();
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                im.WritePixelColour(x, y, Quad(0x123456u + uint32_t(x)));
                // Reaches 240 at x = 4, still within a byte.
                im.SetAlpha(x, y, uint8_t(60 * x));
            }
        RasterImage back;
        EncodeDecode(im, back);
        ASSERT_TRUE(back.HasAlphaPlane());
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                ASSERT_EQ(back.GetAlpha(x, y), 60 * x);
                // The colour must survive under alpha 0 as well, in column x = 0.
                ASSERT_EQ(Rgb(back.ReadPixelColour(x, y)), 0x123456u + uint32_t(x));
            }
    }
}

// A width of 256 can be decoded but is refused here when encoding, and the buffer stays null.
TEST(IcoEncode, RefusesWhatAnIconCannotHold) {
    RasterImage big;
    big.Create(8, 256, 16);
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(big.EncodeBuffer(buffer, size, image::kFormatIco));
    EXPECT_STREQ(big.LastError(), "Can't save this image as icon");
    EXPECT_EQ(buffer, nullptr);
    RasterImage empty;
    EXPECT_FALSE(empty.EncodeBuffer(buffer, size, image::kFormatIco));
    EXPECT_STREQ(empty.LastError(), "null image!!!");
    RasterImage small;
    small.Create(24, 16, 16);
    // The two headers and the entry take 6 + 16 + 40 = 62 of these 64 bytes. The 768 bytes of
    // pixels can't follow, because a caller's buffer does not grow.
    uint8_t tiny[64];
    image::ImageMemoryFile file(tiny, sizeof(tiny));
    EXPECT_FALSE(small.Encode(file, image::kFormatIco));
    EXPECT_STREQ(small.LastError(), "Can't write ICO file");
}

}  // namespace
