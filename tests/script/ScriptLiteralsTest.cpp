// Number and string literals, powers of ten and the known-name table.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "script/KnownNames.h"
#include "script/ScriptLiterals.h"

namespace {

using script_test::Plain;
using script_test::Wide;

// Base 0 lets the prefix choose: 0x or 0X means 16, a leading 0 means 8, anything else 10. Whether
// the result is an integer or a real depends on the number of significant digits, not on whether
// the value fits. Decimal changes over between 9 and 10 digits, so 999999999 is an integer and
// 1000000000 a real. 017777777777 is 2147483647 in 11 octal digits and comes back real, while the
// same value in 31 binary digits stays an integer.
TEST(ScriptLiterals, IntegerLiterals) {
    struct {
        std::u16string text;
        uint32_t base;
        bool ok;
        bool isReal;
        double value;
    } cases[] = {
        {u"0", 0, true, false, 0},
        {u"000", 0, true, false, 0},
        {u"0x1F", 0, true, false, 31},
        {u"0X1f", 0, true, false, 31},
        {u"0x1F", 16, true, false, 31},
        {u"010", 0, true, false, 8},
        {u"999999999", 0, true, false, 999999999},
        {u"1000000000", 0, true, true, 1e9},
        {u"0000000001", 10, true, false, 1},       // leading zeros do not count
        {u"12345678901234567890", 10, true, true, 12345678901234567890.0},
        {u"0x80000000", 0, true, true, 2147483648.0},
        {u"0x123456789ABCDEF", 0, true, true, 81985529216486895.0},
        {u"017777777777", 0, true, true, 2147483647.0},
        {u"1111111111111111111111111111111", 2, true, false, 2147483647},
        {u"11111111111111111111111111111111", 2, true, true, 4294967295.0},
        {u"12a", 10, false, false, 0},
        {u"+12", 10, false, false, 0},
        {u"19", 8, false, false, 0},
        {u"12", 7, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // No row expects an integer of -1 or a real of 0, so an output the parser leaves unwritten
        // shows up as a mismatch.
        int32_t integer = -1;
        double real = 0;
        bool isReal = true;
        ASSERT_EQ(script::ParseIntegerLiteral(c.text.data(), uint32_t(c.text.size()), c.base, integer, real, isReal),
                  c.ok);
        // After a refused text the outputs are not looked at, so the value columns of those rows
        // mean nothing.
        if (!c.ok) continue;
        EXPECT_EQ(isReal, c.isReal);
        if (c.isReal) {
            EXPECT_EQ(real, c.value);
        } else {
            // The cast is exact: a double holds every int32_t value, including the 2147483647 of
            // the 31-digit binary row.
            EXPECT_EQ(integer, int32_t(c.value));
        }
    }
}

// The texts are about 1e399 and larger, past the double limit of about 1.8e308. In IEEE arithmetic
// zero times infinity is NaN, so a sum of digit times place value would go wrong on the zeros in
// the high places. The third text adds more digits after the value has already overflowed.
TEST(ScriptLiterals, OverflowGivesInfinityNeverNaN) {
    for (const std::u16string& text : {u"1" + std::u16string(399, u'0'), std::u16string(400, u'9'),
                                       u"1" + std::u16string(399, u'0') + u"0000001"}) {
        int32_t integer = 0;
        double real = 0;
        bool isReal = false;
        ASSERT_TRUE(script::ParseIntegerLiteral(text.data(), uint32_t(text.size()), 0, integer, real, isReal));
        EXPECT_TRUE(isReal);
        EXPECT_EQ(real, INFINITY);
    }
    // A one with 300 hex zeros is 16^300, or 2^1200, beyond the 2^1024 at which doubles end.
    const std::u16string hex = u"0x1" + std::u16string(300, u'0');
    int32_t integer = 0;
    double real = 0;
    bool isReal = false;
    ASSERT_TRUE(script::ParseIntegerLiteral(hex.data(), uint32_t(hex.size()), 0, integer, real, isReal));
    EXPECT_EQ(real, INFINITY);
}

TEST(ScriptLiterals, RealLiterals) {
    // 400 digits, the value 1e399: infinite as a double by itself, yet finite again once an
    // exponent of -399 is applied.
    const std::u16string longOne = u"1" + std::u16string(399, u'0');
    // A leading zero does not mean octal here, so 09.5 is 9.5. Digits may be absent on one side of
    // the point but not on both, and an exponent mark needs at least one digit after it. 1e400 is
    // accepted and gives infinity, while an exponent of 99999999999 makes the whole text fail.
    struct {
        std::u16string text;
        bool ok;
        double value;
    } cases[] = {
        {u"1.5", true, 1.5},
        {u"09.5", true, 9.5},
        {u".25", true, 0.25},
        {u"3.", true, 3},
        {u"1e3", true, 1000},
        {u"2E-2", true, 0.02},
        {u"7e+1", true, 70},
        {u"0.5e1", true, 5},
        {u"1234567890.5", true, 1234567890.5},
        {u"1e400", true, INFINITY},
        {u"1e-400", true, 0},
        {u"0e400", true, 0},               // zero times an infinite power stays zero
        {longOne + u".0", true, INFINITY},
        {longOne + u"e-399", true, 1},     // infinite part times a zero power: converted in one step
        {u"0." + std::u16string(400, u'0') + u"1", true, 0},
        {u"1.", true, 1},
        {u".", false, 0},
        {u"e5", false, 0},
        {u"1e", false, 0},
        {u"1e+", false, 0},
        {u"1e99999999999", false, 0},
        {u"1.2x", false, 0},
    };
    for (const auto& c : cases) {
        // Some texts have over 400 units, so the trace shows the first 20 at most.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.begin() + std::min<size_t>(c.text.size(), 20)));
        double real = -1;
        ASSERT_EQ(script::ParseRealLiteral(c.text.data(), uint32_t(c.text.size()), real), c.ok);
        // The comparison is exact, so 2E-2 must give the very double the compiler makes of 0.02.
        // The starting -1 is not an expected value in any row.
        if (c.ok) {
            EXPECT_EQ(real, c.value);
        }
    }
}

TEST(ScriptLiterals, PowerOfTen) {
    EXPECT_EQ(script::PowerOfTen(0), 1.0);
    EXPECT_EQ(script::PowerOfTen(1), 10.0);
    EXPECT_EQ(script::PowerOfTen(-1), 0.1);
    // 1e22 is the largest power of ten that a double holds exactly, so no rounding may show here.
    EXPECT_EQ(script::PowerOfTen(22), 1e22);
    // 300 is 4 + 8 + 32 + 256, one factor for each set bit. The expected value is written as the
    // same product in the same order, because each multiplication rounds and another order could
    // differ in the last bit.
    EXPECT_EQ(script::PowerOfTen(-300), 1e-4 * 1e-8 * 1e-32 * 1e-256);
    EXPECT_EQ(script::PowerOfTen(511), INFINITY);
    EXPECT_EQ(script::PowerOfTen(-511), 1e-1 * 1e-2 * 1e-4 * 1e-8 * 1e-16 * 1e-32 * 1e-64 * 1e-128 * 1e-256);
    // 511 uses all nine bits from 1 to 256. 512 needs a tenth, and the answer there is the limit
    // itself, infinity or zero.
    EXPECT_EQ(script::PowerOfTen(512), INFINITY);
    EXPECT_EQ(script::PowerOfTen(-512), 0.0);
    EXPECT_EQ(script::PowerOfTen(300), 1e4 * 1e8 * 1e32 * 1e256);  // from the lowest set bit up
    // INT32_MIN has no positive counterpart in int32_t, so this exponent cannot simply be negated.
    EXPECT_EQ(script::PowerOfTen(INT32_MIN), 0.0);
}

TEST(ScriptLiterals, RealHelpers) {
    // The bits are compared because a NaN is not equal even to itself. The pattern is a quiet NaN
    // with its sign bit set.
    EXPECT_EQ(std::bit_cast<uint64_t>(script::NotANumber()), 0xFFF8000000000000u);
    EXPECT_TRUE(script::IsNaN(script::NotANumber()));
    EXPECT_FALSE(script::IsNaN(INFINITY));
    EXPECT_TRUE(script::IsInfinite(INFINITY));
    EXPECT_TRUE(script::IsInfinite(-INFINITY));
    EXPECT_FALSE(script::IsInfinite(1e308));
}

TEST(ScriptLiterals, UnescapeAndEscape) {
    // In these rows only \n and \r turn into control characters. Before any other unit the
    // backslash is just dropped, so \t gives t and \x41 gives x41, and a lone backslash at the end
    // vanishes.
    struct {
        std::u16string text;
        std::u16string unescaped;
    } cases[] = {
        {u"a\\tb", u"atb"},
        {u"it\\'s", u"it's"},
        {u"\\n\\r", u"\n\r"},
        {u"\\\"\\\\", u"\"\\"},
        {u"\\x41", u"x41"},
        {u"end\\", u"end"},
        {u"plain", u"plain"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        core::WideString out;
        ASSERT_TRUE(script::UnescapeScriptString(Wide(c.text), out));
        EXPECT_TRUE(Plain(out) == c.unescaped) << std::string(c.text.begin(), c.text.end());
    }
    // Escaping and unescaping give the text back.
    const std::u16string text = u"say \"hi\"\r\n it's a\\b";
    core::WideString escaped, back;
    ASSERT_TRUE(script::EscapeScriptString(Wide(text), escaped));
    EXPECT_TRUE(Plain(escaped) == u"say \\\"hi\\\"\\r\\n it\\'s a\\\\b");
    ASSERT_TRUE(script::UnescapeScriptString(escaped, back));
    EXPECT_TRUE(Plain(back) == text);
}

TEST(KnownNames, KeywordCodeAgreesWithTheLookupOnReservedWords) {
    // Every known name and near misses of it: one unit short, one more,
    // the first letter's case changed, a unit beyond 0xFF in place of the
    // last. The reserved words must be found exactly where the lookup
    // finds them, and nothing else.
    int reserved = 0;
    for (uint32_t i = 0; i < script::KnownNameCount(); ++i) {
        uint16_t code = 0;
        const std::string_view name = script::KnownNameAt(i, code);
        const std::u16string wide(name.begin(), name.end());
        // Names must not be empty: size() - 1 would wrap round, and the change to the first unit
        // below would have nothing to work on.
        std::vector<std::u16string> texts{wide, wide.substr(0, wide.size() - 1), wide + u"s", wide + u"_"};
        std::u16string flipped = wide;
        // In ASCII the two cases of a letter differ only in bit 0x20, so v (0x76) becomes V
        // (0x56).
        flipped[0] = char16_t(flipped[0] ^ 0x20);
        texts.push_back(flipped);
        std::u16string wideLast = wide;
        // The low byte stays as it was, r (0x72) becoming 0x172, so a match that cut units down to
        // 8 bits would be caught.
        wideLast.back() = char16_t(0x100 + wideLast.back());
        texts.push_back(wideLast);
        for (const std::u16string& text : texts) {
            const int32_t looked = script::LookupName(text.data(), uint32_t(text.size()));
            const int32_t expected = looked >= 1 && looked <= script::kLastKeywordCode ? looked : 0;
            EXPECT_EQ(script::KeywordCode(text.data(), uint32_t(text.size())), expected)
                << std::string(text.begin(), text.end());
            // Only the exact spelling counts, so a near miss that happens to be a reserved word
            // itself does not raise the total.
            if (expected && text == wide) ++reserved;
        }
    }
    EXPECT_EQ(reserved, 21);
    EXPECT_EQ(script::KeywordCode(u"", 0), 0);
}

TEST(KnownNames, EveryNameLooksUpToItsCodeAndSpellsBack) {
    ASSERT_EQ(script::KnownNameCount(), 302u);
    for (uint32_t i = 0; i < script::KnownNameCount(); ++i) {
        uint16_t code = 0;
        const std::string_view name = script::KnownNameAt(i, code);
        const std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(script::LookupName(wide.data(), uint32_t(wide.size())), code) << name;
        core::WideString spelled;
        ASSERT_TRUE(script::GetKnownName(code, spelled));
        std::u16string expected = wide;
        // The way back from code to text does not keep the capital of these two names; their codes
        // spell in lower case.
        if (wide == u"Remove") expected = u"remove";
        if (wide == u"Clear") expected = u"clear";
        EXPECT_TRUE(Plain(spelled) == expected) << name;
    }
    EXPECT_EQ(script::LookupName(u"Remove", 6), 74);
    EXPECT_EQ(script::LookupName(u"clear", 5), 113);
    EXPECT_EQ(script::LookupName(u"documen", 7), 0);
    EXPECT_EQ(script::LookupName(u"documents", 9), 0);
    EXPECT_EQ(script::LookupName(u"Document", 8), 0);
    core::WideString none;
    // A code without a name is no error: the call succeeds and gives an empty string.
    ASSERT_TRUE(script::GetKnownName(22, none));
    EXPECT_TRUE(none.IsEmpty());
    ASSERT_TRUE(script::GetKnownName(322, none));
    EXPECT_TRUE(none.IsEmpty());
    ASSERT_TRUE(script::GetKnownName(13, none));
    EXPECT_TRUE(Plain(none) == u"this");
}

}  // namespace
