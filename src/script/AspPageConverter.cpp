#include "script/AspPageConverter.h"

#include <cstring>

namespace script {

namespace {

constexpr uint32_t kPairsPerChunk = 14;
constexpr int32_t kTokenCodeBlock = 80;
constexpr int32_t kTokenTextRun = 82;

// The blanks that may come before a block's "=": tab, LF, CR, space and
// U+00A0.
bool IsBlankUnit(char16_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0; }

}  // namespace

AspPageConverter::AspPageConverter()
    : chunks_(10), textRuns_(8), writeOpen_(u"Response.Write ("), writeLiteral_(u"Response.Write (__litteralstr ") {
    for (uint32_t i = 0; i < kPairsPerChunk; ++i) lineBreaks_.AppendUnits(2, u"\r\n");
    cursor_.SetTables(AspScannerTables());
}

void AspPageConverter::Reset() {
    cursor_.Detach();
    chunks_.Clear();
    textRuns_.Clear();
    callBlock_.Release();
    callUnits_ = nullptr;
    callUsed_ = kCallBlock;
    directiveSeen_ = false;
}

bool AspPageConverter::Run(int32_t sourceId, int32_t start, int32_t end, TextSource* source) {
    Reset();
    if (!source || end == -1) return false;
    if (writeOpen_.IsEmpty() || writeLiteral_.IsEmpty() || lineBreaks_.Length() != 2 * kPairsPerChunk) return false;
    cursor_.Attach(source, sourceId, start);
    core::WideString text;
    for (;;) {
        if (cursor_.Position() >= end) break;
        int32_t token = -1;
        const int result = cursor_.NextToken(token);
        // The end of the source ends the page like the end of the range.
        if (result == kEndOfInput) break;
        if (result != kTokenFound) return false;
        if (!cursor_.TokenText(text)) return false;
        const int32_t code = cursor_.Descriptor(token).code;
        if (code == kTokenCodeBlock || code == kTokenTextRun) {
            core::WideString::Substring(text, text, 0, text.Length() - 2);
        }
        const bool ok = code == kTokenCodeBlock ? AddCodeBlock(text) : AddTextRun(text);
        if (!ok) return false;
    }
    cursor_.Detach();
    return directiveSeen_;
}

bool AspPageConverter::AddTextRun(const core::WideString& text) {
    const int32_t n = textRuns_.PushBack(text);
    if (n < 0) return false;
    char16_t digits[16];
    uint32_t at = 16;
    digits[--at] = u';';
    digits[--at] = u')';
    uint32_t value = uint32_t(n);
    do {
        digits[--at] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    // The call's text is a slice of a shared block, not an allocation of
    // its own: a page has a text run between every two blocks.
    const uint32_t length = 16 - at;
    core::WideString call;
    char16_t* units = GeneratedText(length, call);
    if (!units) return false;
    std::memcpy(units, digits + at, length * sizeof(char16_t));
    if (chunks_.PushBack(writeLiteral_) < 0 || chunks_.PushBack(call) < 0) return false;
    uint32_t lineFeeds = text.CountChar('\n');
    while (lineFeeds > 0) {
        const uint32_t pairs = lineFeeds < kPairsPerChunk ? lineFeeds : kPairsPerChunk;
        core::WideString breaks;
        core::WideString::Substring(lineBreaks_, breaks, 0, 2 * pairs);
        if (chunks_.PushBack(breaks) < 0) return false;
        lineFeeds -= pairs;
    }
    return true;
}

bool AspPageConverter::AddCodeBlock(const core::WideString& text) {
    if (!directiveSeen_) {
        core::WideString trimmed(text);
        trimmed.Trim(true);
        if (trimmed.Compare(core::WideString(u"@Language=Javascript"), false) != 0) return false;
        directiveSeen_ = true;
        directiveWord_ = 0;
        return true;
    }
    // A block that begins with "=" (after blanks) writes its expression:
    // "Response.Write (" then the block with that "=" made a blank, then
    // ");". The rewritten block is generated text; any other block shares
    // the page's text.
    const uint32_t n = text.Length();
    const char16_t* units = text.Data();
    uint32_t first = 0;
    while (first < n && IsBlankUnit(units[first])) ++first;
    if (first == n || units[first] != u'=') return chunks_.PushBack(text) >= 0;
    core::WideString block;
    char16_t* out = GeneratedText(n + 2, block);
    if (!out) return false;
    std::memcpy(out, units, n * sizeof(char16_t));
    out[first] = u' ';
    out[n] = u')';
    out[n + 1] = u';';
    if (chunks_.PushBack(writeOpen_) < 0) return false;
    return chunks_.PushBack(block) >= 0;
}

char16_t* AspPageConverter::GeneratedText(uint32_t length, core::WideString& slice) {
    slice.Release();
    if (length == 0 || length > UINT32_MAX / 2 - 1) return nullptr;
    // A text too long for the shared block has a buffer of its own, and the
    // shared block stays for the texts that follow.
    if (length > kCallBlock / 4) {
        char16_t* units = slice.GetBuffer(length);
        return units && slice.Length() == length ? units : nullptr;
    }
    if (callUsed_ + length > kCallBlock) {
        core::WideString block;
        char16_t* units = block.GetBuffer(kCallBlock);
        if (!units) return nullptr;
        callBlock_ = std::move(block);
        callUnits_ = units;
        callUsed_ = 0;
    }
    // Writes go beyond every slice handed out so far.
    char16_t* units = callUnits_ + callUsed_;
    core::WideString::Substring(callBlock_, slice, callUsed_, length);
    if (slice.Length() != length) return nullptr;
    callUsed_ += length;
    return units;
}

}  // namespace script
