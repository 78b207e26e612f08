/*
 * Checks how core::String walks through text one character at a time in single-byte, UTF-8, UTF-16
 * and East Asian encodings. NextChar works on a position and a step held by the caller: it moves
 * by the step, reads the character there and stores that character's width as the next step. A
 * walk therefore starts at position -1 with step 1 and must pass both values on unchanged between
 * calls. Next does the same with the String's own cursor. The remaining tests cover reading at a
 * position, converting character counts to byte ranges, and cropping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringTestSupport.h"
#include "core/String.h"

namespace {

using core::String;
using core::testing::CountingSink;
using core::testing::Encoded;

// One text with its expected walk. The lists chars and positions run in parallel and must have the
// same length, as the test indexes both with one counter.
struct SteppingCase {
    const char* name;
    String text;
    std::vector<uint32_t> chars;      // what NextChar answers, in order
    std::vector<int32_t> positions;   // the position after each step
};

std::vector<SteppingCase> SteppingCases() {
    std::vector<SteppingCase> cases;
    cases.push_back({"cp1252", Encoded("a\xE9\x80", 1252), {'a', 0xE9, 0x80}, {0, 1, 2}});
    // UTF-16 is stepped by units, so U+1F600 comes as its two halves, at bytes 4 and 6.
    cases.push_back({"utf16", String(u"a\u00E9\U0001F600"), {'a', 0xE9, 0xD83D, 0xDE00}, {0, 2, 4, 6}});
    cases.push_back(
        {"utf8", Encoded("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 65001), {'a', 0xE9, 0x20AC, 0x1F600}, {0, 1, 3, 6}});
    // A stray continuation byte is a replacement character, not an early end.
    cases.push_back({"utf8 stray byte", Encoded("a\x80" "b", 65001), {'a', 0xFFFD, 'b'}, {0, 1, 2}});
    // A multibyte character is answered as its bytes packed with the first one highest: 0x82 0xA0
    // gives 0x82A0, not a Unicode value.
    cases.push_back({"shift-jis", Encoded("\x82\xA0\x41", 932), {0x82A0, 0x41}, {0, 2}});
    cases.push_back({"gbk", Encoded("A\xC4\xE3\xBA\xC3", 936), {'A', 0xC4E3, 0xBAC3}, {0, 1, 3}});
    // The packing goes on to three bytes, 0x8FB0A1, and the next position is 3.
    cases.push_back({"euc-jp three bytes", Encoded("\x8F\xB0\xA1x", 51932), {0x8FB0A1, 'x'}, {0, 3}});
    return cases;
}

TEST(StringStepping, NextCharWalksEveryEncodingThenStopsAtTheEnd) {
    CountingSink sink;
    for (SteppingCase& c : SteppingCases()) {
        SCOPED_TRACE(c.name);
        String& s = c.text;
        // Adding step 1 to -1 puts the first read at byte 0. For the Shift-JIS text the width 2 is
        // then stored, and the second read is at byte 2.
        int32_t pos = -1;
        uint8_t step = 1;
        for (size_t i = 0; i < c.chars.size(); ++i) {
            EXPECT_EQ(s.NextChar(pos, step), c.chars[i]) << "character " << i;
            EXPECT_EQ(pos, c.positions[i]) << "character " << i;
        }
        EXPECT_EQ(s.LastWarning(), 0);
        // At the end the answer is 0, the position equals the length and warning 2 is recorded on
        // the String.
        EXPECT_EQ(s.NextChar(pos, step), 0u);
        EXPECT_EQ(pos, s.Length());
        EXPECT_EQ(s.LastWarning(), 2);
        // Stepping again stays at the end.
        EXPECT_EQ(s.NextChar(pos, step), 0u);
        EXPECT_EQ(pos, s.Length());
        // Counts the same items as the walk, so the UTF-16 text has 4, with the surrogate pair as
        // two.
        EXPECT_EQ(s.CharacterCount(), static_cast<int32_t>(c.chars.size()));
    }
    // The warning at the end of a text stays on the String and is not reported to the sink.
    EXPECT_EQ(sink.warnings, 0);
    EXPECT_EQ(sink.errors, 0);
}

TEST(StringStepping, EmptyTextAndLineCounter) {
    String empty(u"");
    int32_t pos = -1;
    uint8_t step = 1;
    EXPECT_EQ(empty.NextChar(pos, step), 0u);
    EXPECT_EQ(pos, 0);

    String lines(u"a\nb\n");
    int32_t count = 0;
    // Next answers 0 at the end, which ends the loop. The counter goes up once for each line feed
    // passed, here 2.
    while (lines.Next(&count) != 0) {
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(lines.Cursor(), lines.Length());
}

TEST(StringStepping, MultibyteStepIsComputedWhenZero) {
    String s = Encoded("\x82\xA0\x41", 932);
    int32_t pos = 0;
    uint8_t step = 0;  // width of the character at 0 not yet known
    // With step 0 the width of the character at 0 is worked out first. 0x82 is a lead byte, so the
    // position moves by 2 and lands on 0x41.
    EXPECT_EQ(s.NextMultibyteChar(pos, step), 0x41u);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(step, 1);
}

TEST(StringStepping, TruncatedLastCharacterStaysInsideTheText) {
    // A lead byte with nothing after it: read as one byte.
    String s = Encoded("A\x82", 932);
    int32_t pos = -1;
    uint8_t step = 1;
    EXPECT_EQ(s.NextChar(pos, step), 'A');
    EXPECT_EQ(s.NextChar(pos, step), 0x82u);
    // The width is 1 although 0x82 normally takes a second byte. A width of 2 would carry the
    // position to 3, past the length of 2.
    EXPECT_EQ(step, 1);
    EXPECT_EQ(s.NextChar(pos, step), 0u);
    EXPECT_EQ(pos, 2);
}

TEST(StringStepping, TrailingByteCountByCodePage) {
    struct Case {
        int32_t codePage;
        uint8_t lead;
        int32_t trailing;
    };
    // The rows sit on the edges of the lead byte ranges: in 932, 0x9F and 0xE0 are lead bytes but
    // 0xA0 between them is not. For UTF-8 the leading one bits decide, so 0xFC with six of them
    // gives 5. Code page -1 gives 0 without an error.
    const Case cases[] = {
        {932, 0x81, 1},  {932, 0x9F, 1},  {932, 0xA0, 0},   {932, 0xE0, 1},   {932, 0xFC, 1},   {932, 0xFD, 0},
        {936, 0xA0, 0},  {936, 0xA1, 1},  {936, 0xFE, 1},   {949, 0x81, 1},   {949, 0xFF, 0},   {950, 0x80, 0},
        {950, 0xFE, 1},  {51932, 0x8E, 1}, {51932, 0x8F, 2}, {51932, 0x90, 0}, {51932, 0xA1, 1}, {65001, 0x7F, 0},
        {65001, 0xC3, 1}, {65001, 0xE2, 2}, {65001, 0xF0, 3}, {65001, 0xFC, 5}, {-1, 0xE0, 0},
    };
    for (const Case& c : cases) {
        String s;
        s.SetCodePage(c.codePage);
        EXPECT_EQ(s.TrailingByteCount(c.lead), c.trailing) << c.codePage << " " << int(c.lead);
        EXPECT_EQ(s.LastError(), 0);
    }
    String noRules;
    noRules.SetCodePage(50220);
    noRules.SetSilent(true);
    EXPECT_EQ(noRules.TrailingByteCount(0x1B), 0);
    noRules.SetSilent(false);
    // Created after the silent call, so the single error counted below comes from the call that
    // follows.
    CountingSink sink;
    EXPECT_EQ(noRules.TrailingByteCount(0x1B), 0);
    EXPECT_EQ(noRules.LastError(), 6);
    EXPECT_EQ(sink.errors, 1);
}

TEST(StringStepping, CharAtEdges) {
    CountingSink sink;
    String text(u"ab");
    EXPECT_EQ(text.CharAt(2), 'b');
    EXPECT_EQ(text.LastWarning(), 0);
    // Reading exactly at the end gives a warning, whereas a negative position is error 8.
    EXPECT_EQ(text.CharAt(4), 0u);
    EXPECT_EQ(text.LastWarning(), 2);
    EXPECT_EQ(text.LastError(), 0);
    EXPECT_EQ(text.CharAt(-1), 0u);
    EXPECT_EQ(text.LastError(), 8);

    String empty(u"");
    // In an empty text even -1 counts as the end and gives only the warning.
    EXPECT_EQ(empty.CharAt(-1), 0u);
    EXPECT_EQ(empty.LastError(), 0);
    EXPECT_EQ(empty.LastWarning(), 2);

    String raw;
    raw.SetBytes(2, "ab");  // kind 0
    EXPECT_EQ(raw.CharAt(0), 0u);
    EXPECT_EQ(raw.LastError(), 5);
    // Clears error 5 so that the same code further down can only come from NextChar.
    raw.ClearErrors();
    int32_t pos = -1;
    uint8_t step = 1;
    EXPECT_EQ(raw.NextChar(pos, step), 0u);
    EXPECT_EQ(raw.LastError(), 5);
    // The position still goes to the end, so a loop over such a text stops.
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(sink.warnings, 0);

    String sjis = Encoded("A\x82\xA0", 932);
    uint8_t width = 0;
    EXPECT_EQ(sjis.CharAt(1, width), 0x82A0u);
    EXPECT_EQ(width, 2);
    sjis.SetCursor(0);
    // A step of 0 means the width is unknown. CurrentChar works it out and stores it.
    sjis.SetStep(0);
    EXPECT_EQ(sjis.CurrentChar(), 'A');
    EXPECT_EQ(sjis.Step(), 1);
}

TEST(StringStepping, CountsAndSelectsCharacters) {
    struct Case {
        const char* name;
        String text;
        int32_t first, end;
        int32_t count;
        int32_t rangeStart, rangeEnd;
    };
    // Positions beyond the text are cut to its end, and a reversed pair gives an empty range at
    // first. In the first UTF-8 row, characters 1 and 2 take 2 and 3 bytes, so the range is 1 to
    // 6. Literals are split before "b" because a hex escape would otherwise swallow that letter.
    Case cases[] = {
        {"1252 middle", Encoded("abcdef", 1252), 1, 3, 2, 1, 3},
        {"1252 clamped", Encoded("abc", 1252), 2, 10, 1, 2, 3},
        {"1252 reversed", Encoded("abc", 1252), 2, 1, 0, 2, 2},
        {"utf16", String(u"abcd"), 1, 3, 2, 2, 6},
        {"utf16 past end", String(u"ab"), 5, 9, 0, 4, 4},
        {"utf8", Encoded("a\xC3\xA9\xE2\x82\xAC" "b", 65001), 1, 3, 2, 1, 6},
        {"utf8 to end", Encoded("a\xC3\xA9" "b", 65001), 1, 99, 2, 1, 4},
        {"932", Encoded("\x82\xA0\x41\x82\xA2", 932), 1, 3, 2, 2, 5},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.text.SetCursor(0);
        EXPECT_EQ(c.text.SelectCharacters(c.first, c.end), c.count);
        EXPECT_EQ(c.text.RangeStart(), c.rangeStart);
        EXPECT_EQ(c.text.RangeEnd(), c.rangeEnd);
        // Counting the characters back from the byte range must give the same number.
        EXPECT_EQ(c.text.RangeCharacterCount(), c.count);
        EXPECT_EQ(c.text.Cursor(), 0);
    }
}

TEST(StringStepping, CropToRangeMovesTheCursorWithTheText) {
    struct Case {
        int32_t cursor;
        int32_t expected;
    };
    // The cursor moves down by the range start, so 4 becomes 2. Before the range it becomes -1,
    // and behind it the new length, 3.
    const Case cases[] = {{-1, -1}, {0, -1}, {2, 0}, {4, 2}, {5, 3}, {7, 3}};
    for (const Case& c : cases) {
        String s = Encoded("abcdefg", 1252);
        s.SetRange(2, 5);
        s.SetCursor(c.cursor);
        EXPECT_EQ(s.CropToRange(), 3);
        EXPECT_EQ(core::testing::RangeBytes(s), "cde");
        EXPECT_EQ(s.Length(), 3);
        EXPECT_EQ(s.Cursor(), c.expected) << "cursor " << c.cursor;
    }
    String s(u"abc");
    s.SetRange(2, 2);
    s.SetCursor(2);
    s.SetSourceNameSlot(7);
    // Cropping to an empty range answers -1 rather than a length of 0, and also resets the cursor
    // and the source name slot.
    EXPECT_EQ(s.CropToRange(), -1);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Cursor(), -1);
    EXPECT_EQ(s.SourceNameSlot(), -1);
    EXPECT_EQ(s.RangeEnd(), 0);
}

}  // namespace
