#pragma once
// Trailing entries of text records: after its compressed text every text
// record carries small entries that let a reader find its way in the
// uncompressed text without decompressing neighbours. In record order: the
// multibyte entry (the rest of a UTF-8 character cut at the record's end),
// the restart entry (markup open at the record's start), the break entry
// (break positions) and the index-span entry (index entries covering the
// record). Record 0's extra-data flags say which are present; a reader
// strips them from the end, each of the last three by the size suffix that
// ends it, the multibyte entry last.
//
// Every writer here is given the space left in the record's entry buffer
// and sets `failed` instead of writing past it.

#include <cstdint>

#include "bookdb/ConverterTypes.h"
#include "core/Stack.h"

namespace bookdb {

// The extra-data flag bits of record 0.
constexpr uint32_t kExtraMultibyte = 1;
constexpr uint32_t kExtraIndexSpans = 2;
constexpr uint32_t kExtraBreaks = 4;
constexpr uint32_t kExtraRestart = 8;

// The entry buffer of one text record.
constexpr uint32_t kTrailingBufferSize = 32768;

// Writes the size suffix of an entry whose content fills entry[0,
// contentLength): the entry's total size in 1-5 bytes, 7-bit groups most
// significant first, bit 7 set on the first byte so that a reader going
// backwards knows where it ends. Answers the suffix length; 0 and `failed`
// when the whole entry would exceed `space`.
uint32_t AppendTrailingSize(uint32_t contentLength, uint8_t* entry, uint32_t space, bool& failed);

// The bytes of trailing entries that end a record of `size` bytes, as a
// reader finds them for the given extra-data flags (at most `size`).
uint32_t TrailingEntriesSize(const uint8_t* record, uint32_t size, uint32_t flags);

// The multibyte entry of the record text[start, end): the continuation bytes
// that follow `end` (at most 3), then (continuation bytes at the start of
// the record, at most 3) << 4 | (bytes copied).
uint32_t WriteMultibyteEntry(const uint8_t* text, uint32_t textLength, uint32_t start, uint32_t end, uint8_t* out,
                             uint32_t space, bool& failed);

// The restart entry of a record: varint(value), the flag byte (1 or 0),
// varint(distance), varint(markup length), the markup (in the book's code
// page), then the size suffix. When the parse-back data knows nothing
// (`known` false) the entry is the suffix alone.
uint32_t WriteRestartEntry(bool known, uint32_t value, bool flag, uint32_t distance, const uint8_t* markup,
                           uint32_t markupLength, uint8_t* out, uint32_t space, bool& failed);

// One break position of the text and its kind (0 plain; any other kind
// is written rounded up instead of down).
struct BreakPosition {
    uint32_t offset;
    uint8_t kind;
};

// The break entries of the book's records, written in record order. Each
// record lists the positions inside it as deltas in units of 8 bytes.
class BreakEntryWriter {
public:
    // Keeps the positions sorted by offset (equal offsets in their order).
    // False when memory runs out; nothing is kept then.
    bool SetPositions(const uint32_t* offsets, const uint8_t* kinds, uint32_t count);
    uint32_t Count() const { return breaks_.Count(); }

    // The entry of the next record [start, end).
    uint32_t Write(uint32_t start, uint32_t end, uint8_t* out, uint32_t space, bool& failed);

private:
    core::Stack<BreakPosition> breaks_;
    uint32_t cursor_ = 0;  // the next position not yet written
};

// One index entry's extent in the text: the table of contents and the
// navigation index record which of their entries each text record touches.
struct RecordSpan {
    uint32_t start;
    uint32_t length;
    uint32_t index;  // 0xFFFFFFFF: not in an index, dropped
    uint32_t entry;
};

// The index-span entries of the book's records, written in record order.
// A record refers to the spans that cover it, that end in it, and that
// start in it and go on beyond it; consecutive entries of one index are
// written as runs.
class IndexEntryWriter {
public:
    // Keeps the spans with an index, by start and the longer first at equal
    // starts (otherwise in their order). False when memory runs out.
    bool SetSpans(const RecordSpan* spans, uint32_t count);
    uint32_t Count() const { return spans_.Count(); }

    // The entry of the next record [start, end).
    uint32_t Write(uint32_t start, uint32_t end, uint8_t* out, uint32_t space, bool& failed);

private:
    struct RecordState;
    // Pushes the span after popping the open spans it does not start
    // inside; `uncovered` counts the open spans that do not cover the record.
    void Open(uint32_t span, const RecordState& record, uint32_t& uncovered);
    void Refer(RecordState& record, uint32_t span, bool offsetMode, bool runsAllowed);
    // Numbers the distinct (index, entry) ids of the spans densely.
    bool NumberIds();
    // Starts a new list of referred ids (a record, or an offset within one).
    void NewReferredList();

    core::Stack<RecordSpan> spans_;
    core::Stack<uint32_t> open_;  // nested open spans, innermost last
    uint32_t cursor_ = 0;         // the next span not yet opened
    // A record refers to an id once (until an offset restarts its list): the
    // dense number of each span's id and, per number, the list it was last
    // referred in, so that the check costs the same however many spans a
    // record refers to.
    core::Stack<uint32_t> idNumbers_;
    core::Stack<uint32_t> referredIn_;
    uint32_t referredList_ = 0;
};

// Everything the trailing entries of one book need: the flags, the lists
// and their cursors. The record loop calls Build once per text record, in
// order.
class TrailingEntries {
public:
    uint32_t Flags() const { return flags_; }

    // Code page 65001 adds multibyte entries; restart markup is converted
    // to the code page.
    void SetCodePage(int32_t codePage);
    // Set exactly when at least one span was kept; false when memory ran out.
    bool SetIndexSpans(const RecordSpan* spans, uint32_t count);
    // Set exactly when every position was kept; an empty list sets nothing.
    bool SetBreakPositions(const uint32_t* offsets, const uint8_t* kinds, uint32_t count);
    // Null clears the restart entries.
    void SetRestartSource(ParseBackParser* source);
    ParseBackParser* RestartSource() const { return restart_; }

    // Writes the entries of the record text[start, end) into out (space
    // bytes, normally kTrailingBufferSize) and answers their total size;
    // `failed` when one did not fit.
    uint32_t Build(const uint8_t* text, uint32_t textLength, uint32_t start, uint32_t end, uint8_t* out,
                   uint32_t space, bool& failed);

private:
    uint32_t WriteRestart(uint32_t start, uint32_t end, uint8_t* out, uint32_t space, bool& failed);

    uint32_t flags_ = 0;
    int32_t codePage_ = -1;
    ParseBackParser* restart_ = nullptr;
    BreakEntryWriter breaks_;
    IndexEntryWriter spans_;
};

}  // namespace bookdb
