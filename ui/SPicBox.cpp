#include "ui/SPicBox.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/cursor.h>
#include <wx/dcclient.h>

#include "ui/PicGeometry.h"

namespace {
constexpr unsigned char kBackground = 128;

// Where a frame of size starts along a box side: centred, and moved by pan only as far as
// keeps the box covered where the frame is larger.
int64_t PlaceAlong(int64_t box, int64_t size, int64_t pan) {
    const int64_t centred = (box - size) / 2;
    return size <= box ? centred : std::clamp(centred + pan, box - size, int64_t{0});
}
}  // namespace

SPicBox::SPicBox() = default;

SPicBox::SPicBox(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    Create(pParent, id, pos, size);
}

bool SPicBox::Create(wxWindow* pParent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    if (!wxWindow::Create(pParent, id, pos, size, wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE)) {
        return false;
    }
    Bind(wxEVT_PAINT, &SPicBox::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &SPicBox::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &SPicBox::OnLeftUp, this);
    Bind(wxEVT_MOTION, &SPicBox::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &SPicBox::OnCaptureLost, this);
    return true;
}

SPicBox::~SPicBox() = default;

bool SPicBox::SetFormat(const SPictureFormat& format) {
    // The held copy is packed, whatever stride the frames come with.
    m_format = format.WithPackedRows();
    m_pPixels.reset();
    RepaintNow();
    return true;
}

bool SPicBox::SetPixels(const SPicture& picture) {
    if (picture.m_pRows == nullptr) {
        m_pPixels.reset();
        RepaintNow();
        return true;
    }
    const SPictureFormat& format = picture.m_format;
    if (format.Empty() || format.m_nWidth != m_format.m_nWidth ||
        format.m_nHeight != m_format.m_nHeight || format.m_ePixels != EPixelFormat::Bgr24 ||
        m_format.m_ePixels != EPixelFormat::Bgr24) {
        return false;
    }
    std::unique_ptr<uint8_t[]> pCopy(new uint8_t[m_format.Bytes()]);
    CopyPictureRows(picture, pCopy.get(), m_format.RowBytes());
    m_pPixels = std::move(pCopy);
    return true;
}

void SPicBox::RepaintNow() {
    if (GetHandle() == nullptr) {
        return;
    }
    Refresh();
    Update();
}

void SPicBox::SetDisplayWidth(int32_t nWidth) {
    m_nDisplayWidth = nWidth;
    RepaintNow();
}

int32_t SPicBox::DisplayWidth() const {
    return m_nDisplayWidth > 0 ? m_nDisplayWidth : m_format.m_nWidth;
}

void SPicBox::SetZoom(int nZoom) {
    m_nZoom = std::clamp(nZoom, 0, 16);
    m_ptPan = wxPoint();
    RepaintNow();
}

bool SPicBox::CanPan() const {
    const wxSize client = GetClientSize();
    return m_nZoom > 0 && (int64_t{DisplayWidth()} * m_nZoom > client.x ||
                           int64_t{m_format.m_nHeight} * m_nZoom > client.y);
}

void SPicBox::PanBy(int dx, int dy) {
    if (m_nZoom <= 0) {
        return;
    }
    // Kept within the edges, so that a pan past one takes effect at once on the way back.
    const wxSize client = GetClientSize();
    const SPicRect before = DrawRect(client.x, client.y);
    m_ptPan += wxPoint(dx, dy);
    const SPicRect after = DrawRect(client.x, client.y);
    const int64_t w = int64_t{DisplayWidth()} * m_nZoom, h = int64_t{m_format.m_nHeight} * m_nZoom;
    m_ptPan.x = static_cast<int>(after.left - (client.x - w) / 2);
    m_ptPan.y = static_cast<int>(after.top - (client.y - h) / 2);
    if (after != before) {
        RepaintNow();
    }
}

void SPicBox::OnLeftDown(wxMouseEvent& event) {
    event.Skip();
    if (CanPan() && !HasCapture()) {
        m_bDragging = true;
        m_ptDrag = event.GetPosition();
        CaptureMouse();
    }
}

