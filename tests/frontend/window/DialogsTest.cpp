/*
 * Drives the application's main window with its Settings and About dialogs and its menu, as a user
 * would. A dialog holds its caller in a modal loop, so a test hands over a lambda that works the
 * dialog from inside and checks the outcome after it has closed. The save folder is followed
 * through three places that must agree: the settings file, the frame's OpenFolderPath and the
 * disk. Answers to message boxes and choosers are queued before the action that shows them;
 * TakeDialogsSeen then hands over what was shown and starts a new record.
 */
#include <unistd.h>

#include "FolioshiftTestSupport.h"
#include "platform/desktop/Desktop.h"

namespace folioshift_test {
namespace {

using frontend::kAppTitle;

class DialogsGui : public FolioshiftGui {
protected:
    std::string SettingsFile() const {
        return scratch.Path("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini");
    }
    // Reads the file anew on each call, so it tells what is on disk and not what a window or
    // dialog holds in memory.
    std::string Stored() const {
        std::string value;
        platform::ReadSetting(SettingsFile(), "Settings", "SavePath", value);
        return value;
    }
    // The field is emptied first, then filled by key events, so the edit control sees typing as
    // from a user. A failed ASSERT leaves only this function; the calling test goes on.
    static void Retype(CPaintManagerUI& pm, const std::string& text) {
        CControlUI* edit = pm.FindControl("EditSelPath");
        ASSERT_TRUE(edit);
        edit->SetText("");
        ASSERT_TRUE(Drive::Type(edit, text));
    }
};

TEST_F(DialogsGui, APathTypedInSettingsAndConfirmedIsStoredMadeAndShownByTheNextWindow) {
    ASSERT_TRUE(OpenFrame());
    // Several levels of this path are missing, so the folder can only be made together with its
    // parents.
    const std::string nested = scratch.Path("books/deep/er");
    // The lambda runs while the dialog is open. What follows InDialog sees the state after the
    // dialog has ended.
    InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
        EXPECT_EQ(pm.FindControl("EditSelPath")->GetText(), save);
        EXPECT_TRUE(pm.FindControl("BtApply")->IsEnabled());
        // The General page is the one the option shows.
        auto* pages = dynamic_cast<CTabLayoutUI*>(pm.FindControl("switch"));
        ASSERT_TRUE(pages);
        EXPECT_TRUE(Drive::Focus(pm.FindControl("OptNormal")));
        EXPECT_EQ(pages->GetCurSel(), 0);
        EXPECT_TRUE(Screenshot(pm.GetPaintWindow(), ScreenshotPath("folioshift-settings.png")));
        Retype(pm, nested);
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtOk")));
    });
    // After OK the new path has to be in the settings file, on the disk and in the running window.
    EXPECT_EQ(Stored(), nested);
    EXPECT_TRUE(scratch.Exists("books/deep/er")) << "the nested save folder was not made";
    EXPECT_EQ(frame->OpenFolderPath(), nested);

    // Open Folder opens it.
    ASSERT_TRUE(Drive::Click(Control("OpenFolder")));
    // A folder that is opened is recorded with the kind "open" and the path as its text.
    auto seen = Drive::TakeDialogsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "open");
    EXPECT_EQ(seen[0].text, nested);

    // A window started afterwards shows it.
    CloseFrame();
    // The new window has no memory of the old one, so the path it shows must come from the stored
    // setting.
    ASSERT_TRUE(OpenFrame());
    EXPECT_EQ(frame->OpenFolderPath(), nested);
    InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
        EXPECT_EQ(pm.FindControl("EditSelPath")->GetText(), nested);
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtCancel")));
    });
}

TEST_F(DialogsGui, ApplyThenCancelKeepsTheValueAndEscapeOrCloseKeepNothing) {
    ASSERT_TRUE(OpenFrame());
    const std::string applied = scratch.Path("applied");
    InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
        Retype(pm, applied);
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtApply")));
        // With the value stored there is nothing left to apply. That the button is off is also the
        // sign of success; the tests of failing writes expect it to stay on.
        EXPECT_FALSE(pm.FindControl("BtApply")->IsEnabled());
        // Read while the dialog is still open, so the value was stored by Apply and not by
        // closing.
        EXPECT_EQ(Stored(), applied);
        Retype(pm, scratch.Path("typed but cancelled"));
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtCancel")));
    });
    // Cancel drops the text typed after Apply but does not take back what Apply has stored.
    EXPECT_EQ(Stored(), applied);
    EXPECT_EQ(frame->OpenFolderPath(), applied);

    for (const char* way : {"Escape", "BtClose"}) {
        SCOPED_TRACE(way);
        InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
            Retype(pm, scratch.Path("not kept"));
            // Escape goes to the dialog window as a key, the other way is a click on its close
            // button; both have to drop the typed text.
            if (std::string(way) == "Escape") EXPECT_TRUE(Drive::SendKey(pm.GetPaintWindow(), GDK_KEY_Escape));
            else EXPECT_TRUE(Drive::Click(pm.FindControl("BtClose")));
        });
        EXPECT_EQ(Stored(), applied);
    }
}

