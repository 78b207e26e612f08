// Images, audio and video get their media numbers: books built from HTML
// (by the program as users run it, and in process with an image library
// played by a fake that tells which file it was given) read back with the
// test-side reader, and the registration's look-up rules on a bare builder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "ConvertTesting.h"
#include "bookdb/BuildContext.h"
#include "bookdb/ImageServices.h"
#include "bookdb/IndexReader.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/BuildBook.h"
#include "convert/MediaRegistration.h"
#include "core/Escaping.h"
#include "support/RunProgram.h"
#include "support/ZipEntries.h"

namespace {

using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;
using converttest::Utf16;

std::string Utf8(const core::String& s) {
    core::String copy(s);
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

const std::string kWaves = "ID3 the sound of waves";
const std::string kBoats = std::string("\0\0\0\x18" "ftypmp42 boats", 18);

// The gallery fixture with its files: the pictures (their bytes are read
// only by the image library), the waves and the boats. "fig.png" and
// "Fig.png" are two files; "Harbour.JPG" is not on disk.
void WriteGallery(const BookFolder& folder) {
    folder.CopyFixture("../media-book/gallery.html", "gallery.html");
    folder.Write("pictures/harbour.jpg", "harbour picture");
    folder.Write("pictures/Fig.png", "first drawing");
    folder.Write("pictures/fig.png", "second drawing");
    folder.Write("sound/waves.mp3", kWaves);
    folder.Write("film/boats.mp4", kBoats);
    folder.Write("film/later.mp4", "a later film");
}

// Every value of `name="…"` in the text, in order.
std::vector<std::string> AttributeValues(const std::string& text, const std::string& name) {
    std::vector<std::string> values;
    const std::string key = " " + name + "=\"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t end = text.find('"', at + key.size());
        values.push_back(text.substr(at + key.size(), end - at - key.size()));
    }
    return values;
}

// A 5-digit value as the record it names in the image and media store;
// -1 when it is not 5 digits.
long RecordOf(const std::string& value) {
    if (value.size() != 5 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(value) - 1;
}

std::string RecordText(const ReadBook& book, long mediaRecord) {
    const size_t at = size_t(book.zero.firstImage) + size_t(mediaRecord);
    if (mediaRecord < 0 || at >= book.file.records.size()) return "<no record>";
    std::string record(book.file.records[at].begin(), book.file.records[at].end());
    // The writer pads records to a multiple of 4 bytes.
    for (int pad = 0; pad < 3 && record.size() > 4 && record.back() == '\0'; ++pad) record.pop_back();
    return record;
}

uint32_t ExthNumber(const ReadBook& book, uint32_t type) {
    const booktest::ExthEntry* e = book.zero.Find(type);
    return e && e->data.size() == 4 ? booktest::Be32(e->data, 0) : 0xFFFFFFFF;
}

// Every entry of the book's source archive (the SRCS record behind its
// 16-byte header).
std::map<std::string, std::string> SourceArchive(const ReadBook& book, const BookFolder& folder) {
    const std::string archive = book.SourcesArchive();
    if (archive.empty()) return {};
    folder.Write("sources.zip", archive);
    return testing_support::ReadZip(folder.Book("sources.zip"));
}

// The media records of the gallery, in registration order: what each one
// must hold (the gallery's pictures are no real images, so each that exists
// becomes the 4-byte stand-in).
enum class Held { kInvalidImage, kImagePlaceholder, kAudioPlaceholder, kWaves, kBoats };

bool Holds(const std::string& record, Held held) {
    switch (held) {
        case Held::kInvalidImage:
            return record.size() == 4;
        case Held::kImagePlaceholder:
            return record.size() == 1989 && record.compare(0, 3, "\xFF\xD8\xFF") == 0;
        case Held::kAudioPlaceholder:
            return record.size() == 1999 && record.compare(0, 3, "\xFF\xD8\xFF") == 0;
        case Held::kWaves:
            return record == std::string("AUDI\0\0\0\x0C\0\0\0\x28", 12) + kWaves;
        case Held::kBoats:
            return record == std::string("VIDE\0\0\0\x0C\0\0\0\x29", 12) + kBoats;
    }
    return false;
}

TEST(MediaBook, GalleryBuiltByTheProgramGivesEachFileOneRecord) {
    BookFolder folder;
    WriteGallery(folder);
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"gallery.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty()) << run.output;

    // Warnings: the second "src"; no file named (the empty image and the
    // missing audio's picture); lost-one and lost-two once each, and the
    // missing gulls; the gulls as not playable.
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media tags rely on the first src attribute only so ignoring"), 1u)
        << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media file not specified\n"), 2u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media file not found"), 3u) << run.output;
    EXPECT_EQ(CountOf(run.output, "lost-one.png\n"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media file format not supported"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("gallery.ruxa"))) << book.problem;

    // In text order. The harbour three times under three spellings, then
    // its thumbnail; two drawings that differ in case only; the lost files
    // and the unnamed image on one placeholder; the first of two "src".
    const std::vector<std::string> images = AttributeValues(book.text, "recindex");
    EXPECT_EQ(images, (std::vector<std::string>{"00001", "00001", "00002", "00003", "00004", "00005", "00005",
                                                 "00005", "00005", "00004", "00007"}))
        << book.text;
    EXPECT_EQ(AttributeValues(book.text, "href"), std::vector<std::string>{"$00001"}) << book.text;
    EXPECT_EQ(AttributeValues(book.text, "mediarecindex"), (std::vector<std::string>{"00006", "00008"}))
        << book.text;
    EXPECT_EQ(book.text.find("XXXXX"), std::string::npos) << book.text;
    EXPECT_EQ(book.text.find("src="), std::string::npos) << "every source became a number: " << book.text;
    EXPECT_EQ(book.text.find("<source"), std::string::npos) << book.text;

    // Nine records: the cover is the harbour itself, its thumbnail comes last.
    const std::vector<Held> held = {Held::kInvalidImage,     Held::kInvalidImage, Held::kInvalidImage,
                                    Held::kInvalidImage,     Held::kImagePlaceholder, Held::kWaves,
                                    Held::kAudioPlaceholder, Held::kBoats,        Held::kInvalidImage};
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(Holds(RecordText(book, long(i)), held[i])) << "media record " << i;
    }
    EXPECT_EQ(ExthNumber(book, 201), 0u);
    EXPECT_EQ(ExthNumber(book, 202), 8u);
    EXPECT_EQ(book.zero.flags & 0x300, 0x300u) << "audio and video content";

    // The archive holds no recording: the documents name them by their
    // record numbers.
    const std::map<std::string, std::string> sources = SourceArchive(book, folder);
    std::string names;
    for (const auto& [name, bytes] : sources) {
        names += name + "\n";
        EXPECT_NE(name.rfind("media/", 0), 0u) << name;
    }
    ASSERT_EQ(sources.count("gallery.html"), 1u) << names;
    const std::string& page = sources.at("gallery.html");
    EXPECT_NE(page.find("<audio src=\"media/6.mp3#t=3\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<source src=\"media/8.mp4\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<source src=\"film/missing.mp4\">"), std::string::npos) << page;

    // A place in the waves is a target of the navigation index.
    const uint32_t navigation = booktest::Be32(book.file.records[0], 232);
    ASSERT_LT(navigation, book.file.records.size());
    const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(book.file.records, navigation);
    ASSERT_TRUE(index.error.empty()) << index.error;
    bool found = false;
    std::string keys;
    for (const bookdbtest::ReadEntry& e : index.AllEntries()) {
        keys += std::string(e.key.begin(), e.key.end()) + "\n";
        if (std::string(e.key.begin(), e.key.end()) != "waves.mp3#t=3") continue;
        found = true;
        EXPECT_EQ(e.tags.at(0x45), std::vector<uint32_t>{258});
        EXPECT_EQ(e.tags.at(0x65), (std::vector<uint32_t>{5, 1}));
    }
    EXPECT_TRUE(found) << keys;
}

// --- Builds in process -------------------------------------------------------------

// Stores every picture as "GIF89a" followed by its path and, for a sized
// copy, "@" width "x" height: each record tells which file it came from.
class NamingImages : public bookdb::ImageServices {
public:
    bool ReadImageSize(const core::String&, int32_t& width, int32_t& height) override {
        width = 600;
        height = 800;
        return true;
    }
    bool LoadImageForBook(const bookdb::MediaItem& item, bookdb::ImageBytes& data, uint32_t& size, int32_t& format,
                          uint32_t, uint8_t) override {
        format = bookdb::kImageFormatGif;
        return Store("GIF89a" + Utf8(item.path), data, size);
    }
    bool ResizeImageFile(const bookdb::MediaItem& item, bookdb::ImageBytes& data, uint32_t& size, int32_t, uint32_t,
                         int32_t width, int32_t height) override {
        return Store("GIF89a" + Utf8(item.path) + "@" + std::to_string(width) + "x" + std::to_string(height), data,
                     size);
    }

private:
    static bool Store(const std::string& bytes, bookdb::ImageBytes& data, uint32_t& size) {
        data.reset(static_cast<uint8_t*>(std::malloc(bytes.size())));
        std::memcpy(data.get(), bytes.data(), bytes.size());
        size = uint32_t(bytes.size());
        return true;
    }
};

// Builds the book of one HTML file as the HTML driver does, with the
// builder prepared by `prepare`; answers the build's result.
template <class Prepare>
int32_t BuildInProcess(const BookFolder& folder, const std::string& html, Prepare prepare) {
    NamingImages images;
    convert::BookBuilder builder;
    EXPECT_TRUE(builder.Start(true));
    EXPECT_TRUE(builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()));
    builder.title = core::String("Media", core::kCodePageUtf8);
    prepare(builder);
    builder.BeginTextDocument();
    EXPECT_TRUE(builder.WriteHead(builder.mainStream));
    if (!builder.AddContentFile(Utf16(folder.Book(html)), core::kCodePageUtf8, 1, 0, false)) return -1;
    return convert::BuildBook(builder, Utf16(folder.Book("book.ruxa")), 1, 2, 0, core::kCodePageUtf8, 1, false,
                              &images);
}

