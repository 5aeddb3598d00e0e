/*
 * Runs the main window, which ties one document to one view and sends the user's commands to them.
 * Menu items, toolbar buttons and keys share command ids, so the same handlers and enabling rules
 * serve them. Opening a file first asks whether a running export may end, then hands the path to
 * the document; the end of the build is reported through OnBuildEnded, which may jump to a
 * remembered frame. The constructor joins document, view and host, and CloseDocument takes them
 * apart in a fixed order, after which the document pointer is null.
 */
#include "app/CMainFrame.h"

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/imagpng.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "app/AppIcons.h"
#include "app/AppSettings.h"
#include "app/ToolkitWindow.h"
#include "ui/CExportSettingsDlg.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "ui/CCompressionDlg.h"
#include "ui/FrameTarget.h"
#include "ui/SConfirmDialog.h"
#include "ui/SMessageWindow.h"
#include "ui/SPropertiesDlg.h"
#include "ui/ResourceIds.h"
#include "ui/TestLog.h"
#include "ui/SWxAnalysisHost.h"
#include "app/VideoFileTypes.h"

const wxString CMainFrame::kAppTitle = "Molvane";

namespace {
const char* const kRecentGroup = "/Recent File List";
// Has to match the number of ids from ID_FILE_MRU_FILE1 to ID_FILE_MRU_FILE4, which bound the menu
// entries and their handler.
constexpr int kRecentCount = 4;
// Room for the status line, the slider and a strip of picture.
constexpr int kMinClientHeight = 100;

// Opens the first file dropped on the window, as File Open would.
class SFileDropTarget : public wxFileDropTarget {
public:
    explicit SFileDropTarget(CMainFrame* pFrame) : m_pFrame(pFrame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        if (files.empty()) {
            return false;
        }
        // A copy, because the array belongs to the drop and the lambda runs after this call has
        // returned.
        const wxString path = files[0];
        // Opened after the drop has finished, so that messages do not hold up the drag.
        m_pFrame->CallAfter([frame = m_pFrame, path] { frame->OpenDocumentFile(path); });
        return true;
    }

private:
    CMainFrame* m_pFrame;
};

// One toolbar entry. m_nImage is an index into ToolbarImage; separators carry -1 there and null
// texts, which CreateToolBarButtons does not read.
struct SToolSpec {
    int m_nId;
    int m_nImage;
    const char* m_pszTooltip;
    const char* m_pszPrompt;
    wxItemKind m_kind;
};
}  // namespace

// The window parts come first, then the view on the document, then the host around the view, which
// the document is attached to. m_recent numbers its entries from ID_FILE_MRU_FILE1, the same base
// the menu uses.
CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "Untitled - " + kAppTitle),
      m_pDoc(std::make_unique<CQuorinDoc>()),
      m_recent(kRecentCount, ID_FILE_MRU_FILE1) {
    SetIcons(AppIcons());
    CreateMenus();
    CreateToolBarButtons();
    CreateStatusBarPanes();

    m_pView = new CQuorinView(this, m_pDoc.get());
    m_pHost = std::make_unique<SWxAnalysisHost>(m_pView);
    m_pView->SetBuildEndedHandler([this](bool bOk) { OnBuildEnded(bOk); });
    m_pDoc->AttachView(m_pHost.get());
    SetDropTarget(new SFileDropTarget(this));

    // Bound as a range: an id numbered between the two lands in OnAnalysisCommand, so the
    // numbering of the ids is part of the wiring.
    Bind(wxEVT_MENU, &CMainFrame::OnAnalysisCommand, this, ID_ANALYSIS_START, ID_ANALYSIS_PLAY);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateAnalysisCommand, this, ID_ANALYSIS_START,
         ID_ANALYSIS_PLAY);
    Bind(wxEVT_MENU, &CMainFrame::OnRecentFile, this, ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, ID_APP_EXIT);
    Bind(wxEVT_MENU, &CMainFrame::OnViewToolBar, this, ID_VIEW_TOOLBAR);
    Bind(wxEVT_MENU, &CMainFrame::OnViewStatusBar, this, ID_VIEW_STATUS_BAR);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewToolBar, this, ID_VIEW_TOOLBAR);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewStatusBar, this, ID_VIEW_STATUS_BAR);
    // Each id gets both handlers, so a jump is greyed by the same SteppingEnabled test that
    // OnFrameCommand repeats before acting.
    for (const int id : {ID_FRAME_FIRST, ID_FRAME_LAST, ID_FRAME_GOTO, ID_FRAME_KEY_PREV,
                         ID_FRAME_KEY_NEXT, ID_FRAME_PAGE_BACK, ID_FRAME_PAGE_FORWARD}) {
        Bind(wxEVT_MENU, &CMainFrame::OnFrameCommand, this, id);
        Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateFrameCommand, this, id);
    }
    for (const int id : {ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_1, ID_VIEW_ZOOM_2, ID_VIEW_ZOOM_HALF,
                         ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT}) {
        Bind(wxEVT_MENU, &CMainFrame::OnZoom, this, id);
        Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateZoom, this, id);
    }
    Bind(wxEVT_MENU, &CMainFrame::OnCopyFrame, this, ID_EDIT_COPY);
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) { event.Enable(m_pView->m_picture.HasPixels()); },
        ID_EDIT_COPY);
    Bind(wxEVT_MENU, &CMainFrame::OnCopyProperties, this, ID_EDIT_COPY_PROPERTIES);
    // The hook sees a key before the control with the focus does, so the slider cannot take the
    // arrow keys for itself.
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
    Bind(wxEVT_MENU, &CMainFrame::OnProperties, this, ID_FILE_PROPERTIES);
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) { event.Enable(m_pDoc && m_pDoc->HasSource()); },
        ID_FILE_PROPERTIES);
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) { event.Enable(m_pDoc && m_pDoc->HasSource()); },
        ID_EDIT_COPY_PROPERTIES);
    Bind(wxEVT_MENU, &CMainFrame::OnSettings, this, ID_FILE_SETTINGS);
    Bind(wxEVT_MENU, &CMainFrame::OnAutorotate, this, ID_VIEW_AUTOROTATE);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Check(m_bAutorotate); },
        ID_VIEW_AUTOROTATE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { m_pView->ShowScopes(!m_pView->ScopesShown()); },
        ID_VIEW_SCOPES);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Check(m_pView->ScopesShown()); },
        ID_VIEW_SCOPES);
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);

    // 30 pixels below the top of the screen at 900 x 750; the view's initial update
    // then shrinks the window to the form.
    SetSize(GetPosition().x, 30, 900, 750);
    // Never narrower than the toolbar's buttons: the toolbar needs no overflow menu, and
    // no widget is given less room than it needs.
    SetMinClientSize(wxSize(GetToolBar()->GetBestSize().x, kMinClientHeight));
}

