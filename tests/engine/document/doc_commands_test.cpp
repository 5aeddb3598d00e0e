// Positioning and stepping, the run that Start and the mode commands begin after a build,
// and the frame index and display gate of the frame callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "tests/engine/support/SDocTestAccess.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"
#include "engine/source/SDeliveredFrame.h"

namespace {

TEST(SeekPosition, FramesPassAsTheyAreTimesScaleToTheDuration) {
    EXPECT_EQ(CQuorinDoc::SeekPosition(42, 25.0, 20000000, 50), 42);
    EXPECT_EQ(CQuorinDoc::SeekPosition(-1, 25.0, 20000000, 50), -1);
    EXPECT_EQ(CQuorinDoc::SeekPosition(10, -25.0, 100000000, 250), 4000000);
    EXPECT_EQ(CQuorinDoc::SeekPosition(2, -25.0, 1000000, 3), 666667);
    EXPECT_EQ(CQuorinDoc::SeekPosition(5, -25.0, 100000000, 0), 0);
}

TEST(FrameIndexFromTime, RoundsToTheNearestFrame) {
    const std::vector<std::pair<double, int64_t>> rows = {{0.06, 2},  {0.059, 1},  {0.0, 0},
                                                          {-0.02, 0}, {-0.06, -1}, {9.96, 249}};
    for (const auto& [time, index] : rows) {
        EXPECT_EQ(CQuorinDoc::FrameIndexFromTime(time, 400000), index) << time;
    }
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
        EXPECT_EQ(doc.GetCurrentFrame(), expected);
    };
    step([&] { doc.SeekToFrame(10); }, 10);
    step([&] { doc.OnFrameNext(); }, 11);
    step([&] { doc.OnFrameNext(); }, 12);
    step([&] { doc.OnFramePrev(); }, 11);
    step([&] { doc.SeekToFrame(0); }, 0);
    EXPECT_EQ(doc.GetState(), StatePaused);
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
    harness.host.RunOnUi([&] {
        ASSERT_TRUE(harness.doc->OnOpenDocument(MakeClip(AviFfv1Clip(frames))));
        SDocTestAccess::SetView(*harness.doc, &harness.host);
        SDocTestAccess::SetState(*harness.doc, StateIdle);  // as after a failed build
        harness.doc->OnAnalysisStart();
        EXPECT_EQ(harness.doc->GetState(), StateRunning);
    });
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
    // Open and Start in one turn of the UI thread: the open's own pause notice is served
    // only after the Start, and must not pause the run.
    harness.host.RunOnUi([&] {
        ASSERT_TRUE(harness.doc->OnOpenDocument(clip));
        harness.doc->PrepareAnalysis();
        harness.doc->OnAnalysisStart();
    });
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const std::vector<int64_t> positions = Positions(harness.host);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), frames - 1);
}

// The last frame of a run still on its way through the callback when another file is
// opened and a sequence run started on it: that frame is the old graph's, and neither ends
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
    SWorkerHold hold(harness.host,
                     [doc = harness.doc.get()] { return doc->GetCurrentFrame() == frames - 1; });

    ASSERT_TRUE(harness.Open(first));
    harness.Command(ID_ANALYSIS_START);
    ASSERT_TRUE(hold.WaitHeld());
    ASSERT_TRUE(harness.Open(second));
    harness.Command(ID_CONVERT_SEQUENCE);
    hold.Release();

    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Runs().empty(); }));
    const SRunResult result = harness.host.Runs().back();
    EXPECT_EQ(result.m_nFilesWritten, frames);
    EXPECT_EQ(result.m_nFailures, 0) << result.m_strFailure;
    EXPECT_TRUE(fs::exists(second + "_0019.png"));
    EXPECT_FALSE(fs::exists(first + "_0000.png"));
}

TEST(OnAnalysisStop, FromPausedPostsACompletionThatChangesNothing) {
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(MakeClip(AviFfv1Clip(20))));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const int served = harness.host.PostsServed();
    harness.Command(ID_ANALYSIS_STOP);
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.host.PostsServed() > served; }));
    EXPECT_EQ(harness.doc->GetState(), StateStopped);
    for (int id : {ID_ANALYSIS_START, ID_ANALYSIS_PAUSE, ID_ANALYSIS_STOP, ID_CONVERT_FRAME,
                   ID_CONVERT_SEQUENCE, ID_FRAME_NEXT}) {
        EXPECT_FALSE(harness.doc->GetCommandState(id).m_bEnabled) << id;
    }
}

class DisplayGate : public testing::Test {
protected:
    void SetUp() override {
        SDocTestAccess::SetView(*harness.doc, &harness.host);
        // The record of the install the frames come from.
        record->m_llFrameTime = 400000;
        record->m_llFrameCount = 10;
        record->m_bih = SBitmapInfoHeader{40, 4, 2, 1, 24, 0, 32, 0, 0, 0, 0};
        record->m_strPathName = MakeTempDir("gate") + "/clip.avi";
        record->m_strOutputBase = record->m_strPathName;
        record->m_strAverageBase = "clip.avi";
        // Frames of a run; at rest every frame is shown (last test).
        SDocTestAccess::SetState(*harness.doc, StateRunning);
    }
    // The posts of one frame, as types.
    std::vector<SHostEvent::EType> Posts(double time, bool bTick) {
        harness.host.RunOnUi([] {});
        harness.host.ClearEvents();
        if (bTick) {
            harness.doc->SetFrameEvent();
        }
        SDeliveredFrame delivered(frame.data(), static_cast<int32_t>(frame.size()));
        harness.doc->ProcessFrame(time, delivered, record);
        harness.host.RunOnUi([] {});
        std::vector<SHostEvent::EType> types;
        for (const auto& event : harness.host.Events()) {
            types.push_back(event.m_nType);
        }
        return types;
    }
    SDocHarness harness;
    std::shared_ptr<SRunRecord> record = std::make_shared<SRunRecord>();
    std::vector<uint8_t> frame = std::vector<uint8_t>(32, 7);
};

TEST_F(DisplayGate, ShownFramesPostPixelsAndPositionsOthersOnlyTheirPosition) {
    using E = SHostEvent;
    const std::vector<E::EType> shown = {E::FramePixels, E::FramePosition, E::FramePosition};
    EXPECT_EQ(Posts(0.0, true), shown);
    EXPECT_EQ(Posts(0.04, false), std::vector<E::EType>{E::FramePosition});
    EXPECT_EQ(Posts(0.36, false), shown);  // the last frame is always shown
    EXPECT_EQ(Posts(0.40, false), std::vector<E::EType>{E::FramePosition});

    SDocTestAccess::SetMode(*harness.doc, ModeSequence);
    EXPECT_EQ(Posts(0.04, false), std::vector<E::EType>{});
    EXPECT_EQ(Posts(0.08, true), (std::vector<E::EType>{E::FramePixels, E::FramePosition}));
    SDocTestAccess::SetMode(*harness.doc, ModeNone);
}

TEST_F(DisplayGate, AFrameDeliveredAtRestIsShownWithoutATick) {
    using E = SHostEvent;
    SDocTestAccess::SetState(*harness.doc, StatePaused);
    EXPECT_EQ(Posts(0.04, false),
              (std::vector<E::EType>{E::FramePixels, E::FramePosition, E::FramePosition}));
}

}  // namespace
