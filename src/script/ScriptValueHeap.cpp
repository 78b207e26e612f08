/*
 * Keeps script values in five pools, one per type, and converts them from one type to another. The
 * New... methods get an element from Allocate and fill it through Get; when Release takes its
 * count to 0 the element goes on its pool's free list. Objects are counted a second time, per
 * pointer, in objectShares_, so several object values can hold the same object. The To...
 * conversions read plain values directly and turn an object value into a plain one through
 * ObjectValue first. A ScriptValue pointer is good only until the next allocation of its type,
 * which may move the pool.
 */
#include "script/ScriptValueHeap.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "script/ScriptLiterals.h"

namespace script {
namespace {

// Indexed by error code, so the order must follow the kRuntime... constants; a text missing at the
// end would leave a null entry that RuntimeErrorText hands on.
const char* const kErrorTexts[kRuntimeErrorCount] = {
    "No Error",
    "Error: Not Enough Memory",
    "Error: Cannot Resolve this type of object",
    "Error: Object Unknown: ",
    "Error: Member Unknown: ",
    "Error: left of assignment must be an object or a variable",
    "Error: Could not set value of object",
    "Error: Could not get value of object",
    "Error: Mathematic library not available",
    "Error: Invalid type for requested action",
    "Error: eval() function badly used",
    "Error: could not parse text",
    "Error: Error while trying to convert a value (probably cannot get text or number from object)",
    "Error: Bad parameter count",
    "Error: Insufficient system resources to fulfill request",
    "Error: Not yet implemented",
    "Error: Could not load document or data",
    "Error: Some data format seems to be more recent than reader",
    "Error: Data is corrupted (or incoherent)",
    "Error: Syntax error in SQL request",
    "Error: Unknown object (table or column) referenced in SQL request",
    "Internal error: Bad Operator",
    "Internal error: Stack Underflow",
    "Internal error: Bad Opcode",
    "Internal error: Bad String Litteral Number",
    "Internal error: Member code is not valid",
    "Internal error: Heap in invalid state",
    "Internal error: State should not be reached in normal conditions",
    "Error: exception not handled",
};

bool AppendAscii(core::WideString& out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The cast to unsigned char keeps a byte above 127 from being sign-extended where char is
        // signed.
        const char16_t unit = static_cast<unsigned char>(text[i]);
        if (!out.AppendUnits(1, &unit)) return false;
    }
    return true;
}

// A decimal real (blanks around it allowed); NaN for anything else, 0 for
// an empty text.
double TextToNumber(const core::WideString& text) {
    std::string ascii;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const char16_t c = text.UnitAt(i);
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
        // This filter also keeps strtod from reading forms it knows but scripts do not get: "inf",
        // "nan" and hexadecimal such as "0x10" all give NaN here.
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-'))
            return NotANumber();
        ascii.push_back(static_cast<char>(c));
    }
    if (ascii.empty()) return 0.0;
    char* end = nullptr;
    const double value = std::strtod(ascii.c_str(), &end);
    // strtod stops at the first character it cannot use: in "1.5.2" it stops after "1.5", short of
    // the end, so the result is NaN and not 1.5.
    return end == ascii.c_str() + ascii.size() ? value : NotANumber();
}

}  // namespace

const char* RuntimeErrorText(int32_t code) { return code >= 0 && code < kRuntimeErrorCount ? kErrorTexts[code] : ""; }

// These versions refuse: each returns an error and leaves its output untouched. ObjectValue can
// cope with that because it empties its output before it calls GetValue.
int32_t ScriptObject::ResolveMember(const ScriptName&, ScriptMemberReference&) { return kRuntimeMemberUnknown; }
int32_t ScriptObject::ResolveIndex(int32_t, ScriptMemberReference&) { return kRuntimeMemberUnknown; }
int32_t ScriptObject::Call(const ScriptMemberReference&, const uint32_t*, uint32_t, uint32_t&) {
    return kRuntimeInvalidType;
}
int32_t ScriptObject::SetValue(const ScriptMemberReference&, uint32_t) { return kRuntimeCannotSet; }
int32_t ScriptObject::GetValue(const ScriptMemberReference&, uint32_t&) { return kRuntimeCannotGet; }

