/*
 * Exercises a string dictionary kept as an AVL tree, its in-order iterator, and a map that ties an
 * integer to each node number. The helpers turn string views into the pointer-and-length calls of
 * the classes, and the tests mostly compare node numbers, since a key keeps its number while
 * rotations move it in the tree. A result of -1 stands for "no node" or "no value", and several
 * calls returning bool answer true for failure. Small arena blocks and scoped allocation failures
 * bring the storage limits within reach of a few insertions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/Allocation.h"
#include "core/StringDictionary.h"

namespace {

using core::StringDictionary;
using core::StringDictionaryIterator;
using core::StringMap;

// A numbered key. (Appending keeps g++ 12's -Wrestrict false alarm on
// "literal" + std::string away from optimised builds.)
std::string Numbered(const char* prefix, uint32_t n) {
    std::string key(prefix);
    key.append(std::to_string(n));
    return key;
}

// The view's length has to be passed on separately, because nothing here promises a terminating
// zero. The pointer is good only while the viewed text lives.
const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Answers the node number, or -1 when the key is refused. The flag is copied out only when a
// caller passes addedOut, so tests that care about the number alone can leave it off.
int32_t Insert(StringDictionary& d, std::string_view key, bool* addedOut = nullptr) {
    bool added = false;
    const int32_t node = d.Insert(Bytes(key), uint32_t(key.size()), added);
    if (addedOut) *addedOut = added;
    return node;
}

int32_t Find(const StringDictionary& d, std::string_view key) { return d.Find(Bytes(key), uint32_t(key.size())); }

// GetKey answers null for an empty key, and building a std::string from a null pointer must be
// avoided, hence the test. An empty result can therefore mean an empty key as well as no key.
std::string Key(const StringDictionary& d, int32_t node) {
    uint32_t length = 0;
    const uint8_t* key = d.GetKey(node, length);
    return key ? std::string(reinterpret_cast<const char*>(key), length) : std::string();
}

std::vector<int32_t> Walk(const StringDictionary& d) {
    StringDictionaryIterator it;
    it.Start(d);
    std::vector<int32_t> order;
    for (int32_t node = it.Next(); node != -1; node = it.Next()) order.push_back(node);
    // One more call after the end: a finished iterator has to keep answering -1 rather than start
    // over or run off the tree.
    EXPECT_EQ(it.Next(), -1);
    return order;
}

// Checks the AVL shape below node: each balance equals the left height minus
// the right height and stays within one. Answers the height.
int Height(const StringDictionary& d, int32_t node, int& visited) {
    // An empty subtree has height 0, so a leaf has height 1 and balance 0. A node with only a left
    // leaf has balance 1 - 0 = 1, the largest allowed.
    if (node == -1) return 0;
    ++visited;
    const auto& n = d.Node(node);
    const int left = Height(d, n.left, visited), right = Height(d, n.right, visited);
    EXPECT_EQ(n.balance, left - right) << "node " << node;
    EXPECT_LE(std::abs(left - right), 1) << "node " << node;
    return 1 + std::max(left, right);
}

// Takes the keys by value because it sorts them, while callers still use their own list in
// insertion order afterwards. The list must hold a duplicate key as often as it was inserted.
void ExpectBalancedAndOrdered(const StringDictionary& d, std::vector<std::string> keys) {
    int visited = 0;
    const int height = Height(d, d.Root(), visited);
    // Nodes reached from the root must match the count, which catches a rotation that drops a
    // subtree.
    EXPECT_EQ(uint32_t(visited), d.NodeCount());
    // The AVL height bound, slightly rounded up. For 2000 nodes it is 1.45 * log2(2002), about
    // 15.9, so a height of 15 passes and 16 fails.
    EXPECT_LE(height, 1.45 * std::log2(double(d.NodeCount()) + 2));
    // std::string compares bytes as unsigned and puts a prefix first, the same order the
    // dictionary uses by default. With a custom comparator this check would not apply.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> walked;
    for (int32_t node : Walk(d)) walked.push_back(Key(d, node));
    EXPECT_EQ(walked, keys);
}

TEST(StringDictionary, NodesAreNumberedInInsertionOrder) {
    StringDictionary d;
    EXPECT_EQ(d.Root(), -1);
    EXPECT_EQ(Insert(d, "b"), 0);
    EXPECT_EQ(Insert(d, "a"), 1);
    EXPECT_EQ(Insert(d, "c"), 2);
    EXPECT_EQ(d.Root(), 0);
    EXPECT_EQ(Find(d, "a"), 1);
    EXPECT_EQ(Find(d, "c"), 2);
    EXPECT_EQ(Find(d, "d"), -1);
    EXPECT_EQ(Find(d, "bb"), -1);
    EXPECT_EQ(Key(d, 2), "c");
}

TEST(StringDictionary, RotationsKeepTheNodeNumbers) {
    struct Case {
        std::vector<std::string> keys;
        int32_t root;  // the node of "b" after the rotation
    };
    const Case cases[] = {
        {{"a", "b", "c"}, 1},  // right-right: single rotation
        {{"c", "b", "a"}, 1},  // left-left
        {{"c", "a", "b"}, 2},  // left-right: the grandchild rises
        {{"a", "c", "b"}, 2},  // right-left
    };
    for (const Case& c : cases) {
        StringDictionary d;
        // The node number is the index of the insertion. For c, a, b the key "b" is node 2 and
        // ends up as root, still numbered 2.
        for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(Insert(d, c.keys[i]), int32_t(i));
        EXPECT_EQ(d.Root(), c.root) << c.keys[0] << c.keys[1] << c.keys[2];
        EXPECT_EQ(Key(d, d.Root()), "b");
        for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(Find(d, c.keys[i]), int32_t(i));
        ExpectBalancedAndOrdered(d, c.keys);
    }
}

TEST(StringDictionary, StaysBalancedUnderManyInsertions) {
    // Ascending, descending and scattered orders exercise all four rotations
    // and the node pages beyond the first 256.
    for (int pattern = 0; pattern < 3; ++pattern) {
        StringDictionary d;
        std::vector<std::string> keys;
        for (uint32_t i = 0; i < 2000; ++i) {
            // The three orders count up from 0, down from 2000 to 1, and scatter. 2003 is prime
            // and does not divide 7919, so the products give distinct remainders for every i below
            // 2003: 0, 1910, 1817 and so on. A repeated key would answer an old node and break the
            // number check below.
            const uint32_t k = pattern == 0 ? i : pattern == 1 ? 2000 - i : (i * 7919u) % 2003u;
            keys.push_back(Numbered("key", k));
            ASSERT_EQ(Insert(d, keys.back()), int32_t(i));
        }
        ExpectBalancedAndOrdered(d, keys);
        for (uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(Find(d, keys[i]), int32_t(i));
    }
}

TEST(StringDictionary, DuplicatesOnlyWhenAsked) {
    StringDictionary d;
    bool added = false;
    EXPECT_EQ(Insert(d, "x", &added), 0);
    EXPECT_TRUE(added);
    EXPECT_EQ(Insert(d, "x", &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(d.NodeCount(), 1u);

    EXPECT_EQ(d.InsertDuplicate(Bytes("x"), 1), 1);
    EXPECT_EQ(d.Node(0).right, 1);  // an equal key goes to the right
    // The third "x" makes a chain 0, 1, 2 to the right, which rotates so that node 1 is the root
    // with 0 on its left and 2 on its right. Equal keys can thus sit on either side, yet the walk
    // keeps their order.
    EXPECT_EQ(d.InsertDuplicate(Bytes("x"), 1), 2);
    EXPECT_EQ(d.InsertDuplicate(Bytes("a"), 1), 3);
    EXPECT_EQ(Walk(d), (std::vector<int32_t>{3, 0, 1, 2}));  // equal keys in insertion order
    ExpectBalancedAndOrdered(d, {"x", "x", "x", "a"});
}

TEST(StringDictionary, EmptyKeyIsAKeyThatSortsFirst) {
    StringDictionary d;
    Insert(d, "a");
    Insert(d, "");
    Insert(d, "\x01");
    EXPECT_EQ(Find(d, ""), 1);
    EXPECT_EQ(Walk(d), (std::vector<int32_t>{1, 2, 0}));
    // Preset to 7 so that the zeros checked below must have been written by the calls. LocateKey
    // answers false for success here, and gives an empty key block 0, offset 0.
    uint32_t length = 7, block = 7, offset = 7;
    EXPECT_EQ(d.GetKey(1, length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(d.LocateKey(1, block, offset));
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(offset, 0u);
}

TEST(StringDictionary, BytesCompareUnsignedWithAPrefixFirst) {
    StringDictionary d;
    // 0x80 is above 'b' (0x62) only when bytes are unsigned, so "a\x80" must come after "ab". Read
    // as signed chars it would sort before "a\x01".
    for (std::string_view key : {"ab", "a", "b", "\xFF", "\x7F", "a\x80", "a\x01"}) Insert(d, key);
    std::vector<std::string> walked;
    for (int32_t node : Walk(d)) walked.push_back(Key(d, node));
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "a\x01", "ab", "a\x80", "b", "\x7F", "\xFF"}));
}

TEST(StringDictionary, KeysArePackedIntoArenaBlocks) {
    StringDictionary d(8);
    Insert(d, "abc");    // block 0, offset 0
    Insert(d, "defgh");  // fills block 0 to 8
    Insert(d, "ij");     // no room left: block 1
    Insert(d, "klmnopqr");  // exactly a block: block 2, room of block 1 abandoned
    const uint32_t expected[][2] = {{0, 0}, {0, 3}, {1, 0}, {2, 0}};
    for (int32_t node = 0; node < 4; ++node) {
        // No key lies at 99, so a position left unwritten would show up.
        uint32_t block = 99, offset = 99;
        EXPECT_FALSE(d.LocateKey(node, block, offset)) << node;
        EXPECT_EQ(block, expected[node][0]) << node;
        EXPECT_EQ(offset, expected[node][1]) << node;
    }
    EXPECT_EQ(d.Arena().BlockCount(), 3u);
    EXPECT_EQ(d.Arena().UsedInLastBlock(), 8u);
    EXPECT_EQ(Key(d, 1), "defgh");

    uint32_t block, offset;
    const uint8_t elsewhere[4] = {};
    EXPECT_TRUE(d.Arena().Locate(elsewhere, block, offset));
    // The nodes are 0 to 3, so 4 is the first number out of range, and true reports the failure.
    EXPECT_TRUE(d.LocateKey(4, block, offset));  // no such node
}

TEST(StringDictionary, KeysTooLongAreRefused) {
    StringDictionary small(8);
    Insert(small, "a");
    bool added = true;
    EXPECT_EQ(Insert(small, "123456789", &added), -1);  // longer than a block
    EXPECT_FALSE(added);
    EXPECT_EQ(small.NodeCount(), 1u);
    EXPECT_EQ(small.Arena().BlockCount(), 1u);

    // Blocks of 0x20000 bytes could hold both keys, so here only the 16-bit length sets the limit:
    // 0xFFFF is accepted and 0x10000 refused.
    StringDictionary large(0x20000);
    const std::string longest(0xFFFF, 'k'), tooLong(0x10000, 'k');
    EXPECT_EQ(Insert(large, tooLong), -1);  // would not fit the 16-bit length
    EXPECT_EQ(large.NodeCount(), 0u);
    EXPECT_EQ(Insert(large, longest), 0);
    EXPECT_EQ(Key(large, 0), longest);
    // The stored key is a prefix of this one, and 0x10000 cut to 16 bits would be 0, so the lookup
    // has to compare the full length.
    EXPECT_EQ(Find(large, tooLong), -1);
}

TEST(StringDictionary, OutOfMemoryLeavesTheTreeUnchanged) {
    StringDictionary d(4);
    // Each key has four digits, "1000" to "1255", and fills a 4-byte block exactly. The next
    // insertion therefore needs a new node page and a new arena block, which lets the two failures
    // be provoked separately.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Insert(d, std::to_string(1000 + i)), i);  // one node page, full
    const int32_t root = d.Root();
    {
        core::ScopedAllocationFailure noMemory;
        EXPECT_EQ(Insert(d, "new"), -1);  // needs a node page
    }
    {
        core::ScopedAllocationFailure onePage(1);
        EXPECT_EQ(Insert(d, "new"), -1);  // gets its node page, not its arena block
    }
    EXPECT_EQ(d.NodeCount(), 256u);
    EXPECT_EQ(d.Root(), root);
    EXPECT_EQ(Find(d, "new"), -1);
    // The failed attempts used up no number: the key gets 256, the next one after 0 to 255.
    EXPECT_EQ(Insert(d, "new"), 256);
    EXPECT_EQ(Find(d, "new"), 256);
}

// Compares the sought key with a node's key, ignoring case, and puts a prefix first. The user word
// carries the address of an int that counts the calls, so that int must outlive the comparisons.
// The bytes are unsigned, which keeps them in the range std::tolower accepts.
int8_t CaseBlind(const uint8_t* key, uint32_t keyLength, const uint8_t* nodeKey, uint32_t nodeKeyLength,
                 uintptr_t userWord) {
    ++*reinterpret_cast<int*>(userWord);
    for (uint32_t i = 0; i < keyLength && i < nodeKeyLength; ++i) {
        const int a = std::tolower(key[i]), b = std::tolower(nodeKey[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return keyLength == nodeKeyLength ? 0 : keyLength < nodeKeyLength ? -1 : 1;
}

TEST(StringDictionary, ComparatorDecidesTheOrder) {
    int calls = 0;
    StringDictionary d;
    // Set before the first insertion, so all keys are placed under one order.
    d.SetComparator(CaseBlind, reinterpret_cast<uintptr_t>(&calls));
    Insert(d, "Beta");
    Insert(d, "alpha");
    bool added = true;
    EXPECT_EQ(Insert(d, "BETA", &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(Find(d, "ALPHA"), 1);
    EXPECT_GT(calls, 0);
}

TEST(StringDictionary, ClearReleasesEverything) {
    StringDictionary d;
    Insert(d, "a");
    Insert(d, "b");
    d.Clear();
    EXPECT_EQ(d.Root(), -1);
    EXPECT_EQ(d.NodeCount(), 0u);
    EXPECT_EQ(d.Arena().BlockCount(), 0u);
    EXPECT_EQ(Find(d, "a"), -1);
    // Numbering starts again at 0; "b" was node 1 before the clearing.
    EXPECT_EQ(Insert(d, "b"), 0);
}

TEST(StringDictionary, CompareNodesByKeyLength) {
    StringDictionary d;
    Insert(d, "aa");
    Insert(d, "b");
    Insert(d, "cc");
    // The answer is 1 when the first key is at least as long as the second, and 0 when it is
    // shorter. Lengths 2 and 1 give 1, 1 and 2 give 0, and the equal lengths of "aa" and "cc" give
    // 1.
    EXPECT_EQ(d.CompareNodes(0, 1), 1);
    EXPECT_EQ(d.CompareNodes(1, 0), 0);
    EXPECT_EQ(d.CompareNodes(0, 2), 1);
}

TEST(StringDictionaryIterator, WalksInKeyOrder) {
    StringDictionary d;
    EXPECT_TRUE(Walk(d).empty());
    StringDictionaryIterator unstarted;
    EXPECT_EQ(unstarted.Next(), -1);

    Insert(d, "ab");
    Insert(d, "a");
    Insert(d, "b");
    EXPECT_EQ(Walk(d), (std::vector<int32_t>{1, 0, 2}));

    // Restarting after the dictionary grew walks it again from the start.
    StringDictionaryIterator it;
    it.Start(d);
    EXPECT_EQ(it.Next(), 1);
    // "0" sorts before "a", so the new node 3 becomes the first of the restarted walk.
    Insert(d, "0");
    it.Start(d);
    EXPECT_EQ(it.Next(), 3);
}

// Stores first and then reads back, so the result is the value the map holds, which after a
// conflict is the earlier one and not the argument.
int32_t AddValue(StringMap& m, std::string_view key, int32_t value, bool* failed) {
    *failed = m.AddValue(Bytes(key), uint32_t(key.size()), value);
    return m.GetValue(Bytes(key), uint32_t(key.size()));
}

TEST(StringMap, AddValueReportsConflictsAndKeepsTheFirst) {
    StringMap m;
    bool failed = true;
    EXPECT_EQ(AddValue(m, "anchor", 0, &failed), 0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(AddValue(m, "anchor", 0, &failed), 0);
    EXPECT_FALSE(failed);  // the same value again is no conflict
    EXPECT_EQ(AddValue(m, "anchor", 2, &failed), 0);
    EXPECT_TRUE(failed);  // a different value is, and the first stays
    EXPECT_EQ(AddValue(m, "url", 4, &failed), 4);
    EXPECT_FALSE(failed);
}

TEST(StringMap, SetValueReplacesAndGetValueAnswersMinusOneWhenAbsent) {
    StringMap m;
    EXPECT_FALSE(m.SetValue(Bytes("id"), 2, 17));
    EXPECT_FALSE(m.SetValue(Bytes("id"), 2, 23));
    EXPECT_EQ(m.GetValue(Bytes("id"), 2), 23);
    EXPECT_EQ(m.GetValue(Bytes("ix"), 2), -1);

    // A key inserted without a value has none, even once later keys do.
    bool added = false;
    const int32_t bare = m.Insert(Bytes("bare"), 4, added);
    EXPECT_EQ(m.ValueOf(bare), -1);
    EXPECT_FALSE(m.SetValue(Bytes("later"), 5, 5));
    EXPECT_EQ(m.ValueOf(bare), -1);
    EXPECT_EQ(m.GetValue(Bytes("later"), 5), 5);
}

TEST(StringMap, ValuesFollowNodeNumbersAcrossPages) {
    StringMap m;
    // 600 nodes spread over three pages of 256. Values are three times the node number, so a
    // lookup that answered the number itself would fail from the second key on.
    for (int32_t i = 0; i < 600; ++i) {
        const std::string key = Numbered("k", uint32_t(i));
        ASSERT_FALSE(m.AddValue(Bytes(key), uint32_t(key.size()), i * 3));
    }
    for (int32_t i = 0; i < 600; ++i) {
        const std::string key = Numbered("k", uint32_t(i));
        ASSERT_EQ(m.GetValue(Bytes(key), uint32_t(key.size())), i * 3);
    }
}

TEST(StringMap, ClearEmptiesTheValuesToo) {
    StringMap m;
    m.SetValue(Bytes("a"), 1, 1);
    StringDictionary& base = m;
    base.Clear();  // through the dictionary: the map's own Clear runs
    EXPECT_EQ(m.NodeCount(), 0u);
    EXPECT_EQ(m.ValueOf(0), -1);
    bool failed = true;
    // "b" reuses node number 0, where "a" had the value 1. Had that value survived, this would be
    // a conflict answering 1.
    EXPECT_EQ(AddValue(m, "b", 9, &failed), 9);
    EXPECT_FALSE(failed);
}

TEST(StringMap, FailureAnswersTrue) {
    StringMap m;
    core::ScopedAllocationFailure noMemory;
    EXPECT_TRUE(m.AddValue(Bytes("a"), 1, 1));
    EXPECT_TRUE(m.SetValue(Bytes("a"), 1, 1));
    EXPECT_EQ(m.NodeCount(), 0u);
}

}  // namespace
