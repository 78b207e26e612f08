/*
 * Exercises the math, string, date, function, dynamic and timer objects of the script runtime by
 * member code, name or index. A member is first resolved to a reference, which then goes to Call,
 * GetValue or SetValue, with values passed as handles into a reference-counted heap. The Runtime
 * fixture owns that heap and a list of the handles it must still release; its helpers make the
 * arguments, free them after the call and keep the results. Tear-down releases the list and
 * expects no live value, so a reference lost in an object or a test fails the test. Timers run
 * against a fake host and a fake runner, so they fire only when the test says so.
 */
#include "script/ScriptRuntimeObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "script/DateArithmetic.h"
#include "script/ScriptCode.h"
#include "script/ScriptLiterals.h"
#include "script/ScriptMathBinding.h"
#include "script/ScriptTestSupport.h"
#include "support/ScratchFolder.h"

using namespace script;
using script_test::Plain;
using script_test::Wide;

namespace {

// An argument: a number or a text.
struct Arg {
    // Neither constructor is explicit, so a table row can write its arguments as {u"o", 5.0}.
    Arg(double n) : isText(false), number(n) {}
    Arg(const char16_t* t) : isText(true), text(t) {}
    bool isText;
    double number = 0;
    std::u16string text;
};

class Runtime : public ::testing::Test {
protected:
    // Resolves `code` on `object` and calls it; the result handle is kept
    // for release at the end of the test.
    int32_t CallMember(ScriptObject& object, int32_t code, std::vector<Arg> args, uint32_t& result) {
        ScriptName name;
        name.code = code;
        ScriptMemberReference reference;
        const int32_t resolved = object.ResolveMember(name, reference);
        // Nothing has been allocated yet, so a member that does not resolve leaves no handles
        // behind and result untouched.
        if (resolved != kRuntimeOk) return resolved;
        std::vector<uint32_t> handles;
        for (const Arg& a : args)
            handles.push_back(a.isText ? heap.NewString(Wide(a.text)) : heap.NewNumber(a.number));
        const int32_t rc = object.Call(reference, handles.data(), uint32_t(handles.size()), result);
        // The argument handles belong to this function and go right after the call; an object that
        // wants to keep a value needs its own reference.
        for (uint32_t h : handles) heap.Release(h);
        // Ownership follows the handle, not rc: whatever is not kEmptyHandle gets released at
        // tear-down.
        if (result != kEmptyHandle) held.push_back(result);
        return rc;
    }
    double CallNumber(ScriptObject& object, int32_t code, std::vector<Arg> args) {
        uint32_t result = kEmptyHandle;
        EXPECT_EQ(CallMember(object, code, args, result), kRuntimeOk) << code;
        // An unlikely start value, so a conversion that writes nothing does not pass for a real
        // result.
        double d = -12345;
        EXPECT_EQ(heap.ToNumber(result, d), kRuntimeOk);
        return d;
    }
    // Converting the result to text lets one table hold members that answer numbers and members
    // that answer strings: a position of 4 is expected as "4".
    std::u16string CallText(ScriptObject& object, int32_t code, std::vector<Arg> args) {
        uint32_t result = kEmptyHandle;
        EXPECT_EQ(CallMember(object, code, args, result), kRuntimeOk) << code;
        core::WideString s;
        EXPECT_EQ(heap.ToString(result, s), kRuntimeOk);
        return Plain(s);
    }
    // Takes a share of a new object for the life of the test.
    template <typename T>
    T& Hold(T* object) {
        // The returned reference stays good until TearDown releases the handle, so tests use the
        // object without deleting it.
        held.push_back(heap.NewObject(object));
        return *object;
    }
    // This runs after the locals of the test body are gone. An object that still needs one of them
    // when destroyed must be released in the body, as the timer test does.
    void TearDown() override {
        for (uint32_t h : held) heap.Release(h);
        for (uint32_t type = 0; type < 5; ++type) EXPECT_EQ(heap.LiveCount(type), 0u) << type;
    }

    ScriptValueHeap heap;
    // One entry for each reference owed; a handle listed twice would be released twice.
    std::vector<uint32_t> held;
};

// NaN differs from itself and needs its own branch. Other values may differ by the few units in
// the last place that EXPECT_DOUBLE_EQ allows. The code only labels the message.
void ExpectSame(double actual, double expected, int32_t code) {
    if (IsNaN(expected)) {
        EXPECT_TRUE(IsNaN(actual)) << code;
    } else {
        EXPECT_DOUBLE_EQ(actual, expected) << code;
    }
}

}  // namespace

