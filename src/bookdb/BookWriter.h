#pragma once
// BookWriter: the state of one output book. The build-book step creates it,
// opens the output with CreateOutput, and has each phase fill one of eight
// temporary record stores (images and media, page map, sources, indexes,
// text, the Huffman dictionary's HUFF and CDIC records, section records) and
// close it, which writes the store to its file. WriteBook then copies every
// store into the output in a fixed order and writes record 0 (with the EXTH
// block) and the end-of-file record; SaveOutput writes the book, and the
// destructor removes every temporary file.
//
// Messages go to the writer's status ("rovaze" family). A store that cannot
// be saved (error 245 over 650 MiB; 223 out of memory; 183 with the file
// and the system's reason when it cannot be written) removes the temporary
// files, the output store and the output file; the writer answers false
// from then on and the caller ends the build without a book.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bookdb/ConverterTypes.h"
#include "bookdb/ExthRecordList.h"
#include "bookdb/BookImageServices.h"
#include "bookdb/ImageServices.h"
#include "bookdb/IndexSpan.h"
#include "bookdb/RecordStore.h"
#include "bookdb/SectionRecordRefs.h"
#include "bookdb/TextPass.h"
#include "bookdb/TrailingEntries.h"
#include "bookdb/UnicodeCoverage.h"
#include "core/ReportStatus.h"
#include "core/String.h"

namespace core {
class FileHandle;
}

namespace bookdb {

// The temporary stores, in the order of their file suffixes below.
enum TempStoreKind : int {
    kHuffmanStore = 0,     // ".mhuf": HUFF records
    kDictionaryStore,      // ".mdic": CDIC records
    kTextStore,            // ".mtxt": text records without trailing entries
    kMediaStore,           // ".mmed": image and media records
    kPageMapStore,         // ".mapx": the PAGE record
    kSourcesStore,         // ".msrc": the SRCS record
    kIndexStore,           // ".midx": index records
    kSectionStore,         // ".frm": FDST, FLIS and FCIS records
    kTempStoreCount
};

// Compression codes of record 0.
constexpr uint32_t kCompressionNone = 1;
constexpr uint32_t kCompressionPalmDoc = 2;
constexpr uint32_t kCompressionHuffdic = 17480;

constexpr uint32_t kNoRecord = 0xFFFFFFFF;

// The thirteen index record numbers that record 0 publishes.
enum IndexField : int {
    kDefaultLookupIndex = 0,
    kInflectionIndex,
    kNamingIndex,
    kFirstKeyIndex,
    kDrugDefinitionsIndex,
    kDrugInteractionsIndex,
    kMedicalInteractionsIndex,
    kExternalAnchorIndex,
    kScriptFunctionIndex,
    kDefaultLookupKeyIndex,
    kFifthIndex,
    kNavigationIndex,
    kNcxIndex,
    kIndexFieldCount
};

// Header flags of record 0 that the build sets for media.
constexpr uint32_t kHeaderFlagAudio = 0x100;
constexpr uint32_t kHeaderFlagVideo = 0x200;

// The page map as the writer sees it: something that writes the PAGE body.
class PageMapBodySource {
public:
    virtual ~PageMapBodySource() = default;
    virtual bool WriteBody(core::FileHandle& file) = 0;
};

// The text record loop's messages (TextRecords.cpp).
class RecordMessages;

// The source collection as the writer sees it: its archive and the SRCS
// header it writes at the start of the record.
class SourcesRecordSource {
public:
    virtual ~SourcesRecordSource() = default;
    virtual bool IsEnabled() const = 0;
    virtual bool HasFailed() const = 0;
    virtual const core::String& ArchivePath() const = 0;
    virtual bool WriteSourcesHeader(StoreRecord* record) = 0;
};

// Image budgets by the build's image setting.
uint32_t ImageBudget(int32_t imageSetting);

class BookWriter {
public:
    // Creates the eight temporary stores under one fresh temporary base
    // name. A store that cannot be created is error 184 with its path, and
    // CreateOutput then refuses.
    BookWriter();
    // Removes the temporary files; an output that was not saved is deleted.
    ~BookWriter();
    BookWriter(const BookWriter&) = delete;
    BookWriter& operator=(const BookWriter&) = delete;

