/*
 * Opens, edits and writes a database file made of a big-endian header, a list of record offsets
 * and the record bytes. OpenRecordStore picks the form: a mapped view for read-only use, otherwise
 * a store that holds its records in memory or reads them from the file on demand. Each form checks
 * record offsets against the file size before using them. Changes stay in memory until Save, or
 * the destructor of a writable store, lays out and writes the image again. The base class supplies
 * shared searches and multi-record reads built on the virtual GetRecord and GetRecordInfo.
 */
#include "bookdb/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bookdb/BigEndian.h"
#include "core/Allocation.h"
#include "core/FileHandle.h"
#include "core/MappedFile.h"
#include "core/NativePath.h"
#include "core/Sorting.h"
#include "platform/FileSystem.h"
#include "platform/Clock.h"

namespace bookdb {
namespace {

// Zero means that no override is set, so DatabaseSizeLimit falls back to the built-in limit.
std::atomic<uint32_t> gSizeLimit{0};

constexpr uint32_t kHeaderFieldBytes = 72;  // offsets 0-71, before the record list pointer
// The count is two bytes wide and ends the header, so the record list starts right after it.
constexpr uint32_t kRecordCountOffset = 76;
// The most of a store's image that saving holds at once (the record list
// always goes in one piece).
constexpr uint64_t kImagePiece = 1u << 20;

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
    // Computed in 64 bits so that a large count cannot wrap. The two zero bytes that WriteImage
    // puts after the list are not counted, so a file whose first record directly follows the list
    // is accepted too.
    const uint64_t dataStart = uint64_t(kDatabaseHeaderSize) + uint64_t(kRecordEntrySize) * count;
    if (dataStart > fileSize) return false;
    out.clear();
    out.reserve(count);
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = list + i * kRecordEntrySize;
        const uint32_t offset = GetBig32(e);
        // Equal offsets pass and give an empty record. Refusing a falling offset is what keeps the
        // subtraction in the second loop from wrapping.
        if (offset < dataStart || offset > fileSize || offset < previous) return false;
        previous = offset;
        out.push_back({offset, 0, e[4], GetBig24(e + 5)});
    }
    // A second pass is needed because a size depends on the next offset. Offsets 200, 260, 260 in
    // a file of 300 bytes give the sizes 60, 0 and 40.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t end = i + 1 < count ? out[i + 1].offset : fileSize;
        out[i].size = end - out[i].offset;
    }
    return true;
}

// Packs both values into one word for the record orders: attributes 0x01 and id 0x000203 give
// 0x01000203.
uint32_t InfoWord(uint8_t attributes, uint32_t uniqueId) { return uint32_t(attributes) << 24 | (uniqueId & 0xFFFFFF); }

// Bits of the flag word that mean something to the store only.
constexpr uint32_t kStoreOnlyFlags = kStoreFlagScratch | kStoreFlagCloseAfterUse;

// The read-write store: every record in memory, written whole on Save; or,
// in the on-demand mode, records read from the file when asked for.
class FileRecordStore : public RecordStore {
public:
    // An entry has no destructor, so code that drops one from entries_ must free its bytes first.
    // The fields are plain values, which lets the sorts move entries about without touching
    // ownership.
    struct Entry {
        uint32_t offset = 0;
        uint8_t attributes = 0;
        uint32_t uniqueId = 0;
        uint8_t* bytes = nullptr;  // malloc'd, owned: the record, or its head when it has a tail
        uint32_t size = 0;         // the whole record's
        uint32_t tail = 0;         // 1 + its tail's index in tails_; 0: all in memory
    };
    // The bytes of a record that still lie in another file.
    struct FileTail {
        // Only the place of the bytes is kept, so the file must stay readable and unchanged until
        // LoadTail or WriteImage has fetched them.
        core::String path;
        uint32_t offset = 0;
        uint32_t size = 0;
    };

    FileRecordStore(std::unique_ptr<core::FileHandle> file, const core::String& path, uint32_t flags,
                    StoreMode mode)
        : file_(std::move(file)), path_(path), flags_(flags), mode_(mode) {}

    ~FileRecordStore() override {
        // The result of this last save is lost. A caller that needs to know whether the data
        // reached the file has to call Save itself and look at LastSaveFailure.
        if (!readOnly_ && !discarded_ && !inMemory_) Save();
        for (Entry& e : entries_) std::free(e.bytes);
    }

    // A fresh, empty store: whatever a failed load left is dropped.
    void MakeNew(uint32_t type, uint32_t creator) {
        for (Entry& e : entries_) std::free(e.bytes);
        entries_.clear();
        tails_.clear();
        discarded_ = false;
        header_ = DatabaseHeader();
        header_.type = type;
        header_.creator = creator;
        header_.creationDate = header_.modificationDate = CurrentDatabaseTime();
        // The file itself is not touched here. Its present state is remembered so that a later
        // ReopenFile can tell whether someone else has written to it since.
        RememberFileState();
    }
    // Called once the content is settled. Until then readOnly_ keeps its initial true, so a store
    // dropped halfway through opening writes nothing.
    void SetModes(bool readOnly, bool inMemory) {
        readOnly_ = readOnly;
        inMemory_ = inMemory;
    }

