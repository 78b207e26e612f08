#pragma once
// The main window in a scratch world: a program folder holding the packed
// skins and a compiler, a save folder, sources, a private $TMPDIR and
// settings, and a window that records its controls as the batch reports.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/MainFrame.h"
#include "frontend/Program.h"
#include "frontend/Settings.h"
#include "platform/paneui/PaneUI.h"
#include "platform/paneui/Shell.h"
#include "platform/paneui/TestDriver.h"
#include "support/ScratchFolder.h"

namespace folioshift_test {

using namespace PaneUI;
namespace Drive = PaneUI::Test;
using frontend::CMainFrameWnd;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;

// The main window, recording what its controls show after each report of
// the worker.
class TestFrame : public CMainFrameWnd {
public:
    using CMainFrameWnd::CMainFrameWnd;
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        const HWND self = GetHWND();
        const LRESULT result = CMainFrameWnd::HandleMessage(msg, wParam, lParam);
        if (msg == frontend::WM_CONVERT_DONE && IsWindow(self)) flashedAtEnd = IsFlashing(self);
        if (msg == frontend::WM_STEP_DONE || msg == frontend::WM_FILE_STARTED) Record(msg);
        return result;
    }
    void Record(UINT msg) {
        auto* bar = static_cast<CProgressUI*>(Manager().FindControl("ProgressUI1"));
        CControlUI* label = Manager().FindControl("LabelUI1");
        if (msg == frontend::WM_STEP_DONE) {
            progressTexts.push_back(bar->GetText());
            progressValues.push_back(bar->GetValue());
        } else {
            labels.push_back(label->GetText());
        }
        shownThroughout = shownThroughout && bar->IsVisible() && label->IsVisible();
        buttonsOffThroughout = buttonsOffThroughout && !Manager().FindControl("common")->IsEnabled() &&
                               !Manager().FindControl("Convert")->IsEnabled();
    }
    std::vector<std::string> progressTexts;
    std::vector<int> progressValues;
    std::vector<std::string> labels;
    bool shownThroughout = true;
    bool buttonsOffThroughout = true;
    bool flashedAtEnd = false;
};

inline std::string Shown(CListUI* list, int row, int column) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list->GetView()));
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return "<no row>";
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, column, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Whether the open menu's entry (by control name or label) can be chosen;
// -1 when there is no such entry.
inline int MenuEntryEnabled(const std::string& name) {
    GtkWidget* menu = Drive::OpenMenu();
    if (!menu) return -1;
    int found = -1;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next) {
        GtkWidget* item = GTK_WIDGET(l->data);
        if (!GTK_IS_MENU_ITEM(item)) continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        if (name == gtk_widget_get_name(item) || (label && name == label)) found = gtk_widget_is_sensitive(item);
    }
    g_list_free(items);
    return found;
}

// The labels of the open menu's entries, "-" for a separator.
inline std::vector<std::string> MenuLabels() {
    std::vector<std::string> out;
    GtkWidget* menu = Drive::OpenMenu();
    if (!menu) return out;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next) {
        GtkWidget* item = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) out.push_back("-");
        else if (GTK_IS_MENU_ITEM(item)) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            out.push_back(label ? label : "");
        }
    }
    g_list_free(items);
    return out;
}

inline bool CloseOpenMenu() {
    if (!Drive::OpenMenu()) return true;
    Drive::SendKeyToMenu(GDK_KEY_Escape);
    return Drive::RunUntil([] { return Drive::OpenMenu() == nullptr; });
}

// Saves the window once the toolkit has drawn its latest state (styles
// are brought up to date on the next frames).
inline bool Screenshot(HWND hwnd, const std::string& path) {
    Drive::RunUntil([] { return false; }, std::chrono::milliseconds(300));
    return Drive::SaveScreenshot(hwnd, path);
}

// Where screenshots go: $QP_SCREENSHOT_DIR, else the build's folder.
inline std::string ScreenshotPath(const std::string& name) {
    const char* dir = std::getenv("QP_SCREENSHOT_DIR");
    const std::string folder = dir && *dir ? dir : QP_SCREENSHOTS;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder + "/" + name;
}

