#pragma once
// The in-process component registry: reference-counted objects behind
// abstract interfaces, class ids, result codes, creation by class id or by
// ProgID, and a per-thread error-information slot.
//
// Only classes that this process registered can be created: a ProgID is
// looked up among the registered classes (ASCII case ignored) and nothing
// is ever loaded from a name. Interfaces are abstract classes whose first
// three slots are QueryInterface, AddRef and Release; an object deletes
// itself when its last reference is released.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace platform {

// Result codes keep the values that messages print. Negative = failure.
using HRESULT = int32_t;

constexpr HRESULT ResultCode(uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = ResultCode(0x80004001);
constexpr HRESULT E_NOINTERFACE = ResultCode(0x80004002);
constexpr HRESULT E_POINTER = ResultCode(0x80004003);
constexpr HRESULT E_ABORT = ResultCode(0x80004004);
constexpr HRESULT E_FAIL = ResultCode(0x80004005);
constexpr HRESULT E_UNEXPECTED = ResultCode(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = ResultCode(0x8007000E);
constexpr HRESULT E_INVALIDARG = ResultCode(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = ResultCode(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = ResultCode(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = ResultCode(0x800401F3);
constexpr HRESULT CO_E_OBJISREG = ResultCode(0x800401FC);

constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }

// The boolean "true" of interface methods that answer one.
constexpr int16_t kVariantTrue = -1;
constexpr int16_t kVariantFalse = 0;

// A class or interface id.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend bool operator==(const Guid& a, const Guid& b) {
        if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
        for (int i = 0; i < 8; ++i) {
            if (a.data4[i] != b.data4[i]) return false;
        }
        return true;
    }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::u16string GuidText(const Guid& id);

// Where a creation may be served from. Only in-process servers exist here.
constexpr uint32_t kContextInprocServer = 0x1;
constexpr uint32_t kContextInprocHandler = 0x2;
constexpr uint32_t kContextLocalServer = 0x4;
constexpr uint32_t kContextRemoteServer = 0x10;

class IUnknown {
public:
    // Null out: E_POINTER. An interface the object lacks: E_NOINTERFACE
    // with *out null. Otherwise *out holds a new reference.
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // Objects go away through Release only.
    ~IUnknown() = default;
};

// The late-bound calling slots. There is no type library here, so the
// objects of this system answer E_NOTIMPL in all four.
class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) = 0;
    virtual HRESULT GetIDsOfNames(const Guid& iid, const char16_t* const* names, uint32_t count, uint32_t locale,
                                  int32_t* ids) = 0;
    virtual HRESULT Invoke(int32_t member, const Guid& iid, uint32_t locale, uint16_t flags, void* parameters,
                           void* result, void* exception, uint32_t* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

// Makes the instances of one class.
class IClassFactory : public IUnknown {
public:
    // An outer object (aggregation) is refused with CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

extern const Guid IID_IUnknown;
extern const Guid IID_IDispatch;
extern const Guid IID_IClassFactory;

// One held reference: released when the holder goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef& other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    ComRef& operator=(ComRef other) noexcept {
        T* old = object_;
        object_ = other.object_;
        other.object_ = old;
        return *this;
    }
    ~ComRef() { Reset(); }

    // Takes over a reference the caller already owns.
    static ComRef Adopt(T* object) {
        ComRef ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static ComRef Share(T* object) {
        if (object) object->AddRef();
        return Adopt(object);
    }

    void Reset() {
        T* old = object_;
        object_ = nullptr;
        if (old) old->Release();
    }
    // The slot for an out-pointer; whatever was held is released first.
    void** Slot() {
        Reset();
        return reinterpret_cast<void**>(&object_);
    }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Asks the held object for another interface.
    template <class U>
    HRESULT Query(const Guid& iid, ComRef<U>& out) const {
        if (!object_) return E_POINTER;
        return object_->QueryInterface(iid, out.Slot());
    }

private:
    T* object_ = nullptr;
};

// The reference count of an object of this system that implements
// `Interfaces` (each derived from IUnknown): it starts with one reference
// and deletes itself when the last one is released. QueryInterface stays
// the class's own.
template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    uint32_t references_ = 1;
};

// A reference-counted object whose interfaces derive from IDispatch. No
// type library: the four late-bound slots answer E_NOTIMPL.
template <class... Interfaces>
class DispatchObject : public RefCounted<Interfaces...> {
public:
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const Guid&, const char16_t* const*, uint32_t, uint32_t, int32_t*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(int32_t, const Guid&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
        return E_NOTIMPL;
    }

protected:
    DispatchObject() = default;
    ~DispatchObject() override = default;
};

// A factory that makes `T` with new; T starts with one reference that the
// factory gives back after asking it for the interface.
template <class T>
class ClassFactoryOf final : public RefCounted<IClassFactory> {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T;
        if (!object) return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(iid, out);
        object->Release();
        return result;
    }
    HRESULT LockServer(bool) override { return S_OK; }

    // A new factory holding one reference, or null.
    static ComRef<IClassFactory> Create() {
        return ComRef<IClassFactory>::Adopt(new (std::nothrow) ClassFactoryOf<T>);
    }

private:
    ~ClassFactoryOf() override = default;
};

// The registry. Registration keeps a reference on the factory until the
// class is revoked. A class id may be registered once at a time; a second
// registration answers CO_E_OBJISREG. The ProgID may be empty (the class is
// then created by its id only).
HRESULT RegisterClassObject(const Guid& classId, const std::u16string& progId, IClassFactory* factory,
                            uint32_t* cookie);
// Unknown cookie: E_INVALIDARG.
HRESULT RevokeClassObject(uint32_t cookie);
// The class id of a registered ProgID, ASCII case ignored; otherwise
// CO_E_CLASSSTRING with error information (source: the ProgID).
HRESULT ClassIdFromProgId(const std::u16string& progId, Guid* classId);
// A new instance for the interface. A class that is not registered, or a
// context without kContextInprocServer: REGDB_E_CLASSNOTREG with error
// information (source: the class id).
HRESULT CreateInstance(const Guid& classId, uint32_t context, const Guid& iid, void** out);
// How many classes are registered now.
size_t RegisteredClassCount();

// The calling thread's error information: what the last failing component
// call said about its failure.
struct ErrorInformation {
    std::u16string description;
    std::u16string source;
};
// Replaces the thread's error information.
void SetErrorInformation(const std::u16string& description, const std::u16string& source);
// Empties the thread's slot; done before every call into a component so
// that an older error is never taken for this call's.
void ClearErrorInformation();
// Takes the thread's error information, leaving the slot empty; false when
// there is none.
bool TakeErrorInformation(ErrorInformation& out);

}  // namespace platform