// Pictures given in the page itself ("data:" URLs, as pages saved whole
// carry them) become records like files: the same URL twice is one record.
// A URL that holds no picture the book takes is looked for as a file, as
// before. Nothing of them is left in the temporary folder.
TEST(MediaBook, PicturesInDataUrlsBecomeRecords) {
    // PNG pictures: red 20 x 10, blue 6 x 4.
    const std::string red =
        "iVBORw0KGgoAAAANSUhEUgAAABQAAAAKCAIAAAA7N+mxAAAAFUlEQVR4nGP4z8BANiJf56jmEaMZADFExzl02osRAAAAAElFTkSuQmCC";
    const std::string blue =
        "iVBORw0KGgoAAAANSUhEUgAAAAYAAAAECAIAAAAiZtkUAAAAEElEQVR4nGNgYPiPgcgUAgB1ARfpnAW9rgAAAABJRU5ErkJggg==";
    BookFolder folder;
    folder.Write("page.html", "<html><head><title>Data</title></head><body>"
                              "<p><img src=\"data:image/png;base64," + red + "\" alt=\"red\"/></p>"
                              "<p><img src=\"DATA:Image/PNG;charset=x;BASE64," + blue.substr(0, 40) + "\n" +
                                  blue.substr(40) + "\"/></p>"
                              "<p><img src=\"data:image/png;base64," + red + "\"/></p>"
                              "<p><img src=\"data:image/png;base64,not*base64\"/></p>"
                              "<p><img src=\"data:image/svg+xml,%3Csvg/%3E\"/></p></body></html>");
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"page.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty()) << run.output;
    // The last two as before: looked for as files, not found.
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media file not found"), 2u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("page.ruxa"))) << book.problem;
    const std::vector<std::string> images = AttributeValues(book.text, "recindex");
    ASSERT_EQ(images, (std::vector<std::string>{"00001", "00002", "00001", "00003", "00003"})) << book.text;
    // The pictures themselves, in the book's form (GIF): 20 x 10 and 6 x 4.
    const std::string first = RecordText(book, 0), second = RecordText(book, 1);
    ASSERT_EQ(first.compare(0, 6, "GIF89a"), 0) << first.substr(0, 8);
    ASSERT_EQ(second.compare(0, 6, "GIF89a"), 0) << second.substr(0, 8);
    EXPECT_EQ(first.substr(6, 4), std::string("\x14\0\x0A\0", 4));
    EXPECT_EQ(second.substr(6, 4), std::string("\x06\0\x04\0", 4));
    EXPECT_TRUE(Holds(RecordText(book, 2), Held::kImagePlaceholder));
}

