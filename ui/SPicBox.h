// The control that shows video frames: keeps its own copy of the latest frame and of
// its format, and paints the frame letter-boxed on mid-grey through an off-screen
// bitmap, so the screen never shows the grey fill without the frame.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/image.h>
#include <wx/window.h>

#include "engine/source/GraphTypes.h"

class wxDC;

class SPicBox : public wxWindow {
public:
    SPicBox();
    SPicBox(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    bool Create(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    ~SPicBox() override;

    // Takes the frame format, drops the held frame and repaints empty at once.
    bool SetFormat(const SBitmapInfoHeader& header);
    // Null: drop the frame and repaint empty at once. Otherwise copy exactly one
    // picture's worth of bytes; a block shorter than that is refused and nothing
    // changes. An accepted frame is painted by the caller (DrawFrame).
    bool SetPixels(const uint8_t* pPixels, int32_t nLength);
    // Draws the held frame (or the grey background alone) into a DC of the client area.
    void DrawFrame(wxDC& dc);

    // The off-screen picture DrawFrame puts on the screen, for a box of this size.
    wxImage RenderFrame(int nBoxW, int nBoxH) const;

    bool HasPixels() const { return m_pPixels != nullptr; }
    const uint8_t* Pixels() const { return m_pPixels.get(); }
    const SBitmapInfoHeader& Format() const { return m_bmiHeader; }

private:
    void OnPaint(wxPaintEvent& event);
    void RepaintNow();

    std::unique_ptr<uint8_t[]> m_pPixels;
    SBitmapInfoHeader m_bmiHeader{};
};
