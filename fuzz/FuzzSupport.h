#pragma once
// Shared by the fuzz targets: the check that turns a failed condition into
// a finding, and a private scratch folder that goes away with everything in
// it.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_support {

// A failed condition is a finding: prints where it failed (and what, when
// given) and aborts.
inline void Check(bool condition, const char* what = "check failed", int line = __builtin_LINE(),
                  const char* file = __builtin_FILE()) {
    if (condition) return;
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
    std::abort();
}

// A new folder "/tmp/<name>_XXXXXX" of this run, removed with all it holds
// when the scratch goes (targets keep it in a static, so at exit). With
// `ownTemp`, its "tmp" folder becomes $TMPDIR, so what the code under test
// leaves there stays inside the scratch and can be counted.
class Scratch {
public:
    explicit Scratch(const char* name, bool ownTemp = false) {
        std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr, "no scratch folder");
        root_ = pattern;
        if (ownTemp) {
            std::filesystem::create_directory(root_ + "/tmp");
            ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        }
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

}  // namespace fuzz_support
