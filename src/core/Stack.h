#pragma once
// Stack: the contiguous growable array, for short lists that are read by
// index in tight loops or sorted and deduplicated in place. Slot 0 holds a
// default element that is handed out whenever no real element can be (an
// index beyond the end, exhausted memory), so callers never get a null
// address; element i lives in slot i + 1. Memory failures are recorded as
// kStorageAllocationError (error 15) on the Stack's own status.

#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "core/Allocation.h"
#include "core/ReportStatus.h"
#include "core/Sorting.h"

namespace core {

template <class T>
class Stack {
    // Plain elements may keep their array across Reset.
    static constexpr bool kPlain = std::is_trivially_copyable_v<T>;

public:
    // 6 slots: the default element and room for 5.
    Stack() : Stack(5) {}
    // requested + 1 slots.
    explicit Stack(uint32_t requested) : initialCapacity_(SlotsFor(requested)) { AllocateInitialSlots(); }
    // The same room, allocated only when the first element is stored: for
    // the many Stacks that stay empty (the child lists of leaf nodes).
    struct Deferred {};
    Stack(uint32_t requested, Deferred) : deferred_(true), initialCapacity_(SlotsFor(requested)) {}
    ~Stack() { DeleteSlots(slots_, capacity_); }

    Stack(const Stack&) = delete;
    // Copies capacity, push position, extent and the used slots (the
    // default element included), not the status. When the copy cannot be
    // allocated this Stack is left empty with error 15 on its status.
    Stack& operator=(const Stack& source) {
        if (&source == this) return *this;
        T* fresh = nullptr;
        if (source.slots_) {
            fresh = NewSlots(source.capacity_);
            if (!fresh) {
                DeleteSlots(slots_, capacity_);
                slots_ = nullptr;
                capacity_ = 0;
                pushPosition_ = extent_ = 1;
                ReportError(kStorageAllocationError, status_);
                return *this;
            }
            for (uint32_t s = 0; s < source.extent_; ++s) fresh[s] = source.slots_[s];
        }
        DeleteSlots(slots_, capacity_);
        slots_ = fresh;
        capacity_ = fresh ? source.capacity_ : 0;
        pushPosition_ = source.pushPosition_;
        extent_ = fresh ? source.extent_ : 1;
        return *this;
    }

