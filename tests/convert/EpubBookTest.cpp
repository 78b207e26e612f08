// Books from EPUB containers, built by the program as users run it. Each
// container is written by the test (tests/support/ZipBuilder.h) with one
// quirk of real books, or one hostile trait; after every run the private
// $TMPDIR must be empty and the EPUB's folder must hold only the EPUB and
// its book.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BookOutput.h"
#include "bookdb/BuildContext.h"
#include "bookdb/IndexReader.h"
#include "convert/BuildDrivers.h"
#include "package/EpubReader.h"
#include "support/ExamplePackage.h"
#include "support/RunProgram.h"
#include "support/ZipBuilder.h"

namespace {

using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;
using testing_support::ContainerXml;
using testing_support::ZipEntry;
using testing_support::ZipWriter;

const char kCoverInvalid[] = "Warning(rovaze): Cover invalid and was not built with the book :";

std::string Chapter(const std::string& body, const std::string& head = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c"
           "</title>" +
           head + "</head><body>" + body + "</body></html>\n";
}

// A small EPUB 2 book: two chapters, a style sheet and a cover image named
// by a "meta" element; `Entries` lays it out, the cases change it.
struct Book {
    std::string opfName = "OEBPS/content.opf";
    std::string containerName = "META-INF/container.xml";
    std::string rootMediaType = "application/oebps-package+xml";
    bool container = true;
    std::string version = "2.0";
    std::string chapterOneName = "OEBPS/ch1.xhtml";
    std::string chapterOneHref = "ch1.xhtml";
    std::string chapterTwoName = "OEBPS/ch2.xhtml";
    std::string chapterTwoHref = "ch2.xhtml";
    std::string chapterOne = Chapter("<p>CHAPTER-ONE</p>");
    std::string extraManifest;
    std::string extraSpine;
    std::string spineAttributes;
    std::string guide = "<guide><reference type=\"text\" title=\"Start\" href=\"ch1.xhtml\"/></guide>";
    std::vector<ZipEntry> extraEntries;
    int mimetypeMethod = 0;

    std::string Opf() const {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
               version +
               "\" unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
               "<dc:title>Quirk Book</dc:title><dc:language>en</dc:language><dc:identifier id=\"id\">q1"
               "</dc:identifier><meta name=\"cover\" content=\"cover-image\"/></metadata><manifest>"
               "<item id=\"c1\" href=\"" +
               chapterOneHref +
               "\" media-type=\"application/xhtml+xml\"/>"
               "<item id=\"c2\" href=\"" +
               chapterTwoHref +
               "\" media-type=\"application/xhtml+xml\"/>"
               "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
               "<item id=\"cover-image\" href=\"images/cover.jpg\" media-type=\"image/jpeg\"/>" +
               extraManifest + "</manifest><spine" + spineAttributes + "><itemref idref=\"c1\"/><itemref idref=\"c2\"/>" + extraSpine +
               "</spine>" + guide + "</package>\n";
    }

    std::vector<ZipEntry> Entries() const {
        std::vector<ZipEntry> entries;
        entries.emplace_back("mimetype", "application/epub+zip", mimetypeMethod);
        if (container) entries.emplace_back(containerName, ContainerXml(opfName, rootMediaType));
        entries.emplace_back(opfName, Opf());
        entries.emplace_back(chapterOneName, chapterOne);
        entries.emplace_back(chapterTwoName, Chapter("<p>CHAPTER-TWO</p>"));
        entries.emplace_back("OEBPS/style.css", "p { margin-top: 0 }");
        entries.emplace_back("OEBPS/images/cover.jpg", std::string(2000, 'J'));
        for (const ZipEntry& e : extraEntries) entries.push_back(e);
        return entries;
    }
};

std::string Zip(const std::vector<ZipEntry>& entries, std::function<void(ZipEntry&)> change = nullptr,
                bool zip64End = false) {
    ZipWriter zip;
    for (ZipEntry e : entries) {
        if (change) change(e);
        zip.Add(e);
    }
    if (zip64End) zip.ForceZip64End();
    return zip.Bytes();
}

struct EpubRun {
    testing_support::ProgramRun run;
    ReadBook book;
    bool built = false;
};

// Writes novel.epub, runs the program on it in its folder, reads the book
// back, and checks that nothing is left but the EPUB and its book.
EpubRun BuildEpub(const BookFolder& folder, const std::string& bytes, std::vector<std::string> options = {}) {
    folder.Write("novel.epub", bytes);
    options.insert(options.begin(), "novel.epub");
    EpubRun result;
    result.run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), options);
    result.built = folder.Exists("novel.ruxa");
    if (result.built) {
        EXPECT_TRUE(result.book.Load(folder.Book("novel.ruxa"))) << result.book.problem;
    }
    EXPECT_TRUE(folder.Leftovers().empty()) << result.run.output;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Book())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "novel.epub" || name == "novel.ruxa" || name == "outside") << name;
    }
    return result;
}

