/*
 * Shows the export settings in three groups (stills, frame range, folder) and reads them back from
 * the controls. The constructor fills the controls from the given settings, and GetSettings builds
 * a fresh record from them, so the controls are the only place the choice is held. OK first goes
 * through Problem, which keeps the dialog open while an entry is wrong. GetSettings itself reports
 * no errors and falls back to defaults, so its result matches the entries only after Problem has
 * found nothing.
 */
#include "ui/CExportSettingsDlg.h"

#include <climits>
#include <iterator>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/SMessageWindow.h"

namespace {
// The formats in the order the choice lists them.
const EStillFormat kFormats[] = {EStillFormat::Png, EStillFormat::Jpeg, EStillFormat::Bmp,
                                 EStillFormat::Ppm};
// Runs parallel to kFormats: the list position chosen here is the index used there, so an entry
// added or moved in one must be so in the other.
const char* const kFormatNames[] = {"PNG (lossless, the default)", "JPEG", "BMP", "PPM"};
const EPngCompression kLevels[] = {EPngCompression::Fast, EPngCompression::Default,
                                   EPngCompression::Small};
// Runs parallel to kLevels in the same way.
const char* const kLevelNames[] = {"Fast (larger files)", "Default",
                                   "Small (smaller files, slower)"};

wxStaticText* Label(wxWindow* pParent, const char* text) {
    return new wxStaticText(pParent, wxID_ANY, text);
}
}  // namespace