    // Reads the whole file (in the on-demand mode its header and count); a
    // failure leaves the store discarded.
    bool Load() {
        // Reading starts at the file's current position, which must be the beginning: a newly
        // opened file is there, and ReopenFile seeks to it first.
        if (!LoadRecords()) {
            discarded_ = true;
            return false;
        }
        RememberFileState();
        return true;
    }

    // Under kStoreFlagCloseAfterUse the file is closed between uses.
    void CloseIfAskedTo() {
        // With file_ gone, reads in the on-demand mode fail until ReopenFile is called with
        // keepOpen set.
        if (flags_ & kStoreFlagCloseAfterUse) file_.reset();
    }

    // A false result with LastSaveFailure still at kNone means that nothing was attempted: the
    // store's mode does not allow saving, or there is no open file to write to.
    bool Save() override {
        saveFailure_ = SaveFailure::kNone;
        saveError_ = 0;
        if (mode_ == StoreMode::kOnDemand || readOnly_ || inMemory_) return false;
        if (flags_ & kStoreFlagCloseAfterUse) {
            // A save by someone else since wins: the store takes it instead.
            if (ReopenFile(true)) {
                CloseIfAskedTo();
                return true;
            }
            // ReopenFile also returns false when the file is simply unchanged, so the handle is
            // what tells a failed open from a file ready for writing.
            if (!file_) return false;
        }
        const bool saved = WriteImage();
        // Without this the store would take its own save for a foreign change at the next
        // ReopenFile.
        if (saved) RememberFileState();
        CloseIfAskedTo();
        return saved;
    }

    // True only when the file had changed and was loaded again, after which handles to the old
    // records are no longer valid. False covers an unchanged file, a file that cannot be opened or
    // loaded, and a store that does not close after use.
    bool ReopenFile(bool keepOpen) override {
        if (!(flags_ & kStoreFlagCloseAfterUse) || path_.Length() == 0) return false;
        if (!file_) {
            auto file = std::make_unique<core::FileHandle>();
            if (!file->Open(path_, ReopenFlags(), 0x80)) return false;
            file_ = std::move(file);
        }
        bool reloaded = false;
        uint8_t head[kDatabaseHeaderSize];
        // WriteImage stamps a new modification date into the header, so a save of the same length
        // normally shows in the header bytes, while the size catches a file that was cut or
        // extended.
        const bool changed = ReadFileState(head) && (std::memcmp(head, fileHeader_, kDatabaseHeaderSize) != 0 ||
                                                     file_->GetSize() != fileSize_);
        if (changed) {
            for (Entry& e : entries_) std::free(e.bytes);
            entries_.clear();
            // ReadFileState has left the position behind the header, and LoadRecords reads on from
            // wherever the file stands.
            file_->Seek(0, core::kFileBegin);
            reloaded = Load();
        }
        if (!keepOpen) file_.reset();
        return changed && reloaded;
    }

