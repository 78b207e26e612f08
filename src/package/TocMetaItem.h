#pragma once
// TocMetaItem: one named value attached to a table-of-contents entry. The
// converter's table of contents keeps the "meta" and "meta-img" children of
// an NCX entry in it; the package's table-of-contents build step keeps one
// source file of the table in it. It lives here, below the converter, so
// that both can use it.

#include <cstdint>

#include "core/String.h"

namespace package {

struct TocMetaItem {
    // The item's name: a meta's "name" attribute, or a manifest item's id.
    core::String name;
    // A meta's text, a meta-img's image path, or a manifest item's href.
    core::String value;
    // The owner's word: the property tag that the "$NCX" index assigned
    // (0 until then), or a position and kind for the build step.
    int32_t word = 0;
};

}  // namespace package
