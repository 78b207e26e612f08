#pragma once
// XslParser: the request language with which the package reader and the
// build engine select nodes, e.g. "/package/manifest/item",
// "item[@media-type!='']" or "//(xsl:include|xsl:import)/@href".
// A request compiles into a chain of steps kept in the parser's step list;
// evaluating the chain against a document (another one) yields node
// handles, sorted, each once. The parser is itself a document in template
// mode (1): a stylesheet parsed into it supplies the loop indices that "#"
// subscripts name.
//
// Syntax, blanks allowed between tokens:
//   step      "/" (the root; "//" searches descendants), "." self, ".." parent,
//             "*" any element, name, "@*" any attribute, "@" name,
//             "(" request ")" a group
//   separator "/" children of what the step yields, "//" descendants
//   subscript "[" n "]", "[" n ".." "]", "[" n ".." m "]", "[#last]",
//             "[#any]", "[#random]", "[#" loop-index "]" or "[" request "]"
//             (a predicate); "{" ... "}" inside the brackets wraps a
//             subscript: an index then counts modulo the candidates and
//             "n.." runs cyclically through all of them.
//   compare   step "=" 'literal' or step "!=" 'literal' (case-sensitive,
//             against the joined text below each node)
//   operators "and", "or", "|": the left side is everything read so far, the
//             right side the rest of the request, so all have the same
//             precedence and group to the right.
// Names compare ignoring ASCII case; "p:name" also needs the prefix p, a
// name without prefix matches whatever the prefix.
//
// Errors are recorded on the parser's status: 29, 41-45 while parsing, 53
// and 15 while evaluating.

#include <cstdint>

#include "core/Stack.h"
#include "core/String.h"
#include "markup/XmlParser.h"

namespace markup {

// Errors of the request language (29, the text carrying an error, is in
// MarkupErrors.h).
constexpr int32_t kRequestSyntaxError = 41;      // "...Syntax error in XSL request."
constexpr int32_t kRequestBracketError = 42;     // "...Parenthesis or brackets error while parsing XSL request."
constexpr int32_t kRequestIdentifierError = 43;  // "...Expected an identifier after # sign ..."
constexpr int32_t kRequestEndError = 44;         // "...Unexpected end of string while parsing XSL request."
constexpr int32_t kRequestLoopIndexError = 45;   // "...Using undefined loop index ..."
constexpr int32_t kRequestEvaluationError = 53;  // "...Unknown error while executing an XSL request."

// ParseRequest's answer for a request that failed to parse.
constexpr int32_t kRequestFailed = -2;

// How the following step searches from the nodes a step yields.
constexpr int32_t kDescendantAxis = 0;
constexpr int32_t kChildAxis = 1;
constexpr int32_t kNoAxis = 2;  // no following step

// Step kinds.
constexpr int32_t kParentStep = 1;
constexpr int32_t kSelfStep = 2;
constexpr int32_t kRootStep = 3;
constexpr int32_t kAnyElementStep = 4;
constexpr int32_t kUnionStep = 5;
constexpr int32_t kElementStep = 6;
constexpr int32_t kGroupStep = 7;  // parentheses, or a step carrying a second subscript
constexpr int32_t kAndStep = 8;
constexpr int32_t kOrStep = 9;
constexpr int32_t kEqualsStep = 10;
constexpr int32_t kNotEqualsStep = 11;
constexpr int32_t kAnyAttributeStep = 12;
constexpr int32_t kAttributeStep = 13;

// Subscripts.
constexpr int32_t kIndexSubscript = 0;
constexpr int32_t kRandomSubscript = 1;
constexpr int32_t kLoopIndexSubscript = 2;
constexpr int32_t kRangeSubscript = 3;
constexpr int32_t kFromSubscript = 4;
constexpr int32_t kLastSubscript = 6;
constexpr int32_t kAnySubscript = 7;
constexpr int32_t kPredicateSubscript = 8;
constexpr int32_t kNoSubscript = 9;

struct XslRequestStep {
    int32_t axis = kNoAxis;
    int32_t kind = kElementStep;
    int32_t subscript = kNoSubscript;
    // The name of an element or attribute test as written (prefix included);
    // the literal of a comparison.
    core::String text;
    int32_t firstOperand = -1;   // a group's content, an operator's left side, the compared step
    int32_t secondOperand = -1;  // an operator's right side
    int32_t next = -1;           // the following step of the chain
    uint32_t n = 0;
    uint32_t m = 0;
    int32_t predicate = -1;  // first step of the predicate request
    int32_t loopSlot = -1;   // entry of the loop-index list
    uint8_t braces = 0;      // the subscript was written in braces

    void Reset() { *this = XslRequestStep(); }
};

class XslParser : public XmlParser {
public:
    XslParser();

    // Empties the three lists, sets template mode and resets the document.
    void Reset();
    // As many position counters as steps, all 0.
    void ResetPositionCounters();

    // Compiles the text's range and appends its steps; answers the request's
    // first step, or kRequestFailed (the steps of the failed call are
    // removed again). Errors carry the request number and the text's source
    // name as arguments; a few malformed requests ("@/", "a!b", "a=b") fail
    // without a message. Loop indices are looked up from the template node
    // (kNoNode: none). An empty request, or one ending in "/", ends with an
    // element test of no name, which matches nothing.
    int32_t ParseRequest(int32_t requestNumber, const core::String& text, uint32_t templateNode = kNoNode);

    // Evaluates the chain from the context node into the result (sorted by
    // handle, duplicates removed). From outside, the loop step is -1 (the
    // first step stands for the request: its position counter serves
    // "#any") and the axis kChildAxis; the root never ends up in such a
    // top-level result. A first step of -1 or -2, or a document or result
    // with a recorded error, leave the result empty. False on an error.
    bool Evaluate(XmlParser& document, int32_t firstStep, uint32_t context, core::Stack<uint32_t>& result,
                  int32_t loopStep = -1, int32_t axis = kChildAxis);
    // Nodes one evaluation may visit or collect: operands and subscripts
    // are evaluated from every node they apply to, so nesting multiplies
    // the work. An evaluation past it fails with error 53. The default
    // leaves a request a few visits per node of a package of millions.
    void SetEvaluationLimit(uint64_t nodes) { evaluationLimit_ = nodes; }
    static constexpr uint64_t kDefaultEvaluationLimit = uint64_t(1) << 24;

    // The DTD element word of the nearest node from the template node up
    // (the root excluded) whose attribute "index" names the loop; -1 none.
    int32_t FindLoopIndex(uint32_t templateNode, const core::String& name);

    core::Stack<XslRequestStep>& Steps() { return steps_; }
    core::Stack<uint32_t>& LoopIndices() { return loopIndices_; }
    core::Stack<uint32_t>& PositionCounters() { return positionCounters_; }

private:
    friend class RequestReader;
    friend class RequestEvaluation;

    core::Stack<XslRequestStep> steps_{30};
    core::Stack<uint32_t> loopIndices_{30};
    core::Stack<uint32_t> positionCounters_{30};
    uint64_t evaluationLimit_ = kDefaultEvaluationLimit;
};

// Parses and evaluates the request from the context node with the child
// axis, then advances the request's position counter. Answers the last
// error code of the parser that did it (0 on success); the result is empty
// when the request did not parse.
int32_t SelectNodes(const core::String& request, XmlParser& document, uint32_t context,
                    core::Stack<uint32_t>& result);

}  // namespace markup