    // Writes the whole database over the file in pieces of at most
    // kImagePiece bytes: a store of one large record (the sources archive,
    // the book itself) is never held twice.
    bool WriteImage() {
        if (!file_) return false;
        const uint32_t n = uint32_t(entries_.size());
        // The last two bytes are the zero padding between the list and the first record.
        const uint32_t listEnd = kDatabaseHeaderSize + kRecordEntrySize * n + 2;
        uint64_t length = listEnd;
        // Lays the records end to end. With a 78-byte header and 8-byte entries, two records of
        // 100 and 50 bytes give a list end of 96, offsets 96 and 196, and a length of 246. An
        // offset cut to 32 bits does no harm, because the limit check below then refuses the
        // image.
        for (Entry& e : entries_) {
            e.offset = uint32_t(length);
            length += e.size;
        }
        // This check and the allocation come before SetLength, so a store that is too large, or
        // too little memory, leaves the file as it was.
        if (length > DatabaseSizeLimit()) return Fail(SaveFailure::kTooLarge);
        // The piece is at least as long as header and list together, since these are built in it
        // in one go, and no longer than the image. An image of 5000 bytes gets a 5000-byte piece,
        // and one of 10 MB with a short list gets 1 MiB.
        const size_t pieceSize = size_t(std::min<uint64_t>(length, std::max<uint64_t>(kImagePiece, listEnd)));
        auto* piece = static_cast<uint8_t*>(core::AllocateBytes(pieceSize));
        if (!piece) return Fail(SaveFailure::kNoMemory);
        // Setting the length first drops the end of a longer earlier image. From here on the file
        // no longer holds its old content intact.
        if (!file_->SetLength(uint32_t(length))) {
            // Taken before FreeBytes, which might change errno.
            const int error = errno;
            core::FreeBytes(piece);
            return Fail(SaveFailure::kWrite, error);
        }
        header_.modificationDate = CurrentDatabaseTime();
        EncodeDatabaseHeader(header_, piece);
        // EncodeDatabaseHeader fills offsets 0 to 71 only, so the four bytes before the count have
        // to be cleared here.
        std::memset(piece + kHeaderFieldBytes, 0, 4);
        PutBig16(piece + kRecordCountOffset, n);
        uint8_t* p = piece + kDatabaseHeaderSize;
        for (const Entry& e : entries_) {
            PutBig32(p, e.offset);
            p[4] = e.attributes;
            PutBig24(p + 5, e.uniqueId);
            p += kRecordEntrySize;
        }
        p[0] = p[1] = 0;
        size_t held = listEnd;
        // Cleared so that a failure which sets no error number is reported as 0 and not with a
        // stale value.
        errno = 0;
        bool ok = file_->Seek(0, core::kFileBegin) == 0;
        // Once ok is false nothing more is written, but held still goes back to 0 so that the
        // copying code stays within the piece.
        auto writeHeld = [&] {
            ok = ok && (held == 0 || file_->Write(piece, uint32_t(held)) == held);
            held = 0;
        };
        bool tailRead = true;
        for (const Entry& e : entries_) {
            if (!ok) break;
            const uint32_t head = HeadSize(e);
            // Makes room before copying. With a piece of 1048576 bytes and 1000000 held, a head of
            // 100000 does not fit, so the held bytes go out and the head is copied to the start of
            // the piece.
            if (held + head > pieceSize) writeHeld();
            // A head longer than the piece goes straight from the record's own memory. The held
            // bytes were written just above, so the order in the file is kept.
            if (head > pieceSize) {
                ok = ok && file_->Write(e.bytes, head) == head;
            } else if (head) {
                std::memcpy(piece + held, e.bytes, head);
                held += head;
            }
            // Held bytes must go out before a tail is copied, both to keep the file order and
            // because the tail is read into the same buffer.
            if (!e.tail) continue;
            // The tail goes from its file to this one a piece at a time.
            writeHeld();
            const FileTail& tail = tails_[e.tail - 1];
            core::FileHandle source(tail.path, core::kFlagsReadInput);
            // Seek returns the position reached, so any other value than the wanted one counts as
            // a failed read of the tail.
            tailRead = source.IsOpen() && source.Seek(int32_t(tail.offset), core::kFileBegin) == tail.offset;
            for (uint32_t done = 0; ok && tailRead && done < tail.size;) {
                const uint32_t chunk = uint32_t(std::min<size_t>(pieceSize, tail.size - done));
                tailRead = source.Read(piece, chunk) == chunk;
                ok = ok && tailRead && file_->Write(piece, chunk) == chunk;
                done += chunk;
            }
            // Makes the loop stop at the next record. Otherwise a later record with a readable
            // tail would set tailRead back to true and hide the failure.
            ok = ok && tailRead;
        }
        writeHeld();
        // For a scratch store the outcome of the flush counts towards the save. For other stores
        // Flush is called after the error number has been taken, and its outcome is not looked at.
        if (ok && (flags_ & kStoreFlagScratch)) ok = file_->FlushWrites();
        const int error = errno;
        if (!(flags_ & kStoreFlagScratch)) file_->Flush();
        core::FreeBytes(piece);
        // A failed tail read also clears ok, so it has to be tested first to be reported as the
        // cause.
        if (!tailRead) return Fail(SaveFailure::kTailRead, error);
        return ok || Fail(SaveFailure::kWrite, error);
    }
    SaveFailure LastSaveFailure() const override { return saveFailure_; }
    int LastSaveSystemError() const override { return saveError_; }

    void Discard() override { discarded_ = true; }
    const core::String& GetFileName() const override { return path_; }
    bool IsMapped() const override { return false; }
    bool GetVolumeSerial(char* text, int32_t& driveKind) const override {
        return file_ && file_->GetVolumeSerial(text, driveKind);
    }

