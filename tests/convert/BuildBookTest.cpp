// The build-book step on a builder whose stream the test writes itself, with
// an image library played by a fake: result codes, the cover check, start
// reading, the navigation index, and what a failed build leaves behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/ImageServices.h"
#include "bookdb/IndexReader.h"
#include "convert/BookBuilder.h"
#include "convert/BuildBook.h"
#include "core/String.h"

namespace {

using convertbook::BookFolder;
using convertbook::ReadBook;

// The text enters as UTF-8 and is then converted in place, so a test can write paths as plain
// literals while the builder gets them in UTF-16.
core::String Utf16(const std::string& utf8) {
    core::String s(utf8.c_str(), core::kCodePageUtf8);
    s.ToUtf16();
    return s;
}

// Answers a fixed size for every picture, or fails; a readable picture is
// stored as a small GIF.
class FakeImages : public bookdb::ImageServices {
public:
    FakeImages(bool readable, int32_t width, int32_t height) : readable_(readable), width_(width), height_(height) {}
    // The size is handed out even when the answer is false, so a caller has to go by the result
    // and not by the numbers.
    bool ReadImageSize(const core::String&, int32_t& width, int32_t& height) override {
        width = width_;
        height = height_;
        return readable_;
    }
    // The format is set to GIF before the picture is made, whatever the item is, so a cover named
    // cover.jpg comes back as GIF too.
    bool LoadImageForBook(const bookdb::MediaItem&, bookdb::ImageBytes& data, uint32_t& size, int32_t& format,
                          uint32_t, uint8_t) override {
        format = bookdb::kImageFormatGif;
        return Picture(data, size);
    }
    bool ResizeImageFile(const bookdb::MediaItem&, bookdb::ImageBytes& data, uint32_t& size, int32_t, uint32_t,
                         int32_t, int32_t) override {
        return Picture(data, size);
    }

private:
    // On an unreadable picture this returns before touching data or size. Otherwise it hands over
    // a fresh heap copy of six bytes: sizeof counts the closing null of "GIF89a" as a seventh, and
    // the - 1 drops it.
    bool Picture(bookdb::ImageBytes& data, uint32_t& size) const {
        if (!readable_) return false;
        static const char kGif[] = "GIF89a";
        data.reset(static_cast<uint8_t*>(std::malloc(sizeof kGif - 1)));
        std::memcpy(data.get(), kGif, sizeof kGif - 1);
        size = sizeof kGif - 1;
        return true;
    }

    bool readable_;
    int32_t width_, height_;
};

// The body is left open on purpose: the build appends "</body></html>", which the cover test
// expects after these bytes.
const char kBody[] = "<body><p>First page.</p><zel:pagebreak/><p>Second page.</p>";

// A builder holding the head, one part for book.html and the body text.
void Prepare(convert::BookBuilder& builder, const BookFolder& folder) {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void.
    ASSERT_TRUE(builder.Start(true));
    ASSERT_TRUE(builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()));
    builder.title = core::String("Small Book", core::kCodePageUtf8);
    builder.baseFolder = Utf16(folder.Book());
    builder.BeginTextDocument();
    // The head has to be in the stream before BeginPart, because the part's anchor is the position
    // reached by then. Swapping the two would move the start-reading offset that a later test
    // expects at 34.
    ASSERT_TRUE(builder.WriteHead(builder.mainStream));
    builder.BeginPart(Utf16(folder.Book("book.html")));
    ASSERT_TRUE(builder.WriteBytes(builder.mainStream, kBody, sizeof kBody - 1));
}

// The result is 0 for a clean build, 1 for a book built with a warning and 2 for a failed build.
// Passing null for images is enough when no cover is set.
int32_t Build(convert::BookBuilder& builder, const BookFolder& folder, bookdb::ImageServices* images) {
    return convert::BuildBook(builder, Utf16(folder.Book("book.ruxa")), 2, 2, 0, core::kCodePageUtf8, 1, false,
                              images);
}

struct CoverCase {
    const char* what;
    bool readable;
    int32_t width, height;
    int32_t result;
    int32_t warning;  // the builder's last warning
};

TEST(BuildBook, CoverChecksDecideTheResult) {
    // The width cases bracket the limit: 400 is refused although its height of 800 is ample, and
    // exactly 500 passes.
    const std::vector<CoverCase> cases = {
        {"a cover of 600 by 800 pixels", true, 600, 800, 0, 0},
        {"a cover of 400 by 800 pixels is too small", true, 400, 800, 1, 79},
        {"a cover 500 pixels wide is wide enough", true, 500, 500, 0, 0},
        {"a cover that cannot be decoded", false, 0, 0, 1, 78},
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so a book left by an earlier case can't satisfy the load
        // below. It comes before the builder because it sets the temporary folder.
        BookFolder folder;
        folder.Write("cover.jpg", "not really a picture");
        FakeImages images(c.readable, c.width, c.height);
        convert::BookBuilder builder;
        Prepare(builder, folder);
        builder.coverPath = Utf16(folder.Book("cover.jpg"));
        EXPECT_EQ(Build(builder, folder, &images), c.result);
        EXPECT_EQ(builder.status.lastWarning, c.warning);
        // The last info message tells the outcomes apart: 28 after a clean build, 29 after one
        // with a warning. A refused cover still yields a complete book, which is why the checks
        // below run for every case.
        EXPECT_EQ(builder.status.lastInfo, c.result == 0 ? 28 : 29);
        ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;
        EXPECT_EQ(book.zero.title, "Small Book");
        const std::string head = "<html><head><guide></guide></head>";
        EXPECT_EQ(book.text, head + kBody + "</body></html>");
    }
}

