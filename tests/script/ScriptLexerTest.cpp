// The script lexer: every token rule on a table of cases, and a
// differential test against a reference lexer written directly from the
// rules (not from the scanner tables).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "ScriptTestSupport.h"
#include "script/KnownNames.h"
#include "script/ScriptLiterals.h"

namespace {

using script_test::Lex;
using script_test::LexResult;

// One expected token: code, text (for tokens with text), integer or real
// value, line and line start after it.
struct Expected {
    // The parser code: below 1000 for punctuation, 1000 plus the name's number for reserved words,
    // or one of the kToken constants.
    int32_t code;
    std::u16string text = u"";
    // One field serves both kinds of number. The integer tokens here stay below 2^31, which a
    // double holds exactly, so the cast back to int32_t in the test loses nothing.
    double value = 0;
    int32_t line = 1;
    int32_t lineStart = 0;
};

struct Case {
    const char* name;
    std::u16string input;
    std::vector<Expected> tokens;
    // How the scan stopped after the last listed token. With kLexNoMatch the tokens before the bad
    // unit are still expected, as in "a $", which gives a and then no match.
    int outcome = script::kLexEnd;
};

const double kInf = INFINITY;

// Whether a whole number stays an integer depends on its count of digits, not on its value: up to
// nine decimal, seven hexadecimal, or ten octal digits after the leading zero. These limits keep
// the integers within 32 signed bits; the largest octal one is 2^30 - 1. One digit more gives a
// real, so 1234567890 is real although it would fit.
std::vector<Case> Cases() {
    using namespace script;
    // An unclosed string is still a token. It ends before the control unit, which the scanner then
    // meets on its own: a line feed counts as a line break, so the x after "abc has line start 5,
    // while \x01 matches nothing and stops the scan. A bad escape differs from this, since it
    // yields no token at all.
    return {
        {"hex needs a lower-case x", u"0X1F", {{kTokenInteger, u"0", 0}, {kTokenIdentifier, u"X1F"}}},
        {"hexadecimal", u"0x1F", {{kTokenInteger, u"0x1F", 31}}},
        {"octal", u"010", {{kTokenInteger, u"010", 8}}},
        {"zero alone", u"0", {{kTokenInteger, u"0", 0}}},
        {"octal with 9 is no token", u"09", {}, kLexNoMatch},
        {"octal with 8 then a fraction is real", u"09.5", {{kTokenReal, u"09.5", 9.5}}},
        {"nine decimal digits stay an integer", u"123456789", {{kTokenInteger, u"123456789", 123456789}}},
        {"ten decimal digits become a real", u"1234567890", {{kTokenReal, u"1234567890", 1234567890.0}}},
        {"seven hexadecimal digits stay an integer", u"0xFFFFFFF", {{kTokenInteger, u"0xFFFFFFF", 0xFFFFFFF}}},
        {"eight hexadecimal digits become a real", u"0xFFFFFFFF", {{kTokenReal, u"0xFFFFFFFF", 4294967295.0}}},
        {"ten octal digits stay an integer", u"07777777777", {{kTokenInteger, u"07777777777", 07777777777}}},
        {"hexadecimal needs a digit", u"0x", {}, kLexNoMatch},
        {"reals",
         u"1.5 .25 3. 1e3 2E-2 7e+1 0.5",
         {{kTokenReal, u"1.5", 1.5},
          {kTokenReal, u".25", 0.25},
          {kTokenReal, u"3.", 3},
          {kTokenReal, u"1e3", 1000},
          {kTokenReal, u"2E-2", 0.02},
          {kTokenReal, u"7e+1", 70},
          {kTokenReal, u"0.5", 0.5}}},
        {"an exponent needs digits", u"1e+", {}, kLexNoMatch},
        {"huge and tiny reals", u"1e400 1e-400", {{kTokenReal, u"1e400", kInf}, {kTokenReal, u"1e-400", 0}}},
        {"no comments", u"a//b",
         {{kTokenIdentifier, u"a"}, {44}, {44}, {kTokenIdentifier, u"b"}}},
        {"dollar is no token", u"a $", {{kTokenIdentifier, u"a"}}, kLexNoMatch},
        {"backslash outside a string is no token", u"\\", {}, kLexNoMatch},
        {"a unit above 127 outside a string is no token", u"\u00e9", {}, kLexNoMatch},
        {"a CJK unit outside a string is no token", u"\u4e00", {}, kLexNoMatch},
        {"strings hold any unit above 127", u"'\u00e9\u4e00\u200c'",
         {{kTokenString, u"'\u00e9\u4e00\u200c'"}}},
        {"every escape",
         u"\"\\\" \\' \\? \\\\ \\a\\b\\f\\n\\r\\t\\v \\x4f \\0\\7\"",
         {{kTokenString, u"\"\\\" \\' \\? \\\\ \\a\\b\\f\\n\\r\\t\\v \\x4f \\0\\7\""}}},
        {"an escape that matches nothing", u"'a\\q'", {}, kLexNoMatch},
        {"backslash-x needs a hex digit", u"'\\xg'", {}, kLexNoMatch},
        {"a backslash at the end of the text", u"'a\\", {}, kLexNoMatch},
        {"unclosed string at a line feed", u"\"abc\nx",
         {{kTokenString, u"\"abc"}, {kTokenIdentifier, u"x", 0, 2, 5}}},
        {"unclosed string with an escaped quote", u"\"abc\\\"\n", {{kTokenString, u"\"abc\\\""}}},
        {"unclosed string at the end", u"'abc", {{kTokenString, u"'abc"}}},
        {"unclosed string at a control unit", u"'a\x01'", {{kTokenString, u"'a"}}, kLexNoMatch},
        {"document and Math are identifiers", u"document Math",
         {{kTokenIdentifier, u"document"}, {kTokenIdentifier, u"Math"}}},
        {"reserved words", u"this true __litteralstr while", {{1013}, {1019}, {1021}, {1012}}},
        {"reserved words are case-sensitive", u"This", {{kTokenIdentifier, u"This"}}},
        {"line breaks: CR, LF, CR LF, LF CR",
         u"a\rb\nc\r\nd\n\re\n\nf",
         {{kTokenIdentifier, u"a"},
          {kTokenIdentifier, u"b", 0, 2, 2},
          {kTokenIdentifier, u"c", 0, 3, 4},
          {kTokenIdentifier, u"d", 0, 4, 7},
          {kTokenIdentifier, u"e", 0, 5, 10},
          {kTokenIdentifier, u"f", 0, 7, 13}}},
        {"blanks and tabs", u" \t a\t", {{kTokenIdentifier, u"a"}}},
        {"longest operators",
         u">>>= >>= >>> >> > <<= << <= < === == = !== != ! ++ + += -- - -= && & &= || | |= ^= ^ ~ %= % *= * /= / ? : , ; ( ) [ ] { } .",
         {{38}, {39}, {57}, {58}, {59}, {40}, {60}, {56}, {61}, {53}, {54}, {30}, {66}, {49}, {52}, {47},
          {48}, {32}, {46}, {45}, {31}, {62}, {63}, {36}, {64}, {65}, {37}, {41}, {50}, {51}, {33}, {42},
          {35}, {43}, {34}, {44}, {29}, {22}, {23}, {21}, {28}, {27}, {26}, {25}, {20}, {19}, {24}}},
        {"operators without blanks", u"a+++b", {{kTokenIdentifier, u"a"}, {47}, {48}, {kTokenIdentifier, u"b"}}},
        {"a member after a number", u"1.toString", {{kTokenReal, u"1.", 1}, {kTokenIdentifier, u"toString"}}},
        {"a control unit is no token", u"\x01", {}, kLexNoMatch},
    };
}

TEST(ScriptLexer, TokenRules) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const LexResult result = Lex(c.input);
        EXPECT_EQ(result.outcome, c.outcome);
        // Must be an ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(result.tokens.size(), c.tokens.size());
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            const auto& got = result.tokens[i];
            const Expected& want = c.tokens[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(got.code, want.code);
            // Relies on the codes of tokens with text forming one unbroken range. Punctuation and
            // reserved words lie outside it, so their rows can leave the text out.
            if (want.code >= script::kTokenIdentifier && want.code <= script::kTokenHexadecimal) {
                EXPECT_TRUE(got.text == want.text);
            }
            if (want.code == script::kTokenInteger) {
                EXPECT_EQ(got.integer, int32_t(want.value));
            }
            if (want.code == script::kTokenReal) {
                // Compares the stored bits as a double for exact equality. Infinity equals itself,
                // so the 1e400 row works, while a NaN would fail against any value.
                EXPECT_EQ(std::bit_cast<double>(got.realBits), want.value);
            }
            EXPECT_EQ(got.line, want.line);
            EXPECT_EQ(got.lineStart, want.lineStart);
        }
    }
}

