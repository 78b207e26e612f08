#pragma once
// ScriptLexer cuts script text into the tokens the grammar consumes. It
// runs the script scanner tables over a TextSource, drops blanks and line
// breaks (counting each line break and keeping the scanning position after
// it as the line's start), turns reserved words into tokens 1000 + code and
// converts numbers at once.

#include <cstdint>

#include "core/WideString.h"
#include "script/SegmentedTextCursor.h"
#include "script/TextSource.h"

namespace script {

// Parser token codes.
constexpr int32_t kTokenEnd = -1;
constexpr int32_t kTokenRightBrace = 19;
constexpr int32_t kTokenLeftBrace = 20;
constexpr int32_t kTokenSemicolon = 21;
constexpr int32_t kTokenColon = 22;
constexpr int32_t kTokenComma = 23;
constexpr int32_t kTokenDot = 24;
constexpr int32_t kTokenRightBracket = 25;
constexpr int32_t kTokenLeftBracket = 26;
constexpr int32_t kTokenRightParen = 27;
constexpr int32_t kTokenLeftParen = 28;
constexpr int32_t kTokenQuestion = 29;
constexpr int32_t kTokenAssign = 30;
constexpr int32_t kTokenMinus = 45;
constexpr int32_t kTokenDecrement = 46;
constexpr int32_t kTokenIncrement = 47;
constexpr int32_t kTokenPlus = 48;
constexpr int32_t kTokenTilde = 51;
constexpr int32_t kTokenNot = 52;
constexpr int32_t kTokenPostDecrement = 67;
constexpr int32_t kTokenPostIncrement = 68;
constexpr int32_t kTokenTypeof = 69;
constexpr int32_t kTokenDelete = 70;
constexpr int32_t kTokenNew = 71;
constexpr int32_t kTokenLiteralString = 72;
constexpr int32_t kTokenNegate = 73;
constexpr int32_t kTokenIdentifier = 74;
constexpr int32_t kTokenReal = 75;
constexpr int32_t kTokenInteger = 76;
constexpr int32_t kTokenString = 77;
constexpr int32_t kTokenOctal = 78;
constexpr int32_t kTokenHexadecimal = 79;

// The spelling of token codes 19 to 79 ("- (minus)", "identifier", ...);
// empty for other codes.
const char16_t* TokenSpelling(int32_t code);

struct ScriptToken {
    int32_t code = kTokenEnd;
    core::WideString text;  // identifiers, numbers and strings
    int32_t integer = 0;    // token 76
    double real = 0;        // token 75
    bool closed = false;    // a string token that ends with its closing quote
};

// ScriptLexer::Next results.
constexpr int kLexToken = 0;
constexpr int kLexNoMatch = 1;       // compile error 9
constexpr int kLexEnd = 2;
constexpr int kLexOutOfMemory = 3;   // compile error 1
constexpr int kLexBadNumber = 4;     // compile error 10

class ScriptLexer {
public:
    ScriptLexer();

    // Starts at `start` of the source (not owned), at line 1.
    void Attach(TextSource* source, int32_t sourceId, int32_t start);
    void Detach() { cursor_.Detach(); }

    // The next token that is not a blank or a line break.
    int Next(ScriptToken& token);

    int32_t Line() const { return line_; }
    // Scanning position after the last line break (start of the text
    // before the first one).
    int32_t LineStart() const { return lineStart_; }
    int32_t Position() { return cursor_.Position(); }
    void ReleasePieces() { cursor_.ReleasePieces(); }

private:
    SegmentedTextCursor cursor_;
    int32_t line_ = 1;
    int32_t lineStart_ = 0;
};

}  // namespace script
