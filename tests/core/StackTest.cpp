/*
 * Fixes the behaviour of core::Stack, an array whose slot 0 holds a default element, so element i
 * lives in slot i + 1. Capacity and Extent count that slot too, which makes an empty stack's
 * Extent 1. Get never grows the stack and answers the default element beyond the end, while At
 * grows it to reach the index. Append adds at the end, whereas Push stores at a separate push
 * position that Append does not move. Failed allocations show in Status().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Allocation.h"
#include "core/Stack.h"

namespace {

using core::ScopedAllocationFailure;
using core::Stack;

template <class T>
std::vector<T> Elements(const Stack<T>& s) {
    std::vector<T> out;
    for (uint32_t i = 0; i < s.Count(); ++i) out.push_back(s.Get(i));
    return out;
}


void PushAll(Stack<int>& s, std::initializer_list<int> values) {
    for (int v : values) s.Push(v);
}

TEST(StackTest, GrowsByHalfPlusTwo) {
    Stack<int> s;
    EXPECT_EQ(s.Capacity(), 6u);
    EXPECT_EQ(s.Extent(), 1u);
    EXPECT_EQ(s.PushPosition(), 1u);
    s.At(4) = 4;
    // Element 4 takes slot 5, the last of six, so only the next element forces growth.
    EXPECT_EQ(s.Capacity(), 6u);
    EXPECT_EQ(s.Extent(), 6u);
    s.At(5) = 5;
    EXPECT_EQ(s.Capacity(), 9u);

    Stack<int> appended;
    std::vector<uint32_t> capacities{appended.Capacity()};
    for (int v = 0; v < 31; ++v) {
        EXPECT_EQ(appended.Append(v), uint32_t(v));
        if (appended.Capacity() != capacities.back()) capacities.push_back(appended.Capacity());
    }
    // When index i no longer fits, the new capacity is i + i / 2 + 2: index 5 gives 9, 8 gives 14,
    // 13 gives 21 and 20 gives 32.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{6, 9, 14, 21, 32}));
    for (int v = 0; v < 31; ++v) EXPECT_EQ(appended.Get(v), v);
}

TEST(StackTest, DeferredRoomIsAllocatedByTheFirstStore) {
    Stack<uint32_t> s(6, Stack<uint32_t>::Deferred{});
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Get(3), 0u);  // the default element, without an array
    s.Reset(6);
    EXPECT_EQ(s.Capacity(), 0u);
    s.Append(9);
    EXPECT_EQ(s.Capacity(), 7u);  // the requested room, not the growth step
    s.Reset();
    EXPECT_EQ(s.Capacity(), 7u);  // a plain Stack keeps its array
    s.At(20) = 1;
    // Index 20 does not fit into 7 slots, so the growth step applies: 20 + 10 + 2.
    EXPECT_EQ(s.Capacity(), 32u);
    EXPECT_EQ(s.Count(), 21u);
}

TEST(StackTest, RequestedRoomAndDefaultElement) {
    struct Position {
        int a = -1;
        int b = -1;
    };
    Stack<Position> positions(30);
    EXPECT_EQ(positions.Capacity(), 31u);
    EXPECT_EQ(positions.Get(0).a, -1);  // the default element, beyond the end
    // Reading element 0 did not add it. At(2) in the next line does raise the extent, and the new
    // elements start with their declared defaults.
    EXPECT_EQ(positions.Extent(), 1u);
    EXPECT_EQ(positions.At(2).b, -1);
    // The requested room counts elements, and one slot is added for the default element.
    EXPECT_EQ(Stack<int>(0).Capacity(), 1u);
    EXPECT_EQ(Stack<int>(1).Capacity(), 2u);

    Stack<int> numbers;
    numbers.Append(5);
    EXPECT_EQ(numbers.Get(1), 0);
    // The largest index, where i + 1 wraps to 0, must also answer the default.
    EXPECT_EQ(numbers.Get(UINT32_MAX), 0);
    EXPECT_EQ(numbers.Extent(), 2u);
}

TEST(StackTest, AppendAndPush) {
    Stack<int> s;
    EXPECT_EQ(s.Append(10), 0u);
    EXPECT_EQ(s.Extent(), 2u);
    EXPECT_EQ(s.PushPosition(), 1u);  // Append leaves the push position

    s.At(2) = 30;  // extent 4, push position still 1
    EXPECT_EQ(s.Push(7), 0u);  // overwrites element 0
    EXPECT_EQ(s.PushPosition(), 2u);
    // The 10 is gone, and element 1, which nobody stored, reads as 0.
    EXPECT_EQ(Elements(s), (std::vector<int>{7, 0, 30}));
}

TEST(StackTest, RemoveMovesLaterElementsDown) {
    Stack<int> s;
    PushAll(s, {1, 2});
    s.Append(3);  // push position 3, extent 4
    // Index 3 equals the count, so nothing is there to remove and nothing changes.
    s.Remove(3);
    s.Remove(UINT32_MAX);
    EXPECT_EQ(Elements(s), (std::vector<int>{1, 2, 3}));

    s.Remove(0);
    EXPECT_EQ(Elements(s), (std::vector<int>{2, 3}));
    EXPECT_EQ(s.Extent(), 3u);
    // The removed element lay below the push position, which therefore follows from 3 to 2.
    EXPECT_EQ(s.PushPosition(), 2u);
    // At(2) raises the extent again and brings the old content back into view. A slot is not reset
    // when it is vacated.
    EXPECT_EQ(s.At(2), 3);  // the vacated slot kept its content

    s.Remove(2);  // at the push position: it stays
    EXPECT_EQ(s.PushPosition(), 2u);
}

TEST(StackTest, InsertInTheMiddleAndBeyondTheEnd) {
    Stack<int> s;
    PushAll(s, {1, 2, 3});
    s.Insert(1, 9);
    EXPECT_EQ(Elements(s), (std::vector<int>{1, 9, 2, 3}));
    EXPECT_EQ(s.Extent(), 5u);
    // Inserting below the push position raises it, here from 4 to 5.
    EXPECT_EQ(s.PushPosition(), 5u);

    Stack<int> t;
    PushAll(t, {1, 2, 3});
    t.Insert(7, 9);
    // Element 7 sits in slot 8, so the extent is 9. The push position stays at 4, well below the
    // new element.
    EXPECT_EQ(t.Extent(), 9u);
    EXPECT_EQ(t.Get(7), 9);
    EXPECT_EQ(t.PushPosition(), 4u);

    Stack<int> u;
    PushAll(u, {1, 2});
    u.Append(3);  // above the push position
    u.Insert(2, 8);
    EXPECT_EQ(Elements(u), (std::vector<int>{1, 2, 8, 3}));
    // Element 2 sits in slot 3, which is the push position itself, and inserting there does not
    // move it.
    EXPECT_EQ(u.PushPosition(), 3u);
}

TEST(StackTest, ElementsOfTheStackItselfSurviveGrowth) {
    // Each call below reallocates the array while reading from it.
    Stack<std::string> s;
    for (int k = 0; k < 5; ++k) s.Append(std::string(40, char('a' + k)));
    // Five elements fill the six slots, so this append replaces the array that its own argument
    // refers to. The value has to be taken before the old array goes.
    s.Append(s.Get(0));
    EXPECT_EQ(s.Capacity(), 9u);
    s.At(6) = "x";
    s.At(7) = "y";
    // Eight elements fill the nine slots. Besides reallocating, the insert shifts the elements, so
    // the argument's slot must not be read after the move.
    s.Insert(0, s.Get(7));
    EXPECT_EQ(s.Capacity(), 14u);
    EXPECT_EQ(Elements(s), (std::vector<std::string>{"y", std::string(40, 'a'), std::string(40, 'b'),
                                                       std::string(40, 'c'), std::string(40, 'd'),
                                                       std::string(40, 'e'), std::string(40, 'a'), "x", "y"}));
}

TEST(StackTest, ResetReturnsToTheInitialRoom) {
    Stack<int> grown;
    for (int v = 0; v < 6; ++v) grown.Append(v);
    EXPECT_EQ(grown.Capacity(), 9u);
    grown.Reset();
    EXPECT_EQ(grown.Capacity(), 6u);
    EXPECT_EQ(grown.Count(), 0u);

    Stack<int> small;
    PushAll(small, {1, 2});
    const int* array = small.Elements();
    {
        ScopedAllocationFailure none;  // a plain Stack at its room allocates nothing
        small.Reset();
    }
    // The same address shows that the array was reused and not replaced by one of equal size.
    EXPECT_EQ(small.Elements(), array);
    EXPECT_EQ(small.Extent(), 1u);
    EXPECT_EQ(small.PushPosition(), 1u);
    EXPECT_EQ(small.Status().lastError, 0);

    small.Reset(10);
    EXPECT_EQ(small.Capacity(), 11u);
    small.Reset();
    // Reset(10) also changed the room to which later calls return; otherwise this would go back to
    // 6, as `grown` did.
    EXPECT_EQ(small.Capacity(), 11u);

    // Class elements are always constructed anew.
    Stack<std::string> names;
    names.Append("n");
    {
        ScopedAllocationFailure none;
        names.Reset();
    }
    EXPECT_EQ(names.Status().lastError, core::kStorageAllocationError);
    // The old array is given up even though no new one could be had. Reads still work, through the
    // default element.
    EXPECT_EQ(names.Capacity(), 0u);
    EXPECT_EQ(names.Get(0), "");
    names.Append("m");  // memory is back: usable again
    EXPECT_EQ(Elements(names), (std::vector<std::string>{"m"}));
}

TEST(StackTest, AssignmentCopiesEverythingButTheStatus) {
    Stack<std::string> source;
    source.Get(5) = "default";  // beyond the end: writes slot 0
    source.Push("a");
    source.Append("b");
    source.Status().lastError = 99;

    Stack<std::string> target;
    target.Append("old");
    target = source;
    EXPECT_EQ(Elements(target), (std::vector<std::string>{"a", "b"}));
    // The default element written above is copied along with the others.
    EXPECT_EQ(target.Get(9), "default");
    EXPECT_EQ(target.PushPosition(), 2u);
    EXPECT_EQ(target.Capacity(), 6u);
    EXPECT_EQ(target.Status().lastError, 0);

    // Assigning a stack to itself must not free the array that is about to be read.
    target = target;
    EXPECT_EQ(Elements(target), (std::vector<std::string>{"a", "b"}));
}

TEST(StackTest, AssignmentWithoutMemoryLeavesTheTargetEmpty) {
    Stack<std::string> source;
    source.Append("a");
    Stack<std::string> target;
    target.Append("old");
    {
        ScopedAllocationFailure none;
        target = source;
    }
    EXPECT_EQ(target.Status().lastError, core::kStorageAllocationError);
    // The old element is lost too: a failed assignment leaves an empty, usable stack, not the
    // previous content.
    EXPECT_EQ(target.Count(), 0u);
    EXPECT_EQ(target.PushPosition(), 1u);
    EXPECT_EQ(target.Get(0), "");
    target.Append("new");
    EXPECT_EQ(Elements(target), (std::vector<std::string>{"new"}));
}

TEST(StackTest, FailedGrowthHandsOutTheDefaultElement) {
    Stack<int> s;
    PushAll(s, {1, 2, 3, 4, 5});
    {
        ScopedAllocationFailure none;
        // At must return a reference even now, so it hands out the default element and the 42
        // lands there. Callers learn of the failure only from the status.
        s.At(5) = 42;
        EXPECT_EQ(s.Status().lastError, core::kStorageAllocationError);
        EXPECT_EQ(s.Extent(), 6u);
        EXPECT_EQ(s.Capacity(), 6u);
        EXPECT_EQ(s.Get(10), 42);  // only the default element changed
        EXPECT_EQ(Elements(s), (std::vector<int>{1, 2, 3, 4, 5}));
    }
    // The recorded error blocks inserts in the middle from now on; the end
    // still grows.
    s.Insert(0, 7);
    EXPECT_EQ(Elements(s), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.Capacity(), 6u);
    // Index 5 is the end of the five elements, so this insert is allowed despite the recorded
    // error, and it grows the array now that memory is back.
    s.Insert(5, 6);
    EXPECT_EQ(Elements(s), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(StackTest, FailedGrowthOnASilentStatusInsertsNothing) {
    Stack<int> s;
    s.Status().silent = true;
    PushAll(s, {1, 2, 3, 4, 5});
    {
        ScopedAllocationFailure none;
        s.Insert(0, 7);
    }
    // With nothing recorded, Insert cannot rely on lastError to notice the failed growth. It must
    // still leave the full array unshifted.
    EXPECT_EQ(s.Status().lastError, 0);  // silent: not recorded
    EXPECT_EQ(Elements(s), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.PushPosition(), 6u);
}

TEST(StackTest, ConstructionWithoutMemory) {
    ScopedAllocationFailure none;
    Stack<std::string> s;
    EXPECT_EQ(s.Status().lastError, core::kStorageAllocationError);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Elements(), nullptr);
    EXPECT_EQ(s.Get(0), "");
    s.At(0) = "lost";
    EXPECT_EQ(s.Count(), 0u);
}

}  // namespace
