#pragma once
// The small windows of the front end: the Settings dialog, the About
// dialog, the file list's context menu, and the custom container
// "NormalPage" that the skins use, made by CDialogBuilderCallbackEx.

#include <string>

#include "frontend/Settings.h"
#include "platform/paneui/PaneUI.h"
#include "platform/paneui/Shell.h"

namespace frontend {

using PaneUI::CControlUI;
using PaneUI::CPaintManagerUI;
using PaneUI::CWindowWnd;
using PaneUI::HWND;
using PaneUI::LPARAM;
using PaneUI::LPCTSTR;
using PaneUI::LRESULT;
using PaneUI::UINT;
using PaneUI::WPARAM;

// The maker's addresses.
constexpr const char* kHomePage = "https://marrowbyte.example.org/";
constexpr const char* kHelpPage = "https://marrowbyte.example.org/productinfo.php?id=3";
constexpr const char* kSupportMail = "mailto:support@marrowbyte.example.org";
constexpr const char* kAppTitle = "Marrowbyte EPub to Ruxa Converter";

// After WM_SIZE (`kind` its wParam, `size` its lParam): unless minimised or
// without round corners, the window takes the shape of a rounded rectangle
// (0, 0)-(width + 1, height + 1) of the paint manager's round-corner size.
void SetRoundRegion(CPaintManagerUI& pm, HWND hwnd, WPARAM kind, LPARAM size);

// Makes the save folder with its parents; a failure is shown over the
// owner ("The save folder ... could not be created." and the reason).
bool MakeSaveFolder(HWND owner, const std::string& folder);

// Opens a folder, page or mail address over the owner; a failure is shown
// in a message box. False when nothing was opened.
bool OpenWithShell(HWND owner, const std::string& target);

// The caption hit test of the dialogs: inside the caption band, only
// buttons stay clickable; the rest moves the window.
LRESULT DialogHitTest(CPaintManagerUI& pm, HWND hwnd, LPARAM screenPoint);

// A container holding the tree of "NormalSkin.xml" as its only child.
class NormalPageUI : public PaneUI::CContainerUI {
public:
    NormalPageUI();
    ~NormalPageUI() override;
    LPCTSTR GetClass() const override { return "NormalPageUI"; }
};

// Makes a NormalPageUI for the skin class "NormalPage"; null for any other.
class CDialogBuilderCallbackEx : public PaneUI::IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override;
};

// The Settings dialog: the save folder, with OK, Apply, Cancel and a folder
// browser. Modal; deletes itself after its last message.
class CSettingFrameWnd : public CWindowWnd, public PaneUI::INotifyUI, public PaneUI::IMessageFilterUI {
public:
    CSettingFrameWnd() = default;
    LPCTSTR GetWindowClassName() const override { return "UISettingFrame"; }
    UINT GetClassStyle() const override { return 0x80B; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hwnd) override;
    void Notify(PaneUI::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

    CPaintManagerUI& Manager() { return m_pm; }
    // Stores the typed folder; false (shown to the user, Apply left on)
    // when it cannot be written.
    bool ApplySettings();

private:
    LRESULT OnCreate();
    void InitWindow();
    std::string BrowseForFolder();

    CPaintManagerUI m_pm;
    CControlUI* m_editSelPath = nullptr;
    CControlUI* m_btSelPath = nullptr;
    CControlUI* m_btApply = nullptr;
    CRegSetting m_settings;
};

// The About dialog. Modal; deletes itself after its last message.
class CAboutFrameWnd : public CWindowWnd, public PaneUI::INotifyUI, public PaneUI::IMessageFilterUI {
public:
    CAboutFrameWnd() = default;
    LPCTSTR GetWindowClassName() const override { return "UIAboutFrame"; }
    UINT GetClassStyle() const override { return 0x80B; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hwnd) override;
    void Notify(PaneUI::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

    CPaintManagerUI& Manager() { return m_pm; }

private:
    CPaintManagerUI m_pm;
    CControlUI* m_button = nullptr;
};

// What the context menu may offer: deleting needs a current row, emptying a
// listed file; neither while a batch runs.
struct MenuState {
    bool idle = true;
    bool hasFiles = false;
};

// The file list's context menu ("menu.xml"). A chosen entry is sent on,
// asynchronously, as the notification "menu_Delete" or "menu_Empty" from
// the owner control through the owner's manager. Deletes itself when closed.
class CMenuWnd : public CWindowWnd, public PaneUI::INotifyUI {
public:
    CMenuWnd() = default;
    LPCTSTR GetWindowClassName() const override { return "MenuWnd"; }
    // Opens the menu at a screen point for the owner; nothing for a null
    // owner. The object deletes itself afterwards (also when it could not
    // open: then Init answers false and the caller must not touch it).
    bool Init(CControlUI* owner, PaneUI::POINT screenPoint, MenuState state);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hwnd) override;
    void Notify(PaneUI::TNotifyUI& msg) override;

private:
    CPaintManagerUI m_pm;
    CControlUI* m_owner = nullptr;
    PaneUI::POINT m_point;
    MenuState m_state;
};

}  // namespace frontend