// Runs while the child windows still exist, so m_pView can be used. After a normal close this is
// the second CloseDocument, so Shutdown and DetachDocument have to bear being called twice.
CMainFrame::~CMainFrame() {
    CloseDocument();
}

// The text after a tab in a label is the item's accelerator. The File menu is kept in a member
// because RebuildRecentMenu changes it after each open.
void CMainFrame::CreateMenus() {
    m_pFileMenu = new wxMenu;
    m_pFileMenu->Append(ID_FILE_OPEN, "&Open...\tCtrl+O", "Open an existing document");
    m_pFileMenu->AppendSeparator();
    // Has to stay at position 2, after Open and the first separator, since RebuildRecentMenu
    // inserts there.
    m_pFileMenu->Append(ID_FILE_MRU_FILE1, "Recent File", "Open this document");
    m_pFileMenu->AppendSeparator();
    m_pFileMenu->Append(ID_FILE_PROPERTIES, "P&roperties...\tAlt+Enter",
                        "Show the facts of the open video file");
    m_pFileMenu->Append(ID_FILE_SETTINGS, "Se&ttings...",
                        "Choose the format of the stills: PNG, JPEG (with a quality), BMP, PPM");
    m_pFileMenu->AppendSeparator();
    m_pFileMenu->Append(ID_APP_EXIT, "E&xit\tCtrl+Q",
                        "Quit the application; prompts to save documents");

    auto* pEdit = new wxMenu;
    pEdit->Append(ID_EDIT_COPY, "&Copy Frame\tCtrl+C",
                  "Copy the frame shown to the clipboard as an image, as its still is written");
    pEdit->Append(ID_EDIT_COPY_PROPERTIES, "Copy &Properties",
                  "Copy the open file's properties to the clipboard as text");

    // The keys shown beside the stepping items work anywhere in the window (OnCharHook).
    auto* pAnalysis = new wxMenu;
    pAnalysis->Append(ID_ANALYSIS_START, "&Start", "Start to analyse");
    pAnalysis->Append(ID_ANALYSIS_PLAY, "P&lay at File Rate\tSpace",
                      "Play from the frame shown at the file's own rate, or pause (Space)");
    pAnalysis->Append(ID_ANALYSIS_PAUSE, "&Pause/Resume", "Pause/resume analysing process");
    pAnalysis->Append(ID_ANALYSIS_STOP, "S&top", "Stop analysing process");
    pAnalysis->AppendSeparator();
    // ShowMenuKey is given the key apart from the label, so the label itself sets no accelerator
    // for a plain arrow.
    ShowMenuKey(pAnalysis->Append(ID_FRAME_PREV, "Pre&vious Frame",
                                  "Step back one frame (Left arrow or comma)"),
                "Left");
    ShowMenuKey(pAnalysis->Append(ID_FRAME_NEXT, "&Next Frame",
                                  "Step forward one frame (Right arrow or period)"),
                "Right");
    pAnalysis->Append(ID_FRAME_KEY_PREV, "Previous &Key Frame\tCtrl+Left",
                      "Go to the key frame before the frame shown");
    pAnalysis->Append(ID_FRAME_KEY_NEXT, "Next Ke&y Frame\tCtrl+Right",
                      "Go to the key frame after the frame shown");
    pAnalysis->Append(ID_FRAME_PAGE_BACK, "Page &Back\tPgUp",
                      "Go back a tenth of the video, as Page Up on the slider");
    pAnalysis->Append(ID_FRAME_PAGE_FORWARD, "Page For&ward\tPgDn",
                      "Go forward a tenth of the video, as Page Down on the slider");
    pAnalysis->Append(ID_FRAME_FIRST, "F&irst Frame\tHome", "Go to the first frame (Home)");
    pAnalysis->Append(ID_FRAME_LAST, "&Last Frame\tEnd", "Go to the last frame (End)");
    pAnalysis->Append(ID_FRAME_GOTO, "&Go to Frame...\tCtrl+G",
                      "Go to a frame by its index (as the stills are named) or by a time");
    pAnalysis->AppendSeparator();
    pAnalysis->Append(ID_CONVERT_FRAME, "Convert &Frame to Image",
                      "Convert current frame to image");
    pAnalysis->AppendCheckItem(ID_CONVERT_SEQUENCE, "Convert to Image Se&quence",
                               "Convert entire video to image sequence");
    pAnalysis->AppendCheckItem(ID_CONVERT_AVI, "Reconvert to &AVI",
                               "Reconvert entire video to AVI");
    pAnalysis->AppendCheckItem(ID_AVERAGE_SEQUENCE, "Av&erage Sequence", "Average video sequence");

    auto* pView = new wxMenu;
    pView->AppendCheckItem(ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar");
    pView->AppendCheckItem(ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar");
    pView->AppendCheckItem(ID_VIEW_AUTOROTATE, "&Autorotate",
                           "Turn phone clips upright as their display matrix says; unchecked, "
                           "frames are shown and written as stored");
    pView->AppendCheckItem(ID_VIEW_SCOPES, "Sc&opes\tCtrl+E",
                           "Show the RGB histogram and luma waveform of the frame, and y_mean "
                           "and y_diff over the whole video");
    pView->AppendSeparator();
    pView->AppendCheckItem(ID_VIEW_ZOOM_FIT, "Zoom to &Fit\tCtrl+0",
                           "Show the whole frame in the window");
    pView->AppendCheckItem(ID_VIEW_ZOOM_HALF, "Zoom 1:&2",
                           "One screen pixel for two pixels of the frame each way");
    pView->AppendCheckItem(ID_VIEW_ZOOM_1, "Zoom &1:1\tCtrl+1",
                           "One screen pixel for each pixel of the frame");
    pView->AppendCheckItem(ID_VIEW_ZOOM_2, "Zoom 2:1\tCtrl+2",
                           "Two screen pixels for each pixel of the frame");
    pView->Append(ID_VIEW_ZOOM_IN, "Zoom &In\tCtrl++",
                  "Larger, a level at a time (Ctrl and the wheel up)");
    pView->Append(ID_VIEW_ZOOM_OUT, "Zoom &Out\tCtrl+-",
                  "Smaller, a level at a time, also below fitting the window (Ctrl and the wheel "
                  "down)");

    auto* pHelp = new wxMenu;
    pHelp->Append(ID_APP_ABOUT, "&About Molvane...",
                  "Display program information, version number and copyright");

    auto* pBar = new wxMenuBar;
    pBar->Append(m_pFileMenu, "&File");
    pBar->Append(pEdit, "&Edit");
    pBar->Append(pAnalysis, "&Analysis");
    pBar->Append(pView, "&View");
    pBar->Append(pHelp, "&Help");
    SetMenuBar(pBar);
    RebuildRecentMenu();
}

// Buttons carry the ids of the menu items, so clicks and enabling go through the same handlers;
// the second number picks the picture from ToolbarImage.
void CMainFrame::CreateToolBarButtons() {
    static const SToolSpec kTools[] = {
        {ID_FILE_OPEN, 0, "Open", "Open an existing document", wxITEM_NORMAL},
        {wxID_SEPARATOR, -1, nullptr, nullptr, wxITEM_SEPARATOR},
        {ID_ANALYSIS_START, 1, "Start", "Start to analyse", wxITEM_NORMAL},
        {ID_ANALYSIS_PAUSE, 2, "Pause/resume", "Pause/resume analysing process", wxITEM_NORMAL},
        {ID_ANALYSIS_STOP, 9, "Stop", "Stop analysing process", wxITEM_NORMAL},
        {wxID_SEPARATOR, -1, nullptr, nullptr, wxITEM_SEPARATOR},
        {ID_FRAME_PREV, 3, "Previous frame (Left)", "Step back one frame", wxITEM_NORMAL},
        {ID_FRAME_NEXT, 4, "Next frame (Right)", "Step forward one frame", wxITEM_NORMAL},
        {wxID_SEPARATOR, -1, nullptr, nullptr, wxITEM_SEPARATOR},
        {ID_CONVERT_FRAME, 5, "Convert frame to image", "Convert current frame to image",
         wxITEM_NORMAL},
        {ID_CONVERT_SEQUENCE, 6, "Convert entire video to image sequence",
         "Convert entire video to image sequence", wxITEM_CHECK},
        {ID_CONVERT_AVI, 7, "Reconvert entire video to AVI", "Reconvert entire video to AVI",
         wxITEM_CHECK},
        {ID_AVERAGE_SEQUENCE, 8, "Average video sequence", "Average video sequence", wxITEM_CHECK},
    };
    wxToolBar* pBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY);
    pBar->SetToolBitmapSize(wxSize(25, 25));
    for (const SToolSpec& tool : kTools) {
        if (tool.m_kind == wxITEM_SEPARATOR) {
            pBar->AddSeparator();
            continue;
        }
        // With a null disabled bitmap the toolkit makes the greyed picture itself.
        pBar->AddTool(tool.m_nId, "", ToolbarImage(tool.m_nImage), wxNullBitmap, tool.m_kind,
                      tool.m_pszTooltip, tool.m_pszPrompt);
    }
    pBar->Realize();
}

void CMainFrame::CreateStatusBarPanes() {
    // The message line takes what the others leave; an export's progress takes room only
    // while one runs; the pixel read-out keeps room for its longest text.
    wxStatusBar* pBar = CreateStatusBar(kStatusPaneCount);
    // -1 takes the remaining width and 0 hides the pane until it is given room. The 16 pixels are
    // spare room beside the measured text.
    const int widths[kStatusPaneCount] = {
        -1, 0, pBar->GetTextExtent("x 00000, y 00000: R 255 G 255 B 255").x + 16};
    SetStatusWidths(kStatusPaneCount, widths);
    SetStatusBarPane(kStatusMessagePane);
    SetStatusText("Ready", kStatusMessagePane);
}

// Rewrites the recent entries from m_recent. It first removes whichever of the four ids are
// present, the placeholder included, since inserting beside them would leave an id in the menu
// twice.
void CMainFrame::RebuildRecentMenu() {
    // The recent files take the place of the "Recent File" item between the separators.
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id) {
        if (m_pFileMenu->FindItem(id) != nullptr) {
            m_pFileMenu->Destroy(id);
        }
    }
    // Counted after the removal: Open is 0, the separator 1.
    const size_t nPos = 2;
    if (m_recent.GetCount() == 0) {
        // An empty list keeps one greyed entry, so the two separators do not meet.
        m_pFileMenu->Insert(nPos, ID_FILE_MRU_FILE1, "Recent File", "Open this document");
        m_pFileMenu->Enable(ID_FILE_MRU_FILE1, false);
        return;
    }
    for (size_t i = 0; i < m_recent.GetCount(); ++i) {
        wxString label = m_recent.GetHistoryFile(i);
        // An ampersand in a menu label marks a mnemonic, so "R&D.avi" has to be written "R&&D.avi"
        // to show as it is.
        label.Replace("&", "&&");
        // The entry for i = 0 reads "&1 path" and has id ID_FILE_MRU_FILE1, from which
        // OnRecentFile works back to the index.
        m_pFileMenu->Insert(nPos + i, ID_FILE_MRU_FILE1 + int(i),
                            wxString::Format("&%zu %s", i + 1, label), "Open this document");
    }
}

