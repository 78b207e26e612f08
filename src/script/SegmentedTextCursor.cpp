/*
 * Splits text that arrives in segments into tokens with a table-driven state machine. NextToken
 * makes the segment at the scanning position current, runs ScanSegment over it and records the
 * range it used as a piece; if the segment ends first, the scan goes on in the next one from the
 * state kept in scanner_. In the tables an entry of 0 or more is the next state, -1 ends the token
 * before the unit, and a lower one ends it after the unit. SetTables and Attach may come in either
 * order, but both are needed before tokens come out.
 */
#include "script/SegmentedTextCursor.h"

#include "core/CharTables.h"

namespace script {

namespace {

// The two constants are places in classMap, not classes: the class is what the map holds there.
// All units from 128 up share these two entries, so the map stays small.
inline uint32_t ClassOf(const uint8_t* classMap, char16_t unit) {
    if (unit < 128) return classMap[unit];
    if (unit == 0x200C || core::IsCjkCharacter(unit)) return classMap[kScannerCjkClass];
    return classMap[kScannerOtherClass];
}

}  // namespace

namespace {

// Units that a lead unit announces are of the class "other"; answers true
// when the token was decided among them.
bool ScanTrailUnits(ScannerState& scanner, int32_t& state, uint32_t& i, uint32_t count, uint32_t trail) {
    const uint32_t columns = scanner.columns;
    for (; trail > 0 && i < count; --trail) {
        const int32_t next = scanner.rows[size_t(state) * columns + scanner.classMap[kScannerOtherClass]];
        if (next < 0) {
            // With -1 the unit is not part of the token, which is the one in the last column of
            // the state's row. With -5 the unit belongs to it and the token is 5 - 2 = 3, hence
            // the step over the unit below.
            scanner.accepted = next == -1 ? scanner.rows[size_t(state) * columns + columns - 1] : -next - 2;
            if (next != -1) ++i;
            return true;
        }
        state = next;
        ++i;
    }
    return false;
}

}  // namespace

namespace {

// The states of a condition: those that state 0 leads to, directly or not
// (at most 128, as entries are bytes).
uint32_t StateCount(const ScannerCondition& condition) {
    uint32_t count = 1;
    // The bound grows while the loop runs: if row 0 leads to state 4, count becomes 5 and rows 1
    // to 4 are read too, which may name higher states again.
    for (uint32_t state = 0; state < count; ++state) {
        // Leaves out the last column, which holds an accepted token and would be mistaken for a
        // state.
        for (uint32_t column = 0; column + 1 < condition.columns; ++column) {
            const int8_t next = condition.rows[size_t(state) * condition.columns + column];
            if (next >= 0 && uint32_t(next) + 1 > count) count = uint32_t(next) + 1;
        }
    }
    return count;
}

// ScanSegment without lead units, over the offset rows.
bool ScanWithOffsets(ScannerState& scanner, const char16_t* units, uint32_t& index, uint32_t count) {
    const int16_t* offsets = scanner.offsets;
    const uint8_t* classMap = scanner.classMap;
    const uint32_t columns = scanner.columns;
    // Holds the offset of the state's row in place of the state: with 20 columns state 3 is 60,
    // and an entry of 60 means staying in state 3.
    int32_t at = scanner.state * int32_t(columns);
    uint32_t i = index;
    int32_t entry = -1;
    while (i < count) {
        const char16_t unit = units[i];
        entry = offsets[at + int32_t(unit < 128 ? classMap[unit] : ClassOf(classMap, unit))];
        if (entry < 0) break;
        ++i;
        if (entry == at) {
            // A state that stays on its unit (a text run, a blank run, a
            // name) usually stays on the next ones too: while it does, the
            // next lookup does not wait for the last one.
            while (i < count) {
                const char16_t next = units[i];
                // The unit that ends the run is not consumed; the outer loop looks it up again and
                // acts on its entry.
                if (offsets[at + int32_t(next < 128 ? classMap[next] : ClassOf(classMap, next))] != at) break;
                ++i;
            }
        }
        at = entry;
    }
    // The division is exact, as `at` is a multiple of the column count. The state is stored even
    // when the segment ran out, so that the next segment can carry on from it.
    scanner.state = at / int32_t(columns);
    // A negative entry leaves the loop with `i` still below `count`, so this is true only when no
    // unit decided the token.
    if (i >= count) {
        index = i;
        return false;
    }
    if (entry == -1) {
        scanner.accepted = scanner.rows[size_t(at) + columns - 1];
        index = i;
    } else {
        scanner.accepted = -entry - 2;
        index = i + 1;
    }
    return true;
}

}  // namespace

bool ScanSegment(ScannerState& scanner, const char16_t* units, uint32_t& index, uint32_t count) {
    // The offset scan knows nothing of lead units, so it is used only when there are none.
    if (scanner.offsets && !scanner.leadUnits) return ScanWithOffsets(scanner, units, index, count);
    const int8_t* rows = scanner.rows;
    const uint8_t* classMap = scanner.classMap;
    const uint32_t columns = scanner.columns;
    int32_t state = scanner.state;
    uint32_t i = index;
    int32_t entry = -1;
    const int8_t* row = rows + size_t(state) * columns;
    while (i < count) {
        const char16_t unit = units[i];
        entry = row[unit < 128 ? classMap[unit] : ClassOf(classMap, unit)];
        if (entry < 0) break;
        state = entry;
        row = rows + size_t(state) * columns;
        ++i;
        // TrailCount takes a single byte, so only units below 256 can be lead units. The lead unit
        // itself has already been consumed under its own class.
        if (scanner.leadUnits && unit < 256) {
            const uint32_t trail = uint32_t(scanner.leadUnits->TrailCount(uint8_t(unit)));
            if (trail > 0 && ScanTrailUnits(scanner, state, i, count, trail)) {
                scanner.state = state;
                index = i;
                return true;
            }
            // ScanTrailUnits may have changed the state, so the row must be found again.
            row = rows + size_t(state) * columns;
        }
    }
    scanner.state = state;
    if (i >= count) {
        index = i;
        return false;
    }
    if (entry == -1) {
        scanner.accepted = row[columns - 1];
        index = i;
    } else {
        scanner.accepted = -entry - 2;
        index = i + 1;
    }
    return true;
}

SegmentedTextCursor::SegmentedTextCursor() : cache_(2), more_(4) {
    // The table is set up first because the choice below asks for its code page. A null pointer
    // there also lets ScanSegment use the offset rows.
    leadUnits_.Init(core::kCodePageUtf16);
    // UTF-16 text (65002): no unit leads further units.
    scanner_.leadUnits = leadUnits_.CodePage() == core::kCodePageUtf16 ? nullptr : &leadUnits_;
}

// Detach calls the source to take back its segments, so the source must still exist here or have
// been detached before.
SegmentedTextCursor::~SegmentedTextCursor() { Detach(); }

// Keeps a pointer to `tables`, which must stay alive while the cursor uses them.
void SegmentedTextCursor::SetTables(const ScannerTables& tables) {
    tables_ = &tables;
    // The offset rows of every condition, when they fit.
    haveOffsets_ = tables.conditionCount <= sizeof offsetStart_ / sizeof offsetStart_[0];
    uint32_t used = 0;
    for (uint32_t c = 0; haveOffsets_ && c < tables.conditionCount; ++c) {
        const ScannerCondition& condition = tables.conditions[c];
        const uint32_t states = condition.columns == 0 ? 0 : StateCount(condition);
        const uint64_t size = uint64_t(states) * condition.columns;
        // One condition that does not fit gives up the offsets for all of them, and scanning falls
        // back to the plain rows. An offset is below `size`, so the 32767 limit keeps it within
        // int16_t; with kMaxOffsets at 4096 that bound is reached first.
        if (condition.columns == 0 || used + size > kMaxOffsets || size > 32767) {
            haveOffsets_ = false;
            break;
        }
        offsetStart_[c] = used;
        for (uint32_t e = 0; e < size; ++e) {
            const int8_t next = condition.rows[e];
            // The last column holds an accepted token, not a state.
            offsets_[used + e] = next >= 0 && e % condition.columns != condition.columns - 1
                                     ? int16_t(int32_t(next) * int32_t(condition.columns))
                                     : int16_t(next);
        }
        used += uint32_t(size);
    }
    // Comes after the offsets are built, because SetCondition picks its pointer from haveOffsets_
    // and offsetStart_.
    SetCondition(tables.initialCondition);
}

// An unknown condition is ignored and the present one stays. The state is not reset here;
// NextToken does that at the start of each token.
void SegmentedTextCursor::SetCondition(uint32_t condition) {
    if (!tables_ || condition >= tables_->conditionCount) return;
    condition_ = condition;
    const ScannerCondition& c = tables_->conditions[condition];
    scanner_.rows = c.rows;
    scanner_.classMap = c.classMap;
    scanner_.columns = c.columns;
    scanner_.offsets = haveOffsets_ ? offsets_ + offsetStart_[condition] : nullptr;
}

void SegmentedTextCursor::Attach(TextSource* source, int32_t sourceId, int32_t start) {
    // Must run before source_ changes, as the cached segments have to go back to the source they
    // came from.
    Detach();
    source_ = source;
    sourceId_ = sourceId;
    position_ = start;
    if (tables_) SetCondition(tables_->initialCondition);
}

void SegmentedTextCursor::Detach() {
    ReleasePieces();
    ReleaseSegments(false);
    // Cleared last, since ReleaseSegments gives the segments back through it.
    source_ = nullptr;
}

char16_t SegmentedTextCursor::FirstUnit() const {
    if (pieceCount_ == 0) return u'\0';
    // Safe to read because AddPiece never records an empty piece.
    return cache_.Get(first_.segment)->segment.units[first_.from];
}

void SegmentedTextCursor::ReleaseSegments(bool keepCurrent) {
    ReleasePieces();  // pieces refer to cached segments by index
    uint32_t kept = 0;
    for (uint32_t i = 0; i < cache_.Size(); ++i) {
        CachedSegment& cached = *cache_.Get(i);
        // The current segment moves to slot 0 and current_ follows it. Slots before it have
        // already been given back by then, so overwriting slot 0 loses nothing.
        if (keepCurrent && int32_t(i) == current_) {
            if (kept != i) {
                *cache_.Get(kept) = std::move(cached);
                cached.view.Release();
            }
            current_ = int32_t(kept++);
            continue;
        }
        // The view refers to the segment's units, so it is let go before the source takes them
        // back.
        cached.view.Release();
        if (source_) source_->ReleaseSegment(cached.segment.id);
    }
    cache_.SetSize(kept);
    if (!keepCurrent) current_ = -1;
}

int32_t SegmentedTextCursor::Position() {
    // position_ is kept up only while no segment is current; otherwise the source works the
    // position out from the segment's start and the index in it.
    if (current_ >= 0 && source_) {
        const TextSegment& segment = cache_.Get(uint32_t(current_))->segment;
        return source_->SegmentPosition(segment.start, int32_t(index_), sourceId_);
    }
    return position_;
}

bool SegmentedTextCursor::FetchSegment(int32_t position, bool& outOfMemory) {
    outOfMemory = false;
    if (!source_) return false;
    // Segments are cached in text order; a position past the last one is
    // not among them.
    const uint32_t cached = cache_.Size();
    const bool maybeCached = cached > 0 && int64_t(position) < int64_t(cache_.Get(cached - 1)->segment.start) +
                                                                   cache_.Get(cached - 1)->segment.length;
    for (uint32_t i = 0; maybeCached && i < cached; ++i) {
        const TextSegment& segment = cache_.Get(i)->segment;
        // Start 100 and length 50 cover positions 100 to 149. The sum is taken in 64 bits so that
        // it cannot overflow near the end of the int32_t range.
        if (position >= segment.start && int64_t(position) < int64_t(segment.start) + segment.length) {
            current_ = int32_t(i);
            index_ = uint32_t(position - segment.start);
            return true;
        }
    }
    TextSegment segment;
    if (!source_->GetSegment(position, segment, sourceId_, false)) return false;
    // An answer that does not hold the position would make index_ wrong, so it counts as the end
    // of the text. It is given back at once because it never enters the cache.
    if (position < segment.start || int64_t(position) >= int64_t(segment.start) + segment.length || !segment.units) {
        source_->ReleaseSegment(segment.id);
        return false;
    }
    CachedSegment* slot = cache_.AppendSlot();
    bool viewOk = slot != nullptr;
    // Shared only when the string is exactly the segment, because pieces use the same offsets into
    // the view and into the units.
    if (slot && segment.text && segment.text->Data() == segment.units && segment.text->Length() == segment.length) {
        slot->view = *segment.text;  // shares the source's string
    } else if (slot) {
        viewOk = slot->view.Attach(segment.units, segment.length);
    }
    if (!viewOk) {
        // Takes the half-filled slot away; left in the cache, it would later make ReleaseSegments
        // give back a segment that was never stored in it.
        if (slot) cache_.SetSize(cache_.Size() - 1);
        source_->ReleaseSegment(segment.id);
        outOfMemory = true;
        return false;
    }
    slot->segment = segment;
    current_ = int32_t(cache_.Size() - 1);
    index_ = uint32_t(position - segment.start);
    return true;
}

// The segment stays in the cache because pieces of the token may still refer to it; the next
// NextToken gives it back. Only the position moves on, from start 100 and length 50 to 150.
void SegmentedTextCursor::DropCurrent() {
    if (current_ < 0) return;
    const TextSegment& segment = cache_.Get(uint32_t(current_))->segment;
    position_ = int32_t(int64_t(segment.start) + segment.length);
    current_ = -1;
    index_ = 0;
}

bool SegmentedTextCursor::AddPiece(uint32_t from, uint32_t to) {
    // Happens when the first unit of a new segment ends the token without belonging to it; that is
    // success with nothing to record.
    if (to <= from) return true;
    if (pieceCount_ == 0) [[likely]] {
        first_ = Piece{uint32_t(current_), from, to};
    } else {
        // Piece number n is kept in slot n - 1 of more_, as the first one has its own field. A
        // token within one segment therefore needs no storage here.
        if (pieceCount_ - 1 >= more_.Capacity() && !more_.Reserve(pieceCount_)) return false;
        *more_.Get(pieceCount_ - 1) = Piece{uint32_t(current_), from, to};
    }
    ++pieceCount_;
    tokenLength_ += to - from;
    return true;
}

int SegmentedTextCursor::NextToken(int32_t& token) {
    token = -1;
    ReleasePieces();
    if (!tables_) return kNoTokenMatches;
    // Segments behind the scanning position are no longer needed.
    if (cache_.Size() > 1 || (cache_.Size() == 1 && current_ < 0)) ReleaseSegments(true);
    scanner_.state = 0;
    scanner_.accepted = -1;
    bool outOfMemory = false;
    // With no source attached, or none of its text left, this ends the input; position_ stays, so
    // asking again is harmless.
    if (current_ < 0 && !FetchSegment(position_, outOfMemory)) return outOfMemory ? kOutOfMemory : kEndOfInput;
    for (;;) {
        const TextSegment& segment = cache_.Get(uint32_t(current_))->segment;
        const uint32_t from = index_;
        const bool decided = ScanSegment(scanner_, segment.units, index_, segment.length);
        if (!AddPiece(from, index_)) return kOutOfMemory;
        if (decided) {
            // Without this, a token that ends exactly at the end of the text would be followed by
            // kNoTokenMatches and not kEndOfInput, as the next call would start in a segment with
            // no units left.
            if (index_ >= segment.length) DropCurrent();
            break;
        }
        // scanner_ keeps its state over the change: a name split as "val" and "ue" is scanned as
        // one token of two pieces and length 5.
        DropCurrent();
        if (!FetchSegment(position_, outOfMemory)) {
            if (outOfMemory) return kOutOfMemory;
            // The end of the text decides the token.
            scanner_.accepted = scanner_.rows[size_t(scanner_.state) * scanner_.columns + scanner_.columns - 1];
            break;
        }
    }
    // An empty token would never advance.
    if (scanner_.accepted < 0 || tokenLength_ == 0 || uint32_t(scanner_.accepted) >= tables_->descriptorCount)
        return kNoTokenMatches;
    token = scanner_.accepted;
    const TokenDescriptor& descriptor = tables_->descriptors[token];
    // Takes effect with the next token, which starts in state 0 of the new condition.
    if (descriptor.kind & kTokenSwitchesCondition) SetCondition(descriptor.nextCondition);
    return kTokenFound;
}

bool SegmentedTextCursor::TokenText(core::WideString& text) const {
    if (pieceCount_ == 1) {
        const Piece& piece = first_;
        core::WideString::Substring(cache_.Get(piece.segment)->view, text, piece.from, piece.to - piece.from);
        return true;
    }
    text.Release();
    if (pieceCount_ == 0) return true;
    // Reserves the full length once, so that the appends below need not grow the text piece by
    // piece.
    if (!text.Reserve(tokenLength_)) return false;
    for (uint32_t i = 0; i < pieceCount_; ++i) {
        const Piece& piece = PieceAt(i);
        if (!text.AppendUnits(piece.to - piece.from, cache_.Get(piece.segment)->segment.units + piece.from))
            return false;
    }
    return true;
}

int SegmentedTextCursor::LookUpToken(core::NameTree tree, uint32_t skip, bool foldCase) const {
    // `row` and `value` carry the place in the tree from one piece to the next, so the pieces must
    // be walked in order.
    const core::NameTreeRow* row = tree.data();
    int value = 0;
    bool walked = false;
    for (uint32_t i = 0; i < pieceCount_; ++i) {
        const Piece& piece = PieceAt(i);
        const uint32_t length = piece.to - piece.from;
        // With pieces of 3 and 5 units and a skip of 4, the first piece is passed over, skip drops
        // to 1, and the lookup starts at the second piece's second unit.
        if (skip >= length) {
            skip -= length;
            continue;
        }
        const std::u16string_view units(cache_.Get(piece.segment)->segment.units + piece.from + skip, length - skip);
        skip = 0;
        const bool left = foldCase ? core::ContinueNameLookupNoCase(units, row, value)
                                   : core::ContinueNameLookup(units, row, value);
        // The text has left the tree, so no later piece can make it a key again.
        if (left) return 0;
        walked = true;
    }
    return walked ? value : 0;
}

}  // namespace script
