// The frame source on real files of every container: the connected format, every
// frame delivered exactly once with its time, durations and time formats, and
// frame-exact seeking in both time formats.
#include <cmath>

#include "tests/engine/support/SourceTestHarness.h"

namespace {

// The name becomes the suffix of the test names, so it must be unique and made of letters, digits
// or underscores. The flag picks which expectations apply: a frame count and seeks by frame, or a
// refusal of them.
struct SClipCase {
    const char* szName;
    SClipSpec spec;
    bool bFrameUnits;  // the container states the frame count
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it, failures would show the raw bytes of the case.
void PrintTo(const SClipCase& clip, std::ostream* out) {
    *out << clip.szName;
}

// Only describes the clips; the files themselves are made in SetUp, when a test runs.
std::vector<SClipCase> Clips() {
    return {
        {"AviFfv1", AviFfv1Clip(), true},
        {"AviMjpeg", AviMjpegClip(30), true},
        {"Mp4H264", Mp4H264Clip(), true},
        // Indexed when they open: frame units although the container states no count.
        {"MkvH264", MkvH264Clip(), true},
        {"MxfMpeg2", MxfMpeg2Clip(320, 240), true},
        {"MpegPs", MpegPsClip(), false},
        {"OddSize", OddSizeClip(), true},
    };
}

class SourcePlayback : public testing::TestWithParam<SClipCase> {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can use the source
        // without checking it again.
        ASSERT_EQ(m_source.Build(MakeClip(GetParam().spec), &m_recorder), ESourceResult::Ok);
    }

    // Seeks the paused source and returns the one frame that arrives.
    SDelivery SeekPaused(int64_t position) {
        // Counted before the seek, because the frame may arrive before Seek returns. The old count
        // is then also the index of the new delivery. Any frame still on its way from earlier
        // would be taken for the answer, so callers wait for it first.
        size_t before = m_recorder.Count();
        m_source.Seek(position);
        EXPECT_TRUE(m_recorder.WaitForCount(before + 1));
        return m_recorder.Deliveries().at(before);
    }

    // The position of a frame as the document computes it in media time.
    int64_t MediaTimeOf(int frame) {
        const int64_t duration = m_source.pSource->Duration();
        const int frames = GetParam().spec.frames;
        // Adding 0.5 before the cast rounds to the nearest unit. For 3 frames over 1000000 units,
        // frame 2 is at 666666.67 and gives 666667, where plain truncation would give 666666.
        return static_cast<int64_t>(static_cast<double>(frame * duration) / frames + 0.5);
    }

