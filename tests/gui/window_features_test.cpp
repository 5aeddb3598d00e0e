// What an analyst reaches for in the window: going to a frame by number or time, the
// frame's type and time beside its number, zoom and the pixel under the pointer, and
// the stepping keys anywhere in the window.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "tests/common/TestClips.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CQuorinView.h"
#include "ui/FrameTarget.h"
#include "ui/ResourceIds.h"

namespace {
void Command(CMainFrame* pFrame, int32_t id) {
    Press(pFrame, wxEVT_MENU, WxCommandId(id));
}

bool AtRest(CMainFrame& frame) {
    const CQuorinDoc& doc = frame.GetDocument();
    return doc.GetState() == StatePaused && doc.GetStepTarget() < 0;
}

bool Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}
}  // namespace

TEST(FrameTarget, NumbersCountFromOneAndTimesNameTheFrameShownThen) {
    struct SCase {
        const char* m_pszText;
        int64_t m_llFrame;
    };
    // 25 frames a second (400000 x 100 ns), 50 frames.
    const SCase cases[] = {{"1", 0},      {"31", 30},    {" 50 ", 49},   {"51", 49},
                           {"0", -1},     {"abc", -1},   {"3.5", -1},    {"", -1},
                           {"1.2s", 30},  {"1.2 s", 30}, {"0:01.6", 40}, {"00:00:01", 25},
                           {"0.039s", 0}, {"0.04s", 1},  {"9s", 49},     {"1:2:3:4", -1},
                           {"-1", -1},    {"s", -1}};
    for (const SCase& c : cases) {
        EXPECT_EQ(ParseFrameTarget(c.m_pszText, 400000, 50), c.m_llFrame) << c.m_pszText;
    }
}

class WindowFeatures : public testing::Test {
protected:
    void SetUp() override {
        if (!StartWindowManager(m_manager, MakeTempDir("gui-features-wm"))) {
            GTEST_SKIP() << "no window manager (scripts/deps.sh installs openbox)";
        }
    }
    SProgram m_manager;
};

TEST_F(WindowFeatures, GoToFrameTakesANumberOrATime) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(50)), "gui-goto", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    for (const auto& [text, frame] : {std::pair<const char*, int>{"31", 30}, {"0:01.6", 40}}) {
        bool bAnswered = false;
        wxTimer answer;
        answer.Bind(wxEVT_TIMER, [&, text = text](wxTimerEvent&) {
            if (auto* pDialog = OpenWindow<wxTextEntryDialog>(); pDialog && !bAnswered) {
                bAnswered = true;
                pDialog->SetValue(text);
                Press(pDialog, wxEVT_BUTTON, wxID_OK);
            }
        });
        answer.Start(50);
        Command(pFrame, ID_FRAME_GOTO);
        EXPECT_TRUE(bAnswered);
        EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == frame; }))
            << text << ": picture " << PictureFrame(view);
        EXPECT_EQ(view.m_slider.GetValue(), frame);
    }
    pFrame->Destroy();
    PumpFor(100);
}

// A clip with B-frames: the first frame is an I key frame at 0:00.000, B-frames follow,
// and each frame's time is its own.
TEST_F(WindowFeatures, TheFramesTypeAndTimeStandBesideItsNumber) {
    SClipSpec spec = Mp4H264Clip(30);
    // B-frames always, not only where the encoder finds them worth it.
    spec.codecArgs = {"-c:v",     "libx264", "-preset",      "veryfast",
                      "-g",       "50",      "-x264-params", "bframes=2:b-adapt=0",
                      "-pix_fmt", "yuv420p"};
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(spec), "gui-facts", "c.mp4"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0 && !view.m_strFacts.empty(); }));
    EXPECT_EQ(view.m_strFacts, "0:00.000  I K");
    std::string types;
    for (int frame = 1; frame <= 6; ++frame) {
        Command(pFrame, ID_FRAME_NEXT);
        ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == frame; }));
        PumpFor(50);
        const wxString expected = wxString::Format("0:00.%03d  ", frame * 40);
        EXPECT_TRUE(view.m_strFacts.StartsWith(expected)) << view.m_strFacts;
        EXPECT_FALSE(view.m_strFacts.EndsWith(" K")) << "frame " << frame;
        types += view.m_strFacts.Mid(expected.length(), 1).utf8_string();
    }
    EXPECT_NE(types.find('B'), std::string::npos) << types;
    EXPECT_NE(types.find('P'), std::string::npos) << types;
    pFrame->Destroy();
    PumpFor(100);
}

