#pragma once
// Message arguments that are texts travel as slot indexes, not pointers: the
// text is copied into one of a fixed pool of slots inside the sink, so a
// report never refers to memory its caller may free. The pool never grows;
// slots are recycled, one-off texts before kept ones. It is changed only
// under the sink's mutex.

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {

class String;

constexpr int32_t kArgumentSlotCount = 400;
constexpr int32_t kArgumentSlotUnits = 300;  // text and its terminating NUL
constexpr int32_t kMaxArgumentUnits = kArgumentSlotUnits - 1;

enum ArgumentSlotState : int32_t {
    kSlotFree = 0,
    kSlotKept = 1,    // a text referred to repeatedly (the file a String came from)
    kSlotOneOff = 2,  // a text needed by one message
};

class ArgumentSlots {
public:
    // Every slot free, both reuse hints back to slot 0.
    void Reset();

    // Looks cyclically from `start` for the first slot in `wantedState`, gives
    // it `newState` and copies `text` into it (cut to 299 units; a null text is
    // empty). Returns the slot index, or -1 when no slot has that state. A
    // start outside the pool is taken modulo its size.
    int32_t Claim(int32_t start, int32_t wantedState, const char16_t* text, int32_t newState);

    // Stores a NUL-terminated text for a message in a state of 1 or 2: a free
    // slot first, else the next one-off slot, else the next kept one. Returns
    // the slot index; -1 for any other state.
    int32_t PutText(const char16_t* text, int32_t state);

    // Puts the whole text of a String (not only its range), converted to
    // UTF-16 when it is in another code page. -1 when the conversion fails or
    // the state is not 1 or 2.
    int32_t Put(const String& text, int32_t state);

    // True when `argument` names a slot that holds a text: not -1, inside the
    // pool, and not free. Only such arguments are ever read.
    bool InUse(int32_t argument) const;

    // The slot's text; null unless the slot is in use.
    const char16_t* Text(int32_t argument) const;
    int32_t State(int32_t index) const;  // kSlotFree outside the pool

    int32_t OneOffHint() const { return oneOffHint_; }
    int32_t KeptHint() const { return keptHint_; }

private:
    std::array<std::array<char16_t, kArgumentSlotUnits>, kArgumentSlotCount> texts_{};
    std::array<int32_t, kArgumentSlotCount> states_{};
    // One bit for each slot in each of the three states, so that a claim
    // finds its slot without a walk over the pool (which is full, kept and
    // one-off slots mixed, once a book has named many files).
    static constexpr int32_t kStateWords = (kArgumentSlotCount + 63) / 64;
    using StateBits = std::array<uint64_t, kStateWords>;
    static constexpr StateBits AllSlots() {
        StateBits bits{};
        for (int32_t i = 0; i < kArgumentSlotCount; ++i) bits[std::size_t(i / 64)] |= uint64_t(1) << (i % 64);
        return bits;
    }
    std::array<StateBits, 3> slotsIn_{AllSlots(), StateBits{}, StateBits{}};
    // The first slot at or cyclically after `first` in the state; -1 none.
    int32_t NextIn(int32_t state, int32_t first) const;
    void SetState(int32_t slot, int32_t state);
    int32_t oneOffHint_ = 0;  // where the next search for a one-off slot starts
    int32_t keptHint_ = 0;    // where the next search for a kept slot starts
};

}  // namespace core
