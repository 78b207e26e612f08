/*
 * Builds books with a BookWriter in a scratch folder, then checks the saved file, read back
 * through BookFile and RecordZero, or the error code and folder contents after a failure. A full
 * build runs CreateOutput, settings and resource records, FillTextStore, WriteBook and SaveOutput,
 * in that order. Small fakes supply images, page map and sources, so the expected record bytes can
 * be spelled out by hand. Some tests change state of the whole process, such as the clock, the
 * database size limit, the file size limit or TMPDIR, and put it back so that later tests do not
 * see it.
 */
#include "bookdb/BookWriter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "bookdb/BookReader.h"
#include "core/Allocation.h"
#include "core/FileHandle.h"
#include "core/RecordingSink.h"
#include "platform/Clock.h"
#include "support/ScratchFolder.h"

namespace {

using booktest::Be32;

// Takes a std::string rather than a char pointer so that zero bytes survive. A caller with zeros
// in its literal passes the length too: std::string("Hello\0", 6) gives six bytes, where the
// pointer alone would stop at five.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Hands out fixed bytes: "JPEG:" + the file's base name, or fails for
// names that start with "bad".
class FakeImages : public bookdb::ImageServices {
public:
    bool ReadImageSize(const core::String&, int32_t&, int32_t&) override { return false; }
    bool LoadImageForBook(const bookdb::MediaItem& item, bookdb::ImageBytes& data, uint32_t& size, int32_t& format,
                          uint32_t budget, uint8_t) override {
        lastBudget = budget;
        std::string path(item.path.Buffer(), size_t(item.path.Length()));
        // The search runs over the whole path, folders included, and matches "bad" at any
        // position.
        if (path.find("bad") != std::string::npos) return false;
        // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path
        // then serves as the base name.
        const std::string bytes = "JPEG:" + path.substr(path.find_last_of('/') + 1);
        data.reset(static_cast<uint8_t*>(std::malloc(bytes.size())));
        std::memcpy(data.get(), bytes.data(), bytes.size());
        size = uint32_t(bytes.size());
        format = bookdb::kImageFormatJpeg;
        return true;
    }
    // Writes the requested size into the bytes, so a test can read from the stored record which
    // width and height the writer asked for. It touches no file and cannot fail.
    bool ResizeImageFile(const bookdb::MediaItem&, bookdb::ImageBytes& data, uint32_t& size, int32_t format,
                         uint32_t, int32_t width, int32_t height) override {
        const std::string bytes = "GIF:" + std::to_string(width) + "x" + std::to_string(height);
        data.reset(static_cast<uint8_t*>(std::malloc(bytes.size())));
        std::memcpy(data.get(), bytes.data(), bytes.size());
        size = uint32_t(bytes.size());
        resizeFormat = format;
        return true;
    }
    uint32_t lastBudget = 0;
    int32_t resizeFormat = 0;
};

class FakePageMap : public bookdb::PageMapBodySource {
public:
    bool WriteBody(core::FileHandle& file) override { return file.Write("pagebody", 8) == 8; }
};

// Presents itself as enabled and not failed, so that the writer goes on to ask for the header and
// the archive. This class supplies only the 16 header bytes; the expected record in the round trip
// has 26, the header followed by the 10 bytes of the file at ArchivePath.
class FakeSources : public bookdb::SourcesRecordSource {
public:
    explicit FakeSources(core::String archive) : archive_(std::move(archive)) {}
    bool IsEnabled() const override { return true; }
    bool HasFailed() const override { return false; }
    const core::String& ArchivePath() const override { return archive_; }
    bool WriteSourcesHeader(bookdb::StoreRecord* record) override {
        // The length is given as a number because the literal holds zero bytes. A null record
        // yields false without a write.
        return record && record->Write(0, "SRCS\0\0\0\x10\0\0\0\0\0\0\0\x01", 16);
    }

private:
    core::String archive_;
};

// Callers keep the result in a named variable, since AddResourceRecord may change the item: the
// round trip test reads the new kind back from it.
bookdb::MediaItem Item(const core::String& path, int32_t kind, const char* mime = "") {
    bookdb::MediaItem item;
    item.path = path;
    item.kind = kind;
    item.mimeType = core::String(mime, 1252);
    return item;
}

// Writes the text into the text store as uncompressed records, as the text
// phase does.
void FillTextStore(bookdb::BookWriter& writer, const std::string& text, uint32_t recordSize) {
    // The ASSERT macros need a function that returns void, and a failed one leaves only this
    // function, not the test that called it.
    bookdb::RecordStore* store = writer.Store(bookdb::kTextStore);
    ASSERT_TRUE(store);
    // The last record takes what remains: 5001 bytes at 4096 per record give one of 4096 and one
    // of 905. An empty text inserts no record. The record size must not be 0, or the loop would
    // not advance.
    for (size_t at = 0; at < text.size(); at += recordSize) {
        const uint32_t n = uint32_t(std::min<size_t>(recordSize, text.size() - at));
        bookdb::RecordHandle record = store->InsertRecord(bookdb::kAppendRecord, n);
        ASSERT_TRUE(record);
        record->Write(0, text.data() + at, n);
    }
    writer.SetTextRecordSize(recordSize);
    writer.SetTextLength(uint32_t(text.size()));
    ASSERT_TRUE(writer.CloseStore(bookdb::kTextStore));
}

// Borrows the string's own buffer, so the string must outlive the use of the pointer and stay
// unchanged meanwhile.
const uint8_t* TextOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(BookWriter, BookWithTextImagesAudioAndMetadataRoundTrips) {
    testing_support::TmpdirFolder folder;
    folder.Write("song.mp3", "ID3-sound");
    folder.Write("sources.zip", "PK-archive");
    {
        // The block ends before the writer is given the path, so the store object is already
        // destroyed when the child book is used as input.
        auto child = bookdb::OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("child.ruxa"), 0, 0);
        child->InsertRecord(bookdb::kAppendRecord, 3)->Write(0, "c-0", 3);
        child->InsertRecord(bookdb::kAppendRecord, 3)->Write(0, "c-1", 3);
    }
    const std::string text = std::string(4096, 'a') + std::string(905, 'b');  // 5001 bytes
    // The fakes are declared outside the writer's block and so outlive the writer, which is handed
    // plain pointers to them.
    FakeImages images;
    FakePageMap pageMap;
    FakeSources sources(folder.Utf8("sources.zip"));
    {
        // The writer is destroyed at the end of this block, before the book is loaded and the
        // folder is listed, so the listing also covers what the destructor leaves behind.
        bookdb::BookWriter writer;
        writer.SetImageServices(&images);
        ASSERT_TRUE(writer.CreateOutput(folder.Utf8("book.ruxa"), bookdb::kCompressionNone));
        writer.SetTextEncoding(2, 1252, 9);
        writer.SetTitle(core::String("My Book: Two", 1252));
        // Two entries of type 100 are added, and both must survive in this order; a second one
        // that replaced the first would change the type list and the check of exth[1] below.
        writer.Exth().SetBytes(100, "Ann Author", 10, true);
        writer.Exth().SetBytes(100, "Bo Author", 9, true);
        writer.SetCover(0, 1, 1);
        writer.AddChildBook(folder.Utf8("child.ruxa"));

        bookdb::MediaItem cover = Item(folder.Utf8("cover.jpg"), bookdb::kMediaKindImage);
        bookdb::MediaItem thumb = Item(folder.Utf8("thumb.png"), bookdb::kMediaKindImage);
        // The height stays unset. The stored bytes "GIF:40x0" show that this item went through
        // ResizeImageFile with width 40 and height 0, whereas the cover, with no width, came from
        // LoadImageForBook.
        thumb.width = 40;
        bookdb::MediaItem song = Item(folder.Utf8("song.mp3"), bookdb::kMediaKindAudio, "audio/mpeg");
        writer.AddResourceRecord(cover, 1);
        writer.AddResourceRecord(thumb, 1);
        writer.AddResourceRecord(song, 1);
        // Both items went in as kMediaKindImage; the call replaces the kind with that of the
        // format actually stored.
        EXPECT_EQ(cover.kind, bookdb::kMediaKindJpeg);
        EXPECT_EQ(thumb.kind, bookdb::kMediaKindGif);
        EXPECT_EQ(images.lastBudget, 0x20000u);
        ASSERT_TRUE(writer.SaveMediaStore());
        EXPECT_TRUE(writer.AddPageMapRecord(&pageMap, true));
        writer.AddSourcesRecord(&sources);
        FillTextStore(writer, text, 4096);

        ASSERT_TRUE(writer.WriteBook(TextOf(text), uint32_t(text.size())));
        EXPECT_EQ(writer.FormatVersion(), 4u);
        ASSERT_TRUE(writer.SaveOutput());
        EXPECT_EQ(writer.Status().lastError, 0);
    }

