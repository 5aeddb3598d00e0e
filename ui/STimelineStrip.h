// The timeline under the slider: a bar per frame (or per group of frames where there are
// more frames than pixels), as high as the frame's coded size, coloured by its picture type
// (I red, P blue, B green, unknown grey), key frames marked by a yellow tick above; the
// current frame is a line, level with the slider's thumb. A click goes to the frame under
// the pointer; hovering names its number, time, type and size.
#pragma once

#include <cstdint>
#include <functional>

#include <wx/window.h>

class SStreamFacts;

class STimelineStrip : public wxWindow {
public:
    static constexpr int kHeight = 34;
    // Pixels between each end of the slider and where its thumb's centre can go: half the
    // thumb of GTK's default theme (14 pixels wide under Xvfb), as measured on screenshots.
    static constexpr int kThumbInset = 7;

    STimelineStrip(wxWindow* pParent, const SStreamFacts& facts);

    void SetCurrent(int64_t frame);
    // The frame the strip shows at x (client pixels), and where frame n lies; -1 / -1 when
    // there are no frames.
    int64_t FrameAt(int x) const;
    int XOf(int64_t frame) const;
    // Called with the frame clicked.
    void SetGoTo(std::function<void(int64_t)> goTo) { m_fnGoTo = std::move(goTo); }
    // The frames a column shows: [first, last].
    void ColumnFrames(int x, int64_t* first, int64_t* last) const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);

    const SStreamFacts& m_facts;
    int64_t m_llCurrent = -1;
    int64_t m_llHover = -1;
    std::function<void(int64_t)> m_fnGoTo;
};

// The colour of bars of a picture type.
wxColour PictureTypeColour(char type);
