// The style sheets of a book and the files they name join its source
// archive (the "SRCS" record): the book is built by the program and the
// archive's entry names are read from its central directory.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "BookOutput.h"
#include "support/RunProgram.h"

namespace {

using convertbook::BookFolder;
using convertbook::ReadBook;

// The entry names of a zip archive's central directory.
std::set<std::string> ZipEntryNames(const std::string& zip) {
    std::set<std::string> names;
    const std::string signature("PK\x01\x02", 4);
    for (size_t at = zip.find(signature); at != std::string::npos && at + 46 <= zip.size();
         at = zip.find(signature, at + 4)) {
        const size_t length = uint8_t(zip[at + 28]) | size_t(uint8_t(zip[at + 29])) << 8;
        if (at + 46 + length > zip.size()) break;
        names.insert(zip.substr(at + 46, length));
    }
    return names;
}

TEST(StyleSheetSources, LinkedAndImportedSheetsAndTheirImagesAreArchived) {
    BookFolder folder;
    folder.Write("page.html",
                 "<html><head><title>Sheets</title><link rel=\"stylesheet\" type=\"text/css\" href=\"css/first.css\">"
                 "</head><body><p>Text.</p></body></html>");
    folder.Write("css/first.css", "@import 'second.css';\np { background: url( \"../img/bg.png\" ) }\n");
    folder.Write("css/second.css", "h1 { color: red }\n");
    folder.Write("img/bg.png", "not really an image");
    folder.Write("img/unused.png", "never named");
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"page.html"});
    ASSERT_LE(run.exitCode, 1) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("page.ruxa"))) << book.problem;
    const std::string archive = book.SourcesArchive();
    ASSERT_FALSE(archive.empty()) << "no SRCS record";
    EXPECT_EQ(ZipEntryNames(archive),
              (std::set<std::string>{"page.html", "css/first.css", "css/second.css", "image/bg.png"}));
}

TEST(StyleSheetSources, FilesNamedInAnotherCaseThanTheDiskAreArchived) {
    // The book reads every file named in another letter case than the disk
    // has it; the archive did not, and one such name lost the whole record.
    BookFolder folder;
    folder.Write("page.html",
                 "<html><head><title>Sheets</title><link rel=\"stylesheet\" type=\"text/css\" href=\"CSS/First.CSS\">"
                 "</head><body><p>Text.</p></body></html>");
    folder.Write("css/first.css", "p { background: url(../Img/BG.png) }\n");
    folder.Write("img/bg.png", "not really an image");
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"page.html"});
    ASSERT_LE(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find("Warning(SA)"), std::string::npos) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("page.ruxa"))) << book.problem;
    const std::string archive = book.SourcesArchive();
    ASSERT_FALSE(archive.empty()) << "no SRCS record";
    EXPECT_EQ(ZipEntryNames(archive), (std::set<std::string>{"page.html", "css/First.CSS", "image/BG.png"}));
}

}  // namespace
