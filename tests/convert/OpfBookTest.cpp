// Books from OPF packages, built by the program as users run it and read
// back with the test-side reader. Each package is written by the test into
// a private folder, small enough to show the behaviour it is about.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/IndexReader.h"
#include "bookdb/BuildContext.h"
#include "convert/BuildDrivers.h"
#include "core/LanguageTags.h"
#include "support/RunProgram.h"
#include "support/ZipEntries.h"

namespace {

using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

// The cover test appends three blanks and the full path to this text, so it can tell which file
// was chosen as the cover.
const char kCoverInvalid[] = "Warning(rovaze): Cover invalid and was not built with the book :";
const char kLanguageWarning[] = "Warning(rovaze): Unrecognized language code in dc:Language metadata field.";

// The arguments name files relative to the book's folder, as "book.opf" does in Build.
testing_support::ProgramRun RunIn(const BookFolder& folder, const std::vector<std::string>& arguments) {
    return testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), arguments);
}

// The body goes in unescaped, so a test can write markup, character references or raw bytes
// exactly as the converter should meet them. The text "</head>" occurs once, and the source
// archive test relies on that to insert a stylesheet link.
std::string Document(const std::string& body, const std::string& bodyTag = "<body>") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
           "<head><title>t</title></head>" +
           bodyTag + body + "</body></html>\n";
}

// The fields hold raw XML that is pasted together without escaping, so a test can also describe a
// malformed package. The default metadata has a title and a language because a package without a
// language stops the build.
struct Package {
    std::string dc = "<dc:title>Test Book</dc:title><dc:language>en-US</dc:language>";
    std::string x;     // x-metadata, written in a section of its own when not empty
    std::string meta;  // "meta" elements of the metadata
    std::string manifest;
    std::string spine;
    // Follows "<spine" directly, so a value has to begin with a blank, as in " toc=\"ncx\"".
    std::string spineAttributes;
    std::string guide;

    std::string Text() const {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
            "<metadata><dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:opf=\"http://www.idpf.org/2007/opf\">" +
            dc + "</dc-metadata>";
        if (!x.empty()) text += "<x-metadata>" + x + "</x-metadata>";
        text += meta + "</metadata><manifest>" + manifest + "</manifest><spine" + spineAttributes + ">" + spine +
                "</spine>";
        // An empty guide writes no element at all, not an empty one. The landmarks half of the
        // guide test depends on this to get a package without a guide.
        if (!guide.empty()) text += "<guide>" + guide + "</guide>";
        return text + "</package>\n";
    }
};

// The values are not escaped, which lets ids and hrefs carry ">" or "#" as they stand. Further
// attributes in "more" must start with a blank, since they follow the closing quote of the media
// type.
std::string Item(const std::string& id, const std::string& href, const std::string& type,
                 const std::string& more = "") {
    return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"" + more + "/>";
}
std::string Ref(const std::string& id, const std::string& more = "") {
    return "<itemref idref=\"" + id + "\"" + more + "/>";
}
std::string Guide(const std::string& type, const std::string& href, const std::string& title = "G") {
    return "<reference type=\"" + type + "\" title=\"" + title + "\" href=\"" + href + "\"/>";
}

// Builds book.opf and reads the book back; `book` is left unloaded when the
// build made none.
testing_support::ProgramRun Build(const BookFolder& folder, const Package& package, ReadBook& book,
                                  std::vector<std::string> options = {}) {
    // The package is written on each call, replacing an earlier book.opf in the same folder. The
    // package name goes in front of the caller's options, which are taken by value for that
    // purpose.
    folder.Write("book.opf", package.Text());
    options.insert(options.begin(), "book.opf");
    const auto run = RunIn(folder, options);
    // A failed load is reported with EXPECT because a fatal assertion cannot be used in a function
    // that returns a value. Callers must therefore check the exit code before they trust the
    // fields of the book.
    if (folder.Exists("book.ruxa")) {
        EXPECT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;
    }
    return run;
}

// Every stop with 2 leaves no book, no temporary stream and no work folder.
void ExpectNothingLeft(const BookFolder& folder, const testing_support::ProgramRun& run) {
    // Exit code 2 means the build stopped; the tests here see 1 for a book built with warnings and
    // 0 for a run without any. The program's output is attached to each check, since it is the one
    // trace of why a build ended otherwise.
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_FALSE(folder.Exists("book.ruxa")) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty()) << run.output;
}

// Keeps the order and the repetitions of the entries, because the test compares both. Types above
// 200 are left out, so the expected list need not name them.
std::vector<uint32_t> ExthTypes(const ReadBook& book) {
    std::vector<uint32_t> types;
    for (const booktest::ExthEntry& e : book.zero.exth)
        if (e.type < 200 || e.type == 200) types.push_back(e.type);
    return types;
}

// Expected locales come from the library's own table, so the language test checks which tag was
// recognised and not the number that stands for it.
uint16_t Locale(const std::u16string& tag) { return core::LanguageTagToLocaleId(int(tag.size()), tag.data()); }

// The elements are written in an order unlike the expected one: the date comes near the end of the
// metadata, yet its entry 106 must be first. Repeated elements stay together under their type, as
// the three authors do.
TEST(OpfBook, MetadataComesInTableOrder) {
    BookFolder folder;
    folder.Write("a.xhtml", Document("<p>Only text</p>"));
    Package package;
    package.dc =
        "<dc:Title>Orchard Notes</dc:Title><dc:Language>en</dc:Language>"
        "<dc:Subject BASICCode=\"FIC000000\">Fiction</dc:Subject>"
        "<dc:Creator>Ann Reed ; Bo Lind;</dc:Creator><dc:Creator> Cy Moss </dc:Creator>"
        "<dc:Identifier opf:scheme=\"UUID\">urn:uuid:1</dc:Identifier>"
        "<dc:Identifier opf:scheme=\"ISBN\">9780000000019</dc:Identifier>"
        "<dc:Subject>Orchards</dc:Subject><dc:Date>2026-01-02</dc:Date>"
        "<dc:Description>About pears.</dc:Description><dc:Publisher>Small Press</dc:Publisher>"
        "<Rights>not read: no dc prefix</Rights>";
    package.x = "<DatabaseName>orchard</DatabaseName><Review>Fine.</Review>"
                "<SRP Currency=\"EUR\">4.50</SRP>";
    package.manifest = Item("a", "a.xhtml", "application/xhtml+xml");
    package.spine = Ref("a");
    ReadBook book;
    const auto run = Build(folder, package, book);
    // Exit code 1 is accepted because the package names no cover, which draws a warning; 2 would
    // mean that no book was made.
    ASSERT_LE(run.exitCode, 1) << run.output;
    EXPECT_EQ(book.zero.title, "Orchard Notes");
    // Date, ISBN, authors, publisher, subject codes, subjects, description,
    // review, price, currency.
    EXPECT_EQ(ExthTypes(book), (std::vector<uint32_t>{106, 104, 100, 100, 100, 101, 110, 105, 105, 103, 107, 118,
                                                     119}));
    // The first creator element holds two authors. Its final ";" adds no empty third one, and the
    // blanks around each name are trimmed, also in the element that holds Cy Moss alone.
    EXPECT_EQ(book.ExthTexts(100), (std::vector<std::string>{"Ann Reed", "Bo Lind", "Cy Moss"}));
    // Of the two identifiers the one with the ISBN scheme gives the entry; the UUID must leave
    // none under this type.
    EXPECT_EQ(book.ExthTexts(104), std::vector<std::string>{"9780000000019"});
    // The code comes from the BASICCode attribute of the first subject, whose text "Fiction" still
    // appears among the subjects below. One element thus feeds two types.
    EXPECT_EQ(book.ExthTexts(110), std::vector<std::string>{"FIC000000"});
    EXPECT_EQ(book.ExthTexts(105), (std::vector<std::string>{"Fiction", "Orchards"}));
    EXPECT_EQ(book.ExthTexts(119), std::vector<std::string>{"EUR"});
    // The Rights element has no dc prefix, so it must not be taken for the metadata element of
    // that name.
    EXPECT_TRUE(book.ExthTexts(109).empty());
}

