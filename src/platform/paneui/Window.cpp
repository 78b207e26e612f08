/*
 * Gives GTK windows a Windows-style interface of handles and messages. A handle is the address of
 * a WindowPeer that the registry keeps by shared pointer, and functions look the handle up there
 * instead of trusting it. GTK signals, sent messages and posted messages meet in Deliver, which
 * calls the owner's HandleMessage; posts may come from other threads and wait in the peer's queue
 * for idle callbacks on the main loop. InitToolkit fixes the UI thread, and many calls abort
 * elsewhere. Windows end through DestroyPeer, whose order of steps decides what handlers can still
 * reach.
 */
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/paneui/DialogBuilder.h"
#include "platform/paneui/PaneUI.h"
#include "platform/paneui/WindowPeer.h"

namespace PaneUI {
namespace {

// Atomic because workers read it through IsUiThread. It is set after g_uiThread, so a thread that
// sees true also sees the finished id.
std::atomic<bool> g_started{false};
std::thread::id g_uiThread;
// PostQuitMessage sets it from any thread; MessageLoop is what clears it.
std::atomic<bool> g_quit{false};

// Guards the registry map. No path here holds it together with a peer's own mutex, so the two
// cannot deadlock.
std::mutex g_registryMutex;
// The map is created once and never deleted, so it still exists when static objects are destroyed
// at exit.
std::unordered_map<WindowPeer*, std::shared_ptr<WindowPeer>>& Registry() {
    static auto* registry = new std::unordered_map<WindowPeer*, std::shared_ptr<WindowPeer>>();
    return *registry;
}

// For posts that will never reach a handler. Once a post is delivered this is not called, and the
// payload is the handler's. Clearing the pointer makes a second call do nothing.
void FreePost(PendingPost& post) {
    if (post.freePayload) post.freePayload(post.lParam);
    post.freePayload = nullptr;
}

// A detached peer has no owner, and messages to it give 0.
LRESULT Deliver(WindowPeer& peer, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* owner = peer.owner;
    if (!owner) return 0;
    return owner->HandleMessage(msg, wParam, lParam);
}

// Declared ahead because Schedule and DispatchOne refer to each other.
gboolean DispatchOne(gpointer data);

// The heap copy of the shared pointer keeps the peer alive until GLib removes the source and runs
// the deleter. Default priority is that of GTK's input events, above ordinary idle work.
void Schedule(const std::shared_ptr<WindowPeer>& peer) {
    g_idle_add_full(G_PRIORITY_DEFAULT, DispatchOne, new std::shared_ptr<WindowPeer>(peer),
                    [](gpointer p) { delete static_cast<std::shared_ptr<WindowPeer>*>(p); });
}

// One post per idle call, so a modal loop run by a handler still sees the
// window's later posts.
gboolean DispatchOne(gpointer data) {
    // A copy of its own, so the peer outlives a handler that ends the window.
    std::shared_ptr<WindowPeer> peer = *static_cast<std::shared_ptr<WindowPeer>*>(data);
    PendingPost post;
    {
        std::lock_guard<std::mutex> lock(peer->mutex);
        if (!peer->alive || peer->posts.empty()) {
            peer->scheduled = false;
            return G_SOURCE_REMOVE;
        }
        post = std::move(peer->posts.front());
        peer->posts.pop_front();
        // The next source is added before this post's handler runs. With three posts queued, the
        // first call takes one and schedules again with scheduled still true, so Enqueue adds no
        // second source; the call that empties the queue clears the flag.
        if (peer->posts.empty()) peer->scheduled = false;
        else Schedule(peer);
    }
    // The lock is already released here, so the handler can post to the same window without
    // deadlocking.
    if (post.task) post.task();
    else Deliver(*peer, post.msg, post.wParam, post.lParam);
    return G_SOURCE_REMOVE;
}

// May be called from any thread. The caller gives up the payload either way: on failure it is
// freed here, and otherwise it is delivered or freed when the window ends.
bool Enqueue(HWND hwnd, PendingPost post) {
    std::shared_ptr<WindowPeer> peer = WindowPeer::Find(hwnd);
    if (!peer) {
        FreePost(post);
        return false;
    }
    std::lock_guard<std::mutex> lock(peer->mutex);
    // The window may have ended between the lookup and this lock, so alive is tested again under
    // the same mutex that DestroyPeer uses to clear it.
    if (!peer->alive) {
        FreePost(post);
        return false;
    }
    peer->posts.push_back(std::move(post));
    // One source at a time serves a peer; DispatchOne carries on the chain for posts added behind
    // the first.
    if (!peer->scheduled) {
        peer->scheduled = true;
        Schedule(peer);
    }
    return true;
}

// Ends the window: WM_DESTROY, pending posts dropped and freed, the widget
// destroyed, then OnFinalMessage, the last call that reaches the object.
void DestroyPeer(const std::shared_ptr<WindowPeer>& peer, bool tellOwner) {
    // A WM_DESTROY handler may close the window again; this flag turns that second call away.
    if (peer->destroying) return;
    peer->destroying = true;
    // Sent while the widgets, the registry entry and the owner are still in place, so the handler
    // can use them.
    if (tellOwner) Deliver(*peer, WM_DESTROY, 0, 0);
    std::deque<PendingPost> dropped;
    {
        std::lock_guard<std::mutex> lock(peer->mutex);
        // From here on Enqueue refuses new posts, and the loop in ShowModal sees that the window
        // is gone.
        peer->alive = false;
        dropped.swap(peer->posts);
    }
    // Freed outside the lock, because a deleter is the caller's code and might itself post a
    // message.
    for (PendingPost& post : dropped) FreePost(post);
    {
        // After this, Find returns null for the handle, and a late GTK callback that looks its
        // peer up does nothing.
        std::lock_guard<std::mutex> lock(g_registryMutex);
        Registry().erase(peer.get());
    }
    if (peer->menu) {
        // Handlers go before the popdown, which would otherwise emit "deactivate" and run
        // OnMenuDeactivate on a window that is already ending.
        g_signal_handlers_disconnect_by_data(peer->menu, peer.get());
        gtk_menu_popdown(GTK_MENU(peer->menu));
        gtk_menu_detach(GTK_MENU(peer->menu));
        peer->menu = nullptr;
    }
    if (peer->window) {
        // Disconnected first so that destroying the widget sends no more size or focus messages.
        g_signal_handlers_disconnect_by_data(peer->window, peer.get());
        gtk_widget_destroy(peer->window);
        peer->window = nullptr;
        peer->content = nullptr;
    }
    if (peer->manager) peer->manager = nullptr;
    // The owner may delete itself in OnFinalMessage, so the peer forgets it first. The destructor
    // then finds no registered peer and does not come back here.
    CWindowWnd* owner = peer->owner;
    peer->owner = nullptr;
    if (owner && tellOwner) owner->OnFinalMessage(peer.get());
}

// Turns a GDK key value into the key code sent with WM_KEYDOWN; 0 means there is none, and OnKey
// then leaves the key to GTK.
WPARAM VirtualKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Tab: return VK_TAB;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Left: return VK_LEFT;
    case GDK_KEY_Up: return VK_UP;
    case GDK_KEY_Right: return VK_RIGHT;
    case GDK_KEY_Down: return VK_DOWN;
    case GDK_KEY_Delete: return VK_DELETE;
    case GDK_KEY_F4: return VK_F4;
    default: break;
    }
    // Letters are folded to upper case so that both cases give one code: 'a' (97) becomes 65. For
    // letters and digits GDK's values equal the ASCII codes.
    const guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return upper;
    return 0;
}

