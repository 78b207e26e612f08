// The XML document class of the transformation step: loading, parse errors,
// fragments, transforming to UTF-16, and the confinement of every read and
// write a document or stylesheet asks for.

#include "platform/XmlDom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ScratchFolder.h"

namespace {

using platform::XmlDomDocument;
using testing_support::ScratchFolder;

// Flattens UTF-16 for comparisons and messages. Units below 0x80 pass unchanged and every other
// unit becomes one '?', so an accented letter gives one mark and a surrogate pair two; a test can
// see that such a character is there, but not which one.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) out += c < 0x80 ? char(c) : '?';
    return out;
}

// Joins the refusals into one string, a line each, so that a test can search for a message without
// knowing its position.
std::string AllRefusals(const XmlDomDocument& dom) {
    std::string out;
    for (const std::u16string& line : dom.Refusals()) out += Narrow(line) + "\n";
    return out;
}

// Holds the opening tag only; whoever uses it must append the templates and the closing tag.
const std::string kSheetHead =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";

// A package folder beside a secret one, both in a scratch folder.
struct Folders {
    ScratchFolder scratch;
    Folders() {
        // The two p elements give the tests their numbers: count(//p) is 2 and p[2] is "two". The
        // canary texts below mark their files, so finding one in a result shows that the file was
        // read.
        scratch.Write("pkg/in.xml", "<doc><p>one</p><p>two</p></doc>");
        scratch.Write("pkg/inside.txt", "inside-canary");
        scratch.Write("secret/outside.xml", "<s>outside-canary</s>");
    }
    // Without a name this is the package folder itself, the value handed to SetRoot.
    std::string Pkg(const std::string& name = "") const { return scratch.Path("pkg" + (name.empty() ? "" : "/" + name)); }
};

// Loads the sheet and the input in the package folder and transforms.
struct Outcome {
    bool ok = false;
    std::string result;
    platform::XmlDomTransformError error;
    std::string refusals;
    // Covers TransformNode alone, not the loading of the two documents.
    double seconds = 0;
};

// Writes the sheet over pkg/sheet.xsl, loads it and the input into fresh documents rooted at the
// package, and runs one transformation. A failed load is recorded as a test failure but does not
// stop the run, so sheets that are expected to fail while loading need their own code, as in the
// confinement test.
Outcome Transform(const Folders& folders, const std::string& sheet, const std::string& input = "in.xml") {
    Outcome run;
    folders.scratch.Write("pkg/sheet.xsl", sheet);
    XmlDomDocument style, doc;
    // Both documents need the root before Load, because loading already reads files that the root
    // has to confine.
    style.SetRoot(folders.Pkg());
    doc.SetRoot(folders.Pkg());
    EXPECT_TRUE(style.Load(folders.Pkg("sheet.xsl"))) << Narrow(style.ParseError().reason);
    EXPECT_TRUE(doc.Load(folders.Pkg(input))) << Narrow(doc.ParseError().reason);
    std::u16string out;
    const auto start = std::chrono::steady_clock::now();
    run.ok = doc.TransformNode(style, out, run.error);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.result = Narrow(out);
    // Refusals met during the transformation are collected by the document being transformed, not
    // by the stylesheet.
    run.refusals = AllRefusals(doc);
    return run;
}

