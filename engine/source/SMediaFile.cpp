/*
 * Opens a media file through FFmpeg and turns what the container and the probing tell into one
 * SStreamInfo per stream, with durations in 100 ns units. Open runs the steps in order: open the
 * container, probe it, then ReadStreamInfo. Where FFmpeg could only estimate the duration from
 * timestamps, ReadStreamInfo first has ScanEndTimes read the tail of the file. That scan moves the
 * reading position of the shared context and seeks back afterwards, so it has to run before
 * packets are read for decoding.
 */
#include "engine/source/SMediaFile.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
}

namespace {

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool ValidRate(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
}

}  // namespace

SMediaFile::~SMediaFile() {
    avformat_close_input(&m_pContext);
}

std::shared_ptr<SMediaFile> SMediaFile::Open(const std::string& path, std::string* error) {
    std::shared_ptr<SMediaFile> file(new SMediaFile);
    file->m_strPath = path;
    // A bare path always names a local file, even when it looks like "name:...",
    // which FFmpeg would otherwise take for a protocol.
    std::string url = path.find("://") == std::string::npos ? "file:" + path : path;
    // On failure FFmpeg frees the context and nulls the pointer, which the destructor's close
    // accepts.
    int result = avformat_open_input(&file->m_pContext, url.c_str(), nullptr, nullptr);
    if (result < 0) {
        if (error != nullptr) {
            *error = "cannot open " + path + ": " + ErrorText(result);
        }
        return nullptr;
    }
    // A failed probe is not fatal: streams already found are kept, and the code only adds detail
    // to the message when there are none.
    result = avformat_find_stream_info(file->m_pContext, nullptr);
    if (file->m_pContext->nb_streams == 0) {
        if (error != nullptr) {
            *error = path + " holds no stream" + (result < 0 ? ": " + ErrorText(result) : "");
        }
        return nullptr;
    }
    file->ReadStreamInfo();
    return file;
}

bool SMediaFile::SeeksByBytes() const {
    const AVInputFormat* format = m_pContext->iformat;
    return (format->flags & AVFMT_TS_DISCONT) != 0 && (format->flags & AVFMT_NO_BYTE_SEEK) == 0;
}

// Gives each stream's end in its own time base, AV_NOPTS_VALUE where unknown: the latest
// presentation time plus one frame. With a last pts of 900000, a last dts of 903600, a delay of
// 3600 and frames of 3600 ticks, the end is 907200 + 3600 = 910800.
std::vector<int64_t> SMediaFile::ScanEndTimes() {
    const size_t count = m_pContext->nb_streams;
    std::vector<int64_t> ends(count, AV_NOPTS_VALUE);
    const int64_t size = m_pContext->pb != nullptr ? avio_size(m_pContext->pb) : -1;
    if (size <= 0 || !SeeksByBytes()) {
        return ends;
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return ends;
    }
    // A frame without a timestamp of its own is shown its decoding delay after
    // its decoding time; the smallest such delay seen is the stream's.
    std::vector<int64_t> lastPts(count, AV_NOPTS_VALUE), lastDts(count, AV_NOPTS_VALUE),
        delay(count, INT64_MAX), frame(count, 0);
    // The last 1 MiB is tried first; 8 MiB are read only if that gave no decoding time and the
    // file is larger. A 5 MiB file is then read from byte 0.
    for (int64_t window : {int64_t{1} << 20, int64_t{8} << 20}) {
        if (av_seek_frame(m_pContext, -1, std::max<int64_t>(size - window, 0), AVSEEK_FLAG_BYTE) <
            0) {
            break;
        }
        bool found = false;
        // Bounded by the window: the reads run to the end of the file.
        while (av_read_frame(m_pContext, packet) >= 0) {
            const size_t s = static_cast<size_t>(packet->stream_index);
            // Some demuxers add streams while reading; the vectors are sized for those known at
            // the start, so packets of later ones are skipped.
            if (s < count) {
                if (packet->pts != AV_NOPTS_VALUE) {
                    // Packets come in decoding order, so with B-frames the last one read need not
                    // have the highest pts.
                    lastPts[s] = std::max(lastPts[s] == AV_NOPTS_VALUE ? INT64_MIN : lastPts[s],
                                          packet->pts);
                    if (packet->dts != AV_NOPTS_VALUE) {
                        delay[s] = std::min(delay[s], packet->pts - packet->dts);
                    }
                }
                if (packet->dts != AV_NOPTS_VALUE) {
                    lastDts[s] = std::max(lastDts[s] == AV_NOPTS_VALUE ? INT64_MIN : lastDts[s],
                                          packet->dts);
                    found = true;
                }
                frame[s] = std::max(frame[s], packet->duration);
            }
            av_packet_unref(packet);
        }
        if (found || size <= window) {
            break;
        }
    }
    av_packet_free(&packet);
    for (size_t s = 0; s < count; ++s) {
        int64_t last = lastPts[s];
        if (lastDts[s] != AV_NOPTS_VALUE && delay[s] != INT64_MAX && delay[s] >= 0) {
            last = std::max(last == AV_NOPTS_VALUE ? INT64_MIN : last, lastDts[s] + delay[s]);
        }
        const AVRational rate = m_pContext->streams[s]->avg_frame_rate;
        // Without packet durations the average rate gives the frame's length: 25 fps in a 1/90000
        // time base is 3600 ticks. With neither, the end stays unknown.
        if (frame[s] <= 0 && ValidRate(rate)) {
            frame[s] = av_rescale_q(1, av_inv_q(rate), m_pContext->streams[s]->time_base);
        }
        if (last != AV_NOPTS_VALUE && frame[s] > 0) {
            ends[s] = last + frame[s];
        }
    }
    // Back to the start for the first run.
    av_seek_frame(m_pContext, -1, 0, AVSEEK_FLAG_BYTE);
    return ends;
}

