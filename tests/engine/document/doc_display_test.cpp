// The display gate at rest: a frame that a step or a slider position delivers while the
// analysis is paused is shown, whether or not the display timer has ticked since, and a
// run that pauses rests on the frame it delivered last, so the picture always matches the
// frame number next to it.
#include <gtest/gtest.h>

#include <future>

#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"

namespace {

TEST(DisplayGate, EveryFrameDeliveredAtRestIsShown) {
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(MakeClip(Mp4H264Clip(40))));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    // The recording host's timer never ticks: only the rest rule can open the gate.
    for (int64_t frame : {1, 2, 3, 17, 16, 39, 0}) {
        harness.host.ClearEvents();
        harness.host.RunOnUi([&] { harness.doc->SeekToFrame(frame); });
        ASSERT_TRUE(harness.host.WaitFor([&] {
            for (const auto& event : harness.host.Events()) {
                if (event.m_nType == SHostEvent::FramePosition && event.m_llValue == frame) {
                    return true;
                }
            }
            return false;
        })) << "frame "
            << frame;
        int picture = -2;
        for (const auto& event : harness.host.Events()) {
            if (event.m_nType == SHostEvent::FramePixels) {
                picture = event.m_nPictureIndex;
            }
        }
        EXPECT_EQ(picture, frame);
    }
}

// The last frame, shown or not, and the last position reported (-1: none).
void LastShown(const SRecordingHost& host, int& picture, int64_t& position) {
    picture = -1;
    position = -1;
    for (const auto& event : host.Events()) {
        if (event.m_nType == SHostEvent::FramePixels) {
            picture = event.m_nPictureIndex;
        } else if (event.m_nType == SHostEvent::FramePosition) {
            position = event.m_llValue;
        }
    }
}

TEST(DisplayGate, APausedRunRestsOnTheFrameItsPositionNamesAndNextGoesOnFromThere) {
    // Long enough that the pause comes in the middle of the run.
    SClipSpec spec = Mp4H264Clip(300);
    spec.width = 640;
    spec.height = 480;
    // The run's streaming thread is held once it has passed frame 10, until the pause has
    // reached the UI thread: the pause lands mid-run however loaded the machine is.
    SDocHarness harness;
    SFrameHold hold(harness, [](int64_t index) { return index >= 10; });

    ASSERT_TRUE(harness.Open(MakeClip(spec)));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.host.ClearEvents();
    harness.Command(ID_ANALYSIS_START);
    ASSERT_TRUE(hold.WaitHeld());
    std::promise<void> pausing;
    harness.host.PostToUi([&] {
        pausing.set_value();
        harness.doc->OnCommand(ID_ANALYSIS_PAUSE);
    });
    ASSERT_EQ(pausing.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    hold.Release();
    ASSERT_TRUE(harness.WaitState(StatePaused));

    // Settled: the held frame has gone on, and everything it posted is served.
    ASSERT_TRUE(hold.WaitGone());
    harness.host.RunOnUi([] {});

    // The display timer never ticks here: only the pause can show the resting frame.
    int picture = -1;
    int64_t rest = -1;
    LastShown(harness.host, picture, rest);
    ASSERT_LT(rest, 299) << "the run ended before the pause";
    EXPECT_GE(rest, 10);
    EXPECT_EQ(picture, rest);
    EXPECT_EQ(harness.CurrentFrame(), rest);

    const int64_t resting = rest;
    harness.host.RunOnUi([&] { harness.doc->OnFrameNext(); });
    EXPECT_TRUE(harness.host.WaitFor([&] {
        LastShown(harness.host, picture, rest);
        return rest == resting + 1 && picture == resting + 1;
    })) << "after Next from "
        << resting << ": picture " << picture << ", position " << rest;
}

}  // namespace
