/*
 * Checks how the save path is stored in an INI file, read back, and replaced by a default when
 * nothing usable is stored. HOME and XDG_CONFIG_HOME point into a scratch folder, so CRegSetting
 * and the platform functions work on files the tests can prepare and inspect. Where comments,
 * other keys, permissions or a failed write matter, the tests look at the file itself and not only
 * at the answers of the object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frontend/Settings.h"
#include "platform/desktop/Desktop.h"
#include "support/ScratchFolder.h"

namespace {

using frontend::CRegSetting;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.Ok());
        // Only the home folder is made here; the config folder appears when a test or the tested
        // code writes into it.
        scratch.MakeFolder("home");
    }
    std::string SettingsFile() const {
        return scratch.Path("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini");
    }

    // Has to stay ahead of the two variables below: members are initialised in this order, and
    // both take their values from scratch.Path().
    ScratchFolder scratch;
    ScopedEnv home{"HOME", scratch.Path("home")};
    ScopedEnv config{"XDG_CONFIG_HOME", scratch.Path("config")};
};

TEST_F(SettingsTest, PathsRoundTripAndOtherKeysSurvive) {
    scratch.Write("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini",
                  "# kept comment\n[Window]\nWidth=800\n\n[Settings]\nOther=1\nSavePath=/old\n");
    // Values that an INI reader could cut or change: blanks, a backslash, "=", "#", a leading
    // blank, non-ASCII letters and a path of 4000 characters.
    const std::vector<std::string> paths = {
        "/books/with blanks", "/back\\slash", "/a=b", "/hash#tag", " /leading blank", "/Bücher/日本",
        "/" + std::string(3999, 'x'),
    };
    CRegSetting setting;
    EXPECT_EQ(setting.FilePath(), SettingsFile());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.substr(0, 40));
        std::string reason;
        ASSERT_TRUE(setting.SetSavePath(path, reason)) << reason;
        // " /leading blank" begins with a blank and not a slash, so it counts as relative and
        // comes back behind the home folder with its blank kept.
        const std::string expected = path[0] == '/' ? path : scratch.Path("home") + "/" + path;
        EXPECT_EQ(setting.GetSavePath(), expected);
    }
    const std::string file = scratch.Read("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini");
    EXPECT_NE(file.find("# kept comment"), std::string::npos);
    EXPECT_NE(file.find("Width=800"), std::string::npos);
    EXPECT_NE(file.find("Other=1"), std::string::npos);
    struct stat info;
    ASSERT_EQ(stat(SettingsFile().c_str(), &info), 0);
    // The mask leaves only the permission bits; after a save the file is open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, MissingEmptyOrCorruptSettingsGiveTheDefault) {
    scratch.Write("config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n");
    const std::string expected = scratch.Path("home") + "/My Documents/Marrowbyte EPub to Ruxa";
    EXPECT_EQ(CRegSetting::DefaultSavePath(), expected);
    CRegSetting setting;
    EXPECT_EQ(setting.GetSavePath(), expected);  // no file
    // None of these holds a usable path: an empty value, a section header without its closing
    // bracket, bytes that are not text, and the right key in the wrong section.
    for (const std::string& content :
         {std::string("[Settings]\nSavePath=\n"), std::string("[Settings\nSavePath=/x\n"),
          std::string("\xff\xfe garbage"), std::string("[Other]\nSavePath=/x\n")}) {
        scratch.Write("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini", content);
        EXPECT_EQ(setting.GetSavePath(), expected) << content;
    }
}

TEST_F(SettingsTest, RelativePathsAreTakenFromHome) {
    CRegSetting setting;
    std::string reason;
    ASSERT_TRUE(setting.SetSavePath("~", reason));
    EXPECT_EQ(setting.GetSavePath(), scratch.Path("home"));
    ASSERT_TRUE(setting.SetSavePath("~/Books", reason));
    EXPECT_EQ(setting.GetSavePath(), scratch.Path("home") + "/Books");
    ASSERT_TRUE(setting.SetSavePath("Books/New", reason));
    EXPECT_EQ(setting.GetSavePath(), scratch.Path("home") + "/Books/New");
}

TEST_F(SettingsTest, DocumentsFolderFallsBackToHome) {
    EXPECT_EQ(platform::DocumentsFolder(), scratch.Path("home"));
    scratch.Write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
    // The slash at the end is dropped, so callers can append "/name" without doubling it.
    EXPECT_EQ(platform::DocumentsFolder(), "/srv/docs");
    scratch.Write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=relative\n");
    // A value that is neither absolute nor based on $HOME is ignored.
    EXPECT_EQ(platform::DocumentsFolder(), scratch.Path("home"));
}

TEST_F(SettingsTest, EnsureKeyWritesTheDefaultOnlyOnce) {
    CRegSetting setting;
    std::string reason;
    ASSERT_TRUE(setting.EnsureKey(reason)) << reason;
    std::string stored;
    // Read straight from the file, because GetSavePath() would give the same default even if
    // EnsureKey() had written nothing.
    ASSERT_TRUE(platform::ReadSetting(SettingsFile(), "Settings", "SavePath", stored));
    EXPECT_EQ(stored, CRegSetting::DefaultSavePath());
    ASSERT_TRUE(setting.SetSavePath("/mine", reason));
    ASSERT_TRUE(setting.EnsureKey(reason));
    EXPECT_EQ(setting.GetSavePath(), "/mine");
}

// Run as an unprivileged user where the tests run as root: root writes
// into read-only folders.
TEST_F(SettingsTest, AFailedWriteReportsItsReasonAndChangesNothing) {
    CRegSetting setting;
    std::string reason;
    ASSERT_TRUE(setting.SetSavePath("/first", reason)) << reason;
    const std::string folder = scratch.Path("config/Marrowbyte/Marrowbyte EPub to RUXA Converter");
    const std::string before = scratch.Read("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini");
    // The child may run under another user, so it needs to pass through the outer folders; only
    // the innermost one is meant to stop it.
    for (const std::string& level : {scratch.Path(), scratch.Path("config"), scratch.Path("config/Marrowbyte")}) {
        chmod(level.c_str(), 0755);
    }
    chmod(SettingsFile().c_str(), 0644);
    // Without write permission on the folder, no file can be created, renamed or removed in it.
    chmod(folder.c_str(), 0555);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The write runs in a child process so that giving up root does not affect the test process,
    // which still has to restore the folder.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since after setuid() the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string why;
        const bool written = setting.SetSavePath("/second", why);
        const ssize_t ignored = write(pipeFds[1], why.data(), why.size());
        (void)ignored;
        // _exit() leaves without running the exit handlers copied from the parent. Status 0 means
        // the write failed as expected, 1 that it succeeded, 3 that root could not be given up.
        _exit(written ? 1 : 0);
    }
    // Unless the parent closes its own writing end, read() would wait forever when the child sends
    // no reason.
    close(pipeFds[1]);
    char buffer[512];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Restored before the checks, since a failing ASSERT leaves the test at once.
    chmod(folder.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write succeeded";
    EXPECT_GT(n, 0) << "no reason given";
    EXPECT_EQ(scratch.Read("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini"), before);
    // A temporary file left behind by the failed write would show up as a second entry.
    EXPECT_EQ(scratch.Entries("config/Marrowbyte/Marrowbyte EPub to RUXA Converter"),
              std::vector<std::string>{"settings.ini"});
}

}  // namespace
