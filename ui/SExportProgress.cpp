/*
 * Keeps a text and a Cancel button in one pane of the status bar while an export runs. Show is
 * called again for each new text; it makes the button when there is none on that bar, widens the
 * pane and puts the button at its right end through Place. Hide empties the pane and sets its
 * width to 0. Without a status bar that has this pane, Show does nothing.
 */
#include "ui/SExportProgress.h"

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/statusbr.h>

#include "ui/ResourceIds.h"

namespace {
// The pane as wide as width, the others as they are.
void SetPaneWidth(wxStatusBar* pBar, int width) {
    // The widths are read back as they were set, so panes of variable width stay variable. An
    // unchanged width is not set again.
    std::vector<int> widths(pBar->GetFieldsCount());
    for (size_t i = 0; i < widths.size(); ++i) {
        widths[i] = pBar->GetStatusWidth(static_cast<int>(i));
    }
    if (kStatusProgressPane < static_cast<int>(widths.size()) &&
        widths[kStatusProgressPane] != width) {
        widths[kStatusProgressPane] = width;
        pBar->SetStatusWidths(static_cast<int>(widths.size()), widths.data());
    }
}
}  // namespace

SExportProgress::SExportProgress(std::function<void()> onCancel)
    : m_fnCancel(std::move(onCancel)) {}

void SExportProgress::Show(wxFrame* pFrame, const wxString& text) {
    wxStatusBar* pBar = pFrame->GetStatusBar();
    if (pBar == nullptr || pBar->GetFieldsCount() <= kStatusProgressPane) {
        return;
    }
    if (m_pCancel == nullptr || m_pCancel->GetParent() != pBar) {
        m_pCancel =
            new wxButton(pBar, wxID_ANY, "Cancel", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        m_pCancel->SetToolTip("Stop the export (as Analysis > Stop); the stills written are kept");
        // This handler and the one for the bar's size capture this, so the object must still exist
        // when they run.
        m_pCancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            if (m_fnCancel) {
                m_fnCancel();
            }
        });
        // The button is no part of the bar's own layout and has to be moved by hand when the bar
        // changes size. Skip leaves the event to the bar as well.
        pBar->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            Place();
        });
    }
    // A repeated text costs nothing, unless the button was hidden since.
    if (text != m_strText || !m_pCancel->IsShown()) {
        m_strText = text;
        // Room for the whole text and the button after it.
        const int width = pBar->GetTextExtent(text).x + m_pCancel->GetBestSize().x + 24;
        // The pane only grows during an export, so it does not jump as the text gets shorter or
        // longer; Hide resets it.
        SetPaneWidth(pBar, std::max(width, pBar->GetStatusWidth(kStatusProgressPane)));
        pBar->SetStatusText(text, kStatusProgressPane);
        // After the width is set, because Place reads the pane's rectangle.
        Place();
        m_pCancel->Show();
    }
}

void SExportProgress::Hide(wxFrame* pFrame) {
    m_strText.clear();
    if (m_pCancel != nullptr) {
        m_pCancel->Hide();
    }
    wxStatusBar* pBar = pFrame->GetStatusBar();
    if (pBar != nullptr && pBar->GetFieldsCount() > kStatusProgressPane) {
        pBar->SetStatusText("", kStatusProgressPane);
        SetPaneWidth(pBar, 0);
    }
}

void SExportProgress::Place() {
    auto* pBar =
        m_pCancel != nullptr ? wxDynamicCast(m_pCancel->GetParent(), wxStatusBar) : nullptr;
    wxRect field;
    if (pBar == nullptr || !pBar->GetFieldRect(kStatusProgressPane, field)) {
        return;
    }
    // At the pane's right end, after the text.
    const wxSize best = m_pCancel->GetBestSize();
    // Never higher than the pane, and never starting left of it. A pane at 500 that is 200 wide
    // ends at 699, so a 60 pixel button starts at 637.
    const int height = std::min(best.y, field.height);
    const int x = std::max(field.x, field.GetRight() - best.x - 2);
    m_pCancel->SetSize(x, field.y + (field.height - height) / 2, best.x, height);
}