void SPicBox::OnLeftUp(wxMouseEvent& event) {
    event.Skip();
    if (m_bDragging) {
        m_bDragging = false;
        if (HasCapture()) {
            ReleaseMouse();
        }
    }
}

void SPicBox::OnMotion(wxMouseEvent& event) {
    event.Skip();
    // A hand where the frame can be dragged.
    const bool bHand = CanPan();
    if (bHand != m_bHandCursor) {
        m_bHandCursor = bHand;
        SetCursor(bHand ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    }
    if (m_bDragging && event.LeftIsDown()) {
        const wxPoint delta = event.GetPosition() - m_ptDrag;
        m_ptDrag = event.GetPosition();
        PanBy(delta.x, delta.y);
    }
}

void SPicBox::OnCaptureLost(wxMouseCaptureLostEvent&) {
    m_bDragging = false;
}

SPicRect SPicBox::DrawRect(int nBoxW, int nBoxH) const {
    const int32_t bw = DisplayWidth();
    const int32_t bh = m_format.m_nHeight;
    if (m_nZoom <= 0) {
        return ComputeDrawRect(nBoxW, nBoxH, bw, bh);
    }
    const int64_t w = int64_t{bw} * m_nZoom;
    const int64_t h = int64_t{bh} * m_nZoom;
    SPicRect d;
    d.left = static_cast<int32_t>(PlaceAlong(nBoxW, w, m_ptPan.x));
    d.top = static_cast<int32_t>(PlaceAlong(nBoxH, h, m_ptPan.y));
    d.right = static_cast<int32_t>(d.left + w);
    d.bottom = static_cast<int32_t>(d.top + h);
    return d;
}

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
    if (dw <= 0 || dh <= 0 || point.x < d.left || point.x >= d.right || point.y < d.top ||
        point.y >= d.bottom) {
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
    wxImage image(std::max(nBoxW, 1), std::max(nBoxH, 1), false);
    std::memset(image.GetData(), kBackground, size_t(image.GetWidth()) * image.GetHeight() * 3);
    const int32_t bw = m_format.m_nWidth;
    const int32_t bh = m_format.m_nHeight;
    if (!m_pPixels || bw <= 0 || bh <= 0) {
        return image;
    }
    const SPicRect d = DrawRect(nBoxW, nBoxH);
    const int64_t dw = int64_t{d.right} - d.left;
    const int64_t dh = int64_t{d.bottom} - d.top;
    if (dw <= 0 || dh <= 0) {
        return image;
    }
    // Nearest neighbour: every target pixel takes the source pixel it falls in.
    const int x0 = std::max(d.left, 0), x1 = std::min<int>(d.right, image.GetWidth());
    const int y0 = std::max(d.top, 0), y1 = std::min<int>(d.bottom, image.GetHeight());
    std::vector<int32_t> srcX(std::max(x1 - x0, 0));
    for (int x = x0; x < x1; ++x) {
        srcX[x - x0] = static_cast<int32_t>((x - d.left) * int64_t{bw} / dw);
    }
    const SPicture picture = Picture();
    unsigned char* pOut = image.GetData();
    for (int y = y0; y < y1; ++y) {
        const int64_t sy = (y - d.top) * int64_t{bh} / dh;
        const uint8_t* pSrc = picture.Row(static_cast<int32_t>(sy));
        unsigned char* pDst = pOut + (int64_t{y} * image.GetWidth() + x0) * 3;
        for (int x = x0; x < x1; ++x, pDst += 3) {
            const uint8_t* p = pSrc + int64_t{srcX[x - x0]} * 3;
            pDst[0] = p[2];
            pDst[1] = p[1];
            pDst[2] = p[0];
        }
    }
    return image;
}

void SPicBox::DrawFrame(wxDC& dc) {
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0) {
        return;
    }
    const wxBitmap offscreen(RenderFrame(client.x, client.y));
    dc.DrawBitmap(offscreen, 0, 0, false);
}

void SPicBox::OnPaint(wxPaintEvent& event) {
    if (!m_pPixels) {
        // Empty: the control's own look.
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    DrawFrame(dc);
}
