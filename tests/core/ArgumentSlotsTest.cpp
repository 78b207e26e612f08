/*
 * Exercises a pool of 400 text slots, each free, one-off or kept, whose slot numbers stand for
 * texts in printed messages. Claim is the plain cyclic search for one state. PutText builds on
 * that idea by picking which state to look for and moving a hint for each recycled state, and Put
 * first converts a core::String to UTF-16. PutMessageArgument reaches the pool held by the current
 * message sink. Expected slot numbers depend on the puts made before them, so the statements
 * inside a test can't be reordered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingSink.h"
#include "core/ArgumentSlots.h"
#include "core/Encoding.h"
#include "core/MessageArguments.h"
#include "core/ReportStatus.h"
#include "core/String.h"

namespace {

using core::ArgumentSlots;
using core::kArgumentSlotCount;
using core::kSlotFree;
using core::kSlotKept;
using core::kSlotOneOff;

// Text gives null for a slot not in use, which can't be turned into a string. The marker keeps
// that case apart from a slot in use that holds an empty text.
std::u16string TextOf(const ArgumentSlots& slots, int32_t index) {
    const char16_t* text = slots.Text(index);
    return text ? std::u16string(text) : std::u16string(u"<none>");
}

TEST(ArgumentSlots, ClaimSearchesCyclicallyForTheWantedState) {
    auto slots = std::make_unique<ArgumentSlots>();
    EXPECT_EQ(slots->Claim(0, kSlotFree, u"first", kSlotOneOff), 0);
    EXPECT_EQ(slots->Claim(398, kSlotFree, u"near end", kSlotKept), 398);
    // Slot 0 is one-off, so the search for a kept slot passes it and reaches 398 as the last slot
    // it tries. The claim replaces both the text and the state.
    EXPECT_EQ(slots->Claim(399, kSlotKept, u"wrapped", kSlotOneOff), 398);  // round from 399 past 0
    EXPECT_EQ(TextOf(*slots, 398), u"wrapped");
    EXPECT_EQ(slots->State(398), kSlotOneOff);
    // One-off slots are now 0 and 398, and from 1 upwards 398 comes first. It turns kept here,
    // which leaves slot 0 as the one-off match for the next claim.
    EXPECT_EQ(slots->Claim(1, kSlotOneOff, u"again", kSlotKept), 398);
    EXPECT_EQ(slots->Claim(399, kSlotOneOff, u"round", kSlotOneOff), 0);
    EXPECT_EQ(TextOf(*slots, 0), u"round");
    EXPECT_EQ(slots->Claim(5, 7, u"x", kSlotOneOff), -1);  // no slot in that state
    // Starts outside the pool are taken modulo its size.
    EXPECT_EQ(slots->Claim(-1, kSlotFree, u"neg", kSlotOneOff), 399);
    EXPECT_EQ(slots->Claim(401, kSlotFree, nullptr, kSlotOneOff), 1);
    EXPECT_EQ(TextOf(*slots, 1), u"");
}

TEST(ArgumentSlots, CutsTextsToTheSlotSize) {
    auto slots = std::make_unique<ArgumentSlots>();
    const std::u16string thousand(1000, u'k');
    int32_t slot = slots->PutText(thousand.c_str(), kSlotOneOff);
    // A slot keeps 299 characters, so a text of exactly that length, as below, comes back whole.
    EXPECT_EQ(TextOf(*slots, slot), thousand.substr(0, 299));
    const std::u16string exact(299, u'e');
    slot = slots->PutText(exact.c_str(), kSlotOneOff);
    EXPECT_EQ(TextOf(*slots, slot), exact);
    // A cut never leaves half of a surrogate pair behind.
    std::u16string pairs(298, u'p');
    // Each emoji takes two UTF-16 units. A plain cut at 299 would keep the first half of the first
    // pair, so the text ends one unit earlier, at 298.
    pairs += u"\U0001F600\U0001F600";
    slot = slots->PutText(pairs.c_str(), kSlotOneOff);
    EXPECT_EQ(TextOf(*slots, slot), pairs.substr(0, 298));
}

TEST(ArgumentSlots, PutUsesFreeSlotsThenOneOffThenKeptOnes) {
    auto slots = std::make_unique<ArgumentSlots>();
    EXPECT_EQ(slots->PutText(u"kept", kSlotKept), 0);
    // Slot 0 is kept and 1 to 399 become one-off. The checks are ASSERTs because what follows
    // relies on a full pool.
    for (int32_t i = 1; i < kArgumentSlotCount; ++i) ASSERT_EQ(slots->PutText(u"one-off", kSlotOneOff), i);
    // No slot is free: one-off texts are recycled from the hint, the kept one stays.
    EXPECT_EQ(slots->PutText(u"next", kSlotOneOff), 1);
    // The one-off hint started at 0, the search passed the kept slot 0 and took 1, and the hint
    // moved to the slot after it.
    EXPECT_EQ(slots->OneOffHint(), 2);
    // A kept text also recycles a one-off slot before any kept one; the state being stored doesn't
    // change the search order.
    EXPECT_EQ(slots->PutText(u"kept 2", kSlotKept), 2);
    EXPECT_EQ(slots->OneOffHint(), 3);
    EXPECT_EQ(TextOf(*slots, 0), u"kept");
    EXPECT_EQ(slots->PutText(u"x", kSlotFree), -1);  // only states 1 and 2 are stored
    EXPECT_EQ(slots->PutText(u"x", 3), -1);
}

TEST(ArgumentSlots, TheFourHundredAndFirstOneOffReusesSlotZero) {
    auto slots = std::make_unique<ArgumentSlots>();
    for (int32_t i = 0; i < kArgumentSlotCount; ++i) ASSERT_EQ(slots->PutText(u"a", kSlotOneOff), i);
    // Filling free slots leaves the one-off hint at 0, so recycling begins with the oldest text.
    EXPECT_EQ(slots->PutText(u"401st", kSlotOneOff), 0);
    EXPECT_EQ(TextOf(*slots, 0), u"401st");
    EXPECT_EQ(slots->OneOffHint(), 1);
}

TEST(ArgumentSlots, WhenAllAreKeptTheKeptSlotAtTheHintIsRecycled) {
    auto slots = std::make_unique<ArgumentSlots>();
    for (int32_t i = 0; i < kArgumentSlotCount; ++i) ASSERT_EQ(slots->PutText(u"k", kSlotKept), i);
    // With neither a free nor a one-off slot left, the kept text at the kept hint is given up.
    // Slot 0 becomes one-off and the kept hint moves to 1.
    EXPECT_EQ(slots->PutText(u"one-off", kSlotOneOff), 0);
    EXPECT_EQ(slots->KeptHint(), 1);
    EXPECT_EQ(slots->State(0), kSlotOneOff);
    // The one-off slot now goes first; the kept hint stays.
    EXPECT_EQ(slots->PutText(u"kept", kSlotKept), 0);
    EXPECT_EQ(slots->KeptHint(), 1);
    // Slot 0 is kept again, so no one-off slot is left and the search resumes at the kept hint,
    // slot 1.
    EXPECT_EQ(slots->PutText(u"kept", kSlotKept), 1);
    EXPECT_EQ(slots->KeptHint(), 2);
}

// A long run of kept and one-off texts, as a book of many files puts them,
// against the rule written out as a walk over the pool: every text lands
// in the slot the rule names.
TEST(ArgumentSlots, ManyPutsFollowTheCyclicRule) {
    auto slots = std::make_unique<ArgumentSlots>();
    // Model of the pool: the state of each slot, with the two hints beside it. It must be updated
    // in step with every put.
    std::vector<int32_t> states(size_t(kArgumentSlotCount), kSlotFree);
    int32_t oneOffHint = 0, keptHint = 0;
    // Returns the first slot in the given state, going once round the pool from the given start,
    // or -1 when there is none.
    auto first = [&](int32_t from, int32_t state) {
        for (int32_t i = 0; i < kArgumentSlotCount; ++i) {
            const int32_t slot = (from + i) % kArgumentSlotCount;
            if (states[size_t(slot)] == state) return slot;
        }
        return -1;
    };
    // Fixed seed and unsigned wraparound give the same sequence on every run, so a failing put
    // number can be reproduced.
    uint32_t pattern = 12345;
    for (int32_t put = 0; put < 3000; ++put) {
        pattern = pattern * 1103515245u + 12345u;
        // About one text in three is one-off. The upper bits are used because the low bits of such
        // a generator repeat after short periods.
        const int32_t state = (pattern >> 16) % 3 == 0 ? kSlotOneOff : kSlotKept;
        // Free slots are searched from 0 and leave both hints alone.
        int32_t expected = first(0, kSlotFree);
        if (expected < 0) {
            expected = first(oneOffHint, kSlotOneOff);
            if (expected >= 0) {
                oneOffHint = (expected + 1) % kArgumentSlotCount;
            } else {
                // This can't yield -1: with no free and no one-off slot, the whole pool is kept.
                expected = first(keptHint, kSlotKept);
                keptHint = (expected + 1) % kArgumentSlotCount;
            }
        }
        states[size_t(expected)] = state;
        ASSERT_EQ(slots->PutText(u"t", state), expected) << put;
    }
}

TEST(ArgumentSlots, OnlySlotsInUseAreRead) {
    auto slots = std::make_unique<ArgumentSlots>();
    slots->PutText(u"t", kSlotOneOff);
    EXPECT_TRUE(slots->InUse(0));
    // Slot 0 is the one slot in use. The values cover negative numbers such as the -1 of a failed
    // put, free slots within the pool, and numbers past its end.
    for (int32_t argument : {-1, -2, 1, 399, 400, 1 << 30}) {
        EXPECT_FALSE(slots->InUse(argument)) << argument;
        EXPECT_EQ(slots->Text(argument), nullptr) << argument;
        EXPECT_EQ(slots->State(argument), kSlotFree) << argument;
    }
    slots->Reset();
    EXPECT_FALSE(slots->InUse(0));
}

TEST(ArgumentSlots, PutTakesAStringsWholeTextAsUtf16) {
    auto slots = std::make_unique<ArgumentSlots>();
    core::String ranged(u"whole \u00e9\U0001F600 text");
    // The narrowed range must not matter: Put stores the whole text.
    ranged.SetRange(2, 6);
    core::String utf8("caf\xC3\xA9 \xF0\x9F\x98\x80", core::kCodePageUtf8);
    // Byte 0x80 is the euro sign in Windows-1252, while 0x9D has no character there and becomes
    // the control character of the same value.
    core::String western("\x80\x9D", core::kCodePage1252);
    core::String noCodePage;
    noCodePage.SetBytes(3, "\x80\x81z");
    core::String empty(static_cast<const char16_t*>(nullptr));
    const std::string longUtf8Text(1000, 'u');
    core::String longUtf8(longUtf8Text.c_str(), core::kCodePageUtf8);
    const std::u16string longUtf16Text(1000, u'w');
    core::String longUtf16(longUtf16Text.c_str());
    // The text is held by reference, so the strings above must outlive the table.
    struct Case {
        const char* name;
        const core::String& text;
        std::u16string expected;
    };
    const Case cases[] = {
        {"utf-16 stored unchanged, whole text", ranged, u"whole \u00e9\U0001F600 text"},
        {"utf-8 converted", utf8, u"caf\u00e9 \U0001F600"},
        {"1252 converted", western, u"\u20AC\u009D"},
        {"no code page read as 1252", noCodePage, u"\u20AC\u0081z"},
        {"empty", empty, u""},
        {"utf-8 longer than the first buffer", longUtf8, std::u16string(299, u'u')},
        {"utf-16 cut", longUtf16, longUtf16Text.substr(0, 299)},
    };
    for (const Case& c : cases) {
        const int32_t slot = slots->Put(c.text, kSlotOneOff);
        ASSERT_GE(slot, 0) << c.name;
        EXPECT_EQ(TextOf(*slots, slot), c.expected) << c.name;
    }
    EXPECT_EQ(slots->Put(cases[0].text, kSlotFree), -1);
}

TEST(PutMessageArgument, NeedsAnEnabledSink) {
    const core::String name(u"a.xml");
    // No sink may be current at this point, or the first put would succeed. Constructing the
    // recording sink below is what makes one current.
    ASSERT_EQ(core::CurrentMessageSink(), nullptr);
    EXPECT_EQ(core::PutMessageArgument(name, kSlotKept), -1);
    auto sink = std::make_unique<coretest::RecordingConsoleSink>();
    const int32_t slot = core::PutMessageArgument(name, kSlotKept);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(sink->Arguments().State(slot), kSlotKept);
    // A disabled sink still exists, but texts are refused just as without one.
    sink->SetEnabled(false);
    EXPECT_EQ(core::PutMessageArgument(name, kSlotOneOff), -1);
}

TEST(PutMessageArgument, ALongStringIsPrintedCutTo299Characters) {
    auto sink = std::make_unique<coretest::RecordingConsoleSink>();
    const std::string thousand(1000, 'n');
    core::ReportStatus status;
    // The argument is stored before ReportError runs, and the error receives just the slot number.
    // Printing therefore shows the text as cut in the slot, converted back to narrow characters.
    core::ReportError(7, status, core::PutMessageArgument(core::String(thousand.c_str(), core::kCodePageUtf8), kSlotOneOff));
    ASSERT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(sink->messages[0], "Error(core): Could not access file.\n      in file: " + thousand.substr(0, 299) + "\n");
}

}  // namespace