// Reads File1 to File4; a missing or empty entry is skipped, so a gap closes up.
void CMainFrame::LoadRecentFiles() {
    wxConfigBase* pConfig = wxConfigBase::Get();
    wxArrayString files;
    for (int i = 1; i <= kRecentCount; ++i) {
        wxString path;
        if (pConfig->Read(wxString::Format("%s/File%d", kRecentGroup, i), &path) && !path.empty()) {
            files.push_back(path);
        }
    }
    // Added oldest first so that File1 ends on top.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        m_recent.AddFileToHistory(*it);
    }
    RebuildRecentMenu();
}

void CMainFrame::SaveRecentFiles() const {
    wxConfigBase* pConfig = wxConfigBase::Get();
    // Clears the old group first: after a list of four, saving two would otherwise leave File3 and
    // File4 behind.
    pConfig->DeleteGroup(kRecentGroup);
    for (size_t i = 0; i < m_recent.GetCount(); ++i) {
        pConfig->Write(wxString::Format("%s/File%zu", kRecentGroup, i + 1),
                       m_recent.GetHistoryFile(i));
    }
    pConfig->Flush();
}

// True means the caller may go on: no export is under way, or the user agreed to end it. action
// begins the sentence that warns of the loss, and yes labels the button that accepts it.
bool CMainFrame::ExportMayEnd(const wxString& action, const wxString& yes) {
    if (!m_pDoc) {
        return true;
    }
    // Only the three modes that write a whole-video result get a name; in any other mode what
    // stays null and nothing is asked.
    const int32_t mode = m_pDoc->GetMode();
    const char* what = mode == ModeSequence  ? "The image sequence"
                       : mode == ModeAvi     ? "The AVI file"
                       : mode == ModeAverage ? "The average"
                                             : nullptr;
    const int32_t state = m_pDoc->GetState();
    // A paused export counts too, as its output is still incomplete.
    if (what == nullptr ||
        (state != StateRunning && state != StatePaused && state != StatePausePending)) {
        return true;
    }
    return AskToConfirm(this,
                        wxString::Format("%s of %s is still being written. %s ends the export "
                                         "before all frames are written.",
                                         what, wxString::FromUTF8(m_pDoc->GetTitle()), action),
                        yes, "Continue export");
}

