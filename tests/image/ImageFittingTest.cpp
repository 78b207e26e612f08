// Fitting images into the book's byte budgets, and thumbnails, on inputs
// made by our own encoders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CodecTestFiles.h"
#include "GifTestFiles.h"
#include "ImageTestFiles.h"
#include "image/Codecs.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"
#include "image/ImageFitting.h"
#include "image/JpegCleaner.h"
#include "image/RasterImage.h"
#include "support/ScratchFolder.h"

namespace {

using image::ImageBuffer;
using image::RasterImage;
using Bytes = std::vector<uint8_t>;

// Upper limits in bytes for the stored image: 63 * 1,024 and 128 * 1,024.
constexpr uint32_t kSmallBudget = 64512;
constexpr uint32_t kLargeBudget = 131072;

// A photograph-like picture: smooth light, texture and sensor noise.
void PaintPhoto(RasterImage& im, uint32_t seed, int noise) {
    // A xorshift generator stays at 0 once it is there, so 1 is added to keep seed 0 from starting
    // it at 0. The same seed repeats the same picture, which keeps the file sizes in these tests
    // stable.
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (int32_t y = 0; y < im.Height(); ++y) {
        uint8_t* row = im.PixelRow(y);
        for (int32_t x = 0; x < im.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The light runs from 38 to 218, shifted by 40 pixels for each channel so that the
                // picture is not grey. Texture adds up to 15 and grain goes on top, hence the
                // clamp: 218 + 15 + 30 would be 263.
                const double light = 128 + 90 * std::sin((x + 40 * c) / 37.0 + seed) * std::cos(y / 53.0);
                // The shift leaves 24 bits, so the int is not negative and the remainder is evenly
                // placed around 0. A noise of 12 gives 0 to 24, less 12.
                const int grain = noise ? int(state >> 40) % (2 * noise + 1) - noise : 0;
                row[3 * x + c] = uint8_t(std::clamp(int(light) + ((x ^ y) & 15) + grain, 0, 255));
            }
        }
    }
}

// Copies the encoder's heap buffer into a vector and frees it, so that callers have no memory to
// release.
Bytes Encode(RasterImage& im, uint32_t format) {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    EXPECT_TRUE(im.EncodeBuffer(bytes, size, format)) << im.LastError();
    Bytes out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

// Same arguments, same bytes. The quality matters for JPEG output only, while noise makes a file
// harder to compress.
Bytes PhotoFile(int32_t w, int32_t h, uint32_t format, int quality = 80, int noise = 12, uint32_t seed = 1) {
    RasterImage im(w, h, 24);
    PaintPhoto(im, seed, noise);
    im.Info().jpegQuality = uint8_t(quality);
    return Encode(im, format);
}

// The JPEG decoded at the smallest scale of eighths that holds w x h.
bool DecodeScaled(const Bytes& jpeg, int32_t w, int32_t h, RasterImage& picture) {
    // The picture may come out larger than asked for. A caller that needs the exact size has to
    // rescale it afterwards.
    image::ImageMemoryFile file(const_cast<uint8_t*>(jpeg.data()), jpeg.size());
    return image::JpegCodec::DecodeAtLeast(file, picture, w, h);
}

// A paletted picture using `colours` entries of a 256-entry palette.
Bytes PalettedFile(int32_t w, int32_t h, uint32_t bits, uint32_t colours, uint32_t format) {
    RasterImage im(w, h, bits);
    for (uint32_t i = 0; i < im.ColoursUsed(); ++i) {
        // The second component, 255 - i, differs for each entry, so no two of the 256 entries have
        // the same colour and a count of indices is also a count of colours.
        im.WritePaletteEntry(i, uint8_t(i * 37 + 11), uint8_t(255 - i), uint8_t(i * 91 + 5));
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) im.WritePixelIndex(uint8_t((x / 3 + y * 7) % colours), x, y);
    return Encode(im, format);
}

// A true-colour drawing of exactly `colours` colours, as PNG.
Bytes DrawingPng(int32_t w, int32_t h, uint32_t colours) {
    RasterImage im(w, h, 24);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = im.PixelRow(y);
        for (int32_t x = 0; x < w; ++x) {
            // Runs through all values below `colours` as long as the picture has at least that
            // many pixels: 90 x 70 gives 6,300.
            const uint32_t c = uint32_t(x + y * w) % colours;
            // The three bytes together are unique for the counts used here. The first one repeats
            // after 256, as c = 0 and c = 256 both give 0, but then c / 3 differs with 0 and 85.
            row[3 * x] = uint8_t(c * 7);
            row[3 * x + 1] = uint8_t(c / 3);
            row[3 * x + 2] = uint8_t(200 - c % 50);
        }
    }
    return Encode(im, image::kFormatPng);
}

// Two frames of 64 x 48 with a global table: an animation.
Bytes AnimatedGif() {
    // The frame number is added to the index, so the two frames differ in every pixel and showing
    // the wrong one can't go unnoticed. Four table entries need two bits, which is the code size.
    giftest::File f;
    f.width = 64;
    f.height = 48;
    for (int i = 0; i < 4; ++i) f.globalTable.insert(f.globalTable.end(), {uint8_t(i * 60), uint8_t(200 - i * 40), 90});
    for (int frame = 0; frame < 2; ++frame) {
        giftest::Frame fr;
        fr.width = 64;
        fr.height = 48;
        fr.delay = 10;
        fr.codeSize = 2;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) fr.indices.push_back(uint8_t((x / 8 + y / 8 + frame) % 4));
        f.frames.push_back(fr);
    }
    return giftest::Write(f);
}

