#pragma once
// PaneUI: skinned windows over GTK 3. Windows take window messages with the
// classic numeric values; their content is a tree of controls built from a
// skin file and found by name; controls report notifications ("click",
// "itemselect", ...) to the window's notifiers. Everything but PostMessage
// runs on the UI thread (the thread that started the toolkit).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace PaneUI {

using UINT = unsigned int;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
using LPCTSTR = const char*;
using UINT_PTR = std::uintptr_t;

struct WindowPeer;
using HWND = WindowPeer*;

// Window messages, with their classic values.
constexpr UINT WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_SIZE = 0x0005, WM_KILLFOCUS = 0x0008,
               WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_GETMINMAXINFO = 0x0024,
               WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084, WM_NCPAINT = 0x0085,
               WM_NCACTIVATE = 0x0086, WM_KEYDOWN = 0x0100, WM_COMMAND = 0x0111,
               WM_SYSCOMMAND = 0x0112, WM_MOUSEWHEEL = 0x020A, WM_USER = 0x0400;
constexpr UINT SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
               SC_CLOSE = 0xF060, SC_RESTORE = 0xF120;
constexpr UINT SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
constexpr LRESULT HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12,
                  HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16,
                  HTBOTTOMRIGHT = 17;
constexpr WPARAM VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                 VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E,
                 VK_F4 = 0x73;
constexpr DWORD WS_OVERLAPPED = 0, WS_POPUP = 0x80000000u, WS_VISIBLE = 0x10000000u,
                WS_CLIPSIBLINGS = 0x04000000u, WS_CLIPCHILDREN = 0x02000000u,
                WS_CAPTION = 0x00C00000u, WS_SYSMENU = 0x00080000u, WS_THICKFRAME = 0x00040000u,
                WS_MINIMIZEBOX = 0x00020000u, WS_MAXIMIZEBOX = 0x00010000u,
                WS_OVERLAPPEDWINDOW = 0x00CF0000u, WS_EX_TOOLWINDOW = 0x00000080u;
constexpr UINT CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_DBLCLKS = 0x8, CS_SAVEBITS = 0x800;
constexpr UINT SW_HIDE = 0, SW_SHOWNORMAL = 1;

constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) { return (lo & 0xFFFF) | ((hi & 0xFFFF) << 16); }
constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr unsigned LOWORD(std::uintptr_t v) { return static_cast<unsigned>(v & 0xFFFF); }
constexpr unsigned HIWORD(std::uintptr_t v) { return static_cast<unsigned>((v >> 16) & 0xFFFF); }
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<short>(v & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<short>((v >> 16) & 0xFFFF); }

struct POINT {
    int x = 0, y = 0;
};
struct SIZE {
    int cx = 0, cy = 0;
};
struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    CRect() = default;
    CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    int GetWidth() const { return right - left; }
    int GetHeight() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};
using RECT = CRect;

// Text as the controls hold it (UTF-8).
class CStdString : public std::string {
public:
    using std::string::string;
    CStdString() = default;
    CStdString(const std::string& s) : std::string(s) {}
    CStdString(const char* s) : std::string(s ? s : "") {}
    const char* GetData() const { return c_str(); }
    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }
    operator const char*() const { return c_str(); }
};

// Starts GTK on this thread, which becomes the UI thread. False when there is
// no display. Safe to call again.
bool InitToolkit();
bool IsUiThread();
// Aborts with the call's name when called off the UI thread.
void RequireUiThread(const char* call);

// Ends the message loop that runs (MessageLoop returns; a modal loop too).
void PostQuitMessage(int exitCode);

