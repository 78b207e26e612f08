// The character-offset index of decoded UTF-8 segments.

#include "core/CharIndex.h"

#include <cstring>

#include "core/CharTables.h"
#include "core/Encoding.h"

namespace core {

uint32_t ChooseCharIndexShift(uint32_t n) {
    uint32_t v = n == 0 ? 0 : (n - 1) >> 7;
    uint32_t bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits + 1;
}

uint32_t CharIndexSize(uint32_t n) { return ((n + 15) & ~15u) / 4 + 668; }

bool CharIndex::Reset(uint32_t byteCount, uint32_t skipped) {
    if (byteCount > kMaxBytes || skipped > byteCount) return false;
    shift_ = ChooseCharIndexShift(byteCount);
    byteLimit_ = byteCount;
    skipped_ = skipped;
    charCount_ = 0;
    byteEnd_ = skipped;
    nextByteBlock_ = 0;
    std::memset(charAtByteBlock_, 0, sizeof charAtByteBlock_);
    std::memset(byteAdjust_, 0, sizeof byteAdjust_);
    std::memset(byteAtCharBlock_, 0, sizeof byteAtCharBlock_);
    lengths_.Clear();
    return true;
}

bool CharIndex::AddChar(uint32_t length) {
    if (length < 1 || length > 4 || byteEnd_ + length > byteLimit_) return false;
    const uint32_t i = charCount_;
    if ((i & 15) == 0) {
        if (!lengths_.Reserve((i >> 4) + 1)) return false;
        *lengths_.At(i >> 4) = 0;
    }
    const uint32_t start = byteEnd_;
    // The byte blocks that begin at or before this character's start and
    // after the previous one's start find it as their first character.
    while (nextByteBlock_ < kBlockEntries && (nextByteBlock_ << shift_) <= start) {
        charAtByteBlock_[nextByteBlock_] = uint16_t(i);
        byteAdjust_[nextByteBlock_] = uint16_t(start - (nextByteBlock_ << shift_));
        ++nextByteBlock_;
    }
    if ((i & ((1u << shift_) - 1)) == 0 && (i >> shift_) < kBlockEntries) byteAtCharBlock_[i >> shift_] = uint16_t(start);
    *lengths_.Get(i >> 4) |= (length - 1) << ((i & 15) * 2);
    ++charCount_;
    byteEnd_ += length;
    return true;
}

void CharIndex::Finish() {
    while (nextByteBlock_ < kBlockEntries && (nextByteBlock_ << shift_) <= byteEnd_) {
        charAtByteBlock_[nextByteBlock_] = uint16_t(charCount_);
        byteAdjust_[nextByteBlock_] = uint16_t(byteEnd_ - (nextByteBlock_ << shift_));
        ++nextByteBlock_;
    }
    const uint32_t i = charCount_;
    if ((i & ((1u << shift_) - 1)) == 0 && (i >> shift_) < kBlockEntries) byteAtCharBlock_[i >> shift_] = uint16_t(byteEnd_);
}

uint32_t CharIndex::CharLength(uint32_t i) const {
    return ((*lengths_.Get(i >> 4) >> ((i & 15) * 2)) & 3) + 1;
}

uint32_t CharIndex::ToBytes(uint32_t chars) const {
    if (chars >= charCount_) return byteEnd_;
    const uint32_t block = chars >> shift_;
    uint32_t bytes = byteAtCharBlock_[block];
    for (uint32_t i = block << shift_; i < chars; ++i) bytes += CharLength(i);
    return bytes;
}

uint32_t CharIndex::ToChars(uint32_t bytes) const {
    if (bytes >= byteEnd_) return charCount_;
    const uint32_t block = bytes >> shift_;
    if (block >= nextByteBlock_) return charCount_;
    uint32_t chars = charAtByteBlock_[block];
    uint32_t at = (block << shift_) + byteAdjust_[block];
    while (at < bytes && chars < charCount_) at += CharLength(chars++);
    return chars;
}

namespace {

// A character as at most two UTF-16 units, or its Windows-1252 byte.
int32_t PutChar(uint32_t cp, int32_t codePage, char* destination, int32_t written, int32_t outSize) {
    if (codePage == kCodePage1252) {
        if (written >= outSize) return -1;
        destination[written] = static_cast<char>(cp > 0xFFFF ? 0x95 : UnicodeToCp1252Nearest(char16_t(cp)));
        return 1;
    }
    char16_t units[2];
    const int32_t n = EncodeUtf16(cp, units);
    if (written + 2 * n > outSize) return -1;
    std::memcpy(destination + written, units, size_t(2 * n));
    return 2 * n;
}

}  // namespace

int32_t ConvertUtf8ToCodePage(int32_t outSize, const char* bytes, int32_t n, int32_t codePage, char* destination,
                              CharIndex* index) {
    if (!index) return ConvertUtf8ToCodePage(outSize, bytes, n, codePage, destination);
    if (n <= 0 || uint32_t(n) > CharIndex::kMaxBytes) return 0;
    if (codePage != kCodePage1252 && codePage != kCodePageUtf16 && codePage != kCodePageUtf8) return 0;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes);
    int32_t i = 0;
    while (i < n && in[i] >= 0x80 && in[i] <= 0xBF) ++i;
    if (!index->Reset(uint32_t(n), uint32_t(i))) return 0;
    LeadByteTable table;
    table.Init(kCodePageUtf8);
    int32_t written = 0;
    while (i < n) {
        const uint8_t lead = in[i];
        int32_t length = 1 + table.TrailCount(lead);
        uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
        if (length > n - i) {  // cut off by the end: never read past it
            length = n - i;
            cp = 0xFFFD;
        } else {
            for (int32_t k = 1; k < length; ++k) cp = (cp << 6) | (in[i + k] & 0x3Fu);
        }
        if (codePage == kCodePageUtf8) {
            if (written + length > outSize) return 0;
            std::memcpy(destination + written, in + i, size_t(length));
            written += length;
            if (!index->AddChar(uint32_t(length))) return 0;
        } else {
            const int32_t put = PutChar(cp, codePage, destination, written, outSize);
            if (put < 0) return 0;
            written += put;
            if (put == 4) {  // a surrogate pair: two characters sharing the bytes
                if (!index->AddChar(uint32_t(length) / 2) || !index->AddChar(uint32_t(length) - uint32_t(length) / 2))
                    return 0;
            } else if (!index->AddChar(uint32_t(length))) {
                return 0;
            }
        }
        i += length;
    }
    index->Finish();
    return written;
}

