/*
 * Drives controls in a real GTK window and compares three views of the result: the control's own
 * state, its GTK widget and the notifications the window recorded. Most tests call Open(), look
 * controls up by name, act on them through Drive or their setters, and end with WM_CLOSE, after
 * which the window pointer is no longer valid. The tests for failing builds use the builder or
 * Create() directly, because there the error text is what counts.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GuiTestSupport.h"
#include "platform/paneui/SkinArchive.h"

namespace PaneUI::GuiTest {
namespace {

TEST_F(Gui, EveryControlIsFoundByNameAndAnswersItsClass) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    const struct {
        const char* name;
        const char* cls;
    } cases[] = {
        {"root", "VerticalLayoutUI"}, {"band", "HorizontalLayoutUI"}, {"body", "VerticalLayoutUI"},
        {"title", "TextUI"},          {"closebtn", "ButtonUI"},       {"label", "LabelUI"},
        {"button", "ButtonUI"},       {"option", "OptionUI"},         {"edit", "EditUI"},
        {"progress", "ProgressUI"},   {"container", "ContainerUI"},   {"spacer", "ControlUI"},
        {"tabs", "TabLayoutUI"},      {"page0", "LabelUI"},           {"list", "ListUI"},
        // The custom class and the subtree it built from its own skin.
        {"panel", "PanelUI"},         {"paneledit", "EditUI"},        {"panelbutton", "ButtonUI"},
    };
    for (const auto& c : cases) {
        CControlUI* control = w->pm.FindControl(c.name);
        ASSERT_TRUE(control) << c.name;
        EXPECT_EQ(control->GetName(), c.name);
        EXPECT_STREQ(control->GetClass(), c.cls) << c.name;
        // PanelUI builds its subtree without passing a manager, so for "paneledit" and
        // "panelbutton" this also shows that joining the window's tree gives them one.
        EXPECT_EQ(control->GetManager(), &w->pm) << c.name;
    }
    EXPECT_EQ(w->pm.FindControl("nothing"), nullptr);
    // FindControl() also takes a point; the cast selects the lookup by name.
    EXPECT_EQ(w->pm.FindControl(static_cast<LPCTSTR>(nullptr)), nullptr);

    // The window's own values from the skin.
    const CRect caption = w->pm.GetCaptionRect();
    EXPECT_EQ(caption.bottom, 40);
    EXPECT_EQ(w->pm.GetRoundCorner().cx, 5);
    EXPECT_EQ(w->pm.GetRoundCorner().cy, 6);
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, AClickGivesOneClickFromItsSender) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    for (const char* name : {"button", "option", "closebtn", "panelbutton"}) {
        CControlUI* control = w->pm.FindControl(name);
        ASSERT_TRUE(control);
        // Emptied for each control, so that the count below covers this click alone.
        w->seen.clear();
        ASSERT_TRUE(Drive::Click(control)) << name;
        const auto clicks = w->Of("click");
        ASSERT_EQ(clicks.size(), 1u) << name;
        EXPECT_EQ(clicks[0].sender, control) << name;
    }
    // A disabled or hidden control cannot be clicked and says nothing.
    CControlUI* button = w->pm.FindControl("button");
    button->SetEnabled(false);
    w->seen.clear();
    EXPECT_FALSE(Drive::Click(button));
    button->SetEnabled(true);
    button->SetVisible(false);
    EXPECT_FALSE(Drive::Click(button));
    // The log was not emptied between the two refused clicks, so this covers both the disabled and
    // the hidden state.
    EXPECT_TRUE(w->Of("click").empty());
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, TextsShowAsTypedNeverAsFormats) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    // These texts hold printf conversions. Passed on as a format, they would be replaced or would
    // read arguments that do not exist.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w->pm.FindControl("label")->GetWidget())), "Progress: 50%s %d");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w->pm.FindControl("title")->GetWidget())), "100% sure");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w->pm.FindControl("button")->GetWidget())), "Press %n");
    CControlUI* label = w->pm.FindControl("label");
    label->SetText("<b>bold?</b> %s%s%s");
    // Had the label taken the text as markup, GTK would return "bold?" without its tags.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label->GetWidget())), "<b>bold?</b> %s%s%s");
    EXPECT_EQ(label->GetText(), "<b>bold?</b> %s%s%s");
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, EditProgressOptionAndTabsHoldTheirState) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    CControlUI* edit = w->pm.FindControl("edit");
    ASSERT_TRUE(Drive::Type(edit, " more 100%"));
    // "typed" was in the field already; the typed characters are added behind it.
    EXPECT_EQ(edit->GetText(), "typed more 100%");
    EXPECT_FALSE(w->Of("textchanged").empty());
    edit->SetText("/home/reader/Books");
    EXPECT_EQ(edit->GetText(), "/home/reader/Books");

    auto* progress = static_cast<CProgressUI*>(w->pm.FindControl("progress"));
    // Nothing has set a maximum yet, so this 9 comes from the skin.
    EXPECT_EQ(progress->GetMaxValue(), 9);
    progress->SetMaxValue(9);
    progress->SetValue(3);
    progress->SetText("33%");
    GtkProgressBar* bar = GTK_PROGRESS_BAR(progress->GetWidget());
    // The fraction follows value and maximum, 3 of 9, while the "33%" below is a separate text
    // that the caller sets.
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 3.0 / 9.0);
    EXPECT_STREQ(gtk_progress_bar_get_text(bar), "33%");
    progress->SetValue(12);  // beyond the maximum: a full bar
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 1.0);

    auto* option = static_cast<COptionUI*>(w->pm.FindControl("option"));
    EXPECT_FALSE(option->IsSelected());
    ASSERT_TRUE(Drive::Click(option));
    EXPECT_TRUE(option->IsSelected());

    auto* tabs = static_cast<CTabLayoutUI*>(w->pm.FindControl("tabs"));
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_TRUE(tabs->SelectItem(1));
    GList* inner = gtk_container_get_children(GTK_CONTAINER(tabs->GetWidget()));
    // The pages sit in a GtkStack that is the first child of the tab control's widget. Its visible
    // child proves that the page really changed, which GetCurSel() alone would not.
    ASSERT_TRUE(inner && GTK_IS_STACK(inner->data));
    EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(inner->data)), w->pm.FindControl("panel")->GetWidget());
    // Only the list belongs to the caller; the widgets in it stay with their container.
    g_list_free(inner);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    // The pages are numbered 0 and 1, so 2 is refused and the selection stays where it was.
    EXPECT_FALSE(tabs->SelectItem(2));
    EXPECT_EQ(tabs->GetCurSel(), 1);

    // Focus reports "setfocus" from the focused control.
    w->seen.clear();
    Drive::Focus(edit);
    const auto focus = w->Of("setfocus");
    ASSERT_FALSE(focus.empty());
    // The number of focus notifications is left open; what matters is that the last one comes from
    // the edit.
    EXPECT_EQ(focus.back().sender, edit);
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, FindControlByPointFindsTheDeepestControl) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    CControlUI* root = w->pm.GetRoot();
    for (const char* name : {"button", "edit", "closebtn"}) {
        CControlUI* control = w->pm.FindControl(name);
        int x = 0, y = 0;
        // Finds the control's top left corner in root coordinates; half its size is then added to
        // reach the centre. A control of 80 x 30 at (100, 50) is probed at (140, 65).
        ASSERT_TRUE(gtk_widget_translate_coordinates(control->GetWidget(), root->GetWidget(), 0, 0, &x, &y));
        POINT p{x + gtk_widget_get_allocated_width(control->GetWidget()) / 2,
                y + gtk_widget_get_allocated_height(control->GetWidget()) / 2};
        // The point also lies inside the control's parents, up to the root, so a match shows that
        // the search goes down to the innermost control.
        EXPECT_EQ(w->pm.FindControl(p), control) << name;
    }
    POINT outside{-50, -50};
    EXPECT_EQ(w->pm.FindControl(outside), nullptr);
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, AnUnknownClassFailsTheBuildNamingFileLineAndElement) {
    std::ifstream in(std::string(QP_GUI_SKIN_SOURCES) + "/unknown.xml");
    std::stringstream text;
    text << in.rdbuf();
    PanelCallback callback;
    CDialogBuilder builder;
    EXPECT_EQ(builder.CreateFromText(text.str(), "unknown.xml", &callback, nullptr), nullptr);
    // The builder gets the skin as text, so the file name in its message can only be the one
    // passed beside that text.
    EXPECT_NE(builder.GetError().find("unknown.xml:6:"), std::string::npos) << builder.GetError();
    EXPECT_NE(builder.GetError().find("<Gadget>"), std::string::npos) << builder.GetError();
    // Without a callback even a class the program knows is unknown.
    EXPECT_EQ(builder.Create("every.xml"), nullptr);
    // The same builder is used again, so its error has to describe the latest build and not the
    // one before.
    EXPECT_NE(builder.GetError().find("<Panel>"), std::string::npos) << builder.GetError();
}

TEST_F(Gui, AMissingOrDamagedEntryMakesCreateFailWithAMessage) {
    // Missing entry: the window is not created and says why.
    auto* missing = new TestWindow("absent.xml");
    EXPECT_EQ(missing->Create(nullptr, "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100), nullptr);
    // The reason is kept in the window object, which therefore has to outlive the failed Create().
    EXPECT_NE(missing->buildError.find("absent.xml"), std::string::npos) << missing->buildError;
    delete missing;

    // A damaged archive, a missing archive and a damaged entry.
    const std::string folder = std::filesystem::temp_directory_path().string() + "/paneui-damaged";
    std::filesystem::create_directories(folder);
    std::string bytes = BuildSkinArchive({{"every.xml", "<Window><Label name=\"l\"/></Window>"}});
    // Flips the lowest bit of the "a" in "Label", turning 0x61 into 0x60. The length stays the
    // same, so only a check of the content can notice it. The search relies on the entry's text
    // standing unpacked in the archive.
    bytes[bytes.find("Label") + 1] ^= 0x01;
    std::ofstream(folder + "/damaged.dat", std::ios::binary) << bytes;
    std::ofstream(folder + "/garbage.dat", std::ios::binary) << "not an archive at all";
    // These settings are static and outlast the test; Gui::SetUp() sets both again before the next
    // one.
    CPaintManagerUI::SetResourcePath(folder.c_str());
    // In turn: an archive with one changed byte, a file that is no archive, and a file that does
    // not exist.
    for (const char* zip : {"damaged.dat", "garbage.dat", "nothere.dat"}) {
        CPaintManagerUI::SetResourceZip(zip);
        CDialogBuilder builder;
        EXPECT_EQ(builder.Create("every.xml"), nullptr) << zip;
        EXPECT_FALSE(builder.GetError().empty()) << zip;
    }
    std::filesystem::remove_all(folder);
}

TEST_F(Gui, AScreenshotOfTheTestWindowIsSaved) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    auto* list = static_cast<CListUI*>(w->pm.FindControl("list"));
    for (int i = 0; i < 5; ++i) {
        auto* row = new CListTextElementUI();
        // The list has no text callback here, so the rows show the texts set on them.
        list->Add(row);
        row->SetText(0, std::to_string(i + 1).c_str());
        row->SetText(1, "Book 100%.epub");
    }
    std::filesystem::create_directories(QP_SCREENSHOTS);
    const std::string path = std::string(QP_SCREENSHOTS) + "/paneui-every-control.png";
    // A picture left from an earlier run must not satisfy the checks below.
    std::filesystem::remove(path);
    ASSERT_TRUE(Drive::SaveScreenshot(w->GetHWND(), path));
    std::ifstream png(path, std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    // A PNG file starts with the byte 0x89 and then the letters "PNG", hence the offset of 1.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    w->SendMessage(WM_CLOSE);
}

}  // namespace
}  // namespace PaneUI::GuiTest
