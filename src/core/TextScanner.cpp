/*
 * Recognises tokens in place, without copying text. The token marks share one path: BeginScan
 * copies the cursor into a local Scan and passes blanks, a loop of Advance walks the token, and
 * FinishMark stores the range. Only the Scan moves, so several marks can be tried from one cursor
 * before MoveToRangeEnd consumes the token that fits. A line counter passed to two such trials
 * counts the same line feeds twice.
 */
#include "core/TextScanner.h"

#include "core/CharTables.h"
#include "core/TextStepping.h"

namespace core {
namespace {

bool IsQuote(uint32_t c) { return c == '"' || c == '\''; }
bool IsAsciiLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

bool IsNameStart(uint32_t c, bool strict) { return IsAsciiLetter(c) || c == '_' || (!strict && c == ':'); }
// Non-ASCII characters fail both tests, so an accented letter ends a name. "a-b" is one name when
// not strict, but only "a" when strict.
bool IsNameChar(uint32_t c, bool strict) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '_' || (!strict && (c == '-' || c == '.' || c == ':'));
}

// Letters, digits, other numbers and the categories 2, 7, 17 and 18 of the
// Windows-1252 table; characters beyond it are classified through their
// nearest Windows-1252 character.
bool IsWordCategoryChar(uint32_t c) {
    constexpr char16_t kBullet = 0x95;  // what a character outside every map stands for
    // The cast alone would keep the low 16 bits, so 0x10041 would be classified as 'A' (0x41).
    switch (CharCategory(c > 0xFFFF ? kBullet : static_cast<char16_t>(c))) {
        case 0:
        case 1:
        case 2:
        case 6:
        case 7:
        case 8:
        case 17:
        case 18:
            return true;
        default:
            return false;
    }
}

}  // namespace

void String::SaveMark(TextMark& mark) const {
    mark.rangeStart = rangeStart_;
    mark.rangeEnd = rangeEnd_;
    mark.cursor = cursor_;
    mark.step = step_;
}

// The mark holds byte offsets, not text, and they are stored here without a check against the
// length. It fits only the text it was taken from.
void String::RestoreMark(const TextMark& mark) {
    rangeStart_ = mark.rangeStart;
    rangeEnd_ = mark.rangeEnd;
    cursor_ = mark.cursor;
    step_ = mark.step;
}

void TextScanner::MoveToRangeStart() {
    SetCursor(RangeStart());
    SetStep(0);
}

void TextScanner::MoveToRangeEnd() {
    SetCursor(RangeEnd());
    SetStep(0);
}

void TextScanner::SaveCursor() {
    savedCursor_ = Cursor();
    savedStep_ = Step();
}

// Without an earlier SaveCursor this sets cursor -1 and step 1, the state before the first
// character.
void TextScanner::RestoreCursor() {
    SetCursor(savedCursor_);
    SetStep(savedStep_);
}

// The range is read into locals first because SetRange overwrites it. A second call puts both
// pairs back.
void TextScanner::SwapMarks() {
    const int32_t start = RangeStart();
    const int32_t end = RangeEnd();
    SetRange(savedStart_, savedEnd_);
    savedStart_ = start;
    savedEnd_ = end;
}

void TextScanner::MarkToEnd() { SetRange(Cursor() < 0 ? 0 : Cursor(), Length()); }

void TextScanner::MarkFromStart() { SetRange(0, Cursor() < 0 ? 0 : Cursor()); }

// The view is made anew on each call, so the test follows the String's present buffer and length.
bool TextScanner::AtEnd(int32_t pos) const { return !HasCharAt(ViewOf(*this), pos); }

TextScanner::Scan TextScanner::BeginScan(int32_t* lineCounter) {
    Scan scan{Cursor(), Step(), 0};
    // At -1 there is no current character, so NextChar steps onto the first. Elsewhere the
    // character under the cursor may itself begin the token and is read in place.
    scan.c = scan.pos < 0 ? NextChar(scan.pos, scan.step) : CharAt(scan.pos, scan.step);
    if (scan.pos < 0) scan.pos = 0;  // an empty text read at -1
    while (!AtEnd(scan.pos) && IsBlankChar(scan.c)) {
        // Counted here, so Advance gets no counter; passing it as well would count line feeds
        // twice.
        if (scan.c == '\n' && lineCounter) ++*lineCounter;
        Advance(scan);
    }
    return scan;
}

void TextScanner::SkipBlanks(int32_t* lineCounter) {
    const Scan scan = BeginScan(lineCounter);
    SetCursor(scan.pos);
    SetStep(scan.step);
}

void TextScanner::FinishMark(int32_t start, int32_t end) {
    SetRange(start, end);
    // A loop learns that a token ends the text only by stepping past its last character, which
    // raises the warning even for a complete token. An empty range keeps the warning, so the
    // caller can still see that nothing was left.
    if (start < end && LastWarning() == kEndOfTextWarning) ClearErrors();
}

void TextScanner::MarkName(int32_t* lineCounter, bool strict) {
    Scan scan = BeginScan(lineCounter);
    const int32_t start = scan.pos;
    if (!AtEnd(scan.pos) && IsNameStart(scan.c, strict)) {
        // The first character has passed the stricter start test, so it is stepped over before the
        // name test applies. In single-byte "  id=5" from cursor 0, the range becomes 2..4.
        do {
            Advance(scan);
        } while (!AtEnd(scan.pos) && IsNameChar(scan.c, strict));
    }
    FinishMark(start, scan.pos);
}