    core::ReportStatus& Status() { return status_; }
    // False after a store could not be saved or made.
    bool IsUsable() const { return usable_; }

    // Creates the output book (error 183 when it cannot be).
    bool CreateOutput(const core::String& path, uint32_t compression);

    // --- values of record 0 ---
    // Code page 65001 also asks for the multibyte trailing entry.
    void SetTextEncoding(uint32_t bookType, int32_t codePage, uint16_t language);
    void SetTextLength(uint32_t length) { textLength_ = length; }
    void SetTextRecordSize(uint32_t size) { textRecordSize_ = size; }
    void SetCompression(uint32_t compression) { compression_ = compression; }
    void SetTitle(const core::String& title) { title_ = title; }
    void SetDatabaseName(const core::String& name) { databaseName_ = name; }
    // Record numbers within the index store, kNoRecord for none.
    void SetIndexRecords(const uint32_t (&records)[kIndexFieldCount]);
    // The parse-back data for the restart entries (extra-data bit 3).
    void SetRestartInfo(ParseBackParser* parser);
    // The index entries' extents for the index-span entries: bit 1 is set
    // when at least one span belongs to an index. True on failure (memory).
    bool SetIndexPositions(const IndexSpan* spans, uint32_t count);
    // The break positions and their kinds: bit 2 is set when every position
    // was kept. True on failure (memory); the bit stays clear then.
    bool SetBreakPositions(const uint32_t* offsets, const uint8_t* kinds, uint32_t count);
    void SetHeaderFlags(uint32_t flags) { headerFlags_ = flags; }
    void SetDictionaryLanguages(uint16_t input, uint16_t output) {
        dictionaryInput_ = input;
        dictionaryOutput_ = output;
    }
    void SetFirstLayout(bool on) { firstLayout_ = on; }
    void SetUnicodeIndex(bool on) { unicodeIndex_ = on; }
    void AddChildBook(const core::String& path) { childBooks_.push_back(path); }
    // Positions in the image and media store; -1 for none.
    void SetCover(int32_t cover, int32_t thumbnail, uint8_t coverFlag);
    void SetSectionRecords(const SectionRecordRefs& refs) { sections_ = refs; }
    ExthRecordList& Exth() { return exth_; }
    // Several records of one type are allowed.
    void AddExthText(uint32_t type, const core::String& text) { exth_.Set(type, text, true); }
    void AddExthBytes(uint32_t type, uint32_t value);

    uint32_t Compression() const { return compression_; }
    int32_t CodePage() const { return codePage_; }
    uint32_t TextLength() const { return textLength_; }
    uint32_t TextRecordSize() const { return textRecordSize_; }
    // Exactly the entries that every text record carries.
    uint32_t ExtraDataFlags() const { return trailing_.Flags(); }
    uint32_t HeaderFlags() const { return headerFlags_; }
    ParseBackParser* RestartSource() const { return trailing_.RestartSource(); }
    // Uncompressed sizes of the Huffman-compressed text records.
    std::vector<uint32_t>& HuffmanRecordSizes() { return huffmanRecordSizes_; }
    // Decided by WriteBook; 0 before.
    uint32_t FormatVersion() const { return formatVersion_; }
    uint32_t DocumentId() const { return documentId_; }

    // --- the temporary stores ---
    // Null once the store was closed (or discarded).
    RecordStore* Store(TempStoreKind kind) { return stores_[kind].get(); }
    const core::String& StorePath(TempStoreKind kind) const { return storePaths_[kind]; }
    // Writes the store to its file and deletes the store object; a store that
    // cannot be written fails with the full clean-up (FailSave).
    bool CloseStore(TempStoreKind kind);
    // Deletes the store object without writing it.
    void DiscardStore(TempStoreKind kind);
    bool CloseIndexStore() { return CloseStore(kIndexStore); }