    ReportStatus& Status() { return status_; }
    const ReportStatus& Status() const { return status_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t PushPosition() const { return pushPosition_; }
    uint32_t Extent() const { return extent_; }
    uint32_t Count() const { return extent_ - 1; }
    // Element 0 (slot 1) onward, contiguous; null while there is no array.
    T* Elements() { return slots_ ? slots_ + 1 : nullptr; }

    // Element i, growing the array to i + i/2 + 2 slots when slot i + 1
    // does not exist and raising the extent to i + 2. When the array cannot
    // grow: error 15 and the default element.
    T& At(uint32_t i) {
        if (uint64_t(i) + 1 >= capacity_) {
            uint64_t wanted = uint64_t(i) + i / 2 + 2;
            if (capacity_ == 0 && deferred_ && wanted < initialCapacity_) wanted = initialCapacity_;
            T* fresh = wanted <= UINT32_MAX ? NewSlots(uint32_t(wanted)) : nullptr;
            if (!fresh) {
                ReportError(kStorageAllocationError, status_);
                return DefaultSlot();
            }
            for (uint32_t s = 0; s < capacity_; ++s) fresh[s] = std::move(slots_[s]);
            DeleteSlots(slots_, capacity_);
            slots_ = fresh;
            capacity_ = uint32_t(wanted);
        }
        if (i + 1 >= extent_) extent_ = i + 2;
        return slots_[i + 1];
    }

    // Element i, or the default element beyond the end; never grows.
    const T& Get(uint32_t i) const { return i < extent_ - 1 ? slots_[i + 1] : DefaultSlot(); }
    T& Get(uint32_t i) { return i < extent_ - 1 ? slots_[i + 1] : DefaultSlot(); }

    // Stores a copy at the end; its index.
    uint32_t Append(const T& element) {
        const uint32_t i = extent_ - 1;
        Store(i, element);
        return i;
    }

    // Stores a copy at index push position - 1 (overwriting an element
    // there) and advances the push position; the index.
    uint32_t Push(const T& element) {
        const uint32_t i = pushPosition_ - 1;
        Store(i, element);
        ++pushPosition_;
        return i;
    }

    // Inserts a copy at index i, moving later elements up. At or beyond the
    // end it is stored through At and the push position stays. Nothing is
    // inserted in the middle once the status records an error.
    void Insert(uint32_t i, const T& element) {
        if (uint64_t(i) + 1 >= extent_) {
            Store(i, element);
        } else if (Owns(&element)) {
            const T copy(element);  // the move below would change it
            InsertInside(i, copy);
        } else {
            InsertInside(i, element);
        }
    }

    // Removes element i, moving later elements down; nothing beyond the
    // end. The vacated last slot keeps its old content.
    void Remove(uint32_t i) {
        if (uint64_t(i) + 1 >= extent_) return;
        for (uint32_t s = i + 1; s + 1 < extent_; ++s) slots_[s] = slots_[s + 1];
        --extent_;
        if (i + 1 < pushPosition_) --pushPosition_;
    }

    // Empties the Stack with its initial capacity (requested + 1 slots
    // when given, which becomes the initial capacity). A plain Stack that
    // still has that capacity keeps its array; otherwise the array is
    // allocated anew (error 15 when that fails).
    void Reset() { ResetTo(initialCapacity_); }
    void Reset(uint32_t requested) {
        initialCapacity_ = SlotsFor(requested);
        ResetTo(initialCapacity_);
    }

    // Stable merge sort of the elements in ascending order of less. When
    // the work array cannot be allocated: error 15, order unchanged.
    template <class Less = std::less<>>
    void Sort(Less less = {}) {
        SortSlots(less);
    }

    // Sort, then drop every element equal to its predecessor (neither sorts
    // before the other), so the first of each run stays.
    template <class Less = std::less<>>
    void SortUnique(Less less = {}) {
        if (extent_ < 3) return;
        if (!SortSlots(less)) return;
        auto* marks = static_cast<uint8_t*>(AllocateBytes(extent_));
        if (!marks) {
            ReportError(kStorageAllocationError, status_);
            return;
        }
        uint32_t marked = 0, markedBelowPush = 0;
        for (uint32_t s = 2; s < extent_; ++s) {
            marks[s] = !less(slots_[s - 1], slots_[s]) && !less(slots_[s], slots_[s - 1]);
            if (marks[s]) {
                ++marked;
                if (s < pushPosition_) ++markedBelowPush;
            }
        }
        uint32_t out = 2;
        for (uint32_t s = 2; s < extent_; ++s) {
            if (marks[s]) continue;
            if (out != s) slots_[out] = slots_[s];
            ++out;
        }
        extent_ -= marked;
        pushPosition_ -= markedBelowPush;
        FreeBytes(marks);
    }

private:
    static uint32_t SlotsFor(uint32_t requested) { return requested == UINT32_MAX ? requested : requested + 1; }

    static T* NewSlots(uint32_t n) {
        void* bytes = AllocateBytes(sizeof(T) * size_t(n));
        if (!bytes) return nullptr;
        T* slots = static_cast<T*>(bytes);
        for (uint32_t s = 0; s < n; ++s) new (slots + s) T();
        return slots;
    }
    static void DeleteSlots(T* slots, uint32_t n) {
        if (!slots) return;
        for (uint32_t s = 0; s < n; ++s) slots[s].~T();
        FreeBytes(slots);
    }

    void AllocateInitialSlots() {
        if (deferred_) {
            slots_ = nullptr;
            capacity_ = 0;
            return;
        }
        slots_ = NewSlots(initialCapacity_);
        capacity_ = slots_ ? initialCapacity_ : 0;
        if (!slots_) ReportError(kStorageAllocationError, status_);
    }

    void ResetTo(uint32_t slots) {
        pushPosition_ = extent_ = 1;
        if (kPlain && slots_ && capacity_ == slots) return;
        DeleteSlots(slots_, capacity_);
        AllocateInitialSlots();
    }

    // Slot 0, or, while a failed allocation left no array, a spare default
    // element of the Stack's own.
    T& DefaultSlot() { return slots_ ? slots_[0] : spare_; }
    const T& DefaultSlot() const { return slots_ ? slots_[0] : spare_; }

    bool Owns(const T* p) const {
        return slots_ && !std::less<const T*>()(p, slots_) && std::less<const T*>()(p, slots_ + capacity_);
    }

    // At(i) = element, safe when element lives in this Stack's array,
    // which At may reallocate.
    void Store(uint32_t i, const T& element) {
        if (Owns(&element)) {
            const T copy(element);
            At(i) = copy;
        } else {
            At(i) = element;
        }
    }

    void InsertInside(uint32_t i, const T& element) {
        // A recorded error blocks the insert before anything changes.
        if (status_.lastError != 0) return;
        const uint32_t last = extent_ - 1;
        At(last);
        // The extent stays when the growth failed, even on a silent status.
        if (extent_ == last + 1) return;
        for (uint32_t k = last; k > i; --k) slots_[k + 1] = slots_[k];
        slots_[i + 1] = element;
        if (i + 1 < pushPosition_) ++pushPosition_;
    }

    template <class Less>
    bool SortSlots(Less& less) {
        if (extent_ < 3) return true;
        T* work = NewSlots(extent_);
        if (!work) {
            ReportError(kStorageAllocationError, status_);
            return false;
        }
        MergeSortRange(slots_, work, 1, extent_, less);
        DeleteSlots(work, extent_);
        return true;
    }

    ReportStatus status_;
    uint32_t capacity_ = 0;
    uint32_t pushPosition_ = 1;
    uint32_t extent_ = 1;
    bool deferred_ = false;  // no array until the first element is stored
    T* slots_ = nullptr;
    uint32_t initialCapacity_;
    T spare_{};
};

}  // namespace core
