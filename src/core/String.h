#pragma once
// String: the one text value of the system. It holds bytes in a declared
// encoding (a storage kind and a Windows code page), a byte range on which
// most operations act, a cursor for stepping through characters, and the
// ReportStatus on which its own failures are recorded. UTF-16 is the working
// form; conversions happen only where encodings differ.
//
// Conventions:
// - The buffer always has two bytes beyond the text (capacity >= length + 2)
//   so Terminate can make it read as a NUL-terminated narrow or UTF-16 text.
// - Errors are sticky: a failing operation records a code and leaves the
//   text as it was; conversions refuse to run while the last error is set.
// - Growth is exact (what the operation needs + 22 bytes), never doubling:
//   callers that build long texts reserve first.
// - The wipe flag travels with the text; every buffer that held flagged text
//   is zero-filled over its whole capacity before it is freed.
//
// Error codes recorded here: 3 allocation failed (or a size overflowed),
// 4 failed self-check (bad arguments), 5 unknown storage kind, 6 encoding
// not supported, 10 conversion to UTF-16 retried from the ANSI code page,
// 11 appending text of another encoding; warning 3 inexact conversion.

#include <cstdint>

#include "core/Encoding.h"
#include "core/ReportStatus.h"

namespace core {

template <class T>
class Stack;
struct TextMark;
class FileHandle;
class FileFilter;

class String {
public:
    // Empty: kind 0, code page -1, no buffer, step 1, cursor -1.
    String();
    // From a NUL-terminated UTF-16 text: kind 2, code page 65002. A null
    // text gives an empty UTF-16 String without a buffer.
    explicit String(const char16_t* text);
    // From NUL-terminated bytes of a code page. Code page 65002 for narrow
    // bytes records error 5 and still labels them UTF-16.
    String(const char* bytes, int32_t codePage);
    // Copies the other's range (status cleared first).
    String(const String& other);
    // Takes the other's buffer, leaving it empty.
    String(String&& other) noexcept;
    ~String();

    // Copies only the source's range, which becomes the whole text; takes its
    // encoding, wipe flag and source-name slot.
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    // Moves the other String into this one; the other is left empty, without
    // a buffer, so that only this one owns the text.
    void TakeOver(String& other);
    // Copy-assignment that keeps this String's buffer when it is large
    // enough and neither text is flagged for wiping: for records that are
    // filled again and again (a document's node records).
    String& AssignKeepingBuffer(const String& other);
    // Back to the state of a new String (empty, kind 0, code page -1,
    // nothing recorded) but keeping a buffer of at most keepLimit bytes that
    // is not flagged for wiping.
    void ResetKeepingBuffer(int32_t keepLimit);

    // Releases the buffer and resets length, range, cursor and the last
    // error and warning; kind and code page stay.
    void Clear();
    // Keeps the buffer; empties the text and forgets the source name.
    void MakeEmpty();

    // Replaces the text with raw bytes (kind 0, code page -1, step 0).
    bool SetBytes(int32_t count, const void* data);
    bool SetBytesInCodePage(int32_t codePage, int32_t count, const void* data);
    // Relabel without touching the bytes.
    void SetCodePage(int32_t codePage);
    void SetUtf16Marker();
    // Single bytes whose code page nothing declared (kind 1, code page -1):
    // stepped byte by byte, converted as the ANSI code page.
    void SetUndeclaredBytes();

    // Cursor -1, step 1, range 0..0, last error and warning cleared.
    void Rewind();
    void SelectAll() { rangeStart_ = 0, rangeEnd_ = length_; }

    // Writes two NUL bytes after the text; answers the buffer or null.
    char* Terminate();
    // Writes one NUL byte after the text.
    char* TerminateNarrow();
    // The terminated text as UTF-16, or an empty text when there is none.
    const char16_t* TextOrEmpty();

