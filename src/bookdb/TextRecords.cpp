// BookWriter's text records: the coverage record, the cut into records, their
// compression into the text store, the check of Huffman-dictionary records and
// the DATP records, and the trailing entries of each record.

#include "bookdb/TextRecords.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/BookWriter.h"
#include "bookdb/DatpRecords.h"
#include "bookdb/HuffdicDecode.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/PalmDoc.h"
#include "core/Allocation.h"
#include "core/WorkerPool.h"

namespace bookdb {
namespace {

struct SizeStep {
    uint32_t size;
    uint32_t plainBelow;
    uint32_t huffdicBelow;
};
constexpr SizeStep kSizeSteps[] = {
    {4096, 0x0F000000, 0x0D200000},
    {8192, 0x1E000000, 0x1B800000},
    {16384, 0x3C000000, 0x38400000},
    {32768, 0x76C00000, 0x70800000},
};
constexpr uint32_t kLargestRecord = 61440;

// Infos and errors of the text build.
constexpr int32_t kErrorCancelled = 1;
constexpr int32_t kErrorNoMemory = 223;
constexpr int32_t kErrorTooMuchText = 225;
constexpr int32_t kErrorInconsistent = 259;
constexpr int32_t kInfoRecordCount = 13;
constexpr int32_t kInfoRecord = 14;
constexpr int32_t kInfoVerified = 65;
constexpr int32_t kInfoNotSmaller = 68;

// Every record of the book also takes an entry of the record list.
constexpr uint64_t kRecordEntryBytes = 8;

// The bytes the PalmDOC text records of `text` take in the book, with their
// entries in the record list; UINT64_MAX when the buffer cannot be had.
uint64_t PalmDocBookBytes(const uint8_t* text, uint32_t length, uint32_t size) {
    auto* buffer = static_cast<uint8_t*>(core::AllocateBytes(2 * size_t(size) + 1));
    if (buffer == nullptr) return UINT64_MAX;
    uint64_t total = 0;
    for (uint64_t at = 0; at < length; at += size) {
        const uint32_t n = uint32_t(std::min<uint64_t>(size, length - at));
        total += PalmDocCompress(buffer, n, text + at) + kRecordEntryBytes;
    }
    core::FreeBytes(buffer);
    return total;
}

// The bytes the records of a store take in the book, with their entries.
uint64_t StoreBookBytes(const RecordStore* store) {
    uint64_t total = 0;
    for (uint32_t i = 0; store != nullptr && i < store->GetRecordCount(); ++i) {
        uint32_t size = 0;
        store->GetRecordSize(uint16_t(i), size);
        total += size + kRecordEntryBytes;
    }
    return total;
}

// A record's bytes as stored: PalmDOC-compressed for compression 2, else a
// copy. `out` holds 2 x length bytes.
uint32_t PackRecord(uint32_t compression, const uint8_t* bytes, uint32_t length, uint8_t* out) {
    if (compression == kCompressionPalmDoc) return PalmDocCompress(out, length, bytes);
    std::copy(bytes, bytes + length, out);
    return length;
}

struct FreeBytesDeleter {
    void operator()(uint8_t* p) const { core::FreeBytes(p); }
};
using BytesHandle = std::unique_ptr<uint8_t, FreeBytesDeleter>;

// Decodes a text record, less its trailing entries, into `buffer`: answers
// the decoded length; `intact` is false when the record could not be decoded.
uint32_t DecodeRecord(HuffdicDecoder& decoder, const StoreRecord& record, uint32_t flags,
                      std::vector<uint8_t>& buffer, bool& intact) {
    const uint32_t body = record.Size() - TrailingEntriesSize(record.Data(), record.Size(), flags);
    decoder.BeginRecord(buffer.data(), uint32_t(buffer.size()));
    HuffdicBitState bits;
    HuffdicDecode(decoder, bits, record.Data(), body, true);
    intact = decoder.RecordIntact();
    return decoder.OutputLength();
}

// Loads the HUFF record and then the CDIC records of `tables`. The check
// holds the dictionary to the nesting the compressor keeps.
bool LoadDecoder(HuffdicDecoder& decoder, const std::vector<RecordHandle>& tables) {
    decoder.SetMaxNesting(kHuffdicWrittenNesting);
    for (size_t i = 0; i < tables.size(); ++i) {
        const StoreRecord* r = tables[i].get();
        if (r == nullptr ||
            !(i == 0 ? decoder.SetTables(r->Data(), r->Size()) : decoder.AddDictionary(r->Data(), r->Size())))
            return false;
    }
    return !tables.empty();
}

// What a check of Huffman-dictionary text records reads.
struct RecordCheck {
    const std::vector<RecordHandle>& tables;  // the HUFF record, then the CDIC records
    RecordStore& store;                       // holds the text records
    uint32_t first = 0, count = 0;            // the text records: [first, first + count)
    uint32_t flags = 0;                       // the extra-data flags of their trailing entries
    uint32_t recordSize = 0;
    const std::vector<uint32_t>& shares;      // the text bytes of each, as the compressor cut them
    const uint8_t* text = nullptr;            // which the records must make up whole
    uint32_t length = 0;
};

// Each record decoded in turn and compared with the text at the offset the
// records before it reached. `sizes` receives each record's decoded size.
// Reports error 259 once on the first mismatch when `report` is set.
bool DecodeAndCompare(const RecordCheck& c, HuffdicDecoder& decoder, std::vector<uint32_t>& sizes,
                      core::ReportStatus& status, bool report, TextPass& pass) {
    std::vector<uint8_t> buffer(c.recordSize);
    bool same = true;
    auto mismatch = [&] {
        if (same && report) core::ReportError(kErrorInconsistent, status);
        same = false;
    };
    uint32_t at = 0;
    sizes.clear();
    for (uint32_t i = 0; i < c.count; ++i) {
        RecordHandle record = c.store.GetRecord(uint16_t(c.first + i), false);
        bool intact = false;
        const uint32_t decoded = record ? DecodeRecord(decoder, *record, c.flags, buffer, intact) : 0;
        sizes.push_back(decoded);
        const bool matches = intact && uint64_t(at) + decoded <= c.length &&
                             std::equal(buffer.begin(), buffer.begin() + decoded, c.text + at);
        if (!matches) mismatch();
        // Decoded bytes past the text's end are not counted: the offset
        // stays within the text.
        at += std::min(decoded, c.length - at);
        pass.Passed(at);
    }
    // Records that stop short of the text's end have lost the rest.
    if (at != c.length) mismatch();
    pass.Finish(c.length);
    return same;
}

// Records decoded side by side: this many at a time, so that the text is
// read (and handed over behind the check) in order.
constexpr uint32_t kWaveRecords = 256;

// The records decoded side by side on the processors, each compared at
// the offset the shares give it. True when every record decodes whole to
// exactly its share and the shares make up the text; false, reporting
// nothing, for anything else.
bool DecodeSideBySide(const RecordCheck& c, TextPass& pass) {
    if (c.shares.size() != c.count || c.count < 2 * kWaveRecords) return false;
    uint64_t total = 0;
    for (const uint32_t share : c.shares) total += share;
    if (total != c.length) return false;
    core::WorkerPool pool;
    const uint32_t parts = pool.Threads();
    if (parts < 2) return false;
    std::vector<std::unique_ptr<HuffdicDecoder>> decoders;
    std::vector<std::vector<uint8_t>> buffers;
    for (uint32_t p = 0; p < parts; ++p) {
        decoders.push_back(std::make_unique<HuffdicDecoder>());
        decoders.back()->Status().silent = true;
        if (!LoadDecoder(*decoders.back(), c.tables)) return false;
        buffers.emplace_back(c.recordSize);
    }
    std::vector<RecordHandle> records(kWaveRecords);
    std::vector<uint32_t> starts(kWaveRecords);
    uint32_t at = 0;
    for (uint32_t wave = 0; wave < c.count; wave += kWaveRecords) {
        const uint32_t n = std::min(kWaveRecords, c.count - wave);
        for (uint32_t i = 0; i < n; ++i) {
            records[i] = c.store.GetRecord(uint16_t(c.first + wave + i), false);
            if (!records[i]) return false;
            starts[i] = at;
            at += c.shares[wave + i];
        }
        std::atomic<bool> same{true};
        pool.Run(parts, [&](uint32_t p) {
            for (uint32_t i = n * p / parts; i < n * (p + 1) / parts && same.load(std::memory_order_relaxed); ++i) {
                const uint32_t share = c.shares[wave + i];
                bool intact = false;
                const uint32_t decoded = DecodeRecord(*decoders[p], *records[i], c.flags, buffers[p], intact);
                if (!intact || decoded != share ||
                    !std::equal(buffers[p].begin(), buffers[p].begin() + share, c.text + starts[i]))
                    same.store(false, std::memory_order_relaxed);
            }
        });
        if (!same.load()) return false;
        pass.Passed(at);
    }
    pass.Finish(c.length);
    return true;
}

// The check: side by side when it can, and record by record (which finds
// and reports the fault) when that does not pass. `decoder` holds the
// tables already; `sizes` receives each record's decoded size.
bool CheckRecords(const RecordCheck& c, HuffdicDecoder& decoder, std::vector<uint32_t>& sizes,
                  core::ReportStatus& status, bool report, const TextRelease* release) {
    {
        TextPass pass(release);
        if (DecodeSideBySide(c, pass)) {
            sizes = c.shares;
            return true;
        }
    }
    TextPass pass(release);
    return DecodeAndCompare(c, decoder, sizes, status, report, pass);
}

// A text of at least this many records is cut and packed while its
// coverage is scanned beside it; a smaller one is not worth a thread. The
// scan beside hands no pages over (the packing does, ahead of it), so the
// text it reads stays mapped until the next pass: only up to a size.
constexpr uint32_t kRecordsBesideCoverage = kWaveRecords;
constexpr uint32_t kLongestTextBesideCoverage = 64u << 20;

}  // namespace

// The record loop's infos and errors, reported at once or held back while
// the coverage scan, whose messages come first, runs beside the loop.
class RecordMessages {
public:
    RecordMessages(core::ReportStatus& status, bool hold) : status_(status), hold_(hold) {}

