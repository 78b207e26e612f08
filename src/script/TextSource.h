#pragma once
// Text sources: inputs that hand out their UTF-16 text in segments, so that
// a scanner can run over text that never lies in one piece (the pieces of a
// generated script, an event attribute's text).
//
// TextSource is the abstract input. Only GetSegment is required; the other
// operations have the base's fixed answers: positions are segment start +
// offset, distances to - from, the length unknown (-1), the format HTML (2),
// and no book-info entries, title or language.
//
// CompositeTextSource is the source used in practice: a list of chunks, one
// segment per chunk, the segment id being the chunk's index. Segment ids are
// 32-bit; a segment of the optional inner source (asked for with a non-zero
// source id) has its id complemented, which keeps it apart from every chunk
// index.

#include <cstdint>
#include <memory>

#include "core/Storage.h"
#include "core/WideString.h"

namespace script {

// The book-info scan's results (BookInfoScan.h).
struct BookInfoEntry;
struct BookInfo;

// One segment handed out by a source.
struct TextSegment {
    int32_t start = 0;  // position of the first unit
    const char16_t* units = nullptr;
    uint32_t length = 0;
    uint32_t id = 0;  // handed back through ReleaseSegment
    // The text the units belong to, when the source keeps them in a shared
    // string (token texts then share it instead of a view of the units).
    const core::WideString* text = nullptr;
};

class TextSource {
public:
    TextSource() = default;
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;
    virtual ~TextSource();

    // The segment that holds `position`; false past the end.
    virtual bool GetSegment(int32_t position, TextSegment& segment, int32_t sourceId, bool noLoad) = 0;
    // Gives a segment back; answers the id.
    virtual uint32_t ReleaseSegment(uint32_t id);
    // The absolute position of an offset in the segment starting at start.
    virtual int32_t SegmentPosition(int32_t segmentStart, int32_t offset, int32_t sourceId);
    virtual int32_t PositionDistance(int32_t from, int32_t to, int32_t sourceId);
    // Total length in units; -1 while it is not known.
    virtual int32_t Length();
    // What the text is: 2 HTML. The book-info scan reads only HTML.
    virtual int32_t Format();
    // Book info: entries of a kind (2 named entries, 3 the title), by name
    // or index, the title and the language (a 16-bit locale identifier).
    virtual int32_t CountInfo(int32_t kind);
    virtual bool FindInfo(const char16_t* name, int32_t length, int32_t kind, BookInfoEntry& record);
    virtual bool GetInfo(int32_t index, int32_t kind, BookInfoEntry& record);
    virtual bool GetTitle(core::WideString& text);
    virtual uint16_t GetLanguage();
};

// Hands a composite source its chunks on first use.
class ChunkProducer {
public:
    virtual ~ChunkProducer();
    // Appends every chunk to `chunks`; false when memory runs out.
    virtual bool ProduceChunks(core::Storage<core::WideString>& chunks) = 0;
};

class CompositeTextSource : public TextSource {
public:
    CompositeTextSource();
    ~CompositeTextSource() override;

    // Appends a chunk that shares the text's buffer. Empty chunks hold no
    // position. False when memory runs out or the length would pass 2^31 - 1.
    bool AddChunk(const core::WideString& text);
    // Takes over every chunk of the list (which is left empty), after the
    // chunks already held.
    bool TakeChunks(core::Storage<core::WideString>& chunks);
    // The source that answers non-zero source ids (owned).
    void SetInnerSource(std::unique_ptr<TextSource> inner);
    // A producer whose chunks are moved in on the first segment or length
    // asked for (owned until then).
    void SetChunkProducer(std::unique_ptr<ChunkProducer> producer);
    uint32_t ChunkCount() const { return chunks_.Size(); }

    bool GetSegment(int32_t position, TextSegment& segment, int32_t sourceId, bool noLoad) override;
    uint32_t ReleaseSegment(uint32_t id) override;
    int32_t SegmentPosition(int32_t segmentStart, int32_t offset, int32_t sourceId) override;
    int32_t PositionDistance(int32_t from, int32_t to, int32_t sourceId) override;
    // The sum of the chunk lengths; -1 when a pending producer cannot
    // deliver its chunks.
    int32_t Length() override;

    // The book-info questions, answered from the cached scan.
    int32_t CountInfo(int32_t kind) override;
    bool FindInfo(const char16_t* name, int32_t length, int32_t kind, BookInfoEntry& record) override;
    bool GetInfo(int32_t index, int32_t kind, BookInfoEntry& record) override;
    // The title (empty when the head has none); false when the scan fails.
    bool GetTitle(core::WideString& text) override;
    uint16_t GetLanguage() override;
    // The start-reading position the scan adds as "start_reading" (-1
    // none); a change drops the cached scan.
    void SetStartReading(int32_t position);

private:
    // The scan's results, scanning on first use; null when it fails.
    const BookInfo* ReadBookInfo();
    // Moves a pending producer's chunks in; false when it fails.
    bool TakePendingChunks();

    core::Storage<core::WideString> chunks_;
    std::unique_ptr<TextSource> inner_;
    std::unique_ptr<ChunkProducer> producer_;
    bool producerDone_ = false;
    int64_t total_ = 0;  // sum of the chunk lengths, kept as chunks arrive
    int32_t lastStart_ = 0;  // the last segment found
    uint32_t lastIndex_ = 0;
    std::unique_ptr<BookInfo> bookInfo_;
    bool bookInfoRead_ = false;
    int32_t startReading_ = -1;
};

}  // namespace script
