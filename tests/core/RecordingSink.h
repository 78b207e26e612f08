#pragma once
// A sink for tests: assembles messages exactly like the sink it derives from
// but keeps each one, as UTF-8, instead of printing it.

#include <memory>
#include <string>
#include <vector>

#include "core/ConsoleMessageSink.h"
#include "core/MessageSink.h"

namespace coretest {

template <typename Base>
class Recording : public Base {
public:
    using WithoutMutex = typename Base::WithoutMutex;

    Recording() = default;
    explicit Recording(WithoutMutex tag) : Base(tag) {}

    void Write(const char16_t* const* pieces, int32_t count) override {
        std::string message;
        Base::WriteAsUtf8(
            pieces, count,
            [](void* context, const char* bytes, size_t size) { static_cast<std::string*>(context)->append(bytes, size); },
            &message);
        messages.push_back(message);
    }

    // Stores a one-off argument text and answers its slot.
    int32_t Arg(const char16_t* text) { return this->Arguments().PutText(text, core::kSlotOneOff); }

    std::vector<std::string> messages;
};

using RecordingSink = Recording<core::MessageSink>;
using RecordingConsoleSink = Recording<core::ConsoleMessageSink>;

// Makes a recording sink the current one while it lives, so that a test sees
// every message printed meanwhile.
class CapturedMessages {
public:
    CapturedMessages() : sink_(std::make_unique<RecordingSink>()), previous_(core::CurrentMessageSink()) {
        core::SetCurrentMessageSink(sink_.get());
    }
    ~CapturedMessages() { core::SetCurrentMessageSink(previous_); }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    // How many messages hold the text.
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& m : sink_->messages) n += m.find(text) != std::string::npos;
        return n;
    }
    const std::vector<std::string>& All() const { return sink_->messages; }

private:
    std::unique_ptr<RecordingSink> sink_;
    core::MessageSink* previous_;
};

}  // namespace coretest
