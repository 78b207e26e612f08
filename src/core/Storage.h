#pragma once
// Storage: the paged array behind most collections of the system. Elements
// live in pages of 2^shift elements whose addresses sit in a page table, so
// an element never moves while the collection grows: growth copies page
// pointers only. Element i lives in page i >> shift at position i & mask.
//
// Two forms share the layout and the rules: Storage<T> keeps constructed
// elements of one type, RawStorage keeps raw records of a run-time size.
// Neither reports anything: running out of memory answers false, -1 or a
// null address, and the owner reports kStorageAllocationError (error 15)
// through its own status.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "core/Allocation.h"
#include "core/Sorting.h"

namespace core {

// What both forms share: the page table, the block (elements per page),
// the size and the capacity. Allocated pages always form a prefix of the
// page table; the page table only grows.
class PageTable {
public:
    PageTable(const PageTable&) = delete;
    PageTable& operator=(const PageTable&) = delete;

    uint32_t Size() const { return size_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Block() const { return block_; }
    uint8_t Shift() const { return shift_; }
    uint32_t Mask() const { return mask_; }
    uint32_t PageSlotCount() const { return pageSlotCount_; }
    // Whether page p is allocated (false beyond the page table).
    bool HasPage(uint32_t p) const { return p < pageSlotCount_ && pages_[p] != nullptr; }

    // Sets the size directly, as owners do to pop or empty a list. Elements
    // at or beyond the new size keep their contents; the caller keeps the
    // size within the reserved capacity.
    void SetSize(uint32_t n) { size_ = n; }

    // Makes the page table hold at least n slots, with 64 spare slots (half
    // the old table's slots when that is more) so that one-by-one growth
    // reallocates it only every 65 pages while small and a logarithmic
    // number of times in all. False when memory runs out; the old table
    // then stays.
    bool GrowPageTable(uint32_t n);

    // Chooses the largest block for which rounding n up to whole pages
    // wastes less than an eighth of n (block 2 for small counts). Only for
    // a Storage without pages, right before Reserve(n).
    void ChooseBlockSize(uint32_t n);

protected:
    PageTable(uint8_t shift, uint8_t maxShift);
    ~PageTable();

    void AdoptShift(uint8_t shift);
    void FreeTable();
    // Takes over the other table's slots, size and capacity, leaving it with
    // no page table and its block unchanged.
    void TakeTableFrom(PageTable& other);

    // Adds whole pages until the capacity covers n elements. Pages added
    // before a failure stay and count in the capacity.
    template <class NewPage>
    bool ReservePages(uint32_t n, NewPage newPage) {
        if (capacity_ >= n) return true;
        const uint64_t pages = (uint64_t(n) + mask_) >> shift_;
        if ((pages << shift_) > UINT32_MAX) return false;
        if (!GrowPageTable(uint32_t(pages))) return false;
        for (uint32_t p = capacity_ >> shift_; p < pages; ++p) {
            void* page = newPage();
            if (!page) return false;
            pages_[p] = page;
            capacity_ += block_;
        }
        return true;
    }

    // Frees every page from slot 0 up to the first empty slot.
    template <class FreePage>
    void FreeAllPages(FreePage freePage) {
        for (uint32_t p = 0; p < pageSlotCount_ && pages_[p]; ++p) {
            freePage(pages_[p]);
            pages_[p] = nullptr;
        }
        size_ = 0;
        capacity_ = 0;
    }

    // Frees the pages that lie wholly beyond the size.
    template <class FreePage>
    void FreePagesBeyondSize(FreePage freePage) {
        const uint32_t keep = uint32_t((uint64_t(size_) + mask_) >> shift_);
        uint32_t kept = 0;
        for (uint32_t p = 0; p < pageSlotCount_; ++p) {
            if (!pages_[p]) continue;
            if (p < keep) {
                ++kept;
                continue;
            }
            freePage(pages_[p]);
            pages_[p] = nullptr;
        }
        capacity_ = kept << shift_;
    }

    uint32_t pageSlotCount_ = 0;
    uint32_t block_ = 0;
    uint8_t shift_ = 0;
    uint32_t mask_ = 0;
    void** pages_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    uint8_t maxShift_;
};

// The paged array of elements of type T. A new page default-constructs its
// elements; freeing a page destroys them; storing uses T's copy-assignment.
template <class T>
class Storage : public PageTable {
    static_assert(alignof(T) <= alignof(std::max_align_t), "pages are malloc-aligned");

public:
    // Empty: no page table; block 2^shift (16 unless the owner chooses).
    explicit Storage(uint8_t shift = 4) : PageTable(shift, 31) {}
    ~Storage() { Clear(); }

