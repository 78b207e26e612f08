#pragma once
// Files for tests: a private folder removed with everything in it, a guard
// that sets an environment variable, plain file reads and writes, and a
// folder that serves as $TMPDIR while it lives.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/String.h"

namespace testing_support {

// Every byte of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the bytes as the whole file, making its folders first.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    std::ofstream(path, std::ios::binary) << bytes;
}

// ASCII text as a UTF-16 String, as callers hold paths.
inline core::String WideOf(const std::string& ascii) {
    std::u16string units(ascii.begin(), ascii.end());
    return core::String(units.c_str());
}

// The low byte of each unit of ASCII text, whatever the String holds.
inline std::string Narrow(const core::String& text) {
    std::string out;
    if (text.Kind() == core::kKindUtf16) {
        for (int32_t i = 0; i < text.Length() / 2; ++i) out += char(text.Units()[i]);
    } else {
        out.assign(text.Buffer() ? text.Buffer() : "", size_t(text.Length()));
    }
    return out;
}
inline std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += char(*text);
    return out;
}

// Always made below /tmp, not $TMPDIR, so that a folder made while another
// one serves as $TMPDIR never shows up among its leftovers.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = "/tmp/qp_test_XXXXXX";
        if (::mkdtemp(pattern.data())) root_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool Ok() const { return !root_.empty(); }
    std::string Path(const std::string& relative = "") const {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }
    // The path as a UTF-16 String.
    core::String Wide(const std::string& relative = "") const { return WideOf(Path(relative)); }
    // The path as a UTF-8 String.
    core::String Utf8(const std::string& relative = "") const {
        return core::String(Path(relative).c_str(), core::kCodePageUtf8);
    }

    // Answers the path written.
    std::string Write(const std::string& relative, const std::string& bytes) const {
        WriteFile(Path(relative), bytes);
        return Path(relative);
    }
    std::string Read(const std::string& relative) const { return ReadFile(Path(relative)); }
    void MakeFolder(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }
    // True when something (a link too) exists there.
    bool Exists(const std::string& relative) const {
        struct stat st {};
        return ::lstat(Path(relative).c_str(), &st) == 0;
    }
    // The names in a folder, in no particular order.
    std::vector<std::string> Entries(const std::string& relative = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Path(relative)))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string root_;
};

// Sets an environment variable for the life of the guard.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A scratch folder whose subfolder (the folder itself by default) is $TMPDIR
// while it lives, so that the temporary files a run leaves can be counted.
class TmpdirFolder : public ScratchFolder {
public:
    explicit TmpdirFolder(const std::string& tmpRelative = "")
        : tmpRelative_(tmpRelative), tmpdir_("TMPDIR", MadeFolder(tmpRelative)) {}

    std::string Tmp() const { return Path(tmpRelative_); }
    // The names left in $TMPDIR.
    std::vector<std::string> Leftovers() const { return Entries(tmpRelative_); }

private:
    std::string MadeFolder(const std::string& relative) const {
        if (!relative.empty()) MakeFolder(relative);
        return Path(relative);
    }

    std::string tmpRelative_;
    ScopedEnv tmpdir_;  // after the folder exists; restored before it goes
};

}  // namespace testing_support