TEST(MediaBook, SvgFramesOfOnePictureBecomeItsImage) {
    const std::string red =
        "iVBORw0KGgoAAAANSUhEUgAAABQAAAAKCAIAAAA7N+mxAAAAFUlEQVR4nGP4z8BANiJf56jmEaMZADFExzl02osRAAAAAElFTkSuQmCC";
    std::string blue;
    ASSERT_TRUE(core::DecodeBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAYAAAAECAIAAAAiZtkUAAAAEElEQVR4nGNgYPiPgcgUAgB1ARfpnAW9rgAAAABJRU5ErkJggg==", blue));
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100%\">";
    BookFolder folder;
    folder.Write("pics/blue.png", blue);
    folder.Write("page.html",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                 "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Frames</title></head><body>"
                 // A cover page's frame, with a title; a picture in a group,
                 // named in the newer way; a missing picture.
                 "<p>1</p><div>" + svg + "<title>Cover</title>\n <image width=\"20\" height=\"10\" "
                 "xlink:href=\"data:image/png;base64," + red + "\"/>\n</svg></div>"
                 "<p>2</p>" + svg + "<g><desc>d</desc><image href=\"pics/blue.png\"/></g><!-- c --></svg>"
                 "<p>3</p>" + svg + "<image xlink:href=\"pics/none.png\"/></svg>"
                 // Drawings stay as they are: a shape beside the picture, two
                 // pictures, text, a picture without a file named.
                 "<p>4</p>" + svg + "<rect width=\"5\" height=\"5\"/><image xlink:href=\"pics/blue.png\"/></svg>"
                 "<p>5</p>" + svg + "<image xlink:href=\"pics/blue.png\"/><image xlink:href=\"pics/blue.png\"/></svg>"
                 "<p>6</p>" + svg + "<text>Hi</text><image xlink:href=\"pics/blue.png\"/></svg>"
                 "<p>7</p>" + svg + "<image width=\"5\"/></svg>"
                 "<p>end</p></body></html>");
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"page.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media file not found"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("page.ruxa"))) << book.problem;
    EXPECT_NE(book.text.find("<p>1</p><div><img recindex=\"00001\"/></div><p>2</p><img recindex=\"00002\"/><p>3</p>"
                             "<img recindex=\"00003\"/><p>4</p><svg "),
              std::string::npos)
        << book.text;
    EXPECT_EQ(AttributeValues(book.text, "recindex"), (std::vector<std::string>{"00001", "00002", "00003"}));
    EXPECT_EQ(CountOf(book.text, "<svg "), 4u) << book.text;
    EXPECT_EQ(CountOf(book.text, "<title>"), 0u) << book.text;
    EXPECT_EQ(CountOf(book.text, "<image "), 5u) << book.text;
    const std::string first = RecordText(book, 0), second = RecordText(book, 1);
    ASSERT_EQ(first.compare(0, 6, "GIF89a"), 0) << first.substr(0, 8);
    EXPECT_EQ(first.substr(6, 4), std::string("\x14\0\x0A\0", 4));
    ASSERT_EQ(second.compare(0, 6, "GIF89a"), 0) << second.substr(0, 8);
    EXPECT_EQ(second.substr(6, 4), std::string("\x06\0\x04\0", 4));
    EXPECT_TRUE(Holds(RecordText(book, 2), Held::kImagePlaceholder));
}

