// Packages with build items through quirepress as users run it: the
// hostile set of tests/fixtures/package/hostile, packages of our own with
// a command item, an audio item, a component item and a process cycle, and
// the example package with its table-of-contents step, also zipped as an
// EPUB.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/MessageTexts.h"
#include "support/ExamplePackage.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Narrow;  // the message texts are ASCII
using testing_support::ScratchFolder;
using testing_support::ScopedEnv;

const std::string kProgram = QP_QUIREPRESS;

// Every file below the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Folders are entered with an empty string, so a folder that appears or vanishes shows up in a
    // comparison as much as a file does. The iterator does not descend into linked folders.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] = entry.is_regular_file() ? testing_support::ReadFile(entry.path().string()) : "";
    }
    return files;
}

// A private home, temporary folder and package folder, with a sentinel
// folder beside the package that no run may touch.
struct ProgramCase {
    // Holds the home, tmp, book and sentinel folders side by side. A test writes its package under
    // "book/" first, calls Start, then reads result and the folder.
    ScratchFolder scratch;
    testing_support::ProgramRun result;
    double seconds = 0;

    // The folders home and tmp are made empty and must stay so: Start expects no entries in either
    // of them after the run.
    ProgramCase() {
        scratch.MakeFolder("home");
        scratch.MakeFolder("tmp");
        scratch.MakeFolder("book");
        scratch.Write("sentinel/keep.txt", "sentinel");
    }
    // Without a name this is the package folder itself, which Start hands to RunProgram; with a
    // name it is the path of an entry in it.
    std::string Book(const std::string& name = "") const { return scratch.Path("book/" + name); }

    void Start(const std::vector<std::string>& arguments) {
        // Taken anew at each start, so files a test has put into the sentinel folder before the
        // run belong to the state that must survive it.
        const auto sentinel = Snapshot(scratch.Path("sentinel"));
        // Both objects need names: an unnamed temporary would be destroyed at the end of its own
        // statement, before the program is started.
        ScopedEnv home("HOME", scratch.Path("home"));
        ScopedEnv tmp("TMPDIR", scratch.Path("tmp"));
        // The steady clock never jumps when the system time is set, so the measured seconds can be
        // compared with a limit.
        const auto start = std::chrono::steady_clock::now();
        result = testing_support::RunProgram(kProgram, Book(), arguments);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // These checks belong to every run made through Start, so a test need not repeat them.
        // They are EXPECT and not ASSERT, so one failure hides neither the others nor the caller's
        // own checks.
        EXPECT_EQ(Snapshot(scratch.Path("sentinel")), sentinel);
        EXPECT_TRUE(scratch.Entries("tmp").empty());
        EXPECT_TRUE(scratch.Entries("home").empty());
    }
};

