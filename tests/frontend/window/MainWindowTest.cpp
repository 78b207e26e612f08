#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "FolioshiftTestSupport.h"

namespace folioshift_test {
namespace {

using frontend::kAppTitle;

TEST_F(FolioshiftGui, TheWindowStartsWithItsTitleAnEmptyListAndNoProgress) {
    ASSERT_TRUE(OpenFrame());
    EXPECT_EQ(Control("TextUI1")->GetText(), kAppTitle);
    EXPECT_FALSE(Control("ProgressUI1")->IsVisible());
    EXPECT_FALSE(Control("LabelUI1")->IsVisible());
    EXPECT_EQ(List()->GetCount(), 0);
    EXPECT_EQ(frame->OpenFolderPath(), save);
    // The other tests use the result of Control without a null check, so a skin that lacks one of
    // these names should fail here, with the name printed.
    for (const char* name : {"closebtn", "maxbtn", "restorebtn", "minbtn", "common", "Convert", "OpenFolder",
                             "menubtn", "domainlist", "LabelUI1", "ProgressUI1", "TextUI1"})
        EXPECT_TRUE(Control(name)) << name;
    // Converting nothing asks for files and starts nothing.
    Drive::AnswerNextMessageBox(IDOK);
    ASSERT_TRUE(Drive::Click(Control("Convert")));
    // The log is read with no wait after the click, so the box has to have been shown by the time
    // Click returns.
    const auto seen = Drive::TakeDialogsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Please add the file!");
    EXPECT_EQ(seen[0].title, kAppTitle);
    // The mask keeps just the icon bits of the type, so the button set of the box doesn't affect
    // the comparison.
    EXPECT_EQ(seen[0].type & 0xF0, MB_ICONINFORMATION);
    EXPECT_TRUE(frame->ConversionIdle());
    EXPECT_TRUE(Control("Convert")->IsEnabled());

    // Open Folder makes a missing save folder before opening it.
    ASSERT_FALSE(scratch.Exists("save"));
    ASSERT_TRUE(Drive::Click(Control("OpenFolder")));
    EXPECT_TRUE(scratch.Exists("save"));
    // SetUp turned on capturing of shell requests, so the folder is logged instead of opened on
    // the desktop. The log was emptied after the message box, which is why one entry is expected.
    const auto opened = Drive::TakeDialogsSeen();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, "open");
    EXPECT_EQ(opened[0].text, save);
}

TEST_F(FolioshiftGui, FilesAddedThroughTheChooserAreListedWithNumberNameSizeAndPath) {
    ASSERT_TRUE(OpenFrame());
    // Sizes are shown in units of 1024 bytes without cutting the fraction off: 5000 / 1024 is
    // about 4.9 and shows as 5K, 1024 shows as 1K and an empty file as 0K.
    const std::string five = Source("Five Thousand.epub", 5000);
    const std::string one = Source("exactly one.EPUB", 1024);
    // The percent signs must reach the list unchanged. Were the name ever used as a printf format,
    // the row would show something else.
    const std::string empty = Source("100%s %d%n.epub", 0);
    AddThroughChooser({five, one, empty});

    const auto seen = Drive::TakeDialogsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "files");
    EXPECT_EQ(seen[0].title, "Add EPub Files");
    EXPECT_TRUE(seen[0].multiple);
    ASSERT_EQ(seen[0].filters.size(), 2u);
    EXPECT_EQ(seen[0].filters[0].name, "EPub Files(*.epub)");
    EXPECT_EQ(seen[0].filters[1].name, "All Files(*.*)");

    CListUI* list = List();
    ASSERT_EQ(list->GetCount(), 3);
    const std::vector<std::vector<std::string>> rows = {
        {"    1", "Five Thousand.epub", "5K", five},
        {"    2", "exactly one.EPUB", "1K", one},
        {"    3", "100%s %d%n.epub", "0K", empty},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Shown(list, r, c), rows[size_t(r)][size_t(c)]) << r << "," << c;
    EXPECT_TRUE(Screenshot(hwnd, ScreenshotPath("folioshift-three-epubs.png")));

