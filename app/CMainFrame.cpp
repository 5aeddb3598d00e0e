#include "app/CMainFrame.h"

#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "app/AppIcons.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "ui/CCompressionDlg.h"
#include "ui/ResourceIds.h"
#include "ui/TestLog.h"
#include "ui/SWxAnalysisHost.h"
#include "app/VideoFileTypes.h"

const wxString CMainFrame::kAppTitle = "Molvane";

namespace {
const char* const kRecentGroup = "/Recent File List";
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
        const wxString path = files[0];
        // Opened after the drop has finished, so that messages do not hold up the drag.
        m_pFrame->CallAfter([frame = m_pFrame, path] { frame->OpenDocumentFile(path); });
        return true;
    }

private:
    CMainFrame* m_pFrame;
};

struct SToolSpec {
    int m_nId;
    int m_nImage;
    const char* m_pszTooltip;
    const char* m_pszPrompt;
    wxItemKind m_kind;
};
}  // namespace

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "Untitled - " + kAppTitle),
      m_pDoc(std::make_unique<CQuorinDoc>()),
      m_recent(kRecentCount, WxCommandId(ID_FILE_MRU_FILE1)) {
    SetIcons(AppIcons());
    CreateMenus();
    CreateToolBarButtons();
    CreateStatusBarPanes();

    m_pView = new CQuorinView(this, m_pDoc.get());
    m_pHost = std::make_unique<SWxAnalysisHost>(m_pDoc.get(), m_pView);
    m_pDoc->AttachView(m_pHost.get());
    SetDropTarget(new SFileDropTarget(this));

    Bind(wxEVT_MENU, &CMainFrame::OnAnalysisCommand, this, WxCommandId(ID_ANALYSIS_START),
         WxCommandId(ID_AVERAGE_SEQUENCE));
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateAnalysisCommand, this,
         WxCommandId(ID_ANALYSIS_START), WxCommandId(ID_AVERAGE_SEQUENCE));
    Bind(wxEVT_MENU, &CMainFrame::OnRecentFile, this, WxCommandId(ID_FILE_MRU_FILE1),
         WxCommandId(ID_FILE_MRU_FILE4));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, WxCommandId(ID_APP_EXIT));
    Bind(wxEVT_MENU, &CMainFrame::OnViewToolBar, this, WxCommandId(ID_VIEW_TOOLBAR));
    Bind(wxEVT_MENU, &CMainFrame::OnViewStatusBar, this, WxCommandId(ID_VIEW_STATUS_BAR));
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewToolBar, this, WxCommandId(ID_VIEW_TOOLBAR));
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateViewStatusBar, this,
         WxCommandId(ID_VIEW_STATUS_BAR));
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);

    // 30 pixels below the top of the screen at 900 x 750; the view's initial update
    // then shrinks the window to the form.
    SetSize(GetPosition().x, 30, 900, 750);
    // Never narrower than the toolbar's buttons: the toolbar needs no overflow menu, and
    // no widget is given less room than it needs.
    SetMinClientSize(wxSize(GetToolBar()->GetBestSize().x, kMinClientHeight));
}

CMainFrame::~CMainFrame() {
    CloseDocument();
}

void CMainFrame::CreateMenus() {
    m_pFileMenu = new wxMenu;
    m_pFileMenu->Append(WxCommandId(ID_FILE_OPEN), "&Open...\tCtrl+O", "Open an existing document");
    m_pFileMenu->AppendSeparator();
    m_pFileMenu->Append(WxCommandId(ID_FILE_MRU_FILE1), "Recent File", "Open this document");
    m_pFileMenu->AppendSeparator();
    m_pFileMenu->Append(WxCommandId(ID_APP_EXIT), "E&xit",
                        "Quit the application; prompts to save documents");

    auto* pAnalysis = new wxMenu;
    pAnalysis->Append(WxCommandId(ID_ANALYSIS_START), "&Start", "Start to analyse");
    pAnalysis->Append(WxCommandId(ID_ANALYSIS_PAUSE), "&Pause/Resume",
                      "Pause/resume analysing process");
    pAnalysis->Append(WxCommandId(ID_ANALYSIS_STOP), "S&top", "Stop analysing process");

    auto* pView = new wxMenu;
    pView->AppendCheckItem(WxCommandId(ID_VIEW_TOOLBAR), "&Toolbar", "Show or hide the toolbar");
    pView->AppendCheckItem(WxCommandId(ID_VIEW_STATUS_BAR), "&Status Bar",
                           "Show or hide the status bar");

    auto* pHelp = new wxMenu;
    pHelp->Append(WxCommandId(ID_APP_ABOUT), "&About Molvane...",
                  "Display program information, version number and copyright");

    auto* pBar = new wxMenuBar;
    pBar->Append(m_pFileMenu, "&File");
    pBar->Append(pAnalysis, "&Analysis");
    pBar->Append(pView, "&View");
    pBar->Append(pHelp, "&Help");
    SetMenuBar(pBar);
    RebuildRecentMenu();
}

