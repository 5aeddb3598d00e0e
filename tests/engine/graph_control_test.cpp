// Run, Pause and Stop, completion and the thread rules of the frame source:
// pre-roll, resuming without repeating a frame, waits that end on a pause, and
// graphs released from their own streaming thread or while their callback is busy.
#include <future>
#include <thread>

#include "tests/engine/GraphTestHarness.h"

namespace {

// True when the call returns while the streaming thread may still be blocked.
template <class F>
bool ReturnsPromptly(F call) {
    auto done = std::async(std::launch::async, call);
    return done.wait_for(kGraphTimeout) == std::future_status::ready;
}

class GraphControl : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string kind = GetParam();
        m_spec = kind == "mp4" ? Mp4H264Clip(60) : AviFfv1Clip(40);
        ASSERT_EQ(m_graph.Build(MakeClip(m_spec), &m_recorder), S_OK);
    }
    void TearDown() override {
        m_recorder.Release();
        m_graph.Release();
        WaitForReleasedGraphs();
    }

    void SeekTo(int64_t frame) {
        // Media time works for every container.
        int64_t position = frame * 400000;
        m_graph.pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning);
    }

    SClipSpec m_spec;
    STestGraph m_graph;
    SFrameRecorder m_recorder;
};

TEST_P(GraphControl, RunThenPauseShowsFrameZeroAndRunGoesOnWithoutRepeats) {
    m_graph.pControl->Run();
    m_graph.pControl->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    EXPECT_EQ(m_recorder.Deliveries()[0].nPixelIndex, 0);
    int32_t code = 0;
    EXPECT_EQ(m_graph.pEvent->WaitForCompletion(INFINITE_WAIT, &code), S_OK);  // paused: at once
    EXPECT_EQ(code, EC_USERABORT);
    m_graph.pControl->Run();
    EXPECT_EQ(m_graph.WaitForEnd(), EC_COMPLETE);
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

TEST_P(GraphControl, PauseHoldsDeliveryAndRunResumesWithTheNextFrame) {
    const int pauseAt = 10;
    m_recorder.SetHook([&](const SDelivery& delivery) {
        if (delivery.nPixelIndex == pauseAt) {
            m_graph.pControl->Pause();  // from the streaming thread itself
        }
    });
    m_graph.pControl->Run();
    ASSERT_TRUE(m_recorder.WaitForCount(pauseAt + 1));
    // Held: nothing more arrives while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_recorder.Count(), static_cast<size_t>(pauseAt + 1));
    m_recorder.SetHook(nullptr);
    m_graph.pControl->Run();
    EXPECT_EQ(m_graph.WaitForEnd(), EC_COMPLETE);
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

TEST_P(GraphControl, PauseFromStoppedPrerollsTheLastPositionSet) {
    m_graph.pControl->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    m_graph.pControl->Stop();
    m_graph.pControl->Pause();  // back to the start: nothing was set
    ASSERT_TRUE(m_recorder.WaitForCount(2));
    m_graph.pControl->Stop();
    SeekTo(17);  // stopped: only sets where the next start begins
    m_graph.pControl->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(3));
    m_graph.pControl->Stop();
    m_graph.pControl->Run();
    EXPECT_EQ(m_graph.WaitForEnd(), EC_COMPLETE);
    std::vector<int> expected = {0, 0, 17};
    for (int i : Range(17, m_spec.frames - 1)) {
        expected.push_back(i);
    }
    EXPECT_EQ(m_recorder.PixelIndexes(), expected);
}

TEST_P(GraphControl, CompletionWaitEndsOnPauseStopAndTimeOut) {
    int32_t code = 0;
    // Stopped: at once.
    EXPECT_EQ(m_graph.pEvent->WaitForCompletion(INFINITE_WAIT, &code), S_OK);
    EXPECT_EQ(code, EC_USERABORT);

    m_recorder.Hold();
    m_graph.pControl->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_EQ(m_graph.pEvent->WaitForCompletion(20, &code), E_FAIL);
    for (bool stop : {false, true}) {
        std::shared_ptr<IMediaEvent> event = m_graph.pEvent;
        auto waiter = std::async(std::launch::async, [event] {
            int32_t result = 0;
            event->WaitForCompletion(INFINITE_WAIT, &result);
            return result;
        });
        // Give the waiter time to begin its wait; either way it must return.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (stop) {
            m_graph.pControl->Stop();
        } else {
            m_graph.pControl->Pause();
        }
        ASSERT_EQ(waiter.wait_for(kGraphTimeout), std::future_status::ready);
        EXPECT_EQ(waiter.get(), EC_USERABORT);
        m_graph.pControl->Run();
    }
    m_recorder.Release();
    EXPECT_EQ(m_graph.WaitForEnd(), EC_COMPLETE);
}

TEST_P(GraphControl, PauseAndStopNeverWaitForABlockedCallback) {
    m_recorder.Hold();
    m_graph.pControl->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_TRUE(ReturnsPromptly([&] { m_graph.pControl->Pause(); }));
    EXPECT_TRUE(ReturnsPromptly([&] { m_graph.pControl->Stop(); }));
    EXPECT_TRUE(ReturnsPromptly([&] { SeekTo(5); }));
    m_recorder.Release();
    // Stopped: the frame in the callback was the last one.
    m_graph.pControl->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(2));
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0, 5}));
}

TEST_P(GraphControl, ReleasedInsideItsOwnCallback) {
    const int releaseAt = 5;
    std::promise<void> released;
    m_recorder.SetHook([&](const SDelivery& delivery) {
        if (delivery.nPixelIndex == releaseAt) {
            m_graph.Release();  // the last references go on the streaming thread
            released.set_value();
        }
    });
    m_graph.pControl->Run();
    ASSERT_EQ(released.get_future().wait_for(kGraphTimeout), std::future_status::ready);
    WaitForReleasedGraphs();
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, releaseAt));
}

TEST_P(GraphControl, ReleasedWhileItsCallbackIsBlocked) {
    m_recorder.Hold();
    m_graph.pControl->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_TRUE(ReturnsPromptly([&] { m_graph.Release(); }));
    m_recorder.Release();
    WaitForReleasedGraphs();
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0}));
}

TEST_P(GraphControl, AWatcherKeepsTheGraphAliveUntilItsWaitEnds) {
    m_recorder.Hold();
    m_graph.pControl->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    std::shared_ptr<IMediaEvent> event = m_graph.pEvent;
    auto watcher = std::async(std::launch::async, [event = std::move(event)]() mutable {
        int32_t code = 0;
        event->WaitForCompletion(INFINITE_WAIT, &code);
        event.reset();  // the last reference: released on the watcher's thread
        return code;
    });
    m_graph.Release();
    m_recorder.Release();
    ASSERT_EQ(watcher.wait_for(kGraphTimeout), std::future_status::ready);
    EXPECT_EQ(watcher.get(), EC_COMPLETE);
    WaitForReleasedGraphs();
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

INSTANTIATE_TEST_SUITE_P(Clips, GraphControl, testing::Values("avi", "mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