// The text of a token alone can mislead: "abc\" ends in a quote and is still open, because that
// quote is escaped. The flag tells the cases apart. A quote of the other kind does not close the
// string either.
TEST(ScriptLexer, StringTokensSayWhetherTheyAreClosed) {
    struct {
        std::u16string input;
        bool closed;
    } cases[] = {
        {u"\"abc\"", true}, {u"'a'", true}, {u"\"abc\\\"\n", false}, {u"'abc\\''", true}, {u"\"'", false}, {u"\"", false},
    };
    for (const auto& c : cases) {
        const LexResult result = Lex(c.input);
        ASSERT_FALSE(result.tokens.empty());
        EXPECT_EQ(result.tokens[0].closed, c.closed) << std::string(c.input.begin(), c.input.end());
    }
}

TEST(ScriptLexer, NumbersOutOfRangeBecomeInfinityNotAnInteger) {
    // 400 digits: a zero chunk times an overflowed factor must not give NaN.
    const std::u16string big = u"1" + std::u16string(399, u'0');
    const LexResult result = Lex(big);
    ASSERT_EQ(result.tokens.size(), 1u);
    EXPECT_EQ(result.tokens[0].code, script::kTokenReal);
    EXPECT_EQ(std::bit_cast<double>(result.tokens[0].realBits), INFINITY);
}