    // On demand the handle owns a fresh copy of the record. In memory it points at the entry's own
    // bytes, so deleting the record, changing its size or reloading the store leaves the handle
    // dangling.
    RecordHandle GetRecord(uint16_t n, bool writable) override {
        if (mode_ == StoreMode::kOnDemand) {
            ListedRecord listed;
            if (!ReadListedRecord(n, listed)) return nullptr;
            std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[listed.size ? listed.size : 1]);
            if (!copy || file_->Seek(int32_t(listed.offset), core::kFileBegin) != listed.offset ||
                file_->Read(copy.get(), listed.size) != listed.size)
                return nullptr;
            return std::make_unique<StoreRecord>(n, std::move(copy), listed.size);
        }
        if (n >= entries_.size()) return nullptr;
        Entry& e = entries_[n];
        // A handle covers the whole record in one block, so a tail still lying in its file has to
        // be fetched first.
        if (!LoadTail(e)) return nullptr;
        return std::make_unique<StoreRecord>(n, e.bytes, e.size, writable && !readOnly_);
    }

    // The handle returned covers only the head, which the caller fills in; the tail stays in its
    // file until LoadTail or WriteImage needs it. The base version, which reads the tail at once,
    // takes over when the tail comes from the store's own file or starts beyond what the signed
    // offset of Seek can express. It also refuses a total size that overflows 32 bits.
    RecordHandle InsertRecordWithFileTail(uint16_t position, uint32_t headSize, const core::String& path,
                                          uint32_t offset, uint32_t tailSize) override {
        // Never a tail from the file the store itself is written over.
        if (headSize > UINT32_MAX - tailSize || offset > uint32_t(INT32_MAX) ||
            (file_ && platform::NameOneFile(core::NativePath(path), core::NativePath(path_))))
            return RecordStore::InsertRecordWithFileTail(position, headSize, path, offset, tailSize);
        if (!Changeable() || entries_.size() >= kMaxRecordCount) return nullptr;
        // InsertRecord resolves the position in the same way, but on its own copy, and the final
        // index is needed here to find the entry afterwards.
        if (position == kAppendRecord || position > entries_.size()) position = uint16_t(entries_.size());
        // Inserted with the head's size alone, so that the handle ends where the head ends. The
        // entry is raised to the full size only after the handle has been made.
        RecordHandle head = InsertRecord(position, headSize);
        if (!head) return nullptr;
        // The file is named by the whole path, whatever part of it is selected.
        tails_.push_back({core::FromNativePath(core::NativePath(path)), offset, tailSize});
        entries_[position].size = headSize + tailSize;
        // Stored as index plus one, because 0 means no tail. Slots in tails_ are not removed when
        // entries are deleted or sorted, so these numbers stay valid.
        entries_[position].tail = uint32_t(tails_.size());
        return head;
    }

    // The new bytes are not initialised, so the caller has to fill the whole record. Records from
    // the position onwards move up by one index, while their bytes stay where they are.
    RecordHandle InsertRecord(uint16_t position, uint32_t size) override {
        if (!Changeable() || entries_.size() >= kMaxRecordCount) return nullptr;
        if (position == kAppendRecord || position > entries_.size()) position = uint16_t(entries_.size());
        Entry e;
        // At least one byte is requested because malloc(0) may return null, which would look like
        // a lack of memory.
        e.bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!e.bytes) return nullptr;
        e.size = size;
        // The seed rule gives a new store the ids 0, 2, 4 ... and leaves the
        // last id + 1 as the seed, as stored files expect.
        ++header_.uniqueIdSeed;
        // This also applies to a store whose records have all been deleted: its ids start at 0
        // again.
        if (entries_.empty()) header_.uniqueIdSeed = 0;
        e.uniqueId = header_.uniqueIdSeed & 0xFFFFFF;
        header_.uniqueIdSeed = e.uniqueId + 1;
        entries_.insert(entries_.begin() + position, e);
        return GetRecord(position, true);
    }

    // Later records move down by one index. Handles to this record must be gone by now, since its
    // bytes are freed.
    bool DeleteRecord(uint16_t n) override {
        if (!Changeable() || n >= entries_.size()) return false;
        std::free(entries_[n].bytes);
        entries_.erase(entries_.begin() + n);
        return true;
    }

    bool ResizeRecord(uint16_t n, uint32_t size) override {
        if (!Changeable() || n >= entries_.size()) return false;
        Entry& e = entries_[n];
        // Without the tail in memory, bytes would hold only the head while size counts the whole
        // record, and the copy below would read past the end.
        if (!LoadTail(e)) return false;
        if (size != e.size) {
            auto* fresh = static_cast<uint8_t*>(std::malloc(size ? size : 1));
            if (!fresh) return false;
            // Keeps the common part. Going from 10 bytes to 4 keeps the first 4, and going from 4
            // to 10 leaves the last 6 undefined until they are written.
            if (e.bytes) std::memcpy(fresh, e.bytes, std::min(size, e.size));
            std::free(e.bytes);
            e.bytes = fresh;
        }
        e.size = size;
        return true;
    }

    bool GetRecordSize(uint16_t n, uint32_t& size) const override {
        if (mode_ == StoreMode::kOnDemand) {
            ListedRecord listed;
            if (!ReadListedRecord(n, listed)) return false;
            size = listed.size;
            return true;
        }
        if (n >= entries_.size()) return false;
        // Counts a tail that still lies in another file, without reading it.
        size = entries_[n].size;
        return true;
    }

    bool GetRecordSizes(uint16_t first, uint16_t count, uint32_t* sizes) const override {
        if (mode_ == StoreMode::kOnDemand) return RecordStore::GetRecordSizes(first, count, sizes);
        // Summed in 32 bits, so that first 65000 and count 1000 give 66000 and are refused instead
        // of wrapping to a small number.
        if (uint32_t(first) + count > entries_.size()) return false;
        for (uint32_t i = 0; i < count; ++i) sizes[i] = entries_[first + i].size;
        return true;
    }

    bool GetRecordInfo(uint16_t n, uint8_t* attributes, uint32_t* uniqueId) const override {
        if (mode_ == StoreMode::kOnDemand) {
            ListedRecord listed;
            if (!ReadListedRecord(n, listed)) return false;
            if (attributes) *attributes = listed.attributes;
            if (uniqueId) *uniqueId = listed.uniqueId;
            return true;
        }
        if (n >= entries_.size()) return false;
        if (attributes) *attributes = entries_[n].attributes;
        if (uniqueId) *uniqueId = entries_[n].uniqueId;
        return true;
    }

    bool SetRecordInfo(uint16_t n, const uint8_t* attributes, const uint32_t* uniqueId) override {
        if (!Changeable() || n >= entries_.size()) return false;
        if (attributes) entries_[n].attributes = *attributes;
        if (uniqueId) entries_[n].uniqueId = *uniqueId & 0xFFFFFF;
        return true;
    }

    bool SortRecordsStable(RecordOrder order, uintptr_t userWord) override {
        // The order sees each record as one block of its full size, so every tail must be in
        // memory before the first comparison.
        if (!Changeable() || !LoadTails()) return false;
        const EntryOrder context{order, userWord};
        return core::InsertionSortEntries(uint32_t(entries_.size()), entries_.data(), CompareEntries,
                                          reinterpret_cast<uintptr_t>(&context));
    }

    bool SortRecords(RecordOrder order, uintptr_t userWord) override {
        if (!Changeable() || !LoadTails()) return false;
        const EntryOrder context{order, userWord};
        // Entries are moved as raw blocks of sizeof(Entry) bytes, so Entry must keep to fields
        // that survive this. Records that compare equal may change places, unlike in
        // SortRecordsStable.
        return core::QuickSort(
            uint32_t(entries_.size()), sizeof(Entry), entries_.data(),
            [](const void* a, const void* b, uintptr_t word) {
                return CompareEntries(*static_cast<const Entry*>(a), *static_cast<const Entry*>(b), word);
            },
            reinterpret_cast<uintptr_t>(&context));
    }

    // The records must already be sorted by the same order. Tails are loaded up front so that an
    // unreadable one makes the search fail here and does not reach the order as a record without
    // bytes.
    bool FindRecord(const void* key, RecordKeyOrder order, uintptr_t userWord, uint16_t& index) override {
        if (mode_ == StoreMode::kAllInMemory)
            return LoadTails() && FindRecordInList(entries_.data(), sizeof(Entry), uint16_t(entries_.size()), key,
                                                   order, userWord, index);
        // On demand: the list is read from the file, the records as the
        // search visits them.
        std::vector<uint8_t> list(size_t(onDemandCount_) * kRecordEntrySize);
        index = 0;
        if (!file_ || file_->Seek(int32_t(kDatabaseHeaderSize), core::kFileBegin) != kDatabaseHeaderSize ||
            file_->Read(list.data(), uint32_t(list.size())) != list.size())
            return false;
        return FindRecordInList(list.data(), kRecordEntrySize, onDemandCount_, key, order, userWord, index);
    }

    bool CanModify() const override { return true; }
    bool CanSort() const override { return true; }

    void SetName(const char* name) override {
        // Clearing the field first keeps old characters out of the file and leaves a zero at the
        // end, since at most kDatabaseNameSize - 1 characters are copied. A null name leaves it
        // empty.
        std::memset(header_.name, 0, sizeof header_.name);
        if (name) std::strncpy(header_.name, name, kDatabaseNameSize - 1);
    }

    // Null leaves a field as it is. Only the header in memory changes, and the file follows at the
    // next Save.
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
        // Lasts only until the next image is written, because WriteImage stamps the current time
        // over it.
        if (modification) header_.modificationDate = *modification;
        if (backup) header_.backupDate = *backup;
        return true;
    }

    uint16_t GetRecordCount() const override {
        return mode_ == StoreMode::kOnDemand ? onDemandCount_ : uint16_t(entries_.size());
    }

