/*
 * Apart from WriteChar's inline shortcut, bytes pass through Emit into one fixed buffer, and Flush
 * moves that buffer to the FileHandle or the output String. A write entry point clears
 * writeFailed_, emits, then calls FlushIfFree, so a flush that failed midway still shows in its
 * result. While a hold is counted that last step leaves the buffer alone, and a full buffer, the
 * final Release or SuspendHold empties it instead. WriteString first settles the code page,
 * converts a copy if the pages differ, and passes the text to the 16-bit or the 8-bit loop.
 */
#include "markup/XmlWriter.h"

#include <cstring>

#include "core/FileHandle.h"
#include "markup/MarkupErrors.h"

namespace markup {
namespace {

bool IsWhiteSpace(uint32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

XmlWriter::XmlWriter(core::ReportStatus* status, core::FileHandle* output, const core::String& fileName,
                     int32_t codePage, uint8_t options)
    : status_(status), file_(output), fileName_(fileName), codePage_(codePage), options_(options) {}

// A null String leaves both targets null, so this too becomes a measuring writer.
XmlWriter::XmlWriter(core::ReportStatus* status, core::String* output)
    : status_(status), string_(output), codePage_(output ? output->CodePage() : core::kCodePageUnset) {}

XmlWriter::~XmlWriter() { Flush(); }

// Holds nest: after two Hold calls the first Release only lowers the count and the second flushes.
// A surplus Release leaves the count at 0 and just flushes again.
void XmlWriter::Release() {
    if (holds_ > 0) --holds_;
    if (holds_ == 0) Flush();
}

// The caller must hand the returned count to ResumeHold after the callback; otherwise the
// enclosing hold is lost and later writes flush one by one.
int32_t XmlWriter::SuspendHold() {
    Flush();
    const int32_t holds = holds_;
    holds_ = 0;
    return holds;
}

// A held writer reports true without looking at the buffer, which is why callers test writeFailed_
// as well.
bool XmlWriter::FlushIfFree() { return holds_ > 0 || Flush(); }

void XmlWriter::Emit(const void* data, int32_t count) {
    if (count <= 0) return;
    byteCount_ += count;
    if (!file_ && !string_) return;  // measuring
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        // The result can be ignored because Flush records a failure in writeFailed_ and empties
        // the buffer either way, so there is room again and the loop ends. 10000 bytes into an
        // empty buffer go as 8192, a flush, then 1808.
        if (pending_ == kBufferSize) Flush();
        const int32_t room = kBufferSize - pending_;
        const int32_t n = count < room ? count : room;
        std::memcpy(buffer_ + pending_, bytes, size_t(n));
        pending_ += n;
        bytes += n;
        count -= n;
    }
}

bool XmlWriter::Flush() {
    if (pending_ == 0) return true;
    const int32_t count = pending_;
    // Cleared before the write, so bytes that fail to go out are dropped and not sent again by the
    // next flush.
    pending_ = 0;
    if (file_) {
        if (file_->Write(buffer_, uint32_t(count)) != uint32_t(count)) {
            writeFailed_ = true;
            if (status_) core::ReportFileError(kFileAccessError, *status_, *file_);
            return false;
        }
        return true;
    }
    if (string_) {
        core::String& out = *string_;
        if (out.IsEmpty() && out.CodePage() == core::kCodePageUnset && codePage_ != core::kCodePageUnset) {
            out.SetCodePage(codePage_);
        }
        // Growth by doubling: the String itself grows exactly.
        const int64_t needed = int64_t(out.Length()) + count;
        // With capacity 100, length 90 and 20 new bytes, 110 exceeds 98 and 200 bytes are
        // reserved. The sums are 64-bit, and close to INT32_MAX the reservation is skipped and the
        // append is left to cope alone.
        if (needed > out.Capacity() - 2) {
            const int64_t doubled = int64_t(out.Capacity()) * 2;
            const int64_t wanted = doubled > needed ? doubled : needed;
            if (wanted < INT32_MAX - 64) out.ReserveBytes(int32_t(wanted));
        }
        if (!out.AppendBytes(out.CodePage(), buffer_, count)) {
            writeFailed_ = true;
            if (status_) core::ReportError(kXmlParserError, *status_);
            return false;
        }
        out.SelectAll();
    }
    return true;
}

bool XmlWriter::WriteCharSlowly(char16_t character, int32_t codePage) {
    writeFailed_ = false;
    if (codePage == core::kCodePageUtf16) {
        const uint8_t unit[2] = {uint8_t(character & 0xFF), uint8_t(character >> 8)};
        Emit(unit, 2);
    } else {
        const uint8_t byte = uint8_t(character & 0xFF);
        Emit(&byte, 1);
    }
    lastChar_ = character;
    return FlushIfFree() && !writeFailed_;
}

bool XmlWriter::WriteRawBytes(const void* data, int32_t count) {
    writeFailed_ = false;
    Emit(data, count);
    return FlushIfFree() && !writeFailed_;
}

bool XmlWriter::WriteString(const core::String& text, bool collapse) {
    writeFailed_ = false;
    const int32_t textCodePage = text.CodePage();
    // This comes before the test for empty text, so even an empty String that has a code page
    // fixes the writer's.
    if (codePage_ == core::kCodePageUnset && textCodePage != core::kCodePageUnset) {
        codePage_ = textCodePage;
        if (!file_ && string_ && string_->CodePage() == core::kCodePageUnset) string_->SetCodePage(textCodePage);
    }
    if (text.IsEmpty()) return true;
    // Text without a code page cannot be converted and goes out as it is.
    const bool same = textCodePage == codePage_ || textCodePage == core::kCodePageUnset ||
                      codePage_ == core::kCodePageUnset ||
                      (text.Kind() == core::kKindUtf16 && codePage_ == core::kCodePageUtf16);
    bool ok = true;
    if (same) {
        if (text.Kind() == core::kKindUtf16) {
            ok = WriteUnits(text.Units(), text.Length() / 2, collapse);
        } else {
            ok = WriteBytes(text.Buffer(), text.Length(), collapse);
        }
    } else {
        // The text is const, so a copy is converted; it takes over the wipe setting before it
        // receives any bytes.
        core::String copy;
        copy.SetWipeOnFree(text.WipeOnFree());
        copy.SetBytesInCodePage(textCodePage, text.Length(), text.Buffer());
        if (text.Kind() == core::kKindUtf16) copy.SetUtf16Marker();
        if (!copy.ConvertToCodePage(codePage_)) {
            if (status_) core::ReportError(kXmlParserError, *status_);
            return false;
        }
        if (copy.Kind() == core::kKindUtf16) {
            ok = WriteUnits(copy.Units(), copy.Length() / 2, collapse);
        } else {
            ok = WriteBytes(copy.Buffer(), copy.Length(), collapse);
        }
    }
    return FlushIfFree() && ok && !writeFailed_;
}

bool XmlWriter::WriteUnits(const char16_t* units, int32_t count, bool collapse) {
    if (!collapse) {
        Emit(units, count * 2);
        // The end of uncollapsed text is not inspected but counts as a letter, so a blank that
        // starts the next collapsed text is kept.
        lastChar_ = u'A';
        return true;
    }
    // Runs without white space go out in one piece.
    int32_t runStart = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (!IsWhiteSpace(c)) {
            lastChar_ = c;
            continue;
        }
        Emit(units + runStart, (i - runStart) * 2);
        runStart = i + 1;
        // After a letter, "a", tab, line feed, "b" becomes "a b": the tab writes the space, and
        // the line feed finds the tab in lastChar_ and writes nothing.
        if (!IsWhiteSpace(lastChar_)) {
            const uint8_t space[2] = {' ', 0};
            Emit(space, 2);
        }
        lastChar_ = c;
    }
    Emit(units + runStart, (count - runStart) * 2);
    return true;
}

bool XmlWriter::WriteBytes(const char* bytes, int32_t count, bool collapse) {
    if (!collapse) {
        Emit(bytes, count);
        lastChar_ = u'A';
        return true;
    }
    // A blank after a character that is no white space stays as it is,
    // within its run: only the white space that changes breaks a run.
    int32_t runStart = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t c = uint8_t(bytes[i]);
        // In "a b", blank, "c" the first blank stays in its run and the second ends it without
        // output, giving "a b c". UTF-8 sequences pass intact, as their bytes are all 0x80 or
        // above.
        if (!IsWhiteSpace(c) || (c == ' ' && !IsWhiteSpace(lastChar_))) {
            lastChar_ = c;
            continue;
        }
        Emit(bytes + runStart, i - runStart);
        runStart = i + 1;
        if (!IsWhiteSpace(lastChar_)) {
            const char space = ' ';
            Emit(&space, 1);
        }
        lastChar_ = c;
    }
    Emit(bytes + runStart, count - runStart);
    return true;
}

bool XmlWriter::Reopen(core::FileFilter* filter) {
    if (!file_) {
        delete filter;
        return true;
    }
    // Pending bytes have to leave before Close, or they would land in the newly opened file.
    Flush();
    file_->Close();
    if (!file_->Open(fileName_, core::kFlagsReadWriteShared)) {
        delete filter;
        if (status_) core::ReportFileError(kFileAccessError, *status_, *file_);
        return false;
    }
    file_->SetFilter(filter);
    return true;
}

}  // namespace markup
