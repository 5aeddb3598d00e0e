// The window as an analyst uses it: a paused export is not disturbed by stepping, every
// way of moving the slider lands the picture on the thumb's frame, quick steps queue,
// the window keeps the size the user gave it, an MXF frame is shown as wide as it is
// written, and cutting an export short asks first.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CQuorinView.h"
#include "ui/ResourceIds.h"
#include "ui/SConfirmDialog.h"
#include "ui/SMessageWindow.h"

namespace fs = std::filesystem;

namespace {
// The frame the thumb names: the slider's range ends one past the last frame.
int ThumbFrame(const CQuorinView& view, int last) {
    return std::min(view.m_slider.GetValue(), last);
}

// Answers the next SConfirmDialog with the button id, from inside its modal loop.
class SAnswer {
public:
    explicit SAnswer(int id) {
        m_timer.Bind(wxEVT_TIMER, [this, id](wxTimerEvent&) {
            if (auto* pDialog = OpenWindow<SConfirmDialog>(); pDialog && !m_bAsked) {
                m_bAsked = true;
                Press(pDialog, wxEVT_BUTTON, id);
            }
        });
        m_timer.Start(50);
    }
    bool Asked() const { return m_bAsked; }

private:
    wxTimer m_timer;
    bool m_bAsked = false;
};

// A run long enough to be paused in its middle on a busy machine.
SClipSpec LongClip() {
    SClipSpec spec = Mp4H264Clip(300);
    spec.width = 640;
    spec.height = 360;
    return spec;
}
}  // namespace

class Window : public testing::Test {
protected:
    void SetUp() override {
        if (!StartWindowManager(m_manager, MakeTempDir("gui-window-wm"))) {
            GTEST_SKIP() << "no window manager (scripts/deps.sh installs openbox)";
        }
    }
    SProgram m_manager;
};

// Prev and Next while a conversion run is paused would feed it frames twice or out of
// order: they do nothing then, and the run writes every frame once, numbered right.
TEST_F(Window, StepsDuringAPausedExportLeaveItWhole) {
    struct SCase {
        int32_t m_nCommand;
        bool m_bStills;
    };
    for (const SCase& run : {SCase{ID_CONVERT_SEQUENCE, true}, SCase{ID_AVERAGE_SEQUENCE, false}}) {
        SCOPED_TRACE(run.m_nCommand);
        const std::string clip = CopyClip(MakeClip(LongClip()), "gui-paused-export", "clip.mp4");
        CMainFrame* pFrame = OpenClipInWindow(clip);
        ASSERT_NE(pFrame, nullptr);
        CQuorinDoc& doc = pFrame->GetDocument();
        Command(pFrame, run.m_nCommand);
        ASSERT_TRUE(PumpUntil([&] { return doc.GetCurrentFrame() >= 20; }, 60000));
        Command(pFrame, ID_ANALYSIS_PAUSE);
        ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
        PumpFor(100);
        EXPECT_TRUE(pFrame->GetView().m_strProgress.StartsWith("Exporting clip.mp4: "))
            << pFrame->GetView().m_strProgress;
        EXPECT_FALSE(doc.GetCommandState(ID_FRAME_PREV).m_bEnabled);
        EXPECT_FALSE(doc.GetCommandState(ID_FRAME_NEXT).m_bEnabled);
        for (int i = 0; i < 5; ++i) {
            Command(pFrame, ID_FRAME_PREV);
            PumpFor(50);
        }
        Command(pFrame, ID_FRAME_NEXT);
        doc.SeekToFrame(3);  // the slider's way in, disabled as well
        PumpFor(300);
        Command(pFrame, ID_ANALYSIS_PAUSE);  // resume
        ASSERT_TRUE(PumpUntil([] { return OpenWindow<SMessageWindow>() != nullptr; }, 120000));
        // The window's message names what was written.
        const std::string folder = fs::path(clip).parent_path().string();
        EXPECT_EQ(
            MessageText(OpenWindow<SMessageWindow>()),
            "Process finished. 300 frames total.\n" +
                (run.m_bStills ? "Written to " + folder + "/clip.mp4_0000.png to clip.mp4_0299.png"
                               : "Written to " + clip + ".dim and " + clip + ".ima"));
        Press(OpenWindow<SMessageWindow>(), wxEVT_BUTTON, wxID_OK);
        ASSERT_TRUE(PumpUntil([&] { return doc.GetMode() == ModeNone && AtRest(*pFrame); }));
        if (run.m_bStills) {
            int wrong = 0;
            for (int n = 0; n < 300; ++n) {
                wrong += ReadPngIndex(StillName(clip, n)) != n;
            }
            EXPECT_EQ(wrong, 0) << "stills missing or holding another frame";
            EXPECT_FALSE(fs::exists(StillName(clip, 300)));
        }
        pFrame->Destroy();
        PumpFor(100);
    }
}

