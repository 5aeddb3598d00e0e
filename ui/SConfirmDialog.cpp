/*
 * Builds a modal question with an icon, a wrapped text and two buttons whose labels the caller
 * chooses. AskToConfirm runs it and reduces the result to a bool, in which anything but the yes
 * button counts as no.
 */
#include "ui/SConfirmDialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ui/SMessageWindow.h"

SConfirmDialog::SConfirmDialog(wxWindow* pParent, const wxString& text, const wxString& yes,
                               const wxString& no)
    : wxDialog(pParent, wxID_ANY, kMessageTitle) {
    auto* pTop = new wxBoxSizer(wxHORIZONTAL);
    pTop->Add(new wxStaticBitmap(this, wxID_ANY,
                                 wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX)),
              0, wxALL, 10);
    auto* pText = new wxStaticText(this, wxID_ANY, text);
    // Wrapped before the sizer is fitted below, so that the dialog gets the height of the wrapped
    // lines.
    pText->Wrap(420);
    pTop->Add(pText, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    auto* pButtons = new wxBoxSizer(wxHORIZONTAL);
    pButtons->AddStretchSpacer();
    pButtons->Add(new wxButton(this, wxID_NO, no), 0, wxALL, 5);
    auto* pYes = new wxButton(this, wxID_YES, yes);
    pButtons->Add(pYes, 0, wxALL, 5);
    auto* pAll = new wxBoxSizer(wxVERTICAL);
    pAll->Add(pTop, 1, wxEXPAND);
    pAll->Add(pButtons, 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(pAll);
    // These ids make the two buttons end the modal loop with their own id. The escape id also
    // makes Esc and the title bar's close button answer no.
    SetAffirmativeId(wxID_YES);
    SetEscapeId(wxID_NO);
    // Going on with the export is the safe answer to a stray Enter.
    FindWindow(wxID_NO)->SetFocus();
    CentreOnParent();
}

bool AskToConfirm(wxWindow* pParent, const wxString& text, const wxString& yes,
                  const wxString& no) {
    // On the stack, so the dialog and its controls are gone when the answer is returned.
    SConfirmDialog dialog(pParent, text, yes, no);
    return dialog.ShowModal() == wxID_YES;
}
