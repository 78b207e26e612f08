#include "bookdb/HuffdicDriver.h"

#include <algorithm>
#include <new>

namespace bookdb {
namespace {

constexpr int32_t kInfoCompressionPass = 62;
constexpr int32_t kInfoTooSmall = 64;
constexpr int32_t kInfoCompressedTo = 66;
constexpr int32_t kInfoDictionary = 67;
constexpr int32_t kInfoOverBudget = 69;
constexpr int32_t kInfoDictionaryTooLarge = 75;
constexpr int32_t kErrorCodeTooLong = 257;
constexpr int32_t kErrorSpool = 260;
constexpr int32_t kErrorTempFile = 185;
// Passes never reach a phrase this long, so a coded phrase fits the 15-bit
// length of its entry even with 31-bit codes.
constexpr uint32_t kMaxPass = 8192;

// Reports why the text gets PalmDOC; always true (the fallback). An error
// is printed, but the book is still made (with PalmDOC), so it stays on as
// a warning.
bool FallBack(HuffdicStop stop, HuffdicCompressor& compressor, core::ReportStatus& errors) {
    int32_t error = 0;
    switch (stop) {
        case HuffdicStop::kNone:
        case HuffdicStop::kTooSmall: core::ReportInfo(kInfoTooSmall, compressor.Status()); break;
        case HuffdicStop::kOverBudget: core::ReportInfo(kInfoOverBudget, compressor.Status()); break;
        case HuffdicStop::kDictionaryTooLarge: core::ReportInfo(kInfoDictionaryTooLarge, compressor.Status()); break;
        case HuffdicStop::kCodesTooLong: error = kErrorCodeTooLong; break;
        case HuffdicStop::kSpoolFailed: error = kErrorSpool; break;
    }
    if (error != 0) {
        core::ReportError(error, errors);
        if (errors.lastError == error) errors.lastError = 0;
        errors.lastWarning = error;
    }
    return true;
}

bool Run(HuffdicCompressor& c, const uint8_t* text, uint32_t length, uint32_t recordSize,
         const HuffdicTargets& targets, core::ReportStatus& errors, uint64_t stepLimit) {
    c.SetText(text, length);
    c.SetRecordSize(recordSize);
    c.Budget().limit = stepLimit != 0 ? stepLimit : kHuffdicBaseSteps + kHuffdicStepsPerByte * uint64_t(length);
    c.Tree().SetNodeLimit(length / 2 + (1u << 20));
    ElimTree& tree = c.Tree();

    // Without the memory for the trie's passes.
    if (!c.BuildTree(std::min(c.RecordSize(), kMaxPass), true)) return FallBack(HuffdicStop::kOverBudget, c, errors);
    c.OrderSiblings();
    // The shape is settled (only edge splits follow): the nodes go into walk
    // order. Without the memory for it the walks use the child index.
    tree.LayOut();
    c.EliminateSubsumed();
    if (tree.Top() != kNoNode) tree.EliminateCovered();
    if (c.Budget().Exhausted()) return FallBack(HuffdicStop::kOverBudget, c, errors);

    core::ReportInfo(kInfoCompressionPass, c.Status(), 1);
    c.SplitByParse(HuffdicSplitPenalty(length));
    if (c.Budget().Exhausted()) return FallBack(HuffdicStop::kOverBudget, c, errors);

    if (tree.Top() != kNoNode) tree.ResetShortStates();
    // The trie keeps its shape from here on: every parse reads the same
    // paths along the text. Without the memory for them the parses walk.
    c.IndexPaths();
    core::ReportInfo(kInfoCompressionPass, c.Status(), 2);
    if (c.EncodeText(false) || c.CollectPhrases(false)) return FallBack(HuffdicStop::kSpoolFailed, c, errors);
    if (c.Budget().Exhausted()) return FallBack(HuffdicStop::kOverBudget, c, errors);
    const HuffdicStop sized = HuffdicCodesStop(c.BuildCodes(false, nullptr, nullptr, nullptr, nullptr));
    if (sized != HuffdicStop::kNone) return FallBack(sized, c, errors);
    c.EliminateWeakest();

    uint64_t best = UINT64_MAX, last = UINT64_MAX;
    for (uint32_t cycle = 3; cycle < 3 + kHuffdicMaxWritingCycles; ++cycle) {
        if (errors.lastError == kErrorTempFile) errors.Clear();
        best = std::min(best, last);
        const uint64_t cycleStart = c.Budget().used;
        if (!c.OpenCodeFile()) return FallBack(HuffdicStop::kSpoolFailed, c, errors);
        core::ReportInfo(kInfoCompressionPass, c.Status(), int32_t(cycle));
        if (c.EncodeText(true) || c.CollectPhrases(true)) return FallBack(HuffdicStop::kSpoolFailed, c, errors);
        if (c.Budget().Exhausted()) return FallBack(HuffdicStop::kOverBudget, c, errors);
        const HuffdicCodeFigures figures =
            c.BuildCodes(true, targets.recordSizes, targets.dictionary, targets.huff, targets.text);
        const HuffdicStop stop = HuffdicCodesStop(figures);
        if (stop != HuffdicStop::kNone) return FallBack(stop, c, errors);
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

HuffdicStop HuffdicCodesStop(const HuffdicCodeFigures& figures) {
    if (figures.maxLength > kLongestWritableCode) return HuffdicStop::kCodesTooLong;
    if (figures.maxLength < kShortestLongestCode) return HuffdicStop::kTooSmall;
    if (figures.refused) return HuffdicStop::kDictionaryTooLarge;
    if (figures.failed) return HuffdicStop::kSpoolFailed;
    return HuffdicStop::kNone;
}

bool HuffdicAnotherCycle(uint64_t best, uint64_t last) {
    if (last >= best) return false;
    return best == UINT64_MAX || (best - last) * 100 >= best;
}

bool RunHuffdicCompression(HuffdicCompressor& compressor, const uint8_t* text, uint32_t length,
                           uint32_t recordSize, const HuffdicTargets& targets, core::ReportStatus& errors,
                           uint64_t stepLimit) {
    try {
        const bool fallback = Run(compressor, text, length, recordSize, targets, errors, stepLimit);
        compressor.DropPaths();
        compressor.CloseCodeFile();
        return fallback;
    } catch (const std::bad_alloc&) {
        compressor.DropPaths();
        compressor.CloseCodeFile();
        return FallBack(HuffdicStop::kOverBudget, compressor, errors);
    }
}

}  // namespace bookdb
