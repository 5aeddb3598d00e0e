// The compression dialog of a new AVI file: the compressors on offer, with quality and
// key-frame interval where the compressor has them.
#pragma once

#include <functional>
#include <vector>

#include <wx/dialog.h>

#include "output/AviCodecs.h"
#include "ui/UiAsker.h"

class wxCheckBox;
class wxChoice;
class wxSpinCtrl;
class wxStaticText;

class CCompressionDlg : public wxDialog {
public:
    CCompressionDlg(wxWindow* pParent, const std::vector<SAviCodecInfo>& codecs, int nWidth,
                    int nHeight);

    // The choice as the controls show it.
    SCompressOptions GetOptions() const;
    // Selects a compressor by name (false when it is not offered).
    bool SelectCodec(const std::string& strName);

private:
    void OnCodecChanged();

    std::vector<SAviCodecInfo> m_codecs;
    wxChoice* m_pCodec = nullptr;
    wxCheckBox* m_pQualityDefault = nullptr;
    wxSpinCtrl* m_pQuality = nullptr;
    wxCheckBox* m_pKeyFrames = nullptr;
    wxSpinCtrl* m_pKeyInterval = nullptr;
};

// Asks for the compression of a new AVI file with the dialog, shown through ask. OK gives
// the choice, Cancel (or closing the program meanwhile) gives zeroed options marked
// cancelled and false: the run ends without a file.
bool ChooseCompressionByDialog(const SUiAsker& ask, const std::vector<SAviCodecInfo>& codecs,
                               int nWidth, int nHeight, SCompressOptions& options);