    // --- images and media ---
    // The image library in use; the writer does not own it. By default the
    // writer's own BookImageServices.
    void SetImageServices(ImageServices* services) { images_ = services ? services : &ownImages_; }
    // Tells the image services which image calls AddResourceRecord will make
    // for these items, in this order, so that they can be prepared ahead.
    void PlanResourceRecords(const std::vector<MediaItem*>& items, int32_t imageSetting);
    // Adds the item's record to the media store. Every item occupies its
    // record number: a file that cannot be stored leaves a placeholder and
    // a warning.
    void AddResourceRecord(MediaItem& item, int32_t imageSetting);
    bool AddImageRecord(MediaItem& item, int32_t imageSetting, int32_t& kind);
    void AddInvalidImageRecord(const MediaItem& item);
    // Writes the media store (FailSave's error and clean-up when it cannot be).
    bool SaveMediaStore() { return CloseStore(kMediaStore); }

    // --- the PAGE and SRCS records ---
    bool AddPageMapRecord(PageMapBodySource* pageMap, bool present);
    void AddSourcesRecord(SourcesRecordSource* context);

    // --- text records ---
    // The writer's forward passes over the text (coverage, compression,
    // checks, trailing entries) tell `release` which bytes lie behind them,
    // in steps of kTextReleaseStep; an empty function is never called.
    void SetTextRelease(TextRelease release) { textRelease_ = std::move(release); }
    // Computes the Unicode coverage (EXTH 300), chooses the record size and
    // compresses the text into the text store, which is then closed. With
    // the Huffman dictionary, a text the dictionary cannot take (or whose
    // records fail to decode back) is compressed with PalmDOC instead.
    void BuildTextRecords(const uint8_t* text, uint32_t length);
    // Compresses one record (PalmDOC for compression 2) and appends it to
    // the text store; error 223 when memory runs out.
    bool AddTextRecord(uint32_t length, const uint8_t* bytes);
    // True when the text must be compressed with PalmDOC instead.
    bool CompressWithHuffdic(uint32_t size, const uint8_t* text, uint32_t length);

    // --- assembling and saving ---
    bool WriteBook(const uint8_t* text, uint32_t length);
    bool SaveOutput();
    // Deletes every temporary store and its file.
    void DeleteTempFiles();

    // Huffman dictionary text: decodes every text record again and compares
    // it with the source; `sizes` receives each record's decoded size.
    bool VerifyHuffdicRecords(RecordStore& output, uint32_t firstHuffRecord, uint32_t huffRecordCount,
                              uint32_t textRecordCount, std::vector<uint32_t>& sizes, const uint8_t* text,
                              uint32_t length);
    // The same check on the temporary stores, right after compression.
    bool VerifyHuffdicStores(const uint8_t* text, uint32_t length, std::vector<uint32_t>& sizes);
    // Appends the DATP records for the decoded sizes; answers their number.
    uint32_t AddDatpRecords(RecordStore& output, const std::vector<uint32_t>& sizes, uint32_t textRecordCount);

private:
    // Cuts the text into records of `size` bytes, compresses them side by
    // side (PalmDOC for compression 2) and appends them to the text store
    // in order, as AddTextRecord would one after another.
    void BuildPlainRecords(const uint8_t* text, uint32_t length, uint32_t size, RecordMessages& messages);
    // Appends one record of `n` finished bytes to the text store; error 223
    // when it cannot (AppendTextRecord reports nothing).
    bool StoreTextRecord(const uint8_t* bytes, uint32_t n);
    bool AppendTextRecord(const uint8_t* bytes, uint32_t n);
    // The coverage scan of the text (handing the pages behind it to
    // `release`, when given), and its record and warning put in place once
    // it has ended.
    void ScanCoverage(const uint8_t* text, uint32_t length, const TextRelease* release);
    void PublishCoverage();
    // Builds the trailing entries of the text record [start, end) into
    // `buffer`; false when they do not fit.
    bool BuildTrailingEntries(const uint8_t* text, uint32_t length, uint32_t start, uint32_t end, uint8_t* buffer,
                              uint32_t space, uint32_t& written);

