/*
 * Assembles a book from temporary record stores that earlier phases fill. WriteBook closes those
 * stores, reads them back from their files and appends their records to the output in a fixed
 * order, noting the first number and count of the runs it needs later. Record 0 is reserved at the
 * start and written last, when those numbers are known. SaveOutput must follow, because the
 * destructor deletes an output that is still open. Once usable_ is false, no output is created,
 * written or saved.
 */
#include "bookdb/BookWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bookdb/BigEndian.h"
#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/MessageArguments.h"
#include "core/NativePath.h"
#include "core/TempNames.h"
#include "platform/TempRegistry.h"

namespace bookdb {
namespace {

// Suffixes and flags are both indexed by TempStoreKind, so their order must follow that enum. A
// store missing from the delete order would leave its file behind.
const char16_t* const kStoreSuffixes[kTempStoreCount] = {u".mhuf", u".mdic", u".mtxt", u".mmed",
                                                          u".mapx", u".msrc", u".midx", u".frm"};
// The stores are the build's scratch files: none is forced to the disk.
constexpr uint32_t kScratchShared = kStoreCreateShared | kStoreFlagScratch;
constexpr uint32_t kScratch = kStoreCreate | kStoreFlagScratch;
const uint32_t kStoreFlags[kTempStoreCount] = {kScratchShared, kScratchShared, kScratchShared, kScratch,
                                               kScratch,       kScratch,       kScratch,       kScratch};
// The order in which the temporary files are removed.
const TempStoreKind kDeleteOrder[kTempStoreCount] = {kHuffmanStore, kDictionaryStore, kTextStore,
                                                     kIndexStore,   kMediaStore,      kSectionStore,
                                                     kPageMapStore, kSourcesStore};

const uint8_t kEndOfFile[4] = {0xE9, 0x8E, 0x0D, 0x0A};

}  // namespace

BookWriter::BookWriter() {
    // Marks every index as absent, so that WriteBook leaves the unset ones alone when it shifts
    // the others.
    for (uint32_t& r : indexRecords_) r = kNoRecord;
    core::String base;
    if (!core::MakeTempFilePath(base)) {
        ReportError(184, status_, core::PutMessageArgument(base, 2));
        usable_ = false;
        return;
    }
    // All stores share one base name and differ by suffix. A store that fails to open does not end
    // the loop, so each failure is reported with its own path.
    for (int k = 0; k < kTempStoreCount; ++k) {
        storePaths_[k] = base;
        storePaths_[k].SelectAll();
        storePaths_[k].AppendWide(kStoreSuffixes[k]);
        stores_[k] = OpenRecordStore(kStoreFlags[k], storePaths_[k], FourCharCode("RUXA"), FourCharCode("TEMP"));
        if (!stores_[k]) {
            ReportPath(184, storePaths_[k], false);
            usable_ = false;
        }
    }
}

BookWriter::~BookWriter() {
    DeleteTempFiles();
    // A book that was never saved is incomplete: it is removed, not saved.
    if (output_) DeleteOutput();
}

void BookWriter::ReportPath(int32_t code, const core::String& path, bool warning) {
    const int32_t argument = core::PutMessageArgument(path, 2);
    if (warning)
        ReportWarning(code, status_, argument);
    else
        ReportError(code, status_, argument);
}

bool BookWriter::CreateOutput(const core::String& path, uint32_t compression) {
    if (!usable_) return false;
    // Cleared first, so that an errno left by an earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    output_ = OpenRecordStore(kStoreCreate, path, FourCharCode("RUXA"), FourCharCode("BOOK"));
    if (!output_) {
        // Named with the system's reason: a read-only folder or book, a folder.
        core::ReportPathError(183, status_, path, errno);
        return false;
    }
    // Path and registration are set only once the file is open; a path that could not be opened is
    // therefore never deleted by the clean-up.
    outputPath_ = path;
    // A book cut off by an ending signal is removed, like one that fails.
    platform::RegisterTempFile(core::NativePath(outputPath_));
    compression_ = compression;
    encryption_ = 0;
    return true;
}

void BookWriter::SetTextEncoding(uint32_t bookType, int32_t codePage, uint16_t language) {
    bookType_ = bookType;
    codePage_ = codePage;
    language_ = language;
    trailing_.SetCodePage(codePage);
}

// These numbers count from the start of the index store. WriteBook turns them into record numbers
// of the book.
void BookWriter::SetIndexRecords(const uint32_t (&records)[kIndexFieldCount]) {
    std::copy(std::begin(records), std::end(records), indexRecords_);
}

void BookWriter::SetRestartInfo(ParseBackParser* parser) {
    trailing_.SetRestartSource(parser);
}

void BookWriter::SetCover(int32_t cover, int32_t thumbnail, uint8_t coverFlag) {
    cover_ = cover;
    thumbnail_ = thumbnail;
    coverFlag_ = coverFlag;
}

// The value is stored big-endian: 0x01020304 becomes the bytes 01 02 03 04.
void BookWriter::AddExthBytes(uint32_t type, uint32_t value) {
    uint8_t bytes[4];
    PutBig32(bytes, value);
    exth_.SetBytes(type, bytes, 4, true);
}

// Saves the store so that WriteBook can read it back from its file. A store already closed gives
// usable_, so a second call is harmless but still tells of an earlier failure. After FailSave the
// store no longer exists.
bool BookWriter::CloseStore(TempStoreKind kind) {
    if (!stores_[kind]) return usable_;
    if (!stores_[kind]->Save()) {
        FailSave(*stores_[kind], storePaths_[kind]);
        return false;
    }
    stores_[kind]->Discard();
    stores_[kind].reset();
    return true;
}

// Closes the store without saving. Its file stays on disk until DeleteTempFiles.
void BookWriter::DiscardStore(TempStoreKind kind) {
    if (!stores_[kind]) return;
    stores_[kind]->Discard();
    stores_[kind].reset();
}

// Each store is closed before its path is deleted. FailSave runs this and the destructor runs it
// again, so a path may already be gone.
void BookWriter::DeleteTempFiles() {
    for (TempStoreKind kind : kDeleteOrder) {
        if (stores_[kind]) {
            stores_[kind]->Discard();
            stores_[kind].reset();
        }
        if (!storePaths_[kind].IsEmpty()) core::DeletePath(storePaths_[kind]);
    }
}

void BookWriter::DeleteOutput() {
    if (output_) {
        output_->Discard();
        output_.reset();
    }
    if (!outputPath_.IsEmpty()) {
        core::DeletePath(outputPath_);
        // Released only after the deletion, so an ending signal in between still finds the path
        // registered.
        platform::ReleaseTempFile(core::NativePath(outputPath_));
    }
}

// Ends the build after a failed save: one message by kind of failure, then all files are removed.
// A write failure is the only kind that names the path and the system error. The store reference
// is dead once the clean-up has run, so nothing may read it after that.
void BookWriter::FailSave(const RecordStore& store, const core::String& path) {
    // Read before the clean-up below deletes the store.
    const SaveFailure failure = store.LastSaveFailure();
    const int systemError = store.LastSaveSystemError();
    if (failure == SaveFailure::kWrite) {
        core::ReportPathError(183, status_, path, systemError);
    } else if (failure == SaveFailure::kNoMemory) {
        ReportError(223, status_);
    } else {
        ReportError(245, status_);
    }
    DeleteTempFiles();
    DeleteOutput();
    usable_ = false;
}

bool BookWriter::SaveOutput() {
    if (!output_) return false;
    // When usable_ is already false, the earlier failure was reported where it happened, so only
    // the clean-up is left. A save that fails here goes through FailSave, which reports it too.
    if (!usable_ || !output_->Save()) {
        if (usable_) {
            FailSave(*output_, outputPath_);
        } else {
            DeleteTempFiles();
            DeleteOutput();
        }
        return false;
    }
    output_->Discard();
    // With output_ empty the destructor leaves the finished book alone; releasing the path does
    // the same for an ending signal.
    output_.reset();
    platform::ReleaseTempFile(core::NativePath(outputPath_));
    return true;
}

// The body goes to a temporary file first, because its size must be known before the record is
// inserted. The result is true only when a page map record was stored and saved; in the other
// cases the store is still closed, so that it can be read back empty.
bool BookWriter::AddPageMapRecord(PageMapBodySource* pageMap, bool present) {
    if (!present || !pageMap || !stores_[kPageMapStore]) {
        CloseStore(kPageMapStore);
        return false;
    }
    core::String bodyPath;
    bool ok = core::MakeTempFilePath(bodyPath);
    if (ok) {
        // The inner scope closes the writing handle, so the body is complete on disk before it is
        // opened for reading.
        core::FileHandle body(bodyPath, core::kFlagsWriteCreate);
        ok = body.IsOpen() && pageMap->WriteBody(body);
    }
    if (ok) {
        core::FileHandle body(bodyPath, core::kFlagsReadInput);
        const uint32_t size = body.GetSize();
        // The limit keeps size + 8 from wrapping in 32 bits. A body of 100 bytes gives a record of
        // 108, with the body starting at byte 8.
        RecordHandle record = body.IsOpen() && size <= 0xFFFFFFFFu - 8
                                  ? stores_[kPageMapStore]->InsertRecord(kAppendRecord, size + 8)
                                  : nullptr;
        ok = record != nullptr;
        if (ok) {
            uint8_t head[8];
            std::memcpy(head, "PAGE", 4);
            PutBig32(head + 4, 8);
            record->Write(0, head, 8);
            ok = body.Read(record->WritableData() + 8, size) == size;
        }
        if (!ok && record) {
            // The index is read and the handle released before the half-filled record is deleted.
            const uint16_t n = record->Index();
            record.reset();
            stores_[kPageMapStore]->DeleteRecord(n);
        }
    }
    if (!bodyPath.IsEmpty()) core::DeletePath(bodyPath);
    // CloseStore stands first so that it runs even when ok is false.
    return CloseStore(kPageMapStore) && ok;
}

// Stores the sources archive as one record with a 16-byte header. A disabled or failed context, or
// an archive that cannot be read, leaves an empty store and the build goes on; other save failures
// end it.
void BookWriter::AddSourcesRecord(SourcesRecordSource* context) {
    if (!stores_[kSourcesStore]) return;
    if (!context || !context->IsEnabled() || context->HasFailed()) {
        CloseStore(kSourcesStore);
        return;
    }
    core::FileHandle archive(context->ArchivePath(), core::kFlagsReadInput);
    if (!archive.IsOpen()) {
        ReportPath(71, context->ArchivePath(), true);
        CloseStore(kSourcesStore);
        return;
    }
    const uint32_t size = archive.GetSize();
    archive.Close();
    // The archive itself is read only as the store is saved, straight into
    // its file.
    RecordStore& store = *stores_[kSourcesStore];
    // Only the 16 header bytes are filled in here. An archive of 1,000,000 bytes makes a record of
    // 1,000,016, and the archive must stay in place until the store is saved.
    RecordHandle record = size <= 0xFFFFFFFFu - 16
                              ? store.InsertRecordWithFileTail(kAppendRecord, 16, context->ArchivePath(), 0, size)
                              : nullptr;
    const bool inserted = record != nullptr;
    const bool headed = inserted && context->WriteSourcesHeader(record.get());
    record.reset();
    if (headed) {
        if (store.Save()) {
            DiscardStore(kSourcesStore);  // saved: closed without a second save
            return;
        }
        // Only a failure to read the archive can be survived by dropping the record. A write or
        // memory failure would hit the store again, so it ends the build.
        if (store.LastSaveFailure() != SaveFailure::kTailRead) {
            FailSave(store, storePaths_[kSourcesStore]);
            return;
        }
    }
    // No SRCS record rather than a broken one: the book is written without it.
    ReportPath(71, context->ArchivePath(), true);
    // The record was appended last, so it has the highest number. CloseStore then saves the store
    // without it.
    if (inserted) store.DeleteRecord(uint16_t(store.GetRecordCount() - 1));
    CloseStore(kSourcesStore);
}

// Appends one record made of bytes, suffix and optional zero padding to a multiple of 4. The
// caller gets the padded size in written, and a failure is reported here, so callers must not
// report it again.
bool BookWriter::CopyRecord(const uint8_t* bytes, uint32_t size, const uint8_t* suffix, uint32_t suffixSize,
                            bool pad, uint32_t* written) {
    const uint64_t total64 = uint64_t(size) + suffixSize;
    // Rounds up in 64 bits, so the sum cannot wrap: 10 becomes (10 + 3) & ~3 = 12, while 12 stays
    // 12.
    const uint64_t padded = pad ? (total64 + 3) & ~uint64_t(3) : total64;
    RecordHandle record = padded <= 0xFFFFFFFFu ? output_->InsertRecord(kAppendRecord, uint32_t(padded)) : nullptr;
    if (!record) {
        ReportError(223, status_);
        return false;
    }
    uint8_t* out = record->WritableData();
    if (size) std::memcpy(out, bytes, size);
    if (suffixSize) std::memcpy(out + size, suffix, suffixSize);
    if (padded > total64) std::memset(out + total64, 0, size_t(padded - total64));
    if (written) *written = uint32_t(padded);
    return true;
}

// The size may be at most 4, the length of the zero array it copies from.
bool BookWriter::AppendPaddingRecord(uint32_t size) {
    static const uint8_t zeros[4] = {};
    return CopyRecord(zeros, size, nullptr, 0, false);
}

// Appends every record of a saved store and tells where the run starts and how long it is. An
// empty store gives a count of 0 and still sets first. The bytes total is added to, not reset, so
// the caller must initialise it.
bool BookWriter::CopyStoreFile(const core::String& path, bool pad, uint32_t& first, uint32_t& count,
                               uint64_t* bytes) {
    first = output_->GetRecordCount();
    count = 0;
    std::unique_ptr<RecordStore> source = OpenRecordStore(kStoreReadExisting, path, 0, 0);
    if (!source) {
        ReportPath(184, path, false);
        return false;
    }
    for (uint32_t i = 0; i < source->GetRecordCount(); ++i) {
        RecordHandle record = source->GetRecord(uint16_t(i), false);
        uint32_t written = 0;
        if (!record || !CopyRecord(record->Data(), record->Size(), nullptr, 0, pad, &written)) {
            // CopyRecord has already reported its own failure; only a record that could not be
            // read still needs a message.
            if (!record) ReportError(223, status_);
            return false;
        }
        if (bytes) *bytes += written;
        ++count;
    }
    return true;
}

bool BookWriter::CopyFirstRecord(const core::String& path, bool& copied) {
    copied = false;
    std::unique_ptr<RecordStore> source = OpenRecordStore(kStoreReadExisting, path, 0, 0);
    if (!source) {
        ReportPath(184, path, false);
        return false;
    }
    // An empty store means that its phase added nothing, which is no error: the result is true and
    // copied stays false.
    if (source->GetRecordCount() == 0) return true;
    // The record (the sources archive) goes from the store's file into the
    // book when the book is saved: it is never held in memory.
    uint32_t offset = 0, size = 0;
    // The book then depends on this file until it is saved, so the temporary files must not be
    // deleted before SaveOutput.
    if (source->GetRecordFileSpan(0, offset, size)) {
        if (!output_->InsertRecordWithFileTail(kAppendRecord, 0, path, offset, size)) {
            ReportError(223, status_);
            return false;
        }
        copied = true;
        return true;
    }
    RecordHandle record = source->GetRecord(0, false);
    if (!record || !CopyRecord(record->Data(), record->Size(), nullptr, 0, false)) {
        if (!record) ReportError(223, status_);
        return false;
    }
    copied = true;
    return true;
}

// The text must be the same bytes the text records were made from, since trailing entries and the
// Huffman check are worked out from it. False after a failed check still leaves a fully assembled
// output, but one that should not be taken as good.
bool BookWriter::WriteBook(const uint8_t* text, uint32_t length) {
    if (!usable_ || !output_) return false;
    // A phase that did not run leaves its store empty; it is written now so
    // that every store can be read back the same way.
    for (int k = 0; k < kTempStoreCount; ++k)
        if (stores_[k] && !CloseStore(TempStoreKind(k))) return false;

    exth_.SetUint32(204, 200);
    exth_.SetUint32(205, 1);
    exth_.SetUint32(206, 2);
    exth_.SetUint32(207, 33307);
    // Decided before the text is copied, because the padding after the text depends on the
    // version.
    DecideFormatVersion();

    // Record 0: a placeholder until every other record is in place.
    if (!output_->InsertRecord(0, 8)) {
        ReportError(223, status_);
        return false;
    }
    ReportInfo(36, status_, int32_t(textRecordSize_));

    // Text records with their trailing entries.
    {
        std::unique_ptr<RecordStore> source = OpenRecordStore(kStoreReadExisting, storePaths_[kTextStore], 0, 0);
        if (!source) {
            ReportPath(184, storePaths_[kTextStore], false);
            return false;
        }
        std::vector<uint8_t> trailing(0x8000);
        uint32_t start = 0;
        uint64_t total = 0;
        TextPass pass(&textRelease_);
        textRecordCount_ = source->GetRecordCount();
        for (uint32_t i = 0; i < textRecordCount_; ++i) {
            RecordHandle record = source->GetRecord(uint16_t(i), false);
            if (!record) {
                ReportError(223, status_);
                return false;
            }
            // Huffman records cover varying amounts of text, so their lengths come from a table;
            // others cover textRecordSize_ each. With 4096 and a text of 10000 the ranges are 0 to
            // 4096, 4096 to 8192 and 8192 to 10000, the last one cut by the minimum.
            uint32_t end = compression_ == kCompressionHuffdic && i < huffmanRecordSizes_.size()
                               ? start + huffmanRecordSizes_[i]
                               : start + textRecordSize_;
            end = std::min(end, length);
            uint32_t extra = 0;
            if (!BuildTrailingEntries(text, length, start, end, trailing.data(), uint32_t(trailing.size()), extra)) {
                ReportError(228, status_);
                return false;
            }
            if (!CopyRecord(record->Data(), record->Size(), trailing.data(), extra, false)) return false;
            textBytes_ += record->Size();
            trailingBytes_ += extra;
            total += uint64_t(record->Size()) + extra;
            start = end;
            pass.Passed(start);
        }
        pass.Finish(length);
        // Fills the text run up to a multiple of 4 with a record of its own: a total of 10001
        // leaves 1, so 3 zero bytes follow. An aligned total adds no record.
        if (formatVersion_ >= 3 && total % 4 != 0 && !AppendPaddingRecord(uint32_t(4 - total % 4))) return false;
    }
    firstAfterText_ = output_->GetRecordCount();

    // Index records; their numbers in record 0 move by the records before them.
    if (!CopyStoreFile(storePaths_[kIndexStore], false, indexFirst_, indexCount_)) return false;
    // With the index run starting at 120, store record 2 becomes book record 122. The absent mark
    // is skipped, as adding to it would make it look like a real number.
    for (uint32_t& r : indexRecords_)
        if (r != kNoRecord) r += indexFirst_;

    if (compression_ == kCompressionHuffdic) {
        uint32_t cdicFirst = 0;
        // The dictionary records must directly follow the Huffman ones: the check and the
        // statistics treat both as one run of huffCount_ + cdicCount_ records from huffFirst_.
        if (!CopyStoreFile(storePaths_[kHuffmanStore], false, huffFirst_, huffCount_)) return false;
        if (!CopyStoreFile(storePaths_[kDictionaryStore], true, cdicFirst, cdicCount_)) return false;
    }

    uint32_t mediaCount = 0;
    if (!CopyStoreFile(storePaths_[kMediaStore], true, firstImage_, mediaCount)) return false;

    // The cover entries are written only when both numbers are set; -1 stands for none.
    if (cover_ != -1 && thumbnail_ != -1) {
        exth_.SetUint32(201, uint32_t(cover_));
        exth_.SetUint32(203, coverFlag_);
        exth_.SetUint32(202, uint32_t(thumbnail_));
    }

    bool verified = true;
    if (compression_ == kCompressionHuffdic) {
        std::vector<uint32_t> sizes;
        // The check also fills sizes, from which the DATP records are made, so these are added
        // only when it succeeds. A failure does not stop the assembly; it is returned at the end.
        verified = VerifyHuffdicRecords(*output_, huffFirst_, huffCount_ + cdicCount_, textRecordCount_, sizes, text,
                                        length);
        if (verified) {
            datpFirst_ = output_->GetRecordCount();
            datpCount_ = AddDatpRecords(*output_, sizes, textRecordCount_);
        }
    }

    if (sections_.fcisCount != 0) {
        if (!CopyStoreFile(storePaths_[kSectionStore], true, sectionFirst_, sectionCount_)) return false;
    }

    groupFirst_ = output_->GetRecordCount();
    for (const core::String& child : childBooks_) {
        const int32_t argument = core::PutMessageArgument(child, 2);
        ReportInfo(6, status_, argument);
        uint32_t first = 0, count = 0;
        if (!CopyStoreFile(child, false, first, count)) return false;
    }
    bool copied = false;
    if (!CopyFirstRecord(storePaths_[kPageMapStore], copied)) return false;
    if (!CopyFirstRecord(storePaths_[kSourcesStore], copied)) return false;
    // Child books, page map and sources form one group, counted by the growth of the output, so
    // the copied flags are not needed. An empty group gets kNoRecord instead of the number of the
    // record that follows.
    groupCount_ = output_->GetRecordCount() - groupFirst_;
    if (groupCount_ == 0) groupFirst_ = kNoRecord;

    if (!CopyRecord(kEndOfFile, 4, nullptr, 0, false)) return false;

    // Runs after the last append, when no record number or count can change any more.
    if (!WriteRecordZero()) return false;
    SetOutputName();
    if (verified) ReportStatistics();
    return verified;
}

// A run that does not exist counts as 0 bytes. The output must still be open, so this has to run
// before SaveOutput.
uint64_t BookWriter::SumRecordSizes(uint32_t first, uint32_t count) const {
    uint64_t total = 0;
    if (first != kNoRecord) output_->GetTotalSize(uint16_t(first), uint16_t(count), total);
    return total;
}

// Splits the book's bytes into classes, with OTHER as what remains. For Huffman books the
// compression tables count as text. Trailing entries lie inside text records, so their bytes are
// subtracted but their records are not counted twice.
void BookWriter::ReportStatistics() {
    const uint32_t records = output_->GetRecordCount();
    const uint64_t all = SumRecordSizes(0, records);
    const uint64_t huffBytes = SumRecordSizes(huffFirst_, huffCount_ + cdicCount_);
    const uint64_t textStat = textBytes_ + (compression_ == kCompressionHuffdic ? huffBytes : 0);
    const uint32_t textRecords = textRecordCount_ + (compression_ == kCompressionHuffdic ? huffCount_ + cdicCount_ : 0);
    const uint64_t indexBytes = SumRecordSizes(indexFirst_, indexCount_);
    const uint64_t sectionBytes = sectionCount_ ? SumRecordSizes(sectionFirst_, sectionCount_) : 0;
    // Image and media bytes count under OTHER, as they always have.
    const uint64_t other = all - textStat - trailingBytes_ - indexBytes - sectionBytes;
    const uint32_t otherRecords = records - textRecords - indexCount_ - sectionCount_;
    ReportInfo(46, status_, int32_t(textStat), int32_t(textRecords));
    ReportInfo(47, status_, 0, 0);
    ReportInfo(48, status_, int32_t(indexBytes), int32_t(indexCount_));
    ReportInfo(49, status_, int32_t(trailingBytes_), int32_t(textRecordCount_));
    ReportInfo(50, status_, int32_t(sectionBytes), int32_t(sectionCount_));
    ReportInfo(51, status_, int32_t(other), int32_t(otherRecords));
    ReportInfo(52, status_, int32_t(all), int32_t(records));
    if (textLength_ != 0) {
        // Multiplying first keeps two decimals in integer arithmetic: 123456 stored bytes for
        // 300000 of text give 4115, shown as 41 and 15.
        const uint64_t hundredths = textStat * 10000 / textLength_;
        ReportInfo(31, status_, int32_t(hundredths / 100), int32_t(hundredths % 100));
    }
    core::String name(output_->GetName(), core::kCodePage1252);
    ReportInfo(32, status_, core::PutMessageArgument(name, 2));
    ReportInfo(33, status_, int32_t(formatVersion_));
}

}  // namespace bookdb