private:
    // A sort's order and user word, passed to the entry comparator.
    struct EntryOrder {
        RecordOrder order;
        uintptr_t userWord;
    };
    static int32_t CompareEntries(const Entry& a, const Entry& b, uintptr_t word) {
        const auto& context = *reinterpret_cast<const EntryOrder*>(word);
        return context.order({a.bytes, a.size, InfoWord(a.attributes, a.uniqueId)},
                             {b.bytes, b.size, InfoWord(b.attributes, b.uniqueId)}, context.userWord);
    }

    // Records change only in memory, in a store that may be written.
    bool Changeable() const { return !readOnly_ && mode_ == StoreMode::kAllInMemory; }

    // The part that bytes really holds: a head of 100 with a tail of 900 has size 1000 and gives
    // 100.
    uint32_t HeadSize(const Entry& e) const { return e.tail ? e.size - tails_[e.tail - 1].size : e.size; }
    // Reads the record's tail from its file: from then on the record is an
    // ordinary one. False when it cannot be read.
    bool LoadTail(Entry& e) {
        if (!e.tail) return true;
        const FileTail& tail = tails_[e.tail - 1];
        const uint32_t head = e.size - tail.size;
        auto* bytes = static_cast<uint8_t*>(std::malloc(e.size ? e.size : 1));
        if (!bytes) return false;
        core::FileHandle source(tail.path, core::kFlagsReadInput);
        if (!source.IsOpen() || source.Seek(int32_t(tail.offset), core::kFileBegin) != tail.offset ||
            (tail.size && source.Read(bytes + head, tail.size) != tail.size)) {
            std::free(bytes);
            return false;
        }
        if (head) std::memcpy(bytes, e.bytes, head);
        std::free(e.bytes);
        e.bytes = bytes;
        e.tail = 0;
        return true;
    }
    // Stops at the first failure. Tails read before it stay in memory, so a repeated call goes on
    // with the remaining ones.
    bool LoadTails() {
        for (Entry& e : entries_)
            if (!LoadTail(e)) return false;
        return true;
    }

    // The flag word for opening the file again: one that would create or
    // empty the file opens the existing one instead, since the file now
    // holds the store.
    uint32_t ReopenFlags() const {
        // Only the creation part of the word is replaced and the other bits are kept. kOpenAlways
        // can stay, as it opens a file that exists without emptying it.
        const uint32_t creation = platform::CreationOf(flags_);
        uint32_t flags = flags_ & ~kStoreOnlyFlags;
        if (creation != platform::kOpenExisting && creation != platform::kOpenAlways)
            flags = (flags & ~(platform::kCreationMask << platform::kCreationShift)) |
                    platform::kOpenExisting << platform::kCreationShift;
        return flags;
    }

    // What the file looked like after the store's last load or save, to tell
    // a save by someone else.
    void RememberFileState() {
        if (!file_) return;
        // The position is put back at the end because ReadFileState moves it.
        const uint32_t position = file_->Seek(0, core::kFileCurrent);
        ReadFileState(fileHeader_);
        fileSize_ = file_->GetSize();
        file_->Seek(int32_t(position), core::kFileBegin);
    }
    // The file's header bytes, zeros where the file is shorter; false when
    // the file cannot be read.
    bool ReadFileState(uint8_t (&head)[kDatabaseHeaderSize]) {
        std::memset(head, 0, sizeof head);
        if (file_->Seek(0, core::kFileBegin) != 0) return false;
        // A short read is no failure: the bytes it does not reach keep the zeros set above, so an
        // empty file compares as an all-zero header.
        file_->Read(head, kDatabaseHeaderSize);
        return true;
    }

    // Entry n of the file's record list, with its size, checked against the
    // file (on-demand mode).
    bool ReadListedRecord(uint16_t n, ListedRecord& out) const {
        if (!file_ || n >= onDemandCount_) return false;
        uint8_t pair[2 * kRecordEntrySize];
        // The next entry is read along with this one because its offset is where this record ends.
        // The last record has no next entry and runs to the end of the file.
        const uint32_t wanted = n + 1 < onDemandCount_ ? 2 * kRecordEntrySize : kRecordEntrySize;
        // With a 78-byte header and 8-byte entries, record 2 of 5 is found at 78 + 16 = 94, and 16
        // bytes are read.
        const uint32_t at = kDatabaseHeaderSize + uint32_t(n) * kRecordEntrySize;
        if (file_->Seek(int32_t(at), core::kFileBegin) != at || file_->Read(pair, wanted) != wanted) return false;
        const uint32_t fileSize = file_->GetSize();
        const uint32_t listEnd = kDatabaseHeaderSize + uint32_t(onDemandCount_) * kRecordEntrySize;
        const uint32_t offset = GetBig32(pair);
        const uint32_t end = wanted > kRecordEntrySize ? GetBig32(pair + kRecordEntrySize) : fileSize;
        if (offset < listEnd || end < offset || end > fileSize) return false;
        out = {offset, end - offset, pair[4], GetBig24(pair + 5)};
        return true;
    }

    bool LoadRecords() {
        uint8_t head[kDatabaseHeaderSize];
        if (file_->Read(head, kDatabaseHeaderSize) != kDatabaseHeaderSize) return false;
        DecodeDatabaseHeader(head, header_);
        const uint32_t count = GetBig16(head + kRecordCountOffset);
        if (mode_ == StoreMode::kOnDemand) {
            // Only the count is kept in this mode. The list is not checked here, so each later
            // access checks the entries it uses.
            onDemandCount_ = uint16_t(count);
            return true;
        }
        if (count == 0) return true;
        const uint32_t fileSize = file_->GetSize();
        std::vector<uint8_t> list(size_t(count) * kRecordEntrySize);
        // The list directly follows the header just read, so no seek is needed.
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
            // Added before its bytes are read, so that after a failed read the block belongs to
            // entries_ and is freed by MakeNew or the destructor.
            entries_.push_back(e);
            largestId = std::max(largestId, r.uniqueId);
            if (file_->Seek(int32_t(r.offset), core::kFileBegin) != r.offset ||
                file_->Read(e.bytes, r.size) != r.size)
                return false;
        }
        // Keeps new ids above the loaded ones when the stored seed is too low: with seed 5 and
        // largest id 9 the seed becomes 10, and the next InsertRecord gives out 11.
        header_.uniqueIdSeed = std::max(header_.uniqueIdSeed, largestId + 1);
        return true;
    }

    // Records why Save failed; false.
    bool Fail(SaveFailure failure, int systemError = 0) {
        saveFailure_ = failure;
        saveError_ = systemError;
        return false;
    }

    // Null for a store in memory only, and between uses when the store closes its file after use.
    std::unique_ptr<core::FileHandle> file_;
    std::vector<Entry> entries_;
    std::vector<FileTail> tails_;  // by Entry::tail; kept until the store is made new
    // Starts as true so that the destructor does not save over the file before SetModes has been
    // called.
    bool readOnly_ = true;
    bool discarded_ = false;
    bool inMemory_ = false;
    SaveFailure saveFailure_ = SaveFailure::kNone;
    int saveError_ = 0;
    core::String path_;
    uint32_t flags_ = 0;
    StoreMode mode_ = StoreMode::kAllInMemory;
    // Used in the on-demand mode only, where entries_ stays empty.
    uint16_t onDemandCount_ = 0;
    uint8_t fileHeader_[kDatabaseHeaderSize] = {};
    uint32_t fileSize_ = 0;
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
    bool GetVolumeSerial(char* text, int32_t& driveKind) const override {
        return file_->GetVolumeSerial(text, driveKind);
    }
    bool HasMapping() const override { return file_ != nullptr; }
    // records_ holds offsets and not pointers, and the accessors start from View() each time, so a
    // view at a new address is picked up.
    bool Remap() override { return file_->Remap() && Check(); }
    bool FindRecord(const void* key, RecordKeyOrder order, uintptr_t userWord, uint16_t& index) override {
        // Searches the file's own list in place. The entries serve only to work out a record's
        // index, so their bytes are not decoded by the search.
        return FindRecordInList(file_->View() + kDatabaseHeaderSize, kRecordEntrySize, uint16_t(records_.size()), key,
                                order, userWord, index);
    }

    // The handle points into the mapping and owns nothing, so it must not outlive the store.
    RecordHandle GetRecord(uint16_t n, bool) override {
        if (n >= records_.size()) return nullptr;
        // The view is read-only and the handle is not writable, so the
        // const_cast never leads to a write.
        auto* bytes = const_cast<uint8_t*>(file_->View() + records_[n].offset);
        return std::make_unique<StoreRecord>(n, bytes, records_[n].size, false);
    }
    bool GetRecordFileSpan(uint16_t n, uint32_t& offset, uint32_t& size) const override {
        if (n >= records_.size()) return false;
        offset = records_[n].offset;
        size = records_[n].size;
        return true;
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

// Copies the characters in memory order, as the header functions do with type and creator, so the
// text reads the same in the file on any host. "ABCD" gives 0x44434241 on a little-endian machine
// and is stored as A, B, C, D.
uint32_t FourCharCode(const char (&text)[5]) {
    uint32_t value;
    std::memcpy(&value, text, 4);
    return value;
}

// Passing 0 brings back the built-in limit.
void SetDatabaseSizeLimitForTesting(uint32_t limit) { gSizeLimit.store(limit); }

uint32_t DatabaseSizeLimit() {
    const uint32_t limit = gSizeLimit.load();
    return limit ? limit : kDatabaseSizeLimit;
}

bool StoreRecord::Write(uint32_t offset, const void* source, uint32_t n) {
    // Testing the offset first keeps size_ - offset from wrapping, and comparing n with the rest
    // avoids an overflowing sum. In a record of 10 bytes, 3 bytes at offset 8 are refused because
    // only 2 remain.
    if (!writable_ || offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(data_ + offset, source, n);
    return true;
}

// Null tells the caller that this store cannot give out record bytes in place, and that GetRecord
// has to be used instead.
const uint8_t* RecordStore::GetRecordData(uint16_t, uint32_t&) const { return nullptr; }

bool RecordStore::GetRecordFileSpan(uint16_t, uint32_t&, uint32_t&) const { return false; }

// Inserts the whole record and reads the tail into it at once. Whoever calls this still gets a
// handle for the head alone, as from the version that leaves the tail in its file.
RecordHandle RecordStore::InsertRecordWithFileTail(uint16_t position, uint32_t headSize, const core::String& path,
                                                   uint32_t offset, uint32_t tailSize) {
    if (headSize > UINT32_MAX - tailSize) return nullptr;
    RecordHandle record = InsertRecord(position, headSize + tailSize);
    if (!record) return nullptr;
    core::FileHandle source(path, core::kFlagsReadInput);
    uint8_t* bytes = record->WritableData();
    if (!bytes || !source.IsOpen() || source.Seek(int32_t(offset), core::kFileBegin) != offset ||
        (tailSize && source.Read(bytes + headSize, tailSize) != tailSize)) {
        // The index is taken from the handle because the given position may have been
        // kAppendRecord. The handle is released before DeleteRecord frees the bytes it points to.
        const uint16_t index = record->Index();
        record.reset();
        DeleteRecord(index);
        return nullptr;
    }
    // The first handle goes away here while bytes is still used, so this relies on InsertRecord
    // returning a handle to memory that the store owns.
    return std::make_unique<StoreRecord>(record->Index(), bytes, headSize, true);
}

// Treats the records from n onwards as one run of bytes. With sizes 100, 50 and 80, reading 40
// bytes at offset 120 skips the first record, takes 30 bytes from offset 20 of the second and 10
// from the third. On failure the buffer may be partly filled.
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
        // The last possible index: going on would wrap n to record 0.
        if (n == 0xFFFF) return count == 0;
        ++n;
    }
    return true;
}

