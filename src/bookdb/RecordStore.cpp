#include "bookdb/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bookdb/BigEndian.h"
#include "core/Allocation.h"
#include "core/FileHandle.h"
#include "core/MappedFile.h"
#include "platform/Clock.h"

namespace bookdb {
namespace {

std::atomic<uint32_t> gSizeLimit{0};

constexpr uint32_t kHeaderFieldBytes = 72;  // offsets 0-71, before the record list pointer
constexpr uint32_t kRecordCountOffset = 76;

// Offsets, attributes and ids of a record list, checked against the file:
// every offset lies at or after the end of the list and within the file,
// and offsets never go down. Sizes follow from the offsets.
struct ListedRecord {
    uint32_t offset;
    uint32_t size;
    uint8_t attributes;
    uint32_t uniqueId;
};

bool ParseRecordList(const uint8_t* list, uint32_t count, uint32_t fileSize, std::vector<ListedRecord>& out) {
    const uint64_t dataStart = uint64_t(kDatabaseHeaderSize) + uint64_t(kRecordEntrySize) * count;
    if (dataStart > fileSize) return false;
    out.clear();
    out.reserve(count);
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = list + i * kRecordEntrySize;
        const uint32_t offset = GetBig32(e);
        if (offset < dataStart || offset > fileSize || offset < previous) return false;
        previous = offset;
        out.push_back({offset, 0, e[4], GetBig24(e + 5)});
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t end = i + 1 < count ? out[i + 1].offset : fileSize;
        out[i].size = end - out[i].offset;
    }
    return true;
}

// The read-write store: every record in memory, written whole on Save.
class FileRecordStore : public RecordStore {
public:
    struct Entry {
        uint32_t offset = 0;
        uint8_t attributes = 0;
        uint32_t uniqueId = 0;
        uint8_t* bytes = nullptr;  // malloc'd, owned
        uint32_t size = 0;
    };

    FileRecordStore(std::unique_ptr<core::FileHandle> file, const core::String& path)
        : file_(std::move(file)), path_(path) {}

    ~FileRecordStore() override {
        if (!readOnly_ && !discarded_ && !inMemory_) Save();
        for (Entry& e : entries_) std::free(e.bytes);
    }

    // A fresh, empty store: whatever a failed load left is dropped.
    void MakeNew(uint32_t type, uint32_t creator) {
        for (Entry& e : entries_) std::free(e.bytes);
        entries_.clear();
        discarded_ = false;
        header_ = DatabaseHeader();
        header_.type = type;
        header_.creator = creator;
        header_.creationDate = header_.modificationDate = CurrentDatabaseTime();
    }
    void SetModes(bool readOnly, bool inMemory) {
        readOnly_ = readOnly;
        inMemory_ = inMemory;
    }
    void SetScratch(bool scratch) { scratch_ = scratch; }

    // Reads the whole file; a failure leaves the store discarded.
    bool Load() {
        if (!LoadRecords()) {
            discarded_ = true;
            return false;
        }
        return true;
    }

    bool Save() override {
        saveFailure_ = SaveFailure::kNone;
        saveError_ = 0;
        if (!file_ || readOnly_ || inMemory_) return false;
        const uint32_t n = uint32_t(entries_.size());
        uint64_t length = kDatabaseHeaderSize + uint64_t(kRecordEntrySize) * n + 2;
        for (Entry& e : entries_) {
            e.offset = uint32_t(length);
            length += e.size;
        }
        if (length > DatabaseSizeLimit()) return Fail(SaveFailure::kTooLarge);
        auto* image = static_cast<uint8_t*>(core::AllocateBytes(size_t(length)));
        if (!image) return Fail(SaveFailure::kNoMemory);
        if (!file_->SetLength(uint32_t(length))) {
            const int error = errno;
            core::FreeBytes(image);
            return Fail(SaveFailure::kWrite, error);
        }
        header_.modificationDate = CurrentDatabaseTime();
        EncodeDatabaseHeader(header_, image);
        std::memset(image + kHeaderFieldBytes, 0, 4);
        PutBig16(image + kRecordCountOffset, n);
        uint8_t* p = image + kDatabaseHeaderSize;
        for (const Entry& e : entries_) {
            PutBig32(p, e.offset);
            p[4] = e.attributes;
            PutBig24(p + 5, e.uniqueId);
            p += kRecordEntrySize;
        }
        p[0] = p[1] = 0;
        p += 2;
        for (const Entry& e : entries_) {
            if (e.size) std::memcpy(p, e.bytes, e.size);
            p += e.size;
        }
        errno = 0;
        bool ok = file_->Seek(0, core::kFileBegin) == 0 && file_->Write(image, uint32_t(length)) == length;
        if (ok && scratch_) ok = file_->FlushWrites();
        const int error = errno;
        if (!scratch_) file_->Flush();
        core::FreeBytes(image);
        return ok || Fail(SaveFailure::kWrite, error);
    }
    SaveFailure LastSaveFailure() const override { return saveFailure_; }
    int LastSaveSystemError() const override { return saveError_; }