TEST(MediaBook, EveryPlaceholderNamesTheRecordOfItsFile) {
    BookFolder folder;
    WriteGallery(folder);
    const std::string harbour = folder.Book("pictures/harbour.jpg");
    ASSERT_EQ(BuildInProcess(folder, "gallery.html",
                             [&](convert::BookBuilder& builder) { builder.coverPath = Utf16(harbour); }),
              1);
    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;

    const std::string gif = "GIF89a";
    const std::vector<std::string> expected = {
        gif + harbour,
        gif + harbour,
        gif + harbour + "@64x48",
        gif + folder.Book("pictures/Fig.png"),
        gif + folder.Book("pictures/fig.png"),
        "placeholder",
        "placeholder",
        "placeholder",
        "placeholder",
        gif + folder.Book("pictures/fig.png"),
        "audio placeholder",
    };
    const std::vector<std::string> values = AttributeValues(book.text, "recindex");
    ASSERT_EQ(values.size(), expected.size()) << book.text;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string record = RecordText(book, RecordOf(values[i]));
        if (expected[i] == "placeholder") {
            EXPECT_TRUE(Holds(record, Held::kImagePlaceholder)) << i;
        } else if (expected[i] == "audio placeholder") {
            EXPECT_TRUE(Holds(record, Held::kAudioPlaceholder)) << i;
        } else {
            EXPECT_EQ(record, expected[i]) << i;
        }
    }
    const std::vector<std::string> media = AttributeValues(book.text, "mediarecindex");
    ASSERT_EQ(media.size(), 2u);
    EXPECT_TRUE(Holds(RecordText(book, RecordOf(media[0])), Held::kWaves));
    EXPECT_TRUE(Holds(RecordText(book, RecordOf(media[1])), Held::kBoats));

    // The cover is the harbour picture itself, its thumbnail 240 high.
    EXPECT_EQ(RecordText(book, long(ExthNumber(book, 201))), gif + harbour);
    EXPECT_EQ(RecordText(book, long(ExthNumber(book, 202))), gif + harbour + "@0x240");
}

