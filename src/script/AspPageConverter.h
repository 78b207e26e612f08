#pragma once
// AspPageConverter turns an ASP-style page (text with code blocks between
// "<%" and "%>") into script that writes the page's text: each text run
// becomes literal n and the chunk "Response.Write (__litteralstr n);" plus
// one CR LF pair per line feed of the run (so the script keeps the page's
// line numbers), each code block is copied, and a block that begins with
// "=" becomes a write of its expression. The first block must be exactly
// the directive "@Language=Javascript".

#include <cstdint>

#include "core/Storage.h"
#include "core/WideString.h"
#include "script/SegmentedTextCursor.h"
#include "script/TextSource.h"

namespace script {

class AspPageConverter {
public:
    AspPageConverter();

    // Converts [start, end) of the source. False when the source is
    // missing, end is -1, a block has no "%>", the first block is not the
    // directive, the page ends before the directive, or memory runs out.
    bool Run(int32_t sourceId, int32_t start, int32_t end, TextSource* source);

    bool AddTextRun(const core::WideString& text);
    bool AddCodeBlock(const core::WideString& text);

    // The generated script in pieces, and the text runs (run i is literal i).
    // Both may share the source's units: use them while the source lives.
    core::Storage<core::WideString>& Chunks() { return chunks_; }
    core::Storage<core::WideString>& TextRuns() { return textRuns_; }
    bool DirectiveSeen() const { return directiveSeen_; }

private:
    void Reset();
    // Room for `length` units of generated script: the units to write, with
    // `slice` set to them; null when memory runs out.
    char16_t* GeneratedText(uint32_t length, core::WideString& slice);

    SegmentedTextCursor cursor_;
    bool directiveSeen_ = false;
    int32_t directiveWord_ = 0;  // set to 0 with the directive; nothing reads it
    core::Storage<core::WideString> chunks_;
    core::Storage<core::WideString> textRuns_;
    core::WideString writeOpen_;     // "Response.Write ("
    core::WideString writeLiteral_;  // "Response.Write (__litteralstr "
    core::WideString lineBreaks_;    // 14 CR LF pairs
    // The block that generated texts (the write calls' "n);", rewritten
    // "=" blocks) are sliced from.
    static constexpr uint32_t kCallBlock = 2048;
    core::WideString callBlock_;
    char16_t* callUnits_ = nullptr;
    uint32_t callUsed_ = kCallBlock;
};

}  // namespace script
