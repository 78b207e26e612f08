/*
 * Builds an OPF 2.0 package document as one string in memory, section by section in document
 * order, and gives the same text for the same size. The sections are tied together by number
 * alone: spine entries, the cover and the toc attribute name manifest items as "item" plus an
 * index from 0 to n - 1. A change to the id pattern or to the choice of images must therefore be
 * made in the manifest and the spine loop together.
 */
#pragma once
// The package that OpfPackageBench and OpfPackageStageTool open: N manifest
// items (every tenth an image, the rest content documents, a few hrefs with
// escapes), a spine that lists the documents but every hundredth, and N/10
// subjects and guide references.

#include <cstdint>
#include <string>

namespace benchsupport {

// The generated package of a size.
inline std::string GenerateOpfPackage(int64_t n) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
        "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "    <dc:title>A Very Long Book</dc:title>\n    <dc:language>en-us</dc:language>\n"
        "    <dc:creator>Ann Author</dc:creator>\n    <dc:creator>Bob Writer</dc:creator>\n"
        "    <dc:identifier scheme=\"ISBN\">978-0-00-000000-0</dc:identifier>\n"
        "    <meta name=\"cover\" content=\"item0\"/>\n";
    // A rough allowance of bytes per item over all sections, to save regrowth; a wrong guess costs
    // only time or memory.
    out.reserve(size_t(n) * 170);
    for (int64_t i = 0; i < n / 10; ++i)
        out += "    <dc:subject BASICCode=\"FIC" + std::to_string(i) + "\">Subject " + std::to_string(i) +
               "</dc:subject>\n";
    out +=
        "    <x-metadata><DatabaseName>LongBook</DatabaseName>"
        "<output content-type=\"text/x-oeb1-document\"/></x-metadata>\n"
        "  </metadata>\n  <manifest>\n";
    for (int64_t i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        if (i % 10 == 0) {
            out += "    <item id=\"item" + number + "\" href=\"images/picture" + number +
                   ".png\" media-type=\"image/png\"/>\n";
        } else if (i % 50 == 1) {
            // Numbers 1, 51, 101 and so on get an escaped space; none is a multiple of ten, so
            // images never do.
            out += "    <item id=\"item" + number + "\" href=\"text/chapter%20" + number +
                   ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        } else {
            out += "    <item id=\"item" + number + "\" href=\"text/chapter" + number +
                   ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        }
    }
    out += "  </manifest>\n  <spine toc=\"item1\">\n";
    for (int64_t i = 0; i < n; ++i) {
        // For n = 100 this skips ten images and item7, leaving 89 entries for 90 documents.
        if (i % 10 == 0 || i % 100 == 7) continue;
        out += "    <itemref idref=\"item" + std::to_string(i) + "\"/>\n";
    }
    out += "  </spine>\n  <guide>\n";
    for (int64_t i = 0; i < n / 10; ++i)
        out += "    <reference type=\"other\" title=\"Part " + std::to_string(i) + "\" href=\"text/chapter" +
               std::to_string(i * 10 + 1) + ".xhtml#p\"/>\n";
    out += "  </guide>\n</package>\n";
    return out;
}

}  // namespace benchsupport
