/*
 * Makes a uniquely named folder under the current temporary directory, points TMPDIR at it, and on
 * destruction puts the old setting back and deletes the folder with its contents. The variable
 * belongs to the whole process, so folders alive together must end in reverse order of creation.
 */
#pragma once
// A fresh folder for one test that also serves as the temporary folder
// ($TMPDIR) while the test runs, so that leftovers can be counted.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/String.h"

namespace booktest {

class TestFolder {
public:
    TestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bookdb_test_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        const char* old = std::getenv("TMPDIR");
        // The value is copied because the setenv below may invalidate the pointer from getenv.
        if (old) oldTmp_ = old, hadTmp_ = true;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TestFolder() {
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    core::String Path(const std::string& name) const { return core::String(File(name).c_str(), 65001); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }

private:
    std::string path_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

}  // namespace booktest
