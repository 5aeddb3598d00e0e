/*
 * Shows one frame, fitted to the box or at a fixed scale with panning, from its own packed BGR
 * copy. SetFormat comes first and drops the held copy; SetPixels then accepts only pictures of
 * that size. Drawing, scroll bars and the pixel read-out all take the frame's place from DrawRect,
 * which works from the format, the display width, m_dScale and m_ptPan. Whatever changes one of
 * these calls AfterViewChange, which limits the pan, sets the scroll bars and tells m_fnChanged.
 */
#include "ui/SPicBox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/dc.h>
#include <wx/dcclient.h>

#include "ui/PicGeometry.h"

namespace {
// One value for all three channels, since RenderFrame fills the image bytewise.
constexpr unsigned char kBackground = 128;
// The overview: at most this large, and this far from the box's corner.
constexpr int kOverviewMaxW = 180;
constexpr int kOverviewMaxH = 135;
constexpr int kOverviewMargin = 8;

// Where a frame of size starts along a box side: centred, and moved by pan only as far as
// keeps the box covered where the frame is larger.
int64_t PlaceAlong(int64_t box, int64_t size, int64_t pan) {
    // Box 400, frame 1000: centred is -300 and the start may run from -600 to 0, so a pan of 500
    // ends at 0. A frame that fits ignores the pan.
    const int64_t centred = (box - size) / 2;
    return size <= box ? centred : std::clamp(centred + pan, box - size, int64_t{0});
}

void Fill(wxImage& image, const SPicRect& r, unsigned char red, unsigned char green,
          unsigned char blue) {
    // Clipped to the image, so callers may pass rectangles that reach beyond it, as the overview's
    // border and marks can.
    const int x0 = std::max(r.left, 0), x1 = std::min(r.right, image.GetWidth());
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, image.GetHeight());
    unsigned char* pData = image.GetData();
    for (int y = y0; y < y1; ++y) {
        unsigned char* p = pData + (int64_t{y} * image.GetWidth() + x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = red;
            p[1] = green;
            p[2] = blue;
        }
    }
}

// A rectangle's edge, one pixel wide, inside it.
void Outline(wxImage& image, const SPicRect& r, unsigned char red, unsigned char green,
             unsigned char blue) {
    // Four strips that overlap at the corners, which does no harm with a single colour.
    Fill(image, {r.left, r.top, r.right, r.top + 1}, red, green, blue);
    Fill(image, {r.left, r.bottom - 1, r.right, r.bottom}, red, green, blue);
    Fill(image, {r.left, r.top, r.left + 1, r.bottom}, red, green, blue);
    Fill(image, {r.right - 1, r.top, r.right, r.bottom}, red, green, blue);
}

// Draws picture (packed BGR rows of bw x bh) into the part of target that d covers, nearest
// neighbour: every target pixel takes the source pixel it falls in.
void DrawScaled(wxImage& target, const SPicture& picture, const SPicRect& d) {
    const int32_t bw = picture.m_format.m_nWidth;
    const int32_t bh = picture.m_format.m_nHeight;
    const int64_t dw = int64_t{d.right} - d.left;
    const int64_t dh = int64_t{d.bottom} - d.top;
    if (dw <= 0 || dh <= 0 || bw <= 0 || bh <= 0) {
        return;
    }
    // Only the part inside the target is visited, so the work depends on the window's size and not
    // on how far the frame is zoomed.
    const int x0 = std::max(d.left, 0), x1 = std::min<int>(d.right, target.GetWidth());
    const int y0 = std::max(d.top, 0), y1 = std::min<int>(d.bottom, target.GetHeight());
    // The source columns are the same in every row and are worked out once.
    std::vector<int32_t> srcX(std::max(x1 - x0, 0));
    for (int x = x0; x < x1; ++x) {
        // With 4 source pixels drawn 8 wide, offset 5 takes pixel 5 * 4 / 8 = 2. The offset is at
        // least 0 and below dw, so the result stays below bw.
        srcX[x - x0] = static_cast<int32_t>((x - d.left) * int64_t{bw} / dw);
    }
    unsigned char* pOut = target.GetData();
    for (int y = y0; y < y1; ++y) {
        const int64_t sy = (y - d.top) * int64_t{bh} / dh;
        const uint8_t* pSrc = picture.Row(static_cast<int32_t>(sy));
        unsigned char* pDst = pOut + (int64_t{y} * target.GetWidth() + x0) * 3;
        for (int x = x0; x < x1; ++x, pDst += 3) {
            const uint8_t* p = pSrc + int64_t{srcX[x - x0]} * 3;
            // The picture holds blue first, wxImage red first.
            pDst[0] = p[2];
            pDst[1] = p[1];
            pDst[2] = p[0];
        }
    }
}

