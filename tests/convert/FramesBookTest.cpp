// Books with frames and sections, built by the program and read back: the
// frame texts behind the main text, the section records, the break entries
// of non-crossable sections and the builds that must fail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BookOutput.h"
#include "support/RunProgram.h"

namespace {

using booktest::Be16;
using booktest::Be32;
using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

// Runs the quirepress program on small HTML pages and checks its exit code, its messages and the
// bytes of the book it leaves. Each case writes its pages into a BookFolder of its own, hands that
// folder and the arguments to RunQuirepress, and loads the result into a ReadBook where a book is
// expected. Loading is asserted, because the checks after it index into the records. Two helpers
// decode what is still packed in those records: CompactLeaves walks a layout tree, and
// BreakEntries collects break positions across the text records. In these tests exit code 1 goes
// with a book built with warnings, 2 with no book.
testing_support::ProgramRun RunQuirepress(const BookFolder& folder, const std::vector<std::string>& arguments) {
    return testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), arguments);
}

const char kFailed[] = "Info(rovaze): RUXA File could not be generated because of errors!\n";

// The leaves of a compact FCIS tree at `at`, in order. A node with
// children is its child count and word count (16 bits each), a leaf one
// word naming its section; section numbers stay below 65536, so a word
// with a high half is a node.
bool CompactLeaves(const std::vector<uint8_t>& r, size_t& at, std::vector<uint32_t>& leaves) {
    // Four bytes must remain for the node's header, so a cut-off tree answers false instead of
    // being read past its end. Leaves found before that point stay in the vector, which therefore
    // counts only when the answer is true.
    if (at + 4 > r.size()) return false;
    // The child count alone steers the walk; the word count beside it is stepped over unread.
    const uint32_t count = Be16(r, at);
    at += 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 4 > r.size()) return false;
        const uint32_t word = Be32(r, at);
        // For example, 0x00000002 is a leaf for section 2, while 0x00020003 opens a node with two
        // children.
        if (word >> 16 != 0) {
            // The position is not moved on before the call, because the word just read is the
            // child's own header and the call reads it again. Being a reference, it comes back
            // pointing behind the whole subtree, where the next sibling starts.
            if (!CompactLeaves(r, at, leaves)) return false;
        } else {
            leaves.push_back(word);
            at += 4;
        }
    }
    return true;
}

