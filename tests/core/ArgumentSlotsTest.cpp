#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ArgumentSlots.h"

namespace {

using core::ArgumentSlots;
using core::kArgumentSlotCount;
using core::kSlotFree;
using core::kSlotKept;
using core::kSlotOneOff;

std::u16string TextOf(const ArgumentSlots& slots, int32_t index) {
    const char16_t* text = slots.Text(index);
    return text ? std::u16string(text) : std::u16string(u"<none>");
}

TEST(ArgumentSlots, ClaimSearchesCyclicallyForTheWantedState) {
    auto slots = std::make_unique<ArgumentSlots>();
    EXPECT_EQ(slots->Claim(0, kSlotFree, u"first", kSlotOneOff), 0);
    EXPECT_EQ(slots->Claim(398, kSlotFree, u"near end", kSlotKept), 398);
    EXPECT_EQ(slots->Claim(399, kSlotKept, u"wrapped", kSlotOneOff), 398);  // round from 399 past 0
    EXPECT_EQ(TextOf(*slots, 398), u"wrapped");
    EXPECT_EQ(slots->State(398), kSlotOneOff);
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
    EXPECT_EQ(TextOf(*slots, slot), thousand.substr(0, 299));
    const std::u16string exact(299, u'e');
    slot = slots->PutText(exact.c_str(), kSlotOneOff);
    EXPECT_EQ(TextOf(*slots, slot), exact);
    // A cut never leaves half of a surrogate pair behind.
    std::u16string pairs(298, u'p');
    pairs += u"\U0001F600\U0001F600";
    slot = slots->PutText(pairs.c_str(), kSlotOneOff);
    EXPECT_EQ(TextOf(*slots, slot), pairs.substr(0, 298));
}

TEST(ArgumentSlots, PutUsesFreeSlotsThenOneOffThenKeptOnes) {
    auto slots = std::make_unique<ArgumentSlots>();
    EXPECT_EQ(slots->PutText(u"kept", kSlotKept), 0);
    for (int32_t i = 1; i < kArgumentSlotCount; ++i) ASSERT_EQ(slots->PutText(u"one-off", kSlotOneOff), i);
    // No slot is free: one-off texts are recycled from the hint, the kept one stays.
    EXPECT_EQ(slots->PutText(u"next", kSlotOneOff), 1);
    EXPECT_EQ(slots->OneOffHint(), 2);
    EXPECT_EQ(slots->PutText(u"kept 2", kSlotKept), 2);
    EXPECT_EQ(slots->OneOffHint(), 3);
    EXPECT_EQ(TextOf(*slots, 0), u"kept");
    EXPECT_EQ(slots->PutText(u"x", kSlotFree), -1);  // only states 1 and 2 are stored
    EXPECT_EQ(slots->PutText(u"x", 3), -1);
}

TEST(ArgumentSlots, TheFourHundredAndFirstOneOffReusesSlotZero) {
    auto slots = std::make_unique<ArgumentSlots>();
    for (int32_t i = 0; i < kArgumentSlotCount; ++i) ASSERT_EQ(slots->PutText(u"a", kSlotOneOff), i);
    EXPECT_EQ(slots->PutText(u"401st", kSlotOneOff), 0);
    EXPECT_EQ(TextOf(*slots, 0), u"401st");
    EXPECT_EQ(slots->OneOffHint(), 1);
}

TEST(ArgumentSlots, WhenAllAreKeptTheKeptSlotAtTheHintIsRecycled) {
    auto slots = std::make_unique<ArgumentSlots>();
    for (int32_t i = 0; i < kArgumentSlotCount; ++i) ASSERT_EQ(slots->PutText(u"k", kSlotKept), i);
    EXPECT_EQ(slots->PutText(u"one-off", kSlotOneOff), 0);
    EXPECT_EQ(slots->KeptHint(), 1);
    EXPECT_EQ(slots->State(0), kSlotOneOff);
    // The one-off slot now goes first; the kept hint stays.
    EXPECT_EQ(slots->PutText(u"kept", kSlotKept), 0);
    EXPECT_EQ(slots->KeptHint(), 1);
    EXPECT_EQ(slots->PutText(u"kept", kSlotKept), 1);
    EXPECT_EQ(slots->KeptHint(), 2);
}

TEST(ArgumentSlots, OnlySlotsInUseAreRead) {
    auto slots = std::make_unique<ArgumentSlots>();
    slots->PutText(u"t", kSlotOneOff);
    EXPECT_TRUE(slots->InUse(0));
    for (int32_t argument : {-1, -2, 1, 399, 400, 1 << 30}) {
        EXPECT_FALSE(slots->InUse(argument)) << argument;
        EXPECT_EQ(slots->Text(argument), nullptr) << argument;
        EXPECT_EQ(slots->State(argument), kSlotFree) << argument;
    }
    slots->Reset();
    EXPECT_FALSE(slots->InUse(0));
}

}  // namespace
