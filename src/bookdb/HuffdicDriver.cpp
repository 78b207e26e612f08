#include "bookdb/HuffdicDriver.h"

#include <algorithm>
#include <new>

namespace bookdb {
namespace {

constexpr int32_t kInfoCompressionPass = 62;
constexpr int32_t kInfoTooSmall = 64;
constexpr int32_t kInfoCompressedTo = 66;
constexpr int32_t kInfoDictionary = 67;
constexpr int32_t kErrorCodeTooLong = 257;
constexpr int32_t kErrorSpool = 260;
constexpr int32_t kErrorTempFile = 185;
// Passes never reach a phrase this long, so a coded phrase fits the 15-bit
// length of its entry even with 31-bit codes.
constexpr uint32_t kMaxPass = 8192;

// The error is printed; the book is still made (with PalmDOC), so it stays
// on as a warning.
bool FallBackWithError(int32_t code, core::ReportStatus& errors) {
    core::ReportError(code, errors);
    if (errors.lastError == code) errors.lastError = 0;
    errors.lastWarning = code;
    return true;
}

bool FallBackTooSmall(HuffdicCompressor& compressor) {
    core::ReportInfo(kInfoTooSmall, compressor.Status());
    return true;
}

// The answer of a code construction: nothing (go on), or the fallback.
bool CodesUnusable(const HuffdicCodeFigures& figures, HuffdicCompressor& compressor, core::ReportStatus& errors,
                   bool& fallback) {
    if (figures.maxLength > kLongestWritableCode) {
        fallback = FallBackWithError(kErrorCodeTooLong, errors);
    } else if (figures.maxLength < kShortestLongestCode || figures.refused) {
        fallback = FallBackTooSmall(compressor);
    } else if (figures.failed) {
        fallback = FallBackWithError(kErrorSpool, errors);
    } else {
        return false;
    }
    return true;
}

bool Run(HuffdicCompressor& c, const uint8_t* text, uint32_t length, uint32_t recordSize,
         const HuffdicTargets& targets, core::ReportStatus& errors) {
    c.SetText(text, length);
    c.SetRecordSize(recordSize);
    c.Budget().limit = kHuffdicBaseSteps + kHuffdicStepsPerByte * uint64_t(length);
    c.Tree().SetNodeLimit(length / 2 + (1u << 20));
    ElimTree& tree = c.Tree();

    if (!c.BuildTree(std::min(c.RecordSize(), kMaxPass), true)) return FallBackTooSmall(c);
    c.OrderSiblings();
    // The shape is settled (only edge splits follow): the nodes go into walk
    // order. Without the memory for it the walks use the child index.
    tree.LayOut();
    c.EliminateSubsumed();
    if (tree.Top() != kNoNode) tree.EliminateCovered();
    if (c.Budget().Exhausted()) return FallBackTooSmall(c);

    core::ReportInfo(kInfoCompressionPass, c.Status(), 1);
    c.SplitByParse(HuffdicSplitPenalty(length));
    if (c.Budget().Exhausted()) return FallBackTooSmall(c);

    if (tree.Top() != kNoNode) tree.ResetShortStates();
    // The trie keeps its shape from here on: every parse reads the same
    // paths along the text. Without the memory for them the parses walk.
    c.IndexPaths();
    core::ReportInfo(kInfoCompressionPass, c.Status(), 2);
    if (c.EncodeText(false)) return FallBackWithError(kErrorSpool, errors);
    if (c.CollectPhrases(false)) return FallBackWithError(kErrorSpool, errors);
    if (c.Budget().Exhausted()) return FallBackTooSmall(c);
    bool fallback = false;
    if (CodesUnusable(c.BuildCodes(false, nullptr, nullptr, nullptr, nullptr), c, errors, fallback)) return fallback;
    c.EliminateWeakest();

    uint64_t best = UINT64_MAX, last = UINT64_MAX;
    for (uint32_t cycle = 3; cycle < 3 + kHuffdicMaxWritingCycles; ++cycle) {
        if (errors.lastError == kErrorTempFile) errors.Clear();
        best = std::min(best, last);
        const uint64_t cycleStart = c.Budget().used;
        if (!c.OpenCodeFile()) return FallBackWithError(kErrorSpool, errors);
        core::ReportInfo(kInfoCompressionPass, c.Status(), int32_t(cycle));
        if (c.EncodeText(true) || c.CollectPhrases(true)) return FallBackWithError(kErrorSpool, errors);
        if (c.Budget().Exhausted()) return FallBackTooSmall(c);
        const HuffdicCodeFigures figures =
            c.BuildCodes(true, targets.recordSizes, targets.dictionary, targets.huff, targets.text);
        if (CodesUnusable(figures, c, errors, fallback)) return fallback;
        last = figures.total;
        const uint64_t hundredths = length == 0 ? 0 : last * 10000 / length;
        core::ReportInfo(kInfoCompressedTo, c.Status(), int32_t(std::min<uint64_t>(hundredths / 100, INT32_MAX)),
                         int32_t(hundredths % 100));
        core::ReportInfo(kInfoDictionary, c.Status(), int32_t(std::min<uint64_t>(figures.dictionary, INT32_MAX)),
                         int32_t(figures.codeCount));
        // Another cycle costs about what this one did; when the budget
        // cannot pay for it, the records of this cycle stand, and no
        // phrases are thinned out (which costs steps too) for a cycle that
        // does not come.
        const uint64_t spent = c.Budget().used - cycleStart;
        const bool affordable = c.Budget().limit - std::min(c.Budget().limit, c.Budget().used) >= spent + spent / 2;
        const bool another = HuffdicAnotherCycle(best, last) && affordable;
        if (another) c.EliminateWeakest();
        c.CloseCodeFile();
        if (!another) break;
    }
    return false;
}

}  // namespace

bool HuffdicAnotherCycle(uint64_t best, uint64_t last) {
    if (last >= best) return false;
    return best == UINT64_MAX || (best - last) * 100 >= best;
}

bool RunHuffdicCompression(HuffdicCompressor& compressor, const uint8_t* text, uint32_t length,
                           uint32_t recordSize, const HuffdicTargets& targets, core::ReportStatus& errors) {
    try {
        const bool fallback = Run(compressor, text, length, recordSize, targets, errors);
        compressor.DropPaths();
        compressor.CloseCodeFile();
        return fallback;
    } catch (const std::bad_alloc&) {
        compressor.DropPaths();
        compressor.CloseCodeFile();
        return FallBackTooSmall(compressor);
    }
}

}  // namespace bookdb