    booktest::BookFile book;
    ASSERT_TRUE(book.Load(folder.Path("book.ruxa"))) << book.problem;
    EXPECT_EQ(book.type, "BOOK");
    EXPECT_EQ(book.creator, "RUXA");
    // The colon and the space after it in "My Book: Two" leave a single underscore in the database
    // name, while record 0 keeps the title as it was set.
    EXPECT_EQ(book.name, "My_Book_Two");
    // The order is that of the book, not of the calls: the text was stored last but follows record
    // 0 directly. Media records are filled with zeros to a multiple of 4: the JPEG goes from 14
    // bytes to 16, the GIF has 8 and needs none, and the sound is 12 header bytes plus 9, so 21
    // becomes 24. The child, PAGE and SRCS records are not padded.
    const std::vector<std::vector<uint8_t>> expected = {
        {},  // record 0, checked below
        Bytes(std::string(4096, 'a')),
        Bytes(std::string(905, 'b')),
        {0, 0, 0},  // the text records end 3 bytes short of a multiple of 4
        Bytes(std::string("JPEG:cover.jpg") + std::string(2, '\0')),
        Bytes(std::string("GIF:40x0")),
        Bytes(std::string("AUDI\0\0\0\x0C\0\0\0\x28ID3-sound", 21) + std::string(3, '\0')),
        Bytes("c-0"),
        Bytes("c-1"),
        Bytes(std::string("PAGE\0\0\0\x08pagebody", 16)),
        Bytes(std::string("SRCS\0\0\0\x10\0\0\0\0\0\0\0\x01PK-archive", 26)),
        {0xE9, 0x8E, 0x0D, 0x0A},
    };
    ASSERT_EQ(book.records.size(), expected.size());
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(book.records[i], expected[i]) << "record " << i;
    for (size_t i = 0; i < book.uniqueIds.size(); ++i) EXPECT_EQ(book.uniqueIds[i], 2 * i);

