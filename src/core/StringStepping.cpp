// Stepping through the characters of a String in any of its storage kinds,
// counting them and selecting ranges by character.

#include <algorithm>
#include <cstring>

#include "core/String.h"
#include "core/TextStepping.h"

namespace core {
namespace {

constexpr int32_t kErrorUnknown = 5;
constexpr int32_t kErrorEncodingNotSupported = 6;
constexpr int32_t kErrorOutOfString = 8;

bool IsSteppableKind(int32_t kind) { return kind >= kKindSingleByte && kind <= kKindMultiByte; }

// Characters in text[start, end), walking kind 3 character by character.
int32_t CountCharacters(const EncodedView& text, int32_t start, int32_t end) {
    // The clamping lets callers pass raw range fields: a negative start counts from 0, an end past
    // the text stops at its length, and an inverted range counts as 0.
    start = std::max(start, 0);
    end = std::min(end, text.length);
    if (start >= end) return 0;
    switch (text.kind) {
        case kKindSingleByte:
            return end - start;
        case kKindUtf16:
            // Integer division drops an odd trailing byte: 5 bytes hold 2 units.
            return (end - start) / 2;
        case kKindMultiByte: {
            int32_t count = 0;
            // A character that starts before end is counted whole, even when its bytes reach past
            // end.
            for (int32_t pos = start; pos < end; pos += CharWidthAt(text, pos)) ++count;
            return count;
        }
        default:
            return 0;
    }
}

}  // namespace

// Returns 0 after reporting an unsupported code page, so callers that add 1 still get a width of
// at least one byte and keep moving.
int32_t String::TrailingByteCount(uint8_t leadByte) {
    const int32_t count = LeadTrailCount(codePage_, leadByte);
    if (count < 0) {
        ReportError(kErrorEncodingNotSupported, status_);
        return 0;
    }
    return count;
}

// On entry pos is the current character and step its width, with 0 for a width not yet known. The
// method moves past that character and leaves pos and step describing the one it returns. From pos
// -1 the forced step of 1 lands on byte 0.
uint32_t String::NextMultibyteChar(int32_t& pos, uint8_t& step) {
    if (pos < 0) {
        pos = -1;
        step = 1;
    } else if (step == 0) {
        step = static_cast<uint8_t>(pos < length_ ? TrailingByteCount(static_cast<uint8_t>(buffer_[pos])) + 1 : 1);
    }
    const int64_t next = static_cast<int64_t>(pos) + step;
    if (next >= length_) {
        pos = length_;
        ReportWarning(kEndOfTextWarning, status_);
        return 0;
    }
    pos = static_cast<int32_t>(next);
    // A lead byte near the end may announce more bytes than remain, so the width is cut to what
    // the buffer holds.
    const int32_t width =
        std::min(TrailingByteCount(static_cast<uint8_t>(buffer_[pos])) + 1, length_ - pos);
    step = static_cast<uint8_t>(width);
    return DecodeCharAt(ViewOf(*this), pos, width);
}

uint32_t String::NextChar(int32_t& pos, uint8_t& step, int32_t* lineCounter) {
    uint32_t c = 0;
    if (kind_ == kKindMultiByte) {
        c = NextMultibyteChar(pos, step);
    } else if (IsSteppableKind(kind_)) {
        const int32_t width = kind_ == kKindUtf16 ? 2 : 1;
        const int64_t next = pos < 0 ? 0 : static_cast<int64_t>(pos) + width;
        // The whole character must fit: with 5 bytes of UTF-16 and pos 2, next is 4 and 4 + 2
        // exceeds 5, so the odd byte is never decoded.
        if (next + width > length_) {
            pos = length_;
            ReportWarning(kEndOfTextWarning, status_);
            return 0;
        }
        pos = static_cast<int32_t>(next);
        step = static_cast<uint8_t>(width);
        c = DecodeCharAt(ViewOf(*this), pos, width);
    } else {
        ReportError(kErrorUnknown, status_);
        // Park the position at the end so that a caller's loop ends too.
        pos = length_;
        return 0;
    }
    if (c == '\n' && lineCounter) ++*lineCounter;
    return c;
}

uint32_t String::Next(int32_t* lineCounter) { return NextChar(cursor_, step_, lineCounter); }

// For multibyte text a nonzero step is taken as the known width at pos, so a caller that changes
// pos itself must reset step to 0.
uint32_t String::CharAt(int32_t pos, uint8_t& step) {
    if (!IsSteppableKind(kind_)) {
        ReportError(kErrorUnknown, status_);
        return 0;
    }
    if (pos < 0) {
        if (length_ > 0) {
            ReportError(kErrorOutOfString, status_);
        } else {
            ReportWarning(kEndOfTextWarning, status_);
        }
        return 0;
    }
    const EncodedView text = ViewOf(*this);
    if (!HasCharAt(text, pos)) {
        ReportWarning(kEndOfTextWarning, status_);
        return 0;
    }
    if (kind_ != kKindMultiByte) {
        step = static_cast<uint8_t>(kind_ == kKindUtf16 ? 2 : 1);
        return DecodeCharAt(text, pos, step);
    }
    if (step == 0) step = static_cast<uint8_t>(TrailingByteCount(static_cast<uint8_t>(buffer_[pos])) + 1);
    return DecodeCharAt(text, pos, std::min<int32_t>(step, length_ - pos));
}

uint32_t String::CharAt(int32_t pos) {
    uint8_t step = 0;
    return CharAt(pos, step);
}

// The cursor stays put, but step_ may be filled in here, and the following Next uses it to
// advance.
uint32_t String::CurrentChar() { return CharAt(cursor_, step_); }

int32_t String::CharacterCount() const { return CountCharacters(ViewOf(*this), 0, length_); }

int32_t String::RangeCharacterCount() const { return CountCharacters(ViewOf(*this), rangeStart_, rangeEnd_); }

// Selects characters from first up to but excluding end and returns how many were really there. In
// a 6-byte UTF-16 text, first 1 and end 9 select bytes 2 to 6 and return 2.
int32_t String::SelectCharacters(int32_t first, int32_t end) {
    if (!IsSteppableKind(kind_)) {
        ReportError(kErrorUnknown, status_);
        return 0;
    }
    first = std::max(first, 0);
    end = std::max(end, first);
    int32_t startByte = 0;
    int32_t endByte = 0;
    if (kind_ == kKindMultiByte) {
        const EncodedView text = ViewOf(*this);
        int32_t pos = 0;
        int32_t index = 0;
        for (; index < first && pos < length_; ++index) pos += CharWidthAt(text, pos);
        startByte = pos;
        // Both loops share index and pos, so the walk continues from first instead of restarting.
        // If the text ends before first, the range is empty at its end.
        for (; index < end && pos < length_; ++index) pos += CharWidthAt(text, pos);
        endByte = pos;
    } else {
        const int64_t width = kind_ == kKindUtf16 ? 2 : 1;
        const int64_t limit = length_ - length_ % width;
        startByte = static_cast<int32_t>(std::min(first * width, limit));
        endByte = static_cast<int32_t>(std::min(end * width, limit));
    }
    rangeStart_ = startByte;
    rangeEnd_ = endByte;
    return CountCharacters(ViewOf(*this), startByte, endByte);
}

int32_t String::CropToRange() {
    const int32_t start = ClampedStart();
    const int32_t end = ClampedEnd();
    if (!buffer_ || start >= end) {
        MakeEmpty();
        return -1;
    }
    const int32_t size = end - start;
    // Source and destination can overlap, which memmove allows and memcpy does not.
    if (start > 0) std::memmove(buffer_, buffer_ + start, static_cast<size_t>(size));
    // The cursor follows its character: cropping to bytes 4 to 10 turns cursor 6 into 2, 12 into
    // 6, and 2 into -1, from where Next returns the first character.
    if (cursor_ < start) {
        cursor_ = -1;
    } else if (cursor_ < end) {
        cursor_ -= start;
    } else {
        cursor_ = size;
    }
    length_ = size;
    rangeStart_ = 0;
    rangeEnd_ = size;
    return size;
}

}  // namespace core