    // Makes the capacity at least n by adding whole pages of
    // default-constructed elements.
    bool Reserve(uint32_t n) {
        return ReservePages(n, [this] { return NewPage(); });
    }

    // Destroys every element and frees the pages; the page table and the
    // block stay.
    void Clear() {
        FreeAllPages([this](void* page) { FreePage(page); });
    }

    // Frees the pages that lie wholly beyond the size.
    void ReleaseUnusedPages() {
        FreePagesBeyondSize([this](void* page) { FreePage(page); });
    }

    // Element i; when i is at or beyond the size, the size becomes i + 1.
    // The caller reserves first: there is no growth here.
    T* At(uint32_t i) {
        assert(i < capacity_);
        if (i >= size_) size_ = i + 1;
        return Get(i);
    }
    T* Get(uint32_t i) {
        assert(i < capacity_);
        return static_cast<T*>(pages_[i >> shift_]) + (i & mask_);
    }
    const T* Get(uint32_t i) const {
        assert(i < capacity_);
        return static_cast<const T*>(pages_[i >> shift_]) + (i & mask_);
    }
    T* Back() {
        assert(size_ > 0);
        return At(size_ - 1);
    }
    // Element i, and in count how many elements from i on lie contiguously
    // in its page and within the size.
    T* Span(uint32_t i, uint32_t& count) {
        assert(i < size_);
        const uint32_t inPage = block_ - (i & mask_), inSize = size_ - i;
        count = inPage < inSize ? inPage : inSize;
        return Get(i);
    }

    // Copies the element to the end; its index, or -1 (nothing changed)
    // when memory runs out.
    int32_t PushBack(const T& element) {
        if (size_ >= uint32_t(INT32_MAX) || !Reserve(size_ + 1)) return -1;
        *Get(size_) = element;
        return int32_t(size_++);
    }

    // Grows the size by one and hands out the new last element as it stands
    // in its page (default-constructed in a new page, else earlier content);
    // null when memory runs out.
    T* AppendSlot() {
        if (size_ == UINT32_MAX || !Reserve(size_ + 1)) return nullptr;
        return Get(size_++);
    }

    // Copies the source's elements over the first source-size elements.
    // With another block the old elements are cleared and the source's
    // block adopted first. False when the pages cannot be reserved.
    bool Assign(const Storage& source) {
        if (&source == this) return true;
        if (source.block_ != block_) {
            Clear();
            AdoptShift(source.shift_);
        }
        if (!Reserve(source.size_)) return false;
        size_ = source.size_;
        uint32_t left = size_;
        for (uint32_t p = 0; left > 0; ++p) {
            const uint32_t k = left < block_ ? left : block_;
            T* to = static_cast<T*>(pages_[p]);
            const T* from = static_cast<const T*>(source.pages_[p]);
            for (uint32_t j = 0; j < k; ++j) to[j] = from[j];
            left -= k;
        }
        return true;
    }

    // Moves the other Storage's pages, block, size and capacity into this
    // one; the other is left empty with no page table.
    void TakeOver(Storage& other) {
        if (&other == this) return;
        Clear();
        TakeTableFrom(other);
    }