    void Discard() override { discarded_ = true; }
    const core::String& GetFileName() const override { return path_; }
    bool IsMapped() const override { return false; }

    RecordHandle GetRecord(uint16_t n, bool writable) override {
        if (n >= entries_.size()) return nullptr;
        Entry& e = entries_[n];
        return std::make_unique<StoreRecord>(n, e.bytes, e.size, writable && !readOnly_);
    }

    RecordHandle InsertRecord(uint16_t position, uint32_t size) override {
        if (readOnly_ || entries_.size() >= kMaxRecordCount) return nullptr;
        if (position == kAppendRecord || position > entries_.size()) position = uint16_t(entries_.size());
        Entry e;
        e.bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!e.bytes) return nullptr;
        e.size = size;
        // The seed rule gives a new store the ids 0, 2, 4 ... and leaves the
        // last id + 1 as the seed, as stored files expect.
        ++header_.uniqueIdSeed;
        if (entries_.empty()) header_.uniqueIdSeed = 0;
        e.uniqueId = header_.uniqueIdSeed & 0xFFFFFF;
        header_.uniqueIdSeed = e.uniqueId + 1;
        entries_.insert(entries_.begin() + position, e);
        return GetRecord(position, true);
    }

    bool DeleteRecord(uint16_t n) override {
        if (readOnly_ || n >= entries_.size()) return false;
        std::free(entries_[n].bytes);
        entries_.erase(entries_.begin() + n);
        return true;
    }

    bool ResizeRecord(uint16_t n, uint32_t size) override {
        if (readOnly_ || n >= entries_.size()) return false;
        Entry& e = entries_[n];
        if (size != e.size) {
            auto* fresh = static_cast<uint8_t*>(std::malloc(size ? size : 1));
            if (!fresh) return false;
            if (e.bytes) std::memcpy(fresh, e.bytes, std::min(size, e.size));
            std::free(e.bytes);
            e.bytes = fresh;
        }
        e.size = size;
        return true;
    }

    bool GetRecordSize(uint16_t n, uint32_t& size) const override {
        if (n >= entries_.size()) return false;
        size = entries_[n].size;
        return true;
    }

    bool GetRecordInfo(uint16_t n, uint8_t* attributes, uint32_t* uniqueId) const override {
        if (n >= entries_.size()) return false;
        if (attributes) *attributes = entries_[n].attributes;
        if (uniqueId) *uniqueId = entries_[n].uniqueId;
        return true;
    }

    bool SetRecordInfo(uint16_t n, const uint8_t* attributes, const uint32_t* uniqueId) override {
        if (readOnly_ || n >= entries_.size()) return false;
        if (attributes) entries_[n].attributes = *attributes;
        if (uniqueId) entries_[n].uniqueId = *uniqueId & 0xFFFFFF;
        return true;
    }

    bool CanModify() const override { return true; }

    void SetName(const char* name) override {
        std::memset(header_.name, 0, sizeof header_.name);
        if (name) std::strncpy(header_.name, name, kDatabaseNameSize - 1);
    }

