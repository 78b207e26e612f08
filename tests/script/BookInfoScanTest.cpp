// The book-info scan of an HTML head.

#include <gtest/gtest.h>

#include <string>

#include "script/BookInfoScan.h"

namespace {

using script::BookInfo;
using script::BookInfoEntry;

// Empty values become an empty string without touching Data().
std::u16string Text(const core::WideString& w) { return w.IsEmpty() ? u"" : std::u16string(w.Data(), w.Length()); }

// The page goes in as a single chunk. The default of -1 means no reading position, so no
// start_reading entry is added. A failed scan is noted with EXPECT_TRUE because ASSERT_TRUE cannot
// be used in a function that returns a value.
BookInfo Scan(const std::u16string& page, int32_t startReading = -1) {
    script::CompositeTextSource source;
    source.AddChunk(core::WideString(uint32_t(page.size()), page.data()));
    BookInfo info;
    EXPECT_TRUE(script::ScanBookInfo(source, startReading, info));
    return info;
}

// A reference becomes an entry only if it leads somewhere: filepos gives a position, href alone
// gives the link with -1, onclick alone gives the script with -2, and a reference with none of
// them is dropped. The one in the body is past the head and ignored. With the metadata link first
// and the reading position last, five entries remain.
TEST(BookInfoScan, HeadWithTitleLanguageGuideAndMetadata) {
    const BookInfo info = Scan(
        u"<html><head><metadata href='info.html' filepos=0000000120></metadata>"
        u"<dc:title>The  \t Long\n Way</dc:title><dc:language> FR </dc:language>"
        u"<guide><reference type=toc title='Contents' filepos=0000000042>"
        u"<reference type=text title='Start' href='#start'>"
        u"<reference type=cover onclick='show()'>"
        u"<reference type=empty title='Nothing'></guide></head>"
        u"<body><reference type=late filepos=7></body></html>",
        900);
    // Runs of spaces, tabs and line ends shrink to one space.
    EXPECT_EQ(Text(info.title), u"The Long Way");
    EXPECT_EQ(info.language, 0x040C);
    ASSERT_EQ(info.entries.size(), 5u);
    const struct {
        const char16_t* name;
        const char16_t* text;
        const char16_t* link;
        int32_t position;
    } expected[] = {
        {u"eBook Info", u"eBook Info", u"info.html", 120},
        {u"toc", u"Contents", u"", 42},
        {u"text", u"Start", u"#start", -1},
        {u"cover", u"", u"show()", -2},
        {u"start_reading", u"", u"", 900},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Text(info.entries[i].name), expected[i].name);
        EXPECT_EQ(Text(info.entries[i].text), expected[i].text);
        EXPECT_EQ(Text(info.entries[i].link), expected[i].link);
        EXPECT_EQ(info.entries[i].position, expected[i].position);
    }
    // Kind 2 counts the entries and kind 3 the title, while kind 4 gives -1.
    EXPECT_EQ(info.CountInfo(2), 5);
    EXPECT_EQ(info.CountInfo(3), 1);
    EXPECT_EQ(info.CountInfo(4), -1);
    BookInfoEntry entry;
    ASSERT_TRUE(info.GetInfo(0, 3, entry));
    EXPECT_EQ(Text(entry.name), u"Title");
    EXPECT_EQ(Text(entry.text), u"The Long Way");
    ASSERT_TRUE(info.FindInfo(core::WideString(u"start_reading"), 2, entry));
    EXPECT_EQ(entry.position, 900);
    EXPECT_FALSE(info.FindInfo(core::WideString(u"late"), 2, entry));  // after the head
    EXPECT_FALSE(info.GetInfo(5, 2, entry));
}

// An unknown language name leaves 0 and a missing title leaves empty text; neither makes the scan
// fail, since Scan expects success.
TEST(BookInfoScan, NoTitleAndUnknownLanguage) {
    const BookInfo info = Scan(u"<html><head><dc:language>xx-nowhere</dc:language></head></html>");
    EXPECT_TRUE(info.title.IsEmpty());
    EXPECT_EQ(info.language, 0);
    EXPECT_TRUE(info.entries.empty());
}

}  // namespace

namespace {

// Counts the segments a source hands out, to see the scan run once.
class CountingSource : public script::CompositeTextSource {
public:
    // The scan reads its text through this virtual call, so counting here shows whether an answer
    // needed a new scan.
    bool GetSegment(int32_t position, script::TextSegment& segment, int32_t sourceId, bool noLoad) override {
        ++segments;
        return CompositeTextSource::GetSegment(position, segment, sourceId, noLoad);
    }
    int segments = 0;
};

TEST(BookInfoScan, CompositeSourceAnswersFromOneCachedScan) {
    const std::u16string page =
        u"<html><head><dc:title>Tale</dc:title><dc:language>de</dc:language>"
        u"<guide><reference type=toc title=Contents filepos=42></guide></head><body>text</body></html>";
    CountingSource source;
    // Pieces of 16 units cut through markup: the first ends after "dc:", inside the title tag, so
    // the scan has to join text across segments.
    for (size_t i = 0; i < page.size(); i += 16) {
        const std::u16string piece = page.substr(i, 16);
        source.AddChunk(core::WideString(uint32_t(piece.size()), piece.data()));
    }
    source.SetStartReading(77);
    core::WideString title;
    ASSERT_TRUE(source.GetTitle(title));
    EXPECT_EQ(Text(title), u"Tale");
    const int scanned = source.segments;
    // Without this, a counter stuck at 0 would let the equality check below pass for nothing.
    EXPECT_GT(scanned, 0);
    EXPECT_EQ(source.GetLanguage(), 0x0407);
    EXPECT_EQ(source.CountInfo(2), 2);
    EXPECT_EQ(source.CountInfo(3), 1);
    EXPECT_EQ(source.CountInfo(4), -1);
    BookInfoEntry entry;
    ASSERT_TRUE(source.GetInfo(0, 2, entry));
    EXPECT_EQ(Text(entry.name), u"toc");
    EXPECT_EQ(entry.position, 42);
    ASSERT_TRUE(source.GetInfo(0, 3, entry));
    EXPECT_EQ(Text(entry.text), u"Tale");
    ASSERT_TRUE(source.FindInfo(u"start_reading", 13, 2, entry));
    EXPECT_EQ(entry.position, 77);
    // Names are compared over their whole length, so a prefix one unit short finds nothing.
    EXPECT_FALSE(source.FindInfo(u"start_readin", 12, 2, entry));
    EXPECT_FALSE(source.GetInfo(2, 2, entry));
    EXPECT_EQ(source.segments, scanned);  // every answer came from the one scan

    // A new start-reading position is scanned again; no position, no entry.
    source.SetStartReading(-1);
    EXPECT_EQ(source.CountInfo(2), 1);
    EXPECT_GT(source.segments, scanned);
    EXPECT_FALSE(source.FindInfo(u"start_reading", 13, 2, entry));

    // The base source answers no book info at all.
    script::CompositeTextSource empty;
    EXPECT_TRUE(empty.GetTitle(title));
    // The variable still held "Tale" before the call, so this also shows that the call emptied it.
    EXPECT_TRUE(title.IsEmpty());
    EXPECT_EQ(empty.CountInfo(2), 0);
}

}  // namespace
