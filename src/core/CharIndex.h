#pragma once
// The character-offset index kept beside a decoded UTF-8 text segment: it
// maps a character count to the byte offset in the UTF-8 bytes and back
// without walking the whole segment. The segment is cut into blocks of
// 2^shift bytes (and as many characters); for each block the index keeps
// where the other measure stands, and for each character its byte length
// (1-4, two bits each).
//
// A character is one output unit of the decode: one Windows-1252 byte, one
// UTF-16 unit (a surrogate pair counts as two characters of two bytes each)
// or one UTF-8 sequence when the bytes are copied. Segments are limited to
// 65,535 bytes.

#include <cstdint>
#include <memory>

namespace core {

// The bit length of (n - 1) >> 7, plus 1: a segment of n bytes never has
// more than 128 blocks.
uint32_t ChooseCharIndexShift(uint32_t n);

// The bytes an index of n characters takes in its packed form: n rounded up
// to a multiple of 16, divided by 4, plus 668.
uint32_t CharIndexSize(uint32_t n);

// The index lives in one packed block of CharIndexSize(n) bytes for up to n
// characters, little-endian:
//   0    the character count (32-bit)
//   4    the block shift (32-bit)
//   8    the direction: 0 filled by a decode of UTF-8, 1 by the walk to UTF-8
//   9    129 16-bit character counts: entry k, the index of the last
//        character that starts at or before byte block k's start
//   267  129 16-bit byte offsets: entry k, where character block k starts
//        (entry 0: the stray continuation bytes skipped at the start)
//   525  129 signed bytes: entry k, the distance from byte block k's start
//        back to that character boundary (0 to -3); for blocks inside the
//        skipped bytes, minus the bytes to the first character (clamped)
//   656  the byte after the last character, the byte limit and the first
//        byte block not yet set (32-bit each)
//   668  two bits per character (its byte length minus 1), sixteen to a
//        32-bit word
class CharIndex {
public:
    static constexpr uint32_t kMaxBytes = 65535;
    static constexpr uint32_t kBlockEntries = 129;
    static constexpr uint32_t kHeaderBytes = 668;

    CharIndex() = default;
    CharIndex(const CharIndex&) = delete;
    CharIndex& operator=(const CharIndex&) = delete;

    // Empties the index for a segment of up to byteCount bytes whose first
    // `skipped` bytes are stray continuation bytes. False when the segment
    // is longer than kMaxBytes or memory runs out.
    bool Reset(uint32_t byteCount, uint32_t skipped, uint8_t direction = 0);
    // Adds the next character of `length` bytes (1-4). False when it would
    // pass the byte count given to Reset.
    bool AddChar(uint32_t length);
    // Closes the blocks after the last character.
    void Finish();

    uint32_t Shift() const { return Word(4); }
    uint32_t CharCount() const { return Word(0); }
    uint32_t ByteCount() const { return Word(656); }
    uint32_t Skipped() const { return Half(267); }
    uint8_t Direction() const { return bytes_ ? bytes_[8] : 0; }
    // The byte length of character i (i < CharCount()).
    uint32_t CharLength(uint32_t i) const { return ((Word(kHeaderBytes + (i >> 4) * 4) >> ((i & 15) * 2)) & 3) + 1; }

    // The byte offset of the start of character `chars` (clamped to the count).
    uint32_t ToBytes(uint32_t chars) const;
    // The characters that start before byte offset `bytes`; 0 before the first.
    uint32_t ToChars(uint32_t bytes) const;

    // The packed block and its size (CharIndexSize of the byte count).
    const uint8_t* Data() const { return bytes_.get(); }
    uint32_t Size() const { return size_; }

private:
    uint32_t Word(uint32_t at) const;
    void SetWord(uint32_t at, uint32_t v);
    uint32_t Half(uint32_t at) const;
    void SetHalf(uint32_t at, uint32_t v);
    int32_t Adjust(uint32_t k) const { return int8_t(bytes_[525 + k]); }
    void SetAdjust(uint32_t k, int32_t v) { bytes_[525 + k] = uint8_t(int8_t(v)); }

    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_ = 0;
};

// Decodes n bytes of UTF-8 to Windows-1252 bytes (1252), UTF-16 units
// (65002) or copies them (65001), filling the index when one is given
// (without one this is ConvertUtf8ToCodePage). Stray continuation bytes at
// the start are skipped; a sequence cut off by the end takes only the bytes
// there are and decodes as U+FFFD. Answers the bytes written; 0 for another code page, a result
// that does not fit outSize, or a segment the index cannot hold.
int32_t ConvertUtf8ToCodePage(int32_t outSize, const char* bytes, int32_t n, int32_t codePage, char* destination,
                              CharIndex* index);

// The reverse walk: Windows-1252 bytes (1252) or UTF-16 units (65002,
// byteCount bytes, surrogate pairs joined) to UTF-8, filling the index.
// Answers the UTF-8 bytes written; -1 for an odd UTF-16 byte count, another
// code page, a result that does not fit outSize or one the index cannot hold.
int32_t ConvertToUtf8WithIndex(int32_t outSize, const char* input, int32_t byteCount, int32_t codePage,
                               char* destination, CharIndex& index);

// A character count to a byte offset (toBytes) or back through the index;
// without an index the value comes back unchanged.
uint32_t MapCharOffset(bool toBytes, const CharIndex* index, uint32_t value);

}  // namespace core
