// Parser restart data: the chain of open elements recorded tag by tag, and
// the restart answer of text records, asked of the parser directly and read
// back from built books.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "convert/BookBuilder.h"
#include "convert/BuildBook.h"
#include "convert/ParseBack.h"
#include "core/Encoding.h"
#include "core/TextScanner.h"
#include "support/RunProgram.h"

namespace {

// Holds the four results of one GetRestartInfo call. The member order matters, because the
// expected values below are written as aggregates: markup, offset, block, back. The defaults equal
// the answer for a record about which nothing is known; an offset of -1 instead means that the
// record has no restart point.
struct Answer {
    std::string markup;
    int32_t offset = 0;
    bool block = false;
    int32_t back = 0;
};

// The parser built over a text.
class Parsed {
public:
    // The initializer passes text_ to the parser, so text_ has to stay declared before parser_.
    // The bytes are set before Build runs, because Build records the entries that the tests read
    // and that Ask depends on.
    explicit Parsed(const std::string& text) : parser_(text_) {
        text_.SetBytesInCodePage(core::kCodePageUtf8, int32_t(text.size()), text.data());
        parser_.Build();
    }
    // Takes a record as byte offsets into the text, where start equal to end is an empty record.
    Answer Ask(int32_t start, int32_t end) {
        Answer answer;
        core::String markup;
        parser_.GetRestartInfo(start, end, markup, answer.offset, answer.block, answer.back);
        // An answer without markup may leave the string without a buffer, and std::string::assign
        // must not be given a null pointer, hence the empty literal.
        answer.markup.assign(markup.Buffer() ? markup.Buffer() : "", size_t(markup.Length()));
        return answer;
    }
    convert::ParseBackParser& Parser() { return parser_; }

private:
    core::TextScanner text_;
    convert::ParseBackParser parser_;
};

// Byte offset of the first match at or after `from`. A missing piece fails the test but does not
// stop it, since an ASSERT cannot be used in a function that returns a value; the caller then goes
// on with -1.
int32_t At(const std::string& text, const std::string& piece, size_t from = 0) {
    const size_t at = text.find(piece, from);
    EXPECT_NE(at, std::string::npos) << piece;
    return int32_t(at);
}

TEST(ParseBack, EntriesRecordTagsFromTheBodyOn) {
    const std::string text = "<html><head><title>T</title></head><body><p class=\"x\">One</p><br/></body>tail<i>";
    Parsed parsed(text);
    // Everything before the body tag and after its end tag leaves no entry, so the html, head and
    // title tags and the trailing <i> must not show up in the count.
    const auto& entries = parsed.Parser().Entries();
    ASSERT_EQ(entries.Size(), 4u) << "body, <p>, </p>, <br/>; nothing after the body's end tag";
    const convert::ParseBackEntry& body = *entries.Get(0);
    EXPECT_EQ(body.elementCode, convert::kBodyCode);
    EXPECT_EQ(body.start, At(text, "<body>"));
    EXPECT_EQ(body.end, At(text, "<body>") + 5) << "the last byte of the tag";
    EXPECT_EQ(body.parent, -1);

    const convert::ParseBackEntry& p = *entries.Get(1);
    EXPECT_EQ(std::string(p.markup.Buffer(), size_t(p.markup.Length())), "<p class=\"x\">");
    EXPECT_EQ(p.start, At(text, "<p "));
    EXPECT_EQ(p.end, At(text, "One") - 1);
    // Depth is the level left after the tag: 1 once <p> is open, and 0 again for the </p> entry
    // below.
    EXPECT_EQ(p.depth, 1);
    EXPECT_EQ(p.parent, 0);
    EXPECT_EQ(p.elementCode, 31);
    // textOffset counts from the tag's last byte, not from the byte after it. Here the tag ends at
    // 53 and "One" fills 54 to 56, so the offset is 4 and the sum is 57, where </p> starts.
    EXPECT_EQ(p.end + p.textOffset, At(text, "</p>")) << "just after the first word";

    const convert::ParseBackEntry& end = *entries.Get(2);
    EXPECT_EQ(std::string(end.markup.Buffer(), size_t(end.markup.Length())), "</p>");
    EXPECT_EQ(end.closing, 1);
    EXPECT_EQ(end.empty, 0);
    EXPECT_EQ(end.ignored, 0);
    // The parent of an end tag is the entry of the start tag it closes, here entry 1.
    EXPECT_EQ(end.parent, 1);
    EXPECT_EQ(end.depth, 0);
    // No word stands between </p> and <br/>, which gives -1 rather than 0.
    EXPECT_EQ(end.textOffset, -1);

    const convert::ParseBackEntry& br = *entries.Get(3);
    EXPECT_EQ(br.elementCode, convert::kBrCode);
    // An empty element counts as closing too, so closing alone does not tell it from an end tag;
    // the empty field does.
    EXPECT_EQ(br.closing, 1);
    EXPECT_EQ(br.empty, 1);
    EXPECT_EQ(br.ignored, 1) << "empty elements never join the chain";
    // With <p> closed and <br/> never joined, the chain is back at entry 0, the body.
    EXPECT_EQ(parsed.Parser().Head(), 0);
    EXPECT_EQ(parsed.Parser().Status().lastError, 0);
}

// The start tags open at the last word "zz", read as the markup of a record
// that starts inside it.
TEST(ParseBack, OpenElementsFollowTheElementRules) {
    // `open` lists the tags still open from the outermost inward, without the body tag itself. In
    // the list case the second <li> replaces the first, but the inner <ul> shields the outer item,
    // so the third <li> nests. In the last case single quotes around an attribute value come back
    // as double quotes.
    const struct {
        const char* what;
        const char* text;
        const char* open;
    } cases[] = {
        {"a P start tag closes the open P", "<body><p>a<p>b zz", "<p>"},
        {"inline elements nest", "<body><div><p><b>x<i>y zz", "<div><p><b><i>"},
        {"an item closes an item, not across a list", "<body><ul><li>a<li>b<ul><li>c zz", "<ul><li><ul><li>"},
        {"a P start tag closes a P across inline elements", "<body><div><p><b>a<p>b zz", "<div><p>"},
        {"a cell closes a cell", "<body><table><tr><td>a<td>b zz", "<table><tr><td>"},
        {"a row closes the open cell and row", "<body><table><tr><td>a<tr><td>b zz", "<table><tr><td>"},
        {"a heading closes a heading", "<body><h1>a<h2>b zz", "<h2>"},
        {"a stray end tag is ignored", "<body><p>a</b>b</div>c zz", "<p>"},
        {"end tags close what they match", "<body><div><p>a</p></div><blockquote>b zz", "<blockquote>"},
        {"an end tag closes the elements opened inside it", "<body><div><span><b>a</div><p>b zz", "<p>"},
        {"an item end tag does not cross a list", "<body><ul><li>a<ol><li>b</li></li>c zz", "<ul><li><ol>"},
        {"a P holds no block", "<body><p>a<div>b zz", "<p>"},
        {"empty elements join no chain", "<body><p>a<br/><img src=\"x.gif\"/><hr>b zz", "<p>"},
        {"unknown elements are kept and closed by name", "<body><zel:box a=\"1\"><p>a</ZEL:BOX><span>b zz", "<span>"},
        {"an unknown end tag without its start is ignored", "<body><div>a</zel:box>b zz", "<div>"},
        {"attribute names are unknown elements", "<body><href><p>a zz", "<href><p>"},
        {"names are matched without ASCII case", "<BODY><DIV><P>a</div>b zz", ""},
        {"pieces before the body are discarded", "<p><div><head><body><i>a zz", "<i>"},
        {"attributes are kept as written", "<body><div id=\"d1\" class='k'>a zz", "<div id=\"d1\" class=\"k\">"},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        Parsed parsed(text);
        // Each text ends in "zz", so starting on the second z leaves one byte of the word, which
        // is the offset expected in each case. The record end lies past the end of the text.
        const int32_t s = At(text, "zz") + 1;
        const Answer answer = parsed.Ask(s, s + 100);
        EXPECT_EQ(answer.markup, c.open) << c.what;
        EXPECT_EQ(answer.offset, 1) << c.what << ": the rest of the word";
        EXPECT_EQ(parsed.Parser().Status().lastError, 0) << c.what;
    }
}

TEST(ParseBack, RestartPointsOfRecords) {
    const std::string text =
        "<body><div><p>The quick brown fox jumps over the lazy dog and runs far away.</p>"
        "<p>Next paragraph here with several words.</p><p class=\"verylongclassname\">Word after tag</p>"
        "<table border=\"1\"><tr><td>cellword and more words in the cell</td></tr></table>"
        "<p>end</p></div></body>";
    Parsed parsed(text);
    // The cases are placed relative to these tags and words, so the text can change only if the
    // distances still hold. For example, lazy is 49 and firstEnd is 76, so lazy + 30 is 79, the
    // last byte of </p>, and the expected offset is 80 - 79 = 1.
    const int32_t lazy = At(text, "lazy");
    const int32_t firstEnd = At(text, "</p>");
    const int32_t next = At(text, "<p>Next");
    const int32_t longTag = At(text, "<p class");
    const int32_t table = At(text, "<table");
    const int32_t cell = At(text, "cellword");
    // Offsets count from the record start, while back counts from the restart point to the start
    // of the table tag. In the cell case the restart point is cell + 8, the end of "cellword", and
    // the three tags before it take 26 bytes, so back is 34. The empty record starts inside a
    // word, yet its offset is 0, because there are no bytes to skip.
    const struct {
        const char* what;
        int32_t start, end;
        Answer expected;
    } cases[] = {
        {"the first record knows nothing", 0, 40, {"", 0, false, 0}},
        {"inside a word: the rest of it", lazy + 2, lazy + 20, {"<div><p>", 2, false, 0}},
        {"at a blank inside a paragraph", lazy - 1, lazy + 20, {"<div><p>", 0, false, 0}},
        {"a block start tag at the record start", next, next + 30, {"<div>", 0, true, 0}},
        {"just after a block end tag", firstEnd + 4, firstEnd + 40, {"<div>", 0, true, 0}},
        {"a block end tag early in the record", lazy + 30, firstEnd + 60, {"<div>", firstEnd + 4 - (lazy + 30), true, 0}},
        {"inside a start tag: after the word that follows it", longTag + 5, longTag + 60,
         {"<div><p class=\"verylongclassname\">", At(text, " after") - (longTag + 5), false, 0}},
        {"a tag covering the record: no restart point", longTag + 3, longTag + 10, {"", -1, false, 0}},
        {"inside a cell: the distance back to the table", cell + 4, cell + 20,
         {"<div><table border=\"1\"><tr><td>", 4, false, cell + 8 - table}},
        {"beyond the last entry", int32_t(text.size()) + 10, int32_t(text.size()) + 20, {"", 0, false, 0}},
        {"an empty record", lazy + 2, lazy + 2, {"<div><p>", 0, false, 0}},
    };
    for (const auto& c : cases) {
        const Answer answer = parsed.Ask(c.start, c.end);
        EXPECT_EQ(answer.markup, c.expected.markup) << c.what;
        EXPECT_EQ(answer.offset, c.expected.offset) << c.what;
        EXPECT_EQ(answer.block, c.expected.block) << c.what;
        EXPECT_EQ(answer.back, c.expected.back) << c.what;
    }
}

TEST(ParseBack, MarkupKeepsTheInnermostTagsWithinTheLimit) {
    std::string text = "<body><table><tr><td>";
    std::vector<std::string> tags;
    // Each tag takes 60 or 61 bytes, so the 40 of them come to far more than the markup may hold.
    for (int i = 0; i < 40; ++i) {
        tags.push_back("<div class=\"level" + std::to_string(i) + std::string(40, 'x') + "\">");
        text += tags.back();
    }
    text += "innermost words";
    Parsed parsed(text);
    const int32_t s = At(text, "words") + 2;
    const Answer answer = parsed.Ask(s, s + 50);
    ASSERT_LE(answer.markup.size(), size_t(convert::kRestartMarkupLimit));
    std::string expected;
    size_t taken = 0;
    // Rebuilds the expected markup from the innermost tag outward and stops at the first that
    // would not fit. Sixteen tags of 61 bytes make 976, and a seventeenth would make 1037, so
    // level24 to level39 remain. The bound is written out here and has to follow any change of the
    // limit.
    while (taken < tags.size() && expected.size() + tags[tags.size() - 1 - taken].size() <= 1024) {
        expected = tags[tags.size() - 1 - taken] + expected;
        ++taken;
    }
    // Guards the test itself: if all the tags fitted, nothing would be left out and the comparison
    // would prove little.
    ASSERT_LT(taken, tags.size());
    EXPECT_EQ(answer.markup, expected) << "outer tags that do not fit are left out";
    EXPECT_EQ(answer.back, 0) << "the table's tag was not taken";
    EXPECT_EQ(answer.offset, 3);
}

TEST(ParseBack, OutermostTableGivesTheBackDistance) {
    const std::string text = "<body><table><tr><td><table><tr><td>inner words here";
    Parsed parsed(text);
    const int32_t s = At(text, "words") + 1;
    const Answer answer = parsed.Ask(s, s + 40);
    EXPECT_EQ(answer.markup, "<table><tr><td><table><tr><td>");
    EXPECT_EQ(answer.offset, 4);
    // The restart point is 47, the end of "words", and the outer table starts at 6, giving 41.
    // Measured from the inner table at 21 it would be only 26.
    EXPECT_EQ(answer.back, s + 4 - At(text, "<table>"));
}

TEST(ParseBack, TextWithoutBodyKnowsNothing) {
    const std::string text = "<html><p>words in a paragraph without any body tag</p></html>";
    Parsed parsed(text);
    EXPECT_EQ(parsed.Parser().Status().lastError, convert::kBodyTagNotFoundError);
    EXPECT_EQ(parsed.Parser().Entries().Size(), 0u);
    // The starts cover the beginning of the text, the last byte of a tag, the middle of a word and
    // the end of the text. Even inside "paragraph" the offset is 0 and not the rest of the word,
    // since without a body there are no entries to answer from.
    for (int32_t s : {0, 5, At(text, "paragraph") + 2, int32_t(text.size())}) {
        const Answer answer = parsed.Ask(s, s + 20);
        EXPECT_EQ(answer.offset, 0) << s;
        EXPECT_EQ(answer.markup, "") << s;
        EXPECT_EQ(answer.back, 0) << s;
    }
}

TEST(ParseBack, ChainWalksGiveUpOnDeepNesting) {
    // An end tag whose element lies more than the walk limit up the chain
    // closes nothing; closer ones still match.
    std::string text = "<body><div>";
    // Ten more than the limit, so the <div> is out of reach for </div>, while the later </b> has
    // only five <i> to pass.
    for (int i = 0; i < convert::kChainWalkLimit + 10; ++i) text += "<b>";
    text += "</div>";
    for (int i = 0; i < 5; ++i) text += "<i>";
    text += "</b>x zz";
    Parsed parsed(text);
    const auto& entries = parsed.Parser().Entries();
    // Counted from the end: </b> is the last entry, the five <i> come before it, and </div> before
    // those, at size minus 7.
    const int32_t divEnd = int32_t(entries.Size()) - 7;
    EXPECT_EQ(std::string(entries.Get(uint32_t(divEnd))->markup.Buffer(), 6), "</div>");
    EXPECT_EQ(entries.Get(uint32_t(divEnd))->ignored, 1);
    EXPECT_EQ(entries.Get(entries.Size() - 1)->ignored, 0) << "the </b> closes the innermost <b> and its <i>s";
    // The <div> is at depth 1 and each <b> adds one level. The </b> takes off its five <i> and one
    // <b>, hence the final minus 1.
    EXPECT_EQ(entries.Get(entries.Size() - 1)->depth, 1 + convert::kChainWalkLimit + 10 - 1);
}

// Books built in-process with the parse-back flag, read back record by
// record.

core::String Utf16(const std::string& utf8) {
    core::String s(utf8.c_str(), core::kCodePageUtf8);
    s.ToUtf16();
    return s;
}

// What the builder writes before the body.
const std::string kHead = "<html><head><guide></guide></head>";
// Text record r, counted from 1, starts at (r - 1) * 4096 in the whole text, head included.
constexpr size_t kRecordSize = 4096;

// A record's restart answer as stored in the book: value is the offset, flag the block mark,
// distance the way back to the table.
struct RestartEntry {
    uint32_t value = 0;
    uint8_t flag = 0;
    uint32_t distance = 0;
    std::string markup;
};

// Reads the fields in stored order: varint value, one flag byte, varint distance, varint markup
// length, then the markup. ReadVarint moves pos forward, so the order of the calls is the format.
bool DecodeRestart(const bookdbtest::Bytes& content, RestartEntry& entry) {
    size_t pos = 0;
    uint32_t length = 0;
    if (!bookdbtest::ReadVarint(content, pos, entry.value) || pos >= content.size()) return false;
    entry.flag = content[pos++];
    if (!bookdbtest::ReadVarint(content, pos, entry.distance) || !bookdbtest::ReadVarint(content, pos, length)) {
        return false;
    }
    // The markup has to fill the rest exactly, so both a cut-off entry and one with extra bytes
    // are rejected.
    if (pos + length != content.size()) return false;
    entry.markup.assign(content.begin() + long(pos), content.end());
    return true;
}

// Builds the body into a book with the parse-back flag and reads every
// text record's restart entry.
void BuildWithRestartData(const std::string& body, convertbook::ReadBook& book, std::vector<RestartEntry>& entries) {
    convertbook::BookFolder folder;
    convert::BookBuilder builder;
    // A failed ASSERT leaves only this helper, not the calling test. The callers therefore check
    // the number of entries before they index them.
    ASSERT_TRUE(builder.Start(true));
    ASSERT_TRUE(builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()));
    builder.title = core::String("Restart Book", core::kCodePageUtf8);
    builder.baseFolder = Utf16(folder.Book());
    builder.BeginTextDocument();
    ASSERT_TRUE(builder.WriteHead(builder.mainStream));
    builder.BeginPart(Utf16(folder.Book("book.html")));
    ASSERT_TRUE(builder.WriteBytes(builder.mainStream, body.data(), uint32_t(body.size())));
    const int32_t result = convert::BuildBook(builder, Utf16(folder.Book("book.ruxa")), 2, 2, 0,
                                              core::kCodePageUtf8, 1, true, nullptr);
    EXPECT_LE(result, 1);
    ASSERT_TRUE(book.Load(folder.Book("book.ruxa"))) << book.problem;
    // The tests compute record boundaries from kHead's length, so a different head would shift all
    // their positions.
    ASSERT_EQ(book.text.substr(0, kHead.size()), kHead);
    ASSERT_NE(book.zero.extraFlags & 8u, 0u) << "record 0 announces restart entries";
    // Record 0 is the header and the text records start at 1, so the entry of record r ends up at
    // index r - 1.
    for (uint32_t r = 1; r <= book.zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(book.file.records[r], book.zero.extraFlags, parts));
        RestartEntry entry;
        ASSERT_TRUE(DecodeRestart(parts.restart, entry)) << "record " << r;
        entries.push_back(entry);
    }
}