// The fitting functions replace the buffer they are given, so they get a heap copy and the vector
// remains for comparison.
ImageBuffer Buffer(const Bytes& bytes) {
    ImageBuffer b(static_cast<uint8_t*>(std::malloc(bytes.size())));
    std::memcpy(b.get(), bytes.data(), bytes.size());
    return b;
}

// A null buffer gives an empty vector whatever the size says.
Bytes Copy(const ImageBuffer& b, uint64_t size) { return b ? Bytes(b.get(), b.get() + size) : Bytes(); }

// GIF8 covers both GIF87a and GIF89a. Formats other than these three count as wrong, because the
// fitting must not answer with them.
bool StartsWithSignature(const Bytes& b, uint32_t format) {
    switch (format) {
        case image::kFormatBmp: return b.size() > 2 && b[0] == 'B' && b[1] == 'M';
        case image::kFormatGif: return b.size() > 6 && std::memcmp(b.data(), "GIF8", 4) == 0;
        case image::kFormatJpeg: return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
        default: return false;
    }
}

// Collects the rounds of the fitting loops run on this thread.
class RoundTrace {
public:
    RoundTrace() {
        // The callback holds a pointer to this object, so the object must stay where it is while
        // the trace runs. The destructor clears the callback before the vector goes away.
        image::SetFitRoundTrace([this](const image::FitRound& r) { rounds.push_back(r); });
    }
    ~RoundTrace() { image::SetFitRoundTrace({}); }
    std::vector<image::FitRound> rounds;
};

// The input is a function, so each file is made only when its case runs.
struct FitCase {
    const char* what;
    std::function<Bytes()> input;
    uint32_t budget;
    bool jpeg;
    uint32_t format;  // expected
    bool unchanged;   // the input's own bytes come back
};

// Goes through the rules for what is stored. Paletted BMPs within the budget come back untouched,
// with or without permission for JPEG, but a 24-bit BMP is converted even when it fits. A GIF of
// one frame is kept only if 266 bytes of the budget remain free, hence the pair gifSize + 266 and
// gifSize + 265. Pictures of up to 256 colours may become GIF, as with the PNG of 200 colours, and
// the PNG of 300 goes to JPEG.
TEST(ImageFitting, EachKindOfInputIsStoredAsItsRuleSays) {
    const Bytes gifPhoto = [] {
        RasterImage im(180, 140, 24);
        PaintPhoto(im, 3, 30);
        // A GIF holds at most 256 colours, so the photo has to be reduced before it is encoded.
        im.ReduceToPalette(256);
        return Encode(im, image::kFormatGif);
    }();
    const uint32_t gifSize = uint32_t(gifPhoto.size());
    const std::vector<FitCase> cases = {
        {"4-bit BMP within the budget", [] { return PalettedFile(200, 100, 4, 16, image::kFormatBmp); }, kSmallBudget,
         true, image::kFormatBmp, true},
        {"8-bit BMP within the budget", [] { return PalettedFile(120, 100, 8, 200, image::kFormatBmp); }, kSmallBudget,
         false, image::kFormatBmp, true},
        {"8-bit BMP over the budget", [] { return PalettedFile(300, 300, 8, 200, image::kFormatBmp); }, kSmallBudget,
         true, image::kFormatJpeg, false},
        {"24-bit BMP within the budget", [] { return PhotoFile(60, 60, image::kFormatBmp); }, kSmallBudget, true,
         image::kFormatJpeg, false},
        {"one-frame GIF leaving the reserve", [&] { return gifPhoto; }, gifSize + 266, true, image::kFormatGif, true},
        {"one-frame GIF within the budget but not the reserve, JPEG allowed", [&] { return gifPhoto; },
         gifSize + 265, true, image::kFormatJpeg, false},
        {"one-frame GIF within the budget but not the reserve, no JPEG", [&] { return gifPhoto; }, gifSize + 100,
         false, image::kFormatGif, false},
        {"animated GIF that fits", AnimatedGif, kSmallBudget, true, image::kFormatGif, false},
        {"PNG of 200 colours", [] { return DrawingPng(90, 70, 200); }, kSmallBudget, true, image::kFormatGif, false},
        {"PNG of 300 colours", [] { return DrawingPng(90, 70, 300); }, kSmallBudget, true, image::kFormatJpeg, false},
        {"JPEG photo, no JPEG allowed", [] { return PhotoFile(400, 300, image::kFormatJpeg, 92); }, kSmallBudget,
         false, image::kFormatGif, false},
        {"paletted ICO becomes JPEG", [] { return PalettedFile(32, 32, 8, 100, image::kFormatIco); }, kSmallBudget,
         true, image::kFormatJpeg, false},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes input = c.input();
        ASSERT_FALSE(input.empty());
        ImageBuffer data = Buffer(input);
        uint64_t size = input.size();
        // A value that matches none of the expected formats, so the call has to set it.
        uint32_t format = 99;
        ASSERT_TRUE(image::FitImageToBudget(data, size, format, c.budget, c.jpeg));
        EXPECT_EQ(format, c.format);
        const Bytes out = Copy(data, size);
        EXPECT_TRUE(StartsWithSignature(out, format));
        // A newly made GIF must leave the 266 bytes free. In the case with gifSize + 100 it may
        // have no more than gifSize - 166 bytes, so it has to be smaller than the input.
        EXPECT_LE(size, format == image::kFormatGif && !c.unchanged ? c.budget - 266 : c.budget);
        if (c.unchanged) {
            EXPECT_EQ(out, input);
        } else {
            EXPECT_NE(out, input);
        }
        RasterImage decoded;
        // A matching signature alone would accept a damaged file, so the result is decoded as
        // well.
        ASSERT_TRUE(decoded.DecodeBuffer(out.data(), out.size()));
        EXPECT_EQ(decoded.Format(), format);
    }
}

