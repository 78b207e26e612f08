/*
 * Drives the script value heap through its handles: allocation and reuse, moving, conversion
 * between value types, and the lifetime of script objects. A handle carries its type in the low
 * four bits and its element's index above them, so the tests can build one that names no element.
 * References are counted, and an element goes back to its type's free list when the last one is
 * released. The tests share no state: each makes its own heap, and those that hold objects also
 * count the destructions, which shows leaks and double deletes alike.
 */
#include "script/ScriptValueHeap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "script/ScriptLiterals.h"
#include "script/ScriptTestSupport.h"

using namespace script;
using script_test::Plain;
using script_test::Wide;

namespace {

// An object that counts its destructions and answers a fixed value.
class CountingObject : public ScriptObject {
public:
    // Keeps the pointer, so the counter must outlive the heap that owns the object.
    CountingObject(int* destroyed, double value) : destroyed_(destroyed), value_(value) {}
    ~CountingObject() override { ++*destroyed_; }
    // Converting an object asks it for its value here. The answer is a new number in the heap, so
    // 3.5 then reads as 3 for an integer and "3.5" for a string.
    int32_t GetValue(const ScriptMemberReference&, uint32_t& value) override {
        value = heap_->NewNumber(value_);
        return kRuntimeOk;
    }

private:
    int* destroyed_;
    double value_;
};

}  // namespace

TEST(ScriptValueHeap, AllocatesReleasesAndReusesPerType) {
    ScriptValueHeap heap;
    // The pools are separate, so the same counts must come out for each of the five types.
    for (uint32_t type = 0; type < 5; ++type) {
        const uint32_t a = heap.Allocate(type), b = heap.Allocate(type);
        ASSERT_NE(a, kEmptyHandle);
        EXPECT_EQ(HandleType(a), type);
        EXPECT_EQ(HandleIndex(b), HandleIndex(a) + 1);
        EXPECT_EQ(heap.LiveCount(type), 2u);
        heap.AddRef(a);
        // The count is of references, not elements: two elements with one extra reference make 3.
        EXPECT_EQ(heap.LiveCount(type), 3u);
        // Gives back the added reference, so the element must survive this release and go with the
        // next.
        heap.Release(a);
        ASSERT_NE(heap.Get(a), nullptr);
        heap.Release(a);
        EXPECT_EQ(heap.Get(a), nullptr);  // freed
        heap.Release(a);                  // a second release does nothing
        EXPECT_EQ(heap.LiveCount(type), 1u);
        const uint32_t c = heap.Allocate(type);
        EXPECT_EQ(c, a);  // the free list hands the element out again
        // Three allocations but two elements: the third took the freed one and the pool did not
        // grow.
        EXPECT_EQ(heap.PoolSize(type), 2u);
        heap.Release(b);
        heap.Release(c);
        EXPECT_EQ(heap.LiveCount(type), 0u);
    }
    // A reused element comes back cleared.
    const uint32_t s = heap.NewString(Wide(u"text"));
    heap.Release(s);
    const uint32_t t = heap.Allocate(kValueString);
    EXPECT_EQ(t, s);
    EXPECT_TRUE(heap.Get(t)->text.IsEmpty());
    heap.Release(t);
    // No element for other types or indices.
    EXPECT_EQ(heap.Allocate(5), kEmptyHandle);
    EXPECT_EQ(heap.Get(kUndefinedHandle), nullptr);
    EXPECT_EQ(heap.Get(kEmptyHandle), nullptr);
    // Index 100 lies far past the two elements the loop left in the number pool.
    EXPECT_EQ(heap.Get((100u << 4) | kValueNumber), nullptr);
    heap.Release((100u << 4) | kValueNumber);
    heap.AddRef(kEmptyHandle);
    EXPECT_EQ(heap.LiveCount(kValueNumber), 0u);
}

TEST(ScriptValueHeap, MoveReleasesTheTargetAndEmptiesTheSource) {
    ScriptValueHeap heap;
    uint32_t target = heap.NewNumber(1), source = heap.NewString(Wide(u"x"));
    const uint32_t old = target;
    // The reference passes from source to target without being counted again, and the number that
    // target held is released first-hand by the move. That is why one release at the end frees the
    // string.
    heap.Move(target, source);
    EXPECT_EQ(source, kEmptyHandle);
    EXPECT_EQ(HandleType(target), kValueString);
    EXPECT_EQ(heap.Get(old), nullptr);
    // A move that released its target without checking for this case would free the string it is
    // about to keep.
    heap.Move(target, target);  // onto itself: unchanged
    ASSERT_NE(heap.Get(target), nullptr);
    heap.Release(target);
    EXPECT_EQ(heap.LiveCount(kValueString) + heap.LiveCount(kValueNumber), 0u);
}