void CMainFrame::CreateToolBarButtons() {
    static const SToolSpec kTools[] = {
        {WxCommandId(ID_FILE_OPEN), 0, "Open", "Open an existing document", wxITEM_NORMAL},
        {wxID_SEPARATOR, -1, nullptr, nullptr, wxITEM_SEPARATOR},
        {WxCommandId(ID_ANALYSIS_START), 1, "Start", "Start to analyse", wxITEM_NORMAL},
        {WxCommandId(ID_ANALYSIS_PAUSE), 2, "Pause/resume", "Pause/resume analysing process",
         wxITEM_NORMAL},
        {wxID_SEPARATOR, -1, nullptr, nullptr, wxITEM_SEPARATOR},
        {WxCommandId(ID_FRAME_PREV), 3, "", "", wxITEM_NORMAL},
        {WxCommandId(ID_FRAME_NEXT), 4, "", "", wxITEM_NORMAL},
        {wxID_SEPARATOR, -1, nullptr, nullptr, wxITEM_SEPARATOR},
        {WxCommandId(ID_CONVERT_FRAME), 5, "Convert frame to image",
         "Convert current frame to image", wxITEM_NORMAL},
        {WxCommandId(ID_CONVERT_SEQUENCE), 6, "Convert entire video to image sequence",
         "Convert entire video to image sequence", wxITEM_CHECK},
        {WxCommandId(ID_CONVERT_AVI), 7, "Reconvert entire video to AVI",
         "Reconvert entire video to AVI", wxITEM_CHECK},
        {WxCommandId(ID_AVERAGE_SEQUENCE), 8, "", "Average video sequence", wxITEM_CHECK},
    };
    wxToolBar* pBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY);
    pBar->SetToolBitmapSize(wxSize(25, 25));
    for (const SToolSpec& tool : kTools) {
        if (tool.m_kind == wxITEM_SEPARATOR) {
            pBar->AddSeparator();
            continue;
        }
        pBar->AddTool(tool.m_nId, "", ToolbarImage(tool.m_nImage), wxNullBitmap, tool.m_kind,
                      tool.m_pszTooltip, tool.m_pszPrompt);
    }
    pBar->Realize();
}

void CMainFrame::CreateStatusBarPanes() {
    wxStatusBar* pBar = CreateStatusBar(4);
    const int nIndicator = pBar->GetTextExtent("SCRL").x + 12;
    const int widths[] = {-1, nIndicator, nIndicator, nIndicator};
    pBar->SetStatusWidths(4, widths);
    SetStatusText("Ready", 0);
}

void CMainFrame::RebuildRecentMenu() {
    // The recent files take the place of the "Recent File" item between the separators.
    for (int id = WxCommandId(ID_FILE_MRU_FILE1); id <= WxCommandId(ID_FILE_MRU_FILE4); ++id) {
        if (m_pFileMenu->FindItem(id) != nullptr) {
            m_pFileMenu->Destroy(id);
        }
    }
    const size_t nPos = 2;
    if (m_recent.GetCount() == 0) {
        m_pFileMenu->Insert(nPos, WxCommandId(ID_FILE_MRU_FILE1), "Recent File",
                            "Open this document");
        m_pFileMenu->Enable(WxCommandId(ID_FILE_MRU_FILE1), false);
        return;
    }
    for (size_t i = 0; i < m_recent.GetCount(); ++i) {
        wxString label = m_recent.GetHistoryFile(i);
        label.Replace("&", "&&");
        m_pFileMenu->Insert(nPos + i, WxCommandId(ID_FILE_MRU_FILE1) + int(i),
                            wxString::Format("&%zu %s", i + 1, label), "Open this document");
    }
}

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
    pConfig->DeleteGroup(kRecentGroup);
    for (size_t i = 0; i < m_recent.GetCount(); ++i) {
        pConfig->Write(wxString::Format("%s/File%zu", kRecentGroup, i + 1),
                       m_recent.GetHistoryFile(i));
    }
    pConfig->Flush();
}

