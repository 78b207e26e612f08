// Loading whole files into Strings, with byte-order-mark detection.

#include <cstring>
#include <memory>
#include <utility>

#include "core/FileHandle.h"
#include "core/MessageArguments.h"
#include "core/String.h"

namespace core {
namespace {

constexpr int32_t kErrorFileAccess = 7;
constexpr int32_t kErrorAllocation = 3;

void SwapUnits(String& s) {
    char* bytes = s.Buffer();
    for (int32_t i = 0; i + 1 < s.Length(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

enum class Mark { kNone, kUtf16Little, kUtf16Big, kUtf8 };

// Reads a byte-order mark at the start of the file; without one the file is
// left at its start. `size` shrinks by the mark's bytes.
Mark ReadMark(FileHandle& file, uint32_t& size, bool lookForUtf8) {
    if (size < 2) return Mark::kNone;
    uint8_t head[3] = {};
    if (file.Read(head, 2) == 2) {
        if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)) {
            size -= 2;
            return head[0] == 0xFF ? Mark::kUtf16Little : Mark::kUtf16Big;
        }
        if (lookForUtf8 && size >= 3 && head[0] == 0xEF && head[1] == 0xBB && file.Read(head + 2, 1) == 1 &&
            head[2] == 0xBF) {
            size -= 3;
            return Mark::kUtf8;
        }
    }
    file.Seek(0, kFileBegin);
    return Mark::kNone;
}

// Labels the String's bytes with the code page.
void Label(String& s, int32_t codePage) {
    if (codePage == kCodePageUtf16) {
        s.SetUtf16Marker();
    } else if (codePage == kCodePageUnset) {
        s.SetUndeclaredBytes();
    } else {
        s.SetCodePage(codePage);
    }
}

// Gives the String a fresh buffer for `size` bytes of the code page; false
// (error 3 recorded) when it cannot be had.
bool PrepareBuffer(String& s, int32_t codePage, uint32_t size) {
    const int32_t slot = s.SourceNameSlot();
    s.Clear();
    s.SetSourceNameSlot(slot);
    Label(s, codePage);
    if (size > uint32_t(INT32_MAX - 24)) {
        ReportError(kErrorAllocation, s.Status());
        return false;
    }
    if (!s.SetLength(int32_t(size))) return false;
    s.SetCursor(-1);
    s.SetStep(1);
    return true;
}

int32_t CodePageOf(Mark mark, int32_t otherwise) {
    switch (mark) {
        case Mark::kUtf16Little:
        case Mark::kUtf16Big: return kCodePageUtf16;
        case Mark::kUtf8: return kCodePageUtf8;
        case Mark::kNone: break;
    }
    return otherwise;
}

// What follows the read of `size` body bytes of which `got` came: error 7
// when fewer came (with the system's reason), and when UTF-16 text has an
// odd byte count (the last byte is dropped).
void FinishBody(FileHandle& file, String& s, Mark mark, uint32_t size, uint32_t got) {
    const bool odd = (mark == Mark::kUtf16Little || mark == Mark::kUtf16Big) && (size & 1);
    if (odd) s.SetLength(int32_t(size - 1));
    if (got < size) {
        ReportFileError(kErrorFileAccess, s.Status(), file);
    } else if (odd) {
        ReportError(kErrorFileAccess, s.Status(), s.SourceNameSlot());
    }
    if (mark == Mark::kUtf16Big) SwapUnits(s);
    s.SetCursor(-1);
    s.SetStep(1);
}

// Reads `size` bytes into the prepared String, then FinishBody.
void ReadBody(FileHandle& file, String& s, Mark mark, uint32_t size) {
    FinishBody(file, s, mark, size, size > 0 ? file.Read(s.Buffer(), size) : 0);
}

// The whole of an unfiltered file of `size` bytes in one read, its mark
// then looked for in what came: the same text as ReadMark, PrepareBuffer
// and ReadBody give, without their extra read and seek (every content file
// of a book comes this way).
bool ReadWhole(FileHandle& file, String& s, uint32_t size) {
    if (!PrepareBuffer(s, kCodePageRaw, size)) return false;
    const uint32_t got = size > 0 ? file.Read(s.Buffer(), size) : 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.Buffer());
    Mark mark = Mark::kNone;
    uint32_t skip = 0;
    if (got >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        mark = bytes[0] == 0xFF ? Mark::kUtf16Little : Mark::kUtf16Big;
        skip = 2;
    } else if (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        mark = Mark::kUtf8;
        skip = 3;
    }
    if (skip > 0) {
        std::memmove(s.Buffer(), s.Buffer() + skip, got - skip);
        Label(s, CodePageOf(mark, kCodePageRaw));
        s.SetLength(int32_t(size - skip));
    }
    FinishBody(file, s, mark, size - skip, got - skip);
    return true;
}

// The file name a String holds, as UTF-16.
String FileNameOf(const String& path) {
    String name;
    name.SetSilent(true);
    name.SetBytesInCodePage(path.CodePage(), path.Length(), path.Buffer());
    if (path.Kind() == kKindUtf16) name.SetUtf16Marker();
    if (name.Kind() != kKindUtf16) name.ToUtf16();
    return name;
}

}  // namespace

bool String::ReadFileContents(FileHandle& file) {
    ClearErrors();
    if (!file.IsOpen()) {
        ReportError(kErrorFileAccess, status_, sourceNameSlot_);
        return false;
    }
    file.Seek(0, kFileBegin);
    uint32_t size = file.GetSize();
    const Mark mark = ReadMark(file, size, false);
    if (!PrepareBuffer(*this, CodePageOf(mark, kCodePageUnset), size)) return false;
    ReadBody(file, *this, mark, size);
    return status_.lastError == 0;
}

bool String::LoadTextFile(String& destination, FileFilter* filter) const {
    std::unique_ptr<FileFilter> given(filter);
    const String name = FileNameOf(*this);
    destination.SetSourceNameSlot(PutMessageArgument(name, 1));
    destination.ClearErrors();

    std::unique_ptr<FileFilter> fresh(given ? given->Clone() : nullptr);
    FileHandle file;
    if (!file.Open(name, kFlagsReadInput)) {
        ReportPathError(kErrorFileAccess, destination.Status(), name, file.LastError());
        return false;
    }
    if (!given && file.SizeAtOpen() >= 0) {
        if (!ReadWhole(file, destination, uint32_t(file.SizeAtOpen()))) return false;
        file.Close();
        return destination.LastError() == 0;
    }
    file.SetFilter(given.release());
    uint32_t size = file.GetSize();
    const Mark mark = ReadMark(file, size, true);
    if (!PrepareBuffer(destination, CodePageOf(mark, kCodePageRaw), size)) return false;
    // The rest is read through a filter in its starting state.
    if (fresh) file.SetFilter(fresh.release());
    ReadBody(file, destination, mark, size);
    file.Close();
    return destination.LastError() == 0;
}

void String::TakeLoadedText(String& destination, String& loaded, int32_t codePage) const {
    const int32_t slot = PutMessageArgument(FileNameOf(*this), 1);
    const ReportStatus kept = destination.Status();
    destination = std::move(loaded);
    destination.Status() = kept;
    destination.SetSourceNameSlot(slot);
    // As PrepareBuffer and ReadBody left it.
    if (codePage == kCodePageUtf16) {
        destination.SetUtf16Marker();
    } else {
        destination.SetCodePage(codePage);
    }
    destination.SelectAll();
    destination.SetCursor(-1);
    destination.SetStep(1);
    destination.ClearErrors();
}

}  // namespace core
