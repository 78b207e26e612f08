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
    bool Push(const T& item) { return items_.PushBack(item) >= 0; }
    void Pop() { items_.SetSize(items_.Size() - 1); }
    T& Top() { return *items_.Get(items_.Size() - 1); }
    bool Empty() const { return items_.Size() == 0; }

private:
    core::Storage<T> items_{6};
};

}  // namespace markup
