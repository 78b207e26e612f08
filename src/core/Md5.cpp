/*
 * Hashes a UTF-16 text with MD5 and spells the result in hexadecimal. Md5Hex turns the text into
 * bytes through AppendUnit, pads them to whole 64-byte blocks and feeds these in order to
 * ProcessBlock, whose four state words carry the result from block to block. The WideString
 * overload wraps the pointer form and copies its digits over. The padded message is held in memory
 * whole, so a failed allocation is reported as false.
 */
#include "core/Md5.h"

#include <array>
#include <bit>
#include <cstdint>
#include <new>
#include <vector>

namespace core {
namespace {

// floor(|sin(i + 1)| * 2^32) for i = 0..63.
constexpr std::array<uint32_t, 64> kSineTable = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Left rotations of each round, four per round.
constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Mixes one 64-byte block into the state. The words are put together byte by byte, lowest first,
// so the result does not depend on the machine's byte order.
void ProcessBlock(const uint8_t* block, uint32_t state[4]) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = block + 4 * i;
        words[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each round reads the sixteen words in another order: step 17 takes word (5 * 17 + 1) % 16 =
    // 6 and rotates by kShifts[1 * 4 + 1] = 9.
    for (int step = 0; step < 64; ++step) {
        uint32_t f;
        int word;
        switch (step / 16) {
        case 0: f = (b & c) | (~b & d); word = step; break;
        case 1: f = (d & b) | (~d & c); word = (5 * step + 1) % 16; break;
        case 2: f = b ^ c ^ d; word = (3 * step + 5) % 16; break;
        default: f = c ^ (b | ~d); word = (7 * step) % 16; break;
        }
        const uint32_t sum = a + f + kSineTable[step] + words[word];
        a = d;
        d = c;
        c = b;
        b = b + std::rotl(sum, kShifts[(step / 16) * 4 + step % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// U+00E9 gives the one byte E9, U+0100 gives C4 80 and U+20AC gives E2 82 AC. Units are taken
// singly, so each half of a surrogate pair yields three bytes.
void AppendUnit(std::vector<uint8_t>& bytes, char16_t unit) {
    if (unit < 0x100) {
        bytes.push_back(static_cast<uint8_t>(unit));
    } else if (unit < 0x800) {
        bytes.push_back(static_cast<uint8_t>(0xC0 | (unit >> 6)));
        bytes.push_back(static_cast<uint8_t>(0x80 | (unit & 0x3F)));
    } else {
        bytes.push_back(static_cast<uint8_t>(0xE0 | (unit >> 12)));
        bytes.push_back(static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F)));
        bytes.push_back(static_cast<uint8_t>(0x80 | (unit & 0x3F)));
    }
}

}  // namespace

bool Md5Hex(const char16_t* text, size_t length, std::u16string& digest) {
    digest.clear();
    digest.shrink_to_fit();
    try {
        std::vector<uint8_t> message;
        // Padding adds at most 72 bytes, so a text of one-byte units needs no reallocation.
        message.reserve(length + 72);
        for (size_t i = 0; i < length; ++i) AppendUnit(message, text[i]);
        // Taken before the resize changes message.size(); bitLength / 8 is then still the index
        // just past the text.
        const uint64_t bitLength = static_cast<uint64_t>(message.size()) * 8;
        // 0x80, zeros, then the bit length little-endian at the end of the
        // last block: (length + 72) / 64 blocks in all.
        const size_t blocks = (message.size() + 72) / 64;
        // A 55-byte message fits one block, (55 + 72) / 64 = 1; at 56 bytes the mark and the
        // length need a second.
        message.resize(blocks * 64, 0);
        message[bitLength / 8] = 0x80;
        for (int i = 0; i < 8; ++i) message[blocks * 64 - 8 + i] = static_cast<uint8_t>(bitLength >> (8 * i));

        uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
        for (size_t block = 0; block < blocks; ++block) ProcessBlock(message.data() + 64 * block, state);

        static constexpr char16_t kHex[] = u"0123456789ABCDEF";
        char16_t hex[32];
        for (int i = 0; i < 16; ++i) {
            // Byte 5, for example, is bits 8 to 15 of state[1].
            const uint8_t byte = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
            hex[2 * i] = kHex[byte >> 4];
            hex[2 * i + 1] = kHex[byte & 0xF];
        }
        digest.assign(hex, 32);
    } catch (const std::bad_alloc&) {
        digest.clear();
        return false;
    }
    return true;
}

// text and digest must be different objects, because digest is released before text is read.
bool Md5Hex(const WideString& text, WideString& digest) {
    digest.Release();
    std::u16string hex;
    if (!Md5Hex(text.Data(), text.Length(), hex)) return false;
    WideString result(static_cast<uint32_t>(hex.size()), hex.data());
    if (result.Length() != hex.size()) return false;
    digest = std::move(result);
    return true;
}

}  // namespace core
