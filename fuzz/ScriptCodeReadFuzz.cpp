// Feeds hostile bytes to ScriptCodeReader::Feed in input-chosen pieces:
// every call ends without reading out of bounds or reserving from the
// declared counts, the same bytes in other pieces give the same answer,
// and a finished read is sound.
//
// Input: byte 0 chooses the piece lengths; the rest is the serialized form.

#include <cstddef>
#include <cstdint>

#include "ScriptCodeCheck.h"
#include "core/Encoding.h"
#include "script/ScriptCode.h"

namespace {

using script_fuzz::Check;

struct Read {
    int32_t result = 0;
    bool finished = false;
};

Read FeedInPieces(script::ScriptCode& code, const uint8_t* data, size_t size, uint8_t seed) {
    script::ScriptCodeReader reader;
    uint32_t state = seed + 1u;
    Read read;
    for (size_t at = 0; at < size && read.result == script::kReadOk;) {
        state = state * 1103515245u + 12345u;
        const size_t n = seed == 0 ? size - at : std::min<size_t>(1 + ((state >> 16) % 9), size - at);
        read.result = reader.Feed(code, data + at, uint32_t(n), core::kCodePageUtf16);
        at += n;
    }
    read.finished = reader.Finished();
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    script::ScriptCode pieces, whole;
    const Read a = FeedInPieces(pieces, data + 1, size - 1, data[0]);
    const Read b = FeedInPieces(whole, data + 1, size - 1, 0);
    Check(a.result == b.result && a.finished == b.finished);
    if (a.finished && a.result == script::kReadOk) {
        Check(script_fuzz::SameCode(pieces, whole));
        // The reader checks symbols and function ranges; the code words
        // themselves are data it does not interpret.
        for (uint32_t s = 0; s < pieces.symbols.Size(); ++s) {
            const script::ScriptSymbol& symbol = *pieces.symbols.Get(s);
            Check(symbol.name >= 0 && uint32_t(symbol.name) < pieces.literals.Size());
        }
        for (uint32_t f = 0; f < pieces.functions.Size(); ++f) {
            const script::ScriptFunction& function = *pieces.functions.Get(f);
            Check(function.start <= function.end && uint32_t(function.end) <= pieces.code.Size());
        }
    }
    return 0;
}
