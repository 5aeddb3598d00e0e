// A source opened with its index read in the background: the partial indexes it publishes
// are prefixes of the whole one, which is the index a scan before opening gives, frame for
// frame, and is kept as that scan keeps it; frames are numbered as the whole index numbers
// them while the scan goes on, a seek past the part indexed delivers the right frame without
// blocking, and Close ends a scan at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "engine/index/SIndexScan.h"
#include "engine/source/SStreamEngine.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TestPictures.h"
#include "tests/engine/support/SourceTestHarness.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/engine/support/AviWithoutIndex.h"
#include "tests/engine/support/SameIndex.h"
#include "tests/engine/support/ScanGate.h"

namespace {

using namespace std::chrono_literals;

// Long enough for several GOPs, so that the scan settles frames more than once.
SClipSpec MkvBFrames() {
    SClipSpec spec = MkvH264Clip(120);
    spec.codecArgs = {"-c:v", "libx264", "-preset", "veryfast", "-g",
                      "12",   "-bf",     "3",       "-pix_fmt", "yuv420p"};
    return spec;
}

struct SScanCase {
    const char* m_pszName;
    std::function<std::string()> m_make;
};

void PrintTo(const SScanCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

const SScanCase kCases[] = {
    {"mkv_h264_bframes", [] { return MakeClip(MkvBFrames()); }},
    // MPEG-2's GOPs are open by default: the B-pictures after each I-picture are shown
    // before it.
    {"mkv_mpeg2_open_gop",
     [] {
         SClipSpec spec = MkvBFrames();
         spec.codecArgs = {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-q:v", "4"};
         return MakeClip(spec);
     }},
    {"avi_without_index", [] { return WithoutIndex(MakeClip(AviMjpegClip(60))); }},
    {"avi_xvid_bframes",
     [] {
         SClipSpec spec = AviXvidClip(100);
         spec.codecArgs = {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "4", "-bf", "2", "-g", "15"};
         return MakeClip(spec);
     }},
};

// partial is the whole index cut short: same mode, same frames and keys as far as it goes.
void ExpectPrefix(const SFrameIndex& partial, const SFrameIndex& whole) {
    ASSERT_TRUE(partial.Partial());
    ASSERT_LE(partial.Count(), whole.Count());
    ASSERT_EQ(partial.ByTime(), whole.ByTime());
    ASSERT_EQ(partial.Retimed(), whole.Retimed());
    ASSERT_LE(partial.Keys().size(), whole.Keys().size());
    for (size_t k = 0; k < partial.Keys().size(); ++k) {
        EXPECT_EQ(partial.Keys()[k].llDts, whole.Keys()[k].llDts) << "key " << k;
        EXPECT_EQ(partial.Keys()[k].llPts, whole.Keys()[k].llPts) << "key " << k;
        EXPECT_EQ(partial.Keys()[k].llFirstFrame, whole.Keys()[k].llFirstFrame) << "key " << k;
    }
    for (int64_t n = 0; n < partial.Count(); ++n) {
        ASSERT_EQ(partial.KeyFor(n), whole.KeyFor(n)) << "frame " << n;
        if (partial.ByTime()) {
            ASSERT_EQ(partial.PtsOf(n), whole.PtsOf(n)) << "frame " << n;
        }
    }
}

class ScanSnapshots : public testing::TestWithParam<SScanCase> {};

TEST_P(ScanSnapshots, AreEveryOnePrefixOfTheWholeIndex) {
    const std::string path = GetParam().m_make();
    int stream = 0;
    auto file = OpenFirstVideo(path, &stream);
    ASSERT_TRUE(file);
    const AVCodecID codec = file->Context()->streams[stream]->codecpar->codec_id;
    // A snapshot at every key frame, as the scan would make it were it made every time.
    std::vector<std::shared_ptr<const SFrameIndex>> snapshots;
    size_t cutKey = 0;
    std::string why;
    auto whole = SFrameIndex::ScanWatched(
        file->Context(), stream, &why,
        [&](const SPacketList& list, bool key) {
            if (key && cutKey > 0) {
                if (auto settled = SFrameIndex::Settled(list, cutKey, codec)) {
                    snapshots.push_back(std::move(settled));
                }
            }
            cutKey = key ? list.packets.size() : cutKey;
            return true;
        },
        false);  // nothing kept
    ASSERT_TRUE(whole) << why;
    auto waited = IndexOfVideo(path, true);
    ASSERT_TRUE(waited);
    ExpectSameIndex(*whole, *waited);
    ASSERT_GE(snapshots.size(), 3u) << "too few GOPs to test";
    EXPECT_GT(snapshots.back()->Count(), waited->Count() / 2);
    for (const auto& snapshot : snapshots) {
        SCOPED_TRACE("snapshot of " + std::to_string(snapshot->Count()) + " frames");
        ExpectPrefix(*snapshot, *waited);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ScanSnapshots, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SScanCase>& info) {
                             return info.param.m_pszName;
                         });

class BackgroundSource : public testing::Test {
protected:
    void SetUp() override { m_strVideo = CopyClip(MakeClip(MkvBFrames()), "background-index"); }
    void TearDown() override { WaitForClosedSources(); }

    // keep: the index is kept, and read where one is kept already.
    std::shared_ptr<SFrameSource> OpenBackground(SFrameRecorder* recorder, bool keep = true) {
        SSourceResult result;
        SOpenOptions options;
        options.m_eIndexing = EIndexing::Background;
        options.m_bKeepIndex = keep;
        auto source = SFrameSource::Open(m_strVideo, &result, options);
        EXPECT_TRUE(source) << result.m_strMessage;
        if (source && recorder != nullptr) {
            recorder->SetFormat(source->Format(), source->FrameTime());
            source->SetFrameCallback(recorder->Callback());
        }
        return source;
    }
    static bool WaitForIndex(const std::shared_ptr<SFrameSource>& source) {
        const auto until = std::chrono::steady_clock::now() + kSourceTimeout;
        while (!source->IndexDone() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        return source->IndexDone();
    }
    static bool WaitForFrames(const std::shared_ptr<SFrameSource>& source, int64_t count) {
        const auto until = std::chrono::steady_clock::now() + kSourceTimeout;
        while (source->FrameCount() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        return source->FrameCount() >= count;
    }

    // Never the real home: a folder of this test's own.
    std::string m_strCache = MakeTempDir("background-index-cache");
    SScopedEnv m_cacheHome{"XDG_CACHE_HOME", m_strCache.c_str()};
    std::string m_strVideo;
    static constexpr int kFrames = 120;
    static constexpr size_t kHoldAt = 40;  // packets: a few GOPs in, most of the file unread
};

TEST_F(BackgroundSource, RunsFromTheStartWhileScanningAndEndsWithTheWaitIndex) {
    SScanGate gate(kHoldAt);
    SFrameRecorder recorder;
    auto source = OpenBackground(&recorder);
    ASSERT_TRUE(source);
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_FALSE(source->IndexDone());
    EXPECT_LT(source->FrameCount(), kFrames);
    std::atomic<int> notices{0};
    source->WatchIndex([&] { ++notices; });
    source->Run();
    // Frames already indexed are delivered while the scan is held.
    ASSERT_TRUE(WaitForFrames(source, 1));
    ASSERT_TRUE(recorder.WaitForCount(static_cast<size_t>(source->FrameCount())));
    gate.Release();
    const std::optional<ESourceEnd> end = [&] {
        STestSource watched;
        watched.pSource = source;
        return watched.WaitForEnd();
    }();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, ESourceEnd::Completed);
    ASSERT_TRUE(WaitForIndex(source));
    EXPECT_EQ(source->IndexPercent(), 100);
    EXPECT_GT(notices.load(), 0);
    EXPECT_EQ(recorder.PixelIndexes(), Range(0, kFrames - 1));
    EXPECT_EQ(source->FrameCount(), kFrames);
    EXPECT_EQ(source->Duration(), kFrames * source->FrameTime());

    // The same index as a scan before opening, and kept as that scan keeps it.
    SSourceResult result;
    auto waited = SFrameSource::Open(m_strVideo, &result, EIndexing::Wait);
    ASSERT_TRUE(waited) << result.m_strMessage;
    EXPECT_EQ(waited->Index()->Origin(), SFrameIndex::EOrigin::Kept);
    ExpectSameIndex(*source->Index(), *waited->Index());
    ExpectSameIndex(*source->Index(), *IndexOfVideo(m_strVideo, true));
}

TEST_F(BackgroundSource, SeekAheadOfTheScanDeliversThatFrame) {
    SScanGate gate(kHoldAt);
    SFrameRecorder recorder;
    auto source = OpenBackground(&recorder, false);
    ASSERT_TRUE(source);
    ASSERT_TRUE(gate.WaitUntilHeld());
    source->Pause();
    ASSERT_TRUE(recorder.WaitForCount(1));
    // Inside the part indexed: as usual.
    ASSERT_TRUE(WaitForFrames(source, 3));
    EXPECT_TRUE(source->SeekFrame(2).Ok());
    ASSERT_TRUE(recorder.WaitForCount(2));
    // Past it: the call returns at once, the frame comes once the scan has got there.
    const int target = kFrames - 5;
    ASSERT_LT(source->FrameCount(), target);
    EXPECT_TRUE(source->SeekFrame(target).Ok());
    EXPECT_EQ(recorder.Count(), 2u);
    gate.Release();
    ASSERT_TRUE(recorder.WaitForCount(3));

    // The frame the source opened with the whole index delivers there.
    SFrameRecorder waitedFrames;
    STestSource waited;
    ASSERT_EQ(waited.Build(m_strVideo, &waitedFrames), ESourceResult::Ok);
    waited.pSource->SeekFrame(target);
    waited.pSource->Pause();
    ASSERT_TRUE(waitedFrames.WaitForCount(1));
    const std::vector<SDelivery> got = recorder.Deliveries();
    const std::vector<SDelivery> want = waitedFrames.Deliveries();
    EXPECT_EQ(got[0].nPixelIndex, 0);
    EXPECT_EQ(got[1].nPixelIndex, 2);
    EXPECT_EQ(got[2].nPixelIndex, target);
    EXPECT_EQ(got[2].nPixelIndex, want[0].nPixelIndex);
    EXPECT_EQ(got[2].dTime, want[0].dTime);
}

TEST_F(BackgroundSource, CloseEndsTheScanAtOnce) {
    SScanGate gate(kHoldAt);
    auto source = OpenBackground(nullptr);
    ASSERT_TRUE(source);
    ASSERT_TRUE(gate.WaitUntilHeld());
    // Returns while the scan is held part way: nothing waits for it.
    auto closed = std::async(std::launch::async, [&] { source->Close(); });
    ASSERT_EQ(closed.wait_for(kSourceTimeout), std::future_status::ready);
    gate.Release();
    auto reaped = std::async(std::launch::async, [] { WaitForClosedSources(); });
    ASSERT_EQ(reaped.wait_for(kSourceTimeout), std::future_status::ready);
    // The scan read no further than the packet it was held at.
    EXPECT_LE(gate.Furthest(), kHoldAt);
    EXPECT_FALSE(source->IndexDone());
    source.reset();
}

TEST_F(BackgroundSource, DocumentConvertsEveryFrameUnderItsNumberWhileScanning) {
    SScanGate gate(kHoldAt);
    SDocHarness harness;
    harness.host.SetIndexesInBackground(true);
    harness.host.RunOnUi([&] { harness.doc->SetOpenOptions(Unkept()); });
    ASSERT_TRUE(harness.Open(m_strVideo));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_LT(harness.doc->GetFrameCount(), kFrames);
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.host.Indexing() >= 0; }));
    harness.Command(ID_CONVERT_SEQUENCE);
    // The run starts at once: frames already indexed are written while the scan is held.
    ASSERT_TRUE(
        harness.host.WaitFor([&] { return std::filesystem::exists(StillName(m_strVideo, 2)); }));
    gate.Release();
    ASSERT_TRUE(harness.host.WaitFor(
        [&] { return harness.Mode() == ModeNone && harness.State() == StatePaused; }));
    ASSERT_TRUE(harness.host.WaitFor(
        [&] { return harness.doc->GetFrameCount() == kFrames && harness.host.Indexing() == -1; }));
    for (int i = 0; i < kFrames; ++i) {
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(StillName(m_strVideo, i), still)) << StillName(m_strVideo, i);
        EXPECT_EQ(still.FrameIndex(), i) << StillName(m_strVideo, i);
    }
    EXPECT_FALSE(std::filesystem::exists(StillName(m_strVideo, kFrames)));
}

}  // namespace
