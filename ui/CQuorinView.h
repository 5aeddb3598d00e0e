// The analysis form: the picture box, a status line and the frame slider. Shows the
// frames and positions the document serves, paces the display with timer 1 and turns
// slider actions into stepping and seeking on the document.
#pragma once

#include <cstdint>

#include <wx/image.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/timer.h>

#include <functional>

#include "engine/document/SAnalysisHost.h"
#include "engine/media/FileTimecode.h"
#include "ui/SExportProgress.h"
#include "ui/SPicBox.h"
#include "ui/StreamFacts.h"

class CQuorinDoc;
class wxFrame;
class wxStaticText;
class SScopesPanel;
class STimelineStrip;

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
    // "Opening NAME…" in the status line until the build ends.
    void ShowOpening(const std::string& title);
    // A build has ended: the window fits the new picture, then onBuildEnded is told.
    void OnBuildEnded(bool bOk);
    void SetBuildEndedHandler(std::function<void(bool)> onBuildEnded) {
        m_fnBuildEnded = std::move(onBuildEnded);
    }
    // The frame format of a new run, and the width it is shown at.
    void SetPictureFormat(const SPictureFormat& format);
    void ClearPicture();
    void SetSliderRange(int32_t nMaximum);
    void EnableSlider(bool bEnable);
    void SetDisplayTimer(uint32_t nIntervalMs);

    // The frames the document serves.
    void OnFramePixels(const SPicture& picture);
    void OnFramePosition(int32_t nFrameIndex);
    void OnFrameFacts(const SFrameFacts& facts);
    // A run has ended (completed, failed or cut short): its progress goes.
    void OnRunEnded();
    // How far the frame index is read (0 to 100), after the status line's text; -1: it is
    // complete, nothing is added.
    void ShowIndexing(int percent);

    // Shows frame (from 0; clamped to the video), the thumb going there at once.
    void GoToFrame(int64_t frame);
    // A page of the slider back or forward from the thumb's frame, as Page Up and Page Down
    // on the slider.
    void PageBy(bool bForward);
    // The key frame before or after the frame shown (or on its way); false when there is
    // none that way.
    bool StepToKeyFrame(bool bForward);
    // The open file's timecode, shown beside each frame's time (taken from the document
    // with every new picture format).
    const SFileTimecode& Timecode() const { return m_timecode; }
    // The export's progress in the status bar, with its Cancel button.
    const SExportProgress& ExportProgress() const { return m_progress; }
    // Brings the export's progress up to date with the document (paused or not); the
    // window calls it when idle.
    void UpdateExportProgress();
    // The frame shown, as its still is written (an MXF frame widened); empty when none.
    wxImage FrameImage() const;
    // How many pictures the view has painted since it was made.
    int64_t PicturesShown() const { return m_llPicturesShown; }

    // The timeline under the slider and the scopes window (made when first shown), fed
    // with what the document knows of every frame (ui/StreamFacts).
    void OnFrameStats(bool bDone);
    void ShowScopes(bool bShow);
    bool ScopesShown() const;
    STimelineStrip& Strip() const { return *m_pStrip; }
    SScopesPanel* Scopes() const { return m_pScopes; }
    const SStreamFacts& StreamFacts() const { return m_facts; }

    // Writes m_strStatus to the status line.
    void UpdateData();
    // The status line as shown: m_strStatus, the frame's index as stills are named by it,
    // and how far the index is read while it is.
    wxString StatusLine() const;

    SPicBox m_picture;
    wxSlider m_slider;
    wxString m_strStatus;
    // The shown frame's timecode (where the file has one), time, picture type and
    // key-frame mark, beside the status line.
    wxString m_strFacts;
    // How far a running export has come, as the status bar shows it ("" when none runs).
    wxString m_strProgress;
    // The pixel under the pointer as the status bar shows it ("" when none).
    wxString m_strPixel;

private:
    void OnSize(wxSizeEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnHScroll(wxScrollEvent& event);
    // The status line's text for the frame shown, with the frame count as it is now.
    void FormatPosition(int32_t nFrameIndex);
    void OnPictureMotion(wxMouseEvent& event);
    void OnPictureLeave(wxMouseEvent& event);
    void OnPictureWheel(wxMouseEvent& event);
    // The read-out of the pixel under the pointer, for the frame shown now.
    void RefreshPixel();
    void OnSliderLeftDown(wxMouseEvent& event);
    void OnSliderLeftUp(wxMouseEvent& event);
    // The frame under the thumb.
    int64_t SliderFrame() const;
    // Seeks to the frame under the thumb, unless this drag asked for it last.
    void SeekToSliderPosition();
    // Seeks to the frame under the thumb unless the picture already shows or goes there.
    void ShowSliderFrame();
    // A step by the slider's arrows: the document steps, the thumb names its target.
    void Step(bool bForward);
    // The frame shown, or the one a step on its way goes to.
    int64_t AskedFrame() const;
    void LayoutControls(int nWidth, int nHeight);
    void ShrinkParentToFit();
    // Grows the window so that the frame shows at a sensible size, unless the user has
    // sized or maximised the window; it never shrinks it.
    void FitParentToPicture();
    wxFrame* ParentFrame() const;

    // The index or the statistics have grown: the timeline and the plot show them.
    void UpdateStreamFacts();

    CQuorinDoc* m_pDoc;
    SStreamFacts m_facts;
    STimelineStrip* m_pStrip = nullptr;
    SScopesPanel* m_pScopes = nullptr;
    SFileTimecode m_timecode;
    std::function<void(bool)> m_fnBuildEnded;
    SExportProgress m_progress;
    wxStaticText* m_pStatus = nullptr;
    wxStaticText* m_pFacts = nullptr;
    int m_nIndexing = -1;        // see ShowIndexing
    int32_t m_nShownFrame = -1;  // the frame the status line names; -1: none
    int64_t m_llPicturesShown = 0;
    wxTimer m_timer;
    // Pointer position at the last press on the slider: a thumb that moves while the
    // pointer has not moved is the jump of a click, not a drag.
    bool m_bSliderPressed = false;
    bool m_bSliderDragging = false;
    bool m_bReleasePending = false;  // a drag ended: its release seeks the final position
    int64_t m_llDragSeek = -1;       // the frame this drag last asked for
    bool m_bStepped = false;         // the last scroll event was a step
    wxPoint m_ptPress;
    // Where the pointer is over the picture box (its client area), while it is.
    bool m_bPointerOnPicture = false;
    wxPoint m_ptPointer;
    bool m_bFormSized = false;  // the window has had the form's size
    bool m_bFitted = false;     // the program has fitted the window to a picture
    wxSize m_sizeFitted;        // the picture box size it gave the window then
};
