/*
 * Finds the user's home, config and documents folders and keeps single settings in key files on
 * disk. The folder lookups build on each other: the documents folder comes from a file in the
 * config folder, which in turn falls back to a folder under home. Each settings call loads the
 * whole key file, handles one key and drops the data again, so no state is held between calls.
 */
#include "platform/desktop/Desktop.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>


namespace platform {

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Owns the GError that a GLib call may set. GLib wants the pointer to be null on entry, so each
// call gets a fresh holder instead of reusing one.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string Message() const { return error && error->message ? error->message : "unknown error"; }
};

// A value of user-dirs.dirs: "$HOME/x", "$HOME" or "/x", in double quotes
// with backslash escapes; empty for anything else.
std::string UserDirValue(const std::string& raw, const std::string& home) {
    size_t p = raw.find_first_not_of(" \t");
    if (p == std::string::npos || raw[p] != '"') return "";
    ++p;
    std::string path;
    // With home "/home/u", the quoted text "$HOME/Docs/" has p = 6 after the variable; "/Docs/" is
    // appended and the last slash dropped, which gives "/home/u/Docs".
    if (raw.compare(p, 5, "$HOME") == 0) {
        p += 5;
        // The variable name must end here, so "$HOMEX/y" is refused rather than read as the home
        // folder plus "X/y".
        if (p < raw.size() && raw[p] != '/' && raw[p] != '"') return "";
        path = home;
    } else if (p >= raw.size() || raw[p] != '/') {
        return "";
    }
    for (; p < raw.size() && raw[p] != '"'; ++p) {
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value.
        if (raw[p] == '\\' && p + 1 < raw.size()) ++p;
        path.push_back(raw[p]);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    return HomeFolder() + "/.config";
}

std::string DocumentsFolder() {
    const std::string home = HomeFolder();
    // If the file is missing, the first getline fails and the home folder is returned.
    std::ifstream dirs(UserConfigFolder() + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(dirs, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::string name = "XDG_DOCUMENTS_DIR";
        if (line.compare(start, name.size(), name) != 0) continue;
        const size_t equals = line.find('=', start + name.size());
        // Only blanks may stand between the name and "=", so a longer name with the same start,
        // like XDG_DOCUMENTS_DIR2, does not match.
        if (equals == std::string::npos || line.find_first_not_of(" \t", start + name.size()) != equals) continue;
        // A later line replaces an earlier one; if the last value is unusable, found is empty and
        // the home folder is returned.
        found = UserDirValue(line.substr(equals + 1), home);
    }
    return found.empty() ? home : found;
}

bool ReadSetting(const std::string& file, const std::string& group, const std::string& key, std::string& value) {
    KeyFile keys(g_key_file_new());
    ErrorHolder error;
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &error.error)) return false;
    ErrorHolder keyError;
    gchar* text = g_key_file_get_string(keys.get(), group.c_str(), key.c_str(), &keyError.error);
    // value is left untouched on each false return, so a caller may fill it with a default first.
    if (!text) return false;
    value = text;
    g_free(text);
    return true;
}

bool WriteSetting(const std::string& file, const std::string& group, const std::string& key,
                  const std::string& value, std::string& reason) {
    // Because the length is given, the check also refuses a zero byte inside the value, where
    // c_str() below would cut the text short.
    if (!g_utf8_validate(value.data(), gssize(value.size()), nullptr)) {
        reason = "the value is not UTF-8 text";
        return false;
    }
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // For "/a/b/c.ini" the levels are "/a" and "/a/b". The search starts at 1 to step over a
        // leading slash, and npos makes the last level the whole folder.
        const std::string folder = file.substr(0, slash);
        // Missing folders are made owner-only, one level at a time.
        for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
            const std::string level = folder.substr(0, end);
            if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
                reason = std::strerror(errno);
                return false;
            }
            if (end == std::string::npos) break;
        }
    }
    KeyFile keys(g_key_file_new());
    {
        // The other groups, keys and comments stay; a file that cannot be
        // read as a key file is replaced.
        ErrorHolder error;
        g_key_file_load_from_file(keys.get(), file.c_str(),
                                  GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                  &error.error);
        // A file error, such as a missing file, leaves keys empty and usable. Other errors come
        // from parsing, which may have filled in a part already, so a new key file is started.
        if (error.error && error.error->domain != G_FILE_ERROR) {
            keys.reset(g_key_file_new());
        }
    }
    g_key_file_set_string(keys.get(), group.c_str(), key.c_str(), value.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(keys.get(), &length, nullptr);
    ErrorHolder error;
    const gboolean written = g_file_set_contents_full(
        file.c_str(), data, gssize(length),
        GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600, &error.error);
    g_free(data);
    if (!written) {
        reason = error.Message();
        return false;
    }
    return true;
}

}  // namespace platform
