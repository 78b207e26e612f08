/*
 * Computes a CRC-32 a byte at a time from a table, or with eight single-bit steps per byte when
 * the constructor got no memory for one. Both ways rest on ShiftEight, so they agree.
 */
#include "core/Crc32.h"

#include "core/Allocation.h"

namespace core {
namespace {
constexpr uint32_t kPolynomial = 0xEDB88320u;

uint32_t ShiftEight(uint32_t value) {
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
    return value;
}
}  // namespace

Crc32::Crc32() : table_(static_cast<uint32_t*>(AllocateBytes(256 * sizeof(uint32_t)))) {
    if (table_) BuildTable(table_.get());
}

Crc32::~Crc32() = default;

void Crc32::FreeTable::operator()(uint32_t* table) const { FreeBytes(table); }

void Crc32::BuildTable(uint32_t table[256]) {
    for (uint32_t i = 0; i < 256; ++i) table[i] = ShiftEight(i);
}

uint32_t Crc32::Checksum(size_t n, const uint8_t* bytes) const {
    // Starting from 0 means that leading zero bytes keep the value at 0 and do not change the
    // checksum.
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t index = (bytes[i] ^ value) & 0xFFu;
        value = (value >> 8) ^ (table_ ? table_[index] : ShiftEight(index));
    }
    return value;
}

bool Crc32::Compute(size_t n, const uint8_t* bytes, uint32_t& result) const {
    if (!table_) return false;
    result = Checksum(n, bytes);
    return true;
}

}  // namespace core
