#pragma once
// The record-level vocabulary of the book's indexes: the forward varint that
// index entries use, a bounds-checked record buffer, and the sinks that take
// finished records (the writer's index store, or a list kept in memory).
//
// Every index is stored as one primary record, its data records and its
// string records ("INDX", "TAGX", "IDXT" and the string table). All numbers
// in them are big-endian; offsets count from the start of their record.

#include <cstdint>
#include <vector>

namespace bookdb {

class RecordStore;

// A record is allocated at this size and shrunk once it is complete.
constexpr uint32_t kIndexRecordAllocation = 64511;
// Everything laid out in a record ends at or before this byte; only the
// padding of the last block to a multiple of 4 may pass it.
constexpr uint32_t kIndexRecordLimit = 64504;
// The tag table may not grow past this many bytes.
constexpr uint32_t kTagTableLimit = 64503;
// The size of the entry work buffer.
constexpr uint32_t kEntryBufferSize = 0xFC00;
constexpr uint32_t kIndexHeaderSize = 192;
// Blocks of the index's string table, one string record each.
constexpr uint32_t kStringBlockSize = 64504;

// Index types of the header's type word.
constexpr uint32_t kIndexTypeTagged = 0;
constexpr uint32_t kIndexTypeInflection = 2;
constexpr uint32_t kIndexTypePlain = 3;

// Messages of the index build.
constexpr int32_t kErrorUnknownIndexFailure = 187;   // "unknown error while building index."
constexpr int32_t kErrorForeignKeyLimit = 209;       // "key limit reached ..."
constexpr int32_t kErrorPropertyLimit = 210;
constexpr int32_t kErrorExternalSubentryLimit = 211;
constexpr int32_t kErrorUnnamedNotDefault = 229;
constexpr int32_t kErrorFatalIndexing = 231;
constexpr int32_t kErrorMasterOverflow = 248;        // primary record overflow
constexpr int32_t kErrorEntryTooLarge = 249;         // one entry exceeds a record
constexpr int32_t kErrorRecordCreation = 251;
constexpr int32_t kErrorWrongLink = 252;
constexpr int32_t kErrorCharacterTableOverflow = 253;
constexpr int32_t kErrorInternalIndex = 254;
constexpr int32_t kWarningRuleTooLong = 111;
constexpr int32_t kWarningKeyTooLong = 112;
constexpr int32_t kWarningUnicodeKeyTooLong = 113;
constexpr int32_t kWarningPlainStringTooLong = 114;
constexpr int32_t kWarningUndecodableEntity = 115;
constexpr int32_t kWarningUnsupportedEncoding = 116;

// The forward varint: 7-bit groups, most significant first, bit 7 set on
// the last byte only. Every 32-bit value fits in 5 bytes.
uint32_t IndexVarintSize(uint32_t value);
// Writes the varint into destination (room for 5 bytes) and answers its size.
uint32_t EncodeIndexVarint(uint32_t value, uint8_t* destination);

// One record being laid out. Every write is checked against the record's
// allocation: a write that would pass it writes nothing and answers false,
// so no layout mistake can reach memory beyond the record.
class IndexRecordBuffer {
public:
    explicit IndexRecordBuffer(uint32_t allocation = kIndexRecordAllocation) : bytes_(allocation, 0) {}

    bool Put8(uint32_t offset, uint32_t value);
    bool Put16(uint32_t offset, uint32_t value);
    bool Put32(uint32_t offset, uint32_t value);
    bool PutBytes(uint32_t offset, const uint8_t* bytes, uint32_t n);
    // Whether n bytes from offset lie inside the allocation.
    bool Fits(uint32_t offset, uint32_t n) const { return uint64_t(offset) + n <= bytes_.size(); }

    uint32_t Allocation() const { return uint32_t(bytes_.size()); }
    const uint8_t* Data() const { return bytes_.data(); }

    // Hands out the first `size` bytes as the finished record; the buffer is
    // empty afterwards.
    std::vector<uint8_t> Finish(uint32_t size);

private:
    std::vector<uint8_t> bytes_;
};

// Where the finished records of an index go. Record numbers are positions in
// the sink; an index remembers the count before its first record so that a
// failed index can be taken out again.
class IndexRecordSink {
public:
    virtual ~IndexRecordSink() = default;
    virtual uint32_t RecordCount() const = 0;
    // Appends one finished record; false when it cannot be stored.
    virtual bool AppendRecord(const std::vector<uint8_t>& record) = 0;
    // Deletes every record from `first` to the end, the last first.
    virtual void DeleteFrom(uint32_t first) = 0;
};

// Records kept in memory, in order.
class IndexRecordList : public IndexRecordSink {
public:
    uint32_t RecordCount() const override { return uint32_t(records_.size()); }
    bool AppendRecord(const std::vector<uint8_t>& record) override;
    void DeleteFrom(uint32_t first) override;

    const std::vector<uint8_t>& Record(uint32_t i) const { return records_[i]; }
    const std::vector<std::vector<uint8_t>>& Records() const { return records_; }

private:
    std::vector<std::vector<uint8_t>> records_;
};

// The records of a RecordStore (in the build, the book writer's index store):
// each finished record is appended as a new record of its exact size.
class RecordStoreSink : public IndexRecordSink {
public:
    explicit RecordStoreSink(RecordStore& store) : store_(store) {}
    uint32_t RecordCount() const override;
    bool AppendRecord(const std::vector<uint8_t>& record) override;
    void DeleteFrom(uint32_t first) override;

private:
    RecordStore& store_;
};

// Rounds up to the next multiple of 4.
inline uint32_t PadToFour(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace bookdb
