// Positioning and stepping, and the run that Start and the mode commands begin after a
// build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "tests/engine/support/SDocTestAccess.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"

namespace fs = std::filesystem;

namespace {

TEST(SeekPosition, FramesPassAsTheyAreTimesScaleToTheDuration) {
    EXPECT_EQ(CQuorinDoc::SeekPosition(42, 25.0, 20000000, 50), 42);
    EXPECT_EQ(CQuorinDoc::SeekPosition(-1, 25.0, 20000000, 50), -1);
    EXPECT_EQ(CQuorinDoc::SeekPosition(10, -25.0, 100000000, 250), 4000000);
    EXPECT_EQ(CQuorinDoc::SeekPosition(2, -25.0, 1000000, 3), 666667);
    EXPECT_EQ(CQuorinDoc::SeekPosition(5, -25.0, 100000000, 0), 0);
}

// The index of the last picture posted to the view.
int LastPicture(const SRecordingHost& host) {
    int index = -2;
    for (const auto& event : host.Events()) {
        if (event.m_nType == SHostEvent::FramePixels) {
            index = event.m_nPictureIndex;
        }
    }
    return index;
}

struct SStepCase {
    const char* m_pszName;
    SClipSpec m_spec;
};

class Stepping : public testing::TestWithParam<SStepCase> {};

TEST_P(Stepping, SeekPrevAndNextShowExactlyTheFrameAskedFor) {
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(MakeClip(GetParam().m_spec)));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    CQuorinDoc& doc = *harness.doc;

    auto step = [&](const std::function<void()>& action, int expected) {
        harness.host.RunOnUi([&] {
            doc.SetFrameEvent();  // a display timer tick
            action();
        });
        EXPECT_TRUE(harness.host.WaitFor([&] { return LastPicture(harness.host) == expected; }))
            << "expected frame " << expected << ", shown " << LastPicture(harness.host);
        EXPECT_EQ(harness.CurrentFrame(), expected);
    };
    step([&] { doc.SeekToFrame(10); }, 10);
    step([&] { doc.OnFrameNext(); }, 11);
    step([&] { doc.OnFrameNext(); }, 12);
    step([&] { doc.OnFramePrev(); }, 11);
    step([&] { doc.SeekToFrame(0); }, 0);
    EXPECT_EQ(harness.State(), StatePaused);
}

INSTANTIATE_TEST_SUITE_P(TimeFormats, Stepping,
                         testing::Values(SStepCase{"frames", AviFfv1Clip(20)},
                                         SStepCase{"mediatime", MkvH264Clip(20)},
                                         SStepCase{"mxf", MxfMpeg2Clip(320, 240, 20)}),
                         [](const testing::TestParamInfo<SStepCase>& info) {
                             return info.param.m_pszName;
                         });

// Every frame's position, in the order posted.
std::vector<int64_t> Positions(const SRecordingHost& host) {
    std::vector<int64_t> positions;
    for (const auto& event : host.Events()) {
        if (event.m_nType == SHostEvent::FramePosition &&
            (positions.empty() || positions.back() != event.m_llValue)) {
            positions.push_back(event.m_llValue);
        }
    }
    return positions;
}

TEST(OnAnalysisStart, RunAfterTheBuildGoesOnToTheEndAndIsWatched) {
    SDocHarness harness;
    const int frames = 40;
    const std::string clip = MakeClip(AviFfv1Clip(frames));
    harness.host.RunOnUi([&] {
        ASSERT_TRUE(harness.doc->OnOpenDocument(clip));
        SDocTestAccess::SetView(*harness.doc, &harness.host);
        SDocTestAccess::SetState(*harness.doc, StateIdle);  // as after a failed build
        harness.doc->OnAnalysisStart();
        // The file opens first, off this thread; nothing is enabled meanwhile.
        EXPECT_TRUE(harness.doc->IsBuilding());
        EXPECT_FALSE(harness.doc->GetCommandState(ID_ANALYSIS_START).m_bEnabled);
    });
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.State() == StateRunning; }));
    // The run's own watcher sees its end and its completion pauses it there.
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const std::vector<int64_t> positions = Positions(harness.host);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), frames - 1);
    EXPECT_EQ(positions.size(), static_cast<size_t>(frames));
}

