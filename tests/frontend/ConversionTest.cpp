#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Conversion.h"
#include "platform/Process.h"
#include "support/ScratchFolder.h"

namespace {

using frontend::ConversionBatch;
using frontend::FileOutcome;
using frontend::FileResult;
using testing_support::ScopedEnv;
using testing_support::TmpdirFolder;

// Collects what the worker tells, and lets a test wait for it.
class Recorder : public frontend::ConversionObserver {
public:
    // The callbacks come from the worker while the test thread may be waiting, so each one that
    // stores something takes the lock. The tests read the fields without it, which is sound only
    // once the batch has ended.
    void OnBatchStarted(size_t files) override {
        std::lock_guard<std::mutex> g(lock);
        started = files;
    }
    void OnFileStarted(size_t index, const std::string& label) override {
        std::lock_guard<std::mutex> g(lock);
        labels.push_back(label);
        current = int(index);
        changed.notify_all();
    }
    void OnStep(int32_t steps, int32_t percent) override {
        std::lock_guard<std::mutex> g(lock);
        this->steps.push_back(steps);
        percents.push_back(percent);
    }
    void OnFileDone(size_t, const FileResult&) override {}
    void OnBatchDone(int result, const std::vector<FileResult>& results) override {
        std::lock_guard<std::mutex> g(lock);
        done = result;
        this->results = results;
        changed.notify_all();
    }
    // Waits on the state, not on the notification, so a file that started before the call counts
    // too. Gives up with false after ten seconds, so a stuck worker fails the test instead of
    // hanging it.
    bool WaitForFile(int index) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return current >= index; });
    }

    std::mutex lock;
    std::condition_variable changed;
    size_t started = 0;
    // -1 means no file has started, so that WaitForFile(0) really waits for the first.
    int current = -1;
    int done = -1;
    std::vector<std::string> labels;
    std::vector<int32_t> steps;
    std::vector<int32_t> percents;
    std::vector<FileResult> results;
};

// A program folder holding the stand-in compiler as "quirepress", a save
// folder, sources, and a private $TMPDIR whose leftovers are checked.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Ok());
        scratch.MakeFolder("program");
        std::filesystem::copy_file(QP_FAKE_COMPILER, scratch.Path("program/quirepress"));
        chmod(scratch.Path("program/quirepress").c_str(), 0755);
        scratch.MakeFolder("sources");
    }
    void TearDown() override {
        // Checked after every test of the fixture, so failed and stopped conversions must clean up
        // their working folders just as successful ones do.
        for (const std::string& name : scratch.Leftovers()) {
            EXPECT_EQ(name.find("mrb_temp_1a_fsh"), std::string::npos) << name;
        }
    }
    std::string Source(const std::string& name) { return scratch.Write("sources/" + name, "EPUB " + name); }
    // Runs a batch to its end. Only after Join is it sound to read recorder.results, which
    // OnBatchDone fills.
    std::vector<FileResult> Run(const std::vector<std::string>& files, Recorder& recorder) {
        ConversionBatch batch;
        EXPECT_TRUE(batch.Start(files, scratch.Path("save"), &recorder, scratch.Path("program")));
        batch.Join();
        EXPECT_TRUE(batch.Idle());
        return recorder.results;
    }

    // Has to be declared before record, whose initializer asks it for a path.
    TmpdirFolder scratch{"tmp"};
    ScopedEnv record{"FAKE_COMPILER_RECORD", scratch.Path("record.txt")};
};

