/*
 * Shows a text read-only in a dialog sized to its lines, and puts text on the clipboard. The
 * dialog keeps the text as it was handed in, so its button copies all of it, whatever is selected,
 * with the trailing white space that the box leaves out.
 */
#include "ui/SPropertiesDlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "ui/SMessageWindow.h"
#include "ui/TestLog.h"

bool CopyTextToClipboard(wxWindow* pParent, const wxString& text) {
    if (!wxTheClipboard->Open()) {
        ShowMessageModal(pParent, "The clipboard cannot be opened: nothing was copied.",
                         EMessageKind::Error);
        return false;
    }
    // The clipboard owns the data object from here on, so nothing here may delete it.
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
    TestLog("copied text");
    return true;
}

SPropertiesDlg::SPropertiesDlg(wxWindow* pParent, const wxString& text)
    : wxDialog(pParent, wxID_ANY, "Properties", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_strText(text) {
    auto* pText = new wxTextCtrl(this, wxID_ANY, text.Strip(wxString::trailing), wxDefaultPosition,
                                 wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    // Room for every line without scrolling, within reason.
    int lines = 0, widest = 0;
    for (const wxString& line : wxSplit(text, '\n')) {
        ++lines;
        widest = std::max(widest, pText->GetTextExtent(line).x);
    }
    const int lineHeight = pText->GetCharHeight();
    // With a character height of 16, ten lines ask for (10 + 1) * 20 = 220 pixels; beyond 29 lines
    // the height stays at 600.
    pText->SetMinSize(
        wxSize(std::min(widest + 40, 900), std::min((lines + 1) * (lineHeight + 4), 600)));

    auto* pCopy = new wxButton(this, wxID_COPY, "&Copy");
    pCopy->SetToolTip("Copy all the properties to the clipboard as text");
    pCopy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CopyTextToClipboard(this, m_strText); });
    auto* pButtons = new wxBoxSizer(wxHORIZONTAL);
    pButtons->Add(pCopy, 0, wxRIGHT, 10);
    pButtons->Add(new wxButton(this, wxID_OK, "OK"), 0);

    auto* pMain = new wxBoxSizer(wxVERTICAL);
    pMain->Add(pText, 1, wxEXPAND | wxALL, 10);
    pMain->Add(pButtons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // Fits the dialog to the minimum sizes, so the text's must be set before.
    SetSizerAndFit(pMain);
    // There is no Cancel button, so Escape acts as OK.
    SetEscapeId(wxID_OK);
    if (wxWindow* pOk = FindWindow(wxID_OK)) {
        pOk->SetFocus();
    }
    CentreOnParent();
}
