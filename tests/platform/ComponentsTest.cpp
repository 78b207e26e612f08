// The in-process component registry: registration and revocation, creation
// by class id and by ProgID, reference counts, and the per-thread error
// information.

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/Components.h"

namespace {

using namespace platform;

constexpr Guid kCounterClass = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Small values, so that the printed form in the error test shows the padding with zeros: 0x000B
// prints as 000B.
constexpr Guid kOtherClass = {0x0000000A, 0x000B, 0x000C, {0, 1, 2, 3, 4, 5, 6, 7}};
constexpr Guid kCounterInterface = {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Counter objects now alive: raised by the constructor, lowered by the destructor. A test that
// ends with it above 0 has leaked a reference.
int gLive = 0;

class ICounter : public IUnknown {
public:
    virtual int Next() = 0;

protected:
    // Protected, so that holders of the interface cannot delete the object and have to call
    // Release.
    ~ICounter() = default;
};

// A new object starts with one reference, owned by whoever created it. The private destructor
// leaves Release as the way to end its life.
class Counter final : public RefCounted<ICounter> {
public:
    Counter() { ++gLive; }
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The out-pointer is already null here, so a refused request never leaves an old pointer
        // behind.
        if (!(iid == IID_IUnknown) && !(iid == kCounterInterface)) return E_NOINTERFACE;
        *out = static_cast<ICounter*>(this);
        // This reference belongs to the caller. Without it, the caller's later Release would
        // destroy the object under its other holders.
        AddRef();
        return S_OK;
    }
    int Next() override { return ++value_; }

private:
    ~Counter() override { --gLive; }
    int value_ = 0;
};

// Registers the counter class for one test.
struct Registered {
    uint32_t cookie = 0;
    HRESULT result;
    explicit Registered(const std::u16string& progId, const Guid& classId = kCounterClass) {
        // This reference ends with the constructor, so the registration must keep the factory
        // alive by itself.
        ComRef<IClassFactory> factory = ClassFactoryOf<Counter>::Create();
        result = RegisterClassObject(classId, progId, factory.Get(), &cookie);
    }
    ~Registered() {
        // A refused registration leaves the cookie at 0, so its destructor does not revoke
        // anything.
        if (cookie) RevokeClassObject(cookie);
    }
};

TEST(ComponentsTest, ClassesAreCreatedByIdOrByProgIdInAnyAsciiCase) {
    // Compared as a difference, so the test holds whatever else is registered.
    const size_t before = RegisteredClassCount();
    {
        Registered counter(u"Test.Counter");
        ASSERT_EQ(counter.result, S_OK);
        EXPECT_EQ(RegisteredClassCount(), before + 1);
        for (const char16_t* name : {u"Test.Counter", u"test.counter", u"TEST.COUNTER"}) {
            Guid id;
            ASSERT_EQ(ClassIdFromProgId(name, &id), S_OK);
            EXPECT_TRUE(id == kCounterClass);
        }
        ComRef<ICounter> first, second;
        // The context is a set of flags: it is enough that the in-process one is among them.
        ASSERT_EQ(CreateInstance(kCounterClass, kContextInprocServer | kContextLocalServer, kCounterInterface,
                                 first.Slot()),
                  S_OK);
        ASSERT_EQ(CreateInstance(kCounterClass, kContextInprocServer, kCounterInterface, second.Slot()), S_OK);
        EXPECT_EQ(gLive, 2);
        EXPECT_EQ(first->Next(), 1);
        EXPECT_EQ(first->Next(), 2);
        EXPECT_EQ(second->Next(), 1);  // two instances
        ComRef<IUnknown> same;
        ASSERT_EQ(first.Query(IID_IUnknown, same), S_OK);
        first.Reset();
        EXPECT_EQ(gLive, 2);  // still held through the other interface
        same.Reset();
        EXPECT_EQ(gLive, 1);
        // A missing interface leaves the out-pointer null.
        ComRef<IDispatch> dispatch;
        EXPECT_EQ(second.Query(IID_IDispatch, dispatch), E_NOINTERFACE);
        EXPECT_FALSE(dispatch);
        EXPECT_EQ(CreateInstance(kCounterClass, kContextInprocServer, IID_IDispatch, dispatch.Slot()),
                  E_NOINTERFACE);
        EXPECT_FALSE(dispatch);
        // Only the object held by second remains, so the refused creation left none behind.
        EXPECT_EQ(gLive, 1);
    }
    // Locals go in reverse order: the references first, then the registration.
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(RegisteredClassCount(), before);
}

TEST(ComponentsTest, RegistrationIsRefusedTwiceAndEndsWithItsRevocation) {
    uint32_t cookie = 0;
    {
        Registered counter(u"Test.Counter");
        ASSERT_EQ(counter.result, S_OK);
        // Copied out because the registration ends with this block, and the old cookie is tried
        // again afterwards.
        cookie = counter.cookie;
        // The same class again, under another name or none.
        Registered again(u"Another.Name");
        EXPECT_EQ(again.result, CO_E_OBJISREG);
        EXPECT_EQ(again.cookie, 0u);
        Guid id;
        // The refused registration must not have left its name behind either.
        EXPECT_EQ(ClassIdFromProgId(u"Another.Name", &id), CO_E_CLASSSTRING);
        // Another class may share nothing but the factory type.
        Registered other(u"", kOtherClass);
        EXPECT_EQ(other.result, S_OK);
        EXPECT_NE(other.cookie, counter.cookie);
        EXPECT_EQ(ClassIdFromProgId(u"", &id), CO_E_CLASSSTRING);  // an empty name names no class
    }
    EXPECT_EQ(RevokeClassObject(cookie), E_INVALIDARG);  // revoked already
    ComRef<ICounter> counter;
    EXPECT_EQ(CreateInstance(kCounterClass, kContextInprocServer, kCounterInterface, counter.Slot()),
              REGDB_E_CLASSNOTREG);
    Guid id;
    EXPECT_EQ(ClassIdFromProgId(u"Test.Counter", &id), CO_E_CLASSSTRING);
    EXPECT_EQ(RegisterClassObject(kCounterClass, u"x", nullptr, &cookie), E_POINTER);
    EXPECT_EQ(gLive, 0);
}

TEST(ComponentsTest, FailedCreationsLeaveErrorInformationForTheCallingThreadOnly) {
    Registered counter(u"Test.Counter");
    ErrorInformation information;
    struct Case {
        const char* name;
        HRESULT expected;
        std::u16string source;
        std::function<HRESULT()> call;
    };
    // The source is what the caller asked for: the name as given, or the class id in braces.
    const std::vector<Case> cases = {
        {"an unknown name", CO_E_CLASSSTRING, u"No.Such.Plugin",
         [] {
             Guid id;
             return ClassIdFromProgId(u"No.Such.Plugin", &id);
         }},
        {"an unregistered class", REGDB_E_CLASSNOTREG, u"{0000000A-000B-000C-0001-020304050607}",
         [] {
             void* out = nullptr;
             return CreateInstance(kOtherClass, kContextInprocServer, IID_IUnknown, &out);
         }},
        {"a registered class out of process", REGDB_E_CLASSNOTREG, u"{12345678-9ABC-DEF0-0123-456789ABCDEF}",
         [] {
             void* out = nullptr;
             // This class is registered, so the context alone causes the refusal.
             return CreateInstance(kCounterClass, kContextLocalServer, IID_IUnknown, &out);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        // Another thread sees none of it.
        bool seenElsewhere = true;
        // Joined at once, so the result can be read without a lock. It starts true, so the false
        // expected below must come from the thread.
        std::thread([&] {
            ErrorInformation other;
            seenElsewhere = TakeErrorInformation(other);
        }).join();
        EXPECT_FALSE(seenElsewhere);
        // Taking the information also removes it, which is why a second take finds nothing.
        ASSERT_TRUE(TakeErrorInformation(information));
        EXPECT_EQ(information.source, c.source);
        EXPECT_FALSE(information.description.empty());
        EXPECT_FALSE(TakeErrorInformation(information));  // taken
    }
    // A successful call clears what an earlier failure left.
    SetErrorInformation(u"stale", u"earlier");
    Guid id;
    ASSERT_EQ(ClassIdFromProgId(u"test.counter", &id), S_OK);
    EXPECT_FALSE(TakeErrorInformation(information));
    SetErrorInformation(u"set", u"here");
    ClearErrorInformation();
    EXPECT_FALSE(TakeErrorInformation(information));
}

TEST(ComponentsTest, FactoriesRefuseAggregationAndGuidsPrintInUpperCase) {
    ComRef<IClassFactory> factory = ClassFactoryOf<Counter>::Create();
    Counter* outer = new Counter;
    // Starts non-null so that the null expected below proves the factory cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // Gives up the single reference from new, which destroys the object.
    outer->Release();
    EXPECT_EQ(gLive, 0);
    // The first three fields print as numbers and the eight bytes in order, the first two forming
    // the fourth group.
    EXPECT_EQ(GuidText(kCounterClass), u"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    // Failure is the top bit of the code, so S_FALSE, which is 1, counts as success.
    EXPECT_TRUE(Failed(E_NOTIMPL) && Failed(CO_E_CLASSSTRING) && Succeeded(S_FALSE));
    EXPECT_EQ(uint32_t(CO_E_CLASSSTRING), 0x800401F3u);
    EXPECT_EQ(uint32_t(REGDB_E_CLASSNOTREG), 0x80040154u);
    EXPECT_EQ(uint32_t(E_NOINTERFACE), 0x80004002u);
}

}  // namespace
