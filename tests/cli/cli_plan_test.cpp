// molvane-cli plan: ranges that cover the frames without overlap, each but the first starting
// at a frame that a decoder started there (on its packet, nothing before it) gives exactly
// as a decode of the whole file does; open-GOP leading pictures stay with the range before.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace {

struct SRange {
    int64_t m_llFirst, m_llLast;
};

std::vector<SRange> Plan(const std::vector<std::string>& args) {
    const SCliRun run = RunCli(args);
    EXPECT_EQ(run.m_nStatus, 0) << run.m_strErr;
    std::vector<SRange> ranges;
    std::istringstream lines(run.m_strOut);
    SRange range{};
    while (lines >> range.m_llFirst >> range.m_llLast) {
        ranges.push_back(range);
    }
    return ranges;
}

// The pictures a decoder gives, by presentation time: each picture's bytes.
using SPictures = std::map<int64_t, std::string>;

// Decodes the video stream of path with a fresh decoder from the key packet presented at
// startPts (from the first packet when startPts is AV_NOPTS_VALUE); packets before it are
// read and dropped, never decoded.
SPictures DecodeFrom(const std::string& path, int64_t startPts) {
    SPictures pictures;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return pictures;
    }
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) >= 0) {
                const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format),
                                                          frame->width, frame->height, 1);
                std::string bytes(static_cast<size_t>(size), '\0');
                av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), size, frame->data,
                                        frame->linesize, static_cast<AVPixelFormat>(frame->format),
                                        frame->width, frame->height, 1);
                pictures[frame->best_effort_timestamp] = std::move(bytes);
                av_frame_unref(frame);
            }
        };
        bool started = startPts == AV_NOPTS_VALUE;
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                started =
                    started || (packet->pts == startPts && (packet->flags & AV_PKT_FLAG_KEY) != 0);
                if (started && avcodec_send_packet(context, packet) >= 0) {
                    drain();
                }
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(context, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return pictures;
}

struct SPlanCase {
    const char* m_pszName;
    SClipSpec m_clip;
};

class CliPlan : public testing::TestWithParam<SPlanCase> {};

TEST_P(CliPlan, RangesStartWhereDecodingAloneGivesTheWholeDecodesPictures) {
    const SClipSpec& spec = GetParam().m_clip;
    const std::string clip = MakeClip(spec);
    const std::vector<SRange> ranges = Plan({"plan", clip, "--parts", "4"});
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges.front().m_llFirst, 0);
    EXPECT_EQ(ranges.back().m_llLast, spec.frames - 1);
    const SPictures whole = DecodeFrom(clip, AV_NOPTS_VALUE);
    ASSERT_EQ(whole.size(), static_cast<size_t>(spec.frames));
    std::vector<int64_t> times;  // frame n is shown at times[n]
    for (const auto& [pts, bytes] : whole) {
        times.push_back(pts);
    }
    for (size_t i = 1; i < ranges.size(); ++i) {
        ASSERT_EQ(ranges[i].m_llFirst, ranges[i - 1].m_llLast + 1);
        const int64_t start = times[static_cast<size_t>(ranges[i].m_llFirst)];
        const SPictures alone = DecodeFrom(clip, start);
        // Every frame of the range, and the frames after it, as in the whole decode.
        for (int64_t n = ranges[i].m_llFirst; n < spec.frames; ++n) {
            const auto picture = alone.find(times[static_cast<size_t>(n)]);
            ASSERT_NE(picture, alone.end()) << "frame " << n << " from " << ranges[i].m_llFirst;
            EXPECT_TRUE(picture->second == whole.at(times[static_cast<size_t>(n)]))
                << "frame " << n << " decoded from " << ranges[i].m_llFirst;
        }
    }
}

