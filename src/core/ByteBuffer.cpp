/*
 * Appends go to the end of the paged storage while reads advance a separate cursor, so one buffer
 * can be written and then read back. Reads check the bytes remaining before CopyOut walks the
 * pages, as CopyOut has no bound of its own. A failed append, Read or ReadBigEndianWords clears
 * the shared ok flag; SetCursor and Skip report failure only by their result.
 */
#include "core/ByteBuffer.h"

namespace core {
namespace {
constexpr uint8_t kPageShift = 5;  // 32-byte pages: eight whole words each
}

ByteBuffer::ByteBuffer() : bytes_(1, kPageShift) {}

bool ByteBuffer::SetCursor(uint32_t position) {
    if (position > bytes_.Size()) return false;
    cursor_ = position;
    return true;
}

bool ByteBuffer::AppendBytes(uint32_t n, const void* bytes) {
    const uint32_t size = bytes_.Size();
    // Tested by subtraction because size + n could wrap to a small number that Reserve would
    // accept.
    if (n > UINT32_MAX - size || !bytes_.Reserve(size + n)) {
        ok_ = false;
        return false;
    }
    if (n > 0) bytes_.WriteRange(size, n, bytes);
    return true;
}

bool ByteBuffer::AppendWord(uint32_t word) { return AppendBytes(4, &word); }

bool ByteBuffer::AppendVarint(uint32_t value) {
    uint8_t groups[5];
    uint32_t count = 0;
    // The loop runs once even for 0, which needs one group; 32 bits fill at most five.
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    groups[count - 1] |= 0x80;
    return AppendBytes(count, groups);
}

void ByteBuffer::CopyOut(uint32_t position, uint32_t n, uint8_t* destination) const {
    while (n > 0) {
        // With 32-byte pages, 5 bytes from position 30 are copied as 2, then 3.
        const uint32_t inPage = bytes_.Block() - (position & bytes_.Mask());
        const uint32_t piece = inPage < n ? inPage : n;
        const uint8_t* from = bytes_.Get(position);
        for (uint32_t i = 0; i < piece; ++i) destination[i] = from[i];
        destination += piece;
        position += piece;
        n -= piece;
    }
}

bool ByteBuffer::Read(uint32_t n, void* destination) {
    if (n > Remaining()) {
        ok_ = false;
        return false;
    }
    CopyOut(cursor_, n, static_cast<uint8_t*>(destination));
    cursor_ += n;
    return true;
}

bool ByteBuffer::Skip(uint32_t n) {
    if (n > Remaining()) return false;
    cursor_ += n;
    return true;
}

bool ByteBuffer::ReadBigEndianWords(uint32_t* destination, uint32_t n) {
    // Dividing avoids n * 4, which wraps to 0 for n = 0x40000000.
    if (n > Remaining() / 4) {
        ok_ = false;
        return false;
    }
    // Word by word, so a word that straddles two pages (a cursor off a
    // multiple of four) is still assembled from its own four bytes.
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t b[4];
        CopyOut(cursor_, 4, b);
        cursor_ += 4;
        destination[i] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    return true;
}

}  // namespace core
