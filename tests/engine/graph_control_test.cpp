// Run, Pause and Stop, completion and the thread rules of the frame source:
// pre-roll, resuming without repeating a frame, watches that end on a pause, and
// sources released from their own streaming thread or while their callback is busy.
#include <future>
#include <thread>

#include "tests/engine/SourceTestHarness.h"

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
        ASSERT_EQ(m_graph.Build(MakeClip(m_spec), &m_recorder), ESourceResult::Ok);
    }
    void TearDown() override {
        m_recorder.Release();
        m_graph.Release();
        WaitForClosedSources();
    }

    void SeekTo(int64_t frame) {
        // Media time works for every container.
        m_graph.pSource->SeekTime(frame * 400000);
    }

    SClipSpec m_spec;
    STestGraph m_graph;
    SFrameRecorder m_recorder;
};

TEST_P(GraphControl, RunThenPauseShowsFrameZeroAndRunGoesOnWithoutRepeats) {
    m_graph.pSource->Run();
    m_graph.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    EXPECT_EQ(m_recorder.Deliveries()[0].nPixelIndex, 0);
    EXPECT_EQ(m_graph.WaitForEnd(), ESourceEnd::Held);  // paused: at once
    m_graph.pSource->Run();
    EXPECT_EQ(m_graph.WaitForEnd(), ESourceEnd::Completed);
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

TEST_P(GraphControl, PauseHoldsDeliveryAndRunResumesWithTheNextFrame) {
    const int pauseAt = 10;
    m_recorder.SetHook([&](const SDelivery& delivery) {
        if (delivery.nPixelIndex == pauseAt) {
            m_graph.pSource->Pause();  // from the streaming thread itself
        }
    });
    m_graph.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitForCount(pauseAt + 1));
    // Held: nothing more arrives while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_recorder.Count(), static_cast<size_t>(pauseAt + 1));
    m_recorder.SetHook(nullptr);
    m_graph.pSource->Run();
    EXPECT_EQ(m_graph.WaitForEnd(), ESourceEnd::Completed);
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

TEST_P(GraphControl, PauseFromStoppedPrerollsTheLastPositionSet) {
    m_graph.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    m_graph.pSource->Stop();
    m_graph.pSource->Pause();  // back to the start: nothing was set
    ASSERT_TRUE(m_recorder.WaitForCount(2));
    m_graph.pSource->Stop();
    SeekTo(17);  // stopped: only sets where the next start begins
    m_graph.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(3));
    m_graph.pSource->Stop();
    m_graph.pSource->Run();
    EXPECT_EQ(m_graph.WaitForEnd(), ESourceEnd::Completed);
    std::vector<int> expected = {0, 0, 17};
    for (int i : Range(17, m_spec.frames - 1)) {
        expected.push_back(i);
    }
    EXPECT_EQ(m_recorder.PixelIndexes(), expected);
}

TEST_P(GraphControl, WatchEndsOnPauseAndStop) {
    // Stopped: at once.
    EXPECT_EQ(m_graph.WaitForEnd(), ESourceEnd::Held);

    m_recorder.Hold();
    m_graph.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    std::shared_future<ESourceEnd> pending = WatchEnd(m_graph.pSource);
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    for (bool stop : {false, true}) {
        std::shared_future<ESourceEnd> watch = stop ? WatchEnd(m_graph.pSource) : pending;
        if (stop) {
            m_graph.pSource->Stop();
        } else {
            m_graph.pSource->Pause();
        }
        ASSERT_EQ(watch.wait_for(kGraphTimeout), std::future_status::ready);
        EXPECT_EQ(watch.get(), ESourceEnd::Held);
        m_graph.pSource->Run();
    }
    m_recorder.Release();
    EXPECT_EQ(m_graph.WaitForEnd(), ESourceEnd::Completed);
}

TEST_P(GraphControl, PauseAndStopNeverWaitForABlockedCallback) {
    m_recorder.Hold();
    m_graph.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_TRUE(ReturnsPromptly([&] { m_graph.pSource->Pause(); }));
    EXPECT_TRUE(ReturnsPromptly([&] { m_graph.pSource->Stop(); }));
    EXPECT_TRUE(ReturnsPromptly([&] { SeekTo(5); }));
    m_recorder.Release();
    // Stopped: the frame in the callback was the last one.
    m_graph.pSource->Pause();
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
    m_graph.pSource->Run();
    ASSERT_EQ(released.get_future().wait_for(kGraphTimeout), std::future_status::ready);
    WaitForClosedSources();
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, releaseAt));
}

TEST_P(GraphControl, ReleasedWhileItsCallbackIsBlocked) {
    m_recorder.Hold();
    m_graph.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_TRUE(ReturnsPromptly([&] { m_graph.Release(); }));
    m_recorder.Release();
    WaitForClosedSources();
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0}));
}

TEST_P(GraphControl, ClosingTellsItsWatchesAndDeliversNothingMore) {
    m_recorder.Hold();
    m_graph.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    std::shared_future<ESourceEnd> watch = WatchEnd(m_graph.pSource);
    m_graph.Release();
    ASSERT_EQ(watch.wait_for(kGraphTimeout), std::future_status::ready);
    EXPECT_EQ(watch.get(), ESourceEnd::Held);
    m_recorder.Release();
    WaitForClosedSources();
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0}));
}

INSTANTIATE_TEST_SUITE_P(Clips, GraphControl, testing::Values("avi", "mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace

namespace {

// A rebuild of the open file: stopped at the start, a new callback, Run and Pause: the
// new callback's first frame is frame 0, and it holds there.
TEST(GraphRewind, RewindThenRunAndPauseShowsFrameZero) {
    for (const SClipSpec& spec : {AviFfv1Clip(40), Mp4H264Clip(60)}) {
        SFrameRecorder recorder;
        STestGraph graph;
        ASSERT_EQ(graph.Build(MakeClip(spec), &recorder), ESourceResult::Ok);
        graph.pSource->Run();
        ASSERT_TRUE(recorder.WaitForCount(5));
        graph.pSource->Rewind();
        SFrameRecorder again;
        again.SetFormat(graph.header, graph.frameTime);
        graph.pSource->SetFrameCallback(again.Callback());
        graph.pSource->Run();
        graph.pSource->Pause();
        ASSERT_TRUE(again.WaitForCount(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(again.PixelIndexes(), std::vector<int>{0});
        graph.Release();
        WaitForClosedSources();
    }
}

}  // namespace
