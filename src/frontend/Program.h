#pragma once
// The start of folioshift: checks its components, starts the toolkit,
// shows the main window and runs the message loop.

#include <functional>
#include <string>

namespace frontend {

constexpr const char* kMissingComponents = "The lack of the necessary components, please reinstall the program!";

// Whether the program folder holds "msvcr.dat" and an executable
// "quirepress"; the missing one's name otherwise.
bool CheckComponents(const std::string& programFolder, std::string& missing);

// Runs the program from `programFolder` (the executable's folder in the
// real program; tests pass a scratch one). 0 after the main window closed;
// 128 + the signal when SIGINT, SIGTERM or SIGHUP closed it (as its close
// button does: a batch stops and leaves nothing behind); 1 when a component
// is missing, there is no display or the window cannot be made (each said
// on standard error too).
// `started`, when given, is called with the shown main window just before
// the message loop runs (a test drives the program from there).
class CMainFrameWnd;
int RunFolioshift(const std::string& programFolder,
                  const std::function<void(CMainFrameWnd&)>& started = nullptr);

}  // namespace frontend
