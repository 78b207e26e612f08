// The table of contents from the NCX: a builder set up as the package
// driver sets it up (two chapters, an NCX path) goes through the build-book
// step, and the book is read back with the test-side readers: the "$NCX"
// index with its tags, the index-span entries of the text records and the
// source archive. Broken NCX files stop the build; the reading rules are
// tested on the table directly.

#include <gtest/gtest.h>
#include <unzip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/BuildContext.h"
#include "bookdb/IndexReader.h"
#include "bookdb/IndexSet.h"
#include "bookdb/TrailingEntryReader.h"
#include "convert/BookBuilder.h"
#include "convert/BuildBook.h"
#include "convert/TableOfContents.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"
#include "core/String.h"
#include "support/ScratchFolder.h"

namespace {

using convertbook::BookFolder;
using convertbook::ReadBook;
using testing_support::Narrow;

core::String Utf16(const std::string& utf8) {
    core::String s(utf8.c_str(), core::kCodePageUtf8);
    s.ToUtf16();
    return s;
}

std::string Utf8(const core::String& text) {
    core::String copy(text);
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

std::string Fixture(const std::string& name) {
    return testing_support::ReadFile(std::string(QP_FIXTURES) + "/convert/toc-book/" + name);
}

// Keeps every printed line, and each error's code with its first argument
// (the line of errors 237-242, which the console does not print).
class MessageLog : public coretest::RecordingSink {
public:
    void EmitError(int32_t code, int32_t a1, int32_t a2, int32_t a3) override {
        errors.push_back({code, a1});
        coretest::RecordingSink::EmitError(code, a1, a2, a3);
    }
    bool Printed(const std::string& piece) const {
        for (const std::string& m : messages)
            if (m.find(piece) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages) all += m;
        return all;
    }
    std::vector<std::pair<int32_t, int32_t>> errors;
};

// Answers one media number for every image, and remembers what it was asked.
class FixedImageResolver : public convert::ImageResolver {
public:
    FixedImageResolver(convert::BookBuilder& builder, uint32_t answer) : ImageResolver(builder), answer_(answer) {}
    uint32_t ResolveImage(const core::String& path) override {
        asked.push_back(Utf8(path));
        return answer_;
    }
    std::vector<std::string> asked;

private:
    uint32_t answer_;
};

// A book of two chapters with ids, built as the package driver builds it:
// the sources collected for a package, the NCX path set on the builder.
class TocBook {
public:
    TocBook() {
        for (const char* name : {"chapter1.html", "chapter2.html", "book.opf"}) folder.Write(name, Fixture(name));
    }

    void WriteNcx(const std::string& text) { folder.Write("book.ncx", text); }
    std::string Path(const std::string& name) const { return folder.Book(name); }

    // Replaces the builder's image resolver.
    FixedImageResolver& UseImageResolver(uint32_t answer) {
        auto* resolver = new FixedImageResolver(builder, answer);
        delete builder.imageResolver;
        builder.imageResolver = resolver;
        return *resolver;
    }

    int32_t Build(int32_t codePage = core::kCodePageUtf8, const char* ncxName = "book.ncx") {
        context = std::make_unique<bookdb::BuildContext>(Utf16(Path("book.opf")));
        context->SetEnabled(true);
        EXPECT_TRUE(context->AddMainSource());
        EXPECT_TRUE(builder.Start(false));
        EXPECT_TRUE(builder.CreateIndexSet(codePage, 0, core::String(), core::String()));
        builder.title = core::String("The Mill Book", core::kCodePageUtf8);
        builder.title.ConvertToCodePage(codePage);
        builder.baseFolder = Utf16(folder.Book());
        builder.buildContext = context.get();
        builder.ncxPath = Utf16(Path(ncxName));
        builder.imagesOff = 1;  // no cover: the result shows the table's own warnings
        builder.BeginTextDocument();
        EXPECT_TRUE(builder.WriteHead(builder.mainStream));
        EXPECT_TRUE(builder.WriteBytes(builder.mainStream, "<body>", 6));
        for (const char* chapter : {"chapter1.html", "chapter2.html"}) {
            EXPECT_TRUE(builder.AddContentFile(Utf16(Path(chapter)), codePage, 0, 0, true));
        }
        return convert::BuildBook(builder, Utf16(Path("book.ruxa")), 2, 2, 0, codePage, 1, false);
    }

    BookFolder folder;  // first: it is $TMPDIR while the builder makes its streams
    std::unique_ptr<bookdb::BuildContext> context;
    convert::BookBuilder builder;
};

// The "$NCX" index of a book, or an index whose error says why it is not there.
bookdbtest::ReadIndex ReadNcxIndex(const ReadBook& book) {
    const uint32_t primary = booktest::Be32(book.file.records.at(0), 244);
    if (primary == 0xFFFFFFFF) {
        bookdbtest::ReadIndex none;
        none.error = "no NCX index";
        return none;
    }
    return bookdbtest::ReadIndexRecords(book.file.records, primary);
}

std::map<std::string, bookdbtest::ReadEntry> EntriesByKey(const bookdbtest::ReadIndex& index) {
    std::map<std::string, bookdbtest::ReadEntry> byKey;
    for (const bookdbtest::ReadEntry& e : index.AllEntries()) byKey[std::string(e.key.begin(), e.key.end())] = e;
    return byKey;
}

std::vector<std::string> Keys(const bookdbtest::ReadIndex& index) {
    std::vector<std::string> keys;
    for (const bookdbtest::ReadEntry& e : index.AllEntries()) keys.emplace_back(e.key.begin(), e.key.end());
    return keys;
}

// One tag's single value; -1 when the entry lacks the tag.
int64_t Tag(const bookdbtest::ReadEntry& e, uint32_t tag) {
    const auto found = e.tags.find(tag);
    if (found == e.tags.end() || found->second.size() != 1) return -1;
    return found->second[0];
}

std::string Label(const bookdbtest::ReadIndex& index, const bookdbtest::ReadEntry& e) {
    return index.StringAt(uint32_t(Tag(e, 3)));
}

// Every entry of a zip archive with its contents.
std::map<std::string, std::string> ReadZip(const std::string& path) {
    std::map<std::string, std::string> entries;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) return entries;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string bytes(info.uncompressed_size, '\0');
        if (unzOpenCurrentFile(zip) != UNZ_OK) break;
        if (!bytes.empty()) unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size()));
        unzCloseCurrentFile(zip);
        entries[name] = bytes;
    }
    unzClose(zip);
    return entries;
}

