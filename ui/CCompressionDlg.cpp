/*
 * Builds the dialog that picks a compressor with its optional quality and key-frame interval, and
 * runs it for a caller that may be on the main thread or another one. The list position in the
 * choice control is the index into m_codecs, and both the enabling of controls and the reading of
 * the options rest on that. ChooseCompressionByDialog hands the dialog's creation to ask, and the
 * answer comes back through a shared record that starts out as "not OK".
 */
#include "ui/CCompressionDlg.h"

#include <memory>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include "ui/TestLog.h"
#include "ui/UiAsker.h"

CCompressionDlg::CCompressionDlg(wxWindow* pParent, const std::vector<SAviCodecInfo>& codecs,
                                 int nWidth, int nHeight)
    : wxDialog(pParent, wxID_ANY, "Video Compression"), m_codecs(codecs) {
    auto* pGrid = new wxFlexGridSizer(2, wxSize(8, 8));
    pGrid->AddGrowableCol(1);

    pGrid->Add(new wxStaticText(this, wxID_ANY, "&Compressor:"), 0, wxALIGN_CENTER_VERTICAL);
    m_pCodec = new wxChoice(this, wxID_ANY);
    // Entries are appended in the order of m_codecs and must stay so, since a selection is used
    // directly as an index. The name stands in where a description is empty.
    for (const SAviCodecInfo& codec : m_codecs) {
        m_pCodec->Append(wxString::FromUTF8(
            codec.m_strDescription.empty() ? codec.m_strName : codec.m_strDescription));
    }
    pGrid->Add(m_pCodec, 1, wxEXPAND);

    m_pQualityDefault = new wxCheckBox(this, wxID_ANY, "Compression &quality:");
    m_pQuality = new wxSpinCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 0, 100, 75);
    pGrid->Add(m_pQualityDefault, 0, wxALIGN_CENTER_VERTICAL);
    pGrid->Add(m_pQuality, 0);

    m_pKeyFrames = new wxCheckBox(this, wxID_ANY, "&Key frame every:");
    m_pKeyInterval = new wxSpinCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS, 1, 10000, 25);
    auto* pKeyRow = new wxBoxSizer(wxHORIZONTAL);
    pKeyRow->Add(m_pKeyInterval, 0);
    pKeyRow->Add(new wxStaticText(this, wxID_ANY, "frames"), 0, wxLEFT | wxALIGN_CENTER_VERTICAL,
                 6);
    pGrid->Add(m_pKeyFrames, 0, wxALIGN_CENTER_VERTICAL);
    pGrid->Add(pKeyRow, 0);

    auto* pMain = new wxBoxSizer(wxVERTICAL);
    pMain->Add(new wxStaticText(this, wxID_ANY,
                                wxString::Format("Frames of %d x %d pixels", nWidth, nHeight)),
               0, wxALL, 10);
    pMain->Add(pGrid, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pMain->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(pMain);

    // One handler serves all three controls because it recomputes every enabled state from
    // scratch.
    m_pCodec->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnCodecChanged(); });
    m_pQualityDefault->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnCodecChanged(); });
    m_pKeyFrames->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnCodecChanged(); });
    if (!m_codecs.empty()) {
        m_pCodec->SetSelection(0);
    }
    // SetSelection sends no event, so the first enabling has to be asked for here; with no codecs
    // it disables all four option controls.
    OnCodecChanged();
    CentreOnParent();
}

// Matches m_strName exactly, not the description the list may show. An unknown name leaves the
// selection as it was.
bool CCompressionDlg::SelectCodec(const std::string& strName) {
    for (size_t i = 0; i < m_codecs.size(); ++i) {
        if (m_codecs[i].m_strName == strName) {
            m_pCodec->SetSelection(static_cast<int>(i));
            OnCodecChanged();
            return true;
        }
    }
    return false;
}