    // Appends a copy of the record (and suffix bytes, and zero padding to a
    // multiple of 4 when asked) to the output; error 223 when it cannot.
    bool CopyRecord(const uint8_t* bytes, uint32_t size, const uint8_t* suffix, uint32_t suffixSize, bool pad,
                    uint32_t* written = nullptr);
    // Copies every record of a finished store file; error 184 when the file
    // cannot be opened.
    bool CopyStoreFile(const core::String& path, bool pad, uint32_t& first, uint32_t& count,
                       uint64_t* bytes = nullptr);
    bool CopyFirstRecord(const core::String& path, bool& copied);
    bool AppendPaddingRecord(uint32_t size);
    bool AppendMediaRecord(const uint8_t* header, uint32_t headerSize, const uint8_t* bytes, uint32_t size);
    void DecideFormatVersion();
    bool WriteRecordZero();
    void SetOutputName();
    void ReportStatistics();
    uint64_t SumRecordSizes(uint32_t first, uint32_t count) const;
    // A store that could not be saved: error 245 for a book over the size
    // limit, 223 when memory ran out, 183 with the file and the system's
    // reason when it could not be written (a full disk is no book too
    // large). Everything this writer made is removed.
    void FailSave(const RecordStore& store, const core::String& path);
    void DeleteOutput();
    void ReportPath(int32_t code, const core::String& path, bool warning);

    core::ReportStatus status_;
    bool usable_ = true;
    core::String outputPath_;
    std::unique_ptr<RecordStore> output_;
    std::unique_ptr<RecordStore> stores_[kTempStoreCount];
    core::String storePaths_[kTempStoreCount];
    uint32_t textRecordSize_ = 4096;
    std::vector<uint32_t> huffmanRecordSizes_;
    uint32_t textLength_ = 0;
    uint32_t indexRecords_[kIndexFieldCount];
    int32_t codePage_ = -1;
    uint32_t bookType_ = 2;
    uint16_t language_ = 9;
    uint32_t encryption_ = 0;
    uint32_t compression_ = kCompressionNone;
    uint32_t headerFlags_ = 0;
    uint16_t dictionaryInput_ = 0;
    uint16_t dictionaryOutput_ = 0;
    TrailingEntries trailing_;
    UnicodeCoverage coverage_;
    TextRelease textRelease_;
    ExthRecordList exth_;
    bool firstLayout_ = false;
    bool unicodeIndex_ = false;
    core::String title_;
    core::String databaseName_;
    int32_t cover_ = -1;
    int32_t thumbnail_ = -1;
    uint8_t coverFlag_ = 0;
    SectionRecordRefs sections_;
    std::vector<core::String> childBooks_;
    BookImageServices ownImages_;
    ImageServices* images_ = &ownImages_;

    // Filled while WriteBook runs; record 0 and the statistics read them.
    uint32_t formatVersion_ = 0;
    uint32_t documentId_ = 0;
    uint32_t textRecordCount_ = 0;
    uint64_t textBytes_ = 0;      // text records without their trailing entries
    uint64_t trailingBytes_ = 0;
    uint32_t firstAfterText_ = 0;
    uint32_t indexFirst_ = 0, indexCount_ = 0;
    uint32_t huffFirst_ = 0, huffCount_ = 0, cdicCount_ = 0;
    uint32_t datpFirst_ = 0, datpCount_ = 0;
    uint32_t firstImage_ = 0;
    uint32_t sectionFirst_ = 0, sectionCount_ = 0;
    uint32_t groupFirst_ = kNoRecord, groupCount_ = 0;
};

}  // namespace bookdb
