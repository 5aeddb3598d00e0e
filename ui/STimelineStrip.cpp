/*
 * Draws the stream's frames as a row of bars and turns pointer positions back into frame numbers.
 * XOf and FrameAt map between frame and pixel over one span, the client width less kThumbInset at
 * each end, so bars, clicks and tooltips agree. OnPaint compares the frame count with that span to
 * choose between a bar per frame and the groups of ColumnFrames. The facts are held by reference,
 * so they must outlive the strip's use of them. SetCurrent asks for its own repaint, but changed
 * facts show only after a refresh from outside.
 */
#include "ui/STimelineStrip.h"

#include <algorithm>

#include <wx/dcbuffer.h>

#include "ui/StreamFacts.h"

// S shares the colour of P, and any letter not listed, '?' included, falls to grey.
wxColour PictureTypeColour(char type) {
    switch (type) {
        case 'I':
        case 'i':
            return wxColour(220, 60, 50);
        case 'P':
        case 'p':
        case 'S':
            return wxColour(70, 120, 230);
        case 'B':
        case 'b':
            return wxColour(60, 170, 80);
        default:
            return wxColour(150, 150, 150);
    }
}

STimelineStrip::STimelineStrip(wxWindow* pParent, const SStreamFacts& facts)
    : wxWindow(pParent, wxID_ANY, wxDefaultPosition, wxSize(-1, kHeight), wxFULL_REPAINT_ON_RESIZE),
      m_facts(facts) {
    // wxAutoBufferedPaintDC needs this style. OnPaint then fills the whole background itself,
    // which is why SetCurrent can refresh without erasing.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &STimelineStrip::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &STimelineStrip::OnLeftDown, this);
    Bind(wxEVT_MOTION, &STimelineStrip::OnMotion, this);
}

void STimelineStrip::SetCurrent(int64_t frame) {
    if (frame != m_llCurrent) {
        m_llCurrent = frame;
        Refresh(false);
    }
}

// The slider's thumb goes from kThumbInset to width - kThumbInset for values 0 to the
// frame count (its range ends one past the last frame).
int STimelineStrip::XOf(int64_t frame) const {
    // In a window 214 pixels wide the span is 200, so frame 50 of 100 lies at 7 + 50 * 200 / 100 =
    // 107. A frame equal to the count is allowed and gives the right end, which OnPaint uses for
    // the last bar's width.
    const int64_t count = m_facts.Count();
    const int span = GetClientSize().x - 2 * kThumbInset;
    if (count <= 0 || span <= 0) {
        return -1;
    }
    return kThumbInset + static_cast<int>(frame * span / count);
}

// Adding half the divisor rounds to the nearest frame: with 100 frames over 200 pixels, x = 108
// gives (101 * 200 + 200) / 400 = 51. Positions in the insets clamp to the first or last frame, so
// -1 means no frames or no room.
int64_t STimelineStrip::FrameAt(int x) const {
    const int64_t count = m_facts.Count();
    const int span = GetClientSize().x - 2 * kThumbInset;
    if (count <= 0 || span <= 0) {
        return -1;
    }
    // The frame whose place is nearest x.
    const int64_t frame = ((int64_t{x} - kThumbInset) * count * 2 + span) / (2 * int64_t{span});
    return std::clamp<int64_t>(frame, 0, count - 1);
}

// With 1000 frames over 200 pixels, x = 7 covers 0 to 4 and x = 8 covers 5 to 9: each column stops
// just before the next one's first. With fewer frames than pixels, last is raised to first. An
// empty stream yields 0 to 0, so the count must be checked beforehand.
void STimelineStrip::ColumnFrames(int x, int64_t* first, int64_t* last) const {
    const int64_t count = m_facts.Count();
    const int span = GetClientSize().x - 2 * kThumbInset;
    *first = std::clamp<int64_t>((int64_t{x} - kThumbInset) * count / std::max(span, 1), 0,
                                 std::max<int64_t>(count - 1, 0));
    *last = std::clamp<int64_t>((int64_t{x} + 1 - kThumbInset) * count / std::max(span, 1) - 1,
                                *first, std::max<int64_t>(count - 1, 0));
}

