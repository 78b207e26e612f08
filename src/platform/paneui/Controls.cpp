/*
 * Wraps GTK widgets in a tree of controls that are set up by attribute strings and report user
 * actions as named notifications. A control holds a reference to its widget, a container owns and
 * deletes its child controls, and SetManager links the tree to a CPaintManagerUI. GTK signal
 * handlers get the control as their data and lead to SendNotify with names such as "click" or
 * "itemselect". Attributes a class does not handle go on to a base class. A list keeps row objects
 * and a GtkListStore side by side, and both must stay in the same order.
 */
#include "platform/paneui/Controls.h"

#include <gtk/gtk.h>

#include "platform/paneui/SkinDocument.h"

namespace PaneUI {
namespace {

// Returning FALSE lets GTK go on with its own focus handling.
gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (CPaintManagerUI* manager = control->GetManager())
        manager->SendNotify(control, "setfocus");
    return FALSE;
}

// Anything but "center" or "right", also a misspelt value, means left.
float AlignOf(const std::string& value) {
    return value == "center" ? 0.5f : value == "right" ? 1.0f : 0.0f;
}

}  // namespace

// ---------------------------------------------------------------- control

CControlUI::CControlUI() = default;

// The manager is told first, while the widget and the name still exist. The handlers go before the
// destroy call, so no signal raised by it can reach this half-destroyed object. The unref gives
// back the reference taken in SetWidget.
CControlUI::~CControlUI() {
    if (m_manager) m_manager->ReapControl(this);
    if (m_widget) {
        g_signal_handlers_disconnect_by_data(m_widget, this);
        gtk_widget_destroy(m_widget);
        g_object_unref(m_widget);
    }
}

// Sinking the floating reference makes the control an owner, so m_widget stays a valid pointer
// even after a parent has destroyed the widget. A widget set earlier is not released here; code
// that replaces one must do that first, as CProgressUI does.
void CControlUI::SetWidget(GtkWidget* widget) {
    m_widget = widget;
    g_object_ref_sink(widget);
    gtk_widget_set_name(widget, GetClass());
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    gtk_widget_show(widget);
}

// Null counts as empty, and an empty name leaves the widget with the name it had.
void CControlUI::SetName(LPCTSTR name) {
    m_name = name ? name : "";
    // The widget carries the name too, so the tree can be read by name.
    if (m_widget && !m_name.empty()) gtk_widget_set_name(m_widget, m_name.c_str());
}

// The text is stored first because ApplyText, which the control types with a visible text
// override, takes it from there to the widget.
void CControlUI::SetText(LPCTSTR text) {
    RequireUiThread("SetText");
    m_text = text ? text : "";
    ApplyText();
}

void CControlUI::SetToolTip(LPCTSTR text) {
    RequireUiThread("SetToolTip");
    m_tooltip = text ? text : "";
    if (m_widget) gtk_widget_set_tooltip_text(m_widget, m_tooltip.empty() ? nullptr : m_tooltip.c_str());
}

void CControlUI::SetVisible(bool visible) {
    RequireUiThread("SetVisible");
    m_visible = visible;
    if (m_widget) gtk_widget_set_visible(m_widget, visible);
}

void CControlUI::SetEnabled(bool enabled) {
    RequireUiThread("SetEnabled");
    m_enabled = enabled;
    if (m_widget) gtk_widget_set_sensitive(m_widget, enabled);
}

// Only the width changes: the height request is read back and passed on, -1 meaning no request.
// Set it before the control is added to a box, because CContainerUI::Add reads the request once to
// decide how the room is shared.
void CControlUI::SetFixedWidth(int cx) {
    int w = -1, h = -1;
    if (m_widget) {
        gtk_widget_get_size_request(m_widget, &w, &h);
        gtk_widget_set_size_request(m_widget, cx, h);
    }
}

void CControlUI::SetFixedHeight(int cy) {
    int w = -1, h = -1;
    if (m_widget) {
        gtk_widget_get_size_request(m_widget, &w, &h);
        gtk_widget_set_size_request(m_widget, w, cy);
    }
}