TEST(EpubBook, QuirksOfRealBooksBuildWithTitleSpineAndCover) {
    struct Case {
        const char* what;
        std::function<void(Book&)> shape;
        std::function<void(ZipEntry&)> entry;
        bool zip64End = false;
        size_t missingMedia = 0;  // warnings 70 expected
    };
    const Case cases[] = {
        {"plain", nullptr, nullptr},
        {"no container.xml", [](Book& b) { b.container = false; }, nullptr},
        {"container.xml under a backslash name", [](Book& b) { b.containerName = "META-INF\\container.xml"; },
         nullptr},
        {"rootfile media type in capitals", [](Book& b) { b.rootMediaType = "APPLICATION/OEBPS-PACKAGE+XML"; },
         nullptr},
        {"__MACOSX entries",
         [](Book& b) {
             b.extraEntries.emplace_back("__MACOSX/OEBPS/._content.opf", "junk");
             b.extraEntries.emplace_back("__MACOSX/OEBPS/._ch1.xhtml", "junk");
         },
         nullptr},
        {"compressed mimetype", [](Book& b) { b.mimetypeMethod = 8; }, nullptr},
        {"data descriptors", nullptr, [](ZipEntry& e) { e.flags |= 0x8; }},
        {"ZIP64", nullptr, [](ZipEntry& e) { e.zip64 = true; }, true},
        {"code page 437 names",
         [](Book& b) {
             b.chapterTwoName = "OEBPS/Caf\x82.xhtml";
             b.chapterTwoHref = "Caf%C3%A9.xhtml";
         },
         nullptr},
        {"hrefs in another letter case and with %20",
         [](Book& b) {
             b.chapterTwoName = "OEBPS/Chapter Two.xhtml";
             b.chapterTwoHref = "chapter%20two.XHTML";
         },
         nullptr},
        {"EPUB 3 without a guide",
         [](Book& b) {
             b.version = "3.0";
             b.guide.clear();
             b.extraManifest = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                               "properties=\"nav\"/>";
             b.extraEntries.emplace_back("OEBPS/nav.xhtml", Chapter("<nav><ol><li>x</li></ol></nav>"));
         },
         nullptr},
        {"a missing image",
         [](Book& b) { b.extraManifest = "<item id=\"gone\" href=\"images/gone.png\" media-type=\"image/png\"/>"; },
         nullptr, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BookFolder folder;
        Book book;
        if (c.shape) c.shape(book);
        const EpubRun r = BuildEpub(folder, Zip(book.Entries(), c.entry, c.zip64End));
        const std::string& out = r.run.output;
        EXPECT_TRUE(r.run.exitCode == 0 || r.run.exitCode == 1) << out;
        ASSERT_TRUE(r.built) << out;
        EXPECT_EQ(r.book.zero.title, "Quirk Book");
        const size_t one = r.book.text.find("CHAPTER-ONE"), two = r.book.text.find("CHAPTER-TWO");
        EXPECT_NE(one, std::string::npos);
        EXPECT_NE(two, std::string::npos);
        EXPECT_LT(one, two);
        // The cover chosen is the package's: its line names the unpacked file.
        const size_t cover = out.find(kCoverInvalid);
        ASSERT_NE(cover, std::string::npos) << out;
        EXPECT_NE(out.find("/OEBPS/images/cover.jpg\n", cover), std::string::npos) << out;
        EXPECT_EQ(CountOf(out, "Warning(rovaze): media file not found"), c.missingMedia) << out;
        EXPECT_EQ(CountOf(out, "Warning(rovaze): ePub entry skipped"), 0u) << out;
    }
}

// An entry passed over with a warning (here the sample package's sheet,
// whose data is damaged) leaves a book without it: the run ends with 1, as
// a build with warnings does, where the whole container ends with 0.
TEST(EpubBook, AnEntryPassedOverEndsTheRunWithOne) {
    const auto files = testing_support::PackageFiles(std::filesystem::path(QP_FIXTURES) / ".." / ".." / "examples" /
                                                     "sample-package");
    ASSERT_EQ(files.count("style.css"), 1u);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a damaged sheet" : "whole");
        ZipWriter zip;
        zip.Add(ZipEntry("mimetype", "application/epub+zip", 0));
        zip.Add(ZipEntry("META-INF/container.xml", ContainerXml("OEBPS/sample.opf")));
        for (const auto& [name, bytes] : files) {
            ZipEntry entry("OEBPS/" + name, bytes);
            if (damaged && name == "style.css") entry.crc = 0x12345678;
            zip.Add(entry);
        }
        BookFolder folder;
        const EpubRun r = BuildEpub(folder, zip.Bytes());
        const std::string& out = r.run.output;
        EXPECT_EQ(r.run.exitCode, damaged ? 1 : 0) << out;
        EXPECT_EQ(CountOf(out, "Warning(rovaze): ePub entry skipped, damaged data (CRC, size or read error):  "
                               "OEBPS/style.css\n"),
                  damaged ? 1u : 0u)
            << out;
        EXPECT_TRUE(r.built) << out;
    }
}

