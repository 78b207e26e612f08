#pragma once
// Memory hints to the system.

#include <cstddef>

namespace platform {

// Asks that a large buffer not yet touched be backed by large pages where
// the system offers them, so that touching it first costs a fault per large
// page instead of one per small page. Only whole pages inside the buffer
// are advised; the contents are unchanged. A hint: nothing happens when it
// is refused or the buffer is small.
void AdviseLargePages(void* start, size_t bytes);

}  // namespace platform
