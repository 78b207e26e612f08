// Inline script checks and ASP pages on arbitrary bytes. The first byte
// chooses the path:
//   even: the bytes are an inline script: cleaned and scanned for global
//     functions. Checks: the cleaned text has only CR LF line ends, every
//     function span lies inside it, starts with "function" and ends with
//     "}", the spans do not overlap, and a text cleaned with its lines kept
//     has as many lines as it had.
//   odd: the bytes are an ASP page converted through the builder into the
//     secondary stream, as byte code when bit 1 is set. Checks: a page
//     refused writes nothing; a page compiled as byte code reads back whole
//     and the stream ends with it.
//
//   ScriptPageFuzz -timeout=10 -max_len=16384 CORPUS

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "convert/BookBuilder.h"
#include "convert/Scripts.h"
#include "core/FileHandle.h"
#include "core/MessageSink.h"
#include "core/String.h"
#include "script/ScriptCode.h"

namespace {

using fuzz_support::Check;

std::string Utf8(const core::String& s) {
    core::String copy;
    copy.SetBytesInCodePage(s.CodePage(), s.Length(), s.Buffer());
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

size_t Lines(const std::string& text) {
    size_t n = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++n;
    }
    return n;
}

void InlineScript(const std::string& bytes) {
    const core::String input(bytes.c_str(), core::kCodePageUtf8);
    if (input.Length() != int32_t(bytes.size())) return;  // an embedded NUL cut it
    const core::String file("fuzz.html", core::kCodePageUtf8);
    core::ReportStatus status;
    convert::ScriptScan scan;
    int32_t line = 1;
    const bool ok = convert::ScanScript(input, status, scan, line, file);
    const std::string text = Utf8(scan.text);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') Check(i + 1 < text.size() && text[i + 1] == '\n', "a lone CR in the cleaned text");
        if (text[i] == '\n') Check(i > 0 && text[i - 1] == '\r', "a lone LF in the cleaned text");
    }
    if (ok) {
        uint32_t previous = 0;
        for (uint32_t i = 0; i < scan.functions.Size(); ++i) {
            const convert::ScriptFunctionSpan& span = *scan.functions.Get(i);
            Check(span.start >= previous && span.start < span.end && span.end <= text.size(), "a span outside");
            Check(text.compare(span.start, 8, "function") == 0, "a span not at a declaration");
            Check(text[span.end - 1] == '}', "a span not ending with its brace");
            previous = span.end;
        }
    }
    bool open = false;
    int32_t kept = 1;
    core::String out;
    core::ReportStatus keptStatus;
    convert::CleanScriptText(kept, out, keptStatus, &open, true, input, file);
    Check(kept == 1, "a kept text moved its first line");
    if (keptStatus.lastError != convert::kErrorNotEnoughMemory) {
        Check(Lines(Utf8(out)) == Lines(bytes), "a kept text lost or gained lines");
    }
}

void AspPage(const std::string& root, const std::string& bytes, bool asScript) {
    const std::string path = root + "/page.asp";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    core::String widePath(path.c_str(), core::kCodePageUtf8);
    widePath.ToUtf16();
    convert::BookBuilder builder;
    Check(builder.Start(false), "the streams cannot be made");
    builder.aspAsScript = asScript ? 1 : 0;
    const bool converted = builder.AddContentFile(widePath, core::kCodePageUtf8, 1, 0, false);
    const uint32_t size = builder.frameStream.GetSize();
    const int32_t error = builder.status.lastError;
    if (error == convert::kErrorAspEndMissing || error == convert::kErrorAspFirstLine) {
        Check(size == 0, "a refused page wrote something");
        return;
    }
    if (!converted || !asScript || builder.status.lastWarning == 95 || size == 0) return;
    std::string written(size, '\0');
    builder.frameStream.Seek(0, core::kFileBegin);
    written.resize(builder.frameStream.Read(written.data(), size));
    script::ScriptCode code;
    script::ScriptCodeReader reader;
    const int32_t result = reader.Feed(code, reinterpret_cast<const uint8_t*>(written.data()),
                                       uint32_t(written.size()), core::kCodePageUtf16);
    Check(result == script::kReadOk && reader.Finished(), "the page's byte code does not read back whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::Scratch scratch("scriptpagefuzz", true);
    static core::MessageSink quiet;
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        InlineScript(bytes);
    } else {
        AspPage(scratch.Root(), bytes, (data[0] & 2) != 0);
    }
    return 0;
}