TEST_F(Runtime, MathAgainstTheCLibrary) {
    ScriptMathBinding binding;
    ScriptMathObject& math = binding.math;
    // Results are created in the attached heap; the detached object at the end of this test shows
    // the error given without one.
    math.Attach(&heap);
    // Where the rows differ from the C library or look surprising: code 177 rounds halves upwards,
    // so -2.5 gives -2 where std::round gives -3. Code 181 without arguments answers minus
    // infinity, and one NaN makes the result of 183 NaN. Text arguments are converted, so 179 of
    // "16" is 4. Code 247 without a radix goes by the prefix, 017 being 15, and stops at the first
    // unit that does not fit.
    struct Case {
        int32_t code;
        std::vector<Arg> args;
        double expected;
    } cases[] = {
        {168, {-2.5}, std::fabs(-2.5)},    {169, {0.5}, std::acos(0.5)},   {170, {0.5}, std::asin(0.5)},
        {171, {2.0}, std::atan(2.0)},      {172, {1.2}, std::ceil(1.2)},   {173, {1.0}, std::cos(1.0)},
        {174, {1.5}, std::exp(1.5)},       {175, {-1.2}, std::floor(-1.2)}, {176, {10.0}, std::log(10.0)},
        {177, {2.5}, 3},                   {177, {-2.5}, -2},              {178, {1.0}, std::sin(1.0)},
        {179, {2.0}, std::sqrt(2.0)},      {180, {1.0}, std::tan(1.0)},    {181, {1.0, 7.0, 3.0}, 7},
        {181, {}, -INFINITY},              {183, {4.0, -1.0}, -1},         {183, {4.0, NotANumber()}, NotANumber()},
        {182, {1.0, 2.0}, std::atan2(1.0, 2.0)}, {184, {2.0, 10.0}, 1024}, {179, {u"16"}, 4},
        {247, {u"  42px"}, 42},            {247, {u"0x1F"}, 31},           {247, {u"017"}, 15},
        {247, {u"ff", 16.0}, 255},         {247, {u"-12", 10.0}, -12},     {247, {u"zz", 10.0}, NotANumber()},
        {248, {u"3.25e2xyz"}, 325},        {248, {u"-.5"}, -0.5},          {248, {u"e5"}, NotANumber()},
        {248, {u"7."}, 7},                 {249, {NotANumber()}, 1},       {249, {u"12"}, 0},
        {250, {INFINITY}, 0},              {250, {1.0}, 1},
    };
    for (const Case& c : cases) ExpectSame(CallNumber(math, c.code, c.args), c.expected, c.code);
    // The order must match codes 270 to 277, since code - 270 is the index: 275 is M_PI.
    const double constants[] = {M_E, M_LN10, M_LN2, M_LOG10E, M_LOG2E, M_PI, M_SQRT1_2, M_SQRT2};
    for (int32_t code = 270; code <= 277; ++code) {
        ScriptName name;
        name.code = code;
        ScriptMemberReference reference;
        ASSERT_EQ(math.ResolveMember(name, reference), kRuntimeOk);
        uint32_t value = kEmptyHandle;
        ASSERT_EQ(math.GetValue(reference, value), kRuntimeOk);
        EXPECT_EQ(heap.Get(value)->number, constants[code - 270]);
        // GetValue hands over a reference, and this one is not in held, so it is released here.
        heap.Release(value);
    }
    for (int i = 0; i < 100; ++i) {
        const double r = CallNumber(math, 185, {});
        // 1 itself is excluded.
        EXPECT_TRUE(r >= 0 && r < 1) << r;
    }
    uint32_t result = kEmptyHandle;
    EXPECT_EQ(CallMember(math, 168, {1.0, 2.0}, result), kRuntimeParameterCount);
    // Code 186 is known to the string and date objects but not to this one.
    EXPECT_EQ(CallMember(math, 186, {}, result), kRuntimeMemberUnknown);
    ScriptMathObject detached;
    EXPECT_EQ(CallMember(detached, 168, {1.0}, result), kRuntimeHeapInvalid);
}

