#pragma once
// The user's folders and settings files, as desktop programs find them:
// the XDG base and user folders, and key files written atomically.

#include <string>

namespace platform {

// $HOME, else the password database's home folder, else "/".
std::string HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string UserConfigFolder();
// The documents folder of the user's "user-dirs.dirs" (in the config
// folder), else $HOME. Read anew at every call.
std::string DocumentsFolder();

// Reads a key of a group from a key file (UTF-8, escapes decoded). False
// when the file, the group or the key is missing or the file cannot be
// read or parsed.
bool ReadSetting(const std::string& file, const std::string& group, const std::string& key, std::string& value);
// Sets a key of a group, keeping the file's other groups, keys and
// comments, and writes the file atomically and durably (owner-only),
// creating its folder with the missing parents. False with the system's
// reason; the old file is then unchanged.
bool WriteSetting(const std::string& file, const std::string& group, const std::string& key,
                  const std::string& value, std::string& reason);

}  // namespace platform
