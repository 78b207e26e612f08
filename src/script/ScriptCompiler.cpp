/*
 * Turns script text into byte code in one pass, with no syntax tree, by driving an explicit stack
 * of parse entries. Parse fetches a token and hands it through Step to the top entry until one
 * consumes it; the method for each construct emits code, pushes child entries and moves on by its
 * step number. Popping a child normally advances its parent's step, which tells the parent that
 * this part is complete. Loop labels and open functions live on side stacks. The program entry
 * must be pushed before Parse runs, and the first recorded error ends the parse.
 */
#include "script/ScriptCompiler.h"

#include <bit>
#include <new>
#include <utility>

#include "script/KnownNames.h"
#include "script/ScriptLiterals.h"

namespace script {

namespace {

// Parse entry types.
enum EntryType : int32_t {
    kProgram = 0,
    kOneStatement = 1,
    kVar = 2,
    kFunction = 3,
    kWhile = 4,
    kDo = 5,
    kIf = 6,
    kFor = 7,
    kReturn = 8,
    kContinue = 9,
    kBreak = 10,
    kSwitch = 11,
    kCase = 12,
    kDefault = 13,
    kExpressionStatement = 14,
    kBlock = 16,
    // An operand entry changes its type in place as it is read: kOperand becomes kPrimary at step
    // 0, then kChain for member accesses and calls, then kPrimary at step 1 once complete. If a
    // binary operator follows, the same entry becomes kBinary.
    kOperand = 18,
    kPostfix = 19,
    kBinary = 20,
    kConditional = 21,
    kChain = 22,
    kPrimary = 23,
    kParenthesised = 24,
    kNew = 25,
    kArguments = 26,
};

// Constexpr because the results serve as case labels in the token switches below.
constexpr int32_t Keyword(int32_t name) { return kKeywordTokenBase + name; }

// Push and Pop both use this test to keep loops_ in step with the parse stack. An entry of one of
// these types must therefore keep its type until it is popped.
bool HasLoopEntry(int32_t type) { return type == kWhile || type == kDo || type == kFor || type == kSwitch; }

// The "}" and the end close a statement without a ";". Callers leave the token unconsumed, because
// the enclosing block or program still has to see it.
bool EndsStatement(int32_t code) { return code == kTokenSemicolon || code == kTokenRightBrace || code == kTokenEnd; }

// Precedence and arity of the operator table; arity -1 for tokens that are
// not in it.
struct OperatorInfo {
    int32_t precedence;
    int32_t arity;
};

// A higher precedence binds tighter. Arity 0 marks tokens that close an operand and belong to an
// enclosing entry, such as the ")" of a call; arity 3 is the conditional operator.
OperatorInfo InfoOf(int32_t code) {
    switch (code) {
        case kTokenColon:
        case kTokenComma:
        case kTokenRightBracket:
        case kTokenRightParen: return {0, 0};
        case kTokenQuestion: return {2, 3};
        case 64: return {3, 2};  // ||
        case 62: return {4, 2};  // &&
        case 65: return {5, 2};  // |
        case 50: return {6, 2};  // ^
        case 63: return {7, 2};  // &
        case 49:
        case 53:
        case 54:
        case 66: return {10, 2};
        case 55:
        case 56:
        case 59:
        case 61: return {11, 2};
        case 57:
        case 58:
        case 60: return {12, 2};
        case kTokenPlus:
        case kTokenMinus: return {13, 2};
        case 42:
        case 43:
        case 44: return {14, 2};
        case kTokenDecrement:
        case kTokenIncrement:
        case kTokenPostDecrement:
        case kTokenPostIncrement:
        case kTokenTypeof:
        case kTokenLiteralString: return {15, 1};
        case kTokenDot:
        case kTokenLeftBracket: return {16, 2};
        case kTokenTilde:
        case kTokenNot:
        case kTokenNegate: return {16, 1};
        default:
            // Assignments have the lowest precedence of the operators. In a = b + 1 the pending
            // assignment (1) is below the plus (13), so it waits until the sum has been emitted.
            if (code >= kTokenAssign && code <= 41) return {1, 2};
            return {0, -1};
    }
}

constexpr const char16_t* kErrorTexts[] = {
    u"No Error",
    u"Error: Not enough memory",
    u"Error: Unexpected token found: ",
    u"Error: Unexpected token, expected token was: ",
    u"Error: New line encountered inside a string",
    u"Error: Labelled statement not found",
    u"Error: Cannot use 'return' out of a function",
    u"Error: Declaration error",
    u"Error: Premature end of text (current syntactic rule cannot end there)",
    u"Error: Token does not correspond to any possible token in language",
    u"Error: Number too large or precision problem",
    u"Internal error: Bad rule definition",
    u"Internal error: Bad rule step",
    u"Internal error: Not yet implemented",
};

// The spelling of a token for error messages: codes 19-79 from the
// spelling table, reserved words from the known names; an identifier
// (unless expected) and the end give nothing.
void SpellToken(int32_t code, bool expected, core::WideString& text) {
    text.Release();
    if (code == kTokenIdentifier && !expected) return;
    if (code >= 19 && code <= 79) {
        const char16_t* spelling = TokenSpelling(code);
        text = core::WideString(spelling);
    } else if (code > kKeywordTokenBase && code <= kKeywordTokenBase + kLastKeywordCode) {
        GetKnownName(code - kKeywordTokenBase, text);
    }
}

}  // namespace

const char16_t* ScriptCompileErrorText(int32_t code) {
    // The code is the index into kErrorTexts, so the order of the texts matters and this bound
    // must grow with the table. Codes outside it give an empty text.
    if (code < 0 || code > 13) return u"";
    return kErrorTexts[code];
}

// One per function whose body is still being compiled, linked from the innermost outwards. The
// compiler owns these scopes and CloseFunction deletes them.
struct ScriptCompiler::FunctionScope {
    core::Storage<LoopEntry> loops;  // the enclosing code's loop stack
    int32_t index = -1;
    FunctionScope* enclosing = nullptr;
};

ScriptCompiler::ScriptCompiler(TextSource* source, int32_t end, ScriptCode& code)
    : end_(end), code_(code) {
    lexer_.Attach(source, 0, 0);
    lineStart_ = 0;
}

ScriptCompiler::~ScriptCompiler() {
    // A failed parse can leave functions open. Closing them frees their scopes and still writes
    // their end positions into the code object, which must therefore outlive the compiler.
    CloseAllFunctions();
    lexer_.Detach();
}

void ScriptCompiler::PushProgram() { Push(kProgram, 0); }

// The value -1 stands for code outside a function.
int32_t ScriptCompiler::FunctionIndex() const { return openFunctions_ ? openFunctions_->index : -1; }

// Records the symbol under the innermost open function. A failed append only sets code_.failed;
// Parse checks that flag after each step and reports it as out of memory.
void ScriptCompiler::DeclareSymbol(const core::WideString& name, int32_t kind, int32_t function) {
    const int32_t literal = code_.AddLiteral(name, true, true);
    if (code_.symbols.PushBack(ScriptSymbol{FunctionIndex(), kind, literal, function}) < 0) code_.failed = true;
}

int32_t ScriptCompiler::OpenFunction(const core::WideString& name) {
    auto* scope = new (std::nothrow) FunctionScope;
    if (!scope) {
        code_.failed = true;
        return -1;
    }
    // Both positions are provisional: Function moves the start past the jump that it emits next,
    // and CloseFunction sets the end.
    const int32_t index = code_.functions.PushBack(ScriptFunction{int32_t(code_.Length()), int32_t(code_.Length())});
    if (index < 0) {
        delete scope;
        code_.failed = true;
        return -1;
    }
    // The name is declared before the new scope is linked in, so it belongs to the enclosing
    // function and not to the one being opened.
    DeclareSymbol(name, kSymbolFunction, index);
    // The enclosing loops are set aside so that a "break" or "continue" in the body cannot jump
    // out of the function. CloseFunction brings them back.
    scope->loops.TakeOver(loops_);
    scope->index = index;
    scope->enclosing = openFunctions_;
    openFunctions_ = scope;
    return index;
}

void ScriptCompiler::CloseFunction() {
    FunctionScope* scope = openFunctions_;
    if (!scope) return;
    code_.functions.Get(uint32_t(scope->index))->end = int32_t(code_.Length());
    loops_.TakeOver(scope->loops);
    openFunctions_ = scope->enclosing;
    delete scope;
}

void ScriptCompiler::CloseAllFunctions() {
    while (openFunctions_) CloseFunction();
}

// Depth 0 is the top entry and 1 the one beneath it; null when the stack is not that deep.
ScriptCompiler::ParseEntry* ScriptCompiler::Below(uint32_t depth) {
    if (stack_.Size() <= depth) return nullptr;
    return stack_.Get(stack_.Size() - 1 - depth);
}

bool ScriptCompiler::Push(int32_t type, int32_t step, int32_t op) {
    if (stack_.PushBack(ParseEntry{type, op, -1, -1, step}) < 0) {
        code_.failed = true;
        return false;
    }
    // The labels start as -1, meaning not made yet. The loop's own method fills them in at one of
    // its first steps.
    if (HasLoopEntry(type) && loops_.PushBack(LoopEntry{-1, -1}) < 0) {
        code_.failed = true;
        return false;
    }
    return true;
}

void ScriptCompiler::Pop(bool advance) {
    if (stack_.Size() == 0) return;
    if (HasLoopEntry(Top().type) && loops_.Size() > 0) loops_.SetSize(loops_.Size() - 1);
    stack_.SetSize(stack_.Size() - 1);
    // This increment drives the state machine: when the condition of an "if" at step 2 - 1 is
    // popped, the "if" wakes at step 2. Callers pass false when the parent must stay at its step.
    if (advance && stack_.Size() > 0) ++Top().step;
}

bool ScriptCompiler::Fail(int32_t code) {
    // The first error is kept, since a later one may only follow from it. The false result lets
    // parse methods return the call directly.
    if (error_ == kCompileOk) error_ = code;
    return false;
}

bool ScriptCompiler::Unexpected(int32_t token) {
    offending_ = token;
    return Fail(kCompileUnexpectedToken);
}

bool ScriptCompiler::Expected(int32_t token) {
    expected_ = token;
    return Fail(kCompileExpectedToken);
}

void ScriptCompiler::EmitName(const core::WideString& name) {
    code_.Emit(kOpPushName, {uint32_t(code_.AddLiteral(name, true, true))});
}

// Returns 0 for a token, 1 for text that is no token, 2 after the end, 3 for lack of memory and 4
// for a bad number. FillError takes the nonzero values as its kind.
int ScriptCompiler::NextToken(ScriptToken& token) {
    if (endDelivered_) return 2;
    int result = kLexEnd;
    // The limit is compared with the position before the token is read, so a token that starts
    // before end_ is read whole even if it runs past it.
    if (end_ < 0 || lexer_.Position() < end_) result = lexer_.Next(token);
    // Each line break gives a Line word with the new line's number.
    while (line_ < lexer_.Line()) {
        ++line_;
        code_.Emit(kOpLine, {uint32_t(line_)});
    }
    lineStart_ = lexer_.LineStart();
    switch (result) {
        case kLexToken: return 0;
        case kLexEnd:
            token.code = kTokenEnd;
            token.text.Release();
            // The end is handed out once as an ordinary token, so that open statements can finish
            // on it as they would on a ";". The next call then returns 2.
            endDelivered_ = true;
            return 0;
        case kLexOutOfMemory: return 3;
        case kLexBadNumber: return 4;
        default: return 1;
    }
}

// Kind 0 means that a parse method recorded the error itself. The result is true only when the
// compile succeeded.
bool ScriptCompiler::FillError(int kind, ScriptCompileError& error) {
    int32_t code = kCompileOk;
    switch (kind) {
        case 0: code = error_; break;
        case 1: code = kCompileBadToken; break;
        // After the end, the program entry alone on the stack means that each construct was
        // closed. Anything else left there was cut short.
        case 2: code = stack_.Size() == 1 && Top().type == kProgram ? kCompileOk : kCompilePrematureEnd; break;
        case 3: code = kCompileOutOfMemory; break;
        default: code = kCompileBadNumber; break;
    }
    // A failed allocation while emitting must not pass as success, even if the syntax was right.
    if (code == kCompileOk && code_.failed) code = kCompileOutOfMemory;
    error.code = code;
    error.line = line_;
    // The lexer already stands behind the token it read last, so the column counts from the line
    // start to that point and not to the token's first character.
    error.column = lexer_.Position() - lineStart_;
    error.token.Release();
    if (code == kCompileExpectedToken) SpellToken(expected_, true, error.token);
    if (code == kCompileUnexpectedToken) SpellToken(offending_, false, error.token);
    return code == kCompileOk;
}

bool ScriptCompiler::Parse(ScriptCompileError& error) {
    ScriptToken token;
    for (;;) {
        // The stack is empty here if the program entry was not pushed or could not be stored; the
        // failed flag tells the two cases apart.
        if (stack_.Size() == 0) {
            Fail(code_.failed ? kCompileOutOfMemory : kCompileBadRule);
            return FillError(0, error);
        }
        const int kind = NextToken(token);
        if (kind != 0) return FillError(kind, error);
        // Hand the token to the top entry until one consumes it. Each step
        // either consumes it or changes the stack; a bound on the steps per
        // token guards against a cycle of changes.
        const uint64_t limit = 4 * uint64_t(stack_.Size()) + 64;
        for (uint64_t steps = 0;; ++steps) {
            const uint32_t size = stack_.Size();
            // A copy is needed, because the step may change or remove the entry it is compared
            // with.
            const ParseEntry before = Top();
            const bool consumed = Step(token);
            if (error_ == kCompileOk && code_.failed) error_ = kCompileOutOfMemory;
            if (error_ != kCompileOk) return FillError(0, error);
            if (consumed) break;
            const bool changed = stack_.Size() != size ||
                                 (size > 0 && (Top().type != before.type || Top().step != before.step ||
                                               Top().op != before.op));
            if (!changed || steps > limit) {
                // An entry that ignores the end token is waiting for more text, which is a
                // premature end. Other standstills and cycles are faults of the rules themselves.
                Fail(token.code == kTokenEnd && !changed ? kCompilePrematureEnd : kCompileBadStep);
                return FillError(0, error);
            }
            if (stack_.Size() == 0) break;
        }
    }
}

bool ScriptCompiler::Step(const ScriptToken& token) {
    // Push grows the stack that this reference points into. The methods below therefore write to
    // the entry before they push and do not touch it afterwards.
    ParseEntry& entry = Top();
    switch (entry.type) {
        case kProgram:
        case kBlock: return Statement(entry, token);
        case kOneStatement:
            if (entry.step == 0) return Statement(entry, token);
            // The statement is complete: it ends here, taking a ";" with it.
            Pop();
            return token.code == kTokenSemicolon;
        case kVar: return Var(entry, token);
        case kFunction: return Function(entry, token);
        case kWhile: return While(entry, token);
        case kDo: return Do(entry, token);
        case kIf: return If(entry, token);
        case kFor: return For(entry, token);
        case kReturn: return Return(entry, token);
        case kContinue:
        case kBreak: return Jump(entry, token);
        case kSwitch:
        case kCase:
        case kDefault:
        case kConditional: return Fail(kCompileNotImplemented);
        case kExpressionStatement:
            if (entry.step == 0) {
                Push(kOperand, 0);
                return false;
            }
            // The value of an expression used as a statement is discarded, so that statements
            // leave nothing on the operand stack. The current token goes on to the enclosing
            // entry.
            code_.Emit(kOpPop, {1});
            Pop();
            return false;
        case kOperand: return Operand(entry, token);
        case kPostfix:
            EmitOperator(entry.op);
            // The operand underneath is already complete and must stay at step 1, so that the
            // token after "++" or "--" is again read as following an operand.
            Pop(false);
            return true;
        case kBinary:
            if (entry.op == kTokenLeftBracket) {
                // An index after a parenthesised expression takes its "]".
                if (token.code != kTokenRightBracket) return Unexpected(token.code);
                EmitOperator(entry.op);
                Pop();
                return true;
            }
            // The right operand is finished and its code emitted, so the operator comes last: a +
            // b gives a, b, plus. The token that ended it is still needed by the entry below.
            EmitOperator(entry.op);
            Pop();
            return false;
        case kChain: return Chain(entry, token);
        case kPrimary: return entry.step == 0 ? Primary(entry, token) : AfterOperand(entry, token);
        case kParenthesised:
            if (entry.step == 1) {
                Push(kOperand, 0);
                return false;
            }
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            Pop();
            return true;
        case kNew: return New(entry, token);
        case kArguments: return Arguments(entry, token);
        default: return Fail(kCompileBadRule);
    }
}

// Serves the program, blocks and single statements alike. A keyword is consumed here and its entry
// starts at step 1; an expression starts at step 0 because its first token must be read again.
bool ScriptCompiler::Statement(ParseEntry& entry, const ScriptToken& token) {
    switch (token.code) {
        case kTokenLeftBrace: Push(kBlock, 1); return true;
        case kTokenSemicolon:
            // An empty statement satisfies a single-statement entry, as in "while (a);". In a
            // block or program a ";" is just a separator.
            if (entry.type == kOneStatement) Pop();
            return true;
        case kTokenRightBrace:
            if (entry.type != kBlock) return Unexpected(token.code);
            Pop();
            return true;
        case kTokenEnd:
            if (entry.type == kBlock) return Expected(kTokenRightBrace);
            // The program entry stays on the stack, which is how FillError recognises a complete
            // parse.
            if (entry.type == kProgram) return true;
            return Fail(kCompilePrematureEnd);
        case Keyword(kNameVar): Push(kVar, 1); return true;
        case Keyword(kNameFunction): Push(kFunction, 1); return true;
        case Keyword(kNameWhile): Push(kWhile, 1); return true;
        case Keyword(kNameDo): Push(kDo, 1); return true;
        case Keyword(kNameIf): Push(kIf, 1); return true;
        case Keyword(kNameFor): Push(kFor, 1); return true;
        case Keyword(kNameReturn):
            if (!openFunctions_) return Fail(kCompileReturnOutsideFunction);
            Push(kReturn, 1);
            return true;
        case Keyword(kNameContinue): Push(kContinue, 1); return true;
        case Keyword(kNameBreak): Push(kBreak, 1); return true;
        case Keyword(kNameSwitch): Push(kSwitch, 1); return true;
        case Keyword(kNameCase): Push(kCase, 1); return true;
        case Keyword(kNameDefault): Push(kDefault, 1); return true;
        default: Push(kExpressionStatement, 0); return false;
    }
}

// Step 1 takes a name, step 2 what follows it, and step 3 the end of an initialiser. A comma leads
// back to step 1.
bool ScriptCompiler::Var(ParseEntry& entry, const ScriptToken& token) {
    switch (entry.step) {
        case 1:
            if (token.code != kTokenIdentifier) return Expected(kTokenIdentifier);
            DeclareSymbol(token.text, kSymbolVariable);
            // Checked at once, because after a failed append the last symbol would not be the one
            // just declared.
            if (code_.failed) return Fail(kCompileOutOfMemory);
            // For a "var" this field holds the literal index of the name, not a label.
            entry.label1 = code_.symbols.Get(code_.symbols.Size() - 1)->name;
            entry.step = 2;
            return true;
        case 2:
            if (token.code == kTokenComma) {
                entry.step = 1;
                return true;
            }
            if (EndsStatement(token.code)) {
                Pop();
                return false;
            }
            if (token.code == kTokenAssign) {
                if (entry.label1 < 0 || uint32_t(entry.label1) >= code_.literals.Size()) return Fail(kCompileOutOfMemory);
                // A copy, since EmitName passes the name to AddLiteral on the very table that it
                // comes from.
                const core::WideString name = *code_.literals.Get(uint32_t(entry.label1));
                EmitName(name);
                code_.Emit(kOpResolveName, {});
                Push(kOperand, 0);
            }
            return true;  // any other token is skipped
        default:
            if (token.code != kTokenComma && !EndsStatement(token.code)) return Expected(kTokenSemicolon);
            // The target was emitted before the initialiser, so the assignment can follow now. Its
            // result is dropped at once, which is why "for" must not pop a value after a "var"
            // initialiser.
            EmitOperator(kTokenAssign);
            code_.Emit(kOpPop, {1});
            if (token.code == kTokenComma) {
                entry.step = 1;
                return true;
            }
            Pop();
            return false;
    }
}

// The body is emitted in the middle of the surrounding code, with a jump around it, so that
// running the enclosing code does not fall into it.
bool ScriptCompiler::Function(ParseEntry& entry, const ScriptToken& token) {
    switch (entry.step) {
        case 1: {
            if (token.code != kTokenIdentifier) return Expected(kTokenIdentifier);
            const int32_t index = OpenFunction(token.text);
            // OpenFunction has set code_.failed, which Parse turns into the out of memory error.
            if (index < 0) return false;
            entry.label1 = code_.NewLabel();
            code_.Emit(kOpJump, {uint32_t(entry.label1)});
            // The body begins after the jump just emitted, so the start recorded by OpenFunction
            // is moved forward.
            code_.functions.Get(uint32_t(index))->start = int32_t(code_.Length());
            entry.step = 2;
            return true;
        }
        case 2:
            if (token.code != kTokenLeftParen) return Expected(kTokenLeftParen);
            entry.step = 3;
            return true;
        case 3:
            if (token.code == kTokenIdentifier) {
                DeclareSymbol(token.text, kSymbolParameter);
                entry.step = 4;
                return true;
            }
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            entry.step = 6;
            return true;
        case 4:
            if (token.code == kTokenComma) entry.step = 5;
            else if (token.code == kTokenRightParen) entry.step = 6;
            return true;  // any other token is skipped
        case 5:
            if (token.code != kTokenIdentifier) return Expected(kTokenIdentifier);
            DeclareSymbol(token.text, kSymbolParameter);
            entry.step = 4;
            return true;
        case 6:
            if (token.code != kTokenLeftBrace) return Expected(kTokenLeftBrace);
            Push(kBlock, 1);
            return true;
        default:
            // Reached with the token after the "}". The function is closed before the label is
            // placed, so that the jump lands behind its end.
            CloseFunction();
            code_.PlaceLabel(entry.label1);
            Pop();
            return false;
    }
}

// With an "else" the code is: condition, jump if false to label1, first branch, jump to label2,
// label1, second branch, label2. Without one, label1 is the end and label2 is not used.
bool ScriptCompiler::If(ParseEntry& entry, const ScriptToken& token) {
    switch (entry.step) {
        case 1:
            if (token.code != kTokenLeftParen) return Expected(kTokenLeftParen);
            Push(kOperand, 0);
            return true;
        case 2:
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            entry.label1 = code_.NewLabel();
            code_.Emit(kOpJumpIfFalse, {uint32_t(entry.label1)});
            Push(kOneStatement, 0);
            return true;
        case 3:
            // The innermost unfinished "if" is on top of the stack, so it is the one that takes
            // the "else".
            if (token.code == Keyword(kNameElse)) {
                entry.label2 = code_.NewLabel();
                // The jump must precede label1; otherwise a false condition would skip the second
                // branch as well.
                code_.Emit(kOpJump, {uint32_t(entry.label2)});
                code_.PlaceLabel(entry.label1);
                Push(kOneStatement, 0);
                return true;
            }
            code_.PlaceLabel(entry.label1);
            Pop();
            return false;
        default:
            code_.PlaceLabel(entry.label2);
            Pop();
            return false;
    }
}

bool ScriptCompiler::While(ParseEntry& entry, const ScriptToken& token) {
    // Inner loops have been popped whenever this entry is on top, so the top loop entry is its
    // own. It is fetched anew at each step because nested loops grow the same storage.
    LoopEntry* loop = TopLoop();
    switch (entry.step) {
        case 1:
            if (token.code != kTokenLeftParen) return Expected(kTokenLeftParen);
            // The label stands before the condition, so both the jump back and a "continue" test
            // it again. Label2 is the exit, shared by a false condition and "break".
            entry.label1 = code_.NewPlacedLabel();
            entry.label2 = code_.NewLabel();
            if (loop) *loop = LoopEntry{entry.label1, entry.label2};
            Push(kOperand, 0);
            return true;
        case 2:
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            code_.Emit(kOpJumpIfFalse, {uint32_t(entry.label2)});
            Push(kOneStatement, 0);
            return true;
        default:
            code_.Emit(kOpJump, {uint32_t(entry.label1)});
            code_.PlaceLabel(entry.label2);
            Pop();
            return false;
    }
}

bool ScriptCompiler::Do(ParseEntry& entry, const ScriptToken& token) {
    LoopEntry* loop = TopLoop();
    switch (entry.step) {
        case 1:
            entry.label1 = code_.NewPlacedLabel();
            // Neither position is known yet: "continue" has to reach the condition, which comes
            // after the body, and "break" the code after the loop.
            if (loop) *loop = LoopEntry{code_.NewLabel(), code_.NewLabel()};
            Push(kOneStatement, 0);
            return false;
        case 2:
            if (token.code != Keyword(kNameWhile)) return Expected(Keyword(kNameWhile));
            entry.step = 3;
            return true;
        case 3:
            if (token.code != kTokenLeftParen) return Expected(kTokenLeftParen);
            // Placed before the condition's code, so a "continue" still runs the test.
            if (loop) code_.PlaceLabel(loop->continueLabel);
            Push(kOperand, 0);
            return true;
        default:
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            code_.Emit(kOpJumpIfTrue, {uint32_t(entry.label1)});
            if (loop) code_.PlaceLabel(loop->breakLabel);
            Pop();
            return true;
    }
}

// The increment is read before the body but must run after it. The full form gives: initialiser,
// label1, condition, exit if false, jump to label2, continue label, increment, jump to label1,
// label2, body, jump to the continue label, break label.
bool ScriptCompiler::For(ParseEntry& entry, const ScriptToken& token) {
    LoopEntry* loop = TopLoop();
    switch (entry.step) {
        case 1:
            if (token.code != kTokenLeftParen) return Expected(kTokenLeftParen);
            entry.step = 2;
            return true;
        case 2:
            if (token.code == Keyword(kNameVar)) {
                entry.op = 1;  // the initialiser declares
                Push(kVar, 1);
                return true;
            }
            if (token.code == kTokenSemicolon) {
                entry.step = 4;
                return true;
            }
            Push(kOperand, 0);
            return false;
        case 3:
            if (token.code != kTokenSemicolon) return Expected(kTokenSemicolon);
            // A plain expression leaves its value behind, while a "var" has already dropped its
            // own.
            if (!entry.op) code_.Emit(kOpPop, {1});
            entry.step = 4;
            return true;
        case 4:
            // The condition starts here: it is the first continue label.
            entry.label1 = code_.NewPlacedLabel();
            if (loop) *loop = LoopEntry{entry.label1, code_.NewLabel()};
            if (token.code == kTokenSemicolon) {
                entry.step = 6;
                return true;
            }
            Push(kOperand, 0);
            return false;
        case 5:
            if (token.code != kTokenSemicolon) return Expected(kTokenSemicolon);
            if (loop) code_.Emit(kOpJumpIfFalse, {uint32_t(loop->breakLabel)});
            entry.step = 6;
            return true;
        case 6:
            if (token.code == kTokenRightParen) {
                // With no increment, step 7 has nothing to do. The entry is set to 7 so that
                // popping the body advances it to 8, and "continue" keeps going to the condition.
                entry.step = 7;
                Push(kOneStatement, 0);
                return true;
            }
            entry.label2 = code_.NewLabel();
            code_.Emit(kOpJump, {uint32_t(entry.label2)});
            // From here on "continue" means the increment and no longer the condition, so the
            // body's jumps do not skip it.
            if (loop) loop->continueLabel = code_.NewPlacedLabel();
            Push(kOperand, 0);
            return false;
        case 7:
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            code_.Emit(kOpPop, {1});
            code_.Emit(kOpJump, {uint32_t(entry.label1)});
            code_.PlaceLabel(entry.label2);
            Push(kOneStatement, 0);
            return true;
        default:
            if (loop) {
                // Goes to the increment if there is one, else straight to the condition.
                code_.Emit(kOpJump, {uint32_t(loop->continueLabel)});
                code_.PlaceLabel(loop->breakLabel);
            }
            Pop();
            return false;
    }
}

// The operand of the emitted word is 1 when a value was computed and 0 for a bare "return". The
// ending token is left to the enclosing entry.
bool ScriptCompiler::Return(ParseEntry& entry, const ScriptToken& token) {
    if (entry.step == 1) {
        if (EndsStatement(token.code)) {
            code_.Emit(kOpReturn, {0});
            Pop();
            return false;
        }
        Push(kOperand, 0);
        return false;
    }
    if (!EndsStatement(token.code)) return Expected(kTokenSemicolon);
    code_.Emit(kOpReturn, {1});
    Pop();
    return false;
}

bool ScriptCompiler::Jump(ParseEntry& entry, const ScriptToken& token) {
    if (!EndsStatement(token.code)) return Expected(kTokenSemicolon);
    LoopEntry* loop = TopLoop();
    if (!loop) return Fail(kCompileNoLoop);
    int32_t& label = entry.type == kBreak ? loop->breakLabel : loop->continueLabel;
    // A label not made yet is created and stored in the loop entry, so later jumps share it.
    if (label < 0) label = code_.NewLabel();
    code_.Emit(kOpJump, {uint32_t(label)});
    Pop();
    return false;
}

// At step 0 a prefix operator is noted and a further operand pushed, so prefixes nest: in -!a the
// "!" is emitted first, then the negation. A token that is no prefix turns the entry into a
// primary and is read again.
bool ScriptCompiler::Operand(ParseEntry& entry, const ScriptToken& token) {
    if (entry.step >= 2) {
        // The operand under a prefix operator is finished.
        EmitOperator(entry.op);
        Pop();
        return false;
    }
    int32_t op = 0;
    switch (token.code) {
        case kTokenMinus: op = kTokenNegate; break;
        case kTokenDecrement:
        case kTokenIncrement:
        case kTokenTilde:
        case kTokenNot: op = token.code; break;
        case Keyword(kNameTypeof): op = kTokenTypeof; break;
        case Keyword(kNameLiteralString): op = kTokenLiteralString; break;
        case kTokenPlus:
            // A unary plus is dropped; no prefix operator may follow it.
            entry.type = kPrimary;
            entry.step = 0;
            return true;
        default:
            entry.type = kPrimary;
            entry.step = 0;
            return false;
    }
    entry.op = op;
    entry.step = 1;
    Push(kOperand, 0);
    return true;
}

bool ScriptCompiler::Primary(ParseEntry& entry, const ScriptToken& token) {
    switch (token.code) {
        case kTokenIdentifier:
            EmitName(token.text);
            code_.Emit(kOpResolveName, {});
            break;
        case kTokenReal: {
            // The low word comes first: 1.0 is 0x3FF0000000000000 and gives the words 0 and
            // 0x3FF00000.
            const uint64_t bits = std::bit_cast<uint64_t>(token.real);
            code_.Emit(kOpPushReal, {uint32_t(bits), uint32_t(bits >> 32)});
            break;
        }
        case kTokenInteger: code_.Emit(kOpPushInteger, {uint32_t(token.integer)}); break;
        case kTokenString: {
            // A string reaching a line break or the end has no closing quote.
            if (!token.closed || token.text.Length() < 2) return Fail(kCompileNewLineInString);
            core::WideString inner, text;
            // The token's text includes its quotes. For "ab" the length is 4, so 2 characters are
            // taken from position 1; an empty string has length 2 and gives none.
            core::WideString::Substring(token.text, inner, 1, token.text.Length() - 2);
            if (!UnescapeScriptString(inner, text)) return Fail(kCompileOutOfMemory);
            code_.Emit(kOpPushString, {uint32_t(code_.AddLiteral(text, true, true))});
            break;
        }
        case Keyword(kNameTrue): code_.Emit(kOpPushBoolean, {1}); break;
        case Keyword(kNameFalse): code_.Emit(kOpPushBoolean, {0}); break;
        case Keyword(kNameThis):
            code_.Emit(kOpPushKnownName, {uint32_t(kNameThis)});
            code_.Emit(kOpResolveName, {});
            break;
        case Keyword(kNameNew):
            entry.type = kChain;
            // Step 0 is advanced to 1 when the "new" entry is popped, so member accesses and calls
            // may follow the created object.
            entry.step = 0;
            Push(kNew, 1);
            return true;
        // The entry stays a primary at step 0, so the pop after ")" moves it to step 1, where it
        // counts as a complete operand.
        case kTokenLeftParen: Push(kParenthesised, 1); return true;
        default: return Unexpected(token.code);
    }
    entry.type = kChain;
    entry.step = 1;
    return true;
}

// Step 1 looks for a further link; step 2 finishes the one named by op. Each finished link returns
// to step 1, so a.b[c](d) is handled by one entry, from left to right.
bool ScriptCompiler::Chain(ParseEntry& entry, const ScriptToken& token) {
    if (entry.step >= 2) {
        switch (entry.op) {
            case kTokenDot:
                if (token.code != kTokenIdentifier) return Unexpected(token.code);
                EmitName(token.text);
                EmitOperator(kTokenDot);
                break;
            case kTokenLeftBracket:
                if (token.code != kTokenRightBracket) return Unexpected(token.code);
                EmitOperator(kTokenLeftBracket);
                break;
            default:  // the ")" of a call
                if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
                break;
        }
        entry.step = 1;
        return true;
    }
    switch (token.code) {
        case kTokenDot:
            entry.op = kTokenDot;
            entry.step = 2;
            return true;
        case kTokenLeftBracket:
            entry.op = kTokenLeftBracket;
            Push(kOperand, 0);
            return true;
        case kTokenLeftParen: {
            // The constructor expression of an unfinished "new" ends here.
            const ParseEntry* below = Below(1);
            // In new X(1) the parenthesis belongs to the "new" and not to a call of X. A
            // parenthesised expression puts an entry in between, so calls inside it are read as
            // usual.
            if (below && below->type == kNew && below->step == 1) break;
            entry.op = kTokenLeftParen;
            Push(kArguments, 1);
            return true;
        }
        default: break;
    }
    entry.type = kPrimary;
    entry.step = 1;
    return false;
}

// Decides whether the complete operand ends here, takes a postfix operator or becomes the left
// side of a binary one. When it ends, the token passes to the entry below.
bool ScriptCompiler::AfterOperand(ParseEntry& entry, const ScriptToken& token) {
    (void)entry;
    const int32_t code = token.code;
    if (code < kTokenColon || code > kTokenNegate || code == kTokenLeftParen) {
        Pop();
        return false;
    }
    const OperatorInfo info = InfoOf(code);
    switch (info.arity) {
        case 0: Pop(); return false;
        case 1:
            if (code == kTokenIncrement || code == kTokenDecrement) {
                // The lexer's code is the same for prefix and postfix use, so it is replaced here.
                // The token stays unconsumed until the pushed entry has emitted the operator.
                Push(kPostfix, 1, code == kTokenIncrement ? kTokenPostIncrement : kTokenPostDecrement);
                return false;
            }
            // "~" or "!" after a complete operand.
            return Unexpected(code);
        case 2: PushOperator(code); return true;
        case 3: return Fail(kCompileNotImplemented);
        default: Pop(); return false;
    }
}

// Called with a complete operand on top. First emits the pending operators that bind at least as
// tightly as the new one, then waits for the right operand.
void ScriptCompiler::PushOperator(int32_t op) {
    const int32_t precedence = InfoOf(op).precedence;
    for (;;) {
        ParseEntry* below = Below(1);
        if (!below) break;
        const bool prefix = below->type == kOperand && below->step == 1;
        const bool binary = below->type == kBinary && below->step == 2;
        // Equal precedence is emitted too: in a - b - c the first minus goes out before c is read.
        // In a + b * c the plus (13) is below 14 and stays pending. Entries of other types, such
        // as an open parenthesis, stop the search.
        if (!(prefix || binary) || InfoOf(below->op).precedence < precedence) break;
        EmitOperator(below->op);
        // Remove that entry: the finished operand takes its place.
        *below = Top();
        stack_.SetSize(stack_.Size() - 1);
    }
    ParseEntry& entry = Top();
    entry.type = kBinary;
    entry.op = op;
    entry.step = 2;
    // When the right operand is popped, the entry moves from step 2 to 3, so it no longer looks
    // like a pending operator.
    Push(kOperand, 0);
}

bool ScriptCompiler::New(ParseEntry& entry, const ScriptToken& token) {
    switch (entry.step) {
        case 1: Push(kOperand, 0); return false;
        case 2:
            if (token.code == kTokenLeftParen) {
                Push(kArguments, 1);
                return true;
            }
            // Without parentheses the constructor is called with no arguments, so new X gives the
            // same call as new X().
            EmitCall(kTokenNew, 0);
            Pop();
            return false;
        default:
            if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
            Pop();
            return true;
    }
}

bool ScriptCompiler::Arguments(ParseEntry& entry, const ScriptToken& token) {
    const ParseEntry* below = Below(1);
    // The argument list serves both constructors and calls, and the entry beneath tells which
    // operation to emit. In either case the ")" is left for that entry to consume.
    const int32_t call = below && below->type == kNew ? kTokenNew : kTokenLeftParen;
    if (entry.step == 1) {
        if (token.code == kTokenRightParen) {
            EmitCall(call, 0);
            Pop();
            return false;
        }
        Push(kOperand, 0);
        return false;
    }
    if (token.code == kTokenComma) {
        // Here op counts commas, so the number of arguments is one more: f(a, b) has one comma and
        // passes 2. An empty list is handled at step 1, where no operand has been read.
        ++entry.op;
        Push(kOperand, 0);
        return true;
    }
    if (token.code != kTokenRightParen) return Expected(kTokenRightParen);
    EmitCall(call, entry.op + 1);
    Pop();
    return false;
}

}  // namespace script