bool NumberToText(double value, core::WideString& out) {
    out = core::WideString();
    if (IsNaN(value)) return AppendAscii(out, "NaN", 3);
    if (std::isinf(value)) return value > 0 ? AppendAscii(out, "Infinity", 8) : AppendAscii(out, "-Infinity", 9);
    // Large enough without checking the result's error: an integral value below 1e21 has at most
    // 21 digits and a sign, and the shortest form is not much longer.
    char buffer[64];
    // Integral values need the fixed format, since the shortest form of 100000 is "1e+05". From
    // 1e21 on the shortest form is used, so 1e21 gives "1e+21".
    const bool integral = std::fabs(value) < 1e21 && std::floor(value) == value;
    // A zero is replaced by 0.0 because negative zero would otherwise come out as "-0".
    const auto result = integral ? std::to_chars(buffer, buffer + sizeof buffer, value == 0 ? 0.0 : value,
                                                 std::chars_format::fixed)
                                 : std::to_chars(buffer, buffer + sizeof buffer, value);
    return AppendAscii(out, buffer, size_t(result.ptr - buffer));
}

ScriptValueHeap::~ScriptValueHeap() {
    while (!objectShares_.empty()) {
        ScriptObject* object = objectShares_.begin()->first;
        // The entry goes before its object is deleted: if the object's destructor calls Release on
        // this heap, no share is found and the object is not deleted twice. The loop takes begin()
        // anew each time because such calls may change the map.
        objectShares_.erase(objectShares_.begin());
        delete object;  // its destructor may release further values
    }
}

// Reuses the index freed last and grows the pool only when the free list is empty. The handle
// packs index and type: index 5 of the string pool gives 5 * 16 + 4 = 84.
uint32_t ScriptValueHeap::Allocate(uint32_t type) {
    if (type > 4) return kEmptyHandle;
    std::vector<ScriptValue>& pool = pools_[type];
    uint32_t index;
    if (freeHeads_[type] != kEmptyHandle) {
        index = freeHeads_[type];
        freeHeads_[type] = pool[index].nextFree;
    } else {
        // The new index would be pool.size(), so the largest one given out is 2^28 - 1. Even that
        // cannot form the empty handle, whose type bits are 0xF.
        if (pool.size() > kMaxHandleIndex) return kEmptyHandle;
        try {
            pool.emplace_back();
        } catch (const std::bad_alloc&) {
            return kEmptyHandle;  // out of memory: no handle
        }
        index = uint32_t(pool.size() - 1);
    }
    // Clears what the last user left, nextFree included, so the list head must have been read from
    // it before this.
    pool[index] = ScriptValue();
    pool[index].references = 1;
    // Counts references, not elements: AddRef raises it as well, so one value held twice counts as
    // 2.
    ++live_[type];
    return (index << 4) | type;
}

uint32_t ScriptValueHeap::NewBoolean(bool value) {
    const uint32_t h = Allocate(kValueBoolean);
    // After a failed allocation Get answers null for the empty handle, so the caller simply
    // receives that handle. The other New... methods work the same way.
    if (ScriptValue* v = Get(h)) v->boolean = value;
    return h;
}

uint32_t ScriptValueHeap::NewNumber(double value) {
    const uint32_t h = Allocate(kValueNumber);
    if (ScriptValue* v = Get(h)) v->number = value;
    return h;
}

uint32_t ScriptValueHeap::NewWord(int32_t value) {
    const uint32_t h = Allocate(kValueWord);
    if (ScriptValue* v = Get(h)) v->word = value;
    return h;
}

uint32_t ScriptValueHeap::NewString(const core::WideString& value) {
    const uint32_t h = Allocate(kValueString);
    if (ScriptValue* v = Get(h)) v->text = value;
    return h;
}

// Each object value takes one share however many references it has; AddRef leaves objectShares_
// alone. A null object is accepted and takes no share, but converting such a value to a plain type
// gives kRuntimeConversion.
uint32_t ScriptValueHeap::NewObject(ScriptObject* object, int32_t memberReference, int32_t memberCode) {
    const uint32_t h = Allocate(kValueObject);
    if (ScriptValue* v = Get(h)) {
        v->object = object;
        v->memberReference = memberReference;
        v->memberCode = memberCode;
        if (object) {
            try {
                ++objectShares_[object];
            } catch (const std::bad_alloc&) {
                // Cleared first so that Release only puts the element back on the free list and
                // does not look for a share.
                v->object = nullptr;
                Release(h);
                return kEmptyHandle;
            }
            object->Attach(this);
        }
    }
    return h;
}

