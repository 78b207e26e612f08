/*
 * Holds the Settings and About dialogs, the list's popup menu and the helpers they share. Each
 * window builds its controls from an XML skin in WM_CREATE and attaches them to its paint manager,
 * which then reports control events to Notify. HandleMessage answers the frame messages itself,
 * offers the rest to the paint manager and leaves what remains to the base class. The windows
 * delete themselves in OnFinalMessage, so they must live on the heap and not be touched after
 * closing.
 */
#include "frontend/Dialogs.h"

#include <new>

#include "platform/Process.h"

namespace frontend {

using namespace PaneUI;

void SetRoundRegion(CPaintManagerUI& pm, HWND hwnd, WPARAM kind, LPARAM size) {
    const SIZE corner = pm.GetRoundCorner();
    // A minimized window has no useful size and a corner of 0 by 0 means square edges, so the
    // region is left as it was.
    if (kind == SIZE_MINIMIZED || IsIconic(hwnd) || (corner.cx == 0 && corner.cy == 0)) return;
    PaneUI::SetWindowRoundRgn(hwnd, 0, 0, int(LOWORD(size)) + 1, int(HIWORD(size)) + 1, corner.cx, corner.cy);
}

bool MakeSaveFolder(HWND owner, const std::string& folder) {
    std::string reason;
    if (platform::CreateFolderWithParents(folder, reason)) return true;
    MessageBox(owner, ("The save folder " + folder + " could not be created.").c_str(), kAppTitle, MB_ICONERROR,
               reason.c_str());
    return false;
}

bool OpenWithShell(HWND owner, const std::string& target) {
    std::string reason;
    if (ShellOpen(owner, target, reason)) return true;
    MessageBox(owner, ("Could not open " + target).c_str(), kAppTitle, MB_ICONERROR, reason.c_str());
    return false;
}

// The caption's left and right values are margins, while top and bottom are heights from the
// client's top. With margins 10 and 20, a top of 0, a bottom of 32 and a client 400 wide, x from
// 10 to 379 and y from 0 to 31 can be caption.
LRESULT DialogHitTest(CPaintManagerUI& pm, HWND hwnd, LPARAM screenPoint) {
    POINT pt{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
    ScreenToClient(hwnd, pt);
    CRect client;
    GetClientRect(hwnd, client);
    const CRect& caption = pm.GetCaptionRect();
    if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right) return HTCLIENT;
    if (pt.y >= caption.top && pt.y < caption.bottom) {
        // HTCAPTION lets the system drag the window by this spot. Buttons are left out so that
        // they still get their clicks, and a spot without a control counts as client area.
        CControlUI* control = pm.FindControl(pt);
        if (control && std::string(control->GetClass()) != "ButtonUI") return HTCAPTION;
    }
    return HTCLIENT;
}

// ------------------------------------------------------------ NormalPage

NormalPageUI::NormalPageUI() {
    // If the skin cannot be built the page stays empty; no error reaches the code that creates it.
    CDialogBuilder builder;
    if (CControlUI* tree = builder.Create("NormalSkin.xml")) Add(tree);
    else RemoveAll();
}

NormalPageUI::~NormalPageUI() = default;

// Lets a skin name "NormalPage" as an element. Null stands for a class this callback does not
// know, and also for a failed allocation.
CControlUI* CDialogBuilderCallbackEx::CreateControl(LPCTSTR className) {
    if (className && std::string(className) == "NormalPage") return new (std::nothrow) NormalPageUI();
    return nullptr;
}

// ------------------------------------------------------------ Settings

LRESULT CSettingFrameWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A case that breaks still goes to the paint manager and then to the base class, while one
    // that returns ends the message here. WM_SIZE breaks because the paint manager needs the new
    // size too.
    switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_SIZE: SetRoundRegion(m_pm, GetHWND(), wParam, lParam); break;
    // Answering 0 without the default handling makes the whole window client area and draws no
    // system frame, leaving the skin to paint everything.
    case WM_NCCALCSIZE:
    case WM_NCPAINT: return 0;
    case WM_NCHITTEST: return DialogHitTest(m_pm, GetHWND(), lParam);
    case WM_NCACTIVATE:
        // wParam 0 means the window is being deactivated, and 1 lets that go ahead. Returning here
        // keeps the default handler from drawing a system caption.
        if (!IsIconic(GetHWND())) return wParam == 0 ? 1 : 0;
        break;
    default: break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

LRESULT CSettingFrameWnd::OnCreate() {
    SetWindowStyle((GetWindowStyle() & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    m_pm.Init(GetHWND());
    m_pm.AddPreMessageFilter(this);
    CDialogBuilder builder;
    CDialogBuilderCallbackEx callback;
    CControlUI* root = builder.Create("SettingSkin.xml", nullptr, &callback, &m_pm);
    if (!root) {
        MessageBox(nullptr, "The Settings window could not be built.", kAppTitle, MB_ICONERROR,
                   builder.GetError().c_str());
        // -1 from WM_CREATE makes the window's creation fail.
        return -1;
    }
    // The tree has to be attached before InitWindow, which looks its controls up by name through
    // the manager.
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    InitWindow();
    return 0;
}

void CSettingFrameWnd::InitWindow() {
    // A control missing from the skin leaves a null pointer, so each later use tests the pointer
    // first.
    m_btApply = m_pm.FindControl("BtApply");
    m_editSelPath = m_pm.FindControl("EditSelPath");
    m_btSelPath = m_pm.FindControl("BtSelPath");
    if (m_editSelPath) {
        m_editSelPath->SetText(m_settings.GetSavePath().c_str());
        m_editSelPath->SetEnabled(true);
    }
    if (m_btSelPath) m_btSelPath->SetEnabled(true);
}

void CSettingFrameWnd::OnFinalMessage(HWND) {
    // The filter must be removed while the object still exists, or the manager would keep a
    // pointer to freed memory. Nothing may touch a member after the delete.
    m_pm.RemovePreMessageFilter(this);
    delete this;
}

// Called as a pre-message filter, so Escape closes the dialog whichever control has the focus.
// Setting `handled` marks the key as used up.
LRESULT CSettingFrameWnd::MessageHandler(UINT msg, WPARAM wParam, LPARAM, bool& handled) {
    if (msg == WM_KEYDOWN && wParam == VK_ESCAPE) {
        Close(IDCANCEL);
        handled = true;
    }
    return 0;
}

void CSettingFrameWnd::Notify(TNotifyUI& msg) {
    // An event without a sender gets an empty name and so matches none of the branches.
    const std::string name = msg.pSender ? std::string(msg.pSender->GetName()) : std::string();
    if (msg.sType == "click") {
        if (name == "BtClose" || name == "BtCancel") {
            Close(IDCANCEL);
        } else if (name == "BtOk") {
            // A value that could not be stored keeps the dialog open, so the
            // typed folder is not lost.
            if (ApplySettings()) Close(IDOK);
        } else if (name == "BtApply") {
            ApplySettings();
        } else if (name == "BtSelPath") {
            const std::string folder = BrowseForFolder();
            // An empty result leaves the typed path alone. A chosen folder only changes the text;
            // it is stored by BtOk or BtApply.
            if (!folder.empty() && m_editSelPath) m_editSelPath->SetText(folder.c_str());
        }
    } else if (msg.sType == "setfocus") {
        if (name == "OptNormal")
            if (auto* tabs = dynamic_cast<CTabLayoutUI*>(m_pm.FindControl("switch"))) tabs->SelectItem(0);
    }
}

// True only when the folder exists and the setting is stored, which BtOk needs before it closes.
// The expanded path is used to make the folder, but the text as typed is what gets stored.
bool CSettingFrameWnd::ApplySettings() {
    const std::string path = m_editSelPath ? std::string(m_editSelPath->GetText()) : std::string();
    std::string reason;
    // A folder that cannot be made is never kept: the previous one stays.
    if (!MakeSaveFolder(GetHWND(), CRegSetting::ExpandSavePath(path))) return false;
    if (!m_settings.SetSavePath(path, reason)) {
        MessageBox(GetHWND(), "The setting could not be saved.", kAppTitle, MB_ICONERROR, reason.c_str());
        return false;
    }
    if (m_btApply) m_btApply->SetEnabled(false);
    return true;
}

std::string CSettingFrameWnd::BrowseForFolder() { return ChooseFolder(GetHWND(), "Select a directory"); }

// ------------------------------------------------------------ About

LRESULT CAboutFrameWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        SetWindowStyle((GetWindowStyle() & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        m_pm.Init(GetHWND());
        // Registers this object for the Escape key in MessageHandler; OnFinalMessage has to undo
        // it before the object goes.
        m_pm.AddPreMessageFilter(this);
        CDialogBuilder builder;
        CDialogBuilderCallbackEx callback;
        CControlUI* root = builder.Create("AboutSkin.xml", nullptr, &callback, &m_pm);
        if (!root) {
            MessageBox(nullptr, "The About window could not be built.", kAppTitle, MB_ICONERROR,
                       builder.GetError().c_str());
            return -1;
        }
        m_pm.AttachDialog(root);
        m_pm.AddNotifier(this);
        m_button = m_pm.FindControl("ButtonUI1");
        if (m_button) m_button->SetVisible(true);
        return 0;
    }
    case WM_SIZE: SetRoundRegion(m_pm, GetHWND(), wParam, lParam); break;
    case WM_NCCALCSIZE:
    case WM_NCPAINT: return 0;
    case WM_NCHITTEST: return DialogHitTest(m_pm, GetHWND(), lParam);
    case WM_NCACTIVATE:
        if (!IsIconic(GetHWND())) return wParam == 0 ? 1 : 0;
        break;
    default: break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

void CAboutFrameWnd::OnFinalMessage(HWND) {
    m_pm.RemovePreMessageFilter(this);
    delete this;
}

LRESULT CAboutFrameWnd::MessageHandler(UINT msg, WPARAM wParam, LPARAM, bool& handled) {
    if (msg == WM_KEYDOWN && wParam == VK_ESCAPE) {
        Close(IDCANCEL);
        handled = true;
    }
    return 0;
}

void CAboutFrameWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != "click" || !msg.pSender) return;
    // Opening the page leaves the dialog up, even when it fails and OpenWithShell has shown its
    // message.
    if (msg.pSender->GetName() == "ButtonUI1") OpenWithShell(GetHWND(), kHomePage);
    else if (msg.pSender->GetName() == "ButtonUI2") Close(IDOK);
}

// ------------------------------------------------------------ Context menu

bool CMenuWnd::Init(CControlUI* owner, POINT screenPoint, MenuState state) {
    if (!owner || !owner->GetManager()) {
        delete this;
        return false;
    }
    // These have to be set before Create, because WM_CREATE is handled inside that call and reads
    // all three. After a false return the caller must not use the object again.
    m_owner = owner;
    m_point = screenPoint;
    m_state = state;
    const HWND ownerWindow = owner->GetManager()->GetPaintWindow();
    if (!Create(ownerWindow, "", WS_POPUP, WS_EX_TOOLWINDOW)) {
        delete this;
        return false;
    }
    ShowWindow(true);
    // The main window keeps its active caption.
    PaneUI::SendMessage(ownerWindow, WM_NCACTIVATE, 1, 0);
    return true;
}

LRESULT CMenuWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        m_pm.Init(GetHWND());
        CDialogBuilder builder;
        CControlUI* root = builder.Create("menu.xml", nullptr, nullptr, &m_pm);
        if (!root) return -1;
        m_pm.AttachDialog(root);
        m_pm.AddNotifier(this);
        m_pm.SetRoundCorner(3, 3);
        // An owner that is not a list gives null here, which counts as no selected row and turns
        // menu_Delete off. menu_Empty needs no selection, only files; both need the idle state.
        auto* list = dynamic_cast<CListUI*>(m_owner);
        const bool hasRow = list && list->GetCurSel() >= 0;
        if (CControlUI* item = m_pm.FindControl("menu_Delete")) item->SetEnabled(hasRow && m_state.idle);
        if (CControlUI* item = m_pm.FindControl("menu_Empty")) item->SetEnabled(m_state.hasFiles && m_state.idle);
        // The toolkit keeps the popup inside the monitor's work area.
        SetWindowPos(m_point.x, m_point.y);
        return 0;
    }
    case WM_KILLFOCUS:
        // wParam is the window that gets the focus, so a click elsewhere closes the menu. The
        // close is posted, so the window is not destroyed in the middle of the focus change.
        if (reinterpret_cast<HWND>(wParam) != GetHWND()) PostMessage(WM_CLOSE);
        return 0;
    case WM_SIZE: SetRoundRegion(m_pm, GetHWND(), wParam, lParam); break;
    // Swallowed, so the wheel scrolls nothing while the menu has the focus.
    case WM_MOUSEWHEEL: return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) Close();
        return 0;
    default: break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

void CMenuWnd::OnFinalMessage(HWND) { delete this; }

void CMenuWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == "itemselect") {
        Close();
    } else if (msg.sType == "itemclick" && msg.pSender) {
        const std::string name = msg.pSender->GetName();
        // The item's name becomes the type of a notification sent in the owner's name, so the
        // owner's listeners receive "menu_Delete" or "menu_Empty" and do the work. Clicks on other
        // items are dropped.
        if ((name == "menu_Delete" || name == "menu_Empty") && m_owner && m_owner->GetManager())
            m_owner->GetManager()->SendNotify(m_owner, name.c_str(), 0, 0, true);
    }
}

}  // namespace frontend