TEST(EpubBook, AnArchiveThatCannotBeUnpackedStopsWithError192) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    Book twoPackages;
    twoPackages.container = false;
    twoPackages.extraEntries.emplace_back("OEBPS/other.opf", twoPackages.Opf());
    const Case cases[] = {
        {"not a zip file", "This is plain text, not an archive.", " (Not a zip archive)"},
        {"two packages and no container", Zip(twoPackages.Entries()), " (Several package documents)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BookFolder folder;
        const EpubRun r = BuildEpub(folder, c.bytes, {"-verbose"});
        EXPECT_EQ(r.run.exitCode, 2) << r.run.output;
        EXPECT_FALSE(r.built);
        const size_t info = r.run.output.find("Info(rovaze): Unpacking ePub file\n");
        const size_t error = r.run.output.find("Error(rovaze): Could not unpack ePub file\n");
        ASSERT_NE(info, std::string::npos) << r.run.output;
        ASSERT_NE(error, std::string::npos) << r.run.output;
        EXPECT_LT(info, error);
        EXPECT_NE(r.run.output.find(" in file: " + folder.Book("novel.epub") + c.reason + "\n", error),
                  std::string::npos)
            << r.run.output;
    }
}

TEST(EpubBook, AnEncryptedBookIsRefusedNotConverted) {
    BookFolder folder;
    Book book;
    book.extraEntries.emplace_back(
        "META-INF/encryption.xml",
        "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
        "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:CipherData><enc:CipherReference "
        "URI=\"OEBPS/ch2.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>");
    const EpubRun r = BuildEpub(folder, Zip(book.Entries()));
    EXPECT_EQ(r.run.exitCode, 2) << r.run.output;
    EXPECT_FALSE(r.built);
    EXPECT_NE(r.run.output.find("Warning(rovaze): ePub file is encrypted"), std::string::npos) << r.run.output;
    EXPECT_NE(r.run.output.find("Error(rovaze): Could not unpack ePub file"), std::string::npos) << r.run.output;
}

