// BookWriter's text records: the coverage record, the cut into records, their
// compression into the text store, the check of Huffman-dictionary records and
// the DATP records, and the trailing entries of each record.

#include "bookdb/TextRecords.h"

#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/BookWriter.h"
#include "bookdb/DatpRecords.h"
#include "bookdb/HuffdicDecode.h"
#include "bookdb/HuffdicDriver.h"
#include "bookdb/PalmDoc.h"
#include "core/Allocation.h"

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

// Text records [firstText, firstText + count) of `textStore`, decoded and
// compared with the text. `sizes` receives each record's decoded size.
// Reports error 259 once on the first mismatch when `report` is set.
bool DecodeAndCompare(HuffdicDecoder& decoder, RecordStore& textStore, uint32_t firstText, uint32_t count,
                      uint32_t flags, uint32_t recordSize, const uint8_t* text, uint32_t length,
                      std::vector<uint32_t>& sizes, core::ReportStatus& status, bool report, TextPass& pass) {
    std::vector<uint8_t> buffer(recordSize);
    bool same = true;
    uint32_t at = 0;
    sizes.clear();
    for (uint32_t i = 0; i < count; ++i) {
        RecordHandle record = textStore.GetRecord(uint16_t(firstText + i), false);
        bool intact = record != nullptr;
        uint32_t decoded = 0;
        if (intact) {
            const uint32_t body = record->Size() - TrailingEntriesSize(record->Data(), record->Size(), flags);
            decoder.BeginRecord(buffer.data(), recordSize);
            HuffdicBitState bits;
            HuffdicDecode(decoder, bits, record->Data(), body, true);
            decoded = decoder.OutputLength();
            intact = decoder.RecordIntact();
        }
        sizes.push_back(decoded);
        const bool matches = intact && uint64_t(at) + decoded <= length &&
                             std::equal(buffer.begin(), buffer.begin() + decoded, text + at);
        if (!matches && same) {
            same = false;
            if (report) core::ReportError(kErrorInconsistent, status);
        }
        at += decoded;
        pass.Passed(std::min(at, length));
    }
    pass.Finish(length);
    return same;
}

}  // namespace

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
    RecordStore* store = stores_[kTextStore].get();
    auto* buffer = static_cast<uint8_t*>(core::AllocateBytes(2 * size_t(length) + 1));
    if (buffer == nullptr || store == nullptr) {
        core::FreeBytes(buffer);
        ReportError(kErrorNoMemory, status_);
        return false;
    }
    uint32_t n = length;
    if (compression_ == kCompressionPalmDoc) {
        n = PalmDocCompress(buffer, length, bytes);
    } else {
        std::copy(bytes, bytes + length, buffer);
    }
    RecordHandle record = store->InsertRecord(kAppendRecord, n);
    const bool stored = record != nullptr && record->Write(0, buffer, n);
    core::FreeBytes(buffer);
    if (!stored) {
        // A missing record would shift every later text offset.
        ReportError(kErrorNoMemory, status_);
        return false;
    }
    return true;
}

bool BookWriter::CompressWithHuffdic(uint32_t size, const uint8_t* text, uint32_t length) {
    HuffdicCompressor compressor;
    HuffdicTargets targets;
    targets.dictionary = stores_[kDictionaryStore].get();
    targets.huff = stores_[kHuffmanStore].get();
    targets.text = stores_[kTextStore].get();
    targets.recordSizes = &huffmanRecordSizes_;
    return RunHuffdicCompression(compressor, text, length, size, targets, status_);
}

void BookWriter::BuildTextRecords(const uint8_t* text, uint32_t length) {
    for (;;) {
        coverage_.Reset();
        {
            TextPass pass(&textRelease_);
            coverage_.Compute(codePage_, text, length, &pass);
            pass.Finish(length);
        }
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

        uint32_t size = 0;
        if (ChooseTextRecordSize(length, compression_, size)) {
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

        const uint32_t count = length / size;
        const uint32_t step = count / 50 + 1;
        ReportInfo(kInfoRecordCount, status_, int32_t(count + 1));
        bool stored = true;
        TextPass pass(&textRelease_);
        for (uint32_t i = 0; i < count && stored; ++i) {
            if (i % step == 0) ReportInfo(kInfoRecord, status_, int32_t(i));
            stored = AddTextRecord(size, text + uint64_t(i) * size);
            pass.Passed((i + 1) * size);
        }
        if (stored && uint64_t(count) * size < length && status_.lastError != kErrorCancelled) {
            if (count % step == 0) ReportInfo(kInfoRecord, status_, int32_t(count));
            AddTextRecord(length - count * size, text + uint64_t(count) * size);
        }
        pass.Finish(length);
        CloseStore(kTextStore);
        return;
    }
}

bool BookWriter::VerifyHuffdicStores(const uint8_t* text, uint32_t length, std::vector<uint32_t>& sizes) {
    RecordStore* huff = stores_[kHuffmanStore].get();
    RecordStore* dictionary = stores_[kDictionaryStore].get();
    RecordStore* texts = stores_[kTextStore].get();
    if (huff == nullptr || dictionary == nullptr || texts == nullptr) return false;
    HuffdicDecoder decoder;
    std::vector<RecordHandle> held;
    held.push_back(huff->GetRecord(0, false));
    if (!held.back() || !decoder.SetTables(held.back()->Data(), held.back()->Size())) return false;
    for (uint32_t i = 0; i < dictionary->GetRecordCount(); ++i) {
        held.push_back(dictionary->GetRecord(uint16_t(i), false));
        if (!held.back() || !decoder.AddDictionary(held.back()->Data(), held.back()->Size())) return false;
    }
    TextPass pass(&textRelease_);
    return DecodeAndCompare(decoder, *texts, 0, texts->GetRecordCount(), 0, textRecordSize_, text, length, sizes,
                            status_, false, pass);
}

bool BookWriter::VerifyHuffdicRecords(RecordStore& output, uint32_t firstHuffRecord, uint32_t huffRecordCount,
                                      uint32_t textRecordCount, std::vector<uint32_t>& sizes, const uint8_t* text,
                                      uint32_t length) {
    HuffdicDecoder decoder;
    std::vector<RecordHandle> held;
    bool loaded = huffRecordCount > 0;
    for (uint32_t i = 0; i < huffRecordCount && loaded; ++i) {
        held.push_back(output.GetRecord(uint16_t(firstHuffRecord + i), false));
        const StoreRecord* r = held.back().get();
        loaded = r != nullptr &&
                 (i == 0 ? decoder.SetTables(r->Data(), r->Size()) : decoder.AddDictionary(r->Data(), r->Size()));
    }
    if (!loaded) {
        sizes.assign(textRecordCount, 0);
        ReportError(kErrorInconsistent, status_);
        return false;
    }
    TextPass pass(&textRelease_);
    const bool same = DecodeAndCompare(decoder, output, 1, textRecordCount, ExtraDataFlags(), textRecordSize_, text,
                                       length, sizes, status_, true, pass);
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
