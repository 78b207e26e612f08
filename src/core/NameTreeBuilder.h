#pragma once
// Compile-time construction of a NameTree from a list of keys, so that every
// vocabulary is written down as a readable key list and the rows are never
// edited by hand:
//
//   constexpr std::array<NameKey, 2> kKeys = {{{"LEFT", 1}, {"RIGHT", 2}}};
//   constexpr auto kRows = BuildNameTree<CountNameTreeRows(kKeys)>(kKeys);
//
// Invalid keys (empty, a zero character, a zero value, a duplicate) or a
// wrong row count stop the compilation.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/NameTree.h"

namespace core {

struct NameKey {
    std::string_view name;  // 8-bit characters
    uint16_t value;         // non-zero
};

namespace name_tree_detail {

// Deliberately not constexpr: reaching it during constant evaluation makes
// the build fail at the faulty key list.
inline void KeysAreInvalid() {}

template <std::size_t N>
constexpr std::array<NameKey, N> Sorted(std::array<NameKey, N> keys) {
    std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) { return a.name < b.name; });
    return keys;
}

template <std::size_t Rows, std::size_t N>
class Builder {
public:
    explicit constexpr Builder(const std::array<NameKey, N>& keys) : keys_(Sorted(keys)) {}

    constexpr std::array<NameTreeRow, Rows> Build() {
        for (std::size_t k = 0; k < N; ++k) {
            if (keys_[k].name.empty() || keys_[k].value == 0) KeysAreInvalid();
            if (keys_[k].name.find('\0') != std::string_view::npos) KeysAreInvalid();
            if (k > 0 && keys_[k].name == keys_[k - 1].name) KeysAreInvalid();
        }
        if (N > 0) Siblings(0, N, 0, true);
        if (used_ != Rows) KeysAreInvalid();
        return rows_;
    }

private:
    static constexpr std::size_t kNone = ~std::size_t{0};

    constexpr unsigned char At(std::size_t key, std::size_t depth) const {
        return static_cast<unsigned char>(keys_[key].name[depth]);
    }

    constexpr uint16_t Distance(std::size_t from, std::size_t to) const {
        if (to == kNone) return 0;
        return static_cast<uint16_t>(from < to ? to - from : from - to);
    }

    // Lays out the sibling characters at `depth` of keys [first, last), which
    // share their first `depth` characters and are all longer than that, and
    // returns the row of the sibling reached first. Higher siblings are
    // placed before a row, lower siblings and the equal child after it, as
    // the link directions demand. The tree's root must be row 0, so at the
    // top the highest character is the root; elsewhere the middle one is.
    constexpr std::size_t Siblings(std::size_t first, std::size_t last, std::size_t depth, bool isRoot) {
        std::size_t groups = 0;
        for (std::size_t k = first; k < last; ++k) {
            if (k == first || At(k, depth) != At(k - 1, depth)) ++groups;
        }
        const std::size_t pick = isRoot ? groups - 1 : groups / 2;
        std::size_t groupFirst = first;
        for (std::size_t g = 0; g < pick; ++g) {
            const unsigned char c = At(groupFirst, depth);
            while (At(groupFirst, depth) == c) ++groupFirst;
        }
        std::size_t groupLast = groupFirst;
        while (groupLast < last && At(groupLast, depth) == At(groupFirst, depth)) ++groupLast;

        const std::size_t higher = groupLast < last ? Siblings(groupLast, last, depth, false) : kNone;
        const std::size_t self = used_++;
        if (self >= Rows || Rows > 0xFFFF) {
            KeysAreInvalid();
            return self;
        }
        const std::size_t lower = groupFirst > first ? Siblings(first, groupFirst, depth, false) : kNone;
        // Sorted order puts the key that ends at this character first.
        std::size_t rest = groupFirst;
        uint16_t value = 0;
        if (keys_[groupFirst].name.size() == depth + 1) value = keys_[rest++].value;
        const std::size_t equal = rest < groupLast ? Siblings(rest, groupLast, depth + 1, false) : kNone;

        rows_[self] = NameTreeRow{At(groupFirst, depth), Distance(self, lower), Distance(self, equal),
                                  Distance(self, higher), value};
        return self;
    }

    std::array<NameKey, N> keys_;
    std::array<NameTreeRow, Rows> rows_{};
    std::size_t used_ = 0;
};

}  // namespace name_tree_detail

// The rows a tree of `keys` needs: one per distinct non-empty prefix.
template <std::size_t N>
constexpr std::size_t CountNameTreeRows(const std::array<NameKey, N>& keys) {
    const std::array<NameKey, N> sorted = name_tree_detail::Sorted(keys);
    std::size_t rows = 0;
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t common = 0;
        if (k > 0) {
            const std::string_view a = sorted[k - 1].name, b = sorted[k].name;
            while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
        }
        rows += sorted[k].name.size() - common;
    }
    return rows;
}

template <std::size_t Rows, std::size_t N>
consteval std::array<NameTreeRow, Rows> BuildNameTree(const std::array<NameKey, N>& keys) {
    return name_tree_detail::Builder<Rows, N>(keys).Build();
}

}  // namespace core
