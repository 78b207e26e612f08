// HuffdicSplitTool: runs the driver's phases up to and including the
// splitting parse on one text and prints the wall and CPU seconds of the
// splitting parse alone, the steps spent in it and a digest of the trie
// after it (ring order, labels, counts, states).
//   HuffdicSplitTool [--walks] FILE [RECORD_SIZE]
// --walks runs SplitByParseByWalks, the parse that walks each offset's
// lookahead when it reaches it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "bookdb/HuffdicDriver.h"

namespace {

using bookdb::ElimTree;
using bookdb::kNoNode;

uint64_t Digest(const ElimTree& tree) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (const uint32_t v : bookdb::ListTrie(tree)) mix(v);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const bool walks = argc >= 2 && std::string(argv[1]) == "--walks";
    if (walks) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: HuffdicSplitTool [--walks] FILE [RECORD_SIZE]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t recordSize = argc >= 3 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 4096;
    const uint32_t length = uint32_t(text.size());
    bookdb::HuffdicCompressor c;
    c.Status().silent = true;
    c.SetText(reinterpret_cast<const uint8_t*>(text.data()), length);
    c.SetRecordSize(recordSize);
    c.Budget().limit = bookdb::kHuffdicBaseSteps + bookdb::kHuffdicStepsPerByte * uint64_t(length);
    c.Tree().SetNodeLimit(length / 2 + (1u << 20));
    ElimTree& tree = c.Tree();
    if (!c.BuildTree(std::min<uint32_t>(c.RecordSize(), 8192))) {
        std::printf("no trie\n");
        return 1;
    }
    tree.OrderSiblings();
    tree.LayOut();
    c.EliminateSubsumed();
    if (tree.Top() != kNoNode) tree.EliminateCovered();
    const uint64_t before = c.Budget().used;
    const auto startedWall = std::chrono::steady_clock::now();
    const std::clock_t started = std::clock();
    if (walks) {
        c.SplitByParseByWalks(bookdb::HuffdicSplitPenalty(length));
    } else {
        c.SplitByParse(bookdb::HuffdicSplitPenalty(length));
    }
    const double cpu = double(std::clock() - started) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedWall).count();
    std::printf("%s: split wall %.2f s, cpu %.2f s, steps %llu (before %llu), nodes %u, trie %016llx\n", argv[1], wall, cpu,
                (unsigned long long)c.Budget().used, (unsigned long long)before, tree.NodeNumber(),
                (unsigned long long)Digest(tree));
    return 0;
}