// Window functions by handle. PostMessage is the only one safe on any
// thread; a post to a window that has gone is dropped, its payload freed.
using PayloadDeleter = void (*)(LPARAM);
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                 PayloadDeleter freePayload = nullptr);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool IsWindow(HWND hwnd);
bool ClientToScreen(HWND hwnd, POINT& point);
bool ScreenToClient(HWND hwnd, POINT& point);
bool GetWindowRect(HWND hwnd, CRect& rect);
bool GetClientRect(HWND hwnd, CRect& rect);
// The work area of the monitor that holds the window (or of the primary).
CRect GetWorkArea(HWND hwnd);
bool IsIconic(HWND hwnd);
// Asks for the user's attention (the urgency hint) until the window is
// next focused.
bool FlashWindow(HWND hwnd);
bool IsFlashing(HWND hwnd);
bool IsZoomed(HWND hwnd);
GtkWidget* GetWidget(HWND hwnd);
// Gives the window (a skinned menu: its popup) the shape of a rounded
// rectangle whose corners are quarters of a cornerWidth by cornerHeight
// ellipse; outside it nothing is drawn and no input is taken. As the
// system's round-rectangle regions, it covers [left, right - 1) by
// [top, bottom - 1). A corner size of 0 gives a plain rectangle.
bool SetWindowRoundRgn(HWND hwnd, int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Makes the window and sends it WM_CREATE; null when WM_CREATE answers -1.
    HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x = 0, int y = 0,
                int cx = 0, int cy = 0);
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Runs a nested loop until the window is gone; the result is Close's.
    UINT ShowModal();
    void Close(UINT result = 1);
    void CenterWindow();
    void SetWindowPos(int x, int y);
    void ResizeClient(int cx, int cy);
    // Sets the window's icon to the image "icon<id>.png" of the skin
    // archive (or the resource folder); false when there is none.
    bool SetIcon(UINT id);
    DWORD GetWindowStyle() const { return m_style; }
    void SetWindowStyle(DWORD style);

    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                     PayloadDeleter freePayload = nullptr);
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual LPCTSTR GetSuperClassName() const { return nullptr; }
    virtual UINT GetClassStyle() const { return 0; }
    // Default handling: WM_CLOSE destroys the window; WM_SYSCOMMAND's SC_
    // codes iconify, maximise, restore and close.
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // After the window's last message; the object may delete itself here.
    virtual void OnFinalMessage(HWND hwnd);

    // Whether the last message reached the default handling (for messages
    // that stand for GTK events, which then go on to GTK).
    bool ReachedDefault() const { return m_reachedDefault; }

private:
    friend struct WindowPeer;
    HWND m_hWnd = nullptr;
    DWORD m_style = 0;
    bool m_reachedDefault = false;
};

class CControlUI;
class CPaintManagerUI;

// Where a shown control lies, in the client coordinates of its window.
bool GetControlRect(CControlUI* control, CRect& clientRect);

struct TNotifyUI {
    CStdString sType;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual void Notify(TNotifyUI& msg) = 0;
protected:
    ~INotifyUI() = default;
};

class IMessageFilterUI {
public:
    virtual LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) = 0;
protected:
    ~IMessageFilterUI() = default;
};

class IListCallbackUI {
public:
    virtual LPCTSTR GetItemText(CControlUI* row, int index, int subItem) = 0;
protected:
    ~IListCallbackUI() = default;
};

class IDialogBuilderCallback {
public:
    virtual CControlUI* CreateControl(LPCTSTR className) = 0;
protected:
    ~IDialogBuilderCallback() = default;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Process-wide resources: the program's folder (with a trailing "/"),
    // the folder skins are read from and the archive in it.
    static void SetInstance(void* instance);
    static CStdString GetInstancePath();
    static void SetResourcePath(LPCTSTR path);
    static CStdString GetResourcePath();
    static void SetResourceZip(LPCTSTR archiveName);
    static CStdString GetResourceZip();
    // Runs until PostQuitMessage; false when the toolkit could not start.
    static bool MessageLoop();

    void Init(HWND hwnd);
    HWND GetPaintWindow() const { return m_hwnd; }
    // Takes the tree (and owns it); its widgets fill the window.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_root; }
    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    // Offers a message to the pre-message filters; true when one handled it.
    bool PreMessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    CControlUI* FindControl(LPCTSTR name) const;
    // The deepest visible control under a client point.
    CControlUI* FindControl(POINT clientPoint) const;

    const CRect& GetCaptionRect() const { return m_caption; }
    void SetCaptionRect(const CRect& rect) { m_caption = rect; }
    SIZE GetRoundCorner() const { return m_roundCorner; }
    void SetRoundCorner(int cx, int cy);
    SIZE GetInitSize() const { return m_initSize; }
    void SetInitSize(int cx, int cy);
    SIZE GetMinInfo() const { return m_minSize; }
    void SetMinInfo(int cx, int cy);

    // Tells the notifiers; asynchronous ones go through the window's queue
    // and are dropped when the window or the sender has gone.
    void SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);
    void SendNotify(TNotifyUI& msg, bool async = false);

    // Bookkeeping of the controls that belong to this manager.
    void InitControl(CControlUI* control);
    void ReapControl(CControlUI* control);
    bool OwnsControl(const CControlUI* control) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    HWND m_hwnd = nullptr;
    CControlUI* m_root = nullptr;
    CRect m_caption;
    SIZE m_roundCorner, m_initSize, m_minSize;
};

}  // namespace PaneUI

#include "platform/paneui/Controls.h"
#include "platform/paneui/DialogBuilder.h"
