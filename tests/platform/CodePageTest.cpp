/*
 * Runs the code page converters both ways and compares whole strings, sizes and statuses. Decode
 * and Encode wrap a two-call order: a null buffer with capacity 0 asks for the size, then a second
 * call fills a buffer of exactly that size, and both counts must agree. The sizing and fallback
 * tests call the platform functions directly because they need buffers of chosen sizes.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/CodePageTable.h"

namespace {

using platform::CodecStatus;

// Returns an empty string both for a failure and for text that yields no units; a caller that must
// tell them apart passes status. That status comes from the size query, so an error found there
// ends the call before anything is written.
std::u16string Decode(int32_t codePage, const std::string& bytes, uint32_t flags = 0,
                      CodecStatus* status = nullptr) {
    const platform::CodecAnswer size =
        platform::BytesToUtf16(codePage, flags, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, 0);
    if (status) *status = size.status;
    if (size.status != CodecStatus::kOk || size.count == 0) return u"";
    std::u16string out(static_cast<size_t>(size.count), u'\0');
    const platform::CodecAnswer done =
        platform::BytesToUtf16(codePage, flags, bytes.data(), static_cast<int32_t>(bytes.size()), out.data(),
                               size.count);
    EXPECT_EQ(done.status, CodecStatus::kOk);
    EXPECT_EQ(done.count, size.count);
    return out;
}

// A failure is reported here as a test failure, not to the caller. usedDefault goes only to the
// second call, so it keeps its old value when the result is empty.
std::string Encode(int32_t codePage, const std::u16string& units, bool* usedDefault = nullptr) {
    const platform::CodecAnswer size = platform::Utf16ToBytes(codePage, 0, units.data(),
                                                              static_cast<int32_t>(units.size()), nullptr, 0, nullptr);
    EXPECT_EQ(size.status, CodecStatus::kOk);
    if (size.count == 0) return "";
    std::string out(static_cast<size_t>(size.count), '\0');
    const platform::CodecAnswer done = platform::Utf16ToBytes(
        codePage, 0, units.data(), static_cast<int32_t>(units.size()), out.data(), size.count, usedDefault);
    EXPECT_EQ(done.status, CodecStatus::kOk);
    EXPECT_EQ(done.count, size.count);
    return out;
}

TEST(CodePage1252, EveryByteRoundTripsIncludingTheFiveUnassigned) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string units = Decode(1252, all);
    ASSERT_EQ(units.size(), 256u);
    EXPECT_EQ(units[0x80], u'\u20AC');
    EXPECT_EQ(units[0x9F], u'\u0178');
    // These bytes have no character in 1252 and decode to the code point of the same value, e.g.
    // 0x81 to U+0081, which is what lets them survive the way back.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(units[b], static_cast<char16_t>(b)) << b;
    EXPECT_EQ(units[0xE9], u'\u00E9');
    // Starts true so that the false expected below must have been written by the conversion.
    bool usedDefault = true;
    EXPECT_EQ(Encode(1252, units, &usedDefault), all);
    EXPECT_FALSE(usedDefault);
    // Code page 0 is the ANSI code page, 1252.
    EXPECT_EQ(Decode(0, "\x80"), u"\u20AC");
}

TEST(CodePage1252, CharactersItLacksBecomeOneQuestionMarkEach) {
    bool usedDefault = false;
    // U+0080 is not a 1252 character (its byte holds the euro sign); a
    // surrogate pair is one character; a lone surrogate is none.
    EXPECT_EQ(Encode(1252, u"a\u4E00\u0080\U0001F600\xD800z", &usedDefault), "a????z");
    EXPECT_TRUE(usedDefault);
}

TEST(CodePageSizing, AnswersNeededSizeAndRefusesTooSmallOutput) {
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";  // café 😀
    char16_t out[8];
    // 10 bytes give 7 units: 3 letters, one unit for the two-byte é, the space, and a surrogate
    // pair for the four-byte emoji.
    EXPECT_EQ(platform::BytesToUtf16(65001, 0, text.data(), 10, nullptr, 0).count, 7);
    // One unit short would cut the surrogate pair. The call is refused as a whole and counts 0
    // instead of reporting a partial result.
    const platform::CodecAnswer small = platform::BytesToUtf16(65001, 0, text.data(), 10, out, 6);
    EXPECT_EQ(small.status, CodecStatus::kInsufficientBuffer);
    EXPECT_EQ(small.count, 0);
    EXPECT_EQ(platform::BytesToUtf16(65001, 0, text.data(), 10, out, 7).count, 7);

    char bytes[4];
    const char16_t units[] = u"\u65E5\u672C";
    // Both characters take two bytes in 932, so 4 are needed and 3 are too few.
    EXPECT_EQ(platform::Utf16ToBytes(932, 0, units, 2, nullptr, 0, nullptr).count, 4);
    EXPECT_EQ(platform::Utf16ToBytes(932, 0, units, 2, bytes, 3, nullptr).status, CodecStatus::kInsufficientBuffer);
    // 1252 has neither character, so two question marks are needed; substitutes count towards the
    // size as well.
    EXPECT_EQ(platform::Utf16ToBytes(1252, 0, units, 2, bytes, 1, nullptr).status, CodecStatus::kInsufficientBuffer);

    // An unknown code page is refused even when only the size is asked for.
    EXPECT_EQ(platform::BytesToUtf16(12345, 0, "a", 1, nullptr, 0).status, CodecStatus::kInvalidParameter);
    EXPECT_EQ(platform::Utf16ToBytes(-1, 0, units, 2, nullptr, 0, nullptr).status, CodecStatus::kInvalidParameter);
}

TEST(CodePageUtf8, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    };
    // A broken sequence gives one U+FFFD for the whole of it, not one per byte: C0 AF and E0 80 AF
    // together give two. The byte that interrupts a sequence is not swallowed, so the "<" after E2
    // 82 survives. FE and FF each stand alone and give one apiece.
    const Case cases[] = {
        {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
        {"intruder cuts a sequence", "\xE2\x82<b", u"\uFFFD<b"},
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"non-shortest form", "\xC0\xAF\xE0\x80\xAF", u"\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80!", u"\uFFFD!"},
        {"five-byte form", "\xF8\x88\x80\x80\x80.", u"\uFFFD."},
        {"FE and FF", "\xFE\xFF", u"\uFFFD\uFFFD"},
        {"valid mix", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(65001, c.bytes), c.units) << c.name;

    CodecStatus status;
    // With this flag the cut-off sequence is an error instead of a U+FFFD, even though the text
    // before it is valid.
    Decode(65001, "ok\xE2\x82", platform::kFailOnInvalidChars, &status);
    EXPECT_EQ(status, CodecStatus::kNoTranslation);
}

TEST(CodePageUtf8, EncodesPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(Encode(65001, u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    // The literals are split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(Encode(65001, u"a\xDC00" u"b\xD800"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(CodePageRawAndUtf16, OwnCodecs) {
    // The top bit is dropped: 0xC9 & 0x7F = 0x49, the letter I.
    EXPECT_EQ(Decode(20105, "\xC9\x41"), u"IA");
    bool usedDefault = false;
    EXPECT_EQ(Encode(20105, u"A\u00E9", &usedDefault), "A?");
    EXPECT_TRUE(usedDefault);
    // Bytes pair up low byte first, so 42 30 is U+3042, and the odd byte left at the end becomes
    // U+FFFD. The length is given because the text holds a zero byte, where a plain literal would
    // end.
    EXPECT_EQ(Decode(65002, std::string("A\0\x42\x30\x7F", 5)), u"A\u3042\uFFFD");
}

TEST(CodePageIconv, MultibyteCodePagesBothWays) {
    EXPECT_EQ(Decode(932, "\x93\xFA\x96\x7B\x8C\xEA"), u"\u65E5\u672C\u8A9E");
    EXPECT_EQ(Encode(932, u"\u65E5\u672C\u8A9E"), "\x93\xFA\x96\x7B\x8C\xEA");
    EXPECT_EQ(Decode(936, "\xD6\xD0\xCE\xC4"), u"\u4E2D\u6587");
    EXPECT_EQ(Encode(936, u"\u4E2D\u6587"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(Decode(1251, "\xC0\xFF"), u"\u0410\u044F");
}

// Only the lead byte is replaced in the first case: the 0x20 after it still comes through as a
// space, so decoding resumes at the very next byte.
TEST(CodePageIconv, BadBytesAreSubstitutedAndDecodingGoesOn) {
    // A lead byte with an impossible trail byte, then a lead byte cut off by
    // the end of the text.
    EXPECT_EQ(Decode(932, "A\x93\x20" "B\x93"), u"A\uFFFD B\uFFFD");
    CodecStatus status;
    Decode(932, "A\x93", platform::kFailOnInvalidChars, &status);
    EXPECT_EQ(status, CodecStatus::kNoTranslation);
}

TEST(CodePageIconv, UnconvertibleCharactersBecomeQuestionMarks) {
    bool usedDefault = false;
    EXPECT_EQ(Encode(932, u"\u65E5\u00E9x", &usedDefault), "\x93\xFA?x");
    EXPECT_TRUE(usedDefault);
    // In a shifted code page the "?" is written in the right shift state.
    usedDefault = false;
    // The unconvertible emoji sits between two characters that need the two-byte state. A "?"
    // written without leaving that state would be read back as half of a character, which the
    // decoding below would show.
    const std::string jis = Encode(50220, u"\u65E5\U0001F600\u65E5", &usedDefault);
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(Decode(50220, jis), u"\u65E5?\u65E5");
    EXPECT_EQ(jis.substr(jis.size() - 3), "\x1B(B");  // back to ASCII at the end
}

TEST(CodePageIconv, EveryCodePageOfTheTablesIsKnownToIconv) {
    for (size_t i = 0; i < platform::kCodePageNameCount; ++i) {
        const platform::CodePageName& e = platform::kCodePageNames[i];
        CodecStatus status;
        // Decoding a single "A" is enough to make the converter open the table's iconv name.
        EXPECT_FALSE(Decode(e.codePage, "A", 0, &status).empty()) << e.codePage << " " << e.iconvName;
        EXPECT_EQ(status, CodecStatus::kOk) << e.codePage;
        if (i > 0) {
            // Strictly ascending order also rules out listing a code page twice.
            EXPECT_LT(platform::kCodePageNames[i - 1].codePage, e.codePage);
        }
    }
    for (size_t i = 0; i < platform::kFallbackCodePageNameCount; ++i) {
        const platform::CodePageName& e = platform::kFallbackCodePageNames[i];
        // Opened directly, since Decode goes through the main converter, which may refuse these
        // code pages.
        iconv_t cd = iconv_open("UTF-16LE", e.iconvName);
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << e.iconvName;
        // iconv_open signals failure with -1, not null, and that value must not reach iconv_close.
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        if (i > 0) {
            EXPECT_LT(platform::kFallbackCodePageNames[i - 1].codePage, e.codePage);
        }
    }
}

TEST(CodePageFallback, TakesCodePagesTheMainConverterRejectsUnlessMissing) {
    const std::string eucjp = "\xC6\xFC\xCB\xDC";
    // Shows first that the main converter refuses this code page, so the answer below can only
    // come from the fallback.
    EXPECT_EQ(platform::BytesToUtf16(51932, 0, eucjp.data(), 4, nullptr, 0).status, CodecStatus::kInvalidParameter);
    char16_t out[2];
    const platform::CodecAnswer answer = platform::FallbackBytesToUtf16(51932, eucjp.data(), 4, out, 2);
    ASSERT_EQ(answer.status, CodecStatus::kOk);
    EXPECT_EQ(std::u16string(out, 2), u"\u65E5\u672C");
    EXPECT_EQ(platform::FallbackBytesToUtf16(51932, eucjp.data(), 4, out, 1).status,
              CodecStatus::kInsufficientBuffer);

    // The setting outlasts this call and must be put back before the test ends, or later tests
    // would find no fallback. The check in between is an EXPECT, which does not leave the test
    // early, so the reset is reached.
    platform::SetFallbackAvailableForTesting(false);
    EXPECT_EQ(platform::FallbackBytesToUtf16(51932, eucjp.data(), 4, out, 2).status, CodecStatus::kUnavailable);
    platform::SetFallbackAvailableForTesting(true);
}

}  // namespace
