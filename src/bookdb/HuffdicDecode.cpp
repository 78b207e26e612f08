/*
 * Turns coded bytes into text by shifting them through a 64-bit window, matching the top bits to a
 * phrase number and copying that phrase out. SetTables and AddDictionary must succeed first, and
 * BeginRecord then resets the output before each record. Decode, DecodeOneCode and AppendPhrase
 * call one another in a cycle for coded phrases, sharing one output position and one failure flag,
 * so a failure at any depth stops all levels.
 */
#include "bookdb/HuffdicDecode.h"

#include "bookdb/BigEndian.h"

namespace bookdb {
namespace {

constexpr uint32_t kCdicHeaderSize = 16;

inline uint32_t GetLittle32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool HuffdicDecoder::SetTables(const uint8_t* huff, uint32_t size) {
    // Cleared first, so a rejected record leaves the decoder without usable tables even if an
    // earlier call had loaded some.
    haveTables_ = false;
    if (size < 24 || huff[0] != 'H' || huff[1] != 'U' || huff[2] != 'F' || huff[3] != 'F') return false;
    const uint32_t cacheAt = GetBig32(huff + 16);
    const uint32_t limitsAt = GetBig32(huff + 20);
    // The sums are 64-bit because an offset near the top of the 32-bit range would otherwise wrap
    // and pass the check.
    if (uint64_t(cacheAt) + 1024 > size || uint64_t(limitsAt) + 256 > size) return false;
    for (uint32_t i = 0; i < 256; ++i) cache_[i] = GetLittle32(huff + cacheAt + 4 * i);
    for (uint32_t i = 0; i < 64; ++i) limits_[i] = GetLittle32(huff + limitsAt + 4 * i);
    haveTables_ = true;
    return true;
}

bool HuffdicDecoder::AddDictionary(const uint8_t* cdic, uint32_t size) {
    if (size < kCdicHeaderSize || cdic[0] != 'C' || cdic[1] != 'D' || cdic[2] != 'I' || cdic[3] != 'C') return false;
    const uint32_t bits = GetBig32(cdic + 12);
    if (dictionaries_.Count() == 0) {
        if (bits > 16) return false;
        indexBits_ = bits;
    }
    dictionaries_.Append(Dictionary{cdic, size});
    return dictionaries_.Status().lastError == 0;
}

void HuffdicDecoder::BeginRecord(uint8_t* out, uint32_t capacity) {
    out_ = out;
    capacity_ = capacity;
    length_ = 0;
    failed_ = !haveTables_;
}

void HuffdicDecoder::AppendPhrase(uint32_t number, uint32_t depth) {
    const uint32_t record = number >> indexBits_;
    // With indexBits_ 10, phrase 2053 is slot 5 of dictionary 2, whose offset is read at byte 16 +
    // 2 * 5 = 26.
    const uint32_t slot = number & ((1u << indexBits_) - 1);
    if (record >= dictionaries_.Count()) {
        failed_ = true;
        return;
    }
    const Dictionary& d = dictionaries_.Get(record);
    const uint64_t slotAt = kCdicHeaderSize + 2 * uint64_t(slot);
    if (slotAt + 2 > d.size) {
        failed_ = true;
        return;
    }
    const uint64_t entryAt = kCdicHeaderSize + uint64_t(GetBig16(d.data + slotAt));
    if (entryAt + 2 > d.size) {
        failed_ = true;
        return;
    }
    const uint32_t word = GetBig16(d.data + entryAt);
    const uint32_t n = word & 0x7FFF;
    if (entryAt + 2 + n > d.size) {
        failed_ = true;
        return;
    }
    const uint8_t* data = d.data + entryAt + 2;
    if (word & 0x8000) {
        // Checked before copying, so a phrase that does not fit leaves no partial text.
        if (uint64_t(length_) + n > capacity_) {
            failed_ = true;
            return;
        }
        for (uint32_t i = 0; i < n; ++i) out_[length_ + i] = data[i];
        length_ += n;
        return;
    }
    // The record's own codes run at depth 0. With a limit of 12, a coded phrase met at depth 12
    // fails, since 13 > 12.
    if (depth + 1 > maxNesting_) {
        core::ReportError(258, status_);
        failed_ = true;
        return;
    }
    // The phrase gets its own window, so the caller's unread bits survive the recursion.
    HuffdicBitState inner;
    Decode(inner, data, n, true, depth + 1);
}

bool HuffdicDecoder::DecodeOneCode(HuffdicBitState& s, uint32_t depth) {
    const uint32_t x = uint32_t(s.window >> 32);
    const uint32_t entry = cache_[x >> 24];
    uint32_t codeLength = entry & 0x1F;
    uint32_t base;
    if (codeLength == 0) {
        failed_ = true;
        return false;
    }
    if (entry & 0x80) {
        base = entry >> 8;
    } else {
        // Lengthens the code until its value reaches the minimum for that length. For bits 0101
        // starting at length 3, a minimum of 3 rejects 010 (2), then a minimum of 4 accepts 0101
        // (5).
        while (codeLength <= 32 && (codeLength == 32 ? x : x >> (32 - codeLength)) < limits_[2 * (codeLength - 1)]) {
            ++codeLength;
        }
        if (codeLength > 32) {
            failed_ = true;
            return false;
        }
        base = limits_[2 * (codeLength - 1) + 1];
    }
    // Bits short of a whole code: padding at the end of the data.
    if (codeLength > s.bits) return false;
    const uint32_t code = codeLength == 32 ? x : x >> (32 - codeLength);
    s.window <<= codeLength;
    s.bits -= codeLength;
    // Higher codes of one length give lower phrase numbers: base 20 and code 5 select phrase 15.
    AppendPhrase(base - code, depth);
    return !failed_;
}

void HuffdicDecoder::Decode(HuffdicBitState& s, const uint8_t* data, uint32_t length, bool lastPiece,
                            uint32_t depth) {
    uint32_t i = 0;
    while (!failed_) {
        // A byte is added only while eight bits are free, which also keeps the shift from going
        // negative.
        while (s.bits <= 56 && i < length) {
            s.window |= uint64_t(data[i++]) << (56 - s.bits);
            s.bits += 8;
        }
        if (s.bits == 0) return;
        // Without the last piece a code may continue in the next one.
        if (s.bits < 32 && !lastPiece) return;
        if (!DecodeOneCode(s, depth)) return;
    }
}

void HuffdicDecode(HuffdicDecoder& decoder, HuffdicBitState& bits, const uint8_t* data, uint32_t length,
                   bool lastPiece) {
    decoder.Decode(bits, data, length, lastPiece, 0);
}

}  // namespace bookdb
