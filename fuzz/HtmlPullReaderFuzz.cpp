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
    // Two readers from the same (possibly hostile) restored state: one reads
    // straight through, the other saves and restores its state every few
    // tokens; both must hand out the same tokens.
    script::HtmlPullReader reader, straight;
    reader.Attach(&source, 0);
    straight.Attach(&source, 0);
    uint32_t used = 0;
    if (reader.RestoreState(data, uint32_t(size), used) != straight.RestoreState(data, uint32_t(size), used))
        __builtin_trap();
    reader.Seek(0);
    straight.Seek(0);
    size_t tokens = 0;
    for (;;) {
        const int kind = reader.NextToken();
        if (kind != straight.NextToken()) __builtin_trap();
        if (kind == script::kHtmlEnd) break;
        bool end = false, empty = false, end2 = false, empty2 = false;
        if (kind == script::kHtmlTag &&
            (reader.ElementCode(end, empty) != straight.ElementCode(end2, empty2) || end != end2 || empty != empty2))
            __builtin_trap();
        if (kind != script::kHtmlTag && reader.Text().Compare(straight.Text(), false) != 0) __builtin_trap();
        if (reader.Depth() != straight.Depth()) __builtin_trap();
        if (++tokens % 5 == 0) {
            std::vector<uint8_t> state;
            reader.SaveState(state);
            if (!reader.RestoreState(state.data(), uint32_t(state.size()), used) || used != state.size())
                __builtin_trap();
        }
        uint32_t value = 0;
        straight.FindTyped(54, value);
        straight.FindTyped(59, value);
    }
    return 0;
}