    int32_t Length() const { return length_; }
    int32_t Capacity() const { return capacity_; }
    char* Buffer() { return buffer_; }
    const char* Buffer() const { return buffer_; }
    // The buffer as UTF-16 units (meaningful for kind 2).
    char16_t* Units() { return reinterpret_cast<char16_t*>(buffer_); }
    const char16_t* Units() const { return reinterpret_cast<const char16_t*>(buffer_); }
    int32_t CodePage() const { return codePage_; }
    int32_t Kind() const { return kind_; }
    bool IsEmpty() const { return length_ == 0; }
    // Labelled UTF-8, but its bytes are not (IsValidUtf8): read by lead
    // bytes, a malformed sequence would take the bytes after it along.
    bool IsMalformedUtf8() const { return codePage_ == kCodePageUtf8 && !IsValidUtf8(buffer_, length_); }

    int32_t RangeStart() const { return rangeStart_; }
    int32_t RangeEnd() const { return rangeEnd_; }
    void SetRange(int32_t start, int32_t end) { rangeStart_ = start, rangeEnd_ = end; }
    bool RangeIsEmpty() const { return rangeStart_ >= rangeEnd_; }
    int32_t Cursor() const { return cursor_; }
    void SetCursor(int32_t cursor) { cursor_ = cursor; }
    uint8_t Step() const { return step_; }
    void SetStep(uint8_t step) { step_ = step; }
    bool CursorInRange() const { return cursor_ != -1 && PositionInRange(cursor_); }
    bool PositionInRange(int32_t pos) const { return rangeStart_ <= pos && pos < rangeEnd_; }

    // The message-argument slot naming the file the text came from, -1 none.
    int32_t SourceNameSlot() const { return sourceNameSlot_; }
    void SetSourceNameSlot(int32_t slot) { sourceNameSlot_ = slot; }
    bool WipeOnFree() const { return wipe_ != 0; }
    void SetWipeOnFree(bool wipe) { wipe_ = wipe ? 1 : 0; }

    // The String's own status, and the accessors owners use on it.
    ReportStatus& Status() { return status_; }
    const ReportStatus& Status() const { return status_; }
    void SetSilent(bool silent) { status_.silent = silent; }
    void ClearErrors() { status_.lastError = 0, status_.lastWarning = 0; }
    void ClearWarning() { status_.lastWarning = 0; }
    int32_t LastError() const { return status_.lastError; }
    int32_t LastWarning() const { return status_.lastWarning; }
    bool IsOk() const { return status_.lastError == 0 && status_.lastWarning == 0; }

    // Moves the text into a new buffer of n + 22 bytes (n never below the
    // length). Error 3 on failure; the old buffer stays.
    bool Reallocate(int32_t n);
    // Room for n bytes of text (plus the two spare bytes).
    bool ReserveBytes(int32_t n);
    // Room for n bytes, then length n and range 0..n, bytes not initialised;
    // nothing when an error is recorded.
    bool SetLength(int32_t n);
    // Room for count characters (2 bytes each for UTF-16).
    bool Reserve(int32_t count);

    // Appends n bytes declared to be in codePage. An empty String first takes
    // the code page; otherwise the encodings must agree (or UTF-16 bytes go
    // to a UTF-16 String of code page -1), else error 11.
    bool AppendBytes(int32_t codePage, const void* data, int32_t n);
    // Appends one character encoded for this String.
    bool AppendChar(uint32_t ch);
    // Bytes AppendChar would write for ch; error 5 (and 1) for kinds 0.
    int32_t EncodedCharSize(uint32_t ch);
    // Appends the other's range, converted to this String's encoding when
    // they differ; an empty String without code page takes the other's.
    bool Append(const String& other);
    // Appends the other's range as bytes; error 11 when encodings differ.
    bool AppendUnconverted(const String& other);
    bool AppendThenSelectAll(const String& other);
    // Appends a NUL-terminated UTF-16 text as code page 65002 bytes.
    bool AppendWide(const char16_t* text);
    // A new String holding this one's range n times.
    String Repeat(int32_t n) const;
    // Becomes the `count` Strings joined by the separator, in the first one's
    // encoding (keeping the buffer); no Strings give an empty text of code
    // page -1.
    void Join(const String* items, int32_t count, const String& separator);

