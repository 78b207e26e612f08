/*
 * Checks the in-place JPEG cleaner: CleanJpeg rewrites a buffer and returns the new size, or 0
 * when it leaves the file alone. The tests build files with codectest, clean a copy and compare it
 * with the original, by decoded samples after a success and by bytes after a 0. ErrorCapture
 * routes the library's diagnostics into a string for as long as it lives, so it has to be created
 * before the call whose message is wanted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CodecTestFiles.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"
#include "image/JpegCleaner.h"

namespace {

using codectest::Bytes;

// Collects what the library prints on standard error.
class ErrorCapture {
public:
    // The sink holds this object's address, and the destructor swaps in an empty one so that later
    // messages do not reach a dead object.
    ErrorCapture() {
        image::SetDiagnosticSink([this](image::DiagnosticStream stream, std::string_view text) {
            if (stream == image::DiagnosticStream::Error) text_ += text;
        });
    }
    ~ErrorCapture() { image::SetDiagnosticSink({}); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

TEST(JpegCleaner, DropsExifAndThumbnailKeepingThePixels) {
    codectest::ExifBuilder exif(false);
    const Bytes thumbnail(20000, 0x5A);
    // The thumbnail's offset is 38: the directory starts at 8 and takes a 2-byte count, two
    // 12-byte entries and a 4-byte link, and the data follows it.
    exif.Directory({{0x0201, 4, 1, 8 + 2 + 24 + 4}, {0x0202, 4, 1, uint32_t(thumbnail.size())}});
    exif.Data(thumbnail);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        codectest::JpegSpec spec;
        spec.width = 48;
        spec.height = 40;
        spec.progressive = progressive;
        spec.app1 = exif.Block();
        spec.comment = "a comment";
        const Bytes original = codectest::WriteJpeg(spec);
        Bytes buffer = original;
        const uint64_t size = image::CleanJpeg(buffer.data(), buffer.size());
        ASSERT_GT(size, 0u);
        // Dropping the thumbnail's 20,000 bytes alone does not pass; something more has to go.
        ASSERT_LT(size, original.size() - thumbnail.size());
        // The tail beyond the new size is left as it was.
        EXPECT_TRUE(std::equal(buffer.begin() + static_cast<long>(size), buffer.end(),
                               original.begin() + static_cast<long>(size)));
        const Bytes cleaned(buffer.begin(), buffer.begin() + static_cast<long>(size));
        // In coded scan data 0xFF is followed by 0 or a restart marker, so a scan cannot raise a
        // false alarm here.
        for (size_t i = 0; i + 3 < cleaned.size(); ++i)
            ASSERT_FALSE(cleaned[i] == 0xFF && (cleaned[i + 1] == 0xE1 || cleaned[i + 1] == 0xFE)) << i;
        const codectest::Decoded before = codectest::ReferenceDecode(original);
        const codectest::Decoded after = codectest::ReferenceDecode(cleaned);
        // Two failed decodes could compare equal, so the cleaned file has to yield a picture
        // first.
        ASSERT_GT(after.components, 0);
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.samples, before.samples);
    }
}

TEST(JpegCleaner, LeavesBareOptimisedFilesAndNonJpegsAlone) {
    {
        codectest::JpegSpec spec;
        spec.optimise = true;
        spec.jfif = false;
        Bytes buffer = codectest::WriteJpeg(spec);
        // Cleaned once, a file has nothing left to lose.
        Bytes once = buffer;
        const uint64_t first = image::CleanJpeg(once.data(), once.size());
        // 0 means the buffer was left alone and keeps its length.
        if (first) once.resize(first);
        const Bytes copy = once;
        EXPECT_EQ(image::CleanJpeg(once.data(), once.size()), 0u);
        EXPECT_EQ(once, copy);
    }
    const Bytes inputs[] = {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, {0xFF, 0xD8, 0xFF}};
    for (const Bytes& input : inputs) {
        ErrorCapture capture;
        Bytes buffer = input;
        EXPECT_EQ(image::CleanJpeg(buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(buffer, input);
        ASSERT_FALSE(capture.Text().empty());
        EXPECT_EQ(capture.Text().back(), '\n');
        EXPECT_LE(capture.Text().size(), 200u);
    }
    EXPECT_EQ(image::CleanJpeg(nullptr, 10), 0u);
    uint8_t one = 0xFF;
    EXPECT_EQ(image::CleanJpeg(&one, 0), 0u);
}

TEST(JpegCleaner, HostileFilesFailQuickly) {
    codectest::JpegSpec spec;
    spec.progressive = true;
    const Bytes base = codectest::WriteJpeg(spec);
    struct Case {
        Bytes bytes;
        const char* text;
    };
    // 65,500 is libjpeg's largest side, so the header itself is legal while it claims about 4.3
    // billion pixels, once in a progressive and once in a default file.
    const Case cases[] = {
        {codectest::RepeatLastScan(base, 600), "scans"},
        {codectest::WithFrameSize(base, 65500, 65500), ""},
        {codectest::WithFrameSize(codectest::WriteJpeg(codectest::JpegSpec{}), 65500, 65500), ""},
    };
    for (const Case& c : cases) {
        ErrorCapture capture;
        Bytes buffer = c.bytes;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(image::CleanJpeg(buffer.data(), buffer.size()), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(buffer, c.bytes);
        EXPECT_NE(capture.Text().find(c.text), std::string::npos) << capture.Text();
        EXPECT_FALSE(capture.Text().empty());
    }
}

TEST(JpegCleaner, TranscodeReportsMissingFiles) {
    ErrorCapture capture;
    image::ImageMemoryFile output;
    ASSERT_TRUE(output.Open());
    EXPECT_EQ(image::TranscodeJpeg(nullptr, &output), 1);
    EXPECT_EQ(capture.Text(), "jpeg cleaner: can't open input or output file\n");
}

}  // namespace
