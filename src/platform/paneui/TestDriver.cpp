/*
 * Plays the user's part in GUI tests by building GDK events or emitting widget signals on live GTK
 * widgets. Events go straight to the widget, so its handlers run before the call returns, while
 * work they post waits until RunUntil or Flush runs the default main loop. The menu functions
 * start from OpenMenu, which searches the toplevels anew each time and keeps nothing. GTK must
 * already be initialised with a display. The acting functions return false when their target is
 * missing or cannot take the action.
 */
#include "platform/paneui/TestDriver.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include "platform/paneui/WindowPeer.h"

namespace PaneUI::Test {
namespace {

// An event made by hand carries no device, so the senders below attach the default seat's keyboard
// or pointer.
GdkDevice* Device(bool keyboard) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

// Sends a press and then a release. A widget without a GDK window, not yet realized, gets nothing
// and the result is false.
bool SendKeyTo(GtkWidget* widget, unsigned keyval) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return false;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event owns a reference to its window, which gdk_event_free drops; hence the extra
        // one taken here.
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        // GTK's key bindings look at the hardware code as well as the key value. The first key
        // that yields the value is used; with none the code stays 0.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                              &keys, &count) && count > 0)
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        gdk_event_set_device(event, Device(true));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
    return true;
}

// The point is relative to the given window. The screen position adds that window's origin: origin
// x 100 and x 4 give x_root 104.
bool SendButton(GtkWidget* widget, GdkWindow* window, unsigned button, double x, double y) {
    if (!window) return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        // A real time: menus ignore releases that come too soon after they open.
        event->button.time = static_cast<guint32>(g_get_monotonic_time() / 1000 + 10000);
        event->button.button = button;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = ox + x;
        event->button.y_root = oy + y;
        gdk_event_set_device(event, Device(false));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
    return true;
}

// Scrolls the row into view and lets the loop settle before measuring, or the area would describe
// the old scroll position. With no column given, GTK sets the cell's x and width to 0.
GtkWidget* ListRowPath(CListUI* list, int row, GdkRectangle& cell) {
    GtkWidget* view = list->GetView();
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0, 0);
    Flush();
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), path, nullptr, &cell);
    gtk_tree_path_free(path);
    return view;
}

}  // namespace

CControlUI* Find(CPaintManagerUI& manager, const char* name) { return manager.FindControl(name); }

bool Click(CControlUI* control) {
    if (!control || !control->GetWidget() || !GTK_IS_BUTTON(control->GetWidget())) return false;
    // Both tests take the parents into account, so a button in a hidden or disabled container is
    // refused too.
    if (!gtk_widget_is_sensitive(control->GetWidget()) || !gtk_widget_is_visible(control->GetWidget()))
        return false;
    gtk_button_clicked(GTK_BUTTON(control->GetWidget()));
    return true;
}

bool Type(CControlUI* edit, const std::string& text) {
    if (!edit || !edit->GetWidget() || !GTK_IS_EDITABLE(edit->GetWidget())) return false;
    GtkEditable* editable = GTK_EDITABLE(edit->GetWidget());
    if (!gtk_widget_is_sensitive(edit->GetWidget()) || !gtk_editable_get_editable(editable)) return false;
    // The insert position counts characters while the length given to the insert counts bytes:
    // "né" gives position 2 although it takes 3 bytes.
    gint position = static_cast<gint>(g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(editable)), -1));
    gtk_editable_insert_text(editable, text.c_str(), static_cast<gint>(text.size()), &position);
    return true;
}

// A list takes the focus in its inner view. Grabbing focus in a window that is not active brings
// no focus-in event, so one is sent by hand.
bool Focus(CControlUI* control) {
    if (!control || !control->GetWidget()) return false;
    GtkWidget* widget = control->GetWidget();
    if (auto* list = dynamic_cast<CListUI*>(control)) widget = list->GetView();
    gtk_widget_grab_focus(widget);
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.in = TRUE;
    if (GdkWindow* w = gtk_widget_get_window(widget)) event->focus_change.window = GDK_WINDOW(g_object_ref(w));
    gtk_widget_send_focus_change(widget, event);
    gdk_event_free(event);
    return true;
}