bool RecordStore::GetVolumeSerial(char*, int32_t&) const { return false; }

// All or nothing: one record that cannot be had empties the list again.
bool RecordStore::GetRecords(uint16_t first, uint16_t count, bool writable, std::vector<RecordHandle>& handles) {
    handles.clear();
    for (uint32_t i = 0; i < count; ++i) {
        RecordHandle record = GetRecord(uint16_t(first + i), writable);
        if (!record) {
            handles.clear();
            return false;
        }
        handles.push_back(std::move(record));
    }
    return true;
}

bool RecordStore::GetRecordSizes(uint16_t first, uint16_t count, uint32_t* sizes) const {
    for (uint32_t i = 0; i < count; ++i)
        if (!GetRecordSize(uint16_t(first + i), sizes[i])) return false;
    return true;
}

bool RecordStore::GetTotalSize(uint16_t first, uint16_t count, uint64_t& total) const {
    total = 0;
    // The sizes go through GetRecordSizes so that a store with a faster version of it is used. The
    // sum is 64 bits wide because several 32-bit sizes may exceed 32 bits.
    std::vector<uint32_t> sizes(count);
    if (!GetRecordSizes(first, count, sizes.data())) return false;
    for (const uint32_t size : sizes) total += size;
    return true;
}

bool RecordStore::SortRecordsStable(RecordOrder, uintptr_t) { return false; }
bool RecordStore::SortRecords(RecordOrder, uintptr_t) { return false; }