    // The same file again is listed again; deleting row 2 of 4 renumbers.
    AddThroughChooser({five});
    ASSERT_EQ(list->GetCount(), 4);
    EXPECT_EQ(Shown(list, 3, 0), "    4");
    EXPECT_EQ(Shown(list, 3, 1), "Five Thousand.epub");
    // Rows count from 0 here, so index 1 is the row numbered 2, "exactly one.EPUB". It is selected
    // first because Delete is disabled without a selection.
    ASSERT_TRUE(Drive::SelectRow(list, 1));
    ASSERT_TRUE(Drive::RightClickRow(list, 1));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    ASSERT_TRUE(Drive::PickMenuItem("menu_Delete"));
    ASSERT_TRUE(Drive::RunUntil([&] { return list->GetCount() == 3; }));
    Drive::Flush();
    ASSERT_EQ(frame->Records().size(), 3u);
    // Both copies of "Five Thousand.epub" must survive, around the file that stays between them.
    // Rows and records are compared at the same index because the two must keep the same order
    // after a deletion.
    const std::vector<std::string> names = {"Five Thousand.epub", "100%s %d%n.epub", "Five Thousand.epub"};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Shown(list, r, 0), "    " + std::to_string(r + 1));
        EXPECT_EQ(Shown(list, r, 1), names[size_t(r)]);
        EXPECT_EQ(frame->Records()[size_t(r)].name, names[size_t(r)]);
    }

    // Empty removes every row and every record.
    ASSERT_TRUE(Drive::RightClickRow(list, -1));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    ASSERT_TRUE(Drive::PickMenuItem("menu_Empty"));
    ASSERT_TRUE(Drive::RunUntil([&] { return list->GetCount() == 0; }));
    EXPECT_TRUE(frame->Records().empty());
}

// Opens no window, as FilterMatches is called directly. The pattern has to cover the whole name:
// "book.epub.txt" has text after the extension, and "epub" has no dot.
TEST_F(FolioshiftGui, TheChoosersFiltersMatchEpubInAnyLetterCase) {
    const FileFilter filter{"EPub Files(*.epub)", "*.epub"};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"book.epub", true}, {"BOOK.EPUB", true}, {"Book.ePub", true}, {"a.b.epub", true},
        {"book.epub.txt", false}, {"book.pdf", false}, {"epub", false},
    };
    for (const auto& [name, matches] : cases) EXPECT_EQ(FilterMatches(filter, name), matches) << name;
}

TEST_F(FolioshiftGui, TheContextMenuOffersOnlyWhatTheListAllows) {
    ASSERT_TRUE(OpenFrame());
    CListUI* list = List();
    struct Case {
        int files;
        int selected;  // -1: none
        bool canDelete, canEmpty;
    };
    // The cases share one window and build on each other, so their order matters. The first needs
    // the list still empty, the second adds two files, and the third reuses them and adds a
    // selection.
    for (const Case& c : {Case{0, -1, false, false}, Case{2, -1, false, true}, Case{2, 1, true, true}}) {
        SCOPED_TRACE(c.files);
        if (c.files && frame->Records().empty()) {
            AddThroughChooser({Source("a.epub", 10), Source("b.epub", 10)});
        }
        if (c.selected >= 0) {
            ASSERT_TRUE(Drive::SelectRow(list, c.selected));
        }
        ASSERT_TRUE(Drive::RightClickRow(list, c.selected));
        ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
        Drive::Flush();
        // MenuEntryEnabled gives -1 for an entry that isn't there, so expecting 0 also proves that
        // the entry is shown, greyed out.
        EXPECT_EQ(MenuEntryEnabled("menu_Delete"), c.canDelete ? 1 : 0);
        EXPECT_EQ(MenuEntryEnabled("menu_Empty"), c.canEmpty ? 1 : 0);
        // The menu must be gone before the next case, or its wait for an open menu would end at
        // once on this old one.
        ASSERT_TRUE(CloseOpenMenu());
        Drive::Flush();
        EXPECT_EQ(list->GetCount(), c.files) << "closing the menu changed nothing";
    }
}