// An empty rectangle holds no point, so callers can pass OverviewRect's result without testing it.
bool Inside(const SPicRect& r, const wxPoint& point) {
    return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}
}  // namespace

// From an eighth of the frame's size to sixteen screen pixels a frame pixel.
const double SPicBox::kZoomLevels[] = {0.125, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 2,
                                       3,     4,    6,       8,   12,      16};
// The table must stay in ascending order: ZoomIn takes the first larger level, ZoomOut searches
// from the end, and SetScale uses the two ends as its limits.
const int SPicBox::kZoomLevelCount = static_cast<int>(std::size(kZoomLevels));

SPicBox::SPicBox() = default;

SPicBox::SPicBox(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    Create(pParent, id, pos, size);
}

// The handlers are bound only once the window exists. A full repaint on each resize is needed
// because the frame's place depends on the size of the whole box.
bool SPicBox::Create(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    if (!wxWindow::Create(pParent, id, pos, size,
                          wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE | wxHSCROLL | wxVSCROLL)) {
        return false;
    }
    // No scroll bars until a zoomed frame is larger than the box.
    SetScrollbar(wxHORIZONTAL, 0, 0, 0);
    SetScrollbar(wxVERTICAL, 0, 0, 0);
    Bind(wxEVT_PAINT, &SPicBox::OnPaint, this);
    Bind(wxEVT_SIZE, &SPicBox::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &SPicBox::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &SPicBox::OnLeftUp, this);
    Bind(wxEVT_MOTION, &SPicBox::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &SPicBox::OnCaptureLost, this);
    for (const auto& type :
         {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
          wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
          wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE}) {
        Bind(type, &SPicBox::OnScroll, this);
    }
    return true;
}

SPicBox::~SPicBox() = default;

bool SPicBox::SetFormat(const SPictureFormat& format) {
    // The held copy is packed, whatever stride the frames come with.
    m_format = format.WithPackedRows();
    // The old pixels were laid out for the former format and must not be read with the new one.
    m_pPixels.reset();
    AfterViewChange();
    RepaintNow();
    return true;
}

// A picture without rows clears the box and repaints it. One that is stored does not repaint by
// itself: it shows at the next paint. On a mismatch the result is false and the former picture
// stays.
bool SPicBox::SetPixels(const SPicture& picture) {
    if (picture.m_pRows == nullptr) {
        m_pPixels.reset();
        RepaintNow();
        if (m_fnChanged) {
            m_fnChanged();
        }
        return true;
    }
    // The stride is not compared, because the copy below packs the rows anyway.
    const SPictureFormat& format = picture.m_format;
    if (format.Empty() || format.m_nWidth != m_format.m_nWidth ||
        format.m_nHeight != m_format.m_nHeight || format.m_ePixels != EPixelFormat::Bgr24 ||
        m_format.m_ePixels != EPixelFormat::Bgr24) {
        return false;
    }
    // Filled before it replaces the held copy, so a failed allocation leaves the former picture in
    // place.
    std::unique_ptr<uint8_t[]> pCopy(new uint8_t[m_format.Bytes()]);
    CopyPictureRows(picture, pCopy.get(), m_format.RowBytes());
    m_pPixels = std::move(pCopy);
    if (m_fnChanged) {
        m_fnChanged();
    }
    return true;
}

// Does nothing before the window is created. Update paints at once instead of leaving it to the
// event loop.
void SPicBox::RepaintNow() {
    if (GetHandle() == nullptr) {
        return;
    }
    Refresh();
    Update();
}