// Even an animation that fits is encoded again, with one frame. Every pixel of the second frame
// has another colour, so sampling the grid is enough to tell which frame was kept.
TEST(ImageFitting, AnAnimatedGifKeepsItsFirstFrameOnly) {
    const Bytes input = AnimatedGif();
    RasterImage original;
    ASSERT_TRUE(original.DecodeBuffer(input.data(), input.size()));
    ASSERT_EQ(original.Info().frameCount, 2);
    ImageBuffer data = Buffer(input);
    uint64_t size = input.size();
    uint32_t format = 0;
    ASSERT_TRUE(image::FitImageToBudget(data, size, format, kSmallBudget, true));
    RasterImage fitted;
    ASSERT_TRUE(fitted.DecodeBuffer(data.get(), size));
    EXPECT_EQ(fitted.Info().frameCount, 1);
    ASSERT_EQ(fitted.Width(), 64);
    for (int32_t y = 0; y < 48; y += 5)
        for (int32_t x = 0; x < 64; x += 3)
            ASSERT_EQ(imagetest::Rgb(fitted.ReadPixelColour(x, y)), imagetest::Rgb(original.ReadPixelColour(x, y)));
}

TEST(ImageFitting, AJpegIsCleanedAndTheSmallerOfItAndItsReencodingKept) {
    // A photo with an Exif block and its thumbnail, at a high quality.
    codectest::ExifBuilder exif(false);
    // The thumbnail's offset counts 8 bytes of header, 2 for the entry count, two entries of 12
    // and 4 for the link to the next directory. That makes 38, where the 6,000 bytes of data
    // begin.
    exif.Directory({{0x0201, 4, 1, 8 + 2 + 24 + 4}, {0x0202, 4, 1, 6000}});
    exif.Data(Bytes(6000, 0x33));
    for (const int quality : {97, 60}) {
        SCOPED_TRACE(quality);
        codectest::JpegSpec spec;
        spec.width = 200;
        spec.height = 150;
        spec.quality = quality;
        spec.app1 = exif.Block();
        const Bytes input = codectest::WriteJpeg(spec);
        ASSERT_LT(input.size(), kSmallBudget);

        Bytes cleaned = input;
        // CleanJpeg works in place and returns the new length. The vector is cut to it, and a
        // length of 0 would fail the next check.
        cleaned.resize(image::CleanJpeg(cleaned.data(), cleaned.size()));
        ASSERT_FALSE(cleaned.empty());
        RasterImage decoded;
        ASSERT_TRUE(decoded.DecodeBuffer(input.data(), input.size()));
        const Bytes again = Encode(decoded, image::kFormatJpeg);
        // On equal sizes the re-encoded file wins. The test works out both candidates itself, so
        // it does not depend on which of them is smaller at a given quality.
        const Bytes& smaller = again.size() <= cleaned.size() ? again : cleaned;

        ImageBuffer data = Buffer(input);
        uint64_t size = input.size();
        uint32_t format = 0;
        ASSERT_TRUE(image::FitImageToBudget(data, size, format, kSmallBudget, true));
        EXPECT_EQ(format, image::kFormatJpeg);
        EXPECT_EQ(Copy(data, size), smaller);

        // Without a limit the cleaned file is the answer.
        data = Buffer(input);
        size = input.size();
        // With no limit there is no contest: the cleaned file is returned even where encoding
        // again would save bytes.
        ASSERT_TRUE(image::FitImageToBudget(data, size, format, image::kNoBudgetLimit, true));
        EXPECT_EQ(Copy(data, size), cleaned);
    }
}

