#include "bookdb/BuildContext.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bookdb/BigEndian.h"
#include "bookdb/RecordStore.h"
#include "bookdb/SourcePaths.h"
#include "support/ScratchFolder.h"
#include "support/ZipEntries.h"

namespace {

using bookdb::BuildContext;
using core::String;
using testing_support::ReadFile;

String Utf8(const std::string& text) { return String(text.c_str(), 65001); }

std::string Narrow(const String& text) {
    String copy(text);
    copy.ConvertToCodePage(65001);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

using testing_support::ReadZip;

const std::string kBom = "\xEF\xBB\xBF";

// A small book: name collisions, a byte-order mark, a CSS url(), a file
// name outside ASCII and references that lead out of the tree.
class SourceTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Path("book/a"));
        std::filesystem::create_directories(folder.Path("book/b"));
        folder.Write("book/a/pic.jpg", "first picture");
        folder.Write("book/b/pic.jpg", "second picture");
        folder.Write("book/my pic.png", "png bytes");
        folder.Write("book/caf\xC3\xA9.html", "<p>coffee</p>");
        folder.Write("book/unused.gif", "gif");
        folder.Write("secret.jpg", "private");
        folder.Write("book/style.css", css);
        folder.Write("book/index.html", kBom + html);
    }

    // What the converter does while reading the book.
    void Convert(BuildContext& context) {
        const String index = Utf8(folder.Path("book/index.html"));
        context.BeginDocument(7, Utf8(html), 65001, index);
        context.AddReferencedFile(7, 0, 0, Utf8("style.css"));
        {
            const String style = Utf8(folder.Path("book/style.css"));
            context.BeginDocument(4, Utf8(css), 65001, style);
            context.AddReferencedFile(7, 0, 1, Utf8("my\\ pic.png"));
            context.AddReferencedFile(7, 0, 1, Utf8("a/pic.jpg"));
            context.EndDocument(style);
        }
        context.AddReferencedFile(7, 0, 0, Utf8("a/pic.jpg"));
        context.AddReferencedFile(7, 0, 0, Utf8("b/pic.jpg"));
        context.AddReferencedFile(7, 0, 0, Utf8("caf&#233;.html"));
        context.AddReferencedFile(7, 0, 0, Utf8("../secret.jpg"));
        context.AddReferencedFile(7, 0, 0, Utf8(folder.Path("secret.jpg")));
        context.AddReferencedFile(7, 0, 0, Utf8("missing.jpg"));
        context.AddReferencedFile(7, 0, 0, Utf8("a/pic.jpg"));  // the last <img>
        // Said to stand after the last reference, where it does not.
        context.AddReferencedFile(7, 0, 0, Utf8("unused.gif"));
        context.EndDocument(index);
    }

    testing_support::TmpdirFolder folder;
    const std::string css = "div { background: url(my\\ pic.png) }\nspan { background: url(a/pic.jpg) }\n";
    const std::string html =
        "<html><link href=\"style.css\"><img src=\"a/pic.jpg\"><img src=\"b/pic.jpg\">"
        "<a href=\"caf&#233;.html\">x</a><img src=\"../secret.jpg\"><a href=\"unused.gif\">u</a>"
        "<img src=\"a/pic.jpg\"></html>";
};

TEST_F(SourceTree, PacksRenamedCopiesWithRewrittenReferences) {
    BuildContext context(Utf8(folder.Path("book/index.html")));
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    Convert(context);
    ASSERT_FALSE(context.HasFailed());
    // Nothing from outside the tree, nothing missing.
    EXPECT_EQ(context.FileCount(bookdb::kSourceImage), 4u);  // a/pic, b/pic, my pic, unused
    EXPECT_EQ(context.FileCount(bookdb::kSourceHtml), 2u);

    ASSERT_TRUE(context.PackSources());
    const std::string archive = Narrow(context.ArchivePath());
    const auto entries = ReadZip(archive);
    std::map<std::string, std::string> names;
    for (const auto& [name, bytes] : entries) names[name] = "";
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"index.html", ""},
                                                         {"image/pic.jpg", ""},
                                                         {"image/pic-1.jpg", ""},
                                                         {"image/my pic.png", ""},
                                                         {"image/unused.gif", ""},
                                                         {"css/style.css", ""},
                                                         {"html/pseudonym.html", ""}}));
    EXPECT_EQ(entries.at("image/pic-1.jpg"), "second picture");
    EXPECT_EQ(entries.at("html/pseudonym.html"), "<p>coffee</p>");
    // The byte-order mark stays; the references go to the new names; what
    // was not collected, or not found where it was said to be, is left.
    EXPECT_EQ(entries.at("index.html"),
              kBom +
                  "<html><link href=\"css/style.css\"><img src=\"image/pic.jpg\"><img src=\"image/pic-1.jpg\">"
                  "<a href=\"html/pseudonym.html\">x</a><img src=\"../secret.jpg\"><a href=\"unused.gif\">u</a>"
                  "<img src=\"image/pic.jpg\"></html>");
    EXPECT_EQ(entries.at("css/style.css"),
              "div { background: url(../image/my\\20 pic.png) }\nspan { background: url(../image/pic.jpg) }\n");

    // The SRCS header, and the work files gone with the context.
    auto store = bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, String(), 0, 0);
    auto record = store->InsertRecord(bookdb::kAppendRecord, 20);
    ASSERT_TRUE(context.WriteSourcesHeader(record.get()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->Data()), 16),
              std::string("SRCS\0\0\0\x10\0\0\0\x2F\0\0\0\x01", 16));
    const std::string work = Narrow(context.WorkFolder());
    context.DeleteWorkFiles();
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_FALSE(std::filesystem::exists(work));
}

