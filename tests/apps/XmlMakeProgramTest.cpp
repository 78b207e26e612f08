// Packages with build items through quirepress as users run it: the
// hostile set of tests/fixtures/package/hostile, and packages of our own
// with a command item, an audio item, a component item and a process
// cycle.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/MessageTexts.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::ScopedEnv;

const std::string kProgram = QP_QUIREPRESS;

std::string Utf8Of(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += char(*text);  // the message texts are ASCII
    return out;
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] = entry.is_regular_file() ? testing_support::ReadFile(entry.path().string()) : "";
    }
    return files;
}

// A private home, temporary folder and package folder, with a sentinel
// folder beside the package that no run may touch.
struct ProgramCase {
    ScratchFolder scratch;
    testing_support::ProgramRun result;
    double seconds = 0;

    ProgramCase() {
        scratch.MakeFolder("home");
        scratch.MakeFolder("tmp");
        scratch.MakeFolder("book");
        scratch.Write("sentinel/keep.txt", "sentinel");
    }
    std::string Book(const std::string& name = "") const { return scratch.Path("book/" + name); }

    void Start(const std::vector<std::string>& arguments) {
        const auto sentinel = Snapshot(scratch.Path("sentinel"));
        ScopedEnv home("HOME", scratch.Path("home"));
        ScopedEnv tmp("TMPDIR", scratch.Path("tmp"));
        const auto start = std::chrono::steady_clock::now();
        result = testing_support::RunProgram(kProgram, Book(), arguments);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(Snapshot(scratch.Path("sentinel")), sentinel);
        EXPECT_TRUE(scratch.Entries("tmp").empty());
        EXPECT_TRUE(scratch.Entries("home").empty());
    }
};

TEST(XmlMakeProgramTest, HostilePackagesEndQuicklyWithTheirCodes) {
    const fs::path root = fs::path(QP_FIXTURES) / "package" / "hostile";
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++cases;
        ProgramCase run;
        for (const auto& file : fs::directory_iterator(entry.path())) {
            std::string text = testing_support::ReadFile(file.path().string());
            if (file.path().filename() == "book.opf") {
                // <!--repeat N:TEXT--> stands for TEXT written N times.
                std::string expanded;
                size_t at = 0, mark;
                while ((mark = text.find("<!--repeat ", at)) != std::string::npos) {
                    const size_t colon = text.find(':', mark);
                    const size_t end = text.find("-->", colon);
                    ASSERT_TRUE(colon != std::string::npos && end != std::string::npos);
                    expanded.append(text, at, mark - at);
                    const std::string piece = text.substr(colon + 1, end - colon - 1);
                    for (int n = std::stoi(text.substr(mark + 11, colon - mark - 11)); n > 0; --n) expanded += piece;
                    at = end + 3;
                }
                expanded.append(text, at, std::string::npos);
                text = expanded;
            }
            if (file.path().filename() != "expected") run.scratch.Write("book/" + file.path().filename().string(), text);
        }
        const auto before = Snapshot(run.Book());
        run.Start({"book.opf"});
        std::istringstream expected(testing_support::ReadFile((entry.path() / "expected").string()));
        std::string kind;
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
            std::getline(expected, argument);
            if (!argument.empty() && argument[0] == ' ') argument.erase(0, 1);
            const char16_t* text = kind == "error" ? core::ErrorText(code) : kind == "warning" ? core::WarningText(code)
                                                                                               : core::InfoText(code);
            const std::string line = Utf8Of(text) + argument + "\n";
            EXPECT_NE(run.result.output.find(line), std::string::npos) << line << "\n" << run.result.output;
        }
        EXPECT_LT(run.seconds, 5.0);
        // No book; nothing beside the package but what was there.
        EXPECT_EQ(Snapshot(run.Book()), before);
    }
    EXPECT_GE(cases, 6);
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512L * 1024);  // kilobytes
}

std::string Package(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Own</dc:title>"
           "<dc:language>en</dc:language></metadata>\n"
           "<manifest><item id=\"ch\" href=\"ch.html\" media-type=\"text/html\"/>" +
           items + "</manifest>\n<spine><itemref idref=\"ch\"/></spine>\n</package>\n";
}

TEST(XmlMakeProgramTest, CommandsRunNothingAndTheBookIsWrittenWithTheError) {
    ProgramCase run;
    run.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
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
    EXPECT_EQ(ogg.result.output.find("no audio conversion"), std::string::npos) << ogg.result.output;
    EXPECT_TRUE(ogg.scratch.Exists("book/book.ruxa"));
    EXPECT_EQ(ogg.scratch.Read("book/tune.ogg"), "ogg");
}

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

TEST(XmlMakeProgramTest, AComponentPluginIsNeverLoadedFromItsName) {
    ProgramCase run;
    run.scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
    run.scratch.Write("book/book.opf", Package("<item id=\"gen\" href=\"gen.xml\" media-type=\"text/xml\" "
                                               "plugin-id=\"com:No.Such.Plugin\"><output href=\"gen.xml\"/></item>"));
    run.Start({"book.opf"});
    EXPECT_EQ(run.result.exitCode, 2) << run.result.output;
    const std::string expected =
        "Error(xmlmake plugin): plugin(com:No.Such.Plugin), item(none): \n     Error code: 800401F3, Description: "
        "Invalid class string: no class is registered under this name, Source: No.Such.Plugin\n"
        "Error(xmlmake): Could not load plugin com:No.Such.Plugin\n";
    EXPECT_NE(run.result.output.find(expected), std::string::npos) << run.result.output;
    EXPECT_FALSE(run.scratch.Exists("book/book.ruxa"));
    EXPECT_FALSE(run.scratch.Exists("book/gen.xml"));
}

TEST(XmlMakeProgramTest, TheProgramCannotStartProcessesOrLoadLibraries) {
    FILE* pipe = ::popen(("nm -D --undefined-only '" + kProgram + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_FALSE(listing.empty());
    std::istringstream lines(listing);
    std::string line;
    const auto forbidden = [](std::string symbol) {
        symbol = symbol.substr(0, symbol.find('@'));
        for (const char* name : {"dlopen", "dlmopen", "fork", "vfork", "system", "popen"}) {
            if (symbol == name) return true;
        }
        return symbol.rfind("exec", 0) == 0 || symbol.rfind("posix_spawn", 0) == 0;
    };
    while (std::getline(lines, line)) {
        const std::string symbol = line.substr(line.find_last_of(' ') + 1);
        EXPECT_FALSE(forbidden(symbol)) << symbol;
    }
}

}  // namespace
