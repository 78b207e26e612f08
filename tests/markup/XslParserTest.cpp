/*
 * Tests the path requests that select nodes of a parsed document: steps, predicates, operators,
 * groups and subscripts. Most tests run a table of requests through Select, which calls
 * SelectNodes from a context node and describes the result in one line. Where state has to last
 * between calls, a test keeps an XslParser: ParseRequest turns the text into linked steps and
 * returns the number of the first, and Evaluate runs them on a separate document. Errors of a
 * request are then found in the parser's Status, not in the document's.
 */
#include <gtest/gtest.h>

#include <string>

#include "ParseTesting.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "markup/XslParser.h"
#include "platform/Random.h"

namespace {

using markup::kNoNode;
using markup::SelectNodes;
using markup::XmlParser;
using markup::XslParser;
using markuptest::Utf8;

// The items differ in what they carry, and the predicate tests rely on it: b has no href, e has no
// media-type, and d has an empty one. Their order gives the positions 0 to 4 for the subscripts.
const char kPackage[] =
    "<package>"
    "<metadata><x-metadata><output content-type=\"text/x-book\"/></x-metadata></metadata>"
    "<manifest>"
    "<item id=\"a\" href=\"a.html\" media-type=\"text/x-oeb1-document\"/>"
    "<item id=\"b\" media-type=\"text/x-oeb1-document\"/>"
    "<item id=\"c\" href=\"c.css\" media-type=\"text/css\"/>"
    "<item id=\"d\" href=\"d.html\" media-type=\"\"/>"
    "<item id=\"e\" href=\"e.html\"/>"
    "</manifest>"
    "<spine><itemref idref=\"a\"/></spine>"
    "</package>";

// Holds includes with and without the prefix, one of them deeper in a div, where only a descending
// step reaches it. The text of p is split over its own text node and the one in b.
const char kStylesheet[] =
    "<xsl:stylesheet xmlns:xsl=\"urn:xsl\">"
    "<xsl:include href=\"one.xsl\"/>"
    "<include href=\"two.xsl\"/>"
    "<xsl:import href=\"three.xsl\"/>"
    "<div><xsl:include href=\"four.xsl\"/><p>text <b>here</b></p></div>"
    "</xsl:stylesheet>";

void Parse(XmlParser& doc, const char* text) {
    core::TextScanner scanner;
    markuptest::SetUtf8(scanner, text);
    doc.BeginParse(markup::kParseFull);
    doc.Parse(scanner);
}

// The first element of that name, in document order.
uint32_t Find(XmlParser& doc, const char16_t* name) {
    markup::NodeIterator it;
    for (uint32_t n = it.First(doc, 0, markup::kElementNode, true); n != kNoNode;
         n = it.Next(markup::kElementNode, true)) {
        // An element's text is its name without the prefix, so "for-each" finds xsl:for-each.
        if (doc.NodeAt(n).text.EqualsNoCase(name)) return n;
    }
    return kNoNode;
}

// One word a node: an element's id (or name), "@name=value", "'text'", and
// "-" for the true of an operator.
std::string Describe(XmlParser& doc, const core::Stack<uint32_t>& nodes) {
    std::string out;
    for (uint32_t i = 0; i < nodes.Count(); ++i) {
        const uint32_t n = nodes.Get(i);
        if (!out.empty()) out += " ";
        // Must come before NodeAt: kNoNode stands for no record, and looking it up would describe
        // a node that the request did not select.
        if (n == kNoNode) {
            out += "-";
            continue;
        }
        const markup::XmlNode& node = doc.NodeAt(n);
        core::String id;
        if (node.kind == markup::kAttributeNode) {
            out += "@" + Utf8(node.name) + "=" + Utf8(node.text);
        } else if (node.kind == markup::kTextNode) {
            out += "'" + Utf8(node.text) + "'";
        } else if (doc.GetAttributeValue(n, core::String(u"id"), id, false)) {
            out += Utf8(id);
        } else {
            out += Utf8(node.text);
        }
    }
    return out;
}

std::string Select(XmlParser& doc, const std::string& request, uint32_t context = 0) {
    core::Stack<uint32_t> result;
    const int32_t code = SelectNodes(core::String(request.c_str(), core::kCodePageUtf8), doc, context, result);
    // A non-fatal check, because the fatal ones of the test library cannot be used in a function
    // that returns a value.
    EXPECT_EQ(code, 0) << request;
    // Ordered by handle, each once.
    for (uint32_t i = 1; i < result.Count(); ++i) EXPECT_LT(result.Get(i - 1), result.Get(i)) << request;
    return Describe(doc, result);
}

struct Case {
    const char* context;  // element name, or null for the root
    const char* request;
    const char* expected;
};

void RunCases(XmlParser& doc, const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        std::u16string context;
        // Widening one char at a time is enough for the ASCII names in the tables.
        for (const char* p = c.context ? c.context : ""; *p; ++p) context += char16_t(*p);
        const uint32_t node = c.context ? Find(doc, context.c_str()) : 0;
        EXPECT_EQ(Select(doc, c.request, node), c.expected) << c.request;
    }
}

