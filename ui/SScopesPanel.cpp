/*
 * Draws a histogram, a luma waveform and a plot over all frames in a floating window. ShowPicture
 * counts a picture into m_scopes, from which the two upper areas are painted; the plot reads its
 * rows from m_facts at each paint. The public calls store what they are given and ask for a
 * repaint, and the paint handlers do the drawing later. While the window is hidden ShowPicture
 * keeps nothing, so a picture must be handed over again once it is shown, whereas the current
 * frame and the marked pixel are still recorded.
 */
#include "ui/SScopesPanel.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include "ui/StreamFacts.h"

namespace {

// Columns of the waveform at most: a wider picture's columns are gathered.
constexpr int kWaveColumns = 512;

// The paint background style is what wxAutoBufferedPaintDC needs, and the full repaint is needed
// because each graph is stretched to its area's size.
wxWindow* MakeArea(wxWindow* parent, const wxSize& least, const wxString& tip) {
    auto* area = new wxWindow(parent, wxID_ANY, wxDefaultPosition, least, wxFULL_REPAINT_ON_RESIZE);
    area->SetBackgroundStyle(wxBG_STYLE_PAINT);
    area->SetMinSize(least);
    area->SetToolTip(tip);
    return area;
}

}  // namespace

SScopesPanel::SScopesPanel(wxWindow* pParent, const SStreamFacts& facts)
    : wxFrame(pParent, wxID_ANY, "Scopes", wxDefaultPosition, wxSize(560, 620),
              wxDEFAULT_FRAME_STYLE | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT),
      m_facts(facts) {
    m_pHistogram = MakeArea(this, wxSize(520, 150),
                            "RGB histogram of the frame shown: levels 0 to 255, left to right");
    m_pWaveform = MakeArea(this, wxSize(520, 180),
                           "Luma waveform of the frame shown: its columns left to right, level 0 "
                           "at the bottom, 255 at the top");
    m_pPlot = MakeArea(this, wxSize(520, 180),
                       "y_mean (yellow) and y_diff (cyan) of every frame as they are measured; a "
                       "spike of y_diff is a cut or a glitch, a flat zero a repeated frame. Click "
                       "to go to a frame");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    for (wxWindow* area : {m_pHistogram, m_pWaveform, m_pPlot}) {
        sizer->Add(area, 1, wxEXPAND | wxALL, 4);
    }
    SetSizer(sizer);
    m_pHistogram->Bind(wxEVT_PAINT, &SScopesPanel::PaintHistogram, this);
    m_pWaveform->Bind(wxEVT_PAINT, &SScopesPanel::PaintWaveform, this);
    m_pPlot->Bind(wxEVT_PAINT, &SScopesPanel::PaintPlot, this);
    m_pPlot->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        const int64_t frame = PlotFrameAt(event.GetX());
        if (frame >= 0 && m_fnGoTo) {
            m_fnGoTo(frame);
        }
    });
    // Closing hides it: View > Scopes shows it again.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that can be refused only hides the window, so its counts and marks survive; one
        // that cannot goes on to the default handling, which destroys it.
        if (event.CanVeto()) {
            Hide();
            event.Veto();
        } else {
            event.Skip();
        }
    });
}

// Counting is skipped while hidden, and the counts of the last picture shown stay in place.
void SScopesPanel::ShowPicture(const SPicture& picture) {
    if (!IsShown()) {
        return;
    }
    m_scopes = CountScopes(picture, kWaveColumns);
    m_pHistogram->Refresh(false);
    m_pWaveform->Refresh(false);
}

void SScopesPanel::SetCurrent(int64_t frame) {
    if (frame != m_llCurrent) {
        m_llCurrent = frame;
        if (IsShown()) {
            m_pPlot->Refresh(false);
        }
    }
}

// A negative x takes the marks off both graphs; rgb must still point to three bytes, as they are
// copied regardless.
void SScopesPanel::MarkPixel(int x, int y, const uint8_t rgb[3]) {
    m_nPixelX = x;
    m_nPixelY = y;
    std::copy(rgb, rgb + 3, m_pixel);
    if (IsShown()) {
        m_pHistogram->Refresh(false);
        m_pWaveform->Refresh(false);
    }
}

