// String::Convert and its helpers: re-encoding a whole String through UTF-16.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "core/Encoding.h"
#include "core/String.h"

namespace core {
namespace {

constexpr int32_t kErrorAllocation = 3;
constexpr int32_t kErrorEncodingNotSupported = 6;
constexpr int32_t kErrorRetriedFromAnsi = 10;
constexpr int32_t kWarningInexact = 3;

struct Scratch {
    char* bytes = nullptr;
    int32_t capacity = 0;  // bytes allocated
    int32_t size = 0;      // bytes of converted text
    bool allocationFailed = false;
};

char* Allocate(int64_t size) {
    if (size <= 0 || size > INT32_MAX) return nullptr;
    return static_cast<char*>(std::malloc(static_cast<size_t>(size)));
}

void Discard(char* bytes, int32_t capacity, bool wipe) {
    if (!bytes) return;
    if (wipe) explicit_bzero(bytes, static_cast<size_t>(capacity));
    std::free(bytes);
}

// Decodes n bytes of codePage into a new buffer sized for `units` UTF-16
// units plus two spare bytes. When the converter answers that it needs more
// room, the buffer is made that large once more.
Scratch DecodeToUtf16(const char* bytes, int32_t n, int32_t codePage, int64_t units, bool wipe) {
    Scratch result;
    int64_t size = (units + 1) * 2;
    for (int attempt = 0; attempt < 2; ++attempt) {
        char* buffer = Allocate(size);
        if (!buffer) {
            result.allocationFailed = true;
            return result;
        }
        int32_t capacity = static_cast<int32_t>(size - 2);
        if (!MultiByteToWide(n, bytes, codePage, reinterpret_cast<char16_t*>(buffer), capacity)) {
            result.bytes = buffer;
            result.capacity = static_cast<int32_t>(size);
            result.size = capacity;
            return result;
        }
        Discard(buffer, static_cast<int32_t>(size), wipe);
        if (capacity <= size - 2) break;
        size = static_cast<int64_t>(capacity) + 2;
    }
    return result;
}

// Encodes UTF-16 units to codePage into a new buffer of m + 2 bytes, growing
// once when the converter answers that it needs more.
Scratch EncodeFromUtf16(const char16_t* units, int32_t count, int32_t codePage, int64_t m, bool wipe,
                        bool& usedDefault) {
    Scratch result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        char* buffer = Allocate(m + 2);
        if (!buffer) {
            result.allocationFailed = true;
            return result;
        }
        int32_t capacity = static_cast<int32_t>(m);
        if (!WideToMultiByte(capacity, &usedDefault, units, count * 2, codePage, buffer)) {
            result.bytes = buffer;
            result.capacity = static_cast<int32_t>(m + 2);
            result.size = capacity;
            return result;
        }
        Discard(buffer, static_cast<int32_t>(m + 2), wipe);
        if (capacity <= m) break;
        m = capacity;
    }
    return result;
}

}  // namespace

// Kind and code page can change without touching the bytes: already there,
// a code page not yet declared, the two UTF-16 labels, or no text at all.
static bool OnlyRelabels(int32_t kind, int32_t codePage, int32_t targetKind, int32_t targetCodePage,
                         int32_t length) {
    if (kind == targetKind && (codePage == targetCodePage || codePage == kCodePageUnset ||
                               targetCodePage == kCodePageUnset || kind == kKindUtf16)) {
        return true;
    }
    return length == 0;
}

