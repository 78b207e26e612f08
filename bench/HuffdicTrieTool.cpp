// HuffdicTrieTool: builds the substring trie of one text with the grouped
// passes (BuildTree) and with the passes over increasing positions
// (BuildTreeByPositions), prints the CPU seconds, steps and nodes of each,
// and compares the two tries whole (shape, ring order, labels, counts,
// states, start positions).
//   HuffdicTrieTool [--grouped | --phases] FILE [MAX_PASS [STEPS_PER_BYTE [NODE_LIMIT]]]
// --grouped builds with the grouped passes alone (for profiles).
// --phases builds with the grouped passes and runs what the driver runs on
// the trie before the splitting parse (OrderSiblings, LayOut,
// EliminateSubsumed, EliminateCovered) and ResetShortStates, printing the
// CPU and wall seconds and the steps of each and a digest of the trie after
// them.
// MAX_PASS defaults to 4,096; the budget to the driver's; NODE_LIMIT to the
// driver's (text / 2 + 2^20).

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


struct Result {
    double cpu = 0;
    uint64_t steps = 0;
    uint32_t nodes = 0;
    std::vector<uint32_t> dump;
};

Result Build(const std::string& text, bool grouped, uint32_t maxPass, uint64_t perByte, uint32_t limit) {
    bookdb::HuffdicCompressor c;
    c.Status().silent = true;
    c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    c.Budget().limit = bookdb::kHuffdicBaseSteps + perByte * uint64_t(text.size());
    c.Tree().SetNodeLimit(limit);
    const std::clock_t started = std::clock();
    if (grouped) {
        c.BuildTree(maxPass);
    } else {
        c.BuildTreeByPositions(maxPass);
    }
    Result r;
    r.cpu = double(std::clock() - started) / CLOCKS_PER_SEC;
    r.steps = c.Budget().used;
    r.nodes = c.Tree().NodeNumber();
    r.dump = bookdb::ListTrie(c.Tree());
    return r;
}

double Seconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int Phases(const std::string& text, uint32_t maxPass, uint64_t perByte, uint32_t limit) {
    bookdb::HuffdicCompressor c;
    c.Status().silent = true;
    c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    c.Budget().limit = bookdb::kHuffdicBaseSteps + perByte * uint64_t(text.size());
    c.Tree().SetNodeLimit(limit);
    ElimTree& tree = c.Tree();
    // CPU seconds of all threads, and wall seconds.
    double at = Seconds(), wallAt = Seconds(CLOCK_MONOTONIC), total = 0, wallTotal = 0;
    uint64_t steps = 0;
    auto lap = [&](const char* name) {
        const double now = Seconds(), wallNow = Seconds(CLOCK_MONOTONIC);
        total += now - at;
        wallTotal += wallNow - wallAt;
        std::printf("%-18s %7.3f s cpu %7.3f s wall  %12llu steps\n", name, now - at, wallNow - wallAt,
                    (unsigned long long)(c.Budget().used - steps));
        steps = c.Budget().used;
        at = Seconds();
        wallAt = Seconds(CLOCK_MONOTONIC);
    };
    const bool built = c.BuildTree(maxPass, true);
    lap("BuildTree");
    if (!built) return 1;
    tree.OrderSiblings();
    lap("OrderSiblings");
    tree.LayOut();
    lap("LayOut");
    c.EliminateSubsumed();
    lap("EliminateSubsumed");
    if (tree.Top() != kNoNode) tree.EliminateCovered();
    lap("EliminateCovered");
    if (tree.Top() != kNoNode) tree.ResetShortStates();
    lap("ResetShortStates");
    uint64_t digest = 0xCBF29CE484222325ull;
    for (const uint32_t v : bookdb::ListTrie(tree)) digest = (digest ^ v) * 0x100000001B3ull;
    std::printf("total %.3f s cpu, %.3f s wall, steps %llu, nodes %u, digest %016llx\n", total, wallTotal,
                (unsigned long long)c.Budget().used, tree.NodeNumber(), (unsigned long long)digest);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool phases = argc >= 2 && std::string(argv[1]) == "--phases";
    const bool groupedOnly = argc >= 2 && std::string(argv[1]) == "--grouped";
    if (groupedOnly || phases) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: HuffdicTrieTool [--grouped | --phases] FILE [MAX_PASS [STEPS_PER_BYTE [NODE_LIMIT]]]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t maxPass = argc >= 3 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 4096;
    const uint64_t perByte = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : bookdb::kHuffdicStepsPerByte;
    const uint32_t limit =
        argc >= 5 ? uint32_t(std::strtoul(argv[4], nullptr, 10)) : uint32_t(text.size() / 2 + (1u << 20));
    if (phases) return Phases(text, maxPass, perByte, limit);
    const Result grouped = Build(text, true, maxPass, perByte, limit);
    std::printf("grouped:   cpu %.2f s, steps %llu, nodes %u\n", grouped.cpu, (unsigned long long)grouped.steps,
                grouped.nodes);
    if (groupedOnly) return 0;
    const Result byPositions = Build(text, false, maxPass, perByte, limit);
    std::printf("positions: cpu %.2f s, steps %llu, nodes %u\n", byPositions.cpu,
                (unsigned long long)byPositions.steps, byPositions.nodes);
    const bool same = grouped.steps == byPositions.steps && grouped.dump == byPositions.dump;
    std::printf("%s\n", same ? "identical tries" : "TRIES DIFFER");
    return same ? 0 : 1;
}
