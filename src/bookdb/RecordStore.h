#pragma once
// RecordStore: a container of numbered byte records, kept on disk as a Palm
// database (a 78-byte big-endian header, 8-byte record entries, two zero
// bytes, then the records back to back). The output book and every
// temporary store of the book writer are record stores.
//
// Two kinds exist behind this interface: FileRecordStore keeps every record
// in memory and writes the whole file again on Save (or when it is deleted),
// or, opened to read records on demand, leaves them in the file;
// MappedRecordStore reads a finished database in place through a read-only
// mapping. OpenRecordStore picks one from the flag word.
//
// Stores report nothing themselves: failures are answers (false, null) and
// callers report their own codes.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/String.h"

namespace bookdb {

// Flag words in use (the file flag word of FileHandle, plus bit 7 for a
// store that lives only in memory).
constexpr uint32_t kStoreCreate = 23;          // read-write, always create
constexpr uint32_t kStoreCreateShared = 55;    // the same, shared for reading
constexpr uint32_t kStoreReadExisting = 41;    // read, open existing, shared
constexpr uint32_t kStoreFlagWrite = 0x2;
constexpr uint32_t kStoreFlagCreates = 0x4 | 0x10;  // creation codes that make the file
constexpr uint32_t kStoreFlagOpensExisting = 0x8;   // creation codes that open a file
constexpr uint32_t kStoreFlagInMemory = 0x80;
// The file is closed right after the store is opened and after each save;
// ReopenFile and Save open it again for as long as they need it.
constexpr uint32_t kStoreFlagCloseAfterUse = 0x400;
// A scratch store, deleted after the build: Save writes its file without
// forcing it to the disk. A bit of the store's own, outside the file flags.
constexpr uint32_t kStoreFlagScratch = 0x10000;

// Where a file store keeps its records.
enum class StoreMode : int32_t {
    kAllInMemory = 0,  // loaded whole when opened
    kOnDemand = 1,     // left in the file and read when asked for; the records cannot be changed
};

// Record position that appends.
constexpr uint16_t kAppendRecord = 0xFFFF;
constexpr uint32_t kMaxRecordCount = 0xFFFF;

// A database image above this size (650 MiB) is never written.
constexpr uint32_t kDatabaseSizeLimit = 0x28A00000;

// Sizes of the file layout.
constexpr uint32_t kDatabaseHeaderSize = 78;
constexpr uint32_t kRecordEntrySize = 8;
constexpr uint32_t kDatabaseNameSize = 32;

// Type and creator are four characters kept in file order: byte i of the
// value in memory is character i, whatever the host's byte order.
uint32_t FourCharCode(const char (&text)[5]);

// The limit Save checks; tests lower it to exercise the refusal without
// building 650 MiB. Zero restores the real limit.
void SetDatabaseSizeLimitForTesting(uint32_t limit);
uint32_t DatabaseSizeLimit();

class RecordStore;

// A handle on one record. Handles of a file store share the store's bytes
// (valid until the record is resized or deleted); Write stays inside the
// record.
class StoreRecord {
public:
    StoreRecord(uint16_t index, uint8_t* data, uint32_t size, bool writable)
        : index_(index), data_(data), size_(size), writable_(writable) {}
    // A read-only handle that owns a private copy of the record's bytes.
    StoreRecord(uint16_t index, std::unique_ptr<uint8_t[]> copy, uint32_t size)
        : index_(index), data_(copy.get()), size_(size), writable_(false), copy_(std::move(copy)) {}
    StoreRecord(const StoreRecord&) = delete;
    StoreRecord& operator=(const StoreRecord&) = delete;

