#pragma once
// The landmarks of an EPUB 3 navigation document: the items of the first
// "nav" whose type ("epub:type") holds "landmarks", which a package without
// a guide takes in its place. The document is read in one pass and keeps
// only the item being read, so a navigation document of a hundred thousand
// entries costs the landmarks, not its tree.

#include <cstdint>
#include <vector>

#include "core/String.h"

namespace convert {

// One item of the landmarks list: its link's text, its "href" as written
// (neither decoded nor resolved) and the guide type that its "epub:type"
// words stand for.
struct Landmark {
    core::String title;
    core::String href;
    const char16_t* type = nullptr;
};

// The guide type that a landmark's "epub:type" words stand for (the first
// known one), or null.
const char16_t* GuideTypeOfLandmark(const core::String& types);

// The landmarks of the navigation document at `path`, labels in the code
// page (NavLabel): the "li" children of the list's first "ol" whose first
// "a" has an "href" and a known type. None when the file cannot be read or
// parses with errors (the parse reports nothing).
std::vector<Landmark> ReadNavigationLandmarks(const core::String& path, int32_t codePage);

}  // namespace convert