TEST_F(DialogsGui, TheFolderBrowserFillsThePathOnlyWhenAFolderIsChosen) {
    ASSERT_TRUE(OpenFrame());
    InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
        Drive::AnswerNextChooser({"/chosen/folder"});
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtSelPath")));
        EXPECT_EQ(pm.FindControl("EditSelPath")->GetText(), "/chosen/folder");
        // An empty answer is a cancelled chooser, so the path from the first choice must stay in
        // the field.
        Drive::AnswerNextChooser({});
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtSelPath")));
        EXPECT_EQ(pm.FindControl("EditSelPath")->GetText(), "/chosen/folder");
        const auto seen = Drive::TakeDialogsSeen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].kind, "folder");
        EXPECT_EQ(seen[0].title, "Select a directory");
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtCancel")));
    });
    // The chosen folder only filled the field; as the dialog was cancelled, the stored path is
    // still the one from the start.
    EXPECT_EQ(Stored(), save);
}

// A settings file that cannot be written: the error is shown, Apply stays
// on, OK keeps the dialog open, and the stored value is unchanged.
TEST_F(DialogsGui, ASettingThatCannotBeWrittenIsShownAndApplyStaysOn) {
    ASSERT_TRUE(OpenFrame());
    const std::string folder = scratch.Path("config/Marrowbyte/Marrowbyte EPub to RUXA Converter");
    for (const char* way : {"read-only folder", "folder replaced by a file"}) {
        SCOPED_TRACE(way);
        const bool readOnly = std::string(way) == "read-only folder";
        if (readOnly) {
            // Root could write in spite of the mode bits and the setting would be stored, so this
            // round is left out for root.
            if (geteuid() == 0) continue;  // permissions do not bind root
            // With mode 0500 the folder can be read and entered, but no file can be created or
            // replaced in it.
            chmod(folder.c_str(), 0500);
        } else {
            // A plain file now stands where the folder was, so a settings file below it cannot be
            // opened, whoever runs the test.
            std::filesystem::remove_all(folder);
            scratch.Write("config/Marrowbyte/Marrowbyte EPub to RUXA Converter", "not a folder");
        }
        InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
            Retype(pm, scratch.Path("never stored"));
            // One answer for each click that is going to fail, queued beforehand because the box
            // waits for it.
            Drive::AnswerNextMessageBox(IDOK);
            EXPECT_TRUE(Drive::Click(pm.FindControl("BtApply")));
            EXPECT_TRUE(pm.FindControl("BtApply")->IsEnabled());
            Drive::AnswerNextMessageBox(IDOK);
            EXPECT_TRUE(Drive::Click(pm.FindControl("BtOk")));
            // Lets a close that OK might have queued take place, so the IsWindow check does not
            // pass merely by being early.
            Drive::Flush();
            EXPECT_TRUE(IsWindow(pm.GetPaintWindow())) << "OK closed the dialog although nothing was stored";
            const auto seen = Drive::TakeDialogsSeen();
            ASSERT_EQ(seen.size(), 2u);
            for (const auto& s : seen) {
                EXPECT_EQ(s.text, "The setting could not be saved.");
                // The mask keeps the icon bits of the message box type and drops the buttons,
                // which are in the lowest four bits.
                EXPECT_EQ(s.type & 0xF0, MB_ICONERROR);
                EXPECT_FALSE(s.secondary.empty());
            }
            EXPECT_TRUE(Drive::Click(pm.FindControl("BtCancel")));
        });
        // In the second round the settings file has gone with its folder, so the old path is
        // expected only in the read-only round below.
        EXPECT_NE(frame->OpenFolderPath(), scratch.Path("never stored"));
        if (readOnly) {
            EXPECT_EQ(frame->OpenFolderPath(), save);
            // Write access is given back before the next round, whose remove_all could not empty
            // the folder otherwise.
            chmod(folder.c_str(), 0700);
        }
    }
}