    // Unsigned value in base 2..36, digits 0-9 then A-Z, no leading zeros.
    bool AppendNumber(uint32_t value, int32_t base);
    bool AppendZeros(int32_t n);
    // The digits of AppendNumber preceded by '0's up to width characters.
    bool AppendPaddedNumber(uint32_t value, int32_t base, int32_t width);
    // The range read as an unsigned number: each character c counts c - 87
    // above 0x60, c - 48 up to 0x40, else c - 55. No validation; wraps.
    uint32_t ParseNumber(int32_t base) const;
    // The range as a signed decimal number with an optional sign.
    int32_t ParseInteger() const;

    // Lower-cases the whole text in place: ASCII everywhere, and the letters
    // of Windows-1252 in 1252 text and UTF-16. Answers the buffer.
    char* ToLowerCase();

    // Re-encodes the whole text; true when the String ends up in the
    // requested kind and code page.
    bool Convert(int32_t kind, int32_t codePage);
    bool ConvertToCodePage(int32_t codePage) { return Convert(CodePageKind(codePage), codePage); }
    bool ToUtf16() { return Convert(kKindUtf16, kCodePageUtf16); }
    // Gives this String (typically a literal) the encoding of another.
    void MatchEncoding(const String& other);

    // Stepping, comparison and search (StringStepping.cpp, StringSearch.cpp).
    // Positions are byte offsets; -1 is before the first character. Stepping
    // past the end stores warning 2 without printing it.

    // Advances pos to the next character of the whole text and answers it;
    // at the end pos becomes the length and the answer is 0. Counts the line
    // feeds it answers into *lineCounter. Error 5 for kinds other than 1-3.
    uint32_t NextChar(int32_t& pos, uint8_t& step, int32_t* lineCounter = nullptr);
    // The kind 3 part of NextChar; step is the width of the character at pos
    // (0: compute it), and becomes that of the new one.
    uint32_t NextMultibyteChar(int32_t& pos, uint8_t& step);
    // Bytes that follow the lead byte in this code page; error 6 (and 0)
    // for a multibyte code page without lead-byte rules.
    int32_t TrailingByteCount(uint8_t leadByte);
    // NextChar on the String's own cursor and step.
    uint32_t Next(int32_t* lineCounter = nullptr);
    // The character at pos without moving (step: its width, computed when
    // 0). At or past the end: warning 2 and 0; at -1 of a non-empty text
    // error 8.
    uint32_t CharAt(int32_t pos, uint8_t& step);
    uint32_t CharAt(int32_t pos);
    uint32_t CurrentChar();
    // Characters of the whole text, and of the range.
    int32_t CharacterCount() const;
    int32_t RangeCharacterCount() const;
    // Range = characters first..end (clamped); answers its character count.
    int32_t SelectCharacters(int32_t first, int32_t end);
    // Drops the text outside the range; answers the new length, or -1 (and
    // an empty String) for an empty range.
    int32_t CropToRange();

    // -1, 0 or 1 comparing the two ranges; ASCII letters fold unless
    // caseSensitive. In prefix mode 0 means the other range begins this one.
    int Compare(const String& other, bool prefix, bool caseSensitive) const;
    bool Equals(const String& other, bool prefix, bool caseSensitive) const {
        return Compare(other, prefix, caseSensitive) == 0;
    }
    bool IsGreater(const String& other) const { return Compare(other, false, false) > 0; }
    bool EqualsNoCase(const char16_t* literal) const;
    bool StartsWithNoCase(const char16_t* literal) const;
    // Leading characters of the two ranges that are exactly equal.
    int32_t CommonPrefixLength(const String& other) const;
    // Searches the pattern's range from the cursor to the end of the text;
    // the range becomes the occurrence, or empty at the cursor. Cursor and
    // step stay. Nothing happens while either String has an error.
    bool Find(const String& pattern, bool caseSensitive);
    // Non-overlapping occurrences from the cursor on; nothing changes.
    int32_t CountOccurrences(const String& pattern, bool caseSensitive) const;
    // Empties the Stack and fills it with the pieces of the range between
    // occurrences of the separator (case-sensitive).
    void Split(const String& separator, Stack<String>& pieces) const;
    // Replaces occurrences of the pattern inside the range, ignoring ASCII
    // case, at most maxCount times (-1 all); answers the count.
    int32_t Replace(const String& pattern, const String& replacement, int32_t maxCount);
    // Only tab, LF, CR and space (or nothing) in the range.
    bool IsBlank() const;
    // Range = the text from the cursor to the end without surrounding blanks.
    void SelectTrimmed();
    // Copy range, cursor and step to or from a mark (TextScanner.h).
    void SaveMark(TextMark& mark) const;
    void RestoreMark(const TextMark& mark);