// Each folder below the fixture root is one case: its files become the package, apart from
// "expected", which lists the exit code and the messages the run must give. A new case needs only
// a new folder with a book.opf and such a list.
TEST(XmlMakeProgramTest, HostilePackagesEndQuicklyWithTheirCodes) {
    const fs::path root = fs::path(QP_FIXTURES) / "package" / "hostile";
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++cases;
        ProgramCase run;
        // Only the top level of a case is copied, each file under its bare name, so a fixture has
        // to be flat.
        for (const auto& file : fs::directory_iterator(entry.path())) {
            std::string text = testing_support::ReadFile(file.path().string());
            if (file.path().filename() == "book.opf") {
                // <!--repeat N:TEXT--> stands for TEXT written N times.
                std::string expanded;
                // The position at is the end of the text already copied, and mark is the start of
                // the next marker.
                size_t at = 0, mark;
                while ((mark = text.find("<!--repeat ", at)) != std::string::npos) {
                    // For "<!--repeat 3:ab-->" at position 0 the marker's opening is 11 characters
                    // long, so the count is read from 11 up to the colon at 12, the piece "ab"
                    // runs from 13 to the "-->" at 15, and copying resumes at 18. The first colon
                    // ends the count, so the repeated text may hold colons, but it can't hold
                    // "-->".
                    const size_t colon = text.find(':', mark);
                    const size_t end = text.find("-->", colon);
                    // A marker without its colon or its end stops the whole test here, before the
                    // positions are used in arithmetic.
                    ASSERT_TRUE(colon != std::string::npos && end != std::string::npos);
                    expanded.append(text, at, mark - at);
                    const std::string piece = text.substr(colon + 1, end - colon - 1);
                    for (int n = std::stoi(text.substr(mark + 11, colon - mark - 11)); n > 0; --n) expanded += piece;
                    at = end + 3;
                }
                // The rest after the last marker; for a package without markers this is the whole
                // text.
                expanded.append(text, at, std::string::npos);
                text = expanded;
            }
            // The list of expected results stays out of the package, so the program can't meet it
            // as one of the book's files.
            if (file.path().filename() != "expected") run.scratch.Write("book/" + file.path().filename().string(), text);
        }
        // Taken after the package is written and before the run, so a book, a cache folder or a
        // changed source would each make the comparison at the end fail.
        const auto before = Snapshot(run.Book());
        run.Start({"book.opf"});
        std::istringstream expected(testing_support::ReadFile((entry.path() / "expected").string()));
        std::string kind;
        // Each entry is "exit N" or a kind, a code and the rest of the line as argument. Reading
        // the kind skips white space, which also takes the line break left behind after an exit
        // code.
        while (expected >> kind) {
            if (kind == "exit") {
                int code = -1;
                expected >> code;
                EXPECT_EQ(run.result.exitCode, code) << run.result.output;
                continue;
            }
            int code = 0;
            std::string argument;
            expected >> code;
            // The rest of the line still begins with the space after the code. Just one space is
            // dropped, so further leading spaces count as part of the argument, and an argument
            // may contain spaces.
            std::getline(expected, argument);
            if (!argument.empty() && argument[0] == ' ') argument.erase(0, 1);
            // Anything other than "error" or "warning" is looked up among the info texts.
            const char16_t* text = kind == "error" ? core::ErrorText(code) : kind == "warning" ? core::WarningText(code)
                                                                                               : core::InfoText(code);
            // The line break at the end makes the argument match up to the end of its line; the
            // start is not tied to the beginning of a line.
            const std::string line = Narrow(text) + argument + "\n";
            EXPECT_NE(run.result.output.find(line), std::string::npos) << line << "\n" << run.result.output;
        }
        // A runaway would take minutes; a loaded machine under the sanitizers
        // can take a few seconds for a case that ends at once.
        EXPECT_LT(run.seconds, 30.0);
        // No book; nothing beside the package but what was there.
        EXPECT_EQ(Snapshot(run.Book()), before);
    }
    // Keeps the test from passing on a fixture folder that has lost its cases, since the loop
    // would then check little or nothing.
    EXPECT_GE(cases, 6);
    // For children the system reports the peak of the largest one that has been waited for, not a
    // sum. It covers each such child of this test process so far, so a large run in an earlier
    // test of the same process counts here too. The limit is 512 * 1024 kilobytes, which is 512
    // MB.
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512L * 1024);  // kilobytes
}

// A small package around the given manifest entries. The items go in as raw XML, so callers do
// their own escaping. The chapter "ch" is always in the manifest and the spine, which is why each
// test that uses this also writes book/ch.html.
std::string Package(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Own</dc:title>"
           "<dc:language>en</dc:language></metadata>\n"
           "<manifest><item id=\"ch\" href=\"ch.html\" media-type=\"text/html\"/>" +
           items + "</manifest>\n<spine><itemref idref=\"ch\"/></spine>\n</package>\n";
}