TEST(XslParserTest, StepsAndAxes) {
    XmlParser doc;
    Parse(doc, kPackage);
    // Handle 0, the root, is the context where no name is given. Five items lead to the same
    // parent, yet "item/.." yields manifest once. Blanks around a step are ignored. The empty
    // request, "/" and a path with a slash at its end are not errors: they return code 0 and
    // select nothing.
    const Case cases[] = {
        {nullptr, "/package/manifest/item", "a b c d e"},
        {"itemref", "/package/manifest/item", "a b c d e"},  // a root step ignores the context
        {"package", "manifest/item", "a b c d e"},
        {nullptr, "//item", "a b c d e"},
        {nullptr, "/package/metadata/x-metadata/output/@content-type", "@content-type=text/x-book"},
        {nullptr, "//output/@content-type", "@content-type=text/x-book"},
        {"package", "manifest//@id", "@id=a @id=b @id=c @id=d @id=e"},
        {nullptr, "//itemref/@*", "@idref=a"},
        {"package", "*", "metadata manifest spine"},
        {"package", " * / * ", "x-metadata a b c d e itemref"},
        {"manifest", "item/..", "manifest"},
        {"manifest", ".", "manifest"},
        {"manifest", "./item/@ID", "@id=a @id=b @id=c @id=d @id=e"},  // names ignore ASCII case
        {"package", "MANIFEST//item", "a b c d e"},
        // The root never ends a top-level result.
        {"package", "..", ""},
        {nullptr, "/", ""},
        {nullptr, "", ""},
        {"package", "manifest/", ""},
        {nullptr, "/package/nothing", ""},
    };
    RunCases(doc, cases, std::size(cases));
}

// An "and" or "or" at the top level answers with a truth value, shown as "-", and with nothing
// when false. The "|" operator gives nodes: both sides are merged, and a node found by both
// appears once.
TEST(XslParserTest, PredicatesComparisonsAndOperators) {
    XmlParser doc;
    Parse(doc, kPackage);
    // Grouping to the right, traced for "@href and @media-type='text/css' or @id='b'": it reads as
    // href and (css or b). Item c has an href and is css. Item b has the right id but no href and
    // is lost, and the parentheses in the later case bring it back.
    const Case cases[] = {
        // A missing attribute is no operand, so it is not "not empty" either.
        {"manifest", "item[@media-type!='']", "a b c"},
        {"manifest", "item[@media-type='']", "d"},
        {nullptr, "/package/manifest/item[@media-type='text/x-oeb1-document' and @href]", "a"},
        {"manifest", "item[@media-type=\"TEXT/CSS\"]", ""},  // literals compare case-sensitively
        {"manifest", "item[@href or @media-type='text/css']", "a c d e"},
        {"manifest", "item[@nothing or @media-type='text/css']", "c"},
        // One precedence, grouped to the right: x and (y or z), x or (y and z).
        {"manifest", "item[@href and @media-type='text/css' or @id='b']", "c"},
        {"manifest", "item[@id='e' or @href and @media-type='text/css']", "c e"},
        {"manifest", "item[(@href and @media-type='text/css') or @id='b']", "b c"},
        // A comparison inside a chain compares the step it follows.
        {"package", "manifest/item/@href='c.css'", "@href=c.css"},
        {"package", "manifest[item/@href='c.css']", "manifest"},
        {"manifest", "item[itemref]", ""},
        {nullptr, "//item[@id='a'] | //itemref", "a itemref"},
        {nullptr, "//item | /package/manifest/item[@href]", "a b c d e"},
        {nullptr, "//item[@id='a'] and //spine", "-"},
        {nullptr, "//nothing or //spine", "-"},
        {nullptr, "//nothing and //spine", ""},
    };
    RunCases(doc, cases, std::size(cases));
}

