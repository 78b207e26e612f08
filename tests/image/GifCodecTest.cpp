/*
 * Checks the GIF codec from both sides: pictures built in memory are encoded and read back by the
 * codec and by the separate reader in giftest, and files assembled by giftest::Write are fed to
 * the decoder. EncodeGif and DecodeGif carry the bytes between the two, and PictureIndices puts a
 * picture into the row order that giftest uses. RasterImage counts y from the bottom while GIF
 * rows run from the top, so the tests turn rows over with height - 1 - row. Decode options such as
 * Info().frame and the escape value sit in the RasterImage and have to be set before the decode
 * call. The later tests cover damaged input, oversized claims and failed writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "GifTestFiles.h"
#include "ImageTestFiles.h"
#include "core/Allocation.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/RasterImage.h"

namespace {

using image::RasterImage;
using imagetest::Quad;
using imagetest::Rgb;

// EncodeBuffer hands over a buffer that the caller must release with std::free, so it is copied
// into a vector first. The check is an EXPECT, so after a failed encode the helper still returns;
// a buffer left null with size 0 gives an empty vector.
giftest::Bytes EncodeGif(RasterImage& im) {
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    EXPECT_TRUE(im.EncodeBuffer(buffer, size, image::kFormatGif)) << im.LastError();
    giftest::Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Calls GifCodec::Decode directly, without the format detection of DecodeBuffer. The const_cast is
// there because ImageMemoryFile takes a mutable pointer. Whatever the caller set in im beforehand,
// such as the frame number, reaches the decoder.
bool DecodeGif(const giftest::Bytes& bytes, RasterImage& im) {
    image::ImageMemoryFile file(const_cast<uint8_t*>(bytes.data()), bytes.size());
    return image::GifCodec::Decode(file, im);
}

// Indices by picture row from the top.
std::vector<uint8_t> PictureIndices(const RasterImage& im) {
    std::vector<uint8_t> out;
    // Picture row 0 is y = Height() - 1, so the result lines up index for index with
    // giftest::ReadFrame::indices.
    for (int32_t row = 0; row < im.Height(); ++row)
        for (int32_t x = 0; x < im.Width(); ++x) out.push_back(im.ReadPixelIndex(x, im.Height() - 1 - row));
    return out;
}

// Each picture is checked twice: the separate reader shows that the bytes are valid GIF, and the
// codec's decoder shows that the round trip holds. A mistake shared by encoder and decoder would
// pass the second check but not the first.
TEST(GifCodec, BothReadersReadWhatTheEncoderWrites) {
    struct Case {
        const char* name;
        uint32_t bits;
        int32_t width, height;
        // Receives x, y counted from the bottom, and the generator. The result must fit in `bits`,
        // because it is written as a palette index.
        std::function<uint8_t(int32_t, int32_t, std::mt19937&)> pixel;
    };
    const Case cases[] = {
        {"1 x 1, 1 bit", 1, 1, 1, [](int32_t, int32_t, std::mt19937&) { return uint8_t(1); }},
        {"17 x 15, 4 bits", 4, 17, 15, [](int32_t x, int32_t y, std::mt19937&) { return uint8_t((x + 2 * y) % 16); }},
        {"noise past 4,096 strings, 8 bits", 8, 211, 97,
         [](int32_t, int32_t, std::mt19937& r) { return uint8_t(r() % 256); }},
        {"noise, 4 bits", 4, 150, 90, [](int32_t, int32_t, std::mt19937& r) { return uint8_t(r() % 16); }},
        {"long runs, 8 bits", 8, 300, 40, [](int32_t x, int32_t, std::mt19937&) { return uint8_t(x < 290 ? 7 : 9); }},
        {"stripes, 1 bit", 1, 33, 9, [](int32_t x, int32_t y, std::mt19937&) { return uint8_t((x / 3 + y) & 1); }},
        // Runs of 1, 2, 3, ... pixels: their codes fill the table in the
        // middle of a run, which then goes on after a clear.
        {"runs of every length, 4 bits", 4, 256, 200,
         [](int32_t x, int32_t y, std::mt19937&) {
             // `run` is the number of the run that holds pixel `at`: 0 gives 1, 1 to 3 give 2, 4
             // to 7 give 3. Taken modulo 16 it fits 4 bits, and neighbouring runs still differ,
             // since 15 is followed by 0.
             const int32_t at = y * 256 + x;
             int32_t run = 1;
             for (int32_t start = 0; start + run <= at; start += run) ++run;
             return uint8_t(run % 16);
         }},
    };
    // The options word picks the coder: hashed LZW, a code per pixel, runs.
    for (uint32_t coder : {0u, uint32_t{image::kGifPerPixelCoder}, uint32_t{image::kGifRunLengthCoder}})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(coder);
        // Seeded anew for each case, so the three coders are given the same noise picture.
        std::mt19937 random(7);
        RasterImage im;
        ASSERT_NE(im.Create(c.bits, c.width, c.height), nullptr);
        im.Info().codecOptions = coder;
        const auto palette = imagetest::TestPalette(im.ColoursUsed());
        im.FillPalette(palette.data(), im.ColoursUsed());
        // The generator is drawn from in this loop order, so changing the order changes the noise
        // pictures.
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) im.WritePixelIndex(c.pixel(x, y, random), x, y);
        const giftest::Bytes bytes = EncodeGif(im);

        const giftest::ReadFile theirs = giftest::Read(bytes);
        ASSERT_TRUE(theirs.ok);
        // A picture with a palette goes out as one frame with a global table, unlike the
        // true-colour mosaics further down.
        ASSERT_EQ(theirs.frames.size(), 1u);
        EXPECT_EQ(theirs.frames[0].indices, PictureIndices(im));
        EXPECT_EQ(theirs.globalTable.size(), 3u * im.ColoursUsed());
        // Byte 3 is the red of entry 1, since entries are three bytes in red, green, blue order.
        EXPECT_EQ(theirs.globalTable[3], palette[1].red);

        RasterImage ours;
        ASSERT_TRUE(DecodeGif(bytes, ours));
        EXPECT_EQ(ours.BitsPerPixel(), c.bits);
        EXPECT_EQ(PictureIndices(ours), PictureIndices(im));
        EXPECT_EQ(Rgb(ours.GetPaletteEntry(1)), Rgb(palette[1]));
        EXPECT_EQ(ours.Info().frameCount, 1);
    }
}

// A code per pixel costs at least a code's width for every pixel; runs cost
// about the square root of their length in codes.
TEST(GifCodec, CodersDifferInSizeAsTheirCodesSay) {
    RasterImage im;
    ASSERT_NE(im.Create(8, 300, 300), nullptr);
    std::fill(im.Pixels(), im.Pixels() + im.ImageSize(), uint8_t(3));
    std::vector<size_t> sizes;
    // The order here fixes the meaning of `sizes`: [1] is a code per pixel and [2] is runs.
    for (uint32_t coder : {0u, uint32_t{image::kGifPerPixelCoder}, uint32_t{image::kGifRunLengthCoder}}) {
        im.Info().codecOptions = coder;
        sizes.push_back(EncodeGif(im).size());
    }
    // Comes to 801 bytes: 13 of header and screen descriptor, 768 of palette, and 20 around the
    // pixel data. Codes for 8-bit pixels start at 9 bits, so the per-pixel coder needs at least
    // 90,000 * 9 / 8 = 101,250 bytes more. For runs, 424 codes of 10 bits are 530 bytes, which is
    // under the allowance of 600.
    const size_t headers = 13 + 3 * 256 + 8 + 10 + 2;
    EXPECT_GE(sizes[1], headers + 300u * 300u * 9u / 8u);
    // 90,000 pixels in about 424 codes of 9 or 10 bits.
    EXPECT_LT(sizes[2], headers + 600);
}

TEST(GifCodec, HeaderBytesPerDepth) {
    // The low three bits of the packed byte give the table size as 2 << n: 0 is 2 entries, 3 is 16
    // and 7 is 256, and 0x80 says that a global table follows. A 1-bit picture still has code size
    // 2, the smallest that GIF allows.
    for (auto [bits, packed, codeSize] : {std::tuple{1u, 0x80, 2}, {4u, 0xE3, 4}, {8u, 0xE7, 8}}) {
        RasterImage im;
        im.Create(bits, 3, 2);
        im.SetTransparentIndex(1);
        // Two different bytes, so that the 0x34, 0x12 expected below proves the low byte is
        // written first.
        im.Info().frameDelay = 0x1234;
        const giftest::Bytes bytes = EncodeGif(im);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
        EXPECT_EQ(bytes[10], packed) << bits;
        // The table starts at byte 13, right after the header and screen descriptor; with 2
        // colours the next block is at 13 + 6 = 19. From there the control extension takes 8 bytes
        // and the image descriptor 10, which puts the descriptor's packed byte at +17 and the code
        // size at +18.
        const size_t afterTable = 13 + 3 * size_t(im.ColoursUsed());
        const uint8_t gce[8] = {0x21, 0xF9, 4, 1, 0x34, 0x12, 1, 0};
        EXPECT_TRUE(std::equal(gce, gce + 8, bytes.begin() + std::ptrdiff_t(afterTable)));
        EXPECT_EQ(bytes[afterTable + 8], ',');
        EXPECT_EQ(bytes[afterTable + 17], 0);  // no local table
        EXPECT_EQ(bytes[afterTable + 18], codeSize);
        EXPECT_EQ(bytes.back(), ';');
    }
}

// A tile of 17 x 15 has 255 pixels, so a table of 256 entries can hold its colours exactly even
// when no two pixels match. That is how a true-colour picture gets through GIF without loss.
TEST(GifCodec, TrueColourIsWrittenAsAMosaicOfTiles) {
    RasterImage im;
    im.Create(24, 40, 20);
    // x * 6 stays in the red byte (at most 234), y * 11 in green (at most 209) and x ^ y in blue
    // (at most 63). No two pixels share a colour, so a misplaced tile or pixel shows up.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) im.WritePixelColour(x, y, Quad(uint32_t(x * 0x060000 + y * 0x000B00 + (x ^ y))));
    const giftest::Bytes bytes = EncodeGif(im);
    const giftest::ReadFile theirs = giftest::Read(bytes);
    ASSERT_TRUE(theirs.ok);
    // Bit 0x80 is clear, so the file has no global table and each tile must bring its own.
    EXPECT_EQ(theirs.packed, 0x11);
    EXPECT_TRUE(theirs.globalTable.empty());
    // Left, top, width and height per tile, in file order: 40 splits into 17 + 17 + 6 and 20 into
    // 15 + 5, and the tiles go left to right, then down.
    const int32_t want[6][4] = {{0, 0, 17, 15}, {17, 0, 17, 15}, {34, 0, 6, 15},
                                {0, 15, 17, 5}, {17, 15, 17, 5}, {34, 15, 6, 5}};
    ASSERT_EQ(theirs.frames.size(), 6u);
    for (size_t t = 0; t < 6; ++t) {
        const giftest::ReadFrame& f = theirs.frames[t];
        EXPECT_EQ(f.left, want[t][0]);
        EXPECT_EQ(f.top, want[t][1]);
        EXPECT_EQ(f.width, want[t][2]);
        EXPECT_EQ(f.height, want[t][3]);
        ASSERT_TRUE(f.localTable);
        // Even the smallest tile, with 30 pixels, carries a full table of 256 entries, 768 bytes.
        ASSERT_EQ(f.table.size(), 768u);
        // Every pixel through its own table entry.
        for (int32_t row = 0; row < f.height; ++row)
            for (int32_t x = 0; x < f.width; ++x) {
                const uint8_t index = f.indices[size_t(row * f.width + x)];
                const uint32_t rgb = uint32_t(f.table[3 * index]) << 16 | uint32_t(f.table[3 * index + 1]) << 8 |
                                     f.table[3 * index + 2];
                ASSERT_EQ(rgb, Rgb(im.ReadPixelColour(f.left + x, 19 - (f.top + row))));
            }
    }
    RasterImage back;
    ASSERT_TRUE(DecodeGif(bytes, back));
    ASSERT_EQ(back.BitsPerPixel(), 24u);
    ASSERT_EQ(back.Width(), 40);
    ASSERT_EQ(back.Height(), 20);
    // frameCount counts the images in the file, here the six tiles, although they decode to one
    // picture.
    EXPECT_EQ(back.Info().frameCount, 6);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(Rgb(back.ReadPixelColour(x, y)), Rgb(im.ReadPixelColour(x, y)));
}

// A mosaic is recognised only when its first tile is smaller than the
// picture both ways: narrow pictures are cut so that it is.
TEST(GifCodec, NarrowTrueColourPicturesComeBackWhole) {
    // Sizes around the tile limits: 17 x 15 is exactly one tile, 17 x 16 is a row taller, 10 x 40
    // and 40 x 9 fit a tile in one direction only, and 1 x 255 still has no more pixels than one
    // table has entries. Only size and colours are checked, not the depth that comes back.
    for (auto [width, height] : {std::pair{10, 40}, {40, 9}, {17, 16}, {2, 200}, {17, 15}, {1, 255}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        RasterImage im;
        im.Create(24, width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) im.WritePixelColour(x, y, Quad(uint32_t(x * 0x0A0000 + y * 0x000301 + 5)));
        RasterImage back;
        ASSERT_TRUE(DecodeGif(EncodeGif(im), back));
        ASSERT_EQ(back.Width(), width);
        ASSERT_EQ(back.Height(), height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) ASSERT_EQ(Rgb(back.ReadPixelColour(x, y)), Rgb(im.ReadPixelColour(x, y)));
    }
    // A line longer than one tile is written reduced to 256 colours.
    RasterImage line;
    // With a height of 1 no tile can be lower than the picture, so a mosaic would not be
    // recognised. The line has just two colours, so the reduction to a palette can keep them
    // exactly.
    line.Create(24, 300, 1);
    for (int32_t x = 0; x < 300; ++x) line.WritePixelColour(x, 0, Quad(x < 150 ? 0x102030 : 0x405060));
    RasterImage back;
    ASSERT_TRUE(DecodeGif(EncodeGif(line), back));
    EXPECT_EQ(back.BitsPerPixel(), 8u);
    EXPECT_EQ(back.Width(), 300);
    EXPECT_EQ(Rgb(back.ReadPixelColour(0, 0)), 0x102030u);
    EXPECT_EQ(Rgb(back.ReadPixelColour(299, 0)), 0x405060u);
}

// A fuzz finding: a 5 x 67 mosaic was written as 5 x 15 tiles and read
// back as its first tile only.
TEST(GifCodec, FuzzedNarrowMosaicSurvivesARoundTrip) {
    std::ifstream in(std::string(QP_FIXTURES) + "/image/gif-narrow-mosaic.gif", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    const giftest::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture that cannot be opened yields no bytes, and stops the test here instead of looking
    // like a decoder failure.
    ASSERT_FALSE(bytes.empty());
    RasterImage im;
    ASSERT_TRUE(DecodeGif(bytes, im));
    ASSERT_EQ(im.BitsPerPixel(), 24u);
    // The fixture only supplies a picture of the awkward shape. The check proper is that encoding
    // it again and decoding the result gives the same size and colours.
    RasterImage back;
    ASSERT_TRUE(DecodeGif(EncodeGif(im), back));
    ASSERT_EQ(back.Width(), im.Width());
    ASSERT_EQ(back.Height(), im.Height());
    for (int32_t y = 0; y < im.Height(); ++y)
        for (int32_t x = 0; x < im.Width(); ++x) ASSERT_EQ(Rgb(back.ReadPixelColour(x, y)), Rgb(im.ReadPixelColour(x, y)));
}

TEST(GifCodec, MosaicKeepsATransparentColour) {
    RasterImage im;
    im.Create(24, 20, 16);
    // The three left columns are pure green, which no grey in the rest can equal. Row y = 3 of the
    // grey part is 3 * 0x101010 = 0x303030, the value read back at the end.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 20; ++x) im.WritePixelColour(x, y, Quad(x < 3 ? 0x00FF00 : 0x101010u * uint32_t(y % 8)));
    im.SetTransparentIndex(0);
    im.SetTransparentColour(Quad(0x00FF00));
    RasterImage back;
    ASSERT_TRUE(DecodeGif(EncodeGif(im), back));
    EXPECT_EQ(back.TransparentIndex(), 0);
    EXPECT_EQ(Rgb(back.TransparentColour()), 0x00FF00u);
    EXPECT_EQ(Rgb(back.ReadPixelColour(1, 1)), 0x00FF00u);
    EXPECT_EQ(Rgb(back.ReadPixelColour(10, 3)), 0x303030u);
}

// Fills rows from the top and keeps the defaults for the rest: position 0, 0, code size 8 and no
// local table. A test that lowers codeSize must keep the indices below 1 << codeSize, or they turn
// into clear, end or wider codes.
giftest::Frame LiteralFrame(int32_t width, int32_t height, const std::function<uint8_t(int32_t, int32_t)>& pixel) {
    giftest::Frame f;
    f.width = width;
    f.height = height;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t x = 0; x < width; ++x) f.indices.push_back(pixel(x, row));
    return f;
}

// Entry i is (3i, 5i, 7i) + seed, each cut to a byte: entry 1 with seed 1 is 4, 6, 8. The factors
// are odd, so up to 256 entries all differ, and different seeds show which table a pixel was
// looked up in.
std::vector<uint8_t> Table(uint32_t entries, uint32_t seed = 1) {
    std::vector<uint8_t> t;
    for (uint32_t i = 0; i < entries; ++i) {
        t.push_back(uint8_t(i * 3 + seed));
        t.push_back(uint8_t(i * 5 + seed));
        t.push_back(uint8_t(i * 7 + seed));
    }
    return t;
}

TEST(GifCodec, InterlacedLinesFillTheirPasses) {
    giftest::File file;
    file.width = 2;
    file.height = 10;
    file.globalTable = Table(256);
    // Every line holds its own number in file order. The writer only sets the interlace flag and
    // does not reorder lines, so the number found in a picture row tells which line landed there.
    giftest::Frame f = LiteralFrame(2, 10, [](int32_t, int32_t line) { return uint8_t(line); });
    f.interlaced = true;
    file.frames = {f};
    RasterImage im;
    ASSERT_TRUE(DecodeGif(giftest::Write(file), im));
    // Lines 0..9 land on picture rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const int32_t rowOfLine[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int32_t line = 0; line < 10; ++line) EXPECT_EQ(im.ReadPixelIndex(1, 9 - rowOfLine[line]), line);
}

// The frames share the global table, so they count as an animation and not as parts of one
// picture. Delay, transparent index and pixels differ by frame, so a value taken from the wrong
// frame is noticed.
TEST(GifCodec, AnimatedFileGivesItsFirstFrameAndItsCount) {
    giftest::File file;
    file.width = 6;
    file.height = 4;
    file.globalTable = Table(16);
    for (int32_t n = 0; n < 3; ++n) {
        giftest::Frame f = LiteralFrame(6, 4, [n](int32_t x, int32_t y) { return uint8_t((x + y + n) % 16); });
        f.delay = uint32_t(10 * (n + 1));
        f.transparent = n == 0 ? 3 : -1;
        // Matches the 16-entry table: all indices are below 16, and 4 is the depth expected back.
        f.codeSize = 4;
        file.frames.push_back(f);
    }
    const giftest::Bytes bytes = giftest::Write(file);
    RasterImage im;
    ASSERT_TRUE(DecodeGif(bytes, im));
    EXPECT_EQ(im.Info().frameCount, 3);
    EXPECT_EQ(im.Width(), 6);
    EXPECT_EQ(im.BitsPerPixel(), 4u);
    EXPECT_EQ(im.TransparentIndex(), 3);
    EXPECT_EQ(im.Info().frameDelay, 10u);
    EXPECT_EQ(im.ReadPixelIndex(5, 3), 5);  // top row, x 5
    RasterImage second;
    // Frame numbers start at 0, so 1 is the second frame. Its top row is x + 1, which gives 6 at x
    // = 5, and its delay is 10 * 2 = 20.
    second.Info().frame = 1;
    ASSERT_TRUE(DecodeGif(bytes, second));
    EXPECT_EQ(second.ReadPixelIndex(5, 3), 6);
    EXPECT_EQ(second.Info().frameDelay, 20u);
    RasterImage beyond;
    // One past the last of three frames: the decode is refused, not clamped to the last frame.
    beyond.Info().frame = 3;
    EXPECT_FALSE(DecodeGif(bytes, beyond));
    // Through the whole decoder chain too.
    RasterImage any;
    ASSERT_TRUE(any.DecodeBuffer(bytes.data(), bytes.size()));
    EXPECT_EQ(any.Format(), image::kFormatGif);
}

// The three frames cover the 5 x 3 screen without overlap: 3 x 2 at the top left, 2 x 3 at the
// right and 3 x 1 at the bottom left. Their tables differ, so the joined picture has to be true
// colour.
TEST(GifCodec, FramesWithTheirOwnTablesMakeOneScreenSizedPicture) {
    giftest::File file;
    file.width = 5;
    file.height = 3;
    giftest::Frame left = LiteralFrame(3, 2, [](int32_t x, int32_t y) { return uint8_t(x + 3 * y); });
    left.table = Table(8, 10);
    giftest::Frame right = LiteralFrame(2, 3, [](int32_t x, int32_t y) { return uint8_t(x + 2 * y); });
    right.left = 3;
    right.table = Table(8, 100);
    giftest::Frame bottom = LiteralFrame(3, 1, [](int32_t x, int32_t) { return uint8_t(7 - x); });
    bottom.top = 2;
    bottom.table = Table(8, 50);
    file.frames = {left, right, bottom};
    RasterImage im;
    ASSERT_TRUE(DecodeGif(giftest::Write(file), im));
    ASSERT_EQ(im.BitsPerPixel(), 24u);
    ASSERT_EQ(im.Width(), 5);
    ASSERT_EQ(im.Height(), 3);
    // Recomputes an entry of Table for the given seed, with the same wrap at 256, as red, green,
    // blue from the high byte down.
    auto colour = [](uint32_t index, uint32_t seed) {
        return uint32_t(uint8_t(index * 3 + seed)) << 16 | uint32_t(uint8_t(index * 5 + seed)) << 8 |
               uint8_t(index * 7 + seed);
    };
    // y = 2 is the top row here. The second check, at (2, 1), is row 1, column 2 of the first
    // frame, index 2 + 3 = 5; (4, 0) is row 2, column 1 of the second, index 1 + 4 = 5; (1, 0) in
    // the third is 7 - 1 = 6.
    EXPECT_EQ(Rgb(im.ReadPixelColour(0, 2)), colour(0, 10));    // top-left: first frame
    EXPECT_EQ(Rgb(im.ReadPixelColour(2, 1)), colour(5, 10));
    EXPECT_EQ(Rgb(im.ReadPixelColour(4, 0)), colour(5, 100));   // bottom-right: second frame
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 0)), colour(6, 50));    // bottom row: third frame
}

TEST(GifCodec, DamagedFilesEndWithinBounds) {
    // A valid 8 x 4 file whose top-left index is 0. Most cases below change one thing in it, so
    // that thing decides the outcome.
    auto base = [] {
        giftest::File file;
        file.width = 8;
        file.height = 4;
        file.globalTable = Table(4);
        file.frames = {LiteralFrame(8, 4, [](int32_t x, int32_t y) { return uint8_t((x + y) % 4); })};
        file.frames[0].codeSize = 2;
        return file;
    };
    struct Case {
        const char* name;
        giftest::Bytes bytes;
        // A picture with some or all pixels lost still counts as decoded. False is for input that
        // gives no usable picture at all.
        bool wantDecoded;
        int32_t wantIndexTopLeft;  // -1: not checked
    };
    std::vector<Case> cases;
    {
        giftest::File f = base();
        // The raw bytes are the code size, a sub-block length of 2, two data bytes and the closing
        // 0. With an unusable code size the decode succeeds, and the picture is left at index 0.
        f.frames[0].rawData = giftest::Bytes{1, 2, 0x55, 0x55, 0};
        cases.push_back({"code size 1: nothing decoded", giftest::Write(f), true, 0});
        f.frames[0].rawData = giftest::Bytes{10, 2, 0x55, 0x55, 0};
        cases.push_back({"code size 10: nothing decoded", giftest::Write(f), true, 0});
    }
    {
        // Clear (4), 1, then 7 above the next free slot (6), then end (5): 3 bits each.
        giftest::File f = base();
        const uint32_t codes[] = {4, 1, 7, 7, 5};
        uint32_t acc = 0;
        int32_t bits = 0;
        giftest::Bytes data;
        // Packs the codes with the lowest bit first, as GIF does. Five codes of 3 bits make 15
        // bits, that is the bytes 0xCC and 0x5F. The first pixel is decoded before the bad code,
        // so the top left must read 1.
        for (uint32_t c : codes) {
            acc |= c << bits;
            bits += 3;
            while (bits >= 8) {
                data.push_back(uint8_t(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
        data.push_back(uint8_t(acc));
        giftest::Bytes raw = {2, uint8_t(data.size())};
        raw.insert(raw.end(), data.begin(), data.end());
        raw.push_back(0);
        f.frames[0].rawData = raw;
        cases.push_back({"codes above the next free slot", giftest::Write(f), true, 1});
    }
    {
        giftest::Bytes cut = giftest::Write(base());
        // Takes off the trailer, the closing 0 and the last two data bytes, while the sub-block's
        // length byte still promises all 19.
        cut.resize(cut.size() - 4);
        cases.push_back({"data cut inside a sub-block", cut, true, -1});
        giftest::File f = base();
        f.trailer = false;
        cases.push_back({"no trailer", giftest::Write(f), true, 0});
    }
    {
        giftest::File f = base();
        f.frames[0].left = 5;  // 5 + 8 > 8
        cases.push_back({"only frame outside the screen", giftest::Write(f), false, -1});
        // Here the outside frame is followed by a good one, so the decoder has to go on looking
        // after the frame that made the previous case fail.
        giftest::File g = base();
        g.frames.insert(g.frames.begin(), f.frames[0]);
        cases.push_back({"a frame outside the screen is passed over", giftest::Write(g), true, 0});
    }
    {
        giftest::File f = base();
        // Longer than a sub-block can be: it is stored as 255 + 255 + 255 + 235 bytes, so skipping
        // only the first sub-block would lose the place in the file.
        f.comment = std::string(1000, 'c');
        cases.push_back({"a 1,000-byte comment", giftest::Write(f), true, 0});
    }
    {
        // A 2-entry table with transparent index 200: the white fill stops at the palette.
        giftest::File f = base();
        f.globalTable = Table(2);
        f.frames[0].transparent = 200;
        cases.push_back({"transparent index beyond a 2-entry table", giftest::Write(f), true, 0});
    }
    {
        giftest::File f = base();
        f.width = 0;
        cases.push_back({"zero-sized screen", giftest::Write(f), false, -1});
        giftest::Bytes signature = {'G', 'I', 'F', '7', '8', 'a'};
        cases.push_back({"not GIF8", signature, false, -1});
        giftest::Bytes header = giftest::Write(base());
        // The header takes 13 bytes and the 4-entry table 12, so a cut at 20 leaves only 7 bytes
        // of the table.
        header.resize(20);
        cases.push_back({"cut inside the global table", header, false, -1});
    }
    {
        // A string of the longest kind: a run that keeps extending its own code.
        giftest::File f = base();
        f.width = 4000;
        f.height = 3;
        f.frames = {LiteralFrame(4000, 3, [](int32_t, int32_t) { return uint8_t(0); })};
        f.frames[0].codeSize = 2;
        RasterImage im;
        im.Create(4, 4000, 3);
        im.SetGreyRamp();
        uint8_t* buffer = nullptr;
        uint64_t size = 0;
        // These bytes come from the codec's encoder, because giftest::Write sends only
        // single-pixel codes and cannot produce long strings.
        ASSERT_TRUE(im.EncodeBuffer(buffer, size, image::kFormatGif));
        cases.push_back({"long runs", giftest::Bytes(buffer, buffer + size), true, 0});
        std::free(buffer);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage im;
        EXPECT_EQ(DecodeGif(c.bytes, im), c.wantDecoded);
        if (c.wantDecoded && c.wantIndexTopLeft >= 0) {
            EXPECT_EQ(im.ReadPixelIndex(0, im.Height() - 1), c.wantIndexTopLeft);
        }
        RasterImage any;
        // Sends the same bytes through format detection as well. The result is not compared; the
        // call only has to come back.
        any.DecodeBuffer(c.bytes.data(), c.bytes.size());
    }
}

// A frame or mosaic beyond the decode budget, or larger than the rest of
// the file could fill at LZW's best ratio, is refused rather than allocated
// and left mostly blank; a short stream for a frame it could fill is still
// accepted (above).
TEST(GifCodec, HugeClaimsAreRefused) {
    // Builds a file whose claimed sizes are backed by just two bytes of codes. With `global` the
    // frame uses the shared table and its own size counts; without it the frame has a local table
    // and, being smaller than the screen, makes a mosaic of the screen's size.
    auto claim = [](int32_t screenWidth, int32_t screenHeight, int32_t frameWidth, int32_t frameHeight, bool global) {
        giftest::File f;
        f.width = screenWidth;
        f.height = screenHeight;
        if (global) f.globalTable = Table(2);
        giftest::Frame frame;
        frame.width = frameWidth;
        frame.height = frameHeight;
        if (!global) frame.table = Table(2);
        // 0x44, 0x01 read from the lowest bit in threes gives 4, 0 and 5: 4 + (0 << 3) + (5 << 6)
        // = 0x144.
        frame.rawData = giftest::Bytes{2, 2, 0x44, 0x01, 0};  // clear, 0, end
        f.frames = {frame};
        return giftest::Write(f);
    };
    struct Case {
        const char* name;
        giftest::Bytes bytes;
    };
    // The second and third cases lie on either side of the limit: 100,010,000 pixels against
    // 100,000,000. The third is refused for its lack of data instead. In the last the frame is
    // tiny, and it is the screen that asks for 972,000,000 bytes.
    const Case cases[] = {
        {"65,535 x 65,535 frame of 1 bit", claim(65535, 65535, 65535, 65535, true)},
        {"one row past the budget", claim(10000, 10001, 10000, 10001, true)},
        {"within the budget, 5 bytes of data", claim(10000, 10000, 10000, 10000, true)},
        {"mosaic screen of 18,000 x 18,000 in 24 bits", claim(18000, 18000, 10, 10, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage im;
        EXPECT_FALSE(DecodeGif(c.bytes, im));
        // A refusal must also leave no half-made picture behind.
        EXPECT_FALSE(im.IsValid());
    }
}

// Escape -1 asks for the logical screen's size only: nothing is allocated,
// whatever the size claimed, and the file decodes as usual afterwards.
TEST(GifCodec, EscapeMinusOneGivesTheScreenSizeOnly) {
    giftest::File f;
    f.width = 65535;
    f.height = 40000;
    f.globalTable = Table(4);
    f.frames = {LiteralFrame(3, 2, [](int32_t x, int32_t y) { return uint8_t(x + y); })};
    const giftest::Bytes bytes = giftest::Write(f);
    RasterImage sizes;
    sizes.SetEscape(-1);
    {
        // The inner braces confine the guard to this one decode, so the full decode further down
        // runs without it.
        core::ScopedAllocationFailure noAllocation;
        ASSERT_TRUE(sizes.DecodeBuffer(bytes.data(), bytes.size()));
    }
    EXPECT_EQ(sizes.Format(), image::kFormatGif);
    EXPECT_EQ(sizes.Width(), 65535);
    EXPECT_EQ(sizes.Height(), 40000);
    EXPECT_FALSE(sizes.IsValid());
    // The call returns true, so this text and IsValid() being false are what tell a size query
    // from a real decode.
    EXPECT_STREQ(sizes.LastError(), "output dimensions returned");

    RasterImage whole;
    ASSERT_TRUE(DecodeGif(bytes, whole));
    // A single frame without a local table gives a picture of the frame's size, 3 x 2, not of the
    // 65,535 x 40,000 screen.
    EXPECT_EQ(whole.Width(), 3);
    EXPECT_EQ(PictureIndices(whole), (std::vector<uint8_t>{0, 1, 2, 1, 2, 3}));
}

TEST(GifCodec, WhiteFillOfMissingEntriesUnderTransparency) {
    giftest::File file;
    file.width = 2;
    file.height = 1;
    file.globalTable = Table(8);
    file.frames = {LiteralFrame(2, 1, [](int32_t x, int32_t) { return uint8_t(x); })};
    file.frames[0].transparent = 1;
    RasterImage im;
    ASSERT_TRUE(DecodeGif(giftest::Write(file), im));
    // Eight entries need more than 1 bit, and the picture gets 4, so its palette has 16 entries.
    // The file supplies 0 to 7, and 8 to 15 are the ones filled with white. Entry 7 is 22, 36, 50,
    // which shows that the fill starts after the file's own colours.
    EXPECT_EQ(im.ColoursUsed(), 16u);
    EXPECT_EQ(Rgb(im.GetPaletteEntry(8)), 0xFFFFFFu);
    EXPECT_EQ(Rgb(im.GetPaletteEntry(15)), 0xFFFFFFu);
    EXPECT_NE(Rgb(im.GetPaletteEntry(7)), 0xFFFFFFu);
}

TEST(GifCodec, EncoderRefusesAnEmptyImageAndReportsAFailedWrite) {
    RasterImage empty;
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(empty.EncodeBuffer(buffer, size, image::kFormatGif));
    EXPECT_STREQ(empty.LastError(), "null image!!!");
    RasterImage im;
    im.Create(8, 30, 30);
    // Too small even for the 13 header bytes and the 768-byte palette, so the write fails before
    // any pixel data.
    uint8_t small[200];
    image::ImageMemoryFile file(small, sizeof(small));
    EXPECT_FALSE(im.Encode(file, image::kFormatGif));
    EXPECT_STREQ(im.LastError(), "Write Error in GIF file");
}

}  // namespace
