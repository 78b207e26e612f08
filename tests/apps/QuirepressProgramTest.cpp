// quirepress as users meet it: the built program run in a private folder,
// checked for its messages, its exit code and that a refused command line
// leaves the folder as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/ScratchFolder.h"

namespace {

const std::string kProgram = QP_QUIREPRESS;

const std::string kUsageFirstLine =
    "Usage : quirepress filename.opf/.htm/.html/.epub [-c0 or -c1 or c2] [-verbose] [-rebuild] "
    "[-onlydeps or -nodeps] [-western] [-o <file name>]\n";
const std::string kNotesFirstLine = "Release Notes:\n";

const std::string kError297 = "Error(quirepress): Quirepress supports only .opf/.htm/.html/.epub source files\n";
const std::string kError298 = "Error(quirepress): Source file not specified\n";
const std::string kError299 = "Error(quirepress): Output file name not specified after the -o argument\n";
const std::string kError300 = "Error(quirepress): Output file should not contain directory path";
const std::string kError301 = "Error(quirepress): Could not find file";
const std::string kError181 = "Error(rovaze): Output file would overwrite a source file of the book\n      in file: ";
const std::string kError306 = "Error(quirepress): Unsupported argument";

class QuirepressProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        for (const char* name : {"Book.OPF", "book.txt", "style.css", "livre-\xC3\xA9.txt"}) {
            folder_.Write(name, "<x/>");
        }
        folder_.Write("page.html", "<html><head><title>Page</title></head><body><p>Text.</p></body></html>");
        std::filesystem::create_symlink("Book.OPF", folder_.Path("alias.opf"));
        before_ = Listing();
    }

    // Runs the program in the scratch folder; "{dir}" in an argument stands
    // for the folder's absolute path.
    testing_support::ProgramRun Run(std::vector<std::string> arguments) {
        for (std::string& argument : arguments) {
            const size_t at = argument.find("{dir}");
            if (at != std::string::npos) argument.replace(at, 5, folder_.Path());
        }
        return testing_support::RunProgram(kProgram, folder_.Path(), arguments);
    }

    std::set<std::string> Listing() const {
        const std::vector<std::string> names = folder_.Entries();
        return std::set<std::string>(names.begin(), names.end());
    }

    testing_support::ScratchFolder folder_;
    std::set<std::string> before_;
};

// True when the pieces appear in the text in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) return false;
        at += piece.size();
    }
    return true;
}

TEST_F(QuirepressProgram, WithoutArgumentsPrintsBannerAndUsage) {
    const auto run = Run({});
    EXPECT_EQ(run.exitCode, 0);
    const std::string banner = run.output.substr(0, run.output.find('\n'));
    EXPECT_NE(banner.find("quirepress"), std::string::npos) << banner;
    EXPECT_NE(banner.find("1.2"), std::string::npos) << banner;
    EXPECT_NE(banner.find("33307"), std::string::npos) << banner;
    EXPECT_TRUE(InOrder(run.output, {kUsageFirstLine, "Options:\n", "   -c0: no compression\n",
                                     "   -gif: images are converted to GIF format (no JPEG in the book)\n"}))
        << run.output;
    EXPECT_EQ(run.output.back(), '\n');
}

TEST_F(QuirepressProgram, ReleaseNotesEndTheRunEvenAfterAnInput) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-releasenotes"}, {"Book.OPF", "-ReleaseNotes", "-nonsense"}}) {
        const auto run = Run(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(InOrder(run.output,
                            {kNotesFirstLine,
                             "- Changed default encoding of the generated books to \"utf-8\". To encode the book in "
                             "Win-1252 use the command line option \"-western\".\n",
                             "\nCheck the latest release notes and known issues at "}))
            << run.output;
        EXPECT_EQ(run.output.find(kError306), std::string::npos) << "arguments after the notes are not read";
        EXPECT_EQ(run.output.find("not available"), std::string::npos) << "nothing is built";
    }
}

struct RefusedCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> expected;  // in this order
    std::vector<std::string> absent;
};