void SPicBox::SetDisplayWidth(int32_t nWidth) {
    m_nDisplayWidth = nWidth;
    AfterViewChange();
    RepaintNow();
}

// A width of 0 or less means the frame's own. Only the width is replaced: 1024 for a 720 x 576
// frame stretches it sideways, while the held pixels stay 720 wide.
int32_t SPicBox::DisplayWidth() const {
    return m_nDisplayWidth > 0 ? m_nDisplayWidth : m_format.m_nWidth;
}

// 0 or less chooses fitting to the box; other values are held within the zoom table. The pan
// starts again from the centre.
void SPicBox::SetScale(double dScale) {
    m_dScale =
        dScale > 0 ? std::clamp(dScale, kZoomLevels[0], kZoomLevels[kZoomLevelCount - 1]) : 0.0;
    m_ptPan = wxPoint();
    AfterViewChange();
    RepaintNow();
}

// When fitted, the scale is measured from the drawn width: a 1920 wide frame drawn 960 wide gives
// 0.5. Without a format it is 1.
double SPicBox::ShownScale() const {
    if (m_dScale > 0) {
        return m_dScale;
    }
    const wxSize client = GetClientSize();
    const SPicRect d = DrawRect(client.x, client.y);
    return DisplayWidth() > 0 ? double(d.right - d.left) / DisplayWidth() : 1.0;
}

void SPicBox::ZoomIn() {
    const double shown = ShownScale();
    for (const double level : kZoomLevels) {
        // The margin of 0.1 % keeps a fitted scale that rounding put just below a level from
        // stepping to that same level. From 0.4 the step goes to 0.5; at the largest level nothing
        // happens.
        if (level > shown * 1.001) {
            SetScale(level);
            return;
        }
    }
}

void SPicBox::ZoomOut() {
    const double shown = ShownScale();
    for (int i = kZoomLevelCount - 1; i >= 0; --i) {
        // From 0.4 this steps down to 1/3; at the smallest level nothing happens.
        if (kZoomLevels[i] < shown * 0.999) {
            SetScale(kZoomLevels[i]);
            return;
        }
    }
}

int64_t SPicBox::ShownWidth() const {
    // Only meaningful at a fixed scale, as m_dScale is 0 when fitted. At least 1, so that the
    // divisions by the drawn width have no zero.
    return std::max<int64_t>(std::llround(DisplayWidth() * m_dScale), 1);
}

int64_t SPicBox::ShownHeight() const {
    return std::max<int64_t>(std::llround(m_format.m_nHeight * m_dScale), 1);
}

// Being larger than the box in one direction is enough; PlaceAlong keeps the other one centred.
bool SPicBox::CanPan() const {
    const wxSize client = GetClientSize();
    return m_dScale > 0 && m_format.m_nHeight > 0 &&
           (ShownWidth() > client.x || ShownHeight() > client.y);
}

void SPicBox::PanBy(int dx, int dy) {
    if (m_dScale <= 0) {
        return;
    }
    const wxSize client = GetClientSize();
    // The places are compared because a pan against an edge changes nothing once it is limited,
    // and then needs no repaint.
    const SPicRect before = DrawRect(client.x, client.y);
    m_ptPan += wxPoint(dx, dy);
    AfterViewChange();
    if (DrawRect(client.x, client.y) != before) {
        RepaintNow();
    }
}

void SPicBox::AfterViewChange() {
    // The pan is kept within the edges, so that a pan past one takes effect at once on the
    // way back.
    if (m_dScale > 0 && m_format.m_nHeight > 0) {
        // Works the pan back out of the limited place. Box 400, frame 1000, pan 500: the frame
        // starts at 0, so the pan becomes 0 - (-300) = 300, and a move of -50 shows at once. The
        // halving must match PlaceAlong's, or the frame would creep.
        const wxSize client = GetClientSize();
        const SPicRect d = DrawRect(client.x, client.y);
        m_ptPan.x = static_cast<int>(d.left - (client.x - ShownWidth()) / 2);
        m_ptPan.y = static_cast<int>(d.top - (client.y - ShownHeight()) / 2);
    } else {
        // A fitted frame has no pan, nor has an empty format.
        m_ptPan = wxPoint();
    }
    UpdateScrollBars();
    if (m_fnChanged) {
        m_fnChanged();
    }
}