String::ConversionOutcome String::ConvertQuietly(int32_t targetKind, int32_t targetCodePage) {
    ConversionOutcome outcome;
    if (kind_ == targetKind && codePage_ == targetCodePage) {
        SelectAll();
        outcome.ok = true;
        return outcome;
    }
    if (OnlyRelabels(kind_, codePage_, targetKind, targetCodePage, length_)) {
        kind_ = targetKind;
        codePage_ = targetCodePage;
        outcome.ok = true;
        return outcome;
    }
    const int32_t sourceCodePage = codePage_ == kCodePageUnset ? kCodePageAnsi : codePage_;
    int64_t units = 0;
    switch (kind_) {
        case kKindSingleByte:
            units = length_;
            break;
        case kKindUtf16:
            units = length_ / 2;
            break;
        case kKindMultiByte: {
            int32_t needed = 0;
            MultiByteToWide(length_, buffer_, sourceCodePage, nullptr, needed);
            units = needed / 2;
            break;
        }
        default:
            outcome.error = kErrorEncodingNotSupported;
            return outcome;
    }
    if (targetKind == kKindNone || targetKind > kKindMultiByte) {
        outcome.error = kErrorEncodingNotSupported;
        return outcome;
    }
    const bool wipe = WipeOnFree();
    Scratch converted;
    if (targetKind == kKindUtf16) {
        converted = DecodeToUtf16(buffer_, length_, sourceCodePage, units, wipe);
        if (!converted.bytes && !converted.allocationFailed) {
            // Read the bytes as the ANSI code page rather than lose the text.
            outcome.error = kErrorRetriedFromAnsi;
            converted = DecodeToUtf16(buffer_, length_, kCodePageAnsi, length_, wipe);
        }
        if (!converted.bytes) {
            if (converted.allocationFailed) outcome.error = kErrorAllocation;
            return outcome;
        }
    } else {
        const char16_t* wide = Units();
        int32_t count = length_ / 2;
        Scratch temporary;
        if (kind_ != kKindUtf16) {
            temporary = DecodeToUtf16(buffer_, length_, sourceCodePage, units, wipe);
            if (!temporary.bytes) {
                outcome.error = temporary.allocationFailed ? kErrorAllocation : kErrorEncodingNotSupported;
                return outcome;
            }
            wide = reinterpret_cast<const char16_t*>(temporary.bytes);
            count = temporary.size / 2;
        }
        const int64_t room = targetKind == kKindSingleByte ? count : static_cast<int64_t>(count) * 3;
        bool usedDefault = false;
        const int32_t targetForPlatform = targetCodePage == kCodePageUnset ? kCodePageAnsi : targetCodePage;
        converted = EncodeFromUtf16(wide, count, targetForPlatform, room, wipe, usedDefault);
        Discard(temporary.bytes, temporary.capacity, wipe);
        if (!converted.bytes) {
            outcome.error = converted.allocationFailed ? kErrorAllocation : kErrorEncodingNotSupported;
            return outcome;
        }
        outcome.inexact = usedDefault;
    }
    AdoptBuffer(converted.bytes, converted.capacity, converted.size);
    kind_ = targetKind;
    codePage_ = targetCodePage;
    rangeStart_ = 0;
    rangeEnd_ = length_;
    outcome.ok = true;
    return outcome;
}

bool String::Convert(int32_t kind, int32_t codePage) {
    // A String with a recorded error takes no conversion result.
    if (status_.lastError != 0 && !(kind_ == kind && codePage_ == codePage) &&
        !OnlyRelabels(kind_, codePage_, kind, codePage, length_)) {
        return false;
    }
    const ConversionOutcome outcome = ConvertQuietly(kind, codePage);
    if (outcome.error) ReportError(outcome.error, status_);
    if (outcome.inexact) ReportWarning(kWarningInexact, status_, sourceNameSlot_);
    return outcome.ok;
}

void String::MatchEncoding(const String& other) {
    if (kind_ == kKindUtf16 && other.kind_ != kKindUtf16) {
        if (other.kind_ == kKindNone) {
            Convert(kKindSingleByte, kCodePageAnsi);
        } else {
            // Straight into the other's code page, so that characters it has
            // and the ANSI code page lacks survive.
            Convert(other.kind_, other.codePage_ == kCodePageUnset ? kCodePageAnsi : other.codePage_);
        }
        kind_ = other.kind_;
        codePage_ = other.codePage_;
    } else if (kind_ != kKindUtf16 && other.kind_ == kKindUtf16) {
        // Bytes without a declared code page are read as the ANSI code page.
        if (kind_ == kKindNone || codePage_ == kCodePageUnset) {
            kind_ = kKindSingleByte;
            codePage_ = kCodePageAnsi;
        }
        Convert(kKindUtf16, kCodePageUtf16);
    } else {
        kind_ = other.kind_;
        codePage_ = other.codePage_;
    }
}

}  // namespace core
