#pragma once
// RecordStore: a container of numbered byte records, kept on disk as a Palm
// database (a 78-byte big-endian header, 8-byte record entries, two zero
// bytes, then the records back to back). The output book and every
// temporary store of the book writer are record stores.
//
// Two kinds exist behind this interface: FileRecordStore keeps every record
// in memory and writes the whole file again on Save (or when it is deleted),
// MappedRecordStore reads a finished database in place through a read-only
// mapping. OpenRecordStore picks one from the flag word.
//
// Stores report nothing themselves: failures are answers (false, null) and
// callers report their own codes.

#include <cstdint>
#include <memory>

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
// A scratch store, deleted after the build: Save writes its file without
// forcing it to the disk.
constexpr uint32_t kStoreFlagScratch = 0x100;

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
};

using RecordHandle = std::unique_ptr<StoreRecord>;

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

    // A handle on record n, or null when n is out of range.
    virtual RecordHandle GetRecord(uint16_t n, bool writable) = 0;
    RecordHandle OpenRecord(uint16_t n) { return GetRecord(n, CanModify()); }
    // The bytes of record n in place (mapped stores only).
    virtual const uint8_t* GetRecordData(uint16_t n, uint32_t& size) const;
    // Copies count bytes starting at offset in record n, running on into the
    // following records when record n is shorter.
    bool ReadBytes(uint16_t n, uint32_t offset, uint32_t count, void* buffer);

    // A new record of size bytes (contents undefined) at position, or at the
    // end for kAppendRecord or a position past the count. Null for stores
    // that cannot be changed, when memory runs out, or when the store already
    // holds 65,535 records.
    virtual RecordHandle InsertRecord(uint16_t position, uint32_t size) = 0;
    void ReleaseRecord(RecordHandle handle, bool dirty) {
        (void)dirty;
        handle.reset();
    }
    virtual bool DeleteRecord(uint16_t n) = 0;
    // Keeps the first min(old, new) bytes; the rest is undefined.
    virtual bool ResizeRecord(uint16_t n, uint32_t size) = 0;

    virtual bool GetRecordSize(uint16_t n, uint32_t& size) const = 0;
    bool GetTotalSize(uint16_t first, uint16_t count, uint64_t& total) const;
    // Either output may be null.
    virtual bool GetRecordInfo(uint16_t n, uint8_t* attributes, uint32_t* uniqueId) const = 0;
    virtual bool SetRecordInfo(uint16_t n, const uint8_t* attributes, const uint32_t* uniqueId) = 0;
    bool FindRecordByUniqueId(uint32_t uniqueId, uint16_t& index) const;

    virtual bool CanModify() const = 0;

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

protected:
    DatabaseHeader header_;
};

// Opens or creates a store. Without write access an existing database is
// mapped read-only; a file that is not a sound database is refused (null).
// With a creating flag word a new, empty store is made when the file cannot
// be loaded. Creator and type, when both non-zero, must match an existing
// file's.
std::unique_ptr<RecordStore> OpenRecordStore(uint32_t flags, const core::String& path, uint32_t creator,
                                             uint32_t type);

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
