#pragma once
// Static ternary search trees that map a fixed vocabulary (entity names,
// attribute keywords, tag names, script names) to small numbers without
// hashing or allocation. Trees are built at compile time from a key list
// (core/NameTreeBuilder.h) and searched by the routines below.

#include <cstdint>
#include <span>
#include <string_view>

namespace core {

// One row of a tree: five 16-bit words. The lower and equal links are
// forward distances in rows, the higher link is a backward distance; 0 means
// no link. A row whose value is non-zero ends a key, and the value is the
// key's number. The root is the first row.
struct NameTreeRow {
    uint16_t character;  // an 8-bit character of a key
    uint16_t lower;
    uint16_t equal;
    uint16_t higher;
    uint16_t value;
};

// A whole tree; its data() is the root.
using NameTree = std::span<const NameTreeRow>;

// Whole-key lookup, exact case: true with `value` set when `text` spells a
// key. Otherwise false; `value` becomes 0 when every character matched but
// the last one ends no key, and is untouched when the text leaves the tree.
// A UTF-16 unit above 0xFF matches no key character.
bool LookupName(NameTree tree, std::u16string_view text, int& value);

// The same with a-z of the text folded to A-Z; the tree holds upper-case keys.
bool LookupNameNoCase(NameTree tree, std::u16string_view text, int& value);

// Incremental lookup, for text that arrives in pieces. `cursor` starts at the
// root (tree.data()) and is advanced by each call:
// - true, `value` 0: the text left the tree, so no key continues with these
//   characters; the cursor becomes null and later calls answer the same.
// - false: all characters matched; `value` is the value of the last
//   character's row (0 when no key ends there) and the cursor moves to that
//   row's equal child (null when there is none, so nothing can follow).
// An empty text answers false and changes nothing.
bool ContinueNameLookup(std::u16string_view text, const NameTreeRow*& cursor, int& value);
bool ContinueNameLookupNoCase(std::u16string_view text, const NameTreeRow*& cursor, int& value);

}  // namespace core
