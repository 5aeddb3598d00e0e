// The settings of what the window writes (File > Settings): the stills' format, the JPEG
// quality and the PNG compression of a snapshot and of every still of a sequence, which
// frames a sequence, an AVI file or an average takes, and the folder the files go to.
#pragma once

#include <wx/dialog.h>

#include "ui/ExportSettings.h"

class wxCheckBox;
class wxChoice;
class wxDirPickerCtrl;
class wxSpinCtrl;
class wxTextCtrl;

class CExportSettingsDlg : public wxDialog {
public:
    CExportSettingsDlg(wxWindow* pParent, const SExportSettings& settings);

    // The choice as the controls show it (valid once OK has been accepted).
    SExportSettings GetSettings() const;
    // Selects a format as the user would (tests).
    void SelectFormat(EStillFormat format);
    // The frame range and folder as the user would type them (tests); to "": the last frame,
    // folder "": next to the video.
    void SetRange(int from, const wxString& to, int every);
    void SetFolder(const wxString& folder);
    // What is wrong with the entries ("" when nothing), as OK reports it.
    wxString Problem() const;

private:
    void OnFormatChanged();
    void OnOk(wxCommandEvent& event);

    wxChoice* m_pFormat = nullptr;
    wxSpinCtrl* m_pQuality = nullptr;
    wxChoice* m_pCompression = nullptr;
    wxSpinCtrl* m_pFrom = nullptr;
    wxTextCtrl* m_pTo = nullptr;
    wxSpinCtrl* m_pEvery = nullptr;
    wxCheckBox* m_pOwnFolder = nullptr;
    wxDirPickerCtrl* m_pFolder = nullptr;
};