// Metadata reads as written: character references are decoded with the
// escapes, in one pass. So a ";" that ends a reference never separates two
// authors ("Developer&#x27;s Team" is one), and one that stands in the text
// does, whatever it follows.
TEST(OpfBook, MetadataReferencesAreDecodedBeforeAuthorsSplit) {
    BookFolder folder;
    folder.Write("a.xhtml", Document("<p>Only text</p>"));
    Package package;
    package.dc = "<dc:Title>Caf&#233; &amp; Co&#x2019;s &amp;#233;</dc:Title><dc:Language>en</dc:Language>"
                 "<dc:Creator>Developer&#x27;s Reference Team</dc:Creator>"
                 "<dc:Creator>Zo&#235; Ng;Al &#X2014;Bo&#8212;;</dc:Creator>"
                 "<dc:Creator>R&amp;D Group; Cy</dc:Creator>"
                 "<dc:Creator>Tom &amp;amp; Jerry;Al&amp;#;Di &amp;bogus; Ed</dc:Creator>";
    package.manifest = Item("a", "a.xhtml", "application/xhtml+xml");
    package.spine = Ref("a");
    ReadBook book;
    const auto run = Build(folder, package, book);
    ASSERT_LE(run.exitCode, 1) << run.output;
    // In the last word "&amp;" becomes "&" and the "#233;" after it stays as text. A second
    // decoding pass would turn it into another accented letter.
    EXPECT_EQ(book.zero.title, "Caf\xC3\xA9 & Co\xE2\x80\x99s &#233;");
    // "Al &#X2014;Bo&#8212;;" is one author: the first two semicolons end references, and the
    // third closes the name without adding an empty one. "Tom &amp; Jerry" stays whole after
    // decoding, while the semicolons after "&#" and "&bogus" do separate. The literal before "Bo"
    // is split because B is a hexadecimal digit and would otherwise join the escape \x94.
    EXPECT_EQ(book.ExthTexts(100),
              (std::vector<std::string>{"Developer's Reference Team", "Zo\xC3\xAB Ng",
                                        "Al \xE2\x80\x94" "Bo\xE2\x80\x94", "R&D Group", "Cy", "Tom &amp; Jerry",
                                        "Al&#", "Di &bogus", "Ed"}));
}

// A Windows-1252 book writes a character that code page lacks as its plain
// replacement ("->" for an arrow), "?" only when there is none.
TEST(OpfBook, WesternMetadataSpellsCharactersTheCodePageLacks) {
    BookFolder folder;
    folder.Write("a.xhtml", Document("<p>Only text</p>"));
    Package package;
    package.dc = "<dc:Title>Arrow &#8594; Alpha &#913; dash &#8212; end</dc:Title><dc:Language>en</dc:Language>"
                 "<dc:Creator>Delta &#916; &#8804; 3</dc:Creator>";
    package.manifest = Item("a", "a.xhtml", "application/xhtml+xml");
    package.spine = Ref("a");
    ReadBook book;
    // The option selects code page 1252 for the book, and the strings read back below are bytes of
    // that page, not UTF-8.
    const auto run = Build(folder, package, book, {"-western"});
    ASSERT_LE(run.exitCode, 1) << run.output;
    EXPECT_EQ(book.zero.codePage, 1252u);
    // The arrow has no place in 1252 and becomes "->", the Greek capital Alpha becomes "A", and
    // the dash exists there as the byte 97 hex, so it is kept.
    EXPECT_EQ(book.zero.title, "Arrow -> Alpha A dash \x97 end");
    // Both outcomes in one value: Delta has no replacement and gives "?", while the less-or-equal
    // sign is spelled "<=".
    EXPECT_EQ(book.ExthTexts(100), std::vector<std::string>{"Delta ? <= 3"});
}