// ---------------------------------------------------------------------------
// Reference lexer, coded directly from the token rules.

class ReferenceLexer {
public:
    // Reserved words and number values come from the script functions, so what is coded
    // independently here is where tokens begin and end, their punctuation codes and the line
    // counting. Errors in number values have to be caught by the table above.
    explicit ReferenceLexer(const std::u16string& text) : s_(text) {}

    LexResult Run() {
        LexResult result{};
        for (;;) {
            script_test::LexedToken token{};
            const int outcome = NextToken(token);
            if (outcome != script::kLexToken) {
                result.outcome = outcome;
                break;
            }
            // The position is stamped after NextToken, which has by then skipped the breaks in
            // front of the token. No token contains a break, so this is also the line on which it
            // begins.
            token.line = line_;
            token.lineStart = lineStart_;
            token.end = int32_t(pos_);
            result.tokens.push_back(token);
        }
        result.line = line_;
        result.lineStart = lineStart_;
        return result;
    }

private:
    static bool Letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
    static bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }
    // Both cases are accepted for digits, although the prefix itself must have a small x.
    static bool Hex(char16_t c) { return Digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
    // The tab is excepted, so a string may contain one. These units end an unclosed string.
    static bool Control(char16_t c) { return c < 0x20 && c != u'\t'; }  // LF and CR included
    // Past the end this gives NUL, which is neither a digit nor a letter, so the digit loops below
    // stop there without a bounds check.
    char16_t At(size_t i) const { return i < s_.size() ? s_[i] : u'\0'; }
    // Needed where the end of the text must be told apart from a NUL unit that is really in it.
    bool Has(size_t i) const { return i < s_.size(); }

    int NextToken(script_test::LexedToken& token) {
        for (;;) {
            if (!Has(pos_)) return script::kLexEnd;
            const char16_t c = s_[pos_];
            if (c == u' ' || c == u'\t') {
                ++pos_;
                continue;
            }
            if (c == u'\n' || c == u'\r') {
                ++pos_;
                // CR LF and LF CR each count as one break, but two equal units count as two. LF CR
                // LF is therefore a pair followed by a single LF: two breaks.
                const char16_t other = c == u'\n' ? u'\r' : u'\n';
                if (Has(pos_) && s_[pos_] == other) ++pos_;
                ++line_;
                lineStart_ = int32_t(pos_);
                continue;
            }
            break;
        }
        const size_t start = pos_;
        const char16_t c = s_[pos_];
        if (Letter(c)) {
            while (Has(pos_) && (Letter(s_[pos_]) || Digit(s_[pos_]))) ++pos_;
            token.text = s_.substr(start, pos_ - start);
            const int32_t name = script::LookupName(token.text.data(), uint32_t(token.text.size()));
            // Only names 1 to 22 are reserved; "this" is 13 and becomes 1013. LookupName also
            // knows other names, which must stay identifiers.
            token.code = name >= 1 && name <= 22 ? 1000 + name : script::kTokenIdentifier;
            return script::kLexToken;
        }
        // A point starts a number only if a digit follows. This has to be decided before the
        // operators, or .25 would become a point and an integer.
        if (Digit(c) || (c == u'.' && Digit(At(pos_ + 1)))) return Number(token);
        if (c == u'"' || c == u'\'') return String(token);
        // Punctuation by parser code, longest spellings first.
        static const std::pair<std::u16string, int32_t> kOperators[] = {
            {u">>>=", 38}, {u">>=", 39}, {u"<<=", 40}, {u"===", 53}, {u"!==", 66}, {u">>>", 57}, {u"-=", 31},
            {u"+=", 32},   {u"%=", 33},  {u"/=", 34},  {u"*=", 35},  {u"&=", 36},  {u"|=", 37},  {u"^=", 41},
            {u"--", 46},   {u"++", 47},  {u"!=", 49},  {u"==", 54},  {u">=", 55},  {u"<=", 56},  {u">>", 58},
            {u"<<", 60},   {u"&&", 62},  {u"||", 64},  {u"}", 19},   {u"{", 20},   {u";", 21},   {u":", 22},
            {u",", 23},    {u".", 24},   {u"]", 25},   {u"[", 26},   {u")", 27},   {u"(", 28},   {u"?", 29},
            {u"=", 30},    {u"%", 42},   {u"*", 43},   {u"/", 44},   {u"-", 45},   {u"+", 48},   {u"^", 50},
            {u"~", 51},    {u"!", 52},   {u">", 59},   {u"<", 61},   {u"&", 63},   {u"|", 65}};
        // The first match wins, so a spelling must stand after every longer one that begins with
        // it: with ">>" ahead of ">>>=", the latter would fall into pieces. For "a+++b" this gives
        // "++" and then "+". Near the end of the text compare sees fewer units and simply does not
        // match.
        for (const auto& [spelling, code] : kOperators) {
            if (s_.compare(pos_, spelling.size(), spelling) == 0) {
                pos_ += spelling.size();
                token.code = code;
                return script::kLexToken;
            }
        }
        return script::kLexNoMatch;
    }

    int Number(script_test::LexedToken& token) {
        const size_t start = pos_;
        // A capital X does not get here: "0X1F" becomes the integer 0 and the identifier X1F.
        if (s_[pos_] == u'0' && At(pos_ + 1) == u'x') {
            pos_ += 2;
            // After "0x" there is no way back to a plain 0, so "0x" without a digit is no token.
            if (!Hex(At(pos_))) return script::kLexNoMatch;
            while (Hex(At(pos_))) ++pos_;
            return Integer(token, start);
        }
        bool real = false;
        while (Digit(At(pos_))) ++pos_;
        // A point directly after the digits always belongs to the number, with or without a
        // fraction, so "1.toString" splits into "1." and toString.
        if (At(pos_) == u'.') {
            real = true;
            ++pos_;
            while (Digit(At(pos_))) ++pos_;
        }
        if (At(pos_) == u'e' || At(pos_) == u'E') {
            real = true;
            ++pos_;
            if (At(pos_) == u'+' || At(pos_) == u'-') ++pos_;
            // An e after the digits commits the scan to an exponent. "1e+" fails as a whole and
            // does not fall back to 1 followed by an identifier.
            if (!Digit(At(pos_))) return script::kLexNoMatch;
            while (Digit(At(pos_))) ++pos_;
        }
        if (real) {
            token.text = s_.substr(start, pos_ - start);
            double value = 0;
            if (!script::ParseRealLiteral(token.text.data(), uint32_t(token.text.size()), value))
                return script::kLexBadNumber;
            token.code = script::kTokenReal;
            token.realBits = std::bit_cast<uint64_t>(value);
            return script::kLexToken;
        }
        // Comes after the test for reals on purpose: "09.5" is a valid real, while "09" is an
        // octal number with a bad digit. A single 0 passes.
        if (s_[start] == u'0') {
            for (size_t i = start; i < pos_; ++i) {
                if (s_[i] == u'8' || s_[i] == u'9') return script::kLexNoMatch;
            }
        }
        return Integer(token, start);
    }

    int Integer(script_test::LexedToken& token, size_t start) {
        token.text = s_.substr(start, pos_ - start);
        int32_t integer = 0;
        double real = 0;
        bool isReal = false;
        if (!script::ParseIntegerLiteral(token.text.data(), uint32_t(token.text.size()), 0, integer, real, isReal))
            return script::kLexBadNumber;
        // The parser of the literal decides the kind: "0xFFFFFFFF" is spelled as an integer but
        // arrives as the real 4294967295.
        token.code = isReal ? script::kTokenReal : script::kTokenInteger;
        if (isReal) token.realBits = std::bit_cast<uint64_t>(real);
        else token.integer = integer;
        return script::kLexToken;
    }

    int String(script_test::LexedToken& token) {
        const size_t start = pos_;
        // Only this same quote closes the string; the other kind is an ordinary unit. The text of
        // the token keeps its quotes.
        const char16_t quote = s_[pos_++];
        token.code = script::kTokenString;
        for (;;) {
            // The control unit is not consumed, so the next call sees it as a line break or as a
            // unit that matches nothing.
            if (!Has(pos_) || Control(s_[pos_])) break;  // unclosed
            const char16_t c = s_[pos_];
            if (c == quote) {
                ++pos_;
                token.closed = true;
                break;
            }
            if (c == u'\\') {
                const char16_t e = At(pos_ + 1);
                // At gives NUL for a missing unit, so Has must decide whether the backslash was
                // the last unit of the text.
                if (!Has(pos_ + 1)) return script::kLexNoMatch;
                // Takes a single octal digit; digits after it are ordinary units of the string, so
                // the length of the escape does not matter for finding the end. 8 and 9 are not
                // accepted.
                if (std::u16string(u"\"'?\\abfnrtv01234567").find(e) != std::u16string::npos) {
                    pos_ += 2;
                } else if (e == u'x' && Hex(At(pos_ + 2))) {
                    // One hex digit is enough: in \x4f the f is read as an ordinary unit.
                    pos_ += 3;
                } else {
                    return script::kLexNoMatch;
                }
                continue;
            }
            ++pos_;
        }
        token.text = s_.substr(start, pos_ - start);
        return script::kLexToken;
    }

    // A reference, so the text must outlive the lexer. The random test runs it as a temporary on a
    // local string, which is long enough.
    const std::u16string& s_;
    size_t pos_ = 0;
    int32_t line_ = 1;
    int32_t lineStart_ = 0;
};

