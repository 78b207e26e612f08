// The whole container path on arbitrary bytes: they become an EPUB in a
// books folder, and the container driver unpacks it (under lowered caps)
// and builds its package in-process. Checks: every call ends with 0, 1 or
// 2; a book reported as built reads back whole, with its navigation and
// NCX indexes; nothing outside the unpack folder (a document and a picture
// two levels above it, beside the books folder) reaches the book; the
// books folder holds nothing new but the book; nothing is left in $TMPDIR.
//
// The checksums of stored entries are set right before the build, so that
// mutations of their contents reach the package and its documents rather
// than being skipped as damaged entries.
//
// Seeds: fuzz/seeds/epub (unpacking) and fuzz/seeds/epub-book (books whose
// documents reach for the files outside; stored entries).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "BookCheck.h"
#include "FuzzSupport.h"
#include "bookdb/BuildContext.h"
#include "convert/BuildDrivers.h"
#include "core/MessageSink.h"
#include "package/EpubReader.h"

namespace {

uint32_t Little16(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t Little32(const std::string& b, size_t at) { return Little16(b, at) | Little16(b, at + 2) << 16; }
void PutLittle32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// The archive with the CRC-32 of every stored entry's data written into its
// central and local headers; what cannot be followed is left as it is.
std::string WithStoredChecksums(std::string_view input) {
    std::string b(input);
    const size_t kEnd = 22, kCentral = 46, kLocal = 30;
    if (b.size() < kEnd) return b;
    size_t end = b.size() - kEnd;
    for (size_t floor = end > 0xFFFF ? end - 0xFFFF : 0; end > floor && Little32(b, end) != 0x06054b50; --end) {
    }
    if (Little32(b, end) != 0x06054b50) return b;
    const uint32_t count = Little16(b, end + 10);
    size_t at = Little32(b, end + 16);
    for (uint32_t i = 0; i < count && at + kCentral <= b.size() && Little32(b, at) == 0x02014b50; ++i) {
        const uint32_t method = Little16(b, at + 10), size = Little32(b, at + 20), local = Little32(b, at + 42);
        const size_t next = at + kCentral + Little16(b, at + 28) + Little16(b, at + 30) + Little16(b, at + 32);
        if (method == 0 && local + kLocal <= b.size() && Little32(b, local) == 0x04034b50) {
            const size_t data = local + kLocal + Little16(b, local + 26) + Little16(b, local + 28);
            if (data <= b.size() && size <= b.size() - data) {
                const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(b.data() + data), uInt(size)));
                PutLittle32(b, at + 16, crc);
                PutLittle32(b, local + 14, crc);
            }
        }
        at = next;
    }
    return b;
}

// root/books holds the EPUB and its book; root/tmp is $TMPDIR, so an
// unpack folder is root/tmp/NAME and "../../outside.png" from its top
// reaches root/outside.png.
class Folder : public fuzz_support::Scratch {
public:
    Folder() : Scratch("qp_epub_book_fuzz", true) {
        std::filesystem::create_directory(Root() + "/books");
        fuzz_book::WriteOutsideFiles(Root());
        package::EpubLimits limits;
        limits.maxEntries = 300;
        limits.maxEntryBytes = 1 << 20;
        limits.maxTotalBytes = 4 << 20;
        package::EpubReader::SetDefaultLimits(&limits);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    static core::MessageSink quiet;  // prints nothing
    const std::string epub = folder.Root() + "/books/x.epub";
    const std::string output = folder.Root() + "/books/x.ruxa";
    const std::string bytes = WithStoredChecksums(std::string_view(reinterpret_cast<const char*>(data), size));
    {
        std::ofstream out(epub, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::set<std::string> before = fuzz_book::Listing(folder.Root());

    const core::String input(epub.c_str(), core::kCodePageUtf8);
    const core::String book(output.c_str(), core::kCodePageUtf8);
    int32_t result = 2;
    {
        bookdb::BuildContext context(input);
        context.SetEnabled(true);  // the sources archive
        result = convert::BuildFromEpub(input, book, context, 2, 0, false, false, false, false, true, false, false);
    }
    fuzz_book::CheckBuild(result, folder.Root(), before, "books/x.ruxa", 2, fuzz_book::HoldsOutsideMarker(bytes));
    return 0;
}