TEST_F(SourceTree, DisabledCollectionMakesNothing) {
    BuildContext context(Utf8(folder.Path("book/index.html")));
    context.AddMainSource();
    Convert(context);
    EXPECT_EQ(context.FileCount(bookdb::kSourceHtml), 0u);
    EXPECT_TRUE(context.PackSources());
    EXPECT_TRUE(context.ArchivePath().IsEmpty());
    EXPECT_TRUE(context.WorkFolder().IsEmpty());
    EXPECT_TRUE(context.WriteSourcesHeader(nullptr));
}

TEST_F(SourceTree, FailuresAreAbsorbing) {
    {
        BuildContext context(Utf8(folder.Path("book/readme.txt")));
        context.SetEnabled(true);
        EXPECT_FALSE(context.AddMainSource());
        EXPECT_FALSE(context.PackSources());
    }
    {   // a document closed under another name
        BuildContext context(Utf8(folder.Path("book/index.html")));
        context.SetEnabled(true);
        context.AddMainSource();
        context.BeginDocument(7, Utf8(html), 65001, Utf8(folder.Path("book/index.html")));
        context.EndDocument(Utf8(folder.Path("book/style.css")));
        EXPECT_TRUE(context.HasFailed());
        EXPECT_FALSE(context.PackSources());
        EXPECT_TRUE(context.WriteSourcesHeader(nullptr));  // nothing to write
    }
}

TEST_F(SourceTree, RepeatedReferencesAndReopenedDocuments) {
    BuildContext context(Utf8(folder.Path("book/index.html")));
    context.SetEnabled(true);
    context.AddMainSource();
    const String index = Utf8(folder.Path("book/index.html"));
    context.BeginDocument(7, Utf8(html), 65001, index);
    context.AddReferencedFile(7, 0, 0, Utf8("a/pic.jpg"));
    // An explicit offset: the last <img> of the text.
    context.AddReferencedFile(7, int32_t(html.rfind("a/pic.jpg")), 0, Utf8("a/pic.jpg"));
    context.EndDocument(index);
    ASSERT_EQ(context.FileCount(bookdb::kSourceImage), 1u);
    const bookdb::SourceFile& file = context.File(bookdb::kSourceHtml, 0);
    ASSERT_EQ(file.references.Size(), 2u);
    EXPECT_EQ(file.references.Get(0)->position, html.find("a/pic.jpg"));
    EXPECT_EQ(file.references.Get(1)->position, html.rfind("a/pic.jpg"));
    // Opened again after its references were recorded: a second entry,
    // which finds none of them and so repeats the first.
    context.BeginDocument(7, Utf8(html), 65001, index);
    context.EndDocument(index);
    ASSERT_EQ(context.FileCount(bookdb::kSourceHtml), 2u);
    EXPECT_TRUE(context.File(bookdb::kSourceHtml, 1).twin);
}

