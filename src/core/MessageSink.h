#pragma once
// The program-wide destination of reports. The printing sinks and the
// argument slots are built on this interface.

#include <cstdint>

namespace core {

class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Waits at most 100 ms for the sink's mutex; false when the sink is
    // disabled, has no mutex or the wait timed out.
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;

    virtual void EmitError(int32_t code, int32_t a1, int32_t a2, int32_t a3) = 0;
    virtual void EmitWarning(int32_t code, int32_t a1, int32_t a2, int32_t a3) = 0;
    virtual void EmitInfo(int32_t code, int32_t a1, int32_t a2, int32_t a3) = 0;
};

// The one program-wide sink pointer; null before start-up and after shutdown.
MessageSink* CurrentMessageSink();
void SetCurrentMessageSink(MessageSink* sink);

}  // namespace core