bool CMainFrame::OpenDocumentFile(const wxString& path) {
    const wxString full = wxFileName(path).GetAbsolutePath();
    if (!m_pDoc->OnOpenDocument(std::string(full.utf8_str()))) {
        return false;
    }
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

void CMainFrame::NewDocument() {
    m_pDoc->OnNewDocument();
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
        m_pDoc->m_strTitle.empty() ? wxString("Untitled") : wxString::FromUTF8(m_pDoc->m_strTitle);
    SetTitle(title + " - " + kAppTitle);
}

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
    if (!m_pDoc || !m_pDoc->OnCommand(CommandIdFromWx(event.GetId()))) {
        event.Skip();
    }
}

void CMainFrame::OnUpdateAnalysisCommand(wxUpdateUIEvent& event) {
    if (!m_pDoc) {
        event.Enable(false);
        return;
    }
    const SCommandState state = m_pDoc->GetCommandState(CommandIdFromWx(event.GetId()));
    event.Enable(state.m_bEnabled);
    if (state.m_nCheck != SCommandState::LeaveCheck) {
        event.Check(state.m_nCheck == SCommandState::Checked);
    }
}

void CMainFrame::OnRecentFile(wxCommandEvent& event) {
    const size_t n = size_t(event.GetId() - WxCommandId(ID_FILE_MRU_FILE1));
    if (n < m_recent.GetCount()) {
        OpenDocumentFile(m_recent.GetHistoryFile(n));
    }
}

void CMainFrame::OnViewToolBar(wxCommandEvent&) {
    if (wxToolBar* pBar = GetToolBar()) {
        pBar->Show(!pBar->IsShown());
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
    event.Check(GetToolBar() != nullptr && GetToolBar()->IsShown());
}

void CMainFrame::OnUpdateViewStatusBar(wxUpdateUIEvent& event) {
    event.Check(GetStatusBar() != nullptr && GetStatusBar()->IsShown());
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (wxStatusBar* pBar = GetStatusBar()) {
        const wxString caps = wxGetKeyState(WXK_CAPITAL) ? "CAP" : "";
        const wxString num = wxGetKeyState(WXK_NUMLOCK) ? "NUM" : "";
        const wxString scrl = wxGetKeyState(WXK_SCROLL) ? "SCRL" : "";
        if (caps != m_strCapsShown) {
            pBar->SetStatusText(m_strCapsShown = caps, 1);
        }
        if (num != m_strNumShown) {
            pBar->SetStatusText(m_strNumShown = num, 2);
        }
        if (scrl != m_strScrlShown) {
            pBar->SetStatusText(m_strScrlShown = scrl, 3);
        }
    }
    if (TestLogEnabled() && m_pDoc) {
        const wxString state = wxString::Format(
            "state %d mode %d frame %lld", m_pDoc->m_nState.load(), m_pDoc->m_nMode.load(),
            static_cast<long long>(m_pDoc->m_llCurrentFrame.load()));
        if (state != m_strLoggedState) {
            TestLog(m_strLoggedState = state);
        }
    }
}

void CMainFrame::LogLayout() {
    if (!TestLogEnabled()) {
        return;
    }
    // The picture box's client area on the screen.
    const wxPoint origin = m_pView->m_picture.ClientToScreen(wxPoint(0, 0));
    const wxSize size = m_pView->m_picture.GetClientSize();
    TestLog(wxString::Format("picture %d %d %d %d", origin.x, origin.y, size.x, size.y));
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    SaveRecentFiles();
    CloseDocument();
    event.Skip();
}