// TRUE keeps GTK from destroying the widget itself. The owner decides on WM_CLOSE, and the default
// handling of that ends the window.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* raw = static_cast<WindowPeer*>(data);
    if (auto peer = WindowPeer::Find(raw)) Deliver(*peer, WM_CLOSE, 0, 0);
    return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data));
    if (!peer) return FALSE;
    const WPARAM vk = VirtualKey(event->keyval);
    if (!vk) return FALSE;
    LRESULT result = 0;
    // The paint manager sees the key before the window does and may keep it.
    if (peer->manager && peer->manager->PreMessageHandler(WM_KEYDOWN, vk, 0, result)) return TRUE;
    CWindowWnd* owner = peer->owner;
    if (!owner) return FALSE;
    Deliver(*peer, WM_KEYDOWN, vk, 0);
    // If the handler ended the window, the peer's owner is null and the comparison stops before
    // touching an object that may be deleted. Otherwise FALSE lets GTK go on with a key that
    // reached the default handling.
    return peer->owner == owner && !owner->ReachedDefault();
}

// Up gives 120, down -120, and any other direction 0, with the pointer's screen position in
// lParam. The return value follows the same rule as in OnKey.
gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data));
    if (!peer || !peer->owner) return FALSE;
    CWindowWnd* owner = peer->owner;
    const int delta = event->direction == GDK_SCROLL_UP ? 120 : event->direction == GDK_SCROLL_DOWN ? -120 : 0;
    Deliver(*peer, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<unsigned>(delta)),
            MAKELPARAM(static_cast<int>(event->x_root), static_cast<int>(event->y_root)));
    return peer->owner == owner && !owner->ReachedDefault();
}

// FALSE lets GTK's own focus handling run after the message.
gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data))) Deliver(*peer, WM_KILLFOCUS, 0, 0);
    return FALSE;
}

// Takes back the urgency hint that FlashWindow set, now that the user has come to the window.
gboolean OnFocusIn(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

// GTK also sends this event for a mere move, so WM_SIZE can repeat an unchanged size.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    if (auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data))) {
        const WPARAM kind = IsZoomed(peer.get()) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        Deliver(*peer, WM_SIZE, kind, MAKELPARAM(event->width, event->height));
    }
    return FALSE;
}

