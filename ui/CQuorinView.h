// The analysis form: the picture box, a status line and the frame slider. Shows the
// frames and positions the streaming thread hands over, paces the display with timer 1
// and turns slider actions into stepping and seeking on the document.
#pragma once

#include <cstdint>

#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/timer.h>

#include "ui/SPicBox.h"

class CQuorinDoc;
class wxStaticText;

class CQuorinView : public wxPanel {
public:
    static const wxString kIdleText;

    CQuorinView(wxWindow* pParent, CQuorinDoc* pDoc);
    ~CQuorinView() override;

    CQuorinDoc* GetDocument() const { return m_pDoc; }
    // The document is going away: stop the display timer and leave it alone from now on.
    void DetachDocument();

    // Runs once for every document shown: fits the frame to the form, then prepares
    // the analysis.
    void OnInitialUpdate();
    // Size of the form: the window never needs to be larger than this.
    wxSize GetFormSize() const;

    // Operations the document asks of its view (UI thread).
    void ResetDisplay();
    void ClearPicture();
    void SetSliderRange(int32_t nMaximum);
    void EnableSlider(bool bEnable);
    void SetDisplayTimer(uint32_t nIntervalMs);

    // Frame messages from the streaming thread, delivered on the UI thread.
    void OnFramePixels(const uint8_t* pBlock, int32_t nLength);
    void OnFramePosition(int32_t nFrameIndex);

    // Writes m_strStatus to the status line.
    void UpdateData();

    SPicBox m_picture;
    wxSlider m_slider;
    wxString m_strStatus;

private:
    void OnSize(wxSizeEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnHScroll(wxScrollEvent& event);
    void OnSliderLeftDown(wxMouseEvent& event);
    void OnSliderLeftUp(wxMouseEvent& event);
    // Seeks to the frame under the thumb, unless this drag asked for it last.
    void SeekToSliderPosition();
    void LayoutControls(int nWidth, int nHeight);
    void ShrinkParentToFit();

    CQuorinDoc* m_pDoc;
    wxStaticText* m_pStatus = nullptr;
    wxTimer m_timer;
    // Pointer position at the last press on the slider: a thumb that moves while the
    // pointer has not moved is the jump of a click, not a drag.
    bool m_bSliderPressed = false;
    bool m_bSliderDragging = false;
    bool m_bReleasePending = false;  // a drag ended: its release seeks the final position
    int64_t m_llDragSeek = -1;       // the frame this drag last asked for
    wxPoint m_ptPress;
};
