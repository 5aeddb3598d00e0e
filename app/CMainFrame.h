// The main window: menu, toolbar, status bar and the analysis view. It owns the one
// document and the host through which the document reaches the view, and keeps the
// list of recent files.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/filehistory.h>
#include <wx/frame.h>

#include "output/StillFormat.h"
#include "ui/ExportSettings.h"

class CQuorinDoc;
class CQuorinView;
class SWxAnalysisHost;
class wxMenu;

class CMainFrame : public wxFrame {
public:
    static const wxString kAppTitle;

    CMainFrame();
    ~CMainFrame() override;

    CQuorinDoc& GetDocument() const { return *m_pDoc; }
    CQuorinView& GetView() const { return *m_pView; }

    // Opens a file into the document and view, as File Open does. False when the
    // document refused it (the user has been told why).
    bool OpenDocumentFile(const wxString& path);
    // The empty document of a start without a file.
    void NewDocument();
    // Asks for a file and opens it.
    void PromptAndOpen();

    // The recent files, most recent first, kept under "Recent File List".
    void LoadRecentFiles();
    void SaveRecentFiles() const;
    const wxFileHistory& RecentFiles() const { return m_recent; }

    // Tears down the document (closing its file) before the window goes.
    void CloseDocument();

    // The settings kept beside the recent files: what the exports take.
    void LoadSettings();
    // What the window's exports take from now on (not kept).
    void SetExportSettings(const SExportSettings& settings);
    const SExportSettings& ExportSettings() const { return m_exportSettings; }
    // The format of the stills the window writes from now on (not kept).
    void SetStillFormat(const SStillFormat& format);
    const SStillFormat& StillFormat() const { return m_exportSettings.m_stillFormat; }
    // The open file's properties as the Properties box and the clipboard give them.
    wxString PropertiesText() const;

private:
    // While an export runs: asks whether action (closing, opening another file) may cut
    // it short; true when nothing runs or the user agreed.
    bool ExportMayEnd(const wxString& action, const wxString& yes);
    void CreateMenus();
    void CreateToolBarButtons();
    void CreateStatusBarPanes();
    void RebuildRecentMenu();
    void UpdateCaption();
    void LogLayout();

    void OnAnalysisCommand(wxCommandEvent& event);
    void OnUpdateAnalysisCommand(wxUpdateUIEvent& event);
    void OnRecentFile(wxCommandEvent& event);
    void OnViewToolBar(wxCommandEvent& event);
    void OnViewStatusBar(wxCommandEvent& event);
    void OnUpdateViewToolBar(wxUpdateUIEvent& event);
    void OnUpdateViewStatusBar(wxUpdateUIEvent& event);
    void OnIdle(wxIdleEvent& event);
    // The stepping keys (Left/Right, comma/period, Ctrl+Left/Right, Page Up/Down,
    // Home/End), Space and the zoom keys work anywhere in the window.
    void OnCharHook(wxKeyEvent& event);
    // The command a key runs wherever the focus is (0: none).
    static int32_t KeyCommand(const wxKeyEvent& event);
    // Shift and an arrow key: pans a zoomed frame; false for another key.
    bool PanKey(int key);
    // Runs a command as its menu item would, when its update rule enables it.
    bool RunIfEnabled(int32_t commandId);
    bool SteppingEnabled() const;
    void OnFrameCommand(wxCommandEvent& event);
    void OnUpdateFrameCommand(wxUpdateUIEvent& event);
    void PromptGoToFrame();
    void OnZoom(wxCommandEvent& event);
    void OnProperties(wxCommandEvent& event);
    void OnCopyFrame(wxCommandEvent& event);
    void OnCopyProperties(wxCommandEvent& event);
    void OnUpdateZoom(wxUpdateUIEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSettings(wxCommandEvent& event);
    // View > Autorotate: the open file is read again with the other orientation rule.
    void OnAutorotate(wxCommandEvent& event);
    // A build has ended (the file opened, or not): the caption names what is open.
    void OnBuildEnded(bool bOk);

    std::unique_ptr<CQuorinDoc> m_pDoc;
    CQuorinView* m_pView = nullptr;
    std::unique_ptr<SWxAnalysisHost> m_pHost;
    wxFileHistory m_recent;
    wxMenu* m_pFileMenu = nullptr;
    wxString m_strOpenPath;  // the open file's full path ("" when none)
    SExportSettings m_exportSettings;
    bool m_bAutorotate = true;  // View > Autorotate, for files opened from now on
    // The frame to show once the file being opened is open (-1: the first).
    int64_t m_llGoToAfterOpen = -1;
    wxString m_strLoggedState, m_strLoggedLayout;
};
