/*
 * Sorts and searches arrays whose entries are known only by their size in bytes; the order comes
 * entirely from the caller's callback, which gets userWord passed through. The quicksort keeps its
 * waiting ranges in a local array instead of recursing and exchanges entries through one allocated
 * buffer. The binary search allocates nothing and needs entries already sorted in the order its
 * own callback expresses.
 */
#include "core/Sorting.h"

namespace core {
namespace {

// Both ends are inclusive and signed, since a pivot that lands at 0 leaves the left part 0 to -1.
struct Range {
    int64_t low;
    int64_t high;
};

}  // namespace

bool QuickSort(uint32_t n, uint32_t entrySize, void* entries, EntryComparator comparator, uintptr_t userWord) {
    if (n < 2) return true;
    auto* swapBuffer = static_cast<uint8_t*>(AllocateBytes(entrySize));
    if (!swapBuffer) return false;
    auto* base = static_cast<uint8_t*>(entries);
    auto entry = [&](int64_t k) { return base + size_t(k) * entrySize; };
    auto swap = [&](int64_t a, int64_t b) {
        // memcpy must not be given overlapping regions, so an exchange with itself is skipped.
        if (a == b) return;
        std::memcpy(swapBuffer, entry(a), entrySize);
        std::memcpy(entry(a), entry(b), entrySize);
        std::memcpy(entry(b), swapBuffer, entrySize);
    };

    // The larger part is deferred and the smaller one sorted at once, so at
    // most log2(n) ranges wait here.
    Range pending[32];
    int depth = 0;
    pending[depth++] = {0, int64_t(n) - 1};
    while (depth > 0) {
        Range r = pending[--depth];
        while (r.low < r.high) {
            // Taking the middle entry as pivot splits input that is already sorted evenly.
            swap(r.low + (r.high - r.low) / 2, r.low);
            // This pointer stays good during the scans because their swaps touch only entries
            // above r.low.
            const uint8_t* pivot = entry(r.low);
            int64_t i = r.low + 1, j = r.high;
            for (;;) {
                while (i < j && comparator(pivot, entry(i), userWord) > 0) ++i;
                if (j >= i)
                    while (j >= i && comparator(entry(j), pivot, userWord) > 0) --j;
                if (i >= j) break;
                swap(i, j);
                ++i;
                --j;
            }
            // Entry j does not sort after the pivot here, so the exchange puts the pivot in its
            // final place and neither part includes it.
            swap(r.low, j);
            const Range left{r.low, j - 1}, right{j + 1, r.high};
            const int64_t leftSize = j - r.low, rightSize = r.high - j;
            // With 0 to 9 and j = 2, the left part has 2 entries and the right 7, so 3 to 9 waits
            // and 0 to 1 is sorted next.
            if (leftSize > rightSize) {
                if (leftSize >= 2) pending[depth++] = left;
                r = right;
            } else {
                if (rightSize >= 2) pending[depth++] = right;
                r = left;
            }
        }
    }
    FreeBytes(swapBuffer);
    return true;
}

SearchResult BinarySearch(uint32_t n, const void* key, const void* entries, uint32_t entrySize,
                          KeyComparator comparator, uintptr_t userWord) {
    SearchResult result;
    if (n == 0) return result;
    const auto* base = static_cast<const uint8_t*>(entries);
    auto entry = [&](int64_t k) { return base + size_t(k) * entrySize; };
    // Signed bounds: hi may drop below lo (to -1) when the key sorts first.
    int64_t lo = 0, hi = int64_t(n) - 1;
    while (hi > lo) {
        const int64_t mid = (lo + hi) / 2;
        const int32_t r = comparator(entry(mid), key, userWord);
        if (r < 0) {
            lo = mid + 1;
        } else if (r == 0) {
            result.found = true;
            result.index = uint32_t(mid);
            return result;
        } else {
            hi = mid - 1;
        }
    }
    // lo is still a valid index but its entry may be untested. Among 10, 20, 30 the key 35 ends at
    // lo = 2, and 30 sorts before it, so the index is 3, one past the end.
    const int32_t r = comparator(entry(lo), key, userWord);
    result.found = r == 0;
    result.index = uint32_t(lo) + (r < 0 ? 1 : 0);
    return result;
}

}  // namespace core