// The test clip's top quarter is red (220, 40, 40) and losslessly stored: at 2:1 the
// pixel under the pointer is read back exactly, at its own coordinates.
TEST_F(WindowFeatures, ZoomAndThePixelUnderThePointer) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(5)), "gui-zoom", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    SPicBox& box = view.m_picture;
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    // Room for the whole frame at 2:1.
    pFrame->SetClientSize(900, 700);
    pFrame->Raise();
    ASSERT_TRUE(PumpUntil([&] { return box.GetClientSize().y >= 500; }, 5000));
    ActivateWindow("c.avi - Molvane");
    Command(pFrame, ID_VIEW_ZOOM_2);
    EXPECT_EQ(box.Zoom(), 2);
    const wxSize client = box.GetClientSize();
    const SPicRect drawn = box.DrawRect(client.x, client.y);
    EXPECT_EQ(drawn.right - drawn.left, 640);
    EXPECT_EQ(drawn.bottom - drawn.top, 480);

    // The frame pixel (150, 10): in the red band, two screen pixels wide.
    const wxPoint point = box.ClientToScreen(wxPoint(drawn.left + 2 * 150 + 1, drawn.top + 2 * 10));
    ASSERT_TRUE(Xdotool({"mousemove", std::to_string(point.x), std::to_string(point.y)}));
    EXPECT_TRUE(PumpUntil([&] { return !view.m_strPixel.empty(); }, 5000));
    EXPECT_EQ(view.m_strPixel, "x 150, y 10: R 220 G 40 B 40");
    EXPECT_EQ(pFrame->GetStatusBar()->GetStatusText(0), view.m_strPixel);

    // Ctrl and the wheel: one step back to 1:1, then to fitting the box.
    ASSERT_TRUE(Xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
    EXPECT_TRUE(PumpUntil([&] { return box.Zoom() == 1; }, 5000));
    ASSERT_TRUE(Xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
    EXPECT_TRUE(PumpUntil([&] { return box.Zoom() == 0; }, 5000));
    pFrame->Destroy();
    PumpFor(100);
}

// Left, Right, comma, period, Home and End step with the focus anywhere in the window,
// here on the picture.
TEST_F(WindowFeatures, SteppingKeysWorkAnywhereInTheWindow) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(20)), "gui-keys", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    ActivateWindow("c.avi - Molvane");
    // The window takes the keyboard with a click on the picture, which does nothing else.
    const wxPoint centre = view.m_picture.GetScreenRect().GetPosition() + wxPoint(20, 20);
    ASSERT_TRUE(
        Xdotool({"mousemove", std::to_string(centre.x), std::to_string(centre.y), "click", "1"}));
    PumpFor(300);
    struct SKey {
        const char* m_pszKey;
        int m_nFrame;
    };
    for (const SKey& key : {SKey{"Right", 1}, SKey{"period", 2}, SKey{"End", 19}, SKey{"Left", 18},
                            SKey{"comma", 17}, SKey{"Home", 0}}) {
        ASSERT_TRUE(Xdotool({"key", key.m_pszKey}));
        EXPECT_TRUE(
            PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == key.m_nFrame; }, 10000))
            << key.m_pszKey << ": picture " << PictureFrame(view);
    }
    pFrame->Destroy();
    PumpFor(100);
}
