// A yes/no question asked before something cuts a running export short (closing the
// window, opening another file). A dialog of our own rather than the toolkit's native
// one, so that the desktop tests can find it and answer it.
#pragma once

#include <wx/dialog.h>

class SConfirmDialog : public wxDialog {
public:
    // yes and no: the texts of the two buttons.
    SConfirmDialog(wxWindow* pParent, const wxString& text, const wxString& yes,
                   const wxString& no);
};

// Shows the question modally; true when the user chose yes.
bool AskToConfirm(wxWindow* pParent, const wxString& text, const wxString& yes, const wxString& no);
