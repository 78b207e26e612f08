/*
 * Compiles request texts into steps kept in the parser and evaluates them over the nodes of a
 * document. RequestReader appends steps to steps_ and ties them together by index, as a chain
 * through next and as operands or predicates. RequestEvaluation walks a chain with a set of nodes:
 * for each node Candidates finds what the step yields, Pick applies the subscript, and the merged
 * set feeds the next step. Both recurse for groups, predicates and operators. Step indices, loop
 * indices and position counters belong to one parser, so a request must be evaluated by the parser
 * that compiled it.
 */
#include "markup/XslParser.h"

#include "markup/NameCompare.h"
#include "platform/Random.h"

namespace markup {
namespace {

// Nesting of groups, predicates and operators a request may have; requests
// are short, and a bound keeps parsing and evaluation off the stack's edge.
constexpr int32_t kMaxNesting = 200;

bool IsBlank(char16_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsAsciiLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool IsQuote(char16_t c) { return c == '"' || c == '\''; }
// The name rules of the text scanner.
bool IsNameStart(char16_t c) { return IsAsciiLetter(c) || c == '_' || c == ':'; }
// Since a dot or hyphen may continue a name, "a-1.b" is one name, and dots directly after a name
// belong to it instead of being read as a self or parent step.
bool IsNameChar(char16_t c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == ':'; }

// String lengths are in bytes, hence the doubling here and the halving wherever Length is read as
// a count of units.
core::String Utf16Text(const char16_t* units, int32_t count) {
    core::String s;
    s.SetBytesInCodePage(core::kCodePageUtf16, count * 2, units);
    return s;
}

}  // namespace

// Compiles one request text (as UTF-16 units) into steps of the parser.
class RequestReader {
public:
    // Only the pointer to the units is kept, so their String must outlive the reader. The request
    // number and name slot serve error reports; the template node is where the search for loop
    // index names starts.
    RequestReader(XslParser& parser, const char16_t* units, int32_t requestNumber, int32_t nameSlot,
                  uint32_t templateNode)
        : parser_(parser),
          units_(units),
          requestNumber_(requestNumber),
          nameSlot_(nameSlot),
          templateNode_(templateNode) {}

    // The first step of the request in [begin, end), or kRequestFailed.
    int32_t Request(int32_t begin, int32_t end, int32_t depth);
    bool Failed() const { return failed_; }

private:
    // Records the failure (code 0: without a message).
    int32_t Fail(int32_t code) {
        // Only the first failure is reported, so an outer level that fails as a consequence adds
        // no second message. The helpers that return nothing signal failure through failed_ alone,
        // and their callers have to test it before going on.
        if (!failed_ && code != 0) core::ReportError(code, parser_.Status(), requestNumber_, nameSlot_);
        failed_ = true;
        return kRequestFailed;
    }
    // The index returned here is how other steps refer to this one. A failed allocation shows only
    // in the stack's status, so that is checked after each append.
    int32_t Append(const XslRequestStep& step) {
        const uint32_t index = parser_.steps_.Append(step);
        if (parser_.steps_.Status().lastError != 0) return Fail(core::kStorageAllocationError);
        return int32_t(index);
    }
    void SkipBlanks(int32_t& pos, int32_t end) const {
        while (pos < end && IsBlank(units_[pos])) ++pos;
    }
    // The name at pos (after blanks), its length; pos moves past it.
    int32_t ReadName(int32_t& pos, int32_t end, int32_t& start) const {
        // A length of 0 means that no name starts here. pos then rests on the offending character
        // or at the end, which lets Subscript choose between two errors.
        SkipBlanks(pos, end);
        start = pos;
        if (pos < end && IsNameStart(units_[pos])) {
            while (pos < end && IsNameChar(units_[pos])) ++pos;
        }
        return pos - start;
    }
    uint32_t ReadNumber(int32_t& pos, int32_t end) const {
        uint64_t value = 0;
        while (pos < end && IsDigit(units_[pos])) {
            value = value * 10 + uint64_t(units_[pos++] - '0');
            // Large numbers stick at the maximum: 4294967296 becomes 4294967295. Clamping after
            // each digit also keeps the 64-bit product of the next round from overflowing.
            if (value > UINT32_MAX) value = UINT32_MAX;
        }
        return uint32_t(value);
    }
    // The word must be given in lower case, as only the request's letters are folded. "order"
    // fails against "or" when its "d" meets the terminating zero, and "o" fails at the final test;
    // an empty name matches no word used here.
    bool NameIs(int32_t start, int32_t length, const char16_t* word) const {
        for (int32_t i = 0; i < length; ++i) {
            char16_t c = units_[start + i];
            if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
            if (word[i] != c) return false;
        }
        return word[length] == 0;
    }
    // The close character that ends the nesting begun before pos, quoted
    // texts stepped over whole; -1 when there is none.
    int32_t FindClose(int32_t pos, int32_t end, char16_t open, char16_t close) const {
        // The depth starts at 1 because the opening character is already behind pos. In "a[b]]"
        // the inner bracket raises it to 2, the first "]" lowers it to 1 and the second is
        // returned. Only the given pair is counted; other kinds of brackets are passed over.
        int32_t depth = 1;
        while (pos < end) {
            const char16_t c = units_[pos];
            if (IsQuote(c)) {
                ++pos;
                while (pos < end && units_[pos] != c) ++pos;
                if (pos >= end) return -1;
            } else if (c == close) {
                if (--depth == 0) return pos;
            } else if (c == open) {
                ++depth;
            }
            ++pos;
        }
        return -1;
    }
    // The name at pos into the step as a step of the kind; a syntax error
    // when there is none.
    void NamedStep(XslRequestStep& step, int32_t& pos, int32_t end, int32_t kind) {
        int32_t start = 0;
        const int32_t length = ReadName(pos, end, start);
        if (length == 0) {
            Fail(kRequestSyntaxError);
            return;
        }
        step.kind = kind;
        step.text = Utf16Text(units_ + start, length);
    }
    // The node test at pos into the step.
    void NodeTest(XslRequestStep& step, int32_t& pos, int32_t end, int32_t depth);
    // The subscript whose "[" is at pos into the step.
    void Subscript(XslRequestStep& step, int32_t& pos, int32_t end, int32_t depth);
    // The closing "}" (in braces) and "]" of a subscript.
    void CloseSubscript(const XslRequestStep& step, int32_t& pos, int32_t end);

