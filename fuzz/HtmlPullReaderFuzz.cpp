// Walks arbitrary bytes (read as UTF-16) through the HTML pull reader to
// their end, saving and restoring its state on the way, and restores the
// first bytes as a hostile saved state.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/HtmlPullReader.h"
#include "script/TextSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::vector<char16_t> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    script::CompositeTextSource source;
    // Chunks of up to 7 units, so tokens cross segments.
    for (size_t i = 0; i < units.size(); i += 7) {
        const size_t n = units.size() - i < 7 ? units.size() - i : 7;
        source.AddChunk(core::WideString(uint32_t(n), units.data() + i));
    }
    script::HtmlPullReader reader;
    reader.Attach(&source, 0);
    uint32_t used = 0;
    reader.RestoreState(data, uint32_t(size), used);
    reader.Seek(0);
    size_t tokens = 0;
    while (reader.NextToken() != script::kHtmlEnd) {
        if (++tokens % 16 == 0) {
            std::vector<uint8_t> state;
            reader.SaveState(state);
            if (!reader.RestoreState(state.data(), uint32_t(state.size()), used) || used != state.size())
                __builtin_trap();
        }
        uint32_t value = 0;
        reader.FindTyped(54, value);
        reader.FindTyped(59, value);
    }
    return 0;
}