// A click in the channel, the wheel, Page Up/Down, Home and End: the picture goes where
// the thumb goes.
TEST_F(Window, EverySliderActionLandsThePictureOnTheThumbsFrame) {
    SClipSpec spec = Mp4H264Clip(200);
    spec.width = 640;
    spec.height = 360;
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(spec), "gui-slider-actions", "c.mp4"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    const int last = 199;
    pFrame->Raise();
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    // The window is fitted to the video after the open: the slider's place once it has
    // stood still for half a second.
    wxRect slider = view.m_slider.GetScreenRect();
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] {
        if (view.m_slider.GetScreenRect() != slider) {
            slider = view.m_slider.GetScreenRect();
            since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
    }));
    // Each action is sent where the slider is then, to the window made active first: on a
    // busy machine the window manager may still be placing the fitted window.
    std::string y;
    auto at = [&](double share) {
        return std::to_string(slider.x + static_cast<int>(slider.width * share));
    };
    struct SAction {
        const char* m_pszName;
        std::vector<std::pair<const char*, double>> m_steps;  // xdotool words; a share: x at it
    };
    const SAction actions[] = {
        {"click in the channel", {{"mousemove", 0.7}, {"click", -1}, {"1", -1}}},
        {"wheel down", {{"mousemove", 0.3}, {"click", -1}, {"5", -1}, {"click", -1}, {"5", -1}}},
        {"wheel up", {{"mousemove", 0.3}, {"click", -1}, {"4", -1}}},
        {"Page Up", {{"key", -1}, {"Prior", -1}}},
        {"Page Down", {{"key", -1}, {"Next", -1}, {"key", -1}, {"Next", -1}}},
        {"Home", {{"key", -1}, {"Home", -1}}},
        {"End", {{"key", -1}, {"End", -1}}},
        {"click near the start", {{"mousemove", 0.1}, {"click", -1}, {"1", -1}}},
    };
    for (const SAction& action : actions) {
        SCOPED_TRACE(action.m_pszName);
        const int before = PictureFrame(view);
        // The X server may hand the first input to a window still being placed or given
        // focus: what is checked is where the picture goes once the thumb has moved, so the
        // input is sent again (at most three times) while the thumb has not moved at all.
        for (int attempt = 0; attempt < 3 && ThumbFrame(view, last) == before; ++attempt) {
            ActivateWindow("c.mp4 - Molvane");
            slider = view.m_slider.GetScreenRect();
            y = std::to_string(slider.y + slider.height / 2);
            std::vector<std::string> argv = {"xdotool"};
            for (const auto& [word, share] : action.m_steps) {
                argv.push_back(word);
                if (share >= 0) {  // mousemove: x and y follow
                    argv.push_back(at(share));
                    argv.push_back(y);
                }
            }
            ASSERT_EQ(RunProgram(argv), 0);
            PumpUntil([&] { return ThumbFrame(view, last) != before; }, 5000);
        }

        EXPECT_TRUE(PumpUntil(
            [&] {
                return ThumbFrame(view, last) != before && AtRest(*pFrame) &&
                       PictureFrame(view) == ThumbFrame(view, last);
            },
            10000))
            << "picture " << PictureFrame(view) << ", thumb " << ThumbFrame(view, last)
            << ", before " << before;
        PumpFor(300);  // nothing late moves either
        EXPECT_EQ(PictureFrame(view), ThumbFrame(view, last));
        EXPECT_EQ(pFrame->GetDocument().GetCurrentFrame(), ThumbFrame(view, last));
    }
    pFrame->Destroy();
    PumpFor(100);
}

// Fifteen Prev clicks quicker than a step back across a key frame decodes: none is
// lost.
TEST_F(Window, QuickStepsQueueAndAllLand) {
    SClipSpec spec = Mp4H264Clip(300);
    spec.width = 640;
    spec.height = 360;
    spec.codecArgs = {"-c:v", "libx264",     "-preset",  "veryfast",      "-g",
                      "250",  "-keyint_min", "250",      "-sc_threshold", "0",
                      "-bf",  "2",           "-pix_fmt", "yuv420p"};
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(spec), "gui-queued-steps", "c.mp4"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinDoc& doc = pFrame->GetDocument();
    CQuorinView& view = pFrame->GetView();
    doc.SeekToFrame(254);
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 254; }));
    for (int i = 0; i < 15; ++i) {
        Command(pFrame, ID_FRAME_PREV);
        PumpFor(20);
    }
    EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 239; }, 30000))
        << "picture " << PictureFrame(view) << ", frame " << doc.GetCurrentFrame();
    EXPECT_EQ(view.m_slider.GetValue(), 239);
    // And forward again, as quickly.
    for (int i = 0; i < 12; ++i) {
        Command(pFrame, ID_FRAME_NEXT);
        PumpFor(10);
    }
    EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 251; }, 30000))
        << "picture " << PictureFrame(view) << ", frame " << doc.GetCurrentFrame();
    pFrame->Destroy();
    PumpFor(100);
}