bool CMainFrame::OpenDocumentFile(const wxString& path) {
    // Made absolute before the working folder changes below; a relative path would then point
    // elsewhere.
    const wxString full = wxFileName(path).GetAbsolutePath();
    if (!ExportMayEnd("Opening " + wxFileName(full).GetFullName(), "Stop export and open")) {
        return false;
    }
    // On a refusal, the path, the recent list and the caption are left as they were.
    if (!m_pDoc->OnOpenDocument(std::string(full.utf8_str()))) {
        return false;
    }
    m_strOpenPath = full;
    // Drops a jump meant for an earlier open. OnAutorotate sets its own after this function
    // returns.
    m_llGoToAfterOpen = -1;
    // The folder of the open file becomes the current folder, as a desktop user expects:
    // the average volume, named without a folder, lands next to the video as the stills
    // and the AVI file do.
    wxSetWorkingDirectory(wxPathOnly(full));
    m_recent.AddFileToHistory(full);
    RebuildRecentMenu();
    UpdateCaption();
    m_pView->OnInitialUpdate();
    LogLayout();
    return true;
}

// The path is cleared as well, so that OnAutorotate finds no file to read again.
void CMainFrame::NewDocument() {
    m_pDoc->OnNewDocument();
    m_strOpenPath.clear();
    UpdateCaption();
    m_pView->OnInitialUpdate();
    LogLayout();
}