// The guide, or for a package without one (EPUB 3), the landmarks of its
// navigation document, named from that document's own folder.
TEST(OpfBook, TextFollowsTheSpineAndTheGuidePointsIntoIt) {
    // The hrefs climb with "../" because the document lies in nav/, so they resolve only when
    // taken from its own folder. The list also holds an entry without a link and one of an unknown
    // type, which must be passed over without harm to the others.
    const std::string landmarks =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Nav</title></head><body>"
        "<nav epub:type=\"toc\"><ol><li><a href=\"../one.xhtml#go\">One</a></li></ol></nav>"
        "<nav epub:type=\"landmarks\"><ol><li><a epub:type=\"cover\" href=\"../cover.xhtml\">Cover</a></li>"
        "<li><a epub:type=\"toc\" href=\"../two.xhtml#t\">Contents</a></li>"
        "<li><a epub:type=\"frontmatter bodymatter\" href=\"../one.xhtml#go\">Begin</a></li>"
        "<li><a epub:type=\"unknown-thing\" href=\"../aside.xhtml\">Aside</a></li><li>No link</li>"
        "<li><a epub:type=\"index\" href=\"../extra.xhtml\">Index</a></li>"
        "<li><a epub:type=\"loi\" href=\"nav.xhtml#toc\">Figures</a></li></ol></nav>"
        "</body></html>";
    // Both sources describe the same places, so one set of expectations serves both rounds. A
    // "bodymatter" landmark has to act like a "text" reference of the guide, even when it is the
    // second word of its type.
    for (const bool fromLandmarks : {false, true}) {
        SCOPED_TRACE(fromLandmarks ? "landmarks" : "guide");
        BookFolder folder;
        folder.Write("cover.xhtml", Document("<p>COVERPAGE</p>"));
        folder.Write("one.xhtml", Document("<h1 id=\"go\">ONE</h1><p><a href=\"two.xhtml#t\">on</a></p>"));
        folder.Write("two.xhtml", Document("<h1 id=\"t\">TWO</h1>"));
        folder.Write("extra.xhtml", Document("<p>UNLISTED</p>"));
        folder.Write("aside.xhtml", Document("<p>ASIDE</p>"));
        folder.Write("nav/nav.xhtml", landmarks);
        Package package;
        package.manifest = Item("cover", "cover.xhtml", "application/xhtml+xml") +
                           Item("aside", "aside.xhtml", "application/xhtml+xml") +
                           Item("one", "one.xhtml", "application/xhtml+xml") +
                           Item("two", "two.xhtml", "application/xhtml+xml") +
                           Item("extra", "extra.xhtml", "application/xhtml+xml") +
                           Item("nav", "nav/nav.xhtml", "application/xhtml+xml", " properties=\"nav\"");
        // The cover page goes last only because it is not linear; "aside" is
        // named by no cover reference and keeps its place.
        package.spine = Ref("cover", " linear=\"no\"") + Ref("aside", " linear=\"no\"") + Ref("one") + Ref("two");
        // In the landmarks round the guide stays empty, and the navigation document is the sole
        // source of references.
        if (!fromLandmarks) {
            package.guide = Guide("cover", "cover.xhtml") + Guide("toc", "two.xhtml#t", "Contents") +
                            Guide("text", "one.xhtml#go", "Begin") + Guide("index", "extra.xhtml", "Index") +
                            Guide("loi", "nav/nav.xhtml#toc", "Figures");
        }
        ReadBook book;
        const auto run = Build(folder, package, book);
        ASSERT_LE(run.exitCode, 1) << run.output;

        // The expected order is not that of the spine. "extra.xhtml" is in no itemref and is
        // reached through the index reference, so its text follows the spine's documents, and the
        // cover page moves behind it.
        std::vector<size_t> at;
        for (const char* marker : {"ASIDE", "ONE", "TWO", "UNLISTED", "COVERPAGE"}) {
            at.push_back(book.text.find(marker));
            // A marker that is not found gives npos, the largest value, which could still look
            // sorted in last place. This check rules that out before the order is tested.
            ASSERT_NE(at.back(), std::string::npos) << marker;
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << book.text;

        // The guide holds "toc", "text" and "index", each patched to a "<";
        // not the cover, and not the navigation document, whose text the
        // book does not hold (it could never be bound).
        const size_t guideEnd = book.text.find("</guide>");
        ASSERT_NE(guideEnd, std::string::npos);
        // The book's text begins with the guide, so cutting at its end tag keeps the checks below
        // from matching anything in the documents.
        const std::string guide = book.text.substr(0, guideEnd);
        // Five references were given; the cover and the list of figures, which points into the
        // navigation document, are dropped.
        EXPECT_EQ(CountOf(guide, "<reference"), 3u) << guide;
        EXPECT_NE(guide.find("title=\"Index\" type=\"index\""), std::string::npos) << guide;
        // The dropped references must disappear quietly, not as links that failed to resolve.
        EXPECT_EQ(run.output.find("Hyperlink not resolved"), std::string::npos) << run.output;
        EXPECT_NE(guide.find("title=\"Contents\" type=\"toc\""), std::string::npos) << guide;
        EXPECT_NE(guide.find("title=\"Begin\" type=\"text\""), std::string::npos) << guide;
        for (const std::string& value : book.FileposValues()) {
            // The digits are checked before std::stoul, which throws on a value that is still
            // unresolved and would hide the text shown here.
            ASSERT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value << book.text;
            ASSERT_LT(std::stoul(value), book.text.size());
            EXPECT_EQ(book.text[std::stoul(value)], '<') << value;
        }
        // Start reading (116) at the heading the "text" reference names.
        const booktest::ExthEntry* start = book.zero.Find(116);
        ASSERT_NE(start, nullptr) << run.output;
        ASSERT_EQ(start->data.size(), 4u);
        // The four bytes are read with the highest first: 00 00 01 2C would give 300. The casts
        // come before the shifts because a byte would be promoted to a signed int, where a shift
        // by 24 can reach the sign bit.
        const uint32_t position = uint32_t(start->data[0]) << 24 | uint32_t(start->data[1]) << 16 |
                                  uint32_t(start->data[2]) << 8 | start->data[3];
        // The blank inside "<h1 >" is what remains where the id attribute was taken out, so the
        // position is that of the start tag and not of the text after it.
        EXPECT_EQ(book.text.substr(position, 8), "<h1 >ONE") << book.text;
    }
}

// Tools that write URIs percent-escape the fragments of their links: each
// link, table-of-contents entry and start-reading reference finds the id
// as written first ("x%41" is an id of its own here), then decoded.
TEST(OpfBook, FragmentsWithPercentEscapesFindTheIdsTheyDecodeTo) {
    // The links cover each outcome of the lookup. "x%41" matches an id as written although "xA"
    // exists too, "y%41" has just the decoded "yA" to find, and "z%41" finds neither.
    BookFolder folder;
    folder.Write("one.xhtml", Document("<h1>ONE</h1><p><a href=\"two.xhtml#s%C3%A9rie\">a</a> "
                                       "<a href=\"two.xhtml#x%41\">b</a> <a href=\"#caf%C3%A9\">c</a> "
                                       "<a href=\"two.xhtml#y%41\">d</a> <a href=\"two.xhtml#z%41\">e</a></p>"
                                       "<p id=\"caf\xC3\xA9\">CAFE</p>"));
    folder.Write("two.xhtml", Document("<h1 id=\"s\xC3\xA9rie\">TWO</h1><p id=\"x%41\">LITERAL</p>"
                                       "<p id=\"xA\">XDECODED</p><p id=\"yA\">YDECODED</p>"));
    folder.Write("toc.ncx",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
                 "version=\"2005-1\"><navMap><navPoint id=\"n\" playOrder=\"1\"><navLabel><text>Two</text>"
                 "</navLabel><content src=\"two.xhtml#s%C3%A9rie\"/></navPoint></navMap></ncx>");
    Package package;
    package.manifest = Item("one", "one.xhtml", "application/xhtml+xml") +
                       Item("two", "two.xhtml", "application/xhtml+xml") +
                       Item("ncx", "toc.ncx", "application/x-dtbncx+xml");
    package.spine = Ref("one") + Ref("two");
    package.spineAttributes = " toc=\"ncx\"";
    package.guide = Guide("text", "one.xhtml#caf%C3%A9", "Begin");
    ReadBook book;
    const auto run = Build(folder, package, book);
    // The code is compared exactly here: the build must end with warnings but without an error.
    ASSERT_EQ(run.exitCode, 1) << run.output;  // no cover
    // Only "z%41" finds no id, and its warning shows it as written.
    EXPECT_EQ(CountOf(run.output, "Hyperlink not resolved"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "two.xhtml#z%41\n"), 1u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;
    ASSERT_TRUE(book.problem.empty()) << book.problem;

    const std::string& text = book.text;
    // The text of the element at a position.
    const auto textAt = [&text](uint64_t position) {
        // A position past the end gives a marker text, so a wrong link shows up as a readable
        // difference in the list and not as an exception from substr.
        if (position >= text.size()) return std::string("(outside)");
        const size_t tagEnd = text.find('>', size_t(position));
        // The text between the end of the tag and the next "<" identifies the element: a position
        // at "<h1 >TWO</h1>" gives "TWO". If no "<" follows, the count becomes very large and
        // substr takes the rest of the text.
        return tagEnd == std::string::npos ? std::string() : text.substr(tagEnd + 1, text.find('<', tagEnd) - tagEnd - 1);
    };
    // Collects one name per stored position, in the order of the text. Comparing names keeps the
    // test independent of the exact offsets, which move with any change to the markup.
    std::vector<std::string> targets;
    for (const std::string& value : book.FileposValues()) {
        // A resolved position consists of digits. Other content means the link was never bound,
        // and it must not reach std::stoull, which would throw.
        const bool bound = value.find_first_not_of("0123456789") == std::string::npos;
        targets.push_back(bound ? textAt(std::stoull(value)) : "(unbound)");
    }
    // The guide's reference first, then the links.
    EXPECT_EQ(targets, (std::vector<std::string>{"CAFE", "TWO", "LITERAL", "CAFE", "YDECODED", "(unbound)"})) << text;

    const booktest::ExthEntry* start = book.zero.Find(116);
    ASSERT_NE(start, nullptr) << run.output;
    ASSERT_EQ(start->data.size(), 4u);
    // The start reference goes through the same decoding as the links, so its escaped fragment
    // must lead to the paragraph whose id holds the accented letter.
    EXPECT_EQ(textAt(booktest::Be32(start->data, 0)), "CAFE");

    // Record 0 holds the number of the first record of the table of contents at offset 244, and
    // the index is read from there.
    const bookdbtest::ReadIndex toc =
        bookdbtest::ReadIndexRecords(book.file.records, booktest::Be32(book.file.records.at(0), 244));
    ASSERT_EQ(toc.error, "");
    const auto entries = toc.AllEntries();
    ASSERT_EQ(entries.size(), 1u);
    // Confirms that the entry has tag 1 exactly once before at() is used on it; its value is the
    // text position the entry leads to.
    ASSERT_EQ(entries[0].tags.count(1), 1u);
    EXPECT_EQ(textAt(entries[0].tags.at(1).at(0)), "TWO");
}

// Packages made by some tools list one document several times, as items
// whose hrefs carry fragments ("one.xhtml#s2"): the items name the file
// without its fragment, and the document's text goes into the book once.
TEST(OpfBook, ItemsNamingOneDocumentWithFragmentsAddItOnce) {
    // Two documents are listed by four items. "two.xhtml#" covers the fragment that is empty,
    // which must be cut off just like "#s2".
    BookFolder folder;
    folder.Write("one.xhtml", Document("<h1 id=\"s1\">ONE</h1><h2 id=\"s2\">PART</h2>"));
    folder.Write("two.xhtml", Document("<p><a href=\"one.xhtml#s2\">TWO</a></p>"));
    Package package;
    package.manifest = Item("one", "one.xhtml", "application/xhtml+xml") +
                       Item("one-s2", "one.xhtml#s2", "application/xhtml+xml") +
                       Item("two", "two.xhtml", "application/xhtml+xml") +
                       Item("two-again", "two.xhtml#", "application/xhtml+xml");
    package.spine = Ref("one") + Ref("one-s2") + Ref("two") + Ref("two-again");
    ReadBook book;
    const auto run = Build(folder, package, book);
    ASSERT_LE(run.exitCode, 1) << run.output;
    // The repeated items must be skipped without an error, since the files named with their
    // fragments do not exist under those names.
    EXPECT_EQ(run.output.find("Error("), std::string::npos) << run.output;
    EXPECT_EQ(CountOf(book.text, "ONE"), 1u) << book.text;
    EXPECT_EQ(CountOf(book.text, "PART"), 1u) << book.text;
    EXPECT_EQ(CountOf(book.text, "TWO"), 1u) << book.text;
    // Each document keeps the place of its first mention in the spine.
    EXPECT_LT(book.text.find("ONE"), book.text.find("TWO"));
    EXPECT_TRUE(folder.Leftovers().empty());
}

// XML lets a quoted value hold ">": ids such as "image>1-svg" (one tool
// names its items so) and titles such as "a > b" are whole values, and the
// book's markup writes the sign as a reference.
TEST(OpfBook, ValuesHoldingAGreaterThanSignStayWhole) {
    // The sign appears in four places: item ids, the itemrefs that name them, a title, and a link
    // with the id it targets. Cutting a value at ">" in the package would lose a document, and
    // cutting it in the markup would lose the link.
    BookFolder folder;
    folder.Write("one.xhtml", Document("<p title=\"a > b\">ONE <a href=\"two.xhtml#t>1\">next</a></p>"));
    folder.Write("two.xhtml", Document("<p id=\"t>1\">TWO</p>"));
    Package package;
    package.manifest = Item("image>1-svg", "one.xhtml", "application/xhtml+xml") +
                       Item("image>2-svg", "two.xhtml", "application/xhtml+xml");
    package.spine = Ref("image>1-svg") + Ref("image>2-svg");
    ReadBook book;
    const auto run = Build(folder, package, book);
    ASSERT_LE(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find("Error("), std::string::npos) << run.output;
    // The fragment "t>1" and the id must still be equal after both were parsed, otherwise the link
    // would draw this warning.
    EXPECT_EQ(run.output.find("Hyperlink not resolved"), std::string::npos) << run.output;
    EXPECT_NE(book.text.find("title=\"a &gt; b\">ONE"), std::string::npos) << book.text;
    EXPECT_LT(book.text.find("ONE"), book.text.find("TWO"));
}

TEST(OpfBook, TheCoverComesFromMetaThenEmbeddedCoverThenTheCoverImageThenTheGuide) {
    // One row for each step of the ranking. When a row sets several flags, the expected file is
    // the one with the highest rank, so the lower candidates are present and must lose.
    struct Case {
        const char* name;
        bool meta, embedded;
        bool property;  // a manifest item with the "cover-image" property
        std::vector<std::pair<std::string, size_t>> guideImages;  // file, size
        const char* expected;
    };
    const Case cases[] = {
        {"meta wins", true, true, true, {{"g.jpg", 10}}, "m.jpg"},
        {"embedded over the guide", false, true, false, {{"g.jpg", 10}}, "e.jpg"},
        {"embedded over the property", false, true, true, {}, "e.jpg"},
        {"the property over the guide", false, false, true, {{"g.jpg", 10}}, "p.jpg"},
        {"a JPEG over a larger PNG", false, false, false, {{"big.png", 500}, {"small.jpg", 10}}, "small.jpg"},
        {"the larger PNG", false, false, false, {{"a.png", 10}, {"b.png", 500}}, "b.png"},
        {"the larger JPEG", false, false, false, {{"a.jpg", 10}, {"b.jpg", 500}, {"c.png", 900}}, "b.jpg"},
        {"an empty file is no candidate", false, false, false, {{"empty.jpg", 0}, {"c.png", 9}}, "c.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>x</p>"));
        Package package;
        package.manifest = Item("a", "a.xhtml", "application/xhtml+xml");
        package.spine = Ref("a");
        if (c.meta) {
            // The content is not an image, so whichever file is chosen gets rejected as a cover.
            // The warning about it names the file, and that is how the test learns the choice.
            folder.Write("m.jpg", "jpeg");
            package.manifest += Item("coverimg", "m.jpg", "image/jpeg");
            package.meta = "<meta name=\"cover\" content=\"coverimg\"/>";
        }
        if (c.property) {
            // Among other properties, in capitals, after an item without.
            folder.Write("p.jpg", "jpeg");
            // This image item comes before the right one in the manifest and has no properties, so
            // picking the first image would give q.jpg and fail.
            folder.Write("q.jpg", "jpeg");
            package.manifest += Item("plain", "q.jpg", "image/jpeg") +
                                Item("prop", "p.jpg", "image/jpeg", " properties=\"svg COVER-IMAGE\"");
        }
        if (c.embedded) {
            folder.Write("e.jpg", "jpeg");
            package.x = "<EmbeddedCover>e.jpg</EmbeddedCover>";
        }
        // The types are dealt out in turn, so the rows also show that each of the three counts as
        // a cover reference. In "the larger JPEG" the reference of type "cover" is c.png, the
        // largest file, and it still loses to a JPEG.
        const char* types[] = {"other.ms-coverimage-standard", "other.ms-thumbimage", "cover"};
        size_t n = 0;
        for (const auto& [file, size] : c.guideImages) {
            // The size in the row becomes the number of bytes in the file, which the ranking
            // compares; 0 writes an empty file.
            folder.Write(file, std::string(size, 'x'));
            package.guide += Guide(types[n++ % 3], file);
        }
        ReadBook book;
        const auto run = Build(folder, package, book);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // Exactly one warning: after the chosen file is rejected, the build does not try the next
        // candidate.
        EXPECT_EQ(CountOf(run.output, kCoverInvalid), 1u) << run.output;
        EXPECT_NE(run.output.find(std::string(kCoverInvalid) + "   " + folder.Book(c.expected) + "\n"),
                  std::string::npos)
            << run.output;
    }
}

TEST(OpfBook, TheLanguageIsRecognisedOrTheBuildStops) {
    // A row with an error expects exit code 2 and the locale 0, since no book exists to read a
    // language from. A row without one expects a book.
    struct Case {
        std::string language;  // the dc-metadata's language element(s)
        int exitCode;
        uint16_t expected;  // 0: no book
        bool warns;
        const char* error;
    };
    const Case cases[] = {
        {"<dc:language>en-US</dc:language>", 1, Locale(u"en-us"), false, nullptr},
        {"<dc:language>EN</dc:language>", 1, Locale(u"en"), false, nullptr},
        {"<dc:language>de-XX</dc:language>", 1, Locale(u"de"), true, nullptr},
        {"<dc:language>xx</dc:language>", 2, 0, false, "Error(rovaze): Language not recognized in metadata."},
        {"", 2, 0, false, "Error(rovaze): Language not specified in metadata."},
        // An id names the element; its text gives the language.
        {"<dc:language id=\"lang\">fr</dc:language>", 1, Locale(u"fr"), false, nullptr},
        {"<dc:language id=\"pub-lang\">fr</dc:language>", 1, Locale(u"fr"), false, nullptr},
        // An id that is a known tag is still used.
        {"<dc:language id=\"de\">fr</dc:language>", 1, Locale(u"de"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>x</p>"));
        // These bytes are no image, so the cover draws a warning and each built row ends with 1,
        // whether or not the language warns as well.
        folder.Write("cover.jpg", "jpeg");
        Package package;
        package.dc = "<dc:title>T</dc:title>" + c.language;
        package.x = "<EmbeddedCover>cover.jpg</EmbeddedCover>";
        package.manifest = Item("a", "a.xhtml", "application/xhtml+xml");
        package.spine = Ref("a");
        ReadBook book;
        const auto run = Build(folder, package, book);
        // Checked for the failing rows too. "de-XX" falls back to "de" with this warning, while
        // "xx" has nothing to fall back to and must give the error alone.
        EXPECT_EQ(CountOf(run.output, kLanguageWarning), c.warns ? 1u : 0u) << run.output;
        if (c.error) {
            ExpectNothingLeft(folder, run);
            EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("Parsing files"), std::string::npos) << "stops before any document";
            // No book was loaded, so the checks on its language below would read defaults.
            continue;
        }
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;  // the cover warns
        EXPECT_EQ(book.zero.language, c.expected) << run.output;
    }
}

// The audio book's start script, with and without folders kept.
TEST(OpfBook, AnAudioBookGetsAStartScript) {
    // The flatten text is pasted straight into the output element, so it is either empty or starts
    // with a blank.
    struct Case {
        const char* flatten;
        const char* expected;
    };
    // Each track gives "$eo=", its path, "|" and its title, joined by ";". The apostrophe of
    // "Jerry's" gets a backslash because the list stands inside a quoted script string, and "&"
    // stays a reference because the script stands inside an attribute. Flattening drops the
    // "audio/" folder.
    const Case cases[] = {
        {"", "audio.show('$eo=audio/track1.mp3|Track 1;$eo=audio/b.mp3|Tom &amp; Jerry\\'s')"},
        {" flatten-dynamic-dir=\"yes\"", "audio.show('$eo=track1.mp3|Track 1;$eo=b.mp3|Tom &amp; Jerry\\'s')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flatten);
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>x</p>"));
        folder.Write("audio/track1.mp3", std::string(100, 'a'));
        folder.Write("audio/b.mp3", std::string(100, 'b'));
        Package package;
        package.x = std::string("<output content-type=\"audio/mpeg\"") + c.flatten + "/>";
        package.manifest = Item("a", "a.xhtml", "application/xhtml+xml") +
                           Item("t1", "audio/track1.mp3", "audio/mpeg", " title=\"Track 1\"") +
                           Item("t2", "audio/b.mp3", "audio/mpeg", " title=\"Tom &amp; Jerry's\"");
        package.spine = Ref("a") + Ref("t1") + Ref("t2");
        ReadBook book;
        const auto run = Build(folder, package, book);
        ASSERT_LE(run.exitCode, 1) << run.output;
        EXPECT_EQ(book.zero.bookType, 4u);
        // Comparing the whole attribute, both quotes included, catches a script that is cut off or
        // has something added at its end.
        const std::string onclick = std::string("onclick=\"") + c.expected + "\"";
        EXPECT_NE(book.text.find(onclick), std::string::npos) << book.text.substr(0, 400);
        EXPECT_NE(book.text.find("type=\"start\""), std::string::npos);
    }
}

TEST(OpfBook, TheBodyStartComesFromTheFirstTextDocument) {
    // The same file is used in both rows, and only its media type differs. Declared as XHTML the
    // book gets a plain body tag; declared as an OEB document the file's own tag, with its class,
    // is taken over.
    struct Case {
        const char* type;
        const char* expected;
    };
    const Case cases[] = {
        {"application/xhtml+xml", "</head><body>"},
        {"text/x-oeb1-document", "</head><body class=\"own\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>FIRST</p>", "<body class=\"own\">"));
        Package package;
        package.manifest = Item("a", "a.xhtml", c.type);
        package.spine = Ref("a");
        ReadBook book;
        const auto run = Build(folder, package, book);
        ASSERT_LE(run.exitCode, 1) << run.output;
        EXPECT_NE(book.text.find(c.expected), std::string::npos) << book.text.substr(0, 300);
        // The search text has no ">", so it counts both spellings. A document's own tag left in
        // the text beside the book's would make it two.
        EXPECT_EQ(CountOf(book.text, "<body"), 1u) << book.text;
    }
}

TEST(OpfBook, MarkupDocumentsAreConvertedWhateverTheirExtension) {
    // Neither name has an extension that says HTML, so the media type of the item has to decide
    // how the file is read.
    BookFolder folder;
    folder.Write("a.xht", Document("<p>Plain &amp; simple</p>"));
    folder.Write("noextension", Document("<p>Second</p>"));
    Package package;
    package.manifest = Item("a", "a.xht", "application/xhtml+xml") + Item("b", "noextension", "text/html");
    package.spine = Ref("a") + Ref("b");
    ReadBook book;
    const auto run = Build(folder, package, book);
    ASSERT_LE(run.exitCode, 1) << run.output;
    EXPECT_NE(book.text.find("<p>Second"), std::string::npos) << book.text;
    // A document taken for plain text would show its tags escaped like this, and the XML
    // declaration checked next would be in the book as well.
    EXPECT_EQ(book.text.find("&lt;p"), std::string::npos) << book.text;
    EXPECT_EQ(book.text.find("<?xml"), std::string::npos) << book.text;
}

TEST(OpfBook, ImagesBecomePagesAndResourcesBecomeRecords) {
    // Three kinds of item: an image in the spine, an audio file named just in the manifest, and
    // "gone.mp3", which is listed but never written to the folder.
    BookFolder folder;
    folder.Write("a.xhtml", Document("<p>x</p>"));
    folder.Write("plate.png", std::string(64, 'p'));
    folder.Write("song.mp3", std::string(300, 's'));
    Package package;
    package.manifest = Item("a", "a.xhtml", "application/xhtml+xml") + Item("p", "plate.png", "image/png") +
                       Item("s", "song.mp3", "audio/mpeg") + Item("gone", "gone.mp3", "audio/mpeg");
    package.spine = Ref("a") + Ref("p");
    ReadBook book;
    const auto run = Build(folder, package, book);
    ASSERT_EQ(run.exitCode, 1) << run.output;
    // The image page: centred, its source a record index.
    EXPECT_NE(book.text.find("<p align=\"center\"><img recindex=\""), std::string::npos) << book.text;
    // A missing resource warns and the build goes on.
    EXPECT_EQ(CountOf(run.output, "Warning(rovaze): media file not found"), 1u) << run.output;
    // The audio file's bytes are in a record of the book.
    bool found = false;
    for (const auto& record : book.file.records) {
        const std::string bytes(record.begin(), record.end());
        // The run of 300 bytes is searched for within one record at a time, so the audio data must
        // be stored unchanged and in one piece.
        if (bytes.find(std::string(300, 's')) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
}

// The source archive of a package holds each file once, and every relative
// reference in its documents and sheets leads to a file of the archive:
// pages that share a sheet once stored one copy of it per page, and a link
// to a page stored a second, unrewritten copy of that page beside it.
TEST(OpfBook, TheSourceArchiveHoldsEachFileOnceAndItsLinksLeadIntoIt) {
    // The sheet names its picture with "../" because it lies in style/. In the archive both files
    // move to other folders, so the url must be rewritten along with the links of the pages.
    BookFolder folder;
    folder.Write("style/book.css", "body { background: url(../pic.png) }\np { margin: 0 }\n");
    folder.Write("pic.png", std::string(64, 'p'));
    const std::string head = "<link rel=\"stylesheet\" type=\"text/css\" href=\"style/book.css\"/>";
    // The loop variable is a std::string made from each literal, which is what lets the code below
    // join it with "+".
    for (const std::string page : {"a", "b", "c"}) {
        std::string body = "<h1 id=\"h" + page + "\">" + page + "</h1><p><img src=\"pic.png\" alt=\"\"/>";
        // Each page links to all three pages, itself included, so a link can name a page that was
        // stored earlier, one that comes later, or the one being stored.
        for (const std::string to : {"a", "b", "c"}) body += " <a href=\"" + to + ".xhtml#h" + to + "\">" + to + "</a>";
        std::string document = Document(body + "</p>");
        // Replacing zero characters inserts the link in front of the end tag.
        document.replace(document.find("</head>"), 0, head);
        folder.Write(page + ".xhtml", document);
    }
    Package package;
    package.manifest = Item("a", "a.xhtml", "application/xhtml+xml") + Item("b", "b.xhtml", "application/xhtml+xml") +
                       Item("c", "c.xhtml", "application/xhtml+xml") + Item("s", "style/book.css", "text/css") +
                       Item("p", "pic.png", "image/png");
    package.spine = Ref("a") + Ref("b") + Ref("c");
    ReadBook book;
    const auto run = Build(folder, package, book);
    ASSERT_LE(run.exitCode, 1) << run.output;
    const std::string archive = book.SourcesArchive();
    ASSERT_FALSE(archive.empty()) << "no SRCS record";
    // The archive is held in memory, but ReadZip takes a path, so it is written next to the book
    // first.
    testing_support::WriteFile(folder.Book("sources.zip"), archive);
    const std::map<std::string, std::string> entries = testing_support::ReadZip(folder.Book("sources.zip"));

    std::set<std::string> names;
    for (const auto& [name, bytes] : entries) names.insert(name);
    // The package stays at the top and the files are sorted into folders by kind. Comparing the
    // whole set means that a second copy of a sheet or page under another name fails the test.
    EXPECT_EQ(names, (std::set<std::string>{"book.opf", "css/book.css", "image/pic.png", "misc/a.xhtml",
                                             "misc/b.xhtml", "misc/c.xhtml"}));
    // The first group takes an href or src up to its quote or "#", so "b.xhtml#hb" gives
    // "b.xhtml"; a bare fragment does not match at all. The second group takes what stands inside
    // url().
    const std::regex reference("(?:href|src)=\"([^\"#]+)|url\\(([^)]+)\\)");
    // Counting the references keeps the loop from passing with nothing to check. The sum below is
    // 5 + 1 + 15 = 21, so a reference that was dropped while rewriting is noticed as well.
    int followed = 0;
    for (const auto& [name, bytes] : entries) {
        const std::filesystem::path folderOfEntry = std::filesystem::path(name).parent_path();
        for (std::sregex_iterator m(bytes.begin(), bytes.end(), reference), end; m != end; ++m) {
            const std::string target = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
            if (target.find(':') != std::string::npos) continue;  // a namespace
            // References count from the folder of the entry that holds them: "../image/pic.png" in
            // css/book.css becomes "image/pic.png". The path is normalised as text alone, without
            // touching the disk, and written with forward slashes like the entry names.
            const std::string resolved = (folderOfEntry / target).lexically_normal().generic_string();
            EXPECT_EQ(entries.count(resolved), 1u) << name << " names " << target;
            ++followed;
        }
    }
    // The package's items, the sheet's picture, and per page its sheet, its
    // picture and three links.
    EXPECT_EQ(followed, 5 + 1 + 3 * 5);
}

TEST(OpfBook, OnlyDepsBuildsNoBook) {
    BookFolder folder;
    folder.Write("a.xhtml", Document("<p>x</p>"));
    Package package;
    package.manifest = Item("a", "a.xhtml", "application/xhtml+xml");
    package.spine = Ref("a");
    ReadBook book;
    const auto run = Build(folder, package, book, {"-onlydeps"});
    // The code is 0 although the package has no cover, which draws a warning in a full build.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(folder.Exists("book.ruxa"));
    EXPECT_TRUE(folder.Leftovers().empty());
}

// Every way the build stops leaves nothing behind.
TEST(OpfBook, StopsLeaveNoFiles) {
    // A null message means that the row checks just the exit code and the empty folder.
    struct Case {
        const char* name;
        std::string manifest;
        std::string spine;
        const char* message;
    };
    const Case cases[] = {
        {"a spine document that cannot be read", Item("a", "a.xhtml", "application/xhtml+xml") +
                                                     Item("m", "missing.xhtml", "application/xhtml+xml"),
         Ref("a") + Ref("m"), nullptr},
        {"an ASP page", Item("a", "a.xhtml", "application/xhtml+xml") + Item("p", "page.asp", "text/asp"),
         Ref("a"), "Error(aspparser): ASP first line should be like"},
        {"a medical table that cannot be read",
         Item("a", "a.xhtml", "application/xhtml+xml") +
             Item("d", "defs.xml", "text/xml", " type=\"zel-special-medicinteract-definitions\"") +
             Item("i", "missing.xml", "text/xml", " type=\"zel-special-medicinteract-interactions\""),
         Ref("a"), "Error(rovaze/medic_interact): Failed to build the medical interactions database. Aborting."},
        {"a build step", Item("a", "a.xhtml", "application/xhtml+xml"), Ref("a"), nullptr},
        // A spine "text/" file without a body names itself.
        {"a spine file without a body",
         Item("a", "a.xhtml", "application/xhtml+xml") + Item("s", "style.css", "text/css"), Ref("a") + Ref("s"),
         "Error(htmlparser): No BODY tag found in content file.\n      in file: "},
        // With folders kept, the start script of an audio book names files
        // relative to the package; one outside it stops the build.
        {"an audio file outside the package",
         Item("a", "a.xhtml", "application/xhtml+xml") + Item("t", "../outside.mp3", "audio/mpeg"),
         Ref("a") + Ref("t"), "Warning(rovaze): File outside of the OPF directory in file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFolder folder;
        // The same files are written for each row; the manifest and spine decide which of them the
        // build meets. Names such as "missing.xhtml" and "missing.xml" are left unwritten on
        // purpose.
        folder.Write("a.xhtml", Document("<p>x</p>"));
        folder.Write("page.asp", "<% x %>");
        folder.Write("defs.xml", "<table><id_Specialite><Name>n</Name></id_Specialite></table>");
        folder.Write("inter.xml", "<table><interaction><class1>a</class1></interaction></table>");
        // Lands one level above the package's folder, which makes the last row's file readable and
        // still outside the package.
        folder.Write("../outside.mp3", std::string(100, 'o'));
        folder.Write("style.css", "p { color: red }");
        Package package;
        package.x = "<output content-type=\"audio/mpeg\"/>";
        package.manifest = c.manifest;
        package.spine = c.spine;
        std::string text = package.Text();
        // The extra item goes into the finished text, just before the manifest ends. It is not in
        // the spine, so being listed with a plugin-id must be enough to stop the build.
        if (std::string(c.name) == "a build step") {
            text.replace(text.find("</manifest>"), 0,
                         "<item id=\"gen\" href=\"gen.xhtml\" media-type=\"text/html\" plugin-id=\"apply-xsl\"/>");
        }
        folder.Write("book.opf", text);
        // Runs the program directly, because Build would write the package again from its fields
        // and lose the inserted item.
        const auto run = RunIn(folder, {"book.opf"});
        ExpectNothingLeft(folder, run);
        if (c.message) {
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        }
        // The message in the table ends at "in file: ", as the path differs from run to run. The
        // file's name is therefore checked on its own, with the line end after it.
        if (std::string(c.name) == "a spine file without a body") {
            EXPECT_NE(run.output.find("style.css\n"), std::string::npos) << run.output;
        }
    }
}

// A byte of another code page in a file read as UTF-8 would take the markup
// after it along (the title its end tag and the language after it): the
// file is named and the build stops.
TEST(OpfBook, APackageOrTableOfContentsThatIsNotUtf8StopsTheBuild) {
    // The byte E9 is an accented e in Windows-1252, but in UTF-8 it announces a sequence of three
    // bytes, so a lenient reader would swallow the "</" after it.
    const std::string ncx =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
        "version=\"2005-1\"><navMap><navPoint id=\"n\" playOrder=\"1\"><navLabel><text>Caf\xE9</text>"
        "</navLabel><content src=\"a.xhtml\"/></navPoint></navMap></ncx>";
    for (const char* file : {"book.opf", "toc.ncx"}) {
        SCOPED_TRACE(file);
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>x</p>"));
        Package package;
        // One file is spoiled per round. The package keeps its valid default title when the table
        // of contents is the one under test.
        if (std::string(file) == "book.opf") package.dc = "<dc:title>Caf\xE9</dc:title><dc:language>en</dc:language>";
        package.manifest = Item("a", "a.xhtml", "application/xhtml+xml") +
                           Item("ncx", "toc.ncx", "application/x-dtbncx+xml");
        package.spine = Ref("a");
        package.spineAttributes = " toc=\"ncx\"";
        // In the package round this file is empty, so the bad byte can come from book.opf alone.
        folder.Write("toc.ncx", std::string(file) == "toc.ncx" ? ncx : std::string());
        ReadBook book;
        const auto run = Build(folder, package, book);
        ExpectNothingLeft(folder, run);
        // The full path is part of the expected text, so blaming the other file would fail.
        EXPECT_NE(run.output.find(std::string("Error(rovaze): Source file is not valid UTF8.\n      in file: ") +
                                  folder.Book(file)),
                  std::string::npos)
            << run.output;
        // This error would mean that the package was read on past the bad byte and that its
        // language element was lost with the title.
        EXPECT_EQ(run.output.find("Language not specified"), std::string::npos) << run.output;
    }
}

// A package naming both drug tables: the book carries the three drug
// indexes, found through record 0, with the links between them.
TEST(OpfBook, DrugTablesBecomeTheBooksDrugIndexes) {
    // Both encodings are built because the index keys are stored in the book's code page, and one
    // of the texts holds a letter that differs between them.
    for (const bool western : {false, true}) {
        SCOPED_TRACE(western ? "1252" : "utf-8");
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>x</p>"));
        // The second drug spells its elements in other capitals and must be read like the first.
        folder.Write("defs.xml",
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?><drugs>"
                     "<id_Specialite><Name>Aspirin</Name><ClassName>NSAID</ClassName>"
                     "<ClassName>Antiplatelet</ClassName></id_Specialite>"
                     "<ID_SPECIALITE><NAME>Warfarin</NAME><classname>Anticoagulant</classname></ID_SPECIALITE>"
                     "</drugs>");
        // The first interaction has markup and an accented letter in its description; the second
        // has no description and names a class that no drug defines.
        folder.Write("inter.xml",
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?><table>"
                     "<interaction><class1>Anticoagulant</class1><class2>NSAID</class2>"
                     "<desc>Bleeding <b>risk</b> \xC3\xA9.</desc></interaction>"
                     "<interaction><class1>Antiplatelet</class1><class2>Opioid</class2></interaction>"
                     "</table>");
        Package package;
        package.manifest = Item("a", "a.xhtml", "application/xhtml+xml") +
                           Item("d", "defs.xml", "text/xml", " type=\"zel-special-medicinteract-definitions\"") +
                           Item("i", "inter.xml", "text/xml", " type=\"zel-special-medicinteract-interactions\"");
        package.spine = Ref("a");
        ReadBook book;
        std::vector<std::string> options = {"-verbose"};
        if (western) options.push_back("-western");
        const auto run = Build(folder, package, book, options);
        // "Opioid" was never defined: warning 125, and the book is built.
        ASSERT_EQ(run.exitCode, 1) << run.output;
        // "Opioid" is the one undefined class, so the warning appears once. The class is then
        // added, and it has an entry in the class index checked below.
        EXPECT_EQ(CountOf(run.output, "Warning(rovaze/medic_interact): Added a class definition"), 1u) << run.output;
        EXPECT_NE(run.output.find("Medical interactions database built successfully."), std::string::npos)
            << run.output;
        EXPECT_TRUE(folder.Leftovers().empty());
        ASSERT_TRUE(book.problem.empty()) << book.problem;

        const auto& records = book.file.records;
        // Record 0 holds the first record number of each index, at offsets 56, 60 and 64, for
        // drugs, classes and texts in that order.
        const uint32_t definitionsRecord = booktest::Be32(records[0], 56);
        const uint32_t interactionsRecord = booktest::Be32(records[0], 60);
        const uint32_t medicalRecord = booktest::Be32(records[0], 64);
        const bookdbtest::ReadIndex definitions = bookdbtest::ReadIndexRecords(records, definitionsRecord);
        const bookdbtest::ReadIndex interactions = bookdbtest::ReadIndexRecords(records, interactionsRecord);
        const bookdbtest::ReadIndex medical = bookdbtest::ReadIndexRecords(records, medicalRecord);
        // Joining the three errors tests them together: the result is empty only if each index
        // could be read.
        ASSERT_EQ(definitions.error + interactions.error + medical.error, "");
        EXPECT_EQ(medical.type, 3u);

        // Turns the key bytes into strings without converting them, so the expected values must be
        // in the book's own code page.
        auto keys = [](const std::vector<bookdbtest::ReadEntry>& entries) {
            std::vector<std::string> out;
            for (const auto& e : entries) out.emplace_back(e.key.begin(), e.key.end());
            return out;
        };
        const auto drugs = definitions.AllEntries();
        const auto classes = interactions.AllEntries();
        const auto texts = medical.AllEntries();
        ASSERT_EQ(keys(drugs), (std::vector<std::string>{"Aspirin", "Warfarin"}));
        // Byte order: the classes of a table of its own.
        ASSERT_EQ(keys(classes), (std::vector<std::string>{"Anticoagulant", "Antiplatelet", "NSAID", "Opioid"}));
        // The same letter is one byte in 1252 and two in UTF-8.
        const std::string e = western ? "\xE9" : "\xC3\xA9";
        // The description loses its tags and keeps their text. The interaction without one gives
        // an empty key, which sorts first and becomes entry 0.
        ASSERT_EQ(keys(texts), (std::vector<std::string>{"", "Bleeding risk " + e + "."}));
        // Tag 40 lists a drug's classes as positions in the class index: NSAID is 2 and
        // Antiplatelet is 1. They stand in the order of the drug table, not sorted.
        EXPECT_EQ(drugs[0].tags.at(40), (std::vector<uint32_t>{2, 1}));
        EXPECT_EQ(drugs[1].tags.at(40), std::vector<uint32_t>{0});
        // Tag 23 gives the other class of an interaction and tag 37 the entry of its text.
        // Anticoagulant thus points to NSAID (2) with text 1, and Antiplatelet to Opioid (3) with
        // the empty text 0.
        EXPECT_EQ(classes[0].tags.at(23), std::vector<uint32_t>{2});
        EXPECT_EQ(classes[0].tags.at(37), std::vector<uint32_t>{1});
        EXPECT_EQ(classes[1].tags.at(23), std::vector<uint32_t>{3});
        EXPECT_EQ(classes[1].tags.at(37), std::vector<uint32_t>{0});
        // The link is stored with the first class of an interaction. NSAID appears only as a
        // second class, so it carries none.
        EXPECT_EQ(classes[2].tags.count(23), 0u);
    }
}

}  // namespace

namespace {

// The driver that an unpacked container uses reads only inside its root:
// a document outside it stops the build, a resource outside it is left out.
TEST(OpfBook, ReadsStayInsideTheInputRoot) {
    // The two rows differ in what confinement does: a document outside the root ends the build
    // with 2, while a resource is skipped and the book is still made, with result 1.
    struct Case {
        const char* name;
        std::string manifest, spine;
        int within;  // the result with the root; without it the book builds
    };
    const Case cases[] = {
        {"a document outside",
         Item("a", "a.xhtml", "application/xhtml+xml") + Item("s", "../secret.xhtml", "application/xhtml+xml"),
         Ref("a") + Ref("s"), 2},
        {"a resource outside", Item("a", "a.xhtml", "application/xhtml+xml") + Item("m", "../x.mp3", "audio/mpeg"),
         Ref("a"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFolder folder;
        folder.Write("a.xhtml", Document("<p>inside</p>"));
        // Both outside files really exist one level above the root, so a refusal cannot be
        // mistaken for a file that was not found.
        folder.Write("../secret.xhtml", Document("<p>SECRET</p>"));
        folder.Write("../x.mp3", std::string(200, 'X'));
        Package package;
        package.manifest = c.manifest;
        package.spine = c.spine;
        folder.Write("book.opf", package.Text());
        const core::String input(folder.Book("book.opf").c_str(), core::kCodePageUtf8);
        const core::String output(folder.Book("book.ruxa").c_str(), core::kCodePageUtf8);
        const core::String root(folder.Book().c_str(), core::kCodePageUtf8);
        // The library is called directly here, because the choice between the two functions is
        // what is being tested.
        for (const bool confined : {true, false}) {
            bookdb::BuildContext context(input);
            context.SetEnabled(false);
            // Apart from the root both calls get the same arguments, so any difference in the
            // result comes from the confinement.
            const int32_t result =
                confined ? convert::BuildFromOpfWithin(root, input, output, context, 1, 0, false, false, false, true,
                                                       false, false, false)
                         : convert::BuildFromOpf(input, output, context, 1, 0, false, false, false, true, false,
                                                 false, false);
            ReadBook book;
            if (folder.Exists("book.ruxa")) {
                EXPECT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;
                // Removed after loading, so that a confined build's book cannot be read again as
                // the result of the second round.
                std::filesystem::remove(folder.Book("book.ruxa"));
            }
            // Stays empty when the build made no book, and the checks for the outside content then
            // hold as they should. The audio bytes are searched in the raw records, the document's
            // marker in the decoded text.
            std::string all;
            for (const auto& record : book.file.records) all.append(record.begin(), record.end());
            if (confined) {
                EXPECT_EQ(result, c.within);
                EXPECT_EQ(book.text.find("SECRET"), std::string::npos);
                EXPECT_EQ(all.find(std::string(200, 'X')), std::string::npos);
            } else {
                EXPECT_LE(result, 1);
                // The control round: without the root the outside content does reach the book, so
                // the checks above are not passing for lack of input. Each row has just one of the
                // two markers, hence the "or".
                EXPECT_TRUE(book.text.find("SECRET") != std::string::npos ||
                            all.find(std::string(200, 'X')) != std::string::npos);
            }
        }
    }
}

}  // namespace