TEST(FramesBook, FrameTextsFollowTheMainTextAndFillTheSectionTables) {
    BookFolder folder;
    folder.Write("foot.html", "<html><body><p id=\"fine\">Fine print</p></body></html>");
    folder.Write("book.html",
                 "<html><head><title>Frames</title></head><body>\n"
                 "<zel:slave-frame name=\"masthead\" display=\"top\" topmargin=\"2\" leftmargin=\"1em\">"
                 "<p>Masthead <a href=\"#intro\">intro</a></p></zel:slave-frame>\n"
                 "<zel:slave-frame name=\"foot\" display=\"bottom\" src=\"foot.html\"/>\n"
                 "<p>Main text, see the <a href=\"foot.html#fine\">fine print</a>.</p>\n"
                 "<zel:slave-frame name=\"foot\" display=\"bottom\" src=\"foot.html#again\"></zel:slave-frame>\n"
                 "<p id=\"intro\">Intro</p>\n"
                 "</body></html>\n");
    const auto run = RunQuirepress(folder, {"book.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;  // the book has no cover
    EXPECT_EQ(CountOf(run.output, "Error"), 0u) << run.output;
    EXPECT_EQ(CountOf(run.output, "Hyperlink not resolved"), 0u) << run.output;
    EXPECT_TRUE(folder.Leftovers().empty());

    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("book.ruxa"), true)) << book.problem;
    const std::string& text = book.text;
    // The header's text length covers the main text only; the frame texts lie behind it in the
    // same stream, so this is also where the first of them starts.
    const size_t mainEnd = book.zero.textLength;
    // The closing tags are 7 bytes each, 14 together, so the main text must end exactly with them.
    ASSERT_EQ(text.compare(mainEnd - 14, 14, "</body></html>"), 0) << text;
    const std::string main = text.substr(0, mainEnd);
    EXPECT_EQ(main.find("Masthead"), std::string::npos) << main;
    EXPECT_EQ(main.find("Fine print"), std::string::npos) << main;
    EXPECT_EQ(main.find("slave-frame"), std::string::npos) << main;
    // The margins given on the frame element reappear on the body tag that opens the frame's text.
    const std::string inlineOpen = "<body topmargin=\"2\" leftmargin=\"1em\" ><p>Masthead";
    EXPECT_EQ(text.compare(mainEnd, inlineOpen.size(), inlineOpen), 0) << text.substr(mainEnd);
    // Two frames name foot.html, the second with a fragment added, yet both must share a single
    // text.
    EXPECT_EQ(CountOf(text, "Fine print"), 1u) << "one file, converted once";
    // The 7 is the length of "</body>", which makes this the first byte behind the inline frame's
    // text. The text of foot.html has to start right there, with no gap.
    const size_t inlineEnd = text.find("</body>", mainEnd) + 7;
    EXPECT_EQ(text.compare(inlineEnd, 6, "<body>"), 0) << text.substr(inlineEnd);
    EXPECT_EQ(text.substr(text.size() - 7), "</body>");

    // Both links are bound (in text order: the main text's, then the
    // frame's); the one into the frame file points behind the main text,
    // at the element in the frame's text.
    const std::vector<std::string> values = book.FileposValues();
    ASSERT_EQ(values.size(), 2u) << text;
    const size_t fine = std::stoul(values[0]);
    const size_t intro = std::stoul(values[1]);
    EXPECT_LT(intro, mainEnd);
    EXPECT_EQ(text.compare(intro, 2, "<p"), 0) << text.substr(intro, 20);
    EXPECT_GT(fine, inlineEnd);
    EXPECT_EQ(text.compare(fine, 2, "<p"), 0) << text.substr(fine, 20);
    EXPECT_EQ(text.find("Fine print", fine), fine + text.substr(fine).find("Fine print"));
    // The tag as written, with its id, is 13 bytes long, so a distance below 10 also shows that
    // the id was dropped from the text.
    EXPECT_LT(text.substr(fine).find("Fine print"), 10u);

    // FDST: the main text and one section per frame text.
    ASSERT_EQ(book.zero.sectionCount, 3u);
    ASSERT_LT(book.zero.fdst, book.file.records.size());
    const std::vector<uint8_t>& fdst = book.file.records[book.zero.fdst];
    // A header of 12 bytes comes first, then 8 bytes for each section: its start and its end.
    ASSERT_GE(fdst.size(), 12u + 3 * 8);
    EXPECT_EQ(std::string(fdst.begin(), fdst.begin() + 4), "FDST");
    EXPECT_EQ(Be32(fdst, 8), 3u);
    // Start and end pairs for the main text, the inline frame and the shared foot text. Each
    // section begins where the one before ends and the last ends with the text, so no byte is left
    // outside the table.
    const uint32_t expected[] = {0, uint32_t(mainEnd), uint32_t(mainEnd), uint32_t(inlineEnd), uint32_t(inlineEnd),
                                 uint32_t(text.size())};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Be32(fdst, 12 + 4 * i), expected[i]) << i;

    // FLIS holds the tree with the frames' names; the first FCIS snapshot
    // (the part) lays the texts out: masthead, the text, the two feet.
    ASSERT_GE(book.zero.flisCount, 1u);
    const std::vector<uint8_t>& flis = book.file.records.at(book.zero.flis);
    EXPECT_EQ(std::string(flis.begin(), flis.begin() + 4), "FLIS");
    const std::string flisBytes(flis.begin(), flis.end());
    EXPECT_NE(flisBytes.find("masthead"), std::string::npos);
    EXPECT_NE(flisBytes.find("foot"), std::string::npos);
    ASSERT_GE(book.zero.fcisCount, 1u);
    const std::vector<uint8_t>& fcis = book.file.records.at(book.zero.fcis);
    EXPECT_EQ(std::string(fcis.begin(), fcis.begin() + 4), "FCIS");
    ASSERT_GE(Be32(fcis, 12), 1u);
    // The entries follow 20 fixed bytes and one 32-bit word for each FCIS record, so with a single
    // record the first entry is at 24.
    const size_t firstEntry = 20 + 4 * book.zero.fcisCount;
    EXPECT_EQ(Be32(fcis, firstEntry), text.find("<body")) << "the part starts with the body";
    // Only the low half of the entry's second word is the tree's offset, counted from the start of
    // the record; the high half has to be masked off.
    size_t at = (Be32(fcis, firstEntry + 4) & 0xFFFF) + 4;  // past the FLIS reference
    std::vector<uint32_t> leaves;
    ASSERT_TRUE(CompactLeaves(fcis, at, leaves));
    // Section 1 is the masthead and 0 the main text. Section 2 appears twice because two frames
    // show the one foot text.
    EXPECT_EQ(leaves, (std::vector<uint32_t>{1, 0, 2, 2}));
}

