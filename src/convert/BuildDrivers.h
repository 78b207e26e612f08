#pragma once
// The build drivers: each builds one book from one kind of input and
// answers the run's result, which becomes the exit code: 0 built, 1 built
// with warnings, 2 not built or built with errors. The command line passes
// the option values one by one; parseBack asks for the parser restart data.

#include <cstdint>

#include "core/String.h"

namespace bookdb {
class BuildContext;
}

namespace convert {

// "Error(rovaze): Output file would overwrite a source file of the book",
// naming the output: a book is never written over its input or any file it
// is built from (documents, style sheets, pictures, the products of build
// steps); nothing is written then and the result is 2.
constexpr int32_t kOutputIsSourceError = 181;

// A book from one HTML file.
int32_t BuildFromHtml(const core::String& outputPath, const core::String& inputPath, bookdb::BuildContext& context,
                      int32_t compression, int32_t imageSizeMode, bool allScripts, bool utf8Output, bool allowJpeg,
                      bool parseBack);

// A book from an OPF package; with onlyDeps only the package's build steps
// run.
int32_t BuildFromOpf(const core::String& inputPath, const core::String& outputPath, bookdb::BuildContext& context,
                     int32_t compression, int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps,
                     bool utf8Output, bool noDeps, bool allowJpeg, bool parseBack);

// BuildFromOpf reading only inside inputRoot (an absolute folder, such as
// an unpacked container): the package's paths that lie outside it (hrefs,
// the cover, the table of contents, resources) are refused with warning 96;
// a refused document stops the build. The files that documents themselves
// name (images, style sheets, media) are held inside it by the builder's
// input root: one outside is treated as missing.
int32_t BuildFromOpfWithin(const core::String& inputRoot, const core::String& inputPath,
                           const core::String& outputPath, bookdb::BuildContext& context, int32_t compression,
                           int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps, bool utf8Output,
                           bool noDeps, bool allowJpeg, bool parseBack);

// A book from an EPUB container, written under outputPath (chosen from the
// container's own name).
int32_t BuildFromEpub(const core::String& inputPath, const core::String& outputPath, bookdb::BuildContext& context,
                      int32_t compression, int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps,
                      bool utf8Output, bool noDeps, bool allowJpeg, bool parseBack);

}  // namespace convert
