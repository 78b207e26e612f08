/*
 * Runs the encoding detection over small byte strings and checks the code page it settles on, the
 * result code and what it leaves untouched. Most tests build a text with Raw, call one detection
 * function and then look at the same text, because the functions store the code page in the text
 * itself. Result 0 means a charset was settled, 11 that no name was found and 12 that a name or
 * number has no table row. One test reads an XML declaration through two scanning paths and
 * compares them with each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/String.h"
#include "markup/CharsetTable.h"
#include "markup/EncodingDetection.h"
#include "markup/XmlParser.h"

namespace {

using markup::ApplyCharsetName;
using markup::ApplyCodePageNumber;
using markup::DetectTextEncoding;

// The byte count is passed along with the pointer, so the text takes its length from the string
// object and not from a terminator. With the default code page the text reports 20105 until
// detection changes it.
core::String Raw(const std::string& bytes, int32_t codePage = core::kCodePageRaw) {
    core::String text;
    text.SetBytesInCodePage(codePage, int32_t(bytes.size()), bytes.data());
    return text;
}

// A failed lookup leaves the code page at 20105. The row us-ascii also ends at 20105, so there the
// result is what tells success from failure: 0 against 12.
TEST(EncodingDetectionTest, CharsetNamesMatchWholeIgnoringCase) {
    struct Case {
        const char16_t* name;
        int32_t result;
        int32_t codePage;  // after the call, starting from raw bytes
    };
    const std::vector<Case> cases = {
        {u"utf-8", 0, 65001},
        {u"us-ascii", 0, 20105},
        {u"ISO-8859-1", 0, 1252},
        {u"WINDOWS-1252", 0, 1252},
        {u"csISOLatin5", 0, 28599},
        {u"ISO_646", 0, 1252},
        {u"irv:1991", 0, 1252},
        {u"Shift_JIS", 0, 932},
        {u"koi8-r", 0, 20866},
        {u"windows-874", 0, 874},
        {u"utf-8 ", 12, 20105},  // whole names only
        {u"utf", 12, 20105},
        {u"klingon", 12, 20105},
        {u"", 11, 20105},
    };
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to one char for the trace, which holds as long as the names in
        // the table are ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        core::String text = Raw("x");
        EXPECT_EQ(ApplyCharsetName(text, core::String(c.name)), c.result);
        EXPECT_EQ(text.CodePage(), c.codePage);
        // The kind has to move together with the code page; a text whose two values disagree would
        // be read with the wrong unit size.
        EXPECT_EQ(text.Kind(), core::CodePageKind(c.codePage));
    }
}

TEST(EncodingDetectionTest, CodePageNumbersMustHaveARow) {
    core::String text = Raw("x");
    // 1257 has no row, so the call answers 12 and the raw code page stays. The same text then
    // takes 1251 and after it 65001: an earlier setting does not block a later one.
    EXPECT_EQ(ApplyCodePageNumber(1257, text), 12);
    EXPECT_EQ(text.CodePage(), 20105);
    EXPECT_EQ(ApplyCodePageNumber(1251, text), 0);
    EXPECT_EQ(text.CodePage(), 1251);
    EXPECT_EQ(ApplyCodePageNumber(65001, text), 0);
    EXPECT_EQ(text.Kind(), core::kKindMultiByte);
}

// Pins the number of rows and both ends of the table, so a row added, lost or moved to either end
// shows up here.
TEST(EncodingDetectionTest, TableRowsKeepTheirGroupsInOrder) {
    EXPECT_EQ(markup::kCharsetRowCount, 106);
    EXPECT_EQ(markup::kCharsetRows[0].codePage, 932);
    EXPECT_EQ(markup::kCharsetRows[markup::kCharsetRowCount - 1].codePage, 1258);
}

TEST(EncodingDetectionTest, MarkupTextsAreSettledByDeclarationMetaOrDefault) {
    struct Case {
        const char* name;
        std::string text;
        int32_t codePage;
        int32_t result;
    };
    // The fallback depends on what the text looks like. With no usable name, plain markup ends at
    // 1252 with 11 (nothing named) or 12 (unknown name), while a text with an XML declaration ends
    // at 65001 with 0. An empty or blank charset attribute counts as no name, so the search goes
    // on to the next meta: charset="" followed by charset=koi8-r gives 20866.
    const std::vector<Case> cases = {
        {"declaration", "<?xml version='1.0' encoding='windows-1251'?><r/>", 1251, 0},
        {"declaration in capitals", "<?XML VERSION=\"1.0\" ENCODING=\"ISO-8859-2\"?>", 28592, 0},
        {"meta charset", "<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=koi8-r\">",
         20866, 0},
        {"meta charset attribute", "<html><head><meta charset=\"koi8-r\"><title>t</title>", 20866, 0},
        {"meta charset attribute, bare value", "<meta charset=UTF-8><p>x</p>", 65001, 0},
        {"first meta naming a charset wins",
         "<meta charset=\"koi8-r\"><meta http-equiv=a content=\"charset=windows-1251\">", 20866, 0},
        {"http-equiv form first wins",
         "<meta http-equiv=a content=\"charset=windows-1251\"><meta charset=\"koi8-r\">", 1251, 0},
        {"empty charset attribute names nothing",
         "<meta charset=\"\"><meta http-equiv=a content=\"charset=koi8-r\">", 20866, 0},
        {"charset attribute with blanks around it", "<meta charset=\" koi8-r\t\"><p>x</p>", 20866, 0},
        {"only an empty charset attribute", "<meta charset=\"\"><p>x</p>", 1252, 11},
        {"charset attribute of blanks alone", "<meta charset=\"  \"><meta http-equiv=a content=\"charset=koi8-r\">",
         20866, 0},
        {"unknown charset attribute", "<meta charset=\"klingon\">", 1252, 12},
        {"declaration before meta charset", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><meta charset=\"utf-8\"/>",
         20866, 0},
        {"declaration without encoding", "<?xml version=\"1.0\"?><r/>", 65001, 0},
        // A declaration names the text as XML, which is UTF-8 when nothing else fits.
        {"unknown charset", "<?xml version=\"1.0\" encoding=\"klingon\"?>", 65001, 0},
        {"meta charset with blanks after the equals sign",
         "<meta http-equiv=a content=\"text/html; charset = koi8-r\">", 20866, 0},
        {"unknown meta charset", "<meta http-equiv=a content=\"charset=klingon\">", 1252, 12},
        {"nothing at all", "plain text", 1252, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::String text = Raw(c.text);
        EXPECT_EQ(DetectTextEncoding(0, text), c.result);
        EXPECT_EQ(text.CodePage(), c.codePage);
        // Detection may scan the text but must hand it back as it came: no cursor left behind, no
        // warning recorded and the length in bytes unchanged.
        EXPECT_EQ(text.Cursor(), -1);
        EXPECT_EQ(text.LastWarning(), 0);
        EXPECT_EQ(text.Length(), int32_t(c.text.size()));
    }
    // An unset code page is settled like raw bytes.
    core::String unset = Raw("<?xml version='1.0' encoding='big5'?>", core::kCodePageUnset);
    DetectTextEncoding(0, unset);
    EXPECT_EQ(unset.CodePage(), 950);
}

// A declaration of ASCII bytes is read byte by byte; the same declaration
// in UTF-16 takes the general scan: both find the same charset, or none.
TEST(EncodingDetectionTest, AsciiDeclarationsReadAsTheGeneralScanReadsThem) {
    // These are directive texts without their angle brackets, as a directive node holds them. They
    // cover both quote styles, bare values, blanks around the equals sign, input that stops in the
    // middle and names that merely contain "encoding".
    const std::vector<std::string> declarations = {
        "?xml version=\"1.0\" encoding=\"koi8-r\"?",
        "?xml version='1.0'encoding='windows-1251'?",
        "?xml ENCODING = \"utf-8\" ?",
        "?xml encoding=big5 standalone='yes'?",
        "?xml encoding=big5>x?",
        "?xml encoding\t=\r\n'iso-8859-2' ?",
        "?xml encoding=\"koi8-r",
        "?xml encoding=",
        "?xml encoding",
        "?xml encodingx=\"koi8-r\" encoding=\"big5\"?",
        "?xml _x:y-z.1=\"a\" encoding='klingon'?",
        "?xml 1encoding=\"koi8-r\"?",
        "?xml =encoding='big5'?",
        "",
    };
    for (const std::string& declaration : declarations) {
        SCOPED_TRACE(declaration);
        // Slot 0 holds the reading of the UTF-8 bytes, slot 1 the reading of the same text in
        // UTF-16.
        int32_t results[2] = {}, codePages[2] = {};
        for (int utf16 = 0; utf16 < 2; ++utf16) {
            markup::XmlParser document;
            core::String directive = Raw(declaration, core::kCodePageUtf8);
            if (utf16) directive.ToUtf16();
            // Selected after the conversion, so that the selection spans the text in its final
            // form.
            directive.SelectAll();
            document.AddDirective(0, directive);
            // A fresh target for each pass, so a code page found in the first cannot pass for a
            // finding of the second.
            core::String text = Raw("x");
            results[utf16] = markup::XmlDeclarationEncoding(document, text);
            codePages[utf16] = text.CodePage();
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(codePages[0], codePages[1]);
    }
}

TEST(EncodingDetectionTest, UndeclaredUtf8IsToldByItsBytes) {
    // The malformed rows each break one rule of UTF-8. C0 AF spends two bytes on 0x2F, the slash,
    // which fits in one; F4 90 80 80 works out to 0x110000, one above the last code point. Pure
    // ASCII answers false because it gives no evidence either way. The stray byte row splits its
    // literal because a hex escape takes in each hex digit that follows, and the b would join A9.
    const struct {
        const char* name;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"empty", "", false},
        {"ASCII alone reads alike either way", "<p>plain</p>", false},
        {"two- and three-byte sequences", "<p>caf\xC3\xA9 \xE2\x82\xAC</p>", true},
        {"four-byte sequence", "\xF0\x9F\x93\x96", true},
        {"a Windows-1252 letter", "<p>caf\xE9</p>", false},
        {"a sequence cut at the end", "caf\xC3", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"a stray continuation byte", "a\xA9" "b", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markup::HoldsUndeclaredUtf8(Raw(c.bytes)), c.utf8);
    }
    core::String units(u"caf\u00e9");
    EXPECT_FALSE(markup::HoldsUndeclaredUtf8(units)) << "UTF-16 text is not bytes to look at";
}

TEST(EncodingDetectionTest, SettledTextsAndTextsWithErrorsStayAsTheyAre) {
    // The text already has a code page, so the koi8-r in its declaration is not applied.
    core::String utf8 = Raw("<?xml version='1.0' encoding='koi8-r'?>", core::kCodePageUtf8);
    DetectTextEncoding(0, utf8);
    EXPECT_EQ(utf8.CodePage(), 65001);
    core::String broken = Raw("<?xml version='1.0' encoding='koi8-r'?>");
    // With an error pending, the text keeps 20105 even though its declaration names a known
    // charset.
    broken.Status().lastError = 3;
    DetectTextEncoding(0, broken);
    EXPECT_EQ(broken.CodePage(), 20105);
    core::String plain = Raw("<?xml version='1.0' encoding='koi8-r'?>");
    // This source kind decides alone: the text gets the ANSI code page and the koi8-r of the
    // declaration is passed over.
    DetectTextEncoding(markup::kSourceAnsiText, plain);
    EXPECT_EQ(plain.CodePage(), markup::kAnsiCodePage);
}

TEST(EncodingDetectionTest, AspPagesNameTheirCodePage) {
    struct Case {
        const char* name;
        std::string text;
        int32_t codePage;
        int32_t result;
    };
    // 1252 is the fallback, with two different results: 12 when a Codepage value was found but has
    // no row, 0 when there was no value to look up. A single blank before the directive is enough
    // for it not to count.
    const std::vector<Case> cases = {
        {"number", "<%@ Language=VBScript CodePage=1251 %><p>", 1251, 0},
        {"number without a row", "<%@ Language=VBScript Codepage=1257 %>", 1252, 12},
        {"charset name", "<%@ codepage=\"utf-8\" %>", 65001, 0},
        {"not at the start", " <%@ Codepage=1251 %>", 1252, 0},
        {"no Codepage", "<%@ Language=VBScript %>", 1252, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::String text = Raw(c.text);
        EXPECT_EQ(DetectTextEncoding(markup::kSourceAspPage, text), c.result);
        EXPECT_EQ(text.CodePage(), c.codePage);
        EXPECT_EQ(text.Cursor(), -1);
    }
}

}  // namespace