// In a book of many documents each is found again by its path, whatever
// the ASCII case it is named in: a page read after a reference to it
// registered it takes that entry rather than a new one.
TEST_F(SourceTree, ManyDocumentsAreFoundByTheirPaths) {
    constexpr int kPages = 200;
    std::string links;
    for (int i = 0; i < kPages; ++i) {
        folder.Write("book/p" + std::to_string(i) + ".html", "<p>page</p>");
        links += "<a href=\"p" + std::to_string(i) + ".html\">x</a>";
    }
    BuildContext context(Utf8(folder.Path("book/index.html")));
    context.SetEnabled(true);
    context.AddMainSource();
    const String index = Utf8(folder.Path("book/index.html"));
    context.BeginDocument(7, Utf8(links), 65001, index);
    for (int i = 0; i < kPages; ++i) context.AddReferencedFile(7, 0, 0, Utf8("p" + std::to_string(i) + ".html"));
    context.EndDocument(index);
    ASSERT_EQ(context.FileCount(bookdb::kSourceHtml), uint32_t(kPages + 1));
    for (int i = kPages - 1; i >= 0; --i) {
        const String page = Utf8(folder.Path("book/P" + std::to_string(i) + ".HTML"));
        context.BeginDocument(7, Utf8("<p>page</p>"), 65001, page);
        context.EndDocument(page);
    }
    EXPECT_FALSE(context.IsFailed());
    ASSERT_EQ(context.FileCount(bookdb::kSourceHtml), uint32_t(kPages + 1));
    for (int i = 0; i < kPages; ++i) {
        const bookdb::SourceFile& file = context.File(bookdb::kSourceHtml, uint32_t(i + 1));
        EXPECT_EQ(Narrow(file.path),
                  Narrow(bookdb::sources::CanonicalPath(Utf8(folder.Path("book/p" + std::to_string(i) + ".html")))));
        EXPECT_EQ(file.fileCodePage, 65001) << i;  // the reading found this entry
    }
}

// The same reference text names a file beside each document that writes
// it, also when one document is read inside another and the outer one goes
// on afterwards; each reference keeps its text as written.
TEST_F(SourceTree, TheSameReferenceResolvesBesideEachDocument) {
    folder.Write("book/a/page.html", "<img src=\"pic.jpg\"><img src=\"pic.jpg\">");
    folder.Write("book/b/page.html", "<img src=\"pic.jpg\">");
    BuildContext context(Utf8(folder.Path("book/index.html")));
    context.SetEnabled(true);
    context.AddMainSource();
    const String outer = Utf8(folder.Path("book/a/page.html")), inner = Utf8(folder.Path("book/b/page.html"));
    context.BeginDocument(7, Utf8(ReadFile(folder.Path("book/a/page.html"))), 65001, outer);
    context.AddReferencedFile(7, 0, 0, Utf8("pic.jpg"));
    context.BeginDocument(7, Utf8(ReadFile(folder.Path("book/b/page.html"))), 65001, inner);
    context.AddReferencedFile(7, 0, 0, Utf8("pic.jpg"));
    context.EndDocument(inner);
    context.AddReferencedFile(7, 0, 0, Utf8("pic.jpg"));
    context.EndDocument(outer);
    ASSERT_EQ(context.FileCount(bookdb::kSourceImage), 2u);
    ASSERT_EQ(context.FileCount(bookdb::kSourceHtml), 3u);  // the input, then the two pages
    const struct {
        uint32_t page;
        std::vector<std::string> pictures;
    } expected[] = {{1, {"book/a/pic.jpg", "book/a/pic.jpg"}}, {2, {"book/b/pic.jpg"}}};
    for (const auto& [page, pictures] : expected) {
        const bookdb::SourceFile& file = context.File(bookdb::kSourceHtml, page);
        ASSERT_EQ(file.references.Size(), pictures.size());
        for (uint32_t r = 0; r < file.references.Size(); ++r) {
            const bookdb::SourceReference& reference = *file.references.Get(r);
            EXPECT_EQ(Narrow(file.ReferenceText(reference)), "pic.jpg");
            EXPECT_EQ(file.TextOf(reference), "pic.jpg");
            const String& path = context.File(reference.kind, uint32_t(reference.index)).path;
            EXPECT_EQ(Narrow(path), Narrow(bookdb::sources::CanonicalPath(Utf8(folder.Path(pictures[r])))));
        }
    }
}