void SPicBox::UpdateScrollBars() {
    // Setting a bar can change the client size and so lead back here through OnSize; the flag ends
    // that loop.
    if (GetHandle() == nullptr || m_bUpdatingBars) {
        return;
    }
    m_bUpdatingBars = true;
    const wxSize client = GetClientSize();
    const SPicRect d = DrawRect(client.x, client.y);
    const int w = d.right - d.left, h = d.bottom - d.top;
    // A bar while the frame is larger than the box that way: its thumb is the part in view.
    if (m_dScale > 0 && w > client.x) {
        // A frame starting at -300, 1000 wide in a box of 400, gives position 300 and a thumb of
        // 400 in a range of 1000.
        SetScrollbar(wxHORIZONTAL, -d.left, client.x, w);
    } else {
        // A range of 0 takes the bar away.
        SetScrollbar(wxHORIZONTAL, 0, 0, 0);
    }
    if (m_dScale > 0 && h > client.y) {
        SetScrollbar(wxVERTICAL, -d.top, client.y, h);
    } else {
        SetScrollbar(wxVERTICAL, 0, 0, 0);
    }
    m_bUpdatingBars = false;
}

void SPicBox::OnSize(wxSizeEvent& event) {
    event.Skip();
    // A bar that comes or goes changes the room the frame has.
    AfterViewChange();
    // Leaves the painting to the event loop, so that a run of size changes need not paint each
    // time.
    Refresh();
}

void SPicBox::OnScroll(wxScrollWinEvent& event) {
    // Ignores events caused by UpdateScrollBars itself, and bars without meaning when the frame is
    // fitted.
    if (m_bUpdatingBars || m_dScale <= 0) {
        return;
    }
    const int orient = event.GetOrientation();
    const wxEventType type = event.GetEventType();
    // While the thumb is dragged the event carries the position; for the other kinds it is read
    // from the bar.
    const int pos = type == wxEVT_SCROLLWIN_THUMBTRACK || type == wxEVT_SCROLLWIN_THUMBRELEASE
                        ? event.GetPosition()
                        : GetScrollPos(orient);
    // The bar's position is how far the frame's left (top) edge lies beyond the box's.
    const wxSize client = GetClientSize();
    if (orient == wxHORIZONTAL) {
        // The reverse of UpdateScrollBars: position 300 with a box of 400 and a frame of 1000
        // gives -300 + 300 = 0, the centred pan.
        m_ptPan.x = static_cast<int>(-pos - (client.x - ShownWidth()) / 2);
    } else {
        m_ptPan.y = static_cast<int>(-pos - (client.y - ShownHeight()) / 2);
    }
    AfterViewChange();
    RepaintNow();
}

void SPicBox::CentreOnOverview(const wxPoint& point) {
    const wxSize client = GetClientSize();
    const SPicRect o = OverviewRect(client.x, client.y);
    if (o.right <= o.left || o.bottom <= o.top) {
        return;
    }
    // The frame point under the overview's point goes to the middle of the box.
    const double fx = std::clamp(double(point.x - o.left) / (o.right - o.left), 0.0, 1.0);
    const double fy = std::clamp(double(point.y - o.top) / (o.bottom - o.top), 0.0, 1.0);
    const int64_t w = ShownWidth(), h = ShownHeight();
    // The middle of the overview (fx = 0.5) with a box of 400 and a frame of 1000 gives 200 - 500
    // + 300 = 0. AfterViewChange then keeps points near the edge from uncovering the box.
    m_ptPan.x = static_cast<int>(client.x / 2 - std::llround(fx * w) - (client.x - w) / 2);
    m_ptPan.y = static_cast<int>(client.y / 2 - std::llround(fy * h) - (client.y - h) / 2);
    AfterViewChange();
    RepaintNow();
}

