// The settings of the stills the window writes (a snapshot and every still of a
// sequence): their file format, and the quality of a JPEG.
#pragma once

#include <wx/dialog.h>

#include "output/StillFormat.h"

class wxChoice;
class wxSpinCtrl;

class CStillSettingsDlg : public wxDialog {
public:
    CStillSettingsDlg(wxWindow* pParent, const SStillFormat& format);

    // The choice as the controls show it.
    SStillFormat GetFormat() const;
    // Selects a format as the user would (tests).
    void SelectFormat(EStillFormat format);

private:
    void OnFormatChanged();

    wxChoice* m_pFormat = nullptr;
    wxSpinCtrl* m_pQuality = nullptr;
};