TEST(MediaBook, PastTheEntryLimitTheBuildStopsWithError180) {
    BookFolder folder;
    std::string html = "<html><body>";
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        folder.Write(name, name);
        html += std::string("<img src=\"") + name + "\">";
    }
    folder.Write("many.html", html + "<img src=\"a.png\"></body></html>");
    const int32_t result =
        BuildInProcess(folder, "many.html", [](convert::BookBuilder& builder) { builder.mediaEntryLimit = 2; });
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(folder.Exists("book.ruxa"));
    EXPECT_TRUE(folder.Leftovers().empty());

    // The same on a bare builder: the fourth file is refused, the first
    // ones keep their indexes.
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(true));
    builder.mediaEntryLimit = 2;
    const core::String noType;
    int32_t index = -1;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        EXPECT_TRUE(builder.RegisterMediaFile(Utf16(folder.Book(name)), noType, index, true, true, 0, 0, 34, 33));
    }
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(builder.RegisterMediaFile(Utf16(folder.Book("d.png")), noType, index, true, true, 0, 0, 34, 33));
    EXPECT_EQ(builder.status.lastError, 180);
    EXPECT_EQ(builder.mediaFiles.Size(), 3u);
    EXPECT_TRUE(builder.RegisterMediaFile(Utf16(folder.Book("a.png")), noType, index, true, true, 0, 0, 34, 33));
    EXPECT_EQ(index, 0);
}

TEST(MediaBook, ImagesOffGivesNoIndexAndRecordsNoPlaceholder) {
    BookFolder folder;
    folder.Write("pic.png", "picture");
    folder.Write("song.mp3", "song");
    folder.Write("off.html",
                 "<html><body><p><img src=\"pic.png\"><img hisrc=\"pic.png\"></p>"
                 "<audio src=\"song.mp3\" poster=\"pic.png\"></audio></body></html>");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(true));
    builder.imagesOff = 1;
    ASSERT_TRUE(builder.AddContentFile(Utf16(folder.Book("off.html")), core::kCodePageUtf8, 1, 0, false));
    EXPECT_EQ(builder.mediaFiles.Size(), 0u);
    EXPECT_EQ(builder.recordIndexPlaceholders.Size(), 0u);
    EXPECT_EQ(builder.mediaCounter, 0);
    const std::string text = converttest::StreamBytes(builder.mainStream);
    EXPECT_EQ(text.find("recindex"), std::string::npos) << text;
    EXPECT_EQ(text.find("src="), std::string::npos) << text;
}

