// The registry of temporary paths: what an ending signal removes, and only
// that; the process still ends by the signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

// A uniquely named directory for one test, deleted with its contents at the end. Names lists the
// top level only, so a folder counts as one name however deep its tree is.
class Scratch {
public:
    Scratch() {
        std::string pattern = "/tmp/qp_registry_XXXXXX";
        if (::mkdtemp(pattern.data())) root_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void File(const std::string& relative) const {
        // Missing parents are created first, so one call with a long relative path builds the
        // whole chain of folders.
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative)) << "x";
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
        return names;
    }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

// What a run makes: a stream file with suffixed companions, a deep work
// folder with its archive beside it, a book being written; and what it must
// not touch.
void MakeRunFiles(const Scratch& s) {
    s.File("qov7_1A2B.tmp");
    s.File("qov7_1A2B.tmp.mtxt");
    s.File("qov7_1A2B.tmp.mhuf");
    std::string deep = "zel_7_2";
    for (int i = 0; i < 33; ++i) deep += "/d";
    s.File(deep + "/leaf.xhtml");
    s.File("zel_7_2/a.css");
    s.File("zel_7_2.zip");
    s.File("book.ruxa");
    s.File("zel_other/keep.txt");
    s.File("qov8_1A2B.tmp");
    s.File("keep.txt");
}

// The top-level names that must survive. Two of them share their first letters with registered
// names, so a match on too short a prefix would show here.
const std::set<std::string> kKept = {"zel_other", "qov8_1A2B.tmp", "keep.txt"};

TEST(TempRegistry, RemovesRegisteredFamiliesAndFilesOnly) {
    Scratch s;
    MakeRunFiles(s);
    const int a = platform::RegisterTempFamily(s.Root(), "qov7_1A2B.tmp");
    // The trailing slash must make no difference to which paths are found.
    const int b = platform::RegisterTempFamily(s.Root() + "/", "zel_7_2");
    const int c = platform::RegisterTempFile(s.Path("book.ruxa"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    // Files and folders both count: three stream files, zel_7_2 with its 33 nested folders, the
    // leaf and a.css (36), the archive and the book make 41.
    EXPECT_GT(platform::RemoveRegisteredTempPaths(), 40);
    EXPECT_EQ(s.Names(), kKept);
    for (int token : {a, b, c}) platform::ReleaseTempPath(token);
}

TEST(TempRegistry, ReleasedEntriesAreLeftAlone) {
    Scratch s;
    MakeRunFiles(s);
    const int a = platform::RegisterTempFamily(s.Root(), "qov7_1A2B.tmp");
    platform::ReleaseTempPath(a);
    platform::RegisterTempFile(s.Path("book.ruxa"));
    // A file can be released by its path as well, without the token that registering returned.
    platform::ReleaseTempFile(s.Path("book.ruxa"));
    platform::RemoveRegisteredTempPaths();
    EXPECT_TRUE(fs::exists(s.Path("qov7_1A2B.tmp.mtxt")));
    EXPECT_TRUE(fs::exists(s.Path("book.ruxa")));
}

TEST(TempRegistry, AFullTableDropsEntriesWhosePathsAreGone) {
    Scratch s;
    const int before = platform::RegisteredTempPathCount();
    int last = -1;
    // None of these names exists on disk, so their slots can be taken again. Three times the slot
    // count therefore has to succeed on every call, with the count still within the table.
    for (int i = 0; i < platform::kTempRegistrySlots * 3; ++i) {
        last = platform::RegisterTempFamily(s.Root(), "gone_" + std::to_string(i));
        ASSERT_GE(last, 0) << i;
    }
    EXPECT_LE(platform::RegisteredTempPathCount(), platform::kTempRegistrySlots);
    EXPECT_GE(platform::RegisteredTempPathCount(), before);
    // Entries still naming something are kept.
    s.File("alive_1");
    // A family is matched by the start of the name: "alive_" covers the file alive_1.
    const int alive = platform::RegisterTempFamily(s.Root(), "alive_");
    // These names match nothing and are twice as many as the slots. If the table dropped entries
    // without looking at the disk, alive_ would be lost and alive_1 would outlive the removal
    // below.
    for (int i = 0; i < platform::kTempRegistrySlots * 2; ++i) platform::RegisterTempFamily(s.Root(), "gone2_");
    platform::RemoveRegisteredTempPaths();
    EXPECT_FALSE(fs::exists(s.Path("alive_1")));
    platform::ReleaseTempPath(alive);
    // Names that are too long or contain a slash are refused with -1, since a family is a name
    // prefix inside one folder.
    EXPECT_EQ(platform::RegisterTempFamily(s.Root(), std::string(300, 'n')), -1);
    EXPECT_EQ(platform::RegisterTempFamily(s.Root(), "a/b"), -1);
}

TEST(TempRegistry, EachEndingSignalRemovesThePathsAndStillEndsTheProcess) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signalNumber);
        Scratch s;
        MakeRunFiles(s);
        const pid_t child = ::fork();
        // Only the child installs the handlers and registers paths, so the signal ends the child
        // while the test process lives on to inspect the folder. Should the signal not end it,
        // _exit leaves without running the destructor of s, and the WIFSIGNALED check fails.
        if (child == 0) {
            platform::InstallTempCleanupHandlers();
            platform::RegisterTempFamily(s.Root(), "qov7_1A2B.tmp");
            platform::RegisterTempFamily(s.Root(), "zel_7_2");
            platform::RegisterTempFile(s.Path("book.ruxa"));
            ::raise(signalNumber);
            ::_exit(0);  // not reached
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit here would mean that the handler cleaned up but swallowed the signal; a
        // parent process must still see which signal ended its child.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_EQ(s.Names(), kKept);
    }
}

}  // namespace
