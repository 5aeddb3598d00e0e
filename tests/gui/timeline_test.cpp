// The timeline under the slider and the scopes, in a real window under Xvfb with openbox: the
// key frames' ticks stand where the frame index puts its key frames, a click at a bar shows
// that frame, the statistics measured in the background fill in the picture types, and the
// histogram of a flat-colour frame is one spike per channel at its colour.
#include <gtest/gtest.h>

#include <string>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "engine/index/SFrameIndex.h"
#include "tests/common/TestClips.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CQuorinView.h"
#include "ui/ResourceIds.h"
#include "ui/SScopesPanel.h"
#include "ui/STimelineStrip.h"

namespace {

// A key tick's colour, as the strip draws it.
bool IsTick(const uint8_t* rgb) {
    return rgb[0] > 230 && rgb[1] > 190 && rgb[1] < 230 && rgb[2] < 80;
}

class Timeline : public testing::Test {
protected:
    void SetUp() override {
        m_strDir = MakeTempDir("gui-timeline");
        ASSERT_TRUE(StartWindowManager(m_manager, m_strDir));
    }
    std::string m_strDir;
    SProgram m_manager;
};

}  // namespace

TEST_F(Timeline, KeyTicksStandWhereTheIndexSaysAndAClickShowsThatFrame) {
    // H.264 with B-frames, a key frame every 25 frames, 120 frames: wider bars than pixels.
    SClipSpec spec;
    spec.ext = "mp4";
    spec.codecArgs = {"-c:v", "libx264", "-g", "25",       "-keyint_min",
                      "25",   "-bf",     "2",  "-pix_fmt", "yuv420p"};
    spec.frames = 120;
    CMainFrame* pFrame = OpenClipInWindow(MakeClip(spec));
    ASSERT_NE(pFrame, nullptr);
    pFrame->SetSize(40, 40, 900, 600);
    CQuorinView& view = pFrame->GetView();
    CQuorinDoc& doc = pFrame->GetDocument();
    // The background statistics give every bar its picture type.
    ASSERT_TRUE(PumpUntil([&] { return doc.FrameStatsDone(); }, 60000));
    EXPECT_EQ(doc.GetFrameStats().size(), 120u);
    PumpFor(300);
    const STimelineStrip& strip = view.Strip();
    const auto index = doc.GetFrameIndex();
    ASSERT_TRUE(index);
    SScreen screen;
    ASSERT_TRUE(Screenshot(m_strDir, screen));
    const wxPoint origin = strip.GetScreenPosition();
    int keys = 0;
    for (int64_t n = 0; n < index->Count(); ++n) {
        // The middle of the frame's bar, on the row of the key ticks.
        const int x = origin.x + (strip.XOf(n) + strip.XOf(n + 1)) / 2;
        const bool tick = IsTick(screen.At(x, origin.y + 1));
        EXPECT_EQ(tick, index->IsKeyFrame(n)) << "frame " << n;
        keys += index->IsKeyFrame(n) ? 1 : 0;
    }
    EXPECT_EQ(keys, 5);

    // A click on a bar shows its frame, the thumb goes there, and the line marks it.
    for (const int64_t target : {int64_t{37}, int64_t{101}, int64_t{3}}) {
        const int x = origin.x + (strip.XOf(target) + strip.XOf(target + 1)) / 2;
        const int y = origin.y + STimelineStrip::kHeight / 2;
        ASSERT_EQ(RunProgram(
                      {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}),
                  0);
        EXPECT_TRUE(PumpUntil([&] { return PictureFrame(view) == target; }))
            << "frame " << PictureFrame(view) << " instead of " << target;
        EXPECT_EQ(view.m_slider.GetValue(), target);
        EXPECT_EQ(strip.FrameAt(x - origin.x), target);
    }
    pFrame->Destroy();
    PumpFor(100);
}

TEST_F(Timeline, TheHistogramOfAFlatColourIsOneSpikePerChannel) {
    // Losslessly stored RGB, so that the picture holds exactly this colour.
    const std::string clip =
        CachedFile("flat colour 60 120 180 ffv1 bgr0", "avi", [](const std::string& path) {
            ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "color=c=0x3C78B4:size=160x120:rate=25:duration=0.4", "-c:v",
                                  "ffv1", "-pix_fmt", "bgr0", path}),
                      0);
        });
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    Press(pFrame, wxEVT_MENU, ID_VIEW_SCOPES);
    ASSERT_TRUE(PumpUntil([&] { return view.ScopesShown(); }));
    const SScopesPanel& scopes = *view.Scopes();
    ASSERT_TRUE(PumpUntil([&] { return scopes.Scopes().nWidth == 160; }));
    // The colour as stored: within a step of what was asked for (its trip through YUV).
    const uint8_t* pixel = view.m_picture.Picture().m_pRows;
    const int colour[3] = {pixel[2], pixel[1], pixel[0]};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(colour[c], 60 * (c + 1), 2);
        for (int level = 0; level < 256; ++level) {
            EXPECT_EQ(scopes.Scopes().histogram[c][level], level == colour[c] ? 160u * 120u : 0u)
                << "channel " << c << ", level " << level;
        }
    }
    // The next frame shown is counted anew.
    Press(pFrame, wxEVT_MENU, ID_FRAME_NEXT);
    EXPECT_TRUE(PumpUntil([&] { return view.GetDocument()->GetCurrentFrame() == 1; }));
    EXPECT_EQ(scopes.Scopes().histogram[1][colour[1]], 160u * 120u);
    pFrame->Destroy();
    PumpFor(100);
}
