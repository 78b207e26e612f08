#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/TempRegistry.h"
#include "support/ScratchFolder.h"

namespace {

TEST(FileSystem, WildcardsIgnoreAsciiCase) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "a.TXT", true},     {"*.txt", "a.txt.bak", false}, {"*.*", "noext", true},
        {"*.*", ".", true},           {"*", "..", true},             {"a?c", "abc", true},
        {"a?c", "ac", false},         {"a?c", "a\xC3\xA9" "c", true}, {"*b*b", "abcbab", true},
        {"*b*b", "abcba", false},     {"CH*.HTML", "ch01.html", true}, {"x", "X", true},
        {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
        {"", "", true},               {"", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST(FileSystem, CopiesRefuseToLandOnTheirOwnSource) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string root = folder.Path();
    folder.Write("tree/a.txt", "alpha");
    // A file into a folder, and onto a file of another name.
    ASSERT_TRUE(platform::CreateOneFolder(root + "/out"));
    EXPECT_TRUE(platform::CopyTree(root + "/tree/a.txt", root + "/out"));
    EXPECT_TRUE(platform::CopyTree(root + "/tree/a.txt", root + "/out/b.txt"));
    EXPECT_TRUE(std::filesystem::exists(root + "/out/a.txt"));
    EXPECT_TRUE(std::filesystem::exists(root + "/out/b.txt"));
    // Onto itself, by its own name or through its folder, and a folder into
    // itself: refused, the file intact.
    EXPECT_FALSE(platform::CopyTree(root + "/tree/a.txt", root + "/tree/a.txt"));
    EXPECT_FALSE(platform::CopyTree(root + "/tree/a.txt", root + "/tree"));
    EXPECT_FALSE(platform::MoveTree(root + "/tree/a.txt", root + "/tree/./a.txt"));
    EXPECT_FALSE(platform::CopyTree(root + "/tree", root + "/tree/inner"));
    EXPECT_EQ(std::filesystem::file_size(root + "/tree/a.txt"), 5u);
}

TEST(FileSystem, CaseVariantsAreFoundComponentByComponent) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string root = folder.Path();
    folder.Write("OEBPS/Images/Cover.JPG", "x");
    folder.Write("OEBPS/images.txt", "x");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/images/cover.jpg"), root + "/OEBPS/Images/Cover.JPG");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/OEBPS/Images/Cover.JPG"), root + "/OEBPS/Images/Cover.JPG");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/IMAGES/"), root + "/OEBPS/Images/");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/missing/cover.jpg"), "");
    EXPECT_EQ(platform::ResolveCaseVariant(root + "/oebps/images/cover.jpeg"), "");
    platform::FileInfo info;
    EXPECT_TRUE(platform::GetPathInfo(root + "/OEBPS/IMAGES/COVER.jpg", info));
    EXPECT_EQ(info.size, 1u);
}

// A file read counts while a path it was read by still names it: once that
// path is gone its inode may be handed to a new file (the book itself), which
// was never read. A second link stands for such a reuse here.
TEST(FileSystem, AFileReadCountsOnlyWhileItsPathNamesIt) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string read = folder.Write("chapter.html", "<p>x</p>");
    const std::string other = folder.Path("other.html");
    const int fd = platform::OpenFile(read, platform::kAccessRead | (platform::kOpenExisting << platform::kCreationShift), false);
    ASSERT_GE(fd, 0);
    platform::CloseFile(fd);
    ASSERT_EQ(::link(read.c_str(), other.c_str()), 0);
    EXPECT_TRUE(platform::WasFileRead(read));
    EXPECT_TRUE(platform::WasFileRead(other));  // the same file, by another name
    ASSERT_EQ(::unlink(read.c_str()), 0);
    EXPECT_FALSE(platform::WasFileRead(read));
    EXPECT_FALSE(platform::WasFileRead(other));
    folder.Write("chapter.html", "new");  // a new file at the old path
    EXPECT_FALSE(platform::WasFileRead(read));
}

