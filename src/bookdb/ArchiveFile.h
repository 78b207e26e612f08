#pragma once
// The file the zip writer writes an archive to. The writer goes back to
// each entry's local header once the entry is written (its CRC and sizes)
// and then on to the end: through the C library every entry cost a flush,
// two seeks and two writes. Here the writes gather in a buffer that such a
// step back into it leaves as it is, so an archive of many small files is
// written in large pieces; a step back before the buffer writes it out.

#include <zip.h>

#include <string>

namespace bookdb {

// Creates the archive at `path` (an existing file is emptied, as the zip
// writer's own file functions do); null on failure, errno telling why.
zipFile CreateBufferedArchive(const std::string& path);

}  // namespace bookdb
