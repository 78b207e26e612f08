// The whole container path on arbitrary bytes: they become an EPUB in a
// books folder, and the container driver unpacks it (under lowered caps)
// and builds its package in-process. Checks: every call ends with 0, 1 or
// 2; a book reported as built reads back whole, with its navigation and
// NCX indexes; nothing outside the unpack folder (a document and a picture
// two levels above it, beside the books folder) reaches the book; the
// books folder holds nothing new but the book; nothing is left in $TMPDIR.
//
// Seeds: fuzz/seeds/epub (unpacking) and fuzz/seeds/epub-book (books whose
// documents reach for the files outside).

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

using fuzz_support::Check;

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
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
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
    Check(result >= 0 && result <= 2, "a result outside 0 to 2");
    std::set<std::string> after = fuzz_book::Listing(folder.Root());
    after.erase("books/x.ruxa");
    Check(after == before, "the build left files behind or removed some");
    if (result <= 1) {
        Check(std::filesystem::exists(output), "a book reported as built is missing");
        fuzz_book::CheckBook(output, 2, folder.Root() + "/sources.zip", fuzz_book::HoldsOutsideMarker(bytes));
    }
    std::filesystem::remove(output);
    return 0;
}
