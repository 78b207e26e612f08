/*
 * Implements the untyped half of the paged array: the page table, its growth and block size, and
 * records handled as raw bytes. A write first goes through Reserve, which grows the table and adds
 * zeroed pages, and then reaches its record through Get, which turns an index into page and
 * position. Shift, block and mask must change together, and only while no page is held, since they
 * decide where a record lies. Bulk copies work in pieces that stop at page borders.
 */
#include "core/Storage.h"

#include <algorithm>
#include <cstring>

namespace core {

PageTable::PageTable(uint8_t shift, uint8_t maxShift) : maxShift_(maxShift) { AdoptShift(shift); }

PageTable::~PageTable() { FreeTable(); }

void PageTable::AdoptShift(uint8_t shift) {
    // A shift past the limit would make a page hold no element at all.
    shift_ = shift > maxShift_ ? maxShift_ : shift;
    // With shift 4 the block is 16 and the mask 15, so index 37 falls in page 2 at position 5.
    block_ = uint32_t(1) << shift_;
    mask_ = block_ - 1;
}

void PageTable::FreeTable() {
    FreeBytes(pages_);
    pages_ = nullptr;
    pageSlotCount_ = 0;
}

bool PageTable::GrowPageTable(uint32_t n) {
    if (pageSlotCount_ >= n) return true;
    // A large table grows by half its size, so that the copies of a list
    // that grows one by one stay linear in its final size.
    uint64_t slots = uint64_t(n) + std::max<uint64_t>(64, pageSlotCount_ / 2);
    if (slots < 8) slots = 8;
    if (slots > UINT32_MAX) return false;
    auto* table = static_cast<void**>(AllocateBytes(sizeof(void*) * slots));
    if (!table) return false;
    for (uint32_t p = 0; p < pageSlotCount_; ++p) table[p] = pages_[p];
    // Empty slots must be null: HasPage tests for it, and FreeAllPages stops at the first null
    // slot.
    for (uint64_t p = pageSlotCount_; p < slots; ++p) table[p] = nullptr;
    FreeBytes(pages_);
    pages_ = table;
    pageSlotCount_ = uint32_t(slots);
    return true;
}

void PageTable::ChooseBlockSize(uint32_t n) {
    assert(capacity_ == 0);
    // Tries growing blocks until the padding of the last page reaches n / 8, then steps back one.
    // For n = 100 the limit is 12: blocks 4 and 8 pad 0 and 4, block 16 pads 12 and ends the loop,
    // so the block becomes 8. Below n = 8 the limit is 0, so the loop ends at once with block 2.
    uint8_t s = 2;
    for (;; ++s) {
        const uint64_t b = uint64_t(1) << s;
        const uint64_t pad = (b - (n & (b - 1))) & (b - 1);
        if (pad >= n / 8) break;
    }
    AdoptShift(uint8_t(s - 1));
}

void PageTable::TakeTableFrom(PageTable& other) {
    AdoptShift(other.shift_);
    // This frees the table alone, so the caller must have freed its own pages first, as TakeOver
    // does with Clear.
    FreeTable();
    pages_ = other.pages_;
    pageSlotCount_ = other.pageSlotCount_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.pages_ = nullptr;
    other.pageSlotCount_ = 0;
    other.size_ = 0;
    other.capacity_ = 0;
}

RawStorage::RawStorage() : RawStorage(8, 11) {}

RawStorage::RawStorage(uint32_t elementSize, uint8_t shift) : PageTable(shift, 15), elementSize_(elementSize) {}

// Pages have to go here, because the base destructor that runs next frees just the table that
// points to them.
RawStorage::~RawStorage() { Clear(); }

void* RawStorage::NewPage() {
    const size_t bytes = size_t(block_) * elementSize_;
    void* page = AllocateBytes(bytes);
    if (page) std::memset(page, 0, bytes);
    return page;
}

bool RawStorage::Reserve(uint32_t n) {
    return ReservePages(n, [this] { return NewPage(); });
}

void RawStorage::Clear() { FreeAllPages(FreeBytes); }

void RawStorage::ReleaseUnusedPages() { FreePagesBeyondSize(FreeBytes); }

uint8_t* RawStorage::Span(uint32_t i, uint32_t& count) {
    assert(i < size_);
    const uint32_t inPage = block_ - (i & mask_), inSize = size_ - i;
    count = inPage < inSize ? inPage : inSize;
    return Get(i);
}

int32_t RawStorage::PushBack(const void* element) {
    // The index is returned signed with -1 for failure, so the size stops at INT32_MAX.
    if (size_ >= uint32_t(INT32_MAX) || !Reserve(size_ + 1)) return -1;
    std::memcpy(Get(size_), element, elementSize_);
    return int32_t(size_++);
}

uint8_t* RawStorage::AppendSlot() {
    if (size_ == UINT32_MAX || !Reserve(size_ + 1)) return nullptr;
    return Get(size_++);
}

bool RawStorage::Assign(const RawStorage& source) {
    if (&source == this) return true;
    // Copying with another record size would read past the source's records.
    if (source.block_ != block_ || source.elementSize_ != elementSize_) {
        Clear();
        AdoptShift(source.shift_);
        elementSize_ = source.elementSize_;
    }
    if (!Reserve(source.size_)) return false;
    // Set after Reserve has succeeded, so a failure never leaves a size that the pages do not
    // cover.
    size_ = source.size_;
    uint32_t left = size_;
    for (uint32_t p = 0; left > 0; ++p) {
        const uint32_t k = left < block_ ? left : block_;
        std::memcpy(pages_[p], source.pages_[p], size_t(k) * elementSize_);
        left -= k;
    }
    return true;
}

void RawStorage::TakeOver(RawStorage& other) {
    if (&other == this) return;
    Clear();
    TakeTableFrom(other);
    elementSize_ = other.elementSize_;
}

void RawStorage::MoveRange(RawStorage& dst, uint32_t dstIndex, const RawStorage& src, uint32_t srcIndex,
                           uint32_t n) {
    assert(dst.block_ == src.block_ && dst.elementSize_ == src.elementSize_);
    assert(uint64_t(dstIndex) + n <= dst.capacity_ && uint64_t(srcIndex) + n <= src.capacity_);
    const uint32_t block = dst.block_;
    const size_t es = dst.elementSize_;
    uint32_t dstPage = dstIndex >> dst.shift_, dstPos = dstIndex & dst.mask_;
    uint32_t srcPage = srcIndex >> dst.shift_, srcPos = srcIndex & dst.mask_;
    while (n > 0) {
        // The step to the next page waits until more records remain, so a range ending at a page
        // border never touches the slot after it. With block 16, moving 5 records from 15 to 14
        // takes pieces of 1, 1 and 3.
        if (dstPos == block) {
            ++dstPage;
            dstPos = 0;
        }
        if (srcPos == block) {
            ++srcPage;
            srcPos = 0;
        }
        uint32_t piece = n;
        if (block - srcPos < piece) piece = block - srcPos;
        if (block - dstPos < piece) piece = block - dstPos;
        std::memmove(static_cast<uint8_t*>(dst.pages_[dstPage]) + dstPos * es,
                     static_cast<const uint8_t*>(src.pages_[srcPage]) + srcPos * es, piece * es);
        dstPos += piece;
        srcPos += piece;
        n -= piece;
    }
}

void RawStorage::Erase(uint32_t i) {
    assert(i < size_);
    // Lowering the size first makes size_ - i the number of records behind i: erasing 3 of 10
    // moves 6.
    --size_;
    MoveRange(*this, i, *this, i + 1, size_ - i);
}

void RawStorage::ReadRange(uint32_t i, uint32_t n, void* buffer) const {
    assert(uint64_t(i) + n <= capacity_);
    auto* out = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        uint32_t piece = block_ - (i & mask_);
        if (n < piece) piece = n;
        const size_t bytes = size_t(piece) * elementSize_;
        std::memcpy(out, Get(i), bytes);
        out += bytes;
        i += piece;
        n -= piece;
    }
}

void RawStorage::WriteRange(uint32_t i, uint32_t n, const void* buffer) {
    assert(uint64_t(i) + n <= capacity_);
    // Overwriting records inside the current size leaves the size as it is.
    if (i + n > size_) size_ = i + n;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        uint32_t piece = block_ - (i & mask_);
        if (n < piece) piece = n;
        const size_t bytes = size_t(piece) * elementSize_;
        std::memcpy(Get(i), in, bytes);
        in += bytes;
        i += piece;
        n -= piece;
    }
}

}  // namespace core