gboolean OnState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data));
    if (!peer || !peer->window) return FALSE;
    // The size of the window's whole surface, as the configure events give it.
    int w = 0, h = 0;
    // gtk_window_get_size may leave out client-side decorations, so it serves just as a fallback
    // before the window is realized.
    if (GdkWindow* surface = gtk_widget_get_window(peer->window)) {
        w = gdk_window_get_width(surface);
        h = gdk_window_get_height(surface);
    } else {
        gtk_window_get_size(GTK_WINDOW(peer->window), &w, &h);
    }
    const auto state = event->new_window_state;
    // Iconified is tested first: a maximized window that is then minimized has both bits and
    // reports SIZE_MINIMIZED.
    const WPARAM kind = (state & GDK_WINDOW_STATE_ICONIFIED)   ? SIZE_MINIMIZED
                        : (state & GDK_WINDOW_STATE_MAXIMIZED) ? SIZE_MAXIMIZED
                                                               : SIZE_RESTORED;
    Deliver(*peer, WM_SIZE, kind, MAKELPARAM(w, h));
    return FALSE;
}

// A press the controls did not take: offered to WM_NCHITTEST, so the
// caption band moves the window and its edges resize it.
gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data));
    if (!peer || !peer->owner || event->button != 1) return FALSE;
    // GDK reports a double click as two presses followed by a separate double-press event; triple
    // presses are left alone.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return FALSE;
    const LRESULT hit = Deliver(*peer, WM_NCHITTEST, 0,
                                MAKELPARAM(static_cast<int>(event->x_root), static_cast<int>(event->y_root)));
    // The hit-test handler may have ended the window, and then there is nothing left to move or
    // resize.
    if (!peer->window) return TRUE;
    GtkWindow* window = GTK_WINDOW(peer->window);
    const int rx = static_cast<int>(event->x_root), ry = static_cast<int>(event->y_root);
    if (hit == HTCAPTION) {
        // A double click on the caption switches between maximized and normal; a single press
        // hands the move to the window manager.
        if (event->type == GDK_2BUTTON_PRESS) {
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
        } else {
            gtk_window_begin_move_drag(window, 1, rx, ry, event->time);
        }
        return TRUE;
    }
    GdkWindowEdge edge;
    switch (hit) {
    case HTLEFT: edge = GDK_WINDOW_EDGE_WEST; break;
    case HTRIGHT: edge = GDK_WINDOW_EDGE_EAST; break;
    case HTTOP: edge = GDK_WINDOW_EDGE_NORTH; break;
    case HTBOTTOM: edge = GDK_WINDOW_EDGE_SOUTH; break;
    case HTTOPLEFT: edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
    case HTTOPRIGHT: edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
    case HTBOTTOMLEFT: edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
    case HTBOTTOMRIGHT: edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
    // A hit on something other than the caption or an edge goes back to GTK.
    default: return FALSE;
    }
    gtk_window_begin_resize_drag(window, edge, 1, rx, ry, event->time);
    return TRUE;
}

// A skinned menu's popup takes a new size: the menu's window hears it.
void OnMenuSize(GtkWidget* menu, GdkRectangle*, gpointer data) {
    // The popup's toplevel is measured rather than the menu inside it, since that is the frame
    // SetWindowRoundRgn shapes.
    auto peer = WindowPeer::Find(static_cast<WindowPeer*>(data));
    if (!peer) return;
    GtkAllocation popup;
    gtk_widget_get_allocation(gtk_widget_get_toplevel(menu), &popup);
    Deliver(*peer, WM_SIZE, SIZE_RESTORED, MAKELPARAM(popup.width, popup.height));
}

void OnMenuDeactivate(GtkMenuShell*, gpointer data) {
    // The item's own notification (if any) comes first; the close is posted.
    PostMessage(static_cast<WindowPeer*>(data), WM_CLOSE);
}

}  // namespace

// ---------------------------------------------------------------- toolkit

bool InitToolkit() {
    // The thread of the first successful call becomes the UI thread; later calls just return true.
    // Without a display the check returns false instead of ending the program.
    if (g_started) return true;
    if (!gtk_init_check(nullptr, nullptr)) return false;
    g_uiThread = std::this_thread::get_id();
    g_started = true;
    return true;
}

// Before the toolkit starts there is no UI thread yet, so any thread passes.
bool IsUiThread() { return !g_started || std::this_thread::get_id() == g_uiThread; }

// Stops the program at the wrong call, because GTK widgets must not be touched from another
// thread.
void RequireUiThread(const char* call) {
    if (IsUiThread()) return;
    std::fprintf(stderr, "PaneUI: %s called off the UI thread; a worker must post\n", call);
    std::abort();
}

// The loops may be asleep inside an iteration, so they are woken to notice the flag. The exit code
// is ignored.
void PostQuitMessage(int) {
    g_quit = true;
    g_main_context_wakeup(nullptr);
}

// Uses the handle purely as a key and never reads through it, so the handle of an ended window
// gives null. The returned pointer keeps the peer alive while the caller works.
std::shared_ptr<WindowPeer> WindowPeer::Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(hwnd);
    return it == Registry().end() ? nullptr : it->second;
}

