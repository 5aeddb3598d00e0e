/*
 * Opens a video through SMediaFile, picks its best video stream and turns the container's and
 * stream's parameters into rows of text. A file that cannot be opened or has no video stream gives
 * a lone "Error" row. Past that point nothing fails any more: a value the container does not give
 * falls back to a second source or to "unknown", so the rows are the same for every file.
 */
#include "ui/FileFacts.h"

#include <cstdio>
#include <memory>

#include "engine/media/SMediaFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace {
// snprintf cuts the text at 63 characters. A format that uses only a is fine, as printf ignores
// arguments left over.
std::string Printf(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> ReadFileFacts(const std::string& path,
                                                               int64_t frameCount) {
    std::vector<std::pair<std::string, std::string>> facts;
    // Opened as the analysis opens it: the named file alone, never what a playlist names.
    std::string error;
    const std::shared_ptr<SMediaFile> file = SMediaFile::Open(path, &error);
    // Claim has to succeed before the context is used. It is given no error string, so when it
    // fails after a good Open the message may end in a plain full stop.
    if (!file || !file->Claim()) {
        return {{"Error", "Cannot open " + path + (error.empty() ? "." : ": " + error)}};
    }
    AVFormatContext* format = file->Context();
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return {{"Error", "No video stream in " + path + "."}};
    }
    // These pointers belong to file, which stays alive to the end of the function; the rows hold
    // copies of the text.
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* codec = stream->codecpar;
    facts.emplace_back("File", path);
    facts.emplace_back("Container", format->iformat->long_name ? format->iformat->long_name
                                                               : format->iformat->name);
    // The descriptor is null for a codec id FFmpeg has no entry for; avcodec_get_name still
    // returns a text then.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    facts.emplace_back("Codec",
                       descriptor && descriptor->long_name
                           ? std::string(descriptor->name) + " (" + descriptor->long_name + ")"
                           : avcodec_get_name(codec->codec_id));
    const char* pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(codec->format));
    facts.emplace_back("Pixel format", pixels ? pixels : "unknown");
    facts.emplace_back("Size",
                       std::to_string(codec->width) + " x " + std::to_string(codec->height));
    // An average rate that is not known has a numerator of 0, and the stream's base rate is taken.
    // 30000/1001 is shown as 29.970.
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    facts.emplace_back("Frame rate", rate.num > 0 && rate.den > 0
                                         ? Printf("%.3f frames/s", av_q2d(rate))
                                         : "unknown");
    // The container's duration counts microseconds (12500000 is 12.500 s), the stream's its own
    // time base. An unset duration is a negative number, so it fails the test too; -1 means
    // neither is known.
    const double seconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE
                           : stream->duration > 0
                               ? double(stream->duration) * av_q2d(stream->time_base)
                               : -1;
    facts.emplace_back("Duration", seconds >= 0 ? Printf("%.3f s", seconds) : "unknown");
    // The analysis' own count goes first; nb_frames is 0 where the container does not say.
    const int64_t frames = frameCount > 0 ? frameCount : stream->nb_frames;
    facts.emplace_back("Frames", frames > 0 ? std::to_string(frames) : "unknown");
    return facts;
}
