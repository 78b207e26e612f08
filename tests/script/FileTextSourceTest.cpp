// The file-backed text source: pages of several encodings decoded back to
// the whole text, offsets mapped both ways, characters cut by page ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/Encoding.h"
#include "script/FileTextSource.h"
#include "script/HtmlPullReader.h"

namespace {

using script::FileTextSource;

// Holds a file for one test and removes it on destruction. The process id and the counter keep
// names apart between parallel runs and within one run.
struct TempFile {
    explicit TempFile(const std::string& bytes) {
        path = testing::TempDir() + "filetextsource-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        // Open takes a path of 16-bit units. Widening byte by byte suits ASCII paths; the uint8_t
        // cast keeps a byte above 0x7F from being sign-extended.
        for (char c : path) wide.push_back(char16_t(uint8_t(c)));
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
    std::u16string wide;
    static inline int counter = 0;
};

// Asks again and again for the text from the first unit not yet read, until a request at the end
// is refused. The units are copied before ReleaseSegment, because the page behind them is let go
// by that call.
std::u16string ReadWhole(FileTextSource& source) {
    std::u16string text;
    script::TextSegment segment;
    while (source.GetSegment(int32_t(text.size()), segment, 0, false)) {
        EXPECT_EQ(segment.start, int32_t(text.size()));
        text.append(segment.units, segment.length);
        source.ReleaseSegment(segment.id);
    }
    return text;
}

// About three pages of text whose first page boundary (byte 4096) falls
// inside a character: 4095 ASCII bytes, then the mixed rest.
std::u16string Sample(const std::u16string& wide) {
    std::u16string text(4095, u'a');
    for (int i = 0; i < 1500; ++i) {
        text += wide;
        text += u"xy ";
    }
    return text;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // Joins a surrogate pair: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // input must be well formed, since a high half takes the next unit unchecked.
        if (cp >= 0xD800 && cp < 0xDC00) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        uint8_t b[6];
        out.append(reinterpret_cast<char*>(b), size_t(core::EncodeUtf8(cp, b)));
    }
    return out;
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t u : text) {
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

TEST(FileTextSource, ReadsBackEveryEncoding) {
    const std::u16string utf8Text = Sample(u"\u00E9\u20AC\U0001F600");
    const std::u16string utf16Text = Sample(u"\u4E2D\U0001F600");
    const std::u16string latinText = Sample(u"\u00E9\u20AC");
    // In code page 1252 the bytes E9 and 80 are an accented e and the euro sign, one byte each, so
    // this file has 4095 + 1500 * 5 = 11595 bytes, which makes three pages of 4096.
    const std::string latinBytes = std::string(4095, 'a') + [] {
        std::string s;
        for (int i = 0; i < 1500; ++i) s += "\xE9\x80xy ";
        return s;
    }();
    const struct {
        const char* name;
        std::string bytes;
        int32_t codePage;
        std::u16string text;
    } cases[] = {
        {"utf-8", Utf8(utf8Text), core::kCodePageUtf8, utf8Text},
        {"utf-16le", Utf16(utf16Text, false) + "\x01", core::kCodePageUtf16, utf16Text},  // odd last byte dropped
        {"utf-16be", Utf16(utf16Text, true), script::kCodePageUtf16BigEndian, utf16Text},
        {"1252", latinBytes, 1252, latinText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        FileTextSource source;
        ASSERT_TRUE(source.Open(file.wide.c_str(), c.codePage));
        // The length walks the pages without keeping them.
        EXPECT_EQ(source.Length(), int32_t(c.text.size()));
        for (uint32_t p = 0; p < source.PagesKnown(); ++p) EXPECT_FALSE(source.PageLoaded(p));
        const std::u16string text = ReadWhole(source);
        EXPECT_TRUE(text == c.text) << text.size() << " units read, " << c.text.size() << " expected";
        EXPECT_EQ(source.Length(), int32_t(c.text.size()));
        EXPECT_GE(source.PagesKnown(), 3u);
        for (uint32_t p = 0; p < source.PagesKnown(); ++p) EXPECT_FALSE(source.PageLoaded(p));  // all released
    }
}

// Walks every unit in order while expectedByte tracks the place in the file, so offsets are
// checked at each character and at the end of the text, page boundaries included.
TEST(FileTextSource, Utf8OffsetsRoundTripAcrossPages) {
    const std::u16string text = Sample(u"\u00E9\u20AC\U0001F600");
    const std::string bytes = Utf8(text);
    TempFile file(bytes);
    FileTextSource source;
    ASSERT_TRUE(source.Open(file.wide.c_str(), core::kCodePageUtf8));
    int64_t expectedByte = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        ASSERT_EQ(source.ConvertOffset(int64_t(i), true), expectedByte) << "unit " << i;
        // The low half of a pair lies in the middle of a four-byte character, so only the
        // direction from unit to byte is checked there.
        const bool low = i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000;
        if (!low) {
            ASSERT_EQ(source.ConvertOffset(expectedByte, false), int64_t(i)) << "byte " << expectedByte;
        }
        if (i == text.size()) break;
        const char16_t u = text[i];
        // Each half of a pair counts two of the four bytes, so a low half is expected two bytes
        // after its high half.
        expectedByte += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u < 0xE000) ? 2 : 3;
    }
    EXPECT_EQ(expectedByte, int64_t(bytes.size()));
}

TEST(FileTextSource, ShiftJisPagesAndOffsets) {
    // 4095 ASCII bytes, then pairs of a double-byte character and ASCII.
    std::string bytes(4095, 'a');
    // Each round adds 3 bytes but 2 units. The first double-byte character fills bytes 4095 and
    // 4096 and so lies across the page end.
    for (int i = 0; i < 3000; ++i) bytes += "\x82\xA0z";  // HIRAGANA A, then z
    TempFile file(bytes);
    FileTextSource source;
    ASSERT_TRUE(source.Open(file.wide.c_str(), 932));
    const std::u16string text = ReadWhole(source);
    // Decoding code page 932 needs a converter on the system; without one nothing is read, and the
    // test is skipped rather than failed.
    if (text.empty()) GTEST_SKIP() << "no converter for code page 932 on this system";
    ASSERT_EQ(text.size(), 4095u + 2 * 3000u);
    EXPECT_EQ(text[4095], u'\u3042');
    EXPECT_EQ(text[4096], u'z');
    EXPECT_EQ(text.back(), u'z');
    int64_t byte = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        ASSERT_EQ(source.ConvertOffset(int64_t(i), true), byte) << i;
        ASSERT_EQ(source.ConvertOffset(byte, false), int64_t(i)) << byte;
        if (i < text.size()) byte += text[i] < 0x80 ? 1 : 2;
    }
}

