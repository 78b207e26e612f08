// The whole package path on arbitrary bytes: the input is a small package
// (its file, its NCX, two content documents and a style sheet), written
// into a book folder beside three pictures, and the package driver builds
// it in-process, reading only inside that folder. Checks: every call ends
// with 0, 1 or 2; a book reported as built reads back whole, with its
// navigation and NCX indexes and its sources archive; nothing outside the
// folder (a document, a picture and a style sheet beside it) reaches the
// book; the folder holds nothing new but the book; nothing is left in
// $TMPDIR.
//
// Input: byte 0 picks the options (bit 0: UTF-8 output, bit 1: JPEG kept,
// bit 2: no compression, bit 3: all scripts, bit 4: the image size mode);
// the rest is split at lines "#####" into book.opf, toc.ncx, a.xhtml,
// b.xhtml and style.css (a part missing leaves its file out). The folder
// also holds i.png, j.jpg and g.gif; outside.xhtml, outside.png and
// outside.css lie beside it. Seeds: fuzz/seeds/opf-book.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "BookCheck.h"
#include "FuzzSupport.h"
#include "bookdb/BuildContext.h"
#include "convert/BuildDrivers.h"
#include "core/MessageSink.h"
#include "image/RasterImage.h"

namespace {

constexpr const char* kPartNames[] = {"book.opf", "toc.ncx", "a.xhtml", "b.xhtml", "style.css"};
constexpr std::string_view kSeparator = "\n#####\n";

// The scratch: "book/" holds the package and its pictures, "tmp/" is
// $TMPDIR, and the files outside lie beside "book/".
class Folder : public fuzz_support::Scratch {
public:
    Folder() : Scratch("qp_opf_book_fuzz", true) {
        book_ = Root() + "/book";
        std::filesystem::create_directory(book_);
        fuzz_book::WriteFile(book_ + "/i.png", fuzz_book::Picture(image::kFormatPng));
        fuzz_book::WriteFile(book_ + "/j.jpg", fuzz_book::Picture(image::kFormatJpeg));
        fuzz_book::WriteFile(book_ + "/g.gif", fuzz_book::Picture(image::kFormatGif));
        fuzz_book::WriteOutsideFiles(Root());
    }
    const std::string& Book() const { return book_; }

private:
    std::string book_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    static core::MessageSink quiet;  // prints nothing
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const char* name : kPartNames) std::filesystem::remove(folder.Book() + "/" + name);
    size_t at = 0;
    for (const char* name : kPartNames) {
        if (at > input.size()) break;
        size_t end = input.find(kSeparator, at);
        if (end == std::string_view::npos) end = input.size();
        fuzz_book::WriteFile(folder.Book() + "/" + name, input.substr(at, end - at));
        at = end + kSeparator.size();
    }
    const std::set<std::string> before = fuzz_book::Listing(folder.Root());

    const std::string output = folder.Book() + "/book.ruxa";
    const core::String root(folder.Book().c_str(), core::kCodePageUtf8);
    const core::String opf((folder.Book() + "/book.opf").c_str(), core::kCodePageUtf8);
    const core::String book(output.c_str(), core::kCodePageUtf8);
    int32_t result = 2;
    {
        bookdb::BuildContext context(opf);
        context.SetEnabled(true);  // the sources archive
        result = convert::BuildFromOpfWithin(root, opf, book, context, (options & 4) ? 1 : 2, (options >> 4) & 1,
                                             (options & 8) != 0, false, false, (options & 1) != 0, true,
                                             (options & 2) != 0, false);
    }
    fuzz_book::CheckBuild(result, folder.Root(), before, "book/book.ruxa", (options & 4) ? 1 : 2,
                          fuzz_book::HoldsOutsideMarker(input));
    return 0;
}
