#pragma once
// StringDictionary: the system's ordered set of byte strings, an AVL tree
// whose nodes live in a paged Storage and whose key bytes are copied into a
// StringArena of large blocks, so thousands of keys cost few allocations.
// Nodes are numbered 0, 1, 2 ... in insertion order and keep their numbers
// for the dictionary's life; there is no removal of single keys.
// StringMap adds one 32-bit value per key; StringDictionaryIterator walks a
// dictionary in key order.
//
// Nothing here reports: running out of memory answers -1 or true, and
// callers report their own codes. A key longer than 65,535 bytes, or longer
// than the arena block, is refused (-1) rather than cut or overrun.

#include <cstdint>

#include "core/Storage.h"

namespace core {

// Copies of key bytes, packed into large blocks. A copy stays at its address
// until Clear; the room left at the end of a block that cannot take the next
// copy is abandoned.
class StringArena {
public:
    explicit StringArena(uint32_t blockSize);
    ~StringArena();
    StringArena(const StringArena&) = delete;
    StringArena& operator=(const StringArena&) = delete;

    // The address of a copy of n bytes, or null when no block can be
    // allocated or n exceeds the block size.
    const uint8_t* Store(uint32_t n, const uint8_t* bytes);
    // The block number and offset of an address inside a block; true when
    // no block holds it. The blocks are searched from the last.
    bool Locate(const uint8_t* address, uint32_t& block, uint32_t& offset) const;
    // Frees every block.
    void Clear();

    uint32_t BlockSize() const { return blockSize_; }
    uint32_t UsedInLastBlock() const { return used_; }
    uint32_t BlockCount() const { return blocks_.Size(); }

private:
    Storage<uint8_t*> blocks_{4};
    uint32_t used_ = 0;
    uint32_t blockSize_;
};

// The default order of a StringDictionary: unsigned bytes, a proper prefix first.
int8_t CompareBytes(const uint8_t* key, uint32_t keyLength, const uint8_t* nodeKey, uint32_t nodeKeyLength,
                    uintptr_t userWord);

struct StringDictionaryNode {
    uint16_t keyLength = 0;
    int8_t balance = 0;  // +1: the left subtree is one level higher; -1: the right one
    const uint8_t* key = nullptr;  // in the arena; null for the empty key
    int32_t left = -1;
    int32_t right = -1;
};

class StringDictionary {
public:
    static constexpr uint32_t kDefaultArenaBlockSize = 0x20000;
    static constexpr uint32_t kMaxKeyLength = 0xFFFF;

    // Orders a key being looked up against a node's key: -1, 0 or +1 from
    // the looked-up key's point of view.
    using Comparator = int8_t (*)(const uint8_t* key, uint32_t keyLength, const uint8_t* nodeKey,
                                  uint32_t nodeKeyLength, uintptr_t userWord);

    explicit StringDictionary(uint32_t arenaBlockSize = kDefaultArenaBlockSize);
    virtual ~StringDictionary();
    StringDictionary(const StringDictionary&) = delete;
    StringDictionary& operator=(const StringDictionary&) = delete;

    // Empties the tree and frees every node and arena block.
    virtual void Clear();
    // 1 when node i's key is at least as long as node j's, else 0.
    virtual int32_t CompareNodes(int32_t i, int32_t j) const;

    // Null restores the default order. Set before the first insertion.
    void SetComparator(Comparator comparator, uintptr_t userWord);

    // The node holding the key, or -1; searching from the root or from start.
    int32_t Find(const uint8_t* bytes, uint32_t n) const { return Find(bytes, n, root_); }
    int32_t Find(const uint8_t* bytes, uint32_t n, int32_t start) const;

    // Adds the key unless it is there; the node, with added telling which.
    // -1, the tree unchanged, when memory runs out or the key is too long.
    int32_t Insert(const uint8_t* bytes, uint32_t n, bool& added);
    // Adds the key even when it is there; an equal key goes to the right, so
    // equal keys keep their insertion order.
    int32_t InsertDuplicate(const uint8_t* bytes, uint32_t n);

    // A node's key bytes (null for the empty key) and length; null and 0 for
    // a node that does not exist. Valid until Clear.
    const uint8_t* GetKey(int32_t node, uint32_t& length) const;
    // The arena block and offset of a node's key; (0, 0) and false for the
    // empty key; true when no block holds the key (no such node).
    bool LocateKey(int32_t node, uint32_t& block, uint32_t& offset) const;

    int32_t Root() const { return root_; }
    uint32_t NodeCount() const { return nodes_.Size(); }
    // Node i, which must exist (i below NodeCount).
    const StringDictionaryNode& Node(int32_t i) const { return *nodes_.Get(uint32_t(i)); }
    const StringArena& Arena() const { return arena_; }

private:
    int32_t InsertInto(int32_t& slot, const uint8_t* bytes, uint32_t n, bool& added, bool& grown,
                       bool duplicates);
    int32_t NewNode(const uint8_t* bytes, uint32_t n);
    // Restores the balance of the node in slot after its left (right)
    // subtree grew to two levels above the other.
    void RebalanceLeft(int32_t& slot);
    void RebalanceRight(int32_t& slot);
    StringDictionaryNode& At(int32_t i) { return *nodes_.Get(uint32_t(i)); }

    StringArena arena_;
    int32_t root_ = -1;
    Comparator comparator_ = CompareBytes;
    uintptr_t userWord_ = 0;
    Storage<StringDictionaryNode> nodes_{8};
};

// A dictionary with one 32-bit value per key, indexed by node number.
class StringMap : public StringDictionary {
public:
    explicit StringMap(uint32_t arenaBlockSize = kDefaultArenaBlockSize);
    ~StringMap() override;

    // Also empties the values.
    void Clear() override;

    // Gives a new key its value. For a key that has one already: false when
    // it is the same, true (a conflict) when it differs; the stored value
    // stays. True on failure.
    bool AddValue(const uint8_t* bytes, uint32_t n, int32_t value);
    // Stores the value, replacing an earlier one; true on failure.
    bool SetValue(const uint8_t* bytes, uint32_t n, int32_t value);
    // The key's value; -1 when the key is absent or has no value.
    int32_t GetValue(const uint8_t* bytes, uint32_t n) const { return ValueOf(Find(bytes, n)); }
    // The value of a node; -1 when it has none.
    int32_t ValueOf(int32_t node) const;

private:
    // Makes room for the node's value; slots passed over read as -1.
    bool GrowValues(int32_t node);

    Storage<int32_t> values_{8};
};

// An in-order walk with explicit stacks. The iterator must not outlive
// changes to its dictionary.
class StringDictionaryIterator {
public:
    void Start(const StringDictionary& dictionary);
    // The next node in ascending key order; -1 at the end (also when memory
    // for the walk runs out).
    int32_t Next();

private:
    bool Push(int32_t node);

    Storage<int32_t> nodes_;
    Storage<uint8_t> states_;  // 0: left subtree not yet walked; 1: walked
    const StringDictionary* dictionary_ = nullptr;
    bool empty_ = true;
};

}  // namespace core