    bool SetHeaderFields(const uint16_t* attributes, const uint16_t* version, const uint32_t* modificationNumber,
                         const uint32_t* type, const uint32_t* creator) override {
        if (attributes) header_.attributes = *attributes;
        if (version) header_.version = *version;
        if (modificationNumber) header_.modificationNumber = *modificationNumber;
        if (type) header_.type = *type;
        if (creator) header_.creator = *creator;
        return true;
    }

    bool SetDates(const uint32_t* creation, const uint32_t* modification, const uint32_t* backup) override {
        if (creation) header_.creationDate = *creation;
        if (modification) header_.modificationDate = *modification;
        if (backup) header_.backupDate = *backup;
        return true;
    }

    uint16_t GetRecordCount() const override { return uint16_t(entries_.size()); }

private:
    bool LoadRecords() {
        uint8_t head[kDatabaseHeaderSize];
        if (file_->Read(head, kDatabaseHeaderSize) != kDatabaseHeaderSize) return false;
        DecodeDatabaseHeader(head, header_);
        const uint32_t count = GetBig16(head + kRecordCountOffset);
        if (count == 0) return true;
        const uint32_t fileSize = file_->GetSize();
        std::vector<uint8_t> list(size_t(count) * kRecordEntrySize);
        if (file_->Read(list.data(), uint32_t(list.size())) != list.size()) return false;
        std::vector<ListedRecord> listed;
        if (!ParseRecordList(list.data(), count, fileSize, listed)) return false;
        uint32_t largestId = 0;
        for (const ListedRecord& r : listed) {
            Entry e;
            e.offset = r.offset;
            e.attributes = r.attributes;
            e.uniqueId = r.uniqueId;
            e.size = r.size;
            e.bytes = static_cast<uint8_t*>(std::malloc(r.size ? r.size : 1));
            if (!e.bytes) return false;
            entries_.push_back(e);
            largestId = std::max(largestId, r.uniqueId);
            if (file_->Seek(int32_t(r.offset), core::kFileBegin) != r.offset ||
                file_->Read(e.bytes, r.size) != r.size)
                return false;
        }
        header_.uniqueIdSeed = std::max(header_.uniqueIdSeed, largestId + 1);
        return true;
    }

    // Records why Save failed; false.
    bool Fail(SaveFailure failure, int systemError = 0) {
        saveFailure_ = failure;
        saveError_ = systemError;
        return false;
    }

    std::unique_ptr<core::FileHandle> file_;
    std::vector<Entry> entries_;
    bool readOnly_ = true;
    bool discarded_ = false;
    bool inMemory_ = false;
    bool scratch_ = false;
    SaveFailure saveFailure_ = SaveFailure::kNone;
    int saveError_ = 0;
    core::String path_;
};

// A finished database read in place through a read-only mapping.
class MappedRecordStore : public RecordStore {
public:
    MappedRecordStore(std::unique_ptr<core::MappedFile> file, const core::String& path)
        : file_(std::move(file)), path_(path) {}

    // Checks the header and the record list against the view.
    bool Check() {
        const uint8_t* view = file_->View();
        const uint32_t size = file_->ViewSize();
        if (!view || size < kDatabaseHeaderSize) return false;
        DecodeDatabaseHeader(view, header_);
        const uint32_t count = GetBig16(view + kRecordCountOffset);
        if (uint64_t(kDatabaseHeaderSize) + uint64_t(kRecordEntrySize) * count > size) return false;
        return ParseRecordList(view + kDatabaseHeaderSize, count, size, records_);
    }

    bool Save() override { return false; }
    void Discard() override {}
    const core::String& GetFileName() const override { return path_; }
    bool IsMapped() const override { return true; }

