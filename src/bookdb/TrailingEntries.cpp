/*
 * Builds the bytes that follow each text record and measures them again from the record's end.
 * TrailingEntries holds the flags and sources, and its Build chains the enabled writers through
 * one buffer, handing each the space that is left. The break and index-span writers are stateful:
 * their lists are sorted when set, and a cursor moves forward through them, so records must be
 * built once each, in ascending order and without gaps. Both lists must be set before the first
 * record, since setting them rewinds the cursor. A failing writer sets the shared flag, and Build
 * then answers 0.
 */
#include "bookdb/TrailingEntries.h"

#include "core/Varint.h"

namespace bookdb {
namespace {

constexpr uint32_t kNoSpan = UINT32_MAX;
constexpr uint32_t kNoIndex = UINT32_MAX;

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Appends varint(value) at out[pos]; false (nothing written) when it does
// not fit before `space`.
bool PutVarint(uint32_t value, uint8_t* out, uint32_t& pos, uint32_t space) {
    // This test also keeps space - pos from wrapping around, as both are unsigned.
    if (pos >= space) return false;
    const size_t n = core::EncodeVarint(value, out + pos, space - pos);
    if (n == 0) return false;
    pos += uint32_t(n);
    return true;
}

}  // namespace

// The size counts its own suffix, so k is the smallest length for which content plus k still fits
// in k groups of 7 bits. Content of 126 bytes gives total 127 and the single byte 0xFF; content of
// 127 would total 128, which needs two bytes, so the total becomes 129, written 0x81 0x01.
uint32_t AppendTrailingSize(uint32_t contentLength, uint8_t* entry, uint32_t space, bool& failed) {
    static constexpr uint32_t kLimits[4] = {0x80, 0x4000, 0x200000, 0x10000000};
    uint32_t k = 1;
    while (k <= 4 && uint64_t(contentLength) + k >= kLimits[k - 1]) ++k;
    const uint64_t total = uint64_t(contentLength) + k;
    if (total > space || total > UINT32_MAX) {
        failed = true;
        return 0;
    }
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t shift = 7 * (k - 1 - i);
        entry[contentLength + i] = uint8_t((total >> shift) & 0x7F);
    }
    entry[contentLength] |= 0x80;
    return k;
}

// Undoes the order of Build: index spans, breaks, restart, then multibyte, with n as the end of
// what is still unstripped. Each suffix is read backwards, low group first, until a byte with bit
// 7: 0x01 and then 0x81 give 1 + (1 << 7) = 129.
uint32_t TrailingEntriesSize(const uint8_t* record, uint32_t size, uint32_t flags) {
    uint32_t n = size;
    for (uint32_t bit : {kExtraIndexSpans, kExtraBreaks, kExtraRestart}) {
        if ((flags & bit) == 0) continue;
        uint32_t entry = 0;
        for (uint32_t k = 0; k < 5 && k < n; ++k) {
            const uint8_t b = record[n - 1 - k];
            entry |= uint32_t(b & 0x7F) << (7 * k);
            if (b & 0x80) break;
        }
        // A size larger than what remains strips everything, so n cannot wrap below zero.
        n -= entry < n ? entry : n;
    }
    if ((flags & kExtraMultibyte) && n > 0) {
        // The low four bits count the copied bytes and the 1 is the count byte itself; the leading
        // count in the high bits does not affect the size.
        const uint32_t entry = (record[n - 1] & 0x0Fu) + 1;
        n -= entry < n ? entry : n;
    }
    return size - n;
}

// Take a three-byte character E2 82 AC cut after E2. This record's entry is 82 AC 02: two bytes
// copied, none leading. The next record starts with the two continuation bytes, so if it ends on a
// character boundary its entry is the single byte 0x20.
uint32_t WriteMultibyteEntry(const uint8_t* text, uint32_t textLength, uint32_t start, uint32_t end, uint8_t* out,
                             uint32_t space, bool& failed) {
    // Clamping both ends lets a range past the text act as a shorter or empty record instead of
    // reading beyond the buffer.
    if (end > textLength) end = textLength;
    if (start > end) start = end;
    uint32_t copied = 0;
    while (copied < 3 && end + copied < textLength && IsContinuation(text[end + copied])) ++copied;
    uint32_t leading = 0;
    while (leading < 3 && start + leading < end && IsContinuation(text[start + leading])) ++leading;
    if (copied + 1 > space) {
        failed = true;
        return 0;
    }
    for (uint32_t i = 0; i < copied; ++i) out[i] = text[end + i];
    out[copied] = uint8_t(leading << 4 | copied);
    return copied + 1;
}

