/*
 * Supplies the fixture, window and custom control that the GUI tests share. Gui::SetUp() starts
 * the toolkit and selects the skin archive, then Open() creates a TestWindow, which builds its
 * control tree while handling WM_CREATE and registers itself for notifications. From then on
 * Notify() adds to seen, and tests read it through Of(). A window that was created deletes itself
 * in OnFinalMessage(), so tests must not use it after closing it.
 */
#pragma once
// A small window for the GUI tests: builds a skin from the test archive and
// records what it is told.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/paneui/PaneUI.h"
#include "platform/paneui/TestDriver.h"

namespace PaneUI::GuiTest {
namespace Drive = PaneUI::Test;

// A custom class made by the builder callback: holds the tree of panel.xml.
class PanelUI : public CContainerUI {
public:
    PanelUI() {
        CDialogBuilder builder;
        // If panel.xml cannot be built, the panel just stays empty; the constructor reports
        // nothing.
        if (CControlUI* tree = builder.Create("panel.xml")) Add(tree);
    }
    LPCTSTR GetClass() const override { return "PanelUI"; }
};

class PanelCallback : public IDialogBuilderCallback {
public:
    // Null tells the builder that the class is unknown here too, which makes the build fail.
    CControlUI* CreateControl(LPCTSTR className) override {
        return std::string(className) == "Panel" ? new PanelUI() : nullptr;
    }
};

// Copied out of the notification so that it can be checked later. The sender is a plain pointer
// and is of use only while that control exists.
struct Seen {
    std::string type;
    CControlUI* sender;
    WPARAM wParam;
    POINT point;
};

class TestWindow : public CWindowWnd, public INotifyUI {
public:
    // If deletions is given, the counter goes up by one when the window deletes itself, so it has
    // to outlive the window.
    explicit TestWindow(std::string skin = "every.xml", int* deletions = nullptr)
        : m_skin(std::move(skin)), m_deletions(deletions) {}

    LPCTSTR GetWindowClassName() const override { return "TestWindow"; }

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE) {
            pm.Init(GetHWND());
            CDialogBuilder builder;
            CControlUI* root = builder.Create(m_skin.c_str(), nullptr, &m_callback, &pm);
            buildError = builder.GetError();
            // Returning -1 refuses the creation, so Create() gives null and buildError holds the
            // reason.
            if (!root) return -1;
            pm.AttachDialog(root);
            pm.AddNotifier(this);
            return 0;
        }
        // Lets a test see a message before the paint manager does. Setting handled ends the
        // processing with the hook's result; WM_CREATE never gets this far.
        if (hook) {
            bool handled = false;
            const LRESULT r = hook(msg, wParam, lParam, handled);
            if (handled) return r;
        }
        LRESULT r = 0;
        if (pm.MessageHandler(msg, wParam, lParam, r)) return r;
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }

    void Notify(TNotifyUI& msg) override { seen.push_back({msg.sType, msg.pSender, msg.wParam, msg.ptMouse}); }

    void OnFinalMessage(HWND) override {
        if (m_deletions) ++*m_deletions;
        delete this;
    }

    // The notifications of one type.
    std::vector<Seen> Of(const std::string& type) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.type == type) out.push_back(s);
        return out;
    }

    CPaintManagerUI pm;
    std::vector<Seen> seen;
    std::string buildError;
    std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)> hook;

private:
    std::string m_skin;
    int* m_deletions;
    PanelCallback m_callback;
};

// Every GUI test starts the toolkit and reads skins from the test archive.
class Gui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitToolkit()) << "no display: run the GUI tests under xvfb-run";
        CPaintManagerUI::SetResourcePath(QP_GUI_SKIN_DIR);
        CPaintManagerUI::SetResourceZip("test.dat");
    }
    void TearDown() override { Drive::Flush(); }

    // A shown window built from the skin; deleted by its own OnFinalMessage.
    TestWindow* Open(const std::string& skin = "every.xml", int* deletions = nullptr) {
        auto* window = new TestWindow(skin, deletions);
        if (!window->Create(nullptr, "Window layer test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480)) {
            ADD_FAILURE() << "window not created: " << window->buildError;
            // A window that was not created gets no final message, so nothing else would delete
            // it.
            delete window;
            return nullptr;
        }
        // Tests go on to click controls and read their sizes, which needs a window that is already
        // mapped.
        Drive::RunUntil([&] { return gtk_widget_get_mapped(GetWidget(window->GetHWND())) != 0; });
        Drive::Flush();
        return window;
    }
};

}  // namespace PaneUI::GuiTest