// The size the user gives the window, or its maximised state, stays when another file
// is opened; a full-HD file is not shown in the small form, and a small one after it does
// not shrink the window.
TEST_F(Window, OpensKeepTheUsersSizeAndShowFullHdLarge) {
    SClipSpec small = AviFfv1Clip(10);
    SClipSpec hd = AviFfv1Clip(5);
    hd.width = 1920;
    hd.height = 1080;
    const std::string smallClip = CopyClip(MakeClip(small), "gui-size", "small.avi");
    const std::string hdClip = CopyClip(MakeClip(hd), "gui-size-hd", "hd.avi");

    CMainFrame* pFrame = OpenClipInWindow(hdClip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    EXPECT_TRUE(PumpUntil([&] { return view.m_picture.GetSize().x > 900; }, 5000))
        << "full HD shown " << view.m_picture.GetSize().x << " wide";
    // Never sized by the user, the window keeps the room it has for a small video.
    PumpFor(500);
    const wxSize fitted = pFrame->GetSize();
    ASSERT_TRUE(pFrame->OpenDocumentFile(smallClip));
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame); }));
    PumpFor(500);
    EXPECT_EQ(pFrame->GetSize(), fitted);

    // The user makes it 800 x 600, then opens other files.
    pFrame->SetSize(800, 600);
    ASSERT_TRUE(PumpUntil([&] { return pFrame->GetSize() == wxSize(800, 600); }, 5000));
    PumpFor(300);
    for (const std::string& clip : {smallClip, hdClip}) {
        ASSERT_TRUE(pFrame->OpenDocumentFile(clip));
        ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame); }));
        PumpFor(500);
        EXPECT_EQ(pFrame->GetSize(), wxSize(800, 600)) << clip;
    }
    pFrame->Maximize();
    ASSERT_TRUE(PumpUntil([&] { return pFrame->IsMaximized(); }, 5000));
    PumpFor(300);
    const wxSize maximised = pFrame->GetSize();
    ASSERT_TRUE(pFrame->OpenDocumentFile(smallClip));
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame); }));
    PumpFor(500);
    EXPECT_TRUE(pFrame->IsMaximized());
    EXPECT_EQ(pFrame->GetSize(), maximised);
    pFrame->Destroy();
    PumpFor(100);
}

// An MXF frame is shown as wide as its still is written: 960 x 720 as 1280 x 720.
TEST_F(Window, AnMxfFrameIsShownWidened) {
    CMainFrame* pFrame =
        OpenClipInWindow(CopyClip(MakeClip(MxfMpeg2Clip(960, 720, 5)), "gui-mxf", "c.mxf"));
    ASSERT_NE(pFrame, nullptr);
    const SPicBox& box = pFrame->GetView().m_picture;
    EXPECT_EQ(box.DisplayWidth(), 1280);
    const SPicRect drawn = box.DrawRect(640, 480);
    EXPECT_EQ(drawn.right - drawn.left, 640);
    EXPECT_EQ(drawn.bottom - drawn.top, 360);  // 16:9, not 4:3
    pFrame->Destroy();
    PumpFor(100);
}

// Closing the window or opening another file while an export runs asks first: "no"
// leaves the export going, "yes" goes on as asked.
TEST_F(Window, CuttingAnExportShortAsksFirst) {
    const std::string clip = CopyClip(MakeClip(LongClip()), "gui-ask", "clip.mp4");
    const std::string other = CopyClip(MakeClip(AviFfv1Clip(10)), "gui-ask-other", "other.avi");
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinDoc& doc = pFrame->GetDocument();
    Command(pFrame, ID_CONVERT_SEQUENCE);
    ASSERT_TRUE(PumpUntil([&] { return doc.GetCurrentFrame() >= 5; }, 60000));
    Command(pFrame, ID_ANALYSIS_PAUSE);
    ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
    {
        SAnswer answer(wxID_NO);
        EXPECT_FALSE(pFrame->Close());
        EXPECT_TRUE(answer.Asked());
    }
    {
        SAnswer answer(wxID_NO);
        EXPECT_FALSE(pFrame->OpenDocumentFile(other));
        EXPECT_TRUE(answer.Asked());
    }
    EXPECT_EQ(doc.GetMode(), ModeSequence);
    EXPECT_EQ(doc.GetTitle(), "clip.mp4");
    {
        SAnswer answer(wxID_YES);
        SMessageAnswer message;  // what the cut-short run kept, once its stills are written
        EXPECT_TRUE(pFrame->OpenDocumentFile(other));
        EXPECT_TRUE(answer.Asked());
        ASSERT_TRUE(PumpUntil([&] { return !message.Text().empty(); }));
        EXPECT_TRUE(message.Text().StartsWith("Process stopped. ")) << message.Text();
    }
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame); }));
    EXPECT_EQ(pFrame->GetDocument().GetTitle(), "other.avi");
    pFrame->Destroy();
    PumpFor(100);
}