    const uint8_t* Data() const { return data_; }
    void Unlock() {}
    // Null for a read-only handle.
    uint8_t* WritableData() { return writable_ ? data_ : nullptr; }
    // Copies n bytes into the record at offset; false (nothing written) for a
    // read-only handle or a range past the record's end.
    bool Write(uint32_t offset, const void* source, uint32_t n);
    uint16_t Index() const { return index_; }
    uint32_t Size() const { return size_; }

private:
    uint16_t index_;
    uint8_t* data_;
    uint32_t size_;
    bool writable_;
    std::unique_ptr<uint8_t[]> copy_;
};

using RecordHandle = std::unique_ptr<StoreRecord>;

// One record as the orderings see it: its bytes, its size, and its
// attribute byte and unique id as one word (the attributes in the high byte).
struct RecordView {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t info = 0;
};
// Positive when a sorts after b.
using RecordOrder = int32_t (*)(const RecordView& a, const RecordView& b, uintptr_t userWord);
// Negative when the record sorts before the key, 0 when equal, positive when
// after.
using RecordKeyOrder = int32_t (*)(const RecordView& record, const void* key, uintptr_t userWord);

// The header fields other than name, dates, type and creator.
struct DatabaseHeader {
    char name[kDatabaseNameSize] = {};
    uint16_t attributes = 0;
    uint16_t version = 0;
    uint32_t creationDate = 0;
    uint32_t modificationDate = 0;
    uint32_t backupDate = 0;
    uint32_t modificationNumber = 0;
    uint32_t appInfo = 0;
    uint32_t sortInfo = 0;
    uint32_t type = 0;     // file order
    uint32_t creator = 0;  // file order
    uint32_t uniqueIdSeed = 0;
};

// Why the last Save of a store failed.
enum class SaveFailure : uint8_t {
    kNone,      // it did not fail, or the store is not one that saves
    kTooLarge,  // the image would pass the size limit
    kNoMemory,  // the image could not be allocated
    kWrite,     // the file could not be written (a full disk, a size limit)
    kTailRead,  // a record's tail could not be read from its file
};

class RecordStore {
public:
    virtual ~RecordStore() = default;
    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Writes the whole database to its file; false for read-only, in-memory
    // and mapped stores, over the size limit, or when the write fails.
    virtual bool Save() = 0;
    // Why the last Save failed, and for kWrite the system's error number
    // (0 when unknown).
    virtual SaveFailure LastSaveFailure() const { return SaveFailure::kNone; }
    virtual int LastSaveSystemError() const { return 0; }
    // The store is not written again (not even when it is deleted).
    virtual void Discard() = 0;
    // The path the store was opened from; empty for an in-memory store.
    virtual const core::String& GetFileName() const = 0;
    virtual bool IsMapped() const = 0;
    // The serial text of the volume that holds the store's file (16 bytes)
    // and the kind of its drive; false without an open file.
    virtual bool GetVolumeSerial(char* text, int32_t& driveKind) const;

    // A handle on record n, or null when n is out of range.
    virtual RecordHandle GetRecord(uint16_t n, bool writable) = 0;
    RecordHandle OpenRecord(uint16_t n) { return GetRecord(n, CanModify()); }
    // The bytes of record n in place (mapped stores only).
    virtual const uint8_t* GetRecordData(uint16_t n, uint32_t& size) const;
    // Copies count bytes starting at offset in record n, running on into the
    // following records when record n is shorter.
    bool ReadBytes(uint16_t n, uint32_t offset, uint32_t count, void* buffer);
    // Handles on count records from first; when one cannot be had, the ones
    // already taken are released, `handles` is left empty and the answer is
    // false.
    virtual bool GetRecords(uint16_t first, uint16_t count, bool writable, std::vector<RecordHandle>& handles);

    // A new record of size bytes (contents undefined) at position, or at the
    // end for kAppendRecord or a position past the count. Null for stores
    // that cannot be changed, when memory runs out, or when the store already
    // holds 65,535 records.
    virtual RecordHandle InsertRecord(uint16_t position, uint32_t size) = 0;
    // A new record of headSize bytes (contents undefined; the handle is on
    // them) followed by the tailSize bytes at `offset` of the file at
    // `path`. A file store reads the tail only when the record is asked for
    // (GetRecord, a resize, a sort or a search make it an ordinary record)
    // or saved, so that a large record taken from one file into another is
    // never held in memory; the file must stay as it is until then, and a
    // failure to read it makes Save fail with kTailRead. Other stores read
    // the tail at once. Null when the record cannot be made (or its tail
    // read at once).
    virtual RecordHandle InsertRecordWithFileTail(uint16_t position, uint32_t headSize, const core::String& path,
                                                  uint32_t offset, uint32_t tailSize);
    // Where record n lies in the store's file (mapped stores); false otherwise.
    virtual bool GetRecordFileSpan(uint16_t n, uint32_t& offset, uint32_t& size) const;
    void ReleaseRecord(RecordHandle handle, bool dirty) {
        (void)dirty;
        handle.reset();
    }
    virtual bool DeleteRecord(uint16_t n) = 0;
    // Keeps the first min(old, new) bytes; the rest is undefined.
    virtual bool ResizeRecord(uint16_t n, uint32_t size) = 0;

