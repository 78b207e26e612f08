#pragma once
// The few texts the image library prints (two Exif texts on standard
// output, the JPEG cleaner's on standard error) pass through one function,
// which writes them to that stream unless a caller installed a sink to
// collect them. Library warnings are never printed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace image {

enum class DiagnosticStream { Output, Error };

using DiagnosticSink = std::function<void(DiagnosticStream, std::string_view)>;

// Installs `sink` (an empty one restores printing) and answers the old one.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

// Writes `text` as it is (no line feed added) to the sink or the stream;
// while a capture lives on the calling thread, into the capture instead.
void Diagnose(DiagnosticStream stream, std::string_view text);

struct CapturedDiagnostic {
    DiagnosticStream stream;
    std::string text;
};

// While it lives, what the library prints on this thread is kept in
// `into`, in order, for the owner to pass to Diagnose later (work done on
// another thread is printed by the thread that owns the output). Captures
// nest; the innermost one collects.
class ScopedDiagnosticCapture {
public:
    explicit ScopedDiagnosticCapture(std::vector<CapturedDiagnostic>& into);
    ~ScopedDiagnosticCapture();
    ScopedDiagnosticCapture(const ScopedDiagnosticCapture&) = delete;
    ScopedDiagnosticCapture& operator=(const ScopedDiagnosticCapture&) = delete;

private:
    std::vector<CapturedDiagnostic>* previous_;
};

}  // namespace image
