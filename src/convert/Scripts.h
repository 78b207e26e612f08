#pragma once
// Script elements and ASP pages.
//
// An inline "script" of type "text/javascript" is cleaned (line ends made
// "\r\n", comments removed, lines trimmed, leading and trailing empty lines
// and a leading "<!--" line dropped), checked (strings closed on their
// line, comments closed, every top-level "function" declaration named
// "f_..." with a closed argument list and body) and written between a
// generated start tag and "</SCRIPT>":
//   <SCRIPT TYPE="text/javascript" ENDFILEPOS=+N >text</SCRIPT>
// where N counts the bytes from the tag's first byte to the end of the
// text, its own digits included. Each global function enters the script
// index under "{" + its name with its span and the script's span. The
// script is compiled for its messages only. A script that fails a check is
// written unchanged; one of another type, or with "src", loses its tags
// (warning 90) and its content stays as text.
//
// An ASP page (a content file with the extension "asp") goes into the
// secondary stream: its code blocks checked ("<%" ... "%>"), the first one,
// the language directive, normalised to "@Language=Javascript", every block
// cleaned with its line breaks kept (a comment left open carries over to
// the next block, the text between turning into as many line breaks as it
// covered), then the page is compiled; when the builder's aspAsScript is
// set the serialized byte code replaces the page's text.
//
// Messages: errors 290-294 (the checks), 226 (a global function defined
// twice in the build), 204 and 205 (ASP page structure), 185 (stream
// write), 223 (memory); warnings 90, 91 (directive without "Codepage="),
// 95 (syntax errors).

#include <cstdint>
#include <string>

#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/String.h"

namespace convert {

constexpr int32_t kWarningUnsupportedScript = 90;
constexpr int32_t kWarningAspCodePageMissing = 91;
constexpr int32_t kErrorAspEndMissing = 204;
constexpr int32_t kErrorAspFirstLine = 205;
constexpr int32_t kErrorTempFile = 185;
constexpr int32_t kErrorNotEnoughMemory = 223;
constexpr int32_t kErrorGlobalFunctionUsed = 226;
constexpr int32_t kErrorStringNotClosed = 290;
constexpr int32_t kErrorBraceMissing = 291;
constexpr int32_t kErrorFunctionPrefix = 292;
constexpr int32_t kErrorCommentNotClosed = 293;
constexpr int32_t kErrorArgumentList = 294;

// One global function of an inline script: byte offsets in the cleaned
// text of the start of the line that begins with "function" and of the
// byte after its closing brace.
struct ScriptFunctionSpan {
    core::String name;
    uint32_t start = 0;
    uint32_t end = 0;
};

// One inline script being processed.
struct ScriptScan {
    core::ReportStatus status;
    core::String text;  // the cleaned text, in the code page of the script
    core::Storage<ScriptFunctionSpan> functions{4};
};

// Cleans a script text (see above). lineOffset is the line of the text's
// first line and comes back as that of the cleaned text's first line. With
// keepLines the lines are neither trimmed nor dropped, so the text keeps
// its line numbering. A comment still open at the end sets *commentOpen
// (kept for the next call) or, without it, is error 293; *commentOpen, when
// given, also says whether the text starts inside a comment. Errors go to
// `status` with the line and the file name; the result is false when this
// call reported one. The cleaned text is in the code page of `in`.
bool CleanScriptText(int32_t& lineOffset, core::String& out, core::ReportStatus& status, bool* commentOpen,
                     bool keepLines, const core::String& in, const core::String& fileName);

// Finds the global functions of the cleaned text (see above); errors 291,
// 292 and 294 stop the scan. False when it reported an error.
bool ScanGlobalFunctions(ScriptScan& scan, int32_t firstLine, core::ReportStatus& status,
                         const core::String& fileName);

// Cleans the text into the scan and, when that went well, finds its global
// functions. The codes recorded in `status` before stay; the result says
// whether the scan itself reported an error (false).
bool ScanScript(const core::String& text, core::ReportStatus& status, ScriptScan& scan, int32_t& line,
                const core::String& fileName);

// The number of a script start tag for a text of that many bytes, tag
// characters `unitBytes` wide: the tag's own length plus the text's, with
// as many digits as the number has.
uint64_t ScriptEndPosition(uint64_t textBytes, uint32_t unitBytes = 1);
// The start tag itself, as ASCII.
std::string ScriptStartTag(uint64_t textBytes, uint32_t unitBytes = 1);

}  // namespace convert
