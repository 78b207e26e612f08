#pragma once
// The Huffman-dictionary compression of one text, start to end: the trie,
// the splitting parse, the sizing cycle and the writing cycles, with the
// code-length checks and the fallback to PalmDOC. BookWriter's
// CompressWithHuffdic runs it on its stores.

#include <cstdint>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "core/ReportStatus.h"

namespace bookdb {

class RecordStore;

// Where the records go.
struct HuffdicTargets {
    RecordStore* dictionary = nullptr;  // CDIC records
    RecordStore* huff = nullptr;        // the HUFF record
    RecordStore* text = nullptr;        // text records
    std::vector<uint32_t>* recordSizes = nullptr;  // source bytes of each text record
};

// Work allowed per text byte (and in all), counted in steps by every phase
// (every match the encoding parses score is a step). Natural text needs
// about a twelfth of it (101 steps a byte on 2 and on 10 MB of
// changelogs); prose around a run of "=" a tenth of its length needs
// nearly all of it (1,105 a byte on 2 MB), and compresses.
constexpr uint64_t kHuffdicStepsPerByte = 1200;
constexpr uint64_t kHuffdicBaseSteps = 4000000;
// Writing cycles at most.
constexpr uint32_t kHuffdicMaxWritingCycles = 8;

// Whether another writing cycle follows one that wrote `last` bytes when
// the smallest total of the earlier cycles was `best` (none: UINT64_MAX):
// only after a gain, and after the second cycle only after a gain of at
// least 1 % of `best` (smaller gains do not pay for a whole cycle).
bool HuffdicAnotherCycle(uint64_t best, uint64_t last);

// Why the compression gives way to PalmDOC, each with its own message: the
// text is too small (its longest code would be under 8 bits; info 64), the
// work budget or the memory ran out (info 69), a code would be longer than
// the HUFF record can describe (error 257), the dictionary does not fit the
// records otherwise (2^24 phrases or more; info 75), the code spool or the
// records could not be written (error 260).
enum class HuffdicStop { kNone, kTooSmall, kOverBudget, kCodesTooLong, kDictionaryTooLarge, kSpoolFailed };

// What stops the compression at codes with these figures (kNone: they can
// be written).
HuffdicStop HuffdicCodesStop(const HuffdicCodeFigures& figures);

// Compresses `text` into the targets, spending at most `stepLimit` steps
// (0: kHuffdicBaseSteps and kHuffdicStepsPerByte a byte). Infos 61 and 62
// go to the compressor's status, infos 64, 66, 67, 69 and 75 too; errors
// 257 and 260 are printed on `errors` and then kept there as a warning
// (the book is still made, with PalmDOC). True when the text must get
// PalmDOC instead.
bool RunHuffdicCompression(HuffdicCompressor& compressor, const uint8_t* text, uint32_t length,
                           uint32_t recordSize, const HuffdicTargets& targets, core::ReportStatus& errors,
                           uint64_t stepLimit = 0);

}  // namespace bookdb
