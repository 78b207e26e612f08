// Symbolic links and the book's source archive (the "SRCS" record): the
// input goes in whatever link leads to it, any other link is left out and
// named, and an archive that cannot be made says what failed and why.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "BookOutput.h"
#include "support/RunProgram.h"
#include "support/ZipEntries.h"

namespace {

namespace fs = std::filesystem;
using convertbook::BookFolder;
using convertbook::ReadBook;

// QP_FIXTURES is a string literal supplied by the build, and the examples folder is found relative
// to it.
const std::string kExamples = std::string(QP_FIXTURES) + "/../../examples";

// The entries of the book's source archive with their contents.
std::map<std::string, std::string> ArchivedSources(BookFolder& folder, const std::string& book) {
    // A book that does not load and a book without an archive both give an empty map, so callers
    // must check that an expected entry is present before relying on one being absent.
    ReadBook read;
    if (!read.Load(folder.Book(book))) return {};
    const std::string archive = read.SourcesArchive();
    if (archive.empty()) return {};
    // ReadZip takes a path, so the archive's bytes pass through a temporary file in the book
    // folder, removed once the entries are read.
    folder.Write("archive.zip", archive);
    const std::string zip = folder.Book("archive.zip");
    auto entries = testing_support::ReadZip(zip);
    fs::remove(zip);
    return entries;
}

// Copies the package file by file under the same relative paths, so a test can move files and put
// links in their place without touching the shared examples.
void CopySamplePackage(BookFolder& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(kExamples + "/sample-package")) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), kExamples + "/sample-package").string();
        folder.Write(relative, testing_support::ReadFile(entry.path().string()));
    }
}

TEST(SourcesArchiveLinks, TheInputGoesInWhateverLinkLeadsToIt) {
    BookFolder folder;
    const std::string page =
        "<html><head><title>Linked</title><link rel=\"stylesheet\" href=\"look.css\"/></head>"
        "<body><p>Text.</p></body></html>";
    const std::string elsewhere = folder.Book("../elsewhere");
    fs::create_directories(elsewhere);
    testing_support::WriteFile(elsewhere + "/page.html", page);
    // The sheet lies beside the link, not beside the real page, so "look.css" is found only if it
    // is resolved from the link's folder.
    folder.Write("look.css", "p { color: red }");
    fs::create_symlink(elsewhere + "/page.html", folder.Book("link.html"));
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"link.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;  // no cover
    EXPECT_EQ(run.output.find("Warning(SA)"), std::string::npos) << run.output;
    const auto archived = ArchivedSources(folder, "link.ruxa");
    // Stops the test here if the entry is missing, since at() below would throw. The entry bears
    // the link's name, not page.html.
    ASSERT_EQ(archived.count("link.html"), 1u) << run.output;
    // Its content, with the sheet's reference rewritten to the archive's name.
    std::string stored = page;
    // 8 is the length of "look.css", so just the file name inside the href is replaced.
    stored.replace(stored.find("look.css"), 8, "css/look.css");
    EXPECT_EQ(archived.at("link.html"), stored);
    EXPECT_EQ(archived.count("css/look.css"), 1u);
}

TEST(SourcesArchiveLinks, AChapterThatIsALinkIsLeftOutAndNamed) {
    BookFolder folder;
    CopySamplePackage(folder);
    const std::string elsewhere = folder.Book("../elsewhere");
    fs::create_directories(elsewhere);
    // The real chapter moves out of the package and a link takes its old path, so the package
    // still leads to a readable chapter.
    fs::rename(folder.Book("chapter2.xhtml"), elsewhere + "/chapter2.xhtml");
    fs::create_symlink(elsewhere + "/chapter2.xhtml", folder.Book("chapter2.xhtml"));
    const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"sample.opf"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Warning(SA): Source file left out of the archive (a symbolic link):  " +
                              folder.Book("chapter2.xhtml") + "\n"),
              std::string::npos)
        << run.output;
    // Leaving out one file must not count as failure of the archive as a whole.
    EXPECT_EQ(run.output.find("SA failed"), std::string::npos) << run.output;
    const auto archived = ArchivedSources(folder, "sample.ruxa");
    // Shows that the archive was made and read; with an empty map the loop below would pass
    // without checking anything.
    EXPECT_EQ(archived.count("misc/chapter1.xhtml"), 1u) << run.output;
    for (const auto& [name, bytes] : archived) EXPECT_EQ(name.find("chapter2"), std::string::npos) << name;
}

}  // namespace
