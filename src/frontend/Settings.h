#pragma once
// CRegSetting: the front end's one setting, the folder that receives the
// converted books ("SavePath" of group "Settings"), kept in the user's
// settings file:
//   <config folder>/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini

#include <string>

namespace frontend {

class CRegSetting {
public:
    CRegSetting();

    // Writes the default save folder when no settings file exists yet.
    // False with the reason when it cannot be written.
    bool EnsureKey(std::string& reason);
    // The stored folder; the default when the value is missing, empty or
    // unreadable. "~" stands for the home folder, and any other relative
    // path is taken from the home folder.
    std::string GetSavePath() const;
    // Stores the text as typed, atomically; false with the system's reason.
    bool SetSavePath(const std::string& path, std::string& reason);

    // The documents folder + "/Marrowbyte EPub to Ruxa".
    static std::string DefaultSavePath();
    // The folder that a stored text stands for, as GetSavePath reads it.
    static std::string ExpandSavePath(const std::string& value);
    const std::string& FilePath() const { return file_; }

private:
    std::string file_;
};

}  // namespace frontend
