/*
 * Holds text as bytes in an owned malloc buffer, together with its encoding (kind and code page),
 * a selected range and an error status. Lengths, capacities and range bounds count bytes, not
 * characters. Appending text passes from Append or AppendChar down to AppendRaw, which makes room
 * through Reallocate and AdoptBuffer. Copying and appending another String read just its selected
 * range, while appending leaves the target's own range alone. Buffers are sized two bytes beyond
 * the text so that Terminate can write a zero of either width. Failures are recorded in the status
 * through ReportError, and many methods also return false.
 */
#include "core/String.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace core {
namespace {

constexpr int32_t kErrorAllocation = 3;
constexpr int32_t kErrorSelfCheck = 4;
constexpr int32_t kErrorUnknown = 5;
constexpr int32_t kErrorIncoherentEncodings = 11;

// Growth adds this much to what an operation needs.
constexpr int64_t kGrowthSlack = 22;

// Allocates `size` bytes, or null when the size does not fit the 32-bit
// capacity or memory is short.
char* AllocateBytes(int64_t size) {
    if (size <= 0 || size > INT32_MAX) return nullptr;
    return static_cast<char*>(std::malloc(static_cast<size_t>(size)));
}

// Wiping covers the whole capacity rather than the length, because bytes of an earlier, longer
// text may still lie behind the current end.
void FreeBytes(char* buffer, int32_t capacity, bool wipe) {
    if (!buffer) return;
    // explicit_bzero is a write the compiler may not drop before the free.
    if (wipe && capacity > 0) explicit_bzero(buffer, static_cast<size_t>(capacity));
    std::free(buffer);
}

size_t Utf16Length(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

String::String() = default;

// The encoding is set even for a null text or a failed allocation; the String is then an empty
// UTF-16 one without a buffer.
String::String(const char16_t* text) : kind_(kKindUtf16), codePage_(kCodePageUtf16) {
    if (!text) return;
    const int64_t bytes = static_cast<int64_t>(Utf16Length(text)) * 2;
    char* buffer = AllocateBytes(bytes + 2);
    if (!buffer) {
        ReportError(kErrorAllocation, status_);
        return;
    }
    std::memcpy(buffer, text, static_cast<size_t>(bytes));
    buffer_ = buffer;
    capacity_ = static_cast<int32_t>(bytes + 2);
    length_ = static_cast<int32_t>(bytes);
    rangeEnd_ = length_;
}

String::String(const char* bytes, int32_t codePage) {
    // The cap leaves room for the two terminator bytes within a 32-bit capacity. A null pointer
    // gives an empty String.
    SetBytes(bytes ? static_cast<int32_t>(std::min<size_t>(std::strlen(bytes), INT32_MAX - 2)) : 0, bytes);
    // A length found by strlen cannot hold for UTF-16, where an ASCII letter already contains a
    // zero byte, so this code page is reported as an error.
    if (codePage == kCodePageUtf16) {
        ReportError(kErrorUnknown, status_);
    }
    SetCodePage(codePage);
}

String::String(const String& other) { *this = other; }

String::String(String&& other) noexcept { TakeOver(other); }

String::~String() { FreeBytes(buffer_, capacity_, wipe_ != 0); }

String& String::operator=(const String& other) {
    if (this == &other) return *this;
    // The status starts fresh and the source's errors are not copied; TakeOver, in contrast, takes
    // the status along.
    status_.lastError = 0;
    status_.lastWarning = 0;
    const int32_t start = other.buffer_ ? other.ClampedStart() : 0;
    const int32_t size = other.buffer_ ? other.ClampedEnd() - start : 0;
    // The new buffer is filled before the old one is freed, so a failed allocation leaves the old
    // text and encoding in place.
    char* buffer = nullptr;
    if (size > 0) {
        buffer = AllocateBytes(static_cast<int64_t>(size) + 2);
        if (!buffer) {
            ReportError(kErrorAllocation, status_);
            return *this;
        }
        std::memcpy(buffer, other.buffer_ + start, static_cast<size_t>(size));
    }
    // The old buffer is freed under the old wipe flag; the source's flag replaces it only
    // afterwards.
    FreeBytes(buffer_, capacity_, wipe_ != 0);
    buffer_ = buffer;
    capacity_ = size > 0 ? size + 2 : 0;
    wipe_ = other.wipe_;
    TakeCopiedShape(other, size);
    return *this;
}

String& String::operator=(String&& other) noexcept {
    TakeOver(other);
    return *this;
}

String& String::AssignKeepingBuffer(const String& other) {
    if (this == &other) return *this;
    const int32_t start = other.buffer_ ? other.ClampedStart() : 0;
    const int32_t size = other.buffer_ ? other.ClampedEnd() - start : 0;
    // Reuse needs room for the text plus two terminator bytes. When either side is marked for
    // wiping, the plain assignment runs instead, which frees the old buffer under its own flag and
    // carries the source's flag over.
    if (!buffer_ || wipe_ || other.wipe_ || int64_t(size) + 2 > capacity_) return *this = other;
    status_.lastError = 0;
    status_.lastWarning = 0;
    if (size > 0) std::memmove(buffer_, other.buffer_ + start, static_cast<size_t>(size));
    TakeCopiedShape(other, size);
    return *this;
}

void String::TakeCopiedShape(const String& other, int32_t size) {
    length_ = size;
    // The copy holds just the source's selected part, now moved to offset 0. A source range of 4
    // to 10 becomes 0 to 6 here.
    rangeStart_ = 0;
    rangeEnd_ = size;
    cursor_ = -1;
    step_ = 1;
    sourceNameSlot_ = other.sourceNameSlot_;
    kind_ = other.kind_;
    codePage_ = other.codePage_;
}

void String::ResetKeepingBuffer(int32_t keepLimit) {
    // Reuse is meant for small, unmarked buffers: one marked for wiping, or larger than keepLimit,
    // is freed, so a single huge text does not hold its memory.
    if (wipe_ || capacity_ > keepLimit) ReleaseBuffer();
    status_ = ReportStatus();
    kind_ = kKindNone;
    codePage_ = kCodePageUnset;
    rangeStart_ = 0;
    rangeEnd_ = 0;
    cursor_ = -1;
    sourceNameSlot_ = -1;
    step_ = 1;
    length_ = 0;
}

void String::TakeOver(String& other) {
    if (this == &other) return;
    FreeBytes(buffer_, capacity_, wipe_ != 0);
    status_ = other.status_;
    kind_ = other.kind_;
    codePage_ = other.codePage_;
    rangeStart_ = other.rangeStart_;
    rangeEnd_ = other.rangeEnd_;
    cursor_ = other.cursor_;
    sourceNameSlot_ = other.sourceNameSlot_;
    step_ = other.step_;
    wipe_ = other.wipe_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    buffer_ = other.buffer_;
    // The source keeps its encoding but no longer claims any text.
    other.buffer_ = nullptr;
    other.capacity_ = 0;
    other.length_ = 0;
    other.rangeStart_ = 0;
    other.rangeEnd_ = 0;
    other.cursor_ = -1;
    other.wipe_ = 0;
}

void String::ReleaseBuffer() {
    FreeBytes(buffer_, capacity_, wipe_ != 0);
    buffer_ = nullptr;
    capacity_ = 0;
    // The flag belongs to the buffer just freed, so a String filled again through SetBytes starts
    // unmarked.
    wipe_ = 0;
}

// Takes ownership of a malloc buffer. The wipe flag stays set, so the new buffer will be wiped as
// well, and the range is left for the caller to adjust.
void String::AdoptBuffer(char* buffer, int32_t capacity, int32_t length) {
    FreeBytes(buffer_, capacity_, wipe_ != 0);
    buffer_ = buffer;
    capacity_ = capacity;
    length_ = length;
}

void String::Clear() {
    ReleaseBuffer();
    length_ = 0;
    rangeStart_ = 0;
    rangeEnd_ = 0;
    cursor_ = -1;
    step_ = 1;
    ClearErrors();
}

// Unlike Clear, this keeps the buffer, its capacity and the wipe flag for the next text. The
// encoding stays too, which Join then replaces.
void String::MakeEmpty() {
    length_ = 0;
    rangeStart_ = 0;
    rangeEnd_ = 0;
    cursor_ = -1;
    step_ = 1;
    sourceNameSlot_ = -1;
    ClearErrors();
}

bool String::SetBytes(int32_t count, const void* data) {
    if (count < 0 || (!data && count != 0)) {
        ReportError(kErrorSelfCheck, status_);
        return false;
    }
    char* buffer = nullptr;
    if (count > 0) {
        buffer = AllocateBytes(static_cast<int64_t>(count) + 2);
        if (!buffer) {
            ReportError(kErrorAllocation, status_);
            return false;
        }
        std::memcpy(buffer, data, static_cast<size_t>(count));
    }
    // Released only after the copy above, so data may point into this String's own old buffer.
    ReleaseBuffer();
    buffer_ = buffer;
    capacity_ = count > 0 ? count + 2 : 0;
    length_ = count;
    kind_ = kKindNone;
    codePage_ = kCodePageUnset;
    cursor_ = -1;
    step_ = 0;
    rangeStart_ = 0;
    rangeEnd_ = count;
    return true;
}

bool String::SetBytesInCodePage(int32_t codePage, int32_t count, const void* data) {
    if (!SetBytes(count, data)) return false;
    SetCodePage(codePage);
    return true;
}

void String::SetCodePage(int32_t codePage) {
    codePage_ = codePage;
    kind_ = CodePageKind(codePage);
}

void String::SetUndeclaredBytes() {
    kind_ = kKindSingleByte;
    codePage_ = kCodePageUnset;
}

void String::SetUtf16Marker() {
    kind_ = kKindUtf16;
    codePage_ = kCodePageUtf16;
}

void String::Rewind() {
    cursor_ = -1;
    step_ = 1;
    rangeStart_ = 0;
    rangeEnd_ = 0;
    ClearErrors();
}

char* String::Terminate() {
    if (!buffer_) return nullptr;
    // These writes lie past the length and are not checked here; they rely on the capacity being
    // at least length_ + 2. Two zero bytes end both narrow and UTF-16 text.
    buffer_[length_] = 0;
    buffer_[length_ + 1] = 0;
    return buffer_;
}

char* String::TerminateNarrow() {
    if (!buffer_) return nullptr;
    buffer_[length_] = 0;
    return buffer_;
}

// Callers get a readable empty text instead of null when there is no buffer.
const char16_t* String::TextOrEmpty() {
    static const char16_t kEmpty[1] = {0};
    return buffer_ ? reinterpret_cast<const char16_t*>(Terminate()) : kEmpty;
}

bool String::Reallocate(int32_t n) {
    // The slack covers the two terminator bytes and 20 bytes of growth: asking for 100 bytes with
    // 40 in use allocates 122. Taking the larger of n and the length means the text is never cut.
    const int64_t size = static_cast<int64_t>(std::max(n, length_)) + kGrowthSlack;
    char* buffer = AllocateBytes(size);
    if (!buffer) {
        ReportError(kErrorAllocation, status_);
        return false;
    }
    if (length_ > 0) std::memcpy(buffer, buffer_, static_cast<size_t>(length_));
    AdoptBuffer(buffer, static_cast<int32_t>(size), length_);
    return true;
}

bool String::ReserveBytes(int32_t n) {
    if (n < 0) {
        ReportError(kErrorSelfCheck, status_);
        return false;
    }
    if (static_cast<int64_t>(capacity_) >= static_cast<int64_t>(n) + 2) return true;
    return Reallocate(n);
}

bool String::SetLength(int32_t n) {
    // An error recorded earlier also makes this fail, even when the room is there. Bytes gained by
    // a longer length are not initialized; the caller fills them.
    if (!ReserveBytes(n) || status_.lastError != 0) return false;
    length_ = n;
    rangeStart_ = 0;
    rangeEnd_ = n;
    return true;
}

bool String::Reserve(int32_t count) {
    const int64_t bytes = kind_ == kKindUtf16 ? static_cast<int64_t>(count) * 2 : count;
    // Leaves space for the slack that Reallocate adds, and keeps the cast below within 32 bits.
    if (bytes > INT32_MAX - kGrowthSlack) {
        ReportError(kErrorAllocation, status_);
        return false;
    }
    return ReserveBytes(static_cast<int32_t>(bytes));
}

void MakeRoomToAppend(String& text, int32_t bytes) {
    // Doubling the length keeps the total copying of many small appends linear. With length 1000,
    // capacity 1010 and 10 more bytes, 1012 are needed, so 2000 are requested and 2022 allocated.
    // The INT32_MAX / 2 limit keeps the doubled value within 32 bits; beyond it AppendRaw grows by
    // the plain slack.
    const int64_t needed = int64_t(text.Length()) + bytes + 2;
    if (bytes <= 0 || needed <= text.Capacity() || needed > INT32_MAX / 2) return;
    text.ReserveBytes(int32_t(std::max(needed, 2 * int64_t(text.Length()))));
}

bool String::AppendRaw(const void* data, int32_t n) {
    if (n == 0) return true;
    // The needed size includes the terminator bytes. Appending 5 bytes to a full text of 10 needs
    // 17, and Reallocate turns that into 39.
    const int64_t needed = static_cast<int64_t>(length_) + n + 2;
    if (needed + kGrowthSlack > INT32_MAX) {
        ReportError(kErrorAllocation, status_);
        return false;
    }
    const char* source = static_cast<const char*>(data);
    if (capacity_ < needed) {
        // The bytes may be this String's own: find them again after the move.
        const bool own = buffer_ && source >= buffer_ && source < buffer_ + capacity_;
        const std::ptrdiff_t offset = own ? source - buffer_ : 0;
        if (!Reallocate(static_cast<int32_t>(needed))) return false;
        if (own) source = buffer_ + offset;
    }
    std::memmove(buffer_ + length_, source, static_cast<size_t>(n));
    length_ += n;
    return true;
}

bool String::AppendBytes(int32_t codePage, const void* data, int32_t n) {
    if (n == 0) return true;
    if (n < 0 || !data) {
        ReportError(kErrorSelfCheck, status_);
        return false;
    }
    // An empty String takes on the encoding of the first bytes it receives; after that the
    // encodings must agree.
    if (IsEmpty()) SetCodePage(codePage);
    const bool same = kind_ == CodePageKind(codePage) && codePage_ == codePage;
    // Text marked as UTF-16 by kind alone, with the code page still unset, also accepts UTF-16
    // bytes.
    const bool utf16Into = kind_ == kKindUtf16 && (codePage_ == kCodePageUnset || codePage_ == kCodePageUtf16) &&
                           codePage == kCodePageUtf16;
    if (!same && !utf16Into) {
        ReportError(kErrorIncoherentEncodings, status_);
        return false;
    }
    return AppendRaw(data, n);
}

// AppendChar takes its first size from here. A String without a known kind reports an error and
// counts one byte.
int32_t String::EncodedCharSize(uint32_t ch) {
    switch (kind_) {
        case kKindSingleByte:
            return 1;
        case kKindUtf16:
            return codePage_ == kCodePageUtf16 ? 2 * Utf16UnitCount(ch) : 2;
        case kKindMultiByte:
            if (codePage_ == kCodePageUtf8) return Utf8EncodedLength(ch);
            return ch < 256 ? 1 : 2;
        default:
            ReportError(kErrorUnknown, status_);
            return 1;
    }
}

bool String::AppendChar(uint32_t ch) {
    uint8_t bytes[8];
    int32_t size = EncodedCharSize(ch);
    switch (kind_) {
        case kKindUtf16: {
            char16_t units[2];
            if (codePage_ == kCodePageUtf16) {
                size = 2 * EncodeUtf16(ch, units);
            } else {
                units[0] = static_cast<char16_t>(ch);
            }
            std::memcpy(bytes, units, static_cast<size_t>(size));
            break;
        }
        case kKindMultiByte:
            if (codePage_ == kCodePageUtf8) {
                size = EncodeUtf8(ch, bytes);
            } else if (size == 2) {
                // Double-byte characters are stored lead byte first, so 0x8140 becomes 0x81
                // followed by 0x40.
                bytes[0] = static_cast<uint8_t>(ch >> 8);
                bytes[1] = static_cast<uint8_t>(ch);
            } else {
                bytes[0] = static_cast<uint8_t>(ch);
            }
            break;
        default:
            bytes[0] = static_cast<uint8_t>(ch);
            break;
    }
    return AppendRaw(bytes, size);
}

// The stored range may be out of bounds or reversed, so readers use these clamped ends. With
// length 10, a range of 4 to 20 reads as 4 to 10, and 12 to 3 becomes the empty range 10 to 10.
// The end is never below the start, so sizes are never negative.
int32_t String::ClampedStart() const { return std::clamp(rangeStart_, 0, length_); }
int32_t String::ClampedEnd() const { return std::clamp(rangeEnd_, ClampedStart(), length_); }

bool String::Append(const String& other) {
    // The mark is passed on before anything is copied, so the combined text is wiped once one of
    // its parts asked for it.
    wipe_ |= other.wipe_;
    const int32_t start = other.ClampedStart();
    const int32_t size = other.buffer_ ? other.ClampedEnd() - start : 0;
    if (size == 0) return true;
    // A String that has neither text nor encoding yet takes the other's, as
    // it would from AppendBytes.
    if (codePage_ == other.codePage_ || (IsEmpty() && codePage_ == kCodePageUnset)) {
        return AppendBytes(other.codePage_, other.buffer_ + start, size);
    }
    // Conversion works on a copy, which leaves the other String untouched. The copy holds only the
    // selected range, so its text starts at offset 0.
    String copy(other);
    const ConversionOutcome outcome = copy.ConvertQuietly(kind_, codePage_);
    if (!outcome.ok) {
        ReportError(outcome.error ? outcome.error : 6, status_);
        return false;
    }
    // A conversion can succeed and still carry an error; it is recorded, and the converted text is
    // appended all the same.
    if (outcome.error) ReportError(outcome.error, status_);
    if (outcome.inexact) ReportWarning(3, status_, other.sourceNameSlot_);
    return AppendRaw(copy.buffer_, copy.length_);
}

// Where Append would convert, this fails with the incoherent-encodings error, unless this String
// is empty and can take on the other's code page.
bool String::AppendUnconverted(const String& other) {
    wipe_ |= other.wipe_;
    const int32_t start = other.ClampedStart();
    const int32_t size = other.buffer_ ? other.ClampedEnd() - start : 0;
    if (size == 0) return true;
    return AppendBytes(other.codePage_, other.buffer_ + start, size);
}

bool String::AppendThenSelectAll(const String& other) {
    const bool ok = AppendUnconverted(other);
    SelectAll();
    return ok;
}

bool String::AppendWide(const char16_t* text) {
    if (!text) return true;
    const int64_t bytes = static_cast<int64_t>(Utf16Length(text)) * 2;
    if (bytes > INT32_MAX) {
        ReportError(kErrorAllocation, status_);
        return false;
    }
    return AppendBytes(kCodePageUtf16, text, static_cast<int32_t>(bytes));
}

String String::Repeat(int32_t n) const {
    String result;
    result.kind_ = kind_;
    result.codePage_ = codePage_;
    result.wipe_ = wipe_;
    const int32_t start = ClampedStart();
    const int32_t size = buffer_ ? ClampedEnd() - start : 0;
    if (n <= 0 || size == 0) return result;
    const int64_t total = static_cast<int64_t>(size) * n;
    // The margin covers the growth slack and the two terminator bytes, so neither the reservation
    // nor the last AppendRaw can exceed the 32-bit limit. After the single reservation, the loop
    // appends without reallocating.
    if (total > INT32_MAX - kGrowthSlack - 2) {
        ReportError(kErrorAllocation, result.status_);
        return result;
    }
    if (!result.ReserveBytes(static_cast<int32_t>(total))) return result;
    for (int32_t i = 0; i < n; ++i) result.AppendRaw(buffer_ + start, size);
    result.SelectAll();
    return result;
}

void String::Join(const String* items, int32_t count, const String& separator) {
    MakeEmpty();
    if (count <= 0 || !items) {
        SetCodePage(kCodePageUnset);
        return;
    }
    // The first item decides the encoding of the result; Append converts later items and
    // separators that differ. Three items get two separators. Results of the single appends are
    // not returned, so a failure shows in the status.
    SetCodePage(items[0].codePage_);
    for (int32_t i = 0; i < count; ++i) {
        Append(items[i]);
        if (i + 1 < count) Append(separator);
    }
}

bool String::AppendNumber(uint32_t value, int32_t base) {
    if (base < 2 || base > 36) {
        ReportError(kErrorSelfCheck, status_);
        return false;
    }
    // Base 2 needs the most digits, 32 for a 32-bit value.
    char digits[32];
    int count = 0;
    // Digits come out lowest first and are appended in reverse. Adding 55 maps 10 to 'A', so 255
    // in base 16 gives 15 and 15, written as FF. Testing at the end of the loop lets the value 0
    // yield one digit.
    do {
        const uint32_t d = value % static_cast<uint32_t>(base);
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : d + 55);
        value /= static_cast<uint32_t>(base);
    } while (value != 0);
    bool ok = true;
    while (count > 0 && ok) ok = AppendChar(static_cast<uint8_t>(digits[--count]));
    return ok;
}

bool String::AppendZeros(int32_t n) {
    if (n <= 0) return true;
    if (n > 5) {
        // Reserving once for longer runs avoids repeated reallocation; a UTF-16 zero takes two
        // bytes.
        const int64_t room = static_cast<int64_t>(length_) + static_cast<int64_t>(n) * (kind_ == kKindUtf16 ? 2 : 1);
        if (room > INT32_MAX - kGrowthSlack - 2) {
            ReportError(kErrorAllocation, status_);
            return false;
        }
        if (!ReserveBytes(static_cast<int32_t>(room))) return false;
    }
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i) ok = AppendChar('0');
    return ok;
}

