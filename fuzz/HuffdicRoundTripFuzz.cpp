// Compresses arbitrary bytes with the Huffman dictionary (the first byte
// picks a record size from 64 to 4,096) and decodes every record again: a
// book that does not give back the text, a record over the record size or a
// spool left open is a finding. Falling back to PalmDOC is not.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "bookdb/HuffdicDecode.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/RecordStore.h"

namespace {

using fuzz_support::Check;

std::unique_ptr<bookdb::RecordStore> MemoryStore() {
    return bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t recordSize = 64 + uint32_t(data[0]) * (4096 - 64) / 255;
    const uint8_t* text = data + 1;
    const uint32_t length = uint32_t(size - 1);
    auto huff = MemoryStore(), cdic = MemoryStore(), texts = MemoryStore();
    std::vector<uint32_t> sizes;
    bookdb::HuffdicTargets targets;
    targets.dictionary = cdic.get();
    targets.huff = huff.get();
    targets.text = texts.get();
    targets.recordSizes = &sizes;
    core::ReportStatus errors;
    errors.silent = true;
    bool fallback;
    {
        bookdb::HuffdicCompressor compressor;
        compressor.Status().silent = true;
        fallback = bookdb::RunHuffdicCompression(compressor, text, length, recordSize, targets, errors);
        Check(!compressor.CodeFileOpen());
        Check(compressor.Budget().used <= compressor.Budget().limit || fallback);
    }
    if (fallback) return 0;
    bookdb::HuffdicDecoder decoder;
    decoder.Status().silent = true;
    std::vector<bookdb::RecordHandle> held;
    Check(huff->GetRecordCount() == 1);
    held.push_back(huff->GetRecord(0, false));
    Check(decoder.SetTables(held.back()->Data(), held.back()->Size()));
    for (uint32_t i = 0; i < cdic->GetRecordCount(); ++i) {
        held.push_back(cdic->GetRecord(uint16_t(i), false));
        Check(decoder.AddDictionary(held.back()->Data(), held.back()->Size()));
    }
    Check(sizes.size() == texts->GetRecordCount());
    std::vector<uint8_t> out(recordSize + 1);
    uint32_t at = 0;
    for (uint32_t i = 0; i < texts->GetRecordCount(); ++i) {
        bookdb::RecordHandle record = texts->GetRecord(uint16_t(i), false);
        decoder.BeginRecord(out.data(), recordSize + 1);
        bookdb::HuffdicBitState bits;
        bookdb::HuffdicDecode(decoder, bits, record->Data(), record->Size(), true);
        Check(decoder.RecordIntact());
        const uint32_t n = decoder.OutputLength();
        Check(n <= recordSize && n == sizes[i] && uint64_t(at) + n <= length);
        for (uint32_t k = 0; k < n; ++k) Check(out[k] == text[at + k]);
        at += n;
    }
    Check(at == length);
    return 0;
}
