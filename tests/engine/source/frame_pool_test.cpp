// The decoder's frame pool on the formats files bring: every decoded frame, kept after
// the decoder is gone (as the frame cache keeps them), equals the ffmpeg command's raw
// output of the same file byte for byte. Formats the pool leaves to FFmpeg (palettes)
// decode as well. Frames decoded into memory faulted in beforehand are the same frames.
#include <gtest/gtest.h>
#include "tests/engine/support/FirstVideo.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/source/SFrameDecoder.h"
#include "engine/source/SFramePool.h"
#include "engine/media/SMediaFile.h"
#include "tests/common/TestClips.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

struct SPoolCase {
    std::string strName;
    SClipSpec clip;
};

SClipSpec H264(int width, int height, int frames, const char* format) {
    SClipSpec spec;
    spec.ext = "mkv";
    spec.codecArgs = {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", format};
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    return spec;
}

SClipSpec Png(const char* format) {
    SClipSpec spec;
    spec.ext = "mov";
    spec.codecArgs = {"-c:v", "png", "-pix_fmt", format};
    spec.frames = 6;
    return spec;
}

std::vector<SPoolCase> Cases() {
    return {
        {"h264_426x240", H264(426, 240, 12, "yuv420p")},
        {"h264_422_10bit", H264(426, 240, 8, "yuv422p10le")},
        {"h264_portrait_1080x1920", H264(1080, 1920, 3, "yuv420p")},
        {"mpeg2_422", MxfMpeg2Clip(320, 240, 8)},
        {"mjpeg", AviMjpegClip(6)},
        {"ffv1_bgr0", AviFfv1Clip(6)},
        {"png_palette", Png("pal8")},
    };
}

std::unique_ptr<SFrameDecoder> OpenDecoder(const std::string& path) {
    int stream = 0;
    auto file = OpenFirstVideo(path, &stream);
    if (!file) {
        return nullptr;
    }
    std::string error;
    auto decoder = SFrameDecoder::Open(file, stream, &error);
    EXPECT_TRUE(decoder) << error;
    return decoder;
}

class FramePool : public testing::TestWithParam<SPoolCase> {};

TEST_P(FramePool, FramesKeptPastTheDecoderEqualTheFfmpegCommandsOutput) {
    const std::string path = MakeClip(GetParam().clip);
    const std::string raw = MakeTempDir("frame_pool") + "/frames.raw";
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v:0", "-fps_mode",
                          "passthrough", "-f", "rawvideo", raw}),
              0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};

    std::vector<AVFrame*> kept;
    {
        auto decoder = OpenDecoder(path);
        ASSERT_TRUE(decoder);
        while (decoder->Next() == SFrameDecoder::EResult::Frame) {
            kept.push_back(av_frame_clone(decoder->CurrentFrame()));
        }
    }
    ASSERT_EQ(static_cast<int>(kept.size()), GetParam().clip.frames);
    size_t offset = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        AVFrame* frame = kept[i];
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> packed(static_cast<size_t>(size));
        ASSERT_EQ(av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format,
                                          frame->width, frame->height, 1),
                  size);
        ASSERT_LE(offset + packed.size(), expected.size()) << "frame " << i;
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), expected.begin() + offset))
            << "frame " << i;
        offset += packed.size();
        av_frame_free(&frame);
    }
    EXPECT_EQ(offset, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, FramePool, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SPoolCase>& info) {
                             return info.param.strName;
                         });

// The packed pictures of every frame of a clip, each kept until the end, after memory
// for them was faulted in beforehand or not.
std::vector<std::vector<uint8_t>> KeepEveryFrame(const std::string& path, bool prefault) {
    std::vector<std::vector<uint8_t>> pictures;
    auto decoder = OpenDecoder(path);
    if (!decoder) {
        return pictures;
    }
    EXPECT_FALSE(decoder->Prefault(40, int64_t{1} << 30)) << "nothing to do before a frame";
    std::vector<AVFrame*> kept;
    EXPECT_EQ(decoder->Next(), SFrameDecoder::EResult::Frame);
    kept.push_back(av_frame_clone(decoder->CurrentFrame()));
    EXPECT_FALSE(decoder->Prefault(40, 0)) << "no room: nothing to do";
    if (prefault) {
        const int64_t done = SFramePool::PrefaultsDone();
        int calls = 0;
        while (decoder->Prefault(80, int64_t{1} << 30) && calls < 1000) {
            ++calls;
        }
        EXPECT_GT(calls, 0) << "memory for 80 frames was there before";
        EXPECT_LT(calls, 1000) << "Prefault never says it is done";
        EXPECT_EQ(SFramePool::PrefaultsDone(), done + 1);
        EXPECT_FALSE(decoder->Prefault(80, int64_t{1} << 30)) << "done stays done";
    }
    while (decoder->Next() == SFrameDecoder::EResult::Frame) {
        kept.push_back(av_frame_clone(decoder->CurrentFrame()));
    }
    for (AVFrame* frame : kept) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
        std::vector<uint8_t> packed(static_cast<size_t>(std::max(size, 0)));
        av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format,
                                frame->width, frame->height, 1);
        pictures.push_back(std::move(packed));
        av_frame_free(&frame);
    }
    return pictures;
}

// Prefault works in steps until its target is met, then says so once; frames then
// decoded into that memory (not zeroed, carved from its slabs) are the frames decoded
// without it. How many page faults it saves is a figure of bench/frame_pool_bench.
TEST(FramePoolPrefault, FramesInMemoryFaultedInBeforehandAreTheSame) {
    const SClipSpec spec = H264(854, 480, 60, "yuv420p");
    const std::string path = MakeClip(spec);
    const auto prefaulted = KeepEveryFrame(path, true);
    const auto lazy = KeepEveryFrame(path, false);
    ASSERT_EQ(static_cast<int>(prefaulted.size()), spec.frames);
    ASSERT_EQ(prefaulted.size(), lazy.size());
    for (size_t i = 0; i < lazy.size(); ++i) {
        EXPECT_TRUE(prefaulted[i] == lazy[i]) << "frame " << i;
    }
}

}  // namespace
