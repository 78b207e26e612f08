// The whole HTML path on arbitrary bytes: they become an HTML file in a
// scratch folder, the steps of the HTML driver run in-process (the head
// parses, the builder, the book document, the build-book step with images
// through a fake image library), and the book is read back by the
// test-side reader. Checks: every call ends (libFuzzer's -timeout catches a
// loop that does not move on), a book reported as built can be read whole,
// its text is the stream the document wrote (with the link placeholders
// patched), and every "filepos" points inside the text.
//
// Seeds: fuzz/seeds/html-book (a hand-written page: pictures in data URLs,
// "<" as text, UTF-8 named nowhere), the converter's fixtures
// (tests/fixtures/convert) and the small versions of the benchmark's
// hostile documents:
//   python3 bench/adversarial_docs.py SEEDS 300
//   HtmlBookFuzz -timeout=10 -max_len=24576 CORPUS SEEDS

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BookCheck.h"
#include "FuzzSupport.h"
#include "bookdb/BookReader.h"
#include "bookdb/BuildContext.h"
#include "bookdb/ImageServices.h"
#include "convert/BookBuilder.h"
#include "convert/BuildBook.h"
#include "core/FileHandle.h"
#include "core/MessageSink.h"
#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace {

using fuzz_support::Check;
using fuzz_support::StreamBytes;
using fuzz_support::Utf16;

// Answers one size for every picture and converts none, so every image
// becomes a placeholder record.
class FakeImages : public bookdb::ImageServices {
public:
    bool ReadImageSize(const core::String&, int32_t& width, int32_t& height) override {
        width = 600;
        height = 800;
        return true;
    }
    bool LoadImageForBook(const bookdb::MediaItem&, bookdb::ImageBytes&, uint32_t&, int32_t&, uint32_t,
                          uint8_t) override {
        return false;
    }
    bool ResizeImageFile(const bookdb::MediaItem&, bookdb::ImageBytes&, uint32_t&, int32_t, uint32_t, int32_t,
                         int32_t) override {
        return false;
    }
};


// The text of a book file, trailing entries stripped and records decoded;
// mainLength gets record 0's text length (the main text, which the texts
// of frames follow).
std::string BookText(const std::string& path, uint32_t& mainLength) {
    booktest::BookFile file;
    Check(file.Load(path), "the book's layout cannot be read");
    booktest::RecordZero zero;
    Check(!file.records.empty() && zero.Parse(file.records[0]), "record 0 cannot be read");
    mainLength = zero.textLength;
    return fuzz_book::BookText(file, zero);
}

// The head parses of the HTML driver: the charset, then the head.
void ParseHead(const std::string& path) {
    core::TextScanner text;
    Utf16(path).LoadTextFile(text, nullptr);
    markup::XmlParser parser;
    parser.BeginParse(markup::kParseHtmlCharset);
    parser.Parse(text);
    if (text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw) {
        text.SetCodePage(core::kCodePage1252);
    }
    parser.Reset();
    text.Rewind();
    parser.BeginParse(markup::kParseHtmlHead);
    parser.Parse(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The scratch folder of the run: the input and the book in it, and the
    // temporary files in its "tmp" folder ($TMPDIR).
    static fuzz_support::Scratch scratch("htmlbookfuzz", true);
    // A sink that prints nothing (the base sink writes only to a log that
    // nothing enables).
    static core::MessageSink quiet;
    const std::string input = scratch.Root() + "/book.html";
    const std::string output = scratch.Root() + "/book.ruxa";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    std::filesystem::remove(output);

    ParseHead(input);

    bookdb::BuildContext context(Utf16(input));
    context.SetEnabled(true);
    context.AddMainSource();
    FakeImages images;
    int32_t result = 2;
    std::string stream;
    size_t mainLength = 0;
    {
        convert::BookBuilder builder;
        Check(builder.Start(true), "the streams cannot be made");
        builder.mainStream.SetWriteBuffer(1u << 16);
        builder.buildContext = &context;
        Check(builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()), "no index set");
        builder.title = core::String("Fuzz", core::kCodePageUtf8);
        builder.BeginTextDocument();
        if (!builder.WriteHead(builder.mainStream)) return 0;
        if (!builder.AddContentFile(Utf16(input), core::kCodePageUtf8, 1, 0, false)) return 0;
        stream = StreamBytes(builder.mainStream) + "</body></html>";
        mainLength = stream.size();
        stream += StreamBytes(builder.frameStream);  // frames follow the main text
        result = convert::BuildBook(builder, Utf16(output), 2, 2, 0, core::kCodePageUtf8, 1, false, &images);
    }
    Check(result >= 0 && result <= 2, "a result outside 0 to 2");
    if (result == 2) return 0;

    uint32_t bookMainLength = 0;
    const std::string text = BookText(output, bookMainLength);
    Check(bookMainLength == mainLength, "record 0's text length is not the main text's");
    // The book's text is the stream; only the link placeholders' digits and
    // the record-index placeholders were written into it since.
    Check(text.size() == stream.size(), "the book's text and the stream differ in length");
    for (size_t i = 0; i < stream.size(); ++i) {
        if (text[i] == stream[i]) continue;
        Check(stream[i] == 'X' && text[i] >= '0' && text[i] <= '9', "the book's text differs from the stream");
    }
    // Every link placeholder the stream holds is still one (unresolved, or
    // text that only looks like one) or a position inside the text. The
    // document's own text may say " filepos=" anywhere: only placeholders
    // count.
    const std::string placeholder = " filepos=XXXXXXXXXX";
    for (size_t at = stream.find(placeholder); at != std::string::npos; at = stream.find(placeholder, at + 1)) {
        const std::string value = text.substr(at + 9, 10);
        if (value == "XXXXXXXXXX") continue;
        Check(value.find_first_not_of("0123456789") == std::string::npos, "a placeholder patched only in part");
        Check(std::stoull(value) <= text.size(), "a filepos outside the text");
    }
    return 0;
}