// A failed command item still leaves a book although the exit code is 2, unlike the process cycle
// below, which ends without one.
TEST(XmlMakeProgramTest, CommandsRunNothingAndTheBookIsWrittenWithTheError) {
    ProgramCase run;
    run.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
    // An absolute path, so the file would appear here whatever folder a command ran in. It lies
    // beside the package and outside the folders Start watches, and so is checked by itself at the
    // end.
    const std::string canary = run.scratch.Path("canary");
    run.scratch.Write("book/book.opf",
                      Package("<item id=\"run\" href=\"ch.html\" media-type=\"text/html\" plugin-id=\"cmd:touch " +
                              canary + "\"/>"));
    run.Start({"book.opf"});
    EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
    EXPECT_NE(run.result.output.find("Error(xmlmake): could not find dependencies for item run\n"), std::string::npos)
        << run.result.output;
    EXPECT_TRUE(run.scratch.Exists("book/book.ruxa"));
    EXPECT_FALSE(run.scratch.Exists("canary"));
}

TEST(XmlMakeProgramTest, AudioItemsKeepTheirSourceWithAWarning) {
    ProgramCase run;
    run.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
    run.scratch.Write("book/my song.mp3", std::string(64, 'm'));
    // The href is escaped as "my%20song.mp3", while the file on disk and the name expected in the
    // warning have a plain space, so this also covers the decoding.
    run.scratch.Write("book/book.opf", Package("<item id=\"snd\" href=\"my%20song.mp3\" media-type=\"audio/mpeg\" "
                                               "plugin-id=\"audio-convert\"/>"));
    run.Start({"book.opf", "-rebuild"});
    EXPECT_EQ(run.result.exitCode, 1) << run.result.output;
    EXPECT_NE(run.result.output.find("Warning(xmlmake plugin): plugin(audio-convert), item(snd): \n     no audio "
                                     "conversion here, the source file is kept: my song.mp3\n"),
              std::string::npos)
        << run.result.output;
    EXPECT_EQ(run.result.output.find("Built item"), std::string::npos);
    EXPECT_TRUE(run.scratch.Exists("book/book.ruxa"));
    EXPECT_FALSE(run.scratch.Exists("book/my song.ogg"));
    EXPECT_EQ(run.scratch.Read("book/my song.mp3"), std::string(64, 'm'));

    // An author's Ogg file is used, and "-rebuild" leaves it alone.
    ProgramCase ogg;
    ogg.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
    ogg.scratch.Write("book/tune.mp3", "mp3");
    ogg.scratch.Write("book/tune.ogg", "ogg");
    ogg.scratch.Write("book/book.opf",
                      Package("<item id=\"snd\" href=\"tune.mp3\" media-type=\"audio/mpeg\" plugin-id=\"audio-convert\"/>"));
    ogg.Start({"book.opf", "-rebuild"});
    // The searched words are part of the warning expected in the first half. If that wording
    // changes, both places must change, or this check would pass without testing anything.
    EXPECT_EQ(ogg.result.output.find("no audio conversion"), std::string::npos) << ogg.result.output;
    EXPECT_TRUE(ogg.scratch.Exists("book/book.ruxa"));
    EXPECT_EQ(ogg.scratch.Read("book/tune.ogg"), "ogg");
}

// Item x starts at p1, which leads to p2 and back to p1. The message spells out that path and ends
// with the id that closes the circle.
TEST(XmlMakeProgramTest, AProcessCycleStopsTheBook) {
    ProgramCase run;
    run.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
    run.scratch.Write("book/book.opf",
                      Package("<process-description id=\"p1\"><process idref=\"p2\"/></process-description>"
                              "<process-description id=\"p2\"><process idref=\"p1\"/></process-description>"
                              "<item id=\"x\" href=\"x.xml\" media-type=\"text/xml\" process-id=\"p1\"/>"));
    run.Start({"book.opf"});
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.output.find("Error(xmlmake): Bad process id (not a process or not a valid id): p1 > p2 > p1\n"),
              std::string::npos)
        << run.result.output;
    EXPECT_FALSE(run.scratch.Exists("book/book.ruxa"));
}