// Joins 0 to 23 pieces, so the empty text occurs too. About one piece in 60 is from the rare list,
// whose units match nothing outside a string. Words and prefixes such as "this" and "0x" are
// pieces of their own, since single letters would hardly ever form them.
std::u16string RandomText(std::mt19937& random) {
    // Weighted so that most texts run long before they hit a unit that
    // matches nothing.
    static const std::u16string kCommon[] = {
        u"a", u"b", u"_", u"x", u"X", u"e", u"E", u"f", u"n", u"t", u"0", u"1", u"7", u"8", u"9", u"F",
        u".", u"+", u"-", u"=", u">", u"<", u"!", u"&", u"|", u"*", u"/", u"%", u"^", u"~", u"?", u":",
        u",", u";", u"(", u")", u"[", u"]", u"{", u"}", u" ", u"\t", u"\n", u"\r", u"\"", u"'", u"\\",
        u"if", u"this", u"true", u"0x", u"1e", u"\u00e9", u"\u4e00"};
    static const std::u16string kRare[] = {u"$", u"\x01", u"#", u"\x7f", u"\u200c", u"@", u"`"};
    std::u16string text;
    const int pieces = int(random() % 24);
    for (int i = 0; i < pieces; ++i) {
        if (random() % 60 == 0) text += kRare[random() % std::size(kRare)];
        else text += kCommon[random() % std::size(kCommon)];
    }
    return text;
}

