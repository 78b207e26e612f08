/*
 * Tests the node store of a parser without parsing any text: trees are put together by hand with
 * the TreeBuilding helpers, then handles, counts, names and walks are checked. The root exists
 * from construction as handle 0 and created nodes take the numbers after it, which is why many
 * expectations are plain handle values. Errors are read from the document's Status, which holds
 * the last code until it is cleared or reset.
 */
#include <gtest/gtest.h>

#include <vector>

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

// The root is a record like the others and counts in NodeCount. Its missing parent is kNoNode,
// while its pair, line and word fields use -1 for "none".
TEST(XmlParserTest, NewDocumentHoldsOnlyTheRoot) {
    XmlParser doc;
    EXPECT_EQ(doc.NodeCount(), 1u);
    EXPECT_EQ(doc.CurrentNode(), 0u);
    const markup::XmlNode& root = doc.NodeAt(0);
    EXPECT_EQ(root.kind, markup::kRootNode);
    EXPECT_EQ(root.parent, kNoNode);
    EXPECT_EQ(root.namespacePair, -1);
    EXPECT_EQ(root.line, -1);
    EXPECT_EQ(root.dtdWord, -1);
    EXPECT_EQ(root.text.CodePage(), -1);
    EXPECT_EQ(doc.ForcedCodePage(), -1);
    EXPECT_EQ(doc.Status().lastError, 0);
}

// A document takes over the node records and the registry of one that
// ended before it: nothing of the earlier document shows.
TEST(XmlParserTest, DocumentAfterAnotherStartsAsNew) {
    {
        XmlParser earlier;
        core::String prefix;
        const uint32_t html = earlier.AddElement(0, S(u"html"), prefix);
        earlier.Namespaces().DeclareFromAttribute(S(u""), S(u"urn:html"));
        earlier.Namespaces().EnterScope(S(u"html"));
        // With the root and html this makes 302 records, more than the 256 of the first page, so
        // the earlier document leaves a grown arena behind.
        for (int i = 0; i < 300; ++i) TextNode(earlier, html, std::u16string(400, u'x').c_str());
        // The mark and the declaration after it are still open when the document ends; the next
        // document must not see them.
        earlier.Namespaces().SetMark();
        earlier.Namespaces().DeclareFromAttribute(S(u"m"), S(u"urn:m"));
    }
    XmlParser doc;
    EXPECT_EQ(doc.NodeCount(), 1u);
    const markup::XmlNode& root = doc.NodeAt(0);
    EXPECT_EQ(root.kind, markup::kRootNode);
    EXPECT_EQ(root.children.Count(), 0u);
    EXPECT_TRUE(root.text.IsEmpty());
    // Four pairs and one scope are the state of a new registry. The zel prefix is among those
    // pairs, while the empty prefix is unbound again although the earlier document had tied it to
    // urn:html.
    EXPECT_EQ(doc.Namespaces().PairCount(), 4);
    EXPECT_EQ(doc.Namespaces().ScopeCount(), 1);
    EXPECT_EQ(doc.Namespaces().FindPrefix(S(u"")), -1);
    EXPECT_EQ(doc.Namespaces().FindPrefix(S(u"zel")), markup::kZelPair);
    const uint32_t body = Element(doc, 0, u"body");
    const uint32_t text = TextNode(doc, body, u"y");
    EXPECT_EQ(body, 1u);
    EXPECT_EQ(Text(doc.NodeAt(text).text), u"y");
    EXPECT_EQ(doc.NodeAt(body).children.Count(), 1u);
    EXPECT_EQ(doc.NodeAt(body).namespacePair, -1);
}

TEST(XmlParserTest, HandlesFollowCreationOrderAndRestartAfterClearing) {
    XmlParser doc;
    const uint32_t a = Element(doc, 0, u"a");
    const uint32_t b = Element(doc, a, u"b");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(doc.NodeAt(b).parent, a);

    // Moves the current node off the root, so that the 0 expected below can only come from
    // ClearNodes.
    doc.SetCurrentNode(b);
    doc.ClearNodes();
    EXPECT_EQ(doc.NodeCount(), 1u);
    EXPECT_EQ(doc.CurrentNode(), 0u);
    EXPECT_EQ(doc.NodeAt(0).children.Count(), 0u);
    // The reused slot holds a fresh record, not the old element.
    const uint32_t c = TextNode(doc, 0, u"x");
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(doc.NodeAt(c).kind, markup::kTextNode);
    EXPECT_EQ(doc.NodeAt(c).children.Count(), 0u);
}

TEST(XmlParserTest, ResetEmptiesNodesStateAndLastCodes) {
    XmlParser doc;
    for (int i = 0; i < 600; ++i) Element(doc, 0, u"p");
    doc.SetMode(9);
    doc.SetForcedCodePage(1252);
    // The arena holds 601 records here, so handle 5000 is missing and sets the error that Reset is
    // then expected to clear.
    doc.GetNode(5000);
    ASSERT_EQ(doc.Status().lastError, markup::kNodeMissingError);
    doc.Reset();
    EXPECT_EQ(doc.NodeCount(), 1u);
    EXPECT_EQ(doc.Mode(), 0);
    EXPECT_EQ(doc.Status().lastError, 0);
    EXPECT_EQ(doc.ForcedCodePage(), 1252);  // kept
    EXPECT_EQ(Element(doc, 0, u"q"), 1u);
}

