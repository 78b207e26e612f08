// The example photo book, built as users run it and read back: every image
// record is a GIF, JPEG or BMP within its budget, the cover and its
// thumbnail are named in EXTH 201 and 202, an image that cannot be read
// leaves a 4-byte record and warning 75, and a book fitted by several
// workers is the book fitted by one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/BookImageServices.h"
#include "bookdb/BuildContext.h"
#include "convert/BuildDrivers.h"
#include "core/ConsoleMessageSink.h"
#include "image/RasterImage.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "support/RunProgram.h"

namespace {

using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

// Builds books from copies of the example page and checks what comes out. Two helpers prepare a
// scratch folder, the page is then either run through the command line program or built in
// process, and the finished book is loaded again so that its records can be judged. The list from
// MediaRecords starts at the first image, so its index is also the number that EXTH 201 and 202
// carry. Each build gets its own folder except in the last test, where two builds write the same
// file in turn and each result is read before the next build starts.
const std::string kExamples = std::string(QP_FIXTURES) + "/../../examples/";
const char kInvalidImage[] = "Warning(rovaze): Image invalid and was not built with the book : ";

// The example book and its pictures in the folder.
void CopyExample(const BookFolder& folder) {
    std::filesystem::copy(kExamples + "photos", folder.Book("photos"), std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(kExamples + "photos.html", folder.Book("photos.html"));
}

// The example with an image that cannot be decoded between two that can.
void WriteBrokenVariant(const BookFolder& folder) {
    std::ifstream in(kExamples + "photos.html");
    // The inner parentheses make this a variable; without them the line would declare a function.
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string anchor = "<p><img src=\"photos/bay-map.png\"";
    // If the example no longer holds the anchor, find answers npos and insert throws, so the test
    // cannot go on with an unchanged page.
    html.insert(html.find(anchor), "<p><img src=\"photos/broken.jpg\" alt=\"Lost\"></p>\n");
    folder.Write("broken.html", html);
    // A JPEG that ends before its picture.
    folder.Write("photos/broken.jpg", std::string("\xFF\xD8\xFF\xD9", 4));
}

// Goes by the leading bytes alone, with the size tested first so that short records are not read
// past their end. "GIF8" covers both GIF87a and GIF89a.
bool IsImageRecord(const std::vector<uint8_t>& r) {
    if (r.size() > 3 && r[0] == 0xFF && r[1] == 0xD8 && r[2] == 0xFF) return true;
    if (r.size() > 6 && std::memcmp(r.data(), "GIF8", 4) == 0) return true;
    return r.size() > 2 && r[0] == 'B' && r[1] == 'M';
}

// Big-endian, so 00 00 00 06 gives 6. Data shorter than four bytes gives the largest value, which
// fails the callers' range checks before it can be used as an index.
uint32_t Be32(const std::vector<uint8_t>& data) {
    return data.size() < 4 ? 0xFFFFFFFF : uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
}

// The media records: from the first image up to the first record that is
// neither an image nor the 4-byte stand-in.
std::vector<std::vector<uint8_t>> MediaRecords(const ReadBook& book) {
    std::vector<std::vector<uint8_t>> media;
    for (size_t r = book.zero.firstImage; r < book.file.records.size(); ++r) {
        const auto& record = book.file.records[r];
        // A 4-byte record is kept in the list, since dropping it would shift the index of the
        // images behind it.
        if (!IsImageRecord(record) && record.size() != 4) break;
        media.push_back(record);
    }
    return media;
}

// The caller owns the result, and the tests put it into a unique_ptr at once. A failed decode is
// only recorded as a failure, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
image::RasterImage* Decoded(const std::vector<uint8_t>& record) {
    auto* im = new image::RasterImage;
    EXPECT_TRUE(im->DecodeBuffer(record.data(), record.size()));
    return im;
}

TEST(PhotoBook, TheExampleCarriesEveryPictureWithinItsBudget) {
    struct Case {
        std::vector<std::string> options;
        uint32_t budget;
    };
    // 131072 is 128 * 1024 and 64512 is 63 * 1024, so the option's limit lies 1024 bytes below a
    // full 64K.
    for (const Case& c : {Case{{}, 131072}, Case{{"-image64K"}, 64512}}) {
        SCOPED_TRACE(c.budget);
        // A new folder for each case, so the second case cannot read the book that the first one
        // left.
        BookFolder folder;
        CopyExample(folder);
        std::vector<std::string> arguments = {"photos.html"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("Warning"), std::string::npos) << run.output;
        EXPECT_TRUE(folder.Leftovers().empty());

        ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book("photos.ruxa"))) << book.problem;
        const auto media = MediaRecords(book);
        // Badge, harbour, its thumbnail, map, meadow, lamp, cover, the cover's thumbnail.
        ASSERT_EQ(media.size(), 8u);
        // The count was asserted above, so the fixed indexes used from here on are in range.
        for (size_t i = 0; i < media.size(); ++i) {
            EXPECT_TRUE(IsImageRecord(media[i])) << i;
            EXPECT_LE(media[i].size(), c.budget) << i;
        }
        EXPECT_EQ(media[0][0], 'B') << "the small bitmap stays";
        EXPECT_EQ(media[3][0], 'G') << "the drawing becomes a GIF";
        EXPECT_EQ(media[5][0], 'G') << "the animation stays a GIF";
        std::unique_ptr<image::RasterImage> lamp(Decoded(media[5]));
        EXPECT_EQ(lamp->Info().frameCount, 1) << "cut to its first frame";
        std::unique_ptr<image::RasterImage> harbourThumb(Decoded(media[2]));
        EXPECT_EQ(harbourThumb->Format(), uint32_t(image::kFormatGif));
        EXPECT_EQ(harbourThumb->Width(), 120);
        EXPECT_EQ(harbourThumb->Height(), 120);
        EXPECT_EQ(harbourThumb->TransparentIndex(), 255);

        // EXTH 201 and 202: the cover and a thumbnail 240 pixels high.
        const booktest::ExthEntry* cover = book.zero.Find(201);
        const booktest::ExthEntry* thumbnail = book.zero.Find(202);
        ASSERT_NE(cover, nullptr);
        ASSERT_NE(thumbnail, nullptr);
        // Both entries hold a position counted from the first image record, and these two checks
        // must come before the values index the list.
        ASSERT_LT(Be32(cover->data), media.size());
        ASSERT_LT(Be32(thumbnail->data), media.size());
        std::unique_ptr<image::RasterImage> coverPicture(Decoded(media[Be32(cover->data)]));
        std::unique_ptr<image::RasterImage> thumbPicture(Decoded(media[Be32(thumbnail->data)]));
        EXPECT_EQ(coverPicture->Width(), 600);
        EXPECT_EQ(coverPicture->Height(), 800);
        // The cover keeps its proportions: 600 * 240 / 800 = 180.
        EXPECT_EQ(thumbPicture->Height(), 240);
        EXPECT_EQ(thumbPicture->Width(), 180);
    }
}