uint32_t WriteRestartEntry(bool known, uint32_t value, bool flag, uint32_t distance, const uint8_t* markup,
                           uint32_t markupLength, uint8_t* out, uint32_t space, bool& failed) {
    uint32_t pos = 0;
    if (known) {
        bool fits = PutVarint(value, out, pos, space);
        if (fits && pos < space) {
            out[pos++] = flag ? 1 : 0;
        } else {
            fits = false;
        }
        fits = fits && PutVarint(distance, out, pos, space) && PutVarint(markupLength, out, pos, space);
        // The sum is taken in 64 bits because a huge markup length could wrap a 32-bit sum and
        // pass the test.
        if (!fits || uint64_t(pos) + markupLength > space) {
            failed = true;
            return 0;
        }
        for (uint32_t i = 0; i < markupLength; ++i) out[pos + i] = markup[i];
        pos += markupLength;
    }
    // With nothing known pos is still 0, and the entry is the single byte 0x81: a size of 1 with
    // the end mark.
    const uint32_t suffix = AppendTrailingSize(pos, out, space, failed);
    return suffix == 0 ? 0 : pos + suffix;
}

// ---------------------------------------------------------------------------
// Break entries

bool BreakEntryWriter::SetPositions(const uint32_t* offsets, const uint8_t* kinds, uint32_t count) {
    breaks_.Reset();
    cursor_ = 0;
    for (uint32_t i = 0; i < count; ++i) breaks_.Append(BreakPosition{offsets[i], kinds[i]});
    if (breaks_.Status().lastError == 0) {
        breaks_.Sort([](const BreakPosition& a, const BreakPosition& b) { return a.offset < b.offset; });
    }
    if (breaks_.Status().lastError != 0 || breaks_.Count() != count) {
        breaks_.Status().Clear();
        breaks_.Reset();
        return false;
    }
    return true;
}

// Takes every position below `end` that earlier calls left over. With start 4096, a plain position
// 4106 has distance 10, writes 1 and moves the base to 4104. A kinded position 4121 then has
// distance 17, plus 7 is 24, so it writes 3 and moves the base to 4128.
uint32_t BreakEntryWriter::Write(uint32_t start, uint32_t end, uint8_t* out, uint32_t space, bool& failed) {
    uint32_t pos = 0;
    uint32_t base = start;
    const uint32_t n = breaks_.Count();
    while (cursor_ < n && breaks_.Get(cursor_).offset < end) {
        const BreakPosition& b = breaks_.Get(cursor_);
        // Positions are sorted, but the rounding of a kinded position may
        // carry the base up to 7 bytes past the next one.
        uint32_t h = b.offset > base ? b.offset - base : 0;
        if (b.kind != 0) h += 7;
        if (!PutVarint(h >> 3, out, pos, space)) {
            failed = true;
            return 0;
        }
        // The base moves by the rounded distance, not to the real offset. It thus stays equal to
        // the sum of the written deltas, and rounding errors do not add up over the record.
        base += h & ~7u;
        ++cursor_;
    }
    const uint32_t suffix = AppendTrailingSize(pos, out, space, failed);
    return suffix == 0 ? 0 : pos + suffix;
}

// ---------------------------------------------------------------------------
// Index-span entries

struct IndexEntryWriter::RecordState {
    uint32_t start;
    uint32_t end;
    uint8_t* out;
    uint32_t pos = 0;
    uint32_t space;
    bool failed = false;
    uint32_t previous = kNoSpan;    // the span referred to last
    uint32_t flagAt = UINT32_MAX;   // the last flag byte
    bool countLast = false;         // the last byte written is a run count
    // References counted since the entry began or since Refer last wrote an offset; Refer compares
    // it with 5 and 10 to choose a form. The zero offset that Write puts after the covering spans
    // does not reset it.
    uint32_t runs = 0;

    bool Covers(const RecordSpan& s) const { return s.start <= start && uint64_t(s.start) + s.length >= end; }
};

