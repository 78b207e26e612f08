/*
 * Checks the sorting and searching helpers in core: the stable sorts of Stack and Storage,
 * SortUnique, QuickSort, InsertionSortEntries and BinarySearch. Elements carry their original
 * position next to the key, which makes the order of equal keys visible. Stable sorts are compared
 * with std::stable_sort or a worked order, while QuickSort has its own fixed order for equal keys.
 * ScopedAllocationFailure makes allocations fail while it lives; given a number, it lets that many
 * succeed first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Allocation.h"
#include "core/Sorting.h"
#include "core/Stack.h"
#include "core/Storage.h"
#include "platform/Random.h"

namespace {

using core::ScopedAllocationFailure;
using core::Stack;

struct Pair {
    uint32_t first;
    uint32_t second;
    bool operator==(const Pair&) const = default;
};
// Ranks by both fields, so only identical pairs count as equal and SortUnique drops nothing else.
bool BySecondThenFirst(const Pair& a, const Pair& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
}
// Leaves pairs with the same `second` tied, which is what the stability tests need.
bool BySecond(const Pair& a, const Pair& b) { return a.second < b.second; }

std::vector<Pair> Elements(const Stack<Pair>& s) {
    std::vector<Pair> out;
    for (uint32_t i = 0; i < s.Count(); ++i) out.push_back(s.Get(i));
    return out;
}

// Pairs with few distinct keys in `second` and their position in `first`,
// so a stable order is fully determined.
std::vector<Pair> RandomPairs(uint32_t n, uint32_t seed) {
    platform::Srand(seed);
    std::vector<Pair> pairs;
    for (uint32_t i = 0; i < n; ++i) pairs.push_back({i, uint32_t(platform::Rand() % 7)});
    return pairs;
}

TEST(MergeSort, StackAndIndexOrdersAreStable) {
    for (uint32_t n : {2u, 3u, 17u, 500u}) {
        // The count doubles as the seed, so each size gets its own repeatable data.
        const auto pairs = RandomPairs(n, n);
        auto expected = pairs;
        std::stable_sort(expected.begin(), expected.end(), BySecond);

        Stack<Pair> stack;
        for (const Pair& p : pairs) stack.Append(p);
        stack.Sort(BySecond);
        EXPECT_EQ(Elements(stack), expected) << n;

        // Four elements a page, so 17 pairs already spread over five pages and the index sort has
        // to cross page borders.
        core::Storage<Pair> storage(2);
        for (const Pair& p : pairs) storage.PushBack(p);
        std::vector<uint32_t> index(n);
        ASSERT_TRUE(storage.SortIndex(index.data(), BySecond));
        // `first` holds the position at which the pair was pushed, so it is also the index that
        // belongs at place k.
        for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(index[k], expected[k].first) << n << " " << k;
    }
}

TEST(MergeSort, StackSortWithoutMemoryKeepsTheOrder) {
    Stack<Pair> s;
    s.Append({0, 3});
    s.Append({1, 1});
    {
        ScopedAllocationFailure none;
        s.Sort(BySecond);
    }
    EXPECT_EQ(s.Status().lastError, core::kStorageAllocationError);
    // The failed sort must leave {0, 3} before {1, 1}, although the key order is the reverse.
    EXPECT_EQ(Elements(s), (std::vector<Pair>{{0, 3}, {1, 1}}));
}

TEST(SortUnique, KeepsTheFirstOfEachRun) {
    Stack<Pair> s;
    for (Pair p : {Pair{5, 1}, Pair{3, 2}, Pair{5, 1}, Pair{4, 1}}) s.Push(p);
    EXPECT_EQ(s.PushPosition(), 5u);
    // Sorted, the pairs are {4, 1}, {5, 1}, {5, 1}, {3, 2}. One duplicate goes, below the push
    // position, which drops from 5 to 4.
    s.SortUnique(BySecondThenFirst);
    EXPECT_EQ(Elements(s), (std::vector<Pair>{{4, 1}, {5, 1}, {3, 2}}));
    EXPECT_EQ(s.PushPosition(), 4u);
    EXPECT_EQ(s.Extent(), 4u);

    // The push position drops by the duplicates that lie below it in the
    // sorted order: [3, 3, 3, 7, 7, 9] with push position 4 marks slots 2
    // and 3 below it and slot 5 above.
    Stack<uint32_t> handles;
    for (uint32_t h : {7u, 3u, 7u}) handles.Push(h);
    for (uint32_t h : {3u, 3u, 9u}) handles.Append(h);
    handles.SortUnique();
    ASSERT_EQ(handles.Count(), 3u);
    EXPECT_EQ(handles.Get(0), 3u);
    EXPECT_EQ(handles.Get(1), 7u);
    EXPECT_EQ(handles.Get(2), 9u);
    // Three pushes put it at 4 and the appends left it there. The two surplus 3s below it take it
    // to 2; the surplus 7 above does not count.
    EXPECT_EQ(handles.PushPosition(), 2u);
}

TEST(SortUnique, MemoryFailures) {
    Stack<uint32_t> one;
    one.Append(1);
    {
        ScopedAllocationFailure none;
        one.SortUnique();
    }
    // One element is already sorted and unique, so no memory is asked for and no error is
    // recorded.
    EXPECT_EQ(one.Status().lastError, 0);

    // The sort's array is there, the flag array is not: sorted, duplicates kept.
    Stack<uint32_t> s;
    for (uint32_t v : {2u, 1u, 2u}) s.Append(v);
    {
        ScopedAllocationFailure onlyTheSort(1);
        s.SortUnique();
    }
    EXPECT_EQ(s.Status().lastError, core::kStorageAllocationError);
    ASSERT_EQ(s.Count(), 3u);
    EXPECT_EQ(s.Get(0), 1u);
    EXPECT_EQ(s.Get(1), 2u);
    EXPECT_EQ(s.Get(2), 2u);
}

// ---- QuickSort

struct Entry {
    uint32_t key;
    uint32_t tag;
    uint32_t pad;
};
int32_t CompareKeys(const void* a, const void* b, uintptr_t descending) {
    const uint32_t ka = static_cast<const Entry*>(a)->key, kb = static_cast<const Entry*>(b)->key;
    // Compares instead of subtracting, since a difference of unsigned keys can wrap. The last
    // argument comes through QuickSort unchanged and flips the sign when it is not 0.
    const int32_t r = ka < kb ? -1 : (ka > kb ? 1 : 0);
    return descending ? -r : r;
}

TEST(QuickSort, SortsEntriesOfAnySize) {
    for (uint32_t n : {2u, 3u, 10u, 1000u}) {
        platform::Srand(n);
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < n; ++i) entries.push_back({uint32_t(platform::Rand() % 50), i, 0});
        for (uintptr_t descending : {0u, 1u}) {
            auto sorted = entries;
            ASSERT_TRUE(core::QuickSort(n, sizeof(Entry), sorted.data(), CompareKeys, descending));
            // Ordered neighbours alone would also pass if one entry had overwritten another.
            // Finding every tag shows that the result is a permutation of the input.
            std::vector<bool> seen(n);
            for (uint32_t k = 0; k < n; ++k) {
                if (k > 0) {
                    EXPECT_LE(CompareKeys(&sorted[k - 1], &sorted[k], descending), 0) << n << " " << k;
                }
                seen[sorted[k].tag] = true;
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), int(n));
        }
    }
}

TEST(QuickSort, ExchangesEqualEntries) {
    // Fixed order that stored files rely on: the pivot is swapped to the
    // front, equal entries stop both scans and are exchanged.
    const struct {
        std::vector<uint32_t> keys;
        std::vector<uint32_t> tags;
    } cases[] = {
        {{1, 1, 1}, {2, 1, 0}},
        {{5, 5, 5, 5}, {3, 2, 1, 0}},
        {{2, 1, 2, 1, 2}, {3, 1, 4, 2, 0}},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < c.keys.size(); ++i) entries.push_back({c.keys[i], i, 0});
        ASSERT_TRUE(core::QuickSort(uint32_t(entries.size()), sizeof(Entry), entries.data(), CompareKeys, 0));
        std::vector<uint32_t> tags;
        for (const Entry& e : entries) tags.push_back(e.tag);
        // Comparing tags fixes the whole permutation: three equal keys come back as 2, 1, 0. A
        // stable sort would give 0, 1, 2 and fail, although its keys are in the right order.
        EXPECT_EQ(tags, c.tags);
    }
}

TEST(QuickSort, SmallCountsAndMemoryFailure) {
    Entry entries[2] = {{2, 0, 0}, {1, 1, 0}};
    ScopedAllocationFailure none;
    // Counts 0 and 1 succeed without memory, and for 0 the array may be null. Two entries need an
    // allocation; when it fails, the answer is false and nothing has moved.
    EXPECT_TRUE(core::QuickSort(0, sizeof(Entry), nullptr, CompareKeys, 0));
    EXPECT_TRUE(core::QuickSort(1, sizeof(Entry), entries, CompareKeys, 0));
    EXPECT_FALSE(core::QuickSort(2, sizeof(Entry), entries, CompareKeys, 0));
    EXPECT_EQ(entries[0].key, 2u);
}

// ---- InsertionSortEntries

int32_t EarlierAfterSaved(const Entry& earlier, const Entry& saved, uintptr_t) {
    // Positive only when the earlier entry has the larger key. Equal keys give 0 and must keep
    // their order. The subtraction relies on keys small enough for int32_t.
    return int32_t(earlier.key) - int32_t(saved.key);
}

TEST(InsertionSortEntries, IsStable) {
    std::vector<Entry> entries;
    const uint32_t keys[] = {3, 1, 3, 2, 1, 3, 0};
    for (uint32_t i = 0; i < 7; ++i) entries.push_back({keys[i], i, 0});
    ASSERT_TRUE(core::InsertionSortEntries(7, entries.data(), EarlierAfterSaved, 0));
    std::vector<uint32_t> tags;
    for (const Entry& e : entries) tags.push_back(e.tag);
    // Key 0 came from position 6, the 1s from 1 and 4, the 2 from 3, and the 3s from 0, 2 and 5.
    EXPECT_EQ(tags, (std::vector<uint32_t>{6, 1, 4, 3, 0, 2, 5}));

    ScopedAllocationFailure none;
    EXPECT_TRUE(core::InsertionSortEntries(1, entries.data(), EarlierAfterSaved, 0));
    // Puts the array out of order first, because a sorted one could not show whether the failed
    // call had moved anything.
    std::swap(entries[0], entries[6]);
    EXPECT_FALSE(core::InsertionSortEntries(7, entries.data(), EarlierAfterSaved, 0));
    EXPECT_EQ(entries[0].tag, 5u);  // untouched
}

// ---- BinarySearch

int32_t CompareWord(const void* entry, const void* key, uintptr_t) {
    // The entry comes first and the key second; swapped, the search would go the wrong way.
    const uint32_t e = *static_cast<const uint32_t*>(entry), k = *static_cast<const uint32_t*>(key);
    return e < k ? -1 : (e > k ? 1 : 0);
}

TEST(BinarySearch, FindsOrPlacesTheKey) {
    const struct {
        std::vector<uint32_t> entries;
        uint32_t key;
        bool found;
        // Where the key is, or else where it would have to be inserted: 15 belongs at 1 in {10,
        // 20}, and 35 at 3, one past the last of three entries.
        uint32_t index;
    } cases[] = {
        {{}, 5, false, 0},
        {{10}, 5, false, 0},       {{10}, 10, true, 0},       {{10}, 15, false, 1},
        {{10, 20}, 5, false, 0},   {{10, 20}, 15, false, 1},  {{10, 20}, 25, false, 2},
        {{10, 20}, 20, true, 1},   {{10, 20, 30}, 20, true, 1}, {{10, 20, 30}, 25, false, 2},
        {{10, 20, 30}, 35, false, 3}, {{10, 20, 30}, 5, false, 0}, {{10, 20, 30}, 10, true, 0},
        {{10, 20, 30}, 30, true, 2},
    };
    for (const auto& c : cases) {
        const auto r = core::BinarySearch(uint32_t(c.entries.size()), &c.key, c.entries.data(), 4, CompareWord, 0);
        EXPECT_EQ(r.found, c.found) << c.entries.size() << " " << c.key;
        EXPECT_EQ(r.index, c.index) << c.entries.size() << " " << c.key;
    }
}

}  // namespace
