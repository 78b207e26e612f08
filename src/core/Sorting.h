#pragma once
// The system's orderings: a stable top-down merge sort (behind
// Storage::SortIndex and Stack::Sort), a non-recursive quicksort and a
// stable insertion sort with comparator callbacks, and a binary search.
// Only memory can fail, and a failure leaves the data in its old order.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/Allocation.h"

namespace core {

// Orders items[lo, hi) by less through work (indexed like items), keeping
// equal items in their order: the right run's head is taken only when it
// is strictly less than the left run's head.
template <class Item, class Less>
void MergeSortRange(Item* items, Item* work, uint32_t lo, uint32_t hi, Less& less) {
    if (hi - lo <= 1) return;
    const uint32_t mid = lo + (hi - lo) / 2;
    MergeSortRange(items, work, lo, mid, less);
    MergeSortRange(items, work, mid, hi, less);
    uint32_t left = lo, right = mid, out = lo;
    while (left < mid) {
        if (right == hi) {
            while (left < mid) work[out++] = std::move(items[left++]);
            break;
        }
        if (less(items[right], items[left]))
            work[out++] = std::move(items[right++]);
        else
            work[out++] = std::move(items[left++]);
    }
    while (right < hi) work[out++] = std::move(items[right++]);
    for (uint32_t k = lo; k < hi; ++k) items[k] = std::move(work[k]);
}

// Positive when a sorts after b.
using EntryComparator = int32_t (*)(const void* a, const void* b, uintptr_t userWord);

// Sorts n entries of entrySize bytes in place, moving them bytewise. Not
// stable: equal entries stop both scans and are exchanged. True at once
// for n < 2; false when the swap buffer cannot be allocated.
bool QuickSort(uint32_t n, uint32_t entrySize, void* entries, EntryComparator comparator, uintptr_t userWord);

// Stable insertion sort of n plain entries (the record store's record
// entries). compare(earlier, saved, userWord) is positive when the earlier
// entry sorts after the saved one. True at once for n < 2; false when the
// one-entry buffer cannot be allocated.
template <class Entry, class Compare>
bool InsertionSortEntries(uint32_t n, Entry* entries, Compare compare, uintptr_t userWord) {
    static_assert(std::is_trivially_copyable_v<Entry>, "entries are moved bytewise");
    if (n < 2) return true;
    auto* saved = static_cast<Entry*>(AllocateBytes(sizeof(Entry)));
    if (!saved) return false;
    for (uint32_t k = 1; k < n; ++k) {
        std::memcpy(static_cast<void*>(saved), &entries[k], sizeof(Entry));
        uint32_t hole = k;
        while (hole > 0 && compare(entries[hole - 1], *saved, userWord) > 0) {
            std::memcpy(static_cast<void*>(&entries[hole]), &entries[hole - 1], sizeof(Entry));
            --hole;
        }
        std::memcpy(static_cast<void*>(&entries[hole]), saved, sizeof(Entry));
    }
    FreeBytes(saved);
    return true;
}

// Negative when the entry sorts before the key, 0 when equal, positive
// when after.
using KeyComparator = int32_t (*)(const void* entry, const void* key, uintptr_t userWord);

struct SearchResult {
    bool found = false;
    // The equal entry's position, else where the key would be inserted.
    uint32_t index = 0;
};

// Searches n sorted entries of entrySize bytes. With a run of equal
// entries it reports whichever one it meets first.
SearchResult BinarySearch(uint32_t n, const void* key, const void* entries, uint32_t entrySize,
                          KeyComparator comparator, uintptr_t userWord);

}  // namespace core
