// The workbench of bench/xmlmake-run.sh.
//
//   XmlMakeRunTool anchor DIR       every DIR/*.xhtml loaded by the markup
//                                   parser and saved again (to a scratch
//                                   file beside it, removed afterwards)
//   XmlMakeRunTool run PACKAGE      opens the package and runs its build
//                                   steps once
//
// Timings are printed as "key value" lines.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/NativePath.h"
#include "core/String.h"
#include "markup/XmlParser.h"
#include "package/OpfPackage.h"

namespace {

namespace fs = std::filesystem;

// Two timed modes share one exit convention: 0 when the work succeeded, 1 when it failed, and 2
// when the arguments match neither mode. main picks the mode by its exact word and the argument
// count, and each mode passes its paths through PathString before they reach the library. Results
// go to stdout and the usage text to stderr.
core::String PathString(const std::string& path) { return core::FromNativePath(path); }

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Anchor(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".xhtml") files.push_back(entry.path().string());
    }
    // directory_iterator promises no order, so sorting keeps the sequence of files the same
    // between runs.
    std::sort(files.begin(), files.end());
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (const std::string& file : files) {
        markup::XmlParser document;
        document.Status().silent = true;
        const int32_t codePage = document.LoadFile(PathString(file));
        // "a.xhtml" becomes "a.xhtml.anchor", whose extension is ".anchor", so a leftover is not
        // picked up as input by a later run.
        const std::string out = file + ".anchor";
        // A negative code page counts as a failure and skips the save.
        if (codePage < 0 || !document.SaveToFile(codePage, PathString(out), core::String(u""))) ++failures;
    }
    // Taken before the unlink loop, so removing the scratch files is not timed.
    const double seconds = Seconds(start);
    for (const std::string& file : files) ::unlink((file + ".anchor").c_str());
    std::printf("anchor_files %zu\nanchor_failures %d\nanchor_seconds %.4f\n", files.size(), failures, seconds);
    return failures == 0 ? 0 : 1;
}

int Run(const std::string& packagePath) {
    // Started before Open, so run_seconds covers opening as well as building.
    const auto start = std::chrono::steady_clock::now();
    package::OpfPackage package;
    if (!package.Open(PathString(packagePath))) {
        std::printf("run_open_failed 1\n");
        return 1;
    }
    const bool built = package.RunXmlMake(false);
    std::printf("run_seconds %.4f\nrun_ok %d\n", Seconds(start), built ? 1 : 0);
    return built ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "anchor") return Anchor(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "run") return Run(argv[2]);
    std::fprintf(stderr, "usage: XmlMakeRunTool anchor DIR | run PACKAGE\n");
    return 2;
}
