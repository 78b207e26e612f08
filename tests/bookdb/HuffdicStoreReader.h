#pragma once
// Test-side reader of Huffman-dictionary records: loads the HUFF and CDIC
// stores into the decoder and decodes every text record on its own.

#include <string>
#include <vector>

#include "bookdb/HuffdicDecode.h"
#include "bookdb/RecordStore.h"

namespace testing_huffdic {

struct DecodedText {
    bool loaded = false;
    bool intact = true;
    std::string text;
    std::vector<uint32_t> sizes;  // decoded bytes of each text record
};

// `maxNesting`: the coded phrases the decoder follows below a record's codes.
inline DecodedText DecodeStores(bookdb::RecordStore& huff, bookdb::RecordStore& cdic, bookdb::RecordStore& texts,
                                uint32_t recordSize, uint32_t maxNesting = bookdb::kHuffdicMaxNesting) {
    DecodedText result;
    bookdb::HuffdicDecoder decoder;
    decoder.Status().silent = true;
    decoder.SetMaxNesting(maxNesting);
    std::vector<bookdb::RecordHandle> held;
    if (huff.GetRecordCount() != 1) return result;
    held.push_back(huff.GetRecord(0, false));
    if (!decoder.SetTables(held.back()->Data(), held.back()->Size())) return result;
    for (uint32_t i = 0; i < cdic.GetRecordCount(); ++i) {
        held.push_back(cdic.GetRecord(uint16_t(i), false));
        if (!decoder.AddDictionary(held.back()->Data(), held.back()->Size())) return result;
    }
    result.loaded = true;
    std::vector<uint8_t> out(recordSize + 1);
    for (uint32_t i = 0; i < texts.GetRecordCount(); ++i) {
        bookdb::RecordHandle record = texts.GetRecord(uint16_t(i), false);
        // One byte of room beyond the record size shows a record that
        // decodes to too much.
        decoder.BeginRecord(out.data(), recordSize + 1);
        bookdb::HuffdicBitState bits;
        bookdb::HuffdicDecode(decoder, bits, record->Data(), record->Size(), true);
        result.intact = result.intact && decoder.RecordIntact();
        result.sizes.push_back(decoder.OutputLength());
        result.text.append(reinterpret_cast<const char*>(out.data()), decoder.OutputLength());
    }
    return result;
}

}  // namespace testing_huffdic
