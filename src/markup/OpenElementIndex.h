#pragma once
// OpenElementIndex: finds among the open elements of a parse the innermost
// ones with a given local name without walking the open-element stack, so
// that tag soup, where unclosed elements pile up by the thousand and stray
// end tags search for them, parses in linear time.
//
// The index follows the stack lazily: elements pushed by the parse are
// recorded as they are pushed, and entries above the stack's size are
// dropped at the next use. When the stack was changed in a way the index
// cannot follow (elements pushed without it), it declares itself unusable
// until the stack is empty again, and callers search the stack instead.
// Shallow stacks, what nearly every document has, are searched by callers
// too: their elements are recorded without taking their names.

#include <cstdint>

#include "core/Stack.h"
#include "core/Storage.h"
#include "core/String.h"
#include "core/StringDictionary.h"
#include "core/TextStepping.h"

namespace markup {

class XmlParser;

class OpenElementIndex {
public:
    // Below this depth a caller searches the stack itself: the elements
    // there are recorded without their names, which are taken (from the
    // document's nodes) only once the stack grows deeper.
    static constexpr uint32_t kShallowDepth = 16;

    // Records that the top of the stack is the element whose local name is
    // the range [start, end) of the view.
    void Pushed(const XmlParser& document, const core::Storage<uint32_t>& stack, const core::EncodedView& name,
                int32_t start, int32_t end);
    // Follows the stack's current size; false when the index is unusable.
    bool Sync(const core::Storage<uint32_t>& stack);
    // The highest stack position holding an element of that local name, -1
    // none. Sync first.
    int32_t Innermost(const core::EncodedView& name, int32_t start, int32_t end);
    // The next lower position with the same name as the element at p, -1 none.
    int32_t Below(int32_t p) const { return entries_.Get(uint32_t(p))->below; }

private:
    struct Entry {
        uint32_t handle = 0;
        int32_t name = -1;   // node of names_; kUnnamed for a shallow entry not named yet
        int32_t below = -1;  // next lower position with that name
    };
    static constexpr int32_t kUnnamed = -2;

    // The name's key: ASCII letters folded, so that names compare as the
    // parse compares them, in whatever encoding they were read.
    void MakeKey(const core::EncodedView& name, int32_t start, int32_t end);
    void Truncate(uint32_t size);
    // Gives the entry its name's node and links it below the innermost
    // entry of that name; false when the name cannot be recorded.
    bool Name(Entry& entry, uint32_t position);
    // Names the shallow entries recorded without a name.
    void NamePending(const XmlParser& document);

    core::StringDictionary names_{0x1000};
    core::Storage<int32_t> innermost_{6};  // per name: highest position, -1
    core::Storage<Entry> entries_{5};      // per stack position; small pages, as a document has one
    core::Stack<uint8_t> key_{32};
    bool usable_ = true;
    uint32_t firstUnnamed_ = 0;  // entries below it are named
};

}  // namespace markup