// Every file of a build of many documents is still known, under each path
// it was read by, among all the others.
TEST(FileSystem, EveryFileReadIsKnownAmongMany) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) paths.push_back(folder.Write("page" + std::to_string(i) + ".html", "<p>x</p>"));
    const std::string unread = folder.Write("unread.html", "<p>y</p>");
    const uint32_t readFlags = platform::kAccessRead | (platform::kOpenExisting << platform::kCreationShift);
    for (int pass = 0; pass < 2; ++pass) {  // a file read twice is kept once
        for (const std::string& path : paths) {
            const int fd = platform::OpenFile(path, readFlags, false);
            ASSERT_GE(fd, 0);
            platform::CloseFile(fd);
        }
    }
    for (const std::string& path : paths) EXPECT_TRUE(platform::WasFileRead(path)) << path;
    EXPECT_FALSE(platform::WasFileRead(unread));
}

// The process's own temporaries (a registered family: its folder, names
// with its prefix, and everything inside them) are not remembered as read.
TEST(FileSystem, OwnTemporariesAreNotRemembered) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string own = folder.Write("own_1/page.html", "<p>x</p>");
    const std::string ownFile = folder.Write("own_1.zip", "zip");
    const std::string other = folder.Write("owner/page.html", "<p>y</p>");
    const int token = platform::RegisterTempFamily(folder.Path(), "own_1");
    ASSERT_GE(token, 0);
    const uint32_t readFlags = platform::kAccessRead | (platform::kOpenExisting << platform::kCreationShift);
    for (const std::string& path : {own, ownFile, other}) {
        const int fd = platform::OpenFile(path, readFlags, false);
        ASSERT_GE(fd, 0);
        platform::CloseFile(fd);
    }
    platform::ReleaseTempPath(token);
    EXPECT_FALSE(platform::WasFileRead(own));
    EXPECT_FALSE(platform::WasFileRead(ownFile));
    EXPECT_TRUE(platform::WasFileRead(other));
}

// A folder's names may be kept between lookups: a file added, removed or
// renamed since is still seen as it is now.
TEST(FileSystem, CaseVariantsFollowChangesOfTheFolder) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string root = folder.Path();
    folder.Write("Book/Cover.JPG", "x");
    const std::string book = root + "/Book";
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass lets the folder age past the time a change may
        // take to show, so that its names can be kept.
        if (pass == 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SCOPED_TRACE(pass);
        EXPECT_EQ(platform::ResolveCaseVariant(book + "/cover.jpg"), book + "/Cover.JPG");
        EXPECT_EQ(platform::ResolveCaseVariant(book + "/page.html"), "");
        folder.Write("Book/Page.HTML", "x");
        EXPECT_EQ(platform::ResolveCaseVariant(book + "/page.html"), book + "/Page.HTML");
        std::filesystem::rename(book + "/Cover.JPG", book + "/COVER.jpg");
        EXPECT_EQ(platform::ResolveCaseVariant(book + "/cover.jpg"), book + "/COVER.jpg");
        std::filesystem::remove(book + "/Page.HTML");
        EXPECT_EQ(platform::ResolveCaseVariant(book + "/page.html"), "");
        std::filesystem::rename(book + "/COVER.jpg", book + "/Cover.JPG");
    }
}

// On a file system that keeps whole seconds (played here by setting the
// folder's time back to its whole second after each change), a file made
// in the same second as a lookup does not change the folder's time: the
// names are not kept until that time is two seconds old.
TEST(FileSystem, CaseVariantsOnCoarseTimesWaitForTheCoarsestTick) {
    testing_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    folder.Write("Book/Cover.JPG", "x");
    const std::string book = folder.Path() + "/Book";
    // Past the fine settling time within one second, so that a fine time
    // would let the names be kept.
    timespec now {};
    do {
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
        if (now.tv_nsec < 200000000 || now.tv_nsec > 700000000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } while (now.tv_nsec < 200000000 || now.tv_nsec > 700000000);
    const timespec whole[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, book.c_str(), whole, 0), 0);
    EXPECT_EQ(platform::ResolveCaseVariant(book + "/page.html"), "");
    folder.Write("Book/Page.HTML", "x");
    ASSERT_EQ(::utimensat(AT_FDCWD, book.c_str(), whole, 0), 0);
    EXPECT_EQ(platform::ResolveCaseVariant(book + "/page.html"), book + "/Page.HTML");
}

}  // namespace