TEST(XslParserTest, PrefixedNamesAndGroups) {
    XmlParser doc;
    Parse(doc, kStylesheet);
    // A prefix in the request must match the element's, while a bare name takes elements with any
    // prefix: //include finds one.xsl, two.xsl and four.xsl, //xsl:include only the first and the
    // last. Comparing an element uses the text of its whole subtree, so p equals "text here" and
    // differs from "text", its own first piece.
    const Case cases[] = {
        {nullptr, "//(xsl:include|xsl:import)/@href", "@href=one.xsl @href=three.xsl @href=four.xsl"},
        {nullptr, "//xsl:include/@href", "@href=one.xsl @href=four.xsl"},
        {nullptr, "//include/@href", "@href=one.xsl @href=two.xsl @href=four.xsl"},
        {nullptr, "//XSL:Include/@href", "@href=one.xsl @href=four.xsl"},
        {nullptr, "//zel:include", ""},
        {nullptr, "/stylesheet/*[#last]/p[b='here']/b", "b"},
        {nullptr, "//p[.='text here']", "p"},
        {nullptr, "//p[b='here' and .!='text']", "p"},
    };
    RunCases(doc, cases, std::size(cases));
}

TEST(XslParserTest, Subscripts) {
    XmlParser doc;
    Parse(doc, kPackage);
    // Positions start at 0. In braces a number wraps around the count: of five items, {5} gives a
    // and {7} gives c, since 7 - 5 = 2, while a plain 5 is past the end and selects nothing.
    // Ranges include both ends. An open range past the end is empty, but in braces it gives the
    // whole list. For "[@href][1]" the first brackets keep a, c, d and e, and position 1 of those
    // is c.
    const Case cases[] = {
        {"manifest", "item[0]", "a"},
        {"manifest", "item[ 4 ]", "e"},
        {"manifest", "item[5]", ""},
        {"manifest", "item[{5}]", "a"},
        {"manifest", "item[{7}]", "c"},
        {"manifest", "item[1..3]", "b c d"},
        {"manifest", "item[3..]", "d e"},
        {"manifest", "item[7..]", ""},
        {"manifest", "item[{7..}]", "a b c d e"},
        {"manifest", "item[#last]", "e"},
        {"manifest", "item[#LAST]", "e"},
        {"manifest", "item[#any]", "a"},  // a fresh request's position counter is 0
        {"manifest", "item[{@href}]", "a c d e"},
        // A second subscript picks from what the first kept.
        {"manifest", "item[@href][1]", "c"},
        {"manifest", "item[@href][#last]", "e"},
        {"manifest", "(item[@href])[#last]", "e"},
        {"manifest", "item[@href][1..2]/@id", "@id=c @id=d"},
        // Subscripts count per context node.
        {nullptr, "/package/*/*[0]", "x-metadata a itemref"},
        {nullptr, "/package/*/*[#last]", "x-metadata e itemref"},
    };
    RunCases(doc, cases, std::size(cases));

    // The random subscript draws from the 15-bit generator.
    platform::Srand(77);
    // Seeding twice with the same value shows the test the draw that the request is going to get.
    // The position is the draw modulo the five items, which gives a letter from a to e. This holds
    // as long as the request draws nothing before it.
    const int draw = platform::Rand();
    platform::Srand(77);
    const char16_t expected = char16_t(u'a' + draw % 5);
    EXPECT_EQ(Select(doc, "item[#random]", Find(doc, u"manifest")), std::string(1, char(expected)));
}

TEST(XslParserTest, OperatorsEvaluateTheirRightSideOnlyWhenNeeded) {
    XmlParser doc;
    Parse(doc, kPackage);
    const uint32_t manifest = Find(doc, u"manifest");
    // ".." gives each item one candidate, so a random subscript there draws.
    struct Draws {
        const char* request;
        int draws;
    };
    // The right side draws once for each of the five items when it is evaluated. A true left side
    // settles "or" and a false one settles "and", so those requests draw nothing; the other two
    // draw five times.
    for (const Draws& c : {Draws{"item[@id or ..[#random]]", 0}, Draws{"item[@nothing or ..[#random]]", 5},
                           Draws{"item[@nothing and ..[#random]]", 0}, Draws{"item[@id and ..[#random]]", 5}}) {
        platform::Srand(5);
        Select(doc, c.request, manifest);
        // The next draw tells how far the request moved the generator. It has to equal the draw
        // that follows c.draws draws from the same seed.
        const int next = platform::Rand();
        platform::Srand(5);
        for (int i = 0; i < c.draws; ++i) platform::Rand();
        EXPECT_EQ(next, platform::Rand()) << c.request;
    }
}

