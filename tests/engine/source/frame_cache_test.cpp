// The frame cache's promises: its default budget comes from MOLVANE_CACHE_MB; when over
// budget the frames farthest from the position go first; stepping back over frames already
// decoded decodes nothing new; a run from start to end, or a cache without room (as for a
// single still), keeps nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "engine/source/SFrameCache.h"
#include "engine/source/SFrameDecoder.h"
#include "tests/common/FrameHandle.h"
#include "tests/common/ScopedEnv.h"
#include "tests/engine/support/SourceTestHarness.h"

namespace {

TEST(FrameCacheBudget, TheDefaultComesFromMolvaneCacheMb) {
    SScopedEnv cacheMb("MOLVANE_CACHE_MB", "7");
    EXPECT_EQ(SFrameCache::DefaultBudget(), int64_t{7} << 20);
    cacheMb.Set("seven");  // not a number: the default
    EXPECT_EQ(SFrameCache::DefaultBudget(), int64_t{1} << 30);
    cacheMb.Set(nullptr);
    EXPECT_EQ(SFrameCache::DefaultBudget(), int64_t{1} << 30);
}

// A small reference-counted frame whose first byte is its number.
UFrame Numbered(int n) {
    UFrame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = 64;
    frame->height = 48;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    frame->data[0][0] = static_cast<uint8_t>(n);
    return frame;
}

struct SEvictionCase {
    const char* m_pszName;
    int m_nBudgetFrames;                      // the budget, in frames of Numbered's size
    std::vector<std::pair<int, int>> m_puts;  // frame number, position shown
    std::set<int> m_kept;                     // what the cache holds after them
};

TEST(FrameCache, OverBudgetTheFramesFarthestFromThePositionGoFirst) {
    const int64_t size = SFrameCache::SizeOf(Numbered(0).get());
    ASSERT_GT(size, 0);
    const SEvictionCase kCases[] = {
        {"filling ahead of 0", 3, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, {0, 1, 2}},
        {"a new position", 3, {{0, 0}, {1, 0}, {2, 0}, {10, 10}}, {1, 2, 10}},
        {"both sides of 5", 3, {{3, 5}, {4, 5}, {6, 5}, {9, 5}, {5, 5}}, {4, 5, 6}},
        {"the new frame is the farthest", 2, {{1, 1}, {2, 1}, {20, 1}}, {1, 2}},
        {"no room at all", 0, {{0, 0}, {1, 1}}, {}},
        {"again the same frame", 3, {{7, 7}, {7, 7}}, {7}},
    };
    for (const SEvictionCase& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        SFrameCache cache(c.m_nBudgetFrames * size);
        for (const auto& [n, position] : c.m_puts) {
            cache.Put(n, Numbered(n).get(), position);
            EXPECT_LE(cache.Bytes(), cache.Budget());
        }
        std::set<int> kept;
        for (int n = 0; n <= 20; ++n) {
            if (cache.Has(n)) {
                kept.insert(n);
                UFrame frame(cache.Get(n));
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->data[0][0], n);
            }
        }
        EXPECT_EQ(kept, c.m_kept);
        EXPECT_EQ(cache.Bytes(), static_cast<int64_t>(kept.size()) * size);
        cache.Clear();
        EXPECT_EQ(cache.Bytes(), 0);
        EXPECT_FALSE(cache.Has(*c.m_kept.begin()));
    }
}

// Positions by frame number on a paused source, which starts on frame 0.
class SStepper {
public:
    SStepper(const std::string& path, int64_t cacheBytes) {
        m_source.options.m_llCacheBytes = cacheBytes;
        EXPECT_EQ(m_source.Build(path, &m_recorder), ESourceResult::Ok);
        m_source.bFramePositions = true;
        m_source.pSource->Pause();  // shows frame 0
        EXPECT_TRUE(m_recorder.WaitForCount(1));
    }
    ~SStepper() { m_source.Release(); }
    // Shows frame n; false when it did not come.
    bool Show(int64_t n) {
        const size_t seen = m_recorder.Count();
        m_source.Seek(n);
        if (!m_recorder.WaitForCount(seen + 1)) {
            return false;
        }
        return m_recorder.Deliveries().at(seen).nPixelIndex == n;
    }
    STestSource& Source() { return m_source; }

private:
    SFrameRecorder m_recorder;
    STestSource m_source;
};

// One long GOP with B-frames: every step back would decode from the first frame again.
TEST(FrameCacheStepping, SteppingBackDecodesNothingNew) {
    SStepper stepper(MakeClip(Mp4H264Clip(75)), int64_t{1} << 30);
    for (int n = 1; n <= 40; ++n) {
        ASSERT_TRUE(stepper.Show(n)) << "forward to " << n;
    }
    const int64_t decoded = SFrameDecoder::PicturesDecoded();
    for (int n = 39; n >= 0; --n) {
        ASSERT_TRUE(stepper.Show(n)) << "back to " << n;
    }
    // The decoder may still finish the few frames it decodes ahead of 40 (three at most,
    // and those the codec's threads hold); from the key frame, each step back would cost
    // tens of pictures.
    EXPECT_LE(SFrameDecoder::PicturesDecoded() - decoded, 8);
}

TEST(FrameCacheStepping, ARunAndACacheWithoutRoomKeepNothing) {
    const std::string clip = MakeClip(Mp4H264Clip(75));
    {
        STestSource source;
        source.options.m_llCacheBytes = int64_t{1} << 30;
        ASSERT_EQ(source.Build(clip, nullptr), ESourceResult::Ok);
        SFrameCache::ResetPeak();
        source.pSource->Run();
        EXPECT_EQ(source.WaitForEnd(), ESourceEnd::Completed);
        source.Release();
        // The source at rest before the run may have decoded its first frames, and the few
        // ahead of them, for showing: a run that kept its frames would hold all 75.
        const int64_t frameBytes = 2 * 320 * 240;  // a 4:2:0 frame of the clip, padding and all
        EXPECT_LE(SFrameCache::PeakBytes(), 4 * frameBytes) << "a run kept frames";
    }
    {
        // What molvane-cli sets for a single still.
        SFrameCache::ResetPeak();
        SStepper stepper(clip, 0);
        EXPECT_TRUE(stepper.Show(60));
        EXPECT_TRUE(stepper.Show(59));
        EXPECT_EQ(SFrameCache::PeakBytes(), 0) << "a cache without room kept frames";
    }
}

}  // namespace