// A document read again (a style sheet that every page links) is archived
// once, with the references of the reading that found them all; readings
// that found different references, or counted them in another code page,
// keep a copy each.
TEST_F(SourceTree, DocumentsReadAgainAreArchivedOnce) {
    const std::string first = "div { background: url(my\\ pic.png) }\n";
    const std::string second = "span { background: url(a/pic.jpg) }\n";
    const std::string sheet = first + second;
    folder.Write("book/style.css", sheet);
    const std::string rewrittenFirst = "div { background: url(../image/my\\20 pic.png) }\n";
    const std::string rewrittenSecond = "span { background: url(../image/pic.jpg) }\n";
    struct Reading {
        std::vector<std::string> references;
        int32_t codePage;
    };
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        std::map<std::string, std::string> sheets;  // archived, by name
    };
    const Reading both{{"my\\ pic.png", "a/pic.jpg"}, 65001};
    const Reading firstOnly{{"my\\ pic.png"}, 65001};
    const Reading secondOnly{{"a/pic.jpg"}, 65001};
    const Reading none{{}, 65001};
    const Reading bothIn1252{{"my\\ pic.png", "a/pic.jpg"}, 1252};
    const Case cases[] = {
        {"the same references", {both, both, both}, {{"css/style.css", rewrittenFirst + rewrittenSecond}}},
        {"fewer, then none", {both, firstOnly, none}, {{"css/style.css", rewrittenFirst + rewrittenSecond}}},
        {"more later", {firstOnly, both}, {{"css/style.css", rewrittenFirst + rewrittenSecond}}},
        {"others", {firstOnly, secondOnly},
         {{"css/style.css", rewrittenFirst + second}, {"css/style-1.css", first + rewrittenSecond}}},
        {"another code page", {both, bothIn1252},
         {{"css/style.css", rewrittenFirst + rewrittenSecond}, {"css/style-1.css", rewrittenFirst + rewrittenSecond}}},
    };
    const String style = Utf8(folder.Path("book/style.css"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildContext context(Utf8(folder.Path("book/index.html")));
        context.SetEnabled(true);
        ASSERT_TRUE(context.AddMainSource());
        for (const Reading& reading : c.readings) {
            context.BeginDocument(4, String(sheet.c_str(), reading.codePage), 65001, style);
            for (const std::string& reference : reading.references)
                context.AddReferencedFile(7, 0, 1, String(reference.c_str(), reading.codePage));
            context.EndDocument(style);
        }
        ASSERT_TRUE(context.PackSources());
        std::map<std::string, std::string> sheets;
        for (const auto& [name, bytes] : ReadZip(Narrow(context.ArchivePath())))
            if (name.rfind("css/", 0) == 0) sheets[name] = bytes;
        EXPECT_EQ(sheets, c.sheets);
    }

    // A sheet that a thousand pages read keeps one spare entry for the next
    // reading, not one entry per page.
    BuildContext context(Utf8(folder.Path("book/index.html")));
    context.SetEnabled(true);
    context.AddMainSource();
    for (int page = 0; page < 1000; ++page) {
        context.BeginDocument(4, Utf8(sheet), 65001, style);
        context.AddReferencedFile(7, 0, 1, Utf8("a/pic.jpg"));
        context.EndDocument(style);
    }
    EXPECT_EQ(context.FileCount(bookdb::kSourceCss), 2u);
    EXPECT_EQ(context.File(bookdb::kSourceCss, 0).references.Size(), 1u);

    // Read again inside its own reading (a sheet that imports itself): the
    // inner reading is not compared with the open one.
    BuildContext nested(Utf8(folder.Path("book/index.html")));
    nested.SetEnabled(true);
    nested.AddMainSource();
    nested.BeginDocument(4, Utf8(sheet), 65001, style);
    nested.AddReferencedFile(7, 0, 1, Utf8("my\\ pic.png"));
    nested.BeginDocument(4, Utf8(sheet), 65001, style);
    nested.EndDocument(style);
    nested.AddReferencedFile(7, 0, 1, Utf8("a/pic.jpg"));
    nested.EndDocument(style);
    ASSERT_TRUE(nested.PackSources());
    EXPECT_EQ(ReadZip(Narrow(nested.ArchivePath())).at("css/style.css"), rewrittenFirst + rewrittenSecond);
}

// The copy of a main HTML file whose one reference is rewritten: plain
// ASCII is copied as it stands, with or without a byte-order mark; a
// ligature reference that the parsed text expands, and text outside ASCII,
// take the way through the parsed text.
TEST(SourceCopiesTest, MainFileCopiesByContent) {
    struct Case {
        const char* file;    // as stored
        const char* parsed;  // as the converter read it
        const char* copy;    // as packed
    };
    const Case cases[] = {
        {"<p>plain</p><link href=\"a.css\"><p>end</p>", "<p>plain</p><link href=\"a.css\"><p>end</p>",
         "<p>plain</p><link href=\"css/a.css\"><p>end</p>"},
        {"\xEF\xBB\xBF<link href=\"a.css\">&amp; #1", "<link href=\"a.css\">&amp; #1",
         "\xEF\xBB\xBF<link href=\"css/a.css\">&amp; #1"},
        {"<p>&#64257;ne</p><link href=\"a.css\">", "<p>fine</p><link href=\"a.css\">",
         "<p>fine</p><link href=\"css/a.css\">"},
        {"<p>caf\xC3\xA9</p><link href=\"a.css\">", "<p>caf\xC3\xA9</p><link href=\"a.css\">",
         "<p>caf\xC3\xA9</p><link href=\"css/a.css\">"},
    };
    for (const Case& c : cases) {
        testing_support::TmpdirFolder folder;
        folder.Write("index.html", c.file);
        folder.Write("a.css", "p { }");
        const String index = Utf8(folder.Path("index.html"));
        BuildContext context(index);
        context.SetEnabled(true);
        ASSERT_TRUE(context.AddMainSource());
        context.BeginDocument(7, Utf8(c.parsed), 65001, index);
        context.AddReferencedFile(7, 0, 0, Utf8("a.css"));
        context.EndDocument(index);
        ASSERT_TRUE(context.PackSources()) << c.file;
        const auto entries = ReadZip(Narrow(context.ArchivePath()));
        ASSERT_EQ(entries.count("index.html"), 1u) << c.file;
        EXPECT_EQ(entries.at("index.html"), c.copy) << c.file;
        EXPECT_EQ(entries.at("css/a.css"), "p { }");
    }
}