// A control leaves its old manager before it joins another. Setting the same manager again updates
// the parent and runs InitControl once more; a null manager detaches the control.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    if (m_manager && m_manager != manager) m_manager->ReapControl(this);
    m_manager = manager;
    m_parent = parent;
    if (manager) manager->InitControl(this);
}

// Both strings must be non-null. A known name with a value that does not parse falls through the
// chain and returns false, just like an unknown name.
bool CControlUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    const std::string n = name, v = value;
    bool b = false;
    int i = 0;
    if (n == "name") SetName(value);
    else if (n == "text") SetText(value);
    else if (n == "tooltip") SetToolTip(value);
    else if (n == "visible" && ParseBool(v, b)) SetVisible(b);
    else if (n == "enabled" && ParseBool(v, b)) SetEnabled(b);
    else if (n == "width" && ParseInt(v, i)) SetFixedWidth(i);
    else if (n == "height" && ParseInt(v, i)) SetFixedHeight(i);
    else return false;
    return true;
}

CControlUI* CControlUI::FindControl(LPCTSTR name) {
    return name && m_name == name ? this : nullptr;
}

// x and y are relative to the toplevel window, so the widget's origin is translated there first.
// The right and lower edges are outside: with wx = 10 and a width of 100, x from 10 to 109 hits.
// An unmapped widget, such as one on a hidden tab page, is not found.
CControlUI* CControlUI::FindControlAt(int x, int y) {
    if (!m_widget || !m_visible || !gtk_widget_get_mapped(m_widget)) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(m_widget);
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(m_widget, top, 0, 0, &wx, &wy)) return nullptr;
    GtkAllocation a;
    gtk_widget_get_allocation(m_widget, &a);
    return x >= wx && y >= wy && x < wx + a.width && y < wy + a.height ? this : nullptr;
}

void CControlUI::Notify(LPCTSTR type, WPARAM wParam, LPARAM lParam) {
    if (m_manager) m_manager->SendNotify(this, type, wParam, lParam);
}

// -------------------------------------------------------------- container

CContainerUI::CContainerUI() { Build(false); }
CContainerUI::CContainerUI(bool horizontal) { Build(horizontal); }

// m_box is where the children go. It starts as the control's own widget, but scrolling, tabs and
// menus point it at another one while GetWidget() stays the same.
void CContainerUI::Build(bool horizontal) {
    m_box = gtk_box_new(horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, 0);
    SetWidget(m_box);
}

// The children go first, while this container's widget still exists; the base destructor destroys
// that widget afterwards.
CContainerUI::~CContainerUI() {
    for (CControlUI* child : m_items) delete child;
    m_items.clear();
}

// Takes ownership of the child. It may be added before the container has a manager: it then gets
// null here and the real manager when SetManager walks the tree.
bool CContainerUI::Add(CControlUI* child) {
    RequireUiThread("Add");
    if (!child) return false;
    m_items.push_back(child);
    if (GtkWidget* w = child->GetWidget()) {
        if (GTK_IS_STACK(m_box) || !GTK_IS_BOX(m_box)) {
            gtk_container_add(GTK_CONTAINER(m_box), w);
        } else {
            // A fixed size along the box keeps its size; otherwise the
            // control shares the spare room (in a row every one does).
            int fw = -1, fh = -1;
            gtk_widget_get_size_request(w, &fw, &fh);
            const bool row = gtk_orientable_get_orientation(GTK_ORIENTABLE(m_box)) == GTK_ORIENTATION_HORIZONTAL;
            // A child with a width request of 120 in a row has fw = 120 and keeps it; without a
            // request fw is -1 and the child expands. In a column the child must also agree
            // through FillsHeight().
            const bool expand = row ? fw <= 0 : fh <= 0 && child->FillsHeight();
            gtk_box_pack_start(GTK_BOX(m_box), w, expand, TRUE, 0);
        }
    }
    child->SetManager(GetManager(), this);
    return true;
}

