// Compiles arbitrary input as script text (without and with the "event"
// parameter) and as an ASP page, once as one chunk and once cut into chunks
// at input-chosen points. Both compiles must agree; a success must be sound
// and read back equal after Serialize.
//
// Input: byte 0 chooses the chunk lengths (1 to 16 units, from a generator
// seeded by it); the rest is the text, one unit per byte, except that 0xFF
// followed by two bytes gives the unit they spell (so any UTF-16 unit can
// appear).

#include <cstddef>
#include <cstdint>
#include <string>

#include "ScriptCodeCheck.h"
#include "core/ByteBuffer.h"
#include "script/ScriptCompile.h"

namespace {

using script_fuzz::Check;

struct Outcome {
    bool ok = false;
    int32_t result = 0;
    script::ScriptCompileError error;
};

std::u16string Decode(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(char16_t(data[i + 1] | (data[i + 2] << 8)));
            i += 2;
        } else {
            text.push_back(char16_t(data[i]));
        }
    }
    return text;
}

void FillChunked(script::CompositeTextSource& source, const std::u16string& text, uint8_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    for (size_t at = 0; at < text.size();) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + ((state >> 16) % 16), text.size() - at);
        source.AddChunk(core::WideString(uint32_t(n), text.data() + at));
        at += n;
    }
}

void CheckReadBack(const script::ScriptCode& code) {
    core::ByteBuffer buffer;
    Check(code.Serialize(buffer, core::kCodePageUtf16));
    Check(buffer.Ok());
    std::string bytes(buffer.Size(), '\0');
    buffer.Bytes().ReadRange(0, buffer.Size(), bytes.data());
    script::ScriptCode back;
    script::ScriptCodeReader reader;
    Check(reader.Feed(back, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                      core::kCodePageUtf16) == script::kReadOk);
    Check(reader.Finished());
    Check(script_fuzz::SameCode(code, back));
}

void Compare(const Outcome& a, const Outcome& b, const script::ScriptCode& codeA, const script::ScriptCode& codeB) {
    Check(a.ok == b.ok && a.result == b.result);
    Check(a.error.code == b.error.code && a.error.line == b.error.line && a.error.column == b.error.column);
    Check(a.error.token.Compare(b.error.token, false) == 0);
    if (a.ok) {
        Check(script_fuzz::SameCode(codeA, codeB));
        script_fuzz::CheckSound(codeA);
        CheckReadBack(codeA);
    }
}

void CompileText(const std::u16string& text, uint8_t seed, const core::WideString* parameter) {
    script::ScriptCode wholeCode, chunkedCode;
    Outcome whole, chunked;
    whole.ok = script::CompileScriptText(core::WideString(uint32_t(text.size()), text.data()), wholeCode,
                                         whole.error, parameter);
    script::CompositeTextSource source;
    FillChunked(source, text, seed);
    chunked.ok = script::CompileScriptSource(&source, int32_t(text.size()), chunkedCode, chunked.error, parameter);
    Compare(whole, chunked, wholeCode, chunkedCode);
}

void CompilePage(const std::u16string& text, uint8_t seed) {
    script::ScriptCode wholeCode, chunkedCode;
    Outcome whole, chunked;
    script::ScriptPageRequest request;
    request.end = int32_t(text.size());
    {
        script::CompositeTextSource source;
        source.AddChunk(core::WideString(uint32_t(text.size()), text.data()));
        whole.result = script::CompileScriptPage(request, &source, wholeCode, whole.error);
        whole.ok = whole.result == script::kPageOk;
    }
    {
        script::CompositeTextSource source;
        FillChunked(source, text, seed);
        chunked.result = script::CompileScriptPage(request, &source, chunkedCode, chunked.error);
        chunked.ok = chunked.result == script::kPageOk;
    }
    Compare(whole, chunked, wholeCode, chunkedCode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::u16string text = Decode(data + 1, size - 1);
    static const core::WideString event(u"event");
    CompileText(text, data[0], nullptr);
    CompileText(text, data[0], &event);
    CompilePage(text, data[0]);
    return 0;
}
