/*
 * Cuts script text into parser tokens, one for each call of Next. The cursor finds a match and its
 * descriptor decides what follows: skipped matches are dropped, plain ones pass on their code, and
 * the others have their text read and refined into reserved words, strings or numbers. Attach has
 * to come before Next, because it gives the cursor its source and resets the line count.
 */
#include "script/ScriptLexer.h"

#include "script/KnownNames.h"
#include "script/ScannerTables.h"
#include "script/ScriptLiterals.h"

namespace script {

namespace {

// The order follows the token codes, so code - 19 is the index: code 45 picks entry 26, "-
// (minus)". A new code needs its spelling at the matching place.
constexpr const char16_t* kSpellings[] = {
    u"}", u"{", u";", u":", u",", u".", u"]", u"[", u")", u"(", u"?", u"=", u"-=", u"+=", u"%=", u"/=", u"*=",
    u"&=", u"|=", u">>>=", u">>=", u"<<=", u"^=", u"%", u"*", u"/", u"- (minus)", u"-- (prefix)",
    u"++ (prefix)", u"+", u"!=", u"^", u"~", u"!", u"===", u"==", u">=", u"<=", u">>>", u">>", u">", u"<<",
    u"<", u"&&", u"&", u"||", u"|", u"!==", u"-- (postfix)", u"++ (postfix)", u"typeof", u"delete", u"new",
    u"__litteralstr", u"- (neg)", u"identifier", u"real number", u"decimal number", u"string", u"octal number",
    u"hexadecimal number",
};
static_assert(sizeof kSpellings / sizeof kSpellings[0] == 79 - 19 + 1);

}  // namespace

const char16_t* TokenSpelling(int32_t code) {
    if (code < 19 || code > 79) return u"";
    return kSpellings[code - 19];
}

ScriptLexer::ScriptLexer() { cursor_.SetTables(ScriptScannerTables()); }

void ScriptLexer::Attach(TextSource* source, int32_t sourceId, int32_t start) {
    cursor_.Attach(source, sourceId, start);
    line_ = 1;
    lineStart_ = start;
}

int ScriptLexer::Next(ScriptToken& token) {
    // The token's integer and real are not cleared here, so they count only when the code is
    // kTokenInteger or kTokenReal.
    token.code = kTokenEnd;
    token.text.Release();
    token.closed = false;
    for (;;) {
        // Blanks (tab and space) are a skipped token of their own: a run of
        // them in the current segment is dropped without a scan.
        cursor_.SkipUnits(u' ', u'\t');
        int32_t accepted = -1;
        const int result = cursor_.NextToken(accepted);
        if (result == kEndOfInput) return kLexEnd;
        if (result == kOutOfMemory) return kLexOutOfMemory;
        if (result != kTokenFound) return kLexNoMatch;
        const TokenDescriptor& descriptor = cursor_.Descriptor(accepted);
        if (descriptor.kind == kTokenSkipped) {
            const char16_t first = cursor_.FirstUnit();
            if (first == u'\n' || first == u'\r') {
                ++line_;
                // The cursor already stands behind the line break, so its position is where the
                // next line starts.
                lineStart_ = cursor_.Position();
            }
            continue;
        }
        token.code = descriptor.code;
        if (descriptor.kind == kTokenPlain) return kLexToken;
        if (!cursor_.TokenText(token.text)) return kLexOutOfMemory;
        const char16_t* units = token.text.Data();
        const uint32_t n = token.text.Length();
        switch (token.code) {
            case kTokenIdentifier: {
                const int32_t name = KeywordCode(units, n);
                // Zero means the text is no reserved word and stays an identifier.
                if (name != 0) token.code = kKeywordTokenBase + name;
                return kLexToken;
            }
            case kTokenString:
                // The closed form ends on its quote; the unclosed form is
                // whatever the string reached.
                token.closed = accepted == ScriptClosedStringToken();
                return kLexToken;
            case kTokenReal:
                if (!ParseRealLiteral(units, n, token.real)) return kLexBadNumber;
                return kLexToken;
            default: {
                bool isReal = false;
                // Base 0 lets the prefix choose the base. The length then chooses the token:
                // 1234567890 has ten digits, one more than a decimal chunk, and becomes a real.
                if (!ParseIntegerLiteral(units, n, 0, token.integer, token.real, isReal)) return kLexBadNumber;
                token.code = isReal ? kTokenReal : kTokenInteger;
                return kLexToken;
            }
        }
    }
}

}  // namespace script
