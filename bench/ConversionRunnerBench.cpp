// The conversion runner's own cost: a batch of 200 files with a stand-in
// compiler that exits at once, beside a shell loop that does the same work
// (copy, compiler, move) on the same files, in the same run.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/Conversion.h"

namespace {

namespace fs = std::filesystem;

// The runner and the shell loop convert these same files in each round, and the totals are divided
// by this count to give the cost of one file.
constexpr int kFiles = 200;
constexpr int kRounds = 5;

// Takes the callbacks of a batch and keeps only its final result, so that no progress output is
// timed with the runner.
class Quiet : public frontend::ConversionObserver {
public:
    void OnBatchStarted(size_t) override {}
    void OnFileStarted(size_t, const std::string&) override {}
    void OnStep(int32_t, int32_t) override {}
    void OnFileDone(size_t, const frontend::FileResult&) override {}
    void OnBatchDone(int result, const std::vector<frontend::FileResult>&) override { last = result; }
    // Stays -1 until OnBatchDone stores the result; main reads it after Join.
    int last = -1;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    // mkdtemp writes the folder's real name over the X's in place, so it needs this writable
    // buffer.
    std::string pattern = "/tmp/qp_runner_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "program");
    fs::create_directories(root / "sources");
    // Both contestants run this one copy: the runner gets the program folder, the script calls
    // ../program/quirepress.
    fs::copy_file(QP_BENCH_FAKE_COMPILER, root / "program/quirepress");
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path source = root / "sources" / ("book-" + std::to_string(i) + "-ok.epub");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is used.
        std::ofstream(source) << std::string(20000, 'e');
        files.push_back(source.string());
    }
    // The cd into root lets the relative paths work, and set -e turns a failed step into the
    // nonzero status that main checks. Since mv -n does not overwrite, shell-save must be gone
    // before each round.
    const std::string script =
        "set -e; cd '" + root.string() + "'; mkdir -p shell-save shell-tmp; "
        "for f in sources/*.epub; do b=$(basename \"$f\" .epub); cp \"$f\" shell-tmp/; "
        "(cd shell-tmp && ../program/quirepress \"$PWD/$b.epub\" >/dev/null); "
        "mv -n \"shell-tmp/$b.ruxa\" shell-save/; rm -f \"shell-tmp/$b.epub\"; done";

    double best = 1e9;
    double bestShell = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Clearing both outputs before either clock starts gives every round the same work and
        // keeps the deletion out of the timings.
        fs::remove_all(root / "save");
        fs::remove_all(root / "shell-save");
        Quiet quiet;
        frontend::ConversionBatch batch;
        const auto start = std::chrono::steady_clock::now();
        batch.Start(files, (root / "save").string(), &quiet, (root / "program").string());
        // The clock is read after Join, so the time covers the whole batch and not just its start.
        batch.Join();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
        if (quiet.last != frontend::kBatchSucceeded) std::fprintf(stderr, "the batch failed\n");

        const auto shellStart = std::chrono::steady_clock::now();
        // This time includes starting the shell itself.
        if (std::system(script.c_str()) != 0) std::fprintf(stderr, "the shell loop failed\n");
        bestShell = std::min(bestShell, Seconds(std::chrono::steady_clock::now() - shellStart));
    }
    // A best of 0.4 s prints as 2.00 ms a file; a ratio below 1 means that the runner was faster.
    std::printf("%d files, best of %d: runner %.3f s (%.2f ms a file), shell loop %.3f s (%.2f ms a file), "
                "ratio %.2f\n",
                kFiles, kRounds, best, best * 1000 / kFiles, bestShell, bestShell * 1000 / kFiles, best / bestShell);
    fs::remove_all(root);
    return 0;
}
