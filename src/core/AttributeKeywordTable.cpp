// The enumerated attribute values that typed attributes accept, upper case, with their
// keyword codes (1-16 are the colour names; no keyword has 43).

#include "core/AttributeKeywords.h"
#include "core/NameTreeBuilder.h"

namespace core {

namespace {

// The array size is written by hand: one row more than 55 fails to compile, and one fewer leaves a
// value-initialised row at the end. Two spellings of the URL-encoded form type share code 42, so a
// code doesn't lead back to a single keyword, and a row's position is not its code from there on.
constexpr std::array<NameKey, 55> kAttributeKeywordKeys = {{
    {"BLACK", 1},
    {"SILVER", 2},
    {"GRAY", 3},
    {"WHITE", 4},
    {"MAROON", 5},
    {"RED", 6},
    {"PURPLE", 7},
    {"FUCHSIA", 8},
    {"GREEN", 9},
    {"LIME", 10},
    {"OLIVE", 11},
    {"YELLOW", 12},
    {"NAVY", 13},
    {"BLUE", 14},
    {"TEAL", 15},
    {"AQUA", 16},
    {"LEFT", 17},
    {"CENTER", 18},
    {"RIGHT", 19},
    {"JUSTIFY", 20},
    {"CHAR", 21},
    {"POETRY", 22},
    {"TOP", 23},
    {"MIDDLE", 24},
    {"BOTTOM", 25},
    {"BASELINE", 26},
    {"ABSMIDDLE", 27},
    {"ABSBOTTOM", 28},
    {"TEXTTOP", 29},
    {"TEXT", 30},
    {"PASSWORD", 31},
    {"CHECKBOX", 32},
    {"RADIO", 33},
    {"SUBMIT", 34},
    {"IMAGE", 35},
    {"RESET", 36},
    {"BUTTON", 37},
    {"HIDDEN", 38},
    {"FILE", 39},
    {"XML", 40},
    {"MULTIPART/FORM-DATA", 41},
    {"APPLICATION/X-WWW-FORM-URLENCODED", 42},
    {"X-WWW-FORM-URLENCODED", 42},
    {"GET", 44},
    {"POST", 45},
    {"CIRCLE", 46},
    {"RECT", 47},
    {"POLY", 48},
    {"DEFAULT", 49},
    {"YES", 50},
    {"NO", 51},
    {"HIRA", 52},
    {"KATA", 53},
    {"LATN", 54},
    {"HANG", 55},
}};

// The keys must stay constexpr, because counting the tree's rows in the template argument and
// building them both read the keys during compilation.
constexpr auto kAttributeKeywordRows =
    BuildNameTree<CountNameTreeRows(kAttributeKeywordKeys)>(kAttributeKeywordKeys);

}  // namespace

NameTree AttributeKeywordTree() { return kAttributeKeywordRows; }

}  // namespace core