// A mark that matches the encoding is left out of the text and the length. UTF-8 offsets still
// count it, so unit 0 is at byte 3.
TEST(FileTextSource, ByteOrderMarkIsNotText) {
    const std::u16string text = Sample(u"\u00E9\u20AC");
    const struct {
        const char* name;
        std::string bytes;
        int32_t codePage;
        int64_t firstByte;  // where unit 0 lies in the file
    } cases[] = {
        {"utf-8", "\xEF\xBB\xBF" + Utf8(text), core::kCodePageUtf8, 3},
        {"utf-16le", "\xFF\xFE" + Utf16(text, false), core::kCodePageUtf16, 0},
        {"utf-16be", "\xFE\xFF" + Utf16(text, true), script::kCodePageUtf16BigEndian, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.bytes);
        FileTextSource source;
        ASSERT_TRUE(source.Open(file.wide.c_str(), c.codePage));
        EXPECT_TRUE(ReadWhole(source) == text);
        EXPECT_EQ(source.Length(), int32_t(text.size()));
        EXPECT_EQ(source.ConvertOffset(0, true), c.firstByte);  // UTF-16 offsets are not mapped
    }
    // A mark of another encoding stays text; a file of only a mark is empty.
    TempFile other("\xFF\xFEx");
    FileTextSource source;
    ASSERT_TRUE(source.Open(other.wide.c_str(), 1252));
    EXPECT_TRUE(ReadWhole(source) == u"\u00FF\u00FEx");
    TempFile bare("\xEF\xBB\xBF");
    // The same object is opened on a second file, so nothing of the first may show through.
    ASSERT_TRUE(source.Open(bare.wide.c_str(), core::kCodePageUtf8));
    EXPECT_EQ(source.Length(), 0);
    EXPECT_TRUE(ReadWhole(source).empty());
    // Byte 0 lies inside the mark and maps to the first unit.
    EXPECT_EQ(source.ConvertOffset(0, false), 0);
}

