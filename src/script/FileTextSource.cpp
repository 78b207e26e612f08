// The file-backed text source.

#include "script/FileTextSource.h"

#include <new>

#include "core/Encoding.h"

namespace script {

namespace {

// The read sizes follow from this number: 8192 bytes for UTF-16, 4099 for the indexed code pages
// and 4096 for the rest.
constexpr uint32_t kPageUnits = 4096;

bool IsDoubleByte(int32_t codePage) { return codePage == 932 || codePage == 936 || codePage == 950; }

bool IsUtf16(int32_t codePage) { return codePage == core::kCodePageUtf16 || codePage == kCodePageUtf16BigEndian; }

}  // namespace

TextDecoder::~TextDecoder() = default;

bool TextDecoder::Indexed() const { return codePage_ == core::kCodePageUtf8 || IsDoubleByte(codePage_); }

// The three extra bytes let a character that starts on the last byte of a page be read whole: a
// four-byte UTF-8 sequence starting at byte 4095 ends at byte 4098, so 4099 bytes hold it.
uint32_t TextDecoder::ReadSize() const {
    return IsUtf16(codePage_) ? 2 * kPageUnits : Indexed() ? kPageUnits + 3 : kPageUnits;
}

uint32_t TextDecoder::MarkLength(const uint8_t* bytes, uint32_t n) const {
    if (codePage_ == core::kCodePageUtf8 && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return 3;
    if (codePage_ == core::kCodePageUtf16 && n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return 2;
    if (codePage_ == kCodePageUtf16BigEndian && n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return 2;
    return 0;
}

uint32_t TextDecoder::PageLength(const uint8_t* bytes, uint32_t n) const {
    if (IsUtf16(codePage_)) return n & ~1u;  // an odd last byte is dropped
    if (codePage_ == core::kCodePageUtf8) {
        if (n <= kPageUnits) return n;
        // Continuation bytes at the boundary belong to the character before it. When a three-byte
        // character starts at 4095, bytes 4096 and 4097 are taken in and the page ends at 4098.
        uint32_t length = kPageUnits;
        while (length < n && bytes[length] >= 0x80 && bytes[length] <= 0xBF) ++length;
        return length;
    }
    if (IsDoubleByte(codePage_)) {
        core::LeadByteTable table;
        table.Init(codePage_);
        // A trail byte can have the value of a lead byte, so the boundary is found by stepping
        // over whole characters from the page's start. A lead byte at 4095 moves i to 4097.
        uint32_t i = 0;
        while (i < n && i < kPageUnits) i += 1 + uint32_t(table.TrailCount(bytes[i]));
        return i < n ? i : n;  // a lead byte at the file's end stands alone
    }
    return n;
}

bool TextDecoder::Decode(const uint8_t* bytes, uint32_t n, core::WideString& text,
                         std::unique_ptr<core::CharIndex>& index) {
    text.Release();
    index.reset();
    if (n == 0) return true;
    uint32_t units = 0;
    if (IsUtf16(codePage_)) {
        units = n / 2;
        char16_t* out = text.GetBuffer(units);
        if (!out) return false;
        for (uint32_t k = 0; k < units; ++k) {
            const uint8_t a = bytes[2 * k], b = bytes[2 * k + 1];
            // The bytes 41 00 in little-endian order and 00 41 in big-endian order both give
            // 0x0041.
            out[k] = codePage_ == core::kCodePageUtf16 ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
        }
    } else if (codePage_ == core::kCodePageUtf8) {
        auto built = std::unique_ptr<core::CharIndex>(new (std::nothrow) core::CharIndex);
        // A UTF-8 sequence never gives more UTF-16 units than it has bytes, so n units are enough.
        // The converter counts its capacity in bytes, hence 2 * n.
        char16_t* out = text.GetBuffer(n);
        if (!built || !out) return false;
        const int32_t written = core::ConvertUtf8ToCodePage(int32_t(2 * n), reinterpret_cast<const char*>(bytes),
                                                            int32_t(n), core::kCodePageUtf16,
                                                            reinterpret_cast<char*>(out), built.get());
        if (written <= 0) return false;
        units = uint32_t(written) / 2;
        // The index is kept only when its characters match the units one to one. Without it the
        // page still decodes, but ConvertOffset answers -1 for offsets inside it.
        if (built->CharCount() == units && built->Skipped() == 0) index = std::move(built);
    } else {
        int32_t capacity = int32_t(2 * n);
        char16_t* out = text.GetBuffer(n);
        if (!out) return false;
        // A nonzero result is a failure. The capacity goes in as the buffer's size in bytes and
        // comes back as the bytes written, so it is halved below.
        if (core::MultiByteToWide(int32_t(n), reinterpret_cast<const char*>(bytes), codePage_, out, capacity))
            return false;
        units = uint32_t(capacity) / 2;
        if (IsDoubleByte(codePage_)) {
            // The index walks the bytes with the code page's lead-byte table.
            core::LeadByteTable table;
            table.Init(codePage_);
            auto built = std::unique_ptr<core::CharIndex>(new (std::nothrow) core::CharIndex);
            bool ok = built && built->Reset(n, 0);
            for (uint32_t i = 0; ok && i < n;) {
                uint32_t length = 1 + uint32_t(table.TrailCount(bytes[i]));
                // A lead byte with no trail byte left counts as one character, as in PageLength.
                if (length > n - i) length = n - i;
                ok = built->AddChar(length);
                i += length;
            }
            if (ok) {
                built->Finish();
                if (built->CharCount() == units) index = std::move(built);
            }
        }
    }
    // The buffer was sized for the worst case; this cuts it to the units written.
    core::WideString::Substring(text, text, 0, units);
    return true;
}

FileTextSource::~FileTextSource() { file_.Close(); }

// The state of the previous file is dropped first, and closing that file deletes it if it was
// owned. No page is decoded here: pages become known on demand through LoadPage.
bool FileTextSource::Open(const char16_t* path, int32_t codePage, bool owned) {
    file_.Close();
    pages_.clear();
    decoder_.reset();
    markLength_ = 0;
    complete_ = false;
    if (codePage <= 0 || codePage == core::kCodePageRaw) return false;
    decoder_.reset(new (std::nothrow) TextDecoder(codePage));
    if (!decoder_) return false;
    if (!file_.Open(path, core::kFlagsReadInput | (owned ? core::kFlagDeleteOnClose : 0))) return false;
    fileSize_ = file_.GetSize();
    uint8_t mark[3] = {};
    const uint32_t n = fileSize_ < 3 ? fileSize_ : 3;
    if (n > 0 && file_.Seek(0, core::kFileBegin) == 0 && file_.Read(mark, n) == n)
        markLength_ = decoder_->MarkLength(mark, n);
    // An empty file, or one holding just a mark, has no pages, so Length answers 0 without a read.
    if (fileSize_ <= markLength_) complete_ = true;
    return true;
}

// Pages become known strictly in order, because a page starts where the one before it ends; a p
// beyond the next unknown page is refused. A known page is decoded again from its stored start.
bool FileTextSource::LoadPage(uint32_t p) {
    if (!decoder_ || p > pages_.size() || (p == pages_.size() && complete_)) return false;
    const bool known = p < pages_.size();
    const uint32_t start = known ? pages_[p].byteStart : (p == 0 ? markLength_ : pages_[p - 1].byteEnd);
    if (start >= fileSize_) {
        complete_ = true;
        return false;
    }
    uint32_t want = decoder_->ReadSize();
    if (want > fileSize_ - start) want = fileSize_ - start;
    std::vector<uint8_t> bytes(want);
    if (file_.Seek(int32_t(start), core::kFileBegin) != start || file_.Read(bytes.data(), want) != want) return false;
    const uint32_t length = decoder_->PageLength(bytes.data(), want);
    // This happens when one odd byte is left of a UTF-16 file: the text ends before it.
    if (length == 0) {
        complete_ = true;
        return false;
    }

    Page page;
    page.byteStart = start;
    page.byteEnd = start + length;
    page.unitStart = p == 0 ? 0 : pages_[p - 1].unitStart + int32_t(pages_[p - 1].unitCount);
    if (!decoder_->Decode(bytes.data(), length, page.units, page.index)) return false;
    const uint32_t units = page.units.Length();
    // Unit positions are int32_t, so a page that would carry the text past INT32_MAX is refused.
    if (int64_t(page.unitStart) + units > INT32_MAX) return false;
    page.unitCount = units;
    page.loaded = true;
    if (known) {
        // Later pages took their unitStart from this count, so a page that decodes to another
        // length, as after a change of the file, must not replace the old one.
        if (pages_[p].unitCount != units) return false;
        pages_[p].units = page.units;
        pages_[p].loaded = true;
        if (!pages_[p].index) pages_[p].index = std::move(page.index);
    } else {
        pages_.push_back(std::move(page));
        if (pages_.back().byteEnd >= fileSize_) complete_ = true;
    }
    return true;
}

// Walks from page 0, decoding unknown pages as it meets them. Units that nobody references are
// freed on the way, so a search deep into a large file holds few decoded pages at a time.
int32_t FileTextSource::FindPage(int32_t position) {
    if (position < 0) return -1;
    for (uint32_t p = 0;; ++p) {
        if (p == pages_.size() && !LoadPage(p)) return -1;
        // The reference is taken after LoadPage, since adding a page can move the vector's
        // elements.
        Page& page = pages_[p];
        if (int64_t(position) < int64_t(page.unitStart) + page.unitCount) return int32_t(p);
        if (page.loaded && page.references == 0) {  // passed on the way: not kept
            page.units.Release();
            page.loaded = false;
        }
    }
}

bool FileTextSource::GetSegment(int32_t position, TextSegment& segment, int32_t, bool noLoad) {
    const int32_t p = FindPage(position);
    if (p < 0) return false;
    Page& page = pages_[uint32_t(p)];
    // A known page whose units were freed is decoded again here. That adds no element to pages_,
    // so the reference above stays valid.
    if (!page.loaded && (noLoad || !LoadPage(uint32_t(p)))) return false;
    // The count keeps the units alive until a matching ReleaseSegment.
    ++page.references;
    segment.start = page.unitStart;
    segment.units = page.units.Data();
    segment.length = page.unitCount;
    segment.id = uint32_t(p);
    segment.text = &page.units;
    return true;
}

uint32_t FileTextSource::ReleaseSegment(uint32_t id) {
    // Unknown ids and pages without references are ignored, so the count cannot fall below zero.
    if (id < pages_.size() && pages_[id].references > 0 && --pages_[id].references == 0) {
        pages_[id].units.Release();
        pages_[id].loaded = false;
    }
    return id;
}

int32_t FileTextSource::Length() {
    while (!complete_) {
        const uint32_t p = uint32_t(pages_.size());
        if (!LoadPage(p)) break;
        Page& page = pages_[p];
        if (page.references == 0) {  // measured, not kept
            page.units.Release();
            page.loaded = false;
        }
    }
    // LoadPage also answers false on reaching the end of the text, but sets complete_ then; if it
    // is still false, a page failed and the total is unknown.
    if (!complete_) return -1;
    if (pages_.empty()) return 0;
    return pages_.back().unitStart + int32_t(pages_.back().unitCount);
}

int64_t FileTextSource::ConvertOffset(int64_t offset, bool toBytes) {
    if (!IsIndexed()) return offset;
    if (offset < 0) return -1;
    if (toBytes) {
        if (offset > INT32_MAX) return -1;
        int32_t p = FindPage(int32_t(offset));
        if (p < 0) {  // the end of the text maps to the end of the file
            if (Length() == offset) return fileSize_;
            return -1;
        }
        const Page& page = pages_[uint32_t(p)];
        if (!page.index) return -1;
        // The index counts from the page's own start, so the page's bounds are added. For a file
        // with a three-byte mark, unit 0 gives byte 3.
        return int64_t(page.byteStart) + page.index->ToBytes(uint32_t(offset - page.unitStart));
    }
    if (offset <= int64_t(markLength_)) return 0;  // the byte-order mark maps to unit 0
    if (offset <= int64_t(markLength_)) return 0;  // the byte-order mark maps to unit 0
    for (uint32_t p = 0;; ++p) {
        // At or past the end of the file the answer is the text's length, provided that all pages
        // could be decoded.
        if (p == pages_.size() && !LoadPage(p)) return offset >= fileSize_ && complete_ ? Length() : -1;
        const Page& page = pages_[p];
        if (offset < int64_t(page.byteEnd)) {
            if (!page.index) return -1;
            // For a page starting at byte 4098 and unit 4090, byte 4100 looks up 2 in the index
            // and adds the result to 4090.
            return page.unitStart + int64_t(page.index->ToChars(uint32_t(offset - page.byteStart)));
        }
    }
}

}  // namespace script
