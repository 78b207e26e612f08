// Builds the substring trie of arbitrary bytes with the grouped passes
// (BuildTree), alone and with every pass after the first in parts on three
// threads, and with the passes over increasing positions
// (BuildTreeByPositions), and compares them whole: shape, ring order,
// labels, counts, states, start positions, steps spent and nodes. The first
// three bytes pick the limit of the passes (2 to 4,097), a budget (none, or
// one that cuts the passes somewhere) and a node limit (none or small).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "bookdb/HuffdicCompressor.h"

namespace {

using fuzz_support::Check;

struct Built {
    std::vector<uint32_t> trie;
    uint64_t steps = 0;
    uint32_t nodes = 0;
    bool ok = false;
};

Built Build(const uint8_t* text, uint32_t length, bool grouped, bool inParts, uint32_t maxPass, uint64_t budget,
            uint32_t nodeLimit) {
    bookdb::HuffdicCompressor c;
    c.Status().silent = true;
    if (inParts) {
        c.SetThreads(3);
        c.SplitPassesFrom(1);
    }
    c.SetText(text, length);
    c.Budget().limit = budget;
    c.Tree().SetNodeLimit(nodeLimit);
    Built b;
    b.ok = grouped ? c.BuildTree(maxPass) : c.BuildTreeByPositions(maxPass);
    b.steps = c.Budget().used;
    b.nodes = c.Tree().NodeNumber();
    b.trie = bookdb::ListTrie(c.Tree());
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t maxPass = 2 + uint32_t(data[0]) * 4095 / 255;
    // A budget of 16 x 0 .. 16 x 255 x 64 steps cuts the passes anywhere in a
    // few KB of text (they stop at a sixteenth of it); 0 means none.
    const uint64_t budget = data[1] == 0 ? UINT64_MAX : uint64_t(data[1]) * 64 * 16;
    const uint32_t nodeLimit = data[2] < 128 ? 0xFFFFFFF0u : uint32_t(data[2] - 127) * 4;
    const uint8_t* text = data + 3;
    const uint32_t length = uint32_t(size - 3);
    const Built byPositions = Build(text, length, false, false, maxPass, budget, nodeLimit);
    for (const bool inParts : {false, true}) {
        const Built grouped = Build(text, length, true, inParts, maxPass, budget, nodeLimit);
        Check(grouped.ok == byPositions.ok);
        Check(grouped.steps == byPositions.steps);
        Check(grouped.nodes == byPositions.nodes);
        Check(grouped.trie == byPositions.trie);
    }
    return 0;
}