TEST_F(ConversionTest, EachOutcomeIsRecordedWithItsReason) {
    struct Case {
        const char* name;
        FileOutcome outcome;
        const char* reason;
        bool saved;
    };
    const Case cases[] = {
        {"ok.epub", FileOutcome::kConverted, "", true},
        {"warn.epub", FileOutcome::kConvertedWithWarnings, "", true},
        {"error.epub", FileOutcome::kFailed, "Error(core): The file cannot be read: error.epub", false},
        {"full.epub", FileOutcome::kFailed,
         "Error(rovaze): Could not unpack ePub file in file: full.epub (No space left on device)", false},
        {"crash.epub", FileOutcome::kFailed, "ended by signal 6", false},
        {"nobook.epub", FileOutcome::kFailed, "wrote no book", false},
    };
    std::vector<std::string> files;
    // Results come in the order of the files given, so the cases take the first places and the
    // uncopied sources follow them.
    for (const Case& c : cases) files.push_back(Source(c.name));
    // Sources that cannot be copied: missing, a FIFO (never waited on for a
    // writer) and a folder.
    const std::vector<std::pair<std::string, std::string>> uncopied = {
        {"missing.epub", "No such file or directory"}, {"pipe.epub", "Invalid argument"},
        {"folder.epub", "Is a directory"}};
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here: a
    // plain open would hang the batch.
    ASSERT_EQ(mkfifo(scratch.Path("sources/pipe.epub").c_str(), 0600), 0);
    scratch.MakeFolder("sources/folder.epub");
    for (const auto& [name, reason] : uncopied) files.push_back(scratch.Path("sources/" + name));
    Recorder recorder;
    const std::vector<FileResult> results = Run(files, recorder);
    ASSERT_EQ(results.size(), files.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].outcome, cases[i].outcome);
        EXPECT_EQ(results[i].reason, cases[i].reason);
        EXPECT_EQ(!results[i].savedAs.empty(), cases[i].saved);
    }
    for (size_t i = 0; i < uncopied.size(); ++i) {
        const FileResult& result = results[std::size(cases) + i];
        EXPECT_EQ(result.outcome, FileOutcome::kFailed) << uncopied[i].first;
        EXPECT_EQ(result.reason, "could not copy the source: " + uncopied[i].second) << uncopied[i].first;
    }
    // One failed file is enough for this result, even though others were converted.
    EXPECT_EQ(recorder.done, frontend::kBatchHadProblems);
    EXPECT_EQ(scratch.Read("save/ok.ruxa"), "BOOK:ok.epub");
    EXPECT_EQ(scratch.Read("save/warn.ruxa"), "BOOK:warn.epub");
    EXPECT_FALSE(scratch.Exists("save/nobook.ruxa"));
}

TEST_F(ConversionTest, CompilerGetsTheCopyByAbsolutePathInThePrivateFolder) {
    Recorder recorder;
    // The upper-case ending tells the names apart: the label keeps .EPUB, the copy handed to the
    // compiler ends in .epub and the book in .ruxa.
    const std::vector<FileResult> results = Run({Source("Book One.EPUB")}, recorder);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, FileOutcome::kConverted);
    EXPECT_EQ(results[0].savedAs, scratch.Path("save/Book One.ruxa"));
    EXPECT_EQ(scratch.Read("save/Book One.ruxa"), "BOOK:Book One.epub");
    EXPECT_EQ(recorder.done, frontend::kBatchSucceeded);
    EXPECT_EQ(recorder.labels, std::vector<std::string>{"\"Book One.EPUB\" is converting,please wait ..."});

    const std::string line = scratch.Read("record.txt");
    const std::string tmp = scratch.Tmp() + "/mrb_temp_1a_fsh";
    EXPECT_NE(line.find("argc=2 arg=" + tmp), std::string::npos) << line;
    EXPECT_NE(line.find("/Book One.epub cwd=" + tmp), std::string::npos) << line;
    // Skips the five characters of " cwd=" and reads up to " tmpdir=", which gives the full name
    // of the working folder. The compiler's own temporary folder must be tmp inside it, so that
    // both go away together.
    const size_t cwd = line.find(" cwd=") + 5;
    const std::string folder = line.substr(cwd, line.find(" tmpdir=") - cwd);
    EXPECT_NE(line.find(" tmpdir=" + folder + "/tmp "), std::string::npos) << line;
    EXPECT_NE(line.find(" fds=3 "), std::string::npos) << line;
    // The compiler leads its own process group, so its pid names the group; the stop test below
    // relies on that when it looks for survivors.
    EXPECT_NE(line.find(" pgid-is-pid=1 "), std::string::npos) << line;
    // The book is readable as the umask allows.
    struct stat info;
    ASSERT_EQ(stat(scratch.Path("save/Book One.ruxa").c_str(), &info), 0);
    // With a umask of 022 this is 0644. Tighter permissions from the private working folder must
    // not stay on the saved book.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~platform::CurrentUmask());
}