    virtual bool GetRecordSize(uint16_t n, uint32_t& size) const = 0;
    // The sizes of count records from first into sizes[0, count).
    virtual bool GetRecordSizes(uint16_t first, uint16_t count, uint32_t* sizes) const;
    bool GetTotalSize(uint16_t first, uint16_t count, uint64_t& total) const;
    // Either output may be null.
    virtual bool GetRecordInfo(uint16_t n, uint8_t* attributes, uint32_t* uniqueId) const = 0;
    virtual bool SetRecordInfo(uint16_t n, const uint8_t* attributes, const uint32_t* uniqueId) = 0;
    bool FindRecordByUniqueId(uint32_t uniqueId, uint16_t& index) const;

    // Reorder the records; false for stores whose records cannot change.
    // The stable sort keeps equal records in their order, the other may not.
    virtual bool SortRecordsStable(RecordOrder order, uintptr_t userWord);
    virtual bool SortRecords(RecordOrder order, uintptr_t userWord);
    // Binary search of records sorted by `order`: true with the index of an
    // equal record (any one of a run), else false with the index where the
    // key would be inserted.
    virtual bool FindRecord(const void* key, RecordKeyOrder order, uintptr_t userWord, uint16_t& index);

    virtual bool CanModify() const = 0;
    virtual bool CanSort() const { return false; }

    // Copies at most 31 bytes of the NUL-terminated name and terminates it.
    virtual void SetName(const char* name) = 0;
    const char* GetName() const { return header_.name; }
    // Each pointer may be null (that field stays).
    virtual bool SetHeaderFields(const uint16_t* attributes, const uint16_t* version,
                                 const uint32_t* modificationNumber, const uint32_t* type,
                                 const uint32_t* creator) = 0;
    void GetHeaderFields(uint16_t* attributes, uint16_t* version, uint32_t* modificationNumber, uint32_t* type,
                         uint32_t* creator) const;
    virtual bool SetDates(const uint32_t* creation, const uint32_t* modification, const uint32_t* backup) = 0;
    void GetDates(uint32_t* creation, uint32_t* modification, uint32_t* backup) const;
    const DatabaseHeader& Header() const { return header_; }

    virtual uint16_t GetRecordCount() const = 0;

    // True for a mapped store with its file attached.
    virtual bool HasMapping() const { return false; }
    // A mapped store maps its file again (to see it grown or rewritten);
    // false for other stores and when the file is no sound database now.
    virtual bool Remap() { return false; }
    // For a store opened with kStoreFlagCloseAfterUse: opens the file again
    // and, when someone else has saved it since, loads it anew (the answer
    // is then whether that load succeeded); false otherwise. The file stays
    // open only when keepOpen asks.
    virtual bool ReopenFile(bool keepOpen) {
        (void)keepOpen;
        return false;
    }

protected:
    // Binary search over an array of `count` record entries of `entrySize`
    // bytes each, entry i standing for record i, whose bytes GetRecord gives.
    bool FindRecordInList(const void* entries, uint32_t entrySize, uint16_t count, const void* key,
                          RecordKeyOrder order, uintptr_t userWord, uint16_t& index);

    DatabaseHeader header_;
};

// Opens or creates a store. Without write access an existing database is
// mapped read-only; a file that is not a sound database is refused (null).
// With a creating flag word a new, empty store is made when the file cannot
// be loaded. Creator and type, when both non-zero, must match an existing
// file's.
// A file store opened with StoreMode::kOnDemand reads each record from the
// file when asked for it (nothing in a build does so).
std::unique_ptr<RecordStore> OpenRecordStore(uint32_t flags, const core::String& path, uint32_t creator,
                                             uint32_t type, StoreMode mode = StoreMode::kAllInMemory);

// The current time as seconds since 1970-01-01 UTC, rounded, low 32 bits:
// the scale of the store's dates.
uint32_t CurrentDatabaseTime();

// Writes zero bytes at position, advancing it, until it is a multiple of 4.
void PadRecordToFour(uint32_t& position, StoreRecord& record);

// The 72 leading header bytes in file form and back (big-endian fields,
// type and creator as stored).
void EncodeDatabaseHeader(const DatabaseHeader& header, uint8_t* bytes);
void DecodeDatabaseHeader(const uint8_t* bytes, DatabaseHeader& header);

}  // namespace bookdb