    // Fills indexArray (size entries) with 0 .. size - 1 in ascending order
    // of the elements by less, keeping equal elements in index order. The
    // elements do not move. False, without sorting, when indexArray is
    // null or the merge's work array cannot be allocated.
    template <class Less = std::less<>>
    bool SortIndex(uint32_t* indexArray, Less less = {}) const {
        if (!indexArray) return false;
        if (size_ == 0) return true;
        auto* work = static_cast<uint32_t*>(AllocateBytes(sizeof(uint32_t) * size_));
        if (!work) return false;
        for (uint32_t i = 0; i < size_; ++i) indexArray[i] = i;
        auto byElement = [this, &less](uint32_t a, uint32_t b) { return less(*Get(a), *Get(b)); };
        MergeSortRange(indexArray, work, 0, size_, byElement);
        FreeBytes(work);
        return true;
    }

private:
    void* NewPage() {
        void* page = AllocateBytes(sizeof(T) * size_t(block_));
        if (!page) return nullptr;
        // Plain elements are zeroed in one pass: a char page built element by
        // element cost a document more than its parse.
        if constexpr (std::is_trivially_default_constructible_v<T>) {
            std::memset(page, 0, sizeof(T) * size_t(block_));
        } else {
            T* elements = static_cast<T*>(page);
            const uint32_t block = block_;
            for (uint32_t j = 0; j < block; ++j) new (elements + j) T();
        }
        return page;
    }
    void FreePage(void* page) {
        T* elements = static_cast<T*>(page);
        for (uint32_t j = 0; j < block_; ++j) elements[j].~T();
        FreeBytes(page);
    }
};

// The paged array of raw records whose size is known only at run time (and
// of bytes). Records are copied with byte moves; new pages are zero-filled.
// A block holds at most 32768 records.
class RawStorage : public PageTable {
public:
    // The common preset: 8-byte records in pages of 2048.
    RawStorage();
    explicit RawStorage(uint32_t elementSize, uint8_t shift = 4);
    ~RawStorage();

    uint32_t ElementSize() const { return elementSize_; }

    bool Reserve(uint32_t n);
    void Clear();
    void ReleaseUnusedPages();

    // As in Storage<T>: addresses of records, trusting the index.
    uint8_t* At(uint32_t i) {
        assert(i < capacity_);
        if (i >= size_) size_ = i + 1;
        return Get(i);
    }
    uint8_t* Get(uint32_t i) {
        assert(i < capacity_);
        return static_cast<uint8_t*>(pages_[i >> shift_]) + size_t(i & mask_) * elementSize_;
    }
    const uint8_t* Get(uint32_t i) const {
        assert(i < capacity_);
        return static_cast<const uint8_t*>(pages_[i >> shift_]) + size_t(i & mask_) * elementSize_;
    }
    uint8_t* Back() {
        assert(size_ > 0);
        return At(size_ - 1);
    }
    uint8_t* Span(uint32_t i, uint32_t& count);

    // Copies element-size bytes to the end; the index, or -1.
    int32_t PushBack(const void* element);
    uint8_t* AppendSlot();

    // Copies the source's records over the first source-size records. With
    // another block or record size the old records are cleared and the
    // source's block and record size adopted first.
    bool Assign(const RawStorage& source);
    void TakeOver(RawStorage& other);

    // Copies n records from src at srcIndex to dst at dstIndex, page piece
    // by page piece in ascending order, so a move within one storage is
    // correct toward lower indices. Both must share block and record size,
    // and both ranges must lie within the reserved capacity.
    static void MoveRange(RawStorage& dst, uint32_t dstIndex, const RawStorage& src, uint32_t srcIndex,
                          uint32_t n);
    // Removes record i; the old last record's bytes stay beyond the size.
    void Erase(uint32_t i);
    // Copy n records between the storage (from index i) and a flat buffer.
    // WriteRange raises the size to i + n; the pages must be reserved.
    void ReadRange(uint32_t i, uint32_t n, void* buffer) const;
    void WriteRange(uint32_t i, uint32_t n, const void* buffer);

private:
    void* NewPage();

    uint32_t elementSize_;
};

}  // namespace core