// The pull reader over a file of several pages gives the tokens it gives
// over the same text in memory: tokens and attribute values that cross page
// ends survive the pages being given back.
TEST(FileTextSource, PullReaderAcrossPages) {
    std::u16string page = u"<html><head><title>T</title></head><body>";
    // The class value grows by 0 to 6 units in turn, which shifts the places where page ends fall.
    for (int i = 0; i < 400; ++i)
        page += u"<p class=\"c\u00E9" + std::u16string(i % 7, u'x') + u"\">w\u20AC&amp;rd \u4E2D</p>";
    page += u"</body></html>";
    TempFile file(Utf8(page));
    FileTextSource fileSource;
    ASSERT_TRUE(fileSource.Open(file.wide.c_str(), core::kCodePageUtf8));
    script::CompositeTextSource memory;
    memory.AddChunk(core::WideString(uint32_t(page.size()), page.data()));
    script::HtmlPullReader a, b;
    a.Attach(&fileSource, 0);
    b.Attach(&memory, 0);
    int tokens = 0;
    for (;; ++tokens) {
        const int kind = a.NextToken();
        // The readers move in step, so a differing kind ends the test; later comparisons would
        // pair unrelated tokens.
        ASSERT_EQ(kind, b.NextToken()) << tokens;
        if (kind == script::kHtmlEnd) break;
        EXPECT_EQ(a.Text().Compare(b.Text(), false), 0) << tokens;
        core::WideString va, vb;
        EXPECT_EQ(a.FindText(57, va), b.FindText(57, vb));
        EXPECT_EQ(va.Compare(vb, false), 0) << tokens;
    }
    // Guards against both readers stopping early together.
    EXPECT_GT(tokens, 2000);
    EXPECT_GE(fileSource.PagesKnown(), 3u);
}

TEST(FileTextSource, MissingFileAndCutLastCharacter) {
    FileTextSource source;
    EXPECT_FALSE(source.Open(u"/nonexistent/file.txt", core::kCodePageUtf8));
    TempFile file("ab\xE2\x82");  // the file ends inside a character
    ASSERT_TRUE(source.Open(file.wide.c_str(), core::kCodePageUtf8));
    const std::u16string text = ReadWhole(source);
    // The two bytes left of a three-byte character become a single U+FFFD instead of being
    // dropped.
    EXPECT_TRUE(text == u"ab\uFFFD");
}

TEST(FileTextSource, OwnedFileIsDeletedWithTheSource) {
    TempFile kept("kept"), owned("owned");
    {
        // The inner block ends the life of both sources before the files are looked for. Only b
        // was opened with the third argument true, so only its file goes; the later std::remove in
        // the destructor of owned then fails, and its result is ignored.
        FileTextSource a, b;
        ASSERT_TRUE(a.Open(kept.wide.c_str(), 1252));
        ASSERT_TRUE(b.Open(owned.wide.c_str(), 1252, true));
        EXPECT_TRUE(ReadWhole(b) == u"owned");
    }
    EXPECT_EQ(access(kept.path.c_str(), F_OK), 0);
    EXPECT_NE(access(owned.path.c_str(), F_OK), 0);
}

}  // namespace