    booktest::RecordZero zero;
    ASSERT_TRUE(zero.Parse(book.records[0])) << zero.problem;
    EXPECT_EQ(zero.compression, 1u);
    EXPECT_EQ(zero.textLength, 5001u);
    EXPECT_EQ(zero.textRecordCount, 2u);
    EXPECT_EQ(zero.textRecordSize, 4096u);
    // The length excludes the 16 bytes ahead of the header, so what follows it starts at offset 16
    // + 232 = 248, as the golden test's size sum also has it.
    EXPECT_EQ(zero.headerLength, 232u);
    EXPECT_EQ(zero.codePage, 1252u);
    EXPECT_EQ(zero.version, 4u);
    EXPECT_EQ(zero.firstAfterText, 0xFFFFFFFFu);  // no index
    EXPECT_EQ(zero.firstImage, 4u);
    EXPECT_EQ(zero.flags, 0x50u);
    EXPECT_EQ(zero.fdst, 0xFFFFFFFFu);
    EXPECT_EQ(zero.sectionCount, 1u);
    EXPECT_EQ(zero.fcis + zero.fcisCount + zero.flis + zero.flisCount, 0u);
    // First 7 and count 4 span records 7 to 10 of the list above: the two child records, PAGE and
    // SRCS.
    EXPECT_EQ(zero.groupFirst, 7u);
    EXPECT_EQ(zero.groupCount, 4u);
    EXPECT_EQ(zero.title, "My Book: Two");
    std::vector<uint32_t> types;
    for (const booktest::ExthEntry& e : zero.exth) types.push_back(e.type);
    // The order counts as well as the set. The golden book, which adds no metadata and no cover,
    // has 204 to 207 alone, so the 100s here come from SetBytes and 201, 203 and 202 from
    // SetCover.
    EXPECT_EQ(types, (std::vector<uint32_t>{100, 100, 204, 205, 206, 207, 201, 203, 202}));
    EXPECT_EQ(zero.exth[1].data, Bytes("Bo Author"));
    EXPECT_EQ(Be32(zero.Find(207)->data, 0), 33307u);
    EXPECT_EQ(Be32(zero.Find(202)->data, 0), 1u);

