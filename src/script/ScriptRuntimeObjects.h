#pragma once
// The built-in objects of the script run time: Math, String, Date, the
// function object, the dynamic object and the timer object. Each answers
// the member codes of the known-name table and keeps its values in the
// ScriptValueHeap it is attached to (calls fail with error 26 before one
// is attached). Nothing executes byte code: a function object cannot be
// called, and timers run their code through a runner the owner supplies.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/WideString.h"
#include "script/ScriptObject.h"
#include "script/ScriptValueHeap.h"

namespace script {

class ScriptCode;

// Member code under which an object itself is called ("call").
constexpr int32_t kMemberCall = 319;

// The longest prefix of `text` that is a number: with `real`, an optional
// sign, digits, an optional fraction and an optional exponent; otherwise an
// optional sign and digits of `radix` (0: 16 after "0x"/"0X", 8 after a
// leading "0", else 10; 16 also skips "0x"), letters for digits above 9.
// Answers the prefix's length (0 when none) and its value.
uint32_t ScanNumberText(const char16_t* text, uint32_t length, bool real, uint32_t radix, double& value);

class ScriptMathObject : public ScriptObject {
public:
    int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference) override;
    int32_t Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                 uint32_t& result) override;
    int32_t GetValue(const ScriptMemberReference& reference, uint32_t& value) override;
};

class ScriptStringObject : public ScriptObject {
public:
    // The constructor object (fromCharCode, call) or an instance.
    ScriptStringObject() : constructor_(true) {}
    explicit ScriptStringObject(const core::WideString& text) : constructor_(false), text_(text) {}

    int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference) override;
    int32_t Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                 uint32_t& result) override;
    int32_t GetValue(const ScriptMemberReference& reference, uint32_t& value) override;
    const core::WideString& Text() const { return text_; }

private:
    bool constructor_;
    core::WideString text_;
};

class ScriptDateObject : public ScriptObject {
public:
    // The constructor object (parse, UTC, call) or an instance.
    ScriptDateObject() : constructor_(true) {}
    explicit ScriptDateObject(double timeValue) : constructor_(false), time_(timeValue) {}

    int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference) override;
    int32_t Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                 uint32_t& result) override;
    // The instance's value is its time value.
    int32_t GetValue(const ScriptMemberReference& reference, uint32_t& value) override;
    double TimeValue() const { return time_; }

private:
    bool constructor_;
    double time_ = 0;
};

class ScriptFunctionObject : public ScriptObject {
public:
    // Takes a reference to `code` (which must come from new); the code is
    // destroyed when its count falls to 0.
    explicit ScriptFunctionObject(ScriptCode* code, int32_t function);
    ~ScriptFunctionObject() override;

    int32_t Kind() const override { return 1; }
    int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference) override;
    // No interpreter exists: calling answers "not yet implemented".
    int32_t Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                 uint32_t& result) override;
    ScriptCode* Code() const { return code_; }

private:
    ScriptCode* code_;
    int32_t function_;
};

class ScriptDynamicObject : public ScriptObject {
public:
    ~ScriptDynamicObject() override;

    int32_t Kind() const override { return 2; }
    // Any name resolves; the member is created (undefined) on first use.
    int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference) override;
    int32_t ResolveIndex(int32_t index, ScriptMemberReference& reference) override;
    // Takes a reference to `value`.
    int32_t SetValue(const ScriptMemberReference& reference, uint32_t value) override;
    int32_t GetValue(const ScriptMemberReference& reference, uint32_t& value) override;
    uint32_t MemberCount() const { return uint32_t(names_.size()); }

private:
    std::vector<core::WideString> names_;
    std::vector<uint32_t> values_;
    std::map<int32_t, uint32_t> indexed_;
};

// The owner's timers: starting an id with a delay, stopping an id.
class ScriptTimerHost {
public:
    virtual ~ScriptTimerHost() = default;
    virtual bool StartTimer(uint32_t id, uint32_t delayMilliseconds) = 0;
    virtual void StopTimer(uint32_t id) = 0;
};

// Runs a timer's code (a string or function value); answers a run-time
// error code.
class ScriptCodeRunner {
public:
    virtual ~ScriptCodeRunner() = default;
    virtual int32_t RunTimerCode(uint32_t code) = 0;
};

class ScriptTimerObject : public ScriptObject {
public:
    ScriptTimerObject(ScriptTimerHost& host, ScriptCodeRunner& runner) : host_(host), runner_(runner) {}
    // Stops every timer and releases their code.
    ~ScriptTimerObject() override;

    int32_t ResolveMember(const ScriptName& name, ScriptMemberReference& reference) override;
    int32_t Call(const ScriptMemberReference& reference, const uint32_t* arguments, uint32_t count,
                 uint32_t& result) override;
    // The owner delivers an expiry: runs the code, and removes the entry of
    // a setTimeout or of code that failed. Unknown ids are ignored.
    int32_t OnTimer(uint32_t id);
    uint32_t TimerCount() const { return uint32_t(timers_.size()); }

private:
    struct Timer {
        uint32_t id;
        bool once;
        uint32_t delay;
        uint32_t code;
    };
    void Remove(size_t i);

    ScriptTimerHost& host_;
    ScriptCodeRunner& runner_;
    std::vector<Timer> timers_;
    uint32_t nextId_ = 1;
};

}  // namespace script