    XslParser& parser_;
    // Nested requests are ranges of this same array, so positions are absolute. Reads are bounded
    // by the end passed along, not by a terminator.
    const char16_t* units_;
    int32_t requestNumber_;
    int32_t nameSlot_;
    uint32_t templateNode_;
    // Once set it stays set, so a reader is good for a single request text.
    bool failed_ = false;
};

// Reads one step per round of the outer loop, while the inner loop decides what follows it. A
// separator ends the step, a comparison or further subscript wraps it as an operand, and an
// operator ends the whole chain and recurses for its right side. The nesting test bounds that
// recursion.
int32_t RequestReader::Request(int32_t begin, int32_t end, int32_t depth) {
    if (depth > kMaxNesting) return Fail(kRequestSyntaxError);
    int32_t chainFirst = -1;
    int32_t chainLast = -1;
    // A negative index is ignored, so the result of Append can be passed straight in and failed_
    // tested afterwards. Operands are appended without being linked; they are reached through the
    // step that wraps them.
    const auto link = [&](int32_t index) {
        if (index < 0) return;
        if (chainLast >= 0) {
            parser_.steps_.At(uint32_t(chainLast)).next = index;
        } else {
            chainFirst = index;
        }
        chainLast = index;
    };
    XslRequestStep step;
    int32_t pos = begin;
    for (;;) {
        SkipBlanks(pos, end);
        if (pos >= end) {
            // What was being read when the text ended is stored as it is.
            link(Append(step));
            return failed_ ? kRequestFailed : chainFirst;
        }
        // A slash where a step should begin stands for the document's root. The axis goes into the
        // step before the one it governs: "/a//b" gives the root with the child axis, then a with
        // the descendant axis, then b.
        if (units_[pos] == '/') {
            step.kind = kRootStep;
            const bool twice = pos + 1 < end && units_[pos + 1] == '/';
            step.axis = twice ? kDescendantAxis : kChildAxis;
            pos += twice ? 2 : 1;
            link(Append(step));
            step.Reset();
            if (failed_) return kRequestFailed;
            continue;
        }
        NodeTest(step, pos, end, depth);
        if (failed_) return kRequestFailed;
        SkipBlanks(pos, end);
        // The first subscript is stored in the step itself. A step has room for one, so the loop
        // below wraps it in a group for each further one.
        if (pos < end && units_[pos] == '[') Subscript(step, pos, end, depth);
        if (failed_) return kRequestFailed;

        // What may follow a step: a separator, a comparison, a further
        // subscript, an operator or the end.
        for (;;) {
            SkipBlanks(pos, end);
            if (pos >= end) {
                link(Append(step));
                return failed_ ? kRequestFailed : chainFirst;
            }
            const char16_t c = units_[pos];
            if (c == '/') {
                const bool twice = pos + 1 < end && units_[pos + 1] == '/';
                step.axis = twice ? kDescendantAxis : kChildAxis;
                pos += twice ? 2 : 1;
                link(Append(step));
                step.Reset();
                if (failed_) return kRequestFailed;
                break;
            }
            if (c == '=' || c == '!') {
                const int32_t kind = c == '=' ? kEqualsStep : kNotEqualsStep;
                if (c == '!') {
                    // An incomplete "!=" or a right side that is not quoted fails without a
                    // message; a literal whose closing quote is missing is reported as a syntax
                    // error.
                    if (pos + 1 >= end || units_[pos + 1] != '=') return Fail(0);
                    ++pos;
                }
                ++pos;
                SkipBlanks(pos, end);
                if (pos >= end || !IsQuote(units_[pos])) return Fail(0);
                // The literal ends at the same quote character that opened it, so it may contain
                // the other one. There is no escape for its own.
                const char16_t quote = units_[pos];
                const int32_t start = ++pos;
                while (pos < end && units_[pos] != quote) ++pos;
                if (pos >= end) return Fail(kRequestSyntaxError);
                // The compared step takes the place of its operand in the chain.
                const int32_t operand = Append(step);
                if (failed_) return kRequestFailed;
                step.Reset();
                step.kind = kind;
                // In a/b='x' the chain is a followed by the comparison, and b stands alone as its
                // operand. The comparison is thus evaluated once from each a that was found.
                step.firstOperand = operand;
                step.text = Utf16Text(units_ + start, pos - start);
                ++pos;
                continue;
            }
            if (c == '[') {
                const int32_t operand = Append(step);
                if (failed_) return kRequestFailed;
                step.Reset();
                step.kind = kGroupStep;
                // For a[1..3][0] the operand keeps positions 1 to 3 and the group then takes
                // position 0 of those, which is the a at position 1.
                step.firstOperand = operand;
                Subscript(step, pos, end, depth);
                if (failed_) return kRequestFailed;
                continue;
            }
            int32_t kind = 0;
            int32_t after = pos + 1;
            if (c == '|') {
                kind = kUnionStep;
            } else {
                // Operator words are looked for only after a complete step, so elements named
                // "and" or "or" can still be requested where a step begins.
                int32_t start = 0;
                int32_t word = pos;
                const int32_t length = ReadName(word, end, start);
                if (NameIs(start, length, u"and")) kind = kAndStep;
                if (NameIs(start, length, u"or")) kind = kOrStep;
                after = word;
            }
            if (kind == 0) return Fail(kRequestSyntaxError);
            link(Append(step));
            if (failed_) return kRequestFailed;
            // The right side takes all the remaining text, so operators have no precedence and
            // group to the right: "a and b or c" means a and (b or c).
            const int32_t right = Request(after, end, depth + 1);
            if (failed_) return kRequestFailed;
            XslRequestStep joined;
            joined.kind = kind;
            // The left operand is the chain read so far, not just its last step, so "x/a | b"
            // joins x/a with b and starts both from the same context. The joined step becomes the
            // start of the chain that is returned.
            joined.firstOperand = chainFirst;
            joined.secondOperand = right;
            const int32_t index = Append(joined);
            return failed_ ? kRequestFailed : index;
        }
    }
}

// Expects pos on a character that is not blank and before end, and moves it past the test. The
// axis is left alone, since the separator that follows sets it.
void RequestReader::NodeTest(XslRequestStep& step, int32_t& pos, int32_t end, int32_t depth) {
    const char16_t c = units_[pos];
    if (c == '@') {
        ++pos;
        SkipBlanks(pos, end);
        if (pos < end && units_[pos] == '*') {
            step.kind = kAnyAttributeStep;
            ++pos;
            return;
        }
        // These four characters fail without a message, while anything else that cannot start a
        // name is reported by NamedStep.
        if (pos < end && (units_[pos] == '@' || units_[pos] == '.' || units_[pos] == '/' || units_[pos] == '(')) {
            Fail(0);
            return;
        }
        NamedStep(step, pos, end, kAttributeStep);
        return;
    }
    if (c == '*') {
        step.kind = kAnyElementStep;
        ++pos;
        return;
    }
    if (c == '.') {
        const bool twice = pos + 1 < end && units_[pos + 1] == '.';
        step.kind = twice ? kParentStep : kSelfStep;
        pos += twice ? 2 : 1;
        return;
    }
    if (c == '(') {
        const int32_t close = FindClose(pos + 1, end, '(', ')');
        if (close < 0) {
            Fail(kRequestBracketError);
            return;
        }
        // The content is read as a request of its own that ends before the bracket. A subscript
        // after the group applies to its whole result: "(a|b)[0]" picks from both names, "a|b[0]"
        // only from b.
        const int32_t content = Request(pos + 1, close, depth + 1);
        if (failed_) return;
        step.kind = kGroupStep;
        step.firstOperand = content;
        pos = close + 1;
        return;
    }
    NamedStep(step, pos, end, kElementStep);
}

// Takes three forms: "#" with a word, a position or range of positions, or a predicate. It must be
// entered with pos on the "[" and leaves it behind the "]" on success.
void RequestReader::Subscript(XslRequestStep& step, int32_t& pos, int32_t end, int32_t depth) {
    ++pos;  // "["
    SkipBlanks(pos, end);
    if (pos >= end) {
        Fail(kRequestEndError);
        return;
    }
    if (units_[pos] == '{') {
        // Braces inside the brackets make Pick wrap positions past the last candidate around to
        // the first ones.
        step.braces = 1;
        ++pos;
        SkipBlanks(pos, end);
        if (pos >= end) {
            Fail(kRequestEndError);
            return;
        }
    }
    const char16_t c = units_[pos];
    if (c == '#') {
        ++pos;
        int32_t start = 0;
        const int32_t length = ReadName(pos, end, start);
        if (length == 0) {
            Fail(pos >= end ? kRequestEndError : kRequestIdentifierError);
            return;
        }
        if (NameIs(start, length, u"last")) {
            step.subscript = kLastSubscript;
        } else if (NameIs(start, length, u"any")) {
            step.subscript = kAnySubscript;
        } else if (NameIs(start, length, u"random")) {
            step.subscript = kRandomSubscript;
        } else {
            // The name is resolved to a slot while compiling, and the slot's value is read at each
            // evaluation. Without a template node, as in SelectNodes, no loop name is found and
            // only the three words above are accepted.
            const int32_t slot = parser_.FindLoopIndex(templateNode_, Utf16Text(units_ + start, length));
            if (slot < 0) {
                Fail(kRequestLoopIndexError);
                return;
            }
            step.subscript = kLoopIndexSubscript;
            step.loopSlot = slot;
        }
        CloseSubscript(step, pos, end);
        return;
    }
    if (IsDigit(c)) {
        // Positions count from 0. "[2]" picks one node, "[2..4]" the positions 2, 3 and 4, and
        // "[2..]" everything from position 2 on; a single dot is a syntax error.
        step.n = ReadNumber(pos, end);
        step.subscript = kIndexSubscript;
        SkipBlanks(pos, end);
        if (pos < end && units_[pos] == '.') {
            if (pos + 1 >= end || units_[pos + 1] != '.') {
                Fail(kRequestSyntaxError);
                return;
            }
            pos += 2;
            SkipBlanks(pos, end);
            if (pos < end && IsDigit(units_[pos])) {
                step.m = ReadNumber(pos, end);
                step.subscript = kRangeSubscript;
            } else {
                step.subscript = kFromSubscript;
            }
        }
        CloseSubscript(step, pos, end);
        return;
    }
    // A predicate: the request up to the matching bracket or brace.
    const int32_t close = step.braces ? FindClose(pos, end, '{', '}') : FindClose(pos, end, '[', ']');
    if (close < 0) {
        Fail(kRequestBracketError);
        return;
    }
    const int32_t predicate = Request(pos, close, depth + 1);
    if (failed_) return;
    step.subscript = kPredicateSubscript;
    step.predicate = predicate;
    pos = close + 1;
    if (step.braces) {
        SkipBlanks(pos, end);
        if (pos >= end) {
            Fail(kRequestEndError);
            return;
        }
        if (units_[pos] != ']') {
            Fail(kRequestBracketError);
            return;
        }
        ++pos;
    }
}

void RequestReader::CloseSubscript(const XslRequestStep& step, int32_t& pos, int32_t end) {
    // With braces both entries are needed in this order; without them the loop stops after the
    // first. Blanks may stand before either one.
    const char16_t closers[2] = {step.braces ? u'}' : u']', u']'};
    for (int32_t i = 0; i < (step.braces ? 2 : 1); ++i) {
        SkipBlanks(pos, end);
        if (pos >= end) {
            Fail(kRequestEndError);
            return;
        }
        if (units_[pos] != closers[i]) {
            Fail(kRequestBracketError);
            return;
        }
        ++pos;
    }
}

// Evaluates chains of one parser against one document.
class RequestEvaluation {
public:
    RequestEvaluation(XslParser& parser, XmlParser& document) : parser_(parser), document_(document) {}