// A handle must not be used after its last Release: the index goes to a later allocation of the
// same type, and Get would then find that new value.
ScriptValue* ScriptValueHeap::Get(uint32_t handle) {
    const uint32_t type = HandleType(handle);
    if (type > 4) return nullptr;
    const uint32_t index = HandleIndex(handle);
    if (index >= pools_[type].size()) return nullptr;
    ScriptValue& value = pools_[type][index];
    return value.references > 0 ? &value : nullptr;
}

void ScriptValueHeap::AddRef(uint32_t handle) {
    if (ScriptValue* v = Get(handle)) {
        ++v->references;
        ++live_[HandleType(handle)];
    }
}

void ScriptValueHeap::Release(uint32_t handle) {
    ScriptValue* v = Get(handle);
    if (!v) return;
    const uint32_t type = HandleType(handle);
    --live_[type];
    if (--v->references > 0) return;
    // The element is emptied and on the free list before the object is deleted, because the
    // object's destructor may call back into the heap and allocate. From there on `v` must not be
    // used.
    ScriptObject* object = v->object;
    v->text = core::WideString();
    v->object = nullptr;
    v->nextFree = freeHeads_[type];
    freeHeads_[type] = HandleIndex(handle);
    if (object) {
        auto share = objectShares_.find(object);
        // No share is found while the heap's own destructor is deleting this object, as it has
        // already removed the entry.
        if (share != objectShares_.end() && --share->second == 0) {
            objectShares_.erase(share);
            delete object;  // may release further values of this heap
        }
    }
}

void ScriptValueHeap::Move(uint32_t& target, uint32_t& source) {
    // Without this test a move onto itself would empty the handle and release its value.
    if (&target == &source) return;
    const uint32_t old = target;
    target = source;
    source = kEmptyHandle;
    // Comes last because it may run an object's destructor; both handles already hold their new
    // contents by then. The source's reference changes hands, so no count rises.
    Release(old);
}

int32_t ScriptValueHeap::ObjectValue(const ScriptValue& value, uint32_t& out) {
    // Emptied first so that callers can Release the result whether or not the call succeeds.
    out = kEmptyHandle;
    // depth_ counts the GetValue calls running inside one another, as when an object's GetValue
    // converts another object value. Nine may nest; the tenth is refused, which stops objects that
    // ask for each other without end.
    if (!value.object || depth_ > 8) return kRuntimeConversion;
    ScriptMemberReference reference{value.object, value.memberCode, value.memberReference};
    ++depth_;
    // `value` may lie in a pool that grows during this call, so nothing of it is read afterwards.
    const int32_t rc = value.object->GetValue(reference, out);
    --depth_;
    return rc;
}

int32_t ScriptValueHeap::ToBoolean(uint32_t handle, bool& out) {
    // Tested before Get, which answers null for this handle and would turn it into an error.
    if (handle == kUndefinedHandle) {
        out = false;
        return kRuntimeOk;
    }
    const ScriptValue* v = Get(handle);
    if (!v) return kRuntimeHeapInvalid;
    switch (HandleType(handle)) {
    case kValueBoolean: out = v->boolean; return kRuntimeOk;
    case kValueNumber: out = !(v->number == 0 || IsNaN(v->number)); return kRuntimeOk;
    case kValueWord: out = v->word != 0; return kRuntimeOk;
    // Only the length counts, so the texts "0" and "false" are both true.
    case kValueString: out = !v->text.IsEmpty(); return kRuntimeOk;
    case kValueObject: {
        uint32_t inner;
        int32_t rc = ObjectValue(*v, inner);
        // Goes round again with the value the object stands for, which may be of any type: an
        // undefined one gives false.
        if (rc == kRuntimeOk) rc = ToBoolean(inner, out);
        Release(inner);
        return rc;
    }
    }
    return kRuntimeHeapInvalid;
}

int32_t ScriptValueHeap::ToNumber(uint32_t handle, double& out) {
    if (handle == kUndefinedHandle) {
        out = NotANumber();
        return kRuntimeOk;
    }
    const ScriptValue* v = Get(handle);
    if (!v) return kRuntimeHeapInvalid;
    switch (HandleType(handle)) {
    case kValueBoolean: out = v->boolean ? 1.0 : 0.0; return kRuntimeOk;
    case kValueNumber: out = v->number; return kRuntimeOk;
    case kValueWord: out = v->word; return kRuntimeOk;
    case kValueString: out = TextToNumber(v->text); return kRuntimeOk;
    case kValueObject: {
        uint32_t inner;
        int32_t rc = ObjectValue(*v, inner);
        if (rc == kRuntimeOk) rc = ToNumber(inner, out);
        Release(inner);
        return rc;
    }
    }
    return kRuntimeHeapInvalid;
}

