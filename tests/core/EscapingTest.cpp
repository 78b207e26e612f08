#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/Escaping.h"
#include "core/String.h"

namespace {

using core::String;

std::u16string Units(const String& s) {
    return s.Buffer() ? std::u16string(s.Units(), static_cast<size_t>(s.Length() / 2)) : std::u16string();
}

std::string Bytes(const String& s) {
    return s.Buffer() ? std::string(s.Buffer(), static_cast<size_t>(s.Length())) : std::string();
}

String Narrow(const std::string& bytes, int32_t codePage) {
    String s;
    s.SetBytesInCodePage(codePage, static_cast<int32_t>(bytes.size()), bytes.data());
    return s;
}

using Transform = bool (*)(const String&, String&);

struct Case {
    std::u16string in;
    std::u16string out;
    bool answer;
};

// Runs each case on a UTF-16 text, checking the result's text, its
// encoding and the answer.
void RunCases(Transform transform, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const String source(c.in.c_str());
        String result;
        EXPECT_EQ(transform(source, result), c.answer) << "input length " << c.in.size();
        EXPECT_EQ(Units(result), c.out);
        EXPECT_EQ(result.CodePage(), core::kCodePageUtf16);
        EXPECT_EQ(result.RangeEnd(), result.Length());
    }
}

bool UrlEncode(const String& s, String& r) { return core::ConvertUrlEscapes(s, r, true); }
bool UrlDecode(const String& s, String& r) { return core::ConvertUrlEscapes(s, r, false); }
bool UrlPathDecode(const String& s, String& r) { return core::DecodeUrlPath(s, r); }
bool XmlEscape(const String& s, String& r) { return core::ConvertXmlEscapes(s, r, true); }
bool XmlUnescape(const String& s, String& r) { return core::ConvertXmlEscapes(s, r, false); }
bool DecodeNumeric(const String& s, String& r) { return core::DecodeNumericReferences(s, r); }
bool DecodeCss(const String& s, String& r) { return core::DecodeCssEscapes(s, r); }

TEST(EscapingTest, EscapeWithBackslashes) {
    RunCases(core::EscapeWithBackslashes, {
                                              {u"plain text", u"plain text", true},
                                              {u"\"\t", u"\\\"\\t", true},
                                              {u"a\\b'c\r\n", u"a\\\\b\\'c\\r\\n", true},
                                              {u"", u"", true},
                                          });
}

TEST(EscapingTest, DecodeNumericReferencesExpandsOnlyLigatures) {
    RunCases(DecodeNumeric, {
                                {u"&#xFB01;x", u"fix", true},
                                {u"&#64259;", u"ffi", true},
                                {u"\xFB01nal \x0132", u"final IJ", true},
                                {u"&#233; &eacute; &#xFB01", u"&#233; &eacute; &#xFB01", true},
                                {u"&#xFB0G1; & &#;", u"&#xFB0G1; & &#;", true},
                                // U+1FB01 is not U+FB01: numbers do not wrap at 16 bits.
                                {u"&#130305;", u"&#130305;", true},
                            });
}

TEST(EscapingTest, ToCp1252WithReferences) {
    struct Cp1252Case {
        std::u16string in;
        std::string out;
        bool referenced;
    } const cases[] = {
        {u"\x20AC" u"5", "\x80" "5", false},
        {u"caf\xE9", "caf\xE9", false},
        {u"\x4E2D", "&#20013;", true},
        // One reference for a character above U+FFFF, never two for its halves.
        {u"a\U0001F600b", "a&#128512;b", true},
        {u"\xD800x", "&#65533;x", true},
        {u"\x0080", "&#128;", true},
    };
    for (const Cp1252Case& c : cases) {
        String result(u"old text");
        EXPECT_EQ(core::ToCp1252WithReferences(String(c.in.c_str()), result), c.referenced);
        EXPECT_EQ(Bytes(result), c.out);
        EXPECT_EQ(result.Kind(), core::kKindSingleByte);
        EXPECT_EQ(result.CodePage(), 1252);
    }
    // In place, and from text of another code page.
    String text = Narrow("\xC0\xE1", 1251);  // Cyrillic А, б
    EXPECT_TRUE(core::ToCp1252WithReferences(text));
    EXPECT_EQ(Bytes(text), "&#1040;&#1073;");
}

