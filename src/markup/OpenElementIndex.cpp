#include "markup/OpenElementIndex.h"

namespace markup {

void OpenElementIndex::MakeKey(const core::EncodedView& name, int32_t start, int32_t end) {
    key_.Reset();
    uint32_t n = 0;
    for (int32_t pos = start; pos < end && core::HasCharAt(name, pos);) {
        const int32_t width = core::CharWidthAt(name, pos);
        const uint32_t c = core::FoldAsciiCase(core::DecodeCharAt(name, pos, width));
        if (c < 0x80) {
            key_.At(n++) = uint8_t(c);
        } else {
            // Characters beyond ASCII are kept whole, marked apart from ASCII.
            key_.At(n++) = 0xFF;
            for (int shift = 24; shift >= 0; shift -= 8) key_.At(n++) = uint8_t(c >> shift);
        }
        pos += width;
    }
}

void OpenElementIndex::Truncate(uint32_t size) {
    while (entries_.Size() > size) {
        const Entry& top = *entries_.Get(entries_.Size() - 1);
        if (top.name >= 0) *innermost_.Get(uint32_t(top.name)) = top.below;
        entries_.SetSize(entries_.Size() - 1);
    }
}

bool OpenElementIndex::Sync(const core::Storage<uint32_t>& stack) {
    const uint32_t size = stack.Size();
    if (size == 0) usable_ = true;
    Truncate(size);
    if (!usable_) return false;
    if (entries_.Size() < size || (size > 0 && entries_.Get(size - 1)->handle != *stack.Get(size - 1))) {
        usable_ = false;
        Truncate(0);
    }
    return usable_;
}

void OpenElementIndex::Pushed(const core::Storage<uint32_t>& stack, const core::EncodedView& name, int32_t start,
                              int32_t end) {
    const uint32_t size = stack.Size();
    if (size == 0) return;
    Truncate(size - 1);
    if (!usable_ || entries_.Size() != size - 1) {
        usable_ = false;
        return;
    }
    MakeKey(name, start, end);
    bool added = false;
    const int32_t id = names_.Insert(key_.Elements(), key_.Count(), added);
    Entry entry;
    entry.handle = *stack.Get(size - 1);
    if (id >= 0 && innermost_.Reserve(uint32_t(id) + 1)) {
        while (innermost_.Size() <= uint32_t(id)) *innermost_.At(innermost_.Size()) = -1;
        entry.name = id;
        entry.below = *innermost_.Get(uint32_t(id));
    }
    if (entries_.PushBack(entry) < 0) {
        usable_ = false;
        return;
    }
    if (entry.name >= 0) {
        *innermost_.Get(uint32_t(entry.name)) = int32_t(size - 1);
    } else {
        usable_ = false;  // an element the index cannot name
    }
}

int32_t OpenElementIndex::Innermost(const core::EncodedView& name, int32_t start, int32_t end) {
    MakeKey(name, start, end);
    const int32_t id = names_.Find(key_.Elements(), key_.Count());
    if (id < 0 || uint32_t(id) >= innermost_.Size()) return -1;
    return *innermost_.Get(uint32_t(id));
}

}  // namespace markup