void STimelineStrip::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(wxColour(32, 32, 36)));
    dc.Clear();
    const int64_t count = m_facts.Count();
    const int span = size.x - 2 * kThumbInset;
    if (count <= 0 || span <= 0) {
        return;
    }
    const int top = 5;  // room for the key ticks
    const int room = size.y - top - 1;
    // At least 1, so that the division below holds while no size is known.
    const double most = std::max(m_facts.MostBytes(), 1);
    dc.SetPen(*wxTRANSPARENT_PEN);
    auto bar = [&](int x, int w, int32_t bytes, char type, bool key) {
        // Every bar shows its colour, however small its frame.
        const int h = bytes < 0 ? 2 : std::max(3, static_cast<int>(room * (bytes / most)));
        dc.SetBrush(wxBrush(PictureTypeColour(type)));
        dc.DrawRectangle(x, size.y - 1 - h, w, h);
        if (key) {
            dc.SetBrush(wxBrush(wxColour(250, 210, 40)));
            dc.DrawRectangle(x, 0, w, 4);
        }
    };
    if (count <= span) {
        // A pixel or more a frame: a bar each, a pixel apart where there is room.
        for (int64_t n = 0; n < count; ++n) {
            const int x = XOf(n);
            // The gap is taken only from bars over 2 pixels: a step of 3 draws 2, a step of 2
            // draws both.
            const int w = std::max(1, XOf(n + 1) - x - (XOf(n + 1) - x > 2 ? 1 : 0));
            bar(x, w, m_facts.Bytes(n), m_facts.Type(n), m_facts.Key(n));
        }
    } else {
        // More frames than pixels: a column stands for its frames, its bar for the largest of
        // them, and a key frame among them is marked.
        for (int x = kThumbInset; x < kThumbInset + span; ++x) {
            int64_t first = 0;
            int64_t last = 0;
            ColumnFrames(x, &first, &last);
            // An unknown size is also -1 and never exceeds this, so a column without known sizes
            // stays a grey stub 2 pixels high. Among equal sizes the first frame gives the colour.
            int32_t bytes = -1;
            char type = '?';
            bool key = false;
            for (int64_t n = first; n <= last; ++n) {
                const int32_t b = m_facts.Bytes(n);
                if (b > bytes) {
                    bytes = b;
                    type = m_facts.Type(n);
                }
                key = key || m_facts.Key(n);
            }
            bar(x, 1, bytes, type, key);
        }
    }
    // Drawn last so that the line lies over the bars.
    if (m_llCurrent >= 0 && m_llCurrent < count) {
        const int x = XOf(m_llCurrent);
        dc.SetPen(wxPen(*wxWHITE, 1));
        dc.DrawLine(x, 0, x, size.y);
    }
}

void STimelineStrip::OnLeftDown(wxMouseEvent& event) {
    const int64_t frame = FrameAt(event.GetX());
    if (frame >= 0 && m_fnGoTo) {
        m_fnGoTo(frame);
    }
}

void STimelineStrip::OnMotion(wxMouseEvent& event) {
    const int64_t frame = FrameAt(event.GetX());
    // The tooltip is rebuilt only when the pointer reaches another frame, not on every motion
    // event.
    if (frame == m_llHover) {
        return;
    }
    m_llHover = frame;
    if (frame < 0) {
        UnsetToolTip();
        return;
    }
    wxString text = wxString::Format("Frame %lld", static_cast<long long>(frame));
    double seconds = 0;
    if (m_facts.Seconds(frame, &seconds)) {
        text += wxString::Format("  %.3f s", seconds);
    }
    text += wxString::Format("  %c", m_facts.Type(frame));
    if (m_facts.Key(frame)) {
        text += " (key)";
    }
    const int32_t bytes = m_facts.Bytes(frame);
    if (bytes >= 0) {
        text += wxString::Format("  %d bytes", bytes);
    }
    SetToolTip(text);
}
