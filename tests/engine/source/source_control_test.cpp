// Run, Pause and Stop, completion and the thread rules of the frame source:
// pre-roll, resuming without repeating a frame, watches that end on a pause, and
// sources released from their own streaming thread or while their callback is busy.
#include <future>
#include <thread>

#include "tests/engine/support/SourceTestHarness.h"

namespace {

// True when the call returns while the streaming thread may still be blocked.
template <class F>
bool ReturnsPromptly(F call) {
    auto done = std::async(std::launch::async, call);
    return done.wait_for(kSourceTimeout) == std::future_status::ready;
}

class SourceControl : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string kind = GetParam();
        m_spec = kind == "mp4" ? Mp4H264Clip(60) : AviFfv1Clip(40);
        ASSERT_EQ(m_source.Build(MakeClip(m_spec), &m_recorder), ESourceResult::Ok);
    }
    void TearDown() override {
        m_recorder.Release();
        m_source.Release();
        WaitForClosedSources();
    }

    void SeekTo(int64_t frame) {
        // Media time works for every container.
        m_source.pSource->SeekTime(frame * 400000);
    }

    SClipSpec m_spec;
    STestSource m_source;
    SFrameRecorder m_recorder;
};

TEST_P(SourceControl, RunThenPauseShowsFrameZeroAndRunGoesOnWithoutRepeats) {
    m_source.pSource->Run();
    m_source.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    EXPECT_EQ(m_recorder.Deliveries()[0].nPixelIndex, 0);
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Held);  // paused: at once
    m_source.pSource->Run();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

TEST_P(SourceControl, PauseHoldsDeliveryAndRunResumesWithTheNextFrame) {
    const int pauseAt = 10;
    m_recorder.SetHook([&](const SDelivery& delivery) {
        if (delivery.nPixelIndex == pauseAt) {
            m_source.pSource->Pause();  // from the streaming thread itself
        }
    });
    m_source.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitForCount(pauseAt + 1));
    // Held: nothing more arrives while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_recorder.Count(), static_cast<size_t>(pauseAt + 1));
    m_recorder.SetHook(nullptr);
    m_source.pSource->Run();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, m_spec.frames - 1));
}

TEST_P(SourceControl, PauseFromStoppedPrerollsTheLastPositionSet) {
    m_source.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    m_source.pSource->Stop();
    m_source.pSource->Pause();  // back to the start: nothing was set
    ASSERT_TRUE(m_recorder.WaitForCount(2));
    m_source.pSource->Stop();
    SeekTo(17);  // stopped: only sets where the next start begins
    m_source.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(3));
    m_source.pSource->Stop();
    m_source.pSource->Run();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
    std::vector<int> expected = {0, 0, 17};
    for (int i : Range(17, m_spec.frames - 1)) {
        expected.push_back(i);
    }
    EXPECT_EQ(m_recorder.PixelIndexes(), expected);
}

TEST_P(SourceControl, WatchEndsOnPauseAndStop) {
    // Stopped: at once.
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Held);

    m_recorder.Hold();
    m_source.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    std::shared_future<ESourceEnd> pending = WatchEnd(m_source.pSource);
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    for (bool stop : {false, true}) {
        std::shared_future<ESourceEnd> watch = stop ? WatchEnd(m_source.pSource) : pending;
        if (stop) {
            m_source.pSource->Stop();
        } else {
            m_source.pSource->Pause();
        }
        ASSERT_EQ(watch.wait_for(kSourceTimeout), std::future_status::ready);
        EXPECT_EQ(watch.get(), ESourceEnd::Held);
        m_source.pSource->Run();
    }
    m_recorder.Release();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
}

TEST_P(SourceControl, PauseAndStopNeverWaitForABlockedCallback) {
    m_recorder.Hold();
    m_source.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_TRUE(ReturnsPromptly([&] { m_source.pSource->Pause(); }));
    EXPECT_TRUE(ReturnsPromptly([&] { m_source.pSource->Stop(); }));
    EXPECT_TRUE(ReturnsPromptly([&] { SeekTo(5); }));
    m_recorder.Release();
    // Stopped: the frame in the callback was the last one.
    m_source.pSource->Pause();
    ASSERT_TRUE(m_recorder.WaitForCount(2));
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0, 5}));
}

