#pragma once
// The sink that quirepress prints through: every message goes to standard
// output as UTF-8, flushed once it is complete, and routine messages stay
// hidden unless the command line asked for "-verbose".

#include <cstdint>

#include "core/MessageSink.h"

namespace core {

class ConsoleMessageSink : public MessageSink {
public:
    ConsoleMessageSink() = default;

    // Set by the command line for "-verbose": shows the routine infos.
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    bool IsVerbose() const { return verbose_; }

    void Write(const char16_t* const* pieces, int32_t count) override;

    // Hidden always: error 30 and warnings 7-11 and 13-16 (12 is shown).
    // Hidden unless verbose: infos 2, 4-6, 9-12, 14-23, 25, 26, 34-36, 40
    // and 46-52.
    bool IsWarningHidden(int32_t code) const override;
    bool IsErrorHidden(int32_t code) const override;
    bool IsInfoHidden(int32_t code) const override;

protected:
    explicit ConsoleMessageSink(WithoutMutex tag) : MessageSink(tag) {}

private:
    bool verbose_ = false;
};

}  // namespace core
