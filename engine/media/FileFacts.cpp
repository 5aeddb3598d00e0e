#include "engine/media/FileFacts.h"

#include <cstdio>

#include "engine/media/SMediaFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace {
std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
}  // namespace

SFileFacts ReadFileFacts(const SMediaFile& file, int stream) {
    SFileFacts facts;
    const AVFormatContext* format = file.Context();
    if (format == nullptr || stream < 0 || stream >= static_cast<int>(format->nb_streams)) {
        return facts;
    }
    const AVStream* video = format->streams[stream];
    const AVCodecParameters* codec = video->codecpar;
    facts.m_strFile = file.Path();
    facts.m_strContainer =
        format->iformat->long_name ? format->iformat->long_name : format->iformat->name;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    facts.m_strCodec = descriptor && descriptor->long_name
                           ? std::string(descriptor->name) + " (" + descriptor->long_name + ")"
                           : avcodec_get_name(codec->codec_id);
    const char* pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(codec->format));
    facts.m_strPixelFormat = pixels ? pixels : "unknown";
    facts.m_nWidth = codec->width;
    facts.m_nHeight = codec->height;
    facts.m_rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    facts.m_dSeconds = format->duration > 0  ? double(format->duration) / AV_TIME_BASE
                       : video->duration > 0 ? double(video->duration) * av_q2d(video->time_base)
                                             : -1;
    facts.m_llStatedFrames = video->nb_frames;
    return facts;
}

SFactRows FactRows(const SFileFacts& facts, int64_t frameCount) {
    SFactRows rows;
    rows.emplace_back("File", facts.m_strFile);
    rows.emplace_back("Container", facts.m_strContainer);
    rows.emplace_back("Codec", facts.m_strCodec);
    rows.emplace_back("Pixel format", facts.m_strPixelFormat);
    rows.emplace_back("Size",
                      std::to_string(facts.m_nWidth) + " x " + std::to_string(facts.m_nHeight));
    const AVRational rate = facts.m_rate;
    rows.emplace_back("Frame rate", rate.num > 0 && rate.den > 0
                                        ? Printf("%.3f frames/s", av_q2d(rate))
                                        : "unknown");
    rows.emplace_back("Duration",
                      facts.m_dSeconds >= 0 ? Printf("%.3f s", facts.m_dSeconds) : "unknown");
    const int64_t frames = frameCount > 0 ? frameCount : facts.m_llStatedFrames;
    rows.emplace_back("Frames", frames > 0 ? std::to_string(frames) : "unknown");
    return rows;
}
