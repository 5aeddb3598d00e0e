// Resting on the first frame of a GOP fills the cache with the frames before it, so that
// the steps back across the key frame decode nothing; each of those frames is, bit for bit,
// the frame a fresh decode from its key frame gives. With a budget for a few frames only
// the last ones are kept, and pictures nothing refers to before them are left out of the
// decode. Clips with moving pictures, B-frames (pyramid), an odd width, 4:2:2 10-bit, and
// the codecs whose unreferenced pictures are left out. A run after such a rest gets every
// frame's own picture, from the cache or decoded.
#include <gtest/gtest.h>
#include "tests/engine/support/FirstVideo.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/source/SDecodeAhead.h"
#include "engine/source/SFrameConverter.h"
#include "engine/source/SFrameCache.h"
#include "engine/source/SFrameDecoder.h"
#include "engine/index/SFrameIndex.h"
#include "engine/media/SMediaFile.h"
#include "tests/common/TestClips.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr int kGop = 40;

struct SPrerollCase {
    const char* m_pszName;
    const char* m_pszExt;
    std::vector<std::string> m_codec;  // encoder options
    int m_nWidth;
    int m_nBudgetFrames;  // the cache's budget in frames; 0: a GiB
};

void PrintTo(const SPrerollCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

std::string MakeMovingClip(const SPrerollCase& c) {
    const std::string path =
        MakeTempDir(std::string("preroll_") + c.m_pszName) + "/clip." + c.m_pszExt;
    std::vector<std::string> argv = {
        "ffmpeg", "-v",
        "error",  "-y",
        "-f",     "lavfi",
        "-i",     "testsrc2=size=" + std::to_string(c.m_nWidth) + "x180:rate=25:duration=3.2"};
    argv.insert(argv.end(), c.m_codec.begin(), c.m_codec.end());
    argv.push_back(path);
    return RunProgram(argv) == 0 ? path : std::string();
}

struct SOpened {
    std::unique_ptr<SFrameDecoder> decoder;
    std::shared_ptr<const SFrameIndex> index;
};

SOpened Open(const std::string& path) {
    SOpened opened;
    int stream = 0;
    auto file = OpenFirstVideo(path, &stream);
    if (!file) {
        return opened;
    }
    std::string error;
    opened.index = SFrameIndex::Build(file->Context(), stream, &error);
    EXPECT_TRUE(opened.index) << error;
    opened.decoder = SFrameDecoder::Open(file, stream, &error);
    EXPECT_TRUE(opened.decoder) << error;
    if (opened.index && opened.decoder) {
        opened.decoder->UseIndex(opened.index);
    }
    return opened;
}

// The picture's bytes, planes one after the other without padding.
std::vector<uint8_t> Pixels(const AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize, format, frame->width,
                            frame->height, 1);
    return bytes;
}

// How long the decoding thread may take to come to rest (it does in well under a second).
constexpr auto kRestLimit = std::chrono::seconds(60);

class Preroll : public testing::TestWithParam<SPrerollCase> {};