// Every refused command line is reported once, exits with 2 and writes no file.
TEST_F(QuirepressProgram, RefusedCommandLinesReportAndExitWithTwo) {
    const std::vector<RefusedCase> cases = {
        {"options in any letter case, then no input",
         {"-C0", "-Verbose", "-GIF", "-Western", "-REBUILD", "-c1", "-C2"},
         {"option: -c0: No compression\n", "option: -verbose: Verbose output\n",
          "option: -gif: gif image conversion (no jpeg)\n", "option: -western: Forced Windows-1252 output\n",
          "option: -rebuild: Will remove dynamic files\n", "option: -c1: Standard DOC compression\n",
          "option: -c2: Tovrel Huffdic compression\n", kError298},
         {}},
        {"an option must match whole", {"-c0x", "Book.OPF"}, {kError306 + "  -c0x\n"}, {kError297}},
        {"an unknown option stops the loop", {"-gif", "-what", "-c0"}, {"option: -gif", kError306 + "  -what\n"},
         {"option: -c0"}},
        {"a lone dash is an unknown option", {"-"}, {kError306 + "  -\n"}, {}},
        {"-o as the last argument", {"Book.OPF", "-o"}, {kError299}, {}},
        {"-o followed by an option", {"-o", "-c1", "Book.OPF"}, {kError299}, {"option: -c1"}},
        {"-o with a slash", {"-o", "out/b.ruxa", "Book.OPF"}, {kError300 + "\n"}, {}},
        {"-o with a backslash", {"-O", "out\\b.ruxa", "Book.OPF"}, {kError300 + "\n"}, {}},
        {"-o with an absolute path", {"-o", "{dir}/b.ruxa", "Book.OPF"}, {kError300 + "\n"}, {kError299}},
        {"-o naming the input itself", {"Book.OPF", "-o", "Book.OPF"}, {kError181 + folder_.Path("Book.OPF") + "\n"},
         {kError300}},
        {"-o naming a link to the input", {"Book.OPF", "-o", "alias.opf"},
         {kError181 + folder_.Path("alias.opf") + "\n"}, {kError300}},
        {"the input in another letter case than the disk", {"book.opf"}, {kError301 + "  book.opf\n"}, {}},
        {"a missing input, named as typed", {"-c0", "no/such.opf"}, {kError301 + "  no/such.opf\n"}, {}},
        {"the later of two inputs counts", {"Book.OPF", "missing.opf"}, {kError301 + "  missing.opf\n"}, {}},
        {"an absolute path is a path, not an option", {"/no/such/book.opf"}, {kError301 + "  /no/such/book.opf\n"},
         {kError306}},
        {"an unsupported extension", {"book.txt"}, {kError297}, {kError301}},
        {"an unsupported extension, non-ASCII name", {"livre-\xC3\xA9.txt"}, {kError297}, {kError301}},
        {"a missing non-ASCII name", {"\xC3\xA9t\xC3\xA9.opf"}, {kError301 + "  \xC3\xA9t\xC3\xA9.opf\n"}, {}},
        {"a hidden option must be typed as named", {"-IMAGE64K", "Book.OPF"}, {kError306 + "  -IMAGE64K\n"}, {}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(InOrder(run.output, c.expected)) << run.output;
        for (const std::string& text : c.absent) EXPECT_EQ(run.output.find(text), std::string::npos) << run.output;
        size_t errors = 0;
        for (size_t at = run.output.find("Error("); at != std::string::npos; at = run.output.find("Error(", at + 1)) {
            ++errors;
        }
        EXPECT_EQ(errors, 1u) << run.output;
        EXPECT_EQ(Listing(), before_);
    }
}

struct AcceptedCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
};

