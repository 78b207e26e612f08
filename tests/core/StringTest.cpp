/*
 * Checks how core::String builds, copies, grows, appends, parses and converts its text. Lengths,
 * capacities and ranges are in bytes, and the kind and code page together tell how the bytes are
 * read. Copying, appending, repeating and parsing take only the range of the String they read
 * from. An error stays recorded until it is cleared and stops later operations such as
 * conversions, so several tests call ClearErrors between steps. Lossy conversions succeed but
 * leave a warning. The helpers at the top read the whole buffer, so a wrong byte shows whatever
 * the range is.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "core/String.h"
#include "platform/CodePage.h"

namespace {

using core::String;

// The null check is needed because std::string must not be built from a null pointer. The explicit
// length keeps NUL bytes, which UTF-16 text is full of.
std::string Bytes(const String& s) { return s.Buffer() ? std::string(s.Buffer(), static_cast<size_t>(s.Length())) : ""; }

// Length is in bytes, so it is halved to get the number of units.
std::u16string Units(const String& s) {
    return s.Buffer() ? std::u16string(s.Units(), static_cast<size_t>(s.Length() / 2)) : u"";
}

// Labels the bytes with a code page without changing them. Empty input still gives a String with
// that code page, which the append tests rely on.
String Narrow(const std::string& bytes, int32_t codePage) {
    String s;
    s.SetBytesInCodePage(codePage, static_cast<int32_t>(bytes.size()), bytes.data());
    return s;
}

TEST(StringConstruction, DefaultAndUtf16States) {
    String empty;
    EXPECT_EQ(empty.Kind(), 0);
    EXPECT_EQ(empty.CodePage(), -1);
    EXPECT_EQ(empty.Cursor(), -1);
    EXPECT_EQ(empty.Step(), 1);
    EXPECT_EQ(empty.SourceNameSlot(), -1);
    EXPECT_EQ(empty.Buffer(), nullptr);
    // Without a buffer, TextOrEmpty still points to a terminated empty text.
    EXPECT_EQ(empty.TextOrEmpty()[0], u'\0');

    // The cast picks the UTF-16 constructor. The String is then marked as UTF-16 although it has
    // no buffer.
    String null(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(null.Kind(), 2);
    EXPECT_EQ(null.CodePage(), 65002);
    EXPECT_EQ(null.Buffer(), nullptr);
    EXPECT_TRUE(null.IsEmpty());

    String text(u"abc");
    EXPECT_EQ(text.Length(), 6);
    // Three units take 6 bytes, and 2 more are kept for the terminator.
    EXPECT_EQ(text.Capacity(), 8);
    EXPECT_EQ(text.RangeEnd(), 6);
    EXPECT_EQ(std::u16string(text.TextOrEmpty()), u"abc");

    // Narrow bytes cannot be in code page 65002, which is UTF-16, so error 5 is recorded.
    String narrow("abc", 65002);
    EXPECT_EQ(narrow.LastError(), 5);
    EXPECT_EQ(narrow.Kind(), 2);
    String latin("caf\xE9", 1252);
    EXPECT_EQ(latin.Kind(), 1);
    EXPECT_EQ(latin.Step(), 0);
    EXPECT_EQ(std::string(latin.TerminateNarrow()), "caf\xE9");
}

TEST(StringCopy, AssignmentTakesOnlyTheRange) {
    String source(u"hello world");
    // "world" is characters 6 to 10, which are bytes 12 up to 22.
    source.SetRange(12, 22);  // "world"
    source.SetCursor(14);
    source.SetWipeOnFree(true);
    source.SetSourceNameSlot(7);
    String copy;
    copy = source;
    EXPECT_EQ(Units(copy), u"world");
    EXPECT_EQ(copy.RangeStart(), 0);
    EXPECT_EQ(copy.RangeEnd(), 10);
    EXPECT_EQ(copy.Capacity(), 12);
    // The cursor is not copied, while the wipe flag and the source name slot are.
    EXPECT_EQ(copy.Cursor(), -1);
    EXPECT_TRUE(copy.WipeOnFree());
    EXPECT_EQ(copy.SourceNameSlot(), 7);
    EXPECT_EQ(copy.CodePage(), 65002);

    // A range outside the text is cut to the text instead of read past it.
    source.SetRange(20, 400);
    // The text has 22 bytes, so a range from 20 to 400 leaves only the last unit.
    EXPECT_EQ(Units(String(source)), u"d");
    // A reversed range counts as empty. The copy has no buffer but is still marked as UTF-16.
    source.SetRange(4, 2);
    String none(source);
    EXPECT_EQ(none.Buffer(), nullptr);
    EXPECT_EQ(none.Kind(), 2);
}

TEST(StringCopy, TakeOverLeavesTheSourceEmpty) {
    String source(u"text");
    const char* buffer = source.Buffer();
    String target(u"old");
    target.TakeOver(source);
    // The same address shows that the buffer changed hands and was not copied.
    EXPECT_EQ(target.Buffer(), buffer);
    EXPECT_EQ(Units(target), u"text");
    EXPECT_EQ(source.Buffer(), nullptr);
    EXPECT_EQ(source.Length(), 0);
    EXPECT_TRUE(source.RangeIsEmpty());
    source.AppendWide(u"again");  // usable afterwards
    EXPECT_EQ(Units(source), u"again");

    String moved(std::move(target));
    EXPECT_EQ(moved.Buffer(), buffer);
}

TEST(StringBuffer, GrowsByExactNeedPlusTwentyTwo) {
    String s(u"ab");  // 4 bytes, capacity 6
    s.AppendWide(u"c");
    // 4 bytes held, 2 appended, 2 for the terminator and 22 spare make 30.
    EXPECT_EQ(s.Capacity(), 4 + 2 + 2 + 22);
    const char* before = s.Buffer();
    s.AppendWide(u"defghijkl");  // 8 + 18 + 2 = 28 <= 30
    EXPECT_EQ(s.Buffer(), before);
    EXPECT_EQ(Units(s), u"abcdefghijkl");

    String r;
    r.SetCodePage(1252);
    ASSERT_TRUE(r.Reserve(1000));
    // In a single-byte code page 1000 characters are 1000 bytes, plus the 22 spare. The loop below
    // then fits without moving the buffer.
    EXPECT_EQ(r.Capacity(), 1022);
    const char* reserved = r.Buffer();
    for (int i = 0; i < 1000; ++i) r.AppendChar('x');
    EXPECT_EQ(r.Buffer(), reserved);
    EXPECT_EQ(r.Length(), 1000);

    ASSERT_TRUE(r.SetLength(3));
    EXPECT_EQ(Bytes(r), "xxx");
    // Appending does not extend the range, but SetLength makes it end at the new length.
    EXPECT_EQ(r.RangeEnd(), 3);
    r.MakeEmpty();
    // MakeEmpty keeps the buffer for reuse, unlike Clear.
    EXPECT_EQ(r.Buffer(), reserved);
    EXPECT_EQ(r.Length(), 0);
}

// A text built piece by piece with MakeRoomToAppend moves a logarithmic
// number of times, not once every few pieces.
TEST(StringBuffer, RoomMadeToAppendDoubles) {
    String text;
    text.SetCodePage(1252);
    int moves = 0;
    std::string expected;
    // The pieces have 14 to 17 bytes and add up to 66,890. Spare room of 22 bytes holds just one
    // more piece, so growing by a fixed amount would need a move every few pieces.
    for (int i = 0; i < 4000; ++i) {
        const std::string piece = "<reference " + std::to_string(i) + "/>";
        core::MakeRoomToAppend(text, int32_t(piece.size()));
        const char* before = text.Buffer();
        text.AppendBytes(1252, piece.data(), int32_t(piece.size()));
        moves += text.Buffer() != before;
        expected += piece;
    }
    EXPECT_EQ(Bytes(text), expected);
    EXPECT_LE(moves, 20);
    // Room that is there already is left as it is.
    const int32_t capacity = text.Capacity();
    // Exactly what is free: the length, this many bytes and the 2 for the terminator add up to the
    // capacity.
    core::MakeRoomToAppend(text, capacity - text.Length() - 2);
    EXPECT_EQ(text.Capacity(), capacity);
}

TEST(StringBuffer, SizesThatOverflowFailWithError3AndKeepTheText) {
    String s(u"keep");
    s.SetSilent(false);
    // The number itself fits an int32_t, but with the terminator and the 22 spare bytes it would
    // not.
    EXPECT_FALSE(s.SetLength(INT32_MAX - 10));
    EXPECT_EQ(s.LastError(), 3);
    EXPECT_EQ(Units(s), u"keep");
    s.ClearErrors();
    // Reserve counts characters. At 2 bytes each, INT32_MAX / 2 + 1 characters are 2^31 bytes, one
    // more than the largest int32_t.
    EXPECT_FALSE(s.Reserve(INT32_MAX / 2 + 1));
    EXPECT_EQ(s.LastError(), 3);
    s.ClearErrors();
    EXPECT_FALSE(s.ReserveBytes(INT32_MAX));
    EXPECT_EQ(s.LastError(), 3);
    EXPECT_EQ(Units(s), u"keep");
    // An error recorded earlier stops SetLength.
    EXPECT_FALSE(s.SetLength(2));
    EXPECT_EQ(s.Length(), 8);

    // 8 bytes repeated 536,870,911 times are about 4.3 billion bytes. The error is recorded on the
    // result, which gets no buffer.
    String repeated = String(u"abcd").Repeat(INT32_MAX / 4);
    EXPECT_EQ(repeated.LastError(), 3);
    EXPECT_EQ(repeated.Buffer(), nullptr);
}

TEST(StringBytes, SetBytesChecksItsArguments) {
    String s(u"kept");
    // Three bytes are announced but the pointer is null: error 4, and the old text stays.
    EXPECT_FALSE(s.SetBytes(3, nullptr));
    EXPECT_EQ(s.LastError(), 4);
    EXPECT_EQ(Units(s), u"kept");
    s.SetWipeOnFree(true);
    // Works although error 4 is still recorded. The new bytes come without kind or code page, and
    // the wipe flag of the old text is dropped.
    ASSERT_TRUE(s.SetBytes(2, "ab"));
    EXPECT_FALSE(s.WipeOnFree());
    EXPECT_EQ(s.Kind(), 0);
    EXPECT_EQ(s.CodePage(), -1);
    EXPECT_EQ(s.Capacity(), 4);
    // A null pointer is accepted when the length is 0, and the buffer is then given up.
    EXPECT_TRUE(s.SetBytes(0, nullptr));
    EXPECT_EQ(s.Buffer(), nullptr);
    EXPECT_EQ(s.Capacity(), 0);
}

// A UTF-16 String whose code page was never declared: kind 2, code page -1.
String UnlabeledUtf16(const char16_t* text) {
    String s(text);
    // The kind stays 2, so the units are unchanged and only the code page becomes -1.
    s.Convert(2, -1);
    return s;
}

TEST(StringAppend, EncodingsMustAgree) {
    String target = UnlabeledUtf16(u"xy");
    // Makes sure the helper gave the state that the checks below depend on.
    ASSERT_EQ(target.Kind(), 2);
    ASSERT_EQ(target.CodePage(), -1);
    // Accepted since both sides are UTF-16, even though the target has no code page. The length is
    // in bytes, so 2 means one unit.
    EXPECT_TRUE(target.AppendBytes(65002, u"z", 2));
    EXPECT_EQ(Units(target), u"xyz");
    EXPECT_FALSE(target.AppendBytes(1252, "d", 1));
    EXPECT_EQ(target.LastError(), 11);
    EXPECT_EQ(Units(target), u"xyz");

    String wide(u"ab");
    String latin = Narrow("d", 1252);
    // AppendUnconverted refuses a different encoding where Append would convert.
    EXPECT_FALSE(wide.AppendUnconverted(latin));
    EXPECT_EQ(wide.LastError(), 11);
    EXPECT_EQ(Units(wide), u"ab");

    // An empty String takes the code page of the first bytes.
    String fresh(u"");
    EXPECT_TRUE(fresh.AppendBytes(1252, "q", 1));
    EXPECT_EQ(fresh.CodePage(), 1252);
    EXPECT_EQ(fresh.Kind(), 1);
}

TEST(StringAppend, CharactersAreEncodedForTheString) {
    struct Case {
        const char* name;
        String target;
        uint32_t ch;
        std::string bytes;
    };
    // On 65002, U+1F600 becomes the pair D83D DE00, stored low byte first. With code page -1 it is
    // cut to its low 16 bits, 0xF600. The single-byte row keeps just the low byte, so 0x1E9 gives
    // 0xE9. Rows with zero bytes need the explicit string length.
    Case cases[] = {
        {"pair on 65002", String(u""), 0x1F600, std::string("\x3D\xD8\x00\xDE", 4)},
        {"one unit on other UTF-16", UnlabeledUtf16(u""), 0x1F600, std::string("\x00\xF6", 2)},
        {"UTF-8", Narrow("", 65001), 0x1F600, "\xF0\x9F\x98\x80"},
        {"double byte, high first", Narrow("", 932), 0x82A0, "\x82\xA0"},
        {"double byte, small", Narrow("", 932), 'a', "a"},
        {"single byte", Narrow("", 1252), 0x1E9, "\xE9"},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.target.AppendChar(c.ch)) << c.name;
        EXPECT_EQ(Bytes(c.target), c.bytes) << c.name;
    }
    String none;
    // A default String has no kind, so there is no way to encode the character: error 5.
    none.AppendChar('a');
    EXPECT_EQ(none.LastError(), 5);
}

TEST(StringAppend, OtherEncodingsAreConverted) {
    String wide(u"caf");
    wide.Append(Narrow("\xE9!", 1252));
    EXPECT_EQ(Units(wide), u"caf\u00E9!");
    EXPECT_EQ(wide.LastError(), 0);

    String latin = Narrow("x", 1252);
    String cjk(u"\u4E00y");
    cjk.SetSourceNameSlot(9);
    latin.Append(cjk);
    // U+4E00 does not exist in 1252 and becomes "?" with warning 3, while the "y" after it is
    // still appended.
    EXPECT_EQ(Bytes(latin), "x?y");
    EXPECT_EQ(latin.LastWarning(), 3);

    // Only the range of the other String is appended.
    String part(u"0123456789");
    part.SetRange(4, 10);
    String sink(u"");
    sink.Append(part);
    EXPECT_EQ(Units(sink), u"234");

    // A String with neither text nor code page takes the other's encoding.
    String blank;
    blank.Append(Narrow("abc", 65001));
    EXPECT_EQ(blank.CodePage(), 65001);
    EXPECT_EQ(Bytes(blank), "abc");

    // Appending a String to itself reads its range before the buffer moves.
    String self(u"ab");
    // The range stays on the first "ab" during both calls, so each adds two characters and the
    // result has six, not eight.
    self.Append(self);
    self.Append(self);
    EXPECT_EQ(Units(self), u"ababab");
    // Now the range is the whole text, so the next append doubles it to twelve characters.
    self.SelectAll();
    self.AppendUnconverted(self);
    EXPECT_EQ(Units(self), u"abababababab");
}

TEST(StringAppend, WipeFlagTravelsWithTheText) {
    String secret(u"pw");
    secret.SetWipeOnFree(true);
    String plain(u"x");
    plain.Append(secret);
    // The flag passes to the target, since it now holds a copy of the flagged text.
    EXPECT_TRUE(plain.WipeOnFree());
    plain.Reallocate(100);
    EXPECT_TRUE(plain.WipeOnFree());
    plain.Clear();
    EXPECT_FALSE(plain.WipeOnFree());
    String assigned(u"y");
    assigned.SetWipeOnFree(true);
    // Assignment replaces the flag along with the text, so it can also switch it off.
    assigned = String(u"z");
    EXPECT_FALSE(assigned.WipeOnFree());
}

TEST(StringAppend, RepeatAndJoin) {
    String dash(u"-=");
    dash.SetRange(0, 2);
    // The range covers only the "-", so the "=" is not repeated.
    EXPECT_EQ(Units(dash.Repeat(3)), u"---");

    const String items[] = {Narrow("a", 1252), String(u"\u00E9"), Narrow("c", 1252)};
    String joined(u"old text");
    // The old text is dropped. The result is in 1252, the code page of the first item, and the
    // UTF-16 item and separator are converted to it.
    joined.Join(items, 3, String(u", "));
    EXPECT_EQ(joined.CodePage(), 1252);
    EXPECT_EQ(Bytes(joined), "a, \xE9, c");
    // With no items there is nothing to take a code page from, so it goes back to -1.
    joined.Join(items, 0, String(u","));
    EXPECT_TRUE(joined.IsEmpty());
    EXPECT_EQ(joined.CodePage(), -1);
}

TEST(StringNumbers, AppendAndParse) {
    struct Case {
        uint32_t value;
        int32_t base;
        int32_t width;
        const char* text;
    };
    // The width is a minimum filled with zeros: 5 with width 3 gives "005", but 123 with width 2
    // is not cut. Digits above 9 are capital letters, up to "Z" for 35.
    const Case cases[] = {
        {0, 10, 0, "0"}, {255, 16, 0, "FF"}, {5, 10, 3, "005"}, {35, 36, 0, "Z"},
        {0xFFFFFFFF, 10, 0, "4294967295"}, {5, 2, 8, "00000101"}, {123, 10, 2, "123"},
    };
    for (const Case& c : cases) {
        String narrow = Narrow("", 1252);
        narrow.AppendPaddedNumber(c.value, c.base, c.width);
        EXPECT_EQ(Bytes(narrow), c.text);
        String wide(u"");
        wide.AppendPaddedNumber(c.value, c.base, c.width);
        const std::string text = c.text;
        EXPECT_EQ(Units(wide), std::u16string(text.begin(), text.end()));
        // Appending leaves the range where it was.
        EXPECT_TRUE(narrow.RangeIsEmpty());
        // ParseNumber reads the range, which is still empty after appending.
        narrow.SelectAll();
        wide.SelectAll();
        EXPECT_EQ(narrow.ParseNumber(c.base), c.value) << c.text;
        EXPECT_EQ(wide.ParseNumber(c.base), c.value) << c.text;
    }
    String bad = Narrow("", 1252);
    // Base 1 has no usable digits and is refused with error 4.
    EXPECT_FALSE(bad.AppendNumber(7, 1));
    EXPECT_EQ(bad.LastError(), 4);

    EXPECT_EQ(Narrow("ff", 1252).ParseNumber(16), 255u);
    EXPECT_EQ(Narrow("-42", 1252).ParseInteger(), -42);
    EXPECT_EQ(String(u"+17").ParseInteger(), 17);
    // The digits alone are one more than INT32_MAX, so the smallest value is an edge case for the
    // sign handling.
    EXPECT_EQ(Narrow("-2147483648", 1252).ParseInteger(), INT32_MIN);
    String zeros = Narrow("", 1252);
    zeros.AppendZeros(7);
    EXPECT_EQ(Bytes(zeros), "0000000");
}

TEST(StringConvert, BetweenUtf8Utf16And1252) {
    String empty = Narrow("", 65001);
    // With nothing to convert only the label changes, and no buffer is made.
    EXPECT_TRUE(empty.ToUtf16());
    EXPECT_EQ(empty.CodePage(), 65002);
    EXPECT_EQ(empty.Buffer(), nullptr);

    String s = Narrow("\xC3\xA9", 65001);
    ASSERT_TRUE(s.ToUtf16());
    EXPECT_EQ(Units(s), u"\u00E9");
    EXPECT_EQ(s.Kind(), 2);
    // The range follows the new length: two bytes of UTF-8 became one unit of two bytes.
    EXPECT_EQ(s.RangeEnd(), 2);
    ASSERT_TRUE(s.ConvertToCodePage(1252));
    EXPECT_EQ(Bytes(s), "\xE9");
    ASSERT_TRUE(s.ConvertToCodePage(65001));
    EXPECT_EQ(Bytes(s), "\xC3\xA9");
    // Room for a two-byte terminator is kept after conversion to a narrow encoding too.
    EXPECT_GE(s.Capacity(), s.Length() + 2);

    String euro(u"\u20AC");
    ASSERT_TRUE(euro.ConvertToCodePage(1252));
    EXPECT_EQ(Bytes(euro), "\x80");
    // The euro sign has its own byte in 1252, so the conversion is exact and gives no warning.
    EXPECT_EQ(euro.LastWarning(), 0);

    // The five bytes 1252 leaves unassigned survive a round trip.
    String odd = Narrow("\x81\x8D\x8F\x90\x9D", 1252);
    ASSERT_TRUE(odd.ToUtf16());
    EXPECT_EQ(Units(odd), u"\u0081\u008D\u008F\u0090\u009D");
    ASSERT_TRUE(odd.ConvertToCodePage(1252));
    EXPECT_EQ(Bytes(odd), "\x81\x8D\x8F\x90\x9D");

    String cjk(u"a\u4E00");
    ASSERT_TRUE(cjk.ConvertToCodePage(1252));
    EXPECT_EQ(Bytes(cjk), "a?");
    EXPECT_EQ(cjk.LastWarning(), 3);

    // A plain replacement from the entity table may need more bytes than
    // the text has characters; it is inexact all the same.
    String arrow(u"a\u2192b");
    ASSERT_TRUE(arrow.ConvertToCodePage(1252));
    EXPECT_EQ(Bytes(arrow), "a->b");
    EXPECT_EQ(arrow.LastWarning(), 3);

    // Malformed UTF-8 is substituted, not lost or over-read.
    String broken = Narrow("a\xE2\x82", 65001);
    ASSERT_TRUE(broken.ToUtf16());
    // The cut-off sequence of two bytes gives one replacement character, not one for each byte.
    EXPECT_EQ(Units(broken), u"a\uFFFD");
}

TEST(StringConvert, MultibyteCodePagesThroughIconv) {
    String sjis = Narrow("\x93\xFA\x96\x7B\x8C\xEA", 932);
    ASSERT_TRUE(sjis.ToUtf16());
    EXPECT_EQ(Units(sjis), u"\u65E5\u672C\u8A9E");
    ASSERT_TRUE(sjis.ConvertToCodePage(936));
    EXPECT_EQ(sjis.Kind(), 3);
    // From here the text is in 936. Going through UTF-8 back to 932 must give the bytes it began
    // with.
    String back = sjis;
    ASSERT_TRUE(back.ConvertToCodePage(65001));
    EXPECT_EQ(Bytes(back), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    ASSERT_TRUE(back.ConvertToCodePage(932));
    EXPECT_EQ(Bytes(back), "\x93\xFA\x96\x7B\x8C\xEA");

    // Bad bytes are substituted and the text goes on.
    String bad = Narrow("A\x93\x20" "B", 932);
    ASSERT_TRUE(bad.ToUtf16());
    // 0x20 cannot be a second byte, so only 0x93 is replaced and the blank survives.
    EXPECT_EQ(Units(bad), u"A\uFFFD B");
    EXPECT_EQ(bad.LastError(), 0);

    // Characters the target lacks become "?" with warning 3.
    String latin(u"\u00E9\u65E5");
    ASSERT_TRUE(latin.ConvertToCodePage(932));
    EXPECT_EQ(Bytes(latin), "?\x93\xFA");
    EXPECT_EQ(latin.LastWarning(), 3);
}

TEST(StringConvert, FallbackAndAnsiRetry) {
    String eucjp = Narrow("\xC6\xFC\xCB\xDC", 51932);
    ASSERT_TRUE(eucjp.ToUtf16());
    EXPECT_EQ(Units(eucjp), u"\u65E5\u672C");

    platform::SetFallbackAvailableForTesting(false);
    String again = Narrow("\xC6\xFC", 51932);
    // EXPECT and not ASSERT: a failure must not leave the test before the next line turns the
    // fallback on again for the tests that follow.
    EXPECT_TRUE(again.ToUtf16());  // read as 1252 instead
    platform::SetFallbackAvailableForTesting(true);
    // The call succeeds, and error 10 is the only sign that the bytes were read in another code
    // page.
    EXPECT_EQ(again.LastError(), 10);
    EXPECT_EQ(Units(again), u"\u00C6\u00FC");

    String unknown = Narrow("ab", 4242);
    EXPECT_TRUE(unknown.ToUtf16());
    EXPECT_EQ(unknown.LastError(), 10);
    EXPECT_EQ(Units(unknown), u"ab");
}

TEST(StringConvert, ErrorsAreSticky) {
    String s = Narrow("abc", 65001);
    s.SetBytes(1, nullptr);  // records error 4
    ASSERT_EQ(s.LastError(), 4);
    // The recorded error blocks the conversion, which leaves text and code page untouched until
    // ClearErrors.
    EXPECT_FALSE(s.ToUtf16());
    EXPECT_EQ(s.CodePage(), 65001);
    EXPECT_EQ(Bytes(s), "abc");
    s.ClearErrors();
    EXPECT_TRUE(s.ToUtf16());
    EXPECT_EQ(Units(s), u"abc");

    String raw;
    raw.SetBytes(2, "ab");
    // Raw bytes have no code page to convert from.
    EXPECT_FALSE(raw.ConvertToCodePage(1252));
    EXPECT_EQ(raw.LastError(), 6);
    String wide(u"ab");
    // Kind 0 is no encoding, so it cannot be a target either.
    EXPECT_FALSE(wide.Convert(0, -1));
    EXPECT_EQ(wide.LastError(), 6);
}

TEST(StringConvert, MatchEncoding) {
    String literal(u"caf\u00E9");
    literal.MatchEncoding(Narrow("x", 65001));
    EXPECT_EQ(literal.CodePage(), 65001);
    EXPECT_EQ(Bytes(literal), "caf\xC3\xA9");

    String cyrillic(u"\u0416");
    cyrillic.MatchEncoding(Narrow("x", 1251));
    // The target is 1251 itself, where U+0416 is 0xC6, so nothing is lost and no warning is given.
    EXPECT_EQ(Bytes(cyrillic), "\xC6");
    EXPECT_EQ(cyrillic.LastWarning(), 0);

    String bytes;
    bytes.SetBytes(2, "\xE9!");
    bytes.MatchEncoding(String(u"x"));
    EXPECT_EQ(bytes.CodePage(), 65002);
    // Bytes without a code page can still be matched: 0xE9 becomes U+00E9.
    EXPECT_EQ(Units(bytes), u"\u00E9!");

    String relabel = Narrow("ab", 1252);
    relabel.MatchEncoding(Narrow("x", 1250));
    EXPECT_EQ(relabel.CodePage(), 1250);
    EXPECT_EQ(Bytes(relabel), "ab");
}

TEST(StringCase, LowerCasesWithoutTouchingTrailBytes) {
    String latin = Narrow("AB\xC0\x8A\xD7z", 1252);
    latin.ToLowerCase();
    // 0xD7 is the multiplication sign and has no lower case. Adding 0x20 to it, which is right for
    // 0xC0, would turn it into a division sign.
    EXPECT_EQ(Bytes(latin), "ab\xE0\x9A\xD7z");
    String wide(u"A\u00C9\u0160\u0178\u0416");
    wide.ToLowerCase();
    // U+0178 has its lower case far away at U+00FF. The Cyrillic U+0416 is left as it is.
    EXPECT_EQ(Units(wide), u"a\u00E9\u0161\u00FF\u0416");
    // 0x83 0x41 is one katakana character: its trail byte is not an "A".
    String sjis = Narrow("\x83\x41" "A", 932);
    sjis.ToLowerCase();
    EXPECT_EQ(Bytes(sjis), "\x83\x41" "a");
    EXPECT_EQ(String().ToLowerCase(), nullptr);
}

TEST(StringState, RangesCursorAndReset) {
    String s(u"abcd");
    s.SetRange(2, 6);
    s.SetCursor(4);
    EXPECT_TRUE(s.CursorInRange());
    // The range end is exclusive, so position 6 is outside the range 2 to 6.
    EXPECT_FALSE(s.PositionInRange(6));
    s.SetCursor(-1);
    EXPECT_FALSE(s.CursorInRange());
    s.Rewind();
    EXPECT_TRUE(s.RangeIsEmpty());
    s.SelectAll();
    EXPECT_EQ(s.RangeEnd(), 8);
    s.Clear();
    EXPECT_EQ(s.Buffer(), nullptr);
    // Clear gives up the buffer but keeps the code page.
    EXPECT_EQ(s.CodePage(), 65002);
    EXPECT_TRUE(core::IsHexDigit('f'));
    EXPECT_FALSE(core::IsHexDigit('g'));
    EXPECT_TRUE(core::IsBlankChar('\r'));
    // The vertical tab is not treated as a blank, unlike in the standard isspace.
    EXPECT_FALSE(core::IsBlankChar('\v'));
}

}  // namespace
