/*
 * Lays out the DATP records from the decoded text record sizes. Each record is computed from its
 * number alone, so records can be sized and written in any order, but sizing and writing must
 * agree on k, d and e.
 */
#include "bookdb/DatpRecords.h"

#include "bookdb/BigEndian.h"

namespace bookdb {
namespace {

// r must be below DatpRecordCount(n), or the subtraction wraps. With n = 30000, record 0 lists
// 27312 and record 1 the other 2688.
uint32_t Listed(uint32_t r, uint32_t n) {
    const uint32_t before = r * kDatpCapacity;
    return n - before < kDatpCapacity ? n - before : kDatpCapacity;
}

uint32_t SumSizes(const uint32_t* sizes, uint32_t from, uint32_t to) {
    uint32_t sum = 0;
    for (uint32_t j = from; j < to; ++j) sum += sizes[j];
    return sum;
}

}  // namespace

uint32_t DatpRecordCount(uint32_t n) { return (n + kDatpCapacity - 1) / kDatpCapacity; }

uint32_t DatpRecordSize(uint32_t r, uint32_t n) {
    const uint32_t k = DatpRecordCount(n);
    const uint32_t d = Listed(r, n);
    const uint32_t e = (d + 15) / 16;
    // Rounded up to 4 bytes: n = 17 gives 12 + 4 + 8 + 34 = 58, hence 60.
    return (12 + 4 * k + 4 * e + 2 * d + 3) & ~3u;
}

void WriteDatpRecord(uint32_t r, const uint32_t* sizes, uint32_t n, uint8_t* out) {
    const uint32_t k = DatpRecordCount(n);
    const uint32_t d = Listed(r, n);
    const uint32_t e = (d + 15) / 16;
    const uint32_t first = r * kDatpCapacity;
    out[0] = 'D';
    out[1] = 'A';
    out[2] = 'T';
    out[3] = 'P';
    PutBig32(out + 4, 12);
    out[8] = 0;
    out[9] = 4;  // groups of 2^4 records
    PutBig16(out + 10, d);
    if (r == 0) {
        // Where the text of each DATP record ends.
        uint32_t end = 0;
        for (uint32_t q = 0; q < k; ++q) {
            end += SumSizes(sizes, q * kDatpCapacity, q * kDatpCapacity + Listed(q, n));
            PutBig32(out + 12 + 4 * q, end);
        }
    }
    const uint32_t groupAt = r == 0 ? 12 + 4 * k : 12;
    const uint32_t sizeAt = groupAt + 4 * e;
    // Starts past the text of the earlier DATP records, so group starts count from the beginning
    // of the whole text.
    uint32_t offset = SumSizes(sizes, 0, first);
    for (uint32_t j = 0; j < d; ++j) {
        if (j % 16 == 0) PutBig32(out + groupAt + 4 * (j / 16), offset);
        PutBig16(out + sizeAt + 2 * j, sizes[first + j]);
        offset += sizes[first + j];
    }
}

}  // namespace bookdb
