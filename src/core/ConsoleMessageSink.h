#pragma once
// The sink that quirepress prints through: every message goes to standard
// output as UTF-8, flushed once it is complete, and routine messages stay
// hidden unless the command line asked for "-verbose".
//
// A message said again and again for every item of a large input would hide
// every other line: a run of more than kLongestRunShownWhole identical
// messages is printed once, its count added to its last line ("...
// (47,210 times)"); a shorter run is printed a line each, as it came. So the
// line end of the last message (and its repeats) wait until another
// message, EndLine or the sink's end.

#include <cstdint>
#include <string>

#include "core/MessageSink.h"

namespace core {

class ConsoleMessageSink : public MessageSink {
public:
    static constexpr uint64_t kLongestRunShownWhole = 10;

    ConsoleMessageSink() = default;
    ~ConsoleMessageSink() override;

    // Set by the command line for "-verbose": shows the routine infos.
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    bool IsVerbose() const { return verbose_; }

    void Write(const char16_t* const* pieces, int32_t count) override;
    // Ends the last message's line (with its count when it came more than
    // once), before other output.
    void EndLine() override;

    // Hidden always: error 30 and warnings 7-11 and 13-16 (12 is shown).
    // Hidden unless verbose: infos 2, 4-6, 9-12, 14-23, 25, 26, 34-36, 40
    // and 46-52.
    bool IsWarningHidden(int32_t code) const override;
    bool IsErrorHidden(int32_t code) const override;
    bool IsInfoHidden(int32_t code) const override;

protected:
    explicit ConsoleMessageSink(WithoutMutex tag) : MessageSink(tag) {}

private:
    void EndLineUnlocked();

    bool verbose_ = false;
    std::string last_;        // the last message printed, line end included
    size_t lastTextSize_ = 0;  // last_ without its line end
    uint64_t repeats_ = 0;     // times it came in a row; 0 once its line ended
};

}  // namespace core
