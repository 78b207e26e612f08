#include "frontend/Program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "frontend/MainFrame.h"
#include "frontend/Settings.h"
#include "platform/paneui/Shell.h"

namespace frontend {

using namespace PaneUI;

bool CheckComponents(const std::string& programFolder, std::string& missing) {
    const std::string folder = programFolder.empty() || programFolder.back() == '/' ? programFolder
                                                                                    : programFolder + "/";
    struct stat info;
    const std::string skins = folder + "msvcr.dat";
    if (stat(skins.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        missing = skins;
        return false;
    }
    const std::string compiler = folder + "quirepress";
    if (stat(compiler.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(compiler.c_str(), X_OK) != 0) {
        missing = compiler;
        return false;
    }
    return true;
}

int RunFolioshift(const std::string& programFolder, const std::function<void(CMainFrameWnd&)>& started) {
    std::string missing;
    if (!CheckComponents(programFolder, missing)) {
        std::fprintf(stderr, "folioshift: %s (missing: %s)\n", kMissingComponents, missing.c_str());
        if (InitToolkit()) MessageBox(nullptr, kMissingComponents, "folioshift", MB_ICONERROR);
        return 1;
    }
    if (!InitToolkit()) {
        std::fprintf(stderr, "folioshift: cannot open the display; a graphical session is needed\n");
        return 1;
    }
    CPaintManagerUI::SetInstance(nullptr);
    CPaintManagerUI::SetResourcePath(programFolder.c_str());
    CPaintManagerUI::SetResourceZip("msvcr.dat");

    // The first start stores the default save folder.
    CRegSetting setting;
    std::string reason;
    if (!setting.EnsureKey(reason))
        std::fprintf(stderr, "folioshift: the settings file %s cannot be written: %s\n", setting.FilePath().c_str(),
                     reason.c_str());

    auto* frame = new CMainFrameWnd(programFolder);
    const HWND hwnd = frame->Create(nullptr, kAppTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 800, 572);
    if (!hwnd) {
        delete frame;
        std::fprintf(stderr, "folioshift: the main window could not be built\n");
        return 1;
    }
    frame->CenterWindow();
    frame->ShowWindow(true);
    // Ended from its terminal or session, the program closes its window as
    // the close button does: the batch stops and its folder goes.
    EndingSignalWatch signals(hwnd);
    if (started) started(*frame);
    CPaintManagerUI::MessageLoop();
    // The window object goes exactly once: here, unless its last message
    // already deleted it.
    if (IsWindow(hwnd)) delete frame;
    // Ended by a signal: the shell's code for it.
    return signals.Received() != 0 ? 128 + signals.Received() : 0;
}

}  // namespace frontend
