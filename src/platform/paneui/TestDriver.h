#pragma once
// Drives windows as a user would, for GUI tests: controls found by name and
// worked through their widgets' own signals, keys, list rows and menus,
// the shell's dialogs answered, and windows saved as PNG files.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/paneui/PaneUI.h"
#include "platform/paneui/Shell.h"

namespace PaneUI::Test {

CControlUI* Find(CPaintManagerUI& manager, const char* name);
// Clicks a button or option through the widget's "clicked" signal.
bool Click(CControlUI* control);
// Types into an edit (appends at the end, as keys would).
bool Type(CControlUI* edit, const std::string& text);
// Gives a control the keyboard focus.
bool Focus(CControlUI* control);
bool SelectRow(CListUI* list, int row);
bool ActivateRow(CListUI* list, int row);
// A right click on the row (or on the empty list when row < 0).
bool RightClickRow(CListUI* list, int row);
// Presses a key (a GDK key value) in the window, as GTK would deliver it.
bool SendKey(HWND hwnd, unsigned keyval);

// The skinned or command menu that is open, if any.
GtkWidget* OpenMenu();
// Activates the open menu's entry with that label or control name.
bool PickMenuItem(const std::string& labelOrName);
bool SendKeyToMenu(unsigned keyval);
// A press outside the open menu.
bool ClickOutsideMenu();
// The open menu's frame on the screen.
CRect MenuRect();

// Runs the loop until the condition holds; false after the time-out.
bool RunUntil(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs what is pending now.
void Flush();

struct DialogSeen {
    std::string kind;  // "message", "files", "folder", "open"
    std::string title, text, secondary;
    UINT type = 0;
    std::vector<FileFilter> filters;
    bool multiple = false;
};
// The next message box answers `result`; the next chooser answers `paths`;
// ShellOpen records its target instead of starting a program.
void AnswerNextMessageBox(int result);
void AnswerNextChooser(std::vector<std::string> paths);
void CaptureShellOpen(bool capture);
// What the shell was last asked, oldest first; cleared on read.
std::vector<DialogSeen> TakeDialogsSeen();

// Saves the window's widget tree drawn into an image.
bool SaveScreenshot(HWND hwnd, const std::string& pngPath);

}  // namespace PaneUI::Test