    RecordHandle GetRecord(uint16_t n, bool) override {
        if (n >= records_.size()) return nullptr;
        // The view is read-only and the handle is not writable, so the
        // const_cast never leads to a write.
        auto* bytes = const_cast<uint8_t*>(file_->View() + records_[n].offset);
        return std::make_unique<StoreRecord>(n, bytes, records_[n].size, false);
    }
    const uint8_t* GetRecordData(uint16_t n, uint32_t& size) const override {
        if (n >= records_.size()) return nullptr;
        size = records_[n].size;
        return file_->View() + records_[n].offset;
    }
    RecordHandle InsertRecord(uint16_t, uint32_t) override { return nullptr; }
    bool DeleteRecord(uint16_t) override { return false; }
    bool ResizeRecord(uint16_t, uint32_t) override { return false; }
    bool GetRecordSize(uint16_t n, uint32_t& size) const override {
        if (n >= records_.size()) return false;
        size = records_[n].size;
        return true;
    }
    bool GetRecordInfo(uint16_t n, uint8_t* attributes, uint32_t* uniqueId) const override {
        if (n >= records_.size()) return false;
        if (attributes) *attributes = records_[n].attributes;
        if (uniqueId) *uniqueId = records_[n].uniqueId;
        return true;
    }
    bool SetRecordInfo(uint16_t, const uint8_t*, const uint32_t*) override { return false; }
    bool CanModify() const override { return false; }
    void SetName(const char*) override {}
    bool SetHeaderFields(const uint16_t*, const uint16_t*, const uint32_t*, const uint32_t*,
                         const uint32_t*) override {
        return false;
    }
    bool SetDates(const uint32_t*, const uint32_t*, const uint32_t*) override { return false; }
    uint16_t GetRecordCount() const override { return uint16_t(records_.size()); }

private:
    std::unique_ptr<core::MappedFile> file_;
    core::String path_;
    std::vector<ListedRecord> records_;
};

}  // namespace

uint32_t FourCharCode(const char (&text)[5]) {
    uint32_t value;
    std::memcpy(&value, text, 4);
    return value;
}

void SetDatabaseSizeLimitForTesting(uint32_t limit) { gSizeLimit.store(limit); }

uint32_t DatabaseSizeLimit() {
    const uint32_t limit = gSizeLimit.load();
    return limit ? limit : kDatabaseSizeLimit;
}

bool StoreRecord::Write(uint32_t offset, const void* source, uint32_t n) {
    if (!writable_ || offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(data_ + offset, source, n);
    return true;
}

const uint8_t* RecordStore::GetRecordData(uint16_t, uint32_t&) const { return nullptr; }

bool RecordStore::ReadBytes(uint16_t n, uint32_t offset, uint32_t count, void* buffer) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        RecordHandle record = GetRecord(n, false);
        if (!record) return false;
        if (offset < record->Size()) {
            const uint32_t take = std::min(count, record->Size() - offset);
            std::memcpy(out, record->Data() + offset, take);
            out += take;
            count -= take;
            offset = 0;
        } else {
            offset -= record->Size();
        }
        if (n == 0xFFFF) return count == 0;
        ++n;
    }
    return true;
}

bool RecordStore::GetTotalSize(uint16_t first, uint16_t count, uint64_t& total) const {
    total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (!GetRecordSize(uint16_t(first + i), size)) return false;
        total += size;
    }
    return true;
}

bool RecordStore::FindRecordByUniqueId(uint32_t uniqueId, uint16_t& index) const {
    for (uint32_t i = 0; i < GetRecordCount(); ++i) {
        uint32_t id = 0;
        if (GetRecordInfo(uint16_t(i), nullptr, &id) && id == uniqueId) {
            index = uint16_t(i);
            return true;
        }
    }
    return false;
}

void RecordStore::GetHeaderFields(uint16_t* attributes, uint16_t* version, uint32_t* modificationNumber,
                                  uint32_t* type, uint32_t* creator) const {
    if (attributes) *attributes = header_.attributes;
    if (version) *version = header_.version;
    if (modificationNumber) *modificationNumber = header_.modificationNumber;
    if (type) *type = header_.type;
    if (creator) *creator = header_.creator;
}

void RecordStore::GetDates(uint32_t* creation, uint32_t* modification, uint32_t* backup) const {
    if (creation) *creation = header_.creationDate;
    if (modification) *modification = header_.modificationDate;
    if (backup) *backup = header_.backupDate;
}

