// The table of contents from the NCX: a builder set up as the package
// driver sets it up (two chapters, an NCX path) goes through the build-book
// step, and the book is read back with the test-side readers: the "$NCX"
// index with its tags, the index-span entries of the text records and the
// source archive. Broken NCX files stop the build; the reading rules are
// tested on the table directly.

#include <gtest/gtest.h>

#include <cstdio>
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
#include "support/ZipEntries.h"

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
// (the line of errors 237-242).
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
    // The folder outlives the book, so that what the build left behind in
    // it can be seen once the builder is gone.
    explicit TocBook(BookFolder& bookFolder) : folder(bookFolder) {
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

    // With a null `ncxName`, the table comes from the navigation document
    // `navName` as for an EPUB 3 package without NCX.
    int32_t Build(int32_t codePage = core::kCodePageUtf8, const char* ncxName = "book.ncx",
                  const char* navName = nullptr) {
        context = std::make_unique<bookdb::BuildContext>(Utf16(Path("book.opf")));
        context->SetEnabled(collectSources);
        if (collectSources) {
            EXPECT_TRUE(context->AddMainSource());
        }
        EXPECT_TRUE(builder.Start(false));
        EXPECT_TRUE(builder.CreateIndexSet(codePage, 0, core::String(), core::String()));
        builder.title = core::String("The Mill Book", core::kCodePageUtf8);
        builder.title.ConvertToCodePage(codePage);
        builder.baseFolder = Utf16(folder.Book());
        builder.buildContext = context.get();
        if (ncxName) builder.ncxPath = Utf16(Path(ncxName));
        if (navName) builder.navPath = Utf16(Path(navName));
        builder.imagesOff = 1;  // no cover: the result shows the table's own warnings
        builder.BeginTextDocument();
        EXPECT_TRUE(builder.WriteHead(builder.mainStream));
        EXPECT_TRUE(builder.WriteBytes(builder.mainStream, "<body>", 6));
        for (const char* chapter : {"chapter1.html", "chapter2.html"}) {
            EXPECT_TRUE(builder.AddContentFile(Utf16(Path(chapter)), codePage, 0, 0, true));
        }
        return convert::BuildBook(builder, Utf16(Path("book.ruxa")), 2, 2, 0, codePage, 1, false);
    }

    BookFolder& folder;  // $TMPDIR while the builder makes its streams
    bool collectSources = true;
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

// What one entry of "$NCX" must hold (-1: no such tag; a null class name:
// no class tag).
struct ExpectedEntry {
    const char* key;
    const char* label;
    int64_t depth, parent, first, last;
    int64_t position, length;
    const char* className;
};

void ExpectEntries(const bookdbtest::ReadIndex& index, std::map<std::string, bookdbtest::ReadEntry>& entries,
                   const std::vector<ExpectedEntry>& expected) {
    for (const ExpectedEntry& x : expected) {
        SCOPED_TRACE(x.key);
        const bookdbtest::ReadEntry& entry = entries[x.key];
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
}

using testing_support::ReadZip;

// The source archive of a book, by entry name.
std::map<std::string, std::string> ReadSources(const ReadBook& book, const std::string& scratch) {
    const std::string archive = book.SourcesArchive();
    if (archive.empty()) return {};
    testing_support::WriteFile(scratch, archive);
    return ReadZip(scratch);
}

TEST(TableOfContents, NcxBecomesTheBooksIndex) {
    MessageLog log;
    BookFolder folder;
    TocBook book(folder);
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

    ExpectEntries(index, e, {
        {"0", "Chapter One", 0, -1, 2, 3, chapter1, chapter2 - chapter1, "chapter"},
        {"1", "Chapter Two", 0, -1, -1, -1, chapter2, textEnd - chapter2, "chapter"},
        {"2", "The Mill & its Sacks", 1, 0, -1, -1, sec1, sec2 - sec1, "section & more"},
        {"3", "The River", 1, 0, -1, -1, sec2, chapter2 - sec2, nullptr},
        // The navList heading: no position, length 0, its targets as children.
        {"|0", "Figures", 0, -1, 5, 7, -1, 0, "figures"},
    });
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

// An NCX around the given navigation map (its first line is line 4) and
// whatever follows the map.
std::string Ncx(const std::string& navMap, const std::string& after = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ncx xmlns=\"http://www.example.org/z3986/2005/ncx/\" xmlns:r=\"https://ns.ruxa.example/ncx\">\n"
           "<navMap>\n" +
           navMap + "</navMap>\n" + after + "</ncx>\n";
}

std::string NavPoint(const std::string& label, const std::string& src, const std::string& inside = "") {
    return "<navPoint><navLabel><text>" + label + "</text></navLabel><content src=\"" + src + "\"/>" + inside +
           "</navPoint>\n";
}

struct BrokenCase {
    const char* what;
    std::string ncx;      // empty: no NCX file at all
    int32_t error;
    int32_t line;         // the error's line argument, -1 none
    std::string printed;  // a piece of the printed error (its text argument), relative to the book folder
};

TEST(TableOfContents, BrokenNcxStopsTheBuild) {
    const std::string chapter = "chapter1.html";
    // Meta items take the index's property tags 69-100: a 33rd name has none,
    // and an index written in part must not make a book.
    std::string metas;
    for (int i = 0; i < 33; ++i) metas += "<meta name=\"m" + std::to_string(i) + "\">v</meta>";
    const std::vector<BrokenCase> cases = {
        {"no NCX file", "", 235, -1, ""},
        {"no ncx root", "<?xml version=\"1.0\"?>\n<package><navMap/></package>\n", 236, -1, ""},
        {"a navPoint without content", Ncx("<navPoint>\n<navLabel><text>A</text></navLabel>\n</navPoint>\n"), 237, 4,
         ""},
        {"a navTarget without content",
         Ncx(NavPoint("A", chapter), "<navList><navLabel><text>L</text></navLabel>\n<navTarget>"
                                     "<navLabel><text>T</text></navLabel></navTarget></navList>\n"),
         237, 7, ""},
        {"a content without src", Ncx("<navPoint><navLabel><text>A</text></navLabel>\n<content/></navPoint>\n"), 238,
         5, ""},
        {"a meta-img without src", Ncx(NavPoint("A", chapter, "\n<r:meta-img name=\"map\"/>")), 238, 5, ""},
        {"a meta without name", Ncx(NavPoint("A", chapter, "\n<r:meta>x</r:meta>")), 239, 5, ""},
        {"a meta with an empty name", Ncx(NavPoint("A", chapter, "\n<meta name=\"\">x</meta>")), 239, 5, ""},
        {"an empty meta", Ncx(NavPoint("A", chapter, "\n<meta name=\"m\"/>")), 240, 5, ""},
        {"a navPoint without navLabel", Ncx("<navPoint>\n<content src=\"chapter1.html\"/></navPoint>\n"), 241, 4, ""},
        {"a navLabel without text",
         Ncx("<navPoint><content src=\"chapter1.html\"/>\n<navLabel><span>A</span></navLabel></navPoint>\n"), 242, 5,
         ""},
        {"more meta names than property tags", Ncx(NavPoint("A", chapter, metas)), 210, -1, ""},
        // The first faulty entry in reading order fails the table, though its
        // faulty child ends first.
        {"a faulty navPoint around a faulty child",
         Ncx("<navPoint>\n<navPoint><content src=\"chapter1.html\"/></navPoint>\n"
             "<navLabel><text>A</text></navLabel></navPoint>\n"),
         237, 4, ""},
        {"a faulty navMap before a faulty navList",
         Ncx("<navPoint><content src=\"chapter1.html\"/>\n</navPoint>\n", "<navList>\n</navList>\n"), 241, 4, ""},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        MessageLog log;
        BookFolder folder;
        {
            TocBook book(folder);
            if (!c.ncx.empty()) book.WriteNcx(c.ncx);
            EXPECT_EQ(book.Build(), 2) << log.All();
            EXPECT_EQ(book.builder.status.lastError, 234);
            EXPECT_FALSE(book.folder.Exists("book.ruxa"));
            ASSERT_GE(log.errors.size(), 2u) << log.All();
            // The table's error, then the build's.
            const auto& cause = log.errors[log.errors.size() - 2];
            EXPECT_EQ(cause.first, c.error) << log.All();
            if (c.line >= 0) {
                EXPECT_EQ(cause.second, c.line);
                // The line is printed on the error's second line.
                char shown[32];
                std::snprintf(shown, sizeof shown, ".\n     line: %07d\n", c.line);
                EXPECT_TRUE(log.Printed(shown)) << shown << "\n" << log.All();
            }
            EXPECT_EQ(log.errors.back().first, 234);
            if (!c.printed.empty()) {
                std::string piece = c.printed;
                if (piece.find('@') != std::string::npos) piece.replace(piece.find('@'), 1, book.folder.Book());
                EXPECT_TRUE(log.Printed(piece)) << piece << "\n" << log.All();
            }
            EXPECT_TRUE(log.Printed("Error(rovaze): The table of content could not be built.\n"));
        }
        EXPECT_TRUE(folder.Leftovers().empty());
    }
}

// An entry whose target is nowhere in the book (a file the package does
// not hold, an id no file has) is reported and left out with its
// descendants; the book is built with the entries kept, or without a table
// when none is.
TEST(TableOfContents, TargetsThatAreNowhereAreLeftOut) {
    const std::string chapter = "chapter1.html";
    const std::string navList = "<navList><navLabel><text>L</text></navLabel><navTarget><navLabel><text>T</text>"
                                "</navLabel><content src=\"chapter2.html#fig9\"/></navTarget><navTarget><navLabel>"
                                "<text>F</text></navLabel><content src=\"chapter2.html#fig3\"/></navTarget></navList>\n";
    const struct {
        const char* what;
        std::string ncx;
        std::vector<std::string> printed;  // relative to the book folder
        std::vector<std::string> keys;     // empty: no table
        std::vector<std::string> labels;   // of the keys, in order
    } cases[] = {
        {"the only entry's target", Ncx(NavPoint("A", "missing.html#nowhere")),
         {"Hyperlink not resolved in toc:@/missing.html#nowhere\n"}, {}, {}},
        {"a file that no anchor has, with the entry below it",
         Ncx(NavPoint("A", chapter) + NavPoint("B", "chapter3.html", NavPoint("Below", chapter + "#sec1"))),
         {"Hyperlink not resolved in toc:@/chapter3.html#\n"}, {"0"}, {"A"}},
        {"a navTarget's id", Ncx(NavPoint("A", chapter), navList),
         {"Hyperlink not resolved in toc:@/chapter2.html#fig9\n"}, {"0", "|0", "|1"}, {"A", "L", "F"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageLog log;
        BookFolder folder;
        TocBook book(folder);
        book.WriteNcx(c.ncx);
        ASSERT_EQ(book.Build(), 1) << log.All();
        for (std::string piece : c.printed) {
            piece.replace(piece.find('@'), 1, book.folder.Book());
            EXPECT_TRUE(log.Printed(piece)) << piece << "\n" << log.All();
        }
        EXPECT_FALSE(log.Printed("The table of content could not be built")) << log.All();
        ReadBook read;
        ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
        const bookdbtest::ReadIndex index = ReadNcxIndex(read);
        if (c.keys.empty()) {
            EXPECT_EQ(index.error, "no NCX index");
            continue;
        }
        ASSERT_TRUE(index.error.empty()) << index.error;
        EXPECT_EQ(Keys(index), c.keys);
        auto e = EntriesByKey(index);
        for (size_t k = 0; k < c.keys.size(); ++k) EXPECT_EQ(Label(index, e[c.keys[k]]), c.labels[k]);
        if (c.keys.size() == 3) {
            // The heading's children are the targets kept.
            EXPECT_EQ(Tag(e["|0"], 22), 2);
            EXPECT_EQ(Tag(e["|0"], 23), 2);
            EXPECT_EQ(Tag(e["|1"], 21), 1);
        }
    }
}

// A section that does not lie inside its parent's (tools list a heading
// twice, the second time under a chapter it does not belong to) is
// reported and left out with its descendants; the book is built with the
// rest of the table, the sections computed without those entries.
TEST(TableOfContents, SectionsOutsideTheirParentsAreLeftOut) {
    // The same table from an NCX and from a navigation document.
    const auto item = [](const std::string& label, const std::string& href, const std::string& inside = "") {
        return "<li><a href=\"" + href + "\">" + label + "</a>" + (inside.empty() ? "" : "<ol>" + inside + "</ol>") +
               "</li>";
    };
    const std::string nav =
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>"
        "<nav epub:type=\"toc\"><ol>" +
        item("One", "chapter1.html",
             item("Mill", "chapter1.html#sec1") + item("Late", "chapter2.html", item("Deeper", "chapter2.html#fig3"))) +
        item("Two", "chapter2.html", item("Early", "chapter1.html#sec2")) + "</ol></nav></body></html>";
    for (const bool fromNcx : {true, false}) {
        SCOPED_TRACE(fromNcx ? "NCX" : "navigation document");
        MessageLog log;
        BookFolder folder;
        TocBook book(folder);
        book.WriteNcx(Ncx(NavPoint("One", "chapter1.html",
                                   NavPoint("Mill", "chapter1.html#sec1") +
                                       NavPoint("Late", "chapter2.html", NavPoint("Deeper", "chapter2.html#fig3"))) +
                          NavPoint("Two", "chapter2.html", NavPoint("Early", "chapter1.html#sec2"))));
        folder.Write("nav.xhtml", nav);
        ASSERT_EQ(fromNcx ? book.Build() : book.Build(core::kCodePageUtf8, nullptr, "nav.xhtml"), 1) << log.All();
        for (const char* label : {"Late", "Early"}) {
            EXPECT_TRUE(log.Printed(std::string("TOC section scope is not included in the parent chapter:") + label +
                                    "\n"))
                << log.All();
        }
        EXPECT_FALSE(log.Printed("parent chapter:Deeper")) << log.All();
        EXPECT_FALSE(log.Printed("The table of content could not be built")) << log.All();

        ReadBook read;
        ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
        const bookdbtest::ReadIndex index = ReadNcxIndex(read);
        ASSERT_TRUE(index.error.empty()) << index.error;
        EXPECT_EQ(Keys(index), (std::vector<std::string>{"0", "1", "2"}));
        auto e = EntriesByKey(index);
        const uint32_t chapter1 = uint32_t(read.text.find("<h1>Chapter One"));
        const uint32_t chapter2 = uint32_t(read.text.find("<h1>Chapter Two"));
        const uint32_t sec1 = uint32_t(read.text.find("<h2", chapter1));
        const uint32_t textEnd = uint32_t(read.text.size());
        ASSERT_LT(sec1, chapter2);
        // "Mill" runs to "Two": "Early" no longer ends it.
        ExpectEntries(index, e, {
            {"0", "One", 0, -1, 2, 2, chapter1, chapter2 - chapter1, nullptr},
            {"1", "Two", 0, -1, -1, -1, chapter2, textEnd - chapter2, nullptr},
            {"2", "Mill", 1, 0, -1, -1, sec1, chapter2 - sec1, nullptr},
        });
    }
}

// An NCX without a navigation map, or with nothing in it that is a
// navPoint of the NCX, builds a book without table of contents; a navList
// alone gives none either.
TEST(TableOfContents, NoNavigationMapBuildsWithoutIndex) {
    const std::string navList =
        "<navList><navLabel><text>L</text></navLabel><navTarget><navLabel><text>T</text></navLabel>"
        "<content src=\"chapter1.html#fig1\"/></navTarget></navList>\n";
    struct InfoCase {
        const char* what;
        std::string ncx;
        const char* info;
    };
    const std::vector<InfoCase> cases = {
        {"no navMap, a navList",
         "<?xml version=\"1.0\"?>\n<ncx xmlns=\"http://www.example.org/z3986/2005/ncx/\">\n" + navList + "</ncx>\n",
         "Info(rovaze): The <navMap> tag not found in the ncx file."},
        {"a navMap of labels", Ncx("<navLabel><text>Contents</text></navLabel>\n", navList),
         "Info(rovaze): Atleast one <navPoint> tag must be there in ncx file."},
        {"navPoints of another namespace",
         Ncx("<x:navPoint xmlns:x=\"urn:other\"><navLabel><text>A</text></navLabel>"
             "<content src=\"chapter1.html\"/></x:navPoint>\n"),
         "Info(rovaze): Atleast one <navPoint> tag must be there in ncx file."},
        {"navPoints with an unbound prefix",
         Ncx("<y:navPoint><navLabel><text>A</text></navLabel><content src=\"chapter1.html\"/></y:navPoint>\n"),
         "Info(rovaze): Atleast one <navPoint> tag must be there in ncx file."},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.what);
        MessageLog log;
        BookFolder folder;
        TocBook book(folder);
        book.WriteNcx(c.ncx);
        EXPECT_EQ(book.Build(), 0) << log.All();
        EXPECT_TRUE(log.Printed(c.info)) << log.All();
        ReadBook read;
        ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
        EXPECT_EQ(ReadNcxIndex(read).error, "no NCX index");
    }
}

// An EPUB 3 package without NCX: the list of the navigation document's
// "toc" nav gives the table. Labels lose their line breaks and runs of
// blanks; a heading takes the target of its first item below that has
// one; an item whose target is nowhere (warning 61) is left out, and so is
// a heading with nothing below it.
TEST(TableOfContents, NavigationDocumentGivesTheTableWithoutNcx) {
    MessageLog log;
    BookFolder folder;
    TocBook book(folder);
    folder.Write("nav.xhtml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                 "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>T</title></head><body>\n"
                 "<nav epub:type=\"landmarks\"><ol><li><a href=\"chapter2.html\">Landmark</a></li></ol></nav>\n"
                 "<nav epub:type=\"toc\"><h1>Contents</h1><ol>\n"
                 "<li><a href=\"chapter1.html\">\n    Chapter   One</a><ol>\n"
                 "  <li><a href=\"chapter1.html#sec1\">The Mill &amp; its Sacks</a></li>\n"
                 "  <li><a href=\"Chapter1.HTML#SEC2\">The <i>River</i></a></li>\n"
                 "  <li><a href=\"chapter1.html#gone\">Nowhere</a></li></ol></li>\n"
                 "<li><span>Part Two</span><ol><li><a href=\"http://example.org/x\">Away</a></li>"
                 "<li><a href=\"chapter%32.html\">Chapter Two</a></li></ol></li>\n"
                 "<li><span>Empty heading</span></li>\n"
                 "</ol></nav></body></html>\n");
    ASSERT_EQ(book.Build(core::kCodePageUtf8, nullptr, "nav.xhtml"), 1) << log.All();
    EXPECT_TRUE(log.Printed("Info(rovaze): Building table of content")) << log.All();
    EXPECT_TRUE(log.Printed("Warning(rovaze): Hyperlink not resolved:")) << log.All();
    EXPECT_TRUE(log.Printed("chapter1.html#gone")) << log.All();
    EXPECT_TRUE(log.Printed("http://example.org/x")) << log.All();
    EXPECT_FALSE(log.Printed("Landmark")) << log.All();

    ReadBook read;
    ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
    const bookdbtest::ReadIndex index = ReadNcxIndex(read);
    ASSERT_TRUE(index.error.empty()) << index.error;
    EXPECT_EQ(Keys(index), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    auto e = EntriesByKey(index);
    const std::string& text = read.text;
    const int64_t chapter1 = int64_t(text.find("<h1>Chapter One")), chapter2 = int64_t(text.find("<h1>Chapter Two"));
    // The sections' anchors, as the table from the NCX finds them.
    const int64_t sec1 = Tag(e["2"], 1), sec2 = Tag(e["3"], 1);
    const auto elementAt = [&text](int64_t position) {
        const size_t tagEnd = text.find('>', size_t(position));
        return text.substr(size_t(position), 3) + "|" + text.substr(tagEnd + 1, 8);
    };
    EXPECT_EQ(elementAt(sec1), "<h2|The Mill");
    EXPECT_EQ(elementAt(sec2), "<h2|The Rive");
    const int64_t textEnd = int64_t(text.size());
    ExpectEntries(index, e, {
        {"0", "Chapter One", 0, -1, 2, 3, chapter1, chapter2 - chapter1, nullptr},
        {"1", "Part Two", 0, -1, 4, 4, chapter2, textEnd - chapter2, nullptr},
        {"2", "The Mill & its Sacks", 1, 0, -1, -1, sec1, sec2 - sec1, nullptr},
        {"3", "The River", 1, 0, -1, -1, sec2, chapter2 - sec2, nullptr},
        {"4", "Chapter Two", 1, 1, -1, -1, chapter2, textEnd - chapter2, nullptr},
    });
    // The navigation document is among the book's sources (beside the
    // chapters' folder), its links pointing at the archived chapters.
    const auto sources = ReadSources(read, book.folder.Book("sources.zip"));
    std::string navEntry, chapterOne;
    for (const auto& [name, bytes] : sources) {
        if (bytes.find("epub:type=\"toc\"") != std::string::npos) navEntry = name;
        if (bytes == Fixture("chapter1.html")) chapterOne = name;
    }
    ASSERT_FALSE(navEntry.empty());
    ASSERT_FALSE(chapterOne.empty());
    EXPECT_NE(sources.at(navEntry).find("\"../" + chapterOne + "#sec1\""), std::string::npos) << sources.at(navEntry);
}

// A navigation document that gives no table never stops the build: the
// book is made without the index, with warning 159.
TEST(TableOfContents, NavigationDocumentWithoutATableBuildsWithoutIndex) {
    const std::string head =
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>";
    const struct {
        const char* what;
        std::string nav;  // empty: no file at all
    } cases[] = {
        {"no nav element", head + "<ol><li><a href=\"chapter1.html\">One</a></li></ol></body></html>"},
        {"an empty list", head + "<nav epub:type=\"toc\"><h1>Contents</h1><ol></ol></nav></body></html>"},
        {"only targets that are nowhere",
         head + "<nav epub:type=\"toc\"><ol><li><a href=\"gone.html\">Gone</a></li></ol></nav></body></html>"},
        {"missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageLog log;
        BookFolder folder;
        TocBook book(folder);
        if (!c.nav.empty()) folder.Write("nav.xhtml", c.nav);
        EXPECT_EQ(book.Build(core::kCodePageUtf8, nullptr, "nav.xhtml"), 1) << log.All();
        EXPECT_TRUE(log.Printed("Warning(rovaze): The table of content could not be built from the navigation "
                                "document:")) << log.All();
        EXPECT_FALSE(log.Printed("Error(")) << log.All();
        ReadBook read;
        ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
        EXPECT_EQ(ReadNcxIndex(read).error, "no NCX index");
    }
}

// Keys are as long as the larger list needs in hexadecimal: sixteen
// navPoints take two digits, and so do the navList's keys.
TEST(TableOfContents, SixteenEntriesTakeTwoDigitKeys) {
    std::string points;
    for (int i = 0; i < 16; ++i) points += NavPoint("Point " + std::to_string(i), "chapter1.html");
    std::string targets = "<navList><navLabel><text>Figures</text></navLabel>";
    for (int k = 1; k <= 3; ++k) {
        targets += "<navTarget><navLabel><text>F</text></navLabel><content src=\"chapter" +
                   std::string(k == 3 ? "2" : "1") + ".html#fig" + std::to_string(k) + "\"/></navTarget>";
    }
    MessageLog log;
    BookFolder folder;
    TocBook book(folder);
    book.WriteNcx(Ncx(points, targets + "</navList>\n"));
    ASSERT_EQ(book.Build(), 0) << log.All();
    ReadBook read;
    ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
    const bookdbtest::ReadIndex index = ReadNcxIndex(read);
    ASSERT_TRUE(index.error.empty()) << index.error;
    std::vector<std::string> expected;
    for (const char* key : {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B", "0C", "0D", "0E",
                            "0F", "|00", "|01", "|02", "|03"}) {
        expected.push_back(key);
    }
    EXPECT_EQ(Keys(index), expected);
    // Sixteen sections at one position: each ends where the next begins,
    // the last runs to the end of the text.
    auto e = EntriesByKey(index);
    EXPECT_EQ(Tag(e["00"], 2), 0);
    EXPECT_EQ(Tag(e["0F"], 2), int64_t(read.text.size()) - Tag(e["0F"], 1));
    EXPECT_EQ(Label(index, e["0A"]), "Point 10");
}

// In a Windows-1252 book, labels and meta texts keep the characters the code
// page lacks as decimal references.
TEST(TableOfContents, LabelsOutsideTheCodePageBecomeReferences) {
    MessageLog log;
    BookFolder folder;
    TocBook book(folder);
    book.WriteNcx(Ncx(NavPoint("  Caf\xC3\xA9 \xE4\xB8\xAD&#x6587; ", "chapter1.html",
                               "<r:meta name=\"note\">Snow \xE2\x98\x83</r:meta>")));
    ASSERT_EQ(book.Build(core::kCodePage1252), 0) << log.All();
    ReadBook read;
    ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
    const bookdbtest::ReadIndex index = ReadNcxIndex(read);
    ASSERT_TRUE(index.error.empty()) << index.error;
    auto e = EntriesByKey(index);
    EXPECT_EQ(Label(index, e["0"]), "Caf\xE9 &#20013;&#25991;");
    EXPECT_EQ(index.StringAt(uint32_t(Tag(e["0"], 69))), "Snow &#9731;");
}

// An image of a meta-img that cannot be placed loses only its own tag; the
// book is built with warning 70 naming the image. A placed one is tagged
// with its media number.
TEST(TableOfContents, MetaImageTagsTheImageOrWarns) {
    const std::string ncx =
        Ncx(NavPoint("One", "chapter1.html",
                     "<meta name=\"mood\">calm</meta><r:meta-img name=\"map\" src=\"pics/my%20map.png\"/>") +
            NavPoint("Two", "chapter2.html"));
    for (const uint32_t answer : {0xFFFFu, 7u}) {
        SCOPED_TRACE(answer);
        MessageLog log;
        BookFolder folder;
        TocBook book(folder);
        FixedImageResolver& images = book.UseImageResolver(answer);
        book.WriteNcx(ncx);
        EXPECT_EQ(book.Build(), answer == 0xFFFF ? 1 : 0) << log.All();
        // The path as the book knows it: absolute, its escapes decoded.
        const std::string image = book.Path("pics/my map.png");
        EXPECT_EQ(images.asked, std::vector<std::string>{image});
        EXPECT_EQ(log.Printed("Warning(rovaze): media file not found"), answer == 0xFFFF);
        if (answer == 0xFFFF) {
            EXPECT_TRUE(log.Printed(image)) << log.All();
        }
        ReadBook read;
        ASSERT_TRUE(read.Load(book.Path("book.ruxa"))) << read.problem;
        const bookdbtest::ReadIndex index = ReadNcxIndex(read);
        ASSERT_TRUE(index.error.empty()) << index.error;
        auto e = EntriesByKey(index);
        const bookdbtest::ReadEntry& one = e["0"];
        EXPECT_EQ(Label(index, one), "One");
        EXPECT_EQ(Tag(one, 4), 0);
        EXPECT_EQ(Tag(one, 1), Tag(e["1"], 1) - Tag(one, 2));
        EXPECT_EQ(index.StringAt(uint32_t(Tag(one, 69))), "calm");
        EXPECT_EQ(Tag(one, 70), answer == 0xFFFF ? -1 : 7);
        EXPECT_EQ(Label(index, e["1"]), "Two");
    }
}

// --- The reading rules, on the table itself ------------------------------------

TEST(TableOfContents, KeyDigitsCountTheLargerList) {
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {1, 1}, {15, 1}, {16, 2}, {255, 2}, {256, 3}, {4095, 3}, {4096, 4}, {0xFFFFFFFFu, 8}};
    for (const auto& [count, digits] : cases) EXPECT_EQ(convert::TocKeyHexDigits(count), digits) << count;
}

TEST(TableOfContents, NcxNamespaceIsKnownByItsPath) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"http://www.example.org/z3986/2005/ncx/", true},
        {"HTTP://Other.Example/Z3986/2005/NCX/", true},
        {"http://www.example.org/z3986/2005/ncx", false},
        {"http://www.example.org/z3986/2005/ncx/extra", false},
        {"/z3986/2005/ncx/", false},
        {"urn:z3986/2005/ncx/", false},
    };
    for (const auto& [uri, known] : cases) EXPECT_EQ(convert::IsNcxNamespace(Utf16(uri)), known) << uri;
}

// Texts come back from the store as they went in: bytes, code page, kind
// and range, for texts of every shape side by side.
TEST(TableOfContents, TextStoreGivesBackEachString) {
    core::String utf8 = Utf16("Caf\xC3\xA9");
    utf8.ConvertToCodePage(core::kCodePageUtf8);
    core::String cp1252(utf8);
    cp1252.ConvertToCodePage(core::kCodePage1252);
    const core::String utf16 = Utf16("wide");
    core::String part = Utf16("a.html#x");
    part.SetRange(0, 6);
    const std::vector<core::String> texts = {utf8, cp1252, utf16, part, core::String(), utf16, utf8};
    convert::TocTextStore store;
    std::vector<convert::TocText> kept;
    for (const core::String& text : texts) kept.push_back(store.Keep(text));
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const core::String back = store.Text(kept[i]);
        EXPECT_EQ(std::string(back.Buffer() ? back.Buffer() : "", size_t(back.Length())),
                  std::string(texts[i].Buffer() ? texts[i].Buffer() : "", size_t(texts[i].Length())));
        EXPECT_EQ(back.CodePage(), texts[i].CodePage());
        EXPECT_EQ(back.Kind(), texts[i].Kind());
        EXPECT_EQ(back.RangeStart(), texts[i].RangeStart());
        EXPECT_EQ(back.RangeEnd(), texts[i].RangeEnd());
    }
    EXPECT_TRUE(convert::TocText().IsEmpty());
    EXPECT_TRUE(store.Text(convert::TocText()).IsEmpty());
}

class TocTable : public ::testing::Test {
protected:
    bool Parse(const std::string& ncx) {
        folder.Write("toc.ncx", ncx);
        return convert::ParseNcx(table, Path("toc.ncx"), core::kCodePageUtf8, nullptr);
    }
    core::String Path(const std::string& name) const { return Utf16(folder.Book(name)); }
    void AddAnchor(const std::string& file, const std::string& fragment, uint32_t position) {
        ASSERT_TRUE(anchors.Add(Utf16(file.empty() ? "" : folder.Book(file)), Utf16(fragment), position, true));
    }

    BookFolder folder;
    convert::TableOfContents table;
    bookdb::AnchorList anchors;
};

// Only meta elements of the format's namespace count: unprefixed ones by
// name, prefixed ones when the prefix is bound to it.
TEST_F(TocTable, MetaItemsComeFromTheOriginatorsNamespace) {
    ASSERT_TRUE(Parse(Ncx(NavPoint(
        "A", "a.html",
        "<meta name=\"plain\">1</meta><r:meta name=\"bound\">2</r:meta>"
        "<o:meta xmlns:o=\"urn:other\" name=\"other\">3</o:meta><u:meta name=\"unbound\">4</u:meta>"
        "<q:meta xmlns:q=\"HTTPS://NS.RUXA.EXAMPLE/NCX\" name=\"cased\">5</q:meta>"
        "<r:meta-img name=\"pic\" src=\"p.png\"/><meta-img name=\"pic2\" src=\"q.png\"/>"))));
    ASSERT_EQ(table.navMap.Size(), 1u);
    const convert::TocEntry& entry = *table.navMap.Get(0);
    std::vector<std::string> names;
    ASSERT_NE(entry.items, nullptr);
    for (uint32_t i = 0; i < entry.items->meta.Count(); ++i) names.push_back(Utf8(entry.items->meta.Get(i).name));
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "bound", "cased"}));
    ASSERT_EQ(entry.items->images.Count(), 2u);
    EXPECT_EQ(Utf8(entry.items->images.Get(1).value), "q.png");
}

