#include "core/ReportStatus.h"

#include "core/MessageSink.h"

namespace core {
namespace {
MessageSink* gCurrentSink = nullptr;
}

MessageSink* CurrentMessageSink() { return gCurrentSink; }
void SetCurrentMessageSink(MessageSink* sink) { gCurrentSink = sink; }

void ReportError(int32_t code, ReportStatus& status, int32_t a1, int32_t a2, int32_t a3) {
    if (status.silent) return;
    status.lastError = code;
    MessageSink* sink = gCurrentSink;
    if (sink && sink->Lock()) {
        sink->EmitError(code, a1, a2, a3);
        sink->Unlock();
    }
}

void ReportWarning(int32_t code, ReportStatus& status, int32_t a1, int32_t a2, int32_t a3) {
    status.lastWarning = code;
    if (status.silent || code == kEndOfTextWarning) return;
    MessageSink* sink = gCurrentSink;
    if (sink && sink->Lock()) {
        sink->EmitWarning(code, a1, a2, a3);
        sink->Unlock();
    }
}

void ReportInfo(int32_t code, ReportStatus& status, int32_t a1, int32_t a2) {
    status.lastInfo = code;
    if (status.silent) return;
    MessageSink* sink = gCurrentSink;
    if (sink && sink->Lock()) {
        sink->EmitInfo(code, a1, a2, kNoArgument);
        sink->Unlock();
    }
}

}  // namespace core