TEST_F(FolioshiftGui, TheContextMenuOpenedAtTheScreensCornerStaysInsideTheWorkArea) {
    ASSERT_TRUE(OpenFrame());
    const CRect area = GetWorkArea(hwnd);
    ASSERT_FALSE(area.IsEmpty());
    // Three pixels from the corner leaves no room for a menu to the right or below, so it has to
    // be shifted to fit.
    POINT corner{area.right - 3, area.bottom - 3};
    ASSERT_TRUE(ScreenToClient(hwnd, corner));
    // The notification is built by hand because the corner of the work area may lie outside the
    // window, where no click on the list could reach it. The mouse position is in client
    // coordinates, hence the conversion above.
    TNotifyUI msg;
    msg.sType = "menu";
    msg.pSender = List();
    msg.ptMouse = corner;
    frame->Notify(msg);
    ASSERT_TRUE(Drive::RunUntil([] { return !Drive::MenuRect().IsEmpty(); }));
    Drive::Flush();
    const CRect r = Drive::MenuRect();
    EXPECT_GE(r.left, area.left);
    EXPECT_GE(r.top, area.top);
    EXPECT_LE(r.right, area.right);
    EXPECT_LE(r.bottom, area.bottom);
    // Closing the window closes the menu that refers to its list.
    CloseFrame();
    Drive::Flush();
    EXPECT_EQ(Drive::OpenMenu(), nullptr);
}

