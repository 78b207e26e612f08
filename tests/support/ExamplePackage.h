#pragma once
// An example package of examples/ as the tests use it: its files, read into
// memory so a test can write them into a scratch folder of its own (never
// into the source tree), and the same files zipped as an EPUB.

#include <filesystem>
#include <map>
#include <string>

#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

namespace testing_support {

// The folder's files, relative path to bytes, without what a run writes
// beside the package (the book, "*.ruxa", and the cache folder,
// "*_opfcache").
inline std::map<std::string, std::string> PackageFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        if (!entry.is_regular_file() || relative.find("_opfcache") != std::string::npos ||
            relative.find(".ruxa") != std::string::npos)
            continue;
        files[relative] = ReadFile(entry.path().string());
    }
    return files;
}

// The files as an EPUB: the package's folder becomes "OEBPS/" and the
// container names "OEBPS/<package>".
inline std::string EpubOf(const std::map<std::string, std::string>& files, const std::string& package = "book.opf") {
    ZipWriter zip;
    zip.Add(ZipEntry("mimetype", "application/epub+zip", 0));
    zip.Add(ZipEntry("META-INF/container.xml",
                     "<?xml version=\"1.0\"?><container version=\"1.0\" "
                     "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                     "<rootfile full-path=\"OEBPS/" +
                         package +
                         "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"));
    for (const auto& [name, bytes] : files) zip.Add(ZipEntry("OEBPS/" + name, bytes));
    return zip.Bytes();
}

}  // namespace testing_support
