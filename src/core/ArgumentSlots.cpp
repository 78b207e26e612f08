/*
 * Keeps the texts of message arguments in a fixed pool and hands out slot indexes for them. Put
 * brings a String to UTF-16 and passes it to PutText, which picks the slot to use through up to
 * three calls of Claim; Claim finds a slot by state, changes that state and copies the text in.
 * The state of a slot is held twice, in states_ and as a bit in slotsIn_, so changes after Reset
 * go through SetState to keep both in step.
 */
#include "core/ArgumentSlots.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/Encoding.h"
#include "core/String.h"

namespace core {

// The characters in texts_ stay, but Text answers null for a free slot, so they cannot be reached.
void ArgumentSlots::Reset() {
    states_.fill(kSlotFree);
    slotsIn_ = {AllSlots(), StateBits{}, StateBits{}};
    oneOffHint_ = 0;
    keptHint_ = 0;
}

int32_t ArgumentSlots::NextIn(int32_t state, int32_t first) const {
    const StateBits& bits = slotsIn_[size_t(state)];
    // From `first` to the end, then from the start.
    for (int32_t pass = 0; pass < 2; ++pass) {
        // With first = 70 the first pass starts at word 1 and masks off its bits 0 to 5; the
        // second starts at slot 0 with no mask and so also covers those bits.
        const int32_t from = pass == 0 ? first : 0;
        for (int32_t word = from / 64; word < kStateWords; ++word) {
            uint64_t w = bits[size_t(word)];
            if (word == from / 64) w &= ~uint64_t(0) << (from % 64);
            if (w != 0) return word * 64 + __builtin_ctzll(w);
        }
    }
    return -1;
}

void ArgumentSlots::SetState(int32_t slot, int32_t state) {
    const int32_t old = states_[size_t(slot)];
    const uint64_t bit = uint64_t(1) << (slot % 64);
    // The old bit is cleared before the new one is set, so a slot recycled into the state it
    // already had keeps its bit. A state outside the three has no bit set and lives in states_
    // alone.
    if (old >= kSlotFree && old <= kSlotOneOff) slotsIn_[size_t(old)][size_t(slot / 64)] &= ~bit;
    if (state >= kSlotFree && state <= kSlotOneOff) slotsIn_[size_t(state)][size_t(slot / 64)] |= bit;
    states_[size_t(slot)] = state;
}

int32_t ArgumentSlots::Claim(int32_t start, int32_t wantedState, const char16_t* text, int32_t newState) {
    // The remainder of a negative start is negative in C++, hence the second step: -1 becomes 399.
    const int32_t first = ((start % kArgumentSlotCount) + kArgumentSlotCount) % kArgumentSlotCount;
    int32_t slot = -1;
    if (wantedState >= kSlotFree && wantedState <= kSlotOneOff) {
        slot = NextIn(wantedState, first);
    } else {
        for (int32_t i = 0; i < kArgumentSlotCount && slot < 0; ++i) {
            if (states_[size_t((first + i) % kArgumentSlotCount)] == wantedState) slot = (first + i) % kArgumentSlotCount;
        }
    }
    if (slot < 0) return -1;
    SetState(slot, newState);
    std::array<char16_t, kArgumentSlotUnits>& out = texts_[size_t(slot)];
    int32_t n = 0;
    if (text) {
        while (n < kMaxArgumentUnits && text[n] != 0) {
            out[size_t(n)] = text[n];
            ++n;
        }
        // A cut through a surrogate pair would leave half a character.
        if (n == kMaxArgumentUnits && text[n] != 0 && out[size_t(n - 1)] >= 0xD800 && out[size_t(n - 1)] <= 0xDBFF)
            --n;
    }
    out[size_t(n)] = 0;
    return slot;
}

int32_t ArgumentSlots::PutText(const char16_t* text, int32_t state) {
    if (state != kSlotKept && state != kSlotOneOff) return -1;
    int32_t slot = Claim(0, kSlotFree, text, state);
    if (slot >= 0) return slot;
    slot = Claim(oneOffHint_, kSlotOneOff, text, state);
    if (slot >= 0) {
        // Moving the hint past the slot makes reuse go round the pool, so the text just stored is
        // not the next one overwritten; after slot 399 it wraps to 0.
        oneOffHint_ = (slot + 1) % kArgumentSlotCount;
        return slot;
    }
    slot = Claim(keptHint_, kSlotKept, text, state);
    keptHint_ = (slot + 1) % kArgumentSlotCount;
    return slot;
}

int32_t ArgumentSlots::Put(const String& text, int32_t state) {
    if (state != kSlotKept && state != kSlotOneOff) return -1;
    const char* bytes = text.Buffer();
    const int32_t length = bytes ? text.Length() : 0;
    if (length <= 0) return PutText(u"", state);

    if (text.CodePage() == kCodePageUtf16) {
        // One unit more than a slot holds, so that the cut sees what follows.
        char16_t units[kArgumentSlotUnits + 1];
        const int32_t count = std::min(length / 2, kArgumentSlotUnits);
        std::memcpy(units, bytes, static_cast<size_t>(count) * 2);
        units[count] = 0;
        return PutText(units, state);
    }

    const int32_t codePage = text.CodePage() == kCodePageUnset ? kCodePage1252 : text.CodePage();
    int32_t units = codePage == kCodePageUtf8 ? 450 : kArgumentSlotUnits;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<char16_t[]> scratch(new (std::nothrow) char16_t[static_cast<size_t>(units)]);
        if (!scratch) return -1;
        // The last unit stays for the terminating NUL.
        const int32_t offered = (units - 1) * 2;
        int32_t capacity = offered;
        if (!MultiByteToWide(length, bytes, codePage, scratch.get(), capacity)) {
            // On success capacity is read as the bytes written, and the clamp keeps the NUL inside
            // the buffer.
            scratch[std::clamp(capacity / 2, 0, units - 1)] = 0;
            return PutText(scratch.get(), state);
        }
        // Only a report of more room needed is worth a second try.
        if (capacity <= offered || capacity / 2 > INT32_MAX - 1) return -1;
        // A report of 1000 bytes gives 501 units, so the second try again offers 1000 bytes beside
        // the NUL.
        units = capacity / 2 + 1;
    }
    return -1;
}

bool ArgumentSlots::InUse(int32_t argument) const {
    return argument >= 0 && argument < kArgumentSlotCount && states_[argument] != kSlotFree;
}

// The pointer leads into the pool itself, so its text changes once the slot is claimed again.
const char16_t* ArgumentSlots::Text(int32_t argument) const {
    return InUse(argument) ? texts_[argument].data() : nullptr;
}

int32_t ArgumentSlots::State(int32_t index) const {
    return index >= 0 && index < kArgumentSlotCount ? states_[index] : kSlotFree;
}

}  // namespace core
