/*
 * Gives tests real files to work on, conversions between narrow strings and core::String, and a
 * guard that restores an environment variable. The folder exists from construction to destruction,
 * so the object must outlive the use of its paths. File methods take names relative to the root
 * and join them through Path. Check Ok() first: with an empty root, Path("a") would be "/a".
 */
#pragma once
// A private folder for one test, removed with everything in it afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/String.h"

namespace testing_support {

class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the name
        // is kept only on success.
        std::string pattern = "/tmp/qp_test_XXXXXX";
        if (::mkdtemp(pattern.data())) root_ = pattern;
    }
    ~ScratchFolder() {
        // Passing an error_code makes remove_all report a failed removal there instead of throwing
        // out of the destructor.
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool Ok() const { return !root_.empty(); }
    std::string Path(const std::string& relative = "") const {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }
    // The path as a UTF-16 String, as callers hold paths.
    core::String Wide(const std::string& relative = "") const { return WideOf(Path(relative)); }

    void Write(const std::string& relative, const std::string& bytes) const {
        // Creates missing parents, so "a/b.txt" works without a MakeFolder call.
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        std::stringstream s;
        // A file that cannot be opened reads as an empty string, just like an empty file.
        s << in.rdbuf();
        return s.str();
    }
    void MakeFolder(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }
    // True when something (a link too) exists there.
    bool Exists(const std::string& relative) const {
        // lstat looks at the link itself, so a link whose target is missing still counts.
        struct stat st {};
        return ::lstat(Path(relative).c_str(), &st) == 0;
    }

    static core::String WideOf(const std::string& ascii) {
        // Widens byte by byte, which is right for ASCII only.
        std::u16string units(ascii.begin(), ascii.end());
        return core::String(units.c_str());
    }
    static std::string Narrow(const core::String& text) {
        std::string out;
        if (text.Kind() == core::kKindUtf16) {
            // Length() counts bytes, hence the halving to get UTF-16 units. Each unit is cut to
            // one char.
            for (int32_t i = 0; i < text.Length() / 2; ++i) out += char(text.Units()[i]);
        } else {
            out.assign(text.Buffer() ? text.Buffer() : "", size_t(text.Length()));
        }
        return out;
    }
    static std::string Narrow(const char16_t* text) {
        std::string out;
        for (; text && *text; ++text) out += char(*text);
        return out;
    }

private:
    std::string root_;
};

// Sets an environment variable for the life of the guard.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the guard; a literal does.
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

private:
    const char* name_;
    // Tells a variable that was unset from one that was set to an empty string.
    bool had_ = false;
    std::string old_;
};

}  // namespace testing_support
