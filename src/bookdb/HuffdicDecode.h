#pragma once
// Decoding of Huffman-dictionary text records, used to check every record
// against the source text before the book goes out. The HUFF record gives
// the code tables, the CDIC records the phrases; a phrase is either literal
// bytes or itself a string of codes, decoded recursively.
//
// Every read is bounds-checked: a damaged table or record makes the decoder
// fail, never read outside its records.

#include <algorithm>
#include <cstdint>

#include "core/ReportStatus.h"
#include "core/Stack.h"

namespace bookdb {

// Deeper nesting of coded phrases is error 258, unless a decoder is set to
// follow fewer levels.
constexpr uint32_t kHuffdicMaxNesting = 31;
// The dictionaries the writer makes nest no deeper than this (see
// HuffdicCompressor.h), and its check decodes with this limit.
constexpr uint32_t kHuffdicWrittenNesting = 12;

// The bit window that carries over between the pieces of one record.
struct HuffdicBitState {
    uint64_t window = 0;  // valid bits left-aligned
    uint32_t bits = 0;
};

class HuffdicDecoder {
public:
    // Error 258 goes here.
    core::ReportStatus& Status() { return status_; }
    // Coded phrases followed below the record's own codes (at most
    // kHuffdicMaxNesting, the default); deeper nesting is error 258.
    void SetMaxNesting(uint32_t levels) { maxNesting_ = std::min(levels, kHuffdicMaxNesting); }

    // Reads the host-order (little-endian) copies of the cache and limits
    // tables from a HUFF record. False when the record is malformed.
    bool SetTables(const uint8_t* huff, uint32_t size);
    // Adds the next CDIC record; the first one fixes the index bits. The
    // bytes must outlive the decoder. False when malformed.
    bool AddDictionary(const uint8_t* cdic, uint32_t size);

    // Starts a record: output goes to out, at most capacity bytes.
    void BeginRecord(uint8_t* out, uint32_t capacity);
    uint32_t OutputLength() const { return length_; }
    // False once the record could not be decoded (damaged data, output
    // past the capacity, too deep nesting).
    bool RecordIntact() const { return !failed_; }

    // Decodes one piece of a record (see HuffdicDecode below).
    void Decode(HuffdicBitState& bits, const uint8_t* data, uint32_t length, bool lastPiece, uint32_t depth);

private:
    struct Dictionary {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    };
    bool DecodeOneCode(HuffdicBitState& bits, uint32_t depth);
    void AppendPhrase(uint32_t number, uint32_t depth);

    core::ReportStatus status_;
    uint32_t cache_[256] = {};
    uint32_t limits_[64] = {};
    bool haveTables_ = false;
    core::Stack<Dictionary> dictionaries_;
    uint32_t indexBits_ = 0;
    uint32_t maxNesting_ = kHuffdicMaxNesting;
    uint8_t* out_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    bool failed_ = false;
};

// Decodes Huffman-dictionary bytes and appends the text to the decoder's
// output. The bit state carries over, so a record may come in pieces; on the
// last piece, bits that cannot form a whole code are ignored.
void HuffdicDecode(HuffdicDecoder& decoder, HuffdicBitState& bits, const uint8_t* data, uint32_t length,
                   bool lastPiece);

}  // namespace bookdb