// The whole plot is redrawn, since new rows can change both the vertical scales and the frames per
// column.
void SScopesPanel::StatsGrew() {
    if (IsShown()) {
        m_pPlot->Refresh(false);
    }
}

void SScopesPanel::PaintHistogram(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(m_pHistogram);
    const wxSize size = m_pHistogram->GetClientSize();
    dc.SetBackground(wxBrush(wxColour(20, 20, 24)));
    dc.Clear();
    // One peak serves all three channels, so their heights can be compared. Starting at 1 keeps
    // the division below defined when nothing has been counted.
    uint32_t most = 1;
    for (const auto& channel : m_scopes.histogram) {
        most = std::max(most, *std::max_element(channel.begin(), channel.end()));
    }
    const wxColour colours[3] = {wxColour(255, 70, 70), wxColour(70, 230, 70),
                                 wxColour(80, 120, 255)};
    for (int c = 0; c < 3; ++c) {
        dc.SetPen(wxPen(colours[c], 1));
        for (int level = 0; level < 256; ++level) {
            const uint32_t n =
                m_scopes.histogram[static_cast<size_t>(c)][static_cast<size_t>(level)];
            if (n == 0) {
                continue;
            }
            const int x = level * (size.x - 1) / 255;
            // Square root: a level of a few pixels still shows beside one of half the frame.
            const int h = std::max(
                1, static_cast<int>(std::lround((size.y - 2) * std::sqrt(double(n) / most))));
            // In an area 150 high, a level with a hundredth of the peak's count gets 148 * 0.1,
            // rounded to 15 pixels, where a linear scale would give 1.
            dc.DrawLine(x, size.y - 1, x, size.y - 1 - h);
        }
    }
    // Uses the same mapping as the bars, so each dashed line stands on the bar of its channel's
    // level.
    if (m_nPixelX >= 0) {
        for (int c = 0; c < 3; ++c) {
            dc.SetPen(wxPen(colours[c], 1, wxPENSTYLE_SHORT_DASH));
            const int x = m_pixel[c] * (size.x - 1) / 255;
            dc.DrawLine(x, 0, x, size.y);
        }
    }
}

void SScopesPanel::PaintWaveform(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(m_pWaveform);
    const wxSize size = m_pWaveform->GetClientSize();
    dc.SetBackground(wxBrush(*wxBLACK));
    dc.Clear();
    const int columns = m_scopes.nColumns;
    if (columns <= 0 || size.x <= 0 || size.y <= 0) {
        return;
    }
    // Each cell's brightness grows with the pixels at that column and level.
    const uint32_t full =
        std::max<uint32_t>(1, static_cast<uint32_t>(m_scopes.nHeight) / 16 *
                                  static_cast<uint32_t>(std::max(1, m_scopes.nWidth / columns)));
    // One image pixel per cell, stretched to the area afterwards. A cell reaches full brightness
    // at about a sixteenth of its column's pixels: for 1920x1080 in 512 columns, 1080 / 16 * (1920
    // / 512) = 67 * 3 = 201.
    wxImage image(columns, 256);
    unsigned char* rgb = image.GetData();
    for (int level = 0; level < 256; ++level) {
        for (int x = 0; x < columns; ++x) {
            const uint32_t n =
                m_scopes.waveform[static_cast<size_t>(x) * 256 + static_cast<size_t>(level)];
            // The floor of 40 keeps a single pixel visible: with full at 201, n = 1 gives 55, n =
            // 50 gives 147 and n = 201 gives 255.
            const int v =
                n == 0 ? 0
                       : std::min(255, 40 + static_cast<int>(215.0 * std::sqrt(double(n) / full)));
            // The counts lie column by column with level 0 first, the image row by row from the
            // top, hence the flip to 255 - level.
            unsigned char* p = rgb + (static_cast<size_t>(255 - level) * columns + x) * 3;
            p[0] = static_cast<unsigned char>(v / 3);
            p[1] = static_cast<unsigned char>(v);
            p[2] = static_cast<unsigned char>(v / 3);
        }
    }
    dc.DrawBitmap(wxBitmap(image.Scale(size.x, size.y)), 0, 0);
    if (m_nPixelX >= 0 && m_scopes.nWidth > 0) {
        dc.SetPen(wxPen(wxColour(255, 80, 200), 1));
        // The marked x is in picture pixels, not in gathered columns, so it is scaled by the
        // picture's width; the half aims at the pixel's middle.
        const int x = static_cast<int>((m_nPixelX + 0.5) * size.x / m_scopes.nWidth);
        const int y = (255 - LumaOf(m_pixel[0], m_pixel[1], m_pixel[2])) * (size.y - 1) / 255;
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawLine(x, 0, x, size.y);
        dc.DrawCircle(x, y, 4);
    }
}