TEST(EscapingTest, UrlEncodingAndDecoding) {
    RunCases(UrlEncode, {
                            {u"a/b c.html", u"a/b%20c.html", true},
                            {u"\xE9", u"%C3%A9", true},
                            {u"Plain-name_1.txt", u"Plain-name_1.txt", true},
                            {u"50%+x", u"50%25%2Bx", true},
                        });
    RunCases(UrlDecode, {
                            {u"a/b%20c.html", u"a/b c.html", true},
                            {u"%C3%A9", u"\xE9", true},
                            {u"%c3%a9+x", u"\xE9 x", true},
                            // A '%' without two hex digits after it is kept as written.
                            {u"50%off.html", u"50%off.html", true},
                            {u"a+b%4", u"a b%4", true},
                            {u"100%", u"100%", true},
                            // Bytes that are no UTF-8 read as U+FFFD.
                            {u"%FFx", u"\xFFFDx", true},
                        });
    // A 1252 text comes back in 1252.
    String result;
    EXPECT_TRUE(core::ConvertUrlEscapes(Narrow("caf%C3%A9", 1252), result, false));
    EXPECT_EQ(Bytes(result), "caf\xE9");
    EXPECT_EQ(result.CodePage(), 1252);
    EXPECT_TRUE(core::ConvertUrlEscapes(Narrow("caf\xE9", 1252), result, true));
    EXPECT_EQ(Bytes(result), "caf%C3%A9");
    EXPECT_EQ(result.CodePage(), 1252);
}

TEST(EscapingTest, PathDecodingKeepsThePlus) {
    // A file may be named "C++.xhtml": only the form-data decode reads '+'
    // as a blank.
    RunCases(UrlPathDecode, {
                                {u"C++.xhtml", u"C++.xhtml", true},
                                {u"a%20b+c.html", u"a b+c.html", true},
                                {u"%2B%2b", u"++", true},
                                {u"%c3%a9", u"\xE9", true},
                                {u"50%off+100%", u"50%off+100%", true},
                                {u"%FFx", u"\xFFFDx", true},
                                {u"", u"", true},
                            });
    String result;
    EXPECT_TRUE(core::DecodeUrlPath(Narrow("caf%C3%A9+1.html", 1252), result));
    EXPECT_EQ(Bytes(result), "caf\xE9+1.html");
    EXPECT_EQ(result.CodePage(), 1252);
    // Only the range is decoded, as by the other transforms.
    String ranged = Narrow("x%41+%42y", 1252);
    ranged.SetRange(1, 8);
    EXPECT_TRUE(core::DecodeUrlPath(ranged, result));
    EXPECT_EQ(Bytes(result), "A+B");

    // A fragment is decoded only when an escape changes it; the answer says
    // whether there is anything to look up a second time.
    const struct {
        std::u16string in, out;
        bool answer;
    } fragments[] = {
        {u"s%C3%A9rie", u"s\xE9rie", true}, {u"a%20b+c", u"a b+c", true}, {u"%41", u"A", true},
        {u"100%", u"", false},           {u"%zz", u"", false},           {u"plain", u"", false},
        {u"", u"", false},
    };
    for (const auto& c : fragments) {
        String decoded;
        EXPECT_EQ(core::DecodeFragmentEscapes(String(c.in.c_str()), decoded), c.answer) << "input length " << c.in.size();
        EXPECT_EQ(Units(decoded), c.out);
    }
    // Fragments of any encoding come back in UTF-16.
    String decoded;
    ASSERT_TRUE(core::DecodeFragmentEscapes(Narrow("caf%C3%A9", 1252), decoded));
    EXPECT_EQ(Units(decoded), u"caf\xE9");
    EXPECT_EQ(decoded.CodePage(), core::kCodePageUtf16);
}

TEST(EscapingTest, XmlEscapingAndUnescaping) {
    RunCases(XmlEscape, {
                            {u"a<b & \"c\" > 'd'", u"a&lt;b &amp; &quot;c&quot; &gt; 'd'", true},
                            {u"plain", u"plain", true},
                        });
    RunCases(XmlUnescape, {
                              {u"&AMP;lt;", u"&lt;", true},
                              {u"&quot;&Lt;&gT;&amp;", u"\"<>&", true},
                              {u"<![CDATA[a<b]]>c", u"a<bc", true},
                              {u"<![CDATA[&amp;]]>&amp;", u"&amp;&", true},
                              {u"<![CDATA[x]]><![CDATA[y]]>", u"xy", true},
                              {u"<![CDATA[open", u"open", true},
                              {u"<b>&#233;&eacute;&apos;", u"<b>&#233;&eacute;&apos;", true},
                              // A stray '&' does not hide the references after it.
                              {u"AT&T &amp; co", u"AT&T & co", true},
                          });
}

