#pragma once
// A text source over a file, decoded to UTF-16 in pages of about 4096
// units: UTF-16 files (65002 little-endian, 1201 big-endian) in pages of
// 8192 bytes, UTF-8 and the double-byte code pages 932, 936 and 950 in pages
// that end at the first character boundary at or beyond 4096 bytes, other
// code pages in pages of 4096 bytes. For UTF-8 and the double-byte code
// pages each page keeps a CharIndex, through which ConvertOffset maps
// between unit and byte offsets. Pages are cached with reference counts:
// releasing a page's last reference frees its units (its bounds and index
// stay). The segment id is the page number. A page never reads past the
// file; an odd last byte of a UTF-16 file is dropped. A byte-order mark of
// the file's encoding at its start is not part of the text (the first page
// starts after it, so byte offsets stay those of the file). Pages are
// decoded by a TextDecoder: UTF-16 by hand, UTF-8 by core's indexed decode,
// other code pages by core's MultiByteToWide (with its fallback converter),
// the double-byte ones indexed by a walk with their lead-byte table.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CharIndex.h"
#include "core/FileHandle.h"
#include "core/WideString.h"
#include "script/TextSource.h"

namespace script {

constexpr int32_t kCodePageUtf16BigEndian = 1201;

// Decodes the pages of one code page.
class TextDecoder {
public:
    explicit TextDecoder(int32_t codePage) : codePage_(codePage) {}
    virtual ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    int32_t CodePage() const { return codePage_; }
    // Whether pages keep a CharIndex (UTF-8, 932, 936, 950).
    bool Indexed() const;
    // The bytes to read for a page: room for 4096 units and a character cut
    // at the page's end.
    uint32_t ReadSize() const;
    // The length of a byte-order mark of the code page at the start of the
    // n bytes, or 0.
    uint32_t MarkLength(const uint8_t* bytes, uint32_t n) const;
    // Where a page of the n bytes read ends: after the last whole character
    // at or beyond 4096 bytes (UTF-16: 8192 bytes, even), or at n.
    virtual uint32_t PageLength(const uint8_t* bytes, uint32_t n) const;
    // Decodes n bytes into `units` (a new buffer), with the index for an
    // indexed code page. False when the bytes cannot be decoded or memory
    // runs out.
    virtual bool Decode(const uint8_t* bytes, uint32_t n, core::WideString& units,
                        std::unique_ptr<core::CharIndex>& index);

private:
    int32_t codePage_;
};

class FileTextSource : public TextSource {
public:
    FileTextSource() = default;
    ~FileTextSource() override;

    // Opens the file for reading in the code page; false when it cannot be
    // opened or for code pages 0 and below and 20105. An owned file is
    // deleted when the source closes it (on the next Open or destruction).
    bool Open(const char16_t* path, int32_t codePage, bool owned = false);

    bool GetSegment(int32_t position, TextSegment& segment, int32_t sourceId, bool noLoad) override;
    uint32_t ReleaseSegment(uint32_t id) override;
    // The total units; the first call walks the pages that are not yet
    // known (keeping none of their units). -1 when a page cannot be decoded.
    int32_t Length() override;

    // A unit offset to a byte offset of the file (toBytes) or back, through
    // the index of the page that holds it; unchanged for code pages without
    // an index; -1 when the offset lies in no page that can be decoded.
    int64_t ConvertOffset(int64_t offset, bool toBytes);

    uint32_t PagesKnown() const { return uint32_t(pages_.size()); }
    // The references held on a page (0 when its units are not kept).
    int32_t PageReferences(uint32_t page) const { return page < pages_.size() ? pages_[page].references : 0; }
    bool PageLoaded(uint32_t page) const { return page < pages_.size() && pages_[page].loaded; }

private:
    struct Page {
        uint32_t byteStart = 0;
        uint32_t byteEnd = 0;
        int32_t unitStart = 0;
        uint32_t unitCount = 0;
        bool loaded = false;
        int32_t references = 0;
        core::WideString units;
        std::unique_ptr<core::CharIndex> index;
    };

    // Decodes page p (its start known); false at the end of the file or on failure.
    bool LoadPage(uint32_t p);
    // Makes the pages up to the one holding `position` known; its number, or -1.
    int32_t FindPage(int32_t position);
    bool IsIndexed() const { return decoder_ && decoder_->Indexed(); }

    core::FileHandle file_;
    std::unique_ptr<TextDecoder> decoder_;
    uint32_t markLength_ = 0;  // the byte-order mark before the text
    uint32_t fileSize_ = 0;
    bool complete_ = false;  // every page's bounds are known
    std::vector<Page> pages_;
};

}  // namespace script
