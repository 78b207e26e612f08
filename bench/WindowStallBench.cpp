// The longest stall of folioshift's main loop (the longest time in which a
// 1 ms timer could not run) while 2,000 files are added through the chooser
// and while a 50-file batch runs with the stand-in compiler, beside the same
// measure over an idle window in the same run (the anchor). The target is
// under 100 ms. Needs a display: run it under xvfb-run, e.g.
//   tests/frontend/gui/run-gui-test.sh build/bench/bench/WindowStallBench

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/MainFrame.h"
#include "frontend/Settings.h"
#include "platform/paneui/PaneUI.h"
#include "platform/paneui/Shell.h"
#include "platform/paneui/TestDriver.h"

namespace {

using namespace PaneUI;
namespace Drive = PaneUI::Test;
using Clock = std::chrono::steady_clock;

// Finds the longest time between two runs of a 1 ms timer on the main loop. A handler that holds
// the loop for 80 ms delays the next tick by about as much, and that gap is kept if it is the
// largest so far. The timer holds a pointer to this object, so the object must stay in place from
// Start until Stop.
struct StallMeter {
    Clock::time_point last;
    double longestMs = 0;
    guint source = 0;
    void Start() {
        // Set before the timer exists, so the first gap counts from Start and a stall before the
        // first tick is seen too.
        last = Clock::now();
        longestMs = 0;
        // High priority puts the tick ahead of default-priority sources that are ready at the same
        // time, so a long gap points to a handler that blocked the loop rather than to a queue of
        // other events.
        source = g_timeout_add_full(G_PRIORITY_HIGH, 1, Tick, this, nullptr);
    }
    double Stop() {
        // Only gaps closed by a tick are in the result; the time since the last tick is not.
        g_source_remove(source);
        return longestMs;
    }
    static gboolean Tick(gpointer data) {
        auto* self = static_cast<StallMeter*>(data);
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - self->last).count();
        if (gap > self->longestMs) self->longestMs = gap;
        self->last = now;
        return G_SOURCE_CONTINUE;
    }
};

}  // namespace

int main() {
    if (!InitToolkit()) {
        std::fprintf(stderr, "WindowStallBench: no display; run it under xvfb-run\n");
        return 1;
    }
    char pattern[] = "/tmp/qp_stall_XXXXXX";
    // mkdtemp writes the real folder name into the array, so root can be taken from it only after
    // this call.
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    const std::string program = root + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(root + "/sources");
    std::filesystem::create_directories(root + "/tmp");
    std::filesystem::copy_file(QP_BENCH_SKIN_ARCHIVE, program + "/msvcr.dat");
    std::filesystem::copy_file(QP_BENCH_FAKE_COMPILER, program + "/quirepress");
    chmod((program + "/quirepress").c_str(), 0755);
    // Set before the frame is created, so that temporary files and settings looked up through
    // these variables land under root and go away with it at the end.
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::string reason;
    frontend::CRegSetting().SetSavePath(root + "/save", reason);
    CPaintManagerUI::SetResourcePath(program.c_str());
    CPaintManagerUI::SetResourceZip("msvcr.dat");

    std::vector<std::string> files;
    for (int i = 0; i < 2000; ++i) {
        files.push_back(root + "/sources/book " + std::to_string(i) + ".epub");
        // Sizes cycle from 0 to 4,200 bytes: file 0 is empty, file 6 has 4,200 bytes and file 7 is
        // empty again. The temporary stream closes the file at the end of the statement.
        std::ofstream(files.back()) << std::string(size_t(i % 7) * 700, 'e');
    }

    auto* frame = new frontend::CMainFrameWnd(program);
    frame->Create(nullptr, frontend::kAppTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 800, 572);
    const HWND hwnd = frame->GetHWND();
    Drive::RunUntil([&] { return IsWindow(hwnd); });
    Drive::Flush();

    StallMeter meter;
    meter.Start();
    // The condition never holds, so this runs the loop for the full 500 ms with no work given to
    // it.
    Drive::RunUntil([] { return false; }, std::chrono::milliseconds(500));
    const double idle = meter.Stop();

    meter.Start();
    const auto addStart = Clock::now();
    // The answer is set up before the message that leads to the chooser is posted, so it is ready
    // when the chooser asks.
    Drive::AnswerNextChooser(files);
    // Posted, not sent, so that the work happens inside the loop that RunUntil drives, where the
    // meter's timer can see it.
    frame->PostMessage(frontend::WM_ADD_FILES);
    Drive::RunUntil([&] { return frame->Records().size() == files.size(); }, std::chrono::seconds(60));
    Drive::Flush();
    const double addMs = std::chrono::duration<double, std::milli>(Clock::now() - addStart).count();
    const double adding = meter.Stop();

    // 50 files: the list emptied and refilled, then converted.
    frame->Manager().SendNotify(frame->Manager().FindControl("domainlist"), "menu_Empty");
    // The refill is done before the meter starts, so its cost is not part of the batch figure.
    frame->AddPaths(std::vector<std::string>(files.begin(), files.begin() + 50));
    meter.Start();
    const auto batchStart = Clock::now();
    // Set up before the click for the same reason as the chooser's answer.
    Drive::AnswerNextMessageBox(IDOK);
    Drive::Click(frame->Manager().FindControl("Convert"));
    Drive::RunUntil([&] { return frame->ConversionIdle(); }, std::chrono::seconds(120));
    Drive::Flush();
    const double batchMs = std::chrono::duration<double, std::milli>(Clock::now() - batchStart).count();
    const double batch = meter.Stop();

    std::printf("longest main-loop stall, idle window (anchor): %.1f ms\n", idle);
    std::printf("longest main-loop stall, adding 2000 files:    %.1f ms (whole add %.0f ms)\n", adding, addMs);
    std::printf("longest main-loop stall, 50-file batch:        %.1f ms (whole batch %.0f ms)\n", batch, batchMs);
    // Both working figures must be under the limit; the idle one is only for comparison. The
    // verdict is printed and does not change the exit code.
    std::printf("target: under 100 ms: %s\n", adding < 100 && batch < 100 ? "met" : "NOT met");

    // The window is closed and its pending events are handled before the folder it works in is
    // removed.
    SendMessage(hwnd, WM_CLOSE);
    Drive::Flush();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