TEST(PhotoBook, AnImageThatCannotBeReadKeepsTheLaterRecordNumbers) {
    BookFolder folder;
    CopyExample(folder);
    WriteBrokenVariant(folder);
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"broken.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(CountOf(run.output, kInvalidImage), 1u) << run.output;
    const size_t warning = run.output.find(kInvalidImage);
    // Must stop the test when the warning is absent, since substr throws for a start of npos.
    ASSERT_NE(warning, std::string::npos);
    const std::string line = run.output.substr(warning, run.output.find('\n', warning) - warning);
    EXPECT_NE(line.find(folder.Book("photos/broken.jpg")), std::string::npos) << line;
    EXPECT_TRUE(folder.Leftovers().empty());
    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("broken.ruxa"))) << book.problem;
    const auto media = MediaRecords(book);
    // The eight records of the intact example and one for the broken image. That one stands before
    // the map, so the map moves from index 3 to 4.
    ASSERT_EQ(media.size(), 9u);
    EXPECT_EQ(media[3].size(), 4u) << "the stand-in takes the broken image's number";
    EXPECT_EQ(media[4][0], 'G') << "the map keeps its place after it";
}

// Warnings 78 and 79 judge the cover's real picture.
TEST(PhotoBook, TheCoverIsJudgedByItsPicture) {
    struct Case {
        const char* cover;
        const char* warning;  // null: none
        size_t invalidImages;
    };
    // The first case puts the page's own cover back in, so it shows that the replacement alone
    // causes no warning.
    for (const Case& c : {Case{"photos/cover.jpg", nullptr, 0},
                          Case{"photos/meadow.jpg", "Warning(rovaze): Cover is too small : ", 0},
                          Case{"photos/broken.jpg", "Warning(rovaze): Cover invalid and was not built with the book : ", 2}}) {
        SCOPED_TRACE(c.cover);
        BookFolder folder;
        CopyExample(folder);
        // Written in all three cases, though only the last one names it as the cover.
        folder.Write("photos/broken.jpg", std::string("\xFF\xD8\xFF\xD9", 4));
        std::ifstream in(folder.Book("photos.html"));
        std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string meta = "content=\"photos/cover.jpg\"";
        html.replace(html.find(meta), meta.size(), std::string("content=\"") + c.cover + "\"");
        folder.Write("cover.html", html);
        const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"cover.html"});
        EXPECT_EQ(run.exitCode, c.warning ? 1 : 0) << run.output;
        // Counts the start shared by the cover warnings, so a second cover warning beside the
        // expected one fails here too.
        EXPECT_EQ(CountOf(run.output, "Warning(rovaze): Cover"), c.warning ? 1u : 0u) << run.output;
        if (c.warning) {
            EXPECT_EQ(CountOf(run.output, c.warning), 1u) << run.output;
        }
        EXPECT_EQ(CountOf(run.output, kInvalidImage), c.invalidImages) << run.output;
    }
}