// --- Conversion of single documents -------------------------------------------------

struct Converted {
    std::string text;
    convert::BookBuilder builder;
};

// Converts the HTML into a started builder's main stream.
void Convert(const BookFolder& folder, const std::string& name, const std::string& html, Converted& out,
             bookdb::BuildContext* context = nullptr) {
    folder.Write(name, html);
    ASSERT_TRUE(out.builder.Start(true));
    out.builder.buildContext = context;
    ASSERT_TRUE(out.builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()));
    ASSERT_TRUE(out.builder.AddContentFile(Utf16(folder.Book(name)), core::kCodePageUtf8, 0, 0, false));
    out.text = converttest::StreamBytes(out.builder.mainStream);
}

TEST(MediaDocument, PlaceholdersStandWhereTheirDigitsAreWritten) {
    BookFolder folder;
    folder.Write("hi.png", "high");
    folder.Write("lo.png", "low");
    folder.Write("poster.png", "poster");
    folder.Write("clip.mp4", "clip");
    Converted c;
    Convert(folder, "page.html",
            "<html><body><img recindex=\"00009\" hisrc=\"hi.png\" losrc=\"lo.png\" lorecindex=\"1\">"
            "<img src=\"oeb:cover\"><video src=\"clip.mp4\" poster=\"poster.png\" mediarecindex=\"7\"></video>"
            "</body></html>",
            c);
    EXPECT_EQ(c.text,
              "<img  hirecindex=\"XXXXX\" lorecindex=\"XXXXX\" ><img src=\"oeb:cover\"><video  mediarecindex=\"XXXXX\""
              "  recindex=\"XXXXX\" ></video> ")
        << "the book's own numbers go; an \"oeb:\" value stays";
    ASSERT_EQ(c.builder.recordIndexPlaceholders.Size(), 4u);
    const std::vector<int32_t> indexes = {0, 1, 2, 3};
    size_t from = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const convert::RecordIndexPlaceholder& p = *c.builder.recordIndexPlaceholders.Get(i);
        from = c.text.find("XXXXX", from);
        EXPECT_EQ(p.position, from) << i;
        EXPECT_EQ(p.mediaIndex, indexes[i]) << i;
        ++from;
    }
    EXPECT_EQ(c.builder.mediaFiles.Get(2)->kind, 36);
}

TEST(MediaDocument, AMissingRecordingShowsItsPlaceholderPicture) {
    BookFolder folder;
    folder.Write("notes.txt", "not a recording");
    folder.Write("song.mp3", "a song");
    Converted c;
    Convert(folder, "page.html",
            "<html><body><audio src=\"gone.mp3\" poster=\"p.png\"></audio><audio src=\"notes.txt\"></audio>"
            "<video src=\"song.mp3\"></video><audio></audio><audio src=\"song.mp3\"></audio></body></html>",
            c);
    // Each missing or foreign recording points at the picture of its
    // category, shared; the playable one gets its own index.
    EXPECT_EQ(AttributeValues(c.text, "recindex"), (std::vector<std::string>{"XXXXX", "XXXXX", "XXXXX", "XXXXX"}));
    EXPECT_EQ(AttributeValues(c.text, "mediarecindex"), std::vector<std::string>{"XXXXX"});
    std::vector<int32_t> indexes;
    for (uint32_t i = 0; i < c.builder.recordIndexPlaceholders.Size(); ++i)
        indexes.push_back(c.builder.recordIndexPlaceholders.Get(i)->mediaIndex);
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 0, 1, 0, 2}));
    ASSERT_EQ(c.builder.mediaFiles.Size(), 3u);
    EXPECT_EQ(c.builder.mediaFiles.Get(0)->placeholderKind, 35);
    EXPECT_EQ(c.builder.mediaFiles.Get(0)->missing, 1);
    EXPECT_EQ(c.builder.mediaFiles.Get(1)->placeholderKind, 36);
    EXPECT_EQ(c.builder.mediaFiles.Get(2)->kind, 35) << "the last audio plays";
}

