#pragma once
// Reads every key back out of a NameTree while checking its links, so a
// layout fault shows up as a wrong key set rather than a missed lookup.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/NameTree.h"

namespace core_test {

// Walks the subtree at `row`, whose characters all lie strictly between
// `above` and `below`, and adds the keys it ends to `keys`.
inline void CollectKeys(core::NameTree tree, std::size_t row, const std::string& prefix, int above, int below,
                        std::map<std::string, int>& keys) {
    ASSERT_LT(row, tree.size());
    const core::NameTreeRow& r = tree[row];
    ASSERT_GT(static_cast<int>(r.character), above);
    ASSERT_LT(static_cast<int>(r.character), below);
    const std::string key = prefix + static_cast<char>(r.character);
    if (r.value != 0) {
        EXPECT_TRUE(keys.emplace(key, r.value).second) << key;
    }
    if (r.lower != 0) CollectKeys(tree, row + r.lower, prefix, above, r.character, keys);
    if (r.higher != 0) {
        ASSERT_LE(r.higher, row) << "higher link before the first row";
        CollectKeys(tree, row - r.higher, prefix, r.character, below, keys);
    }
    if (r.equal != 0) {
        CollectKeys(tree, row + r.equal, key, -1, 0x100, keys);
    } else {
        EXPECT_NE(r.value, 0) << "a leaf that ends no key: " << key;
    }
}

inline std::map<std::string, int> KeysOf(core::NameTree tree) {
    std::map<std::string, int> keys;
    if (!tree.empty()) CollectKeys(tree, 0, "", -1, 0x100, keys);
    return keys;
}

}  // namespace core_test