// Sends standard output to a file while it lives.
class CapturedStdout {
public:
    explicit CapturedStdout(const std::string& path) : path_(path) {
        // Text still buffered belongs to the old output and has to leave before the descriptor is
        // switched.
        std::fflush(stdout);
        file_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_, STDOUT_FILENO);
    }
    // Puts standard output back even when the test never asked for the text.
    ~CapturedStdout() { Text(); }
    std::string Text() {
        // A saved descriptor of 0 or more means the capture is still on. The first call ends it;
        // later calls only read the file again.
        if (saved_ >= 0) {
            // Without this flush the last buffered output would go to the restored descriptor and
            // be missing from the file.
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            ::close(file_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
    int file_ = -1;
    int saved_ = -1;
};

struct Built {
    int32_t result = -1;
    std::string output;
    std::string book;
};

// Clock and random seed are set to the same values on each call, so two builds in one folder
// differ only in the number of workers. The book is read back before returning because the next
// call writes to the same path.
Built BuildWithWorkers(const BookFolder& folder, int32_t workers) {
    Built built;
    bookdb::SetImageWorkerCountForTesting(workers);
    platform::FixedClock clock(4242, platform::kUnixEpochFileTime + 1767225600ull * 10000000);
    platform::ScopedClock clockGuard(clock);
    platform::Srand(17);
    {
        core::ConsoleMessageSink sink;
        sink.SetVerbose(true);
        // The worker count is part of the name, so the two captures do not overwrite each other.
        CapturedStdout captured(folder.Book("stdout-" + std::to_string(workers)));
        const core::String input = testing_support::WideOf(folder.Book("broken.html"));
        const core::String output = testing_support::WideOf(folder.Book("broken.ruxa"));
        bookdb::BuildContext context(input);
        built.result = convert::BuildFromHtml(output, input, context, 2, 1, false, true, true, false);
        // Ends the capture while the context still exists; whatever its destructor might print
        // goes to the real output.
        built.output = captured.Text();
    }
    // Set back so that the count does not carry over into tests that run later in this process.
    bookdb::SetImageWorkerCountForTesting(0);
    built.book = testing_support::ReadFile(folder.Book("broken.ruxa"));
    return built;
}

TEST(PhotoBook, SeveralWorkersBuildTheBookOfOne) {
    BookFolder folder;
    CopyExample(folder);
    WriteBrokenVariant(folder);
    const Built one = BuildWithWorkers(folder, 1);
    const Built four = BuildWithWorkers(folder, 4);
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(four.result, 1);
    // Two empty or cut-off books would compare equal as well, so the size is checked first.
    ASSERT_GT(one.book.size(), 100000u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary books.
    EXPECT_TRUE(one.book == four.book) << "the books differ";
    EXPECT_EQ(one.output, four.output);
    // The library's own text about the broken file comes at its turn, just
    // before the warning about it.
    EXPECT_NE(four.output.find("photos/broken.jpg\"\nNo image in jpeg!\n" + std::string(kInvalidImage)),
              std::string::npos)
        << four.output;
}

}  // namespace
