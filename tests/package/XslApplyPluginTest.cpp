// The transformation build step: how a step is read (kinds and paths of
// its output, and every rejection), what it declares, how it builds and
// fails, and the checksum marker that authorises a book's scripts.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Crc32.h"
#include "core/RecordingSink.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "package/XmlMake.h"
#include "package/XmlMakeXslPlugin.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

// Defined ahead of kSheet, which uses it: constants in one file are initialised in the order they
// are written.
const std::string kXsl = "http://www.w3.org/1999/XSL/Transform";
// The sheet puts out the number of p elements, so the result depends on the input: the in.xml that
// Book writes has two.
const std::string kSheet = "<xsl:stylesheet version='1.0' xmlns:xsl='" + kXsl +
                           "'><xsl:template match='/'><out><xsl:value-of select='count(//p)'/></out></xsl:template>"
                           "</xsl:stylesheet>";

// A package whose manifest holds the given items, with xmlns:xsl declared
// on the package element, in a scratch folder.
std::string PackageWith(const std::string& items) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<package xmlns='http://www.idpf.org/2007/opf' xmlns:xsl='" + kXsl +
           "' version='2.0'><metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>T</dc:title>"
           "<dc:language>en</dc:language></metadata><manifest><item id='ch' href='ch.html' media-type='text/html'/>" +
           items + "</manifest><spine><itemref idref='ch'/></spine></package>";
}

// The UTF-16 file after its FF FE, as ASCII (others as "?").
std::string Utf16File(const std::string& bytes) {
    std::string out;
    // The casts matter where plain char is signed: the byte FF would then be -1 and would not
    // equal 0xFF. The text is returned in place of the content, so a failing comparison shows the
    // reason.
    if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xFE) return "no byte-order mark";
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first: 3C 00 gives 0x3C, "<". The loop condition needs two bytes to
        // be there, so an odd byte at the end is dropped, not read past.
        const unsigned unit = uint8_t(bytes[i]) | unsigned(uint8_t(bytes[i + 1])) << 8;
        out += unit < 0x80 ? char(unit) : '?';
    }
    return out;
}

// Holds one package with an input and a stylesheet ready on disk. Tests replace or add files
// first, then call Open, which declares the steps, and after that Run, which builds them.
struct Book {
    ScratchFolder folder;
    CapturedMessages messages;
    package::OpfPackage package;
    bool opened = false;

    Book() {
        folder.Write("ch.html", "<html><body><p>t</p></body></html>");
        folder.Write("in.xml", "<doc><p>a</p><p>b</p></doc>");
        folder.Write("s.xsl", kSheet);
    }
    bool Open(const std::string& items) {
        folder.Write("p.opf", PackageWith(items));
        opened = package.Open(U(folder.Path("p.opf")));
        return opened;
    }
    // The argument false asks for an ordinary run, not a forced one.
    bool Run() { return package.RunXmlMake(false); }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages.All()) all += m;
        return all;
    }
    // "media-type path" of each product, paths relative to the folder.
    std::vector<std::string> Products() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < package.Engine().CountProducts(); ++i) {
            core::String id, path, type;
            package.Engine().GetProduct(i, id, path, type);
            std::string shown = Utf8(path);
            // One character more than the folder's path is removed, for the slash. A path outside
            // the folder stays complete and so stands out in a comparison.
            if (shown.rfind(folder.Path() + "/", 0) == 0) shown.erase(0, folder.Path().size() + 1);
            // The id is shown if it is not empty, which lets the table tell an output with id=''
            // from one that takes over the item's id.
            out.push_back(Utf8(type) + " " + shown + (Utf8(id).empty() ? "" : " #" + Utf8(id)));
        }
        return out;
    }
};