// Words and strings are read directly, the rest goes through ToNumber. An undefined handle
// therefore becomes NaN and ends as 0.
int32_t ScriptValueHeap::ToInteger(uint32_t handle, int32_t& out) {
    const ScriptValue* v = Get(handle);
    if (v && HandleType(handle) == kValueWord) {
        out = v->word;
        return kRuntimeOk;
    }
    if (v && HandleType(handle) == kValueString) {
        if (v->text.IsEmpty()) {
            out = 0;
            return kRuntimeOk;
        }
        // Text that does not parse is an error here, where ToNumber answers NaN and succeeds.
        return v->text.ParseSigned(10, out) ? kRuntimeOk : kRuntimeConversion;
    }
    // The range tests below come before the cast because casting a double that does not fit is
    // undefined behaviour in C++. The value -2.7 passes them and gives -2.
    double number = 0;
    const int32_t rc = ToNumber(handle, number);
    if (rc != kRuntimeOk) return rc;
    // Truncated; NaN gives 0 and values beyond 32 bits saturate.
    if (IsNaN(number)) out = 0;
    else if (number >= 2147483647.0) out = INT32_MAX;
    else if (number <= -2147483648.0) out = INT32_MIN;
    else out = static_cast<int32_t>(number);
    return kRuntimeOk;
}

int32_t ScriptValueHeap::ToString(uint32_t handle, core::WideString& out) {
    out = core::WideString();
    if (handle == kUndefinedHandle) return AppendAscii(out, "undefined", 9) ? kRuntimeOk : kRuntimeOutOfMemory;
    const ScriptValue* v = Get(handle);
    if (!v) return kRuntimeHeapInvalid;
    bool ok = true;
    switch (HandleType(handle)) {
    case kValueBoolean: ok = v->boolean ? AppendAscii(out, "true", 4) : AppendAscii(out, "false", 5); break;
    case kValueNumber: ok = NumberToText(v->number, out); break;
    case kValueWord: ok = out.AppendSigned(v->word); break;
    case kValueString: out = v->text; break;
    case kValueObject: {
        uint32_t inner;
        int32_t rc = ObjectValue(*v, inner);
        if (rc == kRuntimeOk) rc = ToString(inner, out);
        Release(inner);
        return rc;
    }
    default: return kRuntimeHeapInvalid;
    }
    // The only failure the appending cases can report is a failed append, so it is taken as lack
    // of memory.
    return ok ? kRuntimeOk : kRuntimeOutOfMemory;
}

// Makes a new value even when `source` already has the type, so the caller always gets a handle of
// its own to release and `source` keeps its count.
int32_t ScriptValueHeap::Convert(uint32_t source, uint32_t type, uint32_t& out) {
    out = kEmptyHandle;
    int32_t rc = kRuntimeHeapInvalid;
    switch (type) {
    case kValueBoolean: {
        bool b = false;
        if ((rc = ToBoolean(source, b)) == kRuntimeOk) out = NewBoolean(b);
        break;
    }
    case kValueNumber: {
        double d = 0;
        if ((rc = ToNumber(source, d)) == kRuntimeOk) out = NewNumber(d);
        break;
    }
    case kValueWord: {
        int32_t i = 0;
        if ((rc = ToInteger(source, i)) == kRuntimeOk) out = NewWord(i);
        break;
    }
    case kValueString: {
        core::WideString s;
        if ((rc = ToString(source, s)) == kRuntimeOk) out = NewString(s);
        break;
    }
    case kValueObject: {
        const ScriptValue* v = Get(source);
        if (!v) return kRuntimeHeapInvalid;
        // A plain value is never wrapped in an object.
        if (HandleType(source) != kValueObject) return kRuntimeConversion;
        const ScriptValue copy = *v;  // the pool may move while allocating
        // Both values now hold a share of the same object, which lives until the last of them is
        // freed.
        out = NewObject(copy.object, copy.memberReference, copy.memberCode);
        rc = kRuntimeOk;
        break;
    }
    default: return kRuntimeHeapInvalid;
    }
    // The New... methods tell of failure only by the empty handle, which becomes an error code
    // here.
    if (rc == kRuntimeOk && out == kEmptyHandle) rc = kRuntimeOutOfMemory;
    return rc;
}

}  // namespace script