bool IndexEntryWriter::SetSpans(const RecordSpan* spans, uint32_t count) {
    spans_.Reset();
    open_.Reset();
    cursor_ = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (spans[i].index == kNoIndex) continue;
        spans_.Append(spans[i]);
        ++kept;
    }
    if (spans_.Status().lastError == 0) {
        // Longer spans come first at equal starts so that an enclosing span is opened before the
        // ones nested in it.
        spans_.Sort([](const RecordSpan& a, const RecordSpan& b) {
            return a.start != b.start ? a.start < b.start : a.length > b.length;
        });
    }
    // NumberIds has to run after the sort, because it stores its numbers by position in the sorted
    // list.
    if (spans_.Status().lastError != 0 || spans_.Count() != kept || !NumberIds()) {
        spans_.Status().Clear();
        spans_.Reset();
        return false;
    }
    return true;
}

bool IndexEntryWriter::NumberIds() {
    const uint32_t n = spans_.Count();
    idNumbers_.Reset();
    referredIn_.Reset();
    referredList_ = 0;
    // (id, span) pairs sorted by id: equal ids side by side.
    core::Stack<uint64_t> byId;
    for (uint32_t i = 0; i < n; ++i) {
        const RecordSpan& s = spans_.Get(i);
        // The id sits in the high half and the span's position in the low half. Index 2, entry 3
        // at position 5 gives 0x0002000300000005, so sorting groups equal ids and the low half
        // still leads back to the span.
        byId.Append(uint64_t((s.index << 16) + s.entry) << 32 | i);
    }
    byId.Sort();
    uint32_t number = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0 && byId.Get(i) >> 32 != byId.Get(i - 1) >> 32) ++number;
        idNumbers_.At(uint32_t(byId.Get(i))) = number;
    }
    // Mark 0 means not yet referred to: NewReferredList never leaves the current list number at 0.
    if (n > 0) referredIn_.At(number) = 0;
    const bool kept = byId.Status().lastError == 0 && idNumbers_.Status().lastError == 0 &&
                      referredIn_.Status().lastError == 0;
    if (!kept) {
        idNumbers_.Status().Clear();
        referredIn_.Status().Clear();
        idNumbers_.Reset();
        referredIn_.Reset();
    }
    return kept;
}

void IndexEntryWriter::Open(uint32_t span, const RecordState& record, uint32_t& uncovered) {
    const RecordSpan& s = spans_.Get(span);
    while (open_.Count() > 0) {
        const RecordSpan& top = spans_.Get(open_.Get(open_.Count() - 1));
        const uint64_t topEnd = uint64_t(top.start) + top.length;
        // Ends are exclusive: a top span covering 100 to 149 stays open for a span starting at 149
        // and is popped for one starting at 150.
        if (s.start >= top.start && s.start < topEnd) break;
        if (!record.Covers(top)) --uncovered;
        open_.Remove(open_.Count() - 1);
    }
    open_.Append(span);
    if (!record.Covers(s)) ++uncovered;
}