TEST(ScriptValueHeap, ConvertsBetweenTypes) {
    ScriptValueHeap heap;
    int destroyed = 0;
    // The expected result of each conversion of one value. Integers drop the fraction (-2.75 gives
    // -2), NaN gives 0, and values out of range stop at the limits, so 1e10 gives INT32_MAX.
    struct Case {
        uint32_t handle;
        bool boolean;
        double number;
        int32_t integer;
        const char16_t* text;
    } cases[] = {
        {heap.NewBoolean(true), true, 1, 1, u"true"},
        {heap.NewBoolean(false), false, 0, 0, u"false"},
        {heap.NewNumber(0), false, 0, 0, u"0"},
        {heap.NewNumber(NotANumber()), false, NotANumber(), 0, u"NaN"},
        {heap.NewNumber(-2.75), true, -2.75, -2, u"-2.75"},
        {heap.NewNumber(1e10), true, 1e10, INT32_MAX, u"10000000000"},
        {heap.NewNumber(-INFINITY), true, -INFINITY, INT32_MIN, u"-Infinity"},
        {heap.NewNumber(0.1), true, 0.1, 0, u"0.1"},
        {heap.NewWord(-7), true, -7, -7, u"-7"},
        {heap.NewString(Wide(u"42")), true, 42, 42, u"42"},
        {heap.NewString(core::WideString()), false, 0, 0, u""},
        {heap.NewObject(new CountingObject(&destroyed, 3.5)), true, 3.5, 3, u"3.5"},
        {kUndefinedHandle, false, NotANumber(), 0, u"undefined"},
    };
    for (const Case& c : cases) {
        // Start from values no case expects, so that a conversion which answers kRuntimeOk without
        // storing a result is noticed.
        bool b = !c.boolean;
        double d = 99;
        int32_t i = 99;
        core::WideString s;
        EXPECT_EQ(heap.ToBoolean(c.handle, b), kRuntimeOk);
        EXPECT_EQ(b, c.boolean) << Plain(s).size() << c.number;
        EXPECT_EQ(heap.ToNumber(c.handle, d), kRuntimeOk);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
        if (IsNaN(c.number)) {
            EXPECT_TRUE(IsNaN(d));
        } else {
            EXPECT_EQ(d, c.number);
        }
        EXPECT_EQ(heap.ToInteger(c.handle, i), kRuntimeOk);
        EXPECT_EQ(i, c.integer) << c.number;
        EXPECT_EQ(heap.ToString(c.handle, s), kRuntimeOk);
        EXPECT_EQ(Plain(s), std::u16string(c.text));
        uint32_t converted = kEmptyHandle;
        EXPECT_EQ(heap.Convert(c.handle, kValueString, converted), kRuntimeOk);
        EXPECT_EQ(Plain(heap.Get(converted)->text), std::u16string(c.text));
        // The converted value is a reference of its own and is released apart from the case's
        // handle.
        heap.Release(converted);
    }
    // Strings that are not numbers.
    const uint32_t word = heap.NewString(Wide(u"4x"));
    int32_t i = 0;
    double d = 0;
    // The integer conversion refuses "4x", while the number conversion succeeds with NaN. A number
    // that is already NaN converts to the integer 0 without an error.
    EXPECT_EQ(heap.ToInteger(word, i), kRuntimeConversion);
    EXPECT_EQ(heap.ToNumber(word, d), kRuntimeOk);
    EXPECT_TRUE(IsNaN(d));
    uint32_t out = 0;
    EXPECT_EQ(heap.Convert(word, kValueObject, out), kRuntimeConversion);
    // A freed or unknown handle is a heap in an invalid state.
    heap.Release(word);
    bool b = false;
    // The handle stays stale because no string is allocated after the release; a new one could
    // take the same element and make it valid again.
    EXPECT_EQ(heap.ToBoolean(word, b), kRuntimeHeapInvalid);
    EXPECT_EQ(heap.ToNumber(word, d), kRuntimeHeapInvalid);
    EXPECT_EQ(heap.Convert(word, kValueNumber, out), kRuntimeHeapInvalid);
    // The handle is live here, so the error comes from the target type 9.
    EXPECT_EQ(heap.Convert(cases[0].handle, 9, out), kRuntimeHeapInvalid);
    EXPECT_STREQ(RuntimeErrorText(26), "Internal error: Heap in invalid state");
    EXPECT_STREQ(RuntimeErrorText(0), "No Error");
    EXPECT_STREQ(RuntimeErrorText(28), "Error: exception not handled");
    EXPECT_STREQ(RuntimeErrorText(29), "");
    for (const Case& c : cases) heap.Release(c.handle);
    // The object was converted several times above; one destruction now shows that none of that
    // left a reference behind.
    EXPECT_EQ(destroyed, 1);
}

TEST(ScriptValueHeap, ObjectGoesWithTheLastValueReferringToIt) {
    int destroyed = 0;
    {
        // The heap lives in an inner block so that its destructor runs before the last check,
        // while the counter still exists.
        ScriptValueHeap heap;
        auto* object = new CountingObject(&destroyed, 1);
        const uint32_t a = heap.NewObject(object);
        // A second value over the same pointer. Both must share one count of the object's users,
        // or releasing the first would destroy it under the second.
        const uint32_t b = heap.NewObject(object, 0, 12);
        uint32_t c = kEmptyHandle;
        ASSERT_EQ(heap.Convert(a, kValueObject, c), kRuntimeOk);
        // One reference added and two released: the value behind a gives up its original
        // reference, and c must not depend on it.
        heap.AddRef(a);
        heap.Release(a);
        heap.Release(a);
        heap.Release(b);
        EXPECT_EQ(destroyed, 0);  // c still refers to it
        EXPECT_EQ(heap.Get(c)->object, object);
        heap.Release(c);
        EXPECT_EQ(destroyed, 1);
        // Objects that live values still hold go with the heap.
        heap.NewObject(new CountingObject(&destroyed, 2));
    }
    EXPECT_EQ(destroyed, 2);
}