TEST(XmlParserTest, GetNodeBeyondTheArenaReportsAndGivesTheRoot) {
    XmlParser doc;
    Element(doc, 0, u"a");
    // NodeCount is the first handle past the end: with the root and one element it is 2, and the
    // valid handles are 0 and 1.
    markup::XmlNode& node = doc.GetNode(doc.NodeCount());
    EXPECT_EQ(&node, &doc.NodeAt(0));
    EXPECT_EQ(doc.Status().lastError, markup::kNodeMissingError);
    doc.Status().Clear();
    doc.GetNode(kNoNode);
    EXPECT_EQ(doc.Status().lastError, markup::kNodeMissingError);
    doc.Status().Clear();
    doc.NodeAt(kNoNode);  // no report
    EXPECT_EQ(doc.Status().lastError, 0);
}

TEST(XmlParserTest, ArenaGrowthFailureCreatesNothing) {
    XmlParser doc;
    for (int i = 0; i < 255; ++i) Element(doc, 0, u"p");  // the first page is full
    uint32_t failed = 0;
    {
        // Allocations fail only inside this scope. The elements above are created normally, and
        // the checks below run with memory available again.
        core::ScopedAllocationFailure noMemory;
        failed = Element(doc, 0, u"p");
    }
    EXPECT_EQ(failed, kNoNode);
    EXPECT_EQ(doc.Status().lastError, core::kStorageAllocationError);
    // Neither count moves: a handle in the root's child list without a record behind it would
    // break later walks.
    EXPECT_EQ(doc.NodeCount(), 256u);
    EXPECT_EQ(doc.NodeAt(0).children.Count(), 255u);
}

TEST(XmlParserTest, SplitsQualifiedNames) {
    struct Case {
        const char16_t* name;
        bool ok;
        const char16_t* prefix;
        const char16_t* local;
    };
    // One colon splits the name, and a leading one leaves an empty prefix but is accepted. With
    // two colons, or no text at all, the split fails, the prefix is emptied and the whole text is
    // left in local.
    const Case cases[] = {
        {u"p", true, u"", u"p"},
        {u"idx:entry", true, u"idx", u"entry"},
        {u":x", true, u"", u"x"},
        {u"a:b:c", false, u"", u"a:b:c"},
        {u"", false, u"", u""},
    };
    for (const Case& c : cases) {
        // A new document for each case, since an error code left by one case would show in the
        // next.
        XmlParser doc;
        // The old content shows that the prefix is overwritten in the failing cases as well.
        core::String prefix(u"stale");
        core::String local;
        EXPECT_EQ(markup::SplitQualifiedName(doc, S(c.name), prefix, local), c.ok) << Text(S(c.name)).size();
        EXPECT_EQ(Text(prefix), c.prefix);
        EXPECT_EQ(Text(local), c.local);
        EXPECT_EQ(doc.Status().lastError, c.ok ? 0 : markup::kTagNameError);
    }
    XmlParser doc;
    // Only the first name is split. The second is taken as a local name, so the same prefixed text
    // on both sides does not match.
    EXPECT_TRUE(markup::LocalNameEquals(doc, S(u"zel:Kept"), S(u"KEPT")));
    EXPECT_FALSE(markup::LocalNameEquals(doc, S(u"zel:kept"), S(u"zel:kept")));
}

TEST(XmlParserTest, NamePredicatesIgnoreCaseAndCheckPrefixes) {
    XmlParser doc;
    const uint32_t entry = Element(doc, 0, u"idx:Entry");
    const uint32_t plain = Element(doc, 0, u"entry");
    const markup::XmlNode& prefixed = doc.NodeAt(entry);
    // The idx prefix is bound in a new registry, so the element gets its pair without a
    // declaration.
    EXPECT_EQ(prefixed.namespacePair, markup::kIdxPair);
    EXPECT_TRUE(prefixed.HasQualifiedName(doc, S(u"ENTRY"), S(u"IDX")));
    // The prefix is compared too: an empty one fits the plain element and not idx:Entry, and "idx"
    // the other way round.
    EXPECT_FALSE(prefixed.HasQualifiedName(doc, S(u"entry"), S(u"")));
    EXPECT_TRUE(doc.NodeAt(plain).HasQualifiedName(doc, S(u"entry"), S(u"")));
    EXPECT_FALSE(doc.NodeAt(plain).HasQualifiedName(doc, S(u"entry"), S(u"idx")));

    EXPECT_TRUE(prefixed.HasNameInNamespace(doc, S(u"entry"), S(u"IDX"), true));
    EXPECT_FALSE(prefixed.HasNameInNamespace(doc, S(u"entry"), S(u"zel"), true));
    // The last argument turns the namespace check on; with false, zel is accepted for an element
    // of idx.
    EXPECT_TRUE(prefixed.HasNameInNamespace(doc, S(u"entry"), S(u"zel"), false));
    // Without a pair the namespace is not checked.
    EXPECT_TRUE(doc.NodeAt(plain).HasNameInNamespace(doc, S(u"Entry"), S(u"zel"), true));
    EXPECT_FALSE(doc.NodeAt(plain).HasNameInNamespace(doc, S(u"entries"), S(u"zel"), false));
}

