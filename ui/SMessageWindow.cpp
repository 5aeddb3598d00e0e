#include "ui/SMessageWindow.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ui/TestLog.h"
#include "ui/UiAsker.h"

namespace {
// The icon of the kind beside the text, and OK below. GTK's own message dialog shows no
// icon, so every box of the program is laid out here alike.
void LayOutMessage(wxDialog* pDialog, const wxString& text, EMessageKind kind) {
    auto* pTop = new wxBoxSizer(wxHORIZONTAL);
    const wxArtID art = kind == EMessageKind::Error ? wxART_ERROR : wxART_INFORMATION;
    pTop->Add(
        new wxStaticBitmap(pDialog, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)), 0,
        wxALL, 10);
    pTop->Add(new wxStaticText(pDialog, wxID_ANY, text), 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    auto* pMain = new wxBoxSizer(wxVERTICAL);
    pMain->Add(pTop, 1, wxEXPAND);
    pMain->Add(pDialog->CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    pDialog->SetSizerAndFit(pMain);
    pDialog->SetEscapeId(wxID_OK);
    pDialog->CentreOnParent();
}
}  // namespace

void ShowMessageModal(wxWindow* pParent, const wxString& text, EMessageKind kind) {
    wxDialog dialog(pParent, wxID_ANY, kMessageTitle);
    LayOutMessage(&dialog, text, kind);
    if (wxWindow* pOk = dialog.FindWindow(wxID_OK)) {
        pOk->SetFocus();
    }
    dialog.ShowModal();
}

SMessageWindow::SMessageWindow(wxWindow* pParent, const wxString& text, EMessageKind kind,
                               std::function<void()> onClosed)
    : wxDialog(pParent, wxID_ANY, kMessageTitle), m_fnClosed(std::move(onClosed)) {
    LayOutMessage(this, text, kind);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(); });
    Show();
    if (wxWindow* pOk = FindWindow(wxID_OK)) {
        pOk->SetFocus();
    }
    TestLog("message " + text);
}

SMessageWindow::~SMessageWindow() {
    // Closed with the program: the waiting thread is let go all the same.
    if (m_fnClosed) {
        m_fnClosed();
    }
}

void SMessageWindow::Finish() {
    if (m_fnClosed) {
        auto fn = std::move(m_fnClosed);
        m_fnClosed = nullptr;
        fn();
    }
    Destroy();
}

wxWindow* DialogParent() {
    return wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
}