    // Paths (StringPaths.cpp). "/" is the separator the system writes;
    // "/" and "\" are both read as separators. The selecting members set the
    // range and leave the text, cursor and step as they were (the last
    // warning is cleared); the rewriting members leave the range on the whole
    // text.

    // Looks at most `count` characters (-1: all) from the cursor on for the
    // last a or b. Found: range = the text from the start up to it (with it
    // when withSeparator). Not found: the range stays. With `after`, the
    // range then becomes the text from its end to the end of the text.
    void SelectAroundLast(uint32_t a, uint32_t b, bool after, bool withSeparator, int32_t count);
    // Rewinds, then range = the folder part (up to the last separator, with it
    // when asked); empty without a separator.
    void SelectFolder(bool withSeparator);
    // Range = the extension of the file name (after its last '.', with the
    // dot when asked); empty at the end when the name has no dot.
    void SelectExtension(bool withDot);
    // Range = the file name without the folder (unless keepFolder) and
    // without the extension (unless keepExtension).
    void SelectRadix(bool keepFolder, bool keepExtension);
    // Range = the root "/" of an absolute path, cursor at it; otherwise range
    // 0..0, cursor -1 and cleared codes.
    void SelectRoot();
    // Range = the whole text without one final separator (the root "/" stays);
    // cursor -1.
    void SelectWithoutTrailingBackslash();
    // Range = the text up to and including the first separator after a
    // leading one (the whole text when there is none).
    void SelectFirstComponent();
    // The text after the first '#' goes to `out` (true); a '?' before any '#'
    // means no fragment, and then, as without '#', `out` is emptied (false).
    bool GetFragment(String& out) const;

    // Cuts the text before its first '#' ('?' is not considered); true when
    // there was one. Range and cursor are clamped to the new length.
    bool RemoveFragment();
    // Drops one final separator (never the root); range = whole text, cursor -1.
    void TrimTrailingSeparator();
    // Replaces the extension of the file name (no dot) by the other's range;
    // nothing without an extension.
    void ReplaceExtension(const String& extension);
    // This String is a base folder, or a file in it when baseIsFile. Leading
    // "../" of the relative path's range climb the base one folder each (at
    // its root they stop), leading "./" are dropped, and the rest is appended
    // after a separator.
    void AppendRelativePath(const String& relative, bool baseIsFile);
    // "\" becomes "/", empty and "." segments go, ".." removes the segment
    // before it (none at the root); a leading "/" stays.
    void NormalizePath();
    // Makes `path` absolute against this base (a folder, or a file when
    // baseIsFile): absolute paths and URLs ("http:", "https:") stay, an empty
    // path becomes the base, anything else is appended and normalised. True
    // when either String recorded an error.
    bool ResolvePath(String& path, bool baseIsFile) const;
    // Makes this absolute path relative to the base folder (or the folder of
    // a base file): "../" for each base folder after the shared part, then
    // the rest of the path. Unchanged and true when the path is not
    // absolute; unchanged and false when it shares not even its root.
    // Otherwise false unless an error was recorded.
    bool MakeRelativePath(const String& base, bool baseIsFile);
    // This String becomes a file name made of the letters, digits, '-', '.'
    // and '_' of the source's range, accents stripped, spaces as '_' (not at
    // the start); when anything had to change, '_' and the CRC-32 of the
    // source as UTF-16 in 8 upper-case hexadecimal digits follow. True when
    // anything changed.
    bool MakeSafeFileName(const String& source);