// Called as the command line calls it: a cap exceeded stops the build with
// 2 and no folder left; with onlyDeps the container is unpacked and removed
// and the result is 0.
TEST(EpubBook, TheDriverRemovesItsFolderOnEveryPath) {
    BookFolder folder;
    Book book;
    folder.Write("novel.epub", Zip(book.Entries()));
    const core::String input(folder.Book("novel.epub").c_str(), core::kCodePageUtf8);
    const core::String output(folder.Book("novel.ruxa").c_str(), core::kCodePageUtf8);
    struct Case {
        const char* what;
        uint64_t totalCap;
        bool onlyDeps;
        int32_t result;
        bool built;
    };
    for (const Case& c : {Case{"a lowered cap", 1000, false, 2, false}, Case{"only the dependencies", 0, true, 0, false},
                          Case{"a whole build", 0, false, 1, true}}) {
        SCOPED_TRACE(c.what);
        package::EpubLimits limits;
        if (c.totalCap) limits.maxTotalBytes = c.totalCap;
        package::EpubReader::SetDefaultLimits(&limits);
        bookdb::BuildContext context(input);
        context.SetEnabled(true);
        ASSERT_TRUE(context.AddMainSource());
        const int32_t result =
            convert::BuildFromEpub(input, output, context, 1, 0, false, false, c.onlyDeps, true, false, false, false);
        package::EpubReader::SetDefaultLimits(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(folder.Exists("novel.ruxa"), c.built);
        // Only the context's own archive may wait for its end.
        for (const std::string& name : folder.Leftovers()) EXPECT_EQ(name.find(".zip"), name.size() - 4) << name;
        context.DeleteWorkFiles();
        EXPECT_TRUE(folder.Leftovers().empty());
        std::filesystem::remove(folder.Book("novel.ruxa"));
    }
}

// Files a test put outside the container never reach the book: not through
// the documents' images, style sheets or media, not through the package's
// resources, and a spine document outside stops the build.
TEST(EpubBook, NothingOutsideTheContainerReachesTheBook) {
    BookFolder folder;
    const std::string secretImage(700, 'S');
    const std::string secretMedia(900, 'M');
    folder.Write("outside/secret.png", secretImage);
    folder.Write("outside/secret.mp3", secretMedia);
    folder.Write("outside/secret.css", "p { text-align: center }");
    folder.Write("outside/id_rsa", "PRIVATE-KEY-TEXT");
    const std::string outside = folder.Book("outside");
    {
        SCOPED_TRACE("references from documents and the package");
        Book book;
        // The unpack folder is $TMPDIR/zel_.../OEBPS: four levels up is the
        // test's root, where book/outside lies.
        book.chapterOne = Chapter("<p>CHAPTER-ONE</p><img src=\"../../../book/outside/secret.png\"/>"
                                  "<img src=\"" + outside + "/secret.png\"/>"
                                  "<audio src=\"../../../book/outside/secret.mp3\"/>",
                                  "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + outside +
                                      "/secret.css\"/><style>@import url(\"../../../book/outside/secret.css\");"
                                      "</style>");
        book.extraManifest = "<item id=\"m\" href=\"../../../book/outside/secret.mp3\" media-type=\"audio/mpeg\"/>";
        const EpubRun r = BuildEpub(folder, Zip(book.Entries()));
        EXPECT_EQ(r.run.exitCode, 1) << r.run.output;
        ASSERT_TRUE(r.built) << r.run.output;
        // The refused resource is named as the file of the warning.
        const std::string refused = "File outside of the OPF directory in file: ";
        const size_t at = r.run.output.find(refused);
        ASSERT_NE(at, std::string::npos) << r.run.output;
        const size_t from = at + refused.size();
        const std::string named = r.run.output.substr(from, r.run.output.find('\n', from) - from);
        EXPECT_NE(named.find("secret.mp3"), std::string::npos) << named;
        EXPECT_NE(r.book.text.find("CHAPTER-ONE"), std::string::npos);
        EXPECT_EQ(r.book.text.find("align=\"center\""), std::string::npos) << r.book.text;
        for (const auto& record : r.book.file.records) {
            const std::string bytes(record.begin(), record.end());
            EXPECT_EQ(bytes.find(secretImage.substr(0, 300)), std::string::npos);
            EXPECT_EQ(bytes.find(secretMedia.substr(0, 300)), std::string::npos);
        }
        std::filesystem::remove(folder.Book("novel.ruxa"));
    }
    {
        SCOPED_TRACE("a spine document outside");
        Book book;
        book.extraManifest = "<item id=\"k\" href=\"../../../book/outside/id_rsa\" media-type=\"text/plain\"/>";
        book.extraSpine = "<itemref idref=\"k\"/>";
        const EpubRun r = BuildEpub(folder, Zip(book.Entries()));
        EXPECT_EQ(r.run.output.find("PRIVATE-KEY-TEXT"), std::string::npos);
        // The stop says why, with an error line naming the file.
        EXPECT_EQ(r.run.exitCode, 2) << r.run.output;
        EXPECT_FALSE(r.built);
        const std::string error = "Error(core): Could not access file.";
        const size_t at = r.run.output.find(error);
        ASSERT_NE(at, std::string::npos) << r.run.output;
        EXPECT_NE(r.run.output.find("id_rsa", at), std::string::npos) << r.run.output;
    }
}

// Chapters in the current form: the first names its charset in a meta
// element of its own, links its sheet without a type and has an id on its
// body; two more declare nothing, one in UTF-8 and one in Windows-1252. The
// third links to the first chapter's body.
TEST(EpubBook, Html5ChaptersKeepTheirTextStylesAndBodyAnchors) {
    Book book;
    book.chapterOne =
        "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/><title>c</title>"
        "<link rel=\"stylesheet\" href=\"bold.css\"/></head><body id=\"start\"><p class=\"b\">CHAPTER-ONE "
        "caf\xC3\xA9</p></body></html>\n";
    const std::string undeclared = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head><body>";
    book.extraEntries.emplace_back("OEBPS/bold.css", ".b { font-weight: bold }");
    book.extraEntries.emplace_back(
        "OEBPS/ch3.xhtml", undeclared + "<p>CHAPTER-THREE na\xC3\xAFve</p><p><a href=\"ch1.xhtml#start\">back</a></p>"
                                       "</body></html>");
    book.extraEntries.emplace_back("OEBPS/ch4.xhtml", undeclared + "<p>CHAPTER-FOUR Stra\xDF" "e</p></body></html>");
    // The table of contents aims at the body's id too.
    book.extraEntries.emplace_back(
        "OEBPS/toc.ncx",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
        "version=\"2005-1\"><head></head><docTitle><text>T</text></docTitle><navMap><navPoint id=\"n1\" "
        "playOrder=\"1\"><navLabel><text>Start</text></navLabel><content src=\"ch1.xhtml#start\"/></navPoint>"
        "</navMap></ncx>");
    book.spineAttributes = " toc=\"ncx\"";
    book.extraManifest = "<item id=\"c3\" href=\"ch3.xhtml\" media-type=\"application/xhtml+xml\"/>"
                         "<item id=\"c4\" href=\"ch4.xhtml\" media-type=\"application/xhtml+xml\"/>"
                         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    book.extraSpine = "<itemref idref=\"c3\"/><itemref idref=\"c4\"/>";
    BookFolder folder;
    const EpubRun r = BuildEpub(folder, Zip(book.Entries()));
    const std::string& out = r.run.output;
    EXPECT_EQ(r.run.exitCode, 1) << out;
    ASSERT_TRUE(r.built) << out;
    EXPECT_EQ(CountOf(out, "Warning(rovaze): Hyperlink not resolved:"), 0u) << out;
    EXPECT_EQ(CountOf(out, "Error("), 0u) << out;
    const std::string& text = r.book.text;
    EXPECT_NE(text.find("<b>CHAPTER-ONE caf\xC3\xA9"), std::string::npos) << text;
    EXPECT_NE(text.find("CHAPTER-THREE na\xC3\xAFve"), std::string::npos) << text;
    EXPECT_NE(text.find("CHAPTER-FOUR Stra\xC3\x9F" "e"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC3\x83"), std::string::npos) << "nothing read twice as UTF-8: " << text;
    // The link to the body's id lands where the guide's link to the file
    // itself does: at the start of the first chapter.
    const std::vector<std::string> values = r.book.FileposValues();
    ASSERT_EQ(values.size(), 2u) << text;
    EXPECT_EQ(values[0], values[1]) << text;
    ASSERT_EQ(values[1].find_first_not_of("0123456789"), std::string::npos) << values[1];
    EXPECT_EQ(text.substr(std::stoul(values[1]), 17), "<p><b>CHAPTER-ONE") << text;
}

// A picture given in a chapter itself ("data:" URL) becomes a record, though
// the container's build reads nothing outside its folder.
// The picture comes once more framed by an SVG element, as cover pages have
// it, and becomes the same record.
TEST(EpubBook, PictureInADataUrlBecomesARecord) {
    const std::string red =
        "data:image/png;base64,"
        "iVBORw0KGgoAAAANSUhEUgAAABQAAAAKCAIAAAA7N+mxAAAAFUlEQVR4nGP4z8BANiJf56jmEaMZADFExzl02osRAAAAAElFTkSuQmCC";
    Book book;
    book.chapterOne = Chapter("<p>CHAPTER-ONE <img alt=\"red\" src=\"" + red +
                              "\"/></p><div><svg xmlns=\"http://www.w3.org/2000/svg\" "
                              "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 20 10\">\n"
                              "<image width=\"20\" height=\"10\" xlink:href=\"" + red + "\"/></svg></div>");
    BookFolder folder;
    const EpubRun r = BuildEpub(folder, Zip(book.Entries()));
    ASSERT_TRUE(r.built) << r.run.output;
    EXPECT_EQ(CountOf(r.run.output, "media file"), 0u) << r.run.output;
    const size_t image = r.book.text.find("<img alt=\"red\" recindex=\"");
    ASSERT_NE(image, std::string::npos) << r.book.text;
    const size_t record = r.book.zero.firstImage + std::stoul(r.book.text.substr(image + 26, 5)) - 1;
    ASSERT_LT(record, r.book.file.records.size());
    const std::vector<uint8_t>& picture = r.book.file.records[record];
    EXPECT_EQ(std::string(picture.begin(), picture.begin() + std::min<size_t>(picture.size(), 10)),
              std::string("GIF89a\x14\0\x0A\0", 10));
    EXPECT_NE(r.book.text.find("<div><img recindex=\"" + r.book.text.substr(image + 25, 5) + "\"/></div>"),
              std::string::npos)
        << r.book.text;
}

// The labels of the book's "$NCX" index in key order; empty without one.
std::vector<std::string> TocLabels(const ReadBook& book) {
    const uint32_t primary = booktest::Be32(book.file.records.at(0), 244);
    if (primary == 0xFFFFFFFF) return {};
    const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(book.file.records, primary);
    std::vector<std::string> labels;
    for (const bookdbtest::ReadEntry& e : index.AllEntries()) {
        const auto label = e.tags.find(3);
        const bool none = label == e.tags.end() || label->second.empty();
        labels.push_back(none ? "?" : index.StringAt(uint32_t(label->second[0])));
    }
    return labels;
}

// An EPUB 3 book names its table of contents and its page list in its
// navigation document; without an NCX that document gives the book's table
// and page map, and with one the NCX does, as before.
TEST(EpubBook, NavigationDocumentGivesTheTableWhenThereIsNoNcx) {
    const std::string nav =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body>"
        "<nav epub:type=\"toc\"><ol><li><a href=\"ch1.xhtml\">First chapter</a></li>"
        "<li><a href=\"ch2.xhtml\">Second chapter</a></li></ol></nav>"
        "<nav epub:type=\"page-list\"><ol><li><a href=\"ch1.xhtml\">1</a></li><li><a href=\"ch2.xhtml\">2</a></li>"
        "</ol></nav></body></html>\n";
    const std::string ncx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
        "version=\"2005-1\"><head></head><docTitle><text>T</text></docTitle><navMap><navPoint id=\"n1\" "
        "playOrder=\"1\"><navLabel><text>From the NCX</text></navLabel><content src=\"ch2.xhtml\"/></navPoint>"
        "</navMap></ncx>";
    for (const bool withNcx : {false, true}) {
        SCOPED_TRACE(withNcx ? "with an NCX" : "navigation document only");
        Book book;
        book.version = "3.0";
        book.extraManifest = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                             "properties=\"nav\"/>";
        book.extraEntries.emplace_back("OEBPS/nav.xhtml", nav);
        if (withNcx) {
            book.extraManifest += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
            book.extraEntries.emplace_back("OEBPS/toc.ncx", ncx);
            book.spineAttributes = " toc=\"ncx\"";
        }
        BookFolder folder;
        const EpubRun r = BuildEpub(folder, Zip(book.Entries()), {"-verbose"});
        EXPECT_EQ(r.run.exitCode, 1) << r.run.output;  // the cover is not a picture
        ASSERT_TRUE(r.built) << r.run.output;
        EXPECT_EQ(CountOf(r.run.output, "Error("), 0u) << r.run.output;
        EXPECT_EQ(CountOf(r.run.output, "Hyperlink not resolved"), 0u) << r.run.output;
        EXPECT_NE(r.run.output.find(withNcx ? "toc.ncx" : "nav.xhtml"), std::string::npos) << r.run.output;
        const std::vector<std::string> fromNav = {"First chapter", "Second chapter"};
        EXPECT_EQ(TocLabels(r.book), withNcx ? std::vector<std::string>{"From the NCX"} : fromNav);
        size_t pageRecords = 0;
        for (const std::vector<uint8_t>& record : r.book.file.records) {
            pageRecords += record.size() >= 4 && std::equal(record.begin(), record.begin() + 4, "PAGE");
        }
        EXPECT_EQ(pageRecords, withNcx ? 0u : 1u);
        EXPECT_EQ(CountOf(r.run.output, "No Page map found"), withNcx ? 1u : 0u) << r.run.output;
    }
}

// A large book, so that the run is still unpacking or building when the
// signal comes.
std::string LargeBook() {
    Book book;
    std::string manifest, spine;
    std::vector<ZipEntry> chapters;
    const std::string paragraph = "<p>" + std::string(200, 'w') + "</p>\n";
    std::string body;
    for (int i = 0; i < 400; ++i) body += paragraph;
    for (int i = 0; i < 150; ++i) {
        const std::string id = "x" + std::to_string(i);
        manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        book.extraEntries.emplace_back("OEBPS/" + id + ".xhtml", Chapter(body));
    }
    book.extraManifest = manifest;
    book.extraSpine = spine;
    return Zip(book.Entries());
}

TEST(EpubBook, AnEndingSignalLeavesNoTemporaryFolder) {
    const std::string bytes = LargeBook();
    struct Case {
        const char* what;
        const char* waitFor;  // the name prefix in $TMPDIR that marks the phase
    };
    for (const Case& c : {Case{"during the unpack", "zel_"}, Case{"during the build", "qov"}}) {
        SCOPED_TRACE(c.what);
        // On a loaded machine the program can finish between the moment the
        // phase is seen and the signal: such an attempt proves nothing about
        // the signal and is tried again.
        bool signalled = false;
        for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
            BookFolder folder;
            folder.Write("novel.epub", bytes);
            const std::string program = QP_QUIREPRESS;
            const std::string tmp = std::filesystem::path(folder.Book()).parent_path().string() + "/tmp";
            const pid_t child = ::fork();
            if (child == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (::chdir(folder.Book().c_str()) != 0) ::_exit(127);
                ::execl(program.c_str(), program.c_str(), "novel.epub", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ASSERT_GT(child, 0);
            bool seen = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!seen && std::chrono::steady_clock::now() < deadline) {
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(tmp, error))
                    if (entry.path().filename().string().rfind(c.waitFor, 0) == 0) seen = true;
                if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            EXPECT_TRUE(seen);
            ::kill(child, SIGTERM);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const auto left = folder.Leftovers();
            EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
            if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) continue;  // finished first
            signalled = true;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            EXPECT_FALSE(folder.Exists("novel.ruxa"));
        }
        EXPECT_TRUE(signalled) << "the program always finished before the signal";
    }
}

}  // namespace
