/*
 * Covers two helpers behind the main window's texts: the rounding of a file's size to kilobytes
 * and the summary of failed files. The size test creates real files in a scratch folder. The
 * summary test fills FileResult values by hand, so no conversion has to run.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frontend/MainFrame.h"
#include "support/ScratchFolder.h"

namespace {

using frontend::FileOutcome;
using frontend::FileResult;

TEST(FileSizeKB, RoundsUpOverTheWhole64BitSize) {
    testing_support::ScratchFolder scratch;
    ASSERT_TRUE(scratch.Ok());
    // Each pair is a size in bytes and the KB expected, with a started KB counted as whole: 1025
    // gives 2, and 5000 gives 5 because four KB hold only 4096.
    const std::vector<std::pair<int64_t, int64_t>> cases = {
        {0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {5000, 5},
        // Past 4 GiB and past 2^31 KB-bytes: a sparse file, no disk used.
        {int64_t(5) << 30, int64_t(5) << 20}, {(int64_t(3) << 40) + 1, (int64_t(3) << 30) + 1},
    };
    for (const auto& [bytes, kb] : cases) {
        const std::string path = scratch.Path("f" + std::to_string(bytes));
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        if (ftruncate(fd, bytes) != 0) {
            close(fd);
            GTEST_SKIP() << "this file system cannot hold a sparse file of " << bytes << " bytes";
        }
        close(fd);
        EXPECT_EQ(frontend::GetFileSizeKB(path), kb) << bytes;
    }
    // A file that does not exist reports 0, the same as an empty one.
    EXPECT_EQ(frontend::GetFileSizeKB(scratch.Path("missing")), 0);
}

FileResult Failed(const std::string& name, const std::string& reason) {
    FileResult r;
    r.source = "/books/" + name;
    r.outcome = FileOutcome::kFailed;
    r.reason = reason;
    return r;
}

TEST(FailedFilesText, NamesEachFailedFileWithItsReasonTenThenHowManyMore) {
    std::vector<FileResult> results;
    FileResult saved;
    saved.source = "/books/good.epub";
    saved.outcome = FileOutcome::kConverted;
    saved.savedAs = "/save/good.ruxa";
    results.push_back(saved);
    EXPECT_EQ(frontend::FailedFilesText(results), "");

    results.push_back(Failed("bad.epub", "exit code 2"));
    FileResult stopped = Failed("cut.epub", "stopped");
    stopped.outcome = FileOutcome::kStopped;
    results.push_back(stopped);
    // Only the source is set, so this entry keeps the default outcome and must read "not
    // converted".
    FileResult untouched;
    untouched.source = "/books/later.epub";
    results.push_back(untouched);
    EXPECT_EQ(frontend::FailedFilesText(results), "bad.epub: exit code 2\ncut.epub: stopped\nlater.epub: not converted");

    // Twelve failures list ten.
    results.clear();
    for (int i = 1; i <= 12; ++i) results.push_back(Failed("f" + std::to_string(i) + ".epub", "wrote no book"));
    const std::string text = frontend::FailedFilesText(results);
    EXPECT_NE(text.find("f10.epub: wrote no book"), std::string::npos);
    EXPECT_EQ(text.find("f11.epub"), std::string::npos);
    // The ending is 11 characters long, counting the line break; 12 failures less the 10 listed
    // leave 2.
    EXPECT_EQ(text.substr(text.size() - 11), "\nand 2 more");
}

}  // namespace
