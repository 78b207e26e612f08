/*
 * Supplies the byte-level steps of building an index record and the two places a finished record
 * can go. A record is laid out with the Put calls in whatever order suits, cut to its used size by
 * Finish, and then passed to a sink's AppendRecord. The position it gets there is its record
 * number, so DeleteFrom removes only from the end.
 */
#include "bookdb/IndexRecords.h"

#include <cstring>

#include "bookdb/RecordStore.h"
#include "core/Varint.h"

namespace bookdb {

// Each byte carries 7 bits, so the limits are 2 to the power 7, 14, 21 and 28: 127 takes one byte,
// 128 takes two.
uint32_t IndexVarintSize(uint32_t value) {
    if (value < 0x80u) return 1;
    if (value < 0x4000u) return 2;
    if (value < 0x200000u) return 3;
    if (value < 0x10000000u) return 4;
    return 5;
}

uint32_t EncodeIndexVarint(uint32_t value, uint8_t* destination) {
    return uint32_t(core::EncodeVarint(value, destination, 5));
}

bool IndexRecordBuffer::Put8(uint32_t offset, uint32_t value) {
    if (!Fits(offset, 1)) return false;
    bytes_[offset] = uint8_t(value);
    return true;
}

bool IndexRecordBuffer::Put16(uint32_t offset, uint32_t value) {
    if (!Fits(offset, 2)) return false;
    bytes_[offset] = uint8_t(value >> 8);
    bytes_[offset + 1] = uint8_t(value);
    return true;
}

bool IndexRecordBuffer::Put32(uint32_t offset, uint32_t value) {
    if (!Fits(offset, 4)) return false;
    for (uint32_t i = 0; i < 4; ++i) bytes_[offset + i] = uint8_t(value >> (24 - 8 * i));
    return true;
}

bool IndexRecordBuffer::PutBytes(uint32_t offset, const uint8_t* bytes, uint32_t n) {
    if (!Fits(offset, n)) return false;
    // With n of 0 nothing is copied, so bytes may be null then.
    if (n > 0) std::memcpy(bytes_.data() + offset, bytes, n);
    return true;
}

// A size beyond the allocation is cut to it. Afterwards the allocation is 0, so a later Put of a
// value fails its Fits check.
std::vector<uint8_t> IndexRecordBuffer::Finish(uint32_t size) {
    std::vector<uint8_t> record(bytes_.begin(), bytes_.begin() + (size < bytes_.size() ? size : bytes_.size()));
    bytes_.clear();
    bytes_.shrink_to_fit();
    return record;
}

bool IndexRecordList::AppendRecord(const std::vector<uint8_t>& record) {
    records_.push_back(record);
    return true;
}

void IndexRecordList::DeleteFrom(uint32_t first) {
    while (records_.size() > first) records_.pop_back();
}

uint32_t RecordStoreSink::RecordCount() const { return store_.GetRecordCount(); }

bool RecordStoreSink::AppendRecord(const std::vector<uint8_t>& record) {
    RecordHandle handle = store_.InsertRecord(kAppendRecord, uint32_t(record.size()));
    if (!handle) return false;
    const bool written = record.empty() || handle->Write(0, record.data(), uint32_t(record.size()));
    // The handle goes back to the store whether or not the write succeeded.
    store_.ReleaseRecord(std::move(handle), true);
    return written;
}

void RecordStoreSink::DeleteFrom(uint32_t first) {
    // Going from the last record down keeps the numbers of the remaining ones unchanged. The count
    // is read once, and the first refused deletion ends the loop.
    for (uint32_t n = store_.GetRecordCount(); n > first; --n)
        if (!store_.DeleteRecord(uint16_t(n - 1))) break;
}

}  // namespace bookdb
