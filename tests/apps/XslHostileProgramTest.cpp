// Hostile transformation steps through quirepress as users run it, beside a
// loopback listener that stands in for the network: the cases of
// tests/fixtures/package/xsl-hostile (see its README). No connection may
// reach the listener, no canary text may appear in any file the run wrote,
// and nothing beside the package may change.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "core/MessageTexts.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Narrow;
using testing_support::ScratchFolder;
using testing_support::ScopedEnv;

const std::string kProgram = QP_QUIREPRESS;

// Maps every path below the folder to its bytes, with an empty string for folders and other
// entries that are not regular files. Two snapshots are therefore equal only if no entry was
// added, removed or altered. The iterator does not follow links to folders by default, so a linked
// folder is listed but not entered.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] = entry.is_regular_file() ? testing_support::ReadFile(entry.path().string()) : "";
    }
    return files;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, as an empty one matches at every position.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// A TCP listener on the loopback address that never accepts.
class Listener {
public:
    // Any failing call leaves port_ at 0, which the test checks before it runs a case.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one. getsockname
        // then reads back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Port() const { return port_; }
    // Whether a connection is waiting.
    bool Reached() const {
        // The system completes connections into the listen queue without an accept, and the socket
        // then polls as readable. The zero timeout makes this a look, not a wait. As nothing takes
        // a connection out of the queue, one made in an early case is still pending when later
        // cases check.
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(XslHostileProgramTest, NothingIsFetchedLeakedOrWrittenAndEachStepFailsQuickly) {
    Listener listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string port = std::to_string(listener.Port());
    const fs::path root = fs::path(QP_FIXTURES) / "package" / "xsl-hostile";
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        // Cases holding an entry named "slow" are left out here and do not count towards the
        // minimum at the end.
        if (!entry.is_directory() || fs::exists(entry.path() / "slow")) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++cases;
        ScratchFolder scratch;
        scratch.MakeFolder("home");
        scratch.MakeFolder("tmp");
        scratch.Write("outside/canary.txt", "CANARY-OUTSIDE");
        scratch.Write("outside/canary.xml", "<c>CANARY-OUTSIDE</c>");
        scratch.Write("sentinel/keep.txt", "sentinel");
        scratch.Write("book/ch.html", "<html><body><p>Text.</p></body></html>");
        // This canary lies inside the package, so even a file next to the book must not have its
        // text copied into an output.
        scratch.Write("book/inside-canary.txt", "CANARY-INSIDE");
        const std::string outside = scratch.Path("outside");
        // The port and the scratch path are known only at run time, so the fixtures carry
        // placeholders for them. Every fixture file goes through this, including the expected
        // texts and link targets.
        const auto fill = [&](const std::string& text) {
            return Replace(Replace(text, "@PORT@", port), "@OUTSIDE@", outside);
        };
        std::string expectedText;
        for (const auto& file : fs::directory_iterator(entry.path())) {
            const std::string name = file.path().filename().string();
            const std::string text = fill(testing_support::ReadFile(file.path().string()));
            if (name == "slow") continue;
            if (name == "expected") {
                expectedText = text;
            } else if (name == "links") {
                // Each entry is a link name and a target parted by white space, so neither may
                // contain a blank.
                std::istringstream lines(text);
                std::string link, target;
                while (lines >> link >> target) fs::create_directory_symlink(target, scratch.Path("book/" + link));
            } else {
                scratch.Write("book/" + name, text);
            }
        }
        // Taken after the fixture is laid out and before the program starts, so that only the run
        // itself can cause a difference.
        const auto before = Snapshot(scratch.Path("book"));
        const auto untouched = Snapshot(outside);
        const auto sentinel = Snapshot(scratch.Path("sentinel"));
        testing_support::ProgramRun result;
        double seconds = 0;
        {
            // The inner block limits both variables to the run.
            ScopedEnv home("HOME", scratch.Path("home"));
            ScopedEnv tmp("TMPDIR", scratch.Path("tmp"));
            const auto start = std::chrono::steady_clock::now();
            result = testing_support::RunProgram(kProgram, scratch.Path("book"), {"book.opf"});
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        EXPECT_LT(seconds, 12.0);
        EXPECT_FALSE(listener.Reached());
        EXPECT_EQ(Snapshot(outside), untouched);
        EXPECT_EQ(Snapshot(scratch.Path("sentinel")), sentinel);
        // Temporary files must be gone after the run, also when a step failed.
        EXPECT_TRUE(scratch.Entries("tmp").empty());
        EXPECT_EQ(result.output.find("CANARY"), std::string::npos) << result.output;
        // Every file the run wrote or changed is free of canaries.
        for (const auto& [path, bytes] : Snapshot(scratch.Path("book"))) {
            const auto old = before.find(path);
            // Without this skip inside-canary.txt would fail the check by its own content. A file
            // that did change is searched whole.
            if (old != before.end() && old->second == bytes) continue;
            EXPECT_EQ(bytes.find("CANARY"), std::string::npos) << path;
            std::string narrow;  // UTF-16 outputs, read as ASCII
            // Keeps the bytes at even offsets: 43 00 41 00 4E 00 becomes "CAN".
            for (size_t i = 0; i < bytes.size(); i += 2) narrow += bytes[i];
            EXPECT_EQ(narrow.find("CANARY"), std::string::npos) << path;
        }
        std::istringstream expected(expectedText);
        std::string kind;
        // The expected file is a series of entries, each led by a word: "exit" and a code, "line"
        // and literal text, or a message kind with its code and an optional argument. Any kind
        // besides "error" and "warning" is looked up as an information text.
        while (expected >> kind) {
            if (kind == "exit") {
                int code = -1;
                expected >> code;
                EXPECT_EQ(result.exitCode, code) << result.output;
                continue;
            }
            std::string line;
            if (kind == "line") {
                std::getline(expected, line);
                // getline starts right behind the word, so the parting blank comes first. Just one
                // is dropped, and further indentation counts as text.
                if (!line.empty() && line[0] == ' ') line.erase(0, 1);
            } else {
                int code = 0;
                std::string argument;
                expected >> code;
                std::getline(expected, argument);
                if (!argument.empty() && argument[0] == ' ') argument.erase(0, 1);
                // The added newline means the argument must end its output line, whereas a "line"
                // entry may match anywhere in the output.
                line = Narrow(kind == "error" ? core::ErrorText(code) : kind == "warning" ? core::WarningText(code)
                                                                                          : core::InfoText(code)) +
                       argument + "\n";
            }
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
    }
    // Keeps the test from passing on a missing or thinned out set of fixtures.
    EXPECT_GE(cases, 19);
    struct rusage usage {};
    // For children the peak is that of the largest single process waited for, not a sum, so one
    // limit of 640 MiB covers every run above.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 640L * 1024);  // kilobytes, sanitizers included
}

}  // namespace
