// The display gate at rest: a frame that a step or a slider position delivers while the
// analysis is paused is shown, whether or not the display timer has ticked since, so the
// picture always matches the frame number next to it.
#include <gtest/gtest.h>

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

}  // namespace