bool String::AppendPaddedNumber(uint32_t value, int32_t base, int32_t width) {
    // Checked before counting digits, since base 0 would divide by zero and base 1 would never end
    // the loop.
    if (base < 2 || base > 36) {
        ReportError(kErrorSelfCheck, status_);
        return false;
    }
    int32_t digits = 1;
    for (uint32_t v = value / static_cast<uint32_t>(base); v != 0; v /= static_cast<uint32_t>(base)) ++digits;
    // 255 in base 16 with width 4 has 2 digits, so two zeros precede it: 00FF. A number wider than
    // the width is written in full, as AppendZeros accepts a negative count.
    return AppendZeros(width - digits) && AppendNumber(value, base);
}

uint32_t String::RawCharAt(int32_t offset, int32_t& width) const {
    if (kind_ == kKindUtf16) {
        width = 2;
        // A single byte left at the end of UTF-16 text is returned alone, yet the width stays 2,
        // which ends the caller's loop.
        if (offset + 1 >= length_) return static_cast<uint8_t>(buffer_[offset]);
        char16_t unit;
        std::memcpy(&unit, buffer_ + offset, 2);
        return unit;
    }
    width = 1;
    return static_cast<uint8_t>(buffer_[offset]);
}

uint32_t String::ParseNumber(int32_t base) const {
    uint32_t value = 0;
    if (!buffer_) return 0;
    const int32_t end = ClampedEnd();
    for (int32_t i = ClampedStart(); i < end;) {
        int32_t width;
        const uint32_t c = RawCharAt(i, width);
        i += width;
        // Three character ranges map to digits: '7' is 55 - 48 = 7, 'A' is 65 - 55 = 10 and 'a' is
        // 97 - 87 = 10. The text 1F in base 16 gives 1, then 1 * 16 + 15 = 31. Characters are not
        // validated, so the range must hold only digits of the base; larger values wrap modulo
        // 2^32.
        const uint32_t digit = c > 0x60 ? c - 87 : (c <= 0x40 ? c - 48 : c - 55);
        value = value * static_cast<uint32_t>(base) + digit;
    }
    return value;
}