    void Info(int32_t code, int32_t number) { Put(false, code, number); }
    void Error(int32_t code) { Put(true, code, core::kNoArgument); }
    // Reports what was held, in order, and holds nothing more.
    void Release() {
        hold_ = false;
        for (const Message& m : held_) Put(m.error, m.code, m.number);
        held_.clear();
    }

private:
    struct Message {
        bool error;
        int32_t code;
        int32_t number;
    };
    void Put(bool error, int32_t code, int32_t number) {
        if (hold_) {
            held_.push_back({error, code, number});
        } else if (error) {
            core::ReportError(code, status_);
        } else {
            core::ReportInfo(code, status_, number);
        }
    }

    core::ReportStatus& status_;
    bool hold_;
    std::vector<Message> held_;
};

bool ChooseTextRecordSize(uint32_t length, uint32_t compression, uint32_t& size) {
    if (compression != kCompressionNone && compression != kCompressionPalmDoc && compression != kCompressionHuffdic) {
        return true;
    }
    if (length > kMaxTextLength) return true;
    for (const SizeStep& step : kSizeSteps) {
        if (length < (compression == kCompressionHuffdic ? step.huffdicBelow : step.plainBelow)) {
            size = step.size;
            return false;
        }
    }
    size = kLargestRecord;
    return false;
}

bool BookWriter::SetIndexPositions(const IndexSpan* spans, uint32_t count) {
    // The index phase leaves -1 (all bits set) on spans it could not place;
    // the record writer reads the same bits as "no index".
    std::vector<RecordSpan> recordSpans(count);
    for (uint32_t i = 0; i < count; ++i) {
        recordSpans[i] = RecordSpan{static_cast<uint32_t>(spans[i].start), static_cast<uint32_t>(spans[i].length),
                                    static_cast<uint32_t>(spans[i].index), static_cast<uint32_t>(spans[i].entry)};
    }
    return !trailing_.SetIndexSpans(recordSpans.data(), count);
}

bool BookWriter::SetBreakPositions(const uint32_t* offsets, const uint8_t* kinds, uint32_t count) {
    return !trailing_.SetBreakPositions(offsets, kinds, count);
}

bool BookWriter::BuildTrailingEntries(const uint8_t* text, uint32_t length, uint32_t start, uint32_t end,
                                      uint8_t* buffer, uint32_t space, uint32_t& written) {
    bool failed = false;
    written = trailing_.Build(text, length, start, end, buffer, space, failed);
    return !failed;
}

bool BookWriter::AddTextRecord(uint32_t length, const uint8_t* bytes) {
    auto* buffer = static_cast<uint8_t*>(core::AllocateBytes(2 * size_t(length) + 1));
    if (buffer == nullptr || stores_[kTextStore] == nullptr) {
        core::FreeBytes(buffer);
        ReportError(kErrorNoMemory, status_);
        return false;
    }
    const uint32_t n = PackRecord(compression_, bytes, length, buffer);
    const bool stored = StoreTextRecord(buffer, n);
    core::FreeBytes(buffer);
    return stored;
}

bool BookWriter::StoreTextRecord(const uint8_t* bytes, uint32_t n) {
    if (AppendTextRecord(bytes, n)) return true;
    // A missing record would shift every later text offset.
    ReportError(kErrorNoMemory, status_);
    return false;
}

bool BookWriter::AppendTextRecord(const uint8_t* bytes, uint32_t n) {
    RecordStore* store = stores_[kTextStore].get();
    RecordHandle record = store != nullptr ? store->InsertRecord(kAppendRecord, n) : nullptr;
    return record != nullptr && record->Write(0, bytes, n);
}

void BookWriter::BuildPlainRecords(const uint8_t* text, uint32_t length, uint32_t size, RecordMessages& messages) {
    const uint32_t count = length / size;
    const uint32_t step = count / 50 + 1;
    messages.Info(kInfoRecordCount, int32_t(count + 1));
    const bool rest = uint64_t(count) * size < length && status_.lastError != kErrorCancelled;
    const uint32_t records = count + (rest ? 1 : 0);
    core::WorkerPool pool;
    std::vector<BytesHandle> buffers(std::min(records, kWaveRecords));
    std::vector<uint32_t> packed(buffers.size());
    TextPass pass(&textRelease_);
    bool going = true;
    for (uint32_t wave = 0; wave < records && going; wave += kWaveRecords) {
        const uint32_t n = std::min(kWaveRecords, records - wave);
        // The buffers are taken in record order, as one record after another
        // would take them: a record without one ends the text there.
        uint32_t ready = 0;
        for (; ready < n; ++ready) {
            if (!buffers[ready]) buffers[ready].reset(static_cast<uint8_t*>(core::AllocateBytes(2 * size_t(size) + 1)));
            if (!buffers[ready]) break;
        }
        pool.Run(ready, [&](uint32_t i) {
            const uint64_t at = uint64_t(wave + i) * size;
            packed[i] = PackRecord(compression_, text + at, uint32_t(std::min<uint64_t>(size, length - at)),
                                   buffers[i].get());
        });
        for (uint32_t i = 0; i < n && going; ++i) {
            const uint32_t record = wave + i;
            if (record % step == 0) messages.Info(kInfoRecord, int32_t(record));
            going = i < ready && AppendTextRecord(buffers[i].get(), packed[i]);
            // A record without a buffer, or not stored, ends the text there.
            if (!going) messages.Error(kErrorNoMemory);
            if (going) pass.Passed(uint32_t(std::min<uint64_t>(uint64_t(record + 1) * size, length)));
        }
    }
    pass.Finish(length);
}

bool BookWriter::CompressWithHuffdic(uint32_t size, const uint8_t* text, uint32_t length) {
    // The Huffman records stand only when they take fewer bytes than the
    // PalmDOC records of the same text, measured on a thread beside the
    // compression (or after it, without one).
    uint64_t palmDoc = UINT64_MAX;
    std::thread beside;
    try {
        beside = std::thread([&palmDoc, text, length, size] { palmDoc = PalmDocBookBytes(text, length, size); });
    } catch (const std::system_error&) {
    }
    HuffdicCompressor compressor;
    HuffdicTargets targets;
    targets.dictionary = stores_[kDictionaryStore].get();
    targets.huff = stores_[kHuffmanStore].get();
    targets.text = stores_[kTextStore].get();
    targets.recordSizes = &huffmanRecordSizes_;
    const bool fallback = RunHuffdicCompression(compressor, text, length, size, targets, status_);
    if (beside.joinable()) {
        beside.join();
    } else if (!fallback) {
        palmDoc = PalmDocBookBytes(text, length, size);
    }
    if (fallback) return true;
    // The Huffman book also has its DATP records.
    const uint32_t textRecords = targets.text != nullptr ? targets.text->GetRecordCount() : 0;
    uint64_t huffdic = StoreBookBytes(targets.text) + StoreBookBytes(targets.dictionary) + StoreBookBytes(targets.huff);
    for (uint32_t r = 0; r < DatpRecordCount(textRecords); ++r)
        huffdic += DatpRecordSize(r, textRecords) + kRecordEntryBytes;
    if (palmDoc > huffdic) return false;
    ReportInfo(kInfoNotSmaller, status_);
    return true;
}

void BookWriter::BuildTextRecords(const uint8_t* text, uint32_t length) {
    for (;;) {
        coverage_.Reset();
        uint32_t size = 0;
        const bool refused = ChooseTextRecordSize(length, compression_, size);
        // Many plain or PalmDOC records are cut and packed while the
        // coverage is scanned on a thread beside them (the scan touches
        // nothing else of the writer); their messages follow the scan's.
        std::thread beside;
        if (!refused && compression_ != kCompressionHuffdic && length / size >= kRecordsBesideCoverage &&
            length <= kLongestTextBesideCoverage) {
            try {
                beside = std::thread([this, text, length] { ScanCoverage(text, length, nullptr); });
            } catch (const std::system_error&) {
            }
        }
        if (beside.joinable()) {
            textRecordSize_ = size;
            RecordMessages messages(status_, true);
            BuildPlainRecords(text, length, size, messages);
            beside.join();
            PublishCoverage();
            messages.Release();
            CloseStore(kTextStore);
            return;
        }
        ScanCoverage(text, length, &textRelease_);
        PublishCoverage();
        if (refused) {
            ReportError(kErrorTooMuchText, status_);
            coverage_.Reset();
            return;
        }
        textRecordSize_ = size;

        if (compression_ == kCompressionHuffdic) {
            bool fallback = CompressWithHuffdic(size, text, length);
            if (!fallback) {
                // Records that do not decode back to the text are never kept.
                std::vector<uint32_t> sizes;
                fallback = !VerifyHuffdicStores(text, length, sizes);
            }
            if (fallback && status_.lastError != kErrorCancelled) {
                for (TempStoreKind kind : {kTextStore, kDictionaryStore, kHuffmanStore}) {
                    RecordStore* store = stores_[kind].get();
                    while (store != nullptr && store->GetRecordCount() > 0) {
                        store->DeleteRecord(uint16_t(store->GetRecordCount() - 1));
                    }
                }
                huffmanRecordSizes_.clear();
                compression_ = kCompressionPalmDoc;
                continue;
            }
            CloseStore(kTextStore);
            CloseStore(kDictionaryStore);
            CloseStore(kHuffmanStore);
            return;
        }

        RecordMessages messages(status_, false);
        BuildPlainRecords(text, length, size, messages);
        CloseStore(kTextStore);
        return;
    }
}

void BookWriter::ScanCoverage(const uint8_t* text, uint32_t length, const TextRelease* release) {
    TextPass pass(release);
    coverage_.Compute(codePage_, text, length, &pass);
    pass.Finish(length);
}

void BookWriter::PublishCoverage() {
    const int32_t warning = coverage_.Status().lastWarning;
    if (warning != 0) {
        if (warning == core::kEndOfTextWarning) {
            status_.lastWarning = warning;
        } else {
            ReportWarning(warning, status_);
        }
    }
    uint32_t coverageSize = 0;
    const uint8_t* coverage = coverage_.Serialize(coverageSize);
    if (coverage != nullptr) exth_.SetBytes(300, coverage, coverageSize, false);
}

bool BookWriter::VerifyHuffdicStores(const uint8_t* text, uint32_t length, std::vector<uint32_t>& sizes) {
    RecordStore* huff = stores_[kHuffmanStore].get();
    RecordStore* dictionary = stores_[kDictionaryStore].get();
    RecordStore* texts = stores_[kTextStore].get();
    if (huff == nullptr || dictionary == nullptr || texts == nullptr) return false;
    std::vector<RecordHandle> held;
    held.push_back(huff->GetRecord(0, false));
    for (uint32_t i = 0; i < dictionary->GetRecordCount(); ++i)
        held.push_back(dictionary->GetRecord(uint16_t(i), false));
    HuffdicDecoder decoder;
    if (!LoadDecoder(decoder, held)) return false;
    const RecordCheck check{held, *texts, 0, texts->GetRecordCount(), 0, textRecordSize_, huffmanRecordSizes_,
                            text, length};
    return CheckRecords(check, decoder, sizes, status_, false, &textRelease_);
}

bool BookWriter::VerifyHuffdicRecords(RecordStore& output, uint32_t firstHuffRecord, uint32_t huffRecordCount,
                                      uint32_t textRecordCount, std::vector<uint32_t>& sizes, const uint8_t* text,
                                      uint32_t length) {
    std::vector<RecordHandle> held;
    for (uint32_t i = 0; i < huffRecordCount; ++i)
        held.push_back(output.GetRecord(uint16_t(firstHuffRecord + i), false));
    HuffdicDecoder decoder;
    if (!LoadDecoder(decoder, held)) {
        sizes.assign(textRecordCount, 0);
        ReportError(kErrorInconsistent, status_);
        return false;
    }
    const RecordCheck check{held, output, 1, textRecordCount, ExtraDataFlags(), textRecordSize_, huffmanRecordSizes_,
                            text, length};
    const bool same = CheckRecords(check, decoder, sizes, status_, true, &textRelease_);
    if (decoder.Status().lastError != 0) status_.lastError = decoder.Status().lastError;
    if (same) ReportInfo(kInfoVerified, status_);
    return same;
}

uint32_t BookWriter::AddDatpRecords(RecordStore& output, const std::vector<uint32_t>& sizes, uint32_t textRecordCount) {
    const uint32_t n = std::min<uint32_t>(textRecordCount, uint32_t(sizes.size()));
    const uint32_t k = DatpRecordCount(n);
    for (uint32_t r = 0; r < k; ++r) {
        const uint32_t size = DatpRecordSize(r, n);
        std::vector<uint8_t> bytes(size, 0);
        WriteDatpRecord(r, sizes.data(), n, bytes.data());
        RecordHandle record = output.InsertRecord(kAppendRecord, size);
        if (!record || !record->Write(0, bytes.data(), size)) {
            ReportError(kErrorNoMemory, status_);
            return r;
        }
    }
    return k;
}

}  // namespace bookdb
