// Arbitrary bytes as an EPUB container: unpacks them with lowered caps and
// checks the folder rules. Inside the unpack folder there are only folders
// (0700) and regular files (0600), no links, nothing deeper than the name
// cap allows; the package found is a non-empty file inside it; and once the
// reader is closed nothing is left in $TMPDIR and nothing new beside the
// EPUB or above it. Seeds: fuzz/seeds/epub.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "core/NativePath.h"
#include "package/EpubReader.h"

namespace {

namespace fs = std::filesystem;

using fuzz_support::Check;

// root/books holds the EPUB; root/tmp is $TMPDIR for the whole run.
class Folder : public fuzz_support::Scratch {
public:
    Folder() : Scratch("qp_epub_fuzz", true) { fs::create_directory(Root() + "/books"); }
};

size_t CountEntries(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

void CheckUnpacked(const std::string& root) {
    struct stat st {};
    Check(::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = it->path().string();
        Check(path.compare(0, root.size() + 1, root + "/") == 0);
        Check(::lstat(path.c_str(), &st) == 0);
        if (S_ISDIR(st.st_mode)) {
            Check((st.st_mode & 07777) == 0700);
        } else {
            Check(S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600);
        }
        Check(it.depth() < 32);
    }
    Check(!error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::string epub = folder.Root() + "/books/x.epub";
    std::ofstream(epub, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  std::streamsize(size));
    package::EpubLimits limits;
    limits.maxEntries = 300;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    {
        package::EpubReader reader;
        reader.status.silent = true;
        reader.SetLimits(limits);
        reader.SetSourcePath(core::FromNativePath(epub), -1);
        const bool ok = reader.Unpack();
        const std::string root = core::NativePath(reader.UnpackFolder());
        Check(!root.empty() && root.compare(0, folder.Root().size() + 5, folder.Root() + "/tmp/") == 0);
        CheckUnpacked(root);
        if (ok) {
            const std::string opf = core::NativePath(reader.GetOpfPath());
            struct stat st {};
            Check(opf.compare(0, root.size() + 1, root + "/") == 0);
            Check(::lstat(opf.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0);
        }
        reader.Close();
    }
    Check(CountEntries(folder.Root() + "/tmp") == 0);
    Check(CountEntries(folder.Root() + "/books") == 1);
    Check(CountEntries(folder.Root()) == 2);
    return 0;
}
