/*
 * Exercises file moves, child processes and private folders against the real system. Folder
 * provides a fresh directory that its destructor deletes, Write fills files and Read fetches them
 * back, so that a test can judge a call both by its return value and by what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Process.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on.
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Makes a uniquely named directory under base and removes it with its contents on destruction. The
// path stays empty when mkdtemp fails, so a test must check it before building names from it: an
// empty path plus "/a" would lie in the root of the file system.
class Folder {
public:
    explicit Folder(const char* base = "/tmp") {
        std::string pattern = std::string(base) + "/qp_process_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and
        // the final name is read back from pattern.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(MoveFileNoReplaceTest, NeverReplacesAndMovesOtherwise) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    Write(folder.path + "/a", "new");
    Write(folder.path + "/b", "old");
    std::string reason;
    EXPECT_FALSE(platform::MoveFileNoReplace(folder.path + "/a", folder.path + "/b", reason));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(folder.path + "/b"), "old");
    EXPECT_EQ(Read(folder.path + "/a"), "new");
    EXPECT_TRUE(platform::MoveFileNoReplace(folder.path + "/a", folder.path + "/c", reason)) << reason;
    EXPECT_EQ(Read(folder.path + "/c"), "new");
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/a"));
}

// Across devices for real where the shared-memory folder is another file
// system; the injected EXDEV covers the same path everywhere.
TEST(MoveFileNoReplaceTest, CopiesAcrossDevices) {
    Folder target;
    Folder shm("/dev/shm");
    struct stat a;
    struct stat b;
    // Only differing st_dev values make the move cross file systems, where a plain rename fails
    // with EXDEV and the bytes have to be copied.
    if (shm.path.empty() || stat(shm.path.c_str(), &a) != 0 || stat(target.path.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system";
    }
    Write(shm.path + "/book", std::string(200000, 'b'));
    Write(target.path + "/taken", "kept");
    std::string reason;
    EXPECT_FALSE(platform::MoveFileNoReplace(shm.path + "/book", target.path + "/taken", reason));
    EXPECT_EQ(Read(target.path + "/taken"), "kept");
    ASSERT_TRUE(platform::MoveFileNoReplace(shm.path + "/book", target.path + "/book", reason)) << reason;
    EXPECT_EQ(Read(target.path + "/book"), std::string(200000, 'b'));
    EXPECT_FALSE(std::filesystem::exists(shm.path + "/book"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.path)) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary left beside
}

TEST(ChildProcessTest, ReportsTheExitStatusAndEndsAStoppedGroup) {
    platform::ChildProcess child;
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "exit 7"};
    std::string reason;
    ASSERT_TRUE(child.Start(request, reason)) << reason;
    // Starts as true, so that false afterwards shows that Wait has set it.
    bool stopped = true;
    const int status = child.Wait(-1, 3000, stopped);
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(child.Running());

    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    request.arguments = {"-c", "sleep 60 & sleep 60"};
    ASSERT_TRUE(child.Start(request, reason)) << reason;
    // The byte is in the pipe before Wait begins, so the stop request is already pending and the
    // 60 second sleeps do not hold up the test.
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    const int ended = child.Wait(stop[0], 3000, stopped);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(WIFSIGNALED(ended));
    close(stop[0]);
    close(stop[1]);
}

TEST(ChildProcessTest, AProgramThatDoesNotExistGivesItsReason) {
    platform::ChildProcess child;
    platform::SpawnRequest request;
    request.program = "/nonexistent/program";
    std::string reason;
    EXPECT_FALSE(child.Start(request, reason));
    // A program that cannot be executed is reported by Start itself, with the system's text, and
    // not later as an exit status.
    EXPECT_EQ(reason, "No such file or directory");
}

TEST(PrivateFolderTest, IsOwnerOnlyAndUnique) {
    std::string a;
    std::string b;
    std::string reason;
    ASSERT_TRUE(platform::CreatePrivateFolder("qp_private_", a, reason)) << reason;
    ASSERT_TRUE(platform::CreatePrivateFolder("qp_private_", b, reason)) << reason;
    EXPECT_NE(a, b);
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Emptying never follows a link out of the folder.
    Folder outside;
    Write(outside.path + "/precious", "x");
    // A removal that followed this link would delete the file outside. EmptyFolder has to remove
    // the link itself, and it keeps the folder, which rmdir takes away below.
    ASSERT_EQ(symlink(outside.path.c_str(), (a + "/link").c_str()), 0);
    Write(a + "/file", "y");
    EXPECT_TRUE(platform::EmptyFolder(a));
    EXPECT_EQ(Read(outside.path + "/precious"), "x");
    EXPECT_TRUE(std::filesystem::is_empty(a));
    rmdir(a.c_str());
    rmdir(b.c_str());
}

}  // namespace