void SMediaFile::ReadStreamInfo() {
    std::vector<int64_t> endTimes;
    if (m_pContext->duration_estimation_method == AVFMT_DURATION_FROM_PTS) {
        endTimes = ScanEndTimes();
    }
    for (unsigned i = 0; i < m_pContext->nb_streams; ++i) {
        const AVStream* stream = m_pContext->streams[i];
        SStreamInfo info;
        info.type = stream->codecpar->codec_type;
        info.bAttachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        info.timeBase = stream->time_base;
        // A usable time base is needed by the rescaling below, so an invalid one becomes
        // microseconds.
        if (info.timeBase.num <= 0 || info.timeBase.den <= 0) {
            info.timeBase = AVRational{1, AV_TIME_BASE};
        }
        info.llStartPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // 0/1 marks an unknown rate; ValidRate rejects it, so it is never inverted.
        info.frameRate = ValidRate(stream->avg_frame_rate) ? stream->avg_frame_rate
                         : ValidRate(stream->r_frame_rate) ? stream->r_frame_rate
                                                           : AVRational{0, 1};
        info.llFrameCount = stream->nb_frames > 0 ? stream->nb_frames : 0;
        if (ValidRate(stream->avg_frame_rate) && ValidRate(stream->r_frame_rate)) {
            double ratio = av_q2d(stream->avg_frame_rate) / av_q2d(stream->r_frame_rate);
            // The tolerance is 0.1 %: 30000/1001 against 30 gives about 0.999001 and still counts
            // as constant, 24 against 25 gives 0.96 and does not.
            info.bConstantRate = std::fabs(ratio - 1.0) < 1e-3;
        }

        const AVRational hundredNs{1, 10000000};
        int64_t duration = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            duration = av_rescale_q(stream->duration, info.timeBase, hundredNs);
        } else if (m_pContext->duration != AV_NOPTS_VALUE && m_pContext->duration > 0) {
            duration = av_rescale_q(m_pContext->duration, AV_TIME_BASE_Q, hundredNs);
            // The file's duration counts from the earliest stream's start.
            if (stream->start_time != AV_NOPTS_VALUE && m_pContext->start_time != AV_NOPTS_VALUE) {
                int64_t offset = av_rescale_q(stream->start_time, info.timeBase, hundredNs) -
                                 av_rescale_q(m_pContext->start_time, AV_TIME_BASE_Q, hundredNs);
                // A 10 s file whose stream starts 2 s after the earliest one leaves 8 s. An offset
                // as long as the duration is ignored, which keeps the result positive.
                if (offset > 0 && offset < duration) {
                    duration -= offset;
                }
            }
        }
        // A duration estimated from timestamps may miss the last frames, whose
        // packets carry no timestamp of their own: measure it from the end.
        if (i < endTimes.size() && endTimes[i] != AV_NOPTS_VALUE) {
            int64_t measured =
                av_rescale_q(endTimes[i] - info.llStartPts, info.timeBase, hundredNs);
            // An end at or before the start, as after a timestamp jump, leaves the container's
            // duration in place.
            if (measured > 0) {
                duration = measured;
            }
        }
        info.llDuration100ns = duration;
        // Streams of every type are kept, in container order, so positions here match FFmpeg's
        // stream numbers.
        m_streams.push_back(info);
    }
}
