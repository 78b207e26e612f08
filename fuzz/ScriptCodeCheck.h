/*
 * Validates one compiled script by a single pass over its code words and then its function and
 * symbol tables, and compares two scripts by content. The two functions share no state: CheckSound
 * reports through Check, while SameCode returns false at the first difference and leaves the
 * verdict to its caller.
 */
#pragma once
// Checks shared by the script fuzz targets: a compiled ScriptCode is sound
// (every jump target within the code, every function range, symbol and
// literal reference in range), and two codes are equal table by table.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "script/ScriptCode.h"

namespace script_fuzz {

using fuzz_support::Check;

inline void CheckSound(const script::ScriptCode& code) {
    const uint32_t n = code.code.Size();
    const uint32_t functions = code.functions.Size();
    const uint32_t literals = code.literals.Size();
    // Instructions vary in length, so the body advances i past the opcode word and its operands:
    // one operand at i = 4 puts the next opcode at 6.
    for (uint32_t i = 0; i < n;) {
        const uint32_t word = code.Word(i);
        const uint32_t operands = script::OperandCount(word);
        const uint32_t op = script::OpcodeOf(word);
        Check(op >= script::kOpReturn && op <= script::kOpLine);
        // Must come before the operand reads below. With n = 6, a one-operand instruction at 5
        // fails, as 5 + 1 is not below 6.
        Check(i + operands < n);
        // A target equal to n passes: it is the end of the code.
        if (op >= script::kOpJump && op <= script::kOpJumpIfTrue) Check(code.Word(i + 1) <= n);
        if (op == script::kOpPushString || op == script::kOpPushName) Check(code.Word(i + 1) < literals);
        i += 1 + operands;
    }
    for (uint32_t f = 0; f < functions; ++f) {
        const script::ScriptFunction& function = *code.functions.Get(f);
        // Testing start >= 0 and start <= end first keeps a negative end from reaching the
        // unsigned cast.
        Check(function.start >= 0 && function.start <= function.end && uint32_t(function.end) <= n);
    }
    for (uint32_t s = 0; s < code.symbols.Size(); ++s) {
        const script::ScriptSymbol& symbol = *code.symbols.Get(s);
        Check(symbol.scope == -1 || (symbol.scope >= 0 && uint32_t(symbol.scope) < functions));
        Check(symbol.kind >= 0 && symbol.kind < 3);
        Check(symbol.name >= 0 && uint32_t(symbol.name) < literals);
        if (symbol.kind == script::kSymbolFunction) Check(symbol.function >= 0 && uint32_t(symbol.function) < functions);
    }
}

inline bool SameCode(const script::ScriptCode& a, const script::ScriptCode& b) {
    // Equal sizes let the loops below index both scripts by a's counts.
    if (a.code.Size() != b.code.Size() || a.functions.Size() != b.functions.Size() ||
        a.symbols.Size() != b.symbols.Size() || a.literals.Size() != b.literals.Size())
        return false;
    for (uint32_t i = 0; i < a.code.Size(); ++i) {
        if (a.Word(i) != b.Word(i)) return false;
    }
    for (uint32_t i = 0; i < a.functions.Size(); ++i) {
        const auto &x = *a.functions.Get(i), &y = *b.functions.Get(i);
        if (x.start != y.start || x.end != y.end) return false;
    }
    for (uint32_t i = 0; i < a.symbols.Size(); ++i) {
        const auto &x = *a.symbols.Get(i), &y = *b.symbols.Get(i);
        // The function index counts only for function symbols, the same kind CheckSound
        // range-checks it for.
        if (x.scope != y.scope || x.kind != y.kind || x.name != y.name ||
            (x.kind == script::kSymbolFunction && x.function != y.function))
            return false;
    }
    for (uint32_t i = 0; i < a.literals.Size(); ++i) {
        const auto &x = *a.literals.Get(i), &y = *b.literals.Get(i);
        // Length counts 16-bit units, so 3 units compare 6 bytes; empty literals skip memcmp,
        // which must not get a null pointer even for zero bytes.
        if (x.Length() != y.Length() || (x.Length() && std::memcmp(x.Data(), y.Data(), x.Length() * 2) != 0))
            return false;
    }
    return true;
}

}  // namespace script_fuzz