TEST(XmlParserTest, FileFilterProviderIsOwnedAndAsked) {
    struct CountingProvider : markup::FileFilterProvider {
        explicit CountingProvider(int* deleted) : deleted(deleted) {}
        ~CountingProvider() override { ++*deleted; }
        core::FileFilter* CreateFileFilter() override {
            ++created;
            return nullptr;
        }
        int* deleted;
        int created = 0;
    };
    int deleted = 0;
    {
        XmlParser doc;
        EXPECT_EQ(doc.CreateFileFilter(), nullptr);
        auto first = std::make_unique<CountingProvider>(&deleted);
        // The document owns the provider after the move. This pointer is good only until the
        // provider is replaced, so it must not be read after the second SetFileFilterProvider.
        CountingProvider* seen = first.get();
        doc.SetFileFilterProvider(std::move(first));
        doc.CreateFileFilter();
        EXPECT_EQ(seen->created, 1);
        // Replacing destroys the first provider at once, and the end of doc destroys the second.
        // The counter is declared outside the block because both destructors write to it.
        doc.SetFileFilterProvider(std::make_unique<CountingProvider>(&deleted));
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);
}

// Collects a whole walk.
std::vector<uint32_t> Walk(XmlParser& doc, uint32_t container, int32_t kind, bool descend) {
    NodeIterator it;
    std::vector<uint32_t> nodes;
    // First ties the iterator to the document and the container; Next gets only the kind and the
    // depth choice, which must be passed again at each step.
    for (uint32_t n = it.First(doc, container, kind, descend); n != kNoNode; n = it.Next(kind, descend)) {
        nodes.push_back(n);
    }
    EXPECT_EQ(it.Next(kind, descend), kNoNode);  // stays at the end
    return nodes;
}

TEST(NodeIteratorTest, WalksElementsInDocumentOrder) {
    // <a><b/><c><d/></c></a>
    XmlParser doc;
    const uint32_t a = Element(doc, 0, u"a");
    const uint32_t b = Element(doc, a, u"b");
    const uint32_t c = Element(doc, a, u"c");
    const uint32_t d = Element(doc, c, u"d");
    // The container is not part of its own walk, so the root is missing here. Without descending,
    // only its direct children are returned.
    EXPECT_EQ(Walk(doc, 0, markup::kElementNode, true), (std::vector<uint32_t>{a, b, c, d}));
    EXPECT_EQ(Walk(doc, 0, markup::kElementNode, false), (std::vector<uint32_t>{a}));
    EXPECT_EQ(Walk(doc, c, markup::kElementNode, true), (std::vector<uint32_t>{d}));  // never climbs above c
    // First finds nothing under d, and the extra Next in Walk checks that an iterator without a
    // node stays at the end.
    EXPECT_EQ(Walk(doc, d, markup::kAnyNode, true), (std::vector<uint32_t>{}));
}

TEST(NodeIteratorTest, AnyKindReturnsAttributesBeforeContent) {
    // <a x="1">t<b y="2">u</b><!--c--></a>
    XmlParser doc;
    const uint32_t a = Element(doc, 0, u"a");
    const uint32_t x = Attribute(doc, a, u"x", u"1");
    const uint32_t t = TextNode(doc, a, u"t");
    const uint32_t b = Element(doc, a, u"b");
    const uint32_t y = Attribute(doc, b, u"y", u"2");
    const uint32_t u = TextNode(doc, b, u"u");
    // The text of a directive is what stands between the angle brackets, so "!--c--" is the
    // comment <!--c-->.
    const uint32_t comment = doc.AddDirective(a, S(u"!--c--"));
    EXPECT_EQ(Walk(doc, 0, markup::kAnyNode, true), (std::vector<uint32_t>{a, x, t, b, y, u, comment}));
    // The kind filters what is returned, not what is entered: y is found although it lies below
    // the element b, which is itself left out.
    EXPECT_EQ(Walk(doc, 0, markup::kAttributeNode, true), (std::vector<uint32_t>{x, y}));
    EXPECT_EQ(Walk(doc, 0, markup::kTextNode, true), (std::vector<uint32_t>{t, u}));
    // Attributes are entries of the child list like content, so x appears in a walk that does not
    // descend, while y and u below b do not.
    EXPECT_EQ(Walk(doc, a, markup::kAnyNode, false), (std::vector<uint32_t>{x, t, b, comment}));
}

}  // namespace
