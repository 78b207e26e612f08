// quirepress keeps the files a book is built from and says why a run
// failed: an output name that is one of them is refused before anything is
// written, the input is taken as typed, and every failure names its file
// and the system's reason. Cases that read-only files decide run as an
// ordinary user: the superuser writes through them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ExamplePackage.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = QP_QUIREPRESS;
const std::string kExamples = std::string(QP_FIXTURES) + "/../../examples";

const std::string kError181 = "Error(rovaze): Output file would overwrite a source file of the book\n      in file: ";
const std::string kError183 =
    "Error(rovaze): can not write to output file. If the file is being used by any other application, please "
    "close it.\n      in file: ";
const std::string kError192 = "Error(rovaze): Could not unpack ePub file\n      in file: ";

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Every entry below the folder, a file with its bytes, a folder or link
// with its kind.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink()) entries[path] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) entries[path] = testing_support::ReadFile(path);
        else entries[path] = "folder";
    }
    return entries;
}

// The folder and everything below it open to every user, so that an
// ordinary user's run can read (and, unless taken back, write) there.
void OpenToAll(const std::string& folder) {
    fs::permissions(folder, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_symlink()) fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    }
}

class SourcesAndReasons : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        OpenToAll(folder_.Path());
    }
    void TearDown() override {
        // Read-only leftovers must not stop the scratch folder's removal.
        for (const auto& entry : fs::recursive_directory_iterator(folder_.Path())) {
            if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
    }

    // Copies a package of examples/ into the scratch folder.
    void CopyExample(const std::string& example, const std::string& to) {
        for (const auto& [relative, bytes] : testing_support::PackageFiles(kExamples + "/" + example)) {
            folder_.Write(to + "/" + relative, bytes);
        }
        OpenToAll(folder_.Path());
    }

    testing_support::ProgramRun Run(const std::vector<std::string>& arguments) {
        return testing_support::RunProgram(kProgram, folder_.Path(), arguments);
    }
    // As an ordinary user where the tests run as the superuser.
    testing_support::ProgramRun RunAsUser(const std::vector<std::string>& arguments) {
        if (::geteuid() != 0) return Run(arguments);
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return testing_support::RunProgram("/usr/bin/setpriv", folder_.Path(), all);
    }

    testing_support::ScratchFolder folder_;
};