TEST_F(DialogsGui, TheMainMenuOffersItsCommandsAndOpensTheMakersAddresses) {
    ASSERT_TRUE(OpenFrame());
    ASSERT_TRUE(Drive::Click(Control("menubtn")));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    Drive::Flush();
    // Each "-" stands for a separator.
    const std::vector<std::string> labels = {"Settings", "-", "Online Help", "Home Page", "Contact Us", "-", "About"};
    EXPECT_EQ(MenuLabels(), labels);
    // The menu opens below the menu button.
    CRect button;
    ASSERT_TRUE(GetControlRect(Control("menubtn"), button));
    POINT corner{button.left, button.bottom};
    // The button's rectangle is relative to the window while the menu's is in screen coordinates,
    // so the corner is converted before they are compared.
    ClientToScreen(hwnd, corner);
    const CRect menu = Drive::MenuRect();
    // Eight pixels of play leave room for the borders and padding of the menu.
    EXPECT_NEAR(menu.top, corner.y, 8);
    ASSERT_TRUE(Drive::PickMenuItem("Online Help"));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() == nullptr; }));
    Drive::Flush();
    // Sent directly, as the message a menu choice leads to, so the menu need not be opened again
    // for each command.
    frame->SendMessage(WM_COMMAND, frontend::kCmdHomePage);
    frame->SendMessage(WM_COMMAND, frontend::kCmdContact);
    const auto seen = Drive::TakeDialogsSeen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, "https://marrowbyte.example.org/productinfo.php?id=3");
    EXPECT_EQ(seen[1].text, "https://marrowbyte.example.org/");
    EXPECT_EQ(seen[2].text, "mailto:support@marrowbyte.example.org");
}

TEST_F(DialogsGui, ASaveFolderThatCannotBeMadeIsSaidAndNotOpened) {
    ASSERT_TRUE(OpenFrame());
    // Meant for the box that ReloadSavePath shows further down.
    Drive::AnswerNextMessageBox(IDOK);
    // A folder that cannot be made (a file is in its way) is said, not opened.
    scratch.Write("file", "x");
    std::string reason;
    // Stores the path without making the folder, which Settings would refuse to do. That is how a
    // stored path that cannot be made reaches the window.
    ASSERT_TRUE(frontend::CRegSetting().SetSavePath(scratch.Path("file/sub"), reason));
    frame->ReloadSavePath();
    auto seen = Drive::TakeDialogsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type & 0xF0, MB_ICONERROR);
    EXPECT_NE(seen[0].text.find("could not be created"), std::string::npos);
    EXPECT_FALSE(seen[0].secondary.empty());
    // The failure is met a second time by the button, which again shows a box, so another answer
    // is needed.
    Drive::AnswerNextMessageBox(IDOK);
    ASSERT_TRUE(Drive::Click(Control("OpenFolder")));
    seen = Drive::TakeDialogsSeen();
    // A single record, and it is the error: had the folder been opened as well, there would be
    // two.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("could not be created"), std::string::npos);
}

// A save folder typed in Settings that cannot be made (a file is in its
// way) is said with the reason, by Apply and by OK; the previous folder
// stays stored and in use, and the dialog stays open for another one.
TEST_F(DialogsGui, ASaveFolderThatCannotBeMadeIsNotKept) {
    ASSERT_TRUE(OpenFrame());
    scratch.Write("file", "x");
    const std::string impossible = scratch.Path("file/books");
    InDialog(frontend::kCmdSettings, [&](CPaintManagerUI& pm) {
        Retype(pm, impossible);
        // Both buttons are tried in the same dialog, so this also shows that a failed Apply leaves
        // it usable for OK.
        for (const char* button : {"BtApply", "BtOk"}) {
            SCOPED_TRACE(button);
            Drive::AnswerNextMessageBox(IDOK);
            EXPECT_TRUE(Drive::Click(pm.FindControl(button)));
            Drive::Flush();
            const auto seen = Drive::TakeDialogsSeen();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].text, "The save folder " + impossible + " could not be created.");
            // The system's text for a path that runs through a plain file, here "file", as if it
            // were a folder.
            EXPECT_EQ(seen[0].secondary, "Not a directory");
            EXPECT_EQ(seen[0].type & 0xF0, MB_ICONERROR);
            EXPECT_TRUE(IsWindow(pm.GetPaintWindow()));
            EXPECT_TRUE(pm.FindControl("BtApply")->IsEnabled());
            EXPECT_EQ(Stored(), save);
        }
        EXPECT_TRUE(Drive::Click(pm.FindControl("BtCancel")));
    });
    EXPECT_EQ(Stored(), save);
    EXPECT_EQ(frame->OpenFolderPath(), save);
    // The records were taken inside the loop, so this one covers the time since: cancelling
    // brought up no further box.
    EXPECT_TRUE(Drive::TakeDialogsSeen().empty());
}