// Four files, one of which the compiler refuses; the second waits at a gate
// so the window can be looked at mid-batch.
TEST_F(FolioshiftGui, ABatchOfFourWithOneFailureShowsProgressAndNamesTheFailure) {
    ASSERT_TRUE(OpenFrame());
    const std::string gate = scratch.Path("gate");
    // Set before Convert is clicked, so that the compiler process started later inherits it.
    ScopedEnv gateEnv("FAKE_COMPILER_GATE", gate);
    const std::vector<std::string> files = {Source("one.epub", 100), Source("gate two.epub", 2000),
                                            Source("error book.epub", 300), Source("Four.EPUB", 4000)};
    AddThroughChooser(files);
    // Queued now because the closing message box comes up while RunCollecting runs the loop, when
    // the test can't answer it.
    Drive::AnswerNextMessageBox(IDOK);
    ASSERT_TRUE(Drive::Click(Control("Convert")));
    // Started on the UI thread at once: the bar at 0%, buttons off.
    EXPECT_EQ(Control("ProgressUI1")->GetText(), "0%");
    // Each file counts three steps, so four files give 4 * 3 = 12.
    EXPECT_EQ(static_cast<CProgressUI*>(Control("ProgressUI1"))->GetMaxValue(), 12);
    EXPECT_FALSE(frame->ConversionIdle());
    // The gate holds the batch at the second file, so the checks that follow can't be overtaken by
    // its progress.
    ASSERT_TRUE(Drive::RunUntil(
        [&] { return Control("LabelUI1")->GetText() == "\"gate two.epub\" is converting,please wait ..."; }));
    Drive::Flush();

    // Mid-batch: nothing may change the list.
    EXPECT_TRUE(Control("ProgressUI1")->IsVisible());
    EXPECT_TRUE(Control("LabelUI1")->IsVisible());
    EXPECT_FALSE(Control("common")->IsEnabled());
    EXPECT_FALSE(Control("Convert")->IsEnabled());
    EXPECT_FALSE(Drive::Click(Control("common")));
    EXPECT_FALSE(Drive::Click(Control("Convert")));
    ASSERT_TRUE(Drive::SelectRow(List(), 0));
    ASSERT_TRUE(Drive::RightClickRow(List(), 0));
    ASSERT_TRUE(Drive::RunUntil([] { return Drive::OpenMenu() != nullptr; }));
    Drive::Flush();
    EXPECT_EQ(MenuEntryEnabled("menu_Delete"), 0);
    EXPECT_EQ(MenuEntryEnabled("menu_Empty"), 0);
    ASSERT_TRUE(CloseOpenMenu());
    // These calls go round the disabled buttons and menu entries, to prove that the handlers
    // themselves refuse while a batch runs. Four records and four rows must remain.
    frame->AddPaths({files[0]});
    frame->Manager().SendNotify(List(), "menu_Delete");
    frame->Manager().SendNotify(List(), "menu_Empty");
    frame->SendMessage(frontend::WM_ADD_FILES);
    EXPECT_EQ(frame->Records().size(), 4u);
    EXPECT_EQ(List()->GetCount(), 4);
    EXPECT_TRUE(Screenshot(hwnd, ScreenshotPath("folioshift-mid-batch.png")));

    // Creating the gate file lets the waiting compiler go on.
    std::ofstream(gate) << "open";
    std::vector<Drive::DialogSeen> seen;
    // Waits for both the idle state and a message box, so the checks below see a batch that has
    // ended and also reported its result.
    ASSERT_TRUE(RunCollecting([&] { return frame->ConversionIdle() && !seen.empty(); }, seen));
    Drive::Flush();

    // Percentages are cut, not rounded: step 2 of 12 is 16.67 and shows 16%, step 5 is 41.67 and
    // shows 41%. The refused file still counts its three steps, or the bar would stop short of
    // 100%.
    const std::vector<std::string> percents = {"8%",  "16%", "25%", "33%", "41%", "50%",
                                               "58%", "66%", "75%", "83%", "91%", "100%"};
    EXPECT_EQ(frame->progressTexts, percents);
    ASSERT_EQ(frame->progressValues.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(frame->progressValues[size_t(i)], i + 1);
    const std::vector<std::string> labels = {"\"one.epub\" is converting,please wait ...",
                                             "\"gate two.epub\" is converting,please wait ...",
                                             "\"error book.epub\" is converting,please wait ...",
                                             "\"Four.EPUB\" is converting,please wait ..."};
    EXPECT_EQ(frame->labels, labels);
    EXPECT_TRUE(frame->shownThroughout);
    EXPECT_TRUE(frame->buttonsOffThroughout);
    EXPECT_TRUE(frame->flashedAtEnd) << "the end of the batch asks for the user's attention";

    // The batch reports once, at its end, and names the failed file in the secondary text.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "message");
    EXPECT_EQ(seen[0].title, kAppTitle);
    EXPECT_EQ(seen[0].text, "Conversion problems occurs,please try again!");
    EXPECT_EQ(seen[0].secondary, "error book.epub: Error(core): The file cannot be read: error book.epub");

    // Afterwards: bar and label hidden, buttons back, books saved.
    EXPECT_FALSE(Control("ProgressUI1")->IsVisible());
    EXPECT_FALSE(Control("LabelUI1")->IsVisible());
    for (const char* name : {"common", "Convert"}) {
        EXPECT_TRUE(Control(name)->IsEnabled()) << name;
        // The control's own flag and the GTK widget beneath it are checked separately, since the
        // control could report enabled while its widget still looked or acted disabled.
        EXPECT_TRUE(gtk_widget_is_sensitive(Control(name)->GetWidget())) << name;
        EXPECT_EQ(gtk_widget_get_state_flags(Control(name)->GetWidget()) & GTK_STATE_FLAG_INSENSITIVE, 0) << name;
    }
    EXPECT_EQ(frame->StepCount(), 12);
    EXPECT_TRUE(scratch.Exists("save/one.ruxa"));
    EXPECT_TRUE(scratch.Exists("save/gate two.ruxa"));
    EXPECT_TRUE(scratch.Exists("save/Four.ruxa"));
    EXPECT_FALSE(scratch.Exists("save/error book.ruxa"));
    EXPECT_TRUE(scratch.Entries("tmp").empty()) << "the batch's temporary folder is left";
    EXPECT_TRUE(Screenshot(hwnd, ScreenshotPath("folioshift-batch-done.png")));

    // A second batch of good files ends with the success message, alone.
    Drive::AnswerNextMessageBox(IDOK);
    frame->Manager().SendNotify(List(), "menu_Empty");
    // The gate file still exists, so "gate two.epub" runs straight through this time.
    AddThroughChooser({files[0], files[1]});
    ASSERT_TRUE(Drive::Click(Control("Convert")));
    // Without this the box left from the first batch would satisfy the wait before the second one
    // had reported.
    seen.clear();
    ASSERT_TRUE(RunCollecting([&] { return frame->ConversionIdle() && !seen.empty(); }, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Successful Conversion!");
    EXPECT_EQ(seen[0].secondary, "");
    EXPECT_TRUE(scratch.Exists("save/one (2).ruxa")) << "a book already there is never replaced";
}

TEST_F(FolioshiftGui, ASaveFolderThatCannotBeMadeFailsEveryFileWithTheReason) {
    ASSERT_TRUE(OpenFrame());
    scratch.Write("blocker", "a file where a folder should be");
    std::string reason;
    // The path leads through a plain file, so no folder can be made there whatever the user's
    // permissions. Storing it still succeeds, and the failure appears only when the batch needs
    // the folder.
    ASSERT_TRUE(frontend::CRegSetting().SetSavePath(scratch.Path("blocker/books"), reason));
    AddThroughChooser({Source("one.epub", 10), Source("two.epub", 10)});
    Drive::AnswerNextMessageBox(IDOK);
    ASSERT_TRUE(Drive::Click(Control("Convert")));
    std::vector<Drive::DialogSeen> seen;
    ASSERT_TRUE(RunCollecting([&] { return frame->ConversionIdle() && !seen.empty(); }, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Conversion problems occurs,please try again!");
    EXPECT_NE(seen[0].secondary.find("one.epub: could not create the save folder"), std::string::npos)
        << seen[0].secondary;
    EXPECT_NE(seen[0].secondary.find("two.epub: could not create the save folder"), std::string::npos);
}

// A file that can't be opened gives an empty string, which both callers below treat as nothing
// found.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Processes of the group that still run (zombies waiting for the system's
// reaper do not count).
int LiveGroupMembers(pid_t group) {
    int live = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadAll(entry.path().string() + "/stat");
        // The process name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one. In "42 (a) b) S 1 42" the text after it reads
        // state S, parent 1, group 42.
        const size_t paren = stat.rfind(')');
        // Entries of /proc that aren't processes, and processes that ended during the scan, have
        // no such text and are skipped.
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 2));
        char state = 0;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z') ++live;
    }
    return live;
}

// Gives the number after the last " pid=" in the record, or -1 while the record is missing or has
// none yet, so it can be polled until the compiler has started.
pid_t RecordedPid(const std::string& record) {
    const std::string text = ReadAll(record);
    const size_t at = text.rfind(" pid=");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(text.substr(at + 5)));
}

// Closing the window during a batch, by the window's close request, by its
// close button through the program's own loop, or by ending the program
// with SIGTERM, stops the compiler (a stubborn one too) and leaves no child
// and no temporary folder.
TEST_F(FolioshiftGui, ClosingDuringABatchStopsTheCompilerAndLeavesNothing) {
    const std::string record = scratch.Path("record");
    ScopedEnv recordEnv("FAKE_COMPILER_RECORD", record);
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way == 0 ? "WM_CLOSE" : way == 1 ? "close button" : "SIGTERM");
        // A record left from the previous round would give its old pid and end the wait for the
        // compiler too early.
        std::remove(record.c_str());
        const std::string source = Source(way == 0 ? "hang.epub" : "stubborn hang.epub", 10);
        pid_t pid = -1;
        std::chrono::steady_clock::duration took{};
        // Starts the batch and closes the window once the compiler runs.
        auto startAndClose = [&](CMainFrameWnd& window, int by) {
            Drive::AnswerNextChooser({source});
            ASSERT_TRUE(Drive::Click(window.Manager().FindControl("common")));
            ASSERT_TRUE(Drive::RunUntil([&] { return window.Records().size() == 1; }));
            ASSERT_TRUE(Drive::Click(window.Manager().FindControl("Convert")));
            ASSERT_TRUE(Drive::RunUntil([&] { return RecordedPid(record) > 0; }, std::chrono::seconds(10)));
            pid = RecordedPid(record);
            const auto start = std::chrono::steady_clock::now();
            if (by == 2) {
                // The handle is copied before the signal, so that the wait needn't touch the
                // window object after it has closed.
                const HWND closing = window.GetHWND();
                ASSERT_EQ(raise(SIGTERM), 0);
                ASSERT_TRUE(Drive::RunUntil([&] { return !IsWindow(closing); }, std::chrono::seconds(10)));
            } else if (by == 1) {
                ASSERT_TRUE(Drive::Click(window.Manager().FindControl("closebtn")));
            } else {
                // SendMessage returns once the close has been handled, so the time is taken here.
                // The other two ways finish inside the program's loop and are timed after
                // RunFolioshift returns.
                window.SendMessage(WM_CLOSE);
                took = std::chrono::steady_clock::now() - start;
            }
        };
        if (way == 0) {
            ASSERT_TRUE(OpenFrame());
            startAndClose(*frame, 0);
            EXPECT_FALSE(IsWindow(hwnd));
            // The window has closed itself, so the pointer is dropped to keep TearDown from using
            // it. EndQuit then consumes the quit request, which would otherwise end the next
            // round's loop at once.
            frame = nullptr;
            EndQuit();
        } else {
            auto start = std::chrono::steady_clock::time_point();
            const int rc = frontend::RunFolioshift(program, [&](CMainFrameWnd& window) {
                startAndClose(window, way);
                start = std::chrono::steady_clock::now();
            });
            took = std::chrono::steady_clock::now() - start;
            // Ending by a signal follows the shell's convention of 128 plus the signal number,
            // here 128 + 15 = 143. An ordinary close gives 0.
            EXPECT_EQ(rc, way == 2 ? 128 + SIGTERM : 0);
        }
        EXPECT_LT(took, std::chrono::seconds(5));
        // An ASSERT that fails inside startAndClose leaves only that lambda, so pid may still be
        // -1 here. Passed to kill, -1 would mean every process the caller may signal, not one
        // compiler.
        ASSERT_GT(pid, 0);
        // Signal 0 sends nothing and only tests whether the process exists. A child that ended but
        // was not waited for would still be found, so this also shows that the compiler was
        // reaped.
        EXPECT_EQ(kill(pid, 0), -1) << "the compiler still runs";
        // SIGKILL has been sent to the whole group; a loaded machine may take
        // a moment to finish the member the leader forked.
        EXPECT_TRUE(Drive::RunUntil([&] { return LiveGroupMembers(pid) == 0; }, std::chrono::seconds(2)))
            << "the compiler's group still runs";
        EXPECT_TRUE(scratch.Entries("tmp").empty()) << "a temporary folder is left";
        EXPECT_TRUE(scratch.Entries("save").empty()) << "a book was left half moved";
    }
}

