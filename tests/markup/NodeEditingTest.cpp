#include <gtest/gtest.h>

#include <vector>

#include "ParseTesting.h"
#include "TreeBuilding.h"
#include "core/Allocation.h"
#include "markup/XmlParser.h"

namespace {

using markup::kNoNode;
using markup::NodeIterator;
using markup::XmlParser;
using markuptest::Attribute;
using markuptest::Element;
using markuptest::S;
using markuptest::Text;
using markuptest::TextNode;
using markuptest::Xml;

std::vector<uint32_t> Children(const XmlParser& doc, uint32_t node) {
    std::vector<uint32_t> out;
    const markup::XmlNode& record = doc.NodeAt(node);
    for (uint32_t i = 0; i < record.children.Count(); ++i) out.push_back(record.children.Get(i));
    return out;
}

std::vector<uint32_t> AllFromRoot(XmlParser& doc) {
    NodeIterator it;
    std::vector<uint32_t> out;
    for (uint32_t n = it.First(doc, 0, markup::kAnyNode, true); n != kNoNode; n = it.Next(markup::kAnyNode, true)) {
        out.push_back(n);
    }
    return out;
}

// <?xml version="1.0"?><book id="b1" zel:Kind="novel">Intro<chapter n="1">One &amp; <em>only</em></chapter>
// <!--note--><chapter n="2"/></book>
class SmallBook : public ::testing::Test {
protected:
    void SetUp() override {
        declaration = doc.AddDirective(0, S(u"?xml version=\"1.0\"?"));
        book = Element(doc, 0, u"book");
        id = Attribute(doc, book, u"id", u"b1");
        kind = Attribute(doc, book, u"zel:Kind", u"novel");
        intro = TextNode(doc, book, u"Intro");
        chapter1 = Element(doc, book, u"chapter");
        Attribute(doc, chapter1, u"n", u"1");
        one = TextNode(doc, chapter1, u"One &amp; ");
        em = Element(doc, chapter1, u"em");
        only = TextNode(doc, em, u"only");
        comment = doc.AddDirective(book, S(u"!--note--"));
        chapter2 = Element(doc, book, u"chapter");
        Attribute(doc, chapter2, u"n", u"2");
        doc.NodeAt(chapter2).emptyElement = 1;
    }

