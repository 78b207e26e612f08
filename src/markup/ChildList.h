#pragma once
// ChildList: a node's child handles in document order. Every node record of
// a document carries one, and most (texts, attributes, empty elements) never
// hold a child, so it is kept to a pointer and two counts: nothing is
// allocated until the first child arrives, and it has neither a status nor
// a default element of its own. A failed growth leaves the list as it was;
// callers see the count unchanged and record error 15 on their document.

#include <cstdint>
#include <cstring>

#include "core/Allocation.h"

namespace markup {

class ChildList {
public:
    // Room for this many handles at the first child.
    static constexpr uint32_t kInitialRoom = 6;

    ChildList() = default;
    ~ChildList() { core::FreeBytes(handles_); }
    // Copies the handles. When the copy cannot be allocated this list is
    // left empty (its count differs from the source's).
    ChildList(const ChildList& other) { *this = other; }
    ChildList& operator=(const ChildList& other) {
        if (&other == this) return *this;
        if (other.count_ > capacity_) {
            uint32_t* fresh = static_cast<uint32_t*>(core::AllocateBytes(sizeof(uint32_t) * size_t(other.capacity_)));
            Clear();
            if (!fresh) return *this;
            handles_ = fresh;
            capacity_ = other.capacity_;
        }
        if (other.count_ > 0) std::memcpy(handles_, other.handles_, sizeof(uint32_t) * size_t(other.count_));
        count_ = other.count_;
        return *this;
    }

    uint32_t Count() const { return count_; }
    // Handle i, or 0 beyond the end.
    uint32_t Get(uint32_t i) const { return i < count_ ? handles_[i] : 0; }

    // Appends the handle; false (nothing changed) when the list cannot grow.
    bool Append(uint32_t handle) {
        if (count_ == capacity_ && !Grow()) return false;
        handles_[count_++] = handle;
        return true;
    }

    // Inserts the handle at index i, moving later ones up; at or beyond the
    // end it is appended. False (nothing changed) when the list cannot grow.
    bool Insert(uint32_t i, uint32_t handle) {
        if (i >= count_) return Append(handle);
        if (count_ == capacity_ && !Grow()) return false;
        std::memmove(handles_ + i + 1, handles_ + i, sizeof(uint32_t) * size_t(count_ - i));
        handles_[i] = handle;
        ++count_;
        return true;
    }

    // Removes handle i, moving later ones down; nothing beyond the end.
    void Remove(uint32_t i) {
        if (i >= count_) return;
        std::memmove(handles_ + i, handles_ + i + 1, sizeof(uint32_t) * size_t(count_ - i - 1));
        --count_;
    }

    // Empties the list, keeping an array of at most keepLimit handles for
    // the next children (records that are filled again and again).
    void Empty(uint32_t keepLimit) {
        if (capacity_ > keepLimit) Clear();
        count_ = 0;
    }
    // Empties the list and frees its array.
    void Clear() {
        core::FreeBytes(handles_);
        handles_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    // Room grows to the initial room, then by half again (n + n/2 + 1), so
    // long lists of tag soup are appended to in amortised constant time.
    bool Grow() {
        const uint64_t wanted = capacity_ == 0 ? kInitialRoom : uint64_t(count_) + count_ / 2 + 1;
        if (wanted > UINT32_MAX) return false;
        void* fresh = core::AllocateBytes(sizeof(uint32_t) * size_t(wanted));
        if (!fresh) return false;
        if (count_ > 0) std::memcpy(fresh, handles_, sizeof(uint32_t) * size_t(count_));
        core::FreeBytes(handles_);
        handles_ = static_cast<uint32_t*>(fresh);
        capacity_ = uint32_t(wanted);
        return true;
    }

    uint32_t* handles_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace markup
