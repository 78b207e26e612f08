/*
 * Confines file reads to one folder by comparing real paths: Set resolves the folder once, and
 * each check resolves the file found for a path and tests it against that stored root.
 */
#include "convert/InputRoot.h"

#include <climits>
#include <cstdlib>

#include "core/NativePath.h"
#include "platform/FileSystem.h"

namespace convert {
namespace {

bool RealPath(const std::string& path, std::string& real) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    real = resolved;
    std::free(resolved);
    return true;
}

}  // namespace

void InputRoot::Set(const core::String& folder) {
    realRoot_.clear();
    set_ = !folder.IsEmpty();
    if (!set_) return;
    std::string real;
    // A root of "/" or one that cannot be resolved leaves realRoot_ empty while set_ stays true,
    // so AdmitsNative refuses every path.
    if (RealPath(core::NativePath(folder), real) && real != "/") realRoot_ = real;
}

bool InputRoot::Admits(const core::String& path) const {
    if (!set_) return true;
    return AdmitsNative(core::NativePath(path));
}

bool InputRoot::AdmitsNative(const std::string& path) const {
    if (!set_) return true;
    if (realRoot_.empty() || path.empty()) return false;
    std::string full;
    if (!platform::MakeFullPath(path, full)) return false;
    // The file the opens would find: the path itself or its case variant.
    const std::string found = platform::ResolveCaseVariant(full);
    if (found.empty()) return true;
    std::string real;
    if (!RealPath(found, real)) return false;
    // With the root "/t/b", "/t/b/x" passes, "/t/bc/x" fails at the separator and "/t/b" itself at
    // the size.
    return real.size() > realRoot_.size() + 1 && real.compare(0, realRoot_.size(), realRoot_) == 0 &&
           real[realRoot_.size()] == '/';
}

}  // namespace convert