void CMainFrame::PromptAndOpen() {
    wxFileDialog dialog(this, "Open", "", "", OpenDialogWildcard(),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) {
        OpenDocumentFile(dialog.GetPath());
    }
}

void CMainFrame::UpdateCaption() {
    const wxString title =
        m_pDoc->GetTitle().empty() ? wxString("Untitled") : wxString::FromUTF8(m_pDoc->GetTitle());
    SetTitle(title + " - " + kAppTitle);
}

// Takes the parts down in order: host, then view, then the document, because the view was given a
// plain pointer to the document. Later calls into the frame find m_pDoc null, which is why several
// handlers test for it.
void CMainFrame::CloseDocument() {
    if (m_pHost) {
        m_pHost->Shutdown();
    }
    if (m_pView != nullptr) {
        m_pView->DetachDocument();
    }
    m_pDoc.reset();
}

void CMainFrame::OnAnalysisCommand(wxCommandEvent& event) {
    // A menu item's key may reach here while its rule disables it: only what the rule
    // allows runs, as from the menu and the toolbar.
    if (!m_pDoc || !m_pDoc->GetCommandState(event.GetId()).m_bEnabled) {
        return;
    }
    // A command the document does not take is passed on to other handlers.
    if (!m_pDoc->OnCommand(event.GetId())) {
        event.Skip();
    }
}

// Runs for the menu item and the toolbar button of an id, so both take the document's answer. With
// no document the command is greyed.
void CMainFrame::OnUpdateAnalysisCommand(wxUpdateUIEvent& event) {
    if (!m_pDoc) {
        event.Enable(false);
        return;
    }
    const SCommandState state = m_pDoc->GetCommandState(event.GetId());
    event.Enable(state.m_bEnabled);
    // Commands without a check state report LeaveCheck; their items are not touched, as a plain
    // item cannot be checked.
    if (state.m_nCheck != SCommandState::LeaveCheck) {
        event.Check(state.m_nCheck == SCommandState::Checked);
    }
}

// Asks the command's own update handler first and sends the command only if that enables it, so a
// key obeys the same rule as its menu item. Both events are processed before this returns; false
// tells OnCharHook to let the key go on.
bool CMainFrame::RunIfEnabled(int32_t commandId) {
    wxUpdateUIEvent update(commandId);
    update.SetEventObject(this);
    update.Enable(false);
    ProcessWindowEvent(update);
    if (!update.GetEnabled()) {
        return false;
    }
    wxCommandEvent command(wxEVT_MENU, commandId);
    command.SetEventObject(this);
    ProcessWindowEvent(command);
    return true;
}