// The task shares the queue with messages, so it runs in order with them, and it runs in place of
// a call to the owner.
bool WindowPeer::PostTask(HWND hwnd, std::function<void()> task) {
    PendingPost post;
    post.task = std::move(task);
    return Enqueue(hwnd, std::move(post));
}

// Returns before the message is handled. False means that no live window took it, and by then the
// payload has been freed if a deleter was given.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter freePayload) {
    PendingPost post;
    post.msg = msg;
    post.wParam = wParam;
    post.lParam = lParam;
    post.freePayload = freePayload;
    return Enqueue(hwnd, std::move(post));
}

// Runs the handler at once, ahead of posts still waiting. An ended window gives 0, the same as a
// handler that returns 0.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RequireUiThread("SendMessage");
    auto peer = WindowPeer::Find(hwnd);
    return peer ? Deliver(*peer, msg, wParam, lParam) : 0;
}

bool IsWindow(HWND hwnd) { return WindowPeer::Find(hwnd) != nullptr; }

// The widget is borrowed; it is null once the window has ended.
GtkWidget* GetWidget(HWND hwnd) {
    auto peer = WindowPeer::Find(hwnd);
    return peer ? peer->window : nullptr;
}

namespace {

// The rows of the rounded rectangle [left, right) by [top, bottom): a
// pixel of a corner row stays only when it lies wholly inside the
// corner's ellipse, so that even a 3 by 3 corner is seen.
cairo_region_t* RoundRectRegion(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) {
    cairo_region_t* region = cairo_region_create();
    const int width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0) return region;
    // The corner sizes are whole ellipse diameters, so half of each is the radius. They are held
    // between 0 and the rectangle's side.
    const double rx = std::min(std::max(cornerWidth, 0), width) / 2.0;
    const double ry = std::min(std::max(cornerHeight, 0), height) / 2.0;
    // If either radius is 0 there are no corner rows, and the region is a plain rectangle.
    const int rows = rx > 0 && ry > 0 ? static_cast<int>(std::ceil(ry)) : 0;
    for (int y = 0; y < rows; ++y) {
        const double dy = (ry - y) / ry;  // the row's outer edge, from the ellipse's centre
        // For a 3 by 3 corner both radii are 1.5 and there are 2 rows. Row 0 has dy 1 and inset 2;
        // row 1 has dy 1/3, leaving about 0.09, which rounds up to inset 1. The tiny 1e-9 keeps
        // rounding error from pushing a whole number up by a pixel.
        const int inset = static_cast<int>(std::ceil(rx - rx * std::sqrt(std::max(0.0, 1 - dy * dy)) - 1e-9));
        const cairo_rectangle_int_t upper = {left + inset, top + y, width - 2 * inset, 1};
        const cairo_rectangle_int_t lower = {left + inset, bottom - 1 - y, width - 2 * inset, 1};
        cairo_region_union_rectangle(region, &upper);
        cairo_region_union_rectangle(region, &lower);
    }
    const cairo_rectangle_int_t middle = {left, top + rows, width, height - 2 * rows};
    // The corner rows can use up the whole height: height 3 with 2 rows gives -1, as the middle
    // row was covered from both sides.
    if (middle.height > 0) cairo_region_union_rectangle(region, &middle);
    return region;
}

}  // namespace

bool SetWindowRoundRgn(HWND hwnd, int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) {
    RequireUiThread("SetWindowRoundRgn");
    auto peer = WindowPeer::Find(hwnd);
    if (!peer || !peer->window) return false;
    // A menu is seen through its popup, so that is shaped instead of the window behind it.
    GtkWidget* target = peer->menu ? gtk_widget_get_toplevel(peer->menu) : peer->window;
    // The right and bottom edges are pulled in by one pixel: 0, 0, 101, 51 shapes an area of 100
    // by 50.
    cairo_region_t* region = RoundRectRegion(left, top, right - 1, bottom - 1, cornerWidth, cornerHeight);
    // Kept by the toolkit and applied again whenever the window is made.
    gtk_widget_shape_combine_region(target, region);
    cairo_region_destroy(region);
    return true;
}

namespace {
// Where the client area's top-left corner is on the screen.
bool ClientOrigin(const WindowPeer& peer, int& x, int& y) {
    if (!peer.window || !peer.content) return false;
    GdkWindow* gdk = gtk_widget_get_window(peer.window);
    // Until the window is realized it has no place on the screen, and the conversions fail.
    if (!gdk) return false;
    int ox = 0, oy = 0, cx = 0, cy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    // The content may sit below a title bar drawn by GTK. A window at (300, 200) with its content
    // 30 lower gives the client origin (300, 230).
    if (!gtk_widget_translate_coordinates(peer.content, peer.window, 0, 0, &cx, &cy)) cx = cy = 0;
    GtkAllocation a;
    gtk_widget_get_allocation(peer.window, &a);
    x = ox + cx - (gtk_widget_get_has_window(peer.window) ? 0 : a.x);
    y = oy + cy - (gtk_widget_get_has_window(peer.window) ? 0 : a.y);
    return true;
}
}  // namespace

