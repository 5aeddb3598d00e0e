// One run at a time: the late events of a run that another file has replaced change
// nothing of the new one; rebuilds of the open file reuse it instead of opening and
// indexing it again; and closing or quitting during a decode does not wait for the
// decoding of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>

#include "tests/common/TestClips.h"
#include "tests/engine/support/SourceTestHarness.h"
#include "tests/engine/support/SRecordingHost.h"

namespace {

namespace fs = std::filesystem;

TEST(SourceInstall, ALateFrameOfAReplacedSourceCannotEndTheNewOnesRun) {
    const std::string first = MakeClip(AviFfv1Clip(12));
    const std::string second = MakeClip(AviMjpegClip(20));
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(first));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    // The last frame of a sequence run ends the run; it is held before it acts.
    SFrameHold hold(harness, [](int64_t index) { return index == 11; });
    harness.Command(ID_CONVERT_SEQUENCE);
    ASSERT_TRUE(hold.WaitHeld());
    // Another file is opened while the old one's last frame is inside the callback: the
    // sequence is cut short and its mode goes off.
    ASSERT_TRUE(harness.Open(second));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    const size_t builds = harness.host.Builds().size();
    hold.Release();
    ASSERT_TRUE(hold.WaitGone());
    // What the cut-short run kept is said once its writers are done.
    ASSERT_TRUE(harness.host.WaitFor([&] {
        for (const auto& message : harness.host.Messages()) {
            if (message.m_strText.rfind("Process stopped. ", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    harness.host.RunOnUi([] {});  // whatever the late frame posted has been served
    // The frame neither ended a run nor cut the new file's delivery off.
    EXPECT_EQ(harness.Mode(), ModeNone);
    EXPECT_EQ(harness.host.Builds().size(), builds);
    EXPECT_EQ(harness.State(), StatePaused);
    EXPECT_FALSE(fs::exists(second + "_0000.png"));
    // The new file still delivers: it rests on its first frame and steps.
    harness.Command(ID_FRAME_NEXT);
    EXPECT_TRUE(harness.host.WaitFor([&] { return harness.doc->GetCurrentFrame() == 1; }));
    EXPECT_EQ(harness.Read([](CQuorinDoc& d) { return d.CurrentRecord()->m_strPathName; }), second);
}

TEST(SourceInstall, RebuildsUseTheOpenFileAndOpeningReadsItAfresh) {
    // A copy that goes away once open: only a source kept open can build from it again.
    const std::string path = MakeTempDir("source-install") + "/vanishing.avi";
    fs::copy_file(MakeClip(AviFfv1Clip(40)), path, fs::copy_options::overwrite_existing);
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(path));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    // A run opens the file for itself; switched off, the rest is built from it again.
    harness.Command(ID_CONVERT_AVI);
    fs::remove(path);
    harness.Command(ID_CONVERT_AVI);
    ASSERT_TRUE(harness.host.WaitFor(
        [&] { return harness.Mode() == ModeNone && harness.State() == StatePaused; }));
    const auto builds = harness.host.Builds();
    ASSERT_EQ(builds.size(), 3u);
    for (const auto& build : builds) {
        EXPECT_TRUE(build.first) << build.second;
    }
    // Opening the name again reads the file anew: it is gone.
    ASSERT_TRUE(harness.Open(path));
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.host.Builds().size() == 4; }));
    EXPECT_FALSE(harness.host.Builds().back().first);
}

// Closing a source and quitting the document while a full-HD clip is being decoded: both
// return once the read in progress is interrupted and the frame being decoded is done.
TEST(SourceInstall, ClosingAndQuittingDuringADecodeReturn) {
    SClipSpec spec;
    spec.ext = "mkv";
    spec.codecArgs = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    spec.width = 1920;
    spec.height = 1080;
    spec.frames = 30;
    const std::string clip = MakeClip(spec);
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };

    {
        STestSource source;
        SFrameRecorder recorder;
        ASSERT_EQ(source.Build(clip, &recorder), ESourceResult::Ok) << source.strError;
        source.pSource->Run();
        ASSERT_TRUE(recorder.WaitForCount(3));
        const auto begin = Clock::now();
        source.Release();
        const double closeMs = ms(Clock::now() - begin);
        WaitForClosedSources();
        const double joinedMs = ms(Clock::now() - begin);
        std::printf(
            "source closed during a full-HD decode: Close %.1f ms, threads ended after %.1f ms\n",
            closeMs, joinedMs);
        EXPECT_LT(recorder.Count(), 30u) << "the run went on after the close";
    }
    {
        auto harness = std::make_unique<SDocHarness>();
        ASSERT_TRUE(harness->Open(clip));
        ASSERT_TRUE(harness->WaitState(StatePaused));
        harness->Command(ID_ANALYSIS_START);
        ASSERT_TRUE(harness->host.WaitFor([&] { return harness->doc->GetCurrentFrame() >= 2; }));
        auto quit = std::async(std::launch::async, [&] {
            const auto begin = Clock::now();
            harness.reset();
            return ms(Clock::now() - begin);
        });
        // A liveness bound: however loaded the machine, quitting must not hang.
        ASSERT_EQ(quit.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        std::printf("document quit during a full-HD decode: %.1f ms\n", quit.get());
    }
}

}  // namespace