// Deletes the child, so the caller's pointer is dead after true. A control that is not a direct
// child is left alone and gives false.
bool CContainerUI::Remove(CControlUI* child) {
    RequireUiThread("Remove");
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (*it == child) {
            // Erased before the delete, so m_items does not hold a pointer to a deleted control.
            m_items.erase(it);
            delete child;
            return true;
        }
    }
    return false;
}

void CContainerUI::RemoveAll() {
    RequireUiThread("RemoveAll");
    // The member list is emptied before the first delete, so a lookup made while the children go
    // away finds none of them.
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* child : items) delete child;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

void CContainerUI::EnableScrollBar(bool vertical, bool horizontal) {
    RequireUiThread("EnableScrollBar");
    // A box scrolls by moving into a scrolled window inside its own widget.
    if (!m_scroller && (vertical || horizontal)) {
        // The inner box takes over the orientation and each child's expand flag, so the layout
        // keeps its shape when it becomes scrollable.
        GtkWidget* inner = gtk_box_new(gtk_orientable_get_orientation(GTK_ORIENTABLE(m_box)), 0);
        for (CControlUI* child : m_items) {
            if (GtkWidget* w = child->GetWidget()) {
                gboolean expand = TRUE;
                gtk_container_child_get(GTK_CONTAINER(m_box), w, "expand", &expand, nullptr);
                g_object_ref(w);
                gtk_container_remove(GTK_CONTAINER(m_box), w);
                gtk_box_pack_start(GTK_BOX(inner), w, expand, TRUE, 0);
                g_object_unref(w);
            }
        }
        m_scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(m_scroller), inner);
        gtk_box_pack_start(GTK_BOX(m_box), m_scroller, TRUE, TRUE, 0);
        gtk_widget_show_all(m_scroller);
        // Children added later must land in the scrolled box, not beside the scroller.
        m_box = inner;
    }
    // Each call sets both directions, not just the one that changes. Without a scroller nothing
    // was asked for, and the plain box stays.
    if (m_scroller)
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_scroller),
                                       horizontal ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                       vertical ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
}

bool CContainerUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    const std::string n = name;
    bool b = false;
    if (n == "vscrollbar" && ParseBool(value, b)) EnableScrollBar(b, false);
    else if (n == "hscrollbar" && ParseBool(value, b)) EnableScrollBar(true, b);
    else return CControlUI::SetAttribute(name, value);
    return true;
}

// The container registers before its children, and each child container passes the manager on to
// its own subtree.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    for (CControlUI* child : m_items) child->SetManager(manager, this);
}

// Searches depth first in the order of adding: the container itself, then each child's subtree.
// The first match wins when a name occurs twice.
CControlUI* CContainerUI::FindControl(LPCTSTR name) {
    if (CControlUI* self = CControlUI::FindControl(name)) return self;
    for (CControlUI* child : m_items)
        if (CControlUI* found = child->FindControl(name)) return found;
    return nullptr;
}

// Children are tried only when the point is inside the container itself, from the last added to
// the first. The deepest hit wins; a point between the children gives the container.
CControlUI* CContainerUI::FindControlAt(int x, int y) {
    if (!CControlUI::FindControlAt(x, y)) return nullptr;
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (CControlUI* found = (*it)->FindControlAt(x, y)) return found;
    return this;
}

// ------------------------------------------------------------- tab layout

CTabLayoutUI::CTabLayoutUI() : CContainerUI(false) {
    // The stack sits inside the base box and takes its place as m_box, so CContainerUI::Add puts
    // pages into it with gtk_container_add instead of packing them.
    GtkWidget* stack = gtk_stack_new();
    gtk_box_pack_start(GTK_BOX(m_box), stack, TRUE, TRUE, 0);
    gtk_widget_show(stack);
    m_box = stack;
}

bool CTabLayoutUI::Add(CControlUI* child) {
    if (!CContainerUI::Add(child)) return false;
    // The first page added becomes the current one; pages added after it do not switch the view.
    if (m_current < 0) SelectItem(0);
    return true;
}