TEST(ScriptLexer, AgreesWithAReferenceLexerOnRandomTexts) {
    // The standard fixes the output of this generator for a given seed, so text #n is the same in
    // every run and a reported failure can be repeated.
    std::mt19937 random(12345);
    size_t tokens = 0;
    for (int n = 0; n < 100000; ++n) {
        const std::u16string text = RandomText(random);
        const LexResult want = ReferenceLexer(text).Run();
        const LexResult whole = Lex(text);
        std::vector<size_t> cuts;
        // Steps of 0 to 4 units put cuts inside tokens, for instance between the two units of
        // ">=". A step of 0 repeats a position, so steps 0 and 3 give the cuts 0, 0, 3.
        for (size_t at = 0; at <= text.size(); at += random() % 5) cuts.push_back(at);
        const LexResult chunked = Lex(text, cuts);
        ASSERT_EQ(whole, want) << "text #" << n << ": " << std::string(text.begin(), text.end());
        // The chunked scan must give the same tokens, lines and outcome as the whole text, so a
        // cut may never show in the result.
        ASSERT_EQ(chunked, want) << "text #" << n << " in chunks";
        tokens += want.tokens.size();
    }
    // An average of more than three tokens for each of the 100000 texts. If the piece lists change
    // so that texts break off early, this fails instead of letting the comparison become empty.
    EXPECT_GT(tokens, 300000u);  // the texts do reach past their first tokens
}

}  // namespace
