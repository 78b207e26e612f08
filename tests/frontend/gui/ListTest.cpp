/*
 * Checks the list control: texts supplied by a callback, selection, activation, removal and the
 * request for a context menu. The fixture opens a window, finds its list and installs Texts as the
 * callback, and Fill() then adds names and rows in step, because the callback finds a name by its
 * row's index. Results are read from the GTK model through Shown(), from the list itself and from
 * the window's recorded notifications.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "GuiTestSupport.h"

namespace PaneUI::GuiTest {
namespace {

// Texts as the front end gives them: made per cell, kept in the row's user
// data, and holding "%" signs that must show as they are.
class Texts : public IListCallbackUI {
public:
    // The index counts from 0 but column 0 shows it from 1, so index 1 gives "    2". An index
    // without a name makes at() throw.
    LPCTSTR GetItemText(CControlUI* row, int index, int column) override {
        ++calls;
        std::string text;
        if (column == 0) text = "    " + std::to_string(index + 1);
        else if (column == 1) text = names.at(static_cast<std::size_t>(index));
        else if (column == 2) text = "5K";
        // The local text ends with this call, so the pointer returned comes from the row's copy,
        // which the next call for the same row replaces.
        row->SetUserData(text.c_str());
        return row->GetUserData().c_str();
    }
    std::vector<std::string> names;
    int calls = 0;
};

// Reads a cell from the model behind the GTK view and not from the row object, so it checks what
// the view is given. "<no row>" keeps a missing row apart from an empty cell.
std::string Shown(CListUI* list, int row, int column) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list->GetView()));
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return "<no row>";
    gchar* text = nullptr;
    // GTK hands out a new copy of the string, which has to be freed, or null if the cell was never
    // set. The -1 ends the list of columns.
    gtk_tree_model_get(model, &iter, column, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

class ListGui : public Gui {
protected:
    void SetUp() override {
        Gui::SetUp();
        w = Open();
        ASSERT_TRUE(w);
        list = static_cast<CListUI*>(w->pm.FindControl("list"));
        ASSERT_TRUE(list);
        list->SetTextCallback(&texts);
    }
    void TearDown() override {
        // TearDown() runs even if SetUp() stopped early, so there may be no window to close.
        if (w) w->SendMessage(WM_CLOSE);
        Gui::TearDown();
    }
    void Fill(int n) {
        for (int i = 0; i < n; ++i) {
            // The name goes in before its row, so it is there if the list asks for texts during
            // Add(). Odd rows carry printf conversions: row 1 is "Book 1 100%s%d%n.epub".
            texts.names.push_back("Book " + std::to_string(i) + (i % 2 ? " 100%s%d%n.epub" : ".epub"));
            list->Add(new CListTextElementUI());
        }
    }
    TestWindow* w = nullptr;
    CListUI* list = nullptr;
    // The list holds a pointer to this object. TearDown() closes the window before the fixture's
    // members are destroyed.
    Texts texts;
};

TEST_F(ListGui, AThousandRowsShowTheCallbacksTextsPercentIncluded) {
    Fill(1000);
    ASSERT_EQ(list->GetCount(), 1000);
    EXPECT_EQ(list->GetColumnCount(), 3);
    EXPECT_EQ(list->GetColumnTitle(1), "Name");
    for (int row : {0, 1, 499, 999}) {
        EXPECT_EQ(Shown(list, row, 0), "    " + std::to_string(row + 1));
        EXPECT_EQ(Shown(list, row, 1), texts.names[static_cast<std::size_t>(row)]);
        EXPECT_EQ(Shown(list, row, 2), "5K");
    }
    EXPECT_EQ(Shown(list, 1, 1), "Book 1 100%s%d%n.epub");
    // Adding rows selects none of them.
    EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(ListGui, SelectionActivationAndRemoval) {
    Fill(3);
    w->seen.clear();
    ASSERT_TRUE(Drive::SelectRow(list, 1));
    EXPECT_EQ(list->GetCurSel(), 1);
    auto selects = w->Of("itemselect");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].sender, list);
    EXPECT_EQ(selects[0].wParam, 1u);

    ASSERT_TRUE(Drive::ActivateRow(list, 2));
    auto activates = w->Of("itemactivate");
    ASSERT_EQ(activates.size(), 1u);
    // An activation comes from the row itself, whereas a selection comes from the list with the
    // row's index in wParam.
    EXPECT_EQ(activates[0].sender, list->GetItemAt(2));

    // Removing row 2 of 3 leaves rows numbered 1 and 2, in their order.
    CControlUI* last = list->GetItemAt(2);
    // Removed ahead of the row, so that names and indexes agree when the rows behind it are
    // numbered anew.
    texts.names.erase(texts.names.begin() + 1);
    ASSERT_TRUE(list->RemoveAt(1));
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemAt(1), last);
    EXPECT_EQ(static_cast<CListTextElementUI*>(last)->GetIndex(), 1);
    EXPECT_EQ(Shown(list, 0, 0), "    1");
    EXPECT_EQ(Shown(list, 1, 0), "    2");
    EXPECT_EQ(Shown(list, 1, 1), "Book 2.epub");
    EXPECT_EQ(list->GetCurSel(), -1);
    // Two rows are left, 0 and 1, so 2 is just past the end.
    EXPECT_FALSE(list->RemoveAt(2));
    EXPECT_FALSE(list->RemoveAt(-1));

    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(ListGui, ARightClickSelectsTheRowAndAsksForTheMenuAtThePoint) {
    Fill(4);
    w->seen.clear();
    ASSERT_TRUE(Drive::RightClickRow(list, 2));
    EXPECT_EQ(list->GetCurSel(), 2);
    const auto menus = w->Of("menu");
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].sender, list);
    // The point is in the window's client coordinates, inside the list.
    EXPECT_EQ(w->pm.FindControl(menus[0].point), list)
        << menus[0].point.x << "," << menus[0].point.y << " list at " << [&] {
               // Runs only if the check fails, to show the point beside the list's position and
               // size.
               int x = 0, y = 0;
               gtk_widget_translate_coordinates(list->GetWidget(), w->pm.GetRoot()->GetWidget(), 0, 0, &x, &y);
               GtkWidget* top = GetWidget(w->GetHWND());
               return std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(gtk_widget_get_allocated_width(list->GetWidget())) + "x" +
                      std::to_string(gtk_widget_get_allocated_height(list->GetWidget())) + " window " +
                      std::to_string(gtk_widget_get_allocated_height(top)) + " gdk " +
                      std::to_string(gdk_window_get_height(gtk_widget_get_window(top)));
           }();

    // Below the last row: still a menu, no row.
    list->RemoveAll();
    // The earlier names are still in texts, so row 0 shows the first of them; this check needs
    // only free space below a single row.
    Fill(1);
    w->seen.clear();
    ASSERT_TRUE(Drive::RightClickRow(list, -1));
    EXPECT_EQ(w->Of("menu").size(), 1u);
    EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(ListGui, RowsWithoutACallbackShowTheirOwnTexts) {
    list->SetTextCallback(nullptr);
    auto* row = new CListTextElementUI();
    list->Add(row);
    // Set after the row was added, so the change has to reach the model of a list already on
    // screen.
    row->SetText(0, "7");
    row->SetText(1, "50% off");
    EXPECT_EQ(Shown(list, 0, 0), "7");
    EXPECT_EQ(Shown(list, 0, 1), "50% off");
    // A column that was never set reads as empty.
    EXPECT_EQ(Shown(list, 0, 2), "");
    // Only row controls go into a list; anything else is refused and freed.
    EXPECT_FALSE(list->Add(new CButtonUI()));
    EXPECT_EQ(list->GetCount(), 1);
}

}  // namespace
}  // namespace PaneUI::GuiTest