// Command lines that get as far as a build: the input is found, no
// command-line error is reported, and the build's own result (2 while the
// input here cannot make a book) is the exit code.
TEST_F(QuirepressProgram, AcceptedCommandLinesReachTheBuild) {
    const std::vector<AcceptedCase> cases = {
        {"upper-case extension", {"Book.OPF"}, {}},
        {"the later of two inputs counts", {"missing.opf", "Book.OPF"}, {}},
        {"absolute path", {"{dir}/Book.OPF"}, {}},
        {"-onlydeps with -nodeps builds normally",
         {"-onlydeps", "-nodeps", "Book.OPF"},
         {"option: -onlydeps: Won't build actual book, only dependencies\n",
          "option: -nodeps: Dependencies won't be built, even if necessary, built book will probably be bad\n",
          "option: -onlydeps & -nodeps conflict, building normally\n"}},
        {"hidden options by their names",
         {"-preserve_img", "-image64K", "-image128K", "-allscript", "-noparseback", "-donotaddsource", "Book.OPF"},
         {"option: -preserve_img: Original Image size will be preserved\n",
          "option: -image64K: The maximum size of the image is restricted to 64K\n",
          "option: -image128K: The maximum size of the image is restricted to 128K\n",
          "option: -allscript: Authorize all scripting\n", "option: -noparseback: Parse back won't be built\n",
          "option: -donotaddsource: Source files will not be added\n"}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(InOrder(run.output, c.expected)) << run.output;
        EXPECT_EQ(run.output.find("Error(quirepress)"), std::string::npos) << run.output;
    }
}

// An HTML page is built under the output name, beside the input; the only
// warning is the missing cover.
TEST_F(QuirepressProgram, HtmlInputIsBuiltUnderTheOutputName) {
    const auto run = Run({"page.html", "-O", "out.ruxa"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(InOrder(run.output, {"Warning(rovaze): Cover not specified\n",
                                     "Info(rovaze): RUXA File generated with WARNINGS!\n"}))
        << run.output;
    EXPECT_EQ(run.output.find("Error("), std::string::npos) << run.output;
    std::set<std::string> expected = before_;
    expected.insert("out.ruxa");
    EXPECT_EQ(Listing(), expected);
}

// An error printed during a build that still writes the book (a script
// that does not compile) never leaves the run ending with 0.
TEST_F(QuirepressProgram, BookWrittenAfterAnErrorLineEndsWithOne) {
    folder_.Write("script.html",
                  "<html><head><title>Script</title></head><body>\n<p>Text.</p>\n"
                  "<script type=\"text/javascript\">var total = ;</script>\n</body></html>\n");
    const auto run = Run({"script.html"});
    EXPECT_TRUE(InOrder(run.output, {"\nError: Unexpected token found: ;",
                                     "Info(rovaze): Saving RUXA file\n"}))
        << run.output;
    EXPECT_TRUE(folder_.Exists("script.ruxa")) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
}

// A sheet that cannot be loaded (here: empty) still gets its empty dump,
// and the run ends with 2.
TEST_F(QuirepressProgram, StyleSheetInputNeverReportsSuccessItDidNotHave) {
    folder_.Write("style.css", "");
    const auto run = Run({"style.css"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_EQ(run.output.find(kError297), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Info(cssparser): One or more CSS file not found."), std::string::npos) << run.output;
    ASSERT_TRUE(folder_.Exists("dump.css"));
    EXPECT_EQ(folder_.Read("dump.css"), "");
}

// The dump shows what the reader kept of a sheet that walks every path:
// imports before and after a rule set and of itself, @charset, comments,
// the markers of style text, selector lists, combinators, at-rules and
// url(); CR LF lines, no byte-order mark, the sheet's own bytes.
TEST_F(QuirepressProgram, StyleSheetInputIsDumpedBesideIt) {
    const std::string fixtures = std::string(QP_FIXTURES) + "/convert/css/";
    for (const char* name : {"walk.css", "imported.css", "second.css", "late.css"}) {
        folder_.Write(std::string("sheets/") + name, testing_support::ReadFile(fixtures + name));
    }
    const auto run = Run({"sheets/walk.css"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string kInfo111 = "Info(cssparser): @rules other than @import and @charset are not supported.\n";
    size_t count = 0;
    for (size_t at = run.output.find(kInfo111); at != std::string::npos; at = run.output.find(kInfo111, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << run.output;  // @media and @font-face
    EXPECT_EQ(run.output.find("Error("), std::string::npos) << run.output;
    EXPECT_EQ(folder_.Read("sheets/dump.css"), testing_support::ReadFile(fixtures + "walk.golden"));
}

// A dump that cannot be written is no success (error 24, exit 2); the
// message names it and says why.
TEST_F(QuirepressProgram, StyleSheetDumpThatCannotBeWrittenFails) {
    folder_.Write("style.css", "h1 { color: red }");
    folder_.MakeFolder("dump.css");  // stands for a locked file, which the superuser could still write
    const auto run = Run({"style.css"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("Error(parsing): Could not access file.\n in file: " + folder_.Path("dump.css") +
                              " (Is a directory)\n"),
              std::string::npos)
        << run.output;
}

// An input that is a FIFO is refused at once, not waited on for a writer.
TEST_F(QuirepressProgram, AFifoAsInputEndsAtOnceWithTwo) {
    ASSERT_EQ(::mkfifo(folder_.Path("pipe.html").c_str(), 0600), 0);
    const auto run = Run({"pipe.html"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("Error(core): Could not access file.\n      in file: " + folder_.Path("pipe.html") +
                              " (Invalid argument)\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(folder_.Exists("pipe.ruxa"));
}

// A temporary folder that does not exist is named with the reason, for a
// page and for an EPUB; the EPUB's own line then names the archive alone.
TEST_F(QuirepressProgram, AMissingTemporaryFolderIsNamedWithTheReason) {
    folder_.Write("book.epub", testing_support::ReadFile(std::string(QP_FIXTURES) + "/../../examples/sample.epub"));
    const std::string kError185 =
        "Error(rovaze): cannot create the temp file. Please check there is enough disk space.\n      in file: " +
        folder_.Path("missing") + " (No such file or directory)\n";
    for (const char* input : {"page.html", "book.epub"}) {
        SCOPED_TRACE(input);
        const auto run = testing_support::RunProgram(
            "/bin/sh", folder_.Path(),
            {"-c", "TMPDIR='" + folder_.Path("missing") + "' exec '" + kProgram + "' " + input});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        const std::string epubLine = "Error(rovaze): Could not unpack ePub file\n      in file: " +
                                     folder_.Path("book.epub") + "\n";
        if (std::string(input) == "book.epub") {
            EXPECT_TRUE(InOrder(run.output, {kError185, epubLine})) << run.output;
        } else {
            EXPECT_NE(run.output.find(kError185), std::string::npos) << run.output;
        }
    }
    std::set<std::string> expected = before_;
    expected.insert("book.epub");
    EXPECT_EQ(Listing(), expected);
}

// A disk that fills up while the book's text is written (here: the file
// size limit of the shell, in 1 KB blocks) ends the run with 2 and one
// message naming the temporary file that could not grow and why; nothing is
// left in the temporary folder and no book is written.
TEST_F(QuirepressProgram, AFullDiskIsNamedOnceAndLeavesNothing) {
    std::string page = "<html><head><title>Long</title></head><body>\n";
    for (int i = 0; i < 2000; ++i) {
        page += "<p>Paragraph " + std::to_string(i) + " of a page longer than the disk.</p>\n";
    }
    folder_.Write("long.html", page + "</body></html>\n");
    folder_.MakeFolder("tmp");
    const auto run = testing_support::RunProgram(
        "/bin/sh", folder_.Path(),
        {"-c", "ulimit -f 20 && TMPDIR='" + folder_.Path("tmp") + "' exec '" + kProgram + "' long.html"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const std::string kError24 = "Error(parsing): Could not access file.\n in file: " + folder_.Path("tmp") + "/";
    const size_t at = run.output.find(kError24);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Could not access file.", at + kError24.size()), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(".tmp (File too large)\n", at), std::string::npos) << run.output;
    EXPECT_TRUE(folder_.Entries("tmp").empty()) << run.output;
    EXPECT_FALSE(folder_.Exists("long.ruxa"));
}

}  // namespace