void CCompressionDlg::OnCodecChanged() {
    const int n = m_pCodec->GetSelection();
    // With nothing selected GetSelection gives -1, which becomes a null codec and turns both
    // features off.
    const SAviCodecInfo* pCodec = n >= 0 && n < int(m_codecs.size()) ? &m_codecs[n] : nullptr;
    const bool bQuality = pCodec != nullptr && pCodec->m_bHasQuality;
    const bool bKey = pCodec != nullptr && pCodec->m_bHasKeyInterval;
    m_pQualityDefault->Enable(bQuality);
    // The number counts only when the codec has the feature and its box is ticked; the box itself
    // needs only the feature.
    m_pQuality->Enable(bQuality && m_pQualityDefault->IsChecked());
    m_pKeyFrames->Enable(bKey);
    m_pKeyInterval->Enable(bKey && m_pKeyFrames->IsChecked());
}

SCompressOptions CCompressionDlg::GetOptions() const {
    SCompressOptions options;
    const int n = m_pCodec->GetSelection();
    if (n < 0 || n >= int(m_codecs.size())) {
        return options;
    }
    const SAviCodecInfo& codec = m_codecs[n];
    options.m_strCodec = codec.m_strName;
    // The same two conditions as in OnCodecChanged: a box left ticked from an earlier codec adds
    // nothing when the present one lacks the feature. Otherwise the option keeps its initial
    // value.
    if (codec.m_bHasQuality && m_pQualityDefault->IsChecked()) {
        options.m_nQuality = m_pQuality->GetValue();
    }
    if (codec.m_bHasKeyInterval && m_pKeyFrames->IsChecked()) {
        options.m_nKeyInterval = m_pKeyInterval->GetValue();
    }
    return options;
}

bool ChooseCompressionByDialog(const SUiAsker& ask, const std::vector<SAviCodecInfo>& codecs,
                               int nWidth, int nHeight, SCompressOptions& options) {
    struct SAnswer {
        bool m_bOk = false;
        SCompressOptions m_options;
    };
    // Shared with the dialog's handlers, so the record outlives this function if they still hold
    // it when ask returns.
    auto pAnswer = std::make_shared<SAnswer>();
    ask([&codecs, nWidth, nHeight, pAnswer](std::shared_ptr<void> token) {
        auto* pDlg = new CCompressionDlg(DialogParent(), codecs, nWidth, nHeight);
        TestLog("compression dialog");
        // The answer is stored before the token is released, since that release is what the asking
        // thread waits for. The options are read while the dialog still exists.
        auto finish = [pDlg, pAnswer, token](bool bOk) mutable {
            pAnswer->m_bOk = bOk;
            if (bOk) {
                pAnswer->m_options = pDlg->GetOptions();
            }
            token.reset();
        };
        // The main thread cannot wait for itself, so here the modal loop gives the answer before
        // the lambda returns.
        if (wxThread::IsMain()) {
            finish(pDlg->ShowModal() == wxID_OK);
            pDlg->Destroy();
            return;
        }
        // Shown without blocking the window; the asking thread waits for the token.
        auto pFinish = std::make_shared<decltype(finish)>(std::move(finish));
        // Both handlers share one finish, hence one token: releasing it in either leaves no second
        // copy in the other. Buttons other than OK and Cancel are passed on.
        pDlg->Bind(wxEVT_BUTTON, [pDlg, pFinish](wxCommandEvent& event) {
            const int id = event.GetId();
            if (id != wxID_OK && id != wxID_CANCEL) {
                event.Skip();
                return;
            }
            (*pFinish)(id == wxID_OK);
            pDlg->Destroy();
        });
        // Closing by the window frame counts as Cancel. The event is not skipped, so the default
        // close handling does not run as well.
        pDlg->Bind(wxEVT_CLOSE_WINDOW, [pDlg, pFinish](wxCloseEvent&) {
            (*pFinish)(false);
            pDlg->Destroy();
        });
        pDlg->Show();
    });
    // Cancel, or no answer at all (the program closing meanwhile), means no file.
    options = pAnswer->m_options;
    options.m_bCancelled = !pAnswer->m_bOk;
    return pAnswer->m_bOk;
}
