/*
 * Routes each text to the first taker: the calling thread's capture, then the installed sink, then
 * stdout or stderr. The capture pointer is per thread and needs no lock, while sink and streams
 * are shared under one mutex. Captures restore their predecessor when destroyed, so they must end
 * in reverse order on the thread that made them.
 */
#include "image/ImageDiagnostics.h"

#include "core/MessageSink.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace image {

namespace {
std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}
DiagnosticSink& Sink() {
    static DiagnosticSink sink;
    return sink;
}
thread_local std::vector<CapturedDiagnostic>* tCapture = nullptr;
}  // namespace

ScopedDiagnosticCapture::ScopedDiagnosticCapture(std::vector<CapturedDiagnostic>& into)
    : previous_(std::exchange(tCapture, &into)) {}

ScopedDiagnosticCapture::~ScopedDiagnosticCapture() { tCapture = previous_; }

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard lock(SinkMutex());
    return std::exchange(Sink(), std::move(sink));
}

void Diagnose(DiagnosticStream stream, std::string_view text) {
    if (tCapture) {
        tCapture->push_back(CapturedDiagnostic{stream, std::string(text)});
        return;
    }
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        // Runs with the mutex held, so a sink must not call SetDiagnosticSink.
        Sink()(stream, text);
        return;
    }
    // Not inside a message line that waits for its end.
    if (core::MessageSink* messages = core::CurrentMessageSink()) messages->EndLine();
    std::FILE* out = stream == DiagnosticStream::Output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace image
