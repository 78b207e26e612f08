// Stand-ins for the builder operations that later work provides: the
// navigation index entries of anchors, media registration, and the frames
// and sections tree. Until then anchors stay in the builder's own list
// only, no file gets a media index (its placeholder keeps its X's), and
// frames add no section.

#include "convert/BookBuilder.h"

namespace convert {

bool BookBuilder::RegisterAnchor(const core::String&, const bookdb::LinkRecord&) { return true; }

bool BookBuilder::RegisterMediaFile(const core::String&, const core::String&, int32_t& mediaIndex, bool, bool,
                                    int32_t, int32_t, int32_t, int32_t) {
    mediaIndex = -1;
    return false;
}

bool BookBuilder::AddFrameSection(int32_t, SlaveFrameRecord&) { return true; }

}  // namespace convert
