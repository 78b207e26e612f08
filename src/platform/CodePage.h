#pragma once
// Conversion between bytes of a code page and UTF-16, answering as the
// system's original platform did, so that the text layer above can size,
// retry and fall back exactly as it always has:
// - a call with no room (0) answers the size it needs;
// - a call whose output does not fit answers 0 with kInsufficientBuffer;
// - a code page this converter does not know answers kInvalidParameter;
// - bad input is substituted and conversion goes on, unless the caller asked
//   to fail (kFailOnInvalidChars), which answers kNoTranslation.
// Code pages 1252, 65001 (UTF-8), 65002 (our UTF-16 marker) and 20105 (raw
// 7-bit bytes) are our own code; every other one goes to iconv by name.

#include <cstdint>

namespace platform {

// The "ANSI" code page of the system: fixed, whatever the locale says.
constexpr int32_t kAnsiCodePage = 1252;
// Code page 0 names the ANSI code page wherever a code page is asked for.
constexpr int32_t kCodePageAnsi = 0;
constexpr int32_t kCodePageUtf8 = 65001;
constexpr int32_t kCodePageUtf16 = 65002;
constexpr int32_t kCodePageRaw7Bit = 20105;
constexpr int32_t kCodePageWindowsLatin = 1252;

inline int32_t AnsiCodePage() { return kAnsiCodePage; }

enum class CodecStatus : int32_t {
    kOk = 0,
    kInsufficientBuffer,  // the output is too small; ask again with room 0 for the size
    kInvalidParameter,    // the code page is not known here (or a null pointer)
    kNoTranslation,       // bad input while kFailOnInvalidChars was given
    kUnavailable,         // the fallback converter cannot be had
};

// Flags of the decoding direction.
constexpr uint32_t kPrecomposed = 0x1;         // accepted; iconv composes as it always does
constexpr uint32_t kFailOnInvalidChars = 0x8;  // fail instead of substituting bad bytes
// Flags of the encoding direction.
constexpr uint32_t kNoBestFitChars = 0x400;  // accepted; our encoders never guess a nearest character

struct CodecAnswer {
    int32_t count = 0;  // units (decoding) or bytes (encoding) written or needed
    CodecStatus status = CodecStatus::kOk;
};

// The substitute of the encoding direction, "?", counted as a default character.
constexpr char kDefaultChar = '?';
// The substitute of the decoding direction for bytes that are not text of the code page.
constexpr char16_t kDefaultUnicodeChar = 0xFFFD;

// Decodes n bytes of `codePage` into at most `outUnits` UTF-16 units; with
// outUnits 0 it answers the units needed and writes nothing.
CodecAnswer BytesToUtf16(int32_t codePage, uint32_t flags, const char* bytes, int32_t n, char16_t* out,
                         int32_t outUnits);

// Encodes n UTF-16 units to `codePage` into at most `outBytes` bytes; with
// outBytes 0 it answers the bytes needed. A character the code page lacks
// (or a lone surrogate) becomes "?" and sets *usedDefault when given; for
// 65001 a lone surrogate becomes U+FFFD, as UTF-8 has no default character.
CodecAnswer Utf16ToBytes(int32_t codePage, uint32_t flags, const char16_t* units, int32_t n, char* out,
                         int32_t outBytes, bool* usedDefault);

// The converter of last resort, for code pages the converter above rejects
// (the extended Internet code pages, such as 51932 EUC-JP). It is loaded on
// first need; kUnavailable when it cannot be had. Same size convention.
CodecAnswer FallbackBytesToUtf16(int32_t codePage, const char* bytes, int32_t n, char16_t* out, int32_t outUnits);

// Tests make the fallback converter missing (false) or present again (true).
void SetFallbackAvailableForTesting(bool available);

// The iconv name of a code page of either table, or null. For tests and
// diagnostics.
const char* IconvNameOfCodePage(int32_t codePage, bool fallback);

}  // namespace platform