void EncodeDatabaseHeader(const DatabaseHeader& h, uint8_t* b) {
    std::memcpy(b, h.name, kDatabaseNameSize);
    PutBig16(b + 32, h.attributes);
    PutBig16(b + 34, h.version);
    PutBig32(b + 36, h.creationDate);
    PutBig32(b + 40, h.modificationDate);
    PutBig32(b + 44, h.backupDate);
    PutBig32(b + 48, h.modificationNumber);
    PutBig32(b + 52, h.appInfo);
    PutBig32(b + 56, h.sortInfo);
    std::memcpy(b + 60, &h.type, 4);
    std::memcpy(b + 64, &h.creator, 4);
    PutBig32(b + 68, h.uniqueIdSeed);
}

void DecodeDatabaseHeader(const uint8_t* b, DatabaseHeader& h) {
    std::memcpy(h.name, b, kDatabaseNameSize);
    h.name[kDatabaseNameSize - 1] = 0;
    h.attributes = uint16_t(GetBig16(b + 32));
    h.version = uint16_t(GetBig16(b + 34));
    h.creationDate = GetBig32(b + 36);
    h.modificationDate = GetBig32(b + 40);
    h.backupDate = GetBig32(b + 44);
    h.modificationNumber = GetBig32(b + 48);
    h.appInfo = GetBig32(b + 52);
    h.sortInfo = GetBig32(b + 56);
    std::memcpy(&h.type, b + 60, 4);
    std::memcpy(&h.creator, b + 64, 4);
    h.uniqueIdSeed = GetBig32(b + 68);
}

uint32_t CurrentDatabaseTime() {
    uint32_t days = 0, ms = 0;
    platform::GetUtcDayAndMillisecond(days, ms);
    const double now = double(days) * 86400000.0 + double(ms);
    return uint32_t(uint64_t(now / 1000.0 + 0.5));
}

void PadRecordToFour(uint32_t& position, StoreRecord& record) {
    static const uint8_t zero = 0;
    while (position % 4 != 0) {
        record.Write(position, &zero, 1);
        ++position;
    }
}

std::unique_ptr<RecordStore> OpenRecordStore(uint32_t flags, const core::String& path, uint32_t creator,
                                             uint32_t type) {
    const bool writable = (flags & kStoreFlagWrite) != 0;
    if (!writable) {
        auto mapped = std::make_unique<core::MappedFile>(path, flags);
        if (mapped->IsOpen()) {
            auto store = std::make_unique<MappedRecordStore>(std::move(mapped), path);
            if (store->Check()) {
                if (creator && type && (store->Header().type != type || store->Header().creator != creator))
                    return nullptr;
                return store;
            }
            if (!(flags & 0x4)) return nullptr;
        }
    }
    if (flags & kStoreFlagInMemory) {
        auto store = std::make_unique<FileRecordStore>(nullptr, core::String());
        store->MakeNew(type, creator);
        store->SetModes(!writable, true);
        return store;
    }
    auto file = std::make_unique<core::FileHandle>();
    if (!file->Open(path, flags & ~kStoreFlagScratch, 0x80)) return nullptr;
    auto store = std::make_unique<FileRecordStore>(std::move(file), path);
    store->SetScratch((flags & kStoreFlagScratch) != 0);
    bool fresh = true;
    // A file that is not a sound database is not loaded; with a creating
    // flag word it is replaced by a new store.
    if (flags & kStoreFlagOpensExisting) {
        if (store->Load()) {
            fresh = false;
            if (creator && type) {
                uint32_t fileType = 0, fileCreator = 0;
                store->GetHeaderFields(nullptr, nullptr, nullptr, &fileType, &fileCreator);
                if (fileType != type || fileCreator != creator) {
                    store->Discard();
                    return nullptr;
                }
            }
        } else if (!(flags & kStoreFlagCreates)) {
            return nullptr;
        }
    }
    if (fresh) store->MakeNew(type, creator);
    store->SetModes(!writable, false);
    return store;
}

}  // namespace bookdb
