/*
 * Checks core::Storage and RawStorage, which keep elements in pages of 1 << shift elements reached
 * through a page table. Growing adds pages and sometimes replaces the table, so an element's
 * address stays valid. Size counts the elements in use and Capacity those in allocated pages.
 * Reserve adds pages only, At and AppendSlot raise the size, and At needs the pages to exist
 * already. Elements are constructed and destroyed with their page, not with the size, which the
 * tests watch through Tracked. Failed allocations come back as return values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Allocation.h"
#include "core/Storage.h"

namespace {

using core::RawStorage;
using core::ScopedAllocationFailure;
using core::Storage;

// An element that counts its live instances and starts with a declared
// default, so tests see construction and destruction by page.
struct Tracked {
    static int live;
    // Not 0, so that a constructed element can be told from memory that was merely zeroed.
    int value = -1;
    Tracked() { ++live; }
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    // Assignment creates no instance, so it leaves the count alone.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --live; }
};
int Tracked::live = 0;

struct StorageTest : ::testing::Test {
    void SetUp() override { Tracked::live = 0; }
    // Runs after the test's local storages are gone, so a count other than 0 means that some page
    // was not freed.
    void TearDown() override { EXPECT_EQ(Tracked::live, 0); }
};


void Fill(Storage<uint32_t>& s, uint32_t count, uint32_t first = 0) {
    for (uint32_t i = 0; i < count; ++i) {
        // PushBack answers the new element's index, which is the size before the call.
        const int32_t expected = int32_t(s.Size());
        ASSERT_EQ(s.PushBack(first + i), expected);
    }
}

TEST_F(StorageTest, ReserveAddsWholePagesAndSpareTableSlots) {
    Storage<Tracked> s;
    EXPECT_TRUE(s.Reserve(0));
    EXPECT_EQ(s.PageSlotCount(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);

    EXPECT_TRUE(s.Reserve(1));
    // One page needed plus 64 spare slots.
    EXPECT_EQ(s.PageSlotCount(), 65u);
    EXPECT_EQ(s.Capacity(), 16u);
    // The whole page is constructed at once, although the size is still 0.
    EXPECT_EQ(Tracked::live, 16);
    EXPECT_TRUE(s.HasPage(0));
    EXPECT_FALSE(s.HasPage(1));

    // Already covered: nothing changes, though the size is still 0.
    EXPECT_TRUE(s.Reserve(16));
    EXPECT_EQ(s.Capacity(), 16u);
    EXPECT_EQ(s.Size(), 0u);

    EXPECT_TRUE(s.Reserve(17));
    EXPECT_EQ(s.Capacity(), 32u);
    // The second page fits into the spare slots, so the table stays.
    EXPECT_EQ(s.PageSlotCount(), 65u);
}

TEST_F(StorageTest, PushBackNumbersElementsAndNeverMovesThem) {
    Storage<uint32_t> s;
    EXPECT_EQ(s.PushBack(7), 0);
    const uint32_t* first = s.Get(0);
    for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(s.PushBack(7 + i), int32_t(i));
    EXPECT_EQ(s.Capacity(), 16u);
    EXPECT_EQ(s.PushBack(99), 16);  // a full last page gets exactly one more
    EXPECT_EQ(s.Capacity(), 32u);

    // The 66th page needs a new page table (66 + 64 slots); the pages stay put.
    Fill(s, 66 * 16, 1000);
    // 17 + 1056 = 1073 elements take 68 pages, so the table of 65 slots was replaced once and the
    // 130 slots still suffice.
    EXPECT_EQ(s.PageSlotCount(), 130u);
    EXPECT_EQ(s.Get(0), first);
    EXPECT_EQ(*s.Get(0), 7u);
    EXPECT_EQ(*s.Get(16), 99u);
    // The last value filled in, 1000 + 1056 - 1 = 2055.
    EXPECT_EQ(*s.Back(), 1000u + 66 * 16 - 1);
}

// A list that grows one element at a time to many pages (a stack of open
// elements of a deeply nested page) must not copy its page table once every
// 65 pages: that is quadratic in the number of pages.
TEST_F(StorageTest, PageTableOfAGrowingListIsReallocatedLogarithmically) {
    Storage<uint32_t> s(2);  // 4 elements a page: 50,000 pages below
    uint32_t tables = 0;
    uint32_t slots = 0;
    for (uint32_t i = 0; i < 200000; ++i) {
        ASSERT_EQ(s.PushBack(i), int32_t(i));
        // A changed slot count is the visible sign that the table was allocated anew.
        if (s.PageSlotCount() != slots) {
            ASSERT_GE(s.PageSlotCount(), slots + 64);
            slots = s.PageSlotCount();
            ++tables;
        }
    }
    EXPECT_LE(tables, 20u);  // 65, 130, 196, ... grows by half from 128 slots on
    EXPECT_GE(slots, 50000u);
    // Half as much again plus 64 spare slots bounds what the faster growth may waste.
    EXPECT_LE(slots, 50000u * 3 / 2 + 64);
    EXPECT_EQ(*s.Get(123457), 123457u);
}

TEST_F(StorageTest, AtRaisesTheSizeAndLeavesTheGapAlone) {
    Storage<Tracked> s;
    // At does not allocate, so the pages for all indexes used below must be there first.
    ASSERT_TRUE(s.Reserve(32));
    s.At(0)->value = 5;
    EXPECT_EQ(s.Size(), 1u);
    s.At(10)->value = 6;
    EXPECT_EQ(s.Size(), 11u);
    EXPECT_EQ(s.Get(5)->value, -1);  // as constructed
    EXPECT_EQ(s.At(3)->value, -1);
    EXPECT_EQ(s.Size(), 11u);  // below the size: unchanged

    // Elements beyond a lowered size keep what they held.
    s.SetSize(0);
    Tracked* slot = s.AppendSlot();
    ASSERT_NE(slot, nullptr);
    // AppendSlot hands out the slot as it is, without constructing it anew. The 5 from before
    // SetSize(0) is still there, so a caller that needs a fresh element must reset it.
    EXPECT_EQ(slot->value, 5);
    EXPECT_EQ(s.Size(), 1u);
}

TEST_F(StorageTest, ClearDestroysElementsAndKeepsTheTable) {
    Storage<Tracked> s;
    ASSERT_TRUE(s.Reserve(40));
    s.At(39)->value = 1;
    // 40 elements round up to three pages of 16, all of them constructed.
    EXPECT_EQ(Tracked::live, 48);
    s.Clear();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.PageSlotCount(), 3u + 64u);
    EXPECT_FALSE(s.HasPage(0));

    // Only the one page is allocated again: the kept table suffices.
    ScopedAllocationFailure onlyOne(1);
    EXPECT_TRUE(s.Reserve(16));
    // Get is limited by the capacity and not by the size, so this element can be read although the
    // size is 0. It was constructed anew with its page.
    EXPECT_EQ(s.Get(0)->value, -1);
}

TEST_F(StorageTest, ReleaseUnusedPagesKeepsThePagesTheSizeNeeds) {
    Storage<Tracked> s;
    ASSERT_TRUE(s.Reserve(64));
    s.At(16);  // size 17
    // Size 17 needs two pages of 16, so the last two of the four are freed.
    s.ReleaseUnusedPages();
    EXPECT_EQ(s.Capacity(), 32u);
    EXPECT_TRUE(s.HasPage(1));
    EXPECT_FALSE(s.HasPage(2));
    EXPECT_FALSE(s.HasPage(3));
    EXPECT_EQ(Tracked::live, 32);

    s.SetSize(0);
    s.ReleaseUnusedPages();
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(StorageTest, ChooseBlockSizeWastesLessThanAnEighth) {
    const struct {
        uint32_t n, block;
    } cases[] = {{0, 2},    {1, 2},    {7, 2},    {9, 2},    {8, 8},
                 {100, 8},  {1000, 1024}, {1024, 1024}, {5000, 1024}, {100000, 8192}};
    // A large block is chosen only if rounding up to it wastes little. For 1000, a block of 1024
    // wastes 24, below 1000 / 8 = 125. For 5000, 8192 would waste 3192, but five blocks of 1024
    // waste only 120. For 9, a block of 8 would waste 7, so it gets the smallest block, 2.
    for (const auto& c : cases) {
        Storage<uint32_t> s;
        s.ChooseBlockSize(c.n);
        EXPECT_EQ(s.Block(), c.block) << "n = " << c.n;
        // Mask and Shift must follow the block, since index & mask gives the place in a page and
        // index >> shift the page.
        EXPECT_EQ(s.Mask(), c.block - 1);
        EXPECT_EQ(1u << s.Shift(), c.block);
    }
}

TEST_F(StorageTest, SpanStopsAtThePageEndOrTheSize) {
    Storage<uint32_t> s;
    Fill(s, 20);
    uint32_t count = 0;
    EXPECT_EQ(*s.Span(3, count), 3u);
    // From 3 the page ends at 16, which leaves 13. The second span starts a new page but ends at
    // size 20, which leaves 4. A caller walks the whole storage by advancing by the count.
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(*s.Span(16, count), 16u);
    EXPECT_EQ(count, 4u);
}

TEST_F(StorageTest, AssignWithAnotherBlockAdoptsTheSourceBlock) {
    // Shift 1 gives two elements a page, against 16 in the target.
    Storage<Tracked> source(1);
    for (int i = 0; i < 5; ++i) {
        Tracked t;
        t.value = i;
        source.PushBack(t);
    }
    Storage<Tracked> target;
    ASSERT_TRUE(target.Reserve(20));
    target.At(19);
    ASSERT_TRUE(target.Assign(source));
    EXPECT_EQ(target.Block(), 2u);
    EXPECT_EQ(target.Size(), 5u);
    // Five elements at two a page take three pages. The target's own larger pages could not be
    // reused and are gone.
    EXPECT_EQ(target.Capacity(), 6u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(target.Get(i)->value, int(i));
}

TEST_F(StorageTest, AssignWithTheSameBlockOverwritesInPlace) {
    Storage<uint32_t> source, target;
    Fill(source, 5);
    Fill(target, 20, 100);
    // Kept to show that with equal blocks the copy goes into the existing page and earlier
    // pointers into it stay valid.
    const uint32_t* page = target.Get(0);
    ASSERT_TRUE(target.Assign(source));
    EXPECT_EQ(target.Size(), 5u);
    EXPECT_EQ(target.Get(0), page);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*target.Get(i), i);
    for (uint32_t i = 5; i < 20; ++i) EXPECT_EQ(*target.Get(i), 100 + i);  // beyond the size, as they were
    EXPECT_TRUE(target.Assign(target));
    EXPECT_EQ(target.Size(), 5u);
}

TEST_F(StorageTest, TakeOverMovesPagesAndLeavesTheOtherEmpty) {
    Storage<uint32_t> source(8), target;
    Fill(source, 300);
    Fill(target, 3);
    // The same address after TakeOver shows that the page changed hands and no element was copied.
    const uint32_t* moved = source.Get(299);
    target.TakeOver(source);
    EXPECT_EQ(target.Block(), 256u);
    EXPECT_EQ(target.Size(), 300u);
    EXPECT_EQ(target.Capacity(), 512u);
    EXPECT_EQ(target.Get(299), moved);
    EXPECT_EQ(source.Size(), 0u);
    EXPECT_EQ(source.Capacity(), 0u);
    EXPECT_EQ(source.PageSlotCount(), 0u);
    // The source loses its pages and table but keeps its block, so the push at the end works
    // without further setup.
    EXPECT_EQ(source.Block(), 256u);

    // Taking over from itself must not empty the storage.
    target.TakeOver(target);
    EXPECT_EQ(target.Size(), 300u);
    // The emptied source is usable again.
    EXPECT_EQ(source.PushBack(1), 0);
}

TEST_F(StorageTest, ExhaustedMemoryIsAnAnswer) {
    Storage<Tracked> s;
    {
        ScopedAllocationFailure none;
        EXPECT_EQ(s.PushBack(Tracked()), -1);
        EXPECT_EQ(s.AppendSlot(), nullptr);
        EXPECT_FALSE(s.GrowPageTable(1));
    }
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.PageSlotCount(), 0u);
    {
        // The table and one page succeed; the pages added so far stay.
        ScopedAllocationFailure two(2);
        // 48 elements need the table and three pages, so the second page is the first allocation
        // to fail.
        EXPECT_FALSE(s.Reserve(48));
    }
    EXPECT_EQ(s.Capacity(), 16u);
    EXPECT_EQ(Tracked::live, 16);

    Storage<Tracked> source(5);
    ASSERT_NE(source.AppendSlot(), nullptr);
    // Gives the target a size of 4 in blocks of 16, so the failed Assign below has something to
    // lose.
    s.At(3);
    {
        ScopedAllocationFailure none;
        EXPECT_FALSE(s.Assign(source));
    }
    // The blocks differed, so the old elements are gone already.
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    // The source's block is adopted before the allocation that fails, so it stays even though
    // nothing was copied.
    EXPECT_EQ(s.Block(), 32u);
}

struct Link {
    int file;
    int fragment;
    int order;
};
bool ByFileThenFragment(const Link& a, const Link& b) {
    return a.file != b.file ? a.file < b.file : a.fragment < b.fragment;
}

TEST_F(StorageTest, SortIndexIsStableAndLeavesElementsInPlace) {
    Storage<Link> s(1);  // several pages
    const Link links[] = {{2, 1, 0}, {1, 5, 1}, {2, 1, 2}, {1, 0, 3}, {2, 0, 4}, {1, 5, 5}, {2, 1, 6}};
    for (const Link& l : links) s.PushBack(l);
    uint32_t index[7];
    ASSERT_TRUE(s.SortIndex(index, ByFileThenFragment));
    // File 1 comes first: fragment 0 is link 3, then links 1 and 5 tie on fragment 5. In file 2,
    // link 4 has fragment 0, and links 0, 2 and 6 tie. Ties keep ascending indexes.
    const uint32_t expected[] = {3, 1, 5, 4, 0, 2, 6};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(index[k], expected[k]) << k;
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(s.Get(i)->order, int(i));
}

TEST_F(StorageTest, SortIndexEdges) {
    uint32_t index[2] = {77, 77};
    Storage<uint32_t> s;
    EXPECT_TRUE(s.SortIndex(index));
    EXPECT_EQ(index[0], 77u);  // nothing written

    s.PushBack(42);
    EXPECT_TRUE(s.SortIndex(index));
    EXPECT_EQ(index[0], 0u);

    s.PushBack(1);
    // With two elements there is something to write, so a null array is refused.
    EXPECT_FALSE(s.SortIndex(nullptr));
    index[0] = index[1] = 77;
    {
        ScopedAllocationFailure none;
        EXPECT_FALSE(s.SortIndex(index));
    }
    // The 77s must survive: the caller's array is written only when the sort succeeds.
    EXPECT_EQ(index[0], 77u);
    ASSERT_TRUE(s.SortIndex(index));
    // The smaller value, 1, is element 1, so the index starts with 1 although the elements stay
    // where they are.
    EXPECT_EQ(index[0], 1u);
    EXPECT_EQ(index[1], 0u);
}

TEST_F(StorageTest, RecordsHoldingStoragesLiveInPages) {
    struct KeyRecord {
        Storage<Tracked> members;
        uint32_t count = 0;
    };
    // Two records a page, so three records take two pages and four records are constructed.
    Storage<KeyRecord> records(1);
    for (int r = 0; r < 3; ++r) {
        KeyRecord* record = records.AppendSlot();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->members.Block(), 16u);
        ASSERT_NE(record->members.AppendSlot(), nullptr);
    }
    // An inner storage allocates nothing until its first element, so the unused fourth record adds
    // no page.
    EXPECT_EQ(Tracked::live, 3 * 16);
    records.Clear();  // each record frees its member's pages
    EXPECT_EQ(Tracked::live, 0);
}

#ifndef NDEBUG
// The index checks are assertions and vanish with NDEBUG, so callers must stay within the capacity
// themselves.
TEST(StorageDeathTest, AccessBeyondTheReservedCapacityAsserts) {
    Storage<uint32_t> s;
    s.PushBack(1);
    // The one page ends at index 15. The limit tested is the capacity, although the size is only
    // 1.
    EXPECT_DEATH(s.Get(16), "");
    EXPECT_DEATH(s.At(16), "");
    Storage<uint32_t> empty;
    EXPECT_DEATH(empty.Back(), "");
}
#endif

// ---- RawStorage

std::vector<uint8_t> Record(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> r(size);
    // Seeds one apart start 7 apart, so short records with neighbouring seeds share no byte value
    // at the same place.
    for (uint32_t k = 0; k < size; ++k) r[k] = uint8_t(seed * 7 + k);
    return r;
}

TEST(RawStorageTest, PresetAndShiftLimit) {
    RawStorage preset;
    EXPECT_EQ(preset.ElementSize(), 8u);
    EXPECT_EQ(preset.Block(), 2048u);

    RawStorage byDefault(8);
    EXPECT_EQ(byDefault.Block(), 16u);

    // A page holds at most 32768 records, never none.
    for (uint8_t shift : {15, 16, 20}) {
        RawStorage s(1, shift);
        // Shift 15 is the largest that takes effect; 16 and 20 are held to it, giving 1 << 15 =
        // 32768.
        EXPECT_EQ(s.Block(), 32768u) << int(shift);
        ASSERT_TRUE(s.Reserve(1));
        EXPECT_EQ(s.Capacity(), 32768u);
    }
    RawStorage big(1, 16);
    RawStorage small(1, 2);
    small.TakeOver(big);
    // The taker gets the limited block together with the pages, not the 16 that was asked for.
    EXPECT_EQ(small.Block(), 32768u);
}

TEST(RawStorageTest, RecordsAreCopiedBytewiseIntoZeroedPages) {
    RawStorage s(3, 2);
    const auto a = Record(3, 1), b = Record(3, 2);
    EXPECT_EQ(s.PushBack(a.data()), 0);
    EXPECT_EQ(s.PushBack(b.data()), 1);
    EXPECT_EQ(std::memcmp(s.Get(0), a.data(), 3), 0);
    EXPECT_EQ(std::memcmp(s.Get(1), b.data(), 3), 0);
    const uint8_t zeros[3] = {};
    // Record 3 is beyond the size but inside the page, so it shows the zeros that the page started
    // with.
    EXPECT_EQ(std::memcmp(s.Get(3), zeros, 3), 0);
    uint8_t* slot = s.AppendSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, s.Get(2));
    EXPECT_EQ(s.Size(), 3u);
}

TEST(RawStorageTest, RangesCrossPages) {
    RawStorage s(3, 2);  // 4 records of 3 bytes a page
    ASSERT_TRUE(s.Reserve(12));
    std::vector<uint8_t> in;
    for (uint8_t k = 0; k < 7; ++k) {
        const auto r = Record(3, k);
        in.insert(in.end(), r.begin(), r.end());
    }
    // Records 2 to 8 touch three pages: 2 and 3, then 4 to 7, then 8. The write raises the size to
    // 2 + 7 = 9, but the pages were reserved beforehand.
    s.WriteRange(2, 7, in.data());
    EXPECT_EQ(s.Size(), 9u);
    s.WriteRange(0, 1, in.data());
    EXPECT_EQ(s.Size(), 9u);  // only raised, never lowered
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(std::memcmp(s.Get(2 + k), &in[3 * k], 3), 0) << k;

    std::vector<uint8_t> out(21);
    s.ReadRange(2, 7, out.data());
    EXPECT_EQ(out, in);

    uint32_t count = 0;
    s.Span(2, count);
    // From 2 the page ends after record 3. From 8 the size of 9 ends the span after one record.
    EXPECT_EQ(count, 2u);
    s.Span(8, count);
    EXPECT_EQ(count, 1u);
}

std::vector<uint32_t> Words(const RawStorage& s) {
    std::vector<uint32_t> w(s.Size());
    s.ReadRange(0, s.Size(), w.data());
    return w;
}

TEST(RawStorageTest, EraseShiftsLaterRecordsDownAcrossPages) {
    RawStorage s(4, 2);
    for (uint32_t v = 0; v < 10; ++v) s.PushBack(&v);
    // Records 3 to 9 each move down by one, so records 4 and 8 have to cross into the page before.
    s.Erase(2);
    EXPECT_EQ(Words(s), (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
    uint32_t stale = 0;
    std::memcpy(&stale, s.Get(9), 4);
    EXPECT_EQ(stale, 9u);  // the old last record stays beyond the size

    s.Erase(8);  // the last one: only the size drops
    EXPECT_EQ(Words(s), (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 7, 8}));
    std::memcpy(&stale, s.Get(8), 4);
    EXPECT_EQ(stale, 9u);
}

TEST(RawStorageTest, MoveRangeBetweenStorages) {
    RawStorage src(4, 2), dst(4, 2);
    for (uint32_t v = 0; v < 10; ++v) src.PushBack(&v);
    ASSERT_TRUE(dst.Reserve(8));
    // MoveRange leaves the target's size alone, so pages and size are set first. The unwritten
    // records are zeros.
    dst.SetSize(8);
    RawStorage::MoveRange(dst, 1, src, 2, 6);
    // Source records 2 to 7 land at 1 to 6, and the records at both ends keep their 0.
    EXPECT_EQ(Words(dst), (std::vector<uint32_t>{0, 2, 3, 4, 5, 6, 7, 0}));
}

TEST(RawStorageTest, AssignAndTakeOverCarryTheRecordSize) {
    RawStorage source(4, 3);
    for (uint32_t v = 0; v < 10; ++v) source.PushBack(&v);

    // A target with smaller records adopts the source's size instead of
    // copying a part of each record.
    RawStorage target(2, 3);
    const uint16_t h = 5;
    target.PushBack(&h);
    ASSERT_TRUE(target.Assign(source));
    EXPECT_EQ(target.ElementSize(), 4u);
    EXPECT_EQ(Words(target), Words(source));

    RawStorage taker(1, 5);
    taker.TakeOver(source);
    EXPECT_EQ(taker.ElementSize(), 4u);
    // Record size and block both come from the source; the taker's own 1 byte and 32 records are
    // dropped, since the pages taken over are laid out for the source's values.
    EXPECT_EQ(taker.Block(), 8u);
    EXPECT_EQ(Words(taker), Words(target));
    EXPECT_EQ(source.Size(), 0u);
    EXPECT_EQ(source.PageSlotCount(), 0u);
}

TEST(RawStorageTest, ExhaustedMemoryIsAnAnswer) {
    RawStorage s(4);
    const uint32_t v = 1;
    ScopedAllocationFailure none;
    EXPECT_EQ(s.PushBack(&v), -1);
    EXPECT_EQ(s.AppendSlot(), nullptr);
    EXPECT_FALSE(s.Reserve(1));
    // None of the failed calls may raise the size, or a record without a page would count as
    // present.
    EXPECT_EQ(s.Size(), 0u);
}

}  // namespace
