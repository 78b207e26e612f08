#pragma once
// The entry points of the script compiler: event attributes and inline
// scripts (CompileScriptText, checked and discarded by the caller), any
// text source (CompileScriptSource), ASP-style pages and serialized byte
// code (CompileScriptPage), and the report of a failed compile as warning
// 95 (ReportScriptCompileError).

#include <cstdint>

#include "core/ReportStatus.h"
#include "core/WideString.h"
#include "script/ScriptCode.h"
#include "script/ScriptCompiler.h"
#include "script/TextSource.h"

namespace script {

// Compiles `text` as one chunk of a new composite source. With a parameter
// name the whole text becomes the body of a function of that name (the
// "event" of an event attribute). False with the error record filled when
// the compile fails (code 1 when the source cannot be made).
bool CompileScriptText(const core::WideString& text, ScriptCode& code, ScriptCompileError& error,
                       const core::WideString* parameterName);

// Compiles the source from position 0 up to `end` (-1: its end). True only
// when the parse succeeded and the code has not failed.
bool CompileScriptSource(TextSource* source, int32_t end, ScriptCode& code, ScriptCompileError& error,
                         const core::WideString* parameterName);

constexpr int32_t kPageKindAsp = 2;
constexpr int32_t kPageKindByteCode = 3;

struct ScriptPageRequest {
    int32_t kind = kPageKindAsp;
    int32_t sourceId = 0;
    int32_t start = 0;
    int32_t end = -1;
};

// Results of CompileScriptPage (run-time error codes).
constexpr int32_t kPageOk = 0;
constexpr int32_t kPageConversionFailed = 1;
constexpr int32_t kPageCompileFailed = 11;
constexpr int32_t kPageUnknownKind = 15;
constexpr int32_t kPageNoData = 16;
constexpr int32_t kPageInvalidData = 18;

// Kind 2: converts the ASP page and compiles it (text run i is literal i).
// Kind 3: reads serialized byte code from the source's segments (each
// unit's two bytes in memory order).
int32_t CompileScriptPage(const ScriptPageRequest& request, TextSource* source, ScriptCode& code,
                          ScriptCompileError& error);

// Warning 95 with the error's line, the caller's file argument and the
// composed text (the code's text, the token, and "\r\nat position: N\r\n"
// when the column is known). A silent status records 95 and prints nothing.
void ReportScriptCompileError(const ScriptCompileError& error, int32_t fileArgument, core::ReportStatus& status);

// The composed text of ReportScriptCompileError.
bool ComposeScriptCompileError(const ScriptCompileError& error, core::WideString& text);

}  // namespace script
