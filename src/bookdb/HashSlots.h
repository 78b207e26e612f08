#pragma once
// Open-addressed tables of list indices, for lists of many entries whose
// keys are not kept apart: each slot holds 32 bits of the key's hash over
// 1 + the entry's index (0: free). A lookup walks the run of slots from the
// hash's own and checks each entry of that hash against the list itself.
// A table grows by doubling and stays at most half full; the entries of one
// hash lie on their run in index order.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bookdb::hashslots {

// 32 bits of a hash of UTF-16 units (a path, a key).
inline uint32_t HashUnits(std::u16string_view units) {
    uint32_t hash = 2166136261u;
    for (const char16_t c : units) hash = (hash ^ c) * 16777619u;
    return hash;
}

inline uint32_t HashOf(uint64_t slot) { return uint32_t(slot >> 32); }
inline uint32_t IndexOf(uint64_t slot) { return uint32_t(slot) - 1; }

// Places an entry at the end of its hash's run.
inline void Place(std::vector<uint64_t>& slots, uint32_t hash, uint32_t index) {
    size_t i = hash & (slots.size() - 1);
    while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = uint64_t(hash) << 32 | (uint64_t(index) + 1);
}

// Makes room for `count` entries, placing those held again in index order.
inline void Reserve(std::vector<uint64_t>& slots, size_t count) {
    if (2 * count <= slots.size()) return;
    std::vector<uint64_t> held;
    for (const uint64_t slot : slots) {
        if (slot != 0) held.push_back(slot);
    }
    std::sort(held.begin(), held.end(), [](uint64_t a, uint64_t b) { return IndexOf(a) < IndexOf(b); });
    size_t size = std::max<size_t>(16, slots.size());
    while (2 * count > size) size *= 2;
    slots.assign(size, 0);
    for (const uint64_t slot : held) Place(slots, HashOf(slot), IndexOf(slot));
}

// Calls found(index) for each entry of the hash in index order until it
// answers true.
template <typename Found>
void Visit(const std::vector<uint64_t>& slots, uint32_t hash, Found found) {
    if (slots.empty()) return;
    for (size_t i = hash & (slots.size() - 1); slots[i] != 0; i = (i + 1) & (slots.size() - 1)) {
        if (HashOf(slots[i]) == hash && found(IndexOf(slots[i]))) return;
    }
}

}  // namespace bookdb::hashslots
