/*
 * Serves UTF-16 text as numbered positions over a list of separate chunks, and answers book-info
 * questions about that text. The base class gives fixed answers, and the composite overrides those
 * that depend on its chunks, its inner source or its scan. A pending producer is drained on the
 * first chunk segment or length asked for, so its chunks land behind those already added. The
 * running total bounds the positions, and the last segment found is remembered to shorten the next
 * search. Book info comes from a scan that is handed this same source; its result is cached until
 * text is added or the start-reading position changes.
 */
#include "script/TextSource.h"

#include <new>
#include <utility>

#include "script/BookInfoScan.h"

namespace script {

namespace {

// Positions and lengths leave this class as int32_t, so the total is held at or below this limit
// and the narrowing casts further down lose nothing.
constexpr int64_t kMaxLength = INT32_MAX;

}  // namespace

TextSource::~TextSource() = default;

uint32_t TextSource::ReleaseSegment(uint32_t id) { return id; }

int32_t TextSource::SegmentPosition(int32_t segmentStart, int32_t offset, int32_t) { return segmentStart + offset; }

int32_t TextSource::PositionDistance(int32_t from, int32_t to, int32_t) { return to - from; }

int32_t TextSource::Length() { return -1; }

int32_t TextSource::Format() { return 2; }

int32_t TextSource::CountInfo(int32_t) { return 0; }

bool TextSource::FindInfo(const char16_t*, int32_t, int32_t, BookInfoEntry&) { return false; }

bool TextSource::GetInfo(int32_t, int32_t, BookInfoEntry&) { return false; }

bool TextSource::GetTitle(core::WideString&) { return false; }

uint16_t TextSource::GetLanguage() { return 0; }

ChunkProducer::~ChunkProducer() = default;

CompositeTextSource::CompositeTextSource() : chunks_(4) {}

CompositeTextSource::~CompositeTextSource() = default;

bool CompositeTextSource::AddChunk(const core::WideString& text) {
    // The 64-bit total keeps this sum from wrapping, and the refusal comes before anything has
    // changed.
    if (total_ + text.Length() > kMaxLength) return false;
    bookInfoRead_ = false;
    if (chunks_.PushBack(text) < 0) return false;
    total_ += text.Length();
    return true;
}

bool CompositeTextSource::TakeChunks(core::Storage<core::WideString>& chunks) {
    // The whole list is measured first: one that would pass the limit is refused with both lists
    // untouched.
    int64_t added = 0;
    for (uint32_t i = 0; i < chunks.Size(); ++i) added += chunks.Get(i)->Length();
    if (total_ + added > kMaxLength) return false;
    bookInfoRead_ = false;
    if (chunks_.Size() == 0) {
        chunks_.TakeOver(chunks);
    } else {
        // The loop dereferences the slot at the current size without a check, so the room has to
        // be reserved before it starts.
        if (!chunks_.Reserve(chunks_.Size() + chunks.Size())) return false;
        for (uint32_t i = 0; i < chunks.Size(); ++i) *chunks_.At(chunks_.Size()) = std::move(*chunks.Get(i));
        chunks.Clear();
    }
    total_ += added;
    return true;
}

void CompositeTextSource::SetInnerSource(std::unique_ptr<TextSource> inner) { inner_ = std::move(inner); }

void CompositeTextSource::SetChunkProducer(std::unique_ptr<ChunkProducer> producer) {
    producer_ = std::move(producer);
    // Cleared so that a new producer is asked even after an earlier one has delivered.
    producerDone_ = false;
}

bool CompositeTextSource::TakePendingChunks() {
    if (!producer_ || producerDone_) return true;
    core::Storage<core::WideString> produced(4);
    // On failure the producer stays in place and the next call asks it again; whatever it had put
    // in the local list is dropped, so no half-delivered text is joined twice.
    if (!producer_->ProduceChunks(produced) || !TakeChunks(produced)) return false;
    producerDone_ = true;
    producer_.reset();
    return true;
}

bool CompositeTextSource::GetSegment(int32_t position, TextSegment& segment, int32_t sourceId, bool noLoad) {
    if (sourceId != 0) {
        if (!inner_ || !inner_->GetSegment(position, segment, sourceId, noLoad)) return false;
        segment.id = ~segment.id;
        return true;
    }
    if (!TakePendingChunks()) return false;
    if (position < 0 || position >= total_) return false;
    uint32_t index = 0;
    int64_t start = 0;
    // Reading mostly forward resumes at the last chunk found; an earlier position starts again
    // from chunk 0. The remembered pair stays valid because chunks are only ever appended.
    if (position >= lastStart_ && lastIndex_ < chunks_.Size()) {
        index = lastIndex_;
        start = lastStart_;
    }
    // With chunks of 5, 0 and 3 units, position 5 passes chunk 0 (5 < 5 fails) and the empty chunk
    // 1, then stops at chunk 2 with start 5.
    for (; index < chunks_.Size(); ++index) {
        const uint32_t length = chunks_.Get(index)->Length();
        if (position < start + length) break;
        start += length;
    }
    if (index >= chunks_.Size()) return false;
    const core::WideString& chunk = *chunks_.Get(index);
    segment.start = int32_t(start);
    segment.units = chunk.Data();
    segment.length = chunk.Length();
    segment.id = index;
    segment.text = &chunk;
    lastStart_ = int32_t(start);
    lastIndex_ = index;
    return true;
}

uint32_t CompositeTextSource::ReleaseSegment(uint32_t id) {
    // An inner id of 3 went out as 0xFFFFFFFC, which is past the chunk indexes; it is complemented
    // back to 3 for the inner source, and the answer is complemented again.
    if (id >= chunks_.Size() && inner_) return ~inner_->ReleaseSegment(~id);
    return id;
}

int32_t CompositeTextSource::SegmentPosition(int32_t segmentStart, int32_t offset, int32_t sourceId) {
    if (sourceId != 0 && inner_) return inner_->SegmentPosition(segmentStart, offset, sourceId);
    return segmentStart + offset;
}

int32_t CompositeTextSource::PositionDistance(int32_t from, int32_t to, int32_t sourceId) {
    if (sourceId != 0 && inner_) return inner_->PositionDistance(from, to, sourceId);
    return to - from;
}

int32_t CompositeTextSource::Length() {
    if (!TakePendingChunks()) return -1;
    return int32_t(total_);
}

const BookInfo* CompositeTextSource::ReadBookInfo() {
    if (bookInfoRead_) return bookInfo_.get();
    // The object is allocated once and reused by later scans; bookInfoRead_ alone tells whether
    // its contents may be used.
    if (!bookInfo_) {
        bookInfo_.reset(new (std::nothrow) BookInfo);
        if (!bookInfo_) return nullptr;
    }
    // A failed scan is not kept: the next question tries again.
    if (!ScanBookInfo(*this, startReading_, *bookInfo_)) return nullptr;
    bookInfoRead_ = true;
    return bookInfo_.get();
}

void CompositeTextSource::SetStartReading(int32_t position) {
    // Every negative value means none, so going from -1 to -5 does not drop the cached scan.
    if (position < -1) position = -1;
    if (position != startReading_) bookInfoRead_ = false;
    startReading_ = position;
}

int32_t CompositeTextSource::CountInfo(int32_t kind) {
    const BookInfo* info = ReadBookInfo();
    return info ? info->CountInfo(kind) : 0;
}

bool CompositeTextSource::FindInfo(const char16_t* name, int32_t length, int32_t kind, BookInfoEntry& record) {
    const BookInfo* info = ReadBookInfo();
    // A negative length must be stopped here, since the cast below would turn -1 into 4294967295.
    if (!info || !name || length < 0) return false;
    core::WideString key;
    if (!key.Attach(name, uint32_t(length))) return false;
    return info->FindInfo(key, kind, record);
}

bool CompositeTextSource::GetInfo(int32_t index, int32_t kind, BookInfoEntry& record) {
    const BookInfo* info = ReadBookInfo();
    return info && info->GetInfo(index, kind, record);
}

bool CompositeTextSource::GetTitle(core::WideString& text) {
    const BookInfo* info = ReadBookInfo();
    if (!info) return false;
    core::WideString::Assign(info->title, text);
    return true;
}

uint16_t CompositeTextSource::GetLanguage() {
    const BookInfo* info = ReadBookInfo();
    return info ? info->language : 0;
}

}  // namespace script