    // The chain's nodes from the context into the result, sorted, each once.
    bool Chain(int32_t first, uint32_t context, core::Stack<uint32_t>& result, int32_t loopStep, int32_t axis,
               int32_t depth);

private:
    bool Fail() {
        core::ReportError(kRequestEvaluationError, parser_.Status());
        return false;
    }
    // Counts nodes visited or collected against the parser's limit.
    bool Spend(uint64_t nodes) {
        // The sum runs through nested chains too, so the limit holds for the evaluation as a
        // whole. A total equal to the limit still passes.
        work_ += nodes;
        return work_ <= parser_.evaluationLimit_ || Fail();
    }
    bool Grow(core::Stack<uint32_t>& list, uint32_t node) {
        // The node is charged before it is appended, so no list grows beyond the limit.
        if (!Spend(1)) return false;
        list.Append(node);
        if (list.Status().lastError == 0) return true;
        core::ReportError(core::kStorageAllocationError, parser_.Status());
        return false;
    }
    // What one step yields from one node, before its subscript.
    bool Candidates(const XslRequestStep& step, uint32_t node, int32_t axis, int32_t loopStep, int32_t depth,
                    core::Stack<uint32_t>& out);
    // The candidates that the step's subscript keeps, appended to out.
    bool Pick(const XslRequestStep& step, core::Stack<uint32_t>& candidates, int32_t loopStep, int32_t depth,
              core::Stack<uint32_t>& out);
    bool PickIndex(const XslRequestStep& step, uint32_t n, core::Stack<uint32_t>& candidates,
                   core::Stack<uint32_t>& out);
    bool NameMatches(const XslRequestStep& step, const XmlNode& node) const;
    // Whether the node's text equals the literal; false past the limit.
    bool TextEquals(uint32_t node, const core::String& literal, bool& equal);

