#pragma once
// Hyperlinks: links between the book's documents become byte positions in
// the flattened text. While a document is converted, the "href" of an "a",
// "reference" or "metadata" element that points into the book is replaced
// by the placeholder " filepos=XXXXXXXXXX " and recorded as a
// HyperlinkRecord (BookDocument::LinkHandler); anchors (each content file's
// start, named elements) are LinkRecords with their positions. At the end
// of the build BookBuilder::ResolveHyperlinks binds links to anchors by
// file and fragment, ASCII case ignored, and BookBuilder::WriteHyperlinks
// overwrites the placeholders with the anchors' positions (declared in
// BookBuilder.h, built in Hyperlinks.cpp).
//
// A link whose href is empty writes nothing: the attribute is dropped and
// no placeholder is left behind that nothing would ever fill in.
//
// Every file that an attribute references is registered with the build
// context for the source archive (BookDocument::ReferencedFileHandler), and
// BookBuilder::RegisterAnchor enters named targets in the navigation index.
//
// Messages: warnings 61 (a link not resolved, once per target), 62 (some
// links not resolved), 97 (duplicate navigation name); infos 7 and 9.

#include <cstdint>

#include "core/FileHandle.h"
#include "core/String.h"

namespace convert {

class BookDocument;

constexpr int32_t kInfoResolvingHyperlinks = 7;
constexpr int32_t kInfoWritingHyperlinks = 9;
constexpr int32_t kWarningLinkNotResolved = 61;
constexpr int32_t kWarningSomeLinksNotResolved = 62;
constexpr int32_t kWarningDuplicateId = 97;

// Tag codes of the navigation index entries.
constexpr uint32_t kNavigationKindTag = 325;   // the target's kind
constexpr uint32_t kNavigationRangeTag = 613;  // start, length
constexpr uint32_t kNavigationExtraTag = 326;  // a media target's extra word
constexpr uint32_t kNavigationPartTag = 261;   // the text document of an ASP part
// The index marker of navigation ranges in the index set's position list.
constexpr int32_t kNavigationIndexMarker = -2;

// Whether the value begins with a URI scheme of two characters or more
// ("http:", "mailto:", "irc:", "tel:", "javascript:"): a link that leaves
// the book, kept as written. A single letter before the colon is a drive
// ("c:/x.html"), a path as any other.
bool IsExternalLink(const core::String& value);

// A link to an image file: the image is registered as a media file and the
// link becomes ` href="$XXXXX"`, later filled with its media index + 1.
// The attribute is always dropped (false).
bool ImageLinkHandler(BookDocument& document, core::FileHandle* output, const core::String& value);

// `value` as `width` decimal digits, zero-padded on the left, into `out`.
void FormatPaddedDecimal(uint32_t value, int32_t width, char* out);

}  // namespace convert