// Writes one reference in the shortest form allowed: growing the current run, a plain reference,
// or an offset followed by a plain reference. The form depends on the previous reference and on
// how many were written, so the order of calls shapes the bytes.
void IndexEntryWriter::Refer(RecordState& r, uint32_t span, bool offsetMode, bool runsAllowed) {
    if (r.failed) return;
    const RecordSpan& s = spans_.Get(span);
    uint32_t& referred = referredIn_.Get(idNumbers_.Get(span));
    // An id already in this list writes nothing and leaves the position unchanged, which Write
    // relies on to tell whether a covering span was written.
    if (referred == referredList_) return;
    referred = referredList_;
    // The longest case is three varints of at most 5 bytes each, so 16 free bytes suffice. This
    // also covers the count byte that extend stores without a check of its own.
    if (r.space - r.pos < 16) {
        r.failed = true;
        return;
    }
    const bool hasFlag = r.flagAt != UINT32_MAX;
    // A flag byte whose offset bit is set is followed by its offset: no run
    // count and no second offset can join it any more.
    const bool flagOpen = hasFlag && (r.out[r.flagAt] & 1) == 0;
    const RecordSpan* prev = r.previous == kNoSpan ? nullptr : &spans_.Get(r.previous);
    const bool consecutive = runsAllowed && prev != nullptr && prev->index == s.index && s.entry == prev->entry + 1;

    auto plain = [&] {
        uint32_t value;
        bool newIndex = false;
        if (prev != nullptr && prev->index == s.index) {
            // The low three bits stay clear for the flags: 1 for an offset, 2 for a new index, 4
            // for a run count. Within one index bit 3 tells the direction: going from entry 7 to 9
            // gives 0x20, from 9 to 7 gives 0x28.
            value = s.entry >= prev->entry ? (s.entry - prev->entry) << 4 : ((prev->entry - s.entry) << 4) + 8;
        } else {
            value = s.entry << 3;
            newIndex = true;
        }
        if (!PutVarint(value, r.out, r.pos, r.space)) {
            r.failed = true;
            return;
        }
        r.flagAt = r.pos - 1;
        if (newIndex) {
            r.out[r.flagAt] |= 2;
            if (!PutVarint(s.index, r.out, r.pos, r.space)) r.failed = true;
        }
        r.countLast = false;
    };
    // A run extension needs an open flag byte and a count that can grow.
    auto canExtend = [&] {
        if (!flagOpen) return false;
        if ((r.out[r.flagAt] & 4) == 0) return true;
        // The count is one byte and is increased in place, so it must be the last byte written and
        // still below 255.
        return r.countLast && r.out[r.pos - 1] < 0xFF;
    };
    auto extend = [&] {
        if ((r.out[r.flagAt] & 4) == 0) {
            r.out[r.flagAt] |= 4;
            // The count includes the reference that opened the run: it starts at 1 and is raised
            // at once, so entries 5, 6 and 7 end with a count of 3.
            r.out[r.pos++] = 1;
            r.countLast = true;
        }
        ++r.out[r.pos - 1];
    };

    if (consecutive && r.runs < 10 && canExtend()) {
        extend();
    } else if (!consecutive && r.runs < 5) {
        plain();
    } else if (offsetMode && flagOpen) {
        // The offset belongs to the flag byte of the preceding reference and closes it. The new
        // list restarts the count and lets earlier ids be referred to again, but the next entry
        // number is still a difference from the previous span.
        r.out[r.flagAt] |= 1;
        const uint32_t offset = s.start > r.start ? s.start - r.start : 0;
        if (!PutVarint(offset, r.out, r.pos, r.space)) {
            r.failed = true;
            return;
        }
        r.runs = 0;
        NewReferredList();
        plain();
    } else if (consecutive && canExtend()) {
        extend();
    } else {
        plain();
    }
    r.previous = span;
    ++r.runs;
}

// Refers first to open spans covering the record, then to those ending in it, then to those
// starting in it and running past its end. For a record from 4096 to 8192, a span from 5000 to
// 6000 is opened but not written, while one from 8000 to 9000 is.
uint32_t IndexEntryWriter::Write(uint32_t start, uint32_t end, uint8_t* out, uint32_t space, bool& failed) {
    RecordState r;
    r.start = start;
    r.end = end;
    r.out = out;
    r.space = space;
    NewReferredList();
    const uint32_t n = spans_.Count();
    auto spanEnd = [](const RecordSpan& s) { return uint64_t(s.start) + s.length; };

    // The open spans that do not cover the record, kept up to date as
    // spans open, so that the offset mode of a starting span costs nothing.
    uint32_t uncovered = 0;
    // A span starting exactly at the record's start is opened early so that the two loops below
    // see it, even when it also ends inside the record.
    if (cursor_ < n && spans_.Get(cursor_).start == start) {
        Open(cursor_, r, uncovered);
        ++cursor_;
    }
    // Counted afresh, since the Open above worked on a count that did not include spans left open
    // by earlier records.
    uncovered = 0;
    bool covering = false;
    for (uint32_t i = 0; i < open_.Count(); ++i) {
        const uint32_t span = open_.Get(i);
        if (!r.Covers(spans_.Get(span))) {
            ++uncovered;
            continue;
        }
        const uint32_t before = r.pos;
        Refer(r, span, false, true);
        if (r.pos != before) covering = true;
    }
    bool runsAllowed = true;
    if (covering && !r.failed) {
        // Offset 0 separates the covering spans from the rest. A covering reference was written,
        // so flagAt is valid here. The last byte is now an offset, not a run count, and the next
        // reference must not try to extend a run across it.
        r.out[r.flagAt] |= 1;
        if (!PutVarint(0, out, r.pos, space)) r.failed = true;
        r.countLast = false;
        runsAllowed = false;
    }
    for (uint32_t i = 0; i < open_.Count(); ++i) {
        const uint32_t span = open_.Get(i);
        const RecordSpan& s = spans_.Get(span);
        // Spans that ended before this record can still be in open_, as only Open pops them; the
        // test against the span's end skips them.
        if (s.start <= start && start < spanEnd(s) && !r.Covers(s)) {
            Refer(r, span, false, runsAllowed);
            runsAllowed = true;
        }
    }
    while (cursor_ < n && spans_.Get(cursor_).start < end) {
        const uint32_t span = cursor_++;
        Open(span, r, uncovered);
        if (spanEnd(spans_.Get(span)) > end) {
            // Every span below the new top covers the record.
            const bool offsetMode = uncovered == (r.Covers(spans_.Get(span)) ? 0u : 1u);
            Refer(r, span, offsetMode, runsAllowed);
            runsAllowed = true;
        }
    }
    if (r.failed || open_.Status().lastError != 0) {
        failed = true;
        return 0;
    }
    const uint32_t suffix = AppendTrailingSize(r.pos, out, space, failed);
    return suffix == 0 ? 0 : r.pos + suffix;
}