    XmlParser doc;
    uint32_t declaration, book, id, kind, intro, chapter1, one, em, only, comment, chapter2;
};

TEST_F(SmallBook, AttributeLookupsIgnoreCaseAndOptionallyThePrefix) {
    EXPECT_EQ(doc.FindAttribute(book, S(u"ID")), id);
    EXPECT_EQ(doc.FindAttribute(book, S(u"kind")), kind);  // the prefix is not compared
    EXPECT_EQ(doc.FindPrefixedAttributeOf(book, S(u"kind"), S(u"ZEL")), kind);
    EXPECT_EQ(doc.FindPrefixedAttributeOf(book, S(u"kind"), S(u"")), kNoNode);
    EXPECT_EQ(doc.FindPrefixedAttribute(book, S(u"id"), S(u""), true), id);
    EXPECT_EQ(doc.FindPrefixedAttribute(book, S(u"id"), S(u"zel"), false), id);
    EXPECT_EQ(doc.NodeAt(book).FindPrefixedAttribute(doc, S(u"Kind"), S(u"zel")), kind);
    // Only elements and the root carry attributes.
    EXPECT_EQ(doc.FindAttribute(intro, S(u"id")), kNoNode);
    EXPECT_EQ(doc.FindAttribute(book, S(u"chapter")), kNoNode);

    core::String value(u"untouched");
    EXPECT_FALSE(doc.GetAttributeValue(book, S(u"lang"), value, true));
    EXPECT_EQ(Text(value), u"untouched");
    EXPECT_TRUE(doc.GetAttributeValue(book, S(u"Id"), value, false));
    EXPECT_EQ(Text(value), u"b1");
    EXPECT_TRUE(doc.NodeAt(book).GetAttributeValue(doc, S(u"KIND"), value, false));
    EXPECT_EQ(Text(value), u"novel");
    EXPECT_FALSE(doc.GetPrefixedAttributeValue(book, S(u"kind"), S(u"idx"), value));
    EXPECT_TRUE(doc.GetPrefixedAttributeValue(book, S(u"kind"), S(u"zel"), value));
}

TEST_F(SmallBook, ChildElementsAndTexts) {
    EXPECT_EQ(doc.FindChildElement(book, S(u"CHAPTER")), chapter1);
    EXPECT_EQ(doc.NodeAt(book).FindChildElement(doc, S(u"chapter"), 1), chapter2);
    EXPECT_EQ(doc.NodeAt(book).FindChildElement(doc, S(u"chapter"), 2), kNoNode);

    core::String out;
    EXPECT_TRUE(doc.NodeAt(chapter1).GetFirstText(doc, out));
    EXPECT_EQ(Text(out), u"One & ");  // always decoded
    EXPECT_FALSE(doc.NodeAt(chapter2).GetFirstText(doc, out));

    EXPECT_TRUE(doc.GetNodeString(one, out, false));
    EXPECT_EQ(Text(out), u"One &amp; ");
    EXPECT_FALSE(doc.GetNodeString(kNoNode, out, false));

    // Its own name with a text child: the first text child.
    EXPECT_TRUE(doc.GetChildElementText(chapter1, S(u"chapter"), out, true));
    EXPECT_EQ(Text(out), u"One & ");
    // A child element with a single text.
    EXPECT_TRUE(doc.GetChildElementText(chapter1, S(u"em"), out, false));
    EXPECT_EQ(Text(out), u"only");
    // A child element without a single text: true, empty.
    EXPECT_TRUE(doc.GetChildElementText(book, S(u"chapter"), out, false));
    EXPECT_EQ(Text(out), u"");
    EXPECT_FALSE(doc.GetChildElementText(book, S(u"spine"), out, false));
    EXPECT_FALSE(doc.GetChildElementText(em, S(u"b"), out, false));
    // Its own name but no text, and no child element of that name.
    EXPECT_FALSE(doc.GetChildElementText(chapter2, S(u"chapter"), out, false));
}

TEST_F(SmallBook, InnerTextJoinsTextsWithoutDirectivesOrAttributes) {
    core::String out;
    EXPECT_TRUE(doc.GetInnerText(chapter1, out, -1, false));
    EXPECT_EQ(Text(out), u"One &amp; only");
    EXPECT_TRUE(doc.GetInnerText(book, out, 65001, true));
    EXPECT_EQ(out.CodePage(), 65001);
    EXPECT_EQ(Text(out), u"IntroOne & only");
    EXPECT_TRUE(doc.GetInnerText(id, out, -1, false));  // an attribute is its own text
    EXPECT_EQ(Text(out), u"b1");
    EXPECT_FALSE(doc.GetInnerText(chapter2, out, -1, false));
    EXPECT_TRUE(out.IsEmpty());

    core::Stack<uint32_t> texts;
    ASSERT_TRUE(doc.CollectTextNodes(0, texts));
    EXPECT_EQ(texts.Count(), 3u);
    EXPECT_EQ(texts.Get(0), intro);
    EXPECT_EQ(texts.Get(2), only);
}

TEST_F(SmallBook, NodeXmlWritesNamesWithoutPrefixesOrDirectives) {
    EXPECT_EQ(Xml(doc, chapter1), u"<chapter n=\"1\">One &amp; <em>only</em></chapter>");
    EXPECT_EQ(Xml(doc, chapter1, false), u"One &amp; <em>only</em>");
    EXPECT_EQ(Xml(doc, chapter2), u"<chapter n=\"2\"/>");
    EXPECT_EQ(Xml(doc, book),
              u"<book id=\"b1\" Kind=\"novel\">Intro<chapter n=\"1\">One &amp; <em>only</em></chapter>"
              u"<chapter n=\"2\"/></book>");
    // The root has no tags of its own; the declaration is a directive.
    EXPECT_EQ(Xml(doc, 0), Xml(doc, book));
    EXPECT_EQ(Xml(doc, kind), u"novel");
    EXPECT_EQ(Xml(doc, comment), u"!--note--");

    core::String prefix;
    const uint32_t stray = doc.AddElement(book, S(u"p"), prefix, -1, true);
    EXPECT_EQ(doc.NodeAt(stray).kind, markup::kStrayEndTagNode);
    EXPECT_EQ(Xml(doc, stray), u"");
    core::String out(u"x");
    EXPECT_FALSE(doc.GetNodeXml(kNoNode, out, true));
    EXPECT_TRUE(out.IsEmpty());

    // Without a code page the element's name decides it.
    core::String narrow("chapter", 1252);
    const uint32_t latin = doc.AddElement(0, narrow, prefix);
    TextNode(doc, latin, u"caf\u00e9");
    ASSERT_TRUE(doc.GetNodeXml(latin, out, true));
    EXPECT_EQ(out.CodePage(), 1252);
    EXPECT_EQ(Text(out), u"<chapter>caf\u00e9</chapter>");
}

TEST_F(SmallBook, SetAttributeValueReplacesOrAppendsAfterTheContent) {
    EXPECT_TRUE(doc.SetAttributeValue(book, S(u"ID"), S(u"b2"), S(u""), false));
    core::String out;
    doc.GetAttributeValue(book, S(u"id"), out, false);
    EXPECT_EQ(Text(out), u"b2");

    const size_t before = Children(doc, book).size();
    EXPECT_TRUE(doc.SetAttributeValue(book, S(u"title"), S(u"A \"B\" & C"), S(u""), true));
    const std::vector<uint32_t> children = Children(doc, book);
    ASSERT_EQ(children.size(), before + 1);
    const markup::XmlNode& added = doc.NodeAt(children.back());
    EXPECT_EQ(added.kind, markup::kAttributeNode);
    EXPECT_EQ(added.parent, book);
    EXPECT_EQ(added.line, -1);
    EXPECT_EQ(Text(added.text), u"A &quot;B&quot; &amp; C");
    doc.GetAttributeValue(book, S(u"title"), out, true);
    EXPECT_EQ(Text(out), u"A \"B\" & C");

    // A prefixed attribute takes the pair its prefix is bound to.
    EXPECT_TRUE(doc.SetAttributeValue(book, S(u"Kind"), S(u"essay"), S(u"idx"), false));
    const uint32_t indexed = doc.FindPrefixedAttributeOf(book, S(u"kind"), S(u"idx"));
    ASSERT_NE(indexed, kNoNode);
    EXPECT_NE(indexed, kind);
    EXPECT_EQ(doc.NodeAt(indexed).namespacePair, markup::kIdxPair);

    // Attributes belong on elements and the root only.
    const uint32_t count = doc.NodeCount();
    EXPECT_FALSE(doc.SetAttributeValue(intro, S(u"x"), S(u"y"), S(u""), false));
    EXPECT_EQ(doc.Status().lastError, markup::kNodeCreationError);
    EXPECT_EQ(doc.NodeCount(), count);

    EXPECT_TRUE(doc.RemoveAttribute(book, S(u"kind"), S(u"zel")));
    EXPECT_EQ(doc.NodeAt(kind).kind, markup::kAttributeNode);  // the handle stays readable
    EXPECT_EQ(doc.FindPrefixedAttributeOf(book, S(u"kind"), S(u"zel")), kNoNode);
    EXPECT_FALSE(doc.RemoveAttribute(book, S(u"kind"), S(u"zel")));
}

TEST_F(SmallBook, CreatorsRefuseBadParents) {
    const uint32_t count = doc.NodeCount();
    EXPECT_EQ(doc.AddAttribute(count, S(u"x")), kNoNode);
    EXPECT_EQ(doc.Status().lastError, markup::kNodeCreationError);
    doc.Status().Clear();
    EXPECT_EQ(doc.AddText(kNoNode, S(u"x")), kNoNode);
    EXPECT_EQ(doc.Status().lastError, markup::kNodeCreationError);
    doc.Status().Clear();
    EXPECT_EQ(doc.AddDirective(count + 7, S(u"!x")), kNoNode);
    core::String prefix;
    EXPECT_EQ(doc.AddElement(count, S(u"x"), prefix), kNoNode);
    EXPECT_EQ(doc.NodeCount(), count);

    doc.Status().Clear();
    const uint32_t stray = doc.AddElement(book, S(u"p"), prefix, -1, true);
    EXPECT_EQ(doc.AddAttribute(stray, S(u"x")), kNoNode);  // silently
    EXPECT_EQ(doc.Status().lastError, 0);
}

TEST_F(SmallBook, AddElementRecordsNamePrefixAndPositions) {
    core::String text(u"<idx:entry>");
    text.SetRange(2, 20);  // "idx:entry" in UTF-16 bytes
    core::String prefix;
    doc.SetLineCounter(7);
    const uint32_t entry = doc.AddElement(book, text, prefix, 0);
    const markup::XmlNode& node = doc.NodeAt(entry);
    EXPECT_EQ(Text(node.text), u"entry");
    EXPECT_EQ(Text(prefix), u"idx");
    EXPECT_EQ(node.namespacePair, -1);  // set when the start tag ends
    EXPECT_EQ(node.sourceStart, 0u);
    EXPECT_EQ(node.sourceEnd, 20u);
    EXPECT_EQ(node.line, 7);
    EXPECT_EQ(Children(doc, book).back(), entry);
    const uint32_t attribute = doc.AddAttribute(entry, text);
    EXPECT_EQ(doc.NodeAt(attribute).sourceStart, 2u);
    EXPECT_EQ(doc.NodeAt(attribute).namespacePair, markup::kIdxPair);
}

TEST_F(SmallBook, DeletingMarksTheSubtreeAndUnlinksTheNode) {
    ASSERT_TRUE(doc.DeleteNode(chapter1));
    EXPECT_EQ(doc.Status().lastError, 0);  // emptying child lists is no memory failure
    EXPECT_EQ(doc.NodeAt(chapter1).kind, markup::kElementNode);
    EXPECT_EQ(doc.NodeAt(chapter1).parent, book);
    for (uint32_t below : {one, em, only}) EXPECT_EQ(doc.NodeAt(below).kind, markup::kDeletedNode);
    EXPECT_EQ(doc.NodeAt(em).children.Count(), 0u);
    for (uint32_t reached : AllFromRoot(doc)) {
        EXPECT_NE(reached, chapter1);
        EXPECT_NE(doc.NodeAt(reached).kind, markup::kDeletedNode);
    }
    EXPECT_EQ(doc.NodeCount(), 14u);  // nothing leaves the arena

    // Content goes, attributes stay.
    ASSERT_TRUE(doc.DeleteContent(book));
    EXPECT_EQ(Children(doc, book), (std::vector<uint32_t>{id, kind}));
    EXPECT_EQ(doc.NodeAt(intro).kind, markup::kTextNode);
    EXPECT_EQ(doc.NodeAt(comment).kind, markup::kDirectiveNode);

    EXPECT_TRUE(doc.DeleteNode(0));
    EXPECT_EQ(doc.NodeCount(), 1u);
}

TEST_F(SmallBook, AppendChildCopiesTheRecordOrNothing) {
    const markup::XmlNode& record = doc.NodeAt(chapter1);
    const uint32_t count = doc.NodeCount();
    uint32_t failed = 0;
    {
        core::ScopedAllocationFailure noMemory;
        failed = doc.AppendChild(chapter2, record);
    }
    EXPECT_EQ(failed, kNoNode);
    EXPECT_EQ(doc.Status().lastError, core::kStorageAllocationError);
    EXPECT_EQ(doc.NodeCount(), count);
    EXPECT_EQ(doc.NodeAt(chapter2).children.Count(), 1u);

    const uint32_t copy = doc.AppendChild(chapter2, record);
    ASSERT_NE(copy, kNoNode);
    const markup::XmlNode& added = doc.NodeAt(copy);
    EXPECT_EQ(added.parent, chapter2);
    EXPECT_EQ(added.kind, markup::kElementNode);
    EXPECT_EQ(Text(added.text), u"chapter");
    ASSERT_EQ(added.children.Count(), 3u);  // the record's handles, as they were
    EXPECT_EQ(added.children.Get(1), one);
    EXPECT_EQ(added.children.Get(2), em);
}

TEST_F(SmallBook, RemovesOnlyALeadingXmlDeclaration) {
    EXPECT_TRUE(doc.RemoveXmlDeclaration());
    EXPECT_EQ(Children(doc, 0), (std::vector<uint32_t>{book}));
    EXPECT_FALSE(doc.RemoveXmlDeclaration());

    XmlParser other;
    other.AddDirective(0, S(u"!DOCTYPE html"));
    other.AddDirective(0, S(u"?XML version=\"1.0\"?"));
    EXPECT_FALSE(other.RemoveXmlDeclaration());  // only the first directive counts
    EXPECT_EQ(other.NodeAt(0).children.Count(), 2u);
}

TEST_F(SmallBook, MoveNodeAppendsUnderTheNewParent) {
    ASSERT_TRUE(doc.MoveNode(em, book));
    EXPECT_EQ(Children(doc, book).back(), em);
    EXPECT_EQ(doc.NodeAt(em).parent, book);
    EXPECT_EQ(Children(doc, chapter1).size(), 2u);  // n and the text
    // Within the same parent the node goes to the end.
    ASSERT_TRUE(doc.MoveNode(id, book));
    EXPECT_EQ(Children(doc, book).front(), kind);
    EXPECT_EQ(Children(doc, book).back(), id);
}

TEST_F(SmallBook, MoveNodeRefusesBadTargetsAndLeavesTheTree) {
    const std::vector<uint32_t> before = AllFromRoot(doc);
    struct Case {
        uint32_t node;
        uint32_t parent;
        int32_t error;
    };
    const Case cases[] = {
        {0, book, markup::kNodeMissingError},            // the root
        {kNoNode, book, markup::kNodeMissingError},      // no node
        {em, 99, markup::kNodeMissingError},             // no parent
        {book, only, markup::kNodeMissingError},         // into its own subtree
        {chapter1, chapter1, markup::kNodeMissingError}, // under itself
    };
    for (const Case& c : cases) {
        doc.Status().Clear();
        EXPECT_FALSE(doc.MoveNode(c.node, c.parent));
        EXPECT_EQ(doc.Status().lastError, c.error);
    }
    EXPECT_EQ(AllFromRoot(doc), before);

    // A node that is no longer among its parent's children.
    doc.DeleteNode(em);
    doc.Status().Clear();
    EXPECT_FALSE(doc.MoveNode(em, book));
    EXPECT_EQ(doc.Status().lastError, markup::kXmlParserError);
}

TEST_F(SmallBook, CopySubtreeBetweenDocuments) {
    XmlParser target;
    const uint32_t body = Element(target, 0, u"body");
    const uint32_t last = Element(target, body, u"hr");
    const uint32_t copy = target.CopySubtree(body, doc, chapter1, false, 0);
    ASSERT_NE(copy, kNoNode);
    EXPECT_EQ(Children(target, body), (std::vector<uint32_t>{copy, last}));
    EXPECT_EQ(target.NodeAt(copy).parent, body);
    EXPECT_EQ(Xml(target, copy), Xml(doc, chapter1));
    EXPECT_EQ(target.NodeAt(copy).line, doc.NodeAt(chapter1).line);

    // Children only, and a root always gives its children.
    EXPECT_EQ(target.CopySubtree(last, doc, chapter1, true, -1), kNoNode);
    EXPECT_EQ(Xml(target, last, false), u"One &amp; <em>only</em>");
    XmlParser whole;
    EXPECT_EQ(whole.CopySubtree(0, doc, 0, false, -1), kNoNode);
    EXPECT_EQ(whole.Status().lastError, 0);
    EXPECT_EQ(Xml(whole, 0), Xml(doc, 0));
    EXPECT_EQ(whole.NodeAt(whole.NodeAt(0).children.Get(0)).kind, markup::kDirectiveNode);
}

TEST_F(SmallBook, CopySubtreeLooksPairsUpByTheirText) {
    // A pair declared only in the source document.
    doc.Namespaces().Declare(S(u"dc"), S(u"urn:dc"));
    const uint32_t title = Element(doc, book, u"dc:title");
    ASSERT_EQ(doc.NodeAt(title).namespacePair, 4);
    XmlParser target;
    target.Namespaces().Declare(S(u"m"), S(u"urn:math"));  // takes pair 4 there
    const uint32_t copy = target.CopySubtree(0, doc, book, false, -1);
    const uint32_t copiedTitle = target.FindChildElement(copy, S(u"title"));
    ASSERT_NE(copiedTitle, kNoNode);
    EXPECT_EQ(Text(target.Namespaces().GetPrefix(target.NodeAt(copiedTitle).namespacePair)), u"dc");
    const uint32_t copiedKind = target.FindPrefixedAttributeOf(copy, S(u"kind"), S(u"zel"));
    EXPECT_NE(copiedKind, kNoNode);
}

TEST_F(SmallBook, CopySubtreeRefusals) {
    const uint32_t count = doc.NodeCount();
    struct Case {
        uint32_t parent;
        uint32_t source;
        int32_t position;
    };
    const Case cases[] = {
        {book, kNoNode, -1},     // no source
        {count, chapter1, -1},   // no parent
        {em, chapter1, 0},       // into its own subtree
        {chapter1, chapter1, -1},
        {em, 0, -1},             // the root into itself
        {chapter2, em, 2},       // beyond the parent's one child
        {chapter2, em, -2},
    };
    for (const Case& c : cases) {
        doc.Status().Clear();
        EXPECT_EQ(doc.CopySubtree(c.parent, doc, c.source, false, c.position), kNoNode);
        EXPECT_EQ(doc.Status().lastError, markup::kNodeMissingError);
    }
    EXPECT_EQ(doc.NodeCount(), count);

    // Copying beside itself within one document is fine.
    doc.Status().Clear();
    const uint32_t copy = doc.CopySubtree(book, doc, chapter1, false, 1);
    ASSERT_NE(copy, kNoNode);
    EXPECT_EQ(Children(doc, book)[1], copy);
    EXPECT_EQ(Xml(doc, copy), Xml(doc, chapter1));
}

TEST_F(SmallBook, CopySubtreeOutOfMemoryLeavesTheTarget) {
    // Memory runs out at every possible step in turn, across the arena's
    // first page boundary; each failed copy leaves the target as it was.
    // (A target made after another took over its records, whose buffers
    // stay: fewer steps than a fresh arena's allocate.)
    int failures = 0;
    for (int32_t successes = 0; successes < 5000; ++successes) {
        XmlParser target;
        const uint32_t body = Element(target, 0, u"body");
        for (int i = 0; i < 250; ++i) TextNode(target, body, u"x");
        const uint32_t count = target.NodeCount();
        uint32_t copy = kNoNode;
        {
            core::ScopedAllocationFailure noMemory(successes);
            copy = target.CopySubtree(body, doc, book, false, 3);
        }
        if (copy != kNoNode) {
            EXPECT_EQ(Xml(target, copy), Xml(doc, book));
            break;
        }
        ++failures;
        EXPECT_NE(target.Status().lastError, 0);
        ASSERT_EQ(target.NodeCount(), count);
        ASSERT_EQ(target.NodeAt(body).children.Count(), 250u);
        ASSERT_EQ(Xml(target, body, false), std::u16string(250, u'x'));
    }
    EXPECT_GT(failures, 3);
}

TEST_F(SmallBook, ReplaceNodeKeepsThePosition) {
    XmlParser source;
    const uint32_t aside = Element(source, 0, u"aside");
    TextNode(source, aside, u"new");
    const uint32_t copy = doc.ReplaceNode(chapter1, source, aside);
    ASSERT_NE(copy, kNoNode);
    EXPECT_EQ(Children(doc, book), (std::vector<uint32_t>{id, kind, intro, copy, comment, chapter2}));
    EXPECT_EQ(doc.NodeAt(one).kind, markup::kDeletedNode);

    // Replacing a node by a copy of its own descendant.
    const uint32_t promoted = doc.ReplaceNode(chapter2, doc, doc.FindAttribute(chapter2, S(u"n")));
    ASSERT_NE(promoted, kNoNode);
    EXPECT_EQ(Children(doc, book).back(), promoted);
    EXPECT_EQ(doc.NodeAt(promoted).kind, markup::kAttributeNode);

    // Replacing the root clears the document first.
    EXPECT_EQ(Xml(doc, doc.ReplaceNode(0, source, aside)), u"<aside>new</aside>");
    EXPECT_EQ(doc.NodeCount(), 3u);
}

TEST_F(SmallBook, ReplaceNodeRefusals) {
    doc.DeleteNode(em);
    doc.Status().Clear();
    EXPECT_EQ(doc.ReplaceNode(em, doc, intro), kNoNode);  // no longer among its parent's children
    EXPECT_EQ(doc.Status().lastError, markup::kXmlParserError);
    doc.Status().Clear();
    EXPECT_EQ(doc.ReplaceNode(intro, doc, kNoNode), kNoNode);
    EXPECT_EQ(doc.Status().lastError, markup::kNodeMissingError);
    // The root cannot be replaced by part of itself: clearing would lose it.
    doc.Status().Clear();
    const uint32_t count = doc.NodeCount();
    EXPECT_EQ(doc.ReplaceNode(0, doc, chapter1), kNoNode);
    EXPECT_EQ(doc.Status().lastError, markup::kNodeMissingError);
    EXPECT_EQ(doc.NodeCount(), count);
    // A node whose ancestor is the source would be copied into itself.
    doc.Status().Clear();
    EXPECT_EQ(doc.ReplaceNode(intro, doc, book), kNoNode);
    EXPECT_EQ(doc.NodeAt(intro).kind, markup::kTextNode);
    EXPECT_EQ(Children(doc, book)[2], intro);
}

}  // namespace

