#pragma once
// Shared by the fuzz targets: the check that turns a failed condition into
// a finding, a private scratch folder that goes away with everything in
// it, and two conversions of the core's strings and streams.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/FileHandle.h"
#include "core/String.h"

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

// The UTF-16 string of UTF-8 text.
inline core::String Utf16(const std::string& utf8) {
    core::String s(utf8.c_str(), core::kCodePageUtf8);
    s.ToUtf16();
    return s;
}

// Every byte of the open stream; its position is left at its end.
inline std::string StreamBytes(core::FileHandle& stream) {
    const uint32_t size = stream.GetSize();
    std::string bytes(size, '\0');
    stream.Seek(0, core::kFileBegin);
    if (size) bytes.resize(stream.Read(bytes.data(), size));
    stream.Seek(0, core::kFileEnd);
    return bytes;
}

}  // namespace fuzz_support
