// The open file's properties, one "Label: value" line each, in a box the user can select
// from, with a button that copies them all to the clipboard.
#pragma once

#include <wx/dialog.h>

class SPropertiesDlg : public wxDialog {
public:
    SPropertiesDlg(wxWindow* pParent, const wxString& text);

private:
    wxString m_strText;
};

// Puts text on the clipboard; tells the user (over pParent) when it cannot be opened.
bool CopyTextToClipboard(wxWindow* pParent, const wxString& text);
