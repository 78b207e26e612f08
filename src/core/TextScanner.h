#pragma once
// TextScanner: a String whose cursor walks the text and whose range marks
// the token just recognised. Tokenizers never copy tokens out of their
// input: each Mark operation skips blanks, recognises one kind of token and
// sets the range to it while leaving the cursor where it was, so the caller
// can inspect the token and then consume it with MoveToRangeEnd. A saved
// range and a saved cursor remember one more position.
//
// Positions are byte offsets and characters are read through String's
// stepping, so every operation works on single-byte, UTF-16 and multibyte
// text alike. Blanks are tab, LF, CR and space. An optional line counter is
// incremented for every line feed an operation steps over.
//
// Reaching the end of the text stores warning 2 on the status; a mark that
// is nevertheless not empty clears the last error and warning, so a token
// that ends the text is an ordinary token.

#include <cstdint>

#include "core/String.h"

namespace core {

// Range and cursor of a String, kept by callers for backtracking
// (String::SaveMark, String::RestoreMark).
struct TextMark {
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    int32_t cursor = -1;
    uint8_t step = 1;
};

class TextScanner : public String {
public:
    using String::String;
    using String::operator=;
    TextScanner() = default;

    // Cursor = range start or range end; the step is recomputed at the next
    // read.
    void MoveToRangeStart();
    void MoveToRangeEnd();
    // Cursor and step to or from the saved cursor.
    void SaveCursor();
    void RestoreCursor();
    void SetSavedStartToCursor() { savedStart_ = Cursor(); }
    void SetSavedEndToCursor() { savedEnd_ = Cursor(); }
    // Exchanges the range and the saved range.
    void SwapMarks();
    // Range = saved range.
    void RestoreMarks() { SetRange(savedStart_, savedEnd_); }
    int32_t SavedStart() const { return savedStart_; }
    int32_t SavedEnd() const { return savedEnd_; }
    // Range = cursor..length, or 0..cursor (a cursor of -1 counts as 0).
    void MarkToEnd();
    void MarkFromStart();

    // Moves the cursor onto the first non-blank character from the current
    // one (the first character when the cursor is -1), or to the length.
    void SkipBlanks(int32_t* lineCounter = nullptr);

    // A name: A-Z, a-z, '_' (or ':' unless strict), then letters, digits,
    // '_' and, unless strict, '-', '.', ':'. No name: an empty range at the
    // first non-blank character.
    void MarkName(int32_t* lineCounter = nullptr, bool strict = false);
    void MarkName(bool strict) { MarkName(nullptr, strict); }
    void MarkIdentifier(int32_t* lineCounter = nullptr) { MarkName(lineCounter, true); }
    // A value in single or double quotes, without them, ending at the
    // matching quote or at the first '>'; unquoted, up to a blank or '>'.
    void MarkAttributeValue(int32_t* lineCounter = nullptr);
    // After a single or double quote, the text up to the matching quote,
    // a backslash escaping the character after it; without a quote the
    // range is not changed.
    void MarkQuotedString();
    // A word of letters, digits and the other word characters of the
    // Windows-1252 table, character references (from '&' to ';') included;
    // characters that cannot begin a word are skipped first.
    void MarkWord();
    // A run of '0'-'9', possibly empty.
    void MarkDigits();
    // The characters up to the next blank.
    void MarkNonBlank();
    // The text up to the close character that ends a nesting begun before
    // the cursor (depth 1); with stopAtOpen the scan ends before the first
    // open character. True when the close character was not found.
    bool MarkBalanced(uint32_t open, uint32_t close, bool stopAtOpen = false);
    // MarkBalanced stepping over quoted strings as whole units: quoteMode 0
    // by the rules of MarkQuotedString, 1 by those of MarkAttributeValue.
    bool MarkBalancedSkippingQuotes(uint32_t open, uint32_t close, int quoteMode, bool stopAtOpen = false);

private:
    // A working position on the first non-blank character (blanks counted
    // into the line counter); the cursor itself is left alone.
    struct Scan {
        int32_t pos;
        uint8_t step;
        uint32_t c;
    };
    Scan BeginScan(int32_t* lineCounter);
    bool AtEnd(int32_t pos) const;
    void Advance(Scan& scan, int32_t* lineCounter = nullptr) { scan.c = NextChar(scan.pos, scan.step, lineCounter); }
    // Steps the scan past a quoted unit that starts at its current quote:
    // onto the character after the closing quote, or, in attribute mode,
    // onto a '>' that ends it early. False when the text ends first.
    bool SkipQuoted(Scan& scan, bool attributeMode, int32_t* lineCounter = nullptr);
    // Sets the range; a non-empty token that met the end of the text
    // clears the end marker (and the last error) again.
    void FinishMark(int32_t start, int32_t end);

    int32_t savedStart_ = 0;
    int32_t savedEnd_ = 0;
    int32_t savedCursor_ = -1;
    uint8_t savedStep_ = 1;
};

}  // namespace core
