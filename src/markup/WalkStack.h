#pragma once
// The explicit stack that every tree walk of the document model keeps in
// place of recursion: tag soup nests without limit.

#include <cstdint>

#include "core/Storage.h"

namespace markup {

template <class T>
class WalkStack {
public:
    // False when memory runs out; nothing is pushed then.
    bool Push(const T& item) {
        if (size_ < kInline) {
            inline_[size_++] = item;
            return true;
        }
        if (items_.PushBack(item) < 0) return false;
        ++size_;
        return true;
    }
    void Pop() {
        --size_;
        if (size_ >= kInline) items_.SetSize(size_ - kInline);
    }
    T& Top() { return size_ <= kInline ? inline_[size_ - 1] : *items_.Get(size_ - 1 - kInline); }
    bool Empty() const { return size_ == 0; }

private:
    // Most walks stay this shallow and allocate nothing; deeper levels go
    // to the paged storage.
    static constexpr uint32_t kInline = 8;
    T inline_[kInline];
    uint32_t size_ = 0;
    core::Storage<T> items_{6};
};

}  // namespace markup
