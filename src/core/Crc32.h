#pragma once
// CRC-32 over the reflected polynomial 0xEDB88320, started from 0 and not
// inverted at the end. The values therefore differ from the usual archive and
// image CRC-32; stored checksum markers and unique file-name suffixes rely on
// this exact form.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace core {

class Crc32 {
public:
    // Builds the 256-entry table; it stays null when it cannot be allocated.
    Crc32();
    ~Crc32();
    Crc32(const Crc32&) = delete;
    Crc32& operator=(const Crc32&) = delete;

    // Entry i is i shifted right eight times, XORed with the polynomial each
    // time the bit shifted out was 1.
    static void BuildTable(uint32_t table[256]);

    // The checksum of n bytes; 0 for none. Without a table it is computed bit
    // by bit, so the answer is the same either way.
    uint32_t Checksum(size_t n, const uint8_t* bytes) const;

    // False when the table is missing (result untouched); otherwise stores the
    // checksum in result.
    bool Compute(size_t n, const uint8_t* bytes, uint32_t& result) const;

    bool HasTable() const { return table_ != nullptr; }

private:
    struct FreeTable {
        void operator()(uint32_t* table) const;
    };
    std::unique_ptr<uint32_t[], FreeTable> table_;
};

}  // namespace core