TEST_P(Preroll, TheFramesBeforeAKeyFrameComeFromTheCacheAsAFreshDecodeGivesThem) {
    const SPrerollCase& c = GetParam();
    const std::string path = MakeMovingClip(c);
    ASSERT_FALSE(path.empty());

    // The reference: the GOP before the second key frame and that key frame, decoded in one
    // pass from the first.
    SOpened fresh = Open(path);
    ASSERT_TRUE(fresh.decoder && fresh.index);
    const SFrameIndex& index = *fresh.index;
    ASSERT_GE(index.Keys().size(), 2u);
    int64_t key = 1;
    while (key < index.Count() && index.KeyFor(key) == index.KeyFor(key - 1)) {
        ++key;
    }
    ASSERT_LT(key, index.Count());
    int64_t gopStart = key - 1;
    while (gopStart > 0 && index.KeyFor(gopStart - 1) == index.KeyFor(key - 1)) {
        --gopStart;
    }
    std::map<int64_t, std::vector<uint8_t>> expected;
    fresh.decoder->SeekFrame(gopStart);
    int64_t frameBytes = 0;
    for (int64_t n = gopStart; n <= key; ++n) {
        ASSERT_EQ(fresh.decoder->Next(), SFrameDecoder::EResult::Frame);
        ASSERT_EQ(fresh.decoder->CurrentNumber(), n);
        expected[n] = Pixels(fresh.decoder->CurrentFrame());
        frameBytes = SFrameCache::SizeOf(fresh.decoder->CurrentFrame());
    }

    // Budgets of a few frames each start the kept frames at another place in a group of
    // B-frames. Four frames from the one shown on are kept too: see SDecodeAhead::PrerollRoom.
    for (int extra = 0; extra < (c.m_nBudgetFrames > 0 ? 4 : 1); ++extra) {
        SCOPED_TRACE(extra);
        const int64_t budgetFrames = c.m_nBudgetFrames > 0 ? c.m_nBudgetFrames + extra : 0;
        const int64_t kept = budgetFrames > 0 ? budgetFrames - 4 : key - gopStart;
        const int64_t budget = budgetFrames > 0 ? budgetFrames * frameBytes : int64_t{1} << 30;
        auto checkStep = [&](SDecodeAhead& ahead, int64_t n) {
            ahead.SeekFrame(n);
            ASSERT_EQ(ahead.Next(), SFrameDecoder::EResult::Frame) << n;
            ASSERT_EQ(ahead.CurrentNumber(), n);
            EXPECT_TRUE(Pixels(ahead.CurrentFrame()) == expected.at(n)) << "frame " << n;
        };
        if (extra == 0) {
            // A step back at once, before the frames before the key frame can all be there.
            SDecodeAhead ahead(Open(path).decoder, budget);
            checkStep(ahead, key);
            checkStep(ahead, key - 1);
            checkStep(ahead, key - 2);
        }
        SDecodeAhead ahead(Open(path).decoder, budget);
        checkStep(ahead, key);
        const int64_t before = SFrameDecoder::PicturesDecoded();
        ASSERT_TRUE(ahead.WaitIdle(kRestLimit)) << "the pre-roll never ended";
        const int64_t prerolled = SFrameDecoder::PicturesDecoded() - before;
        if (budgetFrames > 0) {
            // Only pictures others refer to, and the few kept, are decoded.
            EXPECT_LT(prerolled, key - gopStart) << "no picture was left out";
        }
        const int64_t decoded = SFrameDecoder::PicturesDecoded();
        for (int64_t n = key - 1; n >= key - kept; --n) {
            checkStep(ahead, n);
        }
        // The frames decoded ahead of a step back are in the cache too.
        EXPECT_LE(SFrameDecoder::PicturesDecoded() - decoded, 3) << "the steps back decoded";
    }
}

const std::vector<std::string> kGopArgs = {
    "-g", std::to_string(kGop), "-keyint_min", std::to_string(kGop), "-sc_threshold", "0"};

std::vector<std::string> Codec(std::vector<std::string> args) {
    args.insert(args.end(), kGopArgs.begin(), kGopArgs.end());
    return args;
}