// An index without a page returns false and keeps the current page.
bool CTabLayoutUI::SelectItem(int index) {
    RequireUiThread("SelectItem");
    CControlUI* item = GetItemAt(index);
    if (!item) return false;
    m_current = index;
    if (item->GetWidget()) gtk_stack_set_visible_child(GTK_STACK(m_box), item->GetWidget());
    return true;
}

bool CTabLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    int i = 0;
    if (std::string(name) == "selectedid" && ParseInt(value, i)) {
        SelectItem(i);
        return true;
    }
    return CContainerUI::SetAttribute(name, value);
}

// ------------------------------------------------------------ label, text

CLabelUI::CLabelUI() {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    SetWidget(label);
}

void CLabelUI::ApplyText() {
    // Plain text: never markup, never a format.
    gtk_label_set_text(GTK_LABEL(GetWidget()), GetText().c_str());
}

bool CLabelUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    // A derived class may have put another widget in place of the label, and the alignment call is
    // valid for a GtkLabel only.
    if (std::string(name) == "align" && GTK_IS_LABEL(GetWidget())) {
        gtk_label_set_xalign(GTK_LABEL(GetWidget()), AlignOf(value));
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

// ---------------------------------------------------------------- buttons

namespace {
void OnClicked(GtkButton*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (CPaintManagerUI* manager = control->GetManager()) manager->SendNotify(control, "click");
}
}  // namespace

CButtonUI::CButtonUI() : CButtonUI(gtk_button_new()) {}

// Serves the plain and the toggle button alike, since a GtkToggleButton is a GtkButton and emits
// "clicked" too. Underlines are switched off so that "_" in a text is shown as it is and does not
// mark a shortcut key.
CButtonUI::CButtonUI(GtkWidget* widget) {
    SetWidget(widget);
    gtk_button_set_use_underline(GTK_BUTTON(widget), FALSE);
    g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), this);
}

void CButtonUI::ApplyText() { gtk_button_set_label(GTK_BUTTON(GetWidget()), GetText().c_str()); }

COptionUI::COptionUI() : CButtonUI(gtk_toggle_button_new()) {}

bool COptionUI::IsSelected() const {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(GetWidget()));
}

void COptionUI::Selected(bool selected) {
    RequireUiThread("Selected");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(GetWidget()), selected);
}

bool COptionUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    bool b = false;
    if (std::string(name) == "selected" && ParseBool(value, b)) {
        Selected(b);
        return true;
    }
    return CButtonUI::SetAttribute(name, value);
}

// ------------------------------------------------------------------- edit

namespace {
void OnEditChanged(GtkEditable*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (CPaintManagerUI* manager = control->GetManager())
        manager->SendNotify(control, "textchanged");
}
}  // namespace

CEditUI::CEditUI() {
    SetWidget(gtk_entry_new());
    // The entry emits "changed" for new text from SetText as well as for typing, so a listener
    // that sets the text hears of its own change.
    g_signal_connect(GetWidget(), "changed", G_CALLBACK(OnEditChanged), this);
}

// Reads the entry itself, because typing does not update the text stored in the base.
CStdString CEditUI::GetText() const { return gtk_entry_get_text(GTK_ENTRY(GetWidget())); }

// The base GetText gives the newly stored text; this class's own GetText would read the old text
// back from the entry.
void CEditUI::ApplyText() { gtk_entry_set_text(GTK_ENTRY(GetWidget()), CControlUI::GetText().c_str()); }

void CEditUI::SetReadOnly(bool readOnly) {
    RequireUiThread("SetReadOnly");
    gtk_editable_set_editable(GTK_EDITABLE(GetWidget()), !readOnly);
}

bool CEditUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    bool b = false;
    if (std::string(name) == "readonly" && ParseBool(value, b)) {
        SetReadOnly(b);
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

// --------------------------------------------------------------- progress

CProgressUI::CProgressUI() {
    // Replace the label widget of the base by a progress bar.
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar), TRUE);
    // An empty text, unlike a null one, keeps GTK from showing the percentage.
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), "");
    // The old widget is released in the same steps as in the base destructor, because SetWidget
    // just overwrites the pointer.
    GtkWidget* old = GetWidget();
    g_signal_handlers_disconnect_by_data(old, this);
    gtk_widget_destroy(old);
    g_object_unref(old);
    SetWidget(bar);
}

