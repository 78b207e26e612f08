// Arbitrary bytes as the NCX of a book (the first byte picks the book's
// code page: UTF-8 or Windows-1252): the table is read, its entries bound to
// two anchors of a 100-byte text and written into an index, without a
// crash. A table read holds consistent links (each child one level below
// its parent, first and last children under their parent); a table
// resolved keeps every entry it did not leave out at a position, inside the
// text and inside its parent's section, under a parent kept.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "bookdb/AnchorList.h"
#include "bookdb/ConverterTypes.h"
#include "bookdb/IndexSet.h"
#include "convert/TableOfContents.h"

namespace {

using fuzz_support::Check;

constexpr uint32_t kTextEnd = 100;

void CheckLinks(const core::Storage<convert::TocEntry>& entries) {
    for (uint32_t i = 0; i < entries.Size(); ++i) {
        const convert::TocEntry& entry = *entries.Get(i);
        Check((entry.parent == nullptr) == (entry.depth == 0));
        if (entry.parent) {
            Check(entry.depth == entry.parent->depth + 1);
            Check(entry.parent->firstChild != nullptr && entry.parent->lastChild != nullptr);
        }
        Check((entry.firstChild == nullptr) == (entry.lastChild == nullptr));
        if (entry.firstChild) Check(entry.firstChild->parent == &entry && entry.lastChild->parent == &entry);
    }
}

void CheckSections(const convert::TableOfContents& table) {
    for (uint32_t i = 0; i < table.navMap.Size(); ++i) {
        const convert::TocEntry& entry = *table.navMap.Get(i);
        if (entry.leftOut) continue;
        Check(entry.position != 0);
        Check(uint64_t(entry.position) + entry.length <= kTextEnd || entry.length == 0);
        if (entry.parent) Check(!entry.parent->leftOut);
        if (!entry.parent || entry.length == 0) continue;
        Check(entry.position >= entry.parent->position);
        Check(uint64_t(entry.position) + entry.length <= uint64_t(entry.parent->position) + entry.parent->length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static fuzz_support::Scratch folder("qp_ncx_fuzz");
    const std::string path = folder.Root() + "/toc.ncx";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    const int32_t codePage = data[0] & 1 ? core::kCodePage1252 : core::kCodePageUtf8;

    // No message sink: errors are only recorded.
    convert::TableOfContents table;
    const core::String ncx = fuzz_support::Utf16(path);
    if (!convert::ParseNcx(table, ncx, codePage, nullptr)) {
        Check(table.status.lastError != 0);
        return 0;
    }
    CheckLinks(table.navMap);
    CheckLinks(table.navList);

    bookdb::AnchorList anchors;
    for (const auto& [fragment, position] : {std::pair<const char*, uint32_t>{"", 10}, {"x", 40}}) {
        anchors.Add(fuzz_support::Utf16(folder.Root() + "/a.html"), fuzz_support::Utf16(fragment), position, true);
    }
    convert::ResolveTocTargets(ncx, table, anchors, kTextEnd);
    CheckSections(table);

    bookdb::IndexSet set(codePage, 0);
    core::ReportStatus warnings;
    convert::WriteTocIndex(table, &set, nullptr, warnings);
    return 0;
}
