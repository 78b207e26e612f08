#pragma once
// Shared by the whole-book targets of the package and container paths: the
// files that lie outside the folder a build may read, the listing that
// shows what a build left behind, and the reading of a book back whole.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "support/ZipEntries.h"
#include "bookdb/BookReader.h"
#include "bookdb/IndexReader.h"
#include "bookdb/PalmDocDecoder.h"
#include "bookdb/TrailingEntryReader.h"
#include "image/RasterImage.h"

namespace fuzz_book {

using fuzz_support::Check;

// What lies outside the folder a build may read; the book must never hold
// it: the text of a document, the style a sheet gives (it comes out as
// width="7391em"), and a picture 37 x 29 (those of the book are 24 x 16).
constexpr std::string_view kOutsideText = "OUTSIDE-THE-BOOK-FOLDER";
constexpr std::string_view kOutsideStyle = "7391em";
constexpr int32_t kOutsideWidth = 37, kOutsideHeight = 29;

// Offsets in record 0 of the navigation and NCX index record numbers.
constexpr uint32_t kNavigationIndexOffset = 232;
constexpr uint32_t kNcxIndexOffset = 244;

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    Check(bool(out), "cannot write a file of the folder");
}

// A picture of colour bands, encoded in `format`.
inline std::string Picture(uint32_t format, int32_t width = 24, int32_t height = 16) {
    image::RasterImage im;
    Check(im.Create(24, width, height) != nullptr, "no picture");
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            im.WritePixelColour(x, y, image::RgbQuad{uint8_t(x * 10), uint8_t(y * 15), uint8_t(200), 0});
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    Check(im.EncodeBuffer(buffer, size, format), "the picture cannot be encoded");
    std::string bytes(reinterpret_cast<const char*>(buffer), size_t(size));
    std::free(buffer);
    return bytes;
}

// "outside.xhtml", "outside.png" and "outside.css" in `folder`, each
// holding kOutsideText (the picture after its end chunk, where a copy of
// the file shows it).
inline void WriteOutsideFiles(const std::string& folder) {
    WriteFile(folder + "/outside.xhtml", "<html><body><p>" + std::string(kOutsideText) + "</p></body></html>");
    WriteFile(folder + "/outside.png",
              Picture(image::kFormatPng, kOutsideWidth, kOutsideHeight) + std::string(kOutsideText));
    WriteFile(folder + "/outside.css", "p { text-indent: " + std::string(kOutsideStyle) + " } /* " +
                                           std::string(kOutsideText) + " */");
}

// Whether the input itself holds a marker (the fuzzer learns them from the
// checks' comparisons): the book may then hold it without reading outside.
inline bool HoldsOutsideMarker(std::string_view input) {
    return input.find(kOutsideText) != std::string_view::npos || input.find(kOutsideStyle) != std::string_view::npos;
}

// Whether the record is a picture of the outside file's size.
inline bool IsOutsidePicture(const std::vector<uint8_t>& record) {
    const bool picture = (record.size() > 4 && std::equal(record.begin(), record.begin() + 4, "GIF8")) ||
                         (record.size() > 3 && record[0] == 0xFF && record[1] == 0xD8 && record[2] == 0xFF) ||
                         (record.size() > 2 && record[0] == 'B' && record[1] == 'M');
    if (!picture) return false;
    image::RasterImage im;
    return im.DecodeBuffer(record.data(), record.size()) && im.Width() == kOutsideWidth &&
           im.Height() == kOutsideHeight;
}

// Every path under `root`, relative to it.
inline std::set<std::string> Listing(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        names.insert(entry.path().lexically_relative(root).string());
    return names;
}

// The main text and the frames' texts after it: every text record with
// its trailing entries stripped, decoded when PalmDOC-compressed.
inline std::string BookText(const booktest::BookFile& file, const booktest::RecordZero& zero) {
    Check(file.records.size() > zero.textRecordCount, "text records missing");
    std::string text;
    for (uint32_t r = 1; r <= zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        Check(bookdbtest::StripTrailingEntries(file.records[r], zero.extraFlags, parts), "trailing entries");
        std::vector<uint8_t> plain;
        if (zero.compression == 2) {
            Check(bookdbtest::PalmDocDecode(parts.text.data(), parts.text.size(), plain), "PalmDOC record");
        } else {
            plain = parts.text;
        }
        text.append(plain.begin(), plain.end());
    }
    Check(text.size() >= zero.textLength, "text shorter than record 0 says");
    return text;
}

// Reads the book back whole: record 0, the text records in `compression`
// (frames may follow the main text), the navigation and NCX indexes that
// record 0 names and the sources archive (unpacked through `scratchZip`);
// unless `markedInput`, nothing of the outside files is in the text, a
// record, a picture or the archive.
inline void CheckBook(const std::string& path, uint32_t compression, const std::string& scratchZip,
                      bool markedInput) {
    booktest::BookFile file;
    Check(file.Load(path), "the book's layout cannot be read");
    booktest::RecordZero zero;
    Check(!file.records.empty() && zero.Parse(file.records[0]), "record 0 cannot be read");
    Check(zero.compression == compression, "a compression the build was not asked for");
    const std::string text = BookText(file, zero);
    Check(markedInput || text.find(kOutsideText) == std::string::npos,
          "the text holds a document outside the folder");
    Check(markedInput || text.find(kOutsideStyle) == std::string::npos,
          "the text holds a style sheet outside the folder");
    for (const uint32_t offset : {kNavigationIndexOffset, kNcxIndexOffset}) {
        const uint32_t record = booktest::Be32(file.records[0], offset);
        if (record == 0xFFFFFFFF) continue;
        Check(record < file.records.size(), "an index record outside the book");
        const bookdbtest::ReadIndex index = bookdbtest::ReadIndexRecords(file.records, record);
        Check(index.error.empty(), "an index that cannot be read");
    }
    for (const std::vector<uint8_t>& record : file.records) {
        const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
        Check(markedInput || bytes.find(kOutsideText) == std::string_view::npos,
              "the book holds a file outside its folder");
        Check(!IsOutsidePicture(record), "the book holds a picture outside its folder");
        if (bytes.size() <= 16 || bytes.substr(0, 4) != "SRCS") continue;
        WriteFile(scratchZip, bytes.substr(16));
        for (const auto& [name, contents] : testing_support::ReadZip(scratchZip))
            Check(markedInput || contents.find(kOutsideText) == std::string::npos,
                  "the sources hold a file outside the folder");
        std::filesystem::remove(scratchZip);
    }
}

// The checks after a build under `root`, whose listing was `before`: the
// result is 0, 1 or 2; nothing but the book (`book`, relative to `root`)
// came or went; a book reported as built is there and reads back whole
// (CheckBook). The book is removed afterwards.
inline void CheckBuild(int32_t result, const std::string& root, const std::set<std::string>& before,
                       const std::string& book, uint32_t compression, bool markedInput) {
    Check(result >= 0 && result <= 2, "a result outside 0 to 2");
    std::set<std::string> after = Listing(root);
    after.erase(book);
    Check(after == before, "the build left files behind or removed some");
    const std::string path = root + "/" + book;
    if (result <= 1) {
        Check(std::filesystem::exists(path), "a book reported as built is missing");
        CheckBook(path, compression, root + "/sources.zip", markedInput);
    }
    std::filesystem::remove(path);
}

}  // namespace fuzz_book
