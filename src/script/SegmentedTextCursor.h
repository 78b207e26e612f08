#pragma once
// SegmentedTextCursor runs a table-driven scanner (ScannerTables.h) over a
// TextSource whose text comes in segments, and joins the pieces of a token
// that crosses segment boundaries. Token pieces are ranges of the cached
// segments, valid until the next token; a token's text shares the
// segment's units when it lies in one segment and must not outlive the
// source.
//
// The cursor never reads outside a segment or past the end of the text: a
// token cut by the end of the text takes the current state's accepted
// token, or is no match.

#include <cstdint>

#include "core/Encoding.h"
#include "core/NameTree.h"
#include "core/Storage.h"
#include "core/WideString.h"
#include "script/ScannerTables.h"
#include "script/TextSource.h"

namespace script {

// The running state of one scan: the active condition's tables, the state
// and the token accepted so far (-1 none).
struct ScannerState {
    const int8_t* rows = nullptr;
    const uint8_t* classMap = nullptr;
    uint32_t columns = 0;
    int32_t state = 0;
    int32_t accepted = -1;
    const core::LeadByteTable* leadUnits = nullptr;  // null: no unit leads further units
    // Optional: the rows with every next state e >= 0 stored as e * columns
    // (the offset of its row) and the other entries as they are, so that
    // the scan needs no multiplication per unit. Null: the rows alone.
    const int16_t* offsets = nullptr;
};

// Runs the tables over units[index, count). True when the token was decided
// inside the segment (index then stands after the token's last unit and
// scanner.accepted holds the token, -1 for no match); false when the segment
// ended first (index == count).
bool ScanSegment(ScannerState& scanner, const char16_t* units, uint32_t& index, uint32_t count);

// NextToken results.
constexpr int kTokenFound = 0;
constexpr int kNoTokenMatches = 1;
constexpr int kEndOfInput = 2;
constexpr int kOutOfMemory = 3;

class SegmentedTextCursor {
public:
    SegmentedTextCursor();
    ~SegmentedTextCursor();
    SegmentedTextCursor(const SegmentedTextCursor&) = delete;
    SegmentedTextCursor& operator=(const SegmentedTextCursor&) = delete;

    // Chooses the scanner; scanning starts in the set's initial condition.
    void SetTables(const ScannerTables& tables);
    // Starts reading `source` (not owned) at `start`; gives back the
    // segments of a previous source first.
    void Attach(TextSource* source, int32_t sourceId, int32_t start);
    // Gives every segment back and forgets the source.
    void Detach();

    // The next token: kTokenFound with the accepted token's index in
    // `token` (skipped kinds included; its descriptor tells what it is),
    // kNoTokenMatches, kEndOfInput or kOutOfMemory. A token whose
    // descriptor has bit 0x20 switches to the descriptor's condition.
    int NextToken(int32_t& token);
    const TokenDescriptor& Descriptor(int32_t token) const { return tables_->descriptors[token]; }

    // The token's text is the concatenation of its pieces.
    uint32_t PieceCount() const { return pieceCount_; }
    uint32_t TokenLength() const { return tokenLength_; }
    // Copies the token's text into `text` (shared, without a copy, when it
    // is one piece). False when memory runs out.
    bool TokenText(core::WideString& text) const;
    // Looks the token's text after its first `skip` units up in a name tree
    // (a-z folded to A-Z with `foldCase`), piece by piece, so that a token
    // that crosses segments is never joined for it: the key's value, or 0
    // when the text spells no key.
    int LookUpToken(core::NameTree tree, uint32_t skip, bool foldCase) const;
    // The first unit of the token (0 for an empty token).
    char16_t FirstUnit() const;
    void ReleasePieces() {
        pieceCount_ = 0;
        tokenLength_ = 0;
    }

    // Steps over the units equal to `a` or `b` that follow in the current
    // segment, never over its last unit (none when no segment is current),
    // so that the next token still starts inside the segment. For a caller
    // that drops runs of such units whole, at a token's start: the run's
    // rest still comes as a token.
    void SkipUnits(char16_t a, char16_t b) {
        if (current_ < 0) return;
        const TextSegment& segment = cache_.Get(uint32_t(current_))->segment;
        uint32_t i = index_;
        while (i + 1 < segment.length && (segment.units[i] == a || segment.units[i] == b)) ++i;
        index_ = i;
    }

    // The absolute scanning position.
    int32_t Position();
    // Gives every cached segment back to the source except the current one
    // when `keepCurrent`.
    void ReleaseSegments(bool keepCurrent);

    void SetCondition(uint32_t condition);
    uint32_t Condition() const { return condition_; }

private:
    // Units [from, to) of cached segment `segment`.
    struct Piece {
        uint32_t segment;
        uint32_t from;
        uint32_t to;
    };
    struct CachedSegment {
        TextSegment segment;
        core::WideString view;  // refers to the segment's units
    };

    // Makes the segment holding `position` current; false at the end of
    // the text or when memory runs out (outOfMemory tells which).
    bool FetchSegment(int32_t position, bool& outOfMemory);
    void DropCurrent();
    bool AddPiece(uint32_t from, uint32_t to);

    TextSource* source_ = nullptr;
    int32_t sourceId_ = 0;
    core::Storage<CachedSegment> cache_;
    core::LeadByteTable leadUnits_;
    int32_t position_ = 0;  // scanning position while no segment is current
    uint32_t index_ = 0;    // within the current segment
    int32_t current_ = -1;  // index into cache_, -1 none
    // The first piece, and the others of a token that crosses segments.
    const Piece& PieceAt(uint32_t i) const { return i == 0 ? first_ : *more_.Get(i - 1); }
    Piece first_{};
    core::Storage<Piece> more_;
    uint32_t pieceCount_ = 0;
    uint32_t tokenLength_ = 0;
    const ScannerTables* tables_ = nullptr;
    uint32_t condition_ = 0;
    ScannerState scanner_;
    // The rows of every condition as offsets (ScannerState::offsets), one
    // after the other; unused when they do not fit.
    static constexpr uint32_t kMaxOffsets = 4096;
    int16_t offsets_[kMaxOffsets];
    uint32_t offsetStart_[8] = {};
    bool haveOffsets_ = false;
};

}  // namespace script
