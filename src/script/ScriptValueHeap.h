#pragma once
// ScriptValueHeap: reference-counted script values of five types in five
// pools, named by 32-bit handles (bits 0-3 the type, bits 4-31 the index).
// The type 0xF is undefined; 0xFFFFFFFF is the empty handle.
//
// An object value owns a share of its object: the object is destroyed when
// the last object value of the heap that refers to it is freed.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/WideString.h"
#include "script/ScriptObject.h"

namespace script {

enum ScriptValueType : uint32_t {
    kValueBoolean = 0,
    kValueNumber = 1,
    kValueObject = 2,
    kValueWord = 3,
    kValueString = 4,
    kValueUndefined = 0xF,
};

constexpr uint32_t kEmptyHandle = 0xFFFFFFFFu;
constexpr uint32_t kUndefinedHandle = kValueUndefined;
constexpr uint32_t kMaxHandleIndex = (1u << 28) - 1;

inline uint32_t HandleType(uint32_t handle) { return handle & 0xF; }
inline uint32_t HandleIndex(uint32_t handle) { return handle >> 4; }

// One element of a pool; only the fields of its type are used.
struct ScriptValue {
    int32_t references = 0;  // 0: on the free list
    uint32_t nextFree = kEmptyHandle;
    bool boolean = false;
    double number = 0.0;
    ScriptObject* object = nullptr;
    int32_t memberReference = -1;
    int32_t memberCode = -1;
    uint8_t flags = 0;
    int32_t word = 0;
    core::WideString text;
};

class ScriptValueHeap {
public:
    ScriptValueHeap() = default;
    ScriptValueHeap(const ScriptValueHeap&) = delete;
    ScriptValueHeap& operator=(const ScriptValueHeap&) = delete;
    // Destroys the objects that live values still hold.
    ~ScriptValueHeap();

    // A new value with count 1 and a cleared value; the empty handle for a
    // type above 4 or a pool whose next index does not fit bits 4-31.
    uint32_t Allocate(uint32_t type);
    uint32_t NewBoolean(bool value);
    uint32_t NewNumber(double value);
    uint32_t NewWord(int32_t value);
    uint32_t NewString(const core::WideString& value);
    // Takes a share of `object` (adopting it when the heap holds none yet).
    // On failure (the empty handle) no share is taken: a new object stays
    // the caller's to delete.
    uint32_t NewObject(ScriptObject* object, int32_t memberReference = -1, int32_t memberCode = -1);

    // The element, or null for the empty or undefined handle, an index
    // outside its pool, or a freed element.
    ScriptValue* Get(uint32_t handle);
    void AddRef(uint32_t handle);
    // At 0 the element is freed (see the class comment); a handle that
    // names no live element is ignored.
    void Release(uint32_t handle);
    // Releases `target` and moves `source` into it; `source` becomes empty.
    void Move(uint32_t& target, uint32_t& source);

    uint32_t LiveCount(uint32_t type) const { return type < 5 ? live_[type] : 0; }
    uint32_t PoolSize(uint32_t type) const { return type < 5 ? uint32_t(pools_[type].size()) : 0; }

    // Conversions; an unknown handle gives kRuntimeHeapInvalid. An object
    // value converts through its object's GetValue.
    int32_t ToBoolean(uint32_t handle, bool& out);
    int32_t ToInteger(uint32_t handle, int32_t& out);
    int32_t ToNumber(uint32_t handle, double& out);
    int32_t ToString(uint32_t handle, core::WideString& out);
    // A new value of `type` holding `source` converted.
    int32_t Convert(uint32_t source, uint32_t type, uint32_t& out);

private:
    // The value an object value stands for (a new handle to release).
    int32_t ObjectValue(const ScriptValue& value, uint32_t& out);

    std::vector<ScriptValue> pools_[5];
    uint32_t freeHeads_[5] = {kEmptyHandle, kEmptyHandle, kEmptyHandle, kEmptyHandle, kEmptyHandle};
    uint32_t live_[5] = {};
    std::unordered_map<ScriptObject*, uint32_t> objectShares_;
    uint32_t depth_ = 0;  // nesting of object conversions
};

// A number as text: integers without a fraction, "NaN", "Infinity",
// "-Infinity", else the shortest text that reads back the same.
bool NumberToText(double value, core::WideString& out);

}  // namespace script
