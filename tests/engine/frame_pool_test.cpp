// The decoder's frame pool on the formats files bring: every decoded frame, kept after
// the decoder is gone (as the frame cache keeps them), equals the ffmpeg command's raw
// output of the same file byte for byte. Formats the pool leaves to FFmpeg (palettes)
// decode as well. Memory faulted in beforehand is what the frames then use.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "engine/source/SFrameDecoder.h"
#include "engine/source/SMediaFile.h"
#include "tests/common/TestClips.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// One clip to decode and the name its test is reported under.
struct SPoolCase {
    // Returned below as the gtest parameter name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    std::string strName;
    SClipSpec clip;
};

// B-frames are allowed (-bf 2), so frames can be coded in another order than they are shown, and
// the decoder has to hold some back while later ones are decoded.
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

// The sizes matter as well as the formats: H.264 codes in 16-pixel blocks, so 426 is coded as 432
// columns and 1080 as 1088, and the decoded buffers are larger than the picture that is compared.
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

// Opens the first video stream of a file. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; callers must test for null themselves.
std::unique_ptr<SFrameDecoder> OpenDecoder(const std::string& path) {
    std::string error;
    auto file = SMediaFile::Open(path, &error);
    EXPECT_TRUE(file) << error;
    if (!file) {
        return nullptr;
    }
    int stream = 0;
    while (stream < file->StreamCount() && file->Stream(stream).type != AVMEDIA_TYPE_VIDEO) {
        ++stream;
    }
    auto decoder = SFrameDecoder::Open(file, stream, &error);
    EXPECT_TRUE(decoder) << error;
    return decoder;
}

// Page faults served without disk reads, counted for the whole process since it started, on all
// threads. Only the difference between two calls means anything.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

class FramePool : public testing::TestWithParam<SPoolCase> {};

TEST_P(FramePool, FramesKeptPastTheDecoderEqualTheFfmpegCommandsOutput) {
    const std::string path = MakeClip(GetParam().clip);
    const std::string raw = MakeTempDir("frame_pool") + "/frames.raw";
    // With passthrough ffmpeg writes each decoded frame once, neither repeating nor dropping any
    // to hold a constant rate, so the raw file can be matched frame by frame.
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v:0", "-fps_mode",
                          "passthrough", "-f", "rawvideo", raw}),
              0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};

    // Clones take references to the decoder's buffers and copy no pixels. The inner block destroys
    // the decoder before they are read, so the comparison fails if the buffers do not outlive it.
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
        // Alignment 1 packs the rows without padding, as rawvideo output does. A 426x240 yuv420p
        // frame takes 426*240 + 2*(213*120) = 153360 bytes, whatever its linesize is.
        const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> packed(static_cast<size_t>(size));
        ASSERT_EQ(av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format,
                                          frame->width, frame->height, 1),
                  size);
        // Must come before the comparison, since std::equal is given no end for the expected bytes
        // and would read past them if the raw file were short.
        ASSERT_LE(offset + packed.size(), expected.size()) << "frame " << i;
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), expected.begin() + offset))
            << "frame " << i;
        offset += packed.size();
        av_frame_free(&frame);
    }
    // Bytes left over would mean that ffmpeg wrote more than the decoder delivered.
    EXPECT_EQ(offset, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, FramePool, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SPoolCase>& info) {
                             return info.param.strName;
                         });

// Faults while decoding and keeping every frame of a clip, after faulting in memory
// for them beforehand or not.
long FaultsKeepingEveryFrame(const std::string& path, int frames, bool prefault,
                             long* pagesPerFrame) {
    // On failure -1 is returned and pagesPerFrame is left as it was; the caller's 0 then fails its
    // check on the page count.
    auto decoder = OpenDecoder(path);
    if (!decoder) {
        return -1;
    }
    EXPECT_FALSE(decoder->Prefault(40, int64_t{1} << 30)) << "nothing to do before a frame";
    std::vector<AVFrame*> kept;
    EXPECT_EQ(decoder->Next(), SFrameDecoder::EResult::Frame);
    kept.push_back(av_frame_clone(decoder->CurrentFrame()));
    EXPECT_FALSE(decoder->Prefault(40, 0)) << "no room: nothing to do";
    int calls = 0;
    // Each call may do only part of the work, so it is repeated until it reports nothing left.
    // Asking for 16 frames more than the clip has leaves some slack, and the limit of 1000 calls
    // keeps a Prefault that never ends from hanging the test.
    while (prefault && decoder->Prefault(frames + 16, int64_t{1} << 30) && calls < 1000) {
        ++calls;
    }
    EXPECT_LT(calls, 1000);
    // Read after the first frame and the prefaulting, so that their own faults are not counted.
    const long before = MinorFaults();
    // Holding every clone keeps its buffer from being reused, so each new frame needs memory of
    // its own.
    while (decoder->Next() == SFrameDecoder::EResult::Frame) {
        kept.push_back(av_frame_clone(decoder->CurrentFrame()));
    }
    const long faults = MinorFaults() - before;
    EXPECT_EQ(static_cast<int>(kept.size()), frames);
    *pagesPerFrame =
        static_cast<long>(kept[0]->buf[0]->size) / static_cast<long>(sysconf(_SC_PAGESIZE));
    for (AVFrame* frame : kept) {
        av_frame_free(&frame);
    }
    return faults;
}

// After Prefault has run to its end, the frames kept fault at most half of their pages
// in (the decoder's own tables still fault); without it, every page of every frame.
TEST(FramePoolPrefault, KeptFramesUseMemoryFaultedInBeforehand) {
    const SClipSpec spec = H264(854, 480, 60, "yuv420p");
    const std::string path = MakeClip(spec);
    long pages = 0;
    const long prefaulted = FaultsKeepingEveryFrame(path, spec.frames, true, &pages);
    const long lazy = FaultsKeepingEveryFrame(path, spec.frames, false, &pages);
    ASSERT_GT(pages, 0);
    // With 150 pages a frame, for example, the lazy run must fault more than 150 * 60 / 2 = 4500
    // times more often than the prefaulted one.
    EXPECT_GT(lazy - prefaulted, pages * spec.frames / 2)
        << prefaulted << " page faults with memory faulted in beforehand, " << lazy
        << " without, for " << spec.frames << " frames of " << pages << " pages";
}

}  // namespace