// Maps a column of the plot to a frame, or to -1 when there are no frames or no width. With 1000
// frames across 520 pixels, x = 260 gives frame 500. The clamp keeps the result a valid frame
// number.
int64_t SScopesPanel::PlotFrameAt(int x) const {
    const int64_t count = m_facts.Count();
    const int width = m_pPlot->GetClientSize().x;
    if (count <= 0 || width <= 0) {
        return -1;
    }
    return std::clamp<int64_t>(int64_t{x} * count / width, 0, count - 1);
}

void SScopesPanel::PaintPlot(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(m_pPlot);
    const wxSize size = m_pPlot->GetClientSize();
    dc.SetBackground(wxBrush(wxColour(20, 20, 24)));
    dc.Clear();
    const std::vector<SFrameStats>& rows = m_facts.AllStats();
    const int64_t count = m_facts.Count();
    if (count <= 0 || size.x <= 0) {
        return;
    }
    float top = 1;
    // A tiny start instead of 0 keeps the division defined when every difference is zero; the line
    // then lies flat at the bottom.
    float most = 1e-6f;
    for (const SFrameStats& row : rows) {
        top = std::max(top, static_cast<float>(row.m_nYMax));
        most = std::max(most, row.m_fYDiff);
    }
    // A single row with a maximum above 255 switches the whole plot to the 16-bit range, so all
    // means share one scale.
    top = top > 255 ? static_cast<float>((1 << 16) - 1) : 255.0f;
    // One point per column: the column's largest difference (a spike must not hide between
    // pixels) and its first frame's mean.
    std::vector<wxPoint> means;
    std::vector<wxPoint> diffs;
    const int h = size.y - 2;
    int column = -1;
    for (const SFrameStats& row : rows) {
        // Relies on rows in frame order, as only the last column is compared. With 1000 frames
        // across 520 pixels, frames 0 and 1 share column 0 and frame 2 opens column 1.
        const int x = static_cast<int>(row.m_llFrame * size.x / count);
        const int ym = size.y - 1 - static_cast<int>(h * row.m_fYMean / top);
        const int yd = size.y - 1 - static_cast<int>(h * row.m_fYDiff / most);
        if (x != column) {
            column = x;
            means.emplace_back(x, ym);
            diffs.emplace_back(x, yd);
        } else {
            // y grows downwards, so the smaller y is the larger difference.
            diffs.back().y = std::min(diffs.back().y, yd);
        }
    }
    // A line needs two points; with fewer, only the legend and the marker are drawn.
    if (means.size() > 1) {
        dc.SetPen(wxPen(wxColour(240, 200, 60), 1));
        dc.DrawLines(static_cast<int>(means.size()), means.data());
        dc.SetPen(wxPen(wxColour(80, 210, 230), 1));
        dc.DrawLines(static_cast<int>(diffs.size()), diffs.data());
    }
    // The legend stands on a ground of its own, above the lines.
    dc.SetTextForeground(wxColour(200, 200, 200));
    dc.SetTextBackground(wxColour(20, 20, 24));
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.DrawText(wxString::Format("y_mean (0 to %.0f)   y_diff (0 to %.3g)%s", top, most,
                                 m_facts.StatsDone() ? "" : "   measuring\u2026"),
                4, 2);
    // Placed by the same formula as the rows, so it meets its frame's point, and drawn last so
    // that nothing covers it.
    if (m_llCurrent >= 0) {
        const int x = static_cast<int>(m_llCurrent * size.x / count);
        dc.SetPen(wxPen(*wxWHITE, 1));
        dc.DrawLine(x, 0, x, size.y);
    }
}