TEST_P(SourceControl, ReleasedInsideItsOwnCallback) {
    const int releaseAt = 5;
    std::promise<void> released;
    m_recorder.SetHook([&](const SDelivery& delivery) {
        if (delivery.nPixelIndex == releaseAt) {
            m_source.Release();  // the last references go on the streaming thread
            released.set_value();
        }
    });
    m_source.pSource->Run();
    ASSERT_EQ(released.get_future().wait_for(kSourceTimeout), std::future_status::ready);
    WaitForClosedSources();
    EXPECT_EQ(m_recorder.PixelIndexes(), Range(0, releaseAt));
}

TEST_P(SourceControl, ReleasedWhileItsCallbackIsBlocked) {
    m_recorder.Hold();
    m_source.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    EXPECT_TRUE(ReturnsPromptly([&] { m_source.Release(); }));
    m_recorder.Release();
    WaitForClosedSources();
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0}));
}

TEST_P(SourceControl, ClosingTellsItsWatchesAndDeliversNothingMore) {
    m_recorder.Hold();
    m_source.pSource->Run();
    ASSERT_TRUE(m_recorder.WaitUntilHeld());
    std::shared_future<ESourceEnd> watch = WatchEnd(m_source.pSource);
    m_source.Release();
    ASSERT_EQ(watch.wait_for(kSourceTimeout), std::future_status::ready);
    EXPECT_EQ(watch.get(), ESourceEnd::Held);
    m_recorder.Release();
    WaitForClosedSources();
    EXPECT_EQ(m_recorder.PixelIndexes(), (std::vector<int>{0}));
}

INSTANTIATE_TEST_SUITE_P(Clips, SourceControl, testing::Values("avi", "mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace

namespace {

// A rebuild of the open file: stopped at the start, a new callback, Run and Pause: the
// new callback's first frame is frame 0, and it holds there.
TEST(SourceRewind, RewindThenRunAndPauseShowsFrameZero) {
    for (const SClipSpec& spec : {AviFfv1Clip(40), Mp4H264Clip(60)}) {
        SFrameRecorder recorder;
        STestSource source;
        ASSERT_EQ(source.Build(MakeClip(spec), &recorder), ESourceResult::Ok);
        source.pSource->Run();
        ASSERT_TRUE(recorder.WaitForCount(5));
        source.pSource->Rewind();
        SFrameRecorder again;
        again.SetFormat(source.format, source.frameTime);
        source.pSource->SetFrameCallback(again.Callback());
        source.pSource->Run();
        source.pSource->Pause();
        ASSERT_TRUE(again.WaitForCount(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(again.PixelIndexes(), std::vector<int>{0});
        source.Release();
        WaitForClosedSources();
    }
}

}  // namespace

// A watch made while a paused seek or preroll is on its way waits for it: Held once its
// frame is delivered, the stream's end when no frame comes (a position past what a file cut
// short holds, which only decoding finds out). Told Held at once, the end would be lost.
TEST(SourceWatch, APausedSeekIsWatchedToItsFrameOrItsEnd) {
    SFrameRecorder recorder;
    STestSource source;
    ASSERT_EQ(source.Build(CutShortCopy(MakeClip(MpegPsClip(50)), "watch-seek", 0.5), &recorder),
              ESourceResult::Ok);
    recorder.Hold();
    source.pSource->Pause();
    ASSERT_TRUE(recorder.WaitUntilHeld());
    std::shared_future<ESourceEnd> first = WatchEnd(source.pSource);
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    recorder.Release();
    ASSERT_EQ(first.wait_for(kSourceTimeout), std::future_status::ready);
    EXPECT_EQ(first.get(), ESourceEnd::Held);
    source.pSource->SeekTime(int64_t{45} * 400000);
    std::shared_future<ESourceEnd> past = WatchEnd(source.pSource);
    ASSERT_EQ(past.wait_for(kSourceTimeout), std::future_status::ready);
    EXPECT_EQ(past.get(), ESourceEnd::Completed);
    EXPECT_EQ(recorder.Count(), 1u);
    source.Release();
    WaitForClosedSources();
}
