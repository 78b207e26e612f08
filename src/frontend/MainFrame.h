#pragma once
// The main window of folioshift: the list of EPUB files (number, name, size,
// path), the Add, Convert and Open Folder buttons, the main menu, and the
// progress bar and label of a conversion batch. The batch runs on a worker
// thread (ConversionBatch) whose reports arrive here as posted messages, so
// only the UI thread ever touches a control or the lists.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Conversion.h"
#include "frontend/Dialogs.h"
#include "frontend/Settings.h"
#include "platform/paneui/PaneUI.h"

namespace frontend {

// Private window messages.
constexpr UINT WM_ADD_LIST_ITEM = PaneUI::WM_USER + 50;  // lParam: the row to add
constexpr UINT WM_BATCH_STARTED = PaneUI::WM_USER + 51;
constexpr UINT WM_FILE_STARTED = PaneUI::WM_USER + 52;   // lParam: std::string* label
constexpr UINT WM_STEP_DONE = PaneUI::WM_USER + 53;      // wParam: steps, lParam: percent
constexpr UINT WM_BATCH_RESULTS = PaneUI::WM_USER + 54;  // lParam: std::vector<FileResult>*
constexpr UINT WM_CONVERT_DONE = PaneUI::WM_USER + 55;   // lParam: 0 success, 1 problems
constexpr UINT WM_ADD_FILES = PaneUI::WM_USER + 60;

// Main menu commands.
constexpr UINT kCmdSettings = 1999, kCmdHelp = 2001, kCmdHomePage = 2002, kCmdAbout = 2003, kCmdContact = 2004;

struct FileRecord {
    std::string name;    // the file name with its extension
    int64_t sizeKB = 0;  // rounded up
    std::string path;    // the full path
};

// The file's size in KB rounded up, over the whole 64-bit size; 0 when it
// cannot be read.
int64_t GetFileSizeKB(const std::string& path);

// The done message's secondary text: each failed file with its reason (the
// first ten, then "and N more"); empty when none failed.
std::string FailedFilesText(const std::vector<FileResult>& results);

class CMainFrameWnd : public CWindowWnd,
                      public PaneUI::INotifyUI,
                      public PaneUI::IListCallbackUI,
                      public ConversionObserver {
public:
    // `programFolder` holds "quirepress" (and the skins).
    explicit CMainFrameWnd(std::string programFolder);
    ~CMainFrameWnd() override;

    LPCTSTR GetWindowClassName() const override { return "UIMainFrame"; }
    UINT GetClassStyle() const override { return PaneUI::CS_DBLCLKS; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hwnd) override;
    void Notify(PaneUI::TNotifyUI& msg) override;
    LPCTSTR GetItemText(CControlUI* row, int index, int column) override;

    // The worker's reports (worker thread): each is posted to the window.
    void OnBatchStarted(size_t fileCount) override;
    void OnFileStarted(size_t index, const std::string& label) override;
    void OnStep(int32_t stepCount, int32_t percent) override;
    void OnFileDone(size_t index, const FileResult& result) override;
    void OnBatchDone(int result, const std::vector<FileResult>& results) override;

    void AddFiles();
    // Appends files as the chooser would hand them (refused during a batch).
    void AddPaths(const std::vector<std::string>& paths);
    void RebuildFileList();
    void StartConversion();
    void ReloadSavePath();
    void ShowResultMessage(LPARAM flag);

    // For tests and the start code.
    CPaintManagerUI& Manager() { return m_pm; }
    bool ConversionIdle() const { return conversionIdle.load(); }
    const std::vector<FileRecord>& Records() const { return fileRecords; }
    const std::string& OpenFolderPath() const { return openFolderPath; }
    int32_t StepCount() const { return stepCount; }
    // The modal dialog that is open (Settings or About), if any.
    CPaintManagerUI* ModalManager() const { return m_modal; }
    const std::vector<FileResult>& LastResults() const { return m_lastResults; }

private:
    LRESULT OnCreate();
    void InitWindow();
    void OnClose();
    LRESULT OnNcHitTest(LPARAM screenPoint);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnMenuCommand(WPARAM wParam);
    void ShowMainMenu();
    void DeleteCurrentRow();
    void EmptyList();
    void OpenSaveFolder();
    // Creates the folder with its parents, or says why not.
    bool MakeSaveFolder(const std::string& folder);
    // Runs the dialog modally; false when the main window went meanwhile
    // (this object is then gone too).
    template <class Dialog>
    bool RunModal();
    void CloseModal();

    CPaintManagerUI m_pm;
    CControlUI* m_title = nullptr;
    CControlUI* m_closeBtn = nullptr;
    CControlUI* m_maxBtn = nullptr;
    CControlUI* m_restoreBtn = nullptr;
    CControlUI* m_minBtn = nullptr;
    CControlUI* m_addBtn = nullptr;
    CControlUI* m_convertBtn = nullptr;
    CControlUI* m_openFolderBtn = nullptr;
    CControlUI* m_menuBtn = nullptr;
    PaneUI::CListUI* m_list = nullptr;
    CControlUI* m_label = nullptr;
    PaneUI::CProgressUI* m_progress = nullptr;

    CRegSetting settings;
    int32_t stepCount = 0;
    std::string openFolderPath;
    std::string m_programFolder;

    std::vector<FileRecord> fileRecords;
    std::vector<std::string> fileNames;
    std::vector<int64_t> fileSizes;
    std::vector<std::string> filePaths;
    std::atomic<bool> conversionIdle{true};

    CPaintManagerUI* m_modal = nullptr;
    HWND m_modalWindow = nullptr;
    HWND m_contextMenu = nullptr;
    std::vector<FileResult> m_lastResults;
    // Where the worker posts; set before a batch starts, read on its thread.
    std::atomic<HWND> m_postTarget{nullptr};
    // Last: stopped and joined first when the window object goes.
    ConversionBatch m_batch;
};

}  // namespace frontend
