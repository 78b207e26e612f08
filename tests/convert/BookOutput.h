#pragma once
// Reading a built book back for the converter's tests: record 0, the text
// (trailing entries stripped, PalmDOC decoded), the "filepos" values in it,
// and a private folder that also serves as the run's temporary folder so
// that leftovers can be seen.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bookdb/BookReader.h"
#include "bookdb/PalmDocDecoder.h"
#include "bookdb/TrailingEntryReader.h"
#include "support/ScratchFolder.h"

namespace convertbook {

struct ReadBook {
    booktest::BookFile file;
    booktest::RecordZero zero;
    std::string text;
    std::string problem;  // empty when the book could be read whole

    // Record 0 counts the main text only: with `framesFollow`, the texts of
    // frames may follow it in the records.
    bool Load(const std::string& path, bool framesFollow = false) {
        if (!file.Load(path)) return problem = "layout: " + file.problem, false;
        if (!zero.Parse(file.records.at(0))) return problem = "record 0: " + zero.problem, false;
        if (file.records.size() <= zero.textRecordCount) return problem = "text records missing", false;
        for (uint32_t r = 1; r <= zero.textRecordCount; ++r) {
            bookdbtest::StrippedRecord parts;
            if (!bookdbtest::StripTrailingEntries(file.records[r], zero.extraFlags, parts)) {
                return problem = "trailing entries of record " + std::to_string(r), false;
            }
            std::vector<uint8_t> plain;
            if (zero.compression == 2) {
                if (!bookdbtest::PalmDocDecode(parts.text.data(), parts.text.size(), plain)) {
                    return problem = "PalmDOC record " + std::to_string(r), false;
                }
            } else {
                plain = parts.text;
            }
            text.append(plain.begin(), plain.end());
        }
        if (framesFollow ? text.size() < zero.textLength : text.size() != zero.textLength) {
            return problem = "text length differs from record 0", false;
        }
        return true;
    }

    // The source archive (the zip behind the 16-byte header of the "SRCS"
    // record); empty when the book has none.
    std::string SourcesArchive() const {
        for (const std::vector<uint8_t>& record : file.records)
            if (record.size() > 16 && std::string(record.begin(), record.begin() + 4) == "SRCS")
                return std::string(record.begin() + 16, record.end());
        return {};
    }

    // The EXTH records of one type, as text, in order.
    std::vector<std::string> ExthTexts(uint32_t type) const {
        std::vector<std::string> texts;
        for (const booktest::ExthEntry& e : zero.exth)
            if (e.type == type) texts.emplace_back(e.data.begin(), e.data.end());
        return texts;
    }

    // Every " filepos=" value as written: ten digits, or the placeholder.
    std::vector<std::string> FileposValues() const {
        std::vector<std::string> values;
        const std::string key = " filepos=";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            values.push_back(text.substr(at + key.size(), 10));
        }
        return values;
    }
};

inline size_t CountOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// root/book holds the inputs and the book; root/tmp is $TMPDIR while the
// folder lives.
class BookFolder {
public:
    BookFolder() { root_.MakeFolder("book"); }

    std::string Book(const std::string& name = "") const { return root_.Path(name.empty() ? "book" : "book/" + name); }
    bool Exists(const std::string& name) const { return root_.Exists("book/" + name); }
    void Write(const std::string& name, const std::string& bytes) const { root_.Write("book/" + name, bytes); }

    void CopyFixture(const std::string& fixture, const std::string& name) const {
        std::filesystem::copy_file(std::string(QP_FIXTURES) + "/convert/html-book/" + fixture, Book(name),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Names left in $TMPDIR that the build made ("qov" files, "zel_" folders).
    std::vector<std::string> Leftovers() const { return root_.Leftovers(); }

private:
    testing_support::TmpdirFolder root_{"tmp"};
};

}  // namespace convertbook
