// The About box: icon, program name and version, what it does, and credits.
#pragma once

#include <wx/dialog.h>

class CAboutDlg : public wxDialog {
public:
    static const wxString kText;
    explicit CAboutDlg(wxWindow* pParent);
};
