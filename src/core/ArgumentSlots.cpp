#include "core/ArgumentSlots.h"

namespace core {

void ArgumentSlots::Reset() {
    states_.fill(kSlotFree);
    oneOffHint_ = 0;
    keptHint_ = 0;
}

int32_t ArgumentSlots::Claim(int32_t start, int32_t wantedState, const char16_t* text, int32_t newState) {
    const int32_t first = ((start % kArgumentSlotCount) + kArgumentSlotCount) % kArgumentSlotCount;
    for (int32_t i = 0; i < kArgumentSlotCount; ++i) {
        const int32_t slot = (first + i) % kArgumentSlotCount;
        if (states_[slot] != wantedState) continue;
        states_[slot] = newState;
        std::array<char16_t, kArgumentSlotUnits>& out = texts_[slot];
        int32_t n = 0;
        if (text) {
            while (n < kMaxArgumentUnits && text[n] != 0) {
                out[n] = text[n];
                ++n;
            }
            // A cut through a surrogate pair would leave half a character.
            if (n == kMaxArgumentUnits && text[n] != 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) --n;
        }
        out[n] = 0;
        return slot;
    }
    return -1;
}

int32_t ArgumentSlots::PutText(const char16_t* text, int32_t state) {
    if (state != kSlotKept && state != kSlotOneOff) return -1;
    int32_t slot = Claim(0, kSlotFree, text, state);
    if (slot >= 0) return slot;
    slot = Claim(oneOffHint_, kSlotOneOff, text, state);
    if (slot >= 0) {
        oneOffHint_ = (slot + 1) % kArgumentSlotCount;
        return slot;
    }
    slot = Claim(keptHint_, kSlotKept, text, state);
    keptHint_ = (slot + 1) % kArgumentSlotCount;
    return slot;
}

bool ArgumentSlots::InUse(int32_t argument) const {
    return argument >= 0 && argument < kArgumentSlotCount && states_[argument] != kSlotFree;
}

const char16_t* ArgumentSlots::Text(int32_t argument) const {
    return InUse(argument) ? texts_[argument].data() : nullptr;
}

int32_t ArgumentSlots::State(int32_t index) const {
    return index >= 0 && index < kArgumentSlotCount ? states_[index] : kSlotFree;
}

}  // namespace core