TEST(XslParserTest, LoopIndicesComeFromTheTemplate) {
    XslParser parser;
    core::TextScanner text;
    markuptest::SetUtf8(text, "<xsl:for-each index=\"i\"><xsl:value-of/></xsl:for-each>");
    parser.BeginParse(markup::kParseTemplate);
    parser.Parse(text);
    const uint32_t loop = Find(parser, u"for-each");
    const uint32_t inner = Find(parser, u"value-of");
    ASSERT_NE(inner, kNoNode);
    // The field dtdElement ties the loop element to slot 3 of the loop indices, and the slot holds
    // the loop's current position, here 2.
    parser.NodeAt(loop).dtdElement = 3;
    parser.LoopIndices().At(3) = 2;
    // The search starts at a node inside the loop, compares the index name without regard to case,
    // and returns the slot, not the position stored there. A name that no enclosing loop has gives
    // -1.
    EXPECT_EQ(parser.FindLoopIndex(inner, core::String(u"I")), 3);
    EXPECT_EQ(parser.FindLoopIndex(inner, core::String(u"j")), -1);

    XmlParser doc;
    Parse(doc, kPackage);
    // The template node goes in with the request because "#i" is looked up among the loops around
    // it during parsing. Evaluation then reads slot 3, finds 2 and picks the third item, c.
    const int32_t first = parser.ParseRequest(7, core::String(u"item[#i]"), inner);
    ASSERT_GE(first, 0);
    core::Stack<uint32_t> result;
    ASSERT_TRUE(parser.Evaluate(doc, first, Find(doc, u"manifest"), result));
    EXPECT_EQ(Describe(doc, result), "c");

    // "#any" reads the position counter of the request.
    const int32_t any = parser.ParseRequest(8, core::String(u"item[{#any}]"), inner);
    parser.ResetPositionCounters();
    // The counter belongs to a request and is addressed by the number of its first step. In braces
    // 6 wraps around the five items to 1, which is b.
    parser.PositionCounters().At(uint32_t(any)) = 6;
    ASSERT_TRUE(parser.Evaluate(doc, any, Find(doc, u"manifest"), result));
    EXPECT_EQ(Describe(doc, result), "b");

    // An index name without a loop already fails in ParseRequest, so there is nothing to evaluate.
    EXPECT_EQ(parser.ParseRequest(9, core::String(u"item[#j]"), inner), markup::kRequestFailed);
    EXPECT_EQ(parser.Status().lastError, markup::kRequestLoopIndexError);
}

TEST(XslParserTest, SyntaxErrorsAreReportedAndLeaveNoSteps) {
    struct ErrorCase {
        const char* request;
        int32_t code;
    };
    // The code depends on where the parser stops. A predicate such as "[@x" that lacks its bracket
    // gives the bracket error, while a subscript such as "[2" or "[#last" that runs out of text
    // gives the end error. Closing a brace with a square bracket, or the reverse, is a bracket
    // error too. A single dot, as in "2.5", makes no range.
    const ErrorCase cases[] = {
        {"(item", markup::kRequestBracketError},
        {"item[@x", markup::kRequestBracketError},
        {"item[{2]", markup::kRequestBracketError},
        {"item[2}", markup::kRequestBracketError},
        {"item[{@x]", markup::kRequestBracketError},
        {"item[#]", markup::kRequestIdentifierError},
        {"item[#9]", markup::kRequestIdentifierError},
        {"item[", markup::kRequestEndError},
        {"item[2", markup::kRequestEndError},
        {"item[#last", markup::kRequestEndError},
        {"item[2.5]", markup::kRequestSyntaxError},
        {"@", markup::kRequestSyntaxError},
        {"a/[0]", markup::kRequestSyntaxError},
        {"a b", markup::kRequestSyntaxError},
        {"a='open", markup::kRequestSyntaxError},
        {"a | ?", markup::kRequestSyntaxError},
        {"item[#loop]", markup::kRequestLoopIndexError},
        // Failures without a message.
        {"@/x", 0},
        {"@.", 0},
        {"a!b", 0},
        {"a=b", 0},
    };
    XmlParser doc;
    Parse(doc, kPackage);
    XslParser parser;
    const int32_t kept = parser.ParseRequest(0, core::String(u"//item"), kNoNode);
    ASSERT_GE(kept, 0);
    // Counted after a good request, so the loop can show that a failing one removes the steps it
    // added and leaves those of request 0.
    const uint32_t steps = parser.Steps().Count();
    for (const ErrorCase& c : cases) {
        // The code of the case before must go first, above all for the cases that fail without
        // setting any code.
        parser.Status().lastError = 0;
        EXPECT_EQ(parser.ParseRequest(1, core::String(c.request, core::kCodePageUtf8), kNoNode),
                  markup::kRequestFailed)
            << c.request;
        EXPECT_EQ(parser.Status().lastError, c.code) << c.request;
        EXPECT_EQ(parser.Steps().Count(), steps) << c.request;

        core::Stack<uint32_t> result;
        // An entry put in beforehand shows that a failing call empties the result.
        result.Append(1);
        // For the cases with code 0 the return value looks like that of a request that matched
        // nothing; only ParseRequest tells the two apart.
        EXPECT_EQ(SelectNodes(core::String(c.request, core::kCodePageUtf8), doc, 0, result), c.code) << c.request;
        EXPECT_EQ(result.Count(), 0u) << c.request;
    }
    // The parser goes on working with what it kept.
    core::Stack<uint32_t> result;
    EXPECT_TRUE(parser.Evaluate(doc, kept, 0, result));
    EXPECT_EQ(result.Count(), 5u);
}

