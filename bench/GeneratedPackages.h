#pragma once
// Package files that a benchmark generates once per size, in a private
// folder under /tmp that goes away at exit.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "core/String.h"

namespace benchsupport {

class GeneratedPackages {
public:
    using Generator = std::string (*)(int64_t size);
    // `prefix` names the folder ("/tmp/<prefix>_XXXXXX").
    GeneratedPackages(const char* prefix, Generator generate) : prefix_(prefix), generate_(generate) {}
    ~GeneratedPackages() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // The path of the package of this size, written on first use.
    const std::string& Path(int64_t size) {
        auto found = paths_.find(size);
        if (found != paths_.end()) return found->second;
        if (folder_.empty()) {
            std::string pattern = "/tmp/" + prefix_ + "_XXXXXX";
            if (::mkdtemp(pattern.data())) folder_ = pattern;
        }
        const std::string path = folder_ + "/book" + std::to_string(size) + ".opf";
        std::ofstream(path, std::ios::binary) << generate_(size);
        return paths_.emplace(size, path).first->second;
    }

private:
    std::string prefix_;
    Generator generate_;
    std::string folder_;
    std::map<int64_t, std::string> paths_;
};

// An ASCII path as the library's string.
inline core::String Wide(const std::string& ascii) {
    std::u16string units(ascii.begin(), ascii.end());
    return core::String(units.c_str());
}

}  // namespace benchsupport
