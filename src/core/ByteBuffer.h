#pragma once
// A growable byte sequence in 32-byte pages with a read cursor. The script
// compiler serialises its compiled code into one (version word, counts and
// sizes in the buffer's varint form, big-endian code words) and reads such
// code back word by word.
//
// Every read is bounded by the end of the bytes: a read that would pass it
// copies nothing, leaves the cursor and clears the ok flag. A write that
// cannot grow the storage clears it too. Nothing sets the flag again.

#include <cstdint>

#include "core/Storage.h"

namespace core {

class ByteBuffer {
public:
    ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    bool Ok() const { return ok_; }
    uint32_t Size() const { return bytes_.Size(); }
    uint32_t Cursor() const { return cursor_; }
    uint32_t Remaining() const { return bytes_.Size() - cursor_; }
    // Places the read cursor; false (cursor unchanged) beyond the size.
    bool SetCursor(uint32_t position);
    // The bytes themselves, for copying out (RawStorage::ReadRange).
    const RawStorage& Bytes() const { return bytes_; }

    // Copies n bytes to the end; false, with nothing written and the ok flag
    // cleared, when the storage cannot grow.
    bool AppendBytes(uint32_t n, const void* bytes);
    // The four bytes of word in the order they lie in memory: a writer that
    // wants a big-endian word arranges its bytes first.
    bool AppendWord(uint32_t word);
    // 1 to 5 bytes of 7-bit groups, least significant group first, bit 7 set
    // on the last byte (the most significant group): 0 -> 80, 127 -> FF,
    // 128 -> 00 81, 300 -> 2C 82.
    bool AppendVarint(uint32_t value);

    // Copies n bytes from the cursor and advances past them.
    bool Read(uint32_t n, void* destination);
    // Advances the cursor by n when that stays within the size.
    bool Skip(uint32_t n);
    // Reads n words stored most significant byte first.
    bool ReadBigEndianWords(uint32_t* destination, uint32_t n);

private:
    // Copies n bytes starting at position, which the caller has bounded.
    void CopyOut(uint32_t position, uint32_t n, uint8_t* destination) const;

    RawStorage bytes_;
    uint32_t cursor_ = 0;
    bool ok_ = true;
};

}  // namespace core
