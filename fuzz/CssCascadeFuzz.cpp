// The cascade on arbitrary style sheets and bodies: the input is split into
// style element text and body markup, and the document is converted twice
// by the book document, once with the reused matches (rule index, match
// entries, shared markup records and attribute edits) and once with the
// plain scan over every rule set for every element. Checks: every call
// ends, both streams are byte-equal, and no style is left open afterwards.
//
// Input: byte 0 picks the text code page (bit 0: Windows-1252, else UTF-8),
// bytes 1-2 the length of the sheet; the sheet, then the body.
//   CssCascadeFuzz -timeout=10 -max_len=8192 CORPUS fuzz/seeds/css-cascade

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/CssParser.h"
#include "core/FileHandle.h"
#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace {

using fuzz_support::Check;
using fuzz_support::StreamBytes;
using fuzz_support::Utf16;


// The book document with links and images kept out of the builder's
// tables, as in the converter's tests.
class Document : public convert::BookDocument {
public:
    using convert::BookDocument::BookDocument;

protected:
    bool LinkHandler(core::FileHandle*, uint32_t) override { return true; }
    bool ImageAttributeHandler(core::FileHandle*, uint32_t) override { return true; }
};

std::string Convert(const std::string& path, int32_t codePage, bool reuse) {
    convert::BookBuilder builder;
    if (!builder.Start(false)) return "(no builder)";
    std::string out;
    {
        Document document(builder);
        document.Css().SetReuseMatches(reuse);
        core::TextScanner text;
        int32_t detected = -1;
        if (document.ConvertEncoding(Utf16(path), text, &detected, codePage)) {
            document.CollectStyles(text, builder.mainStream, detected, nullptr, true);
        }
        Check(document.Css().StyleCount() == 0, "a style is left open after the body");
        out = StreamBytes(builder.mainStream);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static fuzz_support::Scratch scratch("csscascadefuzz", true);
    const int32_t codePage = (data[0] & 1) ? core::kCodePage1252 : core::kCodePageUtf8;
    const size_t sheetLength = std::min<size_t>(size - 3, size_t(data[1]) | (size_t(data[2]) << 8));
    const std::string sheet(reinterpret_cast<const char*>(data) + 3, sheetLength);
    const std::string body(reinterpret_cast<const char*>(data) + 3 + sheetLength, size - 3 - sheetLength);
    const std::string path = scratch.Root() + "/doc.html";
    std::ofstream(path, std::ios::binary) << "<html><head><style>" << sheet << "</style></head><body>" << body
                                          << "</body></html>";
    Check(Convert(path, codePage, true) == Convert(path, codePage, false),
          "reused matches differ from the plain scan");
    return 0;
}
