/*
 * Exercises windows on a live GTK loop: modal dialogs, posted messages and their payloads, queued
 * notifications, quitting, frame messages, message boxes and hit testing. A test usually opens a
 * TestWindow, sets its hook to record or take messages, causes an event and then runs the loop
 * until the effect shows. Sent messages take effect before the call returns, while posted ones and
 * asynchronous notifications need the loop to run, and many checks rest on that difference.
 * Windows are closed by WM_CLOSE and delete themselves, so handles and counters are used
 * afterwards, not object pointers.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"
#include "platform/paneui/Shell.h"

namespace PaneUI::GuiTest {
namespace {

// Lies above WM_USER, in the range left to applications, so it does not collide with a system
// message that the window handles itself.
constexpr UINT WM_TEST_POST = WM_USER + 7;

// A dialog that closes itself on Escape through a pre-message filter.
class EscapeDialog : public TestWindow, public IMessageFilterUI {
public:
    using TestWindow::TestWindow;
    // The count is taken before the base class sees the message, so it holds every WM_KEYDOWN that
    // got past the filter. The filter is added after the base class has dealt with WM_CREATE, and
    // only when that returned 0, so a refused window registers nothing.
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_KEYDOWN) ++keysSeenByWindow;
        const LRESULT r = TestWindow::HandleMessage(msg, wParam, lParam);
        if (msg == WM_CREATE && r == 0) pm.AddPreMessageFilter(this);
        return r;
    }
    // Setting handled keeps Escape from reaching HandleMessage, so it is not counted there. Other
    // keys leave handled as it was and go on to the window.
    LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM, bool& handled) override {
        if (msg == WM_KEYDOWN && wParam == VK_ESCAPE) {
            Close(IDCANCEL);
            handled = true;
        }
        return 0;
    }
    // The filter is taken out before the base class runs, because pm and this object are not to be
    // touched after that call.
    void OnFinalMessage(HWND hwnd) override {
        pm.RemovePreMessageFilter(this);
        TestWindow::OnFinalMessage(hwnd);
    }
    int keysSeenByWindow = 0;
};

TEST_F(Gui, EscapeEndsShowModalThroughAPreMessageFilter) {
    TestWindow* owner = Open();
    ASSERT_TRUE(owner);
    int deletions = 0;
    auto* dialog = new EscapeDialog("every.xml", &deletions);
    ASSERT_TRUE(dialog->Create(owner->GetHWND(), "", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 300, 200));
    dialog->CenterWindow();
    // Copied now because the dialog object is gone once ShowModal returns; the handle can still be
    // given to IsWindow.
    const HWND hwnd = dialog->GetHWND();
    // A letter reaches the window; Escape is taken by the filter.
    g_timeout_add(30, [](gpointer h) {
        // The lambda captures nothing, since GLib takes a plain C function, so the handle comes in
        // as user data. The timer has to be set up before ShowModal, which does not return until
        // the dialog ends.
        Drive::SendKey(static_cast<HWND>(h), GDK_KEY_a);
        Drive::SendKey(static_cast<HWND>(h), GDK_KEY_Escape);
        return G_SOURCE_REMOVE;
    }, hwnd);
    // Should the filter fail, the dialog still ends, with another result.
    const guint guard = g_timeout_add(5000, [](gpointer h) {
        PostMessage(static_cast<HWND>(h), WM_CLOSE);
        return G_SOURCE_REMOVE;
    }, hwnd);
    // The count is copied out at WM_DESTROY, the last moment at which the dialog can still be
    // read. Starting at -1 tells "never destroyed" apart from "no key seen", which would give 0.
    int keys = -1;
    dialog->hook = [&](UINT msg, WPARAM, LPARAM, bool&) -> LRESULT {
        if (msg == WM_DESTROY) keys = dialog->keysSeenByWindow;
        return 0;
    };
    // The owner is disabled while the dialog runs.
    g_timeout_add(10, [](gpointer o) {
        // Runs at about 10 ms, ahead of the keys sent at 30 ms, so the dialog is still open when
        // the owner is looked at.
        EXPECT_FALSE(gtk_widget_get_sensitive(GetWidget(static_cast<HWND>(o))));
        return G_SOURCE_REMOVE;
    }, owner->GetHWND());
    const UINT result = dialog->ShowModal();
    // The five-second timer has not fired when the test goes well. Left in place, it would later
    // post to a handle whose window is gone.
    g_source_remove(guard);
    EXPECT_EQ(result, static_cast<UINT>(IDCANCEL));
    EXPECT_EQ(deletions, 1);
    // Two keys were sent and one was counted: the letter. A count of 2 would mean that Escape got
    // past the filter as well.
    EXPECT_EQ(keys, 1) << "the window saw the letter, not Escape";
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(gtk_widget_get_sensitive(GetWidget(owner->GetHWND())));
    owner->SendMessage(WM_CLOSE);
}

TEST_F(Gui, PostsFromFourThreadsArriveOnTheUiThreadInEachSendersOrder) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    // Filled by the hook without a lock, which holds only as long as the hook runs on the UI
    // thread; offThread counts any call that does not.
    std::map<WPARAM, std::vector<LPARAM>> received;
    int offThread = 0, total = 0;
    w->hook = [&](UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) -> LRESULT {
        // Messages other than the test's own are left unhandled, so the window goes on working as
        // usual.
        if (msg != WM_TEST_POST) return 0;
        handled = true;
        if (!IsUiThread()) ++offThread;
        received[wParam].push_back(lParam);
        ++total;
        return 0;
    };
    const HWND hwnd = w->GetHWND();
    // Four senders with 2500 posts each, so the wait below ends at 10000.
    constexpr int kThreads = 4, kEach = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([hwnd, t] {
            for (int i = 0; i < kEach; ++i) PostMessage(hwnd, WM_TEST_POST, static_cast<WPARAM>(t), i);
        });
    // The loop runs while the workers are still posting, so posting and delivery overlap. The
    // result is kept and asserted only after the joins: a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the program.
    const bool all = Drive::RunUntil([&] { return total == kThreads * kEach; });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(all) << total;
    EXPECT_EQ(offThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        const auto& seq = received[static_cast<WPARAM>(t)];
        ASSERT_EQ(seq.size(), static_cast<std::size_t>(kEach));
        // Each sender numbers its posts from 0, so entry i must hold i; a lost, doubled or swapped
        // post breaks the match. The order between different senders is left open.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seq[static_cast<std::size_t>(i)], i) << "thread " << t;
    }
    w->SendMessage(WM_CLOSE);
}

using GuiDeathTest = Gui;

TEST_F(GuiDeathTest, AControlCallFromAWorkerAborts) {
    // In this style the child process starts the test program anew and runs this test from the
    // beginning, instead of forking a process that already has threads and a display connection.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, which therefore opens a window of its own. The death must also
    // print the given text, so a crash from a null label would not pass for the expected abort.
    EXPECT_DEATH(
        {
            TestWindow* w = Open();
            CControlUI* label = w ? w->pm.FindControl("label") : nullptr;
            std::thread worker([label] { label->SetText("from a worker"); });
            worker.join();
        },
        "SetText called off the UI thread");
    // The same rule for the synchronous call. Posting from a worker is allowed, as the four-thread
    // test shows, but sending is not.
    EXPECT_DEATH(
        {
            TestWindow* w = Open();
            const HWND hwnd = w ? w->GetHWND() : nullptr;
            std::thread worker([hwnd] { SendMessage(hwnd, WM_USER); });
            worker.join();
        },
        "SendMessage called off the UI thread");
}

// Atomic because FreeText is handed to posts made on a second thread as well as to those from the
// UI thread.
std::atomic<int> g_payloadsFreed{0};
// The payload must be a std::string made with new. For each post either this function or the
// handler that received it deletes the string; both doing so would free it twice.
void FreeText(LPARAM p) {
    delete reinterpret_cast<std::string*>(p);
    ++g_payloadsFreed;
}

TEST_F(Gui, AWindowClosedWithPostsPendingIsDeletedOnceAndItsPayloadsFreed) {
    int deletions = 0;
    TestWindow* w = Open("every.xml", &deletions);
    ASSERT_TRUE(w);
    const HWND hwnd = w->GetHWND();
    int delivered = 0;
    w->hook = [&](UINT msg, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
        if (msg != WM_TEST_POST) return 0;
        handled = true;
        delete reinterpret_cast<std::string*>(lParam);  // a delivered payload is the handler's
        ++delivered;
        return 0;
    };
    // The counter is global and outlives a test, so it is set back before each count.
    g_payloadsFreed = 0;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(w->PostMessage(WM_TEST_POST, 0, reinterpret_cast<LPARAM>(new std::string(64, 'x')), FreeText));
    // An asynchronous notification queued behind them goes too.
    w->pm.SendNotify(w->pm.FindControl("button"), "later", 0, 0, true);
    // Queued behind the 100 payloads. What counts below is the sum of those handled and those
    // freed, not how the payloads divide between the two.
    w->PostMessage(WM_CLOSE);
    std::thread late([hwnd] {
        PostMessage(hwnd, WM_TEST_POST, 0, reinterpret_cast<LPARAM>(new std::string("late")), FreeText);
    });
    // Joined before the loop is run, so the late post has been made, behind the WM_CLOSE, by the
    // time the window begins to go away.
    late.join();
    ASSERT_TRUE(Drive::RunUntil([&] { return deletions == 1; }));
    Drive::Flush();
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(IsWindow(hwnd));
    // 100 posts from this thread and one from the late thread make 101. A smaller sum means a
    // leaked payload, a larger one a payload that was dealt with twice.
    EXPECT_EQ(delivered + g_payloadsFreed, 101) << "every payload was handled or freed";

    // Closed at once, from a handler: nothing pending is delivered.
    deletions = 0;
    w = Open("every.xml", &deletions);
    ASSERT_TRUE(w);
    g_payloadsFreed = 0;
    for (int i = 0; i < 10; ++i)
        w->PostMessage(WM_TEST_POST, 0, reinterpret_cast<LPARAM>(new std::string("x")), FreeText);
    w->pm.SendNotify(w->pm.FindControl("button"), "later", 0, 0, true);
    // Sent, not posted, so the window is gone when the call returns. The loop has not run since
    // the ten posts, hence all ten payloads must already be freed on the next lines.
    w->SendMessage(WM_CLOSE);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(g_payloadsFreed, 10);
    // Gives the queued notification, whose sender is gone, the chance to come through, and shows
    // that the window is not deleted a second time.
    Drive::Flush();
    EXPECT_EQ(deletions, 1);
    // A post to a window that has gone is refused and its payload freed.
    EXPECT_FALSE(PostMessage(hwnd, WM_TEST_POST, 0, reinterpret_cast<LPARAM>(new std::string("y")), FreeText));
    // The ten from before and the refused one.
    EXPECT_EQ(g_payloadsFreed, 11);
}

TEST_F(Gui, AsynchronousNotificationsArriveLaterAndOnlyWhileTheSenderLives) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    CControlUI* button = w->pm.FindControl("button");
    // This pointer dangles once the panel is emptied below; it is not used after that.
    CControlUI* edit = w->pm.FindControl("paneledit");
    w->seen.clear();
    w->pm.SendNotify(button, "menu_Delete", 3, 0, true);
    w->pm.SendNotify(edit, "menu_Empty", 0, 0, true);
    EXPECT_TRUE(w->seen.empty()) << "asynchronous means not yet";
    // The second sender goes away before delivery: its notification is dropped.
    static_cast<CContainerUI*>(w->pm.FindControl("panel"))->RemoveAll();
    ASSERT_TRUE(Drive::RunUntil([&] { return !w->seen.empty(); }));
    // The wait above ends at the first notification, so the loop is drained once more in case the
    // dropped one should still arrive.
    Drive::Flush();
    ASSERT_EQ(w->seen.size(), 1u);
    EXPECT_EQ(w->seen[0].type, "menu_Delete");
    EXPECT_EQ(w->seen[0].sender, button);
    EXPECT_EQ(w->seen[0].wParam, 3u);
    // Any name may be sent synchronously too.
    w->pm.SendNotify(button, "anything at all");
    // Checked without running the loop: a synchronous notification has been recorded when
    // SendNotify returns.
    EXPECT_EQ(w->Of("anything at all").size(), 1u);
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, PostQuitMessageEndsTheMessageLoop) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    w->hook = [&](UINT msg, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (msg == WM_TEST_POST) {
            handled = true;
            PostQuitMessage(0);
        }
        return 0;
    };
    const HWND hwnd = w->GetHWND();
    // This thread is about to be held by MessageLoop, so a worker makes the post. It may come
    // before or after the loop starts, and the loop has to end in both cases.
    std::thread worker([hwnd] { PostMessage(hwnd, WM_TEST_POST); });
    EXPECT_TRUE(CPaintManagerUI::MessageLoop());
    worker.join();
    EXPECT_TRUE(IsWindow(hwnd)) << "the loop ends without destroying the window";
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, WindowMessagesForTheFrame) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    std::vector<UINT> seen;
    w->hook = [&](UINT msg, WPARAM, LPARAM, bool&) -> LRESULT {
        // Only recorded; handled is left alone, so the default handling still takes place.
        seen.push_back(msg);
        return 0;
    };
    // A resize reports WM_SIZE with the new size.
    w->ResizeClient(500, 400);
    ASSERT_TRUE(Drive::RunUntil([&] { return std::find(seen.begin(), seen.end(), WM_SIZE) != seen.end(); }));
    // A close from the window manager arrives as WM_CLOSE, and its default
    // handling ends the window with WM_DESTROY.
    int deletions = 0;
    TestWindow* other = Open("every.xml", &deletions);
    ASSERT_TRUE(other);
    std::vector<UINT> order;
    other->hook = [&](UINT msg, WPARAM, LPARAM, bool&) -> LRESULT {
        if (msg == WM_CLOSE || msg == WM_DESTROY) order.push_back(msg);
        return 0;
    };
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops a reference on the event's window, so the event has to be given one of
    // its own. Without it the count would fall one too low and the live window could be destroyed
    // early.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GetWidget(other->GetHWND()))));
    // Dispatched on the spot, so the messages and the deletion can be checked without running the
    // loop.
    gtk_main_do_event(event);
    gdk_event_free(event);
    EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
    EXPECT_EQ(deletions, 1);
    w->SendMessage(WM_CLOSE);
}

TEST_F(Gui, MessageBoxShowsItsTextsAsTypedAndAnswers) {
    TestWindow* w = Open();
    ASSERT_TRUE(w);
    // Discards records left from earlier, so that the sizes checked below count this test's
    // dialogs alone.
    Drive::TakeDialogsSeen();
    // The answer is queued first because MessageBox does not return until it has one.
    Drive::AnswerNextMessageBox(IDOK);
    // The texts hold printf sequences on purpose. Used as a format anywhere on the way, "%s" or
    // "%n" would read arguments that do not exist, and the recorded text would differ.
    EXPECT_EQ(MessageBox(w->GetHWND(), "100% done %s %n", "Caption %d", MB_OK | MB_ICONINFORMATION, "more %x"),
              IDOK);
    Drive::AnswerNextMessageBox(IDNO);
    EXPECT_EQ(MessageBox(w->GetHWND(), "Sure?", "Q", MB_YESNO | MB_ICONQUESTION), IDNO);
    const auto seen = Drive::TakeDialogsSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "message");
    EXPECT_EQ(seen[0].text, "100% done %s %n");
    EXPECT_EQ(seen[0].title, "Caption %d");
    EXPECT_EQ(seen[0].secondary, "more %x");
    EXPECT_EQ(seen[1].secondary, "");

    Drive::AnswerNextChooser({"/books/a.epub", "/books/b 100%.epub"});
    const auto files = ChooseFiles(w->GetHWND(), "Add EPub Files",
                                   {{"EPub Files(*.epub)", "*.epub"}, {"All Files(*.*)", "*.epub"}}, true);
    EXPECT_EQ(files, (std::vector<std::string>{"/books/a.epub", "/books/b 100%.epub"}));
    // An empty answer stands for a cancelled chooser, which gives an empty path.
    Drive::AnswerNextChooser({});
    EXPECT_EQ(ChooseFolder(w->GetHWND(), "Select a directory"), "");
    Drive::CaptureShellOpen(true);
    EXPECT_TRUE(ShellOpen("mailto:support@example.org"));
    Drive::CaptureShellOpen(false);
    const auto asked = Drive::TakeDialogsSeen();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, "Add EPub Files");
    ASSERT_EQ(asked[0].filters.size(), 2u);
    // The label of the second filter speaks of all files while its pattern is "*.epub"; the
    // pattern has to arrive as given and not be taken from the label.
    EXPECT_EQ(asked[0].filters[1].pattern, "*.epub");
    EXPECT_TRUE(asked[0].multiple);
    EXPECT_EQ(asked[1].kind, "folder");
    EXPECT_EQ(asked[2].text, "mailto:support@example.org");
    w->SendMessage(WM_CLOSE);
}

}  // namespace
}  // namespace PaneUI::GuiTest

namespace PaneUI::GuiTest {
namespace {

// A press on the skin's caption band of a window without a system caption
// is offered to WM_NCHITTEST with its screen point.
TEST_F(Gui, APressOnTheCaptionBandIsOfferedToTheHitTest) {
    // Made by hand and not with Open, because the style has to lack WS_CAPTION. The window deletes
    // itself after the WM_CLOSE at the end.
    auto* w = new TestWindow();
    ASSERT_TRUE(w->Create(nullptr, "no caption", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300));
    // The screen origin read further down means something only once the window is mapped.
    ASSERT_TRUE(Drive::RunUntil([&] { return gtk_widget_get_mapped(GetWidget(w->GetHWND())) != 0; }));
    Drive::Flush();
    std::vector<POINT> asked;
    w->hook = [&](UINT msg, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
        if (msg != WM_NCHITTEST) return 0;
        handled = true;
        // Each coordinate sits in one 16-bit half of lParam and is read back signed, so a point
        // left of or above the primary monitor keeps its minus sign.
        asked.push_back(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // HTCLIENT declares the press to be in the client area, so it is not treated as the start
        // of a window move.
        return HTCLIENT;
    };
    // On the title text (a label: the press reaches the window).
    CControlUI* title = w->pm.FindControl("title");
    GtkWidget* top = GetWidget(w->GetHWND());
    int x = 0, y = 0;
    // Takes a point two pixels inside the label and expresses it relative to the top-level window.
    ASSERT_TRUE(gtk_widget_translate_coordinates(title->GetWidget(), top, 2, 2, &x, &y));
    GdkWindow* gdk = gtk_widget_get_window(top);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gdk));
    event->button.button = 1;
    event->button.x = x;
    event->button.y = y;
    // The screen point is the window's origin plus the point in the window: with the origin at
    // 100, 50 and the point at 12, 10 it is 112, 60, which the hook must be asked about.
    event->button.x_root = ox + x;
    event->button.y_root = oy + y;
    // A newly made event carries no device, unlike a real press, so the seat's pointer is filled
    // in.
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(top, event);
    gdk_event_free(event);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].x, ox + x);
    EXPECT_EQ(asked[0].y, oy + y);
    // The point, made client-relative again, lies on the title in the band.
    POINT client = asked[0];
    ASSERT_TRUE(ScreenToClient(w->GetHWND(), client));
    EXPECT_EQ(w->pm.FindControl(client), title);
    EXPECT_LT(client.y, w->pm.GetCaptionRect().bottom);
    w->SendMessage(WM_CLOSE);
}

}  // namespace
}  // namespace PaneUI::GuiTest