// Adds the client origin to the point; on failure the point stays as it was.
bool ClientToScreen(HWND hwnd, POINT& point) {
    RequireUiThread("ClientToScreen");
    auto peer = WindowPeer::Find(hwnd);
    int x = 0, y = 0;
    if (!peer || !ClientOrigin(*peer, x, y)) return false;
    point.x += x;
    point.y += y;
    return true;
}

// The reverse of ClientToScreen: with the origin at (300, 230), screen point (310, 250) becomes
// (10, 20).
bool ScreenToClient(HWND hwnd, POINT& point) {
    RequireUiThread("ScreenToClient");
    auto peer = WindowPeer::Find(hwnd);
    int x = 0, y = 0;
    if (!peer || !ClientOrigin(*peer, x, y)) return false;
    point.x -= x;
    point.y -= y;
    return true;
}

bool GetWindowRect(HWND hwnd, CRect& rect) {
    RequireUiThread("GetWindowRect");
    auto peer = WindowPeer::Find(hwnd);
    if (!peer || !peer->window) return false;
    // ShowWindow opens the popup and not the window it belongs to, so while the menu is up the
    // popup's frame is the useful answer.
    if (peer->menu && gtk_widget_get_mapped(peer->menu)) {
        GdkWindow* gdk = gtk_widget_get_window(gtk_widget_get_toplevel(peer->menu));
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        rect = CRect(x, y, x + gdk_window_get_width(gdk), y + gdk_window_get_height(gdk));
        return true;
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(peer->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(peer->window), &w, &h);
    rect = CRect(x, y, x + w, y + h);
    return true;
}

// Measures the content box and so leaves out any title bar. The corner is always (0, 0), which
// makes right and bottom the width and height.
bool GetClientRect(HWND hwnd, CRect& rect) {
    RequireUiThread("GetClientRect");
    auto peer = WindowPeer::Find(hwnd);
    if (!peer || !peer->content) return false;
    GtkAllocation a;
    gtk_widget_get_allocation(peer->content, &a);
    rect = CRect(0, 0, a.width, a.height);
    return true;
}

// Tries the window's own monitor, then the primary one, then the first, since a display need not
// name a primary. With no monitor at all the result is an empty rectangle. A null handle is
// allowed.
CRect GetWorkArea(HWND hwnd) {
    RequireUiThread("GetWorkArea");
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    auto peer = WindowPeer::Find(hwnd);
    if (peer && peer->window && gtk_widget_get_window(peer->window))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(peer->window));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return CRect();
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    return CRect(r.x, r.y, r.x + r.width, r.y + r.height);
}

// False too when the window has ended or is not realized yet.
bool IsIconic(HWND hwnd) {
    auto peer = WindowPeer::Find(hwnd);
    GdkWindow* gdk = peer && peer->window ? gtk_widget_get_window(peer->window) : nullptr;
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

// Asks the desktop for attention through the urgency hint, which stays until OnFocusIn clears it.
bool FlashWindow(HWND hwnd) {
    RequireUiThread("FlashWindow");
    auto peer = WindowPeer::Find(hwnd);
    if (!peer || !peer->window) return false;
    gtk_window_set_urgency_hint(GTK_WINDOW(peer->window), TRUE);
    return true;
}

bool IsFlashing(HWND hwnd) {
    auto peer = WindowPeer::Find(hwnd);
    return peer && peer->window && gtk_window_get_urgency_hint(GTK_WINDOW(peer->window));
}

bool GetControlRect(CControlUI* control, CRect& clientRect) {
    RequireUiThread("GetControlRect");
    if (!control || !control->GetWidget() || !control->GetManager()) return false;
    auto peer = WindowPeer::Find(control->GetManager()->GetPaintWindow());
    // A control that is not mapped, such as one on a hidden tab, has no place to report.
    if (!peer || !peer->content || !gtk_widget_get_mapped(control->GetWidget())) return false;
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(control->GetWidget(), peer->content, 0, 0, &x, &y)) return false;
    GtkAllocation a;
    gtk_widget_get_allocation(control->GetWidget(), &a);
    clientRect = CRect(x, y, x + a.width, y + a.height);
    return true;
}

bool IsZoomed(HWND hwnd) {
    auto peer = WindowPeer::Find(hwnd);
    return peer && peer->window && gtk_window_is_maximized(GTK_WINDOW(peer->window));
}