// The source archive of a book, by entry name.
std::map<std::string, std::string> ReadSources(const ReadBook& book, const std::string& scratch) {
    for (const auto& record : book.file.records) {
        if (record.size() <= 16 || std::string(record.begin(), record.begin() + 4) != "SRCS") continue;
        testing_support::WriteFile(scratch, std::string(record.begin() + 16, record.end()));
        return ReadZip(scratch);
    }
    return {};
}

TEST(TableOfContents, NcxBecomesTheBooksIndex) {
    MessageLog log;
    TocBook book;
    book.WriteNcx(Fixture("book.ncx"));
    ASSERT_EQ(book.Build(), 0) << log.All();
    EXPECT_TRUE(log.Printed("Info(rovaze): Building table of content")) << log.All();

    ReadBook read;
    ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
    const bookdbtest::ReadIndex index = ReadNcxIndex(read);
    ASSERT_TRUE(index.error.empty()) << index.error;
    // The navigation map depth-major, then the navigation list.
    EXPECT_EQ(Keys(index), (std::vector<std::string>{"0", "1", "2", "3", "|0", "|1", "|2", "|3"}));
    auto e = EntriesByKey(index);

    const std::string& text = read.text;
    const uint32_t chapter1 = uint32_t(text.find("<h1>Chapter One"));
    const uint32_t chapter2 = uint32_t(text.find("<h1>Chapter Two"));
    ASSERT_NE(chapter2, uint32_t(std::string::npos));
    // Each anchor's position, checked against the text the reader sees.
    const uint32_t sec1 = uint32_t(Tag(e["2"], 1)), sec2 = uint32_t(Tag(e["3"], 1));
    const auto elementAt = [&text](uint64_t position) {
        const size_t tagEnd = text.find('>', size_t(position));
        return text.substr(size_t(position), 3) + "|" + text.substr(tagEnd + 1, 8);
    };
    EXPECT_EQ(elementAt(sec1), "<h2|The Mill");
    EXPECT_EQ(elementAt(sec2), "<h2|The Rive");
    EXPECT_EQ(Tag(e["0"], 1), chapter1);
    EXPECT_EQ(Tag(e["1"], 1), chapter2);
    const uint32_t textEnd = uint32_t(text.size());

    struct Expected {
        const char* key;
        const char* label;
        int64_t depth, parent, first, last;
        int64_t position, length;
        const char* className;  // null: no class tag
    };
    const std::vector<Expected> expected = {
        {"0", "Chapter One", 0, -1, 2, 3, chapter1, chapter2 - chapter1, "chapter"},
        {"1", "Chapter Two", 0, -1, -1, -1, chapter2, textEnd - chapter2, "chapter"},
        {"2", "The Mill & its Sacks", 1, 0, -1, -1, sec1, sec2 - sec1, "section & more"},
        {"3", "The River", 1, 0, -1, -1, sec2, chapter2 - sec2, nullptr},
        // The navList heading: no position, length 0, its targets as children.
        {"|0", "Figures", 0, -1, 5, 7, -1, 0, "figures"},
    };
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.key);
        const bookdbtest::ReadEntry& entry = e[x.key];
        EXPECT_EQ(Label(index, entry), x.label);
        EXPECT_EQ(Tag(entry, 4), x.depth);
        EXPECT_EQ(Tag(entry, 21), x.parent);
        EXPECT_EQ(Tag(entry, 22), x.first);
        EXPECT_EQ(Tag(entry, 23), x.last);
        EXPECT_EQ(Tag(entry, 1), x.position);
        EXPECT_EQ(Tag(entry, 2), x.length);
        if (x.className) {
            EXPECT_EQ(index.StringAt(uint32_t(Tag(entry, 5))), x.className);
        } else {
            EXPECT_EQ(Tag(entry, 5), -1);
        }
    }
    // The meta item: a property tag of its own holding the text.
    EXPECT_EQ(index.StringAt(uint32_t(Tag(e["0"], 69))), "Ann Miller");
    EXPECT_EQ(Tag(e["1"], 69), -1);
    // The navTargets: depth 1 under the heading, at their figures, length 0.
    const char* const figures[] = {"<p |Figure o", "<p |Figure t", "<p |Figure t"};
    for (int k = 0; k < 3; ++k) {
        const bookdbtest::ReadEntry& target = e["|" + std::to_string(k + 1)];
        EXPECT_EQ(Label(index, target), "Figure " + std::to_string(k + 1));
        EXPECT_EQ(Tag(target, 4), 1);
        EXPECT_EQ(Tag(target, 21), 4);
        EXPECT_EQ(Tag(target, 2), 0);
        EXPECT_EQ(elementAt(Tag(target, 1)), figures[k]);
    }

    // Index-span entries: every text record that a section crosses into or
    // out of refers to that section's entry (by its place in key order), and
    // every entry a record refers to overlaps it. The table of contents is
    // the only index with spans here.
    ASSERT_EQ(read.zero.extraFlags & 2, 2u);
    ASSERT_GE(read.zero.textRecordCount, 2u);
    uint32_t recordStart = 0;
    int crossings = 0;
    for (uint32_t r = 1; r <= read.zero.textRecordCount; ++r) {
        bookdbtest::StrippedRecord parts;
        ASSERT_TRUE(bookdbtest::StripTrailingEntries(read.file.records[r], read.zero.extraFlags, parts));
        std::vector<bookdbtest::SpanRef> refs;
        ASSERT_TRUE(bookdbtest::DecodeSpans(parts.spans, refs));
        std::set<uint32_t> referred;
        for (const bookdbtest::SpanRef& ref : refs) {
            EXPECT_EQ(ref.index, refs[0].index);
            referred.insert(ref.entry);
        }
        const uint32_t recordEnd = std::min(textEnd, recordStart + read.zero.textRecordSize);
        for (uint32_t position = 0; position < 4; ++position) {
            const bookdbtest::ReadEntry& entry = e[std::to_string(position)];
            const uint32_t start = uint32_t(Tag(entry, 1)), end = start + uint32_t(Tag(entry, 2));
            const bool crosses = (start < recordStart && end > recordStart) || (start < recordEnd && end > recordEnd);
            if (crosses) {
                ++crossings;
                EXPECT_TRUE(referred.count(position)) << "record " << r << " entry " << position;
            }
            if (referred.count(position)) {
                EXPECT_TRUE(start < recordEnd && end > recordStart);
            }
        }
        recordStart = recordEnd;
    }
    EXPECT_GT(crossings, 0);

    // The NCX and the chapters it names are among the book's sources, the
    // NCX's references pointing at the archived chapters.
    const auto sources = ReadSources(read, book.folder.Book("sources.zip"));
    std::string ncxEntry;
    int chapters = 0;
    for (const auto& [name, bytes] : sources) {
        if (bytes == Fixture("chapter1.html") || bytes == Fixture("chapter2.html")) ++chapters;
        if (bytes.find("<navMap>") != std::string::npos) ncxEntry = name;
    }
    EXPECT_EQ(chapters, 2);
    ASSERT_FALSE(ncxEntry.empty());
    for (const auto& [name, bytes] : sources) {
        if (bytes == Fixture("chapter1.html")) {
            EXPECT_NE(sources.at(ncxEntry).find(std::filesystem::path(name).filename().string() + "#sec1"),
                      std::string::npos)
                << sources.at(ncxEntry);
        }
    }
}

}  // namespace