// A byte outside ASCII anywhere in the file (at the ends, on either side of
// word and block boundaries) sends the copy through the converted text,
// where invalid UTF-8 becomes the replacement character; a file copied as it
// is would keep the byte.
TEST(SourceCopiesTest, AnyByteOutsideAsciiIsSeen) {
    const std::string parsed = "<link href=\"a.css\"><p>" + std::string(70, 'x') + "</p>";
    for (const char odd : {'\x80', '\xFF'}) {
        for (const size_t at : {size_t(0), size_t(7), size_t(8), size_t(31), size_t(32), size_t(33), size_t(63),
                                size_t(64), parsed.size() - 1, parsed.size()}) {
            std::string file = parsed;
            file.insert(at, 1, odd);
            testing_support::TmpdirFolder folder;
            folder.Write("index.html", file);
            folder.Write("a.css", "p { }");
            const String index = Utf8(folder.Path("index.html"));
            BuildContext context(index);
            context.SetEnabled(true);
            ASSERT_TRUE(context.AddMainSource());
            context.BeginDocument(7, Utf8(parsed), 65001, index);
            context.AddReferencedFile(7, 0, 0, Utf8("a.css"));
            context.EndDocument(index);
            ASSERT_TRUE(context.PackSources()) << at;
            const auto entries = ReadZip(Narrow(context.ArchivePath()));
            ASSERT_EQ(entries.count("index.html"), 1u);
            const std::string copy = entries.at("index.html");
            EXPECT_NE(copy.find("\xEF\xBF\xBD"), std::string::npos) << int(uint8_t(odd)) << " at " << at;
            EXPECT_EQ(copy.find(odd), std::string::npos) << int(uint8_t(odd)) << " at " << at;
        }
    }
}

// The sources of a book/index.html that names each of `names` (a file of
// its own under book/), packed: the archive names its images got, and the
// archived index.html.
struct PackedImages {
    std::vector<std::string> names;
    std::string index;
};

PackedImages PackImages(const std::vector<std::string>& names) {
    testing_support::TmpdirFolder folder;
    std::string html;
    for (const std::string& name : names) {
        const std::filesystem::path path = folder.Path("book/" + name);
        std::filesystem::create_directories(path.parent_path());
        folder.Write("book/" + name, name);
        html += (html.empty() ? "" : " ") + name;
    }
    BuildContext context(Utf8(folder.Path("book/index.html")));
    folder.Write("book/index.html", html);
    context.SetEnabled(true);
    context.AddMainSource();
    const String index = Utf8(folder.Path("book/index.html"));
    context.BeginDocument(7, Utf8(html), 65001, index);
    for (const std::string& name : names) context.AddReferencedFile(7, 0, 0, Utf8(name));
    context.EndDocument(index);
    PackedImages packed;
    EXPECT_TRUE(context.PackSources());
    for (uint32_t i = 0; i < context.FileCount(bookdb::kSourceImage); ++i)
        packed.names.push_back(Narrow(context.File(bookdb::kSourceImage, i).pseudonym));
    packed.index = ReadZip(Narrow(context.ArchivePath()))["index.html"];
    return packed;
}

// Bytes that deflate does not shrink, as in pictures and archives.
std::string Noise(size_t size, uint32_t seed) {
    std::string noise(size, '\0');
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return noise;
}

// The zip method of every entry: 0 stored, 8 deflated.
std::map<std::string, int> ZipMethods(const std::string& path) {
    std::map<std::string, int> methods;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) return methods;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        methods[name] = int(info.compression_method);
    }
    unzClose(zip);
    return methods;
}

