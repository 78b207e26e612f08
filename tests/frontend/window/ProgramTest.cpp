/*
 * Drives folioshift from start to finish, in this process through RunFolioshift with a callback
 * that works the open window, and as the built executable in a child process. The in-process tests
 * queue their answers to choosers and message boxes before the step that raises them, then check
 * the return code, the dialogs recorded and that no main window remains. The child is watched from
 * outside: its window is looked up by title over a separate X connection, asked to close, and its
 * exit code collected.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "FolioshiftTestSupport.h"
#include "support/RunProgram.h"

// Last: the X headers define short macros (None, Bool, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace folioshift_test {
namespace {

using frontend::kAppTitle;

bool AnyMainWindow() {
    GList* toplevels = gtk_window_list_toplevels();
    bool found = false;
    for (GList* l = toplevels; l; l = l->next)
        found = found || std::string(gtk_widget_get_name(GTK_WIDGET(l->data))) == "UIMainFrame";
    // GTK hands over the list but no references to the windows in it, so the list alone is freed.
    g_list_free(toplevels);
    return found;
}

TEST_F(FolioshiftGui, AMissingComponentIsSaidAndNoWindowOpens) {
    struct Case {
        const char* what;
        bool skins, compiler, executable;
    };
    // In the third case both files are present and the execute bit is all that is missing, so a
    // check for the file's existence alone would not pass.
    for (const Case& c : {Case{"no compiler", true, false, false}, Case{"no skins", false, true, true},
                          Case{"compiler not executable", true, true, false}}) {
        SCOPED_TRACE(c.what);
        const std::string folder = scratch.Path(std::string("bare ") + c.what);
        scratch.MakeFolder(std::string("bare ") + c.what);
        if (c.skins) std::filesystem::copy_file(QP_SKIN_ARCHIVE, folder + "/msvcr.dat");
        if (c.compiler) {
            std::filesystem::copy_file(QP_FAKE_COMPILER, folder + "/quirepress");
            // The mode is set in both cases, so the result does not depend on the permissions that
            // copy_file carried over.
            chmod((folder + "/quirepress").c_str(), c.executable ? 0755 : 0644);
        }
        // The box comes up inside RunFolioshift, before control returns here, so its answer has to
        // be queued first.
        Drive::AnswerNextMessageBox(IDOK);
        bool started = false;
        testing::internal::CaptureStderr();
        const int rc = frontend::RunFolioshift(folder, [&](CMainFrameWnd&) { started = true; });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 1);
        EXPECT_FALSE(started);
        EXPECT_FALSE(AnyMainWindow());
        EXPECT_NE(err.find(frontend::kMissingComponents), std::string::npos) << err;
        const auto seen = Drive::TakeDialogsSeen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, frontend::kMissingComponents);
        EXPECT_EQ(seen[0].title, "folioshift");
        // The mask 0xF0 keeps the icon bits of the message box type and drops the button bits
        // below them.
        EXPECT_EQ(seen[0].type & 0xF0, MB_ICONERROR);
    }
}

// The whole program in this process: EPUBs added through the chooser,
// converted, the result said, and the close button ends it with 0.
class ProgramGui : public FolioshiftGui {
protected:
    // The message boxes the batch gave.
    std::vector<Drive::DialogSeen> ConvertAndClose(const std::string& programFolder,
                                                   const std::vector<std::string>& files) {
        std::vector<Drive::DialogSeen> seen;
        // A failed ASSERT inside the callback leaves the callback but not this method, so this
        // flag, set as its last step, tells whether the whole sequence ran.
        bool drove = false;
        const int rc = frontend::RunFolioshift(programFolder, [&](CMainFrameWnd& window) {
            CPaintManagerUI& pm = window.Manager();
            EXPECT_TRUE(gtk_widget_get_visible(GetWidget(window.GetHWND())));
            Drive::AnswerNextChooser(files);
            ASSERT_TRUE(Drive::Click(pm.FindControl("common")));
            // The chooser's files must all have become records before Convert is clicked, or the
            // batch would start with a partial list.
            ASSERT_TRUE(Drive::RunUntil([&] { return window.Records().size() == files.size(); }));
            Drive::AnswerNextMessageBox(IDOK);
            ASSERT_TRUE(Drive::Click(pm.FindControl("Convert")));
            // Both conditions are needed: idle alone could also describe a batch that has not
            // begun, and a box alone does not show that the work is over.
            ASSERT_TRUE(RunCollecting([&] { return window.ConversionIdle() && !seen.empty(); }, seen,
                                      std::chrono::seconds(90)));
            // Closing the window is what lets RunFolioshift return, so the checks after the call
            // see the state the program leaves behind.
            ASSERT_TRUE(Drive::Click(pm.FindControl("closebtn")));
            drove = true;
        });
        EXPECT_TRUE(drove);
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(AnyMainWindow());
        EXPECT_TRUE(scratch.Entries("tmp").empty());
        return seen;
    }

    std::vector<std::string> ThreeCopies(const std::string& epub) {
        // The upper-case extension of the third file checks that the chooser and the conversion
        // accept it as well.
        std::vector<std::string> files = {scratch.Path("sources/Alpha.epub"), scratch.Path("sources/Beta.epub"),
                                          scratch.Path("sources/Gamma.EPUB")};
        // copy_file throws when the target exists, so a test can call this once per scratch
        // folder.
        for (const std::string& f : files) std::filesystem::copy_file(epub, f);
        return files;
    }

    void ExpectThreeBooks() {
        for (const char* book : {"save/Alpha.ruxa", "save/Beta.ruxa", "save/Gamma.ruxa"})
            EXPECT_TRUE(scratch.Exists(book)) << book;
    }

    // A program folder with the real compiler, once it is seen to build a
    // book from the fixture by itself.
    std::string RealProgram() {
        scratch.MakeFolder("probe");
        std::filesystem::copy_file(Fixture(), scratch.Path("probe/probe.epub"));
        const auto probe = testing_support::RunProgram(QP_REAL_COMPILER, scratch.Path("probe"), {"probe.epub"});
        // Exit code 1 is accepted beside 0; the check for the book on the next line decides
        // whether the compiler works.
        EXPECT_TRUE(probe.exitCode == 0 || probe.exitCode == 1) << probe.output;
        EXPECT_TRUE(scratch.Exists("probe/probe.ruxa")) << probe.output;
        return MakeProgramFolder("real program", QP_REAL_COMPILER, false);
    }

    static std::string Fixture() { return std::string(QP_FIXTURES) + "/frontend/small.epub"; }
};

TEST_F(ProgramGui, ThreeEpubsConvertedWithTheStandInCompiler) {
    const auto seen = ConvertAndClose(program, ThreeCopies(Fixture()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Successful Conversion!") << seen[0].secondary;
    ExpectThreeBooks();
}

// The same with the real compiler (linked into the program folder).
TEST_F(ProgramGui, ThreeEpubsConvertedWithTheRealCompiler) {
    const std::string real = RealProgram();
    const auto seen = ConvertAndClose(real, ThreeCopies(Fixture()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Successful Conversion!") << seen[0].secondary;
    ExpectThreeBooks();
    // Real books: the database is named after the book's title.
    for (const char* book : {"save/Alpha.ruxa", "save/Beta.ruxa", "save/Gamma.ruxa"})
        EXPECT_EQ(scratch.Read(book).substr(0, 12), "A_Small_Book") << book;
}

TEST_F(ProgramGui, ABatchWithABrokenEpubNamesItWithTheRealCompiler) {
    const std::string real = RealProgram();
    std::vector<std::string> files = ThreeCopies(Fixture());
    // The broken file goes in second, between Alpha and Beta, so the batch has to carry on after a
    // failure for the later books to appear.
    files.insert(files.begin() + 1, scratch.Write("sources/broken.epub", "not a zip archive at all"));
    const auto seen = ConvertAndClose(real, files);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Conversion problems occurs,please try again!");
    // rfind with position 0 can match at the start alone, so this tests for a prefix: the message
    // must begin with the failing file's name.
    EXPECT_EQ(seen[0].secondary.rfind("broken.epub: ", 0), 0u) << seen[0].secondary;
    EXPECT_EQ(seen[0].secondary.find('\n'), std::string::npos) << "only the broken file failed";
    ExpectThreeBooks();
    EXPECT_FALSE(scratch.Exists("save/broken.ruxa"));
}

// ---------------------------------------------------------------- the binary

// The top-level X window whose name is `title` (searched below the root).
Window FindWindowNamed(Display* display, Window parent, const std::string& title, int depth = 0) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    // A window that cannot be queried counts as having no match; 0 is no valid window id.
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XTextProperty name;
        if (XGetWMName(display, children[i], &name) && name.value) {
            XWindowAttributes attributes;
            // IsViewable requires the window and all its ancestors to be mapped, so a window that
            // has its title but is not yet shown is passed over and found by a later poll.
            if (title == reinterpret_cast<const char*>(name.value) &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            XFree(name.value);
        }
        // A window manager may put the program's window inside a frame of its own, so the search
        // goes below the root's children. Starting at depth 0, it covers three levels.
        if (!found && depth < 2) found = FindWindowNamed(display, children[i], title, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

// Waits for the child to end; its exit code, -1 after the time-out (when it
// is killed) or when it did not exit normally.
int WaitForExit(pid_t child, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop goes on; a child
        // ended by a signal gives -1.
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    // The killed child still has to be waited for, or it would stay behind as a zombie.
    waitpid(child, &status, 0);
    return -1;
}

TEST_F(FolioshiftGui, TheBuiltProgramShowsItsWindowAndEndsWithZeroWhenClosed) {
    // Without stored settings the child makes a first start, and the file found at the end must be
    // one that it wrote.
    std::filesystem::remove(scratch.Path("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini"));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const pid_t child = fork();
    if (child == 0) {
        execl(QP_FOLIOSHIFT, QP_FOLIOSHIFT, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers copied from the test
        // process, and 127 then fails the check for 0.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    Window window = 0;
    // At 20 ms a round, 1500 rounds give the window at least 30 seconds to appear.
    for (int i = 0; i < 1500 && !window; ++i) {
        window = FindWindowNamed(display, DefaultRootWindow(display), kAppTitle);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(window, 0u) << "no window named \"" << kAppTitle << "\" appeared";
    if (window) {
        XEvent close;
        std::memset(&close, 0, sizeof close);
        // This is the message a window manager sends for its close button, so the program can end
        // in its own way rather than lose its connection.
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(display, window, False, NoEventMask, &close);
        // The event may still sit in Xlib's buffer, and no other Xlib call follows before the
        // wait, so it has to be pushed out here.
        XFlush(display);
    }
    EXPECT_EQ(WaitForExit(child, std::chrono::seconds(20)), 0);
    XCloseDisplay(display);
    // It stored the default save folder at its first start.
    EXPECT_TRUE(scratch.Exists("config/Marrowbyte/Marrowbyte EPub to RUXA Converter/settings.ini"));
}

TEST_F(FolioshiftGui, TheBuiltProgramWithoutADisplaySaysSoAndEndsWithOne) {
    // The value is copied because the pointer from getenv may not outlive the unsetenv below.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    const auto run = testing_support::RunProgram(QP_FOLIOSHIFT, scratch.Path(), {});
    // The display is put back before the checks, so later tests find it even when one of them
    // fails.
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("cannot open the display"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace folioshift_test