    // File text (TextFile.cpp). Error 7 (its argument the source-name slot)
    // when the file cannot be opened or fully read.

    // Reads the whole open file (from its start, through its filter) into
    // this String: FF FE or FE FF make it UTF-16 (big-endian units swapped),
    // anything else single bytes of no declared code page (kind 1, -1).
    bool ReadFileContents(FileHandle& file);
    // This String names a file: loads it into `destination`, whose
    // source-name slot then names the file. FF FE gives UTF-16, FE FF UTF-16
    // with the bytes swapped, EF BB BF UTF-8 (65001), anything else raw bytes
    // (20105); the mark is dropped. `filter` (owned from here on; may be
    // null) transforms the bytes read. A file that cannot be opened leaves
    // the destination's text alone.
    bool LoadTextFile(String& destination, FileFilter* filter) const;
    // What LoadTextFile(destination, nullptr) on this name gives, without
    // reading the file again: `loaded` is the text an earlier successful
    // call gave, `codePage` its label then. Its bytes must not have changed
    // since; its label, range, cursor and status may have. `loaded` is left
    // without text.
    void TakeLoadedText(String& destination, String& loaded, int32_t codePage) const;

private:
    struct ConversionOutcome {
        bool ok = false;
        int32_t error = 0;     // 3, 6 or 10 (10 also on success: retried from ANSI)
        bool inexact = false;  // some character had no exact equivalent
    };
    ConversionOutcome ConvertQuietly(int32_t kind, int32_t codePage);
    // Appends bytes already encoded for this String.
    bool AppendRaw(const void* data, int32_t n);
    void ReleaseBuffer();
    void AdoptBuffer(char* buffer, int32_t capacity, int32_t length);
    // The end of both copy assignments, once the other's range (size bytes)
    // is this String's text: that text becomes the whole range, with the
    // other's encoding and source-name slot.
    void TakeCopiedShape(const String& other, int32_t size);
    // The range clamped to the text.
    int32_t ClampedStart() const;
    int32_t ClampedEnd() const;
    uint32_t RawCharAt(int32_t offset, int32_t& width) const;

    ReportStatus status_;
    int32_t kind_ = kKindNone;
    int32_t codePage_ = kCodePageUnset;
    int32_t rangeStart_ = 0;
    int32_t rangeEnd_ = 0;
    int32_t cursor_ = -1;
    int32_t sourceNameSlot_ = -1;
    uint8_t step_ = 1;
    uint8_t wipe_ = 0;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
    char* buffer_ = nullptr;
};

// '0'-'9', 'A'-'F', 'a'-'f'.
inline bool IsHexDigit(uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Tab, LF, CR and space.
inline bool IsBlankChar(uint32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// String growth is exact (the need and 22 bytes): a text built piece by
// piece makes room for each piece of `bytes` with this, which doubles its
// room when it runs out, so that the building stays linear in its length.
void MakeRoomToAppend(String& text, int32_t bytes);

// Compares the String's range with a NUL-terminated UTF-16 literal ignoring
// ASCII case: 0 when equal (in prefix mode: when the range begins with it).
int CompareNoCase(const String& s, const char16_t* literal, bool prefix);
int CompareNoCase(const char16_t* literal, const String& s, bool prefix);

// Whether the blank-separated words of the whole text (an attribute value
// such as "properties" or "epub:type") hold the ASCII word, ASCII case
// ignored.
bool HoldsWordNoCase(const String& text, const char16_t* word);

// The text as UTF-16 with each run of blanks (tab, LF, CR, space) made one
// space and none at either end, as a label shows it; the whole text is
// selected.
void CollapseBlanks(String& text);

}  // namespace core