TEST_F(Runtime, ScanNumberTextFindsTheLongestPrefix) {
    // The function returns how many units it used, and NaN with length 0 if no number starts the
    // text. In "12.5e+x" the exponent has no digits, so the scan falls back to the 4 units of
    // 12.5. With radix 0 the prefix decides and is counted: 0x1g uses 3 units, and 0778 stops
    // before the 8 with 7 * 8 + 7 = 63. "-zz" in base 36 is -(35 * 36 + 35) = -1295.
    struct Case {
        const char16_t* text;
        bool real;
        uint32_t radix;
        uint32_t length;
        double value;
    } cases[] = {
        {u"12.5e+3x", true, 0, 7, 12500},  {u"12.5e+x", true, 0, 4, 12.5}, {u"-0.25", true, 0, 5, -0.25},
        {u".", true, 0, 0, NotANumber()},  {u"0x1g", false, 0, 3, 1},      {u"0778", false, 0, 3, 63},
        {u"-zz", false, 36, 3, -1295},     {u"101", false, 2, 3, 5},       {u"9", false, 8, 0, NotANumber()},
    };
    for (const Case& c : cases) {
        const std::u16string text(c.text);
        double value = 0;
        EXPECT_EQ(ScanNumberText(text.data(), uint32_t(text.size()), c.real, c.radix, value), c.length) << c.length;
        ExpectSame(value, c.value, int32_t(c.length));
    }
}

TEST_F(Runtime, StringMembers) {
    auto& text = Hold(new ScriptStringObject(Wide(u"Hello, World")));
    // Negative positions of code 191 count from the end: with 12 units, {0, -7} ends at 5 and
    // gives "Hello". Code 193 swaps bounds given in the wrong order, so {5, 0} gives the same.
    // Code 190 searches backwards from its second argument: from 7 it finds the o at 4, not the
    // one at 8.
    struct Case {
        int32_t code;
        std::vector<Arg> args;
        std::u16string expected;
    } cases[] = {
        {186, {}, u"Hello, World"},       {187, {1.0}, u"e"},           {187, {99.0}, u""},
        {188, {0.0}, u"72"},              {188, {-1.0}, u"NaN"},        {189, {u"o"}, u"4"},
        {189, {u"o", 5.0}, u"8"},         {189, {u"zz"}, u"-1"},        {190, {u"o"}, u"8"},
        {190, {u"o", 7.0}, u"4"},         {191, {-5.0}, u"World"},      {191, {0.0, -7.0}, u"Hello"},
        {193, {5.0, 0.0}, u"Hello"},      {193, {7.0}, u"World"},       {194, {}, u"hello, world"},
        {195, {}, u"hello, world"},       {196, {}, u"HELLO, WORLD"},   {114, {u"World", u"All"}, u"Hello, All"},
        {114, {u"xyz", u"All"}, u"Hello, World"},
    };
    // All rows use the same object, so they also depend on no member changing its text.
    for (const Case& c : cases) EXPECT_EQ(CallText(text, c.code, c.args), c.expected) << c.code;
    // length
    ScriptName length;
    // Code 283 is a property: it is read with GetValue rather than called.
    length.code = 283;
    ScriptMemberReference reference;
    ASSERT_EQ(text.ResolveMember(length, reference), kRuntimeOk);
    uint32_t value = kEmptyHandle;
    ASSERT_EQ(text.GetValue(reference, value), kRuntimeOk);
    EXPECT_EQ(heap.Get(value)->number, 12);
    heap.Release(value);
    // split gives an object with the pieces by index.
    uint32_t parts = kEmptyHandle;
    ASSERT_EQ(CallMember(text, 192, {u", "}, parts), kRuntimeOk);
    // Borrowed pointer: the object lives on because CallMember put parts in held.
    ScriptObject* array = heap.Get(parts)->object;
    const char16_t* pieces[] = {u"Hello", u"World"};
    // Goes one past the two pieces, to check that an index without a value reads as undefined.
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(array->ResolveIndex(i, reference), kRuntimeOk);
        ASSERT_EQ(array->GetValue(reference, value), kRuntimeOk);
        core::WideString s;
        EXPECT_EQ(heap.ToString(value, s), kRuntimeOk);
        EXPECT_EQ(Plain(s), i < 2 ? std::u16string(pieces[i]) : u"undefined");
        heap.Release(value);
    }
    // The constructor object.
    auto& constructor = Hold(new ScriptStringObject());
    // Without a text the object acts as the constructor. The two forms answer different members:
    // 197 exists only here and 186 only on a string, as the last checks show.
    EXPECT_EQ(CallText(constructor, 197, {72.0, 105.0}), u"Hi");
    uint32_t made = kEmptyHandle;
    ASSERT_EQ(CallMember(constructor, kMemberCall, {12.5}, made), kRuntimeOk);
    EXPECT_EQ(Plain(static_cast<ScriptStringObject*>(heap.Get(made)->object)->Text()), u"12.5");
    EXPECT_EQ(CallMember(constructor, 186, {}, made), kRuntimeMemberUnknown);
    EXPECT_EQ(CallMember(text, 197, {}, made), kRuntimeMemberUnknown);
}