void CProgressUI::ApplyText() {
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(GetWidget()), GetText().c_str());
}

// Maps the value to 0..1: 50 in a range of 0 to 200 gives 0.25. An empty or reversed range uses a
// span of 1, so nothing is divided by zero. Each setter calls this again, so the limits and the
// value can be set in any order, with the clamp covering the states in between.
void CProgressUI::Update() {
    const double span = m_max > m_min ? m_max - m_min : 1;
    double f = (m_value - m_min) / span;
    if (f < 0) f = 0;
    if (f > 1) f = 1;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(GetWidget()), f);
}

void CProgressUI::SetValue(int value) {
    RequireUiThread("SetValue");
    m_value = value;
    Update();
}
void CProgressUI::SetMinValue(int value) {
    RequireUiThread("SetMinValue");
    m_min = value;
    Update();
}
void CProgressUI::SetMaxValue(int value) {
    RequireUiThread("SetMaxValue");
    m_max = value;
    Update();
}

bool CProgressUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    const std::string n = name;
    int i = 0;
    if (n == "min" && ParseInt(value, i)) SetMinValue(i);
    else if (n == "max" && ParseInt(value, i)) SetMaxValue(i);
    else if (n == "value" && ParseInt(value, i)) SetValue(i);
    else return CControlUI::SetAttribute(name, value);
    return true;
}

// ------------------------------------------------------------------- list

CStdString CListTextElementUI::GetText(int column) const {
    return column >= 0 && column < static_cast<int>(m_texts.size())
               ? m_texts[static_cast<std::size_t>(column)]
               : CStdString();
}

// Missing columns are created empty: setting column 2 of a row without texts makes three. A
// negative column is ignored. Once the row is in a list, the list refills its store so that the
// new text shows.
void CListTextElementUI::SetText(int column, LPCTSTR text) {
    RequireUiThread("SetText");
    if (column < 0) return;
    if (m_texts.size() <= static_cast<std::size_t>(column)) m_texts.resize(static_cast<std::size_t>(column) + 1);
    m_texts[static_cast<std::size_t>(column)] = text ? text : "";
    if (m_owner && m_index >= 0) m_owner->Refresh();
}

namespace {

void OnListSelection(GtkTreeSelection*, gpointer data) {
    static_cast<CListUI*>(data)->OnSelectionChanged();
}

void OnListActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
    const gint* indices = gtk_tree_path_get_indices(path);
    // The list has no nested rows, so the first index of the path is the row number.
    if (indices) static_cast<CListUI*>(data)->OnRowActivated(indices[0]);
}

gboolean OnListButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    return static_cast<CListUI*>(data)->OnButtonPress(
        static_cast<int>(event->button), event->x, event->y, event->x_root, event->y_root,
        event->type == GDK_2BUTTON_PRESS);
}

}  // namespace

// The scroller is the control's widget, but selection, clicks and focus happen in the tree view
// inside it, so the handlers are connected to the view and to its selection object.
CListUI::CListUI() {
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    SetWidget(scroller);
    m_view = gtk_tree_view_new();
    g_object_ref_sink(m_view);  // outlives the window's destruction, like the scroller
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(m_view), FALSE);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(m_view), TRUE);
    gtk_container_add(GTK_CONTAINER(scroller), m_view);
    gtk_widget_show(m_view);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view));
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
    g_signal_connect(selection, "changed", G_CALLBACK(OnListSelection), this);
    g_signal_connect(m_view, "row-activated", G_CALLBACK(OnListActivated), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(OnListButton), this);
    g_signal_connect(m_view, "focus-in-event", G_CALLBACK(OnFocusIn), this);
}