bool SelectRow(CListUI* list, int row) { return list && list->SelectItem(row); }

// Emits the activation signal directly, without selecting the row first.
bool ActivateRow(CListUI* list, int row) {
    if (!list || row < 0 || row >= list->GetCount()) return false;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_row_activated(GTK_TREE_VIEW(list->GetView()), path,
                                gtk_tree_view_get_column(GTK_TREE_VIEW(list->GetView()), 0));
    gtk_tree_path_free(path);
    return true;
}

bool RightClickRow(CListUI* list, int row) {
    if (!list) return false;
    GtkWidget* view = list->GetView();
    GdkRectangle cell{0, 0, 0, 0};
    if (row >= 0) {
        if (row >= list->GetCount()) return false;
        ListRowPath(list, row, cell);
    } else {
        // Below the last row.
        GtkAllocation a;
        gtk_widget_get_allocation(view, &a);
        cell = {0, a.height - 4, 1, 1};
    }
    // Coordinates belong to the view's bin window, below any headers. A cell at y 40 and 20 high
    // is pressed at (4, 50).
    return SendButton(view, gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view)), 3, cell.x + 4,
                      cell.y + cell.height / 2.0);
}

bool SendKey(HWND hwnd, unsigned keyval) {
    GtkWidget* window = GetWidget(hwnd);
    return window && SendKeyTo(window, keyval);
}

// GTK shows a menu inside a popup toplevel of its own, so the search looks for a mapped toplevel
// whose child is a mapped menu. The result is borrowed.
GtkWidget* OpenMenu() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l && !found; l = l->next) {
        GtkWidget* top = GTK_WIDGET(l->data);
        if (!gtk_widget_get_mapped(top) || !GTK_IS_BIN(top)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = child;
    }
    g_list_free(toplevels);
    return found;
}

// The first entry that matches by label or widget name is taken. If it is disabled the call fails
// without trying later ones.
bool PickMenuItem(const std::string& labelOrName) {
    GtkWidget* menu = OpenMenu();
    if (!menu) return false;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* hit = nullptr;
    for (GList* l = items; l && !hit; l = l->next) {
        GtkWidget* item = GTK_WIDGET(l->data);
        if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        if ((label && labelOrName == label) || labelOrName == gtk_widget_get_name(item)) hit = item;
    }
    g_list_free(items);
    if (!hit || !gtk_widget_is_sensitive(hit)) return false;
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), hit, TRUE);
    return true;
}

bool SendKeyToMenu(unsigned keyval) {
    GtkWidget* menu = OpenMenu();
    return menu && SendKeyTo(menu, keyval);
}

bool ClickOutsideMenu() {
    GtkWidget* menu = OpenMenu();
    if (!menu) return false;
    GtkWidget* top = gtk_widget_get_toplevel(menu);
    GdkWindow* window = gtk_widget_get_window(top);
    const int w = gdk_window_get_width(window), h = gdk_window_get_height(window);
    // Lands 40 pixels beyond the popup's right and bottom edges, in the popup window's own
    // coordinates, but is sent to the menu so that it can react.
    return SendButton(menu, window, 1, w + 40, h + 40);
}

CRect MenuRect() {
    GtkWidget* menu = OpenMenu();
    if (!menu) return {};
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    return CRect(x, y, x + gdk_window_get_width(window), y + gdk_window_get_height(window));
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// time-out. The loop never blocks; it sleeps 1 ms when idle so that the deadline is noticed.
bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void Flush() {
    // The cap ends the call even when some source is always ready.
    for (int i = 0; i < 100000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

bool SaveScreenshot(HWND hwnd, const std::string& pngPath) {
    GtkWidget* window = GetWidget(hwnd);
    if (!window || !gtk_widget_get_realized(window)) return false;
    // Pending work and resizes come first so that the picture shows the settled layout. The widget
    // tree is then drawn into memory, so other windows covering it do not matter.
    Flush();
    gtk_container_check_resize(GTK_CONTAINER(window));
    const int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace PaneUI::Test
