#pragma once
// The few texts the image library prints (two Exif texts on standard
// output, the JPEG cleaner's on standard error) pass through one function,
// which writes them to that stream unless a caller installed a sink to
// collect them. Library warnings are never printed.

#include <functional>
#include <string_view>

namespace image {

enum class DiagnosticStream { Output, Error };

using DiagnosticSink = std::function<void(DiagnosticStream, std::string_view)>;

// Installs `sink` (an empty one restores printing) and answers the old one.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

// Writes `text` as it is (no line feed added) to the sink or the stream.
void Diagnose(DiagnosticStream stream, std::string_view text);

}  // namespace image