    STestSource m_source;
    SFrameRecorder m_recorder;
};

TEST_P(SourcePlayback, DeliversPackedBgrPictures) {
    const SClipSpec& spec = GetParam().spec;
    const SPictureFormat& format = m_source.format;
    EXPECT_EQ(format.m_nWidth, spec.width);
    EXPECT_EQ(format.m_nHeight, spec.height);
    EXPECT_EQ(format.m_ePixels, EPixelFormat::Bgr24);
    // Rows are packed without padding: a width of 321 needs 963 bytes, not 964 as with rows
    // aligned to four bytes.
    EXPECT_EQ(format.m_nStride, spec.width * 3);
    // In units of 100 ns: 10000000 / 25 frames per second.
    EXPECT_EQ(m_source.frameTime, 400000);
}

TEST_P(SourcePlayback, TimeFormatsAndDurationGiveTheFrameCount) {
    const int frames = GetParam().spec.frames;
    const int64_t duration = m_source.pSource->Duration();
    // Rounding lets the stated duration be off by less than half a frame. 20000000 units are 2
    // seconds, which gives 50 frames.
    EXPECT_EQ(std::llround(25.0 * static_cast<double>(duration) / 1e7), frames);
    EXPECT_EQ(m_source.pSource->HasFramePositions(), GetParam().bFrameUnits);
    if (GetParam().bFrameUnits) {
        EXPECT_EQ(m_source.pSource->FrameCount(), frames);
    } else {
        EXPECT_EQ(m_source.pSource->SeekFrame(3).m_eResult, ESourceResult::NotPositioned);
    }
}

TEST_P(SourcePlayback, RunDeliversEveryFrameOnceInOrder) {
    const int frames = GetParam().spec.frames;
    m_source.pSource->Run();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
    std::vector<SDelivery> deliveries = m_recorder.Deliveries();
    // Has to be fatal, since the loop below indexes without a bounds check.
    ASSERT_EQ(deliveries.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(deliveries[i].nPixelIndex, i);
        // The first index is read from the picture and this one comes from the delivery's time, so
        // a right picture with a wrong time stamp fails as well.
        EXPECT_EQ(deliveries[i].nTimeIndex, i) << "time " << deliveries[i].dTime;
        EXPECT_EQ(deliveries[i].format, m_source.format);
    }
    // Completed: a new wait returns at once.
    std::shared_future<ESourceEnd> again = WatchEnd(m_source.pSource);
    ASSERT_EQ(again.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(again.get(), ESourceEnd::Completed);
}

TEST_P(SourcePlayback, SeeksInAPausedSourceDeliverExactlyTheTarget) {
    const int frames = GetParam().spec.frames;
    // The order mixes long and short jumps in both directions and includes the first and last
    // frame. For 60 frames it is 30, 0, 59, 3, 58, 37, 1, 29.
    const std::vector<int> targets = {frames / 2,     0, frames - 1,    3, frames - 2,
                                      frames / 2 + 7, 1, frames / 2 - 1};
    m_source.pSource->Pause();
    // The pre-rolled frame must be in before the first seek, or SeekPaused would return it as that
    // seek's result.
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    EXPECT_EQ(m_recorder.Deliveries()[0].nPixelIndex, 0);
    const bool frameUnits = GetParam().bFrameUnits;
    for (bool inFrames : {false, true}) {
        if (inFrames && !frameUnits) {
            continue;
        }
        m_source.bFramePositions = inFrames;
        for (int target : targets) {
            SDelivery delivery = SeekPaused(inFrames ? target : MediaTimeOf(target));
            EXPECT_EQ(delivery.nPixelIndex, target) << (inFrames ? "frames" : "media time");
            EXPECT_EQ(delivery.nTimeIndex, target) << (inFrames ? "frames" : "media time");
        }
    }
    // Paused after the last seek: a Run goes on with the frame after it.
    const int last = targets.back();
    // Deliveries up to here belong to the seeks and are cut off below. With 60 frames the last
    // target is 29, so the run must add exactly 30 to 59.
    const size_t before = m_recorder.Count();
    m_source.pSource->Run();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
    std::vector<int> rest = m_recorder.PixelIndexes();
    rest.erase(rest.begin(), rest.begin() + static_cast<long>(before));
    EXPECT_EQ(rest, Range(last + 1, frames - 1));
}

TEST_P(SourcePlayback, SeekInARunningSourceGoesOnFromTheTarget) {
    const int frames = GetParam().spec.frames;
    // With 60 frames the expected order is 0 to 4, 50 to 52, then 2 to 59.
    const int jumpAt = 4, target = frames - 10, back = 2;
    const bool frameUnits = GetParam().bFrameUnits;
    if (frameUnits) {
        m_source.bFramePositions = true;
    }
    int64_t forward = frameUnits ? target : MediaTimeOf(target);
    int64_t backward = frameUnits ? back : MediaTimeOf(back);
    // Seek from inside the callback, forwards once, then backwards once.
    bool jumped = false, jumpedBack = false;
    // The last stretch passes both trigger frames again, 4 and 52 for a clip of 60. The two flags
    // make each jump happen once; without them the source would keep jumping and never complete.
    m_recorder.SetHook([&](const SDelivery& delivery) {
        if (delivery.nPixelIndex == jumpAt && !jumped) {
            jumped = true;
            m_source.Seek(forward);
        } else if (delivery.nPixelIndex == target + 2 && !jumpedBack) {
            jumpedBack = true;
            m_source.Seek(backward);
        }
    });
    m_source.pSource->Run();
    EXPECT_EQ(m_source.WaitForEnd(), ESourceEnd::Completed);
    std::vector<int> expected = Range(0, jumpAt);
    for (int i : Range(target, target + 2)) {
        expected.push_back(i);
    }
    for (int i : Range(back, frames - 1)) {
        expected.push_back(i);
    }
    EXPECT_EQ(m_recorder.PixelIndexes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Clips, SourcePlayback, testing::ValuesIn(Clips()),
                         [](const testing::TestParamInfo<SClipCase>& info) {
                             return std::string(info.param.szName);
                         });

}  // namespace
