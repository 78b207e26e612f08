// The EPUB driver: the container is unpacked into a private folder, the
// package found there is built by the OPF driver under the output path
// chosen from the container's own name, and the folder is removed again,
// whatever the result. The OPF driver reads only inside the folder.

#include <memory>
#include <new>

#include "bookdb/BuildContext.h"
#include "convert/BuildDrivers.h"
#include "convert/ConverterMessages.h"
#include "core/FileHandle.h"
#include "core/ReportStatus.h"
#include "package/EpubReader.h"

namespace convert {
namespace {

constexpr int32_t kUnpackingInfo = 40;   // "Info(rovaze): Unpacking ePub file"
constexpr int32_t kUnpackError = 192;    // "Error(rovaze): Could not unpack ePub file"

}  // namespace

int32_t BuildFromEpub(const core::String& inputPath, const core::String& outputPath, bookdb::BuildContext& context,
                      int32_t compression, int32_t imageSizeMode, bool allScripts, bool rebuild, bool onlyDeps,
                      bool utf8Output, bool noDeps, bool allowJpeg, bool parseBack) {
    // The container reader, named after the input.
    std::unique_ptr<package::EpubReader> reader(new (std::nothrow) package::EpubReader());
    if (!reader) return 2;
    reader->SetSourcePath(inputPath, -1);
    // Reports of the driver itself do not count for the result.
    core::ReportStatus scratch;
    // "Unpacking", which does not count for the result.
    core::ReportInfo(kUnpackingInfo, scratch);
    // The book is built from the unpacked package inside its folder.
    int32_t result = 2;
    if (reader->Unpack()) {
        const core::String folder = reader->UnpackFolder();
        context.SetWorkFolder(folder);
        const core::String packagePath = reader->GetOpfPath();
        result = BuildFromOpfWithin(folder, packagePath, outputPath, context, compression, imageSizeMode, allScripts,
                                    rebuild, onlyDeps, utf8Output, noDeps, allowJpeg, parseBack);
    } else {
        // A folder that could not be made or written is named with its
        // reason first; the archive is named with a reason of its own.
        const core::String& folder = reader->UnpackFailurePath();
        if (!folder.IsEmpty()) core::ReportPathError(kTempFileError, scratch, folder, reader->UnpackFailure());
        core::ReportPathError(kUnpackError, scratch, inputPath, reader->ArchiveProblem());
    }
    // 5-6: the folder goes on both paths; only the reader removes it.
    reader->Close();
    return result;
}

}  // namespace convert