TEST(XmlDomTest, TransformsToUtf16NamingUtf16InTheDeclarationAndTheMetaCharset) {
    Folders folders;
    Outcome xml = Transform(folders, kSheetHead + "<xsl:output method='xml' encoding='iso-8859-1'/>"
                                              "<xsl:template match='/'><r><xsl:value-of select='count(//p)'/>\xC3\xA9</r>"
                                              "</xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(xml.ok) << Narrow(xml.error.description);
    // The sheet asks for iso-8859-1, but the result is handed over as UTF-16, so the declaration
    // has to say that instead. The 2 is the count of p elements, and the accented letter shows as
    // '?' through Narrow.
    EXPECT_EQ(xml.result, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r>2?</r>\n");
    Outcome html = Transform(folders, kSheetHead + "<xsl:output method='html'/><xsl:template match='/'>"
                                               "<html><head><title>t</title></head><body/></html>"
                                               "</xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(html.ok) << Narrow(html.error.description);
    // The sheet writes no meta element itself; the html output method adds one to the head, and
    // its charset has to agree with the UTF-16 result too.
    EXPECT_NE(html.result.find("charset=UTF-16"), std::string::npos) << html.result;
}

TEST(XmlDomTest, ParseErrorsCarryCodeLinePositionAndTheSourceLine) {
    XmlDomDocument dom;
    EXPECT_FALSE(dom.LoadXmlUtf8("<a>\n  <b></c>\n</a>"));
    const platform::XmlDomParseError& error = dom.ParseError();
    EXPECT_EQ(error.errorCode, 76u);  // mismatched tag
    EXPECT_EQ(error.line, 2);
    EXPECT_GT(error.linepos, 0);
    // The first line takes four characters, three for <a> and one for the line feed, so an error
    // on the second line lies beyond 4.
    EXPECT_GT(error.filepos, 4);
    // The whole line is kept with its indent but without its line break, and no neighbouring line.
    EXPECT_EQ(Narrow(error.srcText), "  <b></c>");
    // The parser had already met <a> when it failed; a failed load must not leave that partial
    // tree behind.
    EXPECT_FALSE(dom.HasDocumentElement());

    // The source line is cut at 200 units; a declared encoding is ignored
    // for markup.
    EXPECT_FALSE(dom.LoadXmlUtf8("<a>" + std::string(500, 'x') + "</b>"));
    // The line has 3 + 500 + 4 = 507 characters, so the stored text must fill the limit exactly.
    EXPECT_EQ(dom.ParseError().srcText.size(), XmlDomDocument::kMaxSourceText);
    // The markup is already UTF-16, so obeying the declared windows-1252 would misread its bytes.
    EXPECT_TRUE(dom.LoadXml(u"<?xml version='1.0' encoding='windows-1252'?><a>\u00e9</a>"));
    EXPECT_TRUE(dom.HasDocumentElement());
}

TEST(XmlDomTest, FragmentsKeepTheBindingsOfPrefixesUsedInAttributeValues) {
    XmlDomDocument target, fragment;
    ASSERT_TRUE(target.LoadXmlUtf8(kSheetHead + "</xsl:stylesheet>"));
    ASSERT_TRUE(fragment.LoadXmlUtf8("<add xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:b='urn:b'>"
                                     "<xsl:template match='b:x'><hit/></xsl:template></add>"));
    // The prefix b is used only inside the value of match, which is plain text to an XML parser,
    // and it is declared on the add element, whose children alone are appended. The binding must
    // come along, or b:x would mean nothing in the target.
    ASSERT_TRUE(target.AppendChildrenOf(fragment));
    XmlDomDocument input;
    // No prefix is used here, yet b:x matches, because names are compared by namespace URI and
    // both stand for urn:b.
    ASSERT_TRUE(input.LoadXmlUtf8("<x xmlns='urn:b'/>"));
    std::u16string out;
    platform::XmlDomTransformError error;
    ASSERT_TRUE(input.TransformNode(target, out, error)) << Narrow(error.description);
    EXPECT_NE(Narrow(out).find("<hit"), std::string::npos) << Narrow(out);
    XmlDomDocument empty;
    // A document that was never loaded has no root element to take children from, so the call
    // reports failure.
    EXPECT_FALSE(target.AppendChildrenOf(empty));
}

TEST(XmlDomTest, ReadsStayInsideTheRootAndNothingIsFetchedOrWritten) {
    Folders folders;
    folders.scratch.Write("pkg/part.xsl", kSheetHead + "<xsl:template name='part'><part/></xsl:template></xsl:stylesheet>");
    // Allowed: an include and document() inside the package.
    Outcome inside = Transform(folders, kSheetHead + "<xsl:include href='part.xsl'/><xsl:template match='/'>"
                                                 "<r><xsl:call-template name='part'/>"
                                                 "<xsl:value-of select=\"document('in.xml')//p[2]\"/></r>"
                                                 "</xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(inside.ok) << Narrow(inside.error.description) << inside.refusals;
    // The part element comes from the included sheet and "two" from document(), so this result
    // needs both reads to be allowed.
    EXPECT_NE(inside.result.find("<r><part/>two</r>"), std::string::npos) << inside.result;

    // The count is shared by all documents, so the test compares differences. It is taken after
    // the allowed transformation, whose own reads would otherwise be included.
    const uint64_t opened = XmlDomDocument::OpenedFileCount();
    // Messages that end at the colon stop before a path that varies with the scratch folder, while
    // the http cases give the address in full. The file URL is expected to be handled as a path:
    // its refusal names /etc/passwd without the scheme, as a read outside the package and not as a
    // network address.
    struct Case {
        const char* name;
        std::string sheet;
        const char* refusal;
    } const cases[] = {
        {"document() outside", kSheetHead + "<xsl:template match='/'><r><xsl:value-of select=\"document('../secret/outside.xml')\"/></r></xsl:template></xsl:stylesheet>", "refused to read outside the package: "},
        {"document() of the package folder itself", kSheetHead + "<xsl:template match='/'><r><xsl:value-of select=\"document('.')\"/></r></xsl:template></xsl:stylesheet>", "refused to read outside the package: "},
        {"document() by URL", kSheetHead + "<xsl:template match='/'><r><xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/></r></xsl:template></xsl:stylesheet>", "refused a network or URL address: http://127.0.0.1:9/x.xml"},
        {"document() by file URL", kSheetHead + "<xsl:template match='/'><r><xsl:value-of select=\"document('file:///etc/passwd')\"/></r></xsl:template></xsl:stylesheet>", "refused to read outside the package: /etc/passwd"},
        {"import outside", kSheetHead + "<xsl:import href='../secret/outside.xml'/></xsl:stylesheet>", "refused to read outside the package: "},
        {"include by URL", kSheetHead + "<xsl:include href='http://127.0.0.1:9/p.xsl'/></xsl:stylesheet>", "refused a network or URL address: http://127.0.0.1:9/p.xsl"},
        {"xsl:document", "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:template match='/'><r/><xsl:document href='written.txt' method='text'>x</xsl:document></xsl:template></xsl:stylesheet>", "refused to write from a stylesheet: "},
        {"exsl:document", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'><xsl:template match='/'><r/><exsl:document href='written.txt' method='text'>x</exsl:document></xsl:template></xsl:stylesheet>", ""},
        {"external entity in the stylesheet", "<!DOCTYPE x [<!ENTITY e SYSTEM 'inside.txt'>]>" + kSheetHead + "<xsl:template match='/'><r>&e;</r></xsl:template></xsl:stylesheet>", "refused an external entity or DTD: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run;
        // The steps of Transform are repeated here because that helper treats a failed load as a
        // test failure, and some of these sheets may be refused while loading.
        folders.scratch.Write("pkg/sheet.xsl", c.sheet);
        XmlDomDocument style, doc;
        style.SetRoot(folders.Pkg());
        doc.SetRoot(folders.Pkg());
        const bool loaded = style.Load(folders.Pkg("sheet.xsl"));
        // The input is loaded even when the sheet was refused, which keeps the number of opened
        // files the same for each case.
        ASSERT_TRUE(doc.Load(folders.Pkg("in.xml")));
        std::u16string out;
        // A refusal can come at either stage. If the sheet did not load, the stylesheet document
        // holds the message; otherwise the transformation runs and the input document holds it.
        if (loaded) {
            run.ok = doc.TransformNode(style, out, run.error);
            run.refusals = AllRefusals(doc);
        } else {
            run.refusals = AllRefusals(style);
        }
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.refusals.find(c.refusal), std::string::npos) << run.refusals << Narrow(run.error.description);
        // Even a failed run may leave partial output, and neither canary may appear in it.
        EXPECT_EQ(Narrow(out).find("canary"), std::string::npos);
        EXPECT_FALSE(folders.scratch.Exists("pkg/written.txt"));
    }
    // Refused reads never reached an open (the stylesheet and input loads
    // of the cases are the only files opened).
    EXPECT_EQ(XmlDomDocument::OpenedFileCount() - opened, 2u * std::size(cases));
}

TEST(XmlDomTest, EntityBombsAndRunawayStylesheetsFailFast) {
    // Each entity holds ten references to the one before it.
    std::string laughs = "<!DOCTYPE l [<!ENTITY a 'lollollollollollollollollollol'>";
    char previous = 'a';
    // There are ten levels, b to k, with previous one letter behind name. Each repeats the level
    // before it ten times, so the single &k; would expand to 10 to the power of 10 copies of the
    // text of a, from a source of well under a thousand characters.
    for (char name = 'b'; name <= 'k'; ++name, ++previous) {
        std::string body;
        for (int i = 0; i < 10; ++i) body += std::string("&") + previous + ";";
        laughs += std::string("<!ENTITY ") + name + " '" + body + "'>";
    }
    laughs += "]><l>&k;</l>";
    XmlDomDocument dom;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dom.LoadXmlUtf8(laughs));
    // The time bound shows that the parser gives up early instead of expanding first and failing
    // later.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_NE(dom.ParseError().errorCode, 0u);

    Folders folders;
    // Endless recursion: the template depth bound.
    Outcome endless = Transform(folders, kSheetHead + "<xsl:template match='/'><xsl:call-template name='f'/></xsl:template>"
                                                  "<xsl:template name='f'><x><xsl:call-template name='f'/></x></xsl:template>"
                                                  "</xsl:stylesheet>");
    EXPECT_FALSE(endless.ok);
    EXPECT_NE(Narrow(endless.error.description).find("recursion"), std::string::npos) << Narrow(endless.error.description);
    // The source must name the sheet's file, so that the error can be traced to the stylesheet and
    // not to the input.
    EXPECT_NE(Narrow(endless.error.source).find("sheet.xsl:"), std::string::npos) << Narrow(endless.error.source);

    // Doubling templates: stopped by the heap bound, then by the time bound
    // (both lowered here so that the test stays quick).
    const std::string doubling =
        kSheetHead + "<xsl:template match='/'><xsl:call-template name='d'><xsl:with-param name='n' select='40'/>"
                     "</xsl:call-template></xsl:template><xsl:template name='d'><xsl:param name='n'/>"
                     "<xsl:if test='$n &gt; 0'><y><xsl:call-template name='d'><xsl:with-param name='n' select='$n - 1'/>"
                     "</xsl:call-template><xsl:call-template name='d'><xsl:with-param name='n' select='$n - 1'/>"
                     "</xsl:call-template></y></xsl:if></xsl:template></xsl:stylesheet>";
    // The arguments are seconds and bytes, and they apply to all documents. With 60 seconds
    // allowed, the 8 MB are reached first: n counts down from 40 and each level calls itself twice
    // inside a y element, so the full result would hold 2 to the power of 40, less one, elements.
    XmlDomDocument::SetTransformLimits(60, uint64_t(8) << 20);
    Outcome heavy = Transform(folders, doubling);
    // Now the time is the tight limit, one second, with the heap back at its normal bound.
    XmlDomDocument::SetTransformLimits(1, XmlDomDocument::kTransformBytes);
    folders.scratch.Write("pkg/in.xml", "<doc/>");
    // This sheet doubles in the same way from 60 but writes no elements, so no growing result
    // fills the heap and the clock has to stop it.
    Outcome slow = Transform(folders, kSheetHead + "<xsl:template match='/'><xsl:call-template name='d'><xsl:with-param "
                                               "name='n' select='60'/></xsl:call-template></xsl:template>"
                                               "<xsl:template name='d'><xsl:param name='n'/><xsl:if test='$n &gt; 0'>"
                                               "<xsl:call-template name='d'><xsl:with-param name='n' select='$n - 1'/>"
                                               "</xsl:call-template><xsl:call-template name='d'><xsl:with-param name='n' "
                                               "select='$n - 1'/></xsl:call-template></xsl:if></xsl:template>"
                                               "</xsl:stylesheet>");
    // The limits are static and would otherwise carry over to tests that run later in the same
    // process.
    XmlDomDocument::SetTransformLimits(XmlDomDocument::kTransformSeconds, XmlDomDocument::kTransformBytes);
    EXPECT_FALSE(heavy.ok);
    EXPECT_NE(Narrow(heavy.error.description).find("needed more than 8 MB"), std::string::npos)
        << Narrow(heavy.error.description);
    EXPECT_FALSE(slow.ok);
    EXPECT_NE(Narrow(slow.error.description).find("longer than 1 s"), std::string::npos) << Narrow(slow.error.description);
    EXPECT_LT(slow.seconds, 10.0);  // unbounded without the limit; wide for loaded machines
}

}  // namespace

namespace {

TEST(XmlDomTest, AnEncodingErrorWhileTheInputGrowsIsReportedSafely) {
    // Found by fuzzing: the error came from inside a growing input buffer,
    // whose old bytes the parse-error capture must not read.
    const std::string seed = testing_support::ReadFile(std::string(QP_FIXTURES) +
                                                       "/../../fuzz/seeds/xsl-step/input-bad-encoding");
    // Guards the substr(1) below, which throws on an empty string; a seed of one byte would leave
    // nothing to parse.
    ASSERT_GT(seed.size(), 1u);
    ScratchFolder folder;
    folder.Write("in.xml", seed.substr(1));
    XmlDomDocument dom;
    dom.SetRoot(folder.Path());
    EXPECT_FALSE(dom.Load(folder.Path("in.xml")));
    EXPECT_NE(dom.ParseError().errorCode, 0u);
}

}  // namespace