SClipSpec OpenGopClip(const std::string& ext) {
    SClipSpec spec;
    spec.ext = ext;
    // MPEG-2's GOPs are open unless asked otherwise: the B-pictures after each I-picture
    // are shown before it and refer to the GOP before.
    spec.codecArgs = {"-c:v", "mpeg2video", "-q:v", "3", "-g", "12", "-bf", "2"};
    spec.frames = 60;
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, CliPlan,
    testing::Values(SPlanCase{"Mp4", Mp4H264Clip(200)}, SPlanCase{"Mkv", MkvH264Clip(200)},
                    SPlanCase{"TsOpenGop", OpenGopClip("ts")},
                    SPlanCase{
                        "MxfOpenGop",
                        [] {
                            SClipSpec spec = OpenGopClip("mxf");
                            spec.codecArgs.insert(spec.codecArgs.end(), {"-pix_fmt", "yuv422p"});
                            return spec;
                        }()}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

TEST(CliPlan, FewerPartsThanGopsBalancedByBytesAndTheSelection) {
    // Two GOPs of 50 frames: no more than two parts.
    SClipSpec spec = Mp4H264Clip(100);
    spec.codecArgs.insert(spec.codecArgs.end(), {"-keyint_min", "50", "-sc_threshold", "0"});
    const std::string clip = MakeClip(spec);
    const std::vector<SRange> two = Plan({"plan", clip, "--parts", "5"});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].m_llFirst, 0);
    EXPECT_EQ(two[1].m_llFirst, 50);
    EXPECT_EQ(two[1].m_llLast, 99);
    // Intra-only frames start anywhere: equal parts of equal frames.
    const std::string mjpeg = MakeClip(AviMjpegClip(40));
    const std::vector<SRange> four = Plan({"plan", mjpeg, "--parts", "4"});
    ASSERT_EQ(four.size(), 4u);
    for (size_t i = 0; i < four.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(four[i].m_llLast - four[i].m_llFirst + 1), 10.0, 2.0);
    }
    // Within --from/--to, and no part without a selected frame.
    const std::vector<SRange> some =
        Plan({"plan", mjpeg, "--parts", "8", "--from", "5", "--to", "30", "--every", "10"});
    ASSERT_EQ(some.size(), 3u);  // frames 5, 15 and 25
    EXPECT_EQ(some.front().m_llFirst, 5);
    EXPECT_EQ(some.back().m_llLast, 25);  // the last frame selected
    // One JSON object.
    const SCliRun json = RunCli({"plan", clip, "--parts", "2", "--json"});
    EXPECT_EQ(json.m_strOut,
              "{\"file\":\"" + clip + "\",\"frames\":100,\"parts\":[[0,49],[50,99]]}\n");
}

TEST(CliPlan, Refusals) {
    const std::string clip = MakeClip(AviMjpegClip(10));
    const struct {
        std::vector<std::string> m_args;
        int m_nStatus;
        const char* m_pszHint;
    } kCases[] = {
        {{"plan", clip}, 2, "--parts"},
        {{"plan", clip, clip, "--parts", "2"}, 2, "one VIDEO"},
        {{"plan", clip, "--parts", "0"}, 2, "--parts"},
        {{"plan", clip, "--parts", "2", "--to", "10"}, 1, "has 10 frames"},
        {{"plan", MakeAudioOnlyFile(), "--parts", "2"}, 1, ".wav"},
        {{"average", clip, "--part", "5"}, 2, "FIRST-LAST"},
        {{"average", clip, "--part", "6-5"}, 2, "FIRST-LAST"},
        {{"average", clip, "--part", "5-10"}, 1, "part 5-10 lies outside"},
        {{"average", clip, "--part", "1-2", "--every", "5"}, 1, "holds none"},
    };
    for (const auto& c : kCases) {
        const SCliRun run = RunCli(c.m_args);
        EXPECT_EQ(run.m_nStatus, c.m_nStatus) << c.m_args.back();
        EXPECT_NE(run.m_strErr.find(c.m_pszHint), std::string::npos) << run.m_strErr;
    }
}

}  // namespace