TEST(OnAnalysisStart, AStartBeforeTheOpensPauseNoticeIsServedRunsToTheEnd) {
    SDocHarness harness;
    const int frames = 40;
    const std::string clip = MakeClip(AviFfv1Clip(frames));
    // Start in the same turn of the UI thread as the build's end: the open's own pause
    // notice is served only after the Start, and must not pause the run.
    harness.host.OnBuild([&](bool bOk) {
        if (bOk) {
            harness.doc->OnAnalysisStart();
        }
    });
    ASSERT_TRUE(harness.Open(clip));
    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Builds().empty(); }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const std::vector<int64_t> positions = Positions(harness.host);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), frames - 1);
}

// The last frame of a run still on its way through the callback when another file is
// opened and a sequence run started on it: that frame is the old file's, and neither ends
// the new run nor leaves it with nothing written.
TEST(OnOpenDocument, TheOldSourcesLastFrameDoesNotEndTheNextRun) {
    namespace fs = std::filesystem;
    const int frames = 20;
    const std::string folder = MakeTempDir("doc-commands-late-frame");
    const std::string first = folder + "/first.avi";
    const std::string second = folder + "/second.avi";
    fs::copy_file(MakeClip(AviFfv1Clip(frames)), first);
    fs::copy_file(MakeClip(AviFfv1Clip(frames)), second);

    SDocHarness harness;
    // Holds the first run's streaming thread inside its last frame, once.
    SFrameHold hold(harness, [](int64_t index) { return index == frames - 1; });

    ASSERT_TRUE(harness.Open(first));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.Command(ID_ANALYSIS_START);
    ASSERT_TRUE(hold.WaitHeld());
    ASSERT_TRUE(harness.Open(second));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.Command(ID_CONVERT_SEQUENCE);
    hold.Release();

    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Runs().empty(); }));
    const SRunResult result = harness.host.Runs().back();
    EXPECT_EQ(result.m_nFilesWritten, frames);
    EXPECT_EQ(result.m_nFailures, 0) << result.m_strFailure;
    EXPECT_TRUE(fs::exists(second + "_0019.png"));
    EXPECT_FALSE(fs::exists(first + "_0000.png"));
}

// Play runs at the file's rate and a pause cuts a frame's wait short: it rests before the
// end. Played again it runs to the end and rests on the last frame; played there, it starts
// again from the first. A snapshot while it plays is the frame it rests on.
TEST(OnAnalysisPlay, PausesMidwayRunsToTheEndAndStartsAgain) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(25)), "play", "clip.avi");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.Command(ID_ANALYSIS_PLAY);
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.CurrentFrame() >= 3; }));
    EXPECT_TRUE(harness.Read([](CQuorinDoc& d) { return d.IsPaced(); }));
    harness.Command(ID_ANALYSIS_PLAY);
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const int64_t rest = harness.CurrentFrame();
    EXPECT_LT(rest, 20);  // a second of frames did not pass at once

    harness.Command(ID_ANALYSIS_PLAY);
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.CurrentFrame() > rest; }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    EXPECT_EQ(harness.CurrentFrame(), 24);
    harness.Command(ID_ANALYSIS_PLAY);
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.CurrentFrame() < 24; }));
    harness.Command(ID_CONVERT_FRAME);
    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Messages().empty(); }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const int64_t still = harness.CurrentFrame();
    EXPECT_EQ(harness.host.Messages().back().m_strText,
              "Processed frame " + std::to_string(still) + " -> " +
                  fs::path(StillName(video, static_cast<int>(still))).filename().string());
    EXPECT_EQ(ReadPngIndex(StillName(video, static_cast<int>(still))), still);
}

TEST(OnAnalysisStop, FromPausedPostsACompletionThatChangesNothing) {
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(MakeClip(AviFfv1Clip(20))));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const int served = harness.host.PostsServed();
    harness.Command(ID_ANALYSIS_STOP);
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.host.PostsServed() > served; }));
    harness.host.RunOnUi([&] {
        EXPECT_EQ(harness.State(), StateStopped);
        for (int id : {ID_ANALYSIS_START, ID_ANALYSIS_PAUSE, ID_ANALYSIS_STOP, ID_CONVERT_FRAME,
                       ID_CONVERT_SEQUENCE, ID_FRAME_NEXT}) {
            EXPECT_FALSE(harness.doc->GetCommandState(id).m_bEnabled) << id;
        }
    });
}

}  // namespace
