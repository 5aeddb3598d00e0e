// An AVI run hands the decoder's own pictures to encoders that take them: read back with
// libavformat/libavcodec, FFV1 gives the decoded planes exactly and MJPEG shows, through
// the program's one conversion, what the program shows of the source. Sources a codec
// cannot keep as they are (other colour matrices, 10-bit for an 8-bit codec) go through
// BGR24 and still decode back to the program's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "engine/document/AnalysisIds.h"
#include "output/AviCodecs.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"
#include "engine/source/SFrameConverter.h"

namespace {

struct SFrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
using SFramePtr = std::unique_ptr<AVFrame, SFrameFree>;

struct SDecoded {
    std::string m_strPixFmt;  // of the video stream's decoder
    std::vector<SFramePtr> m_vFrames;
};

// Every frame of the file's video stream, decoded by libavcodec.
SDecoded DecodeAll(const std::string& path) {
    SDecoded out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            for (;;) {
                SFramePtr frame(av_frame_alloc());
                if (avcodec_receive_frame(context, frame.get()) < 0) {
                    return;
                }
                out.m_vFrames.push_back(std::move(frame));
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0) {
                drain();
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(context, nullptr);
        drain();
        av_packet_free(&packet);
        const char* name = av_get_pix_fmt_name(context->pix_fmt);
        out.m_strPixFmt = name ? name : "";
    }
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return out;
}

// The planes of two pictures of one format are byte for byte the same.
bool SamePlanes(const AVFrame* a, const AVFrame* b) {
    if (a->format != b->format || a->width != b->width || a->height != b->height) {
        return false;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
    const int bytes = (desc->comp[0].depth + 7) / 8;
    for (int p = 0; p < 3; ++p) {
        const int w = (p ? AV_CEIL_RSHIFT(a->width, desc->log2_chroma_w) : a->width) * bytes;
        const int h = p ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
        for (int y = 0; y < h; ++y) {
            if (std::memcmp(a->data[p] + static_cast<ptrdiff_t>(y) * a->linesize[p],
                            b->data[p] + static_cast<ptrdiff_t>(y) * b->linesize[p], w) != 0) {
                return false;
            }
        }
    }
    return true;
}

// The frames as the program shows them: its own conversion to BGR24.
std::vector<std::vector<uint8_t>> Shown(const SDecoded& decoded, int width, int height) {
    SFrameConverter converter(width, height);
    std::vector<std::vector<uint8_t>> shown;
    for (const SFramePtr& frame : decoded.m_vFrames) {
        shown.emplace_back(converter.Format().Bytes());
        EXPECT_TRUE(converter.Convert(frame.get(), shown.back().data()));
    }
    return shown;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

enum class ECheck {
    Planes,      // the decoded planes equal the source's
    ShownExact,  // the program shows exactly what it shows of the source
    ShownPsnr,   // ... within kMinPsnr
};

constexpr double kMinPsnr = 38.0;

struct SPassCase {
    const char* m_pszName;
    std::vector<std::string> m_vSourceArgs;  // how the H.264 source is made
    const char* m_pszCodec;
    const char* m_pszAviPixFmt;  // what the AVI stream holds
    ECheck m_check;
};

class AviPassThrough : public testing::TestWithParam<SPassCase> {};

TEST_P(AviPassThrough, DecodesBackToTheExpectedFrames) {
    const SPassCase& test = GetParam();
    SClipSpec spec;
    spec.ext = "mkv";
    spec.width = 854;
    spec.height = 480;
    spec.frames = 12;
    spec.codecArgs = {"-c:v", "libx264", "-preset", "veryfast", "-crf",
                      "20",   "-g",      "6",       "-bf",      "2"};
    spec.codecArgs.insert(spec.codecArgs.end(), test.m_vSourceArgs.begin(),
                          test.m_vSourceArgs.end());
    const std::string video = CopyClip(MakeClip(spec), std::string("pass-") + test.m_pszName);
    SDocHarness harness;
    const std::string codec = test.m_pszCodec;
    harness.host.SetChooser(
        [codec](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
            options.m_strCodec = codec;
            return true;
        });
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.Command(ID_CONVERT_AVI);
    ASSERT_TRUE(harness.host.WaitFor(
        [&] { return harness.Mode() == ModeNone && harness.State() == StatePaused; }));

    const SDecoded source = DecodeAll(video);
    const SDecoded written = DecodeAll(video + ".avi");
    ASSERT_EQ(source.m_vFrames.size(), static_cast<size_t>(spec.frames));
    ASSERT_EQ(written.m_vFrames.size(), source.m_vFrames.size());
    EXPECT_EQ(written.m_strPixFmt, test.m_pszAviPixFmt);
    if (test.m_check == ECheck::Planes) {
        for (size_t i = 0; i < source.m_vFrames.size(); ++i) {
            EXPECT_TRUE(SamePlanes(source.m_vFrames[i].get(), written.m_vFrames[i].get()))
                << "frame " << i;
        }
        return;
    }
    const auto expected = Shown(source, spec.width, spec.height);
    const auto shown = Shown(written, spec.width, spec.height);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (test.m_check == ECheck::ShownExact) {
            EXPECT_TRUE(expected[i] == shown[i]) << "frame " << i;
        } else {
            EXPECT_GE(Psnr(expected[i], shown[i]), kMinPsnr) << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AviPassThrough,
    testing::Values(
        SPassCase{"ffv1", {"-pix_fmt", "yuv420p"}, "ffv1", "yuv420p", ECheck::Planes},
        SPassCase{"mjpeg", {"-pix_fmt", "yuv420p"}, "mjpeg", "yuvj420p", ECheck::ShownPsnr},
        SPassCase{"mjpeg422", {"-pix_fmt", "yuv422p"}, "mjpeg", "yuvj422p", ECheck::ShownPsnr},
        // 10-bit 4:2:2 is beyond JPEG's 8 bits: through BGR24 (4:2:0 then, not 4:2:2).
        SPassCase{
            "mjpeg10bit422", {"-pix_fmt", "yuv422p10le"}, "mjpeg", "yuvj420p", ECheck::ShownPsnr},
        SPassCase{"ffv1bit10", {"-pix_fmt", "yuv422p10le"}, "ffv1", "yuv422p10le", ECheck::Planes},
        // FFV1 in AVI states no colour matrix: BT.709 pictures keep their colours as BGR.
        SPassCase{"ffv1bt709",
                  {"-pix_fmt", "yuv420p", "-colorspace", "bt709"},
                  "ffv1",
                  "bgr0",
                  ECheck::ShownExact}),
    [](const testing::TestParamInfo<SPassCase>& info) { return info.param.m_pszName; });

}  // namespace