// A clean left out because the decoder's floor under it lies above the
// budget could not have changed the answer: the same file with stray bytes
// before its end marker (a warning, so no floor, so the cleaner runs) comes
// out byte for byte the same, for one-scan and progressive files, cleaned
// files that nearly fit and photos far over the budget.
TEST(ImageFitting, ALeftOutCleanChangesNothing) {
    struct Case {
        const char* name;
        int width, height, quality, noise;
        bool progressive;
        uint32_t budget;
    };
    const Case cases[] = {
        {"one scan, far over", 640, 480, 95, 30, false, kSmallBudget},
        {"progressive, far over", 640, 480, 95, 30, true, kSmallBudget},
        {"progressive, large budget", 800, 600, 92, 20, true, kLargeBudget},
        {"one scan, smooth", 900, 700, 90, 2, false, kSmallBudget},
        {"progressive, near the budget", 400, 300, 90, 25, true, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codectest::JpegSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.quality = c.quality;
        spec.noise = c.noise;
        spec.progressive = c.progressive;
        const Bytes input = codectest::WriteJpeg(spec);
        ASSERT_GT(input.size(), c.budget);
        // The decoder needs the budget to compare against, and it fills in the floor while it
        // decodes.
        image::JpegCleanFloor floor;
        floor.limit = c.budget;
        {
            RasterImage probe(image::kFormatJpeg);
            image::ImageMemoryFile file(const_cast<uint8_t*>(input.data()), input.size());
            // Asking for 0 x 0 sets no minimum size. Only the floor is of interest here, and the
            // pixels are dropped.
            ASSERT_TRUE(image::JpegCodec::DecodeAtLeast(file, probe, 0, 0, &floor));
        }
        // Without these two checks the test could pass while the cleaner ran for both files, and
        // it would then compare nothing.
        ASSERT_TRUE(floor.known);
        EXPECT_GT(floor.bytes, c.budget) << "the clean is left out";

        Bytes stray = input;
        // The end marker is the last two bytes, so the zeros go right in front of it.
        stray.insert(stray.end() - 2, 64, 0x00);
        Bytes answers[2];
        for (int i = 0; i < 2; ++i) {
            const Bytes& file = i == 0 ? input : stray;
            ImageBuffer data = Buffer(file);
            uint64_t size = file.size();
            uint32_t format = 0;
            ASSERT_TRUE(image::FitImageToBudget(data, size, format, c.budget, true));
            EXPECT_EQ(format, image::kFormatJpeg);
            EXPECT_LE(size, c.budget);
            answers[i] = Copy(data, size);
        }
        // The outputs are equal although the inputs differ by 64 bytes, so neither the stray bytes
        // nor the extra clean left a trace.
        EXPECT_EQ(answers[0], answers[1]);
    }
}

// Follows the rounds of the JPEG loop. Quality starts at 80 and falls to 40 with the picture at
// full size, and only then does the scale shrink. Strong noise keeps the file so large that
// quality alone is not enough, so both phases run.
TEST(ImageFitting, TheJpegLoopLowersTheQualityFirstThenTheScale) {
    const Bytes input = PhotoFile(1000, 750, image::kFormatJpeg, 92, 127);
    ASSERT_GT(input.size(), 200000u);
    RoundTrace trace;
    ImageBuffer data = Buffer(input);
    uint64_t size = input.size();
    uint32_t format = 0;
    ASSERT_TRUE(image::FitImageToBudget(data, size, format, kLargeBudget, true));
    EXPECT_EQ(format, image::kFormatJpeg);
    EXPECT_LE(size, kLargeBudget);
    const auto& rounds = trace.rounds;
    ASSERT_GE(rounds.size(), 3u);
    EXPECT_EQ(rounds.front().quality, 80);
    EXPECT_EQ(rounds.front().scale, 1);
    bool scaled = false;
    int grown = 0;
    for (size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = rounds[i];
        EXPECT_EQ(r.encoder, 'J');
        if (r.scale < 1) {
            EXPECT_EQ(r.quality, 40) << "the picture shrinks only at quality 40";
        }
        scaled = scaled || r.scale < 1;
        if (i == 0) continue;
        EXPECT_LE(r.quality, rounds[i - 1].quality);
        // The round after one above quality 40 is still at full size. So 40 is tried once without
        // shrinking before any smaller scale.
        if (rounds[i - 1].quality > 40) {
            EXPECT_EQ(r.scale, 1);
        }
        if (r.scale > rounds[i - 1].scale) {
            ++grown;
            // 0.8 * 131,072 is about 104,857 bytes. A result below that wastes room, and the loop
            // may then go back to a larger scale, at most twice in this run.
            EXPECT_LT(rounds[i - 1].size, uint64_t(0.8 * kLargeBudget)) << "growth follows a too-small result";
        }
    }
    EXPECT_TRUE(scaled);
    EXPECT_LE(grown, 2);
    // The last round is the one returned, not an earlier one with a better size.
    EXPECT_EQ(rounds.back().size, size);
    RasterImage fitted;
    ASSERT_TRUE(fitted.DecodeBuffer(data.get(), size));
    EXPECT_LT(fitted.Width(), 1000);
    EXPECT_EQ(fitted.Width(), rounds.back().width);

    // The answer is, byte for byte, the photo decoded at a scale of eighths
    // that holds the last round's size (the one kept from an earlier round,
    // or its own), rescaled and encoded at the last round's quality.
    const int32_t width = rounds.back().width, height = rounds.back().height;
    bool found = false;
    for (int32_t eighths = 1; eighths <= 8 && !found; ++eighths) {
        // Scaled sizes round up: 3 eighths of 750 are 281.25 and become 282. The loop starts at
        // the smallest scale and skips those that would need enlarging to reach the final size.
        const int32_t w = (1000 * eighths + 7) / 8, h = (750 * eighths + 7) / 8;
        if (w < width || h < height) continue;
        RasterImage picture;
        ASSERT_TRUE(DecodeScaled(input, w, h, picture));
        ASSERT_EQ(picture.Width(), w);
        ASSERT_TRUE(picture.Rescale(width, height));
        picture.Info().jpegQuality = uint8_t(rounds.back().quality);
        // Only a byte-for-byte match counts, so the scale, the rescaling and the quality all have
        // to agree with what the fitting did.
        found = Encode(picture, image::kFormatJpeg) == Copy(data, size);
    }
    EXPECT_TRUE(found);
}

// A JPEG decoded at a reduced scale of eighths and resampled to a size is
// the full decode resampled to it, within a mean difference of 2 levels a
// channel: the loops resample from the smaller decode.
TEST(ImageFitting, AScaledDecodeAgreesWithTheFullDecodeResampled) {
    struct Case {
        int32_t width, height;
        int noise;
    };
    // Noise of up to 12 or 20 levels in every pixel and channel, as a
    // camera's sensor leaves; sizes that take 6, 4, 4, 3, 2 and 1 eighths.
    for (const Case& c : {Case{700, 525, 12}, Case{500, 375, 12}, Case{400, 300, 20}, Case{260, 195, 12},
                          Case{130, 97, 20}, Case{125, 94, 12}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", noise " << c.noise);
        const Bytes input = PhotoFile(1000, 750, image::kFormatJpeg, 92, c.noise, 3);
        RasterImage full, scaled;
        ASSERT_TRUE(full.DecodeBuffer(input.data(), input.size()));
        // The reference: all 1,000 x 750 pixels are decoded first and then resampled.
        ASSERT_TRUE(full.Rescale(c.width, c.height));
        ASSERT_TRUE(DecodeScaled(input, c.width, c.height, scaled));
        // Makes sure that a reduced scale was really used, as otherwise both paths would be the
        // same.
        EXPECT_LT(scaled.Width(), 1000);
        // The decode is at least as large as asked for. For 125 x 94 it is already exact, since
        // one eighth of 1,000 x 750 rounds up to that size.
        ASSERT_TRUE(scaled.Rescale(c.width, c.height));
        uint64_t difference = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < 3 * c.width; ++x)
                difference += uint64_t(std::abs(int(full.PixelRow(y)[x]) - int(scaled.PixelRow(y)[x])));
        // Averages over all samples, three to a pixel, so single pixels may be further apart than
        // 2.
        const double mean = double(difference) / (3.0 * c.width * c.height);
        EXPECT_LT(mean, 2.0);
    }
}