TEST_F(DialogsGui, TheAboutDialogOpensTheHomePageAndCloses) {
    ASSERT_TRUE(OpenFrame());
    ASSERT_TRUE(Drive::Click(Control("menubtn")));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    // Registered before the menu item is picked, because the dialog then keeps control until it is
    // closed from in here.
    WhenModal([&](CPaintManagerUI& pm) {
        EXPECT_TRUE(pm.FindControl("ButtonUI1")->IsVisible());
        EXPECT_TRUE(Screenshot(pm.GetPaintWindow(), ScreenshotPath("folioshift-about.png")));
        EXPECT_TRUE(Drive::Click(pm.FindControl("ButtonUI1")));
        const auto seen = Drive::TakeDialogsSeen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "open");
        EXPECT_EQ(seen[0].text, frontend::kHomePage);
        EXPECT_TRUE(Drive::Click(pm.FindControl("ButtonUI2")));
    });
    ASSERT_TRUE(Drive::PickMenuItem("About"));
    // Both conditions are needed: before the dialog opens there is no modal manager either, so its
    // absence alone would end the wait too soon.
    ASSERT_TRUE(Drive::RunUntil([&] { return modalRan && !frame->ModalManager(); }));

    // Escape closes it too.
    InDialog(frontend::kCmdAbout,
             [&](CPaintManagerUI& pm) { EXPECT_TRUE(Drive::SendKey(pm.GetPaintWindow(), GDK_KEY_Escape)); });
}

// The main window closed while a dialog is open, by the close request or
// by a quit: the dialog goes with it and nothing touches the gone window.
TEST_F(DialogsGui, ClosingTheWindowWithADialogOpenClosesBoth) {
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "WM_CLOSE" : "quit");
        ASSERT_TRUE(OpenFrame());
        // Kept outside the lambda so that the dialog can still be asked about after both windows
        // are gone.
        HWND dialog = nullptr;
        WhenModal([&](CPaintManagerUI& pm) {
            dialog = pm.GetPaintWindow();
            if (way == 0) SendMessage(hwnd, WM_CLOSE);
            else PostQuitMessage(0);  // as the close button or the system menu's Close
        });
        // Posted, so the call returns at once and the modal dialog runs inside the wait below.
        frame->PostMessage(WM_COMMAND, way == 0 ? frontend::kCmdSettings : frontend::kCmdAbout);
        ASSERT_TRUE(Drive::RunUntil([&] { return modalRan; }));
        Drive::Flush();
        if (way == 1) {
            // The quit ended the modal loop; the program's start code then
            // deletes the window, which closes the dialog.
            EXPECT_TRUE(IsWindow(hwnd));
            // On a quit the window does not delete itself, so it is deleted here. In the other
            // round WM_CLOSE has already done that, and a delete would be the second one.
            delete frame;
        }
        // The object is gone in both rounds; clearing the pointer keeps later code from using it.
        frame = nullptr;
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_FALSE(IsWindow(dialog));
        EndQuit();
    }
}

TEST_F(DialogsGui, TheSettingsSkinsPageIsBuiltByTheCustomClass) {
    frontend::CDialogBuilderCallbackEx callback;
    CControlUI* page = callback.CreateControl("NormalPage");
    ASSERT_TRUE(page);
    EXPECT_STREQ(page->GetClass(), "NormalPageUI");
    // The page comes with its inner controls already built, although it is not yet attached to a
    // window or manager.
    EXPECT_TRUE(page->FindControl("EditSelPath"));
    EXPECT_TRUE(page->FindControl("BtSelPath"));
    // It was not added to a container that would delete it, so the test has to.
    delete page;
    EXPECT_EQ(callback.CreateControl("Unknown"), nullptr);
    // Class names are matched with regard to case, and a name that is not known gives null.
    EXPECT_EQ(callback.CreateControl("normalpage"), nullptr);
}

}  // namespace
}  // namespace folioshift_test
