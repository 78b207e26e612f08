#include "core/NameTree.h"

namespace core {

namespace {

// The unit as a key character, or -1 when it can match none: keys hold only
// 8-bit characters, so a wider unit must not be cut to its low byte.
int KeyCharacter(char16_t unit, bool foldCase) {
    if (unit > 0xFF) return -1;
    if (foldCase && unit >= u'a' && unit <= u'z') return unit - (u'a' - u'A');
    return unit;
}

// Walks `text` from `row`. Returns the row of the last character when every
// character matched, else null.
const NameTreeRow* Walk(const NameTreeRow* row, std::u16string_view text, bool foldCase) {
    size_t i = 0;
    while (row != nullptr) {
        const int c = KeyCharacter(text[i], foldCase);
        if (c < 0) return nullptr;
        if (c < row->character) {
            row = row->lower != 0 ? row + row->lower : nullptr;
        } else if (c > row->character) {
            row = row->higher != 0 ? row - row->higher : nullptr;
        } else {
            if (++i == text.size()) return row;
            row = row->equal != 0 ? row + row->equal : nullptr;
        }
    }
    return nullptr;
}

bool Lookup(NameTree tree, std::u16string_view text, int& value, bool foldCase) {
    if (tree.empty() || text.empty()) return false;
    const NameTreeRow* last = Walk(tree.data(), text, foldCase);
    if (last == nullptr) return false;
    value = last->value;
    return last->value != 0;
}

bool Continue(std::u16string_view text, const NameTreeRow*& cursor, int& value, bool foldCase) {
    if (text.empty()) return false;
    const NameTreeRow* last = cursor != nullptr ? Walk(cursor, text, foldCase) : nullptr;
    if (last == nullptr) {
        cursor = nullptr;
        value = 0;
        return true;
    }
    value = last->value;
    cursor = last->equal != 0 ? last + last->equal : nullptr;
    return false;
}

}  // namespace

bool LookupName(NameTree tree, std::u16string_view text, int& value) {
    return Lookup(tree, text, value, false);
}

bool LookupNameNoCase(NameTree tree, std::u16string_view text, int& value) {
    return Lookup(tree, text, value, true);
}

bool ContinueNameLookup(std::u16string_view text, const NameTreeRow*& cursor, int& value) {
    return Continue(text, cursor, value, false);
}

bool ContinueNameLookupNoCase(std::u16string_view text, const NameTreeRow*& cursor, int& value) {
    return Continue(text, cursor, value, true);
}

}  // namespace core
