#include "script/AspPageConverter.h"

#include <cstring>

namespace script {

namespace {

constexpr uint32_t kPairsPerChunk = 14;
constexpr int32_t kTokenCodeBlock = 80;
constexpr int32_t kTokenTextRun = 82;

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
    if (callUsed_ + length > kCallBlock) {
        core::WideString block;
        char16_t* units = block.GetBuffer(kCallBlock);
        if (!units) return false;
        callBlock_ = std::move(block);
        callUnits_ = units;
        callUsed_ = 0;
    }
    // Writes go beyond every slice handed out so far.
    std::memcpy(callUnits_ + callUsed_, digits + at, length * sizeof(char16_t));
    core::WideString call;
    core::WideString::Substring(callBlock_, call, callUsed_, length);
    callUsed_ += length;
    if (call.Length() != length) return false;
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
    // Shares the page's text; the write form below copies on change.
    core::WideString block(text);
    core::WideString lead(block);
    lead.Trim(false);
    if (!lead.IsEmpty() && lead.UnitAt(0) == u'=') {
        if (!block.AppendUnits(2, u");") || !block.ReplaceChar(1, u'=', u' ')) return false;
        if (chunks_.PushBack(writeOpen_) < 0) return false;
    }
    return chunks_.PushBack(block) >= 0;
}

}  // namespace script
