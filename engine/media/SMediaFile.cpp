#include "engine/media/SMediaFile.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/avstring.h>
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

// The display matrix maps a stored pixel (x, y) to the shown (x m0 + y m3, x m1 + y m4)
// (16.16 fixed point), as FFmpeg's command applies it. Other than quarter turns and
// mirrors (a matrix that also scales or turns by another angle) is shown as stored.
SOrientation ReadOrientation(const AVStream* stream) {
    SOrientation orientation;
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) {
        return orientation;
    }
    constexpr int32_t kOne = 1 << 16;
    auto unit = [](int32_t v) { return v == kOne || v == -kOne; };
    if (unit(matrix[0]) && unit(matrix[4]) && matrix[1] == 0 && matrix[3] == 0) {
        orientation.bMirrorX = matrix[0] < 0;
        orientation.bMirrorY = matrix[4] < 0;
    } else if (unit(matrix[1]) && unit(matrix[3]) && matrix[0] == 0 && matrix[4] == 0) {
        orientation.bSwap = true;
        orientation.bMirrorX = matrix[3] < 0;
        orientation.bMirrorY = matrix[1] < 0;
    }
    return orientation;
}

}  // namespace

SMediaFile::~SMediaFile() {
    avformat_close_input(&m_pContext);
    avio_closep(&m_pInput);  // our own: the format context leaves it open
}

namespace {

// Demuxers whose job is to follow references to other files or to the network.
// They are refused before they read past the probe:
//   hls     a playlist: its entries name segment files or addresses
//   dash    an MPD manifest naming segment files or addresses
//   concat  a list of files to be played one after another
//   imf     a composition playlist whose pictures are asset files named in ASSETMAP.xml
//   mlv     a recording spanned over NAME.M00 ... NAME.M99 beside the file
//   vobsub  an .idx whose pictures are in the .sub file beside it
//   sdp     a session description: streams received from the network
//   rtp, rtsp, sap  network input (chosen by an address, which is never passed)
// Two do it only when asked, and are told not to: mov/mp4 external data references
// (enable_drefs 0) and image2, which reads a numbered series or a glob when the name
// holds %d or * (pattern_type none: exactly the named file).
constexpr const char* kReferringFormats = "hls,dash,concat,imf,mlv,vobsub,sdp,rtp,rtsp,sap";

// Every open a demuxer asks for passes here: only the named file itself opens.
int OpenOnlyTheNamedFile(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
    auto* file = static_cast<SMediaFile*>(format->opaque);
    return file != nullptr ? file->OpenFromDemuxer(format, pb, url, flags, options)
                           : AVERROR(EPERM);
}

// FFmpeg asks this between reads and while one waits; non-zero ends them (AVERROR_EXIT).
int InterruptRequested(void* opaque) {
    return static_cast<const SMediaFile*>(opaque)->Interrupted() ? 1 : 0;
}

}  // namespace

int SMediaFile::OpenFromDemuxer(AVFormatContext* format, AVIOContext** pb, const char* url,
                                int flags, AVDictionary** options) {
    if (url == nullptr || m_strUrl != url || (flags & AVIO_FLAG_WRITE) != 0) {
        m_bAskedForOtherFile = true;
        return AVERROR(EPERM);
    }
    return m_pDefaultOpen(format, pb, url, flags, options);
}