// What the library prints while it fits a picture stays with the thread
// that fits it, in order, whichever threads did the work: the cleaner's
// failure (its coefficients do not fit under a lowered memory cap, the
// pixels do) once, and a decoder's text once although the file is decoded
// again at a reduced scale. A clean that the decoder's floor puts above the
// budget is not tried at all, so it cannot fail.
TEST(ImageFitting, TextsStayWithTheFittingThreadAndAreNotRepeated) {
    for (const bool strayBytes : {true, false}) {
        SCOPED_TRACE(strayBytes ? "no floor, cleaned" : "floor above the budget, not cleaned");
        Bytes input = PhotoFile(1000, 750, image::kFormatJpeg, 92, 127);
        ASSERT_GE(input.size(), 256u * 1024);
        // Seven fill bytes before the second marker: the Exif scan says so.
        input.insert(input.begin() + 2, 7, 0xFF);
        // Stray bytes before the end marker draw a warning from libjpeg: the
        // decode then gives no floor under the clean, so the cleaner runs.
        if (strayBytes) input.insert(input.end() - 2, 64, 0x00);
        // The full picture takes 1,000 * 750 * 3 = 2,250,000 bytes and just fits under this cap.
        image::SetImageMemoryCap(2255000);
        std::vector<image::CapturedDiagnostic> texts;
        bool fitted = false;
        // The trace is needed to prove later that the picture shrank, because only then is the
        // file decoded a second time.
        RoundTrace trace;
        {
            // Texts are collected until the end of this block, so they are read after it.
            image::ScopedDiagnosticCapture capture(texts);
            ImageBuffer data = Buffer(input);
            uint64_t size = input.size();
            uint32_t format = 0;
            fitted = image::FitImageToBudget(data, size, format, kLargeBudget, true);
        }
        // The cap goes back before the first ASSERT. A failed one would leave the test at once and
        // keep the cap in force for the tests that follow.
        image::SetImageMemoryCap(0);
        ASSERT_TRUE(fitted);
        ASSERT_TRUE(std::any_of(trace.rounds.begin(), trace.rounds.end(), [](const auto& r) { return r.scale < 1; }));
        std::string all;
        for (const auto& text : texts) all += text.text + "|";
        // With stray bytes there are two texts: the padding first, then the cleaner's failure on
        // the error stream. Without them the padding is the only text, so first and last are the
        // same one, on the output stream.
        EXPECT_EQ(texts.size(), strayBytes ? 2u : 1u) << all;
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts[0].text.find("padding"), std::string::npos) << all;
        EXPECT_EQ(texts.back().stream, strayBytes ? image::DiagnosticStream::Error : image::DiagnosticStream::Output)
            << all;
    }
}