// Maps a key to a command id, with 0 for a key that has none. Modifiers are compared exactly:
// Shift+Left matches no branch here, which leaves it for PanKey, and Ctrl+Left is a key-frame step
// rather than a single one.
int32_t CMainFrame::KeyCommand(const wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_NONE) {
        switch (key) {
            case WXK_LEFT:
            case WXK_NUMPAD_LEFT:
            case ',':
                return ID_FRAME_PREV;
            case WXK_RIGHT:
            case WXK_NUMPAD_RIGHT:
            case '.':
                return ID_FRAME_NEXT;
            case WXK_HOME:
            case WXK_NUMPAD_HOME:
                return ID_FRAME_FIRST;
            case WXK_END:
            case WXK_NUMPAD_END:
                return ID_FRAME_LAST;
            case WXK_PAGEUP:
            case WXK_NUMPAD_PAGEUP:
                return ID_FRAME_PAGE_BACK;
            case WXK_PAGEDOWN:
            case WXK_NUMPAD_PAGEDOWN:
                return ID_FRAME_PAGE_FORWARD;
            case WXK_SPACE:
                return ID_ANALYSIS_PLAY;
            default:
                return 0;
        }
    }
    if (event.GetModifiers() == wxMOD_CONTROL) {
        switch (key) {
            case WXK_LEFT:
            case WXK_NUMPAD_LEFT:
                return ID_FRAME_KEY_PREV;
            case WXK_RIGHT:
            case WXK_NUMPAD_RIGHT:
                return ID_FRAME_KEY_NEXT;
            // On many keyboards + is Shift and =, so = with Ctrl alone counts as well.
            case '+':
            case '=':
            case WXK_NUMPAD_ADD:
                return ID_VIEW_ZOOM_IN;
            case '-':
            case WXK_NUMPAD_SUBTRACT:
                return ID_VIEW_ZOOM_OUT;
            default:
                return 0;
        }
    }
    // Ctrl and + as the keyboard gives it: with Shift.
    if (event.GetModifiers() == (wxMOD_CONTROL | wxMOD_SHIFT) && (key == '+' || key == '=')) {
        return ID_VIEW_ZOOM_IN;
    }
    return 0;
}

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    // The window's keys anywhere in it, the slider and the picture included; a dialog's own
    // keys, and Space on a button that has the focus, go on as usual.
    const int32_t command = KeyCommand(event);
    // A pan that was done ends here without Skip, so the focused control does not act on the key
    // too.
    if (command == 0 && event.GetModifiers() == wxMOD_SHIFT && PanKey(event.GetKeyCode())) {
        return;
    }
    if (command == ID_ANALYSIS_PLAY && wxDynamicCast(FindFocus(), wxButton) != nullptr) {
        event.Skip();
        return;
    }
    if (command == 0 || !RunIfEnabled(command)) {
        // Skip hands the key to the focused control; without it, keys unknown here or disabled
        // would be swallowed.
        event.Skip();
    }
}

bool CMainFrame::PanKey(int key) {
    // Shift and an arrow look further that way over a zoomed frame, an eighth of the box
    // at a time: the frame moves the other way.
    SPicBox& box = m_pView->m_picture;
    // Scale 0 is the fitted view, where the whole frame shows and there is nothing to pan.
    if (box.Scale() <= 0) {
        return false;
    }
    const wxSize client = box.GetClientSize();
    // A box of 800 by 480 moves 100 or 60 pixels a press; the lower limit of 1 keeps a box under 8
    // pixels from not moving at all.
    const int dx = std::max(client.x / 8, 1), dy = std::max(client.y / 8, 1);
    switch (key) {
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            box.PanBy(dx, 0);
            return true;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            box.PanBy(-dx, 0);
            return true;
        case WXK_UP:
        case WXK_NUMPAD_UP:
            box.PanBy(0, dy);
            return true;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            box.PanBy(0, -dy);
            return true;
        default:
            return false;
    }
}

// Jumps follow the document's rule for Next Frame. The count test also guards the arithmetic: with
// no frames, the last index would be -1.
bool CMainFrame::SteppingEnabled() const {
    return m_pDoc && m_pDoc->GetCommandState(ID_FRAME_NEXT).m_bEnabled &&
           m_pDoc->GetFrameCount() > 0;
}

void CMainFrame::OnUpdateFrameCommand(wxUpdateUIEvent& event) {
    event.Enable(SteppingEnabled());
}

void CMainFrame::OnFrameCommand(wxCommandEvent& event) {
    // Tested again because an accelerator can arrive before the menu's state has been refreshed.
    if (!SteppingEnabled()) {
        return;
    }
    const int64_t last = m_pDoc->GetFrameCount() - 1;
    switch (event.GetId()) {
        case ID_FRAME_FIRST:
            m_pView->GoToFrame(0);
            break;
        case ID_FRAME_LAST:
            m_pView->GoToFrame(last);
            break;
        case ID_FRAME_GOTO:
            PromptGoToFrame();
            break;
        case ID_FRAME_PAGE_BACK:
        case ID_FRAME_PAGE_FORWARD:
            m_pView->PageBy(event.GetId() == ID_FRAME_PAGE_FORWARD);
            break;
        case ID_FRAME_KEY_PREV:
        case ID_FRAME_KEY_NEXT:
            // None that way (or no index of the file's key frames): a beep, nothing moves.
            if (!m_pView->StepToKeyFrame(event.GetId() == ID_FRAME_KEY_NEXT)) {
                wxBell();
            }
            break;
        default:
            break;
    }
}

