/*
 * Checks conversion between code pages, UTF-8 and UTF-16, from whole buffers down to single
 * sequences. MultiByteToWide and WideToMultiByte share one protocol: the capacity goes in as the
 * room in bytes and comes back as the bytes written when the answer is false, or as the size
 * needed when the answer is true for lack of room. ConvertUtf8ToCodePage instead returns the byte
 * count, with 0 for failure. The UTF-8 functions differ in strictness: validation lets through
 * some forms that decoding turns into U+FFFD.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/Encoding.h"
#include "platform/CodePage.h"

namespace {

using core::MultiByteToWide;
using core::WideToMultiByte;

TEST(CodePageKind, FollowsTheCodePage) {
    for (int32_t cp : {932, 936, 949, 950, 50220, 51932, 52936, 65000, 65001}) EXPECT_EQ(core::CodePageKind(cp), 3);
    EXPECT_EQ(core::CodePageKind(65002), 2);
    EXPECT_EQ(core::CodePageKind(-1), 0);
    for (int32_t cp : {0, 1252, 1251, 20105, 54936}) EXPECT_EQ(core::CodePageKind(cp), 1);
    EXPECT_EQ(core::MaxBytesPerChar(932), 2);
    EXPECT_EQ(core::MaxBytesPerChar(65001), 4);
    // Code page 949 is of kind 3 like 932 and still answers 1, so the maximum cannot be worked out
    // from the kind.
    EXPECT_EQ(core::MaxBytesPerChar(949), 1);
    EXPECT_EQ(core::DefaultCodePage, 65002);
}

TEST(LeadByteTable, CountsTrailingBytes) {
    core::LeadByteTable t;
    t.Init(932);
    EXPECT_EQ(t.TrailCount(0x80), 0);
    EXPECT_EQ(t.TrailCount(0x81), 1);
    EXPECT_EQ(t.TrailCount(0x9F), 1);
    EXPECT_EQ(t.TrailCount(0xA0), 0);
    EXPECT_EQ(t.TrailCount(0xFC), 1);
    EXPECT_EQ(t.TrailCount(0xFD), 0);
    t.Init(51932);
    EXPECT_EQ(t.TrailCount(0x8E), 1);
    EXPECT_EQ(t.TrailCount(0x8F), 2);
    t.Init(65001);
    EXPECT_EQ(t.TrailCount(0xBF), 0);
    EXPECT_EQ(t.TrailCount(0xC0), 1);
    EXPECT_EQ(t.TrailCount(0xEF), 2);
    // The count stops at 3, even for bytes such as 0xFF that start no sequence.
    EXPECT_EQ(t.TrailCount(0xFF), 3);
    t.Init(65002);
    // The same table has just been filled for 65001, so this also proves that Init clears what an
    // earlier code page left.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(t.TrailCount(static_cast<uint8_t>(b)), 0);
}

TEST(MultiByteToWide, OwnCodePagesAskForTwoBytesPerInputByte) {
    char16_t out[4];
    int32_t capacity = 0;
    EXPECT_FALSE(MultiByteToWide(0, "", 65001, out, capacity));
    EXPECT_EQ(capacity, 0);

    // Two input bytes ask for 2 * 2 = 4 bytes of room whatever they decode to. So 3 is refused,
    // although the one resulting character takes only 2, the count reported after success.
    capacity = 3;
    EXPECT_TRUE(MultiByteToWide(2, "\xC3\xA9", 65001, out, capacity));
    EXPECT_EQ(capacity, 4);
    EXPECT_FALSE(MultiByteToWide(2, "\xC3\xA9", 65001, out, capacity));
    EXPECT_EQ(capacity, 2);
    EXPECT_EQ(out[0], u'\u00E9');

    capacity = 8;
    // Code page 20105 works with seven bits: 0xC9 without its top bit is 0x49, the letter I.
    EXPECT_FALSE(MultiByteToWide(2, "\xC9\x41", 20105, out, capacity));
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(std::u16string(out, 2), u"IA");
}

TEST(MultiByteToWide, PlatformCodePagesAnswerTheSizeTheyNeed) {
    const char sjis[] = "\x93\xFA\x96\x7B\x8C\xEA";
    int32_t capacity = 0;
    // Here the size is exact, not a worst case: six Shift-JIS bytes are three characters, so 6
    // bytes of UTF-16 and not 12. A null buffer with capacity 0 is the way to ask for it.
    EXPECT_TRUE(MultiByteToWide(6, sjis, 932, nullptr, capacity));
    EXPECT_EQ(capacity, 6);
    char16_t out[3];
    capacity = 4;
    EXPECT_TRUE(MultiByteToWide(6, sjis, 932, out, capacity));
    EXPECT_EQ(capacity, 6);
    EXPECT_FALSE(MultiByteToWide(6, sjis, 932, out, capacity));
    EXPECT_EQ(std::u16string(out, 3), u"\u65E5\u672C\u8A9E");
}

TEST(MultiByteToWide, RejectedCodePagesGoToTheFallbackConverter) {
    const char eucjp[] = "\xC6\xFC\xCB\xDC";
    char16_t out[2];
    int32_t capacity = 0;
    EXPECT_TRUE(MultiByteToWide(4, eucjp, 51932, nullptr, capacity));
    EXPECT_EQ(capacity, 4);
    EXPECT_FALSE(MultiByteToWide(4, eucjp, 51932, out, capacity));
    EXPECT_EQ(std::u16string(out, 2), u"\u65E5\u672C");

    // With room for both characters, a true answer now means that the conversion failed, not that
    // the buffer was small. The switch outlives this test, so it must be turned back on for the
    // tests that follow.
    platform::SetFallbackAvailableForTesting(false);
    capacity = 4;
    EXPECT_TRUE(MultiByteToWide(4, eucjp, 51932, out, capacity));
    platform::SetFallbackAvailableForTesting(true);
}

TEST(WideToMultiByte, ReportsDefaultCharactersAndNeededSize) {
    const char16_t text[] = u"\u20AC\u4E00";
    char out[4];
    bool usedDefault = true;
    int32_t capacity = 4;
    // The text length counts bytes, not characters: 2 covers the euro sign alone, 4 covers both
    // characters.
    EXPECT_FALSE(WideToMultiByte(capacity, &usedDefault, text, 2, 1252, out));
    EXPECT_EQ(capacity, 1);
    EXPECT_EQ(out[0], '\x80');
    EXPECT_FALSE(usedDefault);
    capacity = 4;
    EXPECT_FALSE(WideToMultiByte(capacity, &usedDefault, text, 4, 1252, out));
    EXPECT_EQ(std::string(out, 2), "\x80?");
    EXPECT_TRUE(usedDefault);

    capacity = 2;
    // Each of the two characters takes three bytes in UTF-8, hence the 6 reported back.
    EXPECT_TRUE(WideToMultiByte(capacity, &usedDefault, text, 4, 65001, out));
    EXPECT_EQ(capacity, 6);

    capacity = 4;
    // U+00C9 loses its top bit and becomes 0x49, "I". The output is a letter and not "?", but it
    // still counts as a default character.
    EXPECT_FALSE(WideToMultiByte(capacity, &usedDefault, u"A\u00C9", 4, 20105, out));
    EXPECT_EQ(std::string(out, 2), "AI");
    EXPECT_TRUE(usedDefault);
}

// A character the target lacks is written as its plain replacement from the
// entity table when the target has all of that, else as "?"; either way it
// counts as a default character.
TEST(WideToMultiByte, WritesPlainReplacementsOfMissingCharacters) {
    const struct {
        const char* name;
        std::u16string text;
        int32_t codePage;
        std::string bytes;
        bool usedDefault;
    } cases[] = {
        {"arrow, Alpha and a dash", u"\u2192\u0391\u2014", 1252, "->A\x97", true},
        {"longer than the text", u"a\u2194b\u2264", 1252, "a<->b<=", true},
        {"replacement a Latin-1 letter", u"\u03B2", 1252, "\xDF", true},
        {"no row, or a row without replacement", u"\u4E00\u0394", 1252, "??", true},
        {"a pair is one character", u"\U0001F600x", 1252, "?x", true},
        {"only exact characters", u"\u20AC\u00E9", 1252, "\x80\xE9", false},
        {"another single-byte code page", u"\u2192\u0416", 1251, "->\xC6", true},
        {"a replacement the target lacks", u"\u00E9\u03B2", 1251, "??", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto byteCount = static_cast<int32_t>(c.text.size() * 2);
        int32_t needed = 0;
        // The size query must already include the replacements: the four characters of "longer
        // than the text" need 7 bytes.
        EXPECT_TRUE(WideToMultiByte(needed, nullptr, c.text.data(), byteCount, c.codePage, nullptr));
        EXPECT_EQ(needed, static_cast<int32_t>(c.bytes.size()));
        // Room for as many bytes as characters only: the replacements ask for more.
        char out[16];
        int32_t capacity = static_cast<int32_t>(c.text.size());
        // Starts as the opposite of the expected answer, so the call has to write the flag.
        bool usedDefault = !c.usedDefault;
        if (capacity < needed) {
            EXPECT_TRUE(WideToMultiByte(capacity, &usedDefault, c.text.data(), byteCount, c.codePage, out));
            EXPECT_EQ(capacity, needed);
        }
        capacity = sizeof out;
        // An assertion that stops the test, because after a failure the capacity is a needed size
        // and no longer says how much of the buffer was filled.
        ASSERT_FALSE(WideToMultiByte(capacity, &usedDefault, c.text.data(), byteCount, c.codePage, out));
        EXPECT_EQ(std::string(out, size_t(capacity)), c.bytes);
        EXPECT_EQ(usedDefault, c.usedDefault);
    }
}

TEST(ConvertUtf8ToCodePage, DecodesToUtf16Or1252OrCopies) {
    char out[8];
    EXPECT_EQ(core::ConvertUtf8ToCodePage(8, "\xC3\xA9", 2, 65002, out), 2);
    EXPECT_EQ(reinterpret_cast<char16_t*>(out)[0], u'\u00E9');
    EXPECT_EQ(core::ConvertUtf8ToCodePage(8, "\xC3\xA9\xE2\x82\xAC", 5, 1252, out), 2);
    EXPECT_EQ(std::string(out, 2), "\xE9\x80");
    // A character 1252 lacks becomes the bullet.
    EXPECT_EQ(core::ConvertUtf8ToCodePage(8, "\xE4\xB8\x80" "a", 4, 1252, out), 2);
    EXPECT_EQ(std::string(out, 2), "\x95" "a");
    // A letter with a diacritic 1252 lacks becomes its nearest base letter.
    EXPECT_EQ(core::ConvertUtf8ToCodePage(8, "\xC4\x80\xE2\x89\xA0", 5, 1252, out), 2);
    EXPECT_EQ(std::string(out, 2), "A=");
    EXPECT_EQ(core::ConvertUtf8ToCodePage(8, "abc", 3, 65001, out), 3);
    // A target that this function does not handle gives 0, though MultiByteToWide accepts 932.
    EXPECT_EQ(core::ConvertUtf8ToCodePage(8, "abc", 3, 932, out), 0);
    // Never past the room it was given.
    EXPECT_EQ(core::ConvertUtf8ToCodePage(2, "abc", 3, 65002, out), 0);
    EXPECT_EQ(core::ConvertUtf8ToCodePage(2, "abc", 3, 1252, out), 0);
}

// MendUtf8 turns exactly the bytes that make a text invalid into "?", one
// by one, and leaves the bytes after them alone.
TEST(IsValidUtf8, AcceptsOnlyCompleteSequencesAndMendUtf8ReplacesTheOthers) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string mended;  // empty: as the bytes
    };
    const Case cases[] = {
        {"\xE2\x82\xAC", true, ""},
        {"", true, ""},
        {"\xE2\x82", false, "??"},                 // ends inside a sequence
        {"\x80" "abc", false, "?abc"},              // starts with a continuation byte
        {"5 \x80", false, "5 ?"},                   // a continuation byte alone later on
        {"\xC3(", false, "?("},                     // lead byte without continuation
        {"caf\xE9</b>\xC3\xA9", false, "caf?</b>\xC3\xA9"},  // the markup after it stays
        {"\xC0\x80", true, ""},                   // non-shortest forms are accepted
        {"\xED\xA0\x80", true, ""},               // so are encoded surrogates
        {"\xF8\x88\x80\x80\x80", true, ""},       // and the five-byte form
        {"\xFE", false, "?"},
        // Faults after whole runs of eight ASCII bytes, and a run after a
        // sequence, that a reader taking eight bytes at a time passes over.
        {"0123456789abcdef\xE2\x82", false, "0123456789abcdef??"},
        {"0123456789abcdefg\x80", false, "0123456789abcdefg?"},
        {"01234567\xC3\xA9" "89abcdefgh", true, ""},
        {"\xC3\xA9" "0123456789abcdefg\xC3", false, "\xC3\xA9" "0123456789abcdefg?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(core::IsValidUtf8(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.valid);
        std::string mended = c.bytes;
        // Mends in place, one "?" for each bad byte, so the length never changes and offsets into
        // the text stay good. The count it returns can be compared with the question marks in the
        // expected text because no invalid case has one of its own.
        const int32_t count = core::MendUtf8(mended.data(), static_cast<int32_t>(mended.size()), '?');
        EXPECT_EQ(mended, c.valid ? c.bytes : c.mended);
        EXPECT_EQ(count, c.valid ? 0 : static_cast<int32_t>(std::count(c.mended.begin(), c.mended.end(), '?')));
    }
}

// The return value is the number of bytes to step over, at least 1 in each case here, so a loop
// over damaged text moves on. Code point 0 marks stray bytes that yield no character, and a run of
// continuation bytes is taken in one step. A malformed sequence gives a single U+FFFD for all the
// bytes taken, where MendUtf8 writes one mark per byte.
TEST(DecodeUtf8Sequence, StepsOverEverythingWithoutReadingPastTheEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        int32_t taken;
        uint32_t codePoint;
    };
    const Case cases[] = {
        {"ascii", "A", 1, 'A'},
        {"two bytes", "\xC3\xA9", 2, 0xE9},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"continuation run", "\x80\xBF" "A", 2, 0},
        {"FE", "\xFE\x80", 1, 0},
        {"truncated by the end", "\xE2\x82", 2, 0xFFFD},
        {"truncated by an intruder", "\xE2<", 1, 0xFFFD},
        {"non-shortest", "\xC1\xBF", 2, 0xFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, 0xFFFD},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", 6, 0xFFFD},
    };
    for (const Case& c : cases) {
        uint32_t cp = 12345;
        EXPECT_EQ(core::DecodeUtf8Sequence(static_cast<int32_t>(c.bytes.size()),
                                           reinterpret_cast<const uint8_t*>(c.bytes.data()), cp),
                  c.taken)
            << c.name;
        EXPECT_EQ(cp, c.codePoint) << c.name;
    }
}

TEST(Utf8AndUtf16Encoding, LengthsAndForms) {
    struct Case {
        uint32_t cp;
        int32_t length;
        std::string bytes;
    };
    const Case cases[] = {
        {0x41, 1, "A"},
        {0xE9, 2, "\xC3\xA9"},
        {0x20AC, 3, "\xE2\x82\xAC"},
        {0x1F600, 4, "\xF0\x9F\x98\x80"},
        {0x200000, 5, "\xF8\x88\x80\x80\x80"},
        {0x4000000, 6, "\xFC\x84\x80\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        // Six bytes is the longest form, reached from 0x4000000 on; the encoder does not stop at
        // U+10FFFF as the UTF-16 one below does.
        uint8_t out[6];
        EXPECT_EQ(core::Utf8EncodedLength(c.cp), c.length);
        ASSERT_EQ(core::EncodeUtf8(c.cp, out), c.length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(c.length)), c.bytes);
        EXPECT_EQ(core::Utf8SequenceLength(out[0]), c.length);
    }
    // Bytes that cannot start a sequence count as length 1, so stepping by this length cannot
    // stall on them.
    EXPECT_EQ(core::Utf8SequenceLength(0x80), 1);
    EXPECT_EQ(core::Utf8SequenceLength(0xFF), 1);

    char16_t units[2];
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten, 0x200, to 0xDC00.
    EXPECT_EQ(core::EncodeUtf16(0x1F600, units), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(core::Utf16UnitCount(0x1F600), 2);
    // Beyond U+10FFFF there is no pair: one replacement character.
    EXPECT_EQ(core::EncodeUtf16(0x110000, units), 1);
    EXPECT_EQ(units[0], 0xFFFD);
    EXPECT_EQ(core::Utf16UnitCount(0x110000), 1);
    // The answer is the difference of the first unequal bytes, here -1, and not merely a sign.
    EXPECT_EQ(core::ByteCompare("abc", "abd", 3), 'c' - 'd');
    EXPECT_EQ(core::ByteCompare("abc", "abc", 3), 0);
}

}  // namespace
