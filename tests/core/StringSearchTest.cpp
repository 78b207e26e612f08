/*
 * Checks how core::String compares, finds, counts, splits, replaces and trims text. Most tests are
 * tables: the loop builds a String from a row, sets its cursor, step or range, makes one call,
 * then checks both the answer and the state left behind. Cursors and ranges are byte offsets with
 * an exclusive end, so a UTF-16 character at index n starts at byte 2 * n. A cursor of -1 means
 * nothing has been read yet, and searches then start at the beginning. Finding sets the range,
 * while comparing and counting must leave range, cursor and warnings as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringTestSupport.h"
#include "core/Stack.h"
#include "core/String.h"
#include "core/TextStepping.h"

namespace {

using core::CompareNoCase;
using core::String;
using core::testing::Encoded;
using core::testing::RangeBytes;
using core::testing::RangeText;

// The answer is the sign of the first difference, or of the lengths when one text runs out first.
// Prefix mode answers 0 when a begins with b, so "abc" against "ab" gives 0 but "ab" against "abc"
// gives 1. An empty a against "a" stays at -1 in both modes.
TEST(StringCompare, CaseAndPrefixRules) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool prefix;
        bool caseSensitive;
        int expected;
    };
    // Case folding can turn an answer round: "Z" (0x5A) sorts before "a" (0x61) as it stands, but
    // after it once both are folded. U+00C9 and U+00E9 are not folded together, so the smaller
    // code gives -1 even without case.
    const Case cases[] = {
        {u"abc", u"ABC", false, false, 0},  {u"abc", u"ABC", false, true, 1},   {u"ab", u"abc", false, true, -1},
        {u"abc", u"ab", false, true, 1},    {u"abc", u"ab", true, true, 0},     {u"ab", u"abc", true, true, 1},
        {u"abc", u"abc", true, true, 0},    {u"", u"", false, true, 0},         {u"", u"", true, true, 0},
        {u"", u"a", false, true, -1},       {u"", u"a", true, true, -1},        {u"a", u"", false, true, 1},
        {u"a", u"", true, true, 0},         {u"abd", u"abc", false, true, 1},   {u"Z", u"a", false, true, -1},
        {u"Z", u"a", false, false, 1},      {u"\u00C9", u"\u00E9", false, false, -1},  // ASCII folding only
        {u"\uFFFF", u"a", false, true, 1},  // unsigned
    };
    for (const Case& c : cases) {
        String a(c.a);
        String b(c.b);
        // The message carries the length of a and both flags, which is enough to tell which row
        // failed.
        EXPECT_EQ(a.Compare(b, c.prefix, c.caseSensitive), c.expected)
            << std::u16string(c.a).size() << " prefix=" << c.prefix << " case=" << c.caseSensitive;
    }
}

TEST(StringCompare, WorksOnRangesAcrossEncodingsAndChangesNothing) {
    String utf16(u"xxHELLOyy");
    // Two units of "xx" take bytes 0 to 3, and the five letters take 2 bytes each, so the range is
    // 4 up to 14.
    utf16.SetRange(4, 14);  // "HELLO"
    // The cursor stands inside the range, so a comparison that stepped with the String's own
    // cursor would be noticed by the checks at the end.
    utf16.SetCursor(6);
    String latin = Encoded("hello", 1252);
    String utf8 = Encoded("--h\xC3\xA9llo", 65001);
    // The range has six bytes for five characters, since U+00E9 takes two bytes in UTF-8.
    utf8.SetRange(2, 8);  // "héllo"
    String sjis = Encoded("hello", 932);

    EXPECT_EQ(utf16.Compare(latin, false, false), 0);
    EXPECT_EQ(latin.Compare(sjis, false, true), 0);
    EXPECT_EQ(latin.Compare(utf8, false, true), -1);  // 'e' < U+00E9
    EXPECT_EQ(utf16.Compare(utf16, false, true), 0);
    EXPECT_TRUE(utf16.Equals(latin, false, false));
    EXPECT_FALSE(utf16.Equals(latin, false, true));
    // Holds with or without case: "h" is above "H", and with case folded "hello" is still the
    // longer text.
    EXPECT_TRUE(latin.IsGreater(Encoded("HELL", 1252)));

    EXPECT_EQ(utf16.Cursor(), 6);
    EXPECT_EQ(utf16.RangeStart(), 4);
    EXPECT_EQ(utf16.LastWarning(), 0);
    EXPECT_EQ(latin.LastWarning(), 0);
}

// The two UTF-8 sequences decode to U+1F600 and U+F600. A comparison that cut characters to 16
// bits would see 0xF600 twice and answer 0.
TEST(StringCompare, CharactersAboveTheBasicPlaneStayDistinct) {
    // U+1F600 and U+F600 share their low 16 bits.
    EXPECT_NE(Encoded("\xF0\x9F\x98\x80", 65001).Compare(Encoded("\xEF\x98\x80", 65001), false, true), 0);
}

TEST(StringCompare, NoCaseLiteralForms) {
    String s = Encoded("Content-Type: text", 1252);
    EXPECT_TRUE(s.StartsWithNoCase(u"content-type"));
    EXPECT_FALSE(s.EqualsNoCase(u"content-type"));
    // Equality looks at the range only. With the range on the 12 bytes of "Content-Type", the rest
    // of the header no longer makes the texts differ.
    s.SetRange(0, 12);
    EXPECT_TRUE(s.EqualsNoCase(u"CONTENT-TYPE"));
    EXPECT_EQ(CompareNoCase(s, u"content-typf", false), -1);
    // With the literal first, the literal is still the prefix that is looked for: "content" begins
    // the String's range, so the answer is 0. Compare would need the longer text on the left for
    // that.
    EXPECT_EQ(CompareNoCase(u"content", s, true), 0);
    // A null literal sorts below a text that has characters, hence 1.
    EXPECT_EQ(CompareNoCase(s, nullptr, false), 1);
    EXPECT_EQ(CompareNoCase(String(u""), u"", false), 0);
}

TEST(StringCompare, ByteTextsCompareAsCharacterByCharacter) {
    // Names of byte texts are compared inline; every answer must be the
    // character-by-character one, whatever the kinds, ranges, NULs and
    // wide characters involved.
    std::vector<String> texts = {
        Encoded("body", 1252),  Encoded("BODY", 65001),         Encoded("bod", 932),
        Encoded("", 1252),      Encoded(std::string("b\0dy", 4), 1252), Encoded("b\xC3\xA9", 65001),
        Encoded("b\xE9", 1252), Encoded("b\x95\x5C", 932),     Encoded("b\x95", 932),
        Encoded("\xFF", 1252),  String(u"body"),                String(u"b\u00E9"),
    };
    String ranged = Encoded("<body>", 65001);
    ranged.SetRange(1, 5);
    texts.push_back(ranged);
    String beyond = Encoded("body", 1252);
    beyond.SetRange(2, 40);
    texts.push_back(beyond);
    // Long texts that share a prefix, byte for byte or only with case
    // folded, and a UTF-16 range that ends inside a unit.
    for (const char16_t* path : {u"/books/harbour/chapter.html#Part", u"/books/harbour/chapter.html#part",
                                 u"/books/HARBOUR/chapter.html#part", u"/books/harbour/chapter.html"}) {
        texts.push_back(String(path));
    }
    // The same path as one of the UTF-16 entries, in UTF-8, so a long text is also compared across
    // encodings.
    texts.push_back(Encoded("/books/harbour/chapter.html#part", 65001));
    String odd(u"body");
    odd.SetRange(0, 7);
    texts.push_back(odd);
    // Chosen around "body": shorter, one character longer, different only in the last letter,
    // empty, and outside ASCII.
    const char16_t* const literals[] = {u"body", u"BOD", u"", u"b\u00E9", u"bodyx", u"\u00FF", u"b", u"BODZ"};
    for (const String& a : texts) {
        // CompareRanges over these views gives the reference answer. The view does not replace the
        // range, which is passed beside it.
        const core::EncodedView va = core::ViewOf(a);
        for (const String& b : texts) {
            const core::EncodedView vb = core::ViewOf(b);
            // Bit 0 is the prefix flag and bit 1 is case sensitivity, so 0 to 3 covers the four
            // combinations. Both loops run over the same list, so each pair is compared in both
            // orders and each text with itself.
            for (int flags = 0; flags < 4; ++flags) {
                const bool prefix = flags & 1;
                const bool caseSensitive = flags & 2;
                EXPECT_EQ(a.Compare(b, prefix, caseSensitive),
                          core::CompareRanges(va, a.RangeStart(), a.RangeEnd(), vb, b.RangeStart(), b.RangeEnd(),
                                              prefix, caseSensitive))
                    << RangeBytes(a) << " / " << RangeBytes(b) << " flags " << flags;
            }
        }
        for (const char16_t* literal : literals) {
            const core::EncodedView vl = core::ViewOfUtf16(literal);
            for (const bool prefix : {false, true}) {
                // The literal takes part with its whole length, from 0 to vl.length, and case is
                // folded in both calls.
                EXPECT_EQ(CompareNoCase(a, literal, prefix),
                          core::CompareRanges(va, a.RangeStart(), a.RangeEnd(), vl, 0, vl.length, prefix, false))
                    << RangeBytes(a) << " prefix " << prefix;
            }
            // EqualsNoCase must say true exactly where the reference comparison without prefix
            // gives 0.
            EXPECT_EQ(a.EqualsNoCase(literal),
                      core::CompareRanges(va, a.RangeStart(), a.RangeEnd(), vl, 0, vl.length, false, false) == 0)
                << RangeBytes(a);
        }
    }
}

// The length is in characters, not bytes: "abcd" and "abxd" share 2 characters, which are 4 bytes.
// Case counts, so "Abc" and "abc" share nothing.
TEST(StringCompare, CommonPrefixLength) {
    EXPECT_EQ(String(u"abcd").CommonPrefixLength(String(u"abxd")), 2);
    EXPECT_EQ(String(u"abc").CommonPrefixLength(Encoded("abc", 1252)), 3);
    EXPECT_EQ(String(u"Abc").CommonPrefixLength(String(u"abc")), 0);
    EXPECT_EQ(String(u"").CommonPrefixLength(String(u"abc")), 0);
}

// Find searches from the cursor to the end of the text. A match becomes the range; a miss leaves
// an empty range where the search began and records warning 2. Cursor and step keep their values
// either way, so a caller who wants the next match has to move the cursor.
TEST(StringFind, SetsTheRangeAndKeepsTheCursor) {
    struct Case {
        const char* name;
        const char16_t* text;
        int32_t cursor;
        const char16_t* pattern;
        bool caseSensitive;
        int32_t start, end;  // the resulting range, in bytes
        int32_t warning;
    };
    // "two" starts at character 4 of "one two three", so its three units are bytes 8 to 14. From
    // cursor 2 in "ab ab" the first match is passed by and the next one starts at byte 6, and a
    // cursor already on byte 6 finds that same match. In "aab" the attempt at 0 fails on its
    // second letter and the search must go on at the very next character. An empty pattern counts
    // as not found.
    const Case cases[] = {
        {"middle", u"one two three", -1, u"two", true, 8, 14, 0},
        {"at the start", u"abc", -1, u"ab", true, 0, 4, 0},
        {"ends the text", u"abcd", -1, u"cd", true, 4, 8, 0},
        {"whole text", u"abc", -1, u"abc", true, 0, 6, 0},
        {"from the cursor", u"ab ab", 2, u"ab", true, 6, 10, 0},
        {"cursor on the occurrence", u"ab ab", 6, u"ab", true, 6, 10, 0},
        {"without case", u"Hello", -1, u"hELLo", false, 0, 10, 0},
        {"case differs", u"Hello", -1, u"hello", true, 0, 0, 2},
        {"after a false start", u"aab", -1, u"ab", true, 2, 6, 0},
        {"missing at cursor", u"abcabc", 4, u"x", true, 4, 4, 2},
        {"longer than the rest", u"abc", 2, u"bcd", true, 2, 2, 2},
        {"empty pattern", u"abc", -1, u"", true, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s(c.text);
        s.SetCursor(c.cursor);
        s.SetStep(2);
        // The expected answer comes from the row itself: a match is never empty here, so equal
        // start and end stand for a miss.
        EXPECT_EQ(s.Find(String(c.pattern), c.caseSensitive), c.start != c.end);
        EXPECT_EQ(s.RangeStart(), c.start);
        EXPECT_EQ(s.RangeEnd(), c.end);
        EXPECT_EQ(s.LastWarning(), c.warning);
        EXPECT_EQ(s.Cursor(), c.cursor);
        EXPECT_EQ(s.Step(), 2);
    }
}

TEST(StringFind, PatternRangeAndOtherEncodings) {
    String pattern(u"[needle]");
    // Only the range of the pattern is searched for. With the brackets included there would be no
    // match in the text below.
    pattern.SetRange(2, 14);  // "needle"
    String text = Encoded("haystack with needles", 1252);
    EXPECT_TRUE(text.Find(pattern, true));
    EXPECT_EQ(RangeBytes(text), "needle");

    // The pattern's first character also opens the text, but 0x41 follows it there. The match is
    // the second one, at byte 3 after a two-byte and a one-byte character.
    String sjis = Encoded("\x82\xA0\x41\x82\xA0\x42", 932);
    EXPECT_TRUE(sjis.Find(Encoded("\x82\xA0\x42", 932), true));
    EXPECT_EQ(sjis.RangeStart(), 3);
    EXPECT_EQ(sjis.RangeEnd(), 6);
}

TEST(StringFind, ARecordedErrorStopsTheSearch) {
    String text(u"abc");
    text.SetRange(0, 2);
    // Once an error is recorded on the text, Find answers false and leaves the range alone. This
    // differs from a plain miss, which would empty the range.
    text.Status().lastError = 8;
    EXPECT_FALSE(text.Find(String(u"b"), true));
    EXPECT_EQ(text.RangeStart(), 0);
    EXPECT_EQ(text.RangeEnd(), 2);

    String clean(u"abc");
    String broken(u"b");
    // An error on the pattern stops the search as well. The text keeps its initial range of 6
    // bytes, and counting answers 0.
    broken.Status().lastError = 3;
    EXPECT_FALSE(clean.Find(broken, true));
    EXPECT_EQ(clean.RangeEnd(), 6);
    EXPECT_EQ(clean.CountOccurrences(broken, true), 0);
}

TEST(StringCount, NonOverlappingOccurrences) {
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        bool caseSensitive;
        int32_t cursor;
        int32_t count;
    };
    // After a match the count goes on behind it, so "aaaa" holds "aa" twice, not three times. From
    // cursor 2, "ab ab ab" has two matches left. Halves of a surrogate pair in the wrong order do
    // not match the pair.
    const Case cases[] = {
        {u"aaaa", u"aa", true, -1, 2}, {u"aaa", u"aa", true, -1, 1},     {u"a-A-a", u"a", true, -1, 2},
        {u"a-A-a", u"a", false, -1, 3}, {u"abc", u"x", true, -1, 0},      {u"abc", u"", true, -1, 0},
        {u"", u"a", true, -1, 0},       {u"ab ab ab", u"ab", true, 2, 2}, {u"ab", u"ab", true, -1, 1},
        // Units passed over up to the pattern's first character: starts that
        // fail, characters outside ASCII, halves of a surrogate pair.
        {u"an ax abab a", u"ab", true, -1, 2}, {u"a long value with one > near its end", u">", true, -1, 1},
        {u"caf\xE9 \xE9t\xE9", u"\xE9", true, -1, 3}, {u"a\U0001F600b\U0001F600", u"\U0001F600", true, -1, 2},
        {u"x\xDE00\xD83D", u"\xD83D\xDE00", true, -1, 0},
    };
    for (const Case& c : cases) {
        String s(c.text);
        s.SetCursor(c.cursor);
        // The range covers at most the first character, yet "aaaa" still counts 2: counting goes
        // by the cursor and ignores the range.
        s.SetRange(0, 2);
        EXPECT_EQ(s.CountOccurrences(String(c.pattern), c.caseSensitive), c.count) << std::u16string(c.text).size();
        EXPECT_EQ(s.RangeEnd(), 2);
        EXPECT_EQ(s.Cursor(), c.cursor);
        EXPECT_EQ(s.LastWarning(), 0);
    }
}

// Texts and patterns of other code pages than UTF-16; in a multibyte text
// a character is stepped over whole, even one whose lead byte claims ASCII
// bytes as its trail.
TEST(StringCount, TextsAndPatternsOfOtherCodePages) {
    struct Case {
        String text;
        String pattern;
        bool caseSensitive;
        int32_t count;
    };
    // In the damaged UTF-8 text 0xE2 announces two more bytes, so the two ">" behind it are
    // swallowed and only the last one counts. In the 932 text the first 0x5C belongs to 0x95 and
    // the second is a real backslash. "CAF" in 1252 is found in the UTF-16 text only when case is
    // ignored.
    const Case cases[] = {
        {String(u"caf\xE9 > caf\xE9 >"), String("\xE9 >", 1252), true, 2},
        {String(u"caf\xE9 > caf\xE9 >"), String("caf\xC3\xA9", 65001), true, 2},
        {String(u"caf\xE9 > caf\xE9 >"), String("CAF", 1252), true, 0},
        {String(u"caf\xE9 > caf\xE9 >"), String("CAF", 1252), false, 2},
        {String("caf\xC3\xA9 > caf\xC3\xA9 >", 65001), String(u">"), true, 2},
        {String("caf\xC3\xA9 > caf\xC3\xA9 >", 65001), String(u"\xE9"), true, 2},
        {String("\xE2>> x>", 65001), String(u">"), true, 1},
        {String("\x95\x5C\x5C", 932), String(u"\\"), true, 1},
        {String("a>b\xE9>", 1252), String(u">"), true, 2},
        {String("a>b\xE9>", 1252), String(u"\xE9>"), true, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text.CountOccurrences(c.pattern, c.caseSensitive), c.count);
}

// Decodes the pieces to UTF-16 so they can be compared with the table. Index 0 is the leftmost
// piece.
std::vector<std::u16string> Pieces(core::Stack<String>& stack) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < stack.Count(); ++i) out.push_back(RangeText(stack.Get(i)));
    return out;
}

TEST(StringSplit, PiecesOfTheRange) {
    struct Case {
        const char* name;
        const char16_t* text;
        int32_t rangeStart, rangeEnd;  // in characters; -1: whole text
        const char16_t* separator;
        std::vector<std::u16string> pieces;
    };
    // The number of pieces is one more than the number of separators found, so four commas give
    // five pieces, and an empty range still gives one empty piece. A separator must lie wholly
    // inside the range: with range 0 to 4 of "a,b::c" only the first ":" is inside, and the text
    // stays whole.
    const Case cases[] = {
        {"plain", u"a,b,c", -1, -1, u",", {u"a", u"b", u"c"}},
        {"empty pieces", u",a,,b,", -1, -1, u",", {u"", u"a", u"", u"b", u""}},
        {"longer separator", u"a::b:c", -1, -1, u"::", {u"a", u"b:c"}},
        {"case-sensitive", u"aXbxc", -1, -1, u"x", {u"aXb", u"c"}},
        {"no separator", u"abc", -1, -1, u";", {u"abc"}},
        {"empty separator", u"abc", -1, -1, u"", {u"abc"}},
        {"empty range", u"a,b", 1, 1, u",", {u""}},
        {"range only", u",x,y,", 1, 4, u",", {u"x", u"y"}},
        {"separator across the range end", u"a,b::c", 0, 4, u"::", {u"a,b:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s(c.text);
        if (c.rangeStart >= 0) s.SetRange(2 * c.rangeStart, 2 * c.rangeEnd);
        s.SetCursor(2);
        core::Stack<String> stack;
        // Split must empty the stack first, otherwise this entry would show up among the pieces.
        stack.Push(String(u"stale"));
        s.Split(String(c.separator), stack);
        EXPECT_EQ(Pieces(stack), c.pieces);
        EXPECT_EQ(s.Cursor(), 2);
    }
}

TEST(StringSplit, PiecesKeepTheEncoding) {
    String s = Encoded("caf\xE9;th\xE9", 1252);
    core::Stack<String> stack;
    s.Split(Encoded(";", 1252), stack);
    // Stops the test if a piece is missing, because Get(1) below needs two.
    ASSERT_EQ(stack.Count(), 2u);
    EXPECT_EQ(stack.Get(1).CodePage(), 1252);
    EXPECT_EQ(RangeBytes(stack.Get(1)), "th\xE9");
}

TEST(StringReplace, CountsAndRangeEdges) {
    struct Case {
        const char* name;
        const char* text;
        int32_t rangeStart, rangeEnd;
        const char* pattern;
        const char* replacement;
        int32_t maxCount;
        int32_t replaced;
        const char* result;
        int32_t newRangeEnd;
    };
    // Matching ignores case, as the row "aXbX" with "x" shows. A maxCount of -1 sets no limit and
    // 0 replaces nothing. The range end moves with the change in length: two matches of "ab"
    // replaced by "Q" shorten it from 6 to 4. In "abcabc" with range 0 to 4 the second "bc" starts
    // at byte 4, outside the range, so one replacement gives an end of 3.
    const Case cases[] = {
        {"all", "a-b-c", 0, 5, "-", "+", -1, 2, "a+b+c", 5},
        {"first only", "a-b-c", 0, 5, "-", "+", 1, 1, "a+b-c", 5},
        {"ignoring case", "xAbxaB", 0, 6, "ab", "Q", -1, 2, "xQxQ", 4},
        {"grows", "ab", 0, 2, "b", "bbb", -1, 1, "abbb", 4},
        {"to nothing", "aXbX", 0, 4, "x", "", -1, 2, "ab", 2},
        {"inside the range only", "x-x-x-x", 2, 4, "x", "Y", -1, 1, "x-Y-x-x", 4},
        {"occurrence across the range end", "abcabc", 0, 4, "bc", "Z", -1, 1, "aZabc", 3},
        {"at both range edges", "--ab--ab", 2, 8, "ab", "[]", -1, 2, "--[]--[]", 8},
        {"not found", "abc", 0, 3, "x", "y", -1, 0, "abc", 3},
        {"empty pattern", "abc", 0, 3, "", "y", -1, 0, "abc", 3},
        {"count zero", "abc", 0, 3, "b", "y", 0, 0, "abc", 3},
        {"empty range", "abc", 1, 1, "b", "y", -1, 0, "abc", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String s = Encoded(c.text, 1252);
        s.SetRange(c.rangeStart, c.rangeEnd);
        EXPECT_EQ(s.Replace(Encoded(c.pattern, 1252), Encoded(c.replacement, 1252), c.maxCount), c.replaced);
        EXPECT_EQ(std::string(s.Buffer(), static_cast<size_t>(s.Length())), c.result);
        EXPECT_EQ(s.RangeStart(), c.rangeStart);
        EXPECT_EQ(s.RangeEnd(), c.newRangeEnd);
    }
}

TEST(StringReplace, CursorFollowsTheText) {
    struct Case {
        int32_t cursor;
        int32_t expected;
    };
    // "ab[xx]cd" with the range on "xx" replaced by "yyyy": 2 bytes longer.
    const Case cases[] = {{-1, -1}, {1, 1}, {2, 2}, {3, 2}, {4, 6}, {6, 8}};
    for (const Case& c : cases) {
        String s = Encoded("abxxcd", 1252);
        s.SetRange(2, 4);
        s.SetCursor(c.cursor);
        s.SetStep(1);
        // A warning left from an earlier call, which a successful Replace must clear.
        s.Status().lastWarning = 2;
        EXPECT_EQ(s.Replace(Encoded("xx", 1252), Encoded("yyyy", 1252), -1), 1);
        EXPECT_EQ(s.Cursor(), c.expected) << "cursor " << c.cursor;
        // The character under the cursor may have changed, so its width is set back to 0, not yet
        // known.
        EXPECT_EQ(s.Step(), 0);
        EXPECT_EQ(s.LastWarning(), 0);
    }
}

TEST(StringReplace, MixedEncodingsAndWipeFlag) {
    // A UTF-16 pattern in UTF-8 text: the matched bytes, not the pattern's
    // own byte length, are skipped.
    String s = Encoded("caf\xC3\xA9 au lait", 65001);
    String replacement(u"\u00E0");
    replacement.SetWipeOnFree(true);
    // "AU" is 4 bytes in UTF-16 but its match is 2 bytes in UTF-8. Skipping 4 would lose the blank
    // and the "l" of "lait".
    EXPECT_EQ(s.Replace(String(u"AU"), replacement, -1), 1);
    EXPECT_EQ(std::string(s.Buffer(), static_cast<size_t>(s.Length())), "caf\xC3\xA9 \xC3\xA0 lait");
    // The flag comes from the replacement, since its text is now part of this one.
    EXPECT_TRUE(s.WipeOnFree());

    // The text itself as the pattern.
    String self(u"abc");
    // Pattern and text share one buffer here, so the pattern must not be read again after the text
    // has changed.
    EXPECT_EQ(self.Replace(self, String(u"x"), -1), 1);
    EXPECT_EQ(RangeText(self), u"x");
}

TEST(StringBlanks, IsBlankAndSelectTrimmed) {
    struct Case {
        const char16_t* text;
        int32_t cursor;
        bool blank;
        int32_t start, end;  // SelectTrimmed's range, in characters
    };
    // SelectTrimmed looks from the cursor on and keeps inner blanks: "ab c" stays whole as
    // characters 2 to 6. If only blanks follow the cursor, the range becomes 0 to 0, not an empty
    // range at the cursor.
    const Case cases[] = {
        {u"", -1, true, 0, 0},          {u" \t\r\n", -1, true, 0, 0},  {u"  ab c \n", -1, false, 2, 6},
        {u"abc", -1, false, 0, 3},       {u"ab  cd ", 2, false, 4, 6},  {u"x   ", 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.IsBlank(), c.blank) << std::u16string(c.text).size();
        s.SetCursor(c.cursor < 0 ? -1 : 2 * c.cursor);
        s.SetStep(2);
        s.SelectTrimmed();
        EXPECT_EQ(s.RangeStart(), 2 * c.start);
        EXPECT_EQ(s.RangeEnd(), 2 * c.end);
        EXPECT_EQ(s.Cursor(), c.cursor < 0 ? -1 : 2 * c.cursor);
        EXPECT_EQ(s.Step(), 2);
    }
    String partly(u"  x ");
    // The range holds just the two leading blanks, so the text counts as blank although an "x"
    // follows.
    partly.SetRange(0, 4);
    EXPECT_TRUE(partly.IsBlank());
    EXPECT_EQ(partly.RangeEnd(), 4);
}

}  // namespace

TEST(StringSearchTest, HoldsWordNoCaseFindsWholeBlankSeparatedWords) {
    const struct {
        const char* name;
        const char16_t* text;
        // Only blanks separate words, so "nav-x" is a single word and does not hold "nav". Tab and
        // line feed count as blanks.
        bool holds;
    } cases[] = {
        {"alone", u"nav", true},
        {"among blanks, in capitals", u" svg\tNAV\n", true},
        {"last", u"scripted nav", true},
        {"a longer word", u"navigation", false},
        {"inside words", u"canvas nav-x", false},
        {"empty", u"", false},
        {"blanks only", u"  ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::HoldsWordNoCase(core::String(c.text), u"nav"), c.holds) << c.name;
    // The text's code page does not matter.
    EXPECT_TRUE(core::HoldsWordNoCase(core::String("toc landmarks", core::kCodePageUtf8), u"toc"));
}
