#pragma once
// XmlWriter: the output context of a serialisation. A node tree is written
// back as markup (XmlParser::WriteNode) into one of three targets, in this
// order of precedence: an output FileHandle, else an output String, else
// nothing but a byte count (a measuring pass). All three take exactly the
// same bytes, so a measuring pass always counts what a file pass writes.
//
// Everything written is in the writer's code page; while it is unset, the
// first String written fixes it. White-space collapsing remembers the last
// character handed to the writer across writes, so a run of white space
// split over several nodes still becomes one space.
//
// File output is gathered in a small buffer. It is handed to the FileHandle
// before every callback of the document (which may write to the handle
// itself), when it fills, and when a write entry point returns, so bytes
// reach the file in the order in which they were written.
//
// Errors go to the status given at construction (the document's): 24 for a
// file that cannot be opened or a short write, 25 for text that cannot be
// converted to the writer's code page.

#include <cstdint>

#include "core/ReportStatus.h"
#include "core/String.h"

namespace core {
class FileFilter;
class FileHandle;
}  // namespace core

namespace markup {

class XmlParser;

// Option bits of the option byte.
constexpr uint8_t kWriteSlashOnUnclosed = 0x01;  // an element without end tag ends its start tag with "/>"
constexpr uint8_t kWriteDropMarked = 0x02;       // output mark 2 leaves a node and its subtree out
constexpr uint8_t kWriteUnwrapMarked = 0x04;     // output mark 1 writes an element's content only
constexpr uint8_t kWriteLowerCase = 0x08;        // element and attribute names lower-cased in the document
constexpr uint8_t kWriteCollapse = 0x10;         // white space collapsed in names, directives, text outside "pre"
constexpr uint8_t kWriteNoSlashOnEmpty = 0x20;   // an element parsed with "/>" is written with ">" alone

// "Error(parsing): Could not access file."
constexpr int32_t kFileAccessError = 24;

class XmlWriter {
public:
    // A writer into the FileHandle (null: a measuring pass). The file name
    // is what Reopen opens; the code page may be -1 (unset).
    XmlWriter(core::ReportStatus* status, core::FileHandle* output, const core::String& fileName, int32_t codePage,
              uint8_t options);
    // A writer appending into the String: no file name, every option off,
    // and the String's code page (usually unset), so that text written
    // into a String that has one is converted to it.
    XmlWriter(core::ReportStatus* status, core::String* output);
    // Hands pending bytes to the FileHandle.
    ~XmlWriter();
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    // Writes the String's whole text, converted to the writer's code page,
    // collapsing white space when asked. While the writer's code page is
    // unset a String with a code page sets it (and that of an output String
    // still without one); text without a code page is written unchanged.
    // False when the text could not be converted or written.
    bool WriteString(const core::String& text, bool collapse);
    // One markup character in the code page: a little-endian 16-bit unit
    // for 65002, otherwise its low byte. It becomes the last character.
    bool WriteChar(char16_t character, int32_t codePage) {
        // The common case, a held file writer with room: one byte into the buffer.
        if (holds_ > 0 && file_ && codePage != core::kCodePageUtf16 && pending_ < kBufferSize) {
            writeFailed_ = false;
            buffer_[pending_++] = uint8_t(character & 0xFF);
            ++byteCount_;
            lastChar_ = character;
            return true;
        }
        return WriteCharSlowly(character, codePage);
    }

    // Bytes as they are (a byte-order mark); the last character stays.
    bool WriteRawBytes(const void* data, int32_t count);

    // Closes the output file and creates it anew by the file name (flag
    // word 0x37) with the filter (owned from here on; may be null). Without
    // an output FileHandle nothing happens and the filter is deleted. Error
    // 24 and false when the file cannot be created.
    bool Reopen(core::FileFilter* filter);

    // Hands pending bytes to the FileHandle; false (error 24) on a short write.
    bool Flush();

    // The last character becomes a blank (leading white space of the next
    // text collapses away) or a letter.
    void SetAtSpace(bool atSpace) { lastChar_ = atSpace ? u' ' : u'A'; }
    char16_t LastChar() const { return lastChar_; }
    void SetLastChar(char16_t character) { lastChar_ = character; }
    // The writer stops appending to its output String.
    void DetachString() { string_ = nullptr; }

    core::ReportStatus* Status() const { return status_; }
    core::FileHandle* Output() const { return file_; }
    core::String* OutputString() const { return string_; }
    const core::String& FileName() const { return fileName_; }
    int32_t CodePage() const { return codePage_; }
    void SetCodePage(int32_t codePage) { codePage_ = codePage; }
    // Bytes handed to the output so far, whatever the target.
    int64_t ByteCount() const { return byteCount_; }
    uint8_t Options() const { return options_; }
    bool HasOption(uint8_t option) const { return (options_ & option) != 0; }

    // While held, bytes stay in the buffer until the hold ends or a callback
    // is called (XmlParser::WriteNode holds the writer for a whole tree).
    void Hold() { ++holds_; }
    void Release();
    // Runs before a document callback: hands pending bytes over and lets the
    // callback's own writes through at once.
    int32_t SuspendHold();
    void ResumeHold(int32_t holds) { holds_ = holds; }

private:
    bool WriteCharSlowly(char16_t character, int32_t codePage);
    bool WriteUnits(const char16_t* units, int32_t count, bool collapse);
    bool WriteBytes(const char* bytes, int32_t count, bool collapse);
    // Appends to the buffer, the output String or only the count.
    void Emit(const void* data, int32_t count);
    bool FlushIfFree();

    static constexpr int32_t kBufferSize = 8192;

    core::ReportStatus* status_;
    core::FileHandle* file_ = nullptr;
    core::String fileName_;
    core::String* string_ = nullptr;
    int32_t codePage_ = -1;
    char16_t lastChar_ = 0;
    int64_t byteCount_ = 0;
    uint8_t options_ = 0;
    int32_t holds_ = 0;
    bool writeFailed_ = false;  // a write of the current entry point failed
    int32_t pending_ = 0;
    uint8_t buffer_[kBufferSize];
};

}  // namespace markup