    // Nothing but the inputs and the book is left behind.
    std::vector<std::string> left = folder.Entries();
    std::sort(left.begin(), left.end());
    // The cover.jpg and thumb.png paths never existed on disk, since FakeImages makes up their
    // bytes, so they are rightly absent here.
    EXPECT_EQ(left, (std::vector<std::string>{"book.ruxa", "child.ruxa", "song.mp3", "sources.zip"}));
}

TEST(BookWriter, GoldenRecordZero) {
    testing_support::TmpdirFolder folder;
    // 2024-03-01 00:00:00 UTC; tick count 12345 seeds the document id
    // (three draws of the 15-bit generator give 0xC2E2E074).
    platform::FixedClock clock(12345, platform::kUnixEpochFileTime + 1709251200ull * 10000000);
    // Must be in place before the writer exists: the document id and the creation date both derive
    // from the clock, and the golden bytes hold only for these two values.
    platform::ScopedClock guard(clock);
    const std::string text = "Hello";
    {
        bookdb::BookWriter writer;
        ASSERT_TRUE(writer.CreateOutput(folder.Utf8("golden.ruxa"), bookdb::kCompressionPalmDoc));
        writer.SetTextEncoding(2, 65001, 9);
        writer.SetTitle(core::String("Hi", 65001));
        FillTextStore(writer, text, 4096);
        ASSERT_TRUE(writer.WriteBook(TextOf(text), uint32_t(text.size())));
        ASSERT_TRUE(writer.SaveOutput());
    }
    booktest::BookFile book;
    ASSERT_TRUE(book.Load(folder.Path("golden.ruxa"))) << book.problem;
    EXPECT_EQ(book.creationDate, 1709251200u);
    // Record 0, the text record with its multibyte byte, two bytes of
    // padding, the end of file.
    ASSERT_EQ(book.records.size(), 4u);
    // "Hello" reads the same compressed or not, because PalmDoc writes plain ASCII letters as
    // themselves. The added byte makes 6, which is why the next record needs 2 bytes to reach 8.
    EXPECT_EQ(book.records[1], Bytes(std::string("Hello\0", 6)));
    EXPECT_EQ(book.records[2], (std::vector<uint8_t>{0, 0}));
    const std::vector<uint8_t>& r = book.records[0];
    // The sum is header end, EXTH block, title, its two zeros and the spare room. The EXTH block
    // is 12 bytes plus four entries of 12, so 60 (0x3C), and the title starts at 248 + 60 = 308,
    // the 0x134 in the golden bytes.
    ASSERT_EQ(r.size(), 248u + 60 + 2 + 2 + 8192);
    // clang-format off
    const uint8_t golden[] = {
        0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
        'R',  'U',  'X',  'A',  0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0xFD, 0xE9,
        0xC2, 0xE2, 0xE0, 0x74, 0x00, 0x00, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x34, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
        // EXTH: 204-207
        'E',  'X',  'T',  'H',  0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x04,
        0x00, 0x00, 0x00, 0xCC, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xC8,
        0x00, 0x00, 0x00, 0xCD, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0xCE, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x02,
        0x00, 0x00, 0x00, 0xCF, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x82, 0x1B,
        // title and its two zero bytes
        'H',  'i',  0x00, 0x00,
    };
    // clang-format on
    ASSERT_GE(r.size(), sizeof golden);
    // Compares byte by byte so that a mismatch names its offset; the ASSERT_GE above keeps the
    // index inside the record.
    for (size_t i = 0; i < sizeof golden; ++i) EXPECT_EQ(r[i], golden[i]) << "offset " << i;
    EXPECT_TRUE(std::all_of(r.begin() + sizeof golden, r.end(), [](uint8_t b) { return b == 0; }));
}