// The handlers are cut off before the rows are deleted, so no selection change can look up a row
// that is gone. The selection is an object of its own and needs its own disconnect. The base
// destructor then destroys the scroller.
CListUI::~CListUI() {
    m_silent = true;
    if (m_view) {
        // A view disposed with its window has no selection object any more.
        if (GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)))
            g_signal_handlers_disconnect_by_data(selection, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
    }
    for (CListTextElementUI* row : m_rows) delete row;
    m_rows.clear();
    if (m_store) g_object_unref(m_store);
    if (m_view) g_object_unref(m_view);
}

// Returns the index of the new column. The second column, for example, gives n = 2, a store of two
// string columns, a renderer that reads store column 1, and the result 1. A width of 0 or less
// leaves the sizing to GTK.
int CListUI::AddColumn(LPCTSTR title, int width) {
    RequireUiThread("AddColumn");
    m_columns.emplace_back(title ? title : "");
    const int n = GetColumnCount();
    // The store is made again with one more column; rows are filled anew.
    std::vector<GType> types(static_cast<std::size_t>(n), G_TYPE_STRING);
    GtkListStore* store = gtk_list_store_newv(n, types.data());
    // Exchanging the model can change the selection, which must not be reported as a choice of the
    // user.
    m_silent = true;
    gtk_tree_view_set_model(GTK_TREE_VIEW(m_view), GTK_TREE_MODEL(store));
    // The view has already let go of the old store and holds its own reference to the new one, so
    // the list can drop its reference here.
    if (m_store) g_object_unref(m_store);
    m_store = store;
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    g_object_set(renderer, "xalign", m_align, nullptr);
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(m_columns.back().c_str(), renderer, "text", n - 1, nullptr);
    gtk_tree_view_column_set_resizable(column, TRUE);
    if (width > 0) {
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, width);
    }
    gtk_tree_view_append_column(GTK_TREE_VIEW(m_view), column);
    // Adds a blank line for each existing row, so that Refresh finds a store line at every index.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
    }
    m_silent = false;
    Refresh();
    return n - 1;
}

CStdString CListUI::GetColumnTitle(int column) const {
    return column >= 0 && column < GetColumnCount() ? m_columns[static_cast<std::size_t>(column)]
                                                   : CStdString();
}

// Takes ownership in either case: anything but a CListTextElementUI is deleted at once, so the
// caller must not touch it after false.
bool CListUI::Add(CControlUI* row) {
    RequireUiThread("Add");
    auto* element = dynamic_cast<CListTextElementUI*>(row);
    if (!element) {
        delete row;
        return false;
    }
    element->m_owner = this;
    element->m_index = GetCount();
    m_rows.push_back(element);
    element->SetManager(GetManager(), this);
    // Before the first column there is no store; AddColumn makes the lines for rows added that
    // early.
    if (m_store) {
        GtkTreeIter iter;
        gtk_list_store_append(GTK_LIST_STORE(m_store), &iter);
    }
    FillRow(element->m_index);
    return true;
}

// Copies the texts of one row into the store line with the same index. Does nothing while there is
// no store or when the index is out of range.
void CListUI::FillRow(int index) {
    if (!m_store || index < 0 || index >= GetCount()) return;
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(m_store), &iter, nullptr, index)) return;
    for (int c = 0; c < GetColumnCount(); ++c) {
        const CStdString text = GetCellText(index, c);
        // The store keeps its own copy of the string, so the local text may go; -1 ends the
        // argument list.
        gtk_list_store_set(GTK_LIST_STORE(m_store), &iter, c, text.c_str(), -1);
    }
}

// A callback, when set, supplies the text and the row's own texts are not used. Null from it means
// an empty cell.
CStdString CListUI::GetCellText(int index, int column) const {
    if (index < 0 || index >= GetCount()) return {};
    CListTextElementUI* row = m_rows[static_cast<std::size_t>(index)];
    if (m_callback) {
        LPCTSTR text = m_callback->GetItemText(row, index, column);
        return text ? text : "";
    }
    return row->GetText(column);
}