TEST(MediaDocument, SourcesAreDecodedBeforeTheyAreLookedFor) {
    BookFolder folder;
    folder.Write("film/my film.mp4", "film");
    folder.Write("film/a&b.mp4", "another film");
    folder.Write("film/empty.mp4", "");
    Converted c;
    Convert(folder, "page.html",
            "<html><body><video><source src=\"film/empty.mp4\"><source src=\" film/my%20film.mp4\n\"></video>"
            "<video><source src=\"film/a&amp;b.mp4#t=1\"></video><video><source src=\"film\"></video></body></html>",
            c);
    // The blanks around a source are not part of it. The empty file and
    // the folder are not there; the last video shows the video picture.
    ASSERT_EQ(c.builder.mediaFiles.Size(), 3u);
    EXPECT_EQ(Utf8(c.builder.mediaFiles.Get(0)->path), folder.Book("film/my film.mp4"));
    EXPECT_EQ(Utf8(c.builder.mediaFiles.Get(1)->path), folder.Book("film/a&b.mp4"));
    EXPECT_EQ(c.builder.mediaFiles.Get(2)->placeholderKind, 36);
    EXPECT_EQ(AttributeValues(c.text, "mediarecindex").size(), 2u) << c.text;
    EXPECT_EQ(AttributeValues(c.text, "recindex").size(), 1u) << c.text;
}

TEST(MediaDocument, EachReferenceIsRecordedOnceWithTheSources) {
    BookFolder folder;
    folder.Write("pic.png", "picture");
    folder.Write("song.mp3", "a song");
    bookdb::BuildContext context(Utf16(folder.Book("page.html")));
    context.SetEnabled(true);
    folder.Write("page.html", "");
    ASSERT_TRUE(context.AddMainSource());
    Converted c;
    Convert(folder, "page.html",
            "<html><body><img src=\" pic.png \"><audio src=\"song.mp3#t=2\"></audio></body></html>", c, &context);
    ASSERT_EQ(context.FileCount(bookdb::kSourceImage), 1u);
    ASSERT_EQ(context.FileCount(bookdb::kSourceMedia), 1u);
    ASSERT_EQ(context.FileCount(bookdb::kSourceHtml), 1u);
    EXPECT_EQ(context.File(bookdb::kSourceHtml, 0).references.Size(), 2u);
}

TEST(MediaDocument, AFragmentOfARecordingLeavesTheBaseFolder) {
    BookFolder folder;
    folder.Write("text/song.mp3", "a song");
    Converted c;
    c.builder.baseFolder = Utf16(folder.Book("package.opf"));
    c.builder.baseIsFile = 1;
    c.builder.anchorBase = Utf16(folder.Book("package.opf"));
    Convert(folder, "text/page.html", "<html><body><audio src=\"song.mp3#t=2\"></audio></body></html>", c);
    EXPECT_EQ(Utf8(c.builder.baseFolder), folder.Book("package.opf"));
    EXPECT_EQ(c.builder.recordParts, 1);
    EXPECT_EQ(c.builder.mediaFiles.Size(), 1u);
}

// --- Registration on a bare builder -------------------------------------------------

struct Request {
    const char* path;  // relative to the folder; "" names no file
    const char* mediaType;
    int32_t wantedKind;
    bool allowJpeg;
    int32_t width, height;
    int32_t index;     // expected media index
    int32_t warning;   // expected last warning of the builder after it (0 none new)
};