TEST(BuildBook, StartReadingAndAnchorsReachTheBook) {
    BookFolder folder;
    folder.Write("cover.jpg", "picture");
    FakeImages images(true, 600, 800);
    convert::BookBuilder builder;
    Prepare(builder, folder);
    builder.coverPath = Utf16(folder.Book("cover.jpg"));
    // The case differs from the part's book.html, and the folder is missing, so the start is found
    // only if the name is resolved against the base folder and compared without regard to case.
    builder.startReading = core::String("Book.HTML", core::kCodePageUtf8);
    // Two named targets for the navigation index.
    for (const char* name : {"book.html#one", "book.html#two"}) {
        bookdb::LinkRecord target;
        target.words[2] = 40;
        target.words[3] = 50;
        ASSERT_TRUE(builder.RegisterAnchor(Utf16(name), target));
    }
    EXPECT_EQ(Build(builder, folder, &images), 0);

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;
    // The start is the part's anchor: the body right after the head.
    const booktest::ExthEntry* start = book.zero.Find(116);
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start->data.size(), 4u);
    // The head "<html><head><guide></guide></head>" is 6 + 6 + 7 + 8 + 7 = 34 bytes long, so
    // offset 34 is the first byte of the body.
    EXPECT_EQ(booktest::Be32(start->data, 0), 34u);
    EXPECT_EQ(book.text.substr(34, 6), "<body>");

    // The four bytes at offset 232 of record 0 give the number of the index's first record. The
    // bound check also stops a filler such as 0xFFFFFFFF from being used as a record number.
    const uint32_t navigation = booktest::Be32(book.file.records[0], 232);
    ASSERT_LT(navigation, book.file.records.size());
    const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(book.file.records, navigation);
    ASSERT_TRUE(index.error.empty()) << index.error;
    std::vector<std::string> keys;
    for (const bookdbtest::ReadEntry& e : index.AllEntries()) keys.emplace_back(e.key.begin(), e.key.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"book.html#one", "book.html#two"}));
}

// A start that matches no part or anchor costs only a warning: the book is still written, without
// the EXTH record 116.
TEST(BuildBook, UnresolvedStartReadingWarns) {
    BookFolder folder;
    convert::BookBuilder builder;
    Prepare(builder, folder);
    builder.startReading = core::String("elsewhere.html#top", core::kCodePageUtf8);
    EXPECT_EQ(Build(builder, folder, nullptr), 1);
    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;
    EXPECT_EQ(book.zero.Find(116), nullptr);
}

TEST(BuildBook, EmptyTitleStopsBeforeAnyOutput) {
    BookFolder folder;
    convert::BookBuilder builder;
    Prepare(builder, folder);
    builder.title = core::String();
    EXPECT_EQ(Build(builder, folder, nullptr), 2);
    EXPECT_EQ(builder.status.lastError, 186);
    // Message 30 appears in the next test, where an output already created is removed. Its absence
    // here shows that the build stopped earlier.
    EXPECT_NE(builder.status.lastInfo, 30);
    EXPECT_FALSE(folder.Exists("book.ruxa"));
}

// The text is read back from its file after the output was created; when
// that fails the build fails, and the half-made book is removed.
TEST(BuildBook, TextThatCannotBeReadBackLeavesNoBook) {
    // The folder is declared outside the block so that it outlives the builder: the leftovers are
    // counted only after the builder's destructor has run.
    BookFolder folder;
    {
        convert::BookBuilder builder;
        Prepare(builder, folder);
        // The conversion changes the string in place, so it works on a copy and leaves the
        // builder's own path as it was.
        core::String path(builder.mainStreamPath);
        path.ConvertToCodePage(core::kCodePageUtf8);
        // Unlinking removes only the name: a handle that is already open keeps working, but
        // opening the path again fails.
        ASSERT_EQ(::unlink(std::string(path.Buffer(), size_t(path.Length())).c_str()), 0);
        EXPECT_EQ(Build(builder, folder, nullptr), 2);
        EXPECT_EQ(builder.status.lastError, 184);
        EXPECT_EQ(builder.status.lastInfo, 30);
        EXPECT_FALSE(folder.Exists("book.ruxa"));
    }
    EXPECT_TRUE(folder.Leftovers().empty());
}

}  // namespace
