#include "core/ReportStatus.h"

#include "core/MessageSink.h"

namespace core {
namespace {

// Holds the sink's mutex for one report. A sink that is missing, disabled,
// without mutex or busy for 100 ms yields no lock, and the message is
// dropped; the code stays recorded.
class SinkLock {
public:
    SinkLock() : sink_(CurrentMessageSink()) { locked_ = sink_ && sink_->Lock(); }
    ~SinkLock() {
        if (locked_) sink_->Unlock();
    }
    SinkLock(const SinkLock&) = delete;
    SinkLock& operator=(const SinkLock&) = delete;

    MessageSink* Sink() const { return locked_ ? sink_ : nullptr; }

private:
    MessageSink* sink_;
    bool locked_ = false;
};

}  // namespace

void ReportError(int32_t code, ReportStatus& status, int32_t a1, int32_t a2, int32_t a3) {
    if (status.silent) return;
    status.lastError = code;
    SinkLock lock;
    if (MessageSink* sink = lock.Sink()) sink->EmitError(code, a1, a2, a3);
}

void ReportWarning(int32_t code, ReportStatus& status, int32_t a1, int32_t a2, int32_t a3) {
    status.lastWarning = code;
    if (status.silent || code == kEndOfTextWarning) return;
    SinkLock lock;
    if (MessageSink* sink = lock.Sink()) sink->EmitWarning(code, a1, a2, a3);
}

void ReportInfo(int32_t code, ReportStatus& status, int32_t a1, int32_t a2) {
    status.lastInfo = code;
    if (status.silent) return;
    SinkLock lock;
    if (MessageSink* sink = lock.Sink()) sink->EmitInfo(code, a1, a2, kNoArgument);
}

}  // namespace core
