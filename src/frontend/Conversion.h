#pragma once
// The conversion runner of the front end, without its window: a worker
// thread converts a list of EPUB files one after another by running the
// compiler `quirepress` (beside the front end's own executable) once per
// file in a private temporary folder, and moves each book into the save
// folder without ever replacing a book already there. Each file's outcome
// is recorded truthfully, and a batch can be stopped at any moment.
//
// The window learns what happens through a ConversionObserver, called on the
// worker thread: it forwards to its own thread (the window posts messages).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frontend {

// How one file ended.
enum class FileOutcome {
    kConverted,              // the compiler ended with 0 and the book is saved
    kConvertedWithWarnings,  // it ended with 1 and the book is saved
    kFailed,                 // see the reason
    kStopped,                // the batch was stopped during this file
    kNotConverted,           // the batch was stopped before this file
};

struct FileResult {
    std::string source;
    FileOutcome outcome = FileOutcome::kNotConverted;
    // Why a file failed: the compiler's first "Error" line, "exit code N",
    // "ended by signal N", "wrote no book", or "could not start/copy the
    // source/save the book: <system reason>".
    std::string reason;
    std::string savedAs;  // the book's path in the save folder
};

// The value WM_CONVERT_DONE carries: 0 when every file has its book in the
// save folder, else 1.
constexpr int kBatchSucceeded = 0;
constexpr int kBatchHadProblems = 1;

class ConversionObserver {
public:
    virtual ~ConversionObserver() = default;
    // The batch begins: the Add and Convert buttons go off, bar and label on.
    virtual void OnBatchStarted(size_t fileCount) = 0;
    // The label's text for the file about to be converted.
    virtual void OnFileStarted(size_t index, const std::string& label) = 0;
    // After each of a file's three steps: the step count so far and the
    // percent of 3 x files (integer division), failed steps too.
    virtual void OnStep(int32_t stepCount, int32_t percent) = 0;
    virtual void OnFileDone(size_t index, const FileResult& result) = 0;
    // The end of the batch (WM_CONVERT_DONE), after the clean-up.
    virtual void OnBatchDone(int result, const std::vector<FileResult>& results) = 0;
};

// Converts single files. The window's class derives from it and receives
// OnStep after each of a file's three steps.
class CEpubtoRuxa {
public:
    CEpubtoRuxa();
    virtual ~CEpubtoRuxa();
    CEpubtoRuxa(const CEpubtoRuxa&) = delete;
    CEpubtoRuxa& operator=(const CEpubtoRuxa&) = delete;

    // Called after each of a file's three steps; the base does nothing.
    virtual void OnStep() {}

    void SetSaveFolder(const std::string& folder) { saveFolder = folder; }
    // Where `quirepress` is looked for; the executable's folder by default.
    void SetProgramFolder(const std::string& folder) { programFolder = folder; }
    // The private folder files are converted in (made by the batch).
    void SetTempFolder(const std::string& folder) { tempFolder = folder; }

    // Converts one file: prepares the temporary folder (OnStep), copies the
    // source into it (OnStep), runs the compiler and saves the book
    // (OnStep). A step that fails still counts, and the steps after it are
    // skipped but counted, so every file gives exactly three steps.
    FileResult ConvertFile(const std::string& source);

    // Ends a running compiler (from any thread): its group gets SIGTERM,
    // then SIGKILL after 3 s. Files converted after it end as stopped.
    void RequestStop();
    bool StopRequested() const { return stopRequested_.load(); }

    // Removes a folder tree without following links; false when it could
    // not be removed.
    static bool DeleteFolderTree(const std::string& folder);

    std::string sourcePath;
    std::string tempFolder;
    std::string programFolder;
    std::string saveFolder;
    std::string baseName;

private:
    bool PrepareTempFolder(FileResult& result);
    bool CopySource(FileResult& result);
    void RunCompiler(FileResult& result);
    // Starts the compiler and waits for it; the wait status, -1 when it
    // could not start (with the reason).
    int RunProcessAndWait(std::string& reason, bool& stopped);
    bool SaveBook(const std::string& book, FileResult& result);

    std::atomic<bool> stopRequested_{false};
    int stopPipe_[2] = {-1, -1};
};

// One batch: its files, its save folder and its worker thread.
class ConversionBatch {
public:
    ConversionBatch() = default;
    ~ConversionBatch();  // stops and joins a running batch
    ConversionBatch(const ConversionBatch&) = delete;
    ConversionBatch& operator=(const ConversionBatch&) = delete;

    // Starts the worker. False (with OnBatchDone(1) not called) when a
    // batch is running; when the thread cannot start the batch stays idle
    // and the observer is told 1.
    bool Start(std::vector<std::string> files, const std::string& saveFolder, ConversionObserver* observer,
               const std::string& programFolder = "");
    // Stops the current file, marks the rest not converted and joins the
    // worker (within 5 s).
    void Stop();
    // Waits for the worker to end by itself.
    void Join();
    bool Idle() const { return idle_.load(); }

private:
    std::thread worker_;
    std::atomic<bool> idle_{true};
    std::unique_ptr<CEpubtoRuxa> converter_;
    std::mutex lock_;
};

// What the worker gets: its own copy of the paths, the observer and the
// converter. The worker owns and frees it.
struct ConversionStartRecord {
    std::vector<std::string> files;
    std::string saveFolder;
    ConversionObserver* observer = nullptr;
    CEpubtoRuxa* converter = nullptr;
    std::atomic<bool>* idle = nullptr;
};

// The worker: converts every file in order, then reports the batch's end.
uint32_t ConversionThreadProc(ConversionStartRecord* record);

// Test hook: the next batches fail to start their thread.
void SetThreadStartFailureForTesting(bool fail);

// The label text for a file: a double quote, its name, and
// "\" is converting,please wait ...".
std::string ConvertingLabel(const std::string& path);

}  // namespace frontend
