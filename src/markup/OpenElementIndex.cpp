/*
 * Threads chains through an array parallel to the open-element stack, linking entries of equal
 * name from the highest position down. A name's dictionary id selects the chain's head in
 * innermost_, and each entry's below leads on. Pushed records the stack's new top, and Truncate
 * unlinks entries above a given size. Sync must come before Innermost, or positions already popped
 * may be returned.
 */
#include "markup/OpenElementIndex.h"

#include "markup/XmlParser.h"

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
            // Four bytes, high byte first: code 0xE9 becomes FF 00 00 00 E9. ASCII bytes stay
            // below 0x80, so the mark cannot be taken for one.
            for (int shift = 24; shift >= 0; shift -= 8) key_.At(n++) = uint8_t(c >> shift);
        }
        pos += width;
    }
}

void OpenElementIndex::Truncate(uint32_t size) {
    while (entries_.Size() > size) {
        const Entry& top = *entries_.Get(entries_.Size() - 1);
        // Going down from the top leaves the head at the highest surviving position: with a name
        // at 17 and 20, cutting to 18 entries moves its head from 20 to 17.
        if (top.name >= 0) *innermost_.Get(uint32_t(top.name)) = top.below;
        entries_.SetSize(entries_.Size() - 1);
    }
    // Otherwise NamePending would skip entries pushed later at the freed positions.
    if (firstUnnamed_ > entries_.Size()) firstUnnamed_ = entries_.Size();
}

bool OpenElementIndex::Name(Entry& entry, uint32_t position) {
    bool added = false;
    const int32_t id = names_.Insert(key_.Elements(), key_.Count(), added);
    entry.name = -1;
    entry.below = -1;
    if (id < 0 || !innermost_.Reserve(uint32_t(id) + 1)) return false;
    while (innermost_.Size() <= uint32_t(id)) *innermost_.At(innermost_.Size()) = -1;
    entry.name = id;
    entry.below = *innermost_.Get(uint32_t(id));
    *innermost_.Get(uint32_t(id)) = int32_t(position);
    return true;
}

void OpenElementIndex::NamePending(const XmlParser& document) {
    // In position order, so that each entry links below it the entries of
    // its name that lie lower.
    for (uint32_t p = firstUnnamed_; p < entries_.Size(); ++p) {
        Entry& entry = *entries_.Get(p);
        // The entry Pushed has just appended holds -1, not kUnnamed, so it is passed over here and
        // named by Pushed afterwards.
        if (entry.name != kUnnamed) continue;
        const core::String& local = document.NodeAt(entry.handle).text;
        MakeKey(core::ViewOf(local), local.RangeStart(), local.RangeEnd());
        if (!Name(entry, p)) usable_ = false;  // an element the index cannot name
    }
    firstUnnamed_ = entries_.Size();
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
    // Entries still without names: the caller searches the stack itself.
    return usable_ && firstUnnamed_ >= entries_.Size();
}

void OpenElementIndex::Pushed(const XmlParser& document, const core::Storage<uint32_t>& stack,
                              const core::EncodedView& name, int32_t start, int32_t end) {
    const uint32_t size = stack.Size();
    if (size == 0) return;
    Truncate(size - 1);
    // Fewer entries than this mean that elements were pushed without being recorded.
    if (!usable_ || entries_.Size() != size - 1) {
        usable_ = false;
        return;
    }
    Entry* entry = entries_.AppendSlot();
    if (!entry) {
        usable_ = false;
        return;
    }
    *entry = Entry();
    entry->handle = *stack.Get(size - 1);
    if (size <= kShallowDepth) {
        // Most documents never nest this deep: no name is taken.
        entry->name = kUnnamed;
        return;
    }
    // Lower entries come first: at size 17, positions 0 to 15 are named before 16 links down to
    // them. This may overwrite key_, so MakeKey has to follow.
    NamePending(document);
    if (!usable_) return;
    MakeKey(name, start, end);
    if (!Name(*entry, size - 1)) usable_ = false;  // an element the index cannot name
}

int32_t OpenElementIndex::Innermost(const core::EncodedView& name, int32_t start, int32_t end) {
    MakeKey(name, start, end);
    const int32_t id = names_.Find(key_.Elements(), key_.Count());
    if (id < 0 || uint32_t(id) >= innermost_.Size()) return -1;
    return *innermost_.Get(uint32_t(id));
}

}  // namespace markup