    XslParser& parser_;
    XmlParser& document_;
    uint64_t work_ = 0;
};

// Two sets swap roles at each step: one holds the nodes reached so far, the other collects what
// the step makes of them. Nested calls come from Candidates and Pick with a single node as
// context.
bool RequestEvaluation::Chain(int32_t first, uint32_t context, core::Stack<uint32_t>& result, int32_t loopStep,
                              int32_t axis, int32_t depth) {
    result.Reset();
    if (depth > kMaxNesting) return Fail();
    core::Stack<uint32_t> sets[2];
    int32_t current = 0;
    // Without a context node the first set is empty, and only a root step can bring nodes in.
    if (context != kNoNode && !Grow(sets[current], context)) return false;
    const uint32_t stepCount = parser_.steps_.Count();
    uint32_t walked = 0;
    for (int32_t index = first; index != -1;) {
        // A chain visits each step at most once.
        if (index < 0 || uint32_t(index) >= stepCount || ++walked > stepCount) return Fail();
        const XslRequestStep& step = parser_.steps_.Get(uint32_t(index));
        core::Stack<uint32_t>& next = sets[1 - current];
        next.Reset();
        // The root step ignores the current set and starts again from node 0, even if that set is
        // empty.
        if (step.kind == kRootStep) {
            if (!Grow(next, 0)) return false;
        } else {
            core::Stack<uint32_t> candidates;
            for (uint32_t i = 0; i < sets[current].Count(); ++i) {
                const uint32_t node = sets[current].Get(i);
                // The "true" of an operator is no node to go on from.
                if (!document_.IsValidHandle(node)) continue;
                if (!Candidates(step, node, axis, loopStep, depth, candidates)) return false;
                // The subscript is applied for each context node separately and its picks
                // accumulate in next. With three parents that each have some a, a[0] yields three
                // nodes, not one.
                if (!Pick(step, candidates, loopStep, depth, next)) return false;
            }
        }
        // Each node once, so that chains of descendant steps stay linear.
        next.SortUnique();
        // The separator after this step decides how the next one searches; the axis parameter
        // serves the first step of the chain.
        axis = step.axis;
        current = 1 - current;
        index = step.next;
    }
    result = sets[current];
    if (result.Status().lastError != 0) {
        core::ReportError(core::kStorageAllocationError, parser_.Status());
        return false;
    }
    return true;
}

bool RequestEvaluation::NameMatches(const XslRequestStep& step, const XmlNode& node) const {
    // An attribute keeps its name in name, whereas an element keeps it in text.
    const core::String& name = node.kind == kAttributeNode ? node.name : node.text;
    const core::String& test = step.text;
    // "prefix:name" needs the prefix as well; a bare name takes any prefix.
    const int32_t units = test.Length() / 2;
    const char16_t* text = test.Units();
    int32_t colon = -1;
    for (int32_t i = 0; i < units; ++i) {
        if (text[i] == ':') {
            colon = i;
            break;
        }
    }
    // "x:item" is split at its first colon into the prefix "x" and the name "item". A test that
    // begins with the colon asks for an empty prefix, which a node without a prefix also meets.
    if (colon < 0) return NamesEqual(name, test);
    if (!NamesEqual(name, Utf16Text(text + colon + 1, units - colon - 1))) return false;
    const core::String* prefix = document_.Namespaces().PairPrefix(node.namespacePair);
    const core::String wanted = Utf16Text(text, colon);
    return prefix ? NamesEqual(*prefix, wanted) : wanted.IsEmpty();
}

bool RequestEvaluation::TextEquals(uint32_t node, const core::String& literal, bool& equal) {
    core::Stack<uint32_t> texts;
    document_.CollectTextNodes(node, texts);
    if (!Spend(texts.Count())) return false;
    core::String joined;
    for (uint32_t i = 0; i < texts.Count(); ++i) joined.Append(document_.NodeAt(texts.Get(i)).text);
    joined.SelectAll();
    // Empty texts are settled before Compare is called: a node without text equals the literal ''
    // and no other.
    if (joined.IsEmpty() || literal.IsEmpty()) {
        equal = joined.IsEmpty() && literal.IsEmpty();
    } else {
        equal = joined.Compare(literal, false, true) == 0;
    }
    return true;
}

// Clears out first, so that Chain can reuse one stack for all its nodes. An empty list with true
// means that nothing matched; false means that a failure has already been reported.
bool RequestEvaluation::Candidates(const XslRequestStep& step, uint32_t node, int32_t axis, int32_t loopStep,
                                   int32_t depth, core::Stack<uint32_t>& out) {
    out.Reset();
    switch (step.kind) {
        case kParentStep: {
            const uint32_t parent = document_.NodeAt(node).parent;
            return parent == kNoNode || Grow(out, parent);
        }
        case kSelfStep:
            return Grow(out, node);
        case kAnyElementStep:
        case kElementStep:
        case kAnyAttributeStep:
        case kAttributeStep: {
            // Name tests need one of these two axes; with another value they yield nothing and
            // report no error.
            if (axis != kChildAxis && axis != kDescendantAxis) return true;
            const bool attributes = step.kind == kAnyAttributeStep || step.kind == kAttributeStep;
            const bool anyName = step.kind == kAnyElementStep || step.kind == kAnyAttributeStep;
            const int32_t kind = attributes ? kAttributeNode : kElementNode;
            const bool descend = axis == kDescendantAxis;
            NodeIterator walk;
            for (uint32_t found = walk.First(document_, node, kind, descend); found != kNoNode;
                 found = walk.Next(kind, descend)) {
                // Each node visited is charged, and Grow charges a match once more, so a wide
                // search with few matches still runs into the limit.
                if (!Spend(1)) return false;
                if ((anyName || NameMatches(step, document_.NodeAt(found))) && !Grow(out, found)) return false;
            }
            return true;
        }
        case kGroupStep:
            // The nested chain inherits the axis, so "//(a|b)" searches all descendants for both
            // names.
            return Chain(step.firstOperand, node, out, loopStep, axis, depth + 1);
        case kUnionStep: {
            core::Stack<uint32_t> right;
            if (!Chain(step.firstOperand, node, out, loopStep, axis, depth + 1)) return false;
            if (!Chain(step.secondOperand, node, right, loopStep, axis, depth + 1)) return false;
            // A node found by both sides stands in out twice until the calling chain sorts and
            // merges its set. In "(a|b)[0]" that has happened before the group's subscript counts
            // positions.
            for (uint32_t i = 0; i < right.Count(); ++i) {
                if (!Grow(out, right.Get(i))) return false;
            }
            return true;
        }
        case kAndStep:
        case kOrStep: {
            core::Stack<uint32_t> side;
            if (!Chain(step.firstOperand, node, side, loopStep, axis, depth + 1)) return false;
            bool holds = side.Count() > 0;
            // The right side is evaluated only when it can change the outcome: for "and" when the
            // left side found something, for "or" when it found nothing.
            if (holds == (step.kind == kAndStep)) {
                if (!Chain(step.secondOperand, node, side, loopStep, axis, depth + 1)) return false;
                holds = side.Count() > 0;
            }
            // kNoNode serves as the mark for true: it makes the list non-empty, which is what
            // predicates and enclosing operators test.
            return !holds || Grow(out, kNoNode);
        }
        case kEqualsStep:
        case kNotEqualsStep: {
            core::Stack<uint32_t> operands;
            if (!Chain(step.firstOperand, node, operands, loopStep, axis, depth + 1)) return false;
            for (uint32_t i = 0; i < operands.Count(); ++i) {
                const uint32_t operand = operands.Get(i);
                if (!document_.IsValidHandle(operand)) continue;
                bool equal = false;
                if (!TextEquals(operand, step.text, equal)) return false;
                // A comparison yields the operand nodes that pass, not a truth value. Without an
                // operand neither kind yields anything, so item[@id!='x'] also leaves out items
                // that have no id.
                if (equal == (step.kind == kEqualsStep) && !Grow(out, operand)) return false;
            }
            return true;
        }
        default:
            return Fail();
    }
}

// A position past the end picks nothing, unless braces wrap it: n = 7 with 3 candidates gives 7 %
// 3 = 1. The test of k prevents a division by zero.
bool RequestEvaluation::PickIndex(const XslRequestStep& step, uint32_t n, core::Stack<uint32_t>& candidates,
                                  core::Stack<uint32_t>& out) {
    const uint32_t k = candidates.Count();
    if (n < k) return Grow(out, candidates.Get(n));
    if (step.braces && k > 0) return Grow(out, candidates.Get(n % k));
    return true;
}

// Appends to out without clearing it, because Chain collects the picks of several context nodes
// there.
bool RequestEvaluation::Pick(const XslRequestStep& step, core::Stack<uint32_t>& candidates, int32_t loopStep,
                             int32_t depth, core::Stack<uint32_t>& out) {
    const uint32_t k = candidates.Count();
    switch (step.subscript) {
        case kNoSubscript:
            for (uint32_t i = 0; i < k; ++i) {
                if (!Grow(out, candidates.Get(i))) return false;
            }
            return true;
        case kIndexSubscript:
            return PickIndex(step, step.n, candidates, out);
        case kRandomSubscript:
            // The unsigned cast keeps the remainder from being negative, and an empty list is let
            // through before the division.
            return k == 0 || Grow(out, candidates.Get(uint32_t(platform::Rand()) % k));
        case kLoopIndexSubscript:
            // The slot is read at this moment, so one compiled request selects another node as the
            // loop index changes.
            return step.loopSlot < 0 || PickIndex(step, parser_.loopIndices_.Get(uint32_t(step.loopSlot)),
                                                  candidates, out);
        case kRangeSubscript:
            // The end is inclusive and cut off at the last candidate: with n = 2, m = 9 and 5
            // candidates the positions 2, 3 and 4 are kept. A range whose end lies before its
            // start keeps nothing.
            for (uint32_t i = step.n; i < k && i <= step.m; ++i) {
                if (!Grow(out, candidates.Get(i))) return false;
            }
            return true;
        case kFromSubscript:
            if (step.braces) {
                for (uint32_t i = 0; i < k; ++i) {
                    // Wraps around all candidates: n = 7 with 5 of them appends the positions 2,
                    // 3, 4, 0, 1. The sum is 64-bit so that it cannot overflow.
                    if (!Grow(out, candidates.Get(uint32_t((uint64_t(step.n) % k + i) % k)))) return false;
                }
                return true;
            }
            for (uint32_t i = step.n; i < k; ++i) {
                if (!Grow(out, candidates.Get(i))) return false;
            }
            return true;
        case kLastSubscript:
            return k == 0 || Grow(out, candidates.Get(k - 1));
        case kAnySubscript:
            // The position comes from the counter of the step given as the loop step, so
            // successive passes can take successive nodes as that counter is raised. Without such
            // a step it is 0.
            return PickIndex(step, loopStep < 0 ? 0 : parser_.positionCounters_.Get(uint32_t(loopStep)), candidates,
                             out);
        case kPredicateSubscript: {
            core::Stack<uint32_t> found;
            for (uint32_t i = 0; i < k; ++i) {
                const uint32_t candidate = candidates.Get(i);
                // Each candidate becomes the context of the predicate, searched along the child
                // axis, and is kept if anything comes back. The true mark of an operator counts as
                // well.
                if (!Chain(step.predicate, candidate, found, loopStep, kChildAxis, depth + 1)) return false;
                if (found.Count() > 0 && !Grow(out, candidate)) return false;
            }
            return true;
        }
        default:
            return Fail();
    }
}

XslParser::XslParser() { SetMode(kParseTemplate); }

void XslParser::Reset() {
    // Cleared together, because the counters are addressed by step index. Step indices handed out
    // before a reset mean nothing afterwards.
    steps_.Reset();
    loopIndices_.Reset();
    positionCounters_.Reset();
    XmlParser::Reset();
    // Set last, so that the parser is in template mode whatever the base class reset leaves
    // behind.
    SetMode(kParseTemplate);
}

// The counters run parallel to steps_. Steps compiled later are covered only by a further call.
void XslParser::ResetPositionCounters() {
    positionCounters_.Reset();
    for (uint32_t i = 0; i < steps_.Count(); ++i) positionCounters_.At(i) = 0;
}

int32_t XslParser::ParseRequest(int32_t requestNumber, const core::String& text, uint32_t templateNode) {
    if (text.LastError() != 0) {
        core::ReportError(kTextHasErrorsError, Status(), requestNumber, text.SourceNameSlot());
        return kRequestFailed;
    }
    // The reader works on 16-bit units, so a copy is converted and the caller's String stays as it
    // is.
    core::String units(text);
    if (!units.ToUtf16() || units.LastError() != 0) {
        core::ReportError(kRequestSyntaxError, Status(), requestNumber, text.SourceNameSlot());
        return kRequestFailed;
    }
    // If compiling fails, the steps added since this point are removed from the end, so the
    // indices of requests compiled earlier stay valid.
    const uint32_t stepsBefore = steps_.Count();
    RequestReader reader(*this, units.Units(), requestNumber, text.SourceNameSlot(), templateNode);
    const int32_t first = reader.Request(0, units.Length() / 2, 0);
    if (!reader.Failed()) return first;
    while (steps_.Count() > stepsBefore) steps_.Remove(steps_.Count() - 1);
    return kRequestFailed;
}

bool XslParser::Evaluate(XmlParser& document, int32_t firstStep, uint32_t context, core::Stack<uint32_t>& result,
                         int32_t loopStep, int32_t axis) {
    if (firstStep < 0 || document.Status().lastError != 0 || result.Status().lastError != 0) {
        result.Reset(5);
        if (result.Status().lastError != 0) core::ReportError(core::kStorageAllocationError, Status());
        // A first step of -1 counts as an empty request: true with no nodes, provided that the
        // document and the result are free of errors. Other negative values give false.
        return firstStep == -1 && document.Status().lastError == 0 && result.Status().lastError == 0;
    }
    // With no enclosing loop the request's own first step provides the position counter for
    // "#any".
    const bool topLevel = loopStep == -1;
    if (topLevel) loopStep = firstStep;
    RequestEvaluation evaluation(*this, document);
    if (!evaluation.Chain(firstStep, context, result, loopStep, axis, 0)) {
        result.Reset();
        return false;
    }
    // The result is sorted, so node 0 can only be at the front. A top-level request leaves it out:
    // "." evaluated at node 0 gives an empty result. Callers that pass a loop step get it.
    if (topLevel && result.Count() > 0 && result.Get(0) == 0) result.Remove(0);
    return true;
}

// Climbs from the template node through its ancestors to the nearest one whose "index" attribute
// has the name as its value, so an inner loop hides an outer one of the same name. Node 0 itself
// is not examined.
int32_t XslParser::FindLoopIndex(uint32_t templateNode, const core::String& name) {
    const core::String index(u"index");
    uint32_t node = templateNode;
    // Parent links climb; the bound only guards against a broken chain.
    for (uint32_t steps = 0; node != 0 && IsValidHandle(node) && steps < NodeCount(); ++steps) {
        const XmlNode& record = NodeAt(node);
        const uint32_t attribute = record.FindAttribute(*this, index);
        // For such a template element, dtdElement holds the slot in loopIndices_.
        if (attribute != kNoNode && NamesEqual(NodeAt(attribute).text, name)) return record.dtdElement;
        node = record.parent;
    }
    return -1;
}

// Compiles and evaluates with a parser of its own, so nothing is kept between calls. The code
// returned is that parser's last error; a failed evaluation leaves the result empty.
int32_t SelectNodes(const core::String& request, XmlParser& document, uint32_t context,
                    core::Stack<uint32_t>& result) {
    XslParser parser;
    const int32_t first = parser.ParseRequest(0, request, kNoNode);
    if (first < 0) {
        result.Reset();
        // A request refused without a message leaves no error code, so the caller gets an empty
        // result and the unchanged lastError.
        return parser.Status().lastError;
    }
    parser.Evaluate(document, first, context, result, -1, kChildAxis);
    parser.PositionCounters().At(uint32_t(first)) += 1;
    return parser.Status().lastError;
}

}  // namespace markup