// Files that deflate would not shrink (noise, as in pictures and archives;
// tiny files) are stored, the rest deflated; all read back the same.
TEST(SourceArchiveTest, FilesDeflateWouldNotShrinkAreStored) {
    const std::string noise = Noise(200000, 12345);
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "p.note" + std::to_string(i % 17) + " { margin: 0 }\n";
    // Noise at first, then text: the trial sees only the noise.
    const std::string noiseThenText = noise.substr(0, 70000) + text;
    struct Case {
        const char* name;
        std::string bytes;
        int method;
    };
    const Case cases[] = {
        {"noise.jpg", noise, 0},
        {"tiny.css", "p{}", 0},
        {"sheet.css", text, 8},
        {"mixed.css", noiseThenText, 0},
        {"short-noise-then-text.css", noise.substr(0, 3000) + text, 8},
    };
    testing_support::TmpdirFolder folder;
    std::string parsed = "<p>";
    for (const Case& c : cases) {
        folder.Write(c.name, c.bytes);
        parsed += "<img src=\"" + std::string(c.name) + "\">";
    }
    folder.Write("index.html", parsed);
    const String index = Utf8(folder.Path("index.html"));
    BuildContext context(index);
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    context.BeginDocument(7, Utf8(parsed), 65001, index);
    for (const Case& c : cases) context.AddReferencedFile(7, 0, 0, Utf8(c.name));
    context.EndDocument(index);
    ASSERT_TRUE(context.PackSources());
    const std::string archive = Narrow(context.ArchivePath());
    const auto entries = ReadZip(archive);
    const auto methods = ZipMethods(archive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is the file's name in the folder of its kind.
        std::string entry;
        for (const auto& [name, bytes] : entries)
            if (name.substr(name.find('/') + 1) == c.name) entry = name;
        ASSERT_FALSE(entry.empty());
        EXPECT_EQ(entries.at(entry), c.bytes);
        EXPECT_EQ(methods.at(entry), c.method);
    }
    EXPECT_EQ(methods.at("index.html"), 8);
}