// Failure has to come after a limited number of rounds. Budgets of 265 and 0 can't even hold the
// 266 bytes that a GIF leaves free, so not one round is run for them.
TEST(ImageFitting, AnUnreachableBudgetEndsWithFalseWithinThirtyTwoRounds) {
    const Bytes input = PhotoFile(120, 90, image::kFormatBmp);
    struct Case {
        uint32_t budget;
        bool jpeg;
        size_t mostRounds;
    };
    for (const Case& c : {Case{300, true, 32}, Case{300, false, 32}, Case{265, false, 0}, Case{0, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.budget << (c.jpeg ? " JPEG" : " GIF"));
        RoundTrace trace;
        ImageBuffer data = Buffer(input);
        uint64_t size = input.size();
        uint32_t format = 0;
        EXPECT_FALSE(image::FitImageToBudget(data, size, format, c.budget, c.jpeg));
        // A picture that was decoded but can't be made small enough leaves no data behind, unlike
        // bytes that could not be decoded at all.
        EXPECT_EQ(data, nullptr);
        EXPECT_LE(trace.rounds.size(), c.mostRounds);
        for (const auto& r : trace.rounds) {
            // Shrinking again and again must stop at one pixel, as a side of 0 could not be
            // encoded.
            EXPECT_GE(r.width, 1);
            EXPECT_GE(r.height, 1);
        }
    }
    // The encoders on their own, with a starting estimate of 0.
    RasterImage im(50, 40, 24);
    PaintPhoto(im, 2, 5);
    ImageBuffer data;
    uint64_t size = 0;
    RoundTrace trace;
    // The size passed in serves as the first estimate. At 0 it must not lead to a strange scale,
    // so the first round is still at full size.
    EXPECT_FALSE(image::EncodeGifWithinBudget(im, data, size, 20));
    ASSERT_FALSE(trace.rounds.empty());
    EXPECT_EQ(trace.rounds.front().scale, 1);
    // Checked before the JPEG call, because the same trace goes on collecting its rounds.
    EXPECT_LE(trace.rounds.size(), 32u);
    EXPECT_FALSE(image::EncodeJpegWithinBudget(im, data, size, 100));
    EXPECT_EQ(data, nullptr);
}

// A failed decode returns the very same buffer with its size and bytes, so the caller can still
// use them. Only the format is reset to 0.
TEST(ImageFitting, UndecodableBytesAreLeftAlone) {
    const Bytes input = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    ImageBuffer data = Buffer(input);
    uint8_t* const before = data.get();
    uint64_t size = input.size();
    uint32_t format = 7;
    EXPECT_FALSE(image::FitImageToBudget(data, size, format, kSmallBudget, true));
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(data.get(), before);
    EXPECT_EQ(Copy(data, size), input);
}

// Counting changes the image: a paletted picture is raised to 24 bits, so its indices are gone
// afterwards. Only colours in use count. The pixels use the five entries 0 to 4, although all 256
// are different.
TEST(ImageFitting, CountDistinctColorsRaisesAndCounts) {
    RasterImage im(20, 10, 8);
    for (uint32_t i = 0; i < 256; ++i) im.WritePaletteEntry(i, uint8_t(i), 0, uint8_t(255 - i));
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) im.WritePixelIndex(uint8_t((x + y) % 5), x, y);
    EXPECT_EQ(image::CountDistinctColors(im), 5u);
    EXPECT_EQ(im.BitsPerPixel(), 24u);
    RasterImage empty;
    EXPECT_EQ(image::CountDistinctColors(empty), 0u);
    RasterImage full(256, 256, 24);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) full.WritePixelColour(x, y, imagetest::Quad(uint32_t(y) << 16 | uint32_t(x) << 8 | 7));
    EXPECT_EQ(image::CountDistinctColors(full), 65536u);
}

// The probe must agree with a full decode for each format listed. Width and height differ in each
// file, and no two files share a size, so swapped or stale values would be noticed.
TEST(ImageFitting, ProbedSizesMatchTheDecodedOnes) {
    const std::vector<Bytes> files = {PhotoFile(33, 21, image::kFormatBmp), PhotoFile(34, 22, image::kFormatJpeg),
                                      PhotoFile(35, 23, image::kFormatPng), AnimatedGif(),
                                      PalettedFile(37, 25, 4, 16, image::kFormatBmp)};
    for (const Bytes& file : files) {
        RasterImage decoded;
        ASSERT_TRUE(decoded.DecodeBuffer(file.data(), file.size()));
        int32_t w = 0, h = 0;
        ASSERT_TRUE(image::ProbeImageSize(file.data(), file.size(), w, h)) << decoded.Format();
        EXPECT_EQ(w, decoded.Width());
        EXPECT_EQ(h, decoded.Height());
    }
    int32_t w = 0, h = 0;
    // A start marker followed directly by the end marker: it looks like a JPEG but has no frame
    // header to take a size from.
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_FALSE(image::ProbeImageSize(junk, sizeof junk, w, h));
}

// --- files ---------------------------------------------------------------------

class ImageFiles : public testing::Test {
protected:
    // The string is built from a range, so zero bytes inside an image do not end it early.
    void Write(const std::string& name, const Bytes& bytes) {
        testing_support::WriteFile(folder_.Path(name), std::string(bytes.begin(), bytes.end()));
    }
    core::String Name(const std::string& name) { return folder_.Wide(name); }
    // The conversion changes a string in place, so it is done on a copy and the caller's name
    // stays as it was. An empty string may have a null buffer, which std::string must not be
    // given.
    std::string Utf8(const core::String& s) {
        core::String copy(s);
        copy.ConvertToCodePage(core::kCodePageUtf8);
        return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
    }
    // Each test gets its own fixture object, and with it a folder of its own.
    testing_support::ScratchFolder folder_;
};

