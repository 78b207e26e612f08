/*
 * Checks the octree palette builder and the RasterImage operations that rest on it or change a
 * picture's depth or size. Small cases are compared with values worked out by hand; larger ones
 * run against slow, plain reference loops, or against a second route that must end in the same
 * bytes. Pictures come from random generators with fixed seeds, so a failure repeats from run to
 * run. Operations such as ReduceToPalette and Rescale replace the picture they are called on, so
 * expected values are computed from it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "ImageTestFiles.h"
#include "image/OctreeQuantizer.h"
#include "image/RasterImage.h"

namespace {

using image::OctreeQuantizer;
using image::RasterImage;
using image::RgbQuad;
using imagetest::Quad;
using imagetest::Rgb;

// Packs the first n entries into plain integers so that two palettes can be compared with one
// EXPECT_EQ. The fourth byte of an entry does not take part.
std::vector<uint32_t> Palette(const RasterImage& im, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(Rgb(im.GetPaletteEntry(i)));
    return out;
}

// Cheap noise (xorshift), so that large pictures fill quickly.
void FillRandom(RasterImage& im, uint32_t seed) {
    // A xorshift state of zero stays zero for good, so the seed is raised by one first: seed 0
    // then still gives noise.
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (int32_t y = 0; y < im.Height(); ++y) {
        uint8_t* row = im.PixelRow(y);
        // Only the three bytes of each pixel are filled; bytes that pad a row are left as they
        // were.
        for (uint64_t i = 0; i < uint64_t(im.Width()) * 3; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            row[i] = uint8_t(state >> 32);
        }
    }
}

TEST(OctreeQuantizer, SortsByTheUpperSevenBitsAndAveragesLeaves) {
    // Ten colours apart in their upper 7 bits: ten exact entries.
    RasterImage source;
    source.Create(24, 10, 1);
    std::set<uint32_t> colours;
    for (int32_t x = 0; x < 10; ++x) {
        // The sum can pass 24 bits: x = 9 gives 0x1117FEC. The mask drops that carry as well as
        // bit 0 of each channel, leaving 0x107EEC.
        const uint32_t c = uint32_t(x) * 0x1E2A36u + 0x020406u;
        source.WritePixelColour(x, 0, Quad(c & 0xFEFEFE));
        colours.insert(c & 0xFEFEFE);
    }
    RasterImage target;
    // One pixel is enough, since the colours come from the source and only the target's palette is
    // looked at.
    target.Create(8, 1, 1);
    ASSERT_TRUE(target.BuildPalette(source, 256));
    // Compared as a set, because the order in which leaves become entries is not what this test is
    // about.
    std::set<uint32_t> got;
    for (uint32_t i = 0; i < 10; ++i) got.insert(Rgb(target.GetPaletteEntry(i)));
    EXPECT_EQ(got, colours);
    // Ten leaves fill entries 0 to 9, so the next one must still be black.
    EXPECT_EQ(Rgb(target.GetPaletteEntry(10)), 0u);
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(Rgb(target.GetPaletteEntry(target.NearestPaletteIndex(source.ReadPixelColour(x, 0)))),
                  Rgb(source.ReadPixelColour(x, 0)));

    // Bit 0 never separates colours: one leaf, their average.
    RasterImage pair;
    pair.Create(24, 2, 1);
    pair.WritePixelColour(0, 0, Quad(0x102030));
    pair.WritePixelColour(1, 0, Quad(0x112031));
    target.BuildPalette(pair, 256);
    EXPECT_EQ(Rgb(target.GetPaletteEntry(0)), 0x102030u);  // (0x10 + 0x11) / 2, truncated
    // The second colour is not in the palette exactly, but it falls in the same leaf and so gets
    // that leaf's entry.
    EXPECT_EQ(target.NearestPaletteIndex(Quad(0x112031)), 0);

    // n = 1: a single entry, the average of every pixel.
    RasterImage four;
    // A new target, because the zero expected in entry 1 must not depend on what the two earlier
    // builds left in the other palette.
    RasterImage fresh;
    fresh.Create(8, 1, 1);
    four.Create(24, 2, 2);
    four.WritePixelColour(0, 0, Quad(0x000000));
    four.WritePixelColour(1, 0, Quad(0xFF0000));
    four.WritePixelColour(0, 1, Quad(0x00FF00));
    four.WritePixelColour(1, 1, Quad(0x0000FF));
    fresh.BuildPalette(four, 1);
    // Each channel is 255 in one pixel of the four: 255 / 4 = 63 = 0x3F, truncated.
    EXPECT_EQ(Rgb(fresh.GetPaletteEntry(0)), 0x3F3F3Fu);
    EXPECT_EQ(Rgb(fresh.GetPaletteEntry(1)), 0u);
}

TEST(OctreeQuantizer, LookupFollowsTheFirstExistingChild) {
    OctreeQuantizer tree;
    // A tree without colours has no leaf to name, and says so with -1.
    EXPECT_EQ(tree.Lookup(Quad(0)), -1);
    tree.AddColour(0x80, 0x80, 0x80);  // child 7 at level 1
    tree.AddColour(0x00, 0x00, 0x80);  // child 1 at level 1
    RgbQuad palette[2];
    ASSERT_EQ(tree.MakePalette(palette, 2), 2u);
    // Leaves depth first: child 1 (blue) before child 7 (grey).
    EXPECT_EQ(Rgb(palette[0]), 0x000080u);
    EXPECT_EQ(Rgb(palette[1]), 0x808080u);
    // Red alone (child 4 at level 1) does not exist: the first existing child, 1.
    EXPECT_EQ(tree.Lookup(Quad(0xFF0000)), 0);
    // The top bit of all three channels is set, which leads to child 7 and its leaf, the second in
    // the palette.
    EXPECT_EQ(tree.Lookup(Quad(0x818181)), 1);
    // Answers given before the tree changed are not given after it.
    tree.AddColour(0xFF, 0x00, 0x00);
    // Red adds child 4 between children 1 and 7. It takes index 1 and pushes grey from 1 to 2, so
    // an index remembered from before would be wrong for both.
    RgbQuad three[3];
    ASSERT_EQ(tree.MakePalette(three, 3), 3u);
    EXPECT_EQ(tree.Lookup(Quad(0xFF0000)), 1);
    EXPECT_EQ(tree.Lookup(Quad(0x818181)), 2);
    // With a single leaf left, every colour must answer 0, again unlike the 2 given just before.
    tree.ReduceTo(1);
    ASSERT_EQ(tree.MakePalette(three, 3), 1u);
    EXPECT_EQ(tree.Lookup(Quad(0x818181)), 0);
}

// A tree asked many colours (so that remembered answers collide) answers
// each as a tree asked that colour alone.
TEST(OctreeQuantizer, RepeatedLookupsAnswerAsTheFirst) {
    std::mt19937 random(5);
    std::vector<RgbQuad> added, asked;
    for (int i = 0; i < 40; ++i) added.push_back(Quad(random() & 0xFFFFFF));
    for (int i = 0; i < 1000; ++i) asked.push_back(Quad(random() & 0xFFFFFF));
    // Draws only from the first 1000 colours, so each of these is a repeat, often with many other
    // questions in between.
    for (int i = 0; i < 1000; ++i) asked.push_back(asked[size_t(random() % 1000)]);
    // Always adds the same colours in the same order, so every tree built here is alike. The
    // palette has room for 16 entries because the last ReduceTo leaves no more leaves than that.
    auto build = [&](OctreeQuantizer& tree) {
        for (const RgbQuad& c : added) {
            tree.AddColour(c.red, c.green, c.blue);
            tree.ReduceTo(16);
        }
        RgbQuad palette[16];
        tree.MakePalette(palette, 16);
    };
    OctreeQuantizer busy;
    build(busy);
    for (const RgbQuad& c : asked) {
        // Built anew for each question, so its answer cannot come from an earlier one. This is
        // slow, but it makes the comparison independent of any remembering.
        OctreeQuantizer fresh;
        build(fresh);
        ASSERT_EQ(busy.Lookup(c), fresh.Lookup(c)) << Rgb(c);
    }
}

// BuildPalette gathers a picture's pixels by leaf when it has no more
// leaves than colours, and adds runs of one colour once otherwise; the tree
// must be the one that adding pixel by pixel, column by column, reducing
// after each, would give: the same palette and the same answers.
TEST(OctreeQuantizer, BuildPaletteEqualsAddingPixelByPixel) {
    std::mt19937 random(11);
    struct Case {
        const char* name;
        int32_t w, h;
        // How many colours are drawn for the set. Draws may coincide, so the number of different
        // colours can be smaller.
        uint32_t colours;
        int32_t runs;  // percent of pixels that repeat the one before
        // Applied to each drawn colour. 0x818181 keeps bits 7 and 0 of each channel: up to 64
        // colours, but only 8 leaves, since bit 0 does not separate them.
        uint32_t mask;
        uint32_t n;
    };
    const Case cases[] = {
        {"a diagram of few colours in runs", 60, 40, 12, 95, 0xFFFFFF, 256},
        {"exactly as many leaves as colours", 40, 40, 256, 10, 0xFFFFFF, 256},
        {"colours that differ only in bit 0", 30, 30, 300, 50, 0x010101 | 0x808080, 256},
        {"more leaves than colours, in runs", 70, 50, 2000, 80, 0xFFFFFF, 256},
        {"more leaves than colours, no runs", 50, 50, 5000, 0, 0xFFFFFF, 256},
        {"a few colours over a small n", 40, 30, 20, 60, 0xFFFFFF, 16},
        {"one colour", 20, 20, 1, 0, 0xFFFFFF, 256},
    };
    // A failed ASSERT leaves only this lambda, so the remaining checks and cases still run.
    auto check = [&](const RasterImage& source, uint32_t n) {
        OctreeQuantizer plain;
        // The order counts: with a reduction after each pixel, which leaves get merged depends on
        // what has been added so far.
        for (int32_t x = 0; x < source.Width(); ++x)
            for (int32_t y = 0; y < source.Height(); ++y) {
                const RgbQuad p = source.ReadPixelColour(x, y, false);
                plain.AddColour(p.red, p.green, p.blue);
                plain.ReduceTo(n);
            }
        // No case asks for more than 256 colours, so the reference palette always fits.
        std::vector<RgbQuad> want(256);
        const uint32_t leaves = plain.MakePalette(want.data(), 256);
        RasterImage target;
        target.Create(8, 1, 1);
        ASSERT_TRUE(target.BuildPalette(source, n));
        // Only entries that stand for a leaf of the reference tree are compared.
        for (uint32_t i = 0; i < leaves; ++i) ASSERT_EQ(Rgb(target.GetPaletteEntry(i)), Rgb(want[i])) << i;
        for (int i = 0; i < 2000; ++i) {
            // Walks the picture row by row and starts again at the top when it runs out: in a 20 x
            // 20 picture, i = 450 gives x = 10, y = 22 % 20 = 2.
            const int32_t x = i % source.Width(), y = (i / source.Width()) % source.Height();
            // The first half asks colours the picture holds, the second half random ones, which
            // may lead to branches the tree does not have.
            const RgbQuad q = i < 1000 ? source.ReadPixelColour(x, y, false) : Quad(random() & 0xFFFFFF);
            ASSERT_EQ(target.NearestPaletteIndex(q), plain.Lookup(q)) << Rgb(q);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> set;
        for (uint32_t i = 0; i < c.colours; ++i) set.push_back(random() & c.mask);
        RasterImage source;
        source.Create(24, c.w, c.h);
        // Gives the first pixel something to repeat when no new colour is drawn for it.
        uint32_t colour = set[0];
        for (int32_t x = 0; x < c.w; ++x)
            for (int32_t y = 0; y < c.h; ++y) {
                // With runs = 95 a new colour is drawn for 5 values of 100, with runs = 0 for
                // every pixel. The inner loop goes down a column, so the runs lie along the order
                // in which colours are added.
                if (int32_t(random() % 100) >= c.runs) colour = set[random() % c.colours];
                source.WritePixelColour(x, y, Quad(colour));
            }
        check(source, c.n);
        // A paletted picture is read through its palette.
        ASSERT_TRUE(source.ReduceToPalette(256));
        check(source, c.n);
    }
}

TEST(ReduceToPalette, RefusalsAndNoOps) {
    RasterImage eight;
    eight.Create(8, 3, 3);
    eight.WritePixelIndex(9, 1, 1);
    // An 8-bit picture with n = 0 is already done: success, with the indices kept.
    EXPECT_TRUE(eight.ReduceToPalette(0));
    EXPECT_EQ(eight.ReadPixelIndex(1, 1), 9);
    eight.SetImportantColours(20);
    EXPECT_TRUE(eight.ReduceToPalette(64));  // already fewer important colours
    EXPECT_EQ(eight.ReadPixelIndex(1, 1), 9);
    RasterImage four;
    four.Create(4, 3, 3);
    // Four bits are refused with the same n that an 8-bit picture accepts.
    EXPECT_FALSE(four.ReduceToPalette(0));
    RasterImage empty;
    EXPECT_FALSE(empty.ReduceToPalette(0));
}

TEST(ReduceToPalette, UniformPictureUsesOneEntryWithoutNoise) {
    RasterImage im;
    im.Create(24, 31, 17);
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 31; ++x) im.WritePixelColour(x, y, Quad(0x3C5A78));
    ASSERT_TRUE(im.ReduceToPalette(256));
    EXPECT_EQ(im.BitsPerPixel(), 8u);
    // The header records the number of colours asked for, not the single entry in use.
    EXPECT_EQ(im.Header().clrImportant, 256u);
    EXPECT_FALSE(im.HasQuantizer());  // the tree went with the discarded image
    // The palette holds the colour exactly, so there is no error to spread and no pixel may stray
    // to another index.
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 31; ++x) ASSERT_EQ(im.ReadPixelIndex(x, y), 0);
    EXPECT_EQ(Rgb(im.GetPaletteEntry(0)), 0x3C5A78u);
}

// The diffusion written out plainly: 7/16 right, 2/16, 4/16, 1/16 on the
// row above, truncating division, clamped; rows from the bottom.
std::vector<uint8_t> PlainDiffusion(const RasterImage& source, RasterImage& palette) {
    const int32_t w = source.Width(), h = source.Height();
    // Kept as signed integers, since errors can be negative and are added before the clamp.
    std::vector<int32_t> px(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const RgbQuad c = source.ReadPixelColour(x, y, false);
            int32_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = c.blue, p[1] = c.green, p[2] = c.red;
        }
    auto add = [&](int32_t x, int32_t y, int32_t ch, int32_t value) {
        // Error that would leave the picture at a side or past the last row is dropped, not handed
        // to another pixel. y needs no lower check, as errors only go to the same or the next row.
        if (x < 0 || x >= w || y >= h) return;
        int32_t& v = px[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(ch)];
        // Clamping at every addition makes the order of additions matter: 250 + 10 - 10 gives 245,
        // not 250.
        v = std::clamp(v + value, 0, 255);
    };
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // By now the pixel holds the errors of the pixels handled before it. The clamp keeps
            // it within 0 to 255, so the casts lose nothing.
            const uint8_t index = palette.NearestPaletteIndex(RgbQuad{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), 0});
            out.push_back(index);
            const RgbQuad chosen = palette.GetPaletteEntry(index);
            const int32_t d[3] = {p[0] - chosen.blue, p[1] - chosen.green, p[2] - chosen.red};
            for (int32_t ch = 0; ch < 3; ++ch) {
                // The weights add up to 14/16 and each share is truncated toward zero. An error of
                // 10 gives 4, 1, 2 and 0, so 7 is passed on and 3 is lost; -10 gives the same with
                // the sign turned.
                add(x + 1, y, ch, d[ch] * 7 / 16);
                add(x - 1, y + 1, ch, d[ch] * 2 / 16);
                add(x, y + 1, ch, d[ch] * 4 / 16);
                add(x + 1, y + 1, ch, d[ch] * 1 / 16);
            }
        }
    return out;
}

TEST(ReduceToPalette, DiffusesTheErrorAsWrittenOut) {
    for (uint32_t n : {16u, 256u}) {
        SCOPED_TRACE(n);
        RasterImage im;
        im.Create(24, 37, 23);
        FillRandom(im, n);
        RasterImage palette;
        palette.Create(8, 1, 1);
        // Both the palette and the expected indices must be taken before ReduceToPalette, which
        // replaces the pixels they are computed from.
        palette.BuildPalette(im, n);
        const std::vector<uint8_t> want = PlainDiffusion(im, palette);
        ASSERT_TRUE(im.ReduceToPalette(n));
        std::vector<uint8_t> got;
        for (int32_t y = 0; y < 23; ++y)
            for (int32_t x = 0; x < 37; ++x) got.push_back(im.ReadPixelIndex(x, y));
        EXPECT_EQ(got, want);
        EXPECT_EQ(Palette(im, n), Palette(palette, n));
    }
}

TEST(RaiseBitDepth, PaletteColoursTransparencyAndAlpha) {
    // 8-bit rows take a faster way than 4-bit ones: both must agree.
    for (const uint32_t bits : {4u, 8u}) {
        SCOPED_TRACE(bits);
        RasterImage im;
        im.Create(bits, 3, 2, image::kFormatGif);
        im.WritePaletteEntry(0, Quad(0x112233, 0));
        im.WritePaletteEntry(5, Quad(0x445566, 128));
        // The only pixel with index 5; the others keep index 0, which stands for 0x112233 with a
        // fourth byte of 0.
        im.WritePixelIndex(5, 2, 1);
        im.SetTransparentIndex(5);
        // With this set, the fourth bytes of the palette become the alpha plane: 128 at (2, 1) and
        // 0 at (0, 0).
        im.Info().alphaPalette = true;
        ASSERT_TRUE(im.RaiseBitDepth());
        EXPECT_EQ(im.BitsPerPixel(), 24u);
        EXPECT_EQ(im.Format(), image::kFormatGif);
        EXPECT_EQ(Rgb(im.TransparentColour()), 0x445566u);
        EXPECT_EQ(Rgb(im.ReadPixelColour(2, 1)), 0x445566u);
        EXPECT_EQ(Rgb(im.ReadPixelColour(0, 0)), 0x112233u);
        ASSERT_TRUE(im.HasAlphaPlane());
        EXPECT_EQ(im.GetAlpha(2, 1), 128);
        EXPECT_EQ(im.GetAlpha(0, 0), 0);
        EXPECT_TRUE(im.RaiseBitDepth());  // already 24 bits

        // An alpha plane of its own wins over the palette's fourth bytes.
        RasterImage planed;
        planed.Create(bits, 3, 2);
        planed.WritePaletteEntry(1, Quad(0x0A0B0C, 7));
        planed.WritePixelIndex(1, 1, 0);
        planed.Info().alphaPalette = true;
        ASSERT_TRUE(planed.CreateAlphaPlane());
        // Entry 1 carries 7 as its fourth byte, so 99 after the conversion can only have come from
        // the plane.
        planed.SetAlpha(1, 0, 99);
        ASSERT_TRUE(planed.RaiseBitDepth());
        EXPECT_EQ(Rgb(planed.ReadPixelColour(1, 0)), 0x0A0B0Cu);
        EXPECT_EQ(planed.GetAlpha(1, 0), 99);
        // A pixel whose alpha was never set stays at the plane's 255.
        EXPECT_EQ(planed.GetAlpha(0, 1), 255);
    }
    RasterImage empty;
    EXPECT_FALSE(empty.RaiseBitDepth());
}

// The area-averaging loop written out plainly, 64-bit sums.
std::vector<uint8_t> PlainAreaAverage(const RasterImage& src, int32_t nw, int32_t nh) {
    const int32_t w = src.Width(), h = src.Height();
    // Source columns and rows per target pixel. Single precision is part of the expected result:
    // another precision could move a boundary, and the bytes are compared exactly.
    const float xs = float(w) / float(nw), ys = float(h) / float(nh);
    // The total weight of one target pixel, with a whole source pixel counting 1000. Halving both
    // sides gives 4000. 640 x 480 into one pixel gives 307,200,000, and times 255 that is far
    // beyond 32 bits.
    const int64_t D = int64_t(1000 * xs * ys);
    std::vector<uint8_t> out(size_t(nw) * size_t(nh) * 3, 0);
    // A sums the target row being filled, C the share of the next one. The spare slot at the end
    // takes what the last column passes on, so A[at + 3] stays in bounds.
    std::vector<int64_t> A(3 * size_t(nw + 1), 0), C(3 * size_t(nw + 1), 0);
    auto write = [&](int64_t i, int32_t row) {
        // Keeps the spare slot, and a row past the end, out of the picture.
        if (row >= nh || i >= 3 * int64_t(nw)) return;
        for (int k = 0; k < 3; ++k)
            out[(size_t(row) * size_t(nw)) * 3 + size_t(i) + size_t(k)] = uint8_t(std::min<int64_t>(A[size_t(i + k)] / D, 255));
    };
    int32_t row = 0;
    float ey = ys - 1;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.PixelRow(y);
        // The position of the source column in which the current slot ends. For 5 columns into 2,
        // xs = 2.5 and ex = 1.5: columns 0 and 1 are inside, and column 2 is split with wx = 500.
        // Then ex = 4, where column 4 ends slot 1 with wx = 0. Both slots weigh 2500.
        float ex = xs - 1;
        int64_t i = 0;
        const bool straddles = !(float(y) < ey);
        // The share, in thousandths, of this source row that belongs to the next target row; 0
        // when the boundary falls exactly on the row's end.
        const int64_t wy = straddles ? int64_t((float(y) - ey) * 1000) : 0;
        for (int32_t x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) {
                const int64_t b = s[3 * x + k];
                const size_t at = size_t(i + k);
                // Once all slots are used up, columns left over through rounding go whole into the
                // spare slot.
                const bool inside = float(x) < ex || i >= 3 * int64_t(nw);
                if (!straddles) {
                    if (inside) {
                        A[at] += b * 1000;
                    } else {
                        const int64_t wx = int64_t((float(x) - ex) * 1000);
                        A[at] += (1000 - wx) * b;
                        A[at + 3] += wx * b;
                    }
                } else if (inside) {
                    A[at] += (1000 - wy) * b;
                    C[at] += wy * b;
                } else {
                    const int64_t wx = int64_t((float(x) - ex) * 1000);
                    A[at] += (1000 - wy) * (1000 - wx) * b / 1000;
                    C[at] += wy * (1000 - wx) * b / 1000;
                    A[at + 3] += (1000 - wy) * wx * b / 1000;
                    // Assigned, not added: after the swap C still holds the sums of a finished
                    // row, and this is the first write to the slot in this pass. Adding here would
                    // mix in old values.
                    C[at + 3] = wy * wx * b / 1000;
                }
            }
            // The same condition as above, tested once per pixel, so that all three channels use
            // the same slot before it moves on.
            if (!(float(x) < ex || i >= 3 * int64_t(nw))) {
                // In a straddling row the slot has now received its last share, so it can be
                // written before i moves on.
                if (straddles) write(i, row);
                i += 3;
                ex += xs;
            }
        }
        if (straddles) {
            // Rounding can leave the last slot open at the end of the row; it is written here
            // instead.
            if (i < 3 * int64_t(nw)) write(i, row);
            std::swap(A, C);
            // No slot comes before the first one to reset it by assignment, so it is cleared by
            // hand.
            C[0] = C[1] = C[2] = 0;
            ++row;
            ey += ys;
        }
    }
    // If rounding kept the last target row from being closed, its sums are still in A and are
    // written now.
    if (row < nh)
        for (int64_t i = 0; i < 3 * int64_t(nw); i += 3) write(i, row);
    return out;
}

std::vector<uint8_t> Bytes24(const RasterImage& im) {
    std::vector<uint8_t> out;
    // Takes width * 3 bytes of each row, so padding cannot make equal pictures differ.
    for (int32_t y = 0; y < im.Height(); ++y) out.insert(out.end(), im.PixelRow(y), im.PixelRow(y) + size_t(im.Width()) * 3);
    return out;
}

TEST(Rescale, AreaAveragingEqualsThePlainLoop) {
    struct Case {
        int32_t w, h, nw, nh;
    };
    // Ratios below 2 (no inner column in some slots), odd ones, one side
    // kept, a single row or column, and a photo's reduced rounds.
    const Case cases[] = {{100, 100, 50, 50}, {99, 60, 33, 20},   {1001, 7, 333, 3},   {4000, 3000, 40, 30},
                          {7, 5, 1, 1},       {640, 480, 1, 1},   {50, 40, 50, 13},    {301, 203, 150, 101},
                          {300, 200, 199, 133}, {97, 61, 96, 60}, {64, 48, 64, 47},    {120, 1, 37, 1},
                          {1, 90, 1, 31},     {1000, 750, 461, 345}, {1000, 750, 371, 278}, {1823, 1367, 1482, 1112}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
        RasterImage im;
        im.Create(24, c.w, c.h);
        // Each case gets its own noise.
        FillRandom(im, seed++);
        const std::vector<uint8_t> want = PlainAreaAverage(im, c.nw, c.nh);
        ASSERT_TRUE(im.Rescale(c.nw, c.nh));
        ASSERT_EQ(im.Width(), c.nw);
        ASSERT_EQ(im.Height(), c.nh);
        EXPECT_EQ(Bytes24(im), want);
    }
}

TEST(Rescale, HalvingAveragesTwoByTwoBlocks) {
    RasterImage im;
    im.Create(24, 100, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) im.WritePixelColour(x, y, Quad((x + y) % 2 ? 0x646464 : 0xC8C8C8));
    ASSERT_TRUE(im.Rescale(50, 50));
    // Every block holds two pixels of 0x64 and two of 0xC8: (2 * 100 + 2 * 200) / 4 = 150 = 0x96.
    // A sample of the blocks is enough for a regular pattern.
    for (int32_t y = 0; y < 50; y += 7)
        for (int32_t x = 0; x < 50; x += 7) EXPECT_EQ(Rgb(im.ReadPixelColour(x, y)), 0x969696u) << x << "," << y;
}

TEST(Rescale, GrowingOrPalettedPicturesAreSampledBilinearly) {
    RasterImage im;
    im.Create(24, 4, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) im.WritePixelColour(x, y, Quad(uint32_t(x * 40 + y * 100) * 0x010101u));
    // The width shrinks here, yet growing in one direction is enough to choose bilinear sampling.
    ASSERT_TRUE(im.Rescale(2, 4));  // the height grows
    // (1, 1): fx = 2, fy = 0.5 -> between (2, 0) = 80 and (2, 1) = 180.
    EXPECT_EQ(Rgb(im.ReadPixelColour(1, 1)), 130u * 0x010101u);
    EXPECT_EQ(Rgb(im.ReadPixelColour(0, 3)), 100u * 0x010101u);  // clamped into the last row

    // Both sides shrink this time; it is the palette that rules out averaging.
    RasterImage grey;
    grey.Create(8, 4, 4);
    grey.SetGreyRamp();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) grey.WritePixelIndex(uint8_t(x * 60), x, y);
    grey.CreateAlphaPlane();
    grey.SetAlpha(2, 2, 9);
    ASSERT_TRUE(grey.Rescale(2, 2));
    EXPECT_EQ(grey.BitsPerPixel(), 8u);
    EXPECT_EQ(grey.ReadPixelIndex(1, 0), 120);  // bilinear at x 2, written as the nearest index
    EXPECT_EQ(grey.GetAlpha(1, 1), 9);           // nearest sampling of (2, 2)
}

TEST(Rescale, RefusesEmptySizesAndKeepsTheImage) {
    RasterImage im;
    im.Create(24, 10, 10);
    EXPECT_FALSE(im.Rescale(0, 10));
    EXPECT_FALSE(im.Rescale(10, -1));
    EXPECT_EQ(im.Width(), 10);
    // Asking for the size the picture already has counts as success.
    EXPECT_TRUE(im.Rescale(10, 10));
    RasterImage empty;
    EXPECT_FALSE(empty.Rescale(5, 5));
    // With the escape flag set, Rescale gives up and must leave the old picture in place.
    im.SetEscape(1);
    EXPECT_FALSE(im.Rescale(5, 5));
    EXPECT_EQ(im.Width(), 10);
}

// Rescaling straight from a source gives exactly what rescaling a copy of
// it gives, and leaves the source alone.
TEST(Rescale, FromASourceEqualsRescalingACopy) {
    struct Case {
        uint32_t bits;
        int32_t width, height;
        bool alpha;
    };
    // The source is 120 x 80, so these cover shrinking with and without alpha, growing in width
    // only, a paletted picture, and growing both ways.
    for (const Case& c : {Case{24, 97, 61, false}, Case{24, 97, 61, true}, Case{24, 180, 20, false},
                          Case{8, 40, 33, false}, Case{24, 150, 100, false}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits to " << c.width << " x " << c.height);
        RasterImage source;
        ASSERT_NE(source.Create(c.bits, 120, 80), nullptr);
        if (c.bits == 8) {
            for (uint32_t i = 0; i < 256; ++i) source.WritePaletteEntry(i, uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
            // The index wraps at 256: x = 119, y = 79 gives 317, stored as 61.
            for (int32_t y = 0; y < 80; ++y)
                for (int32_t x = 0; x < 120; ++x) source.WritePixelIndex(uint8_t(x * 2 + y), x, y);
        } else {
            FillRandom(source, 5);
        }
        if (c.alpha) {
            ASSERT_TRUE(source.CreateAlphaPlane());
            for (int32_t y = 0; y < 80; ++y)
                for (int32_t x = 0; x < 120; ++x) source.SetAlpha(x, y, uint8_t(x + y));
        }
        // A value set by hand, to show that the source's settings reach the new picture too.
        source.Info().jpegQuality = 55;
        // A snapshot of the pixel bytes, padding included, for the check at the end that the
        // source did not change.
        const std::vector<uint8_t> before(source.Pixels(), source.Pixels() + source.ImageSize());
        RasterImage copy, direct;
        ASSERT_TRUE(copy.CopyFrom(source, true, true));
        ASSERT_TRUE(copy.Rescale(c.width, c.height));
        ASSERT_TRUE(direct.RescaleFrom(source, c.width, c.height));
        ASSERT_EQ(direct.Width(), c.width);
        ASSERT_EQ(direct.BlockSize(), copy.BlockSize());
        EXPECT_EQ(std::memcmp(&direct.Header(), &copy.Header(), sizeof(image::BitmapHeader)), 0);
        // Compares the whole pixel block, row padding included, which is stricter than comparing
        // colours.
        EXPECT_TRUE(std::equal(direct.Pixels(), direct.Pixels() + direct.ImageSize(), copy.Pixels()));
        EXPECT_EQ(Palette(direct, direct.ColoursUsed()), Palette(copy, copy.ColoursUsed()));
        EXPECT_EQ(direct.Info().jpegQuality, 55);
        EXPECT_EQ(direct.HasAlphaPlane(), c.alpha);
        if (c.alpha) {
            // The alpha plane has one byte per pixel and no row padding, hence width * height.
            EXPECT_TRUE(std::equal(direct.AlphaPlane(), direct.AlphaPlane() + c.width * c.height, copy.AlphaPlane()));
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), source.Pixels())) << "the source is untouched";
        EXPECT_EQ(source.Width(), 120);
    }
    RasterImage empty, target;
    // A source without a picture is refused.
    EXPECT_FALSE(target.RescaleFrom(empty, 5, 5));
}

}  // namespace