namespace {

// Takes every finished "li" out of the arena while a parse goes on, as a
// reader that tabulates a long list does, and remembers its text.
class DroppingDocument : public XmlParser {
public:
    DroppingDocument() { SetNodeAddingCalls(true); }
    std::vector<std::string> taken;

protected:
    void NodeAdding(uint32_t parent, int32_t) override {
        const markup::XmlNode& list = NodeAt(parent);
        if (list.kind != markup::kElementNode || list.children.Count() == 0) return;
        const uint32_t last = list.children.Get(list.children.Count() - 1);
        if (!markup::IsElementNamed(*this, last, u"li") || !NodeAt(last).closed) return;
        core::String text;
        GetInnerText(last, text, -1, false);
        if (DropLastSubtree(last)) taken.push_back(markuptest::Utf8(text));
    }
};

TEST(DropLastSubtree, FinishedSubtreesLeaveTheArenaDuringAParse) {
    DroppingDocument doc;
    EXPECT_EQ(markuptest::ParseDump(doc, "<ul><li>a<b>1</b></li> <li>b</li><li>c</li><p>x</p></ul>"),
              "ul(\" \" p(\"x\"))");
    EXPECT_EQ(doc.taken, (std::vector<std::string>{"a1", "b", "c"}));
    // The records are reused: the arena holds the root, the list, the
    // blank, the paragraph and its text.
    EXPECT_EQ(doc.NodeCount(), 5u);
    // The last "li" had no node after it under its list.
    doc.taken.clear();
    doc.ClearNodes();
    EXPECT_EQ(markuptest::ParseDump(doc, "<ul><li>a</li><li>b</li></ul><p/>"), "ul(li(\"b\")) p/()");
    EXPECT_EQ(doc.taken, (std::vector<std::string>{"a"}));
}

TEST(DropLastSubtree, RefusesWhatIsNotTheLastSubtree) {
    XmlParser doc;
    const uint32_t list = Element(doc, 0, u"ul");
    const uint32_t first = Element(doc, list, u"li");
    TextNode(doc, first, u"a");
    const uint32_t second = Element(doc, list, u"li");
    const uint32_t inner = TextNode(doc, second, u"b");
    EXPECT_FALSE(doc.DropLastSubtree(0));             // the root
    EXPECT_FALSE(doc.DropLastSubtree(first));         // not the last child
    EXPECT_FALSE(doc.DropLastSubtree(doc.NodeCount()));
    // A later node hung elsewhere: the subtree is not the arena's tail.
    TextNode(doc, first, u"late");
    EXPECT_FALSE(doc.DropLastSubtree(second));
    EXPECT_EQ(doc.NodeCount(), 7u);
    EXPECT_FALSE(doc.DropLastSubtree(inner));  // no longer the arena's tail either
    EXPECT_TRUE(doc.DropLastSubtree(doc.NodeCount() - 1));
    EXPECT_TRUE(doc.DropLastSubtree(second));
    EXPECT_EQ(Children(doc, list), (std::vector<uint32_t>{first}));
    EXPECT_EQ(doc.NodeCount(), second);
}

}  // namespace