int32_t ConvertToUtf8WithIndex(int32_t outSize, const char* input, int32_t byteCount, int32_t codePage,
                               char* destination, CharIndex& index) {
    if (byteCount < 0 || outSize < 0) return -1;
    auto* out = reinterpret_cast<uint8_t*>(destination);
    int32_t written = 0;
    if (!index.Reset(uint32_t(outSize > int32_t(CharIndex::kMaxBytes) ? CharIndex::kMaxBytes : outSize), 0))
        return -1;
    auto put = [&](uint32_t cp, int32_t chars) -> bool {
        uint8_t buffer[6];
        const int32_t n = EncodeUtf8(cp, buffer);
        if (written + n > outSize) return false;
        std::memcpy(out + written, buffer, size_t(n));
        written += n;
        if (chars == 2) return index.AddChar(uint32_t(n) / 2) && index.AddChar(uint32_t(n) - uint32_t(n) / 2);
        return index.AddChar(uint32_t(n));
    };
    if (codePage == kCodePage1252) {
        for (int32_t i = 0; i < byteCount; ++i) {
            char16_t unit = 0;
            int32_t capacity = 2;
            if (MultiByteToWide(1, input + i, kCodePage1252, &unit, capacity) || capacity != 2) return -1;
            if (!put(unit, 1)) return -1;
        }
    } else if (codePage == kCodePageUtf16) {
        if (byteCount % 2) return -1;
        const int32_t units = byteCount / 2;
        auto unitAt = [&](int32_t k) {
            char16_t u;
            std::memcpy(&u, input + 2 * k, 2);
            return u;
        };
        for (int32_t k = 0; k < units; ++k) {
            const char16_t u = unitAt(k);
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
                const char16_t low = unitAt(k + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    const uint32_t cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                    if (!put(cp, 2)) return -1;
                    ++k;
                    continue;
                }
            }
            if (!put(u, 1)) return -1;
        }
    } else {
        return -1;
    }
    index.Finish();
    return written;
}

uint32_t MapCharOffset(bool toBytes, const CharIndex* index, uint32_t value) {
    if (!index) return value;
    return toBytes ? index->ToBytes(value) : index->ToChars(value);
}

}  // namespace core
