/*
 * Reads and writes the save folder through one settings file whose path is fixed at construction;
 * the file keeps the text as typed, and home-relative paths are expanded on each read.
 */
#include "frontend/Settings.h"

#include <sys/stat.h>

#include "platform/desktop/Desktop.h"

namespace frontend {

namespace {

constexpr const char* kGroup = "Settings";
constexpr const char* kKey = "SavePath";

}  // namespace

CRegSetting::CRegSetting()
    : file_(platform::UserConfigFolder() + "/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini") {}

std::string CRegSetting::DefaultSavePath() { return platform::DocumentsFolder() + "/Marrowbyte EPub to Ruxa"; }

bool CRegSetting::EnsureKey(std::string& reason) {
    struct stat info;
    // lstat does not follow links, so even a dangling link counts as an existing file and is left
    // alone.
    if (lstat(file_.c_str(), &info) == 0) return true;
    return SetSavePath(DefaultSavePath(), reason);
}

std::string CRegSetting::GetSavePath() const {
    std::string value;
    if (!platform::ReadSetting(file_, kGroup, kKey, value)) return DefaultSavePath();
    return ExpandSavePath(value);
}

std::string CRegSetting::ExpandSavePath(const std::string& value) {
    if (value.empty()) return DefaultSavePath();
    if (value == "~") return platform::HomeFolder();
    // substr(1) keeps the slash: "~/Books" becomes the home folder + "/Books".
    if (value.rfind("~/", 0) == 0) return platform::HomeFolder() + value.substr(1);
    if (value[0] != '/') return platform::HomeFolder() + "/" + value;
    return value;
}

bool CRegSetting::SetSavePath(const std::string& path, std::string& reason) {
    return platform::WriteSetting(file_, kGroup, kKey, path, reason);
}

}  // namespace frontend
