/*
 * Runs the program from start to end. OnInit installs the global settings object, builds and shows
 * the main window, then gives it the named file or an empty document; returning false there ends
 * the program. File Open goes through the same window, and OnExit removes the settings object.
 */
#include "app/CQuorinApp.h"

#include <wx/config.h>

#include "app/AppSettings.h"
#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "engine/media/LibraryLog.h"
#include "ui/ResourceIds.h"
#include "app/ToolkitWindow.h"

bool CQuorinApp::OnInit() {
    KeepOnlyLibraryErrors();
    SetVendorName("Molvane");
    SetAppName("Molvane");
    SetAppDisplayName("Molvane");
    wxConfigBase::Set(OpenSettings(GetAppName(), GetVendorName()));

    m_pFrame = new CMainFrame;
    m_pFrame->LoadRecentFiles();
    m_pFrame->LoadSettings();
    Bind(wxEVT_MENU, &CQuorinApp::OnAppAbout, this, ID_APP_ABOUT);
    Bind(wxEVT_MENU, &CQuorinApp::OnFileOpen, this, ID_FILE_OPEN);

    // The first argument that is not a switch names the file to open.
    wxString path;
    // Starts past the program's name: with "-x clip.avi" it skips -x and takes clip.avi.
    for (int i = 1; i < argc; ++i) {
        const wxString arg = argv[i];
        if (!arg.empty() && arg[0] != '-') {
            path = arg;
            break;
        }
    }
    PrepareFirstShow(m_pFrame);
    m_pFrame->Show();
    if (path.empty()) {
        m_pFrame->NewDocument();
    } else if (!m_pFrame->OpenDocumentFile(path)) {
        // The document has told the user why; the program ends.
        m_pFrame->CloseDocument();
        m_pFrame->Destroy();
        return false;
    }
    return true;
}

int CQuorinApp::OnExit() {
    // Set returns the object it replaces, so this detaches the global settings before freeing
    // them.
    delete wxConfigBase::Set(nullptr);
    return wxApp::OnExit();
}

void CQuorinApp::OnAppAbout(wxCommandEvent&) {
    CAboutDlg dialog(nullptr);
    dialog.ShowModal();
}

void CQuorinApp::OnFileOpen(wxCommandEvent&) {
    if (m_pFrame != nullptr) {
        m_pFrame->PromptAndOpen();
    }
}