void IndexEntryWriter::NewReferredList() {
    // Numbers restart only after four billion lists: forget every mark then.
    if (++referredList_ == 0) {
        for (uint32_t i = 0; i < referredIn_.Count(); ++i) referredIn_.Get(i) = 0;
        referredList_ = 1;
    }
}

// ---------------------------------------------------------------------------

void TrailingEntries::SetCodePage(int32_t codePage) {
    codePage_ = codePage;
    if (codePage == 65001) {
        flags_ |= kExtraMultibyte;
    } else {
        flags_ &= ~kExtraMultibyte;
    }
}

bool TrailingEntries::SetIndexSpans(const RecordSpan* spans, uint32_t count) {
    // Cleared first, so that a failed call leaves no flag announcing entries that cannot be
    // written.
    flags_ &= ~kExtraIndexSpans;
    if (!spans_.SetSpans(spans, count)) return false;
    if (spans_.Count() > 0) flags_ |= kExtraIndexSpans;
    return true;
}

bool TrailingEntries::SetBreakPositions(const uint32_t* offsets, const uint8_t* kinds, uint32_t count) {
    // An empty list returns with the old positions still in breaks_; they have no effect because
    // Build looks at the flag first.
    flags_ &= ~kExtraBreaks;
    if (count == 0) return true;
    if (!breaks_.SetPositions(offsets, kinds, count)) return false;
    flags_ |= kExtraBreaks;
    return true;
}

void TrailingEntries::SetRestartSource(ParseBackParser* source) {
    // The pointer is kept, not the object's contents, so the source must stay alive for as long as
    // records are built.
    restart_ = source;
    if (source != nullptr) {
        flags_ |= kExtraRestart;
    } else {
        flags_ &= ~kExtraRestart;
    }
}

// Needs a non-null source, which holds because Build calls it only under the restart flag, and
// that flag is set only together with such a source.
uint32_t TrailingEntries::WriteRestart(uint32_t start, uint32_t end, uint8_t* out, uint32_t space, bool& failed) {
    RestartInfo info;
    if (!restart_->GetRestartInfo(start, end, info)) {
        return WriteRestartEntry(false, 0, false, 0, nullptr, 0, out, space, failed);
    }
    // The markup may come in any encoding; the book's readers get its code page.
    core::String markup(info.markup);
    // The initial code page of -1 leaves the markup as it came. The length passed on below is read
    // after the conversion, which can change the number of bytes.
    if (codePage_ > 0 && markup.CodePage() != codePage_ && markup.Length() > 0) markup.ConvertToCodePage(codePage_);
    // Only the low byte of the flag counts: 0x100 is written as 0.
    return WriteRestartEntry(true, info.value, (info.flag & 0xFF) != 0, info.distance,
                             reinterpret_cast<const uint8_t*>(markup.Buffer()), uint32_t(markup.Length()), out, space,
                             failed);
}

// Expects `failed` to be false on entry, as a true value skips the later writers and gives 0.
// Every enabled entry takes at least one byte even when it has no content; otherwise a reader
// following the flags would take text bytes for a size.
uint32_t TrailingEntries::Build(const uint8_t* text, uint32_t textLength, uint32_t start, uint32_t end, uint8_t* out,
                                uint32_t space, bool& failed) {
    uint32_t pos = 0;
    if (flags_ & kExtraMultibyte) pos += WriteMultibyteEntry(text, textLength, start, end, out, space, failed);
    if (!failed && (flags_ & kExtraRestart)) pos += WriteRestart(start, end, out + pos, space - pos, failed);
    if (!failed && (flags_ & kExtraBreaks)) pos += breaks_.Write(start, end, out + pos, space - pos, failed);
    if (!failed && (flags_ & kExtraIndexSpans)) pos += spans_.Write(start, end, out + pos, space - pos, failed);
    return failed ? 0 : pos;
}

}  // namespace bookdb
