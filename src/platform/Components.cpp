/*
 * Keeps a process-wide list of class factories and creates objects through them by class id.
 * RegisterClassObject takes a reference on the factory and hands out a cookie; RevokeClassObject
 * trades that cookie for the release of the reference. ClassIdFromProgId turns a name into the id
 * that CreateInstance expects. One mutex guards the list and is let go before a factory's
 * CreateInstance or Release is called, since those may come back here. Error details travel
 * separately, in a slot that each thread has for itself.
 */
#include "platform/Components.h"

#include <mutex>
#include <optional>
#include <vector>

namespace platform {

const Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const Guid IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const Guid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Writes the highest digit first and pads with zeros: 0x2A with 4 digits gives "002A". Bits above
// the given digits are dropped.
void AppendHex(std::u16string& out, uint32_t value, int digits) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Folds A-Z only, so name matching does not depend on the locale, and other letters must match
// exactly.
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

struct Registration {
    Guid classId;
    std::u16string progId;
    IClassFactory* factory;  // one reference held
    uint32_t cookie;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> classes;
    uint32_t nextCookie = 1;
};

Registry& TheRegistry() {
    // Built on the first call, which the language makes thread-safe, so registration also works
    // during static initialization.
    static Registry registry;
    return registry;
}

thread_local std::optional<ErrorInformation> tErrorInformation;

}  // namespace

std::u16string GuidText(const Guid& id) {
    std::u16string out = u"{";
    AppendHex(out, id.data1, 8);
    out += u'-';
    AppendHex(out, id.data2, 4);
    out += u'-';
    AppendHex(out, id.data3, 4);
    out += u'-';
    for (int i = 0; i < 8; ++i) {
        // Sets the first two bytes of data4 apart, as in {00020400-0000-0000-C000-000000000046}
        // for IID_IDispatch.
        if (i == 2) out += u'-';
        AppendHex(out, id.data4[i], 2);
    }
    out += u'}';
    return out;
}

HRESULT RegisterClassObject(const Guid& classId, const std::u16string& progId, IClassFactory* factory,
                            uint32_t* cookie) {
    if (!factory || !cookie) return E_POINTER;
    *cookie = 0;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const Registration& known : registry.classes) {
        // Only the class id must be unique. Two classes may share a name, and the lookup by name
        // then finds the one registered first.
        if (known.classId == classId) return CO_E_OBJISREG;
    }
    try {
        registry.classes.push_back(Registration{classId, progId, factory, registry.nextCookie});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Taken only after the entry is stored, so a failed push_back leaves no reference behind.
    factory->AddRef();
    *cookie = registry.nextCookie++;
    // Skips 0 on wrap-around, because 0 is what a failed registration leaves in the caller's
    // cookie.
    if (registry.nextCookie == 0) registry.nextCookie = 1;
    return S_OK;
}

HRESULT RevokeClassObject(uint32_t cookie) {
    IClassFactory* factory = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (auto it = registry.classes.begin(); it != registry.classes.end(); ++it) {
            if (it->cookie != cookie) continue;
            factory = it->factory;
            registry.classes.erase(it);
            break;
        }
    }
    // Also reached when a cookie is revoked a second time, as its entry is already gone.
    if (!factory) return E_INVALIDARG;
    // Released outside the lock: a factory's destructor may call back.
    factory->Release();
    return S_OK;
}

HRESULT ClassIdFromProgId(const std::u16string& progId, Guid* classId) {
    if (!classId) return E_POINTER;
    *classId = Guid{};
    // Drops details of an earlier failure, so that whatever is found after this call belongs to
    // it.
    ClearErrorInformation();
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const Registration& known : registry.classes) {
            // Classes registered without a name are passed over, so an empty name never matches
            // one.
            if (known.progId.empty() || !EqualsNoCase(known.progId, progId)) continue;
            *classId = known.classId;
            return S_OK;
        }
    }
    SetErrorInformation(u"Invalid class string: no class is registered under this name", progId);
    return CO_E_CLASSSTRING;
}

HRESULT CreateInstance(const Guid& classId, uint32_t context, const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ClearErrorInformation();
    IClassFactory* factory = nullptr;
    // Without the in-process bit the list is not searched, and the call ends as if the class were
    // not registered.
    if (context & kContextInprocServer) {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const Registration& known : registry.classes) {
            if (!(known.classId == classId)) continue;
            factory = known.factory;
            // This reference, taken under the lock, keeps the factory alive if another thread
            // revokes the class before the call below has finished.
            factory->AddRef();
            break;
        }
    }
    if (!factory) {
        SetErrorInformation(u"Class not registered", GuidText(classId));
        return REGDB_E_CLASSNOTREG;
    }
    // The factory runs outside the lock: it may create objects in turn.
    const HRESULT result = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
    return result;
}

size_t RegisteredClassCount() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.classes.size();
}

void SetErrorInformation(const std::u16string& description, const std::u16string& source) {
    tErrorInformation = ErrorInformation{description, source};
}

void ClearErrorInformation() { tErrorInformation.reset(); }

bool TakeErrorInformation(ErrorInformation& out) {
    if (!tErrorInformation) return false;
    out = std::move(*tErrorInformation);
    // Moving the value out leaves the optional engaged, so it must be emptied for the details to
    // be delivered only once.
    tErrorInformation.reset();
    return true;
}

}  // namespace platform
