// Compresses arbitrary bytes with the Huffman dictionary twice (the first
// byte picks a record size from 64 to 4,096, the second how many threads
// make the bounds, 1 to 3): with the whole-text parses taking or passing by
// first matches by their bounds, and scoring every first match. With more
// than one thread, the second way runs on one thread too (the phrase lists
// parsed ahead and the subsumed strings looked up on the threads, or all
// on one). Any difference in the outcome, the HUFF, CDIC or text records
// or the record sizes is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/RecordStore.h"

namespace {

using fuzz_support::Check;

struct Run {
    bool fallback = true;
    std::vector<uint32_t> sizes;
    std::string records;  // every HUFF, CDIC and text record, in order
};

Run Compress(const uint8_t* text, uint32_t length, uint32_t recordSize, unsigned threads, bool bound) {
    auto store = [] { return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0); };
    auto huff = store(), cdic = store(), texts = store();
    Run run;
    bookdb::HuffdicTargets targets;
    targets.dictionary = cdic.get();
    targets.huff = huff.get();
    targets.text = texts.get();
    targets.recordSizes = &run.sizes;
    core::ReportStatus errors;
    errors.silent = true;
    {
        bookdb::HuffdicCompressor compressor;
        compressor.Status().silent = true;
        compressor.SetThreads(threads);
        compressor.BoundFirstMatches(bound, true);
        run.fallback = bookdb::RunHuffdicCompression(compressor, text, length, recordSize, targets, errors);
        Check(!compressor.CodeFileOpen());
    }
    for (bookdb::RecordStore* s : {huff.get(), cdic.get(), texts.get()}) {
        for (uint32_t i = 0; i < s->GetRecordCount(); ++i) {
            const bookdb::RecordHandle record = s->GetRecord(uint16_t(i), false);
            run.records.append(reinterpret_cast<const char*>(record->Data()), record->Size());
        }
        run.records.push_back('|');
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t recordSize = 64 + uint32_t(data[0]) * (4096 - 64) / 255;
    const unsigned threads = 1 + data[1] % 3;
    const uint8_t* text = data + 2;
    const uint32_t length = uint32_t(size - 2);
    const Run plain = Compress(text, length, recordSize, threads, false);
    const Run bounded = Compress(text, length, recordSize, threads, true);
    Check(bounded.fallback == plain.fallback);
    Check(bounded.sizes == plain.sizes);
    Check(bounded.records == plain.records);
    if (threads > 1) {
        const Run alone = Compress(text, length, recordSize, 1, false);
        Check(alone.fallback == plain.fallback);
        Check(alone.sizes == plain.sizes);
        Check(alone.records == plain.records);
    }
    return 0;
}