TEST_F(ConversionTest, ThreeFilesGiveNineStepsWithTheirPercents) {
    Recorder recorder;
    Run({Source("a-ok.epub"), Source("b-error.epub"), Source("c-ok.epub")}, recorder);
    // Three steps a file, and a failing file takes its three as well. The percent is rounded down:
    // step 5 of 9 gives 500 / 9 = 55, and the last step gives exactly 100.
    EXPECT_EQ(recorder.steps, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(recorder.percents, (std::vector<int32_t>{11, 22, 33, 44, 55, 66, 77, 88, 100}));
    EXPECT_EQ(recorder.started, 3u);
}

TEST_F(ConversionTest, BooksOfOneNameNeverReplaceEachOther) {
    scratch.Write("save/X.ruxa", "the reader's own book");
    scratch.MakeFolder("sources/other");
    const std::string first = Source("X.epub");
    // Same name, other folder: both books would be X.ruxa. That name is already taken in the save
    // folder, so the numbering starts at (2) and the second book moves on to (3).
    const std::string second = scratch.Write("sources/other/X.epub", "other");
    Recorder recorder;
    const std::vector<FileResult> results = Run({first, second}, recorder);
    EXPECT_EQ(scratch.Read("save/X.ruxa"), "the reader's own book");
    EXPECT_EQ(results[0].savedAs, scratch.Path("save/X (2).ruxa"));
    EXPECT_EQ(results[1].savedAs, scratch.Path("save/X (3).ruxa"));
    EXPECT_EQ(recorder.done, frontend::kBatchSucceeded);
}

TEST_F(ConversionTest, ACrossDeviceMoveCopiesOrLeavesNothing) {
    {
        // EXDEV is what rename gives between two file systems, where a book can only be moved by
        // copying. The setting outlives the batch, so it is taken back right after Run, before it
        // can reach another test.
        platform::SetRenameFailureForTesting(EXDEV);
        Recorder recorder;
        const std::vector<FileResult> results = Run({Source("big.epub")}, recorder);
        platform::SetRenameFailureForTesting(0);
        EXPECT_EQ(results[0].outcome, FileOutcome::kConverted);
        // At 3 MiB the book is larger than the 1 MiB after which the copy is made to fail below,
        // so that failure comes partway through.
        EXPECT_EQ(scratch.Read("save/big.ruxa").size(), size_t(3) << 20);
    }
    {
        platform::SetRenameFailureForTesting(EXDEV);
        platform::SetCopyFailureAfterForTesting(1 << 20);
        Recorder recorder;
        // A name of its own, so that a partial book would show up beside big.ruxa in the listing
        // below.
        const std::vector<FileResult> results = Run({Source("big2-big.epub")}, recorder);
        platform::SetCopyFailureAfterForTesting(-1);
        platform::SetRenameFailureForTesting(0);
        EXPECT_EQ(results[0].outcome, FileOutcome::kFailed);
        // rfind from position 0 tests for a prefix; the system's reason after it is left open.
        EXPECT_EQ(results[0].reason.rfind("could not save the book: ", 0), 0u) << results[0].reason;
        EXPECT_EQ(scratch.Entries("save"), std::vector<std::string>{"big.ruxa"});
        EXPECT_EQ(recorder.done, frontend::kBatchHadProblems);
    }
}

TEST_F(ConversionTest, AMissingNestedSaveFolderIsCreated) {
    Recorder recorder;
    ConversionBatch batch;
    ASSERT_TRUE(batch.Start({Source("ok.epub")}, scratch.Path("save/a/b/c"), &recorder, scratch.Path("program")));
    batch.Join();
    EXPECT_EQ(scratch.Read("save/a/b/c/ok.ruxa"), "BOOK:ok.epub");

    // A save folder that cannot be made ends the batch at once.
    scratch.Write("file", "");
    Recorder blocked;
    ConversionBatch second;
    // file is a plain file, so no folder can be made beneath it. Start still returns true: the
    // failure arrives through the observer, with the file not converted and no step reported.
    ASSERT_TRUE(second.Start({Source("ok2-ok.epub")}, scratch.Path("file/sub"), &blocked, scratch.Path("program")));
    second.Join();
    EXPECT_EQ(blocked.done, frontend::kBatchHadProblems);
    ASSERT_EQ(blocked.results.size(), 1u);
    EXPECT_EQ(blocked.results[0].outcome, FileOutcome::kNotConverted);
    EXPECT_EQ(blocked.results[0].reason,
              "could not create the save folder " + scratch.Path("file/sub") + ": Not a directory");
    EXPECT_TRUE(blocked.steps.empty());
}

// The processes of a group that are still alive (zombies are dead, waiting
// for whoever adopted them).
int LiveGroupMembers(pid_t group) {
    int live = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = testing_support::ReadFile(entry.path().string() + "/stat");
        // The name may itself hold spaces and brackets, so the fields are counted from the last
        // bracket: the state stands two characters after it, ppid four.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        char state = stat[close + 2];
        int ppid = 0;
        int pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 4, "%d %d", &ppid, &pgrp) != 2) continue;
        if (pgrp == group && state != 'Z' && state != 'X') ++live;
    }
    return live;
}

