/*
 * Tests how a tree is written back as text: into a String, into a file, and through a measuring
 * writer that has no output and counts bytes. Most tests parse a small input, write the tree and
 * compare the exact result, so the effect of an option, a mark or a callback shows as a difference
 * in the text. WriteFile holds the steps for files, and WriteThroughFile repeats them with a
 * measuring writer to compare the count. The last tests cover very deep trees and failures.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ParseTesting.h"
#include "TreeBuilding.h"
#include "core/FileHandle.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "markup/XmlWriter.h"
#include "support/ScratchFolder.h"

namespace {

using markup::kNoNode;
using markup::XmlParser;
using markup::XmlWriter;
using markuptest::Utf8;
using testing_support::ReadFile;
using testing_support::ScratchFolder;

std::string FixturePath(const char* name) { return std::string(QP_FIXTURES) + "/markup/" + name; }

core::String PathString(const std::string& path) { return core::String(path.c_str(), core::kCodePageUtf8); }

// Length is in bytes, so UTF-16 text comes out as its raw byte pairs. A null Buffer is replaced by
// an empty literal to keep a null pointer away from std::string.
std::string Bytes(const core::String& s) { return std::string(s.Buffer() ? s.Buffer() : "", size_t(s.Length())); }

// Parses the text (bytes of the code page) in mode 0.
void ParseBytes(XmlParser& doc, const std::string& bytes, int32_t codePage) {
    core::TextScanner text;
    text.SetBytesInCodePage(codePage, int32_t(bytes.size()), bytes.data());
    text.Rewind();
    doc.BeginParse(markup::kParseFull);
    doc.Parse(text);
}

// The whole document through a writer into a String.
std::string WriteToString(XmlParser& doc) {
    // This string brings no code page of its own, so the text arrives in the document's: a
    // document parsed from 1252 bytes gives 1252 bytes back.
    core::String out;
    XmlWriter writer(&doc.Status(), &out);
    doc.WriteNode(writer, 0, false);
    writer.Flush();
    return Bytes(out);
}

// The node written into a file with the options, after the byte-order mark
// when `begin` is set.
std::string WriteFile(XmlParser& doc, uint8_t options, int32_t codePage = -1, uint32_t node = 0,
                      bool begin = false) {
    ScratchFolder folder;
    const std::string path = folder.Path("out.xml");
    {
        // The block ends both objects before the file is read back. Locals are destroyed in
        // reverse order, so the writer goes first and still has an open handle behind it.
        core::FileHandle file(PathString(path), core::kFlagsReadWriteShared);
        XmlWriter writer(&doc.Status(), &file, PathString(path), codePage, options);
        if (begin) doc.BeginOutput(writer, core::String());
        // At a space, a collapsing writer drops leading white space. The state is set to false
        // after BeginOutput here and in the measuring pass, so that both start the node alike.
        writer.SetAtSpace(false);
        doc.WriteNode(writer, node, false);
    }
    return ReadFile(path);
}

// WriteFile, checking that a measuring pass counts exactly the file's bytes.
std::string WriteThroughFile(XmlParser& doc, uint8_t options, int32_t codePage = -1, uint32_t node = 0,
                             bool begin = false) {
    const std::string written = WriteFile(doc, options, codePage, node, begin);
    // The code page, the options and the order of calls must match those in WriteFile, or the two
    // sizes would differ for reasons of the test itself.
    XmlWriter measuring(&doc.Status(), nullptr, core::String(), codePage, options);
    if (begin) doc.BeginOutput(measuring, core::String());
    measuring.SetAtSpace(false);
    doc.WriteNode(measuring, node, false);
    EXPECT_EQ(measuring.ByteCount(), int64_t(written.size()));
    return written;
}

TEST(XmlWriterTest, XhtmlRoundTripsThroughSaveToFile) {
    XmlParser doc;
    ASSERT_EQ(doc.LoadFile(PathString(FixturePath("well-formed.xhtml"))), 65001);
    ScratchFolder folder;
    const std::string path = folder.Path("saved.xhtml");
    // With -1 the file is written in the document's own code page, here UTF-8, and gets its
    // byte-order mark.
    ASSERT_TRUE(doc.SaveToFile(-1, PathString(path), core::String()));

    // Only what the document model does not keep differs: the unbound
    // prefix of "xml:lang" and the quotes of an attribute value; a ">" in
    // a value is written as a reference.
    std::string expected = "\xEF\xBB\xBF" + ReadFile(FixturePath("well-formed.xhtml"));
    // Each replace changes the first match only, and the number is the length of the text taken
    // out. If a fixture no longer holds the text, find gives npos and replace throws, which ends
    // the test here.
    expected.replace(expected.find("xml:lang"), 8, "lang");
    expected.replace(expected.find("'say \"hi\"'"), 10, "\"say &quot;hi&quot;\"");
    expected.replace(expected.find("a -> b"), 6, "a -&gt; b");
    EXPECT_EQ(ReadFile(path), expected);

    // Set up like the save above, with BeginOutput first, so the three bytes of the mark are part
    // of the count.
    XmlWriter measuring(&doc.Status(), nullptr, core::String(), -1, 0);
    doc.BeginOutput(measuring, core::String());
    doc.WriteDocument(measuring);
    EXPECT_EQ(measuring.ByteCount(), int64_t(expected.size()));
    EXPECT_EQ(doc.Status().lastError, 0);
}

TEST(XmlWriterTest, HtmlWithEntitiesRoundTripsInEachEncoding) {
    // Characters and references to the same letters are mixed: an é typed directly has to come
    // back directly, and &eacute; as a reference. The characters used exist in 1252 too, so the
    // text can be converted to each of the three code pages.
    const std::u16string source =
        u"<html><head><title>Caf\u00e9</title></head>\n<body bgcolor=\"#fff\">"
        u"<p class=\"x\">cr\u00e8me &amp; br&ucirc;l&eacute;e &#8212; &lt;b&gt; \u20ac5</p>"
        u"<br><!-- note --></body></html>\n";
    struct Case {
        int32_t codePage;
        std::string byteOrderMark;
    };
    // Code page 1252 has no byte-order mark, so its file is expected to be the input alone.
    for (const Case& c : {Case{65001, "\xEF\xBB\xBF"}, Case{1252, ""}, Case{65002, std::string("\xFF\xFE", 2)}}) {
        SCOPED_TRACE(c.codePage);
        core::String text(source.c_str());
        ASSERT_TRUE(text.ConvertToCodePage(c.codePage));
        const std::string input = Bytes(text);

        XmlParser doc;
        ParseBytes(doc, input, c.codePage);
        // A String gets no mark. That comes with BeginOutput or SaveToFile, which is why the file
        // checks below expect it in front of the same text.
        EXPECT_EQ(WriteToString(doc), input);

        ScratchFolder folder;
        const std::string path = folder.Path("saved.html");
        ASSERT_TRUE(doc.SaveToFile(-1, PathString(path), core::String()));
        EXPECT_EQ(ReadFile(path), c.byteOrderMark + input);
        EXPECT_EQ(WriteThroughFile(doc, 0, -1, 0, true), c.byteOrderMark + input);
    }
}

TEST(XmlWriterTest, SaveToFileConvertsToTheRequestedCodePageAfterThePrologue) {
    XmlParser doc;
    ParseBytes(doc, "<p a=\"\xC3\xA9\">\xE2\x82\xAC</p>", 65001);
    ScratchFolder folder;
    const std::string path = folder.Path("utf16.xml");
    core::String prolog(u"<?xml version=\"1.0\"?>");
    ASSERT_TRUE(doc.SaveToFile(65002, PathString(path), prolog));
    // The expected bytes are these units as they lie in memory; on a little-endian machine U+FEFF
    // lies there as FF FE. The prologue is given as UTF-16 and the document was read as UTF-8, but
    // both end up in the requested code page.
    const std::u16string expected = u"\uFEFF<?xml version=\"1.0\"?><p a=\"\u00e9\">\u20ac</p>";
    EXPECT_EQ(ReadFile(path), std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));

    // A String that already has a code page receives text converted to it.
    core::String out(u"");
    XmlWriter writer(&doc.Status(), &out);
    // WriteDocument without BeginOutput gives the tree alone, with no mark and no prologue.
    doc.WriteDocument(writer);
    writer.Flush();
    EXPECT_EQ(markuptest::Text(out), u"<p a=\"\u00e9\">\u20ac</p>");
}

TEST(XmlWriterTest, OptionsShapeTagsNamesAndWhiteSpace) {
    const std::string input =
        "<?pi  x?><div Class=\"a\"><P>one  \n  two</P><pre>  keep \n me </pre>"
        "<img src=\"i.png\"/><br><x:b xmlns:x=\"urn:x\">t</x:b></div>";
    struct Case {
        uint8_t options;
        std::string expected;
    };
    // Each text differs from the input only where its option acts. The first slash option turns
    // <br> into <br/> and leaves <img/>, the second does the reverse. Collapsing also shortens the
    // blanks in the <?pi directive but spares the content of pre, and lower case changes P and
    // Class but not attribute values or text.
    const Case cases[] = {
        {0, input},
        {markup::kWriteSlashOnUnclosed,
         "<?pi  x?><div Class=\"a\"><P>one  \n  two</P><pre>  keep \n me </pre>"
         "<img src=\"i.png\"/><br/><x:b xmlns:x=\"urn:x\">t</x:b></div>"},
        {markup::kWriteNoSlashOnEmpty,
         "<?pi  x?><div Class=\"a\"><P>one  \n  two</P><pre>  keep \n me </pre>"
         "<img src=\"i.png\"><br><x:b xmlns:x=\"urn:x\">t</x:b></div>"},
        {markup::kWriteCollapse,
         "<?pi x?><div Class=\"a\"><P>one two</P><pre>  keep \n me </pre>"
         "<img src=\"i.png\"/><br><x:b xmlns:x=\"urn:x\">t</x:b></div>"},
        {markup::kWriteLowerCase,
         "<?pi  x?><div class=\"a\"><p>one  \n  two</p><pre>  keep \n me </pre>"
         "<img src=\"i.png\"/><br><x:b xmlns:x=\"urn:x\">t</x:b></div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.options));
        XmlParser doc;
        ParseBytes(doc, input, 65001);
        EXPECT_EQ(WriteThroughFile(doc, c.options), c.expected);
    }
}

TEST(XmlWriterTest, OutputMarksDropOrUnwrapNodesUnderTheirOptions) {
    XmlParser doc;
    ParseBytes(doc, "<p>a <i>b</i> <s>c<u>d</u></s> e<!--f--></p>", 65001);
    markup::NodeIterator it;
    for (uint32_t n = it.First(doc, 0, markup::kAnyNode, true); n != kNoNode; n = it.Next(markup::kAnyNode, true)) {
        markup::XmlNode& node = doc.NodeAt(n);
        // The i element and the comment get mark 1, the s element mark 2. Marks do nothing by
        // themselves, as the write with options 0 shows. Under dropping, i stays because it has
        // content and mark 1, and the two blanks around the missing s remain until collapsing
        // joins them. The comment has no content, so it disappears under either option.
        if (node.kind == markup::kElementNode && node.text.EqualsNoCase(u"i")) node.outputMark = 1;
        if (node.kind == markup::kElementNode && node.text.EqualsNoCase(u"s")) node.outputMark = 2;
        if (node.kind == markup::kDirectiveNode) node.outputMark = 1;
    }
    EXPECT_EQ(WriteThroughFile(doc, 0), "<p>a <i>b</i> <s>c<u>d</u></s> e<!--f--></p>");
    // Dropping leaves out mark 2 with its subtree and marked leaves.
    EXPECT_EQ(WriteThroughFile(doc, markup::kWriteDropMarked), "<p>a <i>b</i>  e</p>");
    // Unwrapping writes the content of mark 1 without its tags.
    EXPECT_EQ(WriteThroughFile(doc, markup::kWriteUnwrapMarked), "<p>a b <s>c<u>d</u></s> e</p>");
    // Collapsing carries the last character across the nodes that touch.
    EXPECT_EQ(WriteThroughFile(doc, markup::kWriteDropMarked | markup::kWriteUnwrapMarked | markup::kWriteCollapse),
              "<p>a b e</p>");
}

TEST(XmlWriterTest, CollapsingCarriesOverFromOneWriteToTheNext) {
    XmlParser doc;
    core::String out;
    XmlWriter writer(&doc.Status(), &out);
    // Starting at a space removes the white space before "lead". The blank after "s" is then
    // written once, and the "\r\n " of the next call adds nothing to it, which gives "leads on".
    writer.SetAtSpace(true);
    writer.WriteString(core::String(u" \n lead"), true);
    writer.WriteString(core::String(u"s \t"), true);
    writer.WriteString(core::String(u"\r\n on"), true);
    // The character ends the run of white space, so the next string keeps one blank in front of
    // its x.
    writer.WriteChar(u'<', 65002);
    writer.WriteString(core::String(u"  x  "), true);
    // Written without collapsing, both blanks on each side of y stay. The writer does not count as
    // being at a space afterwards, so " z" keeps its blank too, and there are three blanks before
    // y and three before z.
    writer.WriteString(core::String(u"  y  "), false);
    writer.WriteString(core::String(u" z"), true);
    writer.Flush();
    EXPECT_EQ(markuptest::Text(out), u"leads on< x   y   z");
}

// Records every callback; refuses the "i" element and the "skip" attribute;
// writes markers of its own into the output around tags.
class RecordingDocument : public XmlParser {
public:
    std::string log;

    // Refusing an element leaves out its tags only: its content is still visited, and the other
    // callbacks still run for it. A refused attribute is left out with its value.
    bool FilterNode(core::FileHandle*, uint32_t node) override {
        Note("F", node);
        const markup::XmlNode& n = NodeAt(node);
        if (n.kind == markup::kElementNode && n.text.EqualsNoCase(u"i")) return false;
        return !(n.kind == markup::kAttributeNode && n.name.EqualsNoCase(u"skip"));
    }
    void AfterStartTag(XmlWriter& writer, uint32_t node) override {
        Note("AS", node);
        writer.WriteString(core::String("{", 65001), false);
    }
    void BeforeEndTag(core::FileHandle* output, uint32_t node) override {
        Note("BE", node);
        // This goes to the handle directly and not through the writer. The byte lands in the right
        // place only if the writer has already handed over all earlier text. A measuring pass has
        // no output, hence the test for null.
        if (output) output->Write("[", 1);
    }
    void AfterEndTag(XmlWriter& writer, uint32_t node) override {
        Note("AE", node);
        if (writer.Output()) writer.Output()->Write("]", 1);
    }

private:
    void Note(const char* what, uint32_t node) {
        const markup::XmlNode& n = NodeAt(node);
        log += std::string(what) + "(" +
               (n.kind == markup::kAttributeNode ? "@" + Utf8(n.name)
                : n.kind == markup::kTextNode    ? "'" + Utf8(n.text) + "'"
                                                 : Utf8(n.text)) +
               ") ";
    }
};

TEST(XmlWriterTest, CallbacksComeInOrderAroundEachTagAndTheirOutputStaysInPlace) {
    RecordingDocument doc;
    ParseBytes(doc, "<p a=\"1\" skip=\"2\">x<i>y</i><br/></p>", 65001);
    core::String prefix;
    // The last argument makes q a stray end tag, so it has no start tag and no AfterStartTag call.
    doc.AddElement(0, core::String(u"q"), prefix, -1, true);
    doc.log.clear();
    // WriteThroughFile would not do here: the brackets written straight to the handle are in the
    // file but not in a measuring writer's count.
    const std::string written = WriteFile(doc, 0);
    // The br element closes itself in its start tag. It gets AfterStartTag and AfterEndTag but no
    // BeforeEndTag, which is why "{" and "]" follow it in the output without a "[" between them.
    EXPECT_EQ(doc.log,
              "F(p) F(@a) F(@skip) AS(p) F('x') F(i) AS(i) F('y') BE(i) AE(i) F(br) AS(br) AE(br) BE(p) AE(p) "
              "BE(q) AE(q) ");
    // The refused attribute keeps its blank, the refused element its
    // content; the stray end tag is written without asking the filter.
    EXPECT_EQ(written, "<p a=\"1\" >{x{y[]<br/>{][</p>][</q>]");
}

TEST(XmlWriterTest, HundredThousandNestedElementsAreWrittenWithoutRecursion) {
    auto doc = std::make_unique<XmlParser>();
    constexpr uint32_t kDepth = 100000;
    uint32_t parent = 0;
    for (uint32_t i = 0; i < kDepth; ++i) {
        parent = markuptest::Element(*doc, parent, u"b");
        // Elements made by hand have no end tag from a parse. They are marked closed because the
        // expected text has a </b> for each.
        doc->NodeAt(parent).closed = 1;
    }
    markuptest::TextNode(*doc, parent, u"z");
    XmlWriter measuring(&doc->Status(), nullptr, core::String(), -1, 0);
    // Each level adds "<b>" and "</b>", 7 characters, and the text adds 1: 700001 characters, or
    // 1400002 bytes.
    ASSERT_TRUE(doc->WriteNode(measuring, 0, false));
    // UTF-16: two bytes a character.
    EXPECT_EQ(measuring.ByteCount(), (int64_t(kDepth) * 7 + 1) * 2);
    core::String out;
    XmlWriter writer(&doc->Status(), &out);
    ASSERT_TRUE(doc->WriteNode(writer, 0, false));
    const std::u16string written = markuptest::Text(out);
    EXPECT_EQ(written.size(), size_t(kDepth) * 7 + 1);
    EXPECT_EQ(written.substr(0, 6), u"<b><b>");
    // The innermost start tag begins at 3 * 100000 - 3 = 299997. Twelve characters from there
    // cover it, the z and the first two end tags.
    EXPECT_EQ(written.substr(size_t(kDepth) * 3 - 3, 12), u"<b>z</b></b>");
}

TEST(XmlWriterTest, FailuresAreReported) {
    XmlParser doc;
    ParseBytes(doc, "<p>a<b>c</b>d</p>", 65001);
    // A file that cannot be created: error 24, nothing written.
    ScratchFolder folder;
    // The folder "missing" was never made, so the file in it cannot be created.
    EXPECT_FALSE(doc.SaveToFile(65001, PathString(folder.Path("missing/x.xml")), core::String()));
    EXPECT_EQ(doc.Status().lastError, markup::kFileAccessError);

    // A deleted node still in a child list: error 25, the rest is written.
    doc.Status().lastError = 0;
    const uint32_t p = doc.NodeAt(0).children.Get(0);
    const uint32_t b = doc.NodeAt(p).children.Get(1);
    const uint32_t c = doc.NodeAt(b).children.Get(0);
    doc.DeleteNode(b);
    ASSERT_EQ(doc.NodeAt(c).kind, markup::kDeletedNode);
    // Deleting b took it out of the child list of p and marked its child c as deleted. The list
    // then holds only a and d, and c is put between them by hand to make an entry that the writer
    // has to skip.
    doc.NodeAt(p).children.Insert(1, c);
    EXPECT_EQ(WriteToString(doc), "<p>ad</p>");
    EXPECT_EQ(doc.Status().lastError, markup::kXmlParserError);

    // A handle beyond the arena: error 20.
    core::String out;
    XmlWriter writer(&doc.Status(), &out);
    // NodeCount is one past the last handle. Unlike the deleted entry above, a bad starting node
    // makes WriteNode itself fail.
    EXPECT_FALSE(doc.WriteNode(writer, doc.NodeCount(), false));
    EXPECT_EQ(doc.Status().lastError, markup::kNodeMissingError);
}

}  // namespace