TEST_F(Runtime, DateMembersWithSetters) {
    // The local-time rows need a fixed zone: Berlin is one hour ahead of UTC in winter and two in
    // summer.
    testing_support::ScopedEnv tz("TZ", "Europe/Berlin");
    const double t = 979394400123.0;  // 2001-01-13 14:00:00.123 UTC, a Saturday
    auto& date = Hold(new ScriptDateObject(t));
    // The rows form a sequence: setters change the one date object and later rows read what they
    // left, so order matters. Setting month 5 keeps 02:30 local time although the offset grows to
    // two hours, which puts the time value at 00:30 UTC. Months count from 0, so July is 6. After
    // the NaN the date stays invalid until code 227 supplies year, month and day together.
    struct Case {
        int32_t code;
        std::vector<Arg> args;
        std::u16string expected;
    } cases[] = {
        {186, {}, u"Sat Jan 13 15:00:00 UTC+0100 2001"},
        {199, {}, u"Sat, 13 Jan 2001 14:00:00 UTC"},
        {200, {}, u"Sat Jan 13 2001"},
        {203, {}, u"15:00:00 UTC+0100"},
        {201, {}, u"Saturday, January 13, 2001 3:00:00 PM"},
        {202, {}, u"Saturday, January 13, 2001"},
        {204, {}, u"3:00:00 PM"},
        {206, {}, u"979394400123"},
        {244, {}, u"979394400123"},
        {207, {}, u"2001"}, {208, {}, u"0"}, {209, {}, u"13"}, {210, {}, u"15"}, {211, {}, u"0"},
        {212, {}, u"0"}, {213, {}, u"123"}, {214, {}, u"6"},
        {215, {}, u"2001"}, {218, {}, u"14"}, {222, {}, u"6"},
        {223, {}, u"-60"},
        // Setters answer the new time value.
        {230, {16.0, 30.0}, u"979399800123"},     // local 16:30
        {218, {}, u"15"},
        {237, {1.0}, u"979349400123"},            // UTC 01:30 the same day
        {228, {5.0}, u"992392200123"},            // June 13 02:30 local: summer time
        {210, {}, u"2"},
        {229, {31.0}, u"993947400123"},           // June 31 is July 1
        {208, {}, u"6"},
        {233, {NotANumber()}, u"NaN"},
        {207, {}, u"NaN"},
        {227, {2004.0, 1.0, 29.0}, u"1078009200000"},  // from an invalid value: local midnight
        {226, {0.0}, u"0"},
        {234, {-1.0}, u"-62167219200000"},        // no year 0: the year before 1
        {215, {}, u"-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(CallText(date, c.code, c.args), c.expected) << c.code;

    // File time counts in steps of 100 ns, 10000 to the millisecond, so the clock stands 5000 ms
    // after the Unix epoch. That is the value expected from a constructor call without arguments.
    platform::FixedClock clock(0, platform::kUnixEpochFileTime + uint64_t(5000) * 10000);
    platform::ScopedClock use(clock);
    auto& constructor = Hold(new ScriptDateObject());
    // A single number is cut to whole milliseconds. The text 31/12/2001 gives midnight UTC, while
    // year and month as numbers give midnight in Berlin, which is 23:00 UTC of the day before.
    struct Made {
        std::vector<Arg> args;
        double t;
    } made[] = {
        {{}, 5000},
        {{1234.9}, 1234},
        {{u"Thu, 1 Jan 1970 00:00:01 UTC"}, 1000},
        {{u"31/12/2001"}, 1009756800000.0},
        {{u"nonsense"}, NotANumber()},
        {{2001.0, 0.0}, 978303600000.0},  // local midnight of 2001-01-01
        {{1e300, 0.0}, NotANumber()},
    };
    for (const Made& m : made) {
        uint32_t h = kEmptyHandle;
        ASSERT_EQ(CallMember(constructor, kMemberCall, m.args, h), kRuntimeOk);
        // 319 is only a label for the failure message.
        ExpectSame(static_cast<ScriptDateObject*>(heap.Get(h)->object)->TimeValue(), m.t, 319);
    }
    // Code 243 takes its parts as UTC: the result is 2001-01-02 00:00 UTC, without the hour taken
    // off for Berlin. In the next check, midnight at UTC+0100 lies one hour before the epoch,
    // hence the negative value.
    EXPECT_EQ(CallNumber(constructor, 243, {2001.0, 0.0, 2.0}), 978393600000.0);
    EXPECT_EQ(CallNumber(constructor, 242, {u"Thu Jan 1 00:00:00 UTC+0100 1970"}), -3600000.0);
    EXPECT_TRUE(IsNaN(CallNumber(constructor, 242, {u""})));
    uint32_t result = kEmptyHandle;
    EXPECT_EQ(CallMember(date, 230, {}, result), kRuntimeParameterCount);
    EXPECT_EQ(CallMember(date, 229, {1.0, 2.0}, result), kRuntimeParameterCount);
    EXPECT_EQ(CallMember(date, 205, {}, result), kRuntimeMemberUnknown);
    EXPECT_EQ(CallMember(constructor, 206, {}, result), kRuntimeMemberUnknown);
}

TEST_F(Runtime, FunctionObjectDestroysItsCodeAtZero) {
    auto* code = new ScriptCode();
    code->Append(7);
    {
        auto& first = Hold(new ScriptFunctionObject(code, 0));
        EXPECT_EQ(first.Kind(), 1);
        // Not put in the heap, so the test may delete it directly. Both objects share one
        // ScriptCode, whose count goes from 1 to 2 and back.
        auto* second = new ScriptFunctionObject(code, 0);
        EXPECT_EQ(code->references, 2);
        delete second;
        EXPECT_EQ(code->references, 1);
        uint32_t result = kEmptyHandle;
        EXPECT_EQ(CallMember(first, kMemberCall, {}, result), kRuntimeNotImplemented);
        EXPECT_EQ(CallMember(first, 186, {}, result), kRuntimeMemberUnknown);
    }
    // The last reference goes with the held value at tear-down; the sanitizer
    // reports the code if it stays.
}

TEST_F(Runtime, DynamicMembersByNameAndIndex) {
    auto& object = Hold(new ScriptDynamicObject());
    EXPECT_EQ(object.Kind(), 2);
    ScriptName a, b;
    // One name is the start of the other, so a lookup that compared only the shorter length would
    // mix them up.
    a.text = Wide(u"alpha");
    b.text = Wide(u"alphabet");
    ScriptMemberReference ra, rb, again, index;
    ASSERT_EQ(object.ResolveMember(a, ra), kRuntimeOk);
    ASSERT_EQ(object.ResolveMember(b, rb), kRuntimeOk);
    // Resolving an unknown name creates the member and resolving it again finds it, so the count
    // below is 2, not 3.
    ASSERT_EQ(object.ResolveMember(a, again), kRuntimeOk);
    EXPECT_EQ(again.index, ra.index);
    EXPECT_NE(rb.index, ra.index);
    EXPECT_EQ(object.MemberCount(), 2u);
    ASSERT_EQ(object.ResolveIndex(3, index), kRuntimeOk);
    EXPECT_EQ(object.ResolveIndex(-1, index), kRuntimeMemberUnknown);
    // Resolved again so that the table starts from a good reference, whatever the refused call
    // left in it.
    ASSERT_EQ(object.ResolveIndex(3, index), kRuntimeOk);

    struct Case {
        ScriptMemberReference* reference;
        uint32_t value;
        const char16_t* text;
    } cases[] = {
        {&ra, heap.NewNumber(1.5), u"1.5"},
        {&rb, heap.NewString(Wide(u"b")), u"b"},
        {&index, heap.NewBoolean(true), u"true"},
        {&ra, heap.NewWord(9), u"9"},  // replaces the first value
    };
    for (const Case& c : cases) {
        ASSERT_EQ(object.SetValue(*c.reference, c.value), kRuntimeOk);
        heap.Release(c.value);  // the object keeps its own reference
        uint32_t got = kEmptyHandle;
        ASSERT_EQ(object.GetValue(*c.reference, got), kRuntimeOk);
        core::WideString s;
        EXPECT_EQ(heap.ToString(got, s), kRuntimeOk);
        EXPECT_EQ(Plain(s), std::u16string(c.text));
        heap.Release(got);
    }
    EXPECT_EQ(heap.LiveCount(kValueNumber), 0u);  // 1.5 went when replaced
    ScriptMemberReference unset;
    ASSERT_EQ(object.ResolveIndex(4, unset), kRuntimeOk);
    uint32_t got = kEmptyHandle;
    ASSERT_EQ(object.GetValue(unset, got), kRuntimeOk);
    // An unset member reads as the fixed undefined handle. It is not released here, and tear-down
    // still finds nothing alive.
    EXPECT_EQ(got, kUndefinedHandle);
}

namespace {

// Keeps the delay of each running timer by id. No time passes here: the test calls OnTimer itself.
// With refuse set, a start fails and leaves no entry.
class FakeHost : public ScriptTimerHost {
public:
    bool StartTimer(uint32_t id, uint32_t delay) override {
        if (refuse) return false;
        running[id] = delay;
        return true;
    }
    void StopTimer(uint32_t id) override { running.erase(id); }
    std::map<uint32_t, uint32_t> running;
    bool refuse = false;
};

class FakeRunner : public ScriptCodeRunner {
public:
    explicit FakeRunner(ScriptValueHeap& heap) : heap_(heap) {}
    // The handle is only borrowed for the call and not released. Empty code is recorded as well
    // but answers an error, which gives the test a timer that fails on demand.
    int32_t RunTimerCode(uint32_t code) override {
        core::WideString s;
        heap_.ToString(code, s);
        ran.push_back(Plain(s));
        return s.IsEmpty() ? kRuntimeCannotParse : kRuntimeOk;
    }
    std::vector<std::u16string> ran;

private:
    ScriptValueHeap& heap_;
};

}  // namespace

TEST_F(Runtime, TimersOnAFakeHost) {
    // Host and runner stand outside the inner block, so they outlive the timer object, whose
    // destructor still calls StopTimer.
    FakeHost host;
    FakeRunner runner(heap);
    {
        auto* timers = new ScriptTimerObject(host, runner);
        // Kept out of held on purpose: TearDown would release it only after host and runner are
        // gone.
        const uint32_t handle = heap.NewObject(timers);
        // The result is the timer id. Code 254 makes a timer that fires once, 256 one that
        // repeats.
        const double once = CallNumber(*timers, 254, {u"once()", 100.0});
        const double every = CallNumber(*timers, 256, {u"tick()", 50.0});
        const double failing = CallNumber(*timers, 256, {u"", 10.0});
        EXPECT_EQ(host.running.size(), 3u);
        EXPECT_EQ(host.running[uint32_t(once)], 100u);

        struct Step {
            double id;
            std::u16string ran;
            size_t running;
        } steps[] = {
            {every, u"tick()", 3}, {once, u"once()", 2},  // setTimeout fires once and goes
            {once, u"", 2},                               // an unknown id is ignored
            {every, u"tick()", 2},                        // setInterval repeats
            {failing, u"", 1},                            // failing code removes the entry
        };
        for (const Step& s : steps) {
            runner.ran.clear();
            timers->OnTimer(uint32_t(s.id));
            // An empty text stands for two cases. The spent id runs nothing, so 0 is expected; the
            // failing timer does reach the runner, which records one empty string.
            EXPECT_EQ(runner.ran.size(), s.ran.empty() && s.id == once ? 0u : 1u);
            if (!s.ran.empty()) {
                EXPECT_EQ(runner.ran[0], s.ran);
            }
            EXPECT_EQ(host.running.size(), s.running);
            // The object's own entries and the host's timers must go together.
            EXPECT_EQ(timers->TimerCount(), s.running);
        }
        uint32_t result = kEmptyHandle;
        EXPECT_EQ(CallMember(*timers, 257, {every}, result), kRuntimeOk);  // clear stops
        EXPECT_TRUE(host.running.empty());
        EXPECT_EQ(CallMember(*timers, 254, {u"x"}, result), kRuntimeParameterCount);
        host.refuse = true;
        // A start refused by the host comes back as an error to the script, and the size of 2
        // checked below shows that it left no timer running.
        EXPECT_EQ(CallMember(*timers, 254, {u"x", 1.0}, result), kRuntimeNoResources);
        host.refuse = false;
        CallNumber(*timers, 254, {u"a", 1.0});
        CallNumber(*timers, 256, {u"b", 1.0});
        EXPECT_EQ(host.running.size(), 2u);
        // This drops the last reference to the timer object; the ids returned above are separate
        // number values and stay in held.
        heap.Release(handle);  // the destructor stops all
    }
    EXPECT_TRUE(host.running.empty());
}