// The compiler's pid from the record.
pid_t RecordedPid(const std::string& record) {
    const size_t at = record.rfind(" pid=");
    return at == std::string::npos ? -1 : pid_t(std::stol(record.substr(at + 5)));
}

TEST_F(ConversionTest, StoppingAHangingFileEndsItsWholeGroup) {
    for (const char* name : {"hang.epub", "stubborn-hang.epub"}) {
        SCOPED_TRACE(name);
        // Otherwise the second round could read the pid of the first round's compiler.
        std::filesystem::remove(scratch.Path("record.txt"));
        Recorder recorder;
        ConversionBatch batch;
        ASSERT_TRUE(batch.Start({Source(name), Source("ok.epub")}, scratch.Path("save"), &recorder,
                                scratch.Path("program")));
        ASSERT_TRUE(recorder.WaitForFile(0));
        pid_t pid = -1;
        // OnFileStarted does not mean the compiler is running yet, so the record is polled for up
        // to five seconds.
        for (int i = 0; i < 500 && pid < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = RecordedPid(scratch.Read("record.txt"));
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second member is there
        const auto before = std::chrono::steady_clock::now();
        // Stop has to wait for the worker itself: there is no Join here, yet the batch must be
        // idle and the results complete when it returns.
        batch.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_TRUE(batch.Idle());
        int live = LiveGroupMembers(pid);
        for (int i = 0; i < 200 && live > 0; ++i) {  // a killed process takes a moment to die
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            live = LiveGroupMembers(pid);
        }
        EXPECT_EQ(live, 0);
        ASSERT_EQ(recorder.results.size(), 2u);
        EXPECT_EQ(recorder.results[0].outcome, FileOutcome::kStopped);
        // The file being converted counts as stopped; the one behind it was never begun.
        EXPECT_EQ(recorder.results[1].outcome, FileOutcome::kNotConverted);
        EXPECT_EQ(recorder.done, frontend::kBatchHadProblems);
        EXPECT_FALSE(scratch.Exists("save/ok.ruxa"));
    }
}

TEST_F(ConversionTest, AThreadThatCannotStartLeavesTheBatchIdle) {
    frontend::SetThreadStartFailureForTesting(true);
    Recorder recorder;
    ConversionBatch batch;
    // Still true, and without a Join the observer has its final result by the time Start returns,
    // so a caller that waits for OnBatchDone is not left hanging.
    EXPECT_TRUE(batch.Start({Source("ok.epub")}, scratch.Path("save"), &recorder, scratch.Path("program")));
    frontend::SetThreadStartFailureForTesting(false);
    EXPECT_TRUE(batch.Idle());
    EXPECT_EQ(recorder.done, frontend::kBatchHadProblems);
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].outcome, FileOutcome::kNotConverted);
}

TEST_F(ConversionTest, AMissingCompilerFailsEachFileWithTheReason) {
    Recorder recorder;
    ConversionBatch batch;
    // The program folder does not exist. That does not end the batch early as a bad save folder
    // does: the file fails on its own and still reports its three steps.
    ASSERT_TRUE(batch.Start({Source("ok.epub")}, scratch.Path("save"), &recorder, scratch.Path("nowhere")));
    batch.Join();
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].reason, "could not start: No such file or directory");
    EXPECT_EQ(recorder.steps.size(), 3u);
}

}  // namespace
