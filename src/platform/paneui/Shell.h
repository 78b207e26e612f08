#pragma once
// The shell's dialogs and launcher, in GTK: message box, file and folder
// choosers, and opening a folder, a web page or a "mailto:" address. The
// test driver can answer each of them instead of a user.

#include <string>
#include <utility>
#include <vector>

#include "platform/paneui/PaneUI.h"

namespace PaneUI {

constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4, MB_ICONERROR = 0x10,
               MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// A modal message box; `secondary` is an optional second, smaller text.
// The texts are shown as they are, never read as formats or markup.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type,
               const char* secondary = nullptr);

struct FileFilter {
    std::string name;     // "EPub Files(*.epub)"
    std::string pattern;  // "*.epub"
};

// Whether a file name matches a filter's pattern ("*.epub"; "*" and "?"
// wildcards), ignoring ASCII case as the choosers do.
bool FilterMatches(const FileFilter& filter, const std::string& fileName);

// The chosen files (full paths); empty when the user cancelled. The chooser
// is transient for the owner, offers local files only, and its filters
// match ignoring ASCII case.
std::vector<std::string> ChooseFiles(HWND owner, const std::string& title,
                                     const std::vector<FileFilter>& filters, bool multiple);
// The chosen folder; empty when cancelled or not a local folder.
std::string ChooseFolder(HWND owner, const std::string& title);
// Opens a folder, a web page or a "mailto:" address with the user's
// programs. False when nothing could be started.
bool ShellOpen(const std::string& target);
// The same, shown over the owner window (gtk_show_uri_on_window); false
// with the reason when nothing could be opened.
bool ShellOpen(HWND owner, const std::string& target, std::string& reason);

// One popup menu of commands: the chosen id comes back as WM_COMMAND to the
// owner. An id of 0 is a separator.
struct MenuCommand {
    UINT id = 0;
    std::string text;
};
bool TrackPopupMenu(HWND owner, const std::vector<MenuCommand>& items, POINT screenPoint);

// While it lives, the ending signals (SIGINT, SIGTERM, SIGHUP) each post
// WM_CLOSE to the window on the UI thread's loop: ending the program from
// its terminal or its session closes the window as its close button does,
// so that what the window cleans up on closing is cleaned up. The signals'
// default actions come back when it goes. Made on the UI thread.
class EndingSignalWatch {
public:
    explicit EndingSignalWatch(HWND window);
    ~EndingSignalWatch();
    EndingSignalWatch(const EndingSignalWatch&) = delete;
    EndingSignalWatch& operator=(const EndingSignalWatch&) = delete;

    // The last ending signal that came, 0 when none did.
    int Received() const { return received_; }

private:
    static int OnSignal(void* data, int signalNumber);

    HWND window_;
    int received_ = 0;
    std::vector<unsigned> sources_;  // GLib source ids
};

}  // namespace PaneUI
