#include "ui/CStillSettingsDlg.h"

#include <iterator>

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

namespace {
// The formats in the order the choice lists them.
const EStillFormat kFormats[] = {EStillFormat::Png, EStillFormat::Jpeg, EStillFormat::Bmp,
                                 EStillFormat::Ppm};
const char* const kFormatNames[] = {"PNG (lossless, the default)", "JPEG", "BMP", "PPM"};
}  // namespace

CStillSettingsDlg::CStillSettingsDlg(wxWindow* pParent, const SStillFormat& format)
    : wxDialog(pParent, wxID_ANY, "Settings") {
    auto* pGrid = new wxFlexGridSizer(2, wxSize(8, 8));
    pGrid->AddGrowableCol(1);
    pGrid->Add(new wxStaticText(this, wxID_ANY, "Still &format:"), 0, wxALIGN_CENTER_VERTICAL);
    m_pFormat = new wxChoice(this, wxID_ANY);
    for (const char* pszName : kFormatNames) {
        m_pFormat->Append(pszName);
    }
    pGrid->Add(m_pFormat, 1, wxEXPAND);
    pGrid->Add(new wxStaticText(this, wxID_ANY, "JPEG &quality (0-100):"), 0,
               wxALIGN_CENTER_VERTICAL);
    m_pQuality = new wxSpinCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 0, 100, format.m_nJpegQuality);
    pGrid->Add(m_pQuality, 0);

    auto* pMain = new wxBoxSizer(wxVERTICAL);
    pMain->Add(new wxStaticText(this, wxID_ANY,
                                "How snapshots and image sequences are written; the stills'\n"
                                "names end in the format (.png, .jpg, .bmp, .ppm)."),
               0, wxALL, 10);
    pMain->Add(pGrid, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pMain->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(pMain);

    m_pFormat->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnFormatChanged(); });
    SelectFormat(format.m_eFormat);
    CentreOnParent();
}

void CStillSettingsDlg::SelectFormat(EStillFormat format) {
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        if (kFormats[i] == format) {
            m_pFormat->SetSelection(static_cast<int>(i));
        }
    }
    OnFormatChanged();
}

void CStillSettingsDlg::OnFormatChanged() {
    m_pQuality->Enable(GetFormat().m_eFormat == EStillFormat::Jpeg);
}

SStillFormat CStillSettingsDlg::GetFormat() const {
    SStillFormat format;
    const int n = m_pFormat->GetSelection();
    if (n >= 0 && n < static_cast<int>(std::size(kFormats))) {
        format.m_eFormat = kFormats[n];
    }
    format.m_nJpegQuality = m_pQuality->GetValue();
    return format;
}