// The caption band moves the window where no button, option or text lies.
TEST_F(FolioshiftGui, TheCaptionBandMovesTheWindowOutsideItsButtonsAndTitle) {
    ASSERT_TRUE(OpenFrame());
    const std::vector<std::pair<const char*, LRESULT>> cases = {
        {"captionspace", HTCAPTION}, {"TextUI1", HTCLIENT}, {"minbtn", HTCLIENT},
        {"closebtn", HTCLIENT},      {"domainlist", HTCLIENT}, {"common", HTCLIENT},
    };
    for (const auto& [name, hit] : cases) {
        CRect rect;
        ASSERT_TRUE(GetControlRect(Control(name), rect)) << name;
        // The middle of each control is probed. WM_NCHITTEST takes screen coordinates, so the
        // point is converted before it is packed.
        POINT p{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        ASSERT_TRUE(ClientToScreen(hwnd, p));
        EXPECT_EQ(frame->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), hit) << name;
    }
}

TEST_F(FolioshiftGui, TheMaximiseAndRestoreButtonsFollowTheWindowsState) {
    ASSERT_TRUE(OpenFrame());
    EXPECT_TRUE(Control("maxbtn")->IsVisible());
    EXPECT_FALSE(Control("restorebtn")->IsVisible());
    // The size message is sent by hand, so the test doesn't depend on a window manager that can
    // really maximise. In each state exactly one of the two buttons shows.
    frame->SendMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(1280, 1024));
    EXPECT_FALSE(Control("maxbtn")->IsVisible());
    EXPECT_TRUE(Control("restorebtn")->IsVisible());
    frame->SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 572));
    EXPECT_TRUE(Control("maxbtn")->IsVisible());
    EXPECT_FALSE(Control("restorebtn")->IsVisible());
}

}  // namespace
}  // namespace folioshift_test
