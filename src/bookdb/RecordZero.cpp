// Record 0 of the book: the PalmDOC header, the format header with the
// record numbers of every other kind of record, the EXTH block, the full
// title and 8 KiB of zeros; and the database name derived from the title.

#include <cstring>
#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/BookWriter.h"
#include "core/MessageArguments.h"
#include "core/Random.h"

namespace bookdb {
namespace {

constexpr uint32_t kFormatHeaderOffset = 16;
constexpr uint32_t kFormatHeaderLength = 232;
constexpr uint32_t kRecordZeroHeadSize = kFormatHeaderOffset + kFormatHeaderLength;  // 248
constexpr uint32_t kRecordZeroTailZeros = 8192;

// Offsets of the thirteen index fields, in IndexField order.
constexpr uint32_t kIndexFieldOffsets[kIndexFieldCount] = {40, 44, 48, 52, 56, 60, 64,
                                                           68, 72, 76, 164, 232, 244};

bool IsSet(uint32_t record) { return record != kNoRecord; }

}  // namespace

// Reads the index record numbers, sections_ and exth_, so these must be settled first;
// WriteRecordZero and SetOutputName both use the version chosen here. Each call also draws a new
// documentId_.
void BookWriter::DecideFormatVersion() {
    core::SeedRandom();
    documentId_ = core::Random32();

    const uint32_t* r = indexRecords_;
    // The tests run from the highest version down and the first match wins: a book with
    // unicodeIndex_ set, a navigation index and an NCX index gets 7, not 6. Changing the order
    // changes the version such a book carries.
    if (unicodeIndex_ && (IsSet(r[kNavigationIndex]) || IsSet(r[kFifthIndex]) || IsSet(r[kDefaultLookupIndex]) ||
                          IsSet(r[kExternalAnchorIndex]) || IsSet(r[kScriptFunctionIndex]))) {
        formatVersion_ = 7;
    } else if (IsSet(r[kNcxIndex]) || ExtraDataFlags() > 1) {
        formatVersion_ = 6;
    } else if (codePage_ == core::kCodePageUtf8 || firstLayout_ || IsSet(r[kNavigationIndex])) {
        formatVersion_ = 5;
    } else if (sections_.sectionCount != 1 || IsSet(r[kFifthIndex]) || !exth_.IsEmpty()) {
        formatVersion_ = 4;
    } else if (IsSet(r[kDefaultLookupIndex]) || IsSet(r[kExternalAnchorIndex]) || IsSet(r[kScriptFunctionIndex]) ||
               IsSet(r[kNavigationIndex]) || (compression_ != 1 && compression_ != 2) || headerFlags_ != 0 ||
               !databaseName_.IsEmpty()) {
        formatVersion_ = 3;
    } else {
        formatVersion_ = 2;
    }
}

bool BookWriter::WriteRecordZero() {
    std::vector<uint8_t> exth = exth_.Serialize();
    const uint32_t titleLength = uint32_t(title_.Length());
    // Rounds the title up to a multiple of 4 with at least two zero bytes after it. A length of 7
    // gives 1, raised to 5, for 12 bytes in total; a length of 8 gives 4, also 12.
    uint32_t padding = 4 - titleLength % 4;
    if (padding < 2) padding += 4;
    const uint64_t size =
        uint64_t(kRecordZeroHeadSize) + exth.size() + titleLength + padding + kRecordZeroTailZeros;
    // Record 0 must already exist, because it is resized here and not inserted. The handle is
    // taken only afterwards, since resizing a record ends the validity of earlier handles on it.
    if (size > 0xFFFFFFFFu || !output_->ResizeRecord(0, uint32_t(size))) {
        ReportError(223, status_);
        return false;
    }
    RecordHandle record = output_->GetRecord(0, true);
    if (!record) {
        ReportError(223, status_);
        return false;
    }
    uint8_t* p = record->WritableData();
    // Resizing leaves new bytes undefined. This clears them, so header fields not set below, the
    // title padding and the 8192 closing bytes are zero.
    std::memset(p, 0, size_t(size));

    // PalmDOC header.
    PutBig16(p + 0, compression_);
    PutBig32(p + 4, textLength_);
    PutBig16(p + 8, textRecordCount_);
    PutBig16(p + 10, textRecordSize_);
    PutBig16(p + 12, encryption_);

    // Format header.
    std::memcpy(p + 16, "RUXA", 4);
    PutBig32(p + 20, kFormatHeaderLength);
    PutBig32(p + 24, bookType_);
    PutBig32(p + 28, uint32_t(codePage_));
    PutBig32(p + 32, documentId_);
    PutBig32(p + 36, formatVersion_);
    bool anyIndex = false;
    for (int i = 0; i < kIndexFieldCount; ++i) {
        PutBig32(p + kIndexFieldOffsets[i], indexRecords_[i]);
        anyIndex = anyIndex || IsSet(indexRecords_[i]);
    }
    // The first record after the text is published only when at least one index field holds a
    // record number.
    PutBig32(p + 80, anyIndex ? firstAfterText_ : kNoRecord);
    PutBig32(p + 84, kRecordZeroHeadSize + uint32_t(exth.size()));
    PutBig32(p + 88, titleLength);
    PutBig32(p + 92, language_);
    PutBig32(p + 96, dictionaryInput_);
    PutBig32(p + 100, dictionaryOutput_);
    PutBig32(p + 104, formatVersion_);
    PutBig32(p + 108, firstImage_);
    const bool huffdic = compression_ == kCompressionHuffdic;
    PutBig32(p + 112, huffdic ? huffFirst_ : 0);
    // The count is one more than cdicCount_, so 3 is written as 4; with another compression these
    // four fields are zero.
    PutBig32(p + 116, huffdic ? 1 + cdicCount_ : 0);
    PutBig32(p + 120, huffdic ? datpFirst_ : 0);
    PutBig32(p + 124, huffdic ? datpCount_ : 0);
    // Bit 0x40 is set exactly when EXTH bytes follow the headers, so it must agree with the copy
    // further down.
    PutBig32(p + 128, headerFlags_ | 0x10 | (exth.empty() ? 0 : 0x40));
    PutBig32(p + 168, kNoRecord);

    // Section records: numbers within the section store move by the records
    // before them; 0xFFFF there means none.
    const bool sections = sections_.fcisCount != 0 && sectionCount_ != 0;
    // With sectionFirst_ at 120, record 3 of the section store becomes 123. The marker is tested
    // first, or 0xFFFF would turn into an ordinary record number.
    auto relocate = [&](uint16_t n) { return n == kNoSectionRecord ? kNoRecord : sectionFirst_ + n; };
    PutBig32(p + 192, sections ? relocate(sections_.fdstFirst) : kNoRecord);
    PutBig32(p + 196, sections ? sections_.sectionCount : 1);
    PutBig32(p + 200, sections ? relocate(sections_.fcisFirst) : 0);
    PutBig32(p + 204, sections ? sections_.fcisCount : 0);
    PutBig32(p + 208, sections ? relocate(sections_.flisFirst) : 0);
    PutBig32(p + 212, sections ? sections_.flisCount : 0);
    PutBig32(p + 224, groupFirst_);
    PutBig32(p + 228, groupCount_);
    PutBig32(p + 236, kNoRecord);
    PutBig32(p + 240, ExtraDataFlags());

    if (!exth.empty()) std::memcpy(p + kRecordZeroHeadSize, exth.data(), exth.size());
    if (titleLength) std::memcpy(p + kRecordZeroHeadSize + exth.size(), title_.Buffer(), titleLength);
    return true;
}

void BookWriter::SetOutputName() {
    char name[kDatabaseNameSize];
    // A name made from the title is taken silently; only a databaseName_ that MakeDatabaseName
    // answers true for raises the warning, which shows the resulting name.
    if (databaseName_.IsEmpty()) {
        MakeDatabaseName(name, title_, formatVersion_);
    } else if (MakeDatabaseName(name, databaseName_, formatVersion_)) {
        core::String altered(name, core::kCodePage1252);
        ReportWarning(99, status_, core::PutMessageArgument(altered, 2));
    }
    output_->SetName(name);
}

}  // namespace bookdb
