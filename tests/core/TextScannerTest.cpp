/*
 * Tests the scanner that marks tokens in a text as byte ranges. A marking call skips blanks where
 * its token allows them, then sets the range and leaves the cursor alone; the caller consumes the
 * token by moving the cursor to the range end. Tables of cases cover names, attribute values,
 * quoted strings, words and balanced brackets, and later tests cover line counting, multibyte text
 * and the saving and swapping of positions. Expected offsets are in bytes, so a UTF-16 character
 * counts as two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringTestSupport.h"
#include "core/TextScanner.h"

namespace {

using core::String;
using core::TextMark;
using core::TextScanner;
using core::testing::Encoded;
using core::testing::RangeText;

// Cursor -1 stands before the first character, so marking starts with the text's first one; other
// values are byte offsets.
TextScanner Scanner(const String& text, int32_t cursor = -1) {
    TextScanner s;
    s = text;
    s.SetCursor(cursor);
    return s;
}

// One marking operation on a text, the token it should mark and where.
struct MarkCase {
    const char* name;
    const char16_t* text;
    std::u16string token;
    // For an empty token this is where the empty range must lie, which the cases check as strictly
    // as a found one.
    int32_t start;  // in characters
};

void ExpectMarks(const MarkCase& c, const TextScanner& s) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeText(s), c.token);
    // Doubling turns characters into bytes and holds for UTF-16 only; the multibyte test compares
    // its offsets directly.
    EXPECT_EQ(s.RangeStart(), 2 * c.start);
    EXPECT_EQ(s.Cursor(), -1);  // marking never moves the cursor
}

// A loose name may contain or begin with a colon, a strict one may not. With no name, the range is
// empty at the first character that is not blank: "  9abc" gives character 2.
TEST(TextScannerMark, Names) {
    const MarkCase loose[] = {
        {"qualified", u"  abc:d-e>", u"abc:d-e", 2},
        {"leading colon", u":x.y z", u":x.y", 0},
        {"no name", u"  9abc", u"", 2},
        {"ends the text", u"\tname", u"name", 1},
        {"empty text", u"", u"", 0},
    };
    for (const MarkCase& c : loose) {
        TextScanner s = Scanner(String(c.text));
        s.MarkName();
        ExpectMarks(c, s);
    }
    const MarkCase strict[] = {
        {"stops at colon", u"  abc:d-e>", u"abc", 2},
        {"no leading colon", u":x", u"", 0},
        {"underscore and digits", u"_a1-b", u"_a1", 0},
    };
    for (const MarkCase& c : strict) {
        TextScanner s = Scanner(String(c.text));
        s.MarkIdentifier();
        ExpectMarks(c, s);
        // MarkName with true must agree with MarkIdentifier on the same cases.
        TextScanner same = Scanner(String(c.text));
        same.MarkName(true);
        ExpectMarks(c, same);
    }
}

// A token that runs up to the end of the text is a normal result, so no warning may remain.
// Warning 2 is left only when the text ends before a token is found.
TEST(TextScannerMark, TokenAtTheEndLeavesNoWarning) {
    TextScanner s(u"  last");
    s.MarkName();
    EXPECT_EQ(RangeText(s), u"last");
    EXPECT_EQ(s.LastWarning(), 0);
    EXPECT_EQ(s.LastError(), 0);

    TextScanner blank(u"   ");
    blank.MarkName();
    EXPECT_TRUE(blank.RangeIsEmpty());
    EXPECT_EQ(blank.LastWarning(), 2);
}

// The > sign ends a value even inside quotes, so 'x>y' yields x. A quote that is never closed
// gives an empty range at the end of the text: character 4 for 'abc.
TEST(TextScannerMark, AttributeValues) {
    const MarkCase cases[] = {
        {"single quotes", u" 'x y' z", u"x y", 2},
        {"double quotes", u"\"a'b\"", u"a'b", 1},
        {"gt ends a quoted value", u"'x>y'", u"x", 1},
        {"unquoted", u"  abc def", u"abc", 2},
        {"unquoted to gt", u"abc>", u"abc", 0},
        {"unquoted to the end", u"abc", u"abc", 0},
        {"empty quoted", u"''", u"", 1},
        {"missing closing quote", u"'abc", u"", 4},
    };
    for (const MarkCase& c : cases) {
        TextScanner s = Scanner(String(c.text));
        s.MarkAttributeValue();
        ExpectMarks(c, s);
    }
}

// The backslash stays in the marked text, since a range can only point at the bytes as they stand.
// In the last case the final quote is escaped, so the string counts as unclosed and the range is
// empty at character 6.
TEST(TextScannerMark, QuotedStrings) {
    const MarkCase cases[] = {
        {"escaped quote kept", u" \"a\\\"b\" rest", u"a\\\"b", 2},
        {"other quote inside", u"'say \"hi\"'", u"say \"hi\"", 1},
        {"missing closing quote", u"\"abc\\\"", u"", 6},
    };
    for (const MarkCase& c : cases) {
        TextScanner s = Scanner(String(c.text));
        s.MarkQuotedString();
        ExpectMarks(c, s);
    }
    // When the first character after the blanks is not a quote, the earlier range stays as it was.
    // Callers cannot take an unchanged range for a match.
    TextScanner unquoted(u"  abc");
    unquoted.SetRange(0, 2);
    unquoted.MarkQuotedString();
    EXPECT_EQ(unquoted.RangeStart(), 0);
    EXPECT_EQ(unquoted.RangeEnd(), 2);
}

// A character reference counts as part of the word, with its ampersand and semicolon, while a
// semicolon elsewhere ends the word. Leading punctuation is skipped, so "  --caf" starts at
// character 4.
TEST(TextScannerMark, Words) {
    const MarkCase cases[] = {
        {"character reference", u"  --caf&#233;s, x", u"caf&#233;s", 4},
        {"named reference", u"(&amp;co)", u"&amp;co", 1},
        {"semicolon outside a reference", u"a;b", u"a", 0},
        {"digits and other numbers", u"\u00BD12ab", u"\u00BD12ab", 0},
        {"letters beyond the code page", u"\u0152uvre \u00E9t\u00E9", u"\u0152uvre", 0},
        {"no word", u"  ,,; ", u"", 0},
    };
    for (const MarkCase& c : cases) {
        TextScanner s = Scanner(String(c.text));
        s.MarkWord();
        ExpectMarks(c, s);
    }
    // Without a word the range is empty where the cursor was.
    TextScanner s = Scanner(String(u"ab ..."), 4);
    s.MarkWord();
    EXPECT_EQ(s.RangeStart(), 4);
    EXPECT_EQ(s.RangeEnd(), 4);
}

TEST(TextScannerMark, DigitsAndNonBlank) {
    TextScanner digits(u"  0123x");
    digits.MarkDigits();
    EXPECT_EQ(RangeText(digits), u"0123");
    // The blank is skipped before the digits are looked for, so the empty range lies at x, byte 2.
    TextScanner none(u" x1");
    none.MarkDigits();
    EXPECT_EQ(none.RangeStart(), 2);
    EXPECT_TRUE(none.RangeIsEmpty());
    TextScanner word(u"\n a<b>c\td");
    word.MarkNonBlank();
    EXPECT_EQ(RangeText(word), u"a<b>c");
}

// The result is true when scanning stopped without reaching the matching close. In a(b)c) the
// first close only pairs with the inner open, and the second ends the token without being part of
// it.
TEST(TextScannerMark, Balanced) {
    struct Case {
        const char* name;
        const char16_t* text;
        // Stops at the first open character instead of nesting; the result is then true, as for
        // unclosed text.
        bool stopAtOpen;
        std::u16string token;
        bool unclosed;
    };
    const Case cases[] = {
        {"nested", u" a(b)c) d", false, u"a(b)c", false},
        {"unclosed", u"a(b", false, u"a(b", true},
        {"closed at once", u") x", false, u"", false},
        {"stop at open", u"ab(c)) d", true, u"ab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScanner s(c.text);
        EXPECT_EQ(s.MarkBalanced('(', ')', c.stopAtOpen), c.unclosed);
        EXPECT_EQ(RangeText(s), c.token);
        EXPECT_EQ(s.Cursor(), -1);
    }
}

TEST(TextScannerMark, BalancedSkippingQuotes) {
    struct Case {
        const char* name;
        const char16_t* text;
        // Mode 0 skips whole quoted strings, backslash escapes included. Mode 1 follows attribute
        // values, where > ends the scan even inside quotes, so a='1>' stops after the 1.
        int quoteMode;
        std::u16string token;
        bool unclosed;
    };
    const Case cases[] = {
        {"close inside quotes", u"a ')' \"(\" b) c", 0, u"a ')' \"(\" b", false},
        {"escaped quote", u"'\\')' x) y", 0, u"'\\')' x", false},
        {"unclosed quote", u"'abc) d", 0, u"'abc) d", true},
        {"attribute values", u"a='1>' b=\"2\"> rest", 1, u"a='1", false},
        {"attribute values closed", u"a='(' b=\"2\"> rest", 1, u"a='(' b=\"2\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScanner s(c.text);
        // Mode 1 is tried with angle brackets, which makes the parenthesis in its last case
        // ordinary text.
        const char16_t close = c.quoteMode == 1 ? u'>' : u')';
        const char16_t open = c.quoteMode == 1 ? u'<' : u'(';
        EXPECT_EQ(s.MarkBalancedSkippingQuotes(open, close, c.quoteMode), c.unclosed);
        EXPECT_EQ(RangeText(s), c.token);
    }
}

// Line feeds are counted and carriage returns are not, so \n\r\n makes two. Feeds inside a quoted
// value count as well as those skipped before a token.
TEST(TextScannerMark, LineCounterCountsFeedsSteppedOver) {
    int32_t lines = 0;
    TextScanner s(u"\n\r\n  name");
    s.MarkName(&lines);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(RangeText(s), u"name");

    lines = 0;
    TextScanner value(u" 'a\nb\nc' x");
    value.MarkAttributeValue(&lines);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(RangeText(value), u"a\nb\nc");
}

TEST(TextScannerMark, WorksOnMultibyteText) {
    TextScanner utf8 = Scanner(Encoded("  caf\xC3\xA9 na_me2 ", 65001));
    utf8.MarkNonBlank();
    EXPECT_EQ(RangeText(utf8), u"caf\u00E9");
    // Marking again without this move would find the first token once more.
    utf8.MoveToRangeEnd();
    utf8.MarkName();
    EXPECT_EQ(RangeText(utf8), u"na_me2");

    // Shift-JIS: the trail byte 0x5C of this character is not a backslash
    // escaping the closing quote.
    TextScanner sjis = Scanner(Encoded("\"\x95\x5C\" x", 932));
    // The quote at byte 3 closes the string, giving bytes 1 to 3. Reading byte 0x5C as a backslash
    // would escape that quote and leave the string unclosed.
    sjis.MarkQuotedString();
    EXPECT_EQ(sjis.RangeStart(), 1);
    EXPECT_EQ(sjis.RangeEnd(), 3);
}

TEST(TextScannerMoves, TokenizeByConsumingMarks) {
    TextScanner s(u"alpha  beta\tgamma ");
    std::vector<std::u16string> tokens;
    for (;;) {
        // Mark, test and move must come in this order: the empty range after the last blank ends
        // the loop, and without the move "alpha" would be marked forever.
        s.MarkName();
        if (s.RangeIsEmpty()) break;
        tokens.push_back(RangeText(s));
        s.MoveToRangeEnd();
    }
    EXPECT_EQ(tokens, (std::vector<std::u16string>{u"alpha", u"beta", u"gamma"}));
    EXPECT_EQ(s.LastWarning(), 2);
}

TEST(TextScannerMoves, SavedPositionsAndMarks) {
    TextScanner s(u"  one two");
    s.SkipBlanks();
    EXPECT_EQ(s.Cursor(), 4);
    s.SaveCursor();
    // Together with SetSavedEndToCursor this builds a second, saved range from cursor positions,
    // here bytes 4 to 10, without touching the current range.
    s.SetSavedStartToCursor();
    s.MarkName();
    s.MoveToRangeEnd();
    EXPECT_EQ(s.Cursor(), 10);
    EXPECT_EQ(s.Step(), 0);
    s.SetSavedEndToCursor();
    // Marks from the cursor at byte 10 to the end, so the blank before "two" is included.
    s.MarkToEnd();
    EXPECT_EQ(RangeText(s), u" two");
    // Exchanges the two ranges, leaving " two" as the saved one; RestoreMarks below copies it
    // back.
    s.SwapMarks();
    EXPECT_EQ(RangeText(s), u"one");
    EXPECT_EQ(s.SavedStart(), 10);
    s.RestoreMarks();
    EXPECT_EQ(RangeText(s), u" two");
    s.MarkFromStart();
    EXPECT_EQ(RangeText(s), u"  one");
    s.RestoreCursor();
    EXPECT_EQ(s.Cursor(), 4);
    s.MoveToRangeStart();
    EXPECT_EQ(s.Cursor(), 0);

    TextMark mark;
    s.SetRange(2, 6);
    // A mark holds the cursor as well as the range, so restoring it brings the cursor from 8 back
    // to 0.
    s.SaveMark(mark);
    s.SetRange(0, 0);
    s.SetCursor(8);
    s.RestoreMark(mark);
    EXPECT_EQ(s.RangeStart(), 2);
    EXPECT_EQ(s.RangeEnd(), 6);
    EXPECT_EQ(s.Cursor(), 0);

    // With the cursor still at -1, both calls use offset 0 rather than a negative one.
    TextScanner fresh(u"x");
    fresh.MarkToEnd();
    EXPECT_EQ(fresh.RangeStart(), 0);
    fresh.MarkFromStart();
    EXPECT_EQ(fresh.RangeEnd(), 0);
}

}  // namespace