int32_t String::ParseInteger() const {
    if (!buffer_) return 0;
    int32_t i = ClampedStart();
    const int32_t end = ClampedEnd();
    bool negative = false;
    if (i < end) {
        int32_t width;
        const uint32_t c = RawCharAt(i, width);
        if (c == '+' || c == '-') {
            negative = c == '-';
            i += width;
        }
    }
    uint32_t value = 0;
    while (i < end) {
        int32_t width;
        const uint32_t c = RawCharAt(i, width);
        i += width;
        const uint32_t digit = c > 0x60 ? c - 87 : (c <= 0x40 ? c - 48 : c - 55);
        value = value * 10u + digit;
    }
    // Negating as unsigned avoids signed overflow, so the digits 2147483648 after a minus sign
    // give the lowest int32_t.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

namespace {

// Lower case of a Windows-1252 byte or a Unicode character below U+0100,
// with the four letters Windows-1252 adds above that range.
uint32_t LowerLatin(uint32_t c, bool cp1252Bytes) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // 0xD7 is the multiplication sign, which sits among the capital letters but has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (cp1252Bytes) {
        switch (c) {
            case 0x8A:
            case 0x8C:
            case 0x8E:
                return c + 0x10;
            case 0x9F:
                // The capital Y with diaeresis lies outside the regular offsets: its lower case is
                // 0xFF in Windows-1252 and in Unicode.
                return 0xFF;
            default:
                return c;
        }
    }
    switch (c) {
        case 0x0160:
        case 0x0152:
        case 0x017D:
            return c + 1;
        case 0x0178:
            return 0xFF;
        default:
            return c;
    }
}

}  // namespace