void TextScanner::MarkAttributeValue(int32_t* lineCounter) {
    Scan scan = BeginScan(lineCounter);
    if (AtEnd(scan.pos)) {
        FinishMark(scan.pos, scan.pos);
        return;
    }
    // The range stops before the closing quote or '>', so after MoveToRangeEnd the cursor stands
    // on that character and the caller must still step over it. A quote of the other kind is
    // ordinary text.
    if (IsQuote(scan.c)) {
        const uint32_t quote = scan.c;
        Advance(scan, lineCounter);
        const int32_t start = scan.pos;
        while (!AtEnd(scan.pos) && scan.c != quote && scan.c != '>') Advance(scan, lineCounter);
        // Without a closing quote or '>' the value is lost: empty at the end.
        FinishMark(AtEnd(scan.pos) ? scan.pos : start, scan.pos);
        return;
    }
    const int32_t start = scan.pos;
    while (!AtEnd(scan.pos) && !IsBlankChar(scan.c) && scan.c != '>') Advance(scan, lineCounter);
    FinishMark(start, scan.pos);
}

bool TextScanner::SkipQuoted(Scan& scan, bool attributeMode, int32_t* lineCounter) {
    const uint32_t quote = scan.c;
    Advance(scan, lineCounter);
    while (!AtEnd(scan.pos)) {
        if (scan.c == quote) {
            Advance(scan, lineCounter);
            return true;
        }
        // The '>' is not stepped over, so the balancing loop can still test it as a close or open
        // character.
        if (attributeMode && scan.c == '>') return true;
        // The backslash and the character after it are passed together, so an escaped quote does
        // not end the unit. A backslash that ends the text leaves the unit unclosed.
        if (!attributeMode && scan.c == '\\') {
            Advance(scan, lineCounter);
            if (AtEnd(scan.pos)) break;
        }
        Advance(scan, lineCounter);
    }
    return false;
}

void TextScanner::MarkQuotedString() {
    Scan scan = BeginScan(nullptr);
    if (AtEnd(scan.pos) || !IsQuote(scan.c)) return;
    const uint32_t quote = scan.c;
    Advance(scan);
    const int32_t start = scan.pos;
    while (!AtEnd(scan.pos) && scan.c != quote) {
        if (scan.c == '\\') {
            Advance(scan);
            if (AtEnd(scan.pos)) break;
        }
        Advance(scan);
    }
    // The range holds the raw text, backslashes included. An unclosed string gives an empty range
    // at the end of the text, for which FinishMark keeps the warning.
    FinishMark(AtEnd(scan.pos) ? scan.pos : start, scan.pos);
}

void TextScanner::MarkWord() {
    const int32_t before = Cursor() < 0 ? 0 : Cursor();
    Scan scan = BeginScan(nullptr);
    while (!AtEnd(scan.pos) && !(IsWordCategoryChar(scan.c) || scan.c == '&')) Advance(scan);
    if (AtEnd(scan.pos)) {
        // With no word ahead, the empty range lies at the original cursor, not at the end of the
        // text, so moving to it loses no position.
        SetRange(before, before);
        return;
    }
    const int32_t start = scan.pos;
    // Lets '#' and ';' through only inside a reference. "caf&eacute;s, x" marks "caf&eacute;s":
    // '&' sets the flag, ';' is taken and clears it, and ',' ends the word. A lone '&' counts as a
    // word too.
    bool inReference = false;
    while (!AtEnd(scan.pos)) {
        if (scan.c == '&') {
            inReference = true;
        } else if (inReference && (scan.c == '#' || scan.c == ';')) {
            inReference = scan.c != ';';
        } else if (!IsWordCategoryChar(scan.c)) {
            break;
        }
        Advance(scan);
    }
    FinishMark(start, scan.pos);
}

// A sign is not a digit: "-5" gives an empty range at the '-'.
void TextScanner::MarkDigits() {
    Scan scan = BeginScan(nullptr);
    const int32_t start = scan.pos;
    while (!AtEnd(scan.pos) && IsDigit(scan.c)) Advance(scan);
    FinishMark(start, scan.pos);
}

void TextScanner::MarkNonBlank() {
    Scan scan = BeginScan(nullptr);
    const int32_t start = scan.pos;
    while (!AtEnd(scan.pos) && !IsBlankChar(scan.c)) Advance(scan);
    FinishMark(start, scan.pos);
}

bool TextScanner::MarkBalanced(uint32_t open, uint32_t close, bool stopAtOpen) {
    // Mode -1 turns quote handling off, so quotes are ordinary characters here.
    return MarkBalancedSkippingQuotes(open, close, -1, stopAtOpen);
}

bool TextScanner::MarkBalancedSkippingQuotes(uint32_t open, uint32_t close, int quoteMode, bool stopAtOpen) {
    Scan scan = BeginScan(nullptr);
    const int32_t start = scan.pos;
    // The caller has already consumed the opening character. For '(' and ')' in "a(b)c)d" the
    // depth goes 1, 2, 1, 0 and the range is "a(b)c", without the final close character.
    int32_t depth = 1;
    while (!AtEnd(scan.pos)) {
        if (scan.c == close) {
            if (--depth == 0) break;
        } else if (scan.c == open) {
            // The depth is still above 0, so this stop also returns true; true does not by itself
            // mean that the text ended.
            if (stopAtOpen) break;
            ++depth;
        } else if (quoteMode >= 0 && IsQuote(scan.c)) {
            // The scan now stands after the quoted unit (or on the '>' that
            // ended it), which is examined like any other character.
            if (!SkipQuoted(scan, quoteMode == 1)) break;
            continue;
        }
        Advance(scan);
    }
    FinishMark(start, scan.pos);
    return depth != 0;
}

}  // namespace core