// Appends filler words until the body's text position (after the head)
// reaches `position`.
void PadTo(std::string& body, size_t position) {
    // Padding can only add bytes; a body already past the position means the test's layout does
    // not fit. Whole words are added while six bytes remain, then up to five x, which join
    // directly to whatever the caller appends next.
    ASSERT_LE(kHead.size() + body.size(), position);
    while (kHead.size() + body.size() + 6 <= position) body += "words ";
    while (kHead.size() + body.size() < position) body += "x";
}

TEST(ParseBackBook, RecordsCarryTheirRestartEntries) {
    std::string body = "<body><div><p>";
    // Five bytes of "superlative" fall into record 1, so record 2 starts with the remaining six,
    // "lative".
    PadTo(body, kRecordSize - 5);
    body += "superlative words ";  // record 2 starts inside "superlative"
    // The four bytes of </p> end record 2 exactly, and <p> is the first tag of record 3.
    PadTo(body, 2 * kRecordSize - 4);
    body += "</p><p>";  // record 3 starts between two paragraphs
    PadTo(body, 3 * kRecordSize - 200);
    body += "</p><table><tr><td>";
    // Taken right after the table is appended: it starts at 12092, and the restart point in record
    // 4 is 12288 + 5, so the expected distance is 201.
    const size_t table = kHead.size() + body.find("<table>");
    PadTo(body, 3 * kRecordSize - 3);
    body += "cellular words ";  // record 4 starts inside a cell's word
    PadTo(body, 4 * kRecordSize - 200);
    body += "</td></tr></table><p>first<p>";
    PadTo(body, 4 * kRecordSize);
    body += " second words ";  // record 5 starts at a blank; the first P was closed
    PadTo(body, 5 * kRecordSize - 100);
    // The open P has to be closed before the divs below, because a P holds no block and the divs
    // would not join the chain.
    body += "</p>";
    // The 40 divs take 1990 bytes, so starting 2500 before the boundary keeps them all in record 6
    // and leaves room for the word that crosses into record 7.
    PadTo(body, 6 * kRecordSize - 2500);
    std::string deepest;
    for (int i = 0; i < 40; ++i) {
        deepest = "<div class=\"deep" + std::to_string(i) + std::string(30, 'k') + "\">";
        body += deepest;
    }
    PadTo(body, 6 * kRecordSize - 3);
    body += "deepword words ";  // record 7 starts inside 41 open divs
    // Carries the text 100 bytes past the boundary, so that record 7 exists.
    PadTo(body, 6 * kRecordSize + 100);

    convertbook::ReadBook book;
    std::vector<RestartEntry> entries;
    BuildWithRestartData(body, book, entries);
    ASSERT_GE(entries.size(), 7u);
    // Confirms that the padding put the pieces where the expected values assume them, before any
    // entry is compared.
    ASSERT_EQ(book.text.substr(kRecordSize - 5, 11), "superlative");
    ASSERT_EQ(book.text.substr(2 * kRecordSize - 4, 7), "</p><p>");

    // Covers records 1 to 5 in order, so the row index is also the entry index. Record 7 is
    // checked separately below, as its markup is cut at the limit.
    const struct {
        const char* what;
        uint32_t value;
        uint8_t flag;
        uint32_t distance;
        std::string markup;
    } expected[] = {
        {"the first record", 0, 0, 0, ""},
        {"inside a word of a paragraph", 6, 0, 0, "<div><p>"},
        {"between two paragraphs", 0, 1, 0, "<div>"},
        {"inside a cell", 5, 0, uint32_t(3 * kRecordSize + 5 - table), "<div><table><tr><td>"},
        {"at a blank after a P closed a P", 0, 0, 0, "<div><p>"},
    };
    for (size_t r = 0; r < std::size(expected); ++r) {
        SCOPED_TRACE(expected[r].what);
        EXPECT_EQ(entries[r].value, expected[r].value);
        EXPECT_EQ(entries[r].flag, expected[r].flag);
        EXPECT_EQ(entries[r].distance, expected[r].distance);
        EXPECT_EQ(entries[r].markup, expected[r].markup);
    }
    EXPECT_EQ(entries[6].value, 5u) << "the rest of \"deepword\"";
    EXPECT_LE(entries[6].markup.size(), size_t(convert::kRestartMarkupLimit));
    // Less than one deepest tag's worth of room may be left, which shows that tags were taken
    // until the next one did not fit.
    EXPECT_GT(entries[6].markup.size(), size_t(convert::kRestartMarkupLimit) - deepest.size());
    EXPECT_EQ(entries[6].markup.substr(entries[6].markup.size() - deepest.size()), deepest);
    for (const RestartEntry& entry : entries) EXPECT_LE(entry.markup.size(), size_t(convert::kRestartMarkupLimit));
}

