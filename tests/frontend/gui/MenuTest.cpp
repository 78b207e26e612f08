/*
 * Checks how popup menus open, answer and go away when driven by simulated input on the GTK main
 * loop. ContextMenu is a self-deleting window that passes a choice on through its owner's manager,
 * so the choice turns up among the test window's recorded notifications and the deletion in a
 * counter held by the fixture. Four tests use that class; the last uses TrackPopupMenu, whose
 * answer is a WM_COMMAND. Opening, closing and notifying finish in later turns of the loop, so the
 * tests wait with RunUntil before they look at a result.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "GuiTestSupport.h"
#include "platform/paneui/Shell.h"

namespace PaneUI::GuiTest {
namespace {

// A context menu as a front end writes one: a popup window whose skin is a
// <Menu>; a chosen item is sent on, asynchronously, from the owner control
// through the owner's manager.
class ContextMenu : public CWindowWnd, public INotifyUI {
public:
    // Both pointers are borrowed: the owner must live as long as the menu can notify, and the
    // counter until OnFinalMessage has run.
    ContextMenu(CControlUI* owner, int* deletions) : m_owner(owner), m_deletions(deletions) {}
    LPCTSTR GetWindowClassName() const override { return "MenuWnd"; }
    // The point is stored before Create because the WM_CREATE branch of HandleMessage reads it to
    // place the window.
    void Init(POINT screen) {
        m_point = screen;
        Create(m_owner->GetManager()->GetPaintWindow(), "", WS_POPUP, WS_EX_TOOLWINDOW);
        ShowWindow(true);
    }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE) {
            m_pm.Init(GetHWND());
            CDialogBuilder builder;
            CControlUI* root = builder.Create("menu.xml", nullptr, nullptr, &m_pm);
            // By the Win32 convention, -1 from WM_CREATE refuses the window, so a skin that cannot
            // be built leaves no half-made menu.
            if (!root) return -1;
            m_pm.AttachDialog(root);
            m_pm.AddNotifier(this);
            SetWindowPos(m_point.x, m_point.y);
            return 0;
        }
        LRESULT r = 0;
        if (m_pm.MessageHandler(msg, wParam, lParam, r)) return r;
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
    void Notify(TNotifyUI& msg) override {
        // A selection only closes the menu; the click is what carries the choice. It is queued on
        // the owner's manager and not on m_pm, which is destroyed together with this object, so
        // the notification can outlive the menu. Its type is the name of the chosen item, for
        // example "menu_Delete".
        if (msg.sType == "itemselect") Close();
        else if (msg.sType == "itemclick" && msg.pSender)
            m_owner->GetManager()->SendNotify(m_owner, msg.pSender->GetName().c_str(), 0, 0, true);
    }
    // Last call on the object: it must have been made with new, and its members are gone once this
    // returns.
    void OnFinalMessage(HWND) override {
        ++*m_deletions;
        delete this;
    }

private:
    CPaintManagerUI m_pm;
    CControlUI* m_owner;
    int* m_deletions;
    POINT m_point;
};

class MenuGui : public Gui {
protected:
    void SetUp() override {
        Gui::SetUp();
        w = Open();
        ASSERT_TRUE(w);
        list = w->pm.FindControl("list");
    }
    void TearDown() override {
        // Menus a failed test left open go before the counter they update.
        for (HWND menu : menus)
            if (IsWindow(menu)) SendMessage(menu, WM_CLOSE);
        if (w) w->SendMessage(WM_CLOSE);
        Gui::TearDown();
    }
    HWND OpenMenuAt(POINT screen) {
        // Not deleted here, as the menu deletes itself in OnFinalMessage. Only its handle is kept,
        // since IsWindow can still be asked about a handle when the object is gone.
        auto* menu = new ContextMenu(list, &deletions);
        menu->Init(screen);
        const HWND hwnd = menu->GetHWND();
        menus.push_back(hwnd);
        EXPECT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; })) << "the menu did not open";
        return hwnd;
    }
    POINT NearList() {
        POINT p{40, 200};
        ClientToScreen(w->GetHWND(), p);
        return p;
    }
    TestWindow* w = nullptr;
    CControlUI* list = nullptr;
    int deletions = 0;
    std::vector<HWND> menus;
};

TEST_F(MenuGui, AChosenItemIsNotifiedThroughTheOwnersManager) {
    const HWND menu = OpenMenuAt(NearList());
    w->seen.clear();
    ASSERT_TRUE(Drive::PickMenuItem("menu_Delete"));
    // The notification and the deletion are both waited for, so the test does not depend on which
    // comes first. The Flush after it lets a second notification or deletion arrive and be
    // counted.
    ASSERT_TRUE(Drive::RunUntil([&] { return !w->Of("menu_Delete").empty() && deletions == 1; }));
    Drive::Flush();
    const auto got = w->Of("menu_Delete");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, list);
    EXPECT_TRUE(w->Of("menu_Empty").empty());
    EXPECT_FALSE(IsWindow(menu));
    EXPECT_EQ(Drive::OpenMenu(), nullptr);
    EXPECT_EQ(deletions, 1);
}

TEST_F(MenuGui, EscapeOrAnOutsideClickClosesWithoutANotification) {
    for (int way = 0; way < 2; ++way) {
        // Reset for each round, so that the wait for 1 below is met by this round's menu and not
        // by the one before.
        deletions = 0;
        const HWND menu = OpenMenuAt(NearList());
        w->seen.clear();
        ASSERT_TRUE(way == 0 ? Drive::SendKeyToMenu(GDK_KEY_Escape) : Drive::ClickOutsideMenu());
        ASSERT_TRUE(Drive::RunUntil([&] { return deletions == 1; })) << "way " << way;
        Drive::Flush();
        EXPECT_FALSE(IsWindow(menu));
        EXPECT_EQ(Drive::OpenMenu(), nullptr);
        EXPECT_TRUE(w->Of("menu_Delete").empty() && w->Of("menu_Empty").empty()) << "way " << way;
    }
}

TEST_F(MenuGui, OpenedNearTheBottomRightCornerItStaysInsideTheWorkArea) {
    const CRect area = GetWorkArea(w->GetHWND());
    ASSERT_FALSE(area.IsEmpty());
    // Three pixels from the corner, practically the whole menu would lie outside. In a work area
    // that ends at 1920 by 1080 the point asked for is 1917, 1077, so the menu has to be moved to
    // pass.
    OpenMenuAt(POINT{area.right - 3, area.bottom - 3});
    // A menu can be open before it has a size, and an empty rectangle would make the bounds checks
    // below meaningless.
    ASSERT_TRUE(Drive::RunUntil([] { return !Drive::MenuRect().IsEmpty(); }));
    Drive::Flush();
    const CRect r = Drive::MenuRect();
    EXPECT_GE(r.left, area.left);
    EXPECT_GE(r.top, area.top);
    EXPECT_LE(r.right, area.right);
    EXPECT_LE(r.bottom, area.bottom);
    ASSERT_TRUE(Drive::SendKeyToMenu(GDK_KEY_Escape));
    ASSERT_TRUE(Drive::RunUntil([&] { return deletions == 1; }));
}

TEST_F(MenuGui, DisabledItemsCannotBeChosen) {
    auto* menu = new ContextMenu(list, &deletions);
    menu->Init(NearList());
    menus.push_back(menu->GetHWND());
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    // Items are controls of the menu's own skin, found by name there.
    GList* items = gtk_container_get_children(GTK_CONTAINER(Drive::OpenMenu()));
    for (GList* l = items; l; l = l->next)
        if (std::string(gtk_widget_get_name(GTK_WIDGET(l->data))) == "menu_Empty")
            gtk_widget_set_sensitive(GTK_WIDGET(l->data), FALSE);
    // The list nodes belong to the caller but the widgets stay with the container, so only the
    // list is freed.
    g_list_free(items);
    w->seen.clear();
    EXPECT_FALSE(Drive::PickMenuItem("menu_Empty"));
    ASSERT_TRUE(Drive::SendKeyToMenu(GDK_KEY_Escape));
    ASSERT_TRUE(Drive::RunUntil([&] { return deletions == 1; }));
    EXPECT_TRUE(w->Of("menu_Empty").empty());
}

TEST_F(MenuGui, ACommandMenuAnswersWithWmCommand) {
    std::vector<unsigned> commands;
    w->hook = [&](UINT msg, WPARAM wParam, LPARAM, bool& handled) -> LRESULT {
        if (msg == WM_COMMAND) {
            // The command id travels in the low word of wParam.
            commands.push_back(LOWORD(wParam));
            handled = true;
        }
        return 0;
    };
    const std::vector<MenuCommand> items = {{1999, "Settings"}, {0, ""}, {2001, "Online Help"}, {2003, "About"}};
    ASSERT_TRUE(TrackPopupMenu(w->GetHWND(), items, NearList()));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    ASSERT_TRUE(Drive::PickMenuItem("About"));
    ASSERT_TRUE(Drive::RunUntil([&] { return !commands.empty(); }));
    // The answer is the item's own id, 2003, and not its position, which would be 3.
    EXPECT_EQ(commands, std::vector<unsigned>{2003});
    // Escape: no command.
    ASSERT_TRUE(TrackPopupMenu(w->GetHWND(), items, NearList()));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    ASSERT_TRUE(Drive::SendKeyToMenu(GDK_KEY_Escape));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() == nullptr; }));
    Drive::Flush();
    // Still the one entry from the first menu, so Escape added no command.
    EXPECT_EQ(commands, std::vector<unsigned>{2003});
}

}  // namespace
}  // namespace PaneUI::GuiTest
