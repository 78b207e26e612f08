// The character-offset index of decoded UTF-8 segments.

#include "core/CharIndex.h"

#include <cstring>
#include <new>

#include "core/CharTables.h"
#include "core/Encoding.h"

namespace core {

// Zero is handled apart because n - 1 would wrap. For n = 1000, 999 >> 7 is 7, which has three
// bits, so the shift is 4: blocks of 16 bytes, 63 of them.
uint32_t ChooseCharIndexShift(uint32_t n) {
    uint32_t v = n == 0 ? 0 : (n - 1) >> 7;
    uint32_t bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits + 1;
}

// Each 16 characters take one 32-bit word of lengths, so a started group needs the whole word: n =
// 20 rounds up to 32, giving 8 bytes and a size of 676.
uint32_t CharIndexSize(uint32_t n) { return ((n + 15) & ~15u) / 4 + 668; }

// Assembles the value byte by byte, which keeps the block little-endian on any host and allows
// unaligned offsets. Without a block it gives 0, so an index that was not Reset reads as having no
// characters.
uint32_t CharIndex::Word(uint32_t at) const {
    if (!bytes_) return 0;
    const uint8_t* p = bytes_.get() + at;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void CharIndex::SetWord(uint32_t at, uint32_t v) {
    uint8_t* p = bytes_.get() + at;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t CharIndex::Half(uint32_t at) const {
    if (!bytes_) return 0;
    return uint32_t(bytes_[at]) | (uint32_t(bytes_[at + 1]) << 8);
}

void CharIndex::SetHalf(uint32_t at, uint32_t v) {
    bytes_[at] = uint8_t(v);
    bytes_[at + 1] = uint8_t(v >> 8);
}

bool CharIndex::Reset(uint32_t byteCount, uint32_t skipped, uint8_t direction) {
    if (byteCount > kMaxBytes || skipped > byteCount) return false;
    // A character takes at least one byte: byteCount characters at most.
    const uint32_t size = CharIndexSize(byteCount);
    // A block that is already large enough is reused. When allocation fails the old block is gone
    // and size_ is 0, which leaves an empty index.
    if (size > size_) {
        bytes_.reset(new (std::nothrow) uint8_t[size]);
        size_ = bytes_ ? size : 0;
        if (!bytes_) return false;
    }
    // The clearing is required and not just tidy: AddChar ORs lengths into their words, so bits
    // left from an earlier segment would corrupt them.
    std::memset(bytes_.get(), 0, size_);
    const uint32_t shift = ChooseCharIndexShift(byteCount);
    SetWord(4, shift);
    bytes_[8] = direction;
    SetHalf(267, skipped);  // character block 0 starts after the skipped bytes
    SetWord(656, skipped);
    SetWord(660, byteCount);
    // Blocks inside the skipped bytes: no character boundary before them.
    uint32_t block = 0;
    // With 3 skipped bytes and a shift of 1, blocks 0 and 1 start at bytes 0 and 2 and get -3 and
    // -1. The distance is clamped to 128 because it is stored as a signed byte.
    for (; block < kBlockEntries && (block << shift) < skipped; ++block) {
        const uint32_t distance = skipped - (block << shift);
        SetAdjust(block, -int32_t(distance > 128 ? 128 : distance));
    }
    SetWord(664, block);
    return true;
}

// Characters must be added in text order, since each one starts where the previous one ended (word
// 656) and the byte blocks are filled in rising order from word 664.
bool CharIndex::AddChar(uint32_t length) {
    if (!bytes_ || length < 1 || length > 4) return false;
    const uint32_t start = Word(656);
    if (start + length > Word(660)) return false;
    const uint32_t i = CharCount();
    const uint32_t shift = Shift();
    // The byte blocks that start inside this character find it as the last
    // character boundary at or before their start.
    uint32_t block = Word(664);
    // Take a shift of 1 and a one-byte character followed by a three-byte one. The second covers
    // bytes 1 to 3, so block 1, which starts at byte 2, records character 1 and the distance -1.
    for (; block < kBlockEntries && (block << shift) < start + length; ++block) {
        SetHalf(9 + 2 * block, i);
        SetAdjust(block, int32_t(start) - int32_t(block << shift));
    }
    SetWord(664, block);
    // Only a character whose index is a multiple of the block size opens a character block and
    // stores its byte offset.
    if ((i & ((1u << shift) - 1)) == 0 && (i >> shift) < kBlockEntries) SetHalf(267 + 2 * (i >> shift), start);
    // Character 17 falls in the second word, at 672, and uses bits 2 and 3.
    const uint32_t word = kHeaderBytes + (i >> 4) * 4;
    SetWord(word, Word(word) | ((length - 1) << ((i & 15) * 2)));
    SetWord(0, i + 1);
    SetWord(656, start + length);
    return true;
}

// Call this after the last AddChar. AddChar sets only blocks that start before a character's end,
// so a block starting exactly at the end of the text is still open; it gets the full count and
// distance 0.
void CharIndex::Finish() {
    if (!bytes_) return;
    const uint32_t end = Word(656);
    const uint32_t count = CharCount();
    const uint32_t shift = Shift();
    uint32_t block = Word(664);
    for (; block < kBlockEntries && (block << shift) <= end; ++block) {
        SetHalf(9 + 2 * block, count);
        SetAdjust(block, 0);
    }
    SetWord(664, block);
    if ((count & ((1u << shift) - 1)) == 0 && (count >> shift) < kBlockEntries) SetHalf(267 + 2 * (count >> shift), end);
}

// Jumps to the stored start of the character's block, then adds the lengths of fewer than 2^shift
// characters. A count at or past the end gives the byte after the last character.
uint32_t CharIndex::ToBytes(uint32_t chars) const {
    const uint32_t count = CharCount();
    if (chars >= count) return ByteCount();
    const uint32_t shift = Shift();
    const uint32_t block = chars >> shift;
    uint32_t bytes = Half(267 + 2 * block);
    for (uint32_t i = block << shift; i < chars; ++i) bytes += CharLength(i);
    return bytes;
}

uint32_t CharIndex::ToChars(uint32_t bytes) const {
    const uint32_t count = CharCount();
    // An index without a block leaves here, as its byte count is 0. That matters because Adjust
    // reads bytes_ without testing it.
    if (bytes >= ByteCount()) return count;
    const uint32_t skipped = Skipped();
    if (bytes <= skipped) return 0;
    const uint32_t shift = Shift();
    const uint32_t block = bytes >> shift;
    uint32_t chars = 0;
    uint32_t at = skipped;
    // Blocks that start inside the skipped bytes hold no character count, so for them the walk
    // begins at the first character.
    if ((block << shift) >= skipped && block < Word(664)) {
        // For characters of 1, 3 and 1 bytes and a shift of 1, offset 2 is in block 1, which gives
        // character 1 at byte 1. One step passes offset 2, and the answer is 2.
        chars = Half(9 + 2 * block);
        at = uint32_t(int32_t(block << shift) + Adjust(block));
    }
    while (at < bytes && chars < count) at += CharLength(chars++);
    return chars;
}

namespace {

// A character as at most two UTF-16 units, or its Windows-1252 byte.
int32_t PutChar(uint32_t cp, int32_t codePage, char* destination, int32_t written, int32_t outSize) {
    // Code points above U+FFFF become the bullet directly, since the cast to char16_t would cut
    // them down to another character.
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

// A 0 result can come after part of the text was written and indexed, so neither the destination
// nor the index is usable then.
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
        // The shift strips the length bits of the lead byte: for three bytes the mask is 0x0F, so
        // E2 82 AC gives 2, then 0x82, then U+20AC.
        uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
        if (length > n - i) {  // cut off by the end: never read past it
            length = n - i;
            cp = 0xFFFD;
        } else {
            for (int32_t k = 1; k < length; ++k) cp = (cp << 6) | (in[i + k] & 0x3Fu);
        }
        // Copying keeps the source bytes as they are, including a sequence cut off by the end; the
        // decoded code point is not used here.
        if (codePage == kCodePageUtf8) {
            if (written + length > outSize) return 0;
            std::memcpy(destination + written, in + i, size_t(length));
            written += length;
            if (!index->AddChar(uint32_t(length))) return 0;
        } else {
            const int32_t put = PutChar(cp, codePage, destination, written, outSize);
            if (put < 0) return 0;
            written += put;
            // The index counts output units, so a four-byte sequence is entered as two characters
            // of 2 bytes each.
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
    // The length of the UTF-8 result is not known yet, so the output capacity, cut to what the
    // index can hold, serves as the byte limit.
    if (!index.Reset(uint32_t(outSize > int32_t(CharIndex::kMaxBytes) ? CharIndex::kMaxBytes : outSize), 0, 1))
        return -1;
    // Writes one code point and indexes it in the same step, which keeps written equal to the
    // index's end; chars is 2 for a joined surrogate pair.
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
            // Converts one byte at a time so that each gets its own index entry; the result must
            // be exactly one 2-byte unit.
            if (MultiByteToWide(1, input + i, kCodePage1252, &unit, capacity) || capacity != 2) return -1;
            if (!put(unit, 1)) return -1;
        }
    } else if (codePage == kCodePageUtf16) {
        if (byteCount % 2) return -1;
        const int32_t units = byteCount / 2;
        // Copied with memcpy because the input is a char pointer that need not be aligned for
        // char16_t.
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
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    const uint32_t cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                    if (!put(cp, 2)) return -1;
                    ++k;
                    continue;
                }
            }
            // A surrogate without its partner arrives here and is passed on alone as one
            // character.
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