TEST(ParseBackBook, TextWithoutBodyGetsOffsetZeroEverywhere) {
    std::string body = "<div><p>";
    // Three full records and one of 100 bytes, hence the four entries expected below.
    PadTo(body, 3 * kRecordSize + 100);
    convertbook::ReadBook book;
    std::vector<RestartEntry> entries;
    BuildWithRestartData(body, book, entries);
    ASSERT_EQ(entries.size(), 4u);
    for (const RestartEntry& entry : entries) {
        EXPECT_EQ(entry.value, 0u);
        EXPECT_EQ(entry.distance, 0u);
        EXPECT_EQ(entry.markup, "");
    }
}

// The program never asks for restart data; its hidden option only says so.
TEST(ParseBackBook, ProgramBooksCarryNoRestartEntries) {
    convertbook::BookFolder folder;
    folder.Write("book.html",
                 "<html><head><title>Plain</title></head><body><p>Some words in a paragraph.</p></body></html>");
    // Both runs read the same source and differ only in the option and the output name, so a
    // difference in exit code or messages comes from the option.
    const auto plain = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), {"book.html", "-o", "plain.ruxa"});
    const auto hidden = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(),
                                                    {"-noparseback", "book.html", "-o", "hidden.ruxa"});
    ASSERT_LE(plain.exitCode, 1) << plain.output;
    ASSERT_EQ(hidden.exitCode, plain.exitCode) << hidden.output;
    const std::string info = "option: -noparseback: Parse back won't be built\n";
    EXPECT_EQ(convertbook::CountOf(hidden.output, info), 1u) << hidden.output;
    EXPECT_EQ(convertbook::CountOf(plain.output, "Parse back"), 0u) << plain.output;
    EXPECT_EQ(convertbook::CountOf(hidden.output, "restart"), 0u) << hidden.output;
    for (const char* name : {"plain.ruxa", "hidden.ruxa"}) {
        convertbook::ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book(name))) << name << ": " << book.problem;
        // The same bit that the in-process builds above must have set has to be clear in both
        // books.
        EXPECT_EQ(book.zero.extraFlags & 8u, 0u) << name;
    }
}

}  // namespace
