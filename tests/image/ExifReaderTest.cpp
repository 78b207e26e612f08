/*
 * Feeds hand-built Exif blocks and small JPEG byte streams to image::ExifReader and checks the
 * result, the decoded ExifInfo and the error or diagnostic text. Exif blocks are assembled with
 * ExifBuilder into a table of cases, which one test runs through ParseExif with a new reader for
 * each case. The other test calls Read on whole marker sequences and collects diagnostics through
 * a process-wide sink, which it resets before it ends. Offsets inside the blocks count from the
 * byte-order mark, so builder calls must append data in the order that the precomputed offsets
 * assume.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CodecTestFiles.h"
#include "image/ExifReader.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"

namespace {

using codectest::Bytes;
using codectest::ExifBuilder;
using image::ExifInfo;

// The directory at 8 ends at 8 + 2 + 12n + 4; data placed after it start
// there.
uint32_t AfterDirectory(uint32_t entries) { return 8 + 2 + 12 * entries + 4; }

// One row of the table: an Exif block and what parsing it must give. Rows own their bytes and
// callbacks, so they stay valid after the builders that made them are gone.
struct Case {
    const char* name;
    Bytes block;
    bool ok;
    // Runs on the filled ExifInfo even when the parse result was unexpected; an empty function,
    // which nullptr produces, is skipped.
    std::function<void(const ExifInfo&)> check;
    // Expected LastError() text; null leaves the text unchecked.
    const char* error = nullptr;
};

// Adds no terminating NUL; a case that needs one in its data appends it itself.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Both byte orders must decode to the same values, so one set of checks serves both. Only the
    // case name and the inline model text depend on the order.
    for (bool motorola : {false, true}) {
        ExifBuilder b(motorola);
        // Seven entries end at 8 + 2 + 84 + 4 = 98, so the make text starts at 98, the resolution
        // rational at 98 + 16 = 114 and the sub-directory at 98 + 24 = 122. The Data and Rational
        // calls below must append exactly 16 and 8 bytes to land there.
        const uint32_t data = AfterDirectory(7);
        const Bytes make = Text("Maker Corp");
        // The make's count of 11 includes its NUL, while the four model bytes fill the value field
        // with no terminator, so the reader has to end that string itself. The model constant is
        // swapped by hand because the builder writes each value as one 32-bit number.
        b.Directory({{0x010F, 2, uint32_t(make.size() + 1), data},
                     {0x0110, 2, 4, motorola ? 0x4142430Au : 0x0A434241u},  // "ABC\n" inline
                     {0x0112, 3, 1, 6},
                     {0x011A, 5, 1, data + 16},
                     {0x0128, 3, 1, 3},
                     {0x8769, 4, 1, data + 24},
                     {0x9209, 3, 1, 0x19}});
        Bytes makeZ = make;
        makeZ.push_back(0);
        // Pads the text to 16 bytes so that the rational after it falls on data + 16.
        makeZ.resize(16, 0);
        b.Data(makeZ);
        b.Rational(300, 1);
        // The Exif sub-directory: exposure time, signed bias, focal-plane
        // values and the image width.
        const uint32_t sub = data + 24;
        // Six entries take 2 + 72 + 4 = 78 bytes, so the rationals start at 122 + 78 = 200 and
        // follow at 208 and 216.
        const uint32_t subData = sub + 2 + 12 * 6 + 4;
        // The version constant is the same in both orders because its bytes, 30 32 32 30, read
        // alike from either end.
        b.Directory({{0x829A, 5, 1, subData},
                     {0x9204, 10, 1, subData + 8},
                     {0xA002, 4, 1, 4000},
                     {0xA20E, 5, 1, subData + 16},
                     {0xA210, 3, 1, 2},
                     {0x9000, 7, 4, motorola ? 0x30323230u : 0x30323230u}});
        b.Rational(1, 250);
        // The cast keeps the two's complement bits of -2; the entry's format 10 makes the reader
        // take them as signed, giving -2/3 rather than a huge positive number.
        b.Rational(static_cast<uint32_t>(-2), 3);
        b.Rational(4000, 10);
        cases.push_back({motorola ? "big-endian fields" : "little-endian fields", b.Block(), true, [](const ExifInfo& i) {
                             EXPECT_STREQ(i.cameraMake, "Maker Corp");
                             EXPECT_STREQ(i.cameraModel, "ABC\n");
                             EXPECT_EQ(i.orientation, 6);
                             EXPECT_DOUBLE_EQ(i.xResolution, 300);
                             // Unit code 3 is the centimetre, expressed here in inches.
                             EXPECT_DOUBLE_EQ(i.resolutionUnit, 1 / 2.54);
                             EXPECT_TRUE(i.flashUsed);
                             EXPECT_DOUBLE_EQ(i.exposureTime, 1.0 / 250);
                             EXPECT_DOUBLE_EQ(i.exposureBias, -2.0 / 3);
                             // 4000 pixels at 4000/10 = 400 pixels per unit give a width of 10.
                             EXPECT_DOUBLE_EQ(i.ccdWidth, 4000 / 400.0);
                             EXPECT_EQ(std::string(i.version, 4), "0220");
                         }});
    }
    {
        // Orientations run from 1 to 8. A 9 is dropped to 0 without failing the whole block.
        ExifBuilder b(false);
        b.Directory({{0x0112, 3, 1, 9}});
        cases.push_back({"rotation out of range", b.Block(), true, [](const ExifInfo& i) { EXPECT_EQ(i.orientation, 0); }});
    }
    {  // The next-directory link points at itself.
        ExifBuilder b(false);
        // The first directory lies at offset 8, so a next link of 8 leads back to itself;
        // following it unchecked would never end.
        b.Directory({{0x0112, 3, 1, 1}}, 8);
        cases.push_back({"next-directory self link", b.Block(), false, nullptr, "Illegal subdirectory link"});
    }
    {  // Two directories pointing at each other.
        ExifBuilder b(true);
        // With one entry the first directory ends at 8 + 2 + 12 + 4 = 26, where the second is
        // written and links back to 8.
        const uint32_t second = AfterDirectory(1);
        b.Directory({{0x0112, 3, 1, 1}}, second);
        b.Directory({{0x0112, 3, 1, 2}}, 8);
        cases.push_back({"two-directory cycle", b.Block(), false, nullptr, "Illegal subdirectory link"});
    }
    {  // A sub-directory that links back to its parent.
        ExifBuilder b(false);
        b.Directory({{0x8769, 4, 1, 8}});
        cases.push_back({"sub-directory to its parent", b.Block(), false, nullptr, "Illegal subdirectory link"});
    }
    // These offsets catch bounds checks done in 32 bits: 0xFFFFFFF8 + 16 wraps to 8, which looks
    // in range, and 0x80000000 turns negative as a signed int.
    for (uint32_t offset : {0xFFFFFFFFu, 0x80000000u, 0xFFFFFFF8u}) {
        ExifBuilder b(false);
        b.Directory({{0x010F, 2, 16, offset}});
        cases.push_back({"value offset past the block", b.Block(), false, nullptr, "Illegal pointer offset value in EXIF."});
        ExifBuilder c(false);
        c.Directory({{0x8769, 4, 1, offset}});
        cases.push_back({"sub-directory past the block", c.Block(), false, nullptr, "Illegal subdirectory link"});
    }
    {  // A component count whose byte count overflows 32 bits.
        ExifBuilder b(false);
        // 0x20000001 components of 8 bytes make 0x100000008, which wraps to 8 in 32 bits. With
        // offset 8 that would appear to fit, so the size must be checked without wrapping.
        b.Directory({{0x011A, 5, 0x20000001u, 8}});
        cases.push_back({"overflowing count", b.Block(), false, nullptr, "Illegal pointer offset value in EXIF."});
    }
    {
        ExifBuilder b(false);
        b.Directory({{0x0112, 13, 1, 1}});
        cases.push_back({"unknown format", b.Block(), false, nullptr, "Illegal format code in EXIF dir"});
    }
    {  // A directory claiming more entries than the block holds.
        ExifBuilder b(false);
        // The block ends right after the count, while 500 entries would need 6000 bytes.
        b.Put16(500);
        cases.push_back({"oversized directory", b.Block(), false, nullptr, "Illegally sized directory"});
    }
    {  // Signed rational INT_MIN / -1 and unsigned rationals above 2^31.
        ExifBuilder b(false);
        const uint32_t data = AfterDirectory(2);
        b.Directory({{0x9204, 10, 1, data}, {0x920A, 5, 1, data + 8}});
        // The quotient is 2^31, one more than a signed 32-bit int can hold, so the division has to
        // be done in floating point.
        b.Rational(0x80000000u, 0xFFFFFFFFu);
        // Format 5 is unsigned; read as signed, this numerator would be -1.
        b.Rational(0xFFFFFFFFu, 1);
        cases.push_back({"rational extremes", b.Block(), true, [](const ExifInfo& i) {
                             EXPECT_DOUBLE_EQ(i.exposureBias, 2147483648.0);
                             EXPECT_DOUBLE_EQ(i.focalLength, 4294967295.0);
                         }});
    }
    {  // Long make and model are cut to their fields.
        ExifBuilder b(true);
        const uint32_t data = AfterDirectory(2);
        const std::string longText(100, 'M');
        // Both entries share the same 100 bytes, which contain no NUL, so the reader must cut and
        // terminate each copy itself.
        b.Directory({{0x010F, 2, 100, data}, {0x0110, 2, 100, data}});
        b.Data(Text(longText));
        cases.push_back({"long make and model", b.Block(), true, [](const ExifInfo& i) {
                             EXPECT_EQ(std::strlen(i.cameraMake), 31u);
                             EXPECT_EQ(std::strlen(i.cameraModel), 39u);
                         }});
    }
    {  // A 3-byte user comment (shorter than the "ASCII" prefix) and an
       // "ASCII" comment with trailing spaces.
        ExifBuilder b(false);
        // In little-endian order the value holds "AB " and a NUL. Three bytes fit inline, and the
        // trailing space is expected to be stripped.
        b.Directory({{0x9286, 7, 3, 0x00204241u}});
        cases.push_back({"3-byte user comment", b.Block(), true, [](const ExifInfo& i) { EXPECT_STREQ(i.comment, "AB"); }});
        ExifBuilder c(false);
        const uint32_t data = AfterDirectory(1);
        // The 20 bytes are an 8-byte character-code prefix, 8 bytes of text and 4 spaces; only the
        // text should remain.
        c.Directory({{0x9286, 7, 20, data}});
        c.Data(Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i', ' ', 't', 'h', 'e', 'r', 'e', ' ', ' ', ' ', ' '});
        cases.push_back({"ASCII user comment", c.Block(), true, [](const ExifInfo& i) { EXPECT_STREQ(i.comment, "hi there"); }});
    }
    {  // Thumbnail inside the block is kept, one past its end is not.
        // The data starts at 38 and the block ends at 54, so a length of 16 fits exactly. With
        // 4000 the thumbnail is dropped, both fields becoming 0, but the parse still succeeds.
        for (uint32_t length : {16u, 4000u}) {
            ExifBuilder b(false);
            const uint32_t data = AfterDirectory(2);
            b.Directory({{0x0201, 4, 1, data}, {0x0202, 4, 1, length}});
            b.Data(Bytes(16, 0xAB));
            cases.push_back({length == 16 ? "thumbnail inside" : "thumbnail past the end", b.Block(), true,
                             [length, data](const ExifInfo& i) {
                                 EXPECT_EQ(i.thumbnailLength, length == 16 ? 16u : 0u);
                                 EXPECT_EQ(i.thumbnailOffset, length == 16 ? data : 0u);
                             }});
        }
    }
    {  // A thumbnail placed by floats that are not numbers has none.
        ExifBuilder b(false);
        // Both values are quiet NaNs, one with the sign bit set. Converting a NaN to an integer is
        // undefined in C++, so the reader has to rule it out first.
        b.Directory({{0x0201, 11, 1, 0x7FC00000u}, {0x0202, 11, 1, 0xFFC00000u}});
        cases.push_back({"thumbnail at NaN", b.Block(), true, [](const ExifInfo& i) {
                             EXPECT_EQ(i.thumbnailOffset, 0u);
                             EXPECT_EQ(i.thumbnailLength, 0u);
                         }});
    }
    {  // Nesting deeper than eight levels stops without failing.
        ExifBuilder b(false);
        for (int level = 0; level < 12; ++level) {
            const auto here = static_cast<uint32_t>(b.Here());
            // A one-entry directory takes 2 + 12 + 4 = 18 bytes, so each link points to the
            // directory written next. No offset repeats, which leaves depth as the only reason to
            // stop.
            b.Directory({{0x8769, 4, 1, here + 18}});
        }
        b.Directory({{0x0112, 3, 1, 3}});
        // Orientation 3 sits in the thirteenth directory; the 0 shows that it was never reached.
        cases.push_back({"deep nesting", b.Block(), true, [](const ExifInfo& i) { EXPECT_EQ(i.orientation, 0); }});
    }
    cases.push_back({"bad header", Text("Exif\0\0XX"), false, nullptr, nullptr});
    {
        // The block is well formed up to the number after the byte-order mark, which is 43 where
        // TIFF requires 42.
        Bytes block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 43, 0, 8, 0, 0, 0};
        cases.push_back({"bad start", block, false, nullptr, "Invalid Exif start (1)"});
    }
    return cases;
}

TEST(ExifReader, CraftedBlocks) {
    for (const Case& c : Cases()) {
        // Adds the case name to any failure in this iteration.
        SCOPED_TRACE(c.name);
        ExifInfo info;
        image::ExifReader reader(&info);
        EXPECT_EQ(reader.ParseExif(c.block.data(), c.block.size()), c.ok) << reader.LastError();
        if (c.check) c.check(info);
        if (c.error) {
            EXPECT_EQ(reader.LastError(), c.error);
        }
    }
}

// The markers around the Exif block: frame size, comment rules, padding
// and the two texts printed on standard output.
TEST(ExifReader, MarkerScan) {
    std::string printed;
    // The sink holds a reference to the local string, so it must be removed before the test
    // returns. The checks here are EXPECT rather than ASSERT, so a failed one does not skip that
    // removal.
    image::SetDiagnosticSink([&](image::DiagnosticStream stream, std::string_view text) {
        if (stream == image::DiagnosticStream::Output) printed += text;
    });
    codectest::JpegSpec spec;
    spec.width = 40;
    spec.height = 24;
    // The carriage return, line feed and bell each test a different rule: dropped, kept and
    // replaced by '?'. The long tail pushes the comment to 1211 bytes, past what the reader keeps.
    spec.comment = std::string("line\r\nbell\x07") + std::string(1200, 'x');
    const Bytes jpeg = codectest::WriteJpeg(spec);
    {
        ExifInfo info;
        image::ExifReader reader(&info);
        image::ImageMemoryFile file(const_cast<uint8_t*>(jpeg.data()), jpeg.size());
        EXPECT_TRUE(reader.Read(file)) << reader.LastError();
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 24);
        EXPECT_TRUE(info.isColour);
        EXPECT_EQ(info.frameMarker, 0xC0);
        EXPECT_FALSE(info.isExif);
        EXPECT_EQ(std::string(info.comment).substr(0, 10), "line\nbell?");
        EXPECT_EQ(std::strlen(info.comment), 997u);  // 998 bytes less the dropped carriage return
    }
    {  // Seven padding bytes before a marker.
        // The seventh 0xFF is the one that would introduce the marker. The length 0, 2 counts only
        // itself, so the section is empty.
        Bytes padded = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 2};
        image::ExifReader reader;
        image::ImageMemoryFile file(padded.data(), padded.size());
        EXPECT_FALSE(reader.Read(file));
        // An exact match on everything collected so far, so it also shows that the ordinary JPEG
        // above printed nothing to this stream.
        EXPECT_EQ(printed, "too many padding bytes\n");
    }
    {  // Six are accepted.
        // Reaching the start-of-scan marker is enough for success, even with no frame header
        // before it.
        Bytes padded = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDA, 0, 2};
        image::ExifReader reader;
        image::ImageMemoryFile file(padded.data(), padded.size());
        EXPECT_TRUE(reader.Read(file)) << reader.LastError();
    }
    // The padding message is still held here and would break the exact comparison below.
    printed.clear();
    {
        // Start and end of image with nothing between them.
        Bytes empty = {0xFF, 0xD8, 0xFF, 0xD9};
        image::ExifReader reader;
        image::ImageMemoryFile file(empty.data(), empty.size());
        EXPECT_FALSE(reader.Read(file));
        EXPECT_EQ(printed, "No image in jpeg!\n");
    }
    {  // Twenty-one sections.
        Bytes many = {0xFF, 0xD8};
        // Each section is a marker and a length of 2, so it is empty and only the number of
        // sections can trigger the error.
        for (int i = 0; i < 21; ++i) many.insert(many.end(), {0xFF, 0xE5, 0, 2});
        image::ExifReader reader;
        image::ImageMemoryFile file(many.data(), many.size());
        EXPECT_FALSE(reader.Read(file));
        EXPECT_EQ(reader.LastError(), "Too many sections in jpg file");
    }
    image::SetDiagnosticSink({});
}

}  // namespace
