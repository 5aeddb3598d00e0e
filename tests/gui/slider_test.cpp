// The slider and the picture in a real window: a drag with the real pointer shows a frame
// on its way and ends on the released position at either end; the thumb follows the
// positions the program sets; after a Pause the picture and the status line agree.
#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/ResourceIds.h"
#include "tests/common/TestClips.h"

namespace {
// One GOP over the whole clip, with B-frames, at a width that is no multiple of 16: every
// seek back decodes from the first frame, so a drag's seeks are still in flight when the
// next position comes.
SClipSpec OneGopClip() {
    SClipSpec spec;
    spec.ext = "mp4";
    spec.codecArgs = {"-c:v", "libx264", "-preset", "veryfast", "-crf",     "18",
                      "-g",   "1000",    "-bf",     "3",        "-pix_fmt", "yuv420p"};
    spec.width = 854;
    spec.height = 480;
    spec.frames = 120;
    return spec;
}

// The frame the status line names (-1: none).
int StatusFrame(const CQuorinView& view) {
    int number = 0, count = 0;
    if (std::sscanf(view.m_strStatus.utf8_str(), "Analyzing... Frame: %d/%d", &number, &count) !=
        2) {
        return -1;
    }
    return number - 1;
}

bool Pointer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

// Presses at x0, moves the pointer to x1 in steps with the UI thread serving events in
// between, and releases there. Halfway, with the button still down, it waits until the
// picture shows a frame between the ends: true when one came.
bool Drag(CQuorinView& view, int x0, int x1, int y, int last) {
    Pointer({"mousemove", std::to_string(x0), std::to_string(y), "mousedown", "1"});
    PumpFor(100);
    const int kSteps = 40;
    bool bBetween = false;
    for (int i = 1; i <= kSteps; ++i) {
        Pointer({"mousemove", std::to_string(x0 + (x1 - x0) * i / kSteps), std::to_string(y)});
        PumpFor(40);
        if (i == kSteps / 2) {
            bBetween = PumpUntil([&] {
                const int frame = PictureFrame(view);
                return frame > 0 && frame < last;
            });
        }
    }
    Pointer({"mouseup", "1"});
    return bBetween;
}
}  // namespace

TEST(Slider, ADragShowsFramesOnItsWayAndEndsOnTheReleasedPositionAtBothEnds) {
    const std::string clip = CopyClip(MakeClip(OneGopClip()), "gui-drag", "clip.mp4");
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    const int last = static_cast<int>(pFrame->GetDocument().GetFrameCount()) - 1;
    ASSERT_EQ(last, 119);
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));

    // Room on both sides of the slider for the pointer to go past its ends.
    pFrame->Move(100, 30);
    PumpFor(200);
    const wxRect slider = view.m_slider.GetScreenRect();
    const int y = slider.y + slider.height / 2;
    struct SCase {
        int x0, x1, expected;
    };
    // Past each end: the thumb stops there.
    const SCase cases[] = {{slider.x + 2, slider.GetRight() + 30, last},
                           {slider.GetRight() - 2, slider.x - 30, 0},
                           {slider.x + 2, slider.GetRight() + 30, last}};
    for (const SCase& drag : cases) {
        EXPECT_TRUE(Drag(view, drag.x0, drag.x1, y, last))
            << "no frame shown while dragging towards " << drag.expected;
        EXPECT_TRUE(PumpUntil(
            [&] {
                return PictureFrame(view) == drag.expected && StatusFrame(view) == drag.expected;
            },
            10000))
            << "after the release at " << drag.expected << ": picture " << PictureFrame(view)
            << ", status \"" << view.m_strStatus << "\"";
        PumpFor(300);  // nothing late moves it away again
        EXPECT_EQ(PictureFrame(view), drag.expected);
        EXPECT_EQ(StatusFrame(view), drag.expected);
        EXPECT_EQ(pFrame->GetDocument().GetCurrentFrame(), drag.expected);
    }
    pFrame->Destroy();
    PumpFor(100);
}

// Where the slider's filled channel ends on the screen, as a share of the slider's width
// (0: nothing filled, the thumb at the left end).
double DrawnFill(const SScreen& screen, int px, int py, int pw, int ph) {
    // The slider takes the 20 pixels below the status line, under the picture box.
    const int y = py + ph + 30;
    int right = px;
    for (int x = px; x < px + pw && x < screen.width; ++x) {
        const uint8_t* p = screen.At(x, y);
        if (p[2] > 180 && p[0] < 120 && p[1] > 90 && p[1] < 170) {
            right = x;
        }
    }
    return double(right - px) / pw;
}