void SPicBox::OnLeftDown(wxMouseEvent& event) {
    event.Skip();
    if (HasCapture()) {
        return;
    }
    const wxSize client = GetClientSize();
    // The overview lies on top of the frame, so it is asked first.
    if (Inside(OverviewRect(client.x, client.y), event.GetPosition())) {
        m_bOverviewDrag = true;
        // With the mouse captured, motion and release still arrive when the pointer leaves the
        // box.
        CaptureMouse();
        CentreOnOverview(event.GetPosition());
    } else if (CanPan()) {
        m_bDragging = true;
        m_ptDrag = event.GetPosition();
        CaptureMouse();
    }
}

void SPicBox::OnLeftUp(wxMouseEvent& event) {
    event.Skip();
    if (m_bDragging || m_bOverviewDrag) {
        m_bDragging = false;
        m_bOverviewDrag = false;
        // Releasing without holding the capture is an error in wxWidgets.
        if (HasCapture()) {
            ReleaseMouse();
        }
    }
}

void SPicBox::OnMotion(wxMouseEvent& event) {
    event.Skip();
    // A hand where the frame can be dragged.
    const bool bHand = CanPan();
    // The cursor is set only when it changes, not at every motion.
    if (bHand != m_bHandCursor) {
        m_bHandCursor = bHand;
        SetCursor(bHand ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    }
    if (!event.LeftIsDown()) {
        return;
    }
    if (m_bOverviewDrag) {
        CentreOnOverview(event.GetPosition());
    } else if (m_bDragging) {
        // Measured from the last motion and not from the press, since PanBy adds to the pan.
        const wxPoint delta = event.GetPosition() - m_ptDrag;
        m_ptDrag = event.GetPosition();
        PanBy(delta.x, delta.y);
    }
}

// The capture is already gone here, so only the flags are cleared and nothing is released.
void SPicBox::OnCaptureLost(wxMouseCaptureLostEvent&) {
    m_bDragging = false;
    m_bOverviewDrag = false;
}

// The box size is a parameter, so RenderFrame can draw for a size other than the window's. At a
// fixed scale the rectangle covers the whole frame and may reach far outside the box; those who
// draw from it have to clip.
SPicRect SPicBox::DrawRect(int nBoxW, int nBoxH) const {
    const int32_t bw = DisplayWidth();
    const int32_t bh = m_format.m_nHeight;
    if (m_dScale <= 0) {
        return ComputeDrawRect(nBoxW, nBoxH, bw, bh);
    }
    const int64_t w = ShownWidth();
    const int64_t h = ShownHeight();
    SPicRect d;
    d.left = static_cast<int32_t>(PlaceAlong(nBoxW, w, m_ptPan.x));
    d.top = static_cast<int32_t>(PlaceAlong(nBoxH, h, m_ptPan.y));
    d.right = static_cast<int32_t>(d.left + w);
    d.bottom = static_cast<int32_t>(d.top + h);
    return d;
}

SPicRect SPicBox::OverviewRect(int nBoxW, int nBoxH) const {
    const int32_t bw = DisplayWidth();
    const int32_t bh = m_format.m_nHeight;
    // Shown only at a fixed scale, and only while part of the frame lies outside the box.
    if (m_dScale <= 0 || bw <= 0 || bh <= 0 || (ShownWidth() <= nBoxW && ShownHeight() <= nBoxH)) {
        return {};
    }
    // The whole frame, small, within a third of the box each way.
    const double room = std::min({double(kOverviewMaxW) / bw, double(kOverviewMaxH) / bh,
                                  nBoxW / 3.0 / bw, nBoxH / 3.0 / bh});
    // A 1920 x 1080 frame in a 900 x 600 box: the smallest ratio is 180 / 1920 = 0.09375, giving
    // 180 x 101.
    const int w = static_cast<int>(bw * room), h = static_cast<int>(bh * room);
    // Too small to be of use; the empty rectangle makes drawing, clicks and the pixel read-out
    // pass over it.
    if (w < 24 || h < 16) {
        return {};
    }
    const int right = nBoxW - kOverviewMargin, bottom = nBoxH - kOverviewMargin;
    return {right - w, bottom - h, right, bottom};
}

// x and y count the frame's own pixels, whatever the scale or display width. The outputs are set
// only when the result is true.
bool SPicBox::PixelAt(const wxPoint& point, int& x, int& y, uint8_t rgb[3]) const {
    const int32_t bw = m_format.m_nWidth;
    const int32_t bh = m_format.m_nHeight;
    if (!m_pPixels || bw <= 0 || bh <= 0) {
        return false;
    }
    const wxSize client = GetClientSize();
    const SPicRect d = DrawRect(client.x, client.y);
    const int64_t dw = int64_t{d.right} - d.left;
    const int64_t dh = int64_t{d.bottom} - d.top;
    // A point over the overview is refused, because the pixel seen there is not the one the
    // mapping below would find.
    if (dw <= 0 || dh <= 0 || !Inside(d, point) || point.x >= client.x || point.y >= client.y ||
        Inside(OverviewRect(client.x, client.y), point)) {
        return false;
    }
    // The same nearest-neighbour mapping as the drawing.
    x = static_cast<int>((point.x - d.left) * int64_t{bw} / dw);
    y = static_cast<int>((point.y - d.top) * int64_t{bh} / dh);
    const uint8_t* p = Picture().Row(y) + int64_t{x} * 3;
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
    return true;
}

wxImage SPicBox::RenderFrame(int nBoxW, int nBoxH) const {
    // At least 1 x 1, as an image needs a size. It is not cleared on creation because the next
    // line fills it.
    wxImage image(std::max(nBoxW, 1), std::max(nBoxH, 1), false);
    std::memset(image.GetData(), kBackground, size_t(image.GetWidth()) * image.GetHeight() * 3);
    if (!m_pPixels || m_format.m_nWidth <= 0 || m_format.m_nHeight <= 0) {
        return image;
    }
    const SPicture picture = Picture();
    const SPicRect d = DrawRect(nBoxW, nBoxH);
    DrawScaled(image, picture, d);
    const SPicRect o = OverviewRect(nBoxW, nBoxH);
    if (o.right > o.left) {
        // The whole frame in a dark frame, and the part the box shows marked on it.
        Fill(image, {o.left - 2, o.top - 2, o.right + 2, o.bottom + 2}, 32, 32, 32);
        DrawScaled(image, picture, o);
        // Overview pixels for each drawn pixel. With a 1000 wide frame starting at -300, a box of
        // 400 and an overview 125 wide, sx is 0.125 and the mark runs from floor(37.5) = 37 to
        // ceil(87.5) = 88; rounding outwards keeps it from vanishing.
        const double sx = double(o.right - o.left) / (int64_t{d.right} - d.left);
        const double sy = double(o.bottom - o.top) / (int64_t{d.bottom} - d.top);
        const SPicRect view{
            o.left + static_cast<int>(std::floor(std::max(-d.left, 0) * sx)),
            o.top + static_cast<int>(std::floor(std::max(-d.top, 0) * sy)),
            o.left + static_cast<int>(std::ceil((std::min(nBoxW, d.right) - d.left) * sx)),
            o.top + static_cast<int>(std::ceil((std::min(nBoxH, d.bottom) - d.top) * sy))};
        // The black line just outside keeps the yellow one visible on bright pictures.
        Outline(image, {view.left - 1, view.top - 1, view.right + 1, view.bottom + 1}, 0, 0, 0);
        Outline(image, view, 255, 215, 0);
    }
    return image;
}

void SPicBox::DrawFrame(wxDC& dc) {
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0) {
        return;
    }
    // Composed completely off screen and then drawn in one go, so that no half-drawn state is
    // seen.
    const wxBitmap offscreen(RenderFrame(client.x, client.y));
    dc.DrawBitmap(offscreen, 0, 0, false);
}

void SPicBox::OnPaint(wxPaintEvent& event) {
    if (!m_pPixels) {
        // Empty: the control's own look.
        event.Skip();
        return;
    }
    // A wxPaintDC may be made only inside a paint handler. On the empty path above none is made,
    // which leaves the painting to the default handler.
    wxPaintDC dc(this);
    DrawFrame(dc);
}
