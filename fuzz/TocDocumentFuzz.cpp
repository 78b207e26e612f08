// Arbitrary bytes as a content document of the table-of-contents step,
// with fixed levels (h1, h2, and elements of class "x" as level 3): the
// headings are listed and anchored without a crash; a rewritten document
// gives the same table and needs no further change; the table fragment
// parses as markup with one item per heading.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "package/XmlMakeTocDocument.h"
#include "package/XmlMakeTocPlugin.h"

namespace {

using fuzz_support::Check;

std::vector<package::TocLevel> FixedLevels() {
    std::vector<package::TocLevel> levels(3);
    levels[0].tag = core::String(u"h1");
    levels[1].tag = core::String(u"h2");
    levels[2].attribute = core::String(u"class");
    levels[2].value = core::String(u"x");
    return levels;
}

size_t CountItems(const std::string& fragment) {
    size_t count = 0;
    for (size_t at = fragment.find("<item "); at != std::string::npos; at = fragment.find("<item ", at + 1)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<package::TocLevel> levels = FixedLevels();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const core::String href(u"text/a b.html");
    package::TocDocumentResult first;
    if (!package::AnchorTocHeadings(bytes, levels, href, first)) {
        Check(!first.error.empty());
        return 0;
    }
    Check(CountItems(first.fragment) == first.headings);
    Check(first.modified == !first.rewritten.empty());

    // The fragment is markup of items only.
    markup::XmlParser table;
    table.Status().silent = true;
    core::TextScanner text;
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(first.fragment.size()), first.fragment.data());
    table.BeginParse(markup::kParseFull);
    text.Rewind();
    if (!first.fragment.empty()) table.Parse(text);
    uint32_t items = 0;
    for (uint32_t node = 1; node < table.NodeCount(); ++node) {
        const markup::XmlNode& record = table.NodeAt(node);
        if (record.kind == markup::kElementNode) {
            Check(record.text.EqualsNoCase(u"item"));
            ++items;
        }
        Check(record.kind != markup::kStrayEndTagNode);
    }
    Check(items == first.headings);

    // The anchors are in place: another pass changes nothing.
    if (first.modified) {
        package::TocDocumentResult second;
        Check(package::AnchorTocHeadings(first.rewritten, levels, href, second));
        Check(!second.modified);
        Check(second.fragment == first.fragment);
    }
    return 0;
}
