// Tag soup nests without limit (thousands of unclosed <p> or <div>): every
// walk over such a tree must keep its own stack instead of recursing.

#include <gtest/gtest.h>

#include "TreeBuilding.h"
#include "markup/XmlParser.h"

namespace {

using markup::kNoNode;
using markup::XmlParser;
using markuptest::Element;
using markuptest::S;
using markuptest::Text;
using markuptest::TextNode;

constexpr uint32_t kDepth = 100000;

// <div>a<div>a<div>a ... z, with the handle of the innermost element.
uint32_t BuildChain(XmlParser& doc) {
    uint32_t parent = 0;
    for (uint32_t i = 0; i < kDepth; ++i) {
        parent = Element(doc, parent, u"div");
        TextNode(doc, parent, u"a");
    }
    TextNode(doc, parent, u"z");
    return parent;
}

TEST(DeepTreeTest, HundredThousandLevelsAreWalkedCopiedAndDestroyed) {
    auto doc = std::make_unique<XmlParser>();
    const uint32_t innermost = BuildChain(*doc);
    ASSERT_EQ(doc->NodeCount(), 2 * kDepth + 2);

    markup::NodeIterator it;
    uint32_t elements = 0;
    uint32_t last = kNoNode;
    for (uint32_t n = it.First(*doc, 0, markup::kElementNode, true); n != kNoNode;
         n = it.Next(markup::kElementNode, true)) {
        ++elements;
        last = n;
    }
    EXPECT_EQ(elements, kDepth);
    EXPECT_EQ(last, innermost);

    core::String text;
    ASSERT_TRUE(doc->GetInnerText(0, text, -1, false));
    EXPECT_EQ(text.Length(), int32_t(2 * (kDepth + 1)));
    core::String xml;
    ASSERT_TRUE(doc->GetNodeXml(1, xml, true));
    EXPECT_EQ(xml.Length(), int32_t(2 * kDepth * (5 + 1 + 6) + 2));

    // Moving the outermost element under the innermost one would make a cycle.
    EXPECT_FALSE(doc->MoveNode(1, innermost));
    EXPECT_EQ(doc->Status().lastError, markup::kNodeMissingError);

    XmlParser copy;
    const uint32_t top = copy.CopySubtree(0, *doc, 1, false, -1);
    ASSERT_NE(top, kNoNode);
    EXPECT_EQ(copy.NodeCount(), doc->NodeCount());
    core::String copiedText;
    copy.GetInnerText(0, copiedText, -1, false);
    EXPECT_EQ(copiedText.Length(), text.Length());

    // Replacing the outermost element by a copy of the whole chain walks both.
    EXPECT_NE(doc->ReplaceNode(1, copy, top), kNoNode);
    EXPECT_EQ(doc->NodeAt(innermost).kind, markup::kDeletedNode);
    doc.reset();  // destroys the deep document

    ASSERT_TRUE(copy.DeleteNode(top));
    EXPECT_EQ(copy.NodeAt(copy.NodeCount() - 1).kind, markup::kDeletedNode);
    EXPECT_EQ(copy.NodeAt(0).children.Count(), 0u);
}

}  // namespace
