#pragma once
// Inside the package library: a hash table from byte strings to 32-bit
// values, for the ids of a large manifest. The keys are copied into one
// growing byte arena and the slots are a flat array probed linearly, so
// that 100,000 ids cost two allocations instead of one per id, and a
// lookup touches one slot and the key's bytes. The first value entered
// for a key stays.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace package {

class ByteKeyTable {
public:
    void Clear() {
        slots_.clear();
        arena_.clear();
        count_ = 0;
    }
    bool Empty() const { return count_ == 0; }
    size_t Size() const { return count_; }

    // Room for about n keys of about `bytes` bytes in all, without growing.
    void Reserve(size_t n, size_t bytes) {
        arena_.reserve(bytes);
        if (n * 2 > slots_.size()) Rehash(n * 2);
    }

    // Enters the key with the value unless the key is there; false when
    // it was (its value unchanged).
    bool Insert(std::string_view key, uint32_t value) { return InsertHashed(key, Hash(key), value); }

    // The hash of a key, for Prefetch and InsertHashed.
    static uint32_t HashOf(std::string_view key) { return Hash(key); }
    // Starts loading the slot where a key of that hash is looked for first,
    // so that a walk may insert its previous key while the slot arrives.
    void Prefetch(uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // Insert, given the key's hash (HashOf).
    bool InsertHashed(std::string_view key, uint32_t hash, uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() < 16 ? 16 : slots_.size() * 2);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.length == kEmpty) {
                slot.hash = hash;
                slot.offset = uint32_t(arena_.size());
                slot.length = uint32_t(key.size());
                slot.value = value;
                arena_.append(key.data(), key.size());
                ++count_;
                return true;
            }
            if (slot.hash == hash && KeyOf(slot) == key) return false;
        }
    }

    // The value of the key, or null.
    const uint32_t* Find(std::string_view key) const {
        if (count_ == 0) return nullptr;
        const uint32_t hash = Hash(key);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.length == kEmpty) return nullptr;
            if (slot.hash == hash && KeyOf(slot) == key) return &slot.value;
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint32_t hash = 0;
        uint32_t offset = 0;
        uint32_t length = kEmpty;
        uint32_t value = 0;
    };

    // FNV-1a, its bits mixed once more so that the low bits spread.
    static uint32_t Hash(std::string_view key) {
        uint32_t hash = 2166136261u;
        for (const char c : key) hash = (hash ^ uint8_t(c)) * 16777619u;
        hash ^= hash >> 15;
        hash *= 0x2C1B3C6Du;
        hash ^= hash >> 12;
        return hash;
    }

    std::string_view KeyOf(const Slot& slot) const { return std::string_view(arena_.data() + slot.offset, slot.length); }

    void Rehash(size_t wanted) {
        size_t size = 16;
        while (size < wanted) size *= 2;
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(size, Slot());
        const size_t mask = size - 1;
        for (const Slot& slot : old) {
            if (slot.length == kEmpty) continue;
            size_t at = slot.hash & mask;
            while (slots_[at].length != kEmpty) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::string arena_;
    size_t count_ = 0;
};

}  // namespace package