// A missing, empty or oversized file, a folder and plain junk all give the same answer: false, no
// data and size 0. The variables start at 5 so that a call which forgets to reset them is caught.
TEST_F(ImageFiles, UnreadableFilesGiveFalseNullAndZero) {
    Write("empty.png", {});
    Write("junk.png", {'x', 'y', 'z'});
    std::filesystem::create_directory(folder_.Path("folder.png"));
    // A sparse file of 4 GiB + 10 bytes: its low 32 bits would say 10.
    {
        const int fd = ::open(folder_.Path("huge.jpg").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (off_t(1) << 32) + 10), 0);
        ::close(fd);
    }
    for (const char* name : {"missing.png", "empty.png", "folder.png", "huge.jpg", "junk.png"}) {
        SCOPED_TRACE(name);
        ImageBuffer data;
        uint64_t size = 5;
        uint32_t format = 5;
        EXPECT_FALSE(image::LoadImageForBook(Name(name), data, size, format, kSmallBudget, true));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        core::String path = Name(name);
        size = 5;
        EXPECT_FALSE(image::ResizeImageFile(path, data, size, image::kFormatGif, kSmallBudget, 10, 0));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        // The name is changed only on success. After a failure the caller still has the path it
        // asked for.
        EXPECT_EQ(Utf8(path), folder_.Path(name)) << "the name stays";
        int32_t w = 0, h = 0;
        EXPECT_FALSE(image::ReadImageSize(Name(name), w, h));
    }
    // The same calls succeed on a proper photo, so the failures above come from the files and not
    // from the way the names are made.
    Write("photo.jpg", PhotoFile(64, 48, image::kFormatJpeg));
    int32_t w = 0, h = 0;
    ASSERT_TRUE(image::ReadImageSize(Name("photo.jpg"), w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    ImageBuffer data;
    uint64_t size = 0;
    uint32_t format = 0;
    ASSERT_TRUE(image::LoadImageForBook(Name("photo.jpg"), data, size, format, kSmallBudget, true));
    EXPECT_EQ(format, image::kFormatJpeg);
}

// A 400 x 200 picture fits into 100 x 100 at a quarter of its size, as 100 x 50. The rest of the
// box is filled up, and the size asked for goes into the name.
TEST_F(ImageFiles, AGifThumbnailIsLetterboxedAndRenamed) {
    Write("pics/cover.png", PhotoFile(400, 200, image::kFormatPng));
    core::String name = Name("pics/cover.png");
    ImageBuffer data;
    uint64_t size = 0;
    ASSERT_TRUE(image::ResizeImageFile(name, data, size, image::kFormatGif, kSmallBudget, 100, 100));
    // The extension stays .png although the data is now a GIF, so the type can't be told from the
    // name.
    EXPECT_EQ(Utf8(name), folder_.Path("pics/cover_thumb100x100.png"));
    const Bytes gif = Copy(data, size);
    ASSERT_TRUE(StartsWithSignature(gif, image::kFormatGif));
    RasterImage thumb;
    ASSERT_TRUE(thumb.DecodeBuffer(gif.data(), gif.size()));
    EXPECT_EQ(thumb.Width(), 100);
    EXPECT_EQ(thumb.Height(), 100);
    EXPECT_EQ(thumb.BitsPerPixel(), 8u);
    // Entry 255 is set aside as the transparent one. The last loop over the pixels shows that
    // nothing is painted with it.
    EXPECT_EQ(thumb.TransparentIndex(), 255);
    EXPECT_EQ(imagetest::Rgb(thumb.GetPaletteEntry(255)), 0u);
    // The 100 x 50 picture sits between 25 rows of canvas above and below,
    // painted with entry 0.
    for (const int32_t y : {0, 24, 75, 99}) EXPECT_EQ(thumb.ReadPixelIndex(50, y), 0) << y;
    uint32_t pictureIndexes = 0;
    // Row 50 crosses the middle of the picture. More than half of its pixels must differ from the
    // canvas entry, which rules out an empty thumbnail.
    for (int32_t x = 0; x < 100; ++x) pictureIndexes += thumb.ReadPixelIndex(x, 50) != 0;
    EXPECT_GT(pictureIndexes, 50u);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) ASSERT_NE(thumb.ReadPixelIndex(x, y), 255) << "no pixel uses entry 255";

    // Only a resample that fills the box goes without the letterbox: a box
    // of the picture's own size is still letterboxed.
    struct Box {
        int32_t w, h;
        int32_t transparent;
    };
    // Half size has the picture's own proportions and fills the box, so it has no transparent
    // entry. The picture's own size needs no resample and 400 x 300 leaves bands, so both get
    // entry 255.
    for (const Box& box : {Box{200, 100, -1}, Box{400, 200, 255}, Box{400, 300, 255}}) {
        SCOPED_TRACE(testing::Message() << box.w << "x" << box.h);
        // A successful call renames its argument, so each box starts from a fresh name.
        core::String other = Name("pics/cover.png");
        ASSERT_TRUE(image::ResizeImageFile(other, data, size, image::kFormatGif, image::kNoBudgetLimit, box.w, box.h));
        RasterImage picture;
        ASSERT_TRUE(picture.DecodeBuffer(data.get(), size));
        EXPECT_EQ(picture.Width(), box.w);
        EXPECT_EQ(picture.Height(), box.h);
        EXPECT_EQ(picture.TransparentIndex(), box.transparent);
    }
}