// These are decisions made on opening, so no case calls Run. Without an output element the product
// goes beside the input as html: in.xml gives in.html. With the xml kind the same rule would give
// in.xml itself, and that is refused.
TEST(XslApplyPluginTest, OutputKindsAndPathsAndEveryRejection) {
    struct Case {
        const char* name;
        // The text continues inside the item's start tag and has to close it, which is why a step
        // without attributes begins with ">".
        std::string step;    // the item's children and attributes after plugin-id
        const char* product;  // empty: the declaration fails (266)
        const char* line;     // an error line the refusal must print, if any
    } const cases[] = {
        {"xml href", "stylesheet='s.xsl' href='in.xml'><output href='o.xml'/>", "text/xml o.xml #x", ""},
        {"htm href any case", "stylesheet='s.xsl' href='in.xml'><output href='o.HTM'/>", "text/html o.HTM #x", ""},
        {"media type wins", "stylesheet='s.xsl' href='in.xml'><output href='o.xhtml' media-type='text/xml'/>", "text/xml o.xhtml #x", ""},
        {"html type, xml href", "stylesheet='s.xsl' href='in.xml'><output href='o.xml' media-type='text/html'/>", "", ""},
        {"xml type, html href", "stylesheet='s.xsl' href='in.xml'><output href='o.html' media-type='text/xml'/>", "", ""},
        {"beside the input", "stylesheet='s.xsl' href='in.xml'>", "text/html in.html #x", ""},
        {"beside, xml kind", "stylesheet='s.xsl' href='data.src'><output media-type='text/xml' id='o'/>", "text/xml data.xml #o", ""},
        {"empty output id kept", "stylesheet='s.xsl' href='in.xml'><output id=''/>", "text/html in.html", ""},
        {"output over the input", "stylesheet='s.xsl' href='in.xml'><output media-type='text/xml'/>", "", "the output would overwrite the input: "},
        {"no input: cache folder", "><add-to-xsl/>", "text/html p_opfcache/xslapply-x.html #x", ""},
        {"input child", "><input href='in%20b.xml' idref='y'/><stylesheet href='s.xsl'/>", "text/html in b.html #x", ""},
        {"input with only an idref", "stylesheet='s.xsl'><input idref='ch'/>", "", ""},
        {"stylesheet without href", "><stylesheet/><add-to-xsl/>", "", ""},
        {"no stylesheet at all", "href='in.xml'>", "", ""},
        {"two inputs", "stylesheet='s.xsl'><input href='in.xml'/><input href='in.xml'/>", "", ""},
        {"two add-to-xsl", "href='in.xml'><add-to-xsl/><add-to-xsl/>", "", ""},
        {"http input", "stylesheet='s.xsl' href='http://127.0.0.1:9/in.xml'><output href='o.xml'/>", "", "network and URL addresses are not read or written: http://127.0.0.1:9/in.xml"},
        {"http stylesheet", "href='in.xml'><stylesheet href='http://127.0.0.1:9/s.xsl'/>", "", "network and URL addresses are not read or written: "},
        {"file output", "stylesheet='s.xsl' href='in.xml'><output href='file:///tmp/o.xml'/>", "", "network and URL addresses are not read or written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        const std::string item = "<item id='x' media-type='text/xml' plugin-id='apply-xsl' " + c.step + "</item>";
        const bool opened = book.Open(item);
        const std::vector<std::string> products = book.Products();
        // An empty string in the table stands for a refusal, so its first character decides which
        // set of checks applies.
        if (*c.product) {
            EXPECT_TRUE(opened) << book.All();
            ASSERT_EQ(products.size(), 1u) << book.All();
            EXPECT_EQ(products[0], c.product);
        } else {
            EXPECT_TRUE(products.empty());
            EXPECT_NE(book.All().find("Error(xmlmake): could not find dependencies for item x"), std::string::npos)
                << book.All();
        }
        if (*c.line) {
            EXPECT_NE(book.All().find(c.line), std::string::npos) << book.All();
        }
    }
}

// The input has two paragraphs and add-to-xml brings a third, so a count of 3 proves that the
// addition took place before the template ran.
TEST(XslApplyPluginTest, TheDefaultStylesheetWithAddedTemplatesTransformsTheInput) {
    Book book;
    // "xsl" is declared on the package element only; "add-to-xml" adds a
    // paragraph to the input before the transformation.
    ASSERT_TRUE(book.Open("<item id='x' href='in.xml' media-type='text/xml' plugin-id='apply-xsl'>"
                          "<add-to-xsl><xsl:template match='/'><html><body><xsl:value-of select='count(//*[local-name()=\"p\"])'/>"
                          "</body></html></xsl:template></add-to-xsl><add-to-xml><p>c &amp; d</p></add-to-xml></item>"))
        << book.All();
    ASSERT_TRUE(book.Run()) << book.All();
    // The output is UTF-16 on disk and is reduced to ASCII here, so that ordinary string searches
    // work on it.
    const std::string html = Utf16File(book.folder.Read("in.html"));
    EXPECT_NE(html.find("<body>3</body>"), std::string::npos) << html;
    EXPECT_NE(html.find("encoding=\"UTF-16\""), std::string::npos) << html;
    EXPECT_FALSE(book.package.IsStylesheetChecked());  // default stylesheets only
    EXPECT_NE(book.All().find("Info(xmlmake): Built item x"), std::string::npos) << book.All();
}

// The template prints the name of each element in document order. The list begins with item and
// does not mention package, so the step's own element is the whole input. The last word comes from
// the included file, which shows that the include was resolved.
TEST(XslApplyPluginTest, WithoutAnInputTheStepItselfIsTransformed) {
    Book book;
    // An include added to the default stylesheet is found beside the package.
    book.folder.Write("part.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='" + kXsl +
                                      "'><xsl:template name='end'>end</xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(book.Open("<item id='gen' media-type='text/xml' plugin-id='apply-xsl'>"
                          "<add-to-xsl><xsl:include href='part.xsl'/><xsl:output method='text'/><xsl:template match='/'>"
                          "<xsl:for-each select='//*'><xsl:value-of select='local-name()'/>,</xsl:for-each>"
                          "<xsl:call-template name='end'/></xsl:template></add-to-xsl><add-to-xml><extra/></add-to-xml>"
                          "</item>"))
        << book.All();
    // Opening declares the product in the cache folder but makes nothing:
    // the build makes the folder.
    EXPECT_FALSE(book.folder.Exists("p_opfcache"));
    ASSERT_TRUE(book.Run()) << book.All();
    // The file is called .html although the stylesheet chose text output: the name was fixed at
    // opening, before the transformation ran.
    EXPECT_EQ(Utf16File(book.folder.Read("p_opfcache/xslapply-gen.html")),
              "item,add-to-xsl,include,output,template,for-each,value-of,call-template,add-to-xml,extra,end");
}

