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

#include "core/Storage.h"

namespace core {

// The bit length of (n - 1) >> 7, plus 1: a segment of n bytes never has
// more than 128 blocks.
uint32_t ChooseCharIndexShift(uint32_t n);

// The bytes an index of n characters takes in its packed form: n rounded up
// to a multiple of 16, divided by 4, plus 668.
uint32_t CharIndexSize(uint32_t n);

class CharIndex {
public:
    static constexpr uint32_t kMaxBytes = 65535;
    static constexpr uint32_t kBlockEntries = 129;

    CharIndex() = default;
    CharIndex(const CharIndex&) = delete;
    CharIndex& operator=(const CharIndex&) = delete;

    // Empties the index for a segment of up to byteCount bytes whose first
    // `skipped` bytes are stray continuation bytes. False when the segment
    // is longer than kMaxBytes.
    bool Reset(uint32_t byteCount, uint32_t skipped);
    // Adds the next character of `length` bytes (1-4). False when it would
    // pass the byte count given to Reset or memory runs out.
    bool AddChar(uint32_t length);
    // Closes the blocks after the last character.
    void Finish();

    uint32_t Shift() const { return shift_; }
    uint32_t CharCount() const { return charCount_; }
    uint32_t ByteCount() const { return byteEnd_; }
    uint32_t Skipped() const { return skipped_; }
    // The byte length of character i (i < CharCount()).
    uint32_t CharLength(uint32_t i) const;

    // The byte offset of the start of character `chars` (clamped to the count).
    uint32_t ToBytes(uint32_t chars) const;
    // The characters that start before byte offset `bytes`; 0 before the first.
    uint32_t ToChars(uint32_t bytes) const;

private:
    uint32_t shift_ = 1;
    uint32_t byteLimit_ = 0;
    uint32_t skipped_ = 0;
    uint32_t charCount_ = 0;
    uint32_t byteEnd_ = 0;       // the byte after the last character
    uint32_t nextByteBlock_ = 0; // the first byte block whose entry is unset
    uint16_t charAtByteBlock_[kBlockEntries] = {};  // first character starting at or after the block
    uint16_t byteAdjust_[kBlockEntries] = {};       // that character's start minus the block start
    uint16_t byteAtCharBlock_[kBlockEntries] = {};  // byte offset of the block's first character
    Storage<uint32_t> lengths_{6};                  // two bits per character, sixteen a word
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