std::vector<SPrerollCase> Cases() {
    const auto h264Pyramid = Codec({"-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                                    "-b-pyramid", "normal", "-pix_fmt", "yuv444p"});
    const auto h264422 =
        Codec({"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv422p10le"});
    const auto mpeg2 = Codec({"-c:v", "mpeg2video", "-bf", "2", "-q:v", "4"});
    const auto mpeg4 = Codec({"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-q:v", "4"});
    const auto hevc = Codec({"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
                             "bframes=3:log-level=error"});
    std::vector<SPrerollCase> cases;
    for (const int budget : {0, 10}) {
        const bool small = budget > 0;
        cases.push_back(
            {small ? "h264_pyramid_odd_few" : "h264_pyramid_odd", "mp4", h264Pyramid, 321, budget});
        cases.push_back(
            {small ? "h264_422_10bit_few" : "h264_422_10bit", "mkv", h264422, 320, budget});
        cases.push_back({small ? "mpeg2_ts_few" : "mpeg2_ts", "ts", mpeg2, 320, budget});
        cases.push_back({small ? "mpeg4_avi_few" : "mpeg4_avi", "avi", mpeg4, 320, budget});
        if (!small) {
            // HEVC's pictures are all decoded: only the budget-free case says more.
            cases.push_back({"hevc_10bit", "mp4", hevc, 320, budget});
        }
    }
    return cases;
}

// Frames after the key frame shown, nearer to it, take the cache's room: the pass over the
// GOP before it ends all the same, with the nearest frames kept, rather than decoding the
// ones let go of again and again.
TEST(PrerollBudget, APassEndsWhenTheCacheLetsItsFirstFramesGo) {
    const SPrerollCase c = Cases().front();
    const std::string path = MakeMovingClip(c);
    ASSERT_FALSE(path.empty());
    SOpened opened = Open(path);
    ASSERT_TRUE(opened.decoder && opened.index);
    const int64_t key = kGop;
    ASSERT_NE(opened.index->KeyFor(key), opened.index->KeyFor(key - 1));
    opened.decoder->SeekFrame(0);
    ASSERT_EQ(opened.decoder->Next(), SFrameDecoder::EResult::Frame);
    // Room for the GOP before the key frame and the four frames from it on.
    const int64_t budget = (kGop + 4) * SFrameCache::SizeOf(opened.decoder->CurrentFrame());
    SDecodeAhead ahead(std::move(opened.decoder), budget);
    for (const int64_t n : {key + 12, key}) {
        ahead.SeekFrame(n);
        ASSERT_EQ(ahead.Next(), SFrameDecoder::EResult::Frame);
        ASSERT_EQ(ahead.CurrentNumber(), n);
    }
    EXPECT_TRUE(ahead.WaitIdle(kRestLimit)) << "the pre-roll never ended";
    const int64_t decoded = SFrameDecoder::PicturesDecoded();
    ahead.SeekFrame(key - 1);
    ASSERT_EQ(ahead.Next(), SFrameDecoder::EResult::Frame);
    EXPECT_EQ(ahead.CurrentNumber(), key - 1);
    EXPECT_LE(SFrameDecoder::PicturesDecoded() - decoded, 3) << "the frame before was not kept";
}

INSTANTIATE_TEST_SUITE_P(Clips, Preroll, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SPrerollCase>& info) {
                             return info.param.m_pszName;
                         });

// A run after a rest: the frames the rest left in the cache (decoded ahead of it, and the
// pre-roll's before it) are served to the run among frames it decodes, and every frame
// carries the picture its number says. An FFV1 AVI cut short (no idx1) has every packet
// flagged key, though only one frame in ten is.
struct SRunAfterRest {
    const char* m_pszName;
    SClipSpec m_spec;
    int64_t m_llRest;
    bool m_bCut;  // the last quarter of the file cut off: its last frame is whole no more
};

void PrintTo(const SRunAfterRest& c, std::ostream* os) {
    *os << c.m_pszName;
}

SClipSpec WithArgs(SClipSpec spec, const std::vector<std::string>& args) {
    spec.codecArgs.insert(spec.codecArgs.end(), args.begin(), args.end());
    return spec;
}

class RunAfterRest : public testing::TestWithParam<SRunAfterRest> {};

TEST_P(RunAfterRest, EveryFrameIsTheOneItsNumberSays) {
    const SRunAfterRest& c = GetParam();
    std::string path = MakeClip(c.m_spec);
    if (c.m_bCut) {
        path = CopyClip(path, "run-after-rest", "cut.avi");
        std::filesystem::resize_file(path, std::filesystem::file_size(path) * 3 / 4);
    }
    SOpened opened = Open(path);
    ASSERT_TRUE(opened.decoder && opened.index);
    const int64_t count = opened.index->Count();
    ASSERT_LT(c.m_llRest + 4, count);
    const int width = opened.decoder->Width();
    const int height = opened.decoder->Height();
    SFrameConverter converter(width, height);
    std::vector<uint8_t> picture(converter.Format().Bytes());
    SDecodeAhead ahead(std::move(opened.decoder), SFrameCache::DefaultBudget());
    ahead.SeekFrame(c.m_llRest);
    ASSERT_EQ(ahead.Next(), SFrameDecoder::EResult::Frame);
    ASSERT_TRUE(ahead.WaitIdle(kRestLimit));  // the pre-roll and the frames ahead are in

    ahead.SetRunning(true);
    ahead.SeekFrame(0);
    std::vector<int64_t> numbers;
    while (ahead.Next() == SFrameDecoder::EResult::Frame) {
        const int64_t n = ahead.CurrentNumber();
        numbers.push_back(n);
        ASSERT_TRUE(converter.Convert(ahead.CurrentFrame(), picture.data()));
        if (!c.m_bCut || n + 1 < count) {
            EXPECT_EQ(DecodeFrameIndex(SPicture{converter.Format(), picture.data()}), n);
        }
    }
    // Every frame in order (the cut one's last may not decode at all).
    ASSERT_GE(numbers.size(), static_cast<size_t>(c.m_bCut ? count - 1 : count));
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], static_cast<int64_t>(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RunAfterRest,
    testing::Values(
        SRunAfterRest{"ffv1_mid_gop", WithArgs(AviFfv1Clip(40), {"-g", "10"}), 15, true},
        SRunAfterRest{"ffv1_key_frame", WithArgs(AviFfv1Clip(40), {"-g", "10"}), 20, true},
        SRunAfterRest{"h264_bframes", Mp4H264Clip(75), 50, false}),
    [](const testing::TestParamInfo<SRunAfterRest>& info) { return info.param.m_pszName; });

}  // namespace