TEST(FramesBook, BadFrameAttributesWarnAndTheBookIsBuilt) {
    BookFolder folder;
    folder.Write("warn.html",
                 "<html><head><title>W</title></head><body>\n"
                 "<zel:slave-frame display=\"middle\">a</zel:slave-frame>\n"
                 "<zel:slave-frame display=\"left\" breadth=\"0px\">b</zel:slave-frame>\n"
                 "<zel:slave-frame display=\"top\" scrolling=\"often\">c</zel:slave-frame>\n"
                 "<zel:slave-frame display=\"top\" user-selection=\"some\">d</zel:slave-frame>\n"
                 "<zel:slave-frame display=\"top\" device=\"watch\">e</zel:slave-frame>\n"
                 "<p>Text</p></body></html>");
    const auto run = RunQuirepress(folder, {"warn.html"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string file = " in file: " + folder.Book("warn.html");
    const struct {
        const char* text;
        int line;
    } warnings[] = {
        {"Warning(rovaze): display attribute not specified in <ziv:slave-frame>", 2},
        {"Warning(rovaze): breadh attribute not specified in <ziv:slave-frame>", 3},
        {"Warning(rovaze): bad scrolling attribute, valid values are: auto,no,yes,(empty); defaults to: no; in "
         "<ziv:slave-frame>",
         4},
        {"Warning(rovaze): bad user-selection attribute, valid values are: yes,no,(empty); defaults to: no; in "
         "<ziv:slave-frame>\n",
         5},
        {"Warning(rovaze): bad deviceprofile attribute, valid values are: all, pc, pda; defaults to: pc; in "
         "<ziv:slave-frame>",
         6},
    };
    for (const auto& w : warnings) {
        const std::string line = "line: 000000" + std::to_string(w.line) + file;
        // The place is looked for from the warning's text onward, since the program prints it
        // after the message.
        const size_t at = run.output.find(w.text);
        ASSERT_NE(at, std::string::npos) << w.text << "\n" << run.output;
        EXPECT_NE(run.output.find(line, at), std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_EQ(CountOf(run.output, "Error"), 0u) << run.output;
    ReadBook book;
    ASSERT_TRUE(book.Load(folder.Book("warn.ruxa"), true)) << book.problem;
    // The main text and five frames make six sections: a bad attribute does not cost a frame its
    // text.
    EXPECT_EQ(book.zero.sectionCount, 6u);
}

// Every break position of the book, read from its records' trailing entries.
std::vector<uint32_t> BreakEntries(const ReadBook& book) {
    std::vector<uint32_t> breaks;
    uint32_t start = 0;
    // Record 0 is the book's header, so the text records count from 1 up to and including
    // textRecordCount.
    for (uint32_t r = 1; r <= book.zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        // A fatal assertion cannot be used here, since GoogleTest allows those only in functions
        // returning void.
        EXPECT_TRUE(bookdbtest::StripTrailingEntries(book.file.records[r], book.zero.extraFlags, parts));
        for (uint32_t b : bookdbtest::DecodeBreaks(parts.breaks, start)) breaks.push_back(b);
        // Each record's entries are decoded against the text position where the record begins, so
        // this moves on by the unpacked record size, not by the stored length.
        start += book.zero.textRecordSize;
    }
    return breaks;
}

TEST(FramesBook, NonCrossableSectionsBreakAtTheirStartAndLastByte) {
    const struct {
        const char* name;
        const char* body;
    } books[] = {
        {"closed", "<p>Before</p><zel:section crossable=\"no\"><p>Inside</p></zel:section><p>After</p>"},
        {"unclosed", "<p>Before</p><zel:section crossable=\"no\"><p>Inside</p><p>After</p>"},
    };
    for (const auto& b : books) {
        SCOPED_TRACE(b.name);
        BookFolder folder;
        folder.Write("s.html", std::string("<html><head><title>S</title></head><body>") + b.body + "</body></html>");
        const auto run = RunQuirepress(folder, {"s.html", "-c0"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book("s.ruxa"))) << book.problem;
        // Without this flag the records would carry no break entries, and BreakEntries would have
        // nothing to decode.
        ASSERT_NE(book.zero.extraFlags & 4, 0u);
        const size_t start = book.text.find("<zel:section");
        ASSERT_NE(start, std::string::npos);
        // The last byte of the section: its end tag's ">", or, left open,
        // the last byte before the blank that ends its document.
        const size_t closeTag = book.text.find("</zel:section>");
        // "</zel:section>" has 14 bytes, so adding 13 lands on its ">". In the open case the blank
        // is one byte before "</body>" and the section's last byte two before it.
        const size_t last = closeTag != std::string::npos ? closeTag + 13 : book.text.find("</body></html>") - 2;
        // Entries keep positions in units of 8 bytes: a start is rounded
        // up, an end down.
        const std::vector<uint32_t> breaks = BreakEntries(book);
        ASSERT_EQ(breaks.size(), 2u) << book.text;
        // A start at 50 would be kept as 56 and a last byte at 90 as 88, so each break may lie up
        // to 7 bytes inside the section but never outside it.
        EXPECT_GE(breaks[0], start);
        EXPECT_LE(breaks[0], start + 7);
        EXPECT_LE(breaks[1], last);
        EXPECT_GE(breaks[1] + 7, last);
    }
}

TEST(FramesBook, BadFramesAndSectionsStopTheBuild) {
    const struct {
        const char* body;
        // A list, because one bad element can bring several errors: the page with a frameset is
        // refused for its tag and then also reported as not found.
        std::vector<const char*> errors;
    } cases[] = {
        {"<zel:slave-frame display=\"top\" src=\"nowhere.html\"/>", {"Error(rovaze): content file not found"}},
        {"<zel:slave-frame display=\"top\" src=\"framed.html\"/>",
         {"Error(rovaze): Frameset/frame tag forbidden in sub-frames, headers/footers.",
          "Error(rovaze): content file not found"}},
        {"<zel:section/>", {"Error(rovaze): DTD imposes that tag is non empty."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        BookFolder folder;
        folder.Write("framed.html", "<html><body><zel:frameset><p>Framed</p></zel:frameset></body></html>");
        folder.Write("bad.html",
                     std::string("<html><head><title>Bad</title></head><body>\n<p>Text</p>\n") + c.body +
                         "\n</body></html>");
        const auto run = RunQuirepress(folder, {"bad.html"});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // Exactly one of each, so an error repeated by a later pass over the page would fail here
        // too.
        for (const char* error : c.errors) EXPECT_EQ(CountOf(run.output, error), 1u) << run.output;
        // A failed build must leave neither a book nor any working files behind.
        EXPECT_FALSE(folder.Exists("bad.ruxa"));
        EXPECT_TRUE(folder.Leftovers().empty());
    }
    // The empty section's error names its line and file.
    BookFolder folder;
    folder.Write("bad.html", "<html><body>\n<p>Text</p>\n<zel:section/>\n</body></html>");
    const auto run = RunQuirepress(folder, {"bad.html"});
    EXPECT_NE(run.output.find("line: 0000003 in file: "), std::string::npos) << run.output;
}

}  // namespace
