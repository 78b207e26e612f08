// The example package with build steps (examples/xmlmake)
// through quirepress, read back: the transformed chapters in spine order,
// the contents page's links resolved, steps run again only for what
// changed, and the same text from the package zipped as an EPUB.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "support/ExamplePackage.h"
#include "support/RunProgram.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(QP_FIXTURES) / ".." / ".." / "examples" / "xmlmake";

// The names of the steps a run built, in order.
std::vector<std::string> Built(const std::string& output) {
    std::vector<std::string> names;
    const std::string key = "Info(xmlmake): Built item ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        const size_t start = at + key.size();
        names.push_back(output.substr(start, output.find_first_of(" \n", start) - start));
    }
    return names;
}

// Makes the file newer than everything else in the folder: every file is
// dated 100 s back (their order kept), the file itself now.
void Touch(const std::string& folder, const std::string& path) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        timespec times[2] = {info.st_atim, info.st_mtim};
        times[1].tv_sec -= 100;
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
}

TEST(XslExampleBook, StepsTransformInSpineOrderAndRunAgainOnlyForWhatChanged) {
    const auto files = testing_support::PackageFiles(kExample);
    ASSERT_TRUE(files.count("book.opf"));
    convertbook::BookFolder folder;
    for (const auto& [name, bytes] : files) folder.Write(name, bytes);
    const auto run = [&]() { return testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"book.opf"}); };

    testing_support::ProgramRun first = run();
    if (first.output.find("building the table of contents is not available yet") != std::string::npos)
        GTEST_SKIP() << "the table-of-contents step is not built here";
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(Built(first.output), (std::vector<std::string>{"calendar", "glossary", "contents", "toc-page"}))
        << first.output;
    convertbook::ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;

    // The spine: contents page, the three XHTML chapters, the two
    // transformed ones.
    const std::vector<std::string> order = {">Contents<",          "Hives on the Roofs", "Where the Forage Is",
                                            "Winter Cluster",      "A Year on the Roof", "Autumn",
                                            "Words of the Trade", "Cluster"};
    size_t at = 0;
    for (const std::string& piece : order) {
        const size_t found = book.text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << book.text.substr(0, 4000);
        at = found;
    }
    // The contents page links to each listed heading of the XHTML
    // chapters; the page ends where its first link (the first chapter's
    // title) points.
    const auto linkAt = [&](size_t a, size_t& target, std::string& title) {
        const size_t value = book.text.find(" filepos=", a);
        ASSERT_LT(value, book.text.find('>', a));
        const std::string digits = book.text.substr(value + 9, 10);
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
        target = std::stoul(digits);
        const size_t open = book.text.find('>', value);
        title = book.text.substr(open + 1, book.text.find('<', open) - open - 1);
    };
    size_t chapter = 0;
    std::string title;
    linkAt(book.text.find("<a ", book.text.find(">Contents<")), chapter, title);
    EXPECT_EQ(title, "Hives on the Roofs");
    const std::string contents = book.text.substr(0, chapter);
    int links = 0;
    for (size_t a = contents.find("<a "); a != std::string::npos; a = contents.find("<a ", a + 1)) {
        ++links;
        size_t target = 0;
        linkAt(a, target, title);
        ASSERT_LT(target, book.text.size());
        const size_t heading = book.text.find(title, target);
        EXPECT_LT(heading - target, 200u) << title << " at " << target;
    }
    EXPECT_EQ(links, 9) << contents;

    // Nothing changed: nothing runs.
    testing_support::ProgramRun again = run();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(Built(again.output).empty()) << again.output;
    // One chapter's XML: its step alone.
    Touch(folder.Book(), folder.Book("chapters/calendar.xml"));
    again = run();
    EXPECT_EQ(Built(again.output), std::vector<std::string>{"calendar"}) << again.output;
    // The included stylesheet: every step whose stylesheet includes it.
    Touch(folder.Book(), folder.Book("xsl/common.xsl"));
    again = run();
    EXPECT_EQ(Built(again.output), (std::vector<std::string>{"calendar", "glossary", "toc-page"})) << again.output;
    convertbook::ReadBook rebuilt;
    ASSERT_TRUE(rebuilt.Load(folder.Book("book.ruxa"))) << rebuilt.problem;
    EXPECT_EQ(rebuilt.text, book.text);

    // The package zipped as an EPUB gives the same text.
    folder.Write("epub/notebook.epub", testing_support::EpubOf(files));
    const testing_support::ProgramRun epub =
        testing_support::RunProgram(QP_QUIREPRESS, folder.Book("epub"), {"notebook.epub"});
    EXPECT_EQ(epub.exitCode, 0) << epub.output;
    convertbook::ReadBook fromEpub;
    ASSERT_TRUE(fromEpub.Load(folder.Book("epub/notebook.ruxa"))) << fromEpub.problem;
    EXPECT_EQ(fromEpub.text, book.text);
    EXPECT_TRUE(folder.Leftovers().empty());
}

}  // namespace