// Makes m_index equal to the position in m_rows again, from the given row on, after an erase has
// moved the later rows up by one.
void CListUI::Renumber(int from) {
    for (int i = from; i < GetCount(); ++i) m_rows[static_cast<std::size_t>(i)]->m_index = i;
}

void CListUI::Refresh() {
    for (int i = 0; i < GetCount(); ++i) FillRow(i);
}

// Removes and deletes a row without sending "itemselect". With row 5 selected, removing row 2
// moves the selection to 4, and m_lastSel becomes 4 as well, so a later "changed" signal is not
// taken for a new choice.
bool CListUI::RemoveAt(int index) {
    RequireUiThread("RemoveAt");
    if (index < 0 || index >= GetCount()) return false;
    CListTextElementUI* row = m_rows[static_cast<std::size_t>(index)];
    // Asked before anything is removed, while the store still has the old numbering.
    const bool wasCurrent = GetCurSel() == index;
    m_rows.erase(m_rows.begin() + index);
    Renumber(index);
    if (m_store) {
        GtkTreeIter iter;
        m_silent = true;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(m_store), &iter, nullptr, index))
            gtk_list_store_remove(GTK_LIST_STORE(m_store), &iter);
        // The view moves the cursor to a neighbour; a removed current row
        // leaves no current row instead.
        if (wasCurrent) gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)));
        m_silent = false;
    }
    delete row;
    m_lastSel = GetCurSel();
    // Texts may depend on the row number (a callback numbering its rows).
    Refresh();
    return true;
}

// Removes the rows but keeps the columns. The store is cleared silently, and m_lastSel goes back
// to -1 so that the next selection counts as new even if it has the same index as before.
void CListUI::RemoveAll() {
    RequireUiThread("RemoveAll");
    m_silent = true;
    if (m_store) gtk_list_store_clear(GTK_LIST_STORE(m_store));
    m_silent = false;
    std::vector<CListTextElementUI*> rows;
    rows.swap(m_rows);
    for (CListTextElementUI* row : rows) delete row;
    m_lastSel = -1;
}

CControlUI* CListUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_rows[static_cast<std::size_t>(index)] : nullptr;
}

// Gives -1 when nothing is selected. The path is a copy made for the caller, so it is freed once
// its index is read.
int CListUI::GetCurSel() const {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view));
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
}

// An index out of range clears the selection and returns false, so SelectItem(-1) deselects. A
// valid one moves the cursor as well, and the resulting "changed" signal sends "itemselect" just
// as a click of the user does.
bool CListUI::SelectItem(int index) {
    RequireUiThread("SelectItem");
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view));
    if (index < 0 || index >= GetCount()) {
        gtk_tree_selection_unselect_all(selection);
        return false;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(m_view), path, nullptr, FALSE);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
    return true;
}

// GTK may emit "changed" when nothing has changed, so the index is compared with the last one.
// Going from row 2 to row 5 sends "itemselect" with 5 and 2; clearing the selection stores -1 and
// sends nothing.
void CListUI::OnSelectionChanged() {
    if (m_silent) return;
    const int now = GetCurSel();
    if (now == m_lastSel) return;
    const int before = m_lastSel;
    m_lastSel = now;
    if (now >= 0) Notify("itemselect", static_cast<WPARAM>(now), before);
}

// The sender is the row, not the list as with "itemselect"; the row number goes along in wParam.
void CListUI::OnRowActivated(int index) {
    if (CControlUI* row = GetItemAt(index))
        if (GetManager()) GetManager()->SendNotify(row, "itemactivate", static_cast<WPARAM>(index));
}

