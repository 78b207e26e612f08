#pragma once
// Registers a package file and every file it names with the run's source
// collection, each reference at the byte position where it is written, so
// that the archived copy of the package can have its references rewritten.
// The file is read again and walked token by token: the package document
// no longer knows where its values stood.

#include <cstdint>

#include "core/String.h"

namespace bookdb {
class BuildContext;
}

namespace package {

class OpfPackage;

// Enters the package file (kind opf) into the context and registers the
// "EmbeddedCover" of its metadata as an image, every manifest href with its
// item's kind (image for "image/" media types, media for "audio/" and
// "video/", else by the file's extension), and every guide href (without its fragment) with the kind of
// the manifest item it names, else by its extension. A null context does
// nothing; a disabled one records nothing. Error 30 on the package's status
// when the file cannot be loaded. `codePage` is the one detected when the
// package was opened.
void RegisterPackageSources(OpfPackage& package, bookdb::BuildContext* context, const core::String& opfPath,
                            int32_t codePage);

}  // namespace package
