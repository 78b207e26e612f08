// Stand-in for the builder operation that later work provides: media
// registration. Until then no file gets a media index (its placeholder
// keeps its X's).

#include "convert/BookBuilder.h"

namespace convert {

bool BookBuilder::RegisterMediaFile(const core::String&, const core::String&, int32_t& mediaIndex, bool, bool,
                                    int32_t, int32_t, int32_t, int32_t) {
    mediaIndex = -1;
    return false;
}

}  // namespace convert