// The centre of the first shape of the toolbar's green, left of everything else: Start.
bool FindStartButton(const SScreen& screen, int py, int& x, int& y) {
    for (int cx = 0; cx < screen.width; ++cx) {
        for (int cy = std::max(py - 60, 0); cy < py; ++cy) {
            const uint8_t* p = screen.At(cx, cy);
            if (p[0] == 0 && p[1] == 0xB0 && p[2] == 0) {
                x = cx + 6;
                y = cy;
                return true;
            }
        }
    }
    return false;
}

// The real program under a window manager: the thumb is drawn where the program puts it,
// at the end of a run and back at the start when the file is opened again from the
// recent list, with the pointer far from the slider.
TEST(Slider, TheThumbIsDrawnWhereTheProgramMovesIt) {
    SClipSpec spec = Mp4H264Clip(100);
    spec.width = 640;
    spec.height = 360;
    const std::string clip = CopyClip(MakeClip(spec), "gui-thumb", "clip.mp4");
    const std::string dir = clip.substr(0, clip.rfind('/'));
    const std::string log = dir + "/trace.txt";
    SProgram manager;
    if (!StartWindowManager(manager, dir)) {
        GTEST_SKIP() << "no window manager (scripts/deps.sh installs openbox)";
    }
    SProgram program;
    program.pid = StartMolvane(MOLVANE_BINARY, log, dir, clip.c_str());
    ASSERT_GE(program.pid, 0);
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(WaitForPictureBox(log, px, py, pw, ph)) << ReadAll(log);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadAll(log).find("state 3 mode 0 frame 0") != std::string::npos; }, 30000))
        << ReadAll(log);
    SScreen screen;
    int x = 0, y = 0;
    ASSERT_TRUE(Screenshot(dir, screen));
    ASSERT_TRUE(FindStartButton(screen, py, x, y));
    EXPECT_LT(DrawnFill(screen, px, py, pw, ph), 0.05);

    RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1", "sleep",
                "0.2", "mousemove", "1000", "900"});
    const std::string ended = "state 3 mode 0 frame 99";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find(ended) != std::string::npos; }, 60000))
        << ReadAll(log);
    // The slider's maximum is the frame count: frame 99 of 100 is drawn filled to 0.958
    // of the width (0.84 to 0.94 when the thumb is left behind).
    ASSERT_TRUE(WaitFor(
        [&] { return Screenshot(dir, screen) && DrawnFill(screen, px, py, pw, ph) > 0.95; }, 30000))
        << "thumb drawn at " << DrawnFill(screen, px, py, pw, ph) << " after \"100/100\"";

    std::string windows;
    ASSERT_EQ(RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^clip.mp4 - Molvane$"},
                         &windows),
              0);
    RunProgram({"xdotool", "windowfocus", "--sync", windows.substr(0, windows.find('\n'))});
    RunProgram({"xdotool", "key", "alt+f", "sleep", "0.5", "key", "1"});
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string text = ReadAll(log);
            const size_t at = text.rfind("state 3 mode 0 frame 0");
            return at != std::string::npos && at > text.find(ended);
        },
        30000))
        << ReadAll(log);
    EXPECT_TRUE(WaitFor(
        [&] { return Screenshot(dir, screen) && DrawnFill(screen, px, py, pw, ph) < 0.05; }, 30000))
        << "thumb drawn at " << DrawnFill(screen, px, py, pw, ph) << " after reopening";
}

TEST(Slider, APauseRestsOnTheFrameTheStatusLineNamesAndNextGoesOnFromThere) {
    // Long enough that the pause comes in the middle of the run.
    SClipSpec spec = Mp4H264Clip(300);
    spec.width = 640;
    spec.height = 480;
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(spec), "gui-pause", "clip.mp4"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    CQuorinDoc& doc = pFrame->GetDocument();
    auto press = [&](int32_t id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(pFrame);
        pFrame->GetEventHandler()->ProcessEvent(event);
    };

    // A busy machine may finish the run before the pause lands: then from the start again.
    int rest = 299;
    for (int attempt = 0; attempt < 4 && (rest < 10 || rest >= 299); ++attempt) {
        doc.SeekToFrame(0);
        ASSERT_TRUE(PumpUntil([&] { return StatusFrame(view) == 0; }));
        press(ID_ANALYSIS_START);
        PumpUntil([&] { return StatusFrame(view) >= 10; }, 100 + 200 * attempt);
        press(ID_ANALYSIS_PAUSE);
        ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
        PumpFor(300);
        rest = StatusFrame(view);
    }
    ASSERT_LT(rest, 299) << "every run ended before its pause";
    EXPECT_EQ(PictureFrame(view), rest);

    press(ID_FRAME_NEXT);
    EXPECT_TRUE(PumpUntil(
        [&] { return StatusFrame(view) == rest + 1 && PictureFrame(view) == rest + 1; }, 10000))
        << "after Next from " << rest << ": picture " << PictureFrame(view) << ", status \""
        << view.m_strStatus << "\"";
    pFrame->Destroy();
    PumpFor(100);
}
