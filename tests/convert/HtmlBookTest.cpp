// Books from one HTML file, built by the program as users run it and read
// back with the test-side reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/IndexReader.h"
#include "support/RunProgram.h"

namespace {

using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

testing_support::ProgramRun RunQuirepress(const BookFolder& folder, const std::vector<std::string>& arguments) {
    return testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), arguments);
}

const char kUnresolved[] = "Warning(rovaze): Hyperlink not resolved:";
const char kSomeUnresolved[] = "Warning(rovaze): Some hyperlinks could not be resolved.\n";
const char kNoCover[] = "Warning(rovaze): Cover not specified\n";
const char kWithWarnings[] = "Info(rovaze): RUXA File generated with WARNINGS!\n";
const char kFailed[] = "Info(rovaze): RUXA File could not be generated because of errors!\n";

TEST(HtmlBook, LinkedPagesBecomeABookWithPatchedLinks) {
    BookFolder folder;
    folder.CopyFixture("linked.html", "linked.html");
    const auto run = RunQuirepress(folder, {"linked.html", "-verbose"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty()) << run.output;

    // Warning 61 once per missing target (ASCII case ignored), 62 once.
    EXPECT_EQ(CountOf(run.output, kUnresolved), 2u) << run.output;
    EXPECT_EQ(CountOf(run.output, "linked.html#nowhere\n"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "other.html\n"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, kSomeUnresolved), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, kNoCover), 1u) << run.output;
    EXPECT_NE(run.output.find("Info(rovaze): Added metadata dc:Title        \"Two Rivers\"\n"), std::string::npos);
    EXPECT_NE(run.output.find(kWithWarnings), std::string::npos) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("linked.ruxa"))) << book.problem;
    EXPECT_EQ(book.zero.title, "Two Rivers");
    EXPECT_EQ(book.zero.codePage, 65001u);
    EXPECT_EQ(book.zero.compression, 2u);
    // Authors first, in order and trimmed, then the writer's own records.
    ASSERT_GE(book.zero.exth.size(), 3u);
    EXPECT_EQ(book.zero.exth[0].type, 100u);
    EXPECT_EQ(book.zero.exth[1].type, 100u);
    EXPECT_EQ(book.ExthTexts(100), (std::vector<std::string>{"Ann Reed", "Bo Lind"}));
    for (uint32_t type : {204u, 205u, 206u, 207u}) EXPECT_NE(book.zero.Find(type), nullptr) << type;
    EXPECT_EQ(book.zero.Find(201), nullptr) << "no cover";

    // The text is the flattened stream: head, the document, the end.
    EXPECT_EQ(book.text.rfind("<html><head><guide></guide></head>", 0), 0u) << book.text;
    EXPECT_EQ(book.text.substr(book.text.size() - 14), "</body></html>");
    EXPECT_NE(book.text.find("Two Rivers"), std::string::npos);
    EXPECT_NE(book.text.find("mailto:reader@example.org"), std::string::npos) << "mail links stay";

    // Bound links point at a "<" inside the text; unbound ones keep their X's.
    const std::vector<std::string> values = book.FileposValues();
    ASSERT_EQ(values.size(), 5u) << book.text;
    size_t bound = 0;
    for (const std::string& value : values) {
        if (value == "XXXXXXXXXX") continue;
        ++bound;
        ASSERT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
        const size_t position = std::stoul(value);
        ASSERT_LT(position, book.text.size());
        EXPECT_EQ(book.text[position], '<') << value;
    }
    EXPECT_EQ(bound, 2u) << "the two links to the file itself";

    // One text section: no sub-frame or script text follows the main text.
    EXPECT_EQ(book.zero.sectionCount, 1u);
}

// Every bound link must point at a "<" inside the text; answers the
// positions, or the placeholder's X's as -1.
std::vector<long> LinkTargets(const ReadBook& book) {
    std::vector<long> targets;
    for (const std::string& value : book.FileposValues()) {
        if (value == "XXXXXXXXXX") {
            targets.push_back(-1);
            continue;
        }
        EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
        const size_t position = std::stoul(value);
        EXPECT_LT(position, book.text.size()) << value;
        if (position < book.text.size()) {
            EXPECT_EQ(book.text[position], '<') << value;
        }
        targets.push_back(long(position));
    }
    return targets;
}