// An output name that is the input, or any file the book is built from,
// is refused with one error naming it; nothing in the folder changes.
TEST_F(SourcesAndReasons, AnOutputNameThatIsAFileOfTheBookIsRefusedBeforeAnythingIsWritten) {
    CopyExample("sample-package", "pkg");
    CopyExample("xmlmake", "steps");
    // A build step whose product lies beside the package.
    std::string opf = folder_.Read("steps/book.opf");
    const std::string product = "book_opfcache/calendar.html";
    opf.replace(opf.find(product), product.size(), "calendar.html");
    folder_.Write("steps/book.opf", opf);
    folder_.Write("page/page.html",
                  "<html><head><title>Page</title><link rel=\"stylesheet\" href=\"look.css\"/></head>"
                  "<body><p>Text <img src=\"pic.png\"/></p></body></html>");
    folder_.Write("page/look.css", "p { color: red }");
    folder_.Write("page/pic.png", testing_support::ReadFile(kExamples + "/sample-package/images/cover.png"));
    fs::create_symlink("page.html", folder_.Path("page/alias.html"));
    const auto before = Snapshot(folder_.Path());

    struct Case {
        const char* input;
        const char* output;
        const char* named;  // the file the error names
    };
    const Case cases[] = {
        {"pkg/sample.opf", "sample.opf", "pkg/sample.opf"},          // the input itself
        {"pkg/sample.opf", "chapter1.xhtml", "pkg/chapter1.xhtml"},  // a document
        {"pkg/sample.opf", "style.css", "pkg/style.css"},            // a style sheet
        {"pkg/sample.opf", "toc.ncx", "pkg/toc.ncx"},                // the table of contents
        {"steps/book.opf", "calendar.html", "steps/calendar.html"},  // a step's product, not made yet
        {"steps/book.opf", "style.css", "steps/style.css"},
        {"page/page.html", "look.css", "page/look.css"},  // a sheet only the page names
        {"page/page.html", "pic.png", "page/pic.png"},    // a picture only the page names
        {"page/page.html", "alias.html", "page/alias.html"},  // a link to the input
        {"page/alias.html", "page.html", "page/page.html"},   // the input behind the link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -o " + c.output);
        const auto run = Run({c.input, "-o", c.output});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(kError181 + folder_.Path(c.named) + "\n"), std::string::npos) << run.output;
        EXPECT_EQ(Count(run.output, "Error("), 1u) << run.output;
        EXPECT_EQ(run.output.find("Output file should not contain directory path"), std::string::npos);
        EXPECT_EQ(Snapshot(folder_.Path()), before);
    }
    // The package still builds.
    const auto run = Run({"pkg/sample.opf", "-o", "book.ruxa"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// A name that does not exist as typed is a mistake the user hears about,
// even when another letter case of it does; a pattern still finds its file.
TEST_F(SourcesAndReasons, TheInputIsTakenAsTyped) {
    for (const char* name : {"case.html", "Case.html"}) {
        folder_.Write(name, std::string("<html><head><title>") + name + "</title></head><body><p>x</p></body></html>");
    }
    folder_.Write("sample.epub", testing_support::ReadFile(kExamples + "/sample.epub"));
    struct Case {
        const char* typed;
        int exitCode;
        std::string expected;
        const char* book;  // written; null for none
    };
    const Case cases[] = {
        {"CASE.html", 2, "Error(quirepress): Could not find file  CASE.html\n", nullptr},
        {"Sample.Epub", 2, "Error(quirepress): Could not find file  Sample.Epub\n", nullptr},
        {"case.html", 1, "Info(rovaze): Added metadata dc:Title        \"case.html\"\n", "case.ruxa"},
        {"Case.html", 1, "Info(rovaze): Added metadata dc:Title        \"Case.html\"\n", "Case.ruxa"},
        {"sample.e?ub", 0, "Info(rovaze): RUXA File successfully generated!\n", "sample.ruxa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto before = folder_.Entries();
        const auto run = Run({c.typed});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        if (c.book) {
            EXPECT_TRUE(folder_.Exists(c.book)) << run.output;
            std::filesystem::remove(folder_.Path(c.book));
        }
        EXPECT_EQ(folder_.Entries(), before);
    }
}

// Every run that ends with 2 names what failed and, where the system gave
// one, its reason: the cache folder of a package with build steps, a book
// that cannot be saved, an EPUB that cannot be unpacked.
TEST_F(SourcesAndReasons, FailuresNameTheirFileAndTheReason) {
    CopyExample("xmlmake", "readonly");
    folder_.Write("ro/page.html", "<html><head><title>T</title></head><body><p>x</p></body></html>");
    folder_.Write("dir/page.html", folder_.Read("ro/page.html"));
    folder_.MakeFolder("dir/out.ruxa");
    folder_.Write("locked/page.html", folder_.Read("ro/page.html"));
    folder_.Write("locked/page.ruxa", "an older book");
    folder_.Write("bad/empty.epub", "");
    folder_.MakeFolder("bad/folder.epub");
    folder_.Write("bad/picture.epub", testing_support::ReadFile(kExamples + "/sample-package/images/cover.png"));
    folder_.Write("bad/paper.epub", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n%%EOF\n");
    folder_.Write("bad/secret.epub", testing_support::ReadFile(kExamples + "/sample.epub"));
    OpenToAll(folder_.Path());
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("readonly"))) {
        fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    fs::permissions(folder_.Path("readonly"), fs::perms(0555));
    fs::permissions(folder_.Path("ro"), fs::perms(0555));
    fs::permissions(folder_.Path("locked/page.ruxa"), fs::perms(0444));
    fs::permissions(folder_.Path("bad/secret.epub"), fs::perms::none);

    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {{"readonly/book.opf", "-verbose"},
         "Error(core): Could not access file.\n      in file: " + folder_.Path("readonly/book_opfcache") +
             " (Permission denied)\n"},
        {{"ro/page.html"}, kError183 + folder_.Path("ro/page.ruxa") + " (Permission denied)\n"},
        {{"dir/page.html", "-o", "out.ruxa"}, kError183 + folder_.Path("dir/out.ruxa") + " (Is a directory)\n"},
        {{"locked/page.html"}, kError183 + folder_.Path("locked/page.ruxa") + " (Permission denied)\n"},
        {{"bad/empty.epub"}, kError192 + folder_.Path("bad/empty.epub") + " (Empty file)\n"},
        {{"bad/folder.epub"}, kError192 + folder_.Path("bad/folder.epub") + " (Is a directory)\n"},
        {{"bad/picture.epub"}, kError192 + folder_.Path("bad/picture.epub") + " (Not a zip archive)\n"},
        {{"bad/paper.epub"}, kError192 + folder_.Path("bad/paper.epub") + " (Not a zip archive)\n"},
        {{"bad/secret.epub"}, kError192 + folder_.Path("bad/secret.epub") + " (Permission denied)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const auto before = Snapshot(folder_.Path());
        const auto run = RunAsUser(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        EXPECT_EQ(Count(run.output, "Error("), 1u) << run.output;
        EXPECT_EQ(Snapshot(folder_.Path()), before);
    }
}

// A manifest file that does not exist is named once, with the reason; no
// second error about the contents it never had.
TEST_F(SourcesAndReasons, AFileThatCouldNotBeReadGetsOneError) {
    CopyExample("sample-package", "pkg");
    fs::remove(folder_.Path("pkg/chapter2.xhtml"));
    const auto run = Run({"pkg/sample.opf"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("Error(core): Could not access file.\n      in file: " +
                              folder_.Path("pkg/chapter2.xhtml") + " (No such file or directory)\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Count(run.output, "Error("), 1u) << run.output;
}

// A file of the package that the sources archive cannot copy (one the user
// may not read, which the book itself never reads) is named with the
// reason; the book is still written, without its archive.
TEST_F(SourcesAndReasons, AnArchiveThatCannotBeMadeSaysWhatFailedAndWhy) {
    CopyExample("sample-package", "pkg");
    std::string opf = folder_.Read("pkg/sample.opf");
    const std::string ncx = "<item id=\"ncx\"";
    opf.insert(opf.find(ncx), "<item id=\"notes-text\" href=\"notes.txt\" media-type=\"text/plain\"/>\n    ");
    folder_.Write("pkg/sample.opf", opf);
    folder_.Write("pkg/notes.txt", "private notes");
    fs::permissions(folder_.Path("pkg/notes.txt"), fs::perms::none);
    const auto run = RunAsUser({"pkg/sample.opf"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Warning(SA): SA failed  " + folder_.Path("pkg/notes.txt") + " (Permission denied)\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(folder_.Exists("pkg/sample.ruxa"));
}

// A linked style sheet that does not exist is reported with its path,
// without "-verbose": the book is built without its formatting.
TEST_F(SourcesAndReasons, AMissingStyleSheetIsReported) {
    CopyExample("sample-package", "pkg");
    fs::remove(folder_.Path("pkg/style.css"));
    folder_.Write("page/page.html",
                  "<html><head><title>T</title><link rel=\"stylesheet\" type=\"text/css\" href=\"gone.css\"/>"
                  "</head><body><p>x</p></body></html>");
    const std::string kInfo112 = "Info(cssparser): One or more CSS file not found. \"";
    for (const auto& [input, sheet] : {std::pair<std::string, std::string>{"page/page.html", "page/gone.css"},
                                       {"pkg/sample.opf", "pkg/style.css"}}) {
        SCOPED_TRACE(input);
        const auto run = Run({input});
        EXPECT_LE(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(kInfo112 + folder_.Path(sheet) + "\"\n"), std::string::npos) << run.output;
    }
}

}  // namespace
