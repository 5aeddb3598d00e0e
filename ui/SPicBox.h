// The control that shows video frames: keeps its own copy of the latest frame and of
// its format, and paints the frame letter-boxed on mid-grey through an off-screen
// bitmap, so the screen never shows the grey fill without the frame.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/image.h>
#include <wx/window.h>

#include "output/SPicture.h"
#include "ui/PicGeometry.h"

class wxDC;

class SPicBox : public wxWindow {
public:
    SPicBox();
    SPicBox(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    bool Create(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    ~SPicBox() override;

    // Takes the format of the frames, drops the held frame and repaints empty at once.
    bool SetFormat(const SPictureFormat& format);
    // No rows: drop the frame and repaint empty at once. Otherwise copy the picture's rows;
    // a picture of another size or pixel format than the format taken is refused and
    // nothing changes. An accepted frame is painted by the caller (DrawFrame).
    bool SetPixels(const SPicture& picture);
    // Draws the held frame (or the grey background alone) into a DC of the client area.
    void DrawFrame(wxDC& dc);

    // The off-screen picture DrawFrame puts on the screen, for a box of this size.
    wxImage RenderFrame(int nBoxW, int nBoxH) const;

    // The width the frame is shown at (0: its own): an MXF frame is shown as wide as
    // its stills are written. Kept across SetFormat.
    void SetDisplayWidth(int32_t nWidth);
    int32_t DisplayWidth() const;
    // 0: fit the box (the frame's own size when it fits); 1, 2...: that many screen
    // pixels per frame pixel, centred, the box cutting off what does not fit.
    void SetZoom(int nZoom);
    int Zoom() const { return m_nZoom; }
    // Moves a zoomed frame that is larger than the box by dx, dy screen pixels (a drag
    // with the mouse does the same), never further than its edges; a new zoom centres it
    // again.
    void PanBy(int dx, int dy);
    wxPoint Pan() const { return m_ptPan; }
    // Where the frame lands in a box of this size.
    SPicRect DrawRect(int nBoxW, int nBoxH) const;
    // The frame pixel under a point of the client area: its column and row (top-down)
    // and its red, green and blue. False where no frame pixel is.
    bool PixelAt(const wxPoint& point, int& x, int& y, uint8_t rgb[3]) const;

    bool HasPixels() const { return m_pPixels != nullptr; }
    // The held frame, its rows packed (none when no frame is held).
    SPicture Picture() const { return SPicture{m_format, m_pPixels.get()}; }
    const SPictureFormat& Format() const { return m_format; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void RepaintNow();
    // Whether a zoomed frame is larger than the box, and can be moved.
    bool CanPan() const;

    std::unique_ptr<uint8_t[]> m_pPixels;  // packed rows of m_format
    SPictureFormat m_format;
    int32_t m_nDisplayWidth = 0;
    int m_nZoom = 0;
    wxPoint m_ptPan;           // the zoomed frame's offset from its centred place
    bool m_bDragging = false;  // the left button holds the frame
    wxPoint m_ptDrag;          // where the pointer was at the last move of the drag
    bool m_bHandCursor = false;
};