void CMainFrame::PromptGoToFrame() {
    // Frames by their index, as the status line's "#" and the stills' names give it.
    const int64_t count = m_pDoc->GetFrameCount();
    const int64_t now = m_pDoc->GetCurrentFrame();
    // Frame time is in units of 100 ns, as the division by 1e7 to seconds implies: frame 250 at
    // 400000 a frame is 10 s.
    const double seconds = double(now) * double(m_pDoc->GetFrameTime()) / 1e7;
    wxTextEntryDialog dialog(
        this,
        wxString::Format("Frame index, 0 to %lld as the stills are named, or a time such as "
                         "12.5s or 1:02.5 (now #%lld at %s):",
                         static_cast<long long>(count - 1), static_cast<long long>(now),
                         wxString::FromUTF8(FormatSeconds(seconds))),
        "Go to Frame", wxString::Format("%lld", static_cast<long long>(now)));
    // Until it names a frame of the video or the user gives up: a wrong entry is shown
    // again, with what the range is, to be put right.
    while (dialog.ShowModal() == wxID_OK) {
        const std::string text(dialog.GetValue().utf8_str());
        const SFrameTarget target = ParseFrameTarget(text, m_pDoc->GetFrameTime(), count);
        if (target.m_eKind == SFrameTarget::EKind::Frame) {
            // Asked again, since the document can change state while the dialog is open.
            if (SteppingEnabled()) {
                m_pView->GoToFrame(target.m_llFrame);
            }
            return;
        }
        const wxString problem =
            wxString::FromUTF8(FrameTargetProblem(text, target, m_pDoc->GetFrameTime(), count));
        TestLog("message " + problem);
        ShowMessageModal(this, problem, EMessageKind::Error);
    }
}

// One "label: value" line for each fact; the dialog and the clipboard show the same text.
wxString CMainFrame::PropertiesText() const {
    wxString text;
    for (const auto& [label, value] : m_pDoc->FileFacts()) {
        text += wxString::FromUTF8(label) + ": " + wxString::FromUTF8(value) + "\n";
    }
    return text;
}

void CMainFrame::OnProperties(wxCommandEvent&) {
    if (!m_pDoc || !m_pDoc->HasSource()) {
        return;
    }
    const wxString text = PropertiesText();
    TestLog("properties " + text);
    SPropertiesDlg dialog(this, text);
    dialog.ShowModal();
}

void CMainFrame::OnCopyProperties(wxCommandEvent&) {
    if (m_pDoc && m_pDoc->HasSource()) {
        CopyTextToClipboard(this, PropertiesText());
    }
}

void CMainFrame::OnCopyFrame(wxCommandEvent&) {
    // As the frame's still is written: its own size, an MXF frame widened.
    const wxImage image = m_pView->FrameImage();
    if (!image.IsOk()) {
        return;
    }
    // The toolkit hands images to other programs as PNG.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
        // wxImage takes the handler over and frees it at exit, and the test above keeps it from
        // being added twice.
        wxImage::AddHandler(new wxPNGHandler);
    }
    if (!wxTheClipboard->Open()) {
        ShowMessageModal(this, "The clipboard cannot be opened: the frame was not copied.",
                         EMessageKind::Error);
        return;
    }
    // The clipboard owns the data object from here, so it is not deleted.
    wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(image)));
    wxTheClipboard->Close();
    TestLog(wxString::Format("copied frame %dx%d", image.GetWidth(), image.GetHeight()));
}

// Reads the global configuration object, so that has to be set up before this is called; nothing
// is written back.
void CMainFrame::LoadSettings() {
    SetExportSettings(LoadExportSettings(*wxConfigBase::Get()));
}

// Keeps a copy for the next Settings dialog and passes each part on to the document. Nothing is
// saved here; OnSettings does that after its own call.
void CMainFrame::SetExportSettings(const SExportSettings& settings) {
    m_exportSettings = settings;
    m_pDoc->SetStillFormat(settings.m_stillFormat);
    m_pDoc->SetStillCompression(settings.m_eCompression);
    m_pDoc->SetRunSelection(settings.m_selection);
    m_pDoc->SetOutputFolder(settings.m_strFolder);
}

void CMainFrame::SetStillFormat(const SStillFormat& format) {
    // Starts from a copy of the present settings, so the compression, the frame range and the
    // folder stay as they are.
    SExportSettings settings = m_exportSettings;
    settings.m_stillFormat = format;
    SetExportSettings(settings);
}

void CMainFrame::OnSettings(wxCommandEvent&) {
    CExportSettingsDlg dialog(this, m_exportSettings);
    TestLog("settings dialog");
    if (dialog.ShowModal() == wxID_OK) {
        SetExportSettings(dialog.GetSettings());
        SaveExportSettings(*wxConfigBase::Get(), m_exportSettings);
    }
}

void CMainFrame::OnAutorotate(wxCommandEvent&) {
    // Changes the menu's flag and the document's open options together; the options are read,
    // altered and put back so the others in them survive.
    auto setAutorotate = [this](bool bAutorotate) {
        m_bAutorotate = bAutorotate;
        SOpenOptions options = m_pDoc->GetOpenOptions();
        options.m_bAutorotate = bAutorotate;
        m_pDoc->SetOpenOptions(options);
    };
    // Set before the file is read again, so the new open already uses it.
    setAutorotate(!m_bAutorotate);
    if (m_strOpenPath.empty()) {
        return;
    }
    // The open file is read again the new way, at the frame it was on once it is open.
    const int64_t frame = m_pDoc->GetCurrentFrame();
    if (!OpenDocumentFile(m_strOpenPath)) {
        setAutorotate(!m_bAutorotate);  // the export went on: nothing changed
        return;
    }
    // Set only after the open, which resets it to -1; OnBuildEnded picks it up.
    m_llGoToAfterOpen = frame;
}

