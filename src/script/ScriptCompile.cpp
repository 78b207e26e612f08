/*
 * Turns script text, ASP pages and stored byte code into a ScriptCode, and turns a compile error
 * into a warning. The text and ASP paths both end in CompileScriptSource, which parses and then
 * resolves the labels; byte code skips the compiler and goes through ScriptCodeReader. Callers get
 * a result plus a ScriptCompileError, which the last two functions format and report.
 */
#include "script/ScriptCompile.h"

#include <memory>
#include <new>

#include "core/ArgumentSlots.h"
#include "core/MessageArguments.h"
#include "core/String.h"
#include "script/AspPageConverter.h"
#include "script/ScriptMathBinding.h"

namespace script {

namespace {

constexpr int32_t kScriptSyntaxWarning = 95;

// The column of -1 makes ComposeScriptCompileError leave out the position, and the token is
// released so that no text of an earlier error is appended.
void OutOfMemory(ScriptCompileError& error) {
    error.code = kCompileOutOfMemory;
    error.line = 0;
    error.column = -1;
    error.token.Release();
}

}  // namespace

bool CompileScriptText(const core::WideString& text, ScriptCode& code, ScriptCompileError& error,
                       const core::WideString* parameterName) {
    std::unique_ptr<CompositeTextSource> source(new (std::nothrow) CompositeTextSource);
    if (!source || !source->AddChunk(text)) {
        OutOfMemory(error);
        return false;
    }
    return CompileScriptSource(source.get(), int32_t(text.Length()), code, error, parameterName);
}

// With a parameterName the whole text becomes the body of one function, opened before the program
// is pushed and closed after the parse, whether or not that succeeded.
bool CompileScriptSource(TextSource* source, int32_t end, ScriptCode& code, ScriptCompileError& error,
                         const core::WideString* parameterName) {
    std::unique_ptr<ScriptCompiler> compiler(new (std::nothrow) ScriptCompiler(source, end, code));
    if (!compiler) {
        OutOfMemory(error);
        return false;
    }
    if (parameterName) {
        const int32_t function = compiler->OpenFunction(*parameterName);
        if (function >= 0) code.functions.Get(uint32_t(function))->start = 0;
    }
    compiler->PushProgram();
    const bool parsed = compiler->Parse(error);
    if (parameterName) compiler->CloseFunction();
    compiler->ReleasePieces();
    // Only a complete parse has its labels resolved. After a failure the jump operands may still
    // be label indexes, so the code must not be run.
    if (parsed) code.ResolveLabels();
    if (!parsed) compiler->CloseAllFunctions();
    // Tested after ResolveLabels, which can set the flag as well. The parser itself saw no error,
    // so the error is filled in here.
    if (parsed && code.failed) {
        OutOfMemory(error);
        return false;
    }
    return parsed && !code.failed && error.code == kCompileOk;
}

int32_t CompileScriptPage(const ScriptPageRequest& request, TextSource* source, ScriptCode& code,
                          ScriptCompileError& error) {
    if (request.kind == kPageKindAsp) {
        std::unique_ptr<AspPageConverter> converter(new (std::nothrow) AspPageConverter);
        if (!converter || !converter->Run(request.sourceId, request.start, request.end, source))
            return kPageConversionFailed;
        CompositeTextSource composite;
        core::Storage<core::WideString>& runs = converter->TextRuns();
        // The runs go in before anything is compiled and without dedupe, so in a code object that
        // starts empty, run i is literal i even when two runs are equal.
        for (uint32_t i = 0; i < runs.Size(); ++i) code.AddLiteral(*runs.Get(i), false, true);
        // The runs are literals now: their list goes before the compile
        // asks for memory, which can then reuse it.
        runs.Clear();
        // AddLiteral's results are not looked at in the loop; one test of the flag covers them
        // all.
        if (code.failed || !composite.TakeChunks(converter->Chunks())) return kPageConversionFailed;
        ScriptMathBinding binding;
        if (!CompileScriptSource(&composite, -1, code, error, nullptr)) return kPageCompileFailed;
        return kPageOk;
    }
    if (request.kind == kPageKindByteCode) {
        if (!source) return kPageNoData;
        ScriptCodeReader reader;
        // Positions count 16-bit units, and a negative end means reading until the source has no
        // more segments.
        for (int32_t position = request.start; request.end < 0 || position < request.end;) {
            TextSegment segment;
            if (!source->GetSegment(position, segment, request.sourceId, false)) {
                if (request.end < 0) break;  // the end of the source
                return kPageNoData;
            }
            // The segment may begin before the position. For position 150 and a segment of 80
            // units from 100, from is 50 and 30 units remain; an end of 170 cuts them to 20.
            const int32_t from = position - segment.start;
            int64_t units = int64_t(segment.length) - from;
            if (request.end >= 0 && units > request.end - position) units = request.end - position;
            // Without progress the loop would never end, so a segment that does not cover the
            // position stops the load. It is released first, as on every path that obtained one.
            if (from < 0 || units <= 0) {
                source->ReleaseSegment(segment.id);
                return kPageNoData;
            }
            // Each unit carries two bytes of the serialized form. If that form has an odd length,
            // the spare byte of the last unit comes after the last literal and is not read.
            const int32_t result = reader.Feed(code, reinterpret_cast<const uint8_t*>(segment.units + from),
                                               uint32_t(units * 2), core::kCodePageUtf16);
            source->ReleaseSegment(segment.id);
            if (result != kReadOk) return result;
            position += int32_t(units);
        }
        // Running out of input is no error to Feed, so a form that breaks off early is noticed
        // only here.
        return reader.Finished() ? kPageOk : kPageInvalidData;
    }
    return kPageUnknownKind;
}

// Composes into a local and moves it out only on success, so a failure leaves the caller's text as
// it was.
bool ComposeScriptCompileError(const ScriptCompileError& error, core::WideString& text) {
    core::WideString composed(ScriptCompileErrorText(error.code));
    bool ok = composed.Append(error.token);
    if (error.column != -1) {
        ok = ok && composed.Append(core::WideString(u"\r\nat position: "));
        if (error.column < 0) ok = ok && composed.AppendUnits(1, u"-");
        // The minus sign is already written, so this is the magnitude: -5 gives "-" and 5.
        // Unsigned subtraction also works for the lowest int32_t, which has no positive
        // counterpart.
        ok = ok && composed.AppendNumber(error.column < 0 ? 0u - uint32_t(error.column) : uint32_t(error.column), 10);
        ok = ok && composed.AppendUnits(2, u"\r\n");
    }
    if (ok) text = std::move(composed);
    return ok;
}

void ReportScriptCompileError(const ScriptCompileError& error, int32_t fileArgument, core::ReportStatus& status) {
    int32_t textArgument = core::kNoArgument;
    core::WideString composed;
    // When composing or converting fails, the argument stays kNoArgument and the warning still
    // goes out with its line and file.
    if (!status.silent && ComposeScriptCompileError(error, composed)) {
        core::String text;
        if (composed.ToString(text)) textArgument = core::PutMessageArgument(text, core::kSlotOneOff);
    }
    core::ReportWarning(kScriptSyntaxWarning, status, error.line, fileArgument, textArgument);
}

}  // namespace script