const fs::path kExample = fs::path(QP_FIXTURES) / ".." / ".." / "examples" / "xmlmake";

std::map<std::string, std::string> ExampleFiles() { return testing_support::PackageFiles(kExample); }

// The text without the generated anchor ids (' id="zel_toc_N"').
std::string WithoutAnchors(std::string text) {
    // In '<h1 id="zel_toc_0">' the match starts at the space, and at + 5 is the first character
    // after the opening quote. The closing quote is found at + 14, so 15 characters go and '<h1>'
    // remains. Each pass removes one match, so the search from the start comes to an end. Ids of
    // any other form stay.
    for (size_t at; (at = text.find(" id=\"zel_toc_")) != std::string::npos;) text.erase(at, text.find('"', at + 5) + 1 - at);
    return text;
}

// Whole seconds would miss a file rewritten within the same second, so the nanoseconds are
// included. A file that can't be examined gives -1, which differs from any time recorded while it
// existed.
int64_t ModifiedNanoseconds(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Five runs in one folder, each starting from what the one before left there: a full build, an
// unchanged package, a forced rebuild, a missing product and a changed package. Their order can't
// be altered without changing what the checks mean.
TEST(XmlMakeProgramTest, TheExamplePackageAnchorsItsChaptersOnceAndHonoursTheOptions) {
    const auto example = ExampleFiles();
    // With an empty map the loops below would check nothing, and the last step needs this entry.
    ASSERT_TRUE(example.count("book.opf"));
    ProgramCase run;
    // The chapters as an author writes them: without anchors.
    for (const auto& [name, bytes] : example) run.scratch.Write("book/" + name, WithoutAnchors(bytes));
    run.Start({"book.opf"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(CountOf(run.result.output, "Info(xmlmake): Built item contents plugin: toc\n"), 1u) << run.result.output;
    EXPECT_TRUE(run.scratch.Exists("book/book.ruxa"));
    // The run gives the chapters exactly the ids they are committed with.
    for (const auto& [name, bytes] : example) EXPECT_EQ(run.scratch.Read("book/" + name), bytes) << name;
    // The two entries show both kinds of target: a heading without an id gets a generated anchor,
    // while one with its own id, "getting-up-there", is linked by that. The second is nested in
    // the first.
    const std::string table = run.scratch.Read("book/book_opfcache/toc-contents.xml");
    EXPECT_NE(table.find("<item href=\"chapters/roofs.xhtml#zel_toc_0\" title=\"Hives on the Roofs\">"
                         "<item href=\"chapters/roofs.xhtml#getting-up-there\" title=\"Getting up there\"/>"),
              std::string::npos)
        << table;

    // Nothing changed: no step runs and no chapter is touched (the book
    // itself is left out of the next two runs to keep them short).
    std::map<std::string, int64_t> times;
    // Recorded after the first run, which has just written the anchors into the chapters; times
    // taken earlier would differ for that reason alone.
    for (const auto& [name, bytes] : example) times[name] = ModifiedNanoseconds(run.Book(name));
    run.Start({"book.opf", "-onlydeps"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(run.result.output.find("Built item"), std::string::npos) << run.result.output;
    for (const auto& [name, time] : times) EXPECT_EQ(ModifiedNanoseconds(run.Book(name)), time) << name;

    // "-rebuild" runs the step again, still leaving the chapters alone.
    run.Start({"book.opf", "-rebuild", "-onlydeps"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(CountOf(run.result.output, "Built item contents"), 1u) << run.result.output;
    for (const auto& [name, time] : times) EXPECT_EQ(ModifiedNanoseconds(run.Book(name)), time) << name;

    // "-onlydeps" ends after the steps without a book.
    fs::remove(run.Book("book.ruxa"));
    fs::remove(run.Book("book_opfcache/toc-contents.xml"));
    run.Start({"book.opf", "-onlydeps"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(CountOf(run.result.output, "Built item contents"), 1u) << run.result.output;
    EXPECT_TRUE(run.scratch.Exists("book/book_opfcache/toc-contents.xml"));
    EXPECT_FALSE(run.scratch.Exists("book/book.ruxa"));

    // "-nodeps" runs nothing, even for a changed package, and builds the book.
    run.scratch.Write("book/book.opf", example.at("book.opf") + "\n");
    run.Start({"book.opf", "-nodeps"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(run.result.output.find("plugin(toc)"), std::string::npos) << run.result.output;
    EXPECT_EQ(run.result.output.find("Built item"), std::string::npos) << run.result.output;
    EXPECT_TRUE(run.scratch.Exists("book/book.ruxa"));
}

// Unlike the unpacked package, which keeps its book_opfcache folder, an EPUB may leave only the
// book beside it.
TEST(XmlMakeProgramTest, TheExampleZippedAsAnEpubLeavesNothingBehind) {
    auto files = ExampleFiles();
    for (auto& [name, bytes] : files) bytes = WithoutAnchors(bytes);
    ProgramCase run;
    run.scratch.Write("book/bees.epub", testing_support::EpubOf(files));
    run.Start({"bees.epub"});  // checks that $TMPDIR and $HOME stay empty
    EXPECT_EQ(run.result.exitCode, 0) << run.result.output;
    EXPECT_EQ(CountOf(run.result.output, "Built item contents plugin: toc"), 1u) << run.result.output;
    // Folder listings come in no fixed order, so the names are sorted before they are compared. An
    // exact list also catches an extra entry nobody thought to name.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(run.Book())) beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"bees.epub", "bees.ruxa"}));
}

// Each case aims a toc step at something outside the package or gives it an impossible level.
// Start compares the sentinel folder, so a write that lands there fails the test even if the
// messages are right.
TEST(XmlMakeProgramTest, HostileTocStepsWriteNothingOutsideThePackage) {
    struct Case {
        const char* name;
        std::string items;
        std::vector<std::string> lines;
        bool linkCache;
    } const cases[] = {
        {"a source outside the package folder",
         "<item id=\"out\" href=\"../sentinel/outside.html\" media-type=\"text/x-oeb1-document\"/>"
         "<item id=\"contents\" href=\"c.xml\" media-type=\"text/xml\" plugin-id=\"toc\">"
         "<level depth=\"1\" tag=\"h1\"/></item>",
         {"source outside the package folder or a link: ", "Error(xmlmake): could not build item contents\n"}, false},
        {"a depth of 2,000,000,000",
         "<item id=\"contents\" href=\"c.xml\" media-type=\"text/xml\" plugin-id=\"toc\">"
         "<level depth=\"2000000000\" tag=\"h1\"/></item>",
         {"level for TOC extraction defined incorrectly: 2000000000\n",
          "Error(xmlmake): could not find dependencies for item contents\n"},
         false},
        {"a step id that is a path",
         "<item id=\"../../x\" href=\"c.xml\" media-type=\"text/xml\" plugin-id=\"toc\"/>",
         {"Error(xmlmake): could not find dependencies for item ../../x\n"}, false},
        {"a cache folder linked outside",
         "<item id=\"contents\" href=\"c.xml\" media-type=\"text/xml\" plugin-id=\"toc\">"
         "<level depth=\"1\" tag=\"h1\"/></item>",
         {"cache folder is a link or a file", "Error(xmlmake): could not find dependencies for item contents\n"}, true},
    };
    // The expected lines may be partial, such as one that stops before the path of the refused
    // source, because they are searched for anywhere in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramCase run;
        // Written before Start takes its snapshot, so it counts as existing content. It has an h1,
        // the tag the first case asks the step to look for.
        run.scratch.Write("sentinel/outside.html", "<html><body><h1>Outside</h1></body></html>");
        run.scratch.Write("book/ch.html", "<html><body><h1>Text</h1></body></html>");
        std::string package = Package(c.items);
        // Only the first case adds an item "out", and it must be in the spine as well. The number
        // 21 is the length of the itemref text being replaced, so it has to follow any change to
        // that text in Package.
        if (c.items.find("id=\"out\"") != std::string::npos)
            package.replace(package.find("<itemref idref=\"ch\"/>"), 21, "<itemref idref=\"ch\"/><itemref idref=\"out\"/>");
        run.scratch.Write("book/book.opf", package);
        if (c.linkCache) {
            // The link stands where the cache folder would be, so anything written through it
            // would land in the sentinel folder.
            ASSERT_EQ(::symlink(run.scratch.Path("sentinel").c_str(), run.Book("book_opfcache").c_str()), 0);
        }
        run.Start({"book.opf"});  // checks the sentinel, $HOME and $TMPDIR
        EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
        for (const std::string& line : c.lines) {
            EXPECT_NE(run.result.output.find(line), std::string::npos) << line << run.result.output;
        }
        // The chapter has a heading without an id, so an anchor added by a step that then failed
        // would show here.
        EXPECT_EQ(run.scratch.Read("book/ch.html"), "<html><body><h1>Text</h1></body></html>");
    }
}

TEST(XmlMakeProgramTest, AComponentPluginIsNeverLoadedFromItsName) {
    ProgramCase run;
    run.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
    run.scratch.Write("book/book.opf", Package("<item id=\"gen\" href=\"gen.xml\" media-type=\"text/xml\" "
                                               "plugin-id=\"com:No.Such.Plugin\"><output href=\"gen.xml\"/></item>"));
    run.Start({"book.opf"});
    EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
    // Both errors are searched for as one string, so they must follow each other directly and in
    // this order.
    const std::string expected =
        "Error(xmlmake plugin): plugin(com:No.Such.Plugin), item(none): \n     Error code: 800401F3, Description: "
        "Invalid class string: no class is registered under this name, Source: No.Such.Plugin\n"
        "Error(xmlmake): Could not load plugin com:No.Such.Plugin\n";
    EXPECT_NE(run.result.output.find(expected), std::string::npos) << run.result.output;
    EXPECT_FALSE(run.scratch.Exists("book/book.ruxa"));
    EXPECT_FALSE(run.scratch.Exists("book/gen.xml"));
}

// Looks at the symbols the program file itself imports dynamically, as nm lists them, instead of
// running it. The path is put in single quotes for the shell, so it must not contain one.
TEST(XmlMakeProgramTest, TheProgramCannotStartProcessesOrLoadLibraries) {
    FILE* pipe = ::popen(("nm -D --undefined-only '" + kProgram + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
    // If nm is not installed the shell ends with a nonzero status. That and an empty listing must
    // both fail, since the loop below would otherwise find nothing forbidden in nothing.
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_FALSE(listing.empty());
    std::istringstream lines(listing);
    std::string line;
    const auto forbidden = [](std::string symbol) {
        // Drops a version suffix, so that "fork@GLIBC" is compared as "fork". Without an "@" the
        // whole name is kept.
        symbol = symbol.substr(0, symbol.find('@'));
        for (const char* name : {"dlopen", "dlmopen", "fork", "vfork", "system", "popen"}) {
            if (symbol == name) return true;
        }
        // These families have many members, such as execve, execvp and posix_spawnp, so they are
        // matched by prefix. The names above are matched whole, so that a longer name merely
        // starting with "system" is not refused.
        return symbol.rfind("exec", 0) == 0 || symbol.rfind("posix_spawn", 0) == 0;
    };
    while (std::getline(lines, line)) {
        // The symbol is the last column of the line. In a line without a space the search gives
        // npos, and adding 1 wraps to 0, so the whole line is taken.
        const std::string symbol = line.substr(line.find_last_of(' ') + 1);
        EXPECT_FALSE(forbidden(symbol)) << symbol;
    }
}

}  // namespace