void CMainFrame::OnBuildEnded(bool bOk) {
    // A file that could not be opened leaves no title behind.
    UpdateCaption();
    LogLayout();
    // Taken and cleared at once, also when the build failed, so the jump cannot carry over to
    // another file.
    const int64_t frame = std::exchange(m_llGoToAfterOpen, -1);
    // Frame 0 needs no jump, and -1 means none was asked for.
    if (bOk && frame > 0 && SteppingEnabled()) {
        // If frame 120 was kept and the file now has 100 frames, the jump goes to 99.
        m_pView->GoToFrame(std::min(frame, m_pDoc->GetFrameCount() - 1));
    }
}

namespace {
// The scale of a fixed zoom item (0: fit; -1: not a fixed one).
double ZoomScaleOf(int id) {
    switch (id) {
        case ID_VIEW_ZOOM_FIT:
            return 0;
        case ID_VIEW_ZOOM_HALF:
            return 0.5;
        case ID_VIEW_ZOOM_1:
            return 1;
        case ID_VIEW_ZOOM_2:
            return 2;
        default:
            return -1;
    }
}
}  // namespace

// In and Out move by a level relative to the present scale; the fixed items set a scale outright,
// with 0 for fit. An id of neither kind gives -1 and is ignored.
void CMainFrame::OnZoom(wxCommandEvent& event) {
    SPicBox& box = m_pView->m_picture;
    if (event.GetId() == ID_VIEW_ZOOM_IN) {
        box.ZoomIn();
    } else if (event.GetId() == ID_VIEW_ZOOM_OUT) {
        box.ZoomOut();
    } else if (const double scale = ZoomScaleOf(event.GetId()); scale >= 0) {
        box.SetScale(scale);
    }
}

void CMainFrame::OnUpdateZoom(wxUpdateUIEvent& event) {
    const double scale = ZoomScaleOf(event.GetId());
    if (scale >= 0) {
        // Exact comparison works because 0, 0.5, 1 and 2 have exact double values. At a level in
        // between, no fixed item is ticked.
        event.Check(m_pView->m_picture.Scale() == scale);
    }
}

void CMainFrame::OnRecentFile(wxCommandEvent& event) {
    const size_t n = size_t(event.GetId() - ID_FILE_MRU_FILE1);
    // An index past the end of the list opens nothing, which covers the placeholder's id while the
    // list is empty.
    if (n < m_recent.GetCount()) {
        OpenDocumentFile(m_recent.GetHistoryFile(n));
    }
}

void CMainFrame::OnViewToolBar(wxCommandEvent&) {
    if (wxToolBar* pBar = GetToolBar()) {
        pBar->Show(!pBar->IsShown());
        // Makes the frame lay itself out again, so the view takes or gives up the toolbar's space.
        SendSizeEvent();
    }
}

void CMainFrame::OnViewStatusBar(wxCommandEvent&) {
    if (wxStatusBar* pBar = GetStatusBar()) {
        pBar->Show(!pBar->IsShown());
        SendSizeEvent();
    }
}

void CMainFrame::OnUpdateViewToolBar(wxUpdateUIEvent& event) {
    // The tick is read from the bar itself, so no separate flag can fall out of step.
    event.Check(GetToolBar() != nullptr && GetToolBar()->IsShown());
}

void CMainFrame::OnUpdateViewStatusBar(wxUpdateUIEvent& event) {
    event.Check(GetStatusBar() != nullptr && GetStatusBar()->IsShown());
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
    // Lets the toolkit's own idle work go on.
    event.Skip();
    // An export's progress follows the document also between the frames it shows (a pause).
    m_pView->UpdateExportProgress();
    if (TestLogEnabled() && m_pDoc) {
        const wxString state =
            wxString::Format("state %d mode %d frame %lld", m_pDoc->GetState(), m_pDoc->GetMode(),
                             static_cast<long long>(m_pDoc->GetCurrentFrame()));
        // Idle events come often; a line is logged only when the text differs from the last one.
        if (state != m_strLoggedState) {
            TestLog(m_strLoggedState = state);
        }
        LogLayout();
    }
}

void CMainFrame::LogLayout() {
    if (!TestLogEnabled()) {
        return;
    }
    // The picture box's client area on the screen, each time it changes (a window
    // fitted to the video settles after the open).
    const wxPoint origin = m_pView->m_picture.ClientToScreen(wxPoint(0, 0));
    const wxSize size = m_pView->m_picture.GetClientSize();
    const wxString layout =
        wxString::Format("picture %d %d %d %d", origin.x, origin.y, size.x, size.y);
    // The four numbers are left, top, width and height; "picture 100 200 640 480" is logged once
    // and then not again until one changes.
    if (layout != m_strLoggedLayout) {
        TestLog(m_strLoggedLayout = layout);
    }
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    // A close that cannot be vetoed, as when the session ends, goes ahead without the question,
    // since a refusal would have no effect.
    if (event.CanVeto() && !ExportMayEnd("Closing Molvane", "Stop export and close")) {
        event.Veto();
        return;
    }
    // Saved only once the close is certain.
    SaveRecentFiles();
    CloseDocument();
    // The default handler then destroys the frame, whose destructor calls CloseDocument again.
    event.Skip();
}
