/*
 * Builds the main window from its skin, keeps the list of EPUB files and runs conversion batches
 * over them. Messages enter through HandleMessage and control events through Notify. The file
 * records are the master list; RebuildFileList derives from them the parallel arrays of names,
 * sizes and paths, which GetItemText reads by row index. StartConversion hands the paths to the
 * batch, whose worker thread calls the On... observer methods; these only post messages, and the
 * UI thread then updates the controls. conversionIdle is false from the start of a batch until it
 * is done or closed, and changes to the list are refused meanwhile.
 */
#include "frontend/MainFrame.h"

#include <sys/stat.h>

#include <memory>

#include "platform/Process.h"
#include "platform/paneui/Shell.h"

namespace frontend {

using namespace PaneUI;

namespace {

constexpr size_t kFailuresListed = 10;

// Gives the part after the last slash: "/books/a.epub" becomes "a.epub". A path without a slash
// comes back whole, one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes along with the posted label for the case that the message is not handled. The handler takes
// ownership itself with a unique_ptr, so a payload must be freed by one or the other, not by both.
void FreeString(LPARAM p) { delete reinterpret_cast<std::string*>(p); }
void FreeResults(LPARAM p) { delete reinterpret_cast<std::vector<FileResult>*>(p); }

}  // namespace

// A missing or unreadable file counts as 0, the same as an empty one, so callers cannot tell them
// apart.
int64_t GetFileSizeKB(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
    const int64_t size = static_cast<int64_t>(info.st_size);
    // Dividing first and then adding one for a remainder cannot overflow, as adding 1023 before
    // the division could. 1024 bytes give 1, 1025 give 2.
    return size / 1024 + (size % 1024 != 0 ? 1 : 0);
}

std::string FailedFilesText(const std::vector<FileResult>& results) {
    std::string text;
    size_t failed = 0;
    for (const FileResult& r : results) {
        // An empty savedAs is what marks a failure here, whatever the outcome says;
        // ShowResultMessage uses the same test, so message and details agree.
        if (!r.savedAs.empty()) continue;
        ++failed;
        // Counting goes on past the limit so that the last line has the right number: 12 failures
        // give ten lines and "and 2 more".
        if (failed > kFailuresListed) continue;
        if (!text.empty()) text += "\n";
        text += FileNameOf(r.source) + ": ";
        switch (r.outcome) {
        // A stopped file shows this fixed word even if it carries a reason; the other outcomes
        // prefer the reason and fall back to a fixed text.
        case FileOutcome::kStopped: text += "stopped"; break;
        case FileOutcome::kNotConverted: text += r.reason.empty() ? "not converted" : r.reason; break;
        default: text += r.reason.empty() ? "failed" : r.reason; break;
        }
    }
    if (failed > kFailuresListed) text += "\nand " + std::to_string(failed - kFailuresListed) + " more";
    return text;
}

CMainFrameWnd::CMainFrameWnd(std::string programFolder) : m_programFolder(std::move(programFolder)) {}

CMainFrameWnd::~CMainFrameWnd() {
    // No compiler outlives the window, and no report reaches it afterwards.
    m_postTarget.store(nullptr);
    m_batch.Stop();
    CloseModal();
}

// ----------------------------------------------------------------- messages

LRESULT CMainFrameWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Cases that return are finished here. Those that break are still offered to the paint manager
    // and then to the base class, so close, destroy and size need their break to get the toolkit's
    // own handling as well.
    switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    case WM_SIZE:
        // The toolkit reports the window manager's state: the maximise and
        // restore buttons follow it.
        if (m_maxBtn && m_restoreBtn && wParam != SIZE_MINIMIZED) {
            // Only one of the two buttons shows at a time. A minimised window skips this, so the
            // pair keeps the state it had before.
            const bool zoomed = wParam == SIZE_MAXIMIZED;
            m_maxBtn->SetVisible(!zoomed);
            m_restoreBtn->SetVisible(zoomed);
        }
        SetRoundRegion(m_pm, GetHWND(), wParam, lParam);
        break;
    case WM_CLOSE:
        OnClose();
        break;
    case WM_NCHITTEST: return OnNcHitTest(lParam);
    case WM_NCACTIVATE:
        // Answered without the default handling, which would draw a standard title bar over the
        // skin. The 1 for a zero wParam lets the deactivation go ahead.
        if (!IsIconic(GetHWND())) return wParam == 0 ? 1 : 0;
        break;
    case WM_NCCALCSIZE:
    // Zero without default handling leaves no standard frame: the client area fills the whole
    // window and the skin draws its own border and caption.
    case WM_NCPAINT: return 0;
    case WM_COMMAND: return OnMenuCommand(wParam);
    case WM_SYSCOMMAND: return OnSysCommand(wParam, lParam);
    case WM_ADD_LIST_ITEM: {
        // The row arrives as a raw pointer that this case must dispose of: the list takes it, or
        // it is deleted when the skin has no list.
        auto* row = reinterpret_cast<CControlUI*>(lParam);
        if (m_list) m_list->Add(row);
        else delete row;
        return 0;
    }
    case WM_BATCH_STARTED:
        if (m_progress) m_progress->SetVisible(true);
        if (m_label) m_label->SetVisible(true);
        return 0;
    case WM_FILE_STARTED: {
        // Taking ownership before any test frees the label even when there is no control to show
        // it.
        std::unique_ptr<std::string> label(reinterpret_cast<std::string*>(lParam));
        if (m_label && label) m_label->SetText(label->c_str());
        return 0;
    }
    case WM_STEP_DONE:
        stepCount = static_cast<int32_t>(wParam);
        if (m_progress) {
            // The text shows the percentage, but the bar moves by steps, because StartConversion
            // set its maximum in steps.
            m_progress->SetText((std::to_string(static_cast<int32_t>(lParam)) + "%").c_str());
            m_progress->SetValue(stepCount);
        }
        return 0;
    case WM_BATCH_RESULTS: {
        std::unique_ptr<std::vector<FileResult>> results(reinterpret_cast<std::vector<FileResult>*>(lParam));
        // Only stored here; the done message that is posted right after this one displays them.
        if (results) m_lastResults = std::move(*results);
        return 0;
    }
    case WM_CONVERT_DONE:
        if (m_progress) m_progress->SetVisible(false);
        if (m_label) m_label->SetVisible(false);
        if (m_addBtn) m_addBtn->SetEnabled(true);
        if (m_convertBtn) m_convertBtn->SetEnabled(true);
        // The worker is joined before the idle flag goes up, so a new batch cannot start while the
        // old thread is still ending. The message box comes last, when buttons and flag are
        // already back to normal.
        m_batch.Join();
        conversionIdle.store(true);
        FlashWindow(GetHWND());
        ShowResultMessage(lParam);
        return 0;
    case WM_ADD_FILES:
        AddFiles();
        return 0;
    default: break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

// The window object owns itself, so it must be created with new, and nothing may use it after its
// final message.
void CMainFrameWnd::OnFinalMessage(HWND) { delete this; }

LRESULT CMainFrameWnd::OnCreate() {
    // The system caption is dropped because the skin supplies one; OnNcHitTest makes that one drag
    // the window.
    SetWindowStyle((GetWindowStyle() & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    SetIcon(106);
    // The manager must know its window before the builder creates controls for it, and the tree
    // must be attached before InitWindow can find controls by name.
    m_pm.Init(GetHWND());
    CDialogBuilder builder;
    CDialogBuilderCallbackEx callback;
    CControlUI* root = builder.Create("skin.xml", nullptr, &callback, &m_pm);
    if (!root) {
        MessageBox(nullptr, "The main window could not be built.", kAppTitle, MB_ICONERROR,
                   builder.GetError().c_str());
        // Answering -1 to WM_CREATE makes the window creation fail.
        return -1;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    InitWindow();
    return 0;
}

void CMainFrameWnd::InitWindow() {
    // The names must match those in the skin. A control that is not found stays null, which is why
    // its users test the pointer first.
    m_title = m_pm.FindControl("TextUI1");
    if (m_title) m_title->SetText(kAppTitle);
    m_closeBtn = m_pm.FindControl("closebtn");
    m_maxBtn = m_pm.FindControl("maxbtn");
    m_restoreBtn = m_pm.FindControl("restorebtn");
    m_minBtn = m_pm.FindControl("minbtn");
    m_addBtn = m_pm.FindControl("common");
    m_convertBtn = m_pm.FindControl("Convert");
    m_openFolderBtn = m_pm.FindControl("OpenFolder");
    m_menuBtn = m_pm.FindControl("menubtn");
    // The cast also gives null when the skin uses this name for another kind of control.
    m_list = dynamic_cast<CListUI*>(m_pm.FindControl("domainlist"));
    m_label = m_pm.FindControl("LabelUI1");
    m_progress = dynamic_cast<CProgressUI*>(m_pm.FindControl("ProgressUI1"));
    if (m_progress) m_progress->SetVisible(false);
    if (m_label) m_label->SetVisible(false);
    if (m_list) {
        m_list->EnableScrollBar(true, true);
        m_list->SetAttribute("itemalign", "left");
        // From here on the list asks GetItemText for its cell texts instead of storing them in the
        // rows.
        m_list->SetTextCallback(this);
    }
    openFolderPath = settings.GetSavePath();
}

void CMainFrameWnd::OnClose() {
    CloseModal();
    // A batch ends first: its compiler stopped, its worker joined.
    m_postTarget.store(nullptr);
    m_batch.Stop();
    // With the post target cleared, reports made while stopping are dropped, including the done
    // message that would normally set this flag, so it is set here.
    conversionIdle.store(true);
    fileRecords.clear();
}

LRESULT CMainFrameWnd::OnNcHitTest(LPARAM screenPoint) {
    POINT pt{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
    ScreenToClient(GetHWND(), pt);
    CRect client;
    GetClientRect(GetHWND(), client);
    const CRect& caption = m_pm.GetCaptionRect();
    // The caption's left and right are margins from the window's edges, while top and bottom are
    // positions. With a client width of 800 and a caption of left 10, right 20, top 0, bottom 30,
    // the band covers x 10 to 779 and y 0 to 29.
    if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right) return HTCLIENT;
    if (pt.y >= caption.top && pt.y < caption.bottom) {
        CControlUI* control = m_pm.FindControl(pt);
        if (control) {
            const std::string kind = control->GetClass();
            // Buttons, options and texts in the band keep receiving the mouse; any other control
            // there acts as the title bar.
            if (kind != "ButtonUI" && kind != "OptionUI" && kind != "TextUI") return HTCAPTION;
        }
    }
    return HTCLIENT;
}

LRESULT CMainFrameWnd::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    // Windows uses the low four bits of the command internally, so they are masked off before
    // comparing.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return CWindowWnd::HandleMessage(WM_SYSCOMMAND, wParam, lParam);
}

// ------------------------------------------------------------ notifications

void CMainFrameWnd::Notify(TNotifyUI& msg) {
    // A notification without a sender gets an empty name, which matches none of the buttons.
    const std::string name = msg.pSender ? std::string(msg.pSender->GetName()) : std::string();
    if (msg.sType == "click") {
        if (name == "closebtn") PostQuitMessage(0);
        else if (name == "minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
        else if (name == "maxbtn") SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
        else if (name == "restorebtn") SendMessage(WM_SYSCOMMAND, SC_RESTORE);
        else if (name == "common") PostMessage(WM_ADD_FILES);
        else if (name == "Convert") StartConversion();
        else if (name == "menubtn") ShowMainMenu();
        else if (name == "OpenFolder") OpenSaveFolder();
    } else if (msg.sType == "menu") {
        if (msg.pSender && msg.pSender == m_list) {
            POINT pt = msg.ptMouse;
            ClientToScreen(GetHWND(), pt);
            MenuState state;
            // The state is a snapshot from the moment the menu opens. A batch may start before an
            // entry is chosen, so DeleteCurrentRow and EmptyList test the idle flag again.
            state.idle = conversionIdle.load();
            state.hasFiles = !fileRecords.empty();
            auto* menu = new CMenuWnd();
            // After a failed Init the menu has deleted itself, so its handle may be read only on
            // success. CloseModal needs the handle later.
            if (menu->Init(m_list, pt, state)) m_contextMenu = menu->GetHWND();
        }
    } else if (msg.sType == "menu_Delete") {
        DeleteCurrentRow();
    } else if (msg.sType == "menu_Empty") {
        EmptyList();
    }
}

void CMainFrameWnd::DeleteCurrentRow() {
    if (!conversionIdle.load() || !m_list) return;
    const int row = m_list->GetCurSel();
    // No selection gives a negative row. The upper bound protects the erase calls below should
    // list and records differ in length.
    if (row < 0 || static_cast<size_t>(row) >= fileRecords.size()) return;
    const auto i = static_cast<size_t>(row);
    // The arrays first: removing the row asks for the remaining texts again.
    fileRecords.erase(fileRecords.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < fileNames.size()) fileNames.erase(fileNames.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < fileSizes.size()) fileSizes.erase(fileSizes.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < filePaths.size()) filePaths.erase(filePaths.begin() + static_cast<std::ptrdiff_t>(i));
    m_list->RemoveAt(row);
}

void CMainFrameWnd::EmptyList() {
    if (!conversionIdle.load()) return;
    // The rows go first, so no row is left to ask for a text when the arrays are emptied.
    if (m_list) m_list->RemoveAll();
    fileRecords.clear();
    fileNames.clear();
    fileSizes.clear();
    filePaths.clear();
}

// ---------------------------------------------------------------- the list

void CMainFrameWnd::AddFiles() {
    if (!conversionIdle.load()) return;
    const std::vector<FileFilter> filters = {{"EPub Files(*.epub)", "*.epub"}, {"All Files(*.*)", "*.epub"}};
    const HWND self = GetHWND();
    const std::vector<std::string> paths = ChooseFiles(self, "Add EPub Files", filters, true);
    if (!IsWindow(self)) return;  // closed while the chooser was open
    AddPaths(paths);
}

void CMainFrameWnd::AddPaths(const std::vector<std::string>& paths) {
    // Tested again although AddFiles did so, since the state may have changed while the chooser
    // was open. Paths are not compared with those listed: the same file added twice gives two
    // rows.
    if (!conversionIdle.load() || paths.empty()) return;
    for (const std::string& path : paths) {
        FileRecord record;
        record.name = FileNameOf(path);
        record.path = path;
        record.sizeKB = GetFileSizeKB(path);
        fileRecords.push_back(std::move(record));
    }
    RebuildFileList();
}

void CMainFrameWnd::RebuildFileList() {
    if (!m_list) return;
    m_list->RemoveAll();
    fileNames.clear();
    fileSizes.clear();
    filePaths.clear();
    m_list->SetTextCallback(this);
    fileNames.reserve(fileRecords.size());
    fileSizes.reserve(fileRecords.size());
    filePaths.reserve(fileRecords.size());
    for (const FileRecord& record : fileRecords) {
        // The arrays get their entry before the row is added, so a text request made during the
        // insertion already finds its data.
        fileNames.push_back(record.name);
        fileSizes.push_back(record.sizeKB);
        filePaths.push_back(record.path);
        // Sent, not posted: the list and the arrays never disagree.
        auto* row = new CListTextElementUI();
        row->SetTag(0);
        SendMessage(WM_ADD_LIST_ITEM, 0, reinterpret_cast<LPARAM>(row));
    }
}

LPCTSTR CMainFrameWnd::GetItemText(CControlUI* row, int index, int column) {
    if (!row) return "";
    const auto i = static_cast<size_t>(index);
    std::string text;
    if (index >= 0) {
        switch (column) {
        // The number comes from the row's position, so the rows after a deleted one renumber
        // themselves: index 0 shows 1.
        case 0: text = "    " + std::to_string(index + 1); break;
        case 1:
            if (i < fileNames.size()) text = fileNames[i];
            break;
        case 2:
            if (i < fileSizes.size()) text = std::to_string(fileSizes[i]) + "K";
            break;
        case 3:
            if (i < filePaths.size()) text = filePaths[i];
            break;
        default: break;
        }
    }
    // The row keeps the text, because the returned pointer must outlive this call. It holds only
    // until the row's user data is set again, as by a request for another column.
    row->SetUserData(text.c_str());
    return row->GetUserData().c_str();
}

// -------------------------------------------------------------- conversion

void CMainFrameWnd::StartConversion() {
    if (!conversionIdle.load()) return;
    if (fileRecords.empty()) {
        MessageBox(GetHWND(), "Please add the file!", kAppTitle, MB_ICONINFORMATION);
        return;
    }
    // Read afresh from the settings, not taken from openFolderPath, so the batch uses the folder
    // stored at this moment.
    const std::string saveFolder = settings.GetSavePath();
    stepCount = 0;
    conversionIdle.store(false);
    if (m_progress) {
        m_progress->SetText("0%");
        m_progress->SetValue(0);
        // Each file counts three steps, so 4 files give a maximum of 12. The product is formed in
        // 64 bits and capped to fit the bar's int.
        const int64_t steps = int64_t(3) * static_cast<int64_t>(fileRecords.size());
        m_progress->SetMaxValue(steps > INT32_MAX ? INT32_MAX : static_cast<int>(steps));
    }
    if (m_label) m_label->SetText("");
    // The list cannot change from here until the batch ends.
    if (m_addBtn) m_addBtn->SetEnabled(false);
    if (m_convertBtn) m_convertBtn->SetEnabled(false);
    // Must be set before Start, since the worker may report at once and reports without a target
    // are dropped.
    m_postTarget.store(GetHWND());
    m_lastResults.clear();
    m_batch.Start(filePaths, saveFolder, this, m_programFolder);
}

void CMainFrameWnd::OnBatchStarted(size_t) {
    if (HWND target = m_postTarget.load()) PaneUI::PostMessage(target, WM_BATCH_STARTED);
}

void CMainFrameWnd::OnFileStarted(size_t, const std::string& label) {
    // The worker's string is copied to the heap because the post returns before the UI thread
    // reads it.
    if (HWND target = m_postTarget.load())
        PaneUI::PostMessage(target, WM_FILE_STARTED, 0, reinterpret_cast<LPARAM>(new std::string(label)),
                            FreeString);
}

void CMainFrameWnd::OnStep(int32_t steps, int32_t percent) {
    if (HWND target = m_postTarget.load())
        PaneUI::PostMessage(target, WM_STEP_DONE, static_cast<WPARAM>(steps), static_cast<LPARAM>(percent));
}

// Nothing to do per file: OnBatchDone delivers all results together.
void CMainFrameWnd::OnFileDone(size_t, const FileResult&) {}

void CMainFrameWnd::OnBatchDone(int result, const std::vector<FileResult>& results) {
    HWND target = m_postTarget.load();
    if (!target) return;
    // Results go ahead of the done message, whose handler shows them; in the other order it would
    // find the list that StartConversion cleared.
    PaneUI::PostMessage(target, WM_BATCH_RESULTS, 0,
                        reinterpret_cast<LPARAM>(new std::vector<FileResult>(results)), FreeResults);
    PaneUI::PostMessage(target, WM_CONVERT_DONE, 0, result == kBatchSucceeded ? 0 : 1);
}

void CMainFrameWnd::ShowResultMessage(LPARAM flag) {
    // Any file without its book in the save folder is a problem.
    bool failed = flag != 0;
    // One file without a saved book turns even a batch reported as successful into a problem
    // message. If the batch failed without any results, the message appears without details.
    for (const FileResult& r : m_lastResults) failed = failed || r.savedAs.empty();
    const std::string details = failed ? FailedFilesText(m_lastResults) : std::string();
    MessageBox(GetHWND(), failed ? "Conversion problems occurs,please try again!" : "Successful Conversion!",
               kAppTitle, MB_ICONINFORMATION, details.empty() ? nullptr : details.c_str());
}

// ------------------------------------------------------------------- menus

void CMainFrameWnd::ShowMainMenu() {
    POINT pt;
    CRect rect;
    // The menu opens at the lower left corner of its button; the point is in client coordinates
    // until converted below.
    if (m_menuBtn && GetControlRect(m_menuBtn, rect)) pt = POINT{rect.left, rect.bottom};
    ClientToScreen(GetHWND(), pt);
    TrackPopupMenu(GetHWND(),
                   {{kCmdSettings, "Settings"},
                    {0, ""},
                    {kCmdHelp, "Online Help"},
                    {kCmdHomePage, "Home Page"},
                    {kCmdContact, "Contact Us"},
                    {0, ""},
                    {kCmdAbout, "About"}},
                   pt);
}

template <class Dialog>
bool CMainFrameWnd::RunModal() {
    // Only one dialog at a time: a second request leaves the open one alone and still answers
    // true, as the main window exists.
    if (m_modalWindow) return true;
    const HWND self = GetHWND();
    auto* dialog = new Dialog();
    const HWND window = dialog->Create(
        self, "", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU, 0);
    if (!window) {
        delete dialog;
        return true;
    }
    dialog->CenterWindow();
    m_modal = &dialog->Manager();
    m_modalWindow = window;
    dialog->ShowModal();  // the dialog deletes itself when it closes
    // The modal loop may have destroyed this object, so the check uses the local handle, and no
    // member may be touched before it passes.
    if (!IsWindow(self)) return false;
    // A quit request ends the loop with the dialog still open: it is
    // closed with the main window.
    if (!IsWindow(window)) {
        m_modal = nullptr;
        m_modalWindow = nullptr;
    }
    return true;
}

void CMainFrameWnd::CloseModal() {
    // The context menu refers to the list: it goes first.
    const HWND menu = m_contextMenu;
    // The handles are cleared before the close messages are sent, so a nested call finds nothing
    // left to close. IsWindow is needed because the menu may have closed by itself long ago,
    // leaving an old handle here.
    m_contextMenu = nullptr;
    if (menu && IsWindow(menu)) PaneUI::SendMessage(menu, WM_CLOSE);
    const HWND window = m_modalWindow;
    m_modal = nullptr;
    m_modalWindow = nullptr;
    if (window && IsWindow(window)) PaneUI::SendMessage(window, WM_CLOSE);
}

LRESULT CMainFrameWnd::OnMenuCommand(WPARAM wParam) {
    switch (LOWORD(wParam)) {
    case kCmdSettings:
        // The path is reloaded only while this object still exists. The About case needs no such
        // test, as nothing after it touches a member.
        if (RunModal<CSettingFrameWnd>()) ReloadSavePath();
        break;
    case kCmdAbout: RunModal<CAboutFrameWnd>(); break;
    case kCmdHelp: OpenWithShell(GetHWND(), kHelpPage); break;
    case kCmdHomePage: OpenWithShell(GetHWND(), kHomePage); break;
    case kCmdContact: OpenWithShell(GetHWND(), kSupportMail); break;
    default: break;
    }
    return 0;
}

void CMainFrameWnd::ReloadSavePath() {
    const std::string path = settings.GetSavePath();
    // With no stored path the former folder stays in use.
    if (path.empty()) return;
    openFolderPath = path;
    MakeSaveFolder(path);
}

bool CMainFrameWnd::MakeSaveFolder(const std::string& folder) { return frontend::MakeSaveFolder(GetHWND(), folder); }

void CMainFrameWnd::OpenSaveFolder() {
    // The folder may not exist yet or may have been removed, so it is made before it is opened; a
    // failure has then already been shown.
    if (!MakeSaveFolder(openFolderPath)) return;
    OpenWithShell(GetHWND(), openFolderPath);
}

}  // namespace frontend