class FolioshiftGui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitToolkit()) << "no display: run the GUI tests under xvfb-run";
        ASSERT_TRUE(scratch.Ok());
        scratch.MakeFolder("tmp");
        scratch.MakeFolder("home");
        scratch.MakeFolder("sources");
        program = MakeProgramFolder("program", QP_FAKE_COMPILER, true);
        save = scratch.Path("save");
        std::string reason;
        ASSERT_TRUE(frontend::CRegSetting().SetSavePath(save, reason)) << reason;
        CPaintManagerUI::SetResourcePath(program.c_str());
        CPaintManagerUI::SetResourceZip("msvcr.dat");
        Drive::CaptureShellOpen(true);
        Drive::TakeDialogsSeen();
    }

    void TearDown() override {
        if (modalSource) g_source_remove(modalSource);
        modalSource = 0;
        CloseOpenMenu();
        CloseFrame();
        Drive::Flush();
        Drive::TakeDialogsSeen();
        Drive::CaptureShellOpen(false);
    }

    // A program folder with the skins and, unless `compiler` is empty, the
    // compiler (copied, or linked when `copy` is false).
    std::string MakeProgramFolder(const std::string& name, const std::string& compiler, bool copy) {
        scratch.MakeFolder(name);
        const std::string folder = scratch.Path(name);
        std::filesystem::copy_file(QP_SKIN_ARCHIVE, folder + "/msvcr.dat");
        if (!compiler.empty()) {
            if (copy) {
                std::filesystem::copy_file(compiler, folder + "/quirepress");
                chmod((folder + "/quirepress").c_str(), 0755);
            } else {
                std::filesystem::create_symlink(compiler, folder + "/quirepress");
            }
        }
        return folder;
    }

    TestFrame* OpenFrame() {
        auto* window = new TestFrame(program);
        if (!window->Create(nullptr, frontend::kAppTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 800, 572)) {
            ADD_FAILURE() << "the main window was not created";
            delete window;
            return nullptr;
        }
        window->CenterWindow();
        hwnd = window->GetHWND();
        Drive::RunUntil([&] { return gtk_widget_get_mapped(GetWidget(hwnd)) != 0; });
        Drive::Flush();
        frame = window;
        return window;
    }

    void CloseFrame() {
        if (frame && IsWindow(hwnd)) SendMessage(hwnd, WM_CLOSE);
        frame = nullptr;
        hwnd = nullptr;
        EndQuit();
    }

    // A closed main window asks the loop to end; that request is consumed
    // here, so later modal loops run.
    static void EndQuit() {
        PostQuitMessage(0);
        CPaintManagerUI::MessageLoop();
    }

    CControlUI* Control(const char* name) { return frame->Manager().FindControl(name); }
    CListUI* List() { return static_cast<CListUI*>(Control("domainlist")); }

    std::string Source(const std::string& name, size_t bytes) {
        return scratch.Write("sources/" + name, std::string(bytes, 'e'));
    }

    // Adds the files through the chooser, as a user would.
    void AddThroughChooser(const std::vector<std::string>& paths) {
        const size_t before = frame->Records().size();
        Drive::AnswerNextChooser(paths);
        ASSERT_TRUE(Drive::Click(Control("common")));
        ASSERT_TRUE(Drive::RunUntil([&] { return frame->Records().size() == before + paths.size(); }));
        Drive::Flush();
    }

    // Runs `script` inside the next modal dialog of the window, then lets
    // the loop go on.
    void WhenModal(std::function<void(CPaintManagerUI&)> script) {
        modalScript = std::move(script);
        modalRan = false;
        modalSource = g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<FolioshiftGui*>(data);
                if (!self->frame || !self->frame->ModalManager()) return G_SOURCE_CONTINUE;
                self->modalSource = 0;
                CPaintManagerUI& pm = *self->frame->ModalManager();
                Drive::RunUntil([&] { return gtk_widget_get_mapped(GetWidget(pm.GetPaintWindow())) != 0; });
                self->modalScript(pm);
                self->modalRan = true;
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Opens a dialog by its menu command and runs the script inside it.
    void InDialog(UINT command, std::function<void(CPaintManagerUI&)> script) {
        WhenModal(std::move(script));
        frame->PostMessage(WM_COMMAND, command);
        ASSERT_TRUE(Drive::RunUntil([&] { return modalRan && !frame->ModalManager(); }, std::chrono::seconds(10)))
            << "the dialog did not open and close";
        Drive::Flush();
    }

    // Collects the message boxes shown until the condition holds (what
    // else the shell was asked is dropped).
    bool RunCollecting(const std::function<bool()>& condition, std::vector<Drive::DialogSeen>& seen,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
        return Drive::RunUntil(
            [&] {
                for (auto& d : Drive::TakeDialogsSeen())
                    if (d.kind == "message") seen.push_back(d);
                return condition();
            },
            timeout);
    }

    ScratchFolder scratch;
    ScopedEnv tmpdir{"TMPDIR", scratch.Path("tmp")};
    ScopedEnv home{"HOME", scratch.Path("home")};
    ScopedEnv config{"XDG_CONFIG_HOME", scratch.Path("config")};
    std::string program;
    std::string save;
    TestFrame* frame = nullptr;
    HWND hwnd = nullptr;
    guint modalSource = 0;
    std::function<void(CPaintManagerUI&)> modalScript;
    bool modalRan = false;
};

}  // namespace folioshift_test