// ----------------------------------------------------------------- window

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // Deleted while its window still exists: end the window without calling
    // back into an object that is going away.
    if (auto peer = WindowPeer::Find(m_hWnd)) {
        // Without an owner the peer can deliver nothing more, so WM_DESTROY cannot reach a
        // half-destroyed object.
        peer->owner = nullptr;
        DestroyPeer(peer, false);
    }
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y, int cx,
                        int cy) {
    RequireUiThread("Create");
    // One object holds one window at a time; a second Create returns null while the handle is
    // still set.
    if (!InitToolkit() || m_hWnd) return nullptr;
    auto peer = std::make_shared<WindowPeer>();
    peer->owner = this;
    peer->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(peer->window);
    gtk_window_set_title(window, name ? name : "");
    gtk_widget_set_name(peer->window, GetWindowClassName());
    if (cx > 0 && cy > 0) gtk_window_set_default_size(window, cx, cy);
    // Position (0, 0) counts as not given and leaves the place to the window manager.
    if (x || y) gtk_window_move(window, x, y);
    // This link to the parent is what ShowModal, CenterWindow and ShowWindow's menu branch read
    // later.
    if (auto parentPeer = WindowPeer::Find(parent))
        if (parentPeer->window) gtk_window_set_transient_for(window, GTK_WINDOW(parentPeer->window));
    if (exStyle & WS_EX_TOOLWINDOW) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    peer->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), peer->content);
    gtk_widget_show(peer->content);
    gtk_widget_add_events(peer->window, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                            GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
    // The signals carry the bare address, not a counted reference, so they do not keep the peer
    // alive; most handlers turn it back into a shared pointer through Find.
    WindowPeer* raw = peer.get();
    g_signal_connect(peer->window, "delete-event", G_CALLBACK(OnDelete), raw);
    g_signal_connect(peer->window, "key-press-event", G_CALLBACK(OnKey), raw);
    g_signal_connect(peer->window, "scroll-event", G_CALLBACK(OnScroll), raw);
    g_signal_connect(peer->window, "focus-out-event", G_CALLBACK(OnFocusOut), raw);
    g_signal_connect(peer->window, "focus-in-event", G_CALLBACK(OnFocusIn), raw);
    g_signal_connect(peer->window, "configure-event", G_CALLBACK(OnConfigure), raw);
    g_signal_connect(peer->window, "window-state-event", G_CALLBACK(OnState), raw);
    g_signal_connect(peer->window, "button-press-event", G_CALLBACK(OnButton), raw);
    {
        // Registered and stored in m_hWnd before WM_CREATE, so the handler can already post, send
        // and look up its own window.
        std::lock_guard<std::mutex> lock(g_registryMutex);
        Registry()[raw] = peer;
    }
    m_hWnd = raw;
    // Must come before the window is shown: once it is realized, SetWindowStyle no longer changes
    // the widget.
    SetWindowStyle(style);
    // A handler refuses the window by returning -1. The owner is cleared first, so it gets neither
    // WM_DESTROY nor OnFinalMessage, and the caller still owns the object.
    if (Deliver(*peer, WM_CREATE, 0, 0) == -1) {
        peer->owner = nullptr;
        DestroyPeer(peer, false);
        m_hWnd = nullptr;
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(true);
    return m_hWnd;
}

// The number picks the file: id 7 reads "icon7.png" from the skin's files. False when it is
// missing or does not decode.
bool CWindowWnd::SetIcon(UINT id) {
    RequireUiThread("SetIcon");
    auto peer = WindowPeer::Find(m_hWnd);
    std::string bytes, error;
    if (!peer || !peer->window || !ReadSkinFile("icon" + std::to_string(id) + ".png", bytes, error)) return false;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return false;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always, even after a failed write
    // The pixbuf belongs to the loader. The window takes its own reference, so the loader may be
    // released afterwards.
    GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (icon) gtk_window_set_icon(GTK_WINDOW(peer->window), icon);
    g_object_unref(loader);
    return icon != nullptr;
}

void CWindowWnd::SetWindowStyle(DWORD style) {
    RequireUiThread("SetWindowStyle");
    const DWORD before = m_style;
    m_style = style;
    auto peer = WindowPeer::Find(m_hWnd);
    // The style is remembered in any case, but GTK wants the title bar chosen before the window is
    // realized.
    if (!peer || !peer->window || gtk_widget_get_realized(peer->window)) return;
    GtkWindow* window = GTK_WINDOW(peer->window);
    // An empty bar is built when the caption is being taken away or when no bar exists yet, so
    // repeated calls without a caption do not replace it.
    if (!(style & WS_CAPTION) && ((before & WS_CAPTION) || !gtk_window_get_titlebar(window))) {
        // No system caption: the skin's caption band is the title bar, and
        // the client-side frame gives the resize edges.
        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(bar, -1, 0);
        gtk_window_set_titlebar(window, bar);
    } else if (style & WS_CAPTION) {
        gtk_window_set_titlebar(window, nullptr);
        gtk_window_set_decorated(window, TRUE);
    }
    // The size is fixed in one case: a popup style with a caption and no thick frame.
    gtk_window_set_resizable(window, (style & WS_POPUP) == 0 || (style & WS_THICKFRAME) != 0 ||
                                         (style & WS_CAPTION) == 0);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    RequireUiThread("ShowWindow");
    auto peer = WindowPeer::Find(m_hWnd);
    if (!peer) return;
    if (peer->menu) {
        GtkMenu* menu = GTK_MENU(peer->menu);
        if (!show) {
            gtk_menu_popdown(menu);
            return;
        }
        GtkWindow* parent = peer->window ? gtk_window_get_transient_for(GTK_WINDOW(peer->window)) : nullptr;
        GdkWindow* anchor = parent && gtk_widget_get_window(GTK_WIDGET(parent))
                                ? gtk_widget_get_window(GTK_WIDGET(parent))
                                : gdk_get_default_root_window();
        int ox = 0, oy = 0;
        gdk_window_get_origin(anchor, &ox, &oy);
        int px = peer->popupX, py = peer->popupY;
        // Without a position from SetWindowPos the menu opens at the pointer.
        if (!peer->popupPlaced) {
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &px, &py);
        }
        // GTK wants the spot relative to the anchor window: with the anchor at x 100, a menu for
        // screen x 130 goes to 30.
        GdkRectangle rect = {px - ox, py - oy, 1, 1};
        // GTK hands out a copy of the current event, to be freed below, or null when no event is
        // being handled.
        GdkEvent* trigger = gtk_get_current_event();
        gtk_menu_popup_at_rect(menu, anchor, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
        if (trigger) gdk_event_free(trigger);
        return;
    }
    if (!peer->window) return;
    if (show) {
        // Set before showing, so that a window opened without focus does not take it as it
        // appears.
        gtk_window_set_accept_focus(GTK_WINDOW(peer->window), takeFocus);
        gtk_widget_show(peer->window);
        if (takeFocus) gtk_window_present(GTK_WINDOW(peer->window));
    } else {
        gtk_widget_hide(peer->window);
    }
}

// Blocks in a nested main loop until the window ends, with the parent disabled meanwhile.
// PostQuitMessage ends it too and leaves the flag set, so the outer MessageLoop also stops.
UINT CWindowWnd::ShowModal() {
    RequireUiThread("ShowModal");
    auto peer = WindowPeer::Find(m_hWnd);
    if (!peer || !peer->window) return 0;
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(peer->window));
    if (parent) {
        // The parent may be destroyed while the loop runs; this reference keeps the pointer usable
        // for enabling it again.
        g_object_ref(parent);
        gtk_widget_set_sensitive(GTK_WIDGET(parent), FALSE);
    }
    gtk_window_set_modal(GTK_WINDOW(peer->window), TRUE);
    ShowWindow(true);
    // `this` may be deleted by OnFinalMessage inside the loop: only locals.
    while (peer->alive && !g_quit) g_main_context_iteration(nullptr, TRUE);
    if (parent) {
        gtk_widget_set_sensitive(GTK_WIDGET(parent), TRUE);
        g_object_unref(parent);
    }
    // Read from the peer, which the local pointer still holds even though the window and perhaps
    // its object are gone.
    return peer->modalResult;
}