TEST(HtmlBook, LinksReachNamedElements) {
    BookFolder folder;
    folder.CopyFixture("anchors.html", "anchors.html");
    const auto run = RunQuirepress(folder, {"anchors.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(CountOf(run.output, kUnresolved), 0u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): External anchor redefinition."), 1u) << run.output;

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("anchors.ruxa"))) << book.problem;
    const std::vector<long> targets = LinkTargets(book);
    // In link order: top, intro (ASCII case ignored), the empty "a" (gone
    // from the text), the decoded fragment, the first of two external
    // anchors, and an "a" whose title keeps its name.
    const std::vector<std::string> starts = {"<h1 >Anchors",
                                             "<p >An introduction",
                                             "<p>After the named place",
                                             "<p >Coffee",
                                             "<div  external=\"yes\">The way out",
                                             "<a name=\"kept\" title=\"Kept\">Kept"};
    ASSERT_EQ(targets.size(), starts.size()) << book.text;
    for (size_t i = 0; i < starts.size(); ++i) {
        ASSERT_GE(targets[i], 0) << i;
        EXPECT_EQ(book.text.substr(size_t(targets[i]), starts[i].size()), starts[i]) << i;
    }
    EXPECT_EQ(book.text.find("name=\"named\""), std::string::npos) << book.text;

    // The external anchor index holds the name once, at its first element.
    const uint32_t external = booktest::Be32(book.file.records[0], 68);
    ASSERT_LT(external, book.file.records.size());
    const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(book.file.records, external);
    ASSERT_TRUE(index.error.empty()) << index.error;
    const std::vector<bookdbtest::ReadEntry> entries = index.AllEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::string(entries[0].key.begin(), entries[0].key.end()), "outside");
    ASSERT_EQ(entries[0].tags.count(1), 1u);
    EXPECT_EQ(entries[0].tags.at(1), std::vector<uint32_t>{uint32_t(targets[4])});
}

TEST(HtmlBook, TitleFallsBackToTheFileNameAndAMissingCoverWarns) {
    BookFolder folder;
    folder.CopyFixture("untitled.html", "Plain Page.htm");
    const auto run = RunQuirepress(folder, {"Plain Page.htm", "-c0", "-western"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Info(rovaze): Added metadata dc:Title        \"Plain Page\"\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Warning(rovaze): Cover file not found :"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/book/pictures/missing-cover.jpg"), std::string::npos)
        << "named from the input's folder: " << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("Plain Page.ruxa"))) << book.problem;
    EXPECT_EQ(book.zero.title, "Plain Page");
    EXPECT_EQ(book.zero.codePage, 1252u);
    EXPECT_EQ(book.zero.compression, 1u);
    EXPECT_NE(book.text.find("A page without a title."), std::string::npos) << book.text;
}

