// The file-backed text source.

#include "script/FileTextSource.h"

#include "core/Encoding.h"

namespace script {

namespace {

constexpr uint32_t kPageUnits = 4096;

bool IsDoubleByte(int32_t codePage) { return codePage == 932 || codePage == 936 || codePage == 950; }

}  // namespace

FileTextSource::~FileTextSource() { file_.Close(); }

bool FileTextSource::IsIndexed() const { return codePage_ == core::kCodePageUtf8 || IsDoubleByte(codePage_); }

bool FileTextSource::Open(const char16_t* path, int32_t codePage) {
    file_.Close();
    pages_.clear();
    complete_ = false;
    if (codePage <= 0 || codePage == core::kCodePageRaw) return false;
    if (!file_.Open(path, core::kFlagsReadInput)) return false;
    codePage_ = codePage;
    fileSize_ = file_.GetSize();
    if (fileSize_ == 0) complete_ = true;
    return true;
}

bool FileTextSource::LoadPage(uint32_t p) {
    if (p > pages_.size() || (p == pages_.size() && complete_)) return false;
    const bool known = p < pages_.size();
    const uint32_t start = known ? pages_[p].byteStart : (p == 0 ? 0 : pages_[p - 1].byteEnd);
    if (start >= fileSize_) {
        complete_ = true;
        return false;
    }
    const bool utf16 = codePage_ == core::kCodePageUtf16 || codePage_ == kCodePageUtf16BigEndian;
    // Bytes to read: enough for the page and a character cut at its end.
    uint32_t want = utf16 ? 2 * kPageUnits : IsIndexed() ? kPageUnits + 3 : kPageUnits;
    if (want > fileSize_ - start) want = fileSize_ - start;
    std::vector<uint8_t> bytes(want);
    if (file_.Seek(int32_t(start), core::kFileBegin) != start || file_.Read(bytes.data(), want) != want) return false;

    uint32_t length = want;
    if (utf16) {
        length &= ~1u;  // an odd last byte is dropped
    } else if (codePage_ == core::kCodePageUtf8) {
        if (want > kPageUnits) {
            length = kPageUnits;
            while (length < want && bytes[length] >= 0x80 && bytes[length] <= 0xBF) ++length;
        }
    } else if (IsDoubleByte(codePage_)) {
        core::LeadByteTable table;
        table.Init(codePage_);
        uint32_t i = 0;
        while (i < want && i < kPageUnits) i += 1 + uint32_t(table.TrailCount(bytes[i]));
        length = i < want ? i : want;  // a lead byte at the file's end stands alone
    }
    if (length == 0) {
        complete_ = true;
        return false;
    }

    Page page;
    page.byteStart = start;
    page.byteEnd = start + length;
    page.unitStart = p == 0 ? 0 : pages_[p - 1].unitStart + int32_t(pages_[p - 1].unitCount);
    char16_t* out = nullptr;
    uint32_t units = 0;
    if (utf16) {
        units = length / 2;
        out = page.units.GetBuffer(units);
        if (!out) return false;
        for (uint32_t k = 0; k < units; ++k) {
            const uint8_t a = bytes[2 * k], b = bytes[2 * k + 1];
            out[k] = codePage_ == core::kCodePageUtf16 ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
        }
    } else if (codePage_ == core::kCodePageUtf8) {
        auto index = std::make_unique<core::CharIndex>();
        out = page.units.GetBuffer(length);
        if (!out) return false;
        const int32_t written = core::ConvertUtf8ToCodePage(int32_t(2 * length), reinterpret_cast<const char*>(bytes.data()),
                                                            int32_t(length), core::kCodePageUtf16,
                                                            reinterpret_cast<char*>(out), index.get());
        if (written <= 0) return false;
        units = uint32_t(written) / 2;
        if (index->CharCount() == units && index->Skipped() == 0) page.index = std::move(index);
    } else {
        int32_t capacity = int32_t(2 * length);
        out = page.units.GetBuffer(length);
        if (!out) return false;
        if (core::MultiByteToWide(int32_t(length), reinterpret_cast<const char*>(bytes.data()), codePage_, out,
                                  capacity))
            return false;
        units = uint32_t(capacity) / 2;
        if (IsDoubleByte(codePage_)) {
            // The index walks the bytes with the code page's lead-byte table.
            core::LeadByteTable table;
            table.Init(codePage_);
            auto index = std::make_unique<core::CharIndex>();
            bool ok = index->Reset(length, 0);
            for (uint32_t i = 0; ok && i < length;) {
                uint32_t n = 1 + uint32_t(table.TrailCount(bytes[i]));
                if (n > length - i) n = length - i;
                ok = index->AddChar(n);
                i += n;
            }
            if (ok) {
                index->Finish();
                if (index->CharCount() == units) page.index = std::move(index);
            }
        }
    }
    core::WideString::Substring(page.units, page.units, 0, units);
    page.unitCount = units;
    page.loaded = true;
    if (known) {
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

int32_t FileTextSource::FindPage(int32_t position) {
    if (position < 0) return -1;
    for (uint32_t p = 0;; ++p) {
        if (p == pages_.size() && !LoadPage(p)) return -1;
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
    if (!page.loaded && (noLoad || !LoadPage(uint32_t(p)))) return false;
    ++page.references;
    segment.start = page.unitStart;
    segment.units = page.units.Data();
    segment.length = page.unitCount;
    segment.id = uint32_t(p);
    segment.text = &page.units;
    return true;
}

uint32_t FileTextSource::ReleaseSegment(uint32_t id) {
    if (id < pages_.size() && pages_[id].references > 0 && --pages_[id].references == 0) {
        pages_[id].units.Release();
        pages_[id].loaded = false;
    }
    return id;
}

int32_t FileTextSource::Length() {
    if (!complete_ || pages_.empty()) return complete_ ? 0 : -1;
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
        return int64_t(page.byteStart) + page.index->ToBytes(uint32_t(offset - page.unitStart));
    }
    for (uint32_t p = 0;; ++p) {
        if (p == pages_.size() && !LoadPage(p)) return offset >= fileSize_ && complete_ ? Length() : -1;
        const Page& page = pages_[p];
        if (offset < int64_t(page.byteEnd)) {
            if (!page.index) return -1;
            return page.unitStart + int64_t(page.index->ToChars(uint32_t(offset - page.byteStart)));
        }
    }
}

}  // namespace script
