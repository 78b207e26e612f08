#pragma once
// UnicodeCoverage: which Unicode blocks the book's text uses, with up to
// four sample characters per block, stored in the book as EXTH record 300.
// The text is scanned once before the text records are built; each block
// found for the first time is announced with info 38.

#include <array>
#include <cstdint>

#include "bookdb/TextPass.h"
#include "core/ReportStatus.h"

namespace bookdb {

struct UnicodeBlock {
    uint32_t first;
    uint32_t last;
    uint32_t bit;
    const char* name;
};

constexpr uint32_t kUnicodeBlockCount = 122;
extern const std::array<UnicodeBlock, kUnicodeBlockCount> kUnicodeBlocks;

// The record: 32 bytes of block bits, then the sample code points as
// forward varints, at most 488 bytes of them.
constexpr uint32_t kCoverageBitBytes = 32;
constexpr uint32_t kCoverageSampleRoom = 488;
constexpr uint32_t kCoverageRecordCapacity = 520;
// Always set in the record.
constexpr uint32_t kCoverageFixedBit = 127;

class UnicodeCoverage {
public:
    UnicodeCoverage() { Reset(); }
    ~UnicodeCoverage();
    UnicodeCoverage(const UnicodeCoverage&) = delete;
    UnicodeCoverage& operator=(const UnicodeCoverage&) = delete;

    // Infos 37 and 38 are reported here.
    core::ReportStatus& Status() { return status_; }

    // Clears the bits (then sets bit 127), the samples and the ring
    // positions, and frees the record.
    void Reset();

    // Scans text in code page 1252 (bytes 0x80-0x9F through the code page's
    // punctuation) or 65001; any other code page adds nothing. Character
    // references count as the character they stand for. `pass`, when
    // given, is told how far the scan has come (the result does not change).
    void Compute(int32_t codePage, const uint8_t* text, uint32_t length, TextPass* pass = nullptr);

    // Notes one character; spaces, controls, the no-break space, the soft
    // hyphen and the typographic spaces and separators are ignored.
    void AddCharacter(uint32_t c);

    // The serialized record, owned by this object until the next Reset or
    // Serialize; null when it cannot be allocated.
    const uint8_t* Serialize(uint32_t& size);

    bool HasBit(uint32_t bit) const { return (bits_[bit / 8] >> (bit % 8)) & 1; }

private:
    // Notes the run of ASCII at `i` up to `end`, a character reference or a
    // byte above 0x7F, whichever comes first; answers where it stopped.
    uint32_t ScanAscii(const uint8_t* text, uint32_t i, uint32_t end);

    core::ReportStatus status_;
    uint8_t bits_[kCoverageBitBytes];
    uint32_t samples_[kUnicodeBlockCount][4];
    uint32_t ring_[kUnicodeBlockCount];
    uint8_t* record_ = nullptr;
};

}  // namespace bookdb