TEST(XslParserTest, ATextCarryingAnErrorIsNotParsed) {
    XslParser parser;
    core::String request(u"//item");
    // The text itself is a valid request, so its recorded error is the only reason for the
    // refusal.
    request.Status().lastError = 3;  // as a failed allocation leaves it
    EXPECT_EQ(parser.ParseRequest(0, request, kNoNode), markup::kRequestFailed);
    EXPECT_EQ(parser.Status().lastError, markup::kTextHasErrorsError);
    EXPECT_EQ(parser.Steps().Count(), 0u);
}

TEST(XslParserTest, EvaluationGuards) {
    XmlParser doc;
    Parse(doc, kPackage);
    XslParser parser;
    core::Stack<uint32_t> result;
    result.Append(4);
    // No request: nothing, and no error.
    EXPECT_TRUE(parser.Evaluate(doc, -1, 0, result));
    EXPECT_EQ(result.Count(), 0u);

    // A step of unknown kind: error 53.
    const int32_t first = parser.ParseRequest(0, core::String(u"//item"), kNoNode);
    // Steps are linked by their next numbers, and this changes the second step of the request.
    // Parsing is over by then, so the bad kind is first met during evaluation.
    parser.Steps().At(uint32_t(parser.Steps().At(uint32_t(first)).next)).kind = 99;
    EXPECT_FALSE(parser.Evaluate(doc, first, 0, result));
    EXPECT_EQ(parser.Status().lastError, markup::kRequestEvaluationError);
    EXPECT_EQ(result.Count(), 0u);

    // A document that recorded an error is not queried.
    doc.Status().lastError = markup::kNodeMissingError;
    // Select also expects code 0, so the refusal is silent: an empty result and no error from the
    // request.
    EXPECT_EQ(Select(doc, "//item"), "");

    // Nesting beyond any real request is refused, not followed down.
    std::string deep(5000, '(');
    // The brackets are balanced, so the depth of 5000 alone makes the request fail.
    deep += "item" + std::string(5000, ')');
    XslParser deepParser;
    EXPECT_EQ(deepParser.ParseRequest(0, core::String(deep.c_str(), core::kCodePageUtf8), kNoNode),
              markup::kRequestFailed);
    EXPECT_EQ(deepParser.Status().lastError, markup::kRequestSyntaxError);

    // Each level of predicates runs from every node the level above yields:
    // the work multiplies, and past the limit the evaluation fails.
    doc.Status().lastError = 0;
    XslParser nested;
    const int32_t request = nested.ParseRequest(0, core::String(u"//*[//*[//*[@href]]]"), kNoNode);
    ASSERT_GE(request, 0);
    // Run with the default limit first, to show that the request is valid and to get the count for
    // the last check. The document has twelve elements, and a predicate that begins with "//"
    // searches from the root again, so it holds for whichever element is tested.
    ASSERT_TRUE(nested.Evaluate(doc, request, 0, result));
    const uint32_t all = result.Count();
    EXPECT_GT(all, 10u);
    nested.SetEvaluationLimit(2000);
    EXPECT_FALSE(nested.Evaluate(doc, request, 0, result));
    EXPECT_EQ(nested.Status().lastError, markup::kRequestEvaluationError);
    EXPECT_EQ(result.Count(), 0u);
    // Reaching the limit does not spoil the parsed request. With the error cleared and the default
    // limit back, the same steps give the same number of nodes.
    nested.Status().Clear();
    nested.SetEvaluationLimit(XslParser::kDefaultEvaluationLimit);
    ASSERT_TRUE(nested.Evaluate(doc, request, 0, result));
    EXPECT_EQ(result.Count(), all);
}

}  // namespace
