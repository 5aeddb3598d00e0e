#include "ui/SExportProgress.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/statusbr.h>

SExportProgress::SExportProgress(std::function<void()> onCancel)
    : m_fnCancel(std::move(onCancel)) {}

void SExportProgress::Show(wxFrame* pFrame, const wxString& text) {
    wxStatusBar* pBar = pFrame->GetStatusBar();
    if (pBar == nullptr) {
        return;
    }
    pFrame->SetStatusText(text, 0);
    if (m_pCancel == nullptr || m_pCancel->GetParent() != pBar) {
        m_pCancel =
            new wxButton(pBar, wxID_ANY, "Cancel", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        m_pCancel->SetToolTip("Stop the export (as Analysis > Stop); the stills written are kept");
        m_pCancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            if (m_fnCancel) {
                m_fnCancel();
            }
        });
        pBar->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            Place();
        });
    }
    Place();
    m_pCancel->Show();
}

void SExportProgress::Hide(wxFrame* pFrame) {
    if (m_pCancel != nullptr) {
        m_pCancel->Hide();
    }
    pFrame->SetStatusText("Ready", 0);
}

void SExportProgress::Place() {
    auto* pBar =
        m_pCancel != nullptr ? wxDynamicCast(m_pCancel->GetParent(), wxStatusBar) : nullptr;
    wxRect field;
    if (pBar == nullptr || !pBar->GetFieldRect(0, field)) {
        return;
    }
    // Just right of the percentage's text, within the first pane.
    const int textEnd = field.x + pBar->GetTextExtent(pBar->GetStatusText(0)).x + 16;
    const wxSize best = m_pCancel->GetBestSize();
    const int height = std::min(best.y, field.height);
    const int x = std::max(field.x, std::min(textEnd, field.GetRight() - best.x));
    m_pCancel->SetSize(x, field.y + (field.height - height) / 2, best.x, height);
}