// The result goes into the peer, where ShowModal finds it after the window has ended. The close is
// posted, so a handler that calls this returns before the object can be deleted.
void CWindowWnd::Close(UINT result) {
    RequireUiThread("Close");
    auto peer = WindowPeer::Find(m_hWnd);
    if (!peer) return;
    peer->modalResult = result;
    PaneUI::PostMessage(m_hWnd, WM_CLOSE, result);
}

void CWindowWnd::CenterWindow() {
    RequireUiThread("CenterWindow");
    auto peer = WindowPeer::Find(m_hWnd);
    if (!peer || !peer->window) return;
    GtkWindow* window = GTK_WINDOW(peer->window);
    gtk_window_set_position(window, gtk_window_get_transient_for(window) ? GTK_WIN_POS_CENTER_ON_PARENT
                                                                        : GTK_WIN_POS_CENTER);
}

// The position is stored in any case; for a menu it takes effect at the next ShowWindow, which
// also stops using the pointer's place.
void CWindowWnd::SetWindowPos(int x, int y) {
    RequireUiThread("SetWindowPos");
    auto peer = WindowPeer::Find(m_hWnd);
    if (!peer) return;
    peer->popupX = x;
    peer->popupY = y;
    peer->popupPlaced = true;
    if (peer->window && !peer->menu) gtk_window_move(GTK_WINDOW(peer->window), x, y);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RequireUiThread("ResizeClient");
    auto peer = WindowPeer::Find(m_hWnd);
    if (peer && peer->window && cx > 0 && cy > 0) gtk_window_resize(GTK_WINDOW(peer->window), cx, cy);
}

