// The application: settings location, the main window, the file named on the command
// line, and the About and File Open commands.
#pragma once

#include <wx/app.h>

class CMainFrame;

class CQuorinApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    void OnAppAbout(wxCommandEvent& event);
    void OnFileOpen(wxCommandEvent& event);

    CMainFrame* m_pFrame = nullptr;
};
