#pragma once
// ScriptCompiler: one compile of script text into a ScriptCode. A
// push-down automaton written by hand: an explicit stack of parse entries,
// each a small state machine for one construct, consumes the current token
// or leaves it for the entry below; expressions use the same stack with
// operator precedence. The entry points are in ScriptCompile.h.
//
// Every step either consumes the token or changes the parse stack; a step
// that does neither ends the compile (error 12, or 8 at the end of the
// text), so no input can make the parser loop.

#include <cstdint>

#include "core/Storage.h"
#include "core/WideString.h"
#include "script/ScriptCode.h"
#include "script/ScriptLexer.h"
#include "script/TextSource.h"

namespace script {

// Compile error codes.
constexpr int32_t kCompileOk = 0;
constexpr int32_t kCompileOutOfMemory = 1;
constexpr int32_t kCompileUnexpectedToken = 2;
constexpr int32_t kCompileExpectedToken = 3;
constexpr int32_t kCompileNewLineInString = 4;
constexpr int32_t kCompileNoLoop = 5;
constexpr int32_t kCompileReturnOutsideFunction = 6;
constexpr int32_t kCompileDeclarationError = 7;  // never raised
constexpr int32_t kCompilePrematureEnd = 8;
constexpr int32_t kCompileBadToken = 9;
constexpr int32_t kCompileBadNumber = 10;
constexpr int32_t kCompileBadRule = 11;
constexpr int32_t kCompileBadStep = 12;
constexpr int32_t kCompileNotImplemented = 13;

// The message text of a compile error code ("No Error", "Error: Not enough
// memory", ...); empty outside 0-13.
const char16_t* ScriptCompileErrorText(int32_t code);

struct ScriptCompileError {
    int32_t code = kCompileOk;
    int32_t line = 0;
    int32_t column = -1;  // characters from the line's start to the end of the stopping token
    core::WideString token;
};

class ScriptCompiler {
public:
    // Reads `source` (not owned) from position 0 up to `end` (-1: its end)
    // into `code` (not owned).
    ScriptCompiler(TextSource* source, int32_t end, ScriptCode& code);
    ~ScriptCompiler();
    ScriptCompiler(const ScriptCompiler&) = delete;
    ScriptCompiler& operator=(const ScriptCompiler&) = delete;

    // Runs until the end of the text or the first error and fills `error`
    // in both cases; true when the compile succeeded.
    bool Parse(ScriptCompileError& error);

    // Opens a function scope named `name`: the name is declared as a
    // function in the enclosing scope, a function record is added, and the
    // loop stack moves into the scope. Answers the function's index, -1 when
    // memory runs out.
    int32_t OpenFunction(const core::WideString& name);
    // Ends the innermost function at the current code length.
    void CloseFunction();
    void CloseAllFunctions();
    void DeclareSymbol(const core::WideString& name, int32_t kind, int32_t function = -1);
    void ReleasePieces() { lexer_.ReleasePieces(); }
    void PushProgram();

private:
    struct ParseEntry {
        int32_t type;
        int32_t op;
        int32_t label1;
        int32_t label2;
        int32_t step;
    };
    struct LoopEntry {
        int32_t continueLabel;
        int32_t breakLabel;
    };
    struct FunctionScope;

    // 0 token, 1 no match, 2 end of input, 3 out of memory, 4 bad number.
    int NextToken(ScriptToken& token);
    bool FillError(int kind, ScriptCompileError& error);

    // One step of the top entry; true when it consumed the token.
    bool Step(const ScriptToken& token);
    bool Statement(ParseEntry& entry, const ScriptToken& token);
    bool Var(ParseEntry& entry, const ScriptToken& token);
    bool Function(ParseEntry& entry, const ScriptToken& token);
    bool If(ParseEntry& entry, const ScriptToken& token);
    bool While(ParseEntry& entry, const ScriptToken& token);
    bool Do(ParseEntry& entry, const ScriptToken& token);
    bool For(ParseEntry& entry, const ScriptToken& token);
    bool Return(ParseEntry& entry, const ScriptToken& token);
    bool Jump(ParseEntry& entry, const ScriptToken& token);
    bool Operand(ParseEntry& entry, const ScriptToken& token);
    bool Primary(ParseEntry& entry, const ScriptToken& token);
    bool AfterOperand(ParseEntry& entry, const ScriptToken& token);
    bool Chain(ParseEntry& entry, const ScriptToken& token);
    bool New(ParseEntry& entry, const ScriptToken& token);
    bool Arguments(ParseEntry& entry, const ScriptToken& token);
    void PushOperator(int32_t op);

    ParseEntry& Top() { return *stack_.Get(stack_.Size() - 1); }
    ParseEntry* Below(uint32_t depth);  // depth 1: the entry under the top
    bool Push(int32_t type, int32_t step, int32_t op = 0);
    // Pops the top entry; with `advance` the entry below moves one step on.
    void Pop(bool advance = true);
    LoopEntry* TopLoop() { return loops_.Size() ? loops_.Get(loops_.Size() - 1) : nullptr; }

    bool Unexpected(int32_t token);
    bool Expected(int32_t token);
    bool Fail(int32_t code);

    void EmitName(const core::WideString& name);
    void EmitOperator(int32_t op) { code_.Emit(kOpOperator, {uint32_t(op)}); }
    void EmitCall(int32_t op, int32_t arguments) { code_.Emit(kOpOperator, {uint32_t(op), uint32_t(arguments)}); }
    int32_t FunctionIndex() const;

    int32_t end_;
    int32_t lineStart_ = 0;
    ScriptLexer lexer_;
    bool endDelivered_ = false;
    int32_t line_ = 1;
    core::Storage<ParseEntry> stack_;
    core::Storage<LoopEntry> loops_;
    ScriptCode& code_;
    FunctionScope* openFunctions_ = nullptr;
    int32_t error_ = kCompileOk;
    int32_t expected_ = 0;
    int32_t offending_ = 0;
};

}  // namespace script