// A side of 0 is worked out from the other one: 400 x 600 at height 240 gives a width of 400 * 240
// / 600 = 160. With both sides given, the thumbnail has exactly that size and the picture sits
// inside it.
TEST_F(ImageFiles, JpegThumbnailsOfOneSideAndOfABox) {
    Write("tall.jpg", PhotoFile(400, 600, image::kFormatJpeg));
    Write("wide.bmp", PhotoFile(400, 200, image::kFormatBmp));
    struct Case {
        const char* file;
        int32_t w, h;
        int32_t width, height;  // of the thumbnail
        const char* renamed;
    };
    for (const Case& c : {Case{"tall.jpg", 0, 240, 160, 240, "tall_thumb0x240.jpg"},
                          Case{"wide.bmp", 100, 0, 100, 50, "wide_thumb100x0.bmp"},
                          Case{"wide.bmp", 100, 100, 100, 100, "wide_thumb100x100.bmp"}}) {
        SCOPED_TRACE(c.renamed);
        core::String name = Name(c.file);
        ImageBuffer data;
        uint64_t size = 0;
        ASSERT_TRUE(image::ResizeImageFile(name, data, size, image::kFormatJpeg, kLargeBudget, c.w, c.h));
        EXPECT_EQ(Utf8(name), folder_.Path(c.renamed));
        const Bytes jpeg = Copy(data, size);
        ASSERT_TRUE(StartsWithSignature(jpeg, image::kFormatJpeg));
        // The thumbnail is read with the test helpers' own decode instead of RasterImage, so one
        // mistake in both encoder and decoder would not cancel out.
        const codectest::Decoded decoded = codectest::ReferenceDecode(jpeg);
        ASSERT_EQ(decoded.components, 3);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        if (c.w && c.h) {
            // A box: the picture in full colour on black bands.
            auto sample = [&](int x, int y) { return decoded.samples[(size_t(y) * decoded.width + x) * 3]; };
            // JPEG does not keep exact values, so the black bands are only required to be dark,
            // and the picture only has to be brighter over three points together.
            EXPECT_LT(sample(50, 2), 24);
            EXPECT_LT(sample(50, 97), 24);
            EXPECT_GT(sample(50, 50) + sample(20, 40) + sample(80, 60), 60);
        }
    }
}

TEST_F(ImageFiles, ThumbnailRequestsOutsideTheirRangeFail) {
    Write("line.png", PhotoFile(1, 1000, image::kFormatPng));
    Write("photo.png", PhotoFile(40, 30, image::kFormatPng));
    struct Case {
        const char* file;
        uint32_t format;
        uint32_t budget;
        int32_t w, h;
    };
    // Refused before or during the work: a negative or too large side, no side at all, PNG as the
    // target, and 100 bytes for a JPEG. A height of 1 for the 1 x 1,000 line would make it a
    // thousandth of a pixel wide. The rest exceed 2,048 * 2,048 = 4,194,304 pixels, some only
    // through the side worked out: 0 x 1774 gives 2,365 x 1,774 = 4,195,510.
    for (const Case& c : {Case{"photo.png", image::kFormatGif, kSmallBudget, -1, 10},
                          Case{"photo.png", image::kFormatGif, kSmallBudget, 10, 65536},
                          Case{"photo.png", image::kFormatGif, kSmallBudget, 0, 0},
                          Case{"photo.png", image::kFormatPng, kSmallBudget, 10, 10},
                          Case{"photo.png", image::kFormatJpeg, 100, 30, 20},
                          Case{"line.png", image::kFormatGif, kSmallBudget, 0, 1},
                          // Enlargements beyond 2,048 x 2,048 pixels, even
                          // without a budget to stop them later.
                          Case{"photo.png", image::kFormatGif, image::kNoBudgetLimit, 2049, 2048},
                          Case{"photo.png", image::kFormatJpeg, image::kNoBudgetLimit, 16000, 16000},
                          Case{"photo.png", image::kFormatGif, image::kNoBudgetLimit, 0, 1774},
                          Case{"line.png", image::kFormatGif, image::kNoBudgetLimit, 65, 0}}) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.w << "x" << c.h);
        core::String name = Name(c.file);
        ImageBuffer data;
        uint64_t size = 9;
        EXPECT_FALSE(image::ResizeImageFile(name, data, size, c.format, c.budget, c.w, c.h));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        // The suffix must not appear when there is no thumbnail to go with it.
        EXPECT_EQ(Utf8(name), folder_.Path(c.file));
    }
    // Just under the limit: 2,364 x 1,773 pixels.
    core::String name = Name("photo.png");
    ImageBuffer data;
    uint64_t size = 0;
    // The width follows as 40 * 1,773 / 30 = 2,364, which makes 4,191,372 pixels. One row more
    // would go over, as the 1,774 above shows.
    ASSERT_TRUE(image::ResizeImageFile(name, data, size, image::kFormatGif, image::kNoBudgetLimit, 0, 1773));
    int32_t w = 0, h = 0;
    ASSERT_TRUE(image::ProbeImageSize(data.get(), size, w, h));
    EXPECT_EQ(w, 2364);
    EXPECT_EQ(h, 1773);
}

// Both kinds of slash end a segment, and only a dot behind the last one starts an extension. The
// dot in a.dir/cover belongs to the folder, so the suffix goes to the very end, and x.y.gif is
// split at its last dot.
TEST(ThumbnailNames, TheSuffixGoesBeforeTheLastSegmentsExtension) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"pics\\cover.png", "pics\\cover_thumb100x0.png"},
        {"a.dir/cover", "a.dir/cover_thumb100x0"},
        {"a.dir\\b.d/x.y.gif", "a.dir\\b.d/x.y_thumb100x0.gif"},
        {"plain", "plain_thumb100x0"},
        {"caf\xC3\xA9.jpeg", "caf\xC3\xA9_thumb100x0.jpeg"},
    };
    for (const auto& [before, after] : cases) {
        core::String name(before, core::kCodePageUtf8);
        ASSERT_TRUE(image::AppendThumbnailSuffix(name, 100, 0));
        // The name is brought back to UTF-8 before its bytes are compared. The accented letter
        // takes two bytes there, and both must survive the insertion.
        name.ConvertToCodePage(core::kCodePageUtf8);
        EXPECT_EQ(std::string(name.Buffer(), size_t(name.Length())), after);
    }
}

}  // namespace