// A label is every text of its element, trimmed: a comment or a CDATA
// section inside it loses nothing. It reads as written: character
// references are decoded with the escapes, in one pass.
TEST_F(TocTable, LabelsKeepEveryTextOfTheirElement) {
    ASSERT_TRUE(Parse(Ncx(NavPoint("Fish <![CDATA[& Chips]]>", "a.html") +
                          NavPoint(" Bread<!-- fresh -->Rolls\n", "a.html") +
                          NavPoint("Caf&#233; &amp;#38; Bo&#x2019;s <![CDATA[&#233;]]>", "a.html"))));
    ASSERT_EQ(table.navMap.Size(), 3u);
    EXPECT_EQ(Utf8(table.Text(table.navMap.Get(0)->label)), "Fish & Chips");
    EXPECT_EQ(Utf8(table.Text(table.navMap.Get(1)->label)), "BreadRolls");
    EXPECT_EQ(Utf8(table.Text(table.navMap.Get(2)->label)), "Caf\xC3\xA9 &#38; Bo\xE2\x80\x99s &#233;");
}

// An NCX read in one pass gives the entries of its whole tree, however it
// is closed: cut off inside nested entries, with end tags too many, or with
// an unclosed content element that takes the next navPoint inside it (no
// entry there). Labels and targets stay with their own entries.
TEST_F(TocTable, UnbalancedNcxGivesTheEntriesOfItsTree) {
    const std::string point = "<navPoint><navLabel><text>%</text></navLabel><content src=\"a.html#%\"/>";
    const auto open = [&point](const std::string& label) {
        std::string text = point;
        for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, label);
        return text;
    };
    const std::string head = "<?xml version=\"1.0\"?>\n<ncx xmlns=\"http://www.example.org/z3986/2005/ncx/\"><navMap>";
    struct Case {
        const char* what;
        std::string ncx;
        std::vector<std::string> labels;  // "label@depth>parent label"
    };
    const std::vector<Case> cases = {
        {"cut off", head + open("A") + open("B") + open("C"), {"A@0", "B@1>A", "C@2>B"}},
        {"end tags too many", head + open("A") + "</navPoint></navPoint></navPoint>" + open("B") + "</navPoint>",
         {"A@0", "B@0"}},
        {"an unclosed content",
         head + "<navPoint><navLabel><text>A</text></navLabel><content src=\"a.html\">" + open("X") +
             "</navPoint></navPoint>" + open("B") + "</navPoint></navMap></ncx>",
         {"A@0", "B@0"}},
        {"a label after the children",
         head + "<navPoint><content src=\"a.html\"/>" + open("B") + "</navPoint><navLabel><text>A</text>"
                "</navLabel></navPoint></navMap></ncx>",
         {"A@0", "B@1>A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        convert::TableOfContents fresh;
        folder.Write("toc.ncx", c.ncx);
        ASSERT_TRUE(convert::ParseNcx(fresh, Path("toc.ncx"), core::kCodePageUtf8, nullptr));
        std::vector<std::string> labels;
        for (uint32_t i = 0; i < fresh.navMap.Size(); ++i) {
            const convert::TocEntry& entry = *fresh.navMap.Get(i);
            EXPECT_EQ(entry.listNumber, i);
            std::string shown = Utf8(fresh.Text(entry.label)) + "@" + std::to_string(entry.depth);
            if (entry.parent) shown += ">" + Utf8(fresh.Text(entry.parent->label));
            labels.push_back(shown);
        }
        EXPECT_EQ(labels, c.labels);
    }
}

// Targets: ASCII case folded, the first of equal anchors wins, and escapes
// in the reference are decoded. Lengths stay within the text: an entry past
// the text end covers nothing.
TEST_F(TocTable, TargetsAndLengths) {
    ASSERT_TRUE(Parse(Ncx(NavPoint("A", "a.html") + NavPoint("B", "A.HTML#X") + NavPoint("C", "b%20c.html#&#121;"))));
    AddAnchor("a.html", "", 100);
    AddAnchor("a.html", "x", 300);
    AddAnchor("a.html", "X", 200);  // equal to the one before, later in the list
    AddAnchor("b c.html", "y", 400);
    convert::ResolveTocTargets(Path("toc.ncx"), table, anchors, 250);
    ASSERT_EQ(table.status.lastError, 0);
    const auto entry = [this](uint32_t i) { return *table.navMap.Get(i); };
    EXPECT_EQ(entry(0).position, 100u);
    EXPECT_EQ(entry(1).position, 300u);
    EXPECT_EQ(entry(2).position, 400u);
    EXPECT_EQ(entry(0).length, 150u);  // cut at the text end, not at 300
    EXPECT_EQ(entry(1).length, 0u);
    EXPECT_EQ(entry(2).length, 0u);
    EXPECT_TRUE(entry(0).source.IsEmpty());
}

// A child at its parent's very end covers nothing, as the check allows;
// once a later child at that place is left out, the sections are computed
// again and that child is held to its parent's end rather than reaching
// past it.
TEST_F(TocTable, AChildAtItsParentsEndStaysInsideOnceOthersAreLeftOut) {
    ASSERT_TRUE(Parse(Ncx(NavPoint("A", "a.html", NavPoint("Edge", "a.html#x") + NavPoint("Out", "a.html#x")) +
                          NavPoint("B", "a.html#x"))));
    AddAnchor("a.html", "", 10);
    AddAnchor("a.html", "x", 40);
    convert::ResolveTocTargets(Path("toc.ncx"), table, anchors, 100);
    const auto entry = [this](uint32_t i) { return *table.navMap.Get(i); };
    EXPECT_EQ(table.leftOut, 1u);
    EXPECT_TRUE(entry(2).leftOut);
    EXPECT_FALSE(entry(1).leftOut);
    EXPECT_EQ(entry(0).length, 30u);
    EXPECT_EQ(entry(1).position, 40u);
    EXPECT_EQ(entry(1).length, 0u);  // without "Out", 60: past "A"
    EXPECT_EQ(entry(3).length, 60u);
}

// A navigation map nested 100,000 levels deep is read, resolved and written
// into the index without recursion. (The walk that
// registers its sources is the document's own iterator, which keeps its own
// stack; with a source collection the registering dominates the run time.)
TEST_F(TocTable, DeepNavigationMapIsReadWithoutRecursion) {
    constexpr int kDepth = 100000;
    const std::string open = "<navPoint><navLabel><text>L</text></navLabel><content src=\"a.html\"/>";
    std::string points;
    points.reserve(size_t(kDepth) * (open.size() + 11) + 1);
    for (int i = 0; i < kDepth; ++i) points += open;
    for (int i = 0; i < kDepth; ++i) points += "</navPoint>";
    folder.Write("a.html", "<html><body>A</body></html>");
    folder.Write("toc.ncx", Ncx(points + "\n"));
    ASSERT_TRUE(convert::ParseNcx(table, Path("toc.ncx"), core::kCodePageUtf8, nullptr));
    AddAnchor("a.html", "", 40);
    convert::ResolveTocTargets(Path("toc.ncx"), table, anchors, 1000);
    ASSERT_EQ(table.status.lastError, 0);
    ASSERT_EQ(table.navMap.Size(), uint32_t(kDepth));
    const convert::TocEntry& innermost = *table.navMap.Get(kDepth - 1);
    EXPECT_EQ(innermost.depth, uint32_t(kDepth - 1));
    EXPECT_EQ(innermost.length, 960u);

    bookdb::IndexSet set(core::kCodePageUtf8, 0);
    core::ReportStatus warnings;
    ASSERT_TRUE(convert::WriteTocIndex(table, &set, nullptr, warnings));
    const bookdb::IndexBuilder& ncx = *set.Index(set.NcxIndexNumber());
    ASSERT_EQ(ncx.EntryCount(), uint32_t(kDepth));
    // Entry numbers in depth order: the last is the innermost, under the one
    // before.
    EXPECT_EQ(ncx.TagValues(kDepth - 1, 4), std::vector<uint32_t>{uint32_t(kDepth - 1)});
    EXPECT_EQ(ncx.Links(21).back().value, uint32_t(kDepth - 2));
}


// The table of a navigation document as read, entry by entry: "label@depth
// >parent label=target" (the target as written, relative to the document),
// and the warnings printed, in order, with what they name.
struct NavReading {
    bool ok = false;
    std::vector<std::string> entries;
    std::vector<std::string> missing;  // the named files of warning 61
};

class NavTable : public TocTable {
protected:
    NavTable() {
        folder.Write("a.html", "<html><body>A</body></html>");
        AddAnchor("a.html", "", 100);
        AddAnchor("a.html", "x", 200);
        AddAnchor("b.html", "", 300);
    }
    NavReading Read(const std::string& body) {
        folder.Write("nav.xhtml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>" + body);
        MessageLog log;
        convert::TableOfContents fresh;
        core::ReportStatus warnings;
        NavReading reading;
        reading.ok =
            convert::ParseNavDocument(fresh, Path("nav.xhtml"), core::kCodePageUtf8, anchors, warnings, nullptr);
        for (uint32_t i = 0; i < fresh.navMap.Size(); ++i) {
            const convert::TocEntry& entry = *fresh.navMap.Get(i);
            EXPECT_EQ(entry.listNumber, i);
            std::string shown = Utf8(fresh.Text(entry.label)) + "@" + std::to_string(entry.depth);
            if (entry.parent) shown += ">" + Utf8(fresh.Text(entry.parent->label));
            reading.entries.push_back(shown + "=" + Utf8(fresh.Text(entry.source)));
        }
        for (const std::string& message : log.messages) {
            for (const char* name : {"gone1", "gone2", "gone3", "example.org"})
                if (message.find(name) != std::string::npos) reading.missing.push_back(name);
        }
        return reading;
    }
};

// The navigation document read in one pass gives the entries that reading
// its whole tree gives: the list of the first "nav" of type "toc" (else of
// the first "nav"), each item's first link and first nested list, headings
// taking the target of their first descendant found, items without any left
// out, and warning 61 for every target missing, in reading order, from the
// table's "nav" only. A document cut off inside nested lists gives the items
// it holds.
TEST_F(NavTable, EntriesAreThoseOfTheWholeTree) {
    const std::string toc = "<nav epub:type=\"toc\"><ol>";
    const struct {
        const char* what;
        std::string body;
        std::vector<std::string> entries;  // none: no table
        std::vector<std::string> missing;
    } cases[] = {
        {"nested lists",
         toc + "<li><a href=\"a.html\">A</a><ol><li><a href=\"a.html#x\">A1</a></li></ol></li>"
               "<li><a href=\"b.html\">B</a></li></ol></nav></body></html>",
         {"A@0=a.html", "A1@1>A=a.html#x", "B@0=b.html"},
         {}},
        {"headings and links to nowhere",
         toc + "<li><span>H</span><ol><li><a href=\"gone1.html\">G</a><ol><li><a href=\"a.html#x\">G1</a></li>"
               "</ol></li><li><a href=\"b.html\">K</a></li></ol></li>"
               "<li><span>Empty</span><ol><li><a href=\"gone2.html\">N</a></li></ol></li>"
               "<li><a href=\"http://example.org/\">Away</a></li></ol></nav></body></html>",
         {"H@0=a.html#x", "G@1>H=a.html#x", "G1@2>G=a.html#x", "K@1>H=b.html"},
         {"gone1", "gone2", "example.org"}},
        {"the table after another nav",
         "<nav epub:type=\"landmarks\"><ol><li><a href=\"gone1.html\">L</a></li></ol></nav>" + toc +
             "<li><a href=\"a.html\">T</a></li></ol></nav></body></html>",
         {"T@0=a.html"},
         {}},
        {"the table by its role", "<nav><ol><li><a href=\"b.html\">F</a></li></ol></nav><nav role=\"doc-toc\"><ol>"
                                  "<li><a href=\"a.html\">R</a></li></ol></nav></body></html>",
         {"R@0=a.html"},
         {}},
        {"no table: the first nav",
         "<nav><ol><li><a href=\"a.html\">F</a></li></ol></nav><nav><ol><li><a href=\"gone1.html\">S</a></li>"
         "</ol></nav></body></html>",
         {"F@0=a.html"},
         {}},
        {"a table without a list", "<nav><ol><li><a href=\"a.html\">F</a></li></ol></nav><nav epub:type=\"toc\">"
                                   "<h1>Contents</h1></nav></body></html>",
         {},
         {}},
        {"only an item's first link and first list",
         toc + "<li><a href=\"a.html\">A</a><a href=\"gone1.html\">not</a><ol><li><a href=\"a.html#x\">In</a></li>"
               "</ol><ol><li><a href=\"gone2.html\">Out</a></li></ol></li></ol></nav></body></html>",
         {"A@0=a.html", "In@1>A=a.html#x"},
         {}},
        {"a link after its item's list",
         toc + "<li><ol><li><a href=\"gone2.html\">Inner</a></li><li><a href=\"a.html#x\">X</a></li></ol>"
               "<a href=\"gone1.html\">Outer</a></li></ol></nav></body></html>",
         {"Outer@0=a.html#x", "X@1>Outer=a.html#x"},
         {"gone1", "gone2"}},
        {"a list inside a link is its label's",
         toc + "<li><a href=\"a.html\">A <ol><li><a href=\"b.html\">B</a></li></ol></a></li></ol></nav></body></html>",
         {"A B@0=a.html"},
         {}},
        {"cut off", toc + "<li><a href=\"a.html\">A</a><ol><li><a href=\"b.html\">B",
         {"A@0=a.html", "B@1>A=b.html"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NavReading reading = Read(c.body);
        EXPECT_EQ(reading.ok, !c.entries.empty());
        EXPECT_EQ(reading.entries, c.entries);
        EXPECT_EQ(reading.missing, c.missing);
    }
}


// Lists nested 50,000 deep are read like a flat one: no recursion, the
// innermost item's target given to every heading above it.
TEST_F(NavTable, DeepListsAreReadWithoutRecursion) {
    constexpr int kDepth = 50000;
    std::string body = "<nav epub:type=\"toc\"><ol>";
    body.reserve(size_t(kDepth) * 30 + 100);
    for (int i = 0; i < kDepth - 1; ++i) body += "<li><span>H</span><ol>";
    body += "<li><a href=\"b.html\">Last</a></li>";
    for (int i = 0; i < kDepth - 1; ++i) body += "</ol></li>";
    const NavReading reading = Read(body + "</ol></nav></body></html>");
    ASSERT_TRUE(reading.ok);
    ASSERT_EQ(reading.entries.size(), size_t(kDepth));
    EXPECT_EQ(reading.entries.front(), "H@0=b.html");
    EXPECT_EQ(reading.entries.back(), "Last@" + std::to_string(kDepth - 1) + ">H=b.html");
}

}  // namespace