CExportSettingsDlg::CExportSettingsDlg(wxWindow* pParent, const SExportSettings& settings)
    : wxDialog(pParent, wxID_ANY, "Settings") {
    auto* pStills = new wxStaticBoxSizer(wxVERTICAL, this, "Stills (snapshots and sequences)");
    // The controls of a group are children of its static box, not of the dialog; pBox is pointed
    // at the next box as each group begins.
    wxWindow* pBox = pStills->GetStaticBox();
    auto* pStillGrid = new wxFlexGridSizer(2, wxSize(8, 8));
    pStillGrid->AddGrowableCol(1);
    pStillGrid->Add(Label(pBox, "Still &format:"), 0, wxALIGN_CENTER_VERTICAL);
    m_pFormat = new wxChoice(pBox, wxID_ANY);
    for (const char* pszName : kFormatNames) {
        m_pFormat->Append(pszName);
    }
    pStillGrid->Add(m_pFormat, 1, wxEXPAND);
    pStillGrid->Add(Label(pBox, "JPEG &quality (0-100):"), 0, wxALIGN_CENTER_VERTICAL);
    m_pQuality = new wxSpinCtrl(pBox, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 0, 100, settings.m_stillFormat.m_nJpegQuality);
    pStillGrid->Add(m_pQuality, 0);
    pStillGrid->Add(Label(pBox, "PNG &compression:"), 0, wxALIGN_CENTER_VERTICAL);
    m_pCompression = new wxChoice(pBox, wxID_ANY);
    for (size_t i = 0; i < std::size(kLevels); ++i) {
        m_pCompression->Append(kLevelNames[i]);
        // A level that is not in kLevels leaves nothing selected, and GetSettings then keeps its
        // default level.
        if (kLevels[i] == settings.m_eCompression) {
            m_pCompression->SetSelection(static_cast<int>(i));
        }
    }
    pStillGrid->Add(m_pCompression, 1, wxEXPAND);
    pStills->Add(pStillGrid, 1, wxEXPAND | wxALL, 6);

    // Frame indexes as the stills are named and the status line's "#" shows them.
    auto* pFrames = new wxStaticBoxSizer(wxVERTICAL, this,
                                         "Frames a sequence, an AVI file or an average takes");
    pBox = pFrames->GetStaticBox();
    auto* pRange = new wxBoxSizer(wxHORIZONTAL);
    const SFrameSelection& selection = settings.m_selection;
    pRange->Add(Label(pBox, "Fr&om frame"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_pFrom = new wxSpinCtrl(pBox, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                             0, INT_MAX, static_cast<int>(selection.m_llFrom));
    pRange->Add(m_pFrom, 0, wxRIGHT, 10);
    pRange->Add(Label(pBox, "&to"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // A negative last frame means "to the end" and shows as an empty field: -1 gives "", 7 gives
    // "7". A text field is used because a spin control could not be left empty.
    m_pTo = new wxTextCtrl(pBox, wxID_ANY,
                           selection.m_llTo >= 0
                               ? wxString::Format("%lld", static_cast<long long>(selection.m_llTo))
                               : wxString());
    m_pTo->SetHint("the last");
    pRange->Add(m_pTo, 0, wxRIGHT, 10);
    pRange->Add(Label(pBox, "&every"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_pEvery = new wxSpinCtrl(pBox, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                              1, INT_MAX, static_cast<int>(selection.m_llEvery));
    pRange->Add(m_pEvery, 0);
    pFrames->Add(pRange, 0, wxALL, 6);
    pFrames->Add(Label(pBox,
                       "Frames are numbered from 0, as the stills are named; an empty \"to\""
                       " runs to the last frame."),
                 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);

    auto* pPlace = new wxStaticBoxSizer(wxVERTICAL, this, "Where the files go");
    pBox = pPlace->GetStaticBox();
    m_pOwnFolder = new wxCheckBox(pBox, wxID_ANY,
                                  "Write them into this fol&der (else next to "
                                  "the video):");
    // No flag is stored for this box: a folder that is not empty is what ticks it.
    m_pOwnFolder->SetValue(!settings.m_strFolder.empty());
    pPlace->Add(m_pOwnFolder, 0, wxALL, 6);
    m_pFolder = new wxDirPickerCtrl(pBox, wxID_ANY, wxString::FromUTF8(settings.m_strFolder),
                                    "Folder for the files written", wxDefaultPosition,
                                    wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    pPlace->Add(m_pFolder, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

    auto* pMain = new wxBoxSizer(wxVERTICAL);
    pMain->Add(Label(this,
                     "How snapshots, image sequences, AVI files and averages are written; "
                     "the stills'\nnames end in the format (.png, .jpg, .bmp, .ppm)."),
               0, wxALL, 10);
    pMain->Add(pStills, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    pMain->Add(pFrames, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    pMain->Add(pPlace, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    pMain->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(pMain);

    m_pFormat->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnFormatChanged(); });
    m_pOwnFolder->Bind(wxEVT_CHECKBOX,
                       [this](wxCommandEvent&) { m_pFolder->Enable(m_pOwnFolder->GetValue()); });
    // The handler above runs only on a click, so the first state is set by hand.
    m_pFolder->Enable(m_pOwnFolder->GetValue());
    // Handlers bound at run time come before the dialog class's own, so OnOk can hold back the
    // closing.
    Bind(wxEVT_BUTTON, &CExportSettingsDlg::OnOk, this, wxID_OK);
    // Must follow the creation of all the controls, since it leads through OnFormatChanged to
    // GetSettings, which reads every one of them.
    SelectFormat(settings.m_stillFormat.m_eFormat);
    CentreOnParent();
}

// A format that is not in the list leaves the selection alone. OnFormatChanged is called directly
// because SetSelection sends no event.
void CExportSettingsDlg::SelectFormat(EStillFormat format) {
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        if (kFormats[i] == format) {
            m_pFormat->SetSelection(static_cast<int>(i));
        }
    }
    OnFormatChanged();
}

void CExportSettingsDlg::SetRange(int from, const wxString& to, int every) {
    m_pFrom->SetValue(from);
    m_pTo->SetValue(to);
    m_pEvery->SetValue(every);
}

// Setting the box from code sends no click event, so the picker is enabled or disabled here as
// well.
void CExportSettingsDlg::SetFolder(const wxString& folder) {
    m_pOwnFolder->SetValue(!folder.empty());
    m_pFolder->SetPath(folder);
    m_pFolder->Enable(!folder.empty());
}

// Quality applies to JPEG alone and compression to PNG alone; for BMP and PPM both controls are
// disabled.
void CExportSettingsDlg::OnFormatChanged() {
    const EStillFormat format = GetSettings().m_stillFormat.m_eFormat;
    m_pQuality->Enable(format == EStillFormat::Jpeg);
    m_pCompression->Enable(format == EStillFormat::Png);
}

// Gives the first problem found, in the order last frame, range, folder. The later checks rely on
// the earlier ones: the comparison with the first frame needs a number that has parsed.
wxString CExportSettingsDlg::Problem() const {
    const wxString to = m_pTo->GetValue().Strip(wxString::both);
    long long last = 0;
    // ToLongLong accepts only text that is a number as a whole, so "12a" fails here; "-3" parses
    // but is refused as negative.
    if (!to.empty() && (!to.ToLongLong(&last) || last < 0)) {
        return "\"" + to + "\" is not a frame number.\nThe range's last frame is a number " +
               "from 0 up, or empty for the video's last frame.";
    }
    // A range of one frame is allowed: from 5 to 5 passes, from 10 to 5 does not. An empty field
    // has no end to compare.
    if (!to.empty() && last < m_pFrom->GetValue()) {
        return wxString::Format("The range ends at frame %lld, before it starts (frame %d).", last,
                                m_pFrom->GetValue());
    }
    // The path is checked only while the box is ticked, so a stale path in the disabled picker
    // does not block OK.
    if (m_pOwnFolder->GetValue()) {
        const wxString folder = m_pFolder->GetPath();
        if (folder.empty() || !wxFileName::DirExists(folder)) {
            return "The folder \"" + folder +
                   "\" does not exist.\nChoose one that does, or write the files next to the "
                   "video.";
        }
    }
    return "";
}

void CExportSettingsDlg::OnOk(wxCommandEvent& event) {
    const wxString problem = Problem();
    if (problem.empty()) {
        // Skipping passes the event on to the dialog's own OK handling; without it the dialog
        // stays open, as it does after the message below.
        event.Skip();  // the dialog ends as OK ends it
        return;
    }
    ShowMessageModal(this, problem, EMessageKind::Error);
}

SExportSettings CExportSettingsDlg::GetSettings() const {
    SExportSettings settings;
    const int n = m_pFormat->GetSelection();
    // An index outside the table, such as -1 for no selection, keeps the default format.
    if (n >= 0 && n < static_cast<int>(std::size(kFormats))) {
        settings.m_stillFormat.m_eFormat = kFormats[n];
    }
    // Read even when the control is disabled, so the JPEG quality is kept while another format is
    // chosen.
    settings.m_stillFormat.m_nJpegQuality = m_pQuality->GetValue();
    const int level = m_pCompression->GetSelection();
    if (level >= 0 && level < static_cast<int>(std::size(kLevels))) {
        settings.m_eCompression = kLevels[level];
    }
    settings.m_selection.m_llFrom = m_pFrom->GetValue();
    long long last = -1;
    const wxString to = m_pTo->GetValue().Strip(wxString::both);
    // Anything but a number from 0 up becomes -1, the mark for the last frame: " 12 " gives 12,
    // while "", "abc" and "-3" give -1.
    settings.m_selection.m_llTo = !to.empty() && to.ToLongLong(&last) && last >= 0 ? last : -1;
    settings.m_selection.m_llEvery = m_pEvery->GetValue();
    // With the box unticked the folder stays empty even if the picker still holds a path, and
    // empty means next to the video.
    if (m_pOwnFolder->GetValue()) {
        settings.m_strFolder = std::string(m_pFolder->GetPath().utf8_str());
    }
    return settings;
}
