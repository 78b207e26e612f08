/*
 * Ties one window to its control tree and to the objects that listen to it. SendNotify passes
 * control events to the notifiers, while PreMessageHandler offers window messages to the filters
 * until one handles them. Both lists hold plain pointers that the destructor does not delete, so a
 * listener has to be removed before it dies. The set of controls lets a delayed notification learn
 * whether its sender still exists.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <unordered_set>

#include "platform/paneui/PaneUI.h"
#include "platform/paneui/WindowPeer.h"

namespace PaneUI {

struct CPaintManagerUI::Impl {
    std::vector<INotifyUI*> notifiers;
    std::vector<IMessageFilterUI*> filters;
    std::unordered_set<const CControlUI*> controls;
};

CPaintManagerUI::CPaintManagerUI() : m_impl(std::make_unique<Impl>()) {}

CPaintManagerUI::~CPaintManagerUI() {
    if (auto peer = WindowPeer::Find(m_hwnd)) {
        // The peer may already point to another manager, whose link must stay. Clearing our own
        // makes queued notifications drop themselves.
        if (peer->manager == this) peer->manager = nullptr;
        if (peer->menu) {
            // Handlers go first, so that popping the menu down cannot call back into the peer
            // during teardown.
            g_signal_handlers_disconnect_by_data(peer->menu, peer.get());
            gtk_menu_popdown(GTK_MENU(peer->menu));
            if (gtk_menu_get_attach_widget(GTK_MENU(peer->menu))) gtk_menu_detach(GTK_MENU(peer->menu));
            peer->menu = nullptr;
        }
    }
    CControlUI* root = m_root;
    // Cleared before the delete so that a lookup made while the tree is being destroyed finds no
    // root. m_impl outlives this body, which keeps ReapControl usable meanwhile.
    m_root = nullptr;
    delete root;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    RequireUiThread("AddNotifier");
    auto& v = m_impl->notifiers;
    // A second entry for the same notifier would deliver each notification to it twice.
    if (!notifier || std::find(v.begin(), v.end(), notifier) != v.end()) return false;
    v.push_back(notifier);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    RequireUiThread("RemoveNotifier");
    auto& v = m_impl->notifiers;
    auto it = std::find(v.begin(), v.end(), notifier);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
    RequireUiThread("AddPreMessageFilter");
    auto& v = m_impl->filters;
    if (!filter || std::find(v.begin(), v.end(), filter) != v.end()) return false;
    v.push_back(filter);
    return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
    RequireUiThread("RemovePreMessageFilter");
    auto& v = m_impl->filters;
    auto it = std::find(v.begin(), v.end(), filter);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

bool CPaintManagerUI::PreMessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    RequireUiThread("PreMessageHandler");
    // Iterates over a copy because a filter may add or remove filters while it runs. One removed
    // meanwhile is skipped by the check below; one added waits for the next message. The result is
    // written only when a filter handles the message.
    const std::vector<IMessageFilterUI*> filters = m_impl->filters;
    for (IMessageFilterUI* filter : filters) {
        auto& now = m_impl->filters;
        if (std::find(now.begin(), now.end(), filter) == now.end()) continue;
        bool handled = false;
        const LRESULT r = filter->MessageHandler(msg, wParam, lParam, handled);
        if (handled) {
            result = r;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::MessageHandler(UINT, WPARAM, LPARAM, LRESULT& result) {
    RequireUiThread("MessageHandler");
    // GTK draws and routes input itself; nothing is left for the manager.
    result = 0;
    return false;
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR name) const {
    RequireUiThread("FindControl");
    return m_root && name ? m_root->FindControl(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(POINT clientPoint) const {
    RequireUiThread("FindControl");
    auto peer = WindowPeer::Find(m_hwnd);
    if (!m_root || !peer || !peer->content || !peer->window) return nullptr;
    // Translating the content's origin gives its offset inside the toplevel, the system
    // FindControlAt works in. With an offset of (26, 23), client point (10, 5) is looked up at
    // (36, 28).
    int cx = 0, cy = 0;
    if (!gtk_widget_translate_coordinates(peer->content, peer->window, 0, 0, &cx, &cy)) return nullptr;
    return m_root->FindControlAt(clientPoint.x + cx, clientPoint.y + cy);
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_roundCorner.cx = cx;
    m_roundCorner.cy = cy;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_initSize.cx = cx;
    m_initSize.cy = cy;
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    m_minSize.cx = cx;
    m_minSize.cy = cy;
}

void CPaintManagerUI::SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
    TNotifyUI msg;
    msg.sType = type ? type : "";
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    RequireUiThread("SendNotify");
    // Microseconds become milliseconds, so 5,000,000 is stored as 5000; the 32-bit value wraps
    // after about 49.7 days. An asynchronous message is stamped again on delivery.
    msg.dwTimestamp = static_cast<DWORD>(g_get_monotonic_time() / 1000);
    if (async) {
        // Delivered later through the window's queue, unless the window or
        // the sender has gone by then.
        TNotifyUI copy = msg;
        CPaintManagerUI* self = this;
        HWND hwnd = m_hwnd;
        WindowPeer::PostTask(hwnd, [self, hwnd, copy]() mutable {
            auto peer = WindowPeer::Find(hwnd);
            // Compares self as an address before using it, since the manager may be gone by now.
            // The sender is checked by address too, without being dereferenced.
            if (!peer || peer->manager != self) return;
            if (copy.pSender && !self->OwnsControl(copy.pSender)) return;
            self->SendNotify(copy, false);
        });
        return;
    }
    // Uses a copy and a recheck, as PreMessageHandler does, but no notifier can stop the round.
    // They share one msg, so a change made by one is seen by the next.
    const std::vector<INotifyUI*> notifiers = m_impl->notifiers;
    for (INotifyUI* notifier : notifiers) {
        auto& now = m_impl->notifiers;
        if (std::find(now.begin(), now.end(), notifier) == now.end()) continue;
        notifier->Notify(msg);
    }
}

void CPaintManagerUI::InitControl(CControlUI* control) { m_impl->controls.insert(control); }
void CPaintManagerUI::ReapControl(CControlUI* control) { m_impl->controls.erase(control); }
bool CPaintManagerUI::OwnsControl(const CControlUI* control) const {
    return m_impl->controls.count(control) != 0;
}

}  // namespace PaneUI