TEST(BookWriter, MediaThatCannotBeStoredKeepsItsRecordNumber) {
    testing_support::TmpdirFolder folder;
    folder.Write("clip.xyz", "video-bytes");
    folder.Write("song.mp3", "mp3");
    // No CreateOutput is called: the media store can be filled before there is an output.
    bookdb::BookWriter writer;  // its own image services; bad.png does not exist
    bookdb::MediaItem missingVideo = Item(folder.Utf8("gone.mp4"), bookdb::kMediaKindVideo);
    missingVideo.missing = 1;
    missingVideo.placeholderKind = bookdb::kMediaKindVideo;
    bookdb::MediaItem image = Item(folder.Utf8("bad.png"), bookdb::kMediaKindImage);
    bookdb::MediaItem unknownVideo = Item(folder.Utf8("clip.xyz"), bookdb::kMediaKindVideo, "video/x-unknown");
    bookdb::MediaItem unreadable = Item(folder.Utf8("nothere.mp3"), bookdb::kMediaKindAudio, "audio/mpeg");
    bookdb::MediaItem song = Item(folder.Utf8("song.mp3"), bookdb::kMediaKindAudio, "audio/mpeg");

    writer.AddResourceRecord(missingVideo, 0);
    writer.AddResourceRecord(image, 0);
    EXPECT_EQ(writer.Status().lastWarning, 75);
    // Cleared after each check so that the next code can only come from the next call, which
    // matters because 75 is expected twice.
    writer.Status().lastWarning = 0;
    writer.AddResourceRecord(unknownVideo, 0);
    EXPECT_EQ(writer.Status().lastWarning, 72);
    writer.Status().lastWarning = 0;
    writer.AddResourceRecord(unreadable, 0);
    EXPECT_EQ(writer.Status().lastWarning, 75);
    writer.AddResourceRecord(song, 0);

    bookdb::RecordStore* media = writer.Store(bookdb::kMediaStore);
    ASSERT_EQ(media->GetRecordCount(), 5);
    std::vector<uint32_t> sizes;
    for (uint16_t i = 0; i < 5; ++i) sizes.push_back(media->GetRecord(i, false)->Size());
    EXPECT_EQ(sizes, (std::vector<uint32_t>{2111, 4, 2111, 1999, 15}));
    const uint8_t* video = media->GetRecord(0, false)->Data();
    EXPECT_EQ(std::vector<uint8_t>(video, video + 4), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));
    const uint8_t* last = media->GetRecord(4, false)->Data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last), 15), std::string("AUDI\0\0\0\x0C\0\0\0\x28mp3", 15));
}

