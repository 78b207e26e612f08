#include "core/ArgumentSlots.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/Encoding.h"
#include "core/String.h"

namespace core {

void ArgumentSlots::Reset() {
    states_.fill(kSlotFree);
    freeCount_ = kArgumentSlotCount;
    oneOffHint_ = 0;
    keptHint_ = 0;
}

int32_t ArgumentSlots::Claim(int32_t start, int32_t wantedState, const char16_t* text, int32_t newState) {
    const int32_t first = ((start % kArgumentSlotCount) + kArgumentSlotCount) % kArgumentSlotCount;
    for (int32_t i = 0; i < kArgumentSlotCount; ++i) {
        const int32_t slot = (first + i) % kArgumentSlotCount;
        if (states_[slot] != wantedState) continue;
        freeCount_ += (newState == kSlotFree) - (wantedState == kSlotFree);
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
    int32_t slot = freeCount_ > 0 ? Claim(0, kSlotFree, text, state) : -1;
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
            scratch[std::clamp(capacity / 2, 0, units - 1)] = 0;
            return PutText(scratch.get(), state);
        }
        // Only a report of more room needed is worth a second try.
        if (capacity <= offered || capacity / 2 > INT32_MAX - 1) return -1;
        units = capacity / 2 + 1;
    }
    return -1;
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
