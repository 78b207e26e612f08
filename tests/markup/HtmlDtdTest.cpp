/*
 * Parses small HTML texts under the built-in DTD and compares the repaired tree and the reported
 * faults with expected ones, then checks the DTD's own tables and closing rules directly. Each
 * parse takes the same path: a parser gets a DTD, the input is parsed, the tree is dumped as text
 * and the captured messages are shortened to a code and a name. Most tests share one read-only
 * DTD; those that change a setting or add elements build their own. Two further tests use very
 * deep input to show that depth is handled without recursion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParseTesting.h"
#include "core/RecordingSink.h"
#include "core/TextScanner.h"
#include "markup/HtmlDtd.h"
#include "markup/XmlParser.h"

namespace {

using markup::DtdElement;
using markup::HtmlDtd;
using markup::kNoNode;
using markup::XmlParser;

// The DTD's messages as "W18 html" / "E34 b": code and the name argument.
std::vector<std::string> Summaries(const std::vector<std::string>& messages) {
    // Ties a piece of the message wording to the short code used in the expected lists.
    struct Known {
        const char* text;
        const char* code;
    };
    // No text here is part of another, so a message matches at most one row and the order does not
    // matter. A message with other wording gets the code "?", which fails the comparison visibly
    // instead of vanishing.
    static const Known kKnown[] = {
        {"Opening implicit parent.", "W18"},
        {"Closing an unmatched tag which is end tag optional", "W19"},
        {"Closing an unmatched tag which is not end tag optional", "E34"},
        {"Opening an element not defined", "E35"},
        {"Opening an element on an invalid parent", "E36"},
        {"Closing node that was not opened", "E37"},
        {"Closing of a node is out of order", "E38"},
    };
    std::vector<std::string> out;
    for (const std::string& m : messages) {
        std::string code = "?";
        for (const Known& k : kKnown) {
            if (m.find(k.text) != std::string::npos) code = k.code;
        }
        // The name is what stands between the first angle brackets: "<td>" gives "td". Without a
        // bracket the name stays empty, and the guard below keeps substr from being called with a
        // position past the end.
        const size_t open = m.find('<');
        const size_t close = m.find('>', open);
        out.push_back(code + " " + (open == std::string::npos ? "" : m.substr(open + 1, close - open - 1)));
    }
    return out;
}

// Wraps the definition step so that a static object can run it. The check is an EXPECT because a
// fatal assertion returns from its function, which a constructor does not allow.
class Html4 {
public:
    Html4() { EXPECT_TRUE(dtd.DefineHtml4()); }
    HtmlDtd dtd;
};

// Built on the first call and kept until the program ends, so parsers may hold its address for
// their whole life. It is handed out as const since the tests share it.
const HtmlDtd& BuiltIn() {
    static Html4 html4;
    return html4.dtd;
}

// In the tree notation an element is followed by its children in brackets, a text stands in
// quotes, br/() is an empty element and @src=x an attribute. The reports are listed in the order
// they were raised, closings at the end of the input included.
struct DtdCase {
    const char* name;
    std::string input;
    std::string tree;
    std::vector<std::string> reports;
};

// Every tree below ends closed: the end of the input closes what is open.
TEST(HtmlDtdTest, RepairsTheStructureAndReportsEachFault) {
    // In the first row b needs body and body needs html, so both are opened from the outside in
    // (W18 html, W18 body); </b> closes without a report, and the end of the input closes body and
    // then html. In the deferred row </b> arrives while i is open: it is reported as E38 and b
    // stays open, so y still lands in i; </i> then closes both and z follows b.
    const std::vector<DtdCase> cases = {
        {"a first inline start tag opens html and body", "<b>x</b>", "html(body(b(\"x\")))",
         {"W18 html", "W18 body", "W19 body", "W19 html"}},
        {"a cell without a table cannot be placed", "<td>x", "td(\"x\")", {"E36 td", "W19 td"}},
        {"a paragraph closes the open one", "<body><p>a<p>b</body>", "html(body(p(\"a\") p(\"b\")))",
         {"W18 html", "W19 p", "W19 p", "W19 html"}},
        {"a list item closes the open one inside its list", "<body><ul><li>a<li>b</ul></body>",
         "html(body(ul(li(\"a\") li(\"b\"))))", {"W18 html", "W19 li", "W19 li", "W19 html"}},
        {"a div inside a table is dropped", "<body><table><div class=x>y</table>", "html(body(table(\"y\")))",
         {"W18 html", "W19 body", "W19 html"}},
        {"a div inside a row is dropped", "<body><table><tr><div>y</table>", "html(body(table(tr(\"y\"))))",
         {"W18 html", "W19 tr", "W19 body", "W19 html"}},
        {"a cell opens its row inside a table", "<body><table><td>y</table>", "html(body(table(tr(td(\"y\")))))",
         {"W18 html", "W18 tr", "W19 td", "W19 tr", "W19 body", "W19 html"}},
        {"a row group's row opens it", "<body><table><thead><th>h<tbody><td>d</table>",
         "html(body(table(thead(tr(th(\"h\"))) tbody(tr(td(\"d\"))))))",
         {"W18 html", "W18 tr", "W19 th", "W19 tr", "W19 thead", "W18 tr", "W19 td", "W19 tr", "W19 tbody",
          "W19 body", "W19 html"}},
        {"an anchor inside an anchor closes the first", "<body><a>x<a>y</a></body>", "html(body(a(\"x\") a(\"y\")))",
         {"W18 html", "E34 a", "W19 html"}},
        {"an end tag out of order is deferred", "<body><b><i>x</b>y</i>z</body>", "html(body(b(i(\"x\" \"y\")) \"z\"))",
         {"W18 html", "E38 b", "W19 html"}},
        {"a list's end tag closes its open item", "<body><ul><li>x</ul></body>", "html(body(ul(li(\"x\"))))",
         {"W18 html", "W19 li", "W19 html"}},
        {"open elements at the end", "<html><body><table><tr><td><ul><li><p>x",
         "html(body(table(tr(td(ul(li(p(\"x\"))))))))",
         {"W19 p", "W19 li", "E34 ul", "W19 td", "W19 tr", "E34 table", "W19 body", "W19 html"}},
        {"an unknown element is created and closes normally", "<body><blink>x</blink></body>",
         "html(body(blink(\"x\")))", {"W18 html", "E35 blink", "W19 html"}},
        {"an end tag of nothing open", "<body></em></body>", "html(body())", {"W18 html", "E37 em", "W19 html"}},
        {"empty elements close at their tag", "<body>a<br>b<img src=x>c</body>",
         "html(body(\"a\" br/() \"b\" img/(@src=x) \"c\"))", {"W18 html", "W19 html"}},
        {"head content opens the head", "<title>t</title><body>x", "html(head(title(\"t\")) body(\"x\"))",
         {"W18 html", "W18 head", "W19 head", "W19 body", "W19 html"}},
    };
    for (const DtdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sink and parser are new for each case, so reports and open elements of one row cannot
        // reach the next.
        coretest::CapturedMessages messages;
        XmlParser doc;
        doc.SetDtd(&BuiltIn());
        EXPECT_EQ(markuptest::ParseDump(doc, c.input), c.tree);
        EXPECT_EQ(Summaries(messages.All()), c.reports);
    }
}

// Inside these two elements a start tag is plain text: <b> and <i> create no nodes, and the
// content runs up to the end tag of the script or style itself.
TEST(HtmlDtdTest, ScriptAndStyleHoldRawText) {
    coretest::CapturedMessages messages;
    XmlParser doc;
    doc.SetDtd(&BuiltIn());
    EXPECT_EQ(markuptest::ParseDump(doc, "<head><script>a<b>c</script><style>p<i></style></head>"),
              "html(head(script(\"a<b>c\") style(\"p<i>\")))");
}

TEST(HtmlDtdTest, ReportsCarryLineAndName) {
    coretest::CapturedMessages messages;
    XmlParser doc;
    doc.SetDtd(&BuiltIn());
    markuptest::ParseDump(doc, "<body>\n\n<td>");
    // Message 0 is the implied html, message 1 the misplaced td. The count is asserted first
    // because the next line indexes into the list.
    ASSERT_GE(messages.All().size(), 2u);
    const std::string& invalid = messages.All()[1];
    EXPECT_NE(invalid.find("Error(DTD): Opening an element on an invalid parent."), std::string::npos);
    EXPECT_NE(invalid.find("<td>"), std::string::npos);
    EXPECT_NE(invalid.find("line: 0000003"), std::string::npos);
}

TEST(HtmlDtdTest, NodesTheDtdCreatesCarryItsElement) {
    XmlParser doc;
    doc.SetDtd(&BuiltIn());
    markuptest::ParseDump(doc, "<p>x<blink>");
    bool sawParagraph = false;
    // Starts at 1 because handle 0 is the document root. The walk goes over handles, so it also
    // meets the html and body that were opened implicitly.
    for (uint32_t h = 1; h < doc.NodeCount(); ++h) {
        const markup::XmlNode& node = doc.NodeAt(h);
        if (node.kind != markup::kElementNode) continue;
        EXPECT_EQ(node.dtdWord, 0);
        EXPECT_TRUE(node.closed);
        // An element the DTD does not define still gets a node, but its id leads to no definition;
        // blink is the example.
        const DtdElement* element = BuiltIn().ElementById(node.dtdElement);
        if (markuptest::Utf8(node.text) == "blink") {
            EXPECT_EQ(element, nullptr);
        } else {
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(markuptest::Utf8(element->name), markuptest::Utf8(node.text));
            sawParagraph = sawParagraph || markuptest::Utf8(node.text) == "p";
        }
    }
    // Without this check the loop would also pass on a tree that holds no p at all.
    EXPECT_TRUE(sawParagraph);
}

TEST(HtmlDtdTest, BuiltInDefinitionHasItsShape) {
    const HtmlDtd& dtd = BuiltIn();
    EXPECT_EQ(dtd.ElementCount(), 91);
    ASSERT_NE(dtd.RootElement(), nullptr);
    EXPECT_EQ(markuptest::Utf8(dtd.RootElement()->name), "html");
    struct Parent {
        const char* child;
        const char* parent;
    };
    // The implied parent is what gets opened when an element cannot stand where it is found; null
    // means nothing is opened for it. It is a fallback and not a fixed place: tr names tbody here,
    // yet <table><td>y puts its row straight into the open table.
    const Parent parents[] = {{"b", "body"},     {"ins", "body"},   {"table", "body"}, {"title", "head"},
                              {"style", "head"}, {"link", "head"},  {"script", "body"}, {"object", "body"},
                              {"isindex", "body"}, {"head", "html"}, {"frameset", "html"}, {"tr", "tbody"},
                              {"td", "tr"},      {"caption", nullptr}, {"html", nullptr}, {"li", nullptr}};
    for (const Parent& p : parents) {
        SCOPED_TRACE(p.child);
        const DtdElement* child = dtd.FindElement(p.child);
        ASSERT_NE(child, nullptr);
        if (p.parent) {
            ASSERT_NE(child->impliedParent, nullptr);
            EXPECT_EQ(markuptest::Utf8(child->impliedParent->name), p.parent);
        } else {
            EXPECT_EQ(child->impliedParent, nullptr);
        }
    }
    // The name must be defined, since the result of the lookup is used without a null check.
    auto id = [&](const char* name) { return dtd.FindElement(name)->id; };
    // These first two pairs are the ones whose div tag is dropped in the repair cases above, with
    // its text kept in the table or row.
    EXPECT_EQ(dtd.Relation(id("table"), id("div")), markup::kDtdForbidden);
    EXPECT_EQ(dtd.Relation(id("tr"), id("div")), markup::kDtdForbidden);
    EXPECT_EQ(dtd.Relation(id("pre"), id("img")), markup::kDtdExcluded);
    EXPECT_EQ(dtd.Relation(id("button"), id("input")), markup::kDtdExcluded);
    EXPECT_EQ(dtd.Relation(id("ul"), id("li")), markup::kDtdOneOrMore);
    // An exclusion is never overwritten: menu excludes %block, which holds
    // nothing it also allows, and dir's li stays allowed.
    EXPECT_EQ(dtd.Relation(id("dir"), id("li")), markup::kDtdOneOrMore);
    EXPECT_EQ(dtd.Relation(id("dir"), id("p")), markup::kDtdExcluded);
    // Names match in any letter case, but a letter outside ASCII is not folded to a similar one:
    // the accented spelling finds nothing.
    EXPECT_EQ(dtd.FindElement(core::String(u"TaBlE"))->id, id("table"));
    EXPECT_EQ(dtd.FindElement(core::String(u"tablé")), nullptr);
}

TEST(HtmlDtdTest, ExclusionsReachEveryDepth) {
    coretest::CapturedMessages messages;
    XmlParser doc;
    doc.SetDtd(&BuiltIn());
    // An anchor deep inside an anchor is excluded, and the elements between
    // must not be closed implicitly: the placement is invalid, and the new
    // anchor is still created where it stands.
    EXPECT_EQ(markuptest::ParseDump(doc, "<body><a><b><i><a>x</a></i></b></a></body>"),
              "html(body(a(b(i(a(\"x\"))))))");
    // One report for the inner anchor is enough. Its own </a> closes it normally, and the second
    // </a> closes the outer one after i and b have gone.
    EXPECT_EQ(Summaries(messages.All()), (std::vector<std::string>{"W18 html", "E36 a", "W19 html"}));
}

// The rank rule: closing by the ranks of block, table and form elements.
TEST(HtmlDtdTest, RankRuleDecidesByRank) {
    markup::RankedHtmlDtd dtd;
    ASSERT_TRUE(dtd.DefineHtml4());
    auto e = [&](const char* name) { return dtd.FindElement(name); };
    // open is the element on the stack, incoming the one whose tag arrives; a null pointer stands
    // for no element at that place.
    struct RankCase {
        const char* open;
        const char* incoming;
        bool forStartTag;
        bool mayClose;
    };
    // The same pair can answer differently for the two kinds of tag. An open td does not give way
    // to a starting form, because its rank 2 stops it, but does for an ending one, because its end
    // tag is optional.
    const RankCase cases[] = {
        {"p", "form", true, true},         // end tag optional, rank 1
        {"td", "form", true, false},       // end tag optional, rank 2
        {"div", "form", true, false},      // rank 3, end tag required
        {"center", "form", false, true},   // rank 1
        {"td", "form", false, true},       // end tag optional
        {"table", "form", false, false},   // rank 3, required
        {"table", "table", true, true},    // table in table
        {"b", "div", true, true},          // rank 0 < 3
        {"div", "center", true, false},    // rank 3 > 1
        {"center", "dl", false, true},     // equal ranks close for an end tag
        {"center", "dl", true, false},     // but not for a start tag
        {"b", nullptr, true, false},       // no new element: not
        {nullptr, "b", true, true},        // no open element
    };
    for (const RankCase& c : cases) {
        SCOPED_TRACE(std::string(c.open ? c.open : "-") + " / " + (c.incoming ? c.incoming : "-"));
        EXPECT_EQ(dtd.MayCloseImplicitly(c.open ? e(c.open) : nullptr, c.incoming ? e(c.incoming) : nullptr,
                                         c.forStartTag),
                  c.mayClose);
    }
}

TEST(HtmlDtdTest, WithoutImpliedParentsNothingIsOpened) {
    // A DTD of its own, because the setting below would otherwise change the shared one for the
    // tests that follow.
    HtmlDtd dtd;
    ASSERT_TRUE(dtd.DefineHtml4());
    dtd.SetImpliedParentsEnabled(false);
    coretest::CapturedMessages messages;
    XmlParser doc;
    doc.SetDtd(&dtd);
    EXPECT_EQ(markuptest::ParseDump(doc, "<td>x"), "td(\"x\")");
    // Below the stack everything is admissible when no parent may be implied.
    EXPECT_EQ(Summaries(messages.All()), (std::vector<std::string>{"W19 td"}));
}

// Each element is the child of the other, so climbing from a by implied parents would go to b,
// back to a and on without end. BuildIndex answers false instead of building such a table.
TEST(HtmlDtdTest, ACycleOfImpliedParentsIsRefused) {
    HtmlDtd dtd;
    DtdElement* a = dtd.AddElement("a", true, true, false);
    DtdElement* b = dtd.AddElement("b", true, true, false);
    a->AddChild(b, markup::kDtdAnyNumber);
    b->AddChild(a, markup::kDtdAnyNumber);
    EXPECT_FALSE(dtd.BuildIndex());
}

// Deep documents: nothing recurses on the depth, and each tag costs time
// linear in the depth it reaches.
TEST(HtmlDtdTest, DeepDocumentsParseAndCloseEveryNode) {
    // The stack grows to html, body and 100000 div, which is where the expected 100002 elements
    // come from. The 2000 stray end tags each search a stack that holds no p.
    std::string deep = "<body>";
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    deep += "x";
    for (int i = 0; i < 2000; ++i) deep += "</p>";  // out of order, never found within reach
    XmlParser doc;
    doc.SetDtd(&BuiltIn());
    core::TextScanner text;
    markuptest::SetUtf8(text, deep);
    doc.BeginParse(0);
    doc.Parse(text);
    uint32_t elements = 0;
    for (uint32_t h = 1; h < doc.NodeCount(); ++h) {
        const markup::XmlNode& node = doc.NodeAt(h);
        if (node.kind != markup::kElementNode) continue;
        ++elements;
        EXPECT_TRUE(node.closed);
    }
    EXPECT_EQ(elements, 100002u);
    EXPECT_EQ(doc.OpenElements().Size(), 0u);
    // The last error comes from the end of the input, where each div is closed without its
    // required end tag. body and html close after them, but that is a warning and leaves the error
    // in place.
    EXPECT_EQ(doc.Status().lastError, markup::kDtdCloseRequiredError);
}

TEST(HtmlDtdTest, OutOfOrderEndTagsInADeepDocumentStayCheap) {
    std::string deep = "<body>";
    // Opens 40000 elements below body. Each </b> then finds an i on top and is deferred, and the
    // </i> after it closes the pair, so the work stays near the top of the stack. The expectation
    // below checks the result; a search through the whole stack for each tag would show as a long
    // run.
    for (int i = 0; i < 20000; ++i) deep += "<b><i>";
    for (int i = 0; i < 20000; ++i) deep += "</b></i>";
    XmlParser doc;
    doc.SetDtd(&BuiltIn());
    core::TextScanner text;
    markuptest::SetUtf8(text, deep);
    doc.BeginParse(0);
    doc.Parse(text);
    EXPECT_EQ(doc.OpenElements().Size(), 0u);
}

}  // namespace