// Changes the whole text in place, not just the selected range. The replacements used here keep
// the byte width of a character, so length and range stay valid.
char* String::ToLowerCase() {
    if (!buffer_) return nullptr;
    if (kind_ == kKindUtf16) {
        // Works on whole units and leaves a lone last byte alone. The copies through memcpy avoid
        // reading char storage as char16_t.
        for (int32_t i = 0; i + 1 < length_; i += 2) {
            char16_t unit;
            std::memcpy(&unit, buffer_ + i, 2);
            unit = static_cast<char16_t>(LowerLatin(unit, false));
            std::memcpy(buffer_ + i, &unit, 2);
        }
    } else if (kind_ == kKindMultiByte) {
        // Trailing bytes of a double-byte character can look like ASCII
        // letters; only bytes that start a character are touched.
        // The lead-byte table is built only for a text that needs it: most
        // are names, all ASCII.
        LeadByteTable leads;
        bool leadsReady = false;
        for (int32_t i = 0; i < length_;) {
            const auto b = static_cast<uint8_t>(buffer_[i]);
            if (b >= 'A' && b <= 'Z') buffer_[i] = static_cast<char>(b + 0x20);
            if (b >= 0x80 && !leadsReady) {
                leads.Init(codePage_);
                leadsReady = true;
            }
            // After a lead byte the trailing bytes are skipped: with one trailing byte the index
            // moves by 2, so a trail byte 0x41 is not taken for 'A'.
            i += 1 + (b >= 0x80 ? leads.TrailCount(b) : 0);
        }
    } else {
        // In other single-byte code pages the bytes from 0x80 up may stand for different letters,
        // so just A to Z change there.
        const bool cp1252 = codePage_ == kCodePage1252 || codePage_ == kCodePageAnsi;
        for (int32_t i = 0; i < length_; ++i) {
            const auto b = static_cast<uint8_t>(buffer_[i]);
            buffer_[i] = static_cast<char>(cp1252 ? LowerLatin(b, true) : (b >= 'A' && b <= 'Z' ? b + 0x20 : b));
        }
    }
    return buffer_;
}

}  // namespace core
