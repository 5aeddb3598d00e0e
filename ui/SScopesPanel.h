// The scopes window (View > Scopes): the RGB histogram and the luma waveform of the frame
// shown, counted anew with every frame, the pixel under the pointer marked in both; and a
// plot of y_mean and y_diff over the whole stream as the background statistics come in (a
// spike of y_diff is a cut or a glitch, a flat zero a repeated frame), the current frame
// marked. A click in the plot goes to that frame.
#pragma once

#include <cstdint>
#include <functional>

#include <wx/frame.h>

#include "ui/FrameScopes.h"

class SStreamFacts;
class wxPanel;

class SScopesPanel : public wxFrame {
public:
    SScopesPanel(wxWindow* pParent, const SStreamFacts& facts);

    // The frame shown now: the scopes are counted from it (while the window shows).
    void ShowPicture(const SPicture& picture);
    void SetCurrent(int64_t frame);
    // The pixel under the pointer (x, y in the frame, its colour); x < 0: none.
    void MarkPixel(int x, int y, const uint8_t rgb[3]);
    // The statistics have grown: the plot is drawn again.
    void StatsGrew();
    void SetGoTo(std::function<void(int64_t)> goTo) { m_fnGoTo = std::move(goTo); }

    const SFrameScopes& Scopes() const { return m_scopes; }
    // The frame the plot shows at x (its client pixels); -1: none.
    int64_t PlotFrameAt(int x) const;
    wxWindow* Plot() const { return m_pPlot; }

private:
    void PaintHistogram(wxPaintEvent& event);
    void PaintWaveform(wxPaintEvent& event);
    void PaintPlot(wxPaintEvent& event);

    const SStreamFacts& m_facts;
    SFrameScopes m_scopes;
    wxWindow* m_pHistogram = nullptr;
    wxWindow* m_pWaveform = nullptr;
    wxWindow* m_pPlot = nullptr;
    int64_t m_llCurrent = -1;
    int m_nPixelX = -1;
    int m_nPixelY = -1;
    uint8_t m_pixel[3] = {0, 0, 0};
    std::function<void(int64_t)> m_fnGoTo;
};
