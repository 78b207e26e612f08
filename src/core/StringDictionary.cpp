/*
 * Keeps an ordered set of byte strings as an AVL tree whose links are node numbers, with the key
 * bytes copied into arena blocks that the nodes point at. An insertion descends recursively by the
 * comparator, appends a node, then adjusts balances and rotates on the way back up. StringMap
 * stores its values in a parallel array under the same node numbers, so tree and values must be
 * emptied together. The iterator walks the links with its own stacks and reads the dictionary at
 * each step, so it needs Start before Next and a tree left unchanged meanwhile.
 */
#include "core/StringDictionary.h"

#include <cstdint>
#include <cstring>

#include "core/Allocation.h"

namespace core {

// ---------------------------------------------------------------- StringArena

StringArena::StringArena(uint32_t blockSize) : blockSize_(blockSize) {}

StringArena::~StringArena() { Clear(); }

// Only the last block is ever filled. With blocks of 100 bytes and 90 used, a 20-byte key opens a
// new block, lands at offset 0 and leaves used_ at 20.
const uint8_t* StringArena::Store(uint32_t n, const uint8_t* bytes) {
    if (n > blockSize_) return nullptr;
    // The block count is tested as well because used_ is also 0 when there is no block at all.
    if (blocks_.Size() == 0 || blockSize_ - used_ < n) {
        auto* block = static_cast<uint8_t*>(AllocateBytes(blockSize_));
        if (!block) return nullptr;
        if (blocks_.PushBack(block) < 0) {
            FreeBytes(block);
            return nullptr;
        }
        // Reset only once the new block is in the list; after a failed allocation the previous
        // block can still take shorter keys.
        used_ = 0;
    }
    uint8_t* copy = *blocks_.Get(blocks_.Size() - 1) + used_;
    if (n > 0) std::memcpy(copy, bytes, n);
    used_ += n;
    return copy;
}

// Addresses are compared as integers, since ordering pointers into separate allocations is not
// defined. The whole block counts, including bytes not yet handed out. False means found.
bool StringArena::Locate(const uint8_t* address, uint32_t& block, uint32_t& offset) const {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (uint32_t i = blocks_.Size(); i-- > 0;) {
        const auto start = reinterpret_cast<uintptr_t>(*blocks_.Get(i));
        if (at >= start && at - start < blockSize_) {
            block = i;
            offset = uint32_t(at - start);
            return false;
        }
    }
    return true;
}

// The list holds plain pointers, so each block is freed before the list forgets it. Every key
// address handed out dies here.
void StringArena::Clear() {
    for (uint32_t i = 0; i < blocks_.Size(); ++i) FreeBytes(*blocks_.Get(i));
    blocks_.Clear();
    used_ = 0;
}

// ------------------------------------------------------------ StringDictionary

int8_t CompareBytes(const uint8_t* key, uint32_t keyLength, const uint8_t* nodeKey, uint32_t nodeKeyLength,
                    uintptr_t) {
    // Example: "ab" against "abc" ties over the 2 common bytes, so the shorter key gives -1. An
    // empty key may be null, hence memcmp is skipped when nothing is common.
    const uint32_t common = keyLength < nodeKeyLength ? keyLength : nodeKeyLength;
    const int order = common > 0 ? std::memcmp(key, nodeKey, common) : 0;
    if (order != 0) return order < 0 ? -1 : 1;
    if (keyLength == nodeKeyLength) return 0;
    return keyLength < nodeKeyLength ? -1 : 1;
}

StringDictionary::StringDictionary(uint32_t arenaBlockSize) : arena_(arenaBlockSize) {}

StringDictionary::~StringDictionary() = default;

// Nodes hold pointers into the arena, so both go together. Numbering restarts at 0, while the
// comparator and its user word stay set.
void StringDictionary::Clear() {
    root_ = -1;
    nodes_.Clear();
    arena_.Clear();
}

// Looks at lengths alone, not at key order; two keys of equal length give 1 whichever way round
// they are passed.
int32_t StringDictionary::CompareNodes(int32_t i, int32_t j) const {
    return Node(i).keyLength >= Node(j).keyLength ? 1 : 0;
}

// Existing nodes are not rearranged, so a different order set on a filled tree would send lookups
// down the wrong branches.
void StringDictionary::SetComparator(Comparator comparator, uintptr_t userWord) {
    comparator_ = comparator ? comparator : CompareBytes;
    userWord_ = userWord;
}

// Searches only the subtree under start; a start out of range gives -1. Among duplicates it
// returns the first one met, not the oldest: the same key added three times as nodes 0, 1, 2
// rotates node 1 to the top, and Find from the root answers 1.
int32_t StringDictionary::Find(const uint8_t* bytes, uint32_t n, int32_t start) const {
    int32_t node = start;
    while (node >= 0 && uint32_t(node) < nodes_.Size()) {
        const StringDictionaryNode& at = Node(node);
        const int8_t order = comparator_(bytes, n, at.key, at.keyLength, userWord_);
        if (order == 0) return node;
        node = order < 0 ? at.left : at.right;
    }
    return -1;
}

int32_t StringDictionary::Insert(const uint8_t* bytes, uint32_t n, bool& added) {
    bool grown = false;
    added = false;
    return InsertInto(root_, bytes, n, added, grown, false);
}

int32_t StringDictionary::InsertDuplicate(const uint8_t* bytes, uint32_t n) {
    bool added = false, grown = false;
    return InsertInto(root_, bytes, n, added, grown, true);
}

int32_t StringDictionary::NewNode(const uint8_t* bytes, uint32_t n) {
    // keyLength has 16 bits, so a length of 65,536 would wrap to 0. Node numbers must stay
    // non-negative, as -1 means no node.
    if (n > kMaxKeyLength || nodes_.Size() >= uint32_t(INT32_MAX)) return -1;
    // The node's page first, so a failure there wastes no arena room.
    if (!nodes_.Reserve(nodes_.Size() + 1)) return -1;
    const uint8_t* key = nullptr;
    if (n > 0) {
        key = arena_.Store(n, bytes);
        if (!key) return -1;
    }
    const int32_t index = int32_t(nodes_.Size());
    StringDictionaryNode& node = *nodes_.AppendSlot();
    // The links must start at -1, because 0 is a valid node number.
    node = StringDictionaryNode{};
    node.keyLength = uint16_t(n);
    node.key = key;
    return index;
}

// slot is the parent's own link (or root_), so a new node or a rotated subtree is hooked in by
// assigning to it. grown tells the caller that this subtree became one level higher.
int32_t StringDictionary::InsertInto(int32_t& slot, const uint8_t* bytes, uint32_t n, bool& added,
                                     bool& grown, bool duplicates) {
    if (slot == -1) {
        const int32_t index = NewNode(bytes, n);
        // Leaving before slot is written keeps the tree as it was; the callers above return on the
        // negative index without touching their balances.
        if (index < 0) return -1;
        slot = index;
        added = true;
        grown = true;
        return index;
    }
    StringDictionaryNode& node = At(slot);
    const int8_t order = comparator_(bytes, n, node.key, node.keyLength, userWord_);
    if (order == 0 && !duplicates) return slot;

    const bool left = order < 0;
    // node and slot are used again after this call, which may append to nodes_, so the code
    // depends on Storage not moving elements as it grows.
    const int32_t index = InsertInto(left ? node.left : node.right, bytes, n, added, grown, duplicates);
    if (index < 0 || !grown) return index;

    // From 0 to +1 or -1 the subtree got higher, so grown stays true for the parent. Reaching 0
    // means the shorter side was filled, and the height is unchanged.
    node.balance = int8_t(node.balance + (left ? 1 : -1));
    if (node.balance == 0) {
        grown = false;
    } else if (node.balance == 2) {
        RebalanceLeft(slot);
        grown = false;
    } else if (node.balance == -2) {
        RebalanceRight(slot);
        grown = false;
    }
    return index;
}

// Called only after an insertion, when the left child leans to one side, so a child balance other
// than +1 means left-right. Either rotation restores the height from before the insertion, which
// is why the caller clears grown.
void StringDictionary::RebalanceLeft(int32_t& slot) {
    const int32_t top = slot;
    StringDictionaryNode& n = At(top);
    const int32_t childIndex = n.left;
    StringDictionaryNode& child = At(childIndex);
    if (child.balance == 1) {  // left-left: one right rotation
        n.left = child.right;
        child.right = top;
        n.balance = 0;
        child.balance = 0;
        slot = childIndex;
        return;
    }
    // left-right: the grandchild rises to the top
    const int32_t grandIndex = child.right;
    StringDictionaryNode& grand = At(grandIndex);
    child.right = grand.left;
    n.left = grand.right;
    grand.left = childIndex;
    grand.right = top;
    // The grandchild's subtrees are split between the two nodes. If its balance was -1, its
    // shorter left part goes to child, which becomes +1, and n gets 0; if it was +1, n gets the
    // shorter part and becomes -1.
    child.balance = grand.balance == -1 ? 1 : 0;
    n.balance = grand.balance == 1 ? -1 : 0;
    grand.balance = 0;
    slot = grandIndex;
}

// Mirror image of RebalanceLeft, with sides and signs exchanged.
void StringDictionary::RebalanceRight(int32_t& slot) {
    const int32_t top = slot;
    StringDictionaryNode& n = At(top);
    const int32_t childIndex = n.right;
    StringDictionaryNode& child = At(childIndex);
    if (child.balance == -1) {  // right-right: one left rotation
        n.right = child.left;
        child.left = top;
        n.balance = 0;
        child.balance = 0;
        slot = childIndex;
        return;
    }
    // right-left: the grandchild rises to the top
    const int32_t grandIndex = child.left;
    StringDictionaryNode& grand = At(grandIndex);
    child.left = grand.right;
    n.right = grand.left;
    grand.right = childIndex;
    grand.left = top;
    child.balance = grand.balance == 1 ? -1 : 0;
    n.balance = grand.balance == -1 ? 1 : 0;
    grand.balance = 0;
    slot = grandIndex;
}

// Null with length 0 stands for both the empty key and a missing node; LocateKey tells them apart
// by its result.
const uint8_t* StringDictionary::GetKey(int32_t node, uint32_t& length) const {
    if (node < 0 || uint32_t(node) >= nodes_.Size()) {
        length = 0;
        return nullptr;
    }
    length = Node(node).keyLength;
    return Node(node).key;
}

bool StringDictionary::LocateKey(int32_t node, uint32_t& block, uint32_t& offset) const {
    if (node < 0 || uint32_t(node) >= nodes_.Size()) return true;
    const uint8_t* key = Node(node).key;
    if (!key) {
        block = 0;
        offset = 0;
        return false;
    }
    return arena_.Locate(key, block, offset);
}

// ------------------------------------------------------------------- StringMap

StringMap::StringMap(uint32_t arenaBlockSize) : StringDictionary(arenaBlockSize) {}

StringMap::~StringMap() = default;

// Node numbers start again at 0, so values left behind would attach themselves to new keys.
void StringMap::Clear() {
    StringDictionary::Clear();
    values_.Clear();
}

int32_t StringMap::ValueOf(int32_t node) const {
    if (node < 0 || uint32_t(node) >= values_.Size()) return -1;
    return *values_.Get(uint32_t(node));
}

// Example: with 2 values stored, node 5 needs 6 slots, and slots 2 to 5 are set to -1 before the
// caller writes its own.
bool StringMap::GrowValues(int32_t node) {
    const uint32_t need = uint32_t(node) + 1;
    if (need <= values_.Size()) return true;
    if (!values_.Reserve(need)) return false;
    for (uint32_t i = values_.Size(); i < need; ++i) *values_.At(i) = -1;
    return true;
}

bool StringMap::AddValue(const uint8_t* bytes, uint32_t n, int32_t value) {
    bool added = false;
    const int32_t node = Insert(bytes, n, added);
    if (node < 0) return true;
    if (uint32_t(node) < values_.Size()) return *values_.Get(uint32_t(node)) != value;
    if (!GrowValues(node)) return true;
    *values_.Get(uint32_t(node)) = value;
    return false;
}

// added is ignored, since a new key and a known one are both simply overwritten.
bool StringMap::SetValue(const uint8_t* bytes, uint32_t n, int32_t value) {
    bool added = false;
    const int32_t node = Insert(bytes, n, added);
    if (node < 0 || !GrowValues(node)) return true;
    *values_.Get(uint32_t(node)) = value;
    return false;
}

// ---------------------------------------------------- StringDictionaryIterator

void StringDictionaryIterator::Start(const StringDictionary& dictionary) {
    dictionary_ = &dictionary;
    nodes_.SetSize(0);
    states_.SetSize(0);
    empty_ = dictionary.Root() == -1;
    if (!empty_ && !Push(dictionary.Root())) empty_ = true;
}

// Both stacks must stay equally high, so a node whose state cannot be pushed is taken off again.
bool StringDictionaryIterator::Push(int32_t node) {
    if (nodes_.PushBack(node) < 0) return false;
    if (states_.PushBack(0) < 0) {
        nodes_.SetSize(nodes_.Size() - 1);
        return false;
    }
    return true;
}

// For root b with children a and c, the first call marks b, pushes a and returns a; the second
// replaces b by c and returns b; the third returns c.
int32_t StringDictionaryIterator::Next() {
    if (empty_ || !dictionary_) return -1;
    while (nodes_.Size() > 0) {
        const uint32_t top = nodes_.Size() - 1;
        const int32_t node = *nodes_.Get(top);
        const StringDictionaryNode& at = dictionary_->Node(node);
        if (*states_.Get(top) == 0) {
            *states_.Get(top) = 1;
            if (at.left != -1 && !Push(at.left)) break;
            continue;
        }
        // Left subtree done: hand out the node and put its right subtree in
        // its place on the stack.
        nodes_.SetSize(top);
        states_.SetSize(top);
        // The node in hand is still returned when the push fails; empty_ makes the following call
        // answer -1.
        if (at.right != -1 && !Push(at.right)) empty_ = true;
        return node;
    }
    empty_ = true;
    return -1;
}

}  // namespace core