// The archive of an HTML input deflated ahead is the same, byte for byte,
// as the one deflated while packing: when the copy is unchanged (the early
// deflate is taken, with the zip's text flag), when it is rewritten, and
// when the input changes on disk (same size) after the early deflate began.
TEST(SourceArchiveTest, DeflatingTheInputAheadGivesTheSameArchive) {
    std::string text;
    for (int i = 0; text.size() < 600000; ++i) text += "<p>line " + std::to_string(i * 7919 % 1000) + " of text</p>\n";
    struct Case {
        const char* name;
        std::string page;
        bool reference;
        bool changedOnDisk;
    };
    const Case cases[] = {
        {"text", text, false, false},
        {"control bytes", "<p>\x01\x02\x1B</p>" + text, false, false},
        {"rewritten", "<img src=\"pic.jpg\">" + text, true, false},
        {"changed on disk", text, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TmpdirFolder folder;
        folder.Write("pic.jpg", "picture");
        folder.Write("index.html", c.page);
        const String index = Utf8(folder.Path("index.html"));
        auto pack = [&](bool ahead) {
            BuildContext context(index);
            context.SetEnabled(true);
            EXPECT_TRUE(context.AddMainSource());
            if (ahead) context.DeflateInputAhead();
            if (ahead && c.changedOnDisk) folder.Write("index.html", std::string(c.page.size(), 'x'));
            context.BeginDocument(7, Utf8(c.page), 65001, index);
            if (c.reference) context.AddReferencedFile(7, 0, 0, Utf8("pic.jpg"));
            context.EndDocument(index);
            EXPECT_TRUE(context.PackSources());
            return ReadFile(Narrow(context.ArchivePath()));
        };
        // Ahead first: a file changed on disk is archived as it is when packed.
        const std::string ahead = pack(true);
        const std::string packed = pack(false);
        EXPECT_EQ(ahead, packed);
        EXPECT_GT(packed.size(), c.changedOnDisk ? 100u : 1000u);
    }
}

// A package's archive is written straight from its sources: it must be the
// very archive that zipping a folder of their copies gave, entry for entry
// in the folder's listing order (ASCII case ignored, then the raw bytes;
// depth first), each deflated as the zip writer deflates it or stored, a
// rewritten copy larger than deflate's trial block included.
TEST(SourceArchiveTest, PackageArchiveIsTheZipOfItsCopiesFolder) {
    std::string longText;
    for (int i = 0; longText.size() < 150000; ++i) longText += "<p>para " + std::to_string(i * 31 % 977) + "</p>\n";
    // Stored entries: one small, one past the archive file's 1 MiB buffer,
    // whose header the zip writer completes after the buffer moved on.
    const std::string noise = Noise(2500000, 7);
    struct Source {
        std::string path;  // in the book's folder
        int32_t kind;
        std::string bytes;
        std::string reference;  // to another source, as written in `bytes`
        int32_t referenceKind;
        std::string archived;   // the reference as the archive's copy writes it
    };
    const std::vector<Source> sources = {
        {"text/B.html", bookdb::kSourceHtml, "<img src=\"../pics/y.png\">", "../pics/y.png", bookdb::kSourceImage,
         "../image/y.png"},
        {"text/a.html", bookdb::kSourceHtml, longText + "<img src=\"../pics/Z.png\">" + longText, "../pics/Z.png",
         bookdb::kSourceImage, "../image/Z.png"},
        {"text/a_b.html", bookdb::kSourceHtml, "<link href=\"../style.css\"><p>" + std::string(300, 'u') + "</p>",
         "../style.css", bookdb::kSourceCss, "../css/style.css"},
        {"text/a-1.html", bookdb::kSourceHtml, "<img src=\"../pics/big.png\"><p>dash dash dash dash dash</p>",
         "../pics/big.png", bookdb::kSourceImage, "../image/big.png"},
        {"pics/Z.png", bookdb::kSourceImage, noise.substr(0, 5000), "", 0, ""},
        {"pics/big.png", bookdb::kSourceImage, noise, "", 0, ""},
        {"pics/y.png", bookdb::kSourceImage, "\x01\x02\x03" + longText.substr(0, 70000), "", 0, ""},
        {"style.css", bookdb::kSourceCss, "p { margin: 0 } p { margin: 0 } p { margin: 0 }", "", 0, ""},
    };
    // Entry name, its source, and whether the zip writer deflates it, in
    // listing order.
    const std::vector<std::tuple<std::string, std::string, bool>> expected = {
        {"Book.opf", "Book.opf", true},          {"css/style.css", "style.css", true},
        {"html/a-1.html", "text/a-1.html", true}, {"html/a.html", "text/a.html", true},
        {"html/a_b.html", "text/a_b.html", true}, {"html/B.html", "text/B.html", false},
        {"image/big.png", "pics/big.png", false}, {"image/y.png", "pics/y.png", true},
        {"image/Z.png", "pics/Z.png", false},
    };
    const std::string opf = "<package><manifest>" + std::string(200, ' ') + "</manifest></package>";

    testing_support::TmpdirFolder folder;
    std::filesystem::create_directories(folder.Path("book/text"));
    std::filesystem::create_directories(folder.Path("book/pics"));
    std::map<std::string, std::string> archived = {{"Book.opf", opf}};
    folder.Write("book/Book.opf", opf);
    for (const Source& source : sources) {
        folder.Write("book/" + source.path, source.bytes);
        std::string copy = source.bytes;
        if (!source.reference.empty()) copy.replace(copy.find(source.reference), source.reference.size(), source.archived);
        archived[source.path] = copy;
    }
    BuildContext context(Utf8(folder.Path("book/Book.opf")));
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    for (const Source& source : sources) {
        if (source.kind != bookdb::kSourceHtml) continue;
        const String path = Utf8(folder.Path("book/" + source.path));
        context.BeginDocument(source.kind, Utf8(source.bytes), 65001, path);
        if (!source.reference.empty()) context.AddReferencedFile(source.referenceKind, 0, 0, Utf8(source.reference));
        context.EndDocument(path);
    }
    ASSERT_TRUE(context.PackSources());

    const std::string reference = folder.Path("reference.zip");
    zipFile zip = zipOpen64(reference.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, source, deflated] : expected) {
        const std::string& bytes = archived.at(source);
        zip_fileinfo info = {};
        info.tmz_date.tm_year = 1980;
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, 0,
                                          -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1 << 11, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    EXPECT_EQ(ReadFile(Narrow(context.ArchivePath())), ReadFile(reference));
    // Nothing was copied to make it.
    EXPECT_TRUE(std::filesystem::is_empty(Narrow(context.WorkFolder())));
}

TEST(SourceNamesTest, CollisionsAndNamesOutsideAscii) {
    const PackedImages packed = PackImages({"a/pic.jpg", "b/pic.jpg", "c/pic.jpg", "\xC3\xA9t\xC3\xA9.png",
                                            "\xC3\xBC.png", "a-b-7.png", "c/a-b-7.png"});
    EXPECT_EQ(packed.names, (std::vector<std::string>{"image/pic.jpg", "image/pic-1.jpg", "image/pic-2.jpg",
                                                      "image/pseudonym.png", "image/pseudonym-1.png",
                                                      "image/a-b-7.png", "image/a-b-8.png"}));
    EXPECT_EQ(packed.index,
              "image/pic.jpg image/pic-1.jpg image/pic-2.jpg image/pseudonym.png image/pseudonym-1.png "
              "image/a-b-7.png image/a-b-8.png");
}

// A name's collisions go on where its last ones ended, past names that
// other files took meanwhile, whatever their case.
TEST(SourceNamesTest, CollisionChainsSkipEveryTakenName) {
    const PackedImages packed =
        PackImages({"a/pic.jpg", "pic-2.jpg", "b/pic.jpg", "c/pic.jpg", "d/PIC.jpg", "e/pic.jpg"});
    EXPECT_EQ(packed.names, (std::vector<std::string>{"image/pic.jpg", "image/pic-2.jpg", "image/pic-1.jpg",
                                                      "image/pic-3.jpg", "image/PIC-4.jpg", "image/pic-5.jpg"}));
}

TEST(SourcePathsTest, InsideComparesWholeSegments) {
    using bookdb::sources::LiesInside;
    EXPECT_TRUE(LiesInside(std::u16string(u"/tmp/zel_x/a"), u"/tmp/zel_x"));
    EXPECT_FALSE(LiesInside(std::u16string(u"/tmp/zel_x2/a"), u"/tmp/zel_x"));
    EXPECT_FALSE(LiesInside(std::u16string(u"/tmp/zel_x"), u"/tmp/zel_x"));
    EXPECT_TRUE(LiesInside(std::u16string(u"/a"), u"/"));
}

// An unpacked EPUB: stored as the container itself, unless a media file
// became a record, in which case the tree is zipped without it, the page
// rewritten in its place. A page read twice is rewritten once: a second
// rewrite read the first one's text at the positions of the original, and
// failed the whole archive where the new names had made the page shorter.
TEST(EpubSourcesTest, ContainerStoredUnchangedOrRezippedWithoutMedia) {
    struct Case {
        bool withRecord;
        int readings;
        std::string song;
    };
    const Case cases[] = {{false, 1, "song.mp3"}, {true, 1, "song.mp3"}, {true, 2, "the-opening-song.mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song + " read " + std::to_string(c.readings));
        testing_support::TmpdirFolder folder;
        std::filesystem::create_directories(folder.Path("unpack/OEBPS"));
        folder.Write("book.epub", "container bytes");
        const std::string page = "<audio src=\"" + c.song + "\"/><img src=\"cover.jpg\"/>";
        folder.Write("unpack/OEBPS/page.html", page);
        folder.Write("unpack/OEBPS/" + c.song, "mp3 bytes");
        folder.Write("unpack/OEBPS/cover.jpg", "jpg bytes");
        BuildContext context(Utf8(folder.Path("book.epub")));
        context.SetEnabled(true);
        ASSERT_TRUE(context.AddMainSource());
        context.SetWorkFolder(Utf8(folder.Path("unpack")));
        const String path = Utf8(folder.Path("unpack/OEBPS/page.html"));
        for (int reading = 0; reading < c.readings; ++reading) {
            context.BeginDocument(7, Utf8(page), 65001, path);
            context.AddReferencedFile(7, 0, 0, Utf8(c.song));
            context.AddReferencedFile(7, 0, 0, Utf8("cover.jpg"));
            context.EndDocument(path);
        }
        if (c.withRecord)
            context.SetRecordPseudonym(u'#', 4, Utf8(folder.Path("unpack/OEBPS/" + c.song)), Utf8("audio/mpeg"),
                                       Utf8("mp3"));
        ASSERT_TRUE(context.PackSources());
        if (!c.withRecord) {
            EXPECT_FALSE(context.CopyNeeded());
            EXPECT_EQ(Narrow(context.ArchivePath()), folder.Path("book.epub"));
            continue;
        }
        EXPECT_EQ(Narrow(context.ArchivePath()), folder.Path("unpack.zip"));
        const auto entries = ReadZip(folder.Path("unpack.zip"));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries.at("OEBPS/cover.jpg"), "jpg bytes");
        EXPECT_EQ(entries.at("OEBPS/page.html"), "<audio src=\"../media/5.mp3\"/><img src=\"cover.jpg\"/>");
        auto store = bookdb::OpenRecordStore(bookdb::kStoreFlagInMemory | 3, String(), 0, 0);
        auto record = store->InsertRecord(bookdb::kAppendRecord, 16);
        ASSERT_TRUE(context.WriteSourcesHeader(record.get()));
        EXPECT_EQ(bookdb::GetBig32(record->Data() + 8), 48u);
        context.DeleteWorkFiles();
        EXPECT_FALSE(std::filesystem::exists(folder.Path("unpack.zip")));
        EXPECT_TRUE(std::filesystem::exists(folder.Path("unpack/OEBPS/page.html")));  // the driver's to remove
    }
}

}  // namespace
