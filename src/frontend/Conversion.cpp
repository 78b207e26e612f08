/*
 * Converts a list of source files on one worker thread by running an external program once per
 * file, then moves each result into the save folder. ConversionBatch::Start packs the inputs into
 * a record that ConversionThreadProc takes over; this makes the folders, calls ConvertFile for
 * each file, removes the temporary folder and reports the end. Within ConvertFile the temporary
 * folder, the copy, the program run and the saving follow one another, and a failing stage writes
 * its reason into the FileResult. A stop travels through a flag and a pipe that RequestStop sets
 * and the worker side watches.
 */
#include "frontend/Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>

#include "platform/Process.h"

namespace frontend {

namespace {

constexpr const char* kTempPrefix = "mrb_temp_1a_fsh";
constexpr int kGraceMilliseconds = 3000;
constexpr size_t kMaxReasonBytes = 300;
constexpr int kMaxSaveAttempts = 999;
// Checked before each line is read, so the line that crosses 16 MiB is still taken whole.
constexpr size_t kMaxLogScan = size_t(16) << 20;

std::atomic<bool> g_failThreadStart{false};

// "/a/b.epub" gives "b.epub"; a path that ends in a slash gives an empty name, which ConvertFile
// replaces by "book".
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last extension goes: "a.b.epub" becomes "a.b". A name whose only dot comes first, such
// as ".epub", stays whole, so it never becomes empty here.
std::string WithoutExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// At most kMaxReasonBytes of the line, cut where a UTF-8 character begins.
std::string CutReason(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() <= kMaxReasonBytes) return line;
    // UTF-8 continuation bytes have the form 10xxxxxx. If a character begins at byte 298 and byte
    // 300 is its third, the cut moves back to 298 and the whole character is dropped. Indexing at
    // 300 is valid because the line is longer than that.
    size_t cut = kMaxReasonBytes;
    while (cut > 0 && (uint8_t(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    return line;
}

// The compiler's first line that begins with "Error", with the indented
// lines that follow it (the file and the system's reason: "in file:
// /tmp/... (No space left on device)") joined by one blank each; empty when
// there is none.
std::string FirstErrorLine(const std::string& log) {
    // A log that cannot be opened ends the loop at once and gives an empty string, so RunCompiler
    // falls back to the exit status.
    std::ifstream in(log, std::ios::binary);
    std::string line;
    std::string error;
    size_t scanned = 0;
    while (scanned < kMaxLogScan && error.size() <= kMaxReasonBytes && std::getline(in, line)) {
        scanned += line.size() + 1;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (error.empty()) {
            if (line.rfind("Error", 0) == 0) error = line;
            continue;
        }
        // The first line without a leading blank ends the message; an indented line of blanks
        // alone adds nothing but does not end it.
        if (line.empty() || line[0] != ' ') break;
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos) error += " " + line.substr(text);
    }
    return CutReason(error);
}

// lstat does not follow links, so a symbolic link under the book's name does not count as a book.
bool IsRegularFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A converter that tells the observer about each step.
class ObservedConverter : public CEpubtoRuxa {
public:
    ObservedConverter(ConversionObserver* observer, size_t files) : observer_(observer), files_(files) {}
    void OnStep() override {
        ++steps_;
        // With 2 files the total is 6, so the steps report 16, 33, 50, 66, 83 and 100 percent. The
        // product is taken in 64 bits so that steps times 100 cannot overflow.
        const int64_t total = int64_t(3) * int64_t(files_);
        const int32_t percent = total > 0 ? int32_t(int64_t(steps_) * 100 / total) : 100;
        if (observer_) observer_->OnStep(steps_, percent);
    }

private:
    ConversionObserver* observer_;
    size_t files_;
    int32_t steps_ = 0;
};

}  // namespace

std::string ConvertingLabel(const std::string& path) {
    return "\"" + FileNameOf(path) + "\" is converting,please wait ...";
}

CEpubtoRuxa::CEpubtoRuxa() : programFolder(platform::ExecutableFolder()) {
    // Close-on-exec keeps both ends out of the programs started later, and non-blocking means
    // RequestStop cannot hang on a full pipe. The -1 values tell RequestStop and the destructor
    // that there is no pipe.
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

CEpubtoRuxa::~CEpubtoRuxa() {
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
}

void CEpubtoRuxa::RequestStop() {
    // The flag is set before the byte is written, so a thread woken by the pipe already finds it
    // set. Nothing clears it again: a stopped converter stays stopped, and each batch gets a new
    // one.
    stopRequested_.store(true);
    if (stopPipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(stopPipe_[1], &byte, 1);
    }
}

bool CEpubtoRuxa::DeleteFolderTree(const std::string& folder) {
    if (folder.empty() || folder == "/") return false;
    const bool emptied = platform::EmptyFolder(folder);
    // rmdir is tried even if emptying reported a failure, but true needs both to succeed.
    return rmdir(folder.c_str()) == 0 && emptied;
}

FileResult CEpubtoRuxa::ConvertFile(const std::string& source) {
    FileResult result;
    result.source = source;
    sourcePath = source;
    baseName = WithoutExtension(FileNameOf(source));
    if (baseName.empty()) baseName = "book";

    // Counts the steps still owed. If the copy fails, one step has been reported and the loop at
    // the end reports the other two; after RunCompiler it reports the third, whatever the outcome.
    int stepsLeft = 3;
    auto step = [&] {
        --stepsLeft;
        OnStep();
    };
    if (PrepareTempFolder(result)) {
        step();
        if (CopySource(result)) {
            step();
            RunCompiler(result);
        }
    }
    while (stepsLeft > 0) step();
    return result;
}

bool CEpubtoRuxa::PrepareTempFolder(FileResult& result) {
    // Whatever the last file left goes, links included but never followed.
    platform::EmptyFolder(tempFolder);
    // This folder becomes the compiler's TMPDIR. If emptying left an old "tmp" behind, mkdir fails
    // here and the file is reported as failed instead of running among leftovers.
    if (mkdir((tempFolder + "/tmp").c_str(), 0700) != 0) {
        result.outcome = FileOutcome::kFailed;
        result.reason = std::string("could not prepare the temporary folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool CEpubtoRuxa::CopySource(FileResult& result) {
    std::string reason;
    if (!platform::CopyFileExclusive(sourcePath, tempFolder + "/" + baseName + ".epub", reason)) {
        result.outcome = FileOutcome::kFailed;
        result.reason = "could not copy the source: " + reason;
        return false;
    }
    return true;
}

int CEpubtoRuxa::RunProcessAndWait(std::string& reason, bool& stopped) {
    stopped = false;
    platform::SpawnRequest request;
    request.program = programFolder + "/quirepress";
    // The input by its absolute path, so a name beginning with "-" is never
    // read as an option.
    request.arguments.push_back(tempFolder + "/" + baseName + ".epub");
    request.workingFolder = tempFolder;
    request.environment.emplace_back("TMPDIR", tempFolder + "/tmp");
    request.outputPath = tempFolder + "/compiler.log";
    platform::ChildProcess child;
    // A stop that came before the launch starts no process. The 0 returned here is no exit status:
    // the caller has to test `stopped` first, as RunCompiler does.
    if (stopRequested_.load()) {
        stopped = true;
        return 0;
    }
    if (!child.Start(request, reason)) return -1;
    return child.Wait(stopPipe_[0], kGraceMilliseconds, stopped);
}

void CEpubtoRuxa::RunCompiler(FileResult& result) {
    std::string reason;
    bool stopped = false;
    const int status = RunProcessAndWait(reason, stopped);
    if (stopped) {
        result.outcome = FileOutcome::kStopped;
        result.reason = "stopped";
        return;
    }
    if (status == -1) {
        result.outcome = FileOutcome::kFailed;
        result.reason = "could not start: " + reason;
        return;
    }
    const std::string book = tempFolder + "/" + baseName + ".ruxa";
    const bool exited = WIFEXITED(status);
    // WEXITSTATUS has a meaning only after a normal exit; -1 keeps a process ended by a signal
    // away from the codes 0 and 1.
    const int code = exited ? WEXITSTATUS(status) : -1;
    const bool hasBook = IsRegularFile(book);
    // Neither sign is enough alone: exit code 2 with a book present is a failure, and so is exit
    // code 0 without one. When SaveBook fails it has already filled in the outcome and the reason.
    if (exited && (code == 0 || code == 1) && hasBook) {
        if (SaveBook(book, result)) {
            result.outcome = code == 0 ? FileOutcome::kConverted : FileOutcome::kConvertedWithWarnings;
        }
        return;
    }
    result.outcome = FileOutcome::kFailed;
    // The log's own message comes first, then the exit status. Exit code 1 with no "Error" line
    // and no book ends as "wrote no book".
    result.reason = FirstErrorLine(tempFolder + "/compiler.log");
    if (!result.reason.empty()) return;
    if (exited && code != 0 && code != 1) {
        result.reason = "exit code " + std::to_string(code);
    } else if (WIFSIGNALED(status)) {
        result.reason = "ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        result.reason = "wrote no book";
    }
}

bool CEpubtoRuxa::SaveBook(const std::string& book, FileResult& result) {
    std::string reason = std::strerror(EEXIST);
    // Tries "name.ruxa", then "name (2).ruxa" up to "name (999).ruxa", and goes on only while the
    // target exists.
    for (int n = 1; n <= kMaxSaveAttempts; ++n) {
        const std::string target =
            saveFolder + "/" + baseName + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".ruxa";
        if (platform::MoveFileNoReplace(book, target, reason)) {
            result.savedAs = target;
            return true;
        }
        // Reads the errno left by MoveFileNoReplace, so no call that could change errno may come
        // between the two.
        if (errno != EEXIST) break;
    }
    result.outcome = FileOutcome::kFailed;
    result.reason = "could not save the book: " + reason;
    return false;
}

uint32_t ConversionThreadProc(ConversionStartRecord* record) {
    std::unique_ptr<ConversionStartRecord> owned(record);
    ConversionObserver* observer = owned->observer;
    CEpubtoRuxa& converter = *owned->converter;
    std::vector<FileResult> results(owned->files.size());
    // Filled in beforehand so that files never reached after a stop or an exception are still
    // reported with their source and the default outcome.
    for (size_t i = 0; i < results.size(); ++i) results[i].source = owned->files[i];
    int outcome = kBatchHadProblems;
    std::string privateFolder;
    try {
        if (observer) observer->OnBatchStarted(owned->files.size());
        std::string reason;
        bool ready = platform::CreateFolderWithParents(owned->saveFolder, reason);
        if (!ready) {
            reason = "could not create the save folder " + owned->saveFolder + ": " + reason;
        } else if (!platform::CreatePrivateFolder(kTempPrefix, privateFolder, reason)) {
            ready = false;
            reason = "could not create the temporary folder: " + reason;
        }
        if (!ready) {
            for (FileResult& r : results) r.reason = reason;
        } else {
            converter.SetSaveFolder(owned->saveFolder);
            converter.SetTempFolder(privateFolder);
            bool allSaved = true;
            for (size_t i = 0; i < owned->files.size(); ++i) {
                if (converter.StopRequested()) {
                    allSaved = false;
                    break;  // the rest stay "not converted"
                }
                if (observer) observer->OnFileStarted(i, ConvertingLabel(owned->files[i]));
                results[i] = converter.ConvertFile(owned->files[i]);
                // Success is judged by the saved path, so a book with warnings counts. A batch of
                // no files also ends as succeeded.
                allSaved = allSaved && !results[i].savedAs.empty();
                if (observer) observer->OnFileDone(i, results[i]);
            }
            outcome = allSaved ? kBatchSucceeded : kBatchHadProblems;
        }
    } catch (const std::exception&) {
        outcome = kBatchHadProblems;
    } catch (...) {
        outcome = kBatchHadProblems;
    }
    // Placed after the handlers so the temporary folder also goes when an exception cut the batch
    // short.
    if (!privateFolder.empty()) CEpubtoRuxa::DeleteFolderTree(privateFolder);
    // idle_ turns true before the observer hears of the end, so a batch started in reply is not
    // refused. That Start joins this thread, so it has to come from another one.
    if (owned->idle) owned->idle->store(true);
    if (observer) observer->OnBatchDone(outcome, results);
    return 0;
}

ConversionBatch::~ConversionBatch() { Stop(); }

bool ConversionBatch::Start(std::vector<std::string> files, const std::string& saveFolder,
                            ConversionObserver* observer, const std::string& programFolder) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.load()) return false;
    if (worker_.joinable()) worker_.join();  // a finished batch's thread
    auto converter = std::make_unique<ObservedConverter>(observer, files.size());
    if (!programFolder.empty()) converter->SetProgramFolder(programFolder);
    auto record = std::make_unique<ConversionStartRecord>();
    record->files = std::move(files);
    record->saveFolder = saveFolder;
    record->observer = observer;
    record->converter = converter.get();
    record->idle = &idle_;
    converter_ = std::move(converter);
    // Has to precede the thread: a very short batch could otherwise set idle_ to true first, and
    // this store would then leave the batch busy for good.
    idle_.store(false);
    try {
        if (g_failThreadStart.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // The record is released only once the thread exists. If its constructor throws, `record`
        // still owns the data and the handler below can read the file names from it.
        ConversionStartRecord* handed = record.get();
        worker_ = std::thread([handed] { ConversionThreadProc(handed); });
        record.release();  // the worker owns it now
    } catch (const std::exception&) {
        idle_.store(true);
        std::vector<FileResult> results(record->files.size());
        for (size_t i = 0; i < results.size(); ++i) {
            results[i].source = record->files[i];
            results[i].reason = "could not start the conversion thread";
        }
        // Runs on the thread that called Start, with lock_ held, so the observer must not call
        // Start, Stop or Join from this callback.
        if (observer) observer->OnBatchDone(kBatchHadProblems, results);
    }
    return true;
}

void ConversionBatch::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (converter_) converter_->RequestStop();
    if (worker_.joinable()) worker_.join();
}

void ConversionBatch::Join() {
    std::lock_guard<std::mutex> guard(lock_);
    if (worker_.joinable()) worker_.join();
}

void SetThreadStartFailureForTesting(bool fail) { g_failThreadStart.store(fail); }

}  // namespace frontend
