#pragma once
// The folder an EPUB build may read from: the container's unpack folder.
// Every file that the converter reads or tests while it is set (documents,
// style sheets, images, media, the cover, the table of contents, the page
// map, child books, the medical tables) must lie inside it by its real path
// (case variant found, links resolved); a file outside is treated as a
// missing file, with that file's own not-found report. Without a folder
// (OPF and HTML builds) every path is admitted.

#include <string>

#include "core/String.h"

namespace convert {

class InputRoot {
public:
    // An empty folder lifts the confinement. A folder whose real path
    // cannot be found admits nothing.
    void Set(const core::String& folder);
    bool IsSet() const { return set_; }

    // Whether the file may be read. A path that names nothing is admitted:
    // opening it fails as it would anyway.
    bool Admits(const core::String& path) const;
    bool AdmitsNative(const std::string& path) const;

private:
    bool set_ = false;
    std::string realRoot_;  // without a final "/"; empty: nothing admitted
};

}  // namespace convert