std::shared_ptr<SMediaFile> SMediaFile::Open(const std::string& path, std::string* error,
                                             SCancelFlag cancel, bool autorotate) {
    std::shared_ptr<SMediaFile> file(new SMediaFile);
    file->m_strPath = path;
    file->m_pCancel = std::move(cancel);
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::shared_ptr<SMediaFile>();
    };
    const std::string refers = path + " refers to other files; Molvane opens single video files";
    // Every name is a local file, even one that looks like an address or a protocol
    // ("http://...", "concat:...", "pipe:"): FFmpeg's file protocol takes what follows
    // "file:" as a path, "://" included.
    file->m_strUrl = "file:" + path;
    const char* url = file->m_strUrl.c_str();

    // The demuxer is chosen here, before it reads anything, so that one that would follow
    // references is refused first. Formats that open the name themselves are chosen by
    // the name alone, the others by the file's first bytes.
    AVProbeData byName{};
    byName.filename = url;
    int score = AVPROBE_SCORE_RETRY;
    const AVInputFormat* format = av_probe_input_format2(&byName, 0, &score);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVIOInterruptCB interrupt{InterruptRequested, file.get()};
    if (format == nullptr) {
        int result = avio_open2(&file->m_pInput, url, AVIO_FLAG_READ, &interrupt, &options);
        if (result >= 0) {
            result = av_probe_input_buffer2(file->m_pInput, &format, url, nullptr, 0, 0);
        }
        if (result < 0) {
            av_dict_free(&options);
            return fail("cannot open " + path + ": " + ErrorText(result));
        }
    }
    if (av_match_list(format->name, kReferringFormats, ',') > 0) {
        av_dict_free(&options);
        return fail(refers);
    }

    file->m_pContext = avformat_alloc_context();
    if (file->m_pContext == nullptr) {
        av_dict_free(&options);
        return fail("out of memory opening " + path);
    }
    file->m_pDefaultOpen = file->m_pContext->io_open;
    file->m_pContext->opaque = file.get();
    file->m_pContext->io_open = OpenOnlyTheNamedFile;
    file->m_pContext->interrupt_callback = interrupt;  // nested opens inherit it
    file->m_pContext->pb = file->m_pInput;  // nullptr for a format that opens the name itself
    av_dict_set(&options, "protocol_whitelist", "file", 0);  // nested opens inherit it
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "pattern_type", "none", 0);
    int result = avformat_open_input(&file->m_pContext, url, format, &options);
    av_dict_free(&options);
    if (result >= 0) {
        result = avformat_find_stream_info(file->m_pContext, nullptr);
    }
    if (file->m_bAskedForOtherFile) {
        return fail(refers);
    }
    if (file->m_pContext == nullptr) {
        return fail("cannot open " + path + ": " + ErrorText(result));
    }
    if (file->m_pContext->nb_streams == 0) {
        return fail(path + " holds no stream" + (result < 0 ? ": " + ErrorText(result) : ""));
    }
    file->ReadStreamInfo(autorotate);
    return file;
}

bool SMediaFile::SeeksByBytes() const {
    const AVInputFormat* format = m_pContext->iformat;
    return (format->flags & AVFMT_TS_DISCONT) != 0 && (format->flags & AVFMT_NO_BYTE_SEEK) == 0;
}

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
    for (int64_t window : {int64_t{1} << 20, int64_t{8} << 20}) {
        if (av_seek_frame(m_pContext, -1, std::max<int64_t>(size - window, 0), AVSEEK_FLAG_BYTE) <
            0) {
            break;
        }
        bool found = false;
        // Bounded by the window: the reads run to the end of the file.
        while (av_read_frame(m_pContext, packet) >= 0) {
            const size_t s = static_cast<size_t>(packet->stream_index);
            if (s < count) {
                if (packet->pts != AV_NOPTS_VALUE) {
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

void SMediaFile::ReadStreamInfo(bool autorotate) {
    std::vector<int64_t> endTimes;
    if (m_pContext->duration_estimation_method == AVFMT_DURATION_FROM_PTS) {
        endTimes = ScanEndTimes();
    }
    for (unsigned i = 0; i < m_pContext->nb_streams; ++i) {
        const AVStream* stream = m_pContext->streams[i];
        SStreamInfo info;
        info.type = stream->codecpar->codec_type;
        info.bAttachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (autorotate) {
            info.orientation = ReadOrientation(stream);
        }
        info.timeBase = stream->time_base;
        if (info.timeBase.num <= 0 || info.timeBase.den <= 0) {
            info.timeBase = AVRational{1, AV_TIME_BASE};
        }
        info.llStartPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        info.frameRate = ValidRate(stream->avg_frame_rate) ? stream->avg_frame_rate
                         : ValidRate(stream->r_frame_rate) ? stream->r_frame_rate
                                                           : AVRational{0, 1};
        info.llFrameCount = stream->nb_frames > 0 ? stream->nb_frames : 0;
        if (ValidRate(stream->avg_frame_rate) && ValidRate(stream->r_frame_rate)) {
            double ratio = av_q2d(stream->avg_frame_rate) / av_q2d(stream->r_frame_rate);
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
            if (measured > 0) {
                duration = measured;
            }
        }
        info.llDuration100ns = duration;
        m_streams.push_back(info);
    }
}