// The file is read once for its head and its body alike: a byte-order mark,
// a charset named in the head or UTF-8 found in the bytes must reach both
// the title and the text.
TEST(HtmlBook, EachEncodingOfTheFileReachesTitleAndText) {
    const std::u16string units = u"<html><head><title>Caf\u00e9 Night</title></head><body><p>Stra\u00dfe \u20ac</p></body></html>";
    std::string utf16 = "\xFF\xFE";
    for (const char16_t unit : units) utf16 += {char(unit & 0xFF), char(unit >> 8)};
    const std::string utf8 =
        "<html><head><title>Caf\xC3\xA9 Night</title></head><body><p>Stra\xC3\x9F" "e \xE2\x82\xAC</p></body></html>";
    const struct {
        const char* name;
        std::string bytes;
        std::string title;
        std::string text;
    } cases[] = {
        {"utf8-mark", "\xEF\xBB\xBF" + utf8, "Caf\xC3\xA9 Night", "<p>Stra\xC3\x9F" "e \xE2\x82\xAC</p>"},
        {"utf16-mark", utf16, "Caf\xC3\xA9 Night", "<p>Stra\xC3\x9F" "e \xE2\x82\xAC</p>"},
        {"no-mark", "<html><head><title>Caf\xE9 Night</title></head><body><p>Stra\xDF" "e \x80</p></body></html>",
         "Caf\xC3\xA9 Night", "<p>Stra\xC3\x9F" "e \xE2\x82\xAC</p>"},
        // Valid UTF-8 with nothing naming it: read as UTF-8, not as the
        // system's code page (which would double every accented letter).
        {"no-mark utf-8", utf8, "Caf\xC3\xA9 Night", "<p>Stra\xC3\x9F" "e \xE2\x82\xAC</p>"},
        // One byte that breaks the UTF-8 keeps the whole file in the
        // system's code page.
        {"no-mark almost utf-8",
         "<html><head><title>Caf\xC3\xA9 Night</title></head><body><p>Stra\xDF" "e</p></body></html>",
         "Caf\xC3\x83\xC2\xA9 Night", "<p>Stra\xC3\x9F" "e</p>"},
        {"charset",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
         "<title>\xCC\xE8\xF0</title></head><body><p>\xC4\xEE\xEC</p></body></html>",
         "\xD0\x9C\xD0\xB8\xD1\x80", "<p>\xD0\x94\xD0\xBE\xD0\xBC</p>"},
        {"charset attribute",
         "<html><head><meta charset=\"windows-1251\"><title>\xCC\xE8\xF0</title></head>"
         "<body><p>\xC4\xEE\xEC</p></body></html>",
         "\xD0\x9C\xD0\xB8\xD1\x80", "<p>\xD0\x94\xD0\xBE\xD0\xBC</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BookFolder folder;
        std::ofstream(folder.Book("page.html"), std::ios::binary) << c.bytes;
        const auto run = RunQuirepress(folder, {"page.html", "-c0"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book("page.ruxa"))) << book.problem << run.output;
        EXPECT_EQ(book.zero.title, c.title);
        EXPECT_NE(book.text.find("<body>" + c.text + " </body>"), std::string::npos) << book.text;
        EXPECT_TRUE(folder.Leftovers().empty());
    }
}

// A page in the current form: the charset in a meta element of its own,
// authors whose names hold character references, a style sheet linked
// without a type (one with another type stays out), an id on the body.
TEST(HtmlBook, AnHtml5PageKeepsItsTextAuthorsStylesAndBodyAnchor) {
    BookFolder folder;
    for (const char* name : {"html5.html", "html5.css", "html5-plain.css"}) folder.CopyFixture(name, name);
    const auto run = RunQuirepress(folder, {"html5.html", "-c0"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(CountOf(run.output, kUnresolved), 0u) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("html5.ruxa"))) << book.problem << run.output;
    EXPECT_EQ(book.ExthTexts(100), (std::vector<std::string>{"O'Brien", "Ann Reed", "Tom & Jerry",
                                                             "M\xE2\x80\x99" "Bala"}));
    EXPECT_NE(book.text.find("caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"), std::string::npos) << book.text;
    EXPECT_EQ(book.text.find("\xC3\x83"), std::string::npos) << "read as UTF-8 once: " << book.text;
    EXPECT_NE(book.text.find("<b>caf"), std::string::npos) << "the untyped sheet applies: " << book.text;
    EXPECT_EQ(book.text.find("<i>"), std::string::npos) << "the text/plain sheet does not: " << book.text;
    const std::vector<long> targets = LinkTargets(book);
    ASSERT_EQ(targets.size(), 1u) << book.text;
    ASSERT_GE(targets[0], 0);
    EXPECT_EQ(book.text.substr(size_t(targets[0]), 6), "<body ") << book.text;
}

// The head's title and authors are text a reader shows: their named and
// numeric character references are decoded, in a UTF-8 book and in a
// Windows-1252 one alike (where a character that code page lacks takes its
// plain replacement).
TEST(HtmlBook, HeadTitleAndAuthorsHaveTheirReferencesDecoded) {
    const std::string page =
        "<html><head><title>Caf&eacute; &#8212; notes &#8594;</title>"
        "<meta name=\"author\" content=\"Ren&eacute;e &amp; Zo&#235;; &#913;nn\"></head>"
        "<body><p>Text.</p></body></html>";
    const struct {
        const char* name;
        uint32_t codePage;
        std::string title;
        std::vector<std::string> authors;
        std::string databaseName;
    } cases[] = {
        {"utf-8", 65001, "Caf\xC3\xA9 \xE2\x80\x94 notes \xE2\x86\x92",
         {"Ren\xC3\xA9" "e & Zo\xC3\xAB", "\xCE\x91nn"}, "Cafe_W_notes_O"},
        {"-western", 1252, "Caf\xE9 \x97 notes ->", {"Ren\xE9" "e & Zo\xEB", "Ann"}, "Cafe_W_notes_-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BookFolder folder;
        folder.Write("notes.html", page);
        std::vector<std::string> arguments = {"notes.html", "-c0"};
        if (c.codePage == 1252) arguments.push_back("-western");
        const auto run = RunQuirepress(folder, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output.find("&#"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("acute"), std::string::npos) << run.output;
        ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book("notes.ruxa"))) << book.problem << run.output;
        EXPECT_EQ(book.zero.codePage, c.codePage);
        EXPECT_EQ(book.zero.title, c.title);
        EXPECT_EQ(book.ExthTexts(100), c.authors);
        EXPECT_EQ(book.file.name, c.databaseName);
    }
}

TEST(HtmlBook, UnreadableInputBuildsNothing) {
    BookFolder folder;
    std::filesystem::create_directories(folder.Book("folder.html"));
    const auto run = RunQuirepress(folder, {"folder.html"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_FALSE(folder.Exists("folder.ruxa"));
    EXPECT_EQ(run.output.find(kWithWarnings), std::string::npos) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());
    // One error line for the file, and no parse of what could not be read.
    const std::string access = "Error(core): Could not access file.";
    const size_t first = run.output.find(access);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(access, first + 1), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Parsing files"), std::string::npos) << run.output;
}

TEST(HtmlBook, SampleBookBuilds) {
    BookFolder folder;
    std::filesystem::copy_file(std::string(QP_FIXTURES) + "/../../examples/sample.html", folder.Book("sample.html"));
    std::filesystem::copy_file(std::string(QP_FIXTURES) + "/../../examples/sample.css", folder.Book("sample.css"));
    const auto run = RunQuirepress(folder, {"sample.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find(kFailed), std::string::npos) << run.output;
    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("sample.ruxa"))) << book.problem;
    // The sample's own style sheet reaches the book as markup, not as CSS.
    EXPECT_NE(book.text.find("<h1 align=\"center\"><font color=\"#334455\">"), std::string::npos) << book.text;
    EXPECT_NE(book.text.find("<blockquote><i>This story"), std::string::npos) << book.text;
    EXPECT_EQ(book.text.find("class="), std::string::npos) << book.text;
    EXPECT_EQ(book.zero.title, "The Lighthouse Keeper's Ledger");
    EXPECT_EQ(book.ExthTexts(100), std::vector<std::string>{"Maren Holt"});
    EXPECT_NE(book.text.find("Snow came in the second week of December"), std::string::npos);
    EXPECT_TRUE(folder.Leftovers().empty());

    // Only the link to the missing "#charts" stays unresolved.
    EXPECT_EQ(CountOf(run.output, kUnresolved), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "sample.html#charts\n"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, kSomeUnresolved), 1u) << run.output;
    const std::vector<long> targets = LinkTargets(book);
    ASSERT_EQ(targets.size(), 7u) << book.text;
    EXPECT_EQ(std::count(targets.begin(), targets.end(), -1L), 1);
    EXPECT_EQ(targets[0], targets[6]) << "both links to the arrival";
    EXPECT_EQ(targets[2], targets[4]) << "both links to the ledger";
}

// A book with a linked sheet, a style element and style attributes: its
// text equals the committed golden text, and no CSS reaches it.
TEST(HtmlBook, StyledBookMatchesItsGoldenText) {
    BookFolder folder;
    folder.CopyFixture("styled.html", "styled.html");
    folder.CopyFixture("styled.css", "styled.css");
    const auto run = RunQuirepress(folder, {"styled.html"});
    EXPECT_EQ(run.output.find(kFailed), std::string::npos) << run.output;
    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("styled.ruxa"))) << book.problem;
    std::ifstream golden(std::string(QP_FIXTURES) + "/convert/html-book/styled.golden", std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    if (const char* out = std::getenv("QP_WRITE_GOLDEN")) std::ofstream(out, std::ios::binary) << book.text;
    EXPECT_EQ(book.text, expected);
    for (const char* css : {"style=", "class=", "color:", "{", "}"}) {
        EXPECT_EQ(book.text.find(css), std::string::npos) << css << "\n" << book.text;
    }
    EXPECT_TRUE(folder.Leftovers().empty());
}

}  // namespace
