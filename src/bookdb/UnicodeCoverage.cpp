#include "bookdb/UnicodeCoverage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Allocation.h"
#include "core/Cp1252Tables.h"
#include "core/Encoding.h"
#include "core/Escaping.h"
#include "core/MessageArguments.h"
#include "core/String.h"
#include "core/Varint.h"

namespace bookdb {
namespace {

// What bytes 0x80-0x9F of Windows-1252 stand for; the five bytes the code
// page leaves unassigned stand for themselves.
constexpr std::array<uint16_t, 32> MakeCp1252High() {
    std::array<uint16_t, 32> table{};
    for (uint32_t b = 0; b < 32; ++b) table[b] = uint16_t(0x80 + b);
    for (const core::CharBytePair& p : core::kExactCp1252Map) {
        if (p.byte >= 0x80 && p.byte <= 0x9F) table[p.byte - 0x80] = p.character;
    }
    return table;
}
constexpr std::array<uint16_t, 32> kCp1252High = MakeCp1252High();

int FindBlock(uint32_t c) {
    int lo = 0;
    int hi = int(kUnicodeBlockCount) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (c < kUnicodeBlocks[mid].first) {
            hi = mid - 1;
        } else if (c > kUnicodeBlocks[mid].last) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

// The blocks of the ASCII characters, looked up once: nearly every character
// of a book is one of them.
struct AsciiRows {
    int8_t rows[128];
};

AsciiRows MakeAsciiRows() {
    AsciiRows table{};
    for (uint32_t c = 0; c < 128; ++c) table.rows[c] = int8_t(FindBlock(c));
    return table;
}

int FindBlockFast(uint32_t c) {
    if (c < 128) {
        static const AsciiRows ascii = MakeAsciiRows();
        return ascii.rows[c];
    }
    return FindBlock(c);
}

// The ASCII characters AddCharacter ignores or finds no block for: the
// blanks and controls up to the space, and DEL.
struct IgnoredAscii {
    uint8_t ignored[128];
};

constexpr IgnoredAscii MakeIgnoredAscii() {
    IgnoredAscii table{};
    for (uint32_t c = 0; c <= 0x20; ++c) table.ignored[c] = 1;
    table.ignored[0x7F] = 1;
    return table;
}
constexpr IgnoredAscii kIgnoredAscii = MakeIgnoredAscii();

}  // namespace

UnicodeCoverage::~UnicodeCoverage() { core::FreeBytes(record_); }

void UnicodeCoverage::Reset() {
    std::memset(bits_, 0, sizeof bits_);
    bits_[kCoverageFixedBit / 8] |= uint8_t(1u << (kCoverageFixedBit % 8));
    std::memset(samples_, 0, sizeof samples_);
    std::memset(ring_, 0, sizeof ring_);
    core::FreeBytes(record_);
    record_ = nullptr;
}

void UnicodeCoverage::Compute(int32_t codePage, const uint8_t* text, uint32_t length, TextPass* pass) {
    core::ReportInfo(37, status_);
    if (codePage != core::kCodePage1252 && codePage != core::kCodePageUtf8) return;
    uint32_t i = 0;
    // A run of ASCII stops at `report` so that the pass hears of its progress.
    uint32_t report = pass != nullptr ? pass->Next() : UINT32_MAX;
    while (i < length) {
        if (i >= report) {
            pass->Passed(i);
            report = pass->Next();
        }
        if (text[i] == '&') {
            int32_t consumed = 0;
            const uint32_t c = core::DecodeEntity(reinterpret_cast<const char*>(text + i),
                                                  int32_t(std::min<uint32_t>(length - i, INT32_MAX)), consumed);
            if (consumed > 0) {
                AddCharacter(c);
                i += uint32_t(consumed);
            } else {
                AddCharacter('&');
                ++i;
            }
            continue;
        }
        if (text[i] < 0x80) {
            i = ScanAscii(text, i, std::min(length, report));
        } else if (codePage == core::kCodePage1252) {
            const uint8_t b = text[i++];
            AddCharacter(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b);
        } else {
            uint32_t c = 0;
            const int32_t taken =
                core::DecodeUtf8Sequence(int32_t(std::min<uint32_t>(length - i, INT32_MAX)), text + i, c);
            AddCharacter(c);
            i += taken > 0 ? uint32_t(taken) : 1;
        }
    }
}

uint32_t UnicodeCoverage::ScanAscii(const uint8_t* text, uint32_t i, uint32_t end) {
    static const AsciiRows ascii = MakeAsciiRows();
    const int latin = ascii.rows[uint8_t('!')];
    if (!HasBit(kUnicodeBlocks[size_t(latin)].bit)) {
        // Until the block is announced, one character at a time.
        AddCharacter(text[i]);
        return i + 1;
    }
    // Every ASCII character that is not ignored is in Basic Latin. Its four
    // samples are held as the bytes of one word, newest lowest (0 for an
    // empty slot), and a character not among them is shifted in, all
    // without a branch (whether it goes in is as good as random in a text)
    // or a store for the next character to wait on; the ring takes them
    // back at the end, turned by the count of characters that went in.
    uint32_t* ring = samples_[latin];
    const uint32_t first = ring_[latin];
    uint32_t held = 0;
    for (uint32_t k = 0; k < 4; ++k) held = held << 8 | ring[(first + k) & 3];
    uint32_t added = 0;
    do {
        const uint32_t c = text[i++];
        const uint32_t same = held ^ (c * 0x01010101u);  // a zero byte where c is held
        const uint32_t found = (same - 0x01010101u) & ~same & 0x80808080u;
        const uint32_t keep = (found != 0) | kIgnoredAscii.ignored[c];
        held = keep ? held : held << 8 | c;
        added += 1 - keep;
    } while (i < end && text[i] < 0x80 && text[i] != '&');
    const uint32_t oldest = (first + added) & 3;
    for (uint32_t k = 0; k < 4; ++k) ring[(oldest + k) & 3] = (held >> (24 - 8 * k)) & 0xFF;
    ring_[latin] = oldest;
    return i;
}

void UnicodeCoverage::AddCharacter(uint32_t c) {
    if (c <= 0x20 || c == 0xA0 || c == 0xAD || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) {
        return;
    }
    const int row = FindBlockFast(c);
    if (row < 0) return;
    const UnicodeBlock& block = kUnicodeBlocks[size_t(row)];
    if (!HasBit(block.bit)) {
        char text[128];
        std::snprintf(text, sizeof text, "%s [%X..%X]", block.name, block.first, block.last);
        const int32_t slot = core::PutMessageArgument(core::String(text, core::kCodePage1252), 2);
        core::ReportInfo(38, status_, slot);
        bits_[block.bit / 8] |= uint8_t(1u << (block.bit % 8));
    }
    uint32_t* samples = samples_[row];
    for (int k = 0; k < 4; ++k) {
        if (samples[k] == c) return;
    }
    samples[ring_[row]] = c;
    ring_[row] = (ring_[row] + 1) & 3;
}

const uint8_t* UnicodeCoverage::Serialize(uint32_t& size) {
    size = 0;
    core::FreeBytes(record_);
    record_ = static_cast<uint8_t*>(core::AllocateBytes(kCoverageRecordCapacity));
    if (record_ == nullptr) return nullptr;
    std::memcpy(record_, bits_, kCoverageBitBytes);
    uint32_t used = 0;
    uint8_t* room = record_ + kCoverageBitBytes;
    for (uint32_t row = 0; row < kUnicodeBlockCount; ++row) {
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t c = samples_[row][k];
            if (c == 0) continue;
            // A value that does not fit is left out; a shorter one may.
            used += uint32_t(core::EncodeVarint(c, room + used, kCoverageSampleRoom - used));
        }
    }
    size = kCoverageBitBytes + used;
    return record_;
}

}  // namespace bookdb