// A book that cannot be saved leaves nothing behind, with the error that
// says why: over the size limit 245, a file that cannot be written (here one
// past the process's file size limit, as on a full disk) 183 with the file
// and the system's reason, never the size limit's text; no memory for the
// book's image 223.
TEST(BookWriter, BooksThatCannotBeSavedLeaveNothingBehind) {
    struct Case {
        const char* name;
        uint32_t sizeLimit;  // of a book, 0 the real one
        rlim_t fileLimit;    // of a file of the process
        bool noMemory;       // every allocation of the save fails
        int32_t error;
        const char* printed;
    };
    const Case cases[] = {
        {"over the book size limit", 3200, RLIM_INFINITY, false, 245, "The maximum book size we support is 650 MB"},
        {"a file that cannot grow", 0, 2000, false, 183, "big.ruxa (File too large)"},
        {"no memory", 0, RLIM_INFINITY, true, 223, "Error(rovaze): Not enough memory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TmpdirFolder folder;
        const std::string text(3000, 't');
        // Lives outside the writer's block, so the count below includes messages printed while the
        // writer is destroyed: the error must appear exactly once.
        coretest::CapturedMessages messages;
        {
            bookdb::BookWriter writer;
            ASSERT_TRUE(writer.CreateOutput(folder.Utf8("big.ruxa"), bookdb::kCompressionNone));
            writer.SetTitle(core::String("Big", 1252));
            FillTextStore(writer, text, 4096);  // the store itself is under the limits
            ASSERT_TRUE(writer.WriteBook(TextOf(text), uint32_t(text.size())));
            // Set after WriteBook, so that only the save meets the limit. The 3000 bytes of text
            // fit under 3200, but record 0 and the rest of the book do not fit beside them.
            bookdb::SetDatabaseSizeLimitForTesting(c.sizeLimit);
            rlimit before{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
            rlimit limited = before;
            // Only the soft limit is lowered, as a process may raise that again up to the hard
            // one. The soft limit may not exceed the hard one, hence the min, which also turns
            // RLIM_INFINITY into the hard limit.
            limited.rlim_cur = std::min(c.fileLimit, before.rlim_max);
            // By default SIGXFSZ ends the process, so it must be ignored before the limit drops
            // and restored only after the limit is back.
            void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            // Optional so that the failure covers SaveOutput alone: it starts just before the call
            // and ends just after, before anything else in the test needs memory.
            std::optional<core::ScopedAllocationFailure> noMemory;
            if (c.noMemory) noMemory.emplace(0);
            // The result is kept and checked only after the limits are restored, so a failing
            // check cannot leave the function, or print, while they are in force.
            const bool saved = writer.SaveOutput();
            noMemory.reset();
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, previous);
            bookdb::SetDatabaseSizeLimitForTesting(0);
            EXPECT_FALSE(saved);
            EXPECT_EQ(writer.Status().lastError, c.error);
            EXPECT_FALSE(writer.IsUsable());
        }
        EXPECT_EQ(messages.Count(c.printed), 1) << ::testing::PrintToString(messages.All());
        EXPECT_TRUE(folder.Entries().empty());
    }
}

TEST(BookWriter, OversizedMediaStoreEndsTheBuild) {
    testing_support::TmpdirFolder folder;
    folder.Write("movie.mp4", std::string(500, 'v'));
    bookdb::BookWriter writer;
    ASSERT_TRUE(writer.CreateOutput(folder.Utf8("m.ruxa"), bookdb::kCompressionNone));
    bookdb::MediaItem movie = Item(folder.Utf8("movie.mp4"), bookdb::kMediaKindVideo, "video/mp4");
    writer.AddResourceRecord(movie, 0);
    // The 500-byte movie exceeds 400. The limit is lifted again before WriteBook and SaveOutput,
    // so their refusal comes from the failure the writer remembers, not from a new size check.
    bookdb::SetDatabaseSizeLimitForTesting(400);
    EXPECT_FALSE(writer.SaveMediaStore());
    bookdb::SetDatabaseSizeLimitForTesting(0);
    EXPECT_EQ(writer.Status().lastError, 245);
    EXPECT_FALSE(writer.WriteBook(nullptr, 0));
    EXPECT_FALSE(writer.SaveOutput());
    // The writer is still alive here, so its files must be gone from the folder as soon as the
    // build has failed, not only after the destructor.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"movie.mp4"}));
}

TEST(BookWriter, TemporaryStoresThatCannotBeMadeRefuseTheBuild) {
    testing_support::TmpdirFolder folder;
    // Must precede the writer, whose constructor already makes the temporary stores: error 184 is
    // there before any other call. Being declared after the folder, it is also undone before the
    // folder goes away.
    testing_support::ScopedEnv missing("TMPDIR", folder.Path("no/such/folder"));
    bookdb::BookWriter writer;
    EXPECT_EQ(writer.Status().lastError, 184);
    // The output's own folder exists; the call is refused because of the earlier error alone, and
    // no x.ruxa is created.
    EXPECT_FALSE(writer.CreateOutput(folder.Utf8("x.ruxa"), bookdb::kCompressionNone));
    EXPECT_FALSE(writer.WriteBook(nullptr, 0));
    EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