TEST(EscapingTest, DecodeCharacterReferences) {
    RunCases(core::DecodeCharacterReferences,
             {
                 {u"caf&#233;", u"caf\xE9", true},
                 {u"&#xE9;&#XE9;&eacute;&amp;", u"\xE9\xE9\xE9&", true},
                 {u"&#128512;", u"\U0001F600", true},
                 {u"&foo; &Eacute", u"&foo; &Eacute", true},
                 {u"Tom & Jerry &amp; co", u"Tom & Jerry & co", true},
                 {u"&EACUTE;", u"&EACUTE;", true},  // names are case-sensitive
                 // Cut short by a stray character: the number so far, the rest kept.
                 {u"&#12a;", u"\x0C" u"a;", false},
                 // Never a NUL, a lone surrogate or a value beyond Unicode.
                 {u"a&#0;b", u"a\xFFFD" u"b", false},
                 {u"&#xD800;", u"\xFFFD", false},
                 {u"&#x110000;", u"\xFFFD", false},
                 {u"&#99999999999999999999;", u"\xFFFD", false},
                 {u"&#;&#x;", u"&#;&#x;", false},
             });

    // A single-byte text gets the character in its own code page.
    String result;
    EXPECT_TRUE(core::DecodeCharacterReferences(Narrow("caf&eacute; &#x20AC;", 1252), result));
    EXPECT_EQ(Bytes(result), "caf\xE9 \x80");
    EXPECT_TRUE(core::DecodeCharacterReferences(Narrow("&#1073;", 1251), result));
    EXPECT_EQ(Bytes(result), "\xE1");
    EXPECT_EQ(result.CodePage(), 1251);
    // A character the code page lacks gets its default character.
    String text = Narrow("x&#20013;", 1252);
    text.SetSilent(true);
    EXPECT_FALSE(core::DecodeCharacterReferences(text));
    EXPECT_EQ(Bytes(text), "x?");
    // UTF-8 text is decoded as it is.
    EXPECT_TRUE(core::DecodeCharacterReferences(Narrow("&eacute;&#x1F600;", 65001), result));
    EXPECT_EQ(Bytes(result), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(EscapingTest, DecodeXmlText) {
    RunCases(core::DecodeXmlText,
             {
                 {u"Caf&#233; &#x2019;s &#X2019;", u"Caf\xE9 \x2019s \x2019", true},
                 {u"&quot;&LT;&gt;&amp;&apos;", u"\"<>&'", true},
                 // One pass: an escaped reference stays a reference.
                 {u"&amp;#233; &amp;amp;", u"&#233; &amp;", true},
                 {u"<![CDATA[&#233;&amp;]]>&#233;", u"&#233;&amp;\xE9", true},
                 // Not XML's: kept as written.
                 {u"&eacute; &APOS; &#12a; &#; &#x; AT&T", u"&eacute; &APOS; &#12a; &#; &#x; AT&T", true},
                 {u"plain", u"plain", true},
                 // A number that names no character: escapes only, numbers kept.
                 {u"&#0;&#233;&amp;", u"&#0;&#233;&", false},
                 {u"&#x110000;", u"&#x110000;", false},
             });
    // UTF-8 stays UTF-8; a character that a single-byte code page lacks
    // keeps its reference rather than becoming '?'.
    String result;
    EXPECT_TRUE(core::DecodeXmlText(Narrow("caf&#233;&#x1F600;", 65001), result));
    EXPECT_EQ(Bytes(result), "caf\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(core::DecodeXmlText(Narrow("caf&#233;", 1252), result));
    EXPECT_EQ(Bytes(result), "caf\xE9");
    String text = Narrow("&#20013;&amp;", 1252);
    text.SetSilent(true);
    EXPECT_FALSE(core::DecodeXmlText(text));
    EXPECT_EQ(Bytes(text), "&#20013;&");
}

TEST(EscapingTest, CssEscapes) {
    RunCases(core::EncodeCssEscapes, {
                                         {u" ", u"\\20 ", true},
                                         {u"a-b_c.d/e", u"a-b_c.d/e", true},
                                         {u"#x\xE9", u"\\23 x\\E9 ", true},
                                         {u"\U0001F600", u"\\1F600 ", true},
                                         {u"\U0010FFFF", u"\\10FFFF", true},
                                     });
    RunCases(DecodeCss, {
                            {u"\\20 ", u" ", true},
                            {u"\\E9 t\\E9\tx", u"\xE9t\xE9x", true},
                            {u"\\00004142", u"A42", true},  // six digits, nothing swallowed
                            {u"\\41\r\nB", u"AB", true},
                            {u"a\\\nb\\\r\nc\\\rd", u"abcd", true},
                            {u"\\\"q\\\\", u"\"q\\", true},
                            {u"\\1F600 !", u"\U0001F600!", true},
                            // Never a NUL, a lone surrogate or a value beyond Unicode.
                            {u"\\0 x\\D800 \\110000", u"\xFFFDx\xFFFD\xFFFD", true},
                            {u"end\\", u"end\\", true},
                        });
    String text(u"\\41 \\42");
    EXPECT_TRUE(core::DecodeCssEscapes(text));
    EXPECT_EQ(Units(text), u"AB");
}

TEST(EscapingTest, TheWalkEndsAtANulAndUnchangedTextIsCopiedWhole) {
    const char16_t units[] = {u'a', u'&', u'\t', 0, u'\t', u'b'};
    String source;
    source.SetBytesInCodePage(core::kCodePageUtf16, sizeof units, units);
    String result;
    EXPECT_TRUE(core::EscapeWithBackslashes(source, result));
    EXPECT_EQ(Units(result), u"a&\\t");
    EXPECT_TRUE(core::DecodeCharacterReferences(source, result));
    EXPECT_EQ(Units(result), std::u16string(units, 6));

    // Only the source's range is read.
    String ranged(u"<a>&lt;");
    ranged.SetRange(4, 14);
    EXPECT_TRUE(core::ConvertXmlEscapes(ranged, result, false));
    EXPECT_EQ(Units(result), u"><");
}

TEST(EscapingTest, DecodeNumericReferencesInPlace) {
    struct InPlaceCase {
        std::string bytes;
        int32_t codePage;
        std::string out;
    } const cases[] = {
        // Nothing to change: the very bytes stay, those after a NUL too.
        {"plain &#233; text", 1252, "plain &#233; text"},
        {std::string("a\0&#xFB01;b", 11), 1252, std::string("a\0&#xFB01;b", 11)},
        {"caf\xC3\xA9 &#xFB0;", core::kCodePageUtf8, "caf\xC3\xA9 &#xFB0;"},
        {std::string("a plain text\0&#xFB01;", 21), core::kCodePageUtf8, std::string("a plain text\0&#xFB01;", 21)},
        {"\x95\x5C&#64257", 932, "\x95\x5C&#64257"},
        // A ligature or a reference to one is written as its letters.
        {"&#xFB01;x", 1252, "fix"},
        {"\xEF\xAC\x81nal", core::kCodePageUtf8, "final"},
        {"\x95\x5C&#64257;", 932, "\x95\x5C" "fi"},
        // The same after runs longer than eight plain bytes, and a ligature
        // right after a run ends.
        {"a plain paragraph &#xFB01;x", 1252, "a plain paragraph fix"},
        {"a plain paragraph.\xEF\xAC\x81nal", core::kCodePageUtf8, "a plain paragraph.final"},
        {"a plain paragraph with no reference", 1252, "a plain paragraph with no reference"},
    };
    for (const InPlaceCase& c : cases) {
        String text = Narrow(c.bytes, c.codePage);
        text.SetCursor(3);
        text.SetStep(2);
        EXPECT_TRUE(core::DecodeNumericReferences(text)) << c.bytes;
        EXPECT_EQ(Bytes(text), c.out);
        EXPECT_EQ(text.CodePage(), c.codePage);
        EXPECT_EQ(text.RangeStart(), 0);
        EXPECT_EQ(text.RangeEnd(), text.Length());
        EXPECT_EQ(text.Cursor(), -1);
        EXPECT_EQ(text.Step(), 1);
    }
    // The same in UTF-16, whose plain runs are read four units at a time:
    // a unit with '&' in its high byte is no reference, and the walk ends
    // at a unit of 0.
    const struct {
        std::u16string units;
        std::u16string out;
    } wide[] = {
        {u"a plain paragraph &#xFB01;x", u"a plain paragraph fix"},
        {u"a plain paragraph.\xFB01nal", u"a plain paragraph.final"},
        {u"a plain paragraph \x2626\x0126&#xFB01", u"a plain paragraph \x2626\x0126&#xFB01"},
        {std::u16string(u"plain text\0&#xFB01;", 19), std::u16string(u"plain text\0&#xFB01;", 19)},
    };
    for (const auto& c : wide) {
        String text = Narrow(std::string(reinterpret_cast<const char*>(c.units.data()), 2 * c.units.size()),
                             core::kCodePageUtf16);
        ASSERT_EQ(text.Kind(), core::kKindUtf16);
        EXPECT_TRUE(core::DecodeNumericReferences(text));
        EXPECT_EQ(Units(text), c.out);
    }
    // Only the range is kept, as from a copy of it.
    String ranged = Narrow("<p>plain</p>", 1252);
    ranged.SetRange(3, 8);
    EXPECT_TRUE(core::DecodeNumericReferences(ranged));
    EXPECT_EQ(Bytes(ranged), "plain");
    // An error the text held is answered and cleared.
    String failed = Narrow("plain", 1252);
    failed.Status().lastError = 5;
    EXPECT_FALSE(core::DecodeNumericReferences(failed));
    EXPECT_EQ(failed.LastError(), 0);
    EXPECT_EQ(Bytes(failed), "plain");
}

TEST(EscapingTest, MultibyteTrailBytesAreNotMistakenForAscii) {
    // 0x95 0x5C is one Shift-JIS character whose trail byte is a backslash.
    String source = Narrow("\x95\x5C\\", 932);
    String result;
    EXPECT_TRUE(core::EscapeWithBackslashes(source, result));
    EXPECT_EQ(Bytes(result), "\x95\x5C\\\\");
}

TEST(EscapingTest, DecodeEntity) {
    struct EntityCase {
        std::string text;
        int32_t n;
        uint32_t code;
        int32_t consumed;
    } const cases[] = {
        {"&amp;x", 6, '&', 5},
        {"&#65;", 5, 'A', 5},
        {"&#x1F600;", 9, 0x1F600, 9},
        {"&#XfF;", 6, 0xFF, 6},
        {"&eacute;", 8, 0xE9, 8},
        {"&eacute;", 7, 0, 0},           // the ';' lies beyond the given length
        {"&#12a;", 6, 0, 0},             // a stray character
        {"&#xZ;", 5, 0, 0},              // Z is no hex digit
        {"&#x;", 4, 0, 0},               // no digits
        {"&nosuchname;", 12, 0, 0},
        {"amp;", 4, 0, 0},
        {"&#0;", 4, 0xFFFD, 4},
        {"&#xD800;", 8, 0xFFFD, 8},
        {"&#0000000000065;", 16, 'A', 16},   // ';' at index 15
        {"&#00000000000065;", 17, 0, 0},     // ';' at index 16
    };
    for (const EntityCase& c : cases) {
        int32_t consumed = -1;
        EXPECT_EQ(core::DecodeEntity(c.text.data(), c.n, consumed), c.code) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(EscapingTest, EndsCharacterReference) {
    struct Case {
        std::u16string text;
        size_t semicolon;
        bool ends;
    } const cases[] = {
        {u"Developer&#x27;s", 14, true},
        {u"Zo&#235; Ng", 7, true},
        {u"&#X2014;", 7, true},
        {u"Tom &amp; Jerry", 8, true},
        {u"&eacute;", 7, true},
        {u"R&D Group; Cy", 9, false},    // a blank ends no name
        {u"Al&#;Di", 4, false},          // no digits
        {u"&#x;", 3, false},
        {u"&#12a;", 5, false},           // a letter among decimal digits
        {u"&bogus;", 6, false},          // not an entity the table knows
        {u"Ann; Bo", 3, false},          // no '&' at all
        {u"a;&b;", 1, false},
        {u"&;", 1, false},               // an empty name
        {u"&amp;", 3, false},            // not a ';'
        {u"&amp;", 9, false},            // past the end
        {u"&" + std::u16string(40, u'a') + u";", 41, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::EndsCharacterReference(c.text, c.semicolon), c.ends)
            << std::string(c.text.begin(), c.text.end()) << " at " << c.semicolon;
    }
}

}  // namespace

TEST(EscapingTest, DecodeBase64) {
    const struct {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"TWE", true, "Ma"},  // padding left out
        {"TQ", true, "M"},
        {"T W\nF\tu\r\n", true, "Man"},
        {"//79", true, "\xFF\xFE\xFD"},
        {"+/+/", true, "\xFB\xFF\xBF"},
        {"AA==", true, std::string(1, '\0')},
        {"T", false, ""},         // a group of one sextet holds no byte
        {"TWFuT", false, ""},
        {"TQ=", false, ""},       // padding that does not complete the group
        {"TQ===", false, ""},
        {"=TWF", false, ""},
        {"TQ==TWFu", false, ""},  // data after the padding
        {"TW-u", false, ""},      // the URL-safe alphabet is another one
        {"TW%75", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "left over";
        EXPECT_EQ(core::DecodeBase64(c.text, out), c.ok);
        EXPECT_EQ(out, c.bytes);
    }
}
