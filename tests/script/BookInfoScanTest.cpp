// The book-info scan of an HTML head.

#include <gtest/gtest.h>

#include <string>

#include "script/BookInfoScan.h"

namespace {

using script::BookInfo;
using script::BookInfoEntry;

std::u16string Text(const core::WideString& w) { return w.IsEmpty() ? u"" : std::u16string(w.Data(), w.Length()); }

BookInfo Scan(const std::u16string& page, int32_t startReading = -1) {
    script::CompositeTextSource source;
    source.AddChunk(core::WideString(uint32_t(page.size()), page.data()));
    BookInfo info;
    EXPECT_TRUE(script::ScanBookInfo(source, startReading, info));
    return info;
}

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

TEST(BookInfoScan, NoTitleAndUnknownLanguage) {
    const BookInfo info = Scan(u"<html><head><dc:language>xx-nowhere</dc:language></head></html>");
    EXPECT_TRUE(info.title.IsEmpty());
    EXPECT_EQ(info.language, 0);
    EXPECT_TRUE(info.entries.empty());
}

}  // namespace
