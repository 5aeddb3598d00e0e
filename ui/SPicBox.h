// The control that shows video frames: keeps its own copy of the latest frame and of
// its format, and paints the frame letter-boxed on mid-grey through an off-screen
// bitmap, so the screen never shows the grey fill without the frame. Zoomed so that the
// frame does not fit, it shows scroll bars and a small overview of the whole frame with
// the part in view marked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <wx/image.h>
#include <wx/window.h>

#include "output/SPicture.h"
#include "ui/PicGeometry.h"

class wxDC;
class wxScrollWinEvent;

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

    // 0: fit the box (the frame's own size when it fits); above 0: screen pixels per frame
    // pixel (below 1 smaller than the frame), centred, the box showing what fits.
    void SetScale(double dScale);
    double Scale() const { return m_dScale; }
    // The scale the frame is drawn at now (the fitting one while it fits the box).
    double ShownScale() const;
    // The next zoom level in or out from the scale shown (kZoomLevels).
    void ZoomIn();
    void ZoomOut();
    // Moves a zoomed frame that is larger than the box by dx, dy screen pixels (a drag
    // with the mouse or the scroll bars do the same), never further than its edges; a new
    // zoom centres it again.
    void PanBy(int dx, int dy);
    wxPoint Pan() const { return m_ptPan; }
    // Where the frame lands in a box of this size.
    SPicRect DrawRect(int nBoxW, int nBoxH) const;
    // Where the overview of the whole frame lies in a box of this size: in the bottom
    // right corner while the frame does not fit, else empty.
    SPicRect OverviewRect(int nBoxW, int nBoxH) const;
    // The frame pixel under a point of the client area: its column and row (top-down)
    // and its red, green and blue. False where no frame pixel is (the overview included).
    bool PixelAt(const wxPoint& point, int& x, int& y, uint8_t rgb[3]) const;
    // Called whenever the pixel under a point may have changed: a new frame or format, a
    // zoom or a pan.
    void SetChangeHandler(std::function<void()> onChange) { m_fnChanged = std::move(onChange); }

    bool HasPixels() const { return m_pPixels != nullptr; }
    // The held frame, its rows packed (none when no frame is held).
    SPicture Picture() const { return SPicture{m_format, m_pPixels.get()}; }
    const SPictureFormat& Format() const { return m_format; }

    // The zoom levels, smallest first.
    static const double kZoomLevels[];
    static const int kZoomLevelCount;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnScroll(wxScrollWinEvent& event);
    void RepaintNow();
    // The frame's size on the screen at the scale shown, in screen pixels.
    int64_t ShownWidth() const;
    int64_t ShownHeight() const;
    // Whether a zoomed frame is larger than the box, and can be moved.
    bool CanPan() const;
    // Keeps the pan within the edges, the scroll bars on it, and says what changed.
    void AfterViewChange();
    void UpdateScrollBars();
    // Centres the view on the frame point under an overview point of the client area.
    void CentreOnOverview(const wxPoint& point);

    std::unique_ptr<uint8_t[]> m_pPixels;  // packed rows of m_format
    SPictureFormat m_format;
    int32_t m_nDisplayWidth = 0;
    double m_dScale = 0;
    wxPoint m_ptPan;               // the zoomed frame's offset from its centred place
    bool m_bDragging = false;      // the left button holds the frame
    bool m_bOverviewDrag = false;  // ... or the view's mark in the overview
    wxPoint m_ptDrag;              // where the pointer was at the last move of the drag
    bool m_bHandCursor = false;
    bool m_bUpdatingBars = false;  // the scroll bars are being set: their events are ours
    std::function<void()> m_fnChanged;
};
