#pragma once
// Helpers shared by the script tests: UTF-16 text from literals, sources
// cut into chunks, and a whole token list from the lexer.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/WideString.h"
#include "script/ScriptLexer.h"
#include "script/TextSource.h"

namespace script_test {

inline core::WideString Wide(const std::u16string& text) {
    return core::WideString(uint32_t(text.size()), text.data());
}

inline std::u16string Plain(const core::WideString& text) {
    return text.IsEmpty() ? std::u16string() : std::u16string(text.Data(), text.Length());
}

// A composite source holding `text` cut before each of `cuts` (ascending
// positions; repeated cuts give empty chunks).
inline void FillSource(script::CompositeTextSource& source, const std::u16string& text,
                       const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
        source.AddChunk(Wide(text.substr(from, cut - from)));
        from = cut;
    }
    source.AddChunk(Wide(text.substr(from)));
}

struct LexedToken {
    int32_t code;
    std::u16string text;
    int32_t integer;
    uint64_t realBits;
    bool closed;
    int32_t line;
    int32_t lineStart;
    int32_t end;  // scanning position after the token

    bool operator==(const LexedToken&) const = default;
};

struct LexResult {
    std::vector<LexedToken> tokens;
    int outcome;  // the lexer result that ended the run
    int32_t line;
    int32_t lineStart;
    bool operator==(const LexResult&) const = default;
};

inline LexResult LexSource(script::TextSource& source) {
    script::ScriptLexer lexer;
    lexer.Attach(&source, 0, 0);
    LexResult result{};
    script::ScriptToken token;
    for (;;) {
        const int outcome = lexer.Next(token);
        if (outcome != script::kLexToken) {
            result.outcome = outcome;
            break;
        }
        uint64_t bits = 0;
        if (token.code == script::kTokenReal) std::memcpy(&bits, &token.real, sizeof bits);
        result.tokens.push_back({token.code, Plain(token.text), token.code == script::kTokenInteger ? token.integer : 0,
                                 bits, token.closed, lexer.Line(), lexer.LineStart(), lexer.Position()});
    }
    result.line = lexer.Line();
    result.lineStart = lexer.LineStart();
    lexer.Detach();
    return result;
}

inline LexResult Lex(const std::u16string& text, const std::vector<size_t>& cuts = {}) {
    script::CompositeTextSource source;
    FillSource(source, text, cuts);
    return LexSource(source);
}

}  // namespace script_test
