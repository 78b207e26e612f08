#pragma once
// The base of the run-time objects, the run-time error codes and their
// texts. Values pass between objects as handles of a ScriptValueHeap.

#include <cstdint>

#include "core/WideString.h"

namespace script {

class ScriptValueHeap;
class ScriptObject;

// Run-time error codes (texts: RuntimeErrorText).
enum RuntimeError : int32_t {
    kRuntimeOk = 0,
    kRuntimeOutOfMemory = 1,
    kRuntimeCannotResolve = 2,
    kRuntimeObjectUnknown = 3,
    kRuntimeMemberUnknown = 4,
    kRuntimeBadAssignment = 5,
    kRuntimeCannotSet = 6,
    kRuntimeCannotGet = 7,
    kRuntimeNoMath = 8,
    kRuntimeInvalidType = 9,
    kRuntimeBadEval = 10,
    kRuntimeCannotParse = 11,
    kRuntimeConversion = 12,
    kRuntimeParameterCount = 13,
    kRuntimeNoResources = 14,
    kRuntimeNotImplemented = 15,
    kRuntimeHeapInvalid = 26,
    kRuntimeUnreachable = 27,
    kRuntimeUnhandled = 28,
};
constexpr int32_t kRuntimeErrorCount = 29;

// The text of codes 0-28; empty for other codes.
const char* RuntimeErrorText(int32_t code);

// A member of an object: its known-name code (or -1) and an index.
struct ScriptMemberReference {
    ScriptObject* object = nullptr;
    int32_t code = -1;
    int32_t index = 0;
};

// A name as the byte code names it: its known-name code (0 when not
// known) and its text.
struct ScriptName {
    int32_t code = 0;
    core::WideString text;
};

class ScriptObject {
public:
    ScriptObject() = default;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    virtual ~ScriptObject() = default;

    // 0; the function object answers 1, the dynamic object 2.
    virtual int32_t Kind() const { return 0; }
    virtual int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference);
    virtual int32_t ResolveIndex(int32_t index, ScriptMemberReference& reference);
    // `arguments` are heap handles; `result` receives a new handle the
    // caller releases (the empty handle when the call gives none).
    virtual int32_t Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                         uint32_t& result);
    virtual int32_t SetValue(const ScriptMemberReference& reference, uint32_t value);
    virtual int32_t GetValue(const ScriptMemberReference& reference, uint32_t& value);
    virtual bool Query() const { return false; }
    virtual void Attach(ScriptValueHeap* heap) { heap_ = heap; }

    ScriptValueHeap* Heap() const { return heap_; }

protected:
    ScriptValueHeap* heap_ = nullptr;
};

}  // namespace script