bool RecordStore::FindRecord(const void*, RecordKeyOrder, uintptr_t, uint16_t& index) {
    index = 0;
    return false;
}

namespace {

// What the list search's comparator needs: the store, where its entry array
// starts and how wide an entry is, and the caller's order, key and word.
struct ListSearch {
    RecordStore* store;
    const uint8_t* entries;
    uint32_t entrySize;
    RecordKeyOrder order;
    uintptr_t userWord;
};

int32_t CompareListedRecord(const void* entry, const void* key, uintptr_t word) {
    const auto& search = *reinterpret_cast<const ListSearch*>(word);
    // The search hands over only an entry's address, so the index comes from its distance to the
    // start: 24 bytes in with entries of 8 bytes is record 3.
    const auto n = uint16_t((static_cast<const uint8_t*>(entry) - search.entries) / search.entrySize);
    RecordHandle record = search.store->GetRecord(n, false);
    RecordView view;
    // A record that cannot be read still reaches the order, with an untouched RecordView and
    // whatever info is known, since a comparator cannot stop the search.
    if (record) {
        view.bytes = record->Data();
        view.size = record->Size();
    }
    uint8_t attributes = 0;
    uint32_t uniqueId = 0;
    search.store->GetRecordInfo(n, &attributes, &uniqueId);
    view.info = InfoWord(attributes, uniqueId);
    return search.order(view, key, search.userWord);
}

}  // namespace