bool CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter freePayload) {
    // The qualified name is needed because the member hides the free function of the same name.
    return PaneUI::PostMessage(m_hWnd, msg, wParam, lParam, freePayload);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return PaneUI::SendMessage(m_hWnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM) {
    // Marks that the message came through to the default handling, which OnKey and OnScroll ask
    // about to decide whether GTK should go on with the event.
    m_reachedDefault = true;
    auto peer = WindowPeer::Find(m_hWnd);
    if (!peer) return 0;
    GtkWindow* window = peer->window ? GTK_WINDOW(peer->window) : nullptr;
    switch (msg) {
    case WM_CLOSE:
        // OnFinalMessage may have deleted this object by the time the call returns, so no member
        // is touched afterwards.
        DestroyPeer(peer, true);
        return 0;
    case WM_SYSCOMMAND:
        if (!window) return 0;
        // The low four bits are masked off before comparing, so 0xF012 is read as 0xF010.
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: gtk_window_iconify(window); break;
        case SC_MAXIMIZE: gtk_window_maximize(window); break;
        case SC_RESTORE:
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_deiconify(window);
            break;
        // Posted rather than handled here, so the window ends after the current handler has
        // returned.
        case SC_CLOSE: PostMessage(WM_CLOSE); break;
        default: break;
        }
        return 0;
    default:
        return 0;
    }
}

// The default does nothing. An override may delete the object, since DestroyPeer does not use it
// afterwards.
void CWindowWnd::OnFinalMessage(HWND) {}

// ------------------------------------------------------- paint manager glue

namespace {
bool g_instanceSet = false;
CStdString& ResourcePath() {
    static auto* path = new CStdString();
    return *path;
}
CStdString& ResourceZip() {
    static auto* zip = new CStdString();
    return *zip;
}
}  // namespace

void CPaintManagerUI::SetInstance(void*) {
    g_instanceSet = true;
}

CStdString CPaintManagerUI::GetInstancePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the returned length sets the string's end.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // Keeps the slash, so a file name can be appended directly: "/opt/app/tool" gives "/opt/app/".
    return slash == std::string::npos ? CStdString("./") : CStdString(path.substr(0, slash + 1));
}

void CPaintManagerUI::SetResourcePath(LPCTSTR path) {
    RequireUiThread("SetResourcePath");
    std::string p = path ? path : "";
    // Stored with a closing slash, "skins" as "skins/"; an empty or null path stays empty and does
    // not become the root directory.
    if (!p.empty() && p.back() != '/') p += '/';
    ResourcePath() = p;
}
CStdString CPaintManagerUI::GetResourcePath() { return ResourcePath(); }
void CPaintManagerUI::SetResourceZip(LPCTSTR archiveName) {
    RequireUiThread("SetResourceZip");
    ResourceZip() = archiveName ? archiveName : "";
}
CStdString CPaintManagerUI::GetResourceZip() { return ResourceZip(); }

// Sleeps between events until PostQuitMessage. A quit asked for before the loop starts ends it at
// once.
bool CPaintManagerUI::MessageLoop() {
    RequireUiThread("MessageLoop");
    if (!InitToolkit()) return false;
    while (!g_quit) g_main_context_iteration(nullptr, TRUE);
    // Cleared so that a later loop can run.
    g_quit = false;
    return true;
}

// Must come before AttachDialog, which finds the window through m_hwnd. It also lets OnKey offer
// keys to this manager.
void CPaintManagerUI::Init(HWND hwnd) {
    RequireUiThread("Init");
    m_hwnd = hwnd;
    if (auto peer = WindowPeer::Find(hwnd)) peer->manager = this;
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    RequireUiThread("AttachDialog");
    if (!root) return false;
    // The manager owns the root, so attaching a new one deletes the old.
    delete m_root;
    m_root = root;
    root->SetManager(this, nullptr);
    auto peer = WindowPeer::Find(m_hwnd);
    // Without a live window the root is still kept and the call succeeds; it is just not placed in
    // any widget.
    if (!peer) return true;
    if (auto* menu = dynamic_cast<CMenuUI*>(root)) {
        // From now on ShowWindow, GetWindowRect and SetWindowRoundRgn treat this peer as a menu.
        // The popup is attached to the window instead of being packed into its content.
        peer->menu = menu->GetMenuWidget();
        if (peer->window) gtk_menu_attach_to_widget(GTK_MENU(peer->menu), peer->window, nullptr);
        g_signal_connect(peer->menu, "deactivate", G_CALLBACK(OnMenuDeactivate), peer.get());
        g_signal_connect(peer->menu, "size-allocate", G_CALLBACK(OnMenuSize), peer.get());
        return true;
    }
    if (peer->content && root->GetWidget()) {
        gtk_box_pack_start(GTK_BOX(peer->content), root->GetWidget(), TRUE, TRUE, 0);
    }
    if (peer->window) {
        // The first size needs both sides, whereas a minimum may be set on one alone: 300 by 0
        // becomes 300 and -1, which leaves the height to GTK.
        if (m_initSize.cx > 0 && m_initSize.cy > 0)
            gtk_window_set_default_size(GTK_WINDOW(peer->window), m_initSize.cx, m_initSize.cy);
        if (m_minSize.cx > 0 || m_minSize.cy > 0)
            gtk_widget_set_size_request(peer->content, m_minSize.cx > 0 ? m_minSize.cx : -1,
                                        m_minSize.cy > 0 ? m_minSize.cy : -1);
    }
    return true;
}

}  // namespace PaneUI
