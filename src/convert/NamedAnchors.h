#pragma once
// Named anchors: every element that carries a "name" or "id" attribute
// becomes an anchor of the book builder at the stream position of its start
// tag, so that links to "file#id" can be bound to it (Hyperlinks.h). The
// attribute itself is usually dropped, since links reach the anchor through
// stream positions; it stays on form elements and on elements whose "href",
// "onclick" or "title" may still need it. An "a" element written empty
// ("<a name="x"/>") that carries nothing but anchor attributes leaves no
// element in the text, only its anchor.
//
// An element with external="yes", and a "frameset" or "section" element of
// the book's own markup ("zel"), is also entered in the external-anchor
// index under its id, so that other publications can reach it; with
// global="yes" the anchor belongs to no file.
//
// Messages: warning 105 (an external anchor name used twice; the second is
// ignored).

#include <cstdint>

namespace convert {

constexpr int32_t kWarningExternalAnchorRedefined = 105;

// Tag code of an external anchor's stream position.
constexpr uint32_t kExternalAnchorPositionTag = 257;

}  // namespace convert