bool CListUI::OnButtonPress(int button, double x, double y, double rootX, double rootY, bool dbl) {
    // A double click is left to the view, which reports it through "row-activated".
    if (dbl) return false;
    GtkTreePath* path = nullptr;
    int index = -1;
    if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(m_view), static_cast<int>(x), static_cast<int>(y),
                                      &path, nullptr, nullptr, nullptr) && path) {
        index = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
    }
    if (button == 3) {
        // A right click selects the row under it, then asks for the menu.
        if (index >= 0) SelectItem(index);
        if (CPaintManagerUI* manager = GetManager()) {
            TNotifyUI msg;
            msg.sType = "menu";
            msg.pSender = this;
            msg.ptMouse.x = static_cast<int>(rootX);
            msg.ptMouse.y = static_cast<int>(rootY);
            // Up to here ptMouse holds root window coordinates; listeners get the point relative
            // to the manager's window.
            ScreenToClient(manager->GetPaintWindow(), msg.ptMouse);
            manager->SendNotify(msg);
        }
        return TRUE;
    }
    if (button == 1 && index >= 0)
        if (GetManager()) GetManager()->SendNotify(GetItemAt(index), "itemclick", static_cast<WPARAM>(index));
    // The press goes on to the view, which still has to move its cursor and selection.
    return FALSE;
}

void CListUI::EnableScrollBar(bool vertical, bool horizontal) {
    RequireUiThread("EnableScrollBar");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(GetWidget()),
                                   horizontal ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                   vertical ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
}

bool CListUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    const std::string n = name;
    bool b = false;
    if (n == "itemalign") {
        // Kept for columns added later, then applied to the cells of the columns already there.
        m_align = AlignOf(value);
        for (int c = 0; c < GetColumnCount(); ++c) {
            GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(m_view), c);
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
            for (GList* l = cells; l; l = l->next) g_object_set(l->data, "xalign", m_align, nullptr);
            // The GList belongs to the caller, the renderers in it do not, so just the list itself
            // is freed.
            g_list_free(cells);
        }
    } else if (n == "vscrollbar" && ParseBool(value, b)) {
        EnableScrollBar(b, false);
    } else if (n == "hscrollbar" && ParseBool(value, b)) {
        EnableScrollBar(true, b);
    } else {
        return CControlUI::SetAttribute(name, value);
    }
    return true;
}

// Rows are not searched: a point inside the list gives the list itself.
CControlUI* CListUI::FindControlAt(int x, int y) { return CControlUI::FindControlAt(x, y); }

// ------------------------------------------------------------------- menu

namespace {
// Choosing an item sends two notifications, "itemclick" before "itemselect", both with the menu
// item as the sender.
void OnMenuActivate(GtkMenuItem*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (CPaintManagerUI* manager = control->GetManager()) {
        manager->SendNotify(control, "itemclick");
        manager->SendNotify(control, "itemselect");
    }
}
}  // namespace

CMenuElementUI::CMenuElementUI() : CMenuElementUI(false) {}

// A separator gets no "activate" handler, so it does not report a choice, and ApplyText leaves it
// without a label.
CMenuElementUI::CMenuElementUI(bool separator) : m_separator(separator) {
    GtkWidget* item = separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label("");
    SetWidget(item);
    if (!separator) g_signal_connect(item, "activate", G_CALLBACK(OnMenuActivate), this);
}

void CMenuElementUI::ApplyText() {
    if (!m_separator) gtk_menu_item_set_label(GTK_MENU_ITEM(GetWidget()), GetText().c_str());
}

CMenuUI::CMenuUI() {
    m_menu = gtk_menu_new();
    // The menu widget is the box the items go into; the base box stays empty.
    g_object_ref_sink(m_menu);
    m_box = m_menu;
}

// The items are deleted while the menu that holds them still exists. After that the base
// destructors find no items left and destroy the empty box.
CMenuUI::~CMenuUI() {
    RemoveAll();
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
}

// Like CListUI::Add, it deletes a child of the wrong kind and returns false. The items are
// appended to the menu in the order of the calls, so a separator goes in between two groups of
// items.
bool CMenuUI::Add(CControlUI* child) {
    RequireUiThread("Add");
    if (!dynamic_cast<CMenuElementUI*>(child)) {
        delete child;
        return false;
    }
    m_items.push_back(child);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), child->GetWidget());
    child->SetManager(GetManager(), this);
    return true;
}

}  // namespace PaneUI