TEST(MediaRegistration, RequestsFindTheirEntriesByFileKindJpegAndSize) {
    BookFolder folder;
    folder.Write("a.png", "a");
    folder.Write("Case.png", "upper");
    folder.Write("case.png", "lower");
    folder.Write("Only.GIF", "gif");
    folder.Write("song.mp3", "song");
    folder.Write("photo", "a photo without an extension");
    folder.Write("empty.png", "");
    folder.Write("folder.png/inside", "x");
    const std::vector<Request> requests = {
        {"a.png", "", 34, true, 0, 0, 0, 0},
        {"./a.png", "", 34, true, 0, 0, 0, 0},                // the same file
        {"a.png", "", 34, false, 0, 0, 1, 0},                 // another JPEG choice
        {"a.png", "", 34, false, 50, 40, 2, 0},               // a thumbnail
        {"a.png", "", 34, false, 50, 40, 2, 0},
        {"a.png", "", 34, false, 0, 0, 1, 0},                 // plain finds the plain one
        {"Case.png", "", 34, true, 0, 0, 3, 0},               // two files differing in case
        {"case.png", "", 34, true, 0, 0, 4, 0},
        {"only.gif", "", 34, true, 0, 0, 5, 0},               // a case variant of one file
        {"ONLY.gif", "", 34, true, 0, 0, 5, 0},
        {"song.mp3", "", 35, true, 0, 0, 6, 0},
        {"song.mp3", "", 34, true, 0, 0, 7, 72},              // no image: the placeholder
        {"gone.png", "", 34, true, 0, 0, 7, 70},              // missing files share it
        {"empty.png", "", 34, true, 0, 0, 7, 70},
        {"folder.png", "", 34, true, 0, 0, 7, 70},
        {"", "", 34, true, 0, 0, 7, 69},
        {"song.mp3", "", 34, true, 0, 0, 7, 0},               // found again, no new word
        {"song.mp3", "", 34, true, 0, 0, 7, 0},
        {"empty.png", "", 34, true, 0, 0, 7, 0},              // each missing file is told once
        {"", "", 34, true, 0, 0, 7, 69},                      // no file named is told each time
        {"gone.mp3", "", 35, true, 0, 0, -1, 70},             // a missing recording: nothing
        {"gone.mp3", "", 35, true, 0, 0, -1, 0},
        {"photo", "image/jpeg", 34, true, 0, 0, 8, 0},        // the declared type decides
        {"photo", "", 35, true, 0, 0, -1, 0},
        {"photo", "", 34, true, 0, 0, 8, 0},                  // found by file and kind
        {"photo", "", 36, true, 0, 0, -1, 0},                 // not a video
    };
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(true));
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        SCOPED_TRACE(std::to_string(i) + ": " + r.path);
        builder.status.lastWarning = 0;
        int32_t index = -100;
        const core::String path = *r.path ? Utf16(folder.Book(r.path)) : core::String();
        EXPECT_TRUE(builder.RegisterMediaFile(path, Utf16(r.mediaType), index, true, r.allowJpeg, r.width, r.height,
                                              r.wantedKind, 33));
        EXPECT_EQ(index, r.index);
        EXPECT_EQ(builder.status.lastWarning, r.warning);
    }
    EXPECT_EQ(builder.mediaFiles.Size(), 9u);
    EXPECT_EQ(builder.mediaCounter, 9);
    // Each entry's index is its position: the writer stores them in order.
    for (uint32_t i = 0; i < builder.mediaFiles.Size(); ++i) EXPECT_EQ(builder.mediaFiles.Get(i)->mediaIndex, int32_t(i));
    EXPECT_EQ(builder.mediaFiles.Get(7)->kind, 33);
    EXPECT_EQ(builder.mediaFiles.Get(7)->missing, 1) << "an unsupported file stands as a placeholder";
    EXPECT_EQ(builder.mediaFiles.Get(8)->kind, 34);
    EXPECT_EQ(builder.mediaFiles.Get(8)->missing, 0);
    EXPECT_EQ(builder.mediaFiles.Get(2)->width, 50);

    // Emptied by Start, the tables start again.
    ASSERT_TRUE(builder.Start(true));
    int32_t index = -1;
    EXPECT_TRUE(builder.RegisterMediaFile(Utf16(folder.Book("case.png")), core::String(), index, true, true, 0, 0,
                                          34, 33));
    EXPECT_EQ(index, 0) << "a new build numbers from 0";
    EXPECT_EQ(builder.mediaFiles.Size(), 1u);
}

TEST(MediaRegistration, ThumbnailSidesAreDigitsUpTo65535) {
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"50", 50}, {"007", 7}, {"65535", 65535}, {"65536", 0}, {"99999999999", 0},
        {"-5", 0},  {"50%", 0}, {"", 0},          {" 50", 0},   {"1e3", 0},
    };
    for (const auto& [text, side] : cases) EXPECT_EQ(convert::ThumbnailSide(Utf16(text)), side) << text;
}

}  // namespace