// A binary search, so the records must be sorted by the given order. Each comparison fetches one
// record, about 10 for 1000 records, which matters when they come from the file. The index is set
// even when nothing is found.
bool RecordStore::FindRecordInList(const void* entries, uint32_t entrySize, uint16_t count, const void* key,
                                   RecordKeyOrder order, uintptr_t userWord, uint16_t& index) {
    const ListSearch search{this, static_cast<const uint8_t*>(entries), entrySize, order, userWord};
    const core::SearchResult result = core::BinarySearch(count, key, entries, entrySize, CompareListedRecord,
                                                         reinterpret_cast<uintptr_t>(&search));
    index = uint16_t(result.index);
    return result.found;
}

// Goes through the records from the start, since ids follow no order. Of duplicate ids the first
// wins, and index is left alone when there is none.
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

// Fills offsets 0 to 71 only. The caller has to supply the list pointer and the record count
// behind them.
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
    // Type and creator are copied as raw bytes, not as big-endian numbers, to match FourCharCode.
    std::memcpy(b + 60, &h.type, 4);
    std::memcpy(b + 64, &h.creator, 4);
    PutBig32(b + 68, h.uniqueIdSeed);
}

void DecodeDatabaseHeader(const uint8_t* b, DatabaseHeader& h) {
    std::memcpy(h.name, b, kDatabaseNameSize);
    // A name from a file may fill the whole field, so the last byte is forced to zero to make it a
    // proper string.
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
    // Rounds to the nearest second: day 1 with 1500 ms is 86401500 ms and gives 86402, while 1499
    // ms gives 86401.
    return uint32_t(uint64_t(now / 1000.0 + 0.5));
}

// Position 6 writes zeros at 6 and 7 and ends at 8, and a multiple of four is left alone. The
// record must have room for up to three more bytes, because the position moves on whatever Write
// returns.
void PadRecordToFour(uint32_t& position, StoreRecord& record) {
    static const uint8_t zero = 0;
    while (position % 4 != 0) {
        record.Write(position, &zero, 1);
        ++position;
    }
}

std::unique_ptr<RecordStore> OpenRecordStore(uint32_t flags, const core::String& path, uint32_t creator,
                                             uint32_t type, StoreMode mode) {
    const bool writable = (flags & kStoreFlagWrite) != 0;
    // The mapped form is tried first for reading. If the file cannot be mapped, the forms below
    // get their turn.
    if (!writable && mode == StoreMode::kAllInMemory) {
        auto mapped = std::make_unique<core::MappedFile>(path, flags & ~kStoreOnlyFlags);
        if (mapped->IsOpen()) {
            auto store = std::make_unique<MappedRecordStore>(std::move(mapped), path);
            if (store->Check()) {
                // Type and creator are compared only when both are given, so a zero in either one
                // accepts any database.
                if (creator && type && (store->Header().type != type || store->Header().creator != creator))
                    return nullptr;
                return store;
            }
            // Without this bit an unsound file ends the attempt here; with it the open goes on
            // below.
            if (!(flags & 0x4)) return nullptr;
        }
    }
    if (flags & kStoreFlagInMemory) {
        // No file, path or flags are passed, so ReopenFile has nothing to open, and SetModes marks
        // the store so that the destructor does not try to save.
        auto store = std::make_unique<FileRecordStore>(nullptr, core::String(), 0, StoreMode::kAllInMemory);
        store->MakeNew(type, creator);
        store->SetModes(!writable, true);
        return store;
    }
    auto file = std::make_unique<core::FileHandle>();
    if (!file->Open(path, flags & ~kStoreOnlyFlags, 0x80)) return nullptr;
    auto store = std::make_unique<FileRecordStore>(std::move(file), path, flags, mode);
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
                    // Keeps the destructor from writing to a file that belongs to another kind of
                    // database.
                    store->Discard();
                    return nullptr;
                }
            }
        } else if (!(flags & kStoreFlagCreates)) {
            return nullptr;
        }
    }
    // Also drops the records a failed load may have left and clears the discarded mark, so that
    // the new store can be saved.
    if (fresh) store->MakeNew(type, creator);
    store->SetModes(!writable, false);
    // Comes last because Load and MakeNew still need the open file to read and remember its state.
    store->CloseIfAskedTo();
    return store;
}

}  // namespace bookdb
