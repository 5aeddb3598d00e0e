/*
 * Turns what FFmpeg knows of an opened file into text for display, in two steps. ReadFileFacts
 * copies the container's and stream's figures into an SFileFacts, with -1, 0 or "unspecified"
 * where they are missing. FactRows formats that copy without touching the file, so it can be
 * called later, once a counted number of frames is there to replace the container's.
 */
#include "engine/media/FileFacts.h"

#include <cstdio>

#include "engine/media/SMediaFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace {
// The format must take exactly one double; a result beyond 63 characters is cut off.
std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// FFmpeg's name of a colour property, "unspecified" where the stream leaves it open.
template <class E>
std::string NameOf(E value, E unspecified, const char* (*name)(E)) {
    // The open value is tested first, so that FFmpeg's own word for it is not shown. A value
    // FFmpeg has no name for gives null and ends in the same "unspecified".
    const char* text = value == unspecified ? nullptr : name(value);
    return text != nullptr && *text != '\0' ? text : "unspecified";
}

// 1234567 as "1,234,567".
std::string Grouped(int64_t number) {
    std::string digits = std::to_string(number);
    // Works from the right so that positions still to come stay valid: 1234567 gets commas at 4
    // and then 1. For a negative number the loop stops at 1, so -123456 becomes "-123,456" and not
    // "-,123,456".
    for (int at = static_cast<int>(digits.size()) - 3; at > (number < 0 ? 1 : 0); at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return digits;
}

std::string RangeName(AVColorRange range) {
    switch (range) {
        case AVCOL_RANGE_MPEG:
            return "limited (tv)";
        case AVCOL_RANGE_JPEG:
            return "full (pc)";
        default:
            return "unspecified";
    }
}
}  // namespace

SFileFacts ReadFileFacts(const SMediaFile& file, int stream) {
    SFileFacts facts;
    const AVFormatContext* format = file.Context();
    // A bad stream number gives the default facts: empty texts and figures that read as unknown.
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
    // The average rate is preferred; the fallback may itself be unset, so FactRows checks both of
    // its parts.
    facts.m_rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    // The container's duration is in microseconds (12500000 is 12.5 s), the stream's in its own
    // time base (450000 at 1/90000 is 5 s). AV_NOPTS_VALUE is negative, so the tests above 0
    // reject it too.
    facts.m_dSeconds = format->duration > 0  ? double(format->duration) / AV_TIME_BASE
                       : video->duration > 0 ? double(video->duration) * av_q2d(video->time_base)
                                             : -1;
    facts.m_llStatedFrames = video->nb_frames;
    // avio_size returns a negative error code when the size cannot be had, which also reads as
    // unknown.
    facts.m_llFileBytes = format->pb != nullptr ? avio_size(format->pb) : -1;
    facts.m_llBitRate = codec->bit_rate;
    // The container's rate covers sound and other streams as well, so the flag makes FactRows
    // label it as the whole file's.
    if (facts.m_llBitRate <= 0 && format->bit_rate > 0) {
        facts.m_llBitRate = format->bit_rate;
        facts.m_bFileBitRate = true;
    }
    facts.m_strRange = RangeName(codec->color_range);
    facts.m_strMatrix = NameOf(codec->color_space, AVCOL_SPC_UNSPECIFIED, av_color_space_name);
    facts.m_strPrimaries =
        NameOf(codec->color_primaries, AVCOL_PRI_UNSPECIFIED, av_color_primaries_name);
    facts.m_strTransfer = NameOf(codec->color_trc, AVCOL_TRC_UNSPECIFIED, av_color_transfer_name);
    facts.m_strChromaSiting =
        NameOf(codec->chroma_location, AVCHROMA_LOC_UNSPECIFIED, av_chroma_location_name);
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
    // For example, 30000/1001 is shown as "29.970 frames/s".
    rows.emplace_back("Frame rate", rate.num > 0 && rate.den > 0
                                        ? Printf("%.3f frames/s", av_q2d(rate))
                                        : "unknown");
    rows.emplace_back("Duration",
                      facts.m_dSeconds >= 0 ? Printf("%.3f s", facts.m_dSeconds) : "unknown");
    const int64_t frames = frameCount > 0 ? frameCount : facts.m_llStatedFrames;
    rows.emplace_back("Frames", frames > 0 ? std::to_string(frames) : "unknown");
    // The closing bracket sits in the second format: 5242880 gives "5,242,880 bytes (5.0 MiB)".
    rows.emplace_back("File size", facts.m_llFileBytes >= 0
                                       ? Grouped(facts.m_llFileBytes) + " bytes (" +
                                             Printf("%.1f MiB)", facts.m_llFileBytes / 1048576.0)
                                       : "unknown");
    // Adding 500 rounds to the nearest thousand: 1234567 becomes 1235, shown as "1,235 kbit/s".
    rows.emplace_back("Bit rate", facts.m_llBitRate > 0
                                      ? Grouped((facts.m_llBitRate + 500) / 1000) + " kbit/s" +
                                            (facts.m_bFileBitRate ? " (the whole file)" : "")
                                      : "unknown");
    rows.emplace_back("Colour range", facts.m_strRange);
    rows.emplace_back("Matrix", facts.m_strMatrix);
    rows.emplace_back("Primaries", facts.m_strPrimaries);
    rows.emplace_back("Transfer", facts.m_strTransfer);
    rows.emplace_back("Chroma siting", facts.m_strChromaSiting);
    return rows;
}
