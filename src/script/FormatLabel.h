#pragma once
// Format labels of dictionary markup: a "format" attribute tells the
// reading device how to show an entry, as runs of literal text mixed with
// identifiers; an identifier may carry an alternative text between bars
// ("orth|x|"). Single quotes quote literal text, two of them give one quote
// character. ParseFormatPattern checks a label; the caller only uses its
// answer.

#include <cstdint>

#include <vector>

#include "core/WideString.h"

namespace script {

// What an identifier stands for; the parser never asks, and nothing reads
// the record.
struct FormatIdentifier {
    int32_t kind = 0;
    int32_t index = 0;
    int32_t first = 0;
    int32_t count = 0;
    int32_t type = 0;
    int32_t flags = 0;
};

class FormatLabel {
public:
    FormatLabel() = default;
    virtual ~FormatLabel() = default;
    FormatLabel(const FormatLabel&) = delete;
    FormatLabel& operator=(const FormatLabel&) = delete;

    // Resolves an identifier of the label; true when it is known.
    virtual bool ResolveIdentifier(const char16_t* name, uint32_t length, FormatIdentifier& out) = 0;

    // The units copied by the last parse (quotes and bars removed).
    const char16_t* Items() const { return items_.empty() ? nullptr : items_.data(); }
    uint32_t Count() const { return count_; }

private:
    friend int32_t ParseFormatPattern(const core::WideString& label, FormatLabel& format);

    std::vector<char16_t> items_;
    uint32_t count_ = 0;
    uint32_t word_ = 0;
    int32_t mode_ = 0;  // 0 between runs, 1 literal run, 2 identifier run
};

// The resolver of the dictionary markup: only "orth" is known.
class DictionaryFormatLabel : public FormatLabel {
public:
    bool ResolveIdentifier(const char16_t* name, uint32_t length, FormatIdentifier& out) override;
};

constexpr int32_t kFormatValid = 0;
constexpr int32_t kFormatSyntaxError = 1;
constexpr int32_t kFormatBlankBeforeBar = 2;  // valid, but a blank stands before a "|"

// Checks the label: kFormatValid, kFormatSyntaxError (an alternative
// without its closing bar, or a quote left open), or kFormatBlankBeforeBar.
int32_t ParseFormatPattern(const core::WideString& label, FormatLabel& format);

}  // namespace script