TEST(XslApplyPluginTest, FailuresLeaveBadxslAndNoOutput) {
    struct Case {
        const char* name;
        std::string sheet;
        // The pieces are separated by "#" and looked up one after the other, so the variable parts
        // between them, such as paths, need not be spelled out.
        const char* lines;  // in order
        // Tells whether badxsl.xsl is expected. A sheet that does not parse leaves none; the other
        // three failures do.
        bool badxsl;
    } const cases[] = {
        {"not a stylesheet", "<html xmlns:xsl='" + kXsl + "'><xsl:bogus/></html>",
         "Loaded file: #Error code: 80004005, Description: ", true},
        {"runtime error", "<xsl:stylesheet version='1.0' xmlns:xsl='" + kXsl + "'><xsl:template match='/'>\n"
                          "<xsl:value-of select='no-such-function()'/></xsl:template></xsl:stylesheet>",
         "Error code: 80004005, Description: #Source: #s.xsl:", true},
        {"empty result", "<xsl:stylesheet version='1.0' xmlns:xsl='" + kXsl + "'><xsl:template match='/'/></xsl:stylesheet>",
         "the transformation gave an empty result, nothing written: ", true},
        {"not well formed", "<xsl:stylesheet version='1.0' xmlns:xsl='" + kXsl + "'>\n<a></b></xsl:stylesheet>",
         "Loading file: #Parsing error: Opening and ending tag mismatch: a line 2 and b (code: 4C) at line 2,8 (filepos: ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        book.folder.Write("s.xsl", c.sheet);
        // Opening does not judge the stylesheet's content: even the sheet that is not well formed
        // gets this far, and the failure comes with the run.
        ASSERT_TRUE(book.Open("<item id='x' href='in.xml' media-type='text/xml' plugin-id='apply-xsl' stylesheet='s.xsl'/>"))
            << book.All();
        EXPECT_FALSE(book.Run());
        const std::string all = book.All();
        size_t at = 0;
        for (std::string rest = c.lines; !rest.empty();) {
            const size_t cut = rest.find('#');
            const std::string piece = rest.substr(0, cut);
            rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
            // The search goes on from where the previous piece was found, so the same pieces in
            // the wrong order do not pass.
            at = all.find(piece, at);
            ASSERT_NE(at, std::string::npos) << piece << "\n" << all;
        }
        EXPECT_NE(all.find("Error(xmlmake): could not build item x"), std::string::npos) << all;
        // The declared product must be absent after a failure, the empty result included, so that
        // no blank page stands in for a built one.
        EXPECT_FALSE(book.folder.Exists("in.html"));
        EXPECT_EQ(book.folder.Exists("p_opfcache/badxsl.xsl"), c.badxsl);
        if (c.badxsl) {
            EXPECT_NE(book.folder.Read("p_opfcache/badxsl.xsl").find("xmlns:xsl"), std::string::npos);
        }
    }
}

// The description and the source text contain marks such as %4 and %2 themselves. They must come
// out as they went in, which filling the template one mark after another would not ensure. The
// code is shown in hexadecimal: 0x4C as 4C.
TEST(XslApplyPluginTest, ParseErrorTextIsFilledInOnePass) {
    EXPECT_EQ(package::FormatParseError(u"bad %4 and %1", 0x4C, 3, 7, 120, u"<a %2>"),
              u"Parsing error: bad %4 and %1 (code: 4C) at line 3,7 (filepos: 120) (source text is: \"<a %2>\")");
    EXPECT_EQ(package::FormatParseError(u"", 0, 0, 0, 0, u""),
              u"Parsing error:  (code: 0) at line 0,0 (filepos: 0) (source text is: \"\")");
}

// A file with a marker whose digits make the checksum come out right.
std::string Marked(const std::string& before, const std::string& after, bool lower = false) {
    // The checksum is taken while eight zero bytes stand where the digits will go, since the
    // digits cannot be part of their own sum. They are added as a counted string, because a
    // literal would end at the first zero.
    std::string bytes = before + "[[CHECKSUM:" + std::string(8, '\0') + "]]" + after;
    const uint32_t crc = core::Crc32().Checksum(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    char digits[9];
    std::snprintf(digits, sizeof digits, lower ? "%08x" : "%08X", crc ^ 0x5E19C2A7u);
    // The digits start 11 bytes into the marker, the length of "[[CHECKSUM:". Exactly eight are
    // replaced, so the size of the file stays the one that was summed.
    bytes.replace(before.size() + 11, 8, digits);
    return bytes;
}

// The marker covers all bytes of the file, before and after it, so a change anywhere must make the
// check fail.
TEST(XslApplyPluginTest, ChecksumMarkers) {
    const std::string good = Marked("<!-- ", " -->" + kSheet);
    EXPECT_TRUE(package::CheckChecksumMarkerBytes(good));
    std::string changed = good;
    // The last character is the ">" of the stylesheet's end tag, far from the marker, and its loss
    // alone is enough.
    changed.back() = ' ';
    EXPECT_FALSE(package::CheckChecksumMarkerBytes(changed));
    // Lower-case digits are refused. The second condition covers a checksum without letters, where
    // both spellings are the same text and the marker would rightly pass.
    EXPECT_FALSE(package::CheckChecksumMarkerBytes(Marked("<!-- ", " -->ab", true)) &&
                 Marked("<!-- ", " -->ab", true) != Marked("<!-- ", " -->ab"));
    // One digit short: 11 bytes, 7 digits and 2 brackets make 20, while a full marker takes 21.
    EXPECT_FALSE(package::CheckChecksumMarkerBytes("[[CHECKSUM:0000000]]"));  // 20 bytes
    // The first occurrence counts, even when a later one would pass.
    EXPECT_FALSE(package::CheckChecksumMarkerBytes("[[CHECKSUM:00000000]]" + good));

    ScratchFolder folder;
    folder.Write("big.xsl", "");
    const int fd = ::open(folder.Path("big.xsl").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The file is made one byte larger than the limit without writing its content, so the test
    // needs neither the time nor the disk space for it.
    ASSERT_EQ(::ftruncate(fd, off_t(package::kMaxChecksumFileBytes) + 1), 0);  // sparse
    ::close(fd);
    EXPECT_FALSE(package::CheckChecksumMarker(U(folder.Path("big.xsl"))));
    EXPECT_FALSE(package::CheckChecksumMarker(U(folder.Path("missing.xsl"))));
}

// The answer holds for the whole package: one stylesheet with a bad marker or none is enough to
// withhold it, while a step that uses the default stylesheet does not count against it.
TEST(XslApplyPluginTest, OnlyEveryStylesheetMarkedAuthorisesTheScripts) {
    struct Case {
        const char* name;
        std::string second;  // the second stylesheet's bytes ("" for a default-stylesheet step)
        bool authorised;
    } const cases[] = {
        {"both marked", Marked("<!-- ", " -->" + kSheet), true},
        {"one lower-case", Marked("<!-- ", " -->" + kSheet, true), false},
        {"one unmarked", kSheet, false},
        {"second uses the default", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        book.folder.Write("a.xsl", Marked("<!-- ", " -->" + kSheet));
        // In the last case this writes an empty file that no step refers to, because the second
        // item then has no stylesheet attribute.
        book.folder.Write("b.xsl", c.second);
        book.folder.Write("in2.xml", "<doc/>");
        const std::string second = c.second.empty()
                                       ? "<item id='y' href='in2.xml' media-type='text/xml' plugin-id='apply-xsl'><add-to-xsl/></item>"
                                       : "<item id='y' href='in2.xml' media-type='text/xml' plugin-id='apply-xsl' stylesheet='b.xsl'/>";
        ASSERT_TRUE(book.Open("<item id='x' href='in.xml' media-type='text/xml' plugin-id='apply-xsl' stylesheet='a.xsl'/>" +
                              second))
            << book.All();
        // Asked right after opening, with no run before it: the markers have been judged by the
        // time Open returns.
        EXPECT_EQ(book.package.IsStylesheetChecked(), c.authorised);
    }
}

}  // namespace
