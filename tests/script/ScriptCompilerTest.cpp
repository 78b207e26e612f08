// The grammar and code generation: golden code words for each construct,
// the compile errors with their line, column and token, and the report of
// a failed compile.

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "core/Allocation.h"
#include "core/MessageArguments.h"
#include "core/MessageSink.h"
#include "core/ReportStatus.h"
#include "core/String.h"
#include "script/ScriptCompile.h"

namespace {

using script_test::Plain;
using script_test::Wide;
using Words = std::vector<uint32_t>;

// The top byte of each word is the number of operand words that follow it: kResolve (0x00...) has
// none, kPushName (0x01...) has one, kCall and kPushReal (0x02...) have two. The golden lists
// below can be split into instructions by this rule alone. A wrong operand count shifts every
// later word and with it the jump targets.
constexpr uint32_t kPushName = 0x01000009, kResolve = 0x00000003, kPop = 0x01000004, kPushInt = 0x01000007,
                   kOp = 0x01000002, kCall = 0x02000002, kJump = 0x0100000B, kJumpIfFalse = 0x0100000C,
                   kJumpIfTrue = 0x0100000D, kLine = 0x0100000E, kReturn = 0x01000001, kPushString = 0x01000008,
                   kPushBool = 0x01000005, kPushKnown = 0x0100000A, kPushReal = 0x02000006;

// Copies the words into a vector so that one EXPECT_EQ compares the whole program and prints both
// sides when they differ.
Words CodeOf(const script::ScriptCode& code) {
    Words words;
    for (uint32_t i = 0; i < code.code.Size(); ++i) words.push_back(*code.code.Get(i));
    return words;
}

// Keeps the order of the pool, because the operands of kPushName and kPushString are indexes into
// it. The same texts in another order would be a different program.
std::vector<std::u16string> LiteralsOf(const script::ScriptCode& code) {
    std::vector<std::u16string> texts;
    for (uint32_t i = 0; i < code.literals.Size(); ++i) texts.push_back(Plain(*code.literals.Get(i)));
    return texts;
}

struct Compiled {
    bool ok;
    // Read by the tests only when ok is false.
    script::ScriptCompileError error;
};

// The caller owns code and passes it in, so that a test can look at the functions, symbols and
// literals after the call. A non-null parameter compiles the text as the body of one function with
// that parameter, as for an event attribute; null compiles it as ordinary top-level text.
Compiled Compile(const std::u16string& text, script::ScriptCode& code, const char16_t* parameter = nullptr) {
    Compiled result{};
    const core::WideString name(parameter);
    // name exists in both cases, but its address is passed only when a parameter was given. The
    // compiler tells the two modes apart by the null pointer, not by an empty name.
    result.ok = script::CompileScriptText(Wide(text), code, result.error, parameter ? &name : nullptr);
    return result;
}

struct Golden {
    const char* name;
    std::u16string script;
    Words code;
    // The expected pool, in order of first use. A name used again shares its entry: in the "for"
    // case i occurs three times and is index 0 each time.
    std::vector<std::u16string> literals;
};

// Jump operands are absolute word indexes from the start of the code. In "if and else" the
// condition takes words 0 to 2 and kJumpIfFalse words 3 and 4; the call b() with its kPop runs
// from 5 to 12, and kJump 23 sits at 13 and 14. The else branch therefore starts at 15, the target
// of the false jump, and ends just before 23. When a construct gains or loses a word, each target
// behind it must be counted again.
TEST(ScriptCompiler, GoldenCodeWords) {
    // The operand of kOp is mostly the lexer's code of the operator: 43 for *, 48 for +, 30 for =.
    // Operators whose token has a second meaning get a code of their own, such as 73 for negation
    // against 45 for the minus token, or 68 for postfix ++ against 47. Operands are pushed first,
    // so 1 + 2 * 3 gives 1, 2, 3, then 43, then 48. A real is stored as two words, the low half
    // first.
    const Golden cases[] = {
        {"one identifier", u"a", {kPushName, 0, kResolve, kPop, 1}, {u"a"}},
        {"two lines", u"a\nb", {kPushName, 0, kResolve, kLine, 2, kPop, 1, kPushName, 1, kResolve, kPop, 1}, {u"a", u"b"}},
        {"if and else",
         u"if (a) b(); else c();",
         {kPushName, 0, kResolve, kJumpIfFalse, 15, kPushName, 1, kResolve, kCall, 28, 0, kPop, 1, kJump, 23,
          kPushName, 2, kResolve, kCall, 28, 0, kPop, 1},
         {u"a", u"b", u"c"}},
        {"for in its code order",
         u"for (i = 0; i < n; i++) x();",
         {kPushName, 0, kResolve, kPushInt, 0, kOp, 30, kPop, 1,                  // initialiser
          kPushName, 0, kResolve, kPushName, 1, kResolve, kOp, 61,                // 9: condition
          kJumpIfFalse, 40, kJump, 30,                                            // to the end, to the body
          kPushName, 0, kResolve, kOp, 68, kPop, 1, kJump, 9,                     // 21: increment
          kPushName, 2, kResolve, kCall, 28, 0, kPop, 1, kJump, 21},              // 30: body
         {u"i", u"n", u"x"}},
        {"multiplication binds tighter", u"1 + 2 * 3", {kPushInt, 1, kPushInt, 2, kPushInt, 3, kOp, 43, kOp, 48, kPop, 1}, {}},
        {"left to right", u"1 * 2 + 3", {kPushInt, 1, kPushInt, 2, kOp, 43, kPushInt, 3, kOp, 48, kPop, 1}, {}},
        {"negation first", u"-a * b", {kPushName, 0, kResolve, kOp, 73, kPushName, 1, kResolve, kOp, 43, kPop, 1}, {u"a", u"b"}},
        {"assignments group to the left", u"a = b = 1",
         {kPushName, 0, kResolve, kPushName, 1, kResolve, kOp, 30, kPushInt, 1, kOp, 30, kPop, 1}, {u"a", u"b"}},
        {"empty call", u"f()", {kPushName, 0, kResolve, kCall, 28, 0, kPop, 1}, {u"f"}},
        {"new without arguments", u"new X", {kPushName, 0, kResolve, kCall, 71, 0, kPop, 1}, {u"X"}},
        {"new with an argument", u"new X(1)", {kPushName, 0, kResolve, kPushInt, 1, kCall, 71, 1, kPop, 1}, {u"X"}},
        {"page write", u"Response.Write (__litteralstr 0);",
         {kPushName, 0, kResolve, kPushName, 1, kOp, 24, kPushInt, 0, kOp, 72, kCall, 28, 1, kPop, 1},
         {u"Response", u"Write"}},
        {"members, indexes and calls", u"a.b[1](2, 'x')",
         {kPushName, 0, kResolve, kPushName, 1, kOp, 24, kPushInt, 1, kOp, 26, kPushInt, 2, kPushString, 2, kCall, 28, 2, kPop, 1},
         {u"a", u"b", u"x"}},
        {"a parenthesised member", u"(a).b",
         {kPushName, 0, kResolve, kPushName, 1, kResolve, kOp, 24, kPop, 1}, {u"a", u"b"}},
        {"an index after parentheses", u"(a)[0]", {kPushName, 0, kResolve, kPushInt, 0, kOp, 26, kPop, 1}, {u"a"}},
        {"postfix and prefix", u"a++; --b; !c; typeof d",
         {kPushName, 0, kResolve, kOp, 68, kPop, 1, kPushName, 1, kResolve, kOp, 46, kPop, 1,
          kPushName, 2, kResolve, kOp, 52, kPop, 1, kPushName, 3, kResolve, kOp, 69, kPop, 1},
         {u"a", u"b", u"c", u"d"}},
        {"unary plus is dropped", u"+a", {kPushName, 0, kResolve, kPop, 1}, {u"a"}},
        {"constants", u"this; true; false; 'it\\'s'; 2.5",
         {kPushKnown, 13, kResolve, kPop, 1, kPushBool, 1, kPop, 1, kPushBool, 0, kPop, 1, kPushString, 0, kPop, 1,
          kPushReal, uint32_t(std::bit_cast<uint64_t>(2.5)), uint32_t(std::bit_cast<uint64_t>(2.5) >> 32), kPop, 1},
         {u"it's"}},
        {"var skips stray tokens", u"var a b = 1;", {kPushName, 0, kResolve, kPushInt, 1, kOp, 30, kPop, 1}, {u"a"}},
        {"var list", u"var a, b = 2, c;", {kPushName, 1, kResolve, kPushInt, 2, kOp, 30, kPop, 1}, {u"a", u"b", u"c"}},
        {"while", u"while (a) b();",
         {kPushName, 0, kResolve, kJumpIfFalse, 15, kPushName, 1, kResolve, kCall, 28, 0, kPop, 1, kJump, 0},
         {u"a", u"b"}},
        {"do while with break and continue", u"do { if (a) break; continue; } while (b);",
         {kPushName, 0, kResolve, kJumpIfFalse, 7, kJump, 14, kJump, 9, kPushName, 1, kResolve, kJumpIfTrue, 0},
         {u"a", u"b"}},
        {"a brace after a finished statement starts the next one", u"if (x) a() { b(); }",
         {kPushName, 0, kResolve, kJumpIfFalse, 13, kPushName, 1, kResolve, kCall, 28, 0, kPop, 1,
          kPushName, 2, kResolve, kCall, 28, 0, kPop, 1},
         {u"x", u"a", u"b"}},
        {"nested if with else", u"if (a) if (b) c; else d;",
         {kPushName, 0, kResolve, kJumpIfFalse, 22, kPushName, 1, kResolve, kJumpIfFalse, 17, kPushName, 2,
          kResolve, kPop, 1, kJump, 22, kPushName, 3, kResolve, kPop, 1},
         {u"a", u"b", u"c", u"d"}},
        {"empty statements and blocks", u";{};{;}", {}, {}},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        script::ScriptCode code;
        const Compiled result = Compile(c.script, code);
        // ASSERT leaves the whole test, so the first case that does not compile also ends the
        // table. The two comparisons below only record a failure and let the next case run.
        ASSERT_TRUE(result.ok) << "error " << result.error.code << " column " << result.error.column;
        EXPECT_EQ(CodeOf(code), c.code);
        EXPECT_EQ(LiteralsOf(code), c.literals);
    }
}

TEST(ScriptCompiler, FunctionsAndSymbols) {
    {
        // The "event" parameter: one function from 0 over the whole text.
        script::ScriptCode code;
        // Without the parameter this text would fail with error 6, because "return" would stand
        // outside a function.
        ASSERT_TRUE(Compile(u"a; return 1", code, u"event").ok);
        ASSERT_EQ(code.functions.Size(), 1u);
        EXPECT_EQ(code.functions.Get(0)->start, 0);
        // end is exclusive. The body takes nine words, 0 to 8, so end is 9, equal to the size of
        // the code.
        EXPECT_EQ(code.functions.Get(0)->end, int32_t(code.code.Size()));
        ASSERT_EQ(code.symbols.Size(), 1u);
        const script::ScriptSymbol& symbol = *code.symbols.Get(0);
        // A scope is the index of the enclosing function, and -1 means that there is none.
        EXPECT_EQ(symbol.scope, -1);
        EXPECT_EQ(symbol.kind, script::kSymbolFunction);
        // For a function symbol this is its index in code.functions, which links the name to the
        // code range.
        EXPECT_EQ(symbol.function, 0);
        EXPECT_TRUE(Plain(*code.literals.Get(uint32_t(symbol.name))) == u"event");
        // The parameter's name takes literal 0 before the body is read, so a becomes literal 1.
        // The returned value stays on the stack for kReturn and gets no kPop.
        EXPECT_EQ(CodeOf(code), (Words{kPushName, 1, kResolve, kPop, 1, kPushInt, 1, kReturn, 1}));
    }
    {
        // Parameters after a stray token are skipped; the body is jumped over.
        script::ScriptCode code;
        ASSERT_TRUE(Compile(u"function f(a b) {}", code).ok);
        // A function body lies in line with the code around it, so a jump leads past it. The jump
        // fills words 0 and 1, the empty body adds nothing, and the target is 2.
        EXPECT_EQ(CodeOf(code), (Words{kJump, 2}));
        ASSERT_EQ(code.functions.Size(), 1u);
        EXPECT_EQ(code.functions.Get(0)->start, 2);
        // An empty body is an empty range: start and end are both 2, the first word after the
        // jump.
        EXPECT_EQ(code.functions.Get(0)->end, 2);
        ASSERT_EQ(code.symbols.Size(), 2u);
        EXPECT_EQ(code.symbols.Get(0)->kind, script::kSymbolFunction);
        EXPECT_EQ(code.symbols.Get(0)->scope, -1);
        EXPECT_EQ(code.symbols.Get(1)->kind, script::kSymbolParameter);
        // The parameter belongs to function 0, while the symbol of f itself lies outside it with
        // scope -1. The token b leaves neither a symbol nor a literal.
        EXPECT_EQ(code.symbols.Get(1)->scope, 0);
        EXPECT_EQ(LiteralsOf(code), (std::vector<std::u16string>{u"f", u"a"}));
    }
    {
        // Nested functions: scopes, ranges, a return value and a loop inside.
        script::ScriptCode code;
        ASSERT_TRUE(Compile(u"function f(x, y) { var v; function g() { return; } while (x) break; return x; }", code).ok);
        ASSERT_EQ(code.functions.Size(), 2u);
        // f is entry 0 although the body of g is finished first: entries are numbered by where the
        // function begins, not by where it ends.
        const script::ScriptFunction f = *code.functions.Get(0), g = *code.functions.Get(1);
        EXPECT_LT(f.start, g.start);
        // The code of g lies inside the range of f, so an address in g belongs to both ranges.
        EXPECT_LE(g.end, f.end);
        EXPECT_EQ(f.end, int32_t(code.code.Size()) - 0);
        ASSERT_EQ(code.symbols.Size(), 5u);  // f, x, y, v, g
        EXPECT_EQ(code.symbols.Get(3)->kind, script::kSymbolVariable);
        EXPECT_EQ(code.symbols.Get(3)->scope, 0);
        EXPECT_EQ(code.symbols.Get(4)->kind, script::kSymbolFunction);
        EXPECT_EQ(code.symbols.Get(4)->function, 1);
        // g is declared inside f, so its scope is 0, the index of f, while its own function index
        // is 1.
        EXPECT_EQ(code.symbols.Get(4)->scope, 0);
    }
}

struct ErrorCase {
    const char* name;
    std::u16string script;
    int32_t code;
    int32_t line;
    // The number of units on the line up to the end of the last token read, so it works as a
    // 1-based column of that token's last unit. In "a = ;" the semicolon is the fifth unit and the
    // column is 5; in "x = else" the keyword ends at 8. A text that stops too early reports its
    // end, as "f(1" does with 3.
    int32_t column;
    // The meaning depends on the code: for error 2 it is the token that was found, for error 3 the
    // one that was expected. So "if a" gives "(" and not "a". Tokens without a fixed spelling are
    // given by kind, as "string" or "identifier".
    std::u16string token;
    // Passed on to Compile; null means top-level text, where "return" is error 6.
    const char16_t* parameter = nullptr;
};

TEST(ScriptCompiler, CompileErrors) {
    const ErrorCase cases[] = {
        {"unexpected token", u"a = ;", 2, 1, 5, u";"},
        {"unexpected keyword", u"x = else", 2, 1, 8, u"else"},
        {"a member must be a name", u"a.'x'", 2, 1, 5, u"string"},
        {"a ! b", u"a ! b", 2, 1, 3, u"!"},
        {"a ~ b", u"a ~ b", 2, 1, 3, u"~"},
        {"closing brace at the top", u"}", 2, 1, 1, u"}"},
        {"expected parenthesis", u"if a", 3, 1, 4, u"("},
        {"missing ) after arguments", u"f(1;", 3, 1, 4, u")"},
        {"missing ) at the end", u"f(1", 3, 1, 3, u")"},
        {"expected identifier", u"var 1", 3, 1, 5, u"identifier"},
        {"expected while", u"do x; until", 3, 1, 11, u"while"},
        {"expected semicolon", u"var a = 1 2", 3, 1, 11, u";"},
        {"block not closed", u"{ a;\n b;", 3, 2, 3, u"}"},
        {"unclosed string", u"x = 'abc", 4, 1, 8, u""},
        {"escaped quote before the line break", u"x = \"abc\\\"\ny", 4, 1, 10, u""},
        {"break outside a loop", u"break;", 5, 1, 6, u""},
        {"break does not see loops around a function", u"while (a) { function f() { break; } }", 5, 1, 33, u""},
        {"return outside a function", u"x;\n return 1;", 6, 2, 7, u""},
        {"if at the end", u"if (x)", 8, 1, 6, u""},
        {"expression at the end", u"a +", 2, 1, 3, u""},
        {"no token", u"a $", 9, 1, 2, u""},
        {"09", u"x = 09;", 9, 1, 6, u""},
        {"exponent too large", u"x = 1e99999999999", 10, 1, 17, u""},
        {"conditional", u"x ? y : z", 13, 1, 3, u""},
        {"switch", u"switch (x) {}", 13, 1, 8, u""},
        {"case", u"case", 13, 1, 4, u""},
        {"line of the error", u"a;\r\nb;\n\n c +;", 2, 4, 5, u";"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        script::ScriptCode code;
        const Compiled result = Compile(c.script, code, c.parameter);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.code, c.code);
        EXPECT_EQ(result.error.line, c.line);
        EXPECT_EQ(result.error.column, c.column);
        // The tokens in the table are plain ASCII, so narrowing them unit by unit for the message
        // loses nothing.
        EXPECT_TRUE(Plain(result.error.token) == c.token) << std::string(c.token.begin(), c.token.end());
    }
    // Inside an event attribute "return" is accepted.
    script::ScriptCode code;
    EXPECT_TRUE(Compile(u"return false;", code, u"event").ok);
}

// Runs the same compile with an allowance of 0, 1, 2... allocations until it gets through, so that
// each allocation on the way fails once. The script mixes functions, literals, a loop, an index
// and "new" to reach the allocations of many constructs.
TEST(ScriptCompiler, OutOfMemoryIsErrorOneAtEveryAllocation) {
    const std::u16string script = u"function f(a) { var x = 'text', y = 1.5; for (;;) { if (a[x]) break; } return new A(x); }\nf(2);";
    int failures = 0;
    for (int32_t successes = 0; successes < 400; ++successes) {
        // A fresh object each round, so that nothing left by a failed compile can serve the next
        // one.
        script::ScriptCode code;
        Compiled result{};
        {
            // The inner block limits the failures to the compile itself; they are over before the
            // expectations run.
            core::ScopedAllocationFailure failure(successes);
            result = Compile(script, code);
        }
        // The first success means that the allowance covers every allocation of this script, and a
        // larger one would test nothing new.
        if (result.ok) break;
        ++failures;
        EXPECT_EQ(result.error.code, script::kCompileOutOfMemory) << "after " << successes << " allocations";
    }
    // Guards against a loop that ends at once: if the failures did not reach the compiler, the
    // first round would succeed and nothing would have been checked.
    EXPECT_GT(failures, 10);
}

class CapturingSink : public core::MessageSink {
public:
    void Write(const char16_t* const* pieces, int32_t count) override {
        for (int32_t i = 0; i < count; ++i) {
            // A null piece must be skipped, because appending a null pointer to a string is
            // undefined.
            if (pieces[i]) text += pieces[i];
        }
    }
    void EmitWarning(int32_t code, int32_t a1, int32_t a2, int32_t a3) override {
        ++warnings;
        // Only counts here; the base class must still run, since the text that the test compares
        // comes from there.
        MessageSink::EmitWarning(code, a1, a2, a3);
    }
    std::u16string text;
    int warnings = 0;
};

TEST(ScriptCompiler, ReportsWarning95) {
    script::ScriptCode code;
    Compiled result = Compile(u"a;\nf(1;", code);
    ASSERT_FALSE(result.ok);
    // Has to exist before the report is made. It is not handed to the function, yet it receives
    // the text.
    CapturingSink sink;
    core::ReportStatus status;
    core::String file(u"page.html");
    const int32_t fileArgument = core::PutMessageArgument(file, 1);
    result.error.line += 10;  // the caller's line offset
    script::ReportScriptCompileError(result.error, fileArgument, status);
    EXPECT_EQ(status.lastWarning, 95);
    EXPECT_EQ(sink.text,
              u"Warning(rovaze): Some syntax error happened in a script (script will not execute).\n"
              u"Error: Unexpected token, expected token was: )\r\nat position: 4\r\n"
              u"       line: 0000012 in file: page.html\n");

    // A silent status records 95 and prints nothing.
    core::ReportStatus silent;
    silent.silent = true;
    script::ReportScriptCompileError(result.error, fileArgument, silent);
    EXPECT_EQ(silent.lastWarning, 95);
    // Still 1 from the first report: the silent one set lastWarning without reaching the sink.
    EXPECT_EQ(sink.warnings, 1);
}

TEST(ScriptCompiler, UnknownColumnIsLeftOut) {
    script::ScriptCompileError error;
    error.code = 5;
    // A negative column stands for an unknown position and drops the "at position" part, which the
    // report above does contain.
    error.column = -1;
    core::WideString text;
    ASSERT_TRUE(script::ComposeScriptCompileError(error, text));
    EXPECT_TRUE(Plain(text) == u"Error: Labelled statement not found");
}

// The compile error texts are what a reader of the book's messages sees:
// the internal ones as written, a code past the table as nothing.
TEST(ScriptCompiler, ErrorTextsOfTheInternalCodes) {
    const struct {
        int32_t code;
        std::u16string text;
    } cases[] = {
        {11, u"Internal error: Bad rule definition"},
        {12, u"Internal error: Bad rule step"},
        {13, u"Internal error: Not yet implemented"},
        {14, u""},
    };
    for (const auto& c : cases) {
        script::ScriptCompileError error;
        error.code = c.code;
        error.column = -1;
        core::WideString text;
        // Composing succeeds for code 14 too. An unknown code is an empty text, not a failure.
        ASSERT_TRUE(script::ComposeScriptCompileError(error, text));
        EXPECT_TRUE(Plain(text) == c.text) << c.code;
    }
}

}  // namespace
