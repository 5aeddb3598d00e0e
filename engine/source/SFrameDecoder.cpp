#include "engine/source/SFrameDecoder.h"

#include "engine/index/CodedKeyFrames.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Failures in a row (reads, packets the decoder refuses, frames it cannot
// decode) after which the stream is taken as broken beyond repair.
constexpr int kMaxFailuresInARow = 256;
// Seeks that landed after their target are retried from further back, the last
// time from the start of the file.
constexpr int kMaxSeekRetries = 3;
constexpr AVRational kHundredNs{1, 10000000};

std::atomic<int64_t> g_llPicturesDecoded{0};

// FFmpeg's own limit for the threads it picks.
constexpr unsigned kMaxThreads = 16;

}  // namespace

SFrameDecoder::~SFrameDecoder() {
    avcodec_free_context(&m_pCodec);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
}

std::unique_ptr<SFrameDecoder> SFrameDecoder::Open(std::shared_ptr<SMediaFile> file, int stream,
                                                   std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::unique_ptr<SFrameDecoder>();
    };
    if (!file || stream < 0 || stream >= file->StreamCount()) {
        return fail("no such stream");
    }
    const SStreamInfo& info = file->Stream(stream);
    if (info.type != AVMEDIA_TYPE_VIDEO || info.bAttachedPicture) {
        return fail("stream " + std::to_string(stream) + " of " + file->Path() + " is not a video");
    }
    const AVCodecParameters* parameters = file->Context()->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        return fail("no decoder for the video of " + file->Path());
    }
    std::unique_ptr<SFrameDecoder> decoder(new SFrameDecoder);
    decoder->m_pCodec = avcodec_alloc_context3(codec);
    decoder->m_pPacket = av_packet_alloc();
    decoder->m_pFrame = av_frame_alloc();
    if (decoder->m_pCodec == nullptr || decoder->m_pPacket == nullptr ||
        decoder->m_pFrame == nullptr ||
        avcodec_parameters_to_context(decoder->m_pCodec, parameters) < 0) {
        return fail("out of memory opening the decoder of " + file->Path());
    }
    // One frame thread per core. FFmpeg's own choice is one more than the cores, and every
    // frame thread holds a picture and tables of its own (about 10 MB at 1080p) while two
    // threads on two cores decode as fast as three.
    decoder->m_pCodec->thread_count =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads));
    decoder->m_pCodec->pkt_timebase = info.timeBase;
    decoder->m_pool.Attach(decoder->m_pCodec);
    if (avcodec_open2(decoder->m_pCodec, codec, nullptr) < 0) {
        return fail("cannot open the decoder of " + file->Path());
    }
    if (decoder->m_pCodec->width <= 0 || decoder->m_pCodec->height <= 0) {
        return fail("the video of " + file->Path() + " has no frame size");
    }
    // Decoders whose pictures marked unreferenced are never referred to: H.264 by
    // nal_ref_idc, the MPEG ones by B-pictures. (HEVC's sub-layer non-reference pictures
    // may be referred to by higher sub-layers.)
    const AVCodecID id = parameters->codec_id;
    decoder->m_bCanSkip = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_MPEG1VIDEO ||
                          id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG4;
    decoder->m_pFile = std::move(file);
    decoder->m_pFormat = decoder->m_pFile->Context();
    decoder->m_nStream = stream;
    decoder->m_info = info;
    if (info.frameRate.num > 0) {
        decoder->m_llFrameDuration = av_rescale_q(1, av_inv_q(info.frameRate), info.timeBase);
    }
    // Packets of other streams are never read into memory for nothing.
    for (int i = 0; i < decoder->m_pFile->StreamCount(); ++i) {
        if (i != stream) {
            decoder->m_pFormat->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    return decoder;
}

void SFrameDecoder::ResetForSeek() {
    SkipUnreferencedBefore(-1);
    avcodec_flush_buffers(m_pCodec);
    m_bDraining = false;
    m_bReadFailed = false;
    m_llLastPts = AV_NOPTS_VALUE;
    m_llDecodedSinceSeek = 0;
}

bool SFrameDecoder::SeekFirstByte() {
    return (m_pFormat->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0 &&
           av_seek_frame(m_pFormat, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

bool SFrameDecoder::SeekFile(int64_t timestamp) {
    ResetForSeek();
    // Where every packet is flagged key, the demuxer may land on any: decoding starts at
    // the first real key frame after it (a landing past the target goes further back).
    m_bAwaitCodedKey = KeyFlagsUntrusted(m_pCodec->codec_id);
    // Formats whose timestamp search is approximate go back to the start by bytes.
    const bool toStart = timestamp <= m_info.llStartPts;
    if (toStart && m_pFile->SeeksByBytes() && SeekFirstByte()) {
        return true;
    }
    if (av_seek_frame(m_pFormat, m_nStream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0 ||
        avformat_seek_file(m_pFormat, m_nStream, INT64_MIN, timestamp, timestamp, 0) >= 0) {
        return true;
    }
    // A container that cannot seek by time at all (an index the demuxer refuses) still
    // goes back to its start, where the reading began when it opened.
    return toStart && SeekFirstByte();
}

void SFrameDecoder::CountFrames() {
    m_bCounting = true;
    m_bCountStarted = false;
    m_llNextNumber = 0;
}

void SFrameDecoder::Seek(int64_t target, int64_t tolerance) {
    if (m_bCounting) {
        // Numbers are known only by counting from the start: decode again from there and
        // drop the frames before the one the time falls on.
        const int64_t start = av_rescale_q(m_info.llStartPts, m_info.timeBase, kHundredNs);
        m_bSeeking = false;
        m_bFrameSeek = true;
        m_llTargetFrame = av_rescale_q_rnd(std::max<int64_t>(target - start, 0), kHundredNs,
                                           av_inv_q(m_info.frameRate), AV_ROUND_NEAR_INF);
        m_bAwaitKey = false;
        m_bCountStarted = false;
        m_llNextNumber = 0;
        SeekFile(m_info.llStartPts);
        return;
    }
    m_llTarget = target;
    m_llTolerance = std::max<int64_t>(tolerance, 0);
    m_llCountTo = -1;
    m_bSeeking = true;
    m_bFrameSeek = false;
    m_bAwaitKey = false;
    m_bFirstAfterSeek = true;
    m_nSeekAttempt = 0;
    SeekFile(av_rescale_q_rnd(target, kHundredNs, m_info.timeBase, AV_ROUND_DOWN));
}

void SFrameDecoder::UseIndex(std::shared_ptr<const SFrameIndex> index) {
    m_pIndex = std::move(index);
}

void SFrameDecoder::UseFeed(std::shared_ptr<SIndexFeed> feed, std::function<bool()> abandon) {
    m_pFeed = std::move(feed);
    m_fnAbandon = std::move(abandon);
    m_pIndex = m_pFeed->Snapshot();
}

void SFrameDecoder::Refresh() {
    if (m_pFeed && m_pIndex->Partial()) {
        m_pIndex = m_pFeed->Snapshot();
    }
}

bool SFrameDecoder::AwaitCover(const AVPacket* packet) {
    // Only MPEG-4 part 2 packets may be given times the index works out from the picture
    // order (an empty index cannot tell yet): a packet past the part read cannot be timed.
    if (!m_pFeed || !m_pIndex->Partial() || m_pCodec->codec_id != AV_CODEC_ID_MPEG4 ||
        (m_pIndex->Count() > 0 && !m_pIndex->Retimed()) || m_pIndex->Covers(packet)) {
        return true;
    }
    m_pIndex = m_pFeed->WaitToCover(packet, m_fnAbandon);
    return m_pIndex->Covers(packet);
}

bool SFrameDecoder::NumberFrame(int64_t pts) {
    const int64_t shown = m_pFrame->pts != AV_NOPTS_VALUE ? m_pFrame->pts : pts;
    for (;;) {
        const int64_t number = m_pIndex->ByTime()
                                   ? m_pIndex->FrameAt(shown)
                                   : (m_llNextNumber < m_pIndex->Count() ? m_llNextNumber : -1);
        if (number >= 0 || !m_pFeed || !m_pIndex->BeyondKnown(shown, m_llNextNumber)) {
            m_llNumber = number;
            break;
        }
        // Past the frames indexed so far: numbered once the scan has read that far.
        const int64_t known = m_pIndex->Count();
        m_pIndex = m_pFeed->WaitFor(known, m_fnAbandon);
        if (m_pIndex->Count() <= known && m_pIndex->Partial()) {
            return false;
        }
    }
    if (!m_pIndex->ByTime()) {
        ++m_llNextNumber;
    }
    return true;
}

bool SFrameDecoder::SeekToKey(size_t key) {
    ResetForSeek();
    m_bAwaitKey = true;
    m_bAwaitCodedKey = false;
    const SFrameIndex::SKey& k = m_pIndex->Keys()[key];
    // Formats whose timestamp search is approximate go straight to the packet's bytes.
    if (m_pFile->SeeksByBytes()) {
        const int64_t pos = key == 0 ? 0 : k.llPos;
        if (pos >= 0 && av_seek_frame(m_pFormat, -1, pos, AVSEEK_FLAG_BYTE) >= 0) {
            return true;
        }
    }
    // By the key frame's presentation time where it has one: MP4/MOV, MXF and NUT seek by
    // presentation time, and a key frame's decoding time (earlier by the B-frame delay)
    // would find the key frame before it. Formats that seek by decoding time find the same
    // key frame either way, since the next one is decoded after this one is shown. Times
    // the index worked out itself mean nothing to the container.
    const bool shown = k.llPts != AV_NOPTS_VALUE && k.llPts != INT64_MIN && !m_pIndex->Retimed();
    const int64_t ts = shown ? k.llPts : k.llDts;
    if (ts != AV_NOPTS_VALUE &&
        (av_seek_frame(m_pFormat, m_nStream, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
         avformat_seek_file(m_pFormat, m_nStream, INT64_MIN, ts, ts, 0) >= 0)) {
        return true;
    }
    // The container cannot seek there (a damaged index): from the first key frame, whose
    // packets are read on to the one wanted (AcceptAfterIndexSeek).
    return key > 0 ? SeekToKey(0) : SeekFirstByte();
}

void SFrameDecoder::SeekFrame(int64_t n) {
    SkipUnreferencedBefore(-1);
    m_bSeeking = false;
    m_bFrameSeek = true;
    m_llTargetFrame = n;
    m_nSeekAttempt = 0;
    Refresh();
    if (m_pFeed && n >= m_pIndex->Count() && m_pIndex->Partial()) {
        m_pIndex = m_pFeed->WaitFor(n, m_fnAbandon);
    }
    if (n < 0 || n >= m_pIndex->Count()) {
        // Nothing to decode: the next call reports the end.
        m_bDraining = true;
        m_bAwaitKey = false;
        avcodec_flush_buffers(m_pCodec);
        avcodec_send_packet(m_pCodec, nullptr);
        return;
    }
    m_nStartKey = m_pIndex->KeyFor(n);
    SeekToKey(m_nStartKey);
}

void SFrameDecoder::SeekKey(size_t key) {
    Refresh();
    m_bSeeking = false;
    m_bFrameSeek = true;  // a landing after the key still goes further back
    m_llTargetFrame = -1;
    m_nSeekAttempt = 0;
    m_nStartKey = key;
    SeekToKey(key);
}

bool SFrameDecoder::AcceptAfterIndexSeek(const AVPacket* packet) {
    if (!StartsKeyFrame(m_pCodec->codec_id, packet)) {
        return false;
    }
    const int64_t key = m_pIndex->KeyOfPacket(packet);
    if (key >= 0 && static_cast<size_t>(key) < m_nStartKey && m_nSeekAttempt == 0) {
        // Landed on an earlier key frame: read on to the one wanted rather than decode
        // the GOPs between.
        return false;
    }
    if ((key < 0 || static_cast<size_t>(key) > m_nStartKey) && m_bFrameSeek &&
        m_nSeekAttempt < kMaxSeekRetries) {
        // Landed after the key frame the target needs: go further back, at last to
        // the first key frame.
        ++m_nSeekAttempt;
        const size_t back = m_nSeekAttempt == kMaxSeekRetries
                                ? 0
                                : m_nStartKey - std::min<size_t>(m_nStartKey, m_nSeekAttempt);
        SeekToKey(back);
        return false;
    }
    m_bAwaitKey = false;
    if (key >= 0) {
        m_llNextNumber = m_pIndex->Keys()[static_cast<size_t>(key)].llFirstFrame;
    }
    return true;
}

bool SFrameDecoder::SkipUnreferencedBefore(int64_t n) {
    m_llSkipBefore = m_bCanSkip && m_pIndex && m_pIndex->ByTime() && n > 0 ? n : -1;
    if (m_llSkipBefore < 0) {
        m_pCodec->skip_frame = AVDISCARD_DEFAULT;
    }
    return m_llSkipBefore >= 0;
}

void SFrameDecoder::ChooseSkip(const AVPacket* packet) {
    if (m_llSkipBefore < 0) {
        return;
    }
    // Frame threads take the setting with each packet they are given.
    const int64_t n = packet->pts != AV_NOPTS_VALUE ? m_pIndex->FrameAt(packet->pts) : -1;
    m_pCodec->skip_frame = n >= 0 && n < m_llSkipBefore ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

int64_t SFrameDecoder::PicturesDecoded() {
    return g_llPicturesDecoded.load(std::memory_order_relaxed);
}

SFrameDecoder::EResult SFrameDecoder::Decode() {
    int failures = 0;
    for (;;) {
        int result = avcodec_receive_frame(m_pCodec, m_pFrame);
        if (result == 0) {
            m_pool.Received();
            ++m_llDecodedSinceSeek;
            g_llPicturesDecoded.fetch_add(1, std::memory_order_relaxed);
            int64_t pts = m_pFrame->best_effort_timestamp;
            m_bStartGuessed = pts == AV_NOPTS_VALUE && m_llLastPts == AV_NOPTS_VALUE;
            if (pts == AV_NOPTS_VALUE) {
                pts = m_llLastPts != AV_NOPTS_VALUE ? m_llLastPts + m_llFrameDuration
                                                    : m_info.llStartPts;
            }
            m_llPts = pts;
            m_llLastPts = pts;
            if (m_pIndex) {
                if (!NumberFrame(pts)) {
                    return EResult::End;  // the wait for the index was abandoned
                }
                if (m_llNumber < 0) {
                    continue;  // not a frame of the index (a picture it does not count)
                }
            } else if (m_bCounting) {
                // As the index has it: pictures the container drops and pictures shown
                // before the first key frame are not frames.
                if ((m_pFrame->flags & AV_FRAME_FLAG_DISCARD) != 0 ||
                    (m_llFirstShown != AV_NOPTS_VALUE && m_pFrame->pts != AV_NOPTS_VALUE &&
                     m_pFrame->pts < m_llFirstShown)) {
                    continue;
                }
                m_llNumber = m_llNextNumber++;
            }
            return EResult::Frame;
        }
        if (result == AVERROR_EOF) {
            return m_bReadFailed ? EResult::Error : EResult::End;
        }
        if (result != AVERROR(EAGAIN)) {
            // A frame that could not be decoded: go on with the next one.
            if (++failures > kMaxFailuresInARow) {
                return EResult::Error;
            }
            continue;
        }
        if (m_bDraining) {
            return m_bReadFailed ? EResult::Error : EResult::End;
        }
        result = av_read_frame(m_pFormat, m_pPacket);
        if (result < 0) {
            bool atEnd = result == AVERROR_EOF ||
                         (m_pFormat->pb != nullptr && avio_feof(m_pFormat->pb) != 0);
            if (!atEnd && ++failures <= kMaxFailuresInARow) {
                continue;
            }
            // The end, or a read error the demuxer cannot get past: take the
            // frames the decoder still holds, then stop.
            m_bReadFailed = !atEnd;
            m_bDraining = true;
            avcodec_send_packet(m_pCodec, nullptr);
            continue;
        }
        if (m_pPacket->stream_index != m_nStream ||
            (m_bAwaitKey && !AcceptAfterIndexSeek(m_pPacket)) ||
            (m_bAwaitCodedKey && !StartsKeyFrame(m_pCodec->codec_id, m_pPacket))) {
            av_packet_unref(m_pPacket);
            continue;
        }
        m_bAwaitCodedKey = false;
        if (m_bCounting && !m_bCountStarted) {
            // Counting starts at the first key frame, where the index starts (a key frame
            // the container drops shows nothing, so no picture is a leading one).
            if (!StartsKeyFrame(m_pCodec->codec_id, m_pPacket)) {
                av_packet_unref(m_pPacket);
                continue;
            }
            m_bCountStarted = true;
            m_llFirstShown =
                (m_pPacket->flags & AV_PKT_FLAG_DISCARD) != 0 ? AV_NOPTS_VALUE : m_pPacket->pts;
        }
        if (m_pIndex && !AwaitCover(m_pPacket)) {
            av_packet_unref(m_pPacket);
            return EResult::End;  // the wait for the index was abandoned
        }
        if (m_pIndex && m_pIndex->Retimed()) {
            m_pPacket->pts = m_pIndex->ShownAt(m_pPacket->dts);
        }
        ChooseSkip(m_pPacket);
        result = avcodec_send_packet(m_pCodec, m_pPacket);
        av_packet_unref(m_pPacket);
        if (result < 0 && result != AVERROR(EAGAIN) && ++failures > kMaxFailuresInARow) {
            m_bReadFailed = true;
            m_bDraining = true;
            avcodec_send_packet(m_pCodec, nullptr);
        }
    }
}

bool SFrameDecoder::RetryFromFurtherBack(bool nothingFound) {
    if (m_nSeekAttempt >= kMaxSeekRetries) {
        // Even the seek to the start found no frame at all: the demuxer's seeking is
        // broken (a damaged index sends it past the end). Once more from the first byte,
        // as the file was read when it opened.
        if (!nothingFound || m_nSeekAttempt > kMaxSeekRetries) {
            return false;
        }
        ++m_nSeekAttempt;
        ResetForSeek();
        m_bAwaitCodedKey = KeyFlagsUntrusted(m_pCodec->codec_id);
        m_bFirstAfterSeek = true;
        return SeekFirstByte();
    }
    const int64_t start = av_rescale_q(m_info.llStartPts, m_info.timeBase, kHundredNs);
    // Before the first frame there is only the start to go back to.
    m_nSeekAttempt = m_llTarget <= start ? kMaxSeekRetries : m_nSeekAttempt + 1;
    const int64_t second = 10000000;
    int64_t from = m_nSeekAttempt == kMaxSeekRetries
                       ? start
                       : m_llTarget - second * (m_nSeekAttempt == 1 ? 1 : 8);
    SeekFile(av_rescale_q_rnd(std::max(from, start), kHundredNs, m_info.timeBase, AV_ROUND_DOWN));
    m_bFirstAfterSeek = true;
    return true;
}

SFrameDecoder::EResult SFrameDecoder::Next() {
    for (;;) {
        EResult result = Decode();
        if (m_bFrameSeek) {
            if (result == EResult::Frame && m_llNumber < m_llTargetFrame) {
                continue;
            }
            m_bFrameSeek = false;
            return result;
        }
        if (!m_bSeeking) {
            return result;
        }
        if (result != EResult::Frame) {
            // Nothing decodable after the seek point (it fell behind the last key
            // frame): start again from further back.
            if (m_bFirstAfterSeek && RetryFromFurtherBack(true)) {
                continue;
            }
            m_bSeeking = false;
            m_llCountTo = -1;
            return result;
        }
        const int64_t start = av_rescale_q(m_info.llStartPts, m_info.timeBase, kHundredNs);
        const int64_t time = av_rescale_q(m_llPts, m_info.timeBase, kHundredNs);
        // A picture without a time, or one too far off to compare (a damaged container).
        const bool placed = !m_bStartGuessed && time != AV_NOPTS_VALUE;
        // Nothing is shown before the start: a seek there takes the first frame that
        // decodes, at the start where its own time tells nothing.
        if (m_llTarget - m_llTolerance <= start) {
            if (!placed) {
                m_llPts = m_llLastPts = m_info.llStartPts;
            }
            m_bSeeking = false;
            return result;
        }
        if (m_bFirstAfterSeek) {
            m_bFirstAfterSeek = false;
            // Landed after the target (an imprecise index, or a key frame shown later than
            // it is stored), or where no time tells: from further back.
            if ((!placed || time > m_llTarget + m_llTolerance) && RetryFromFurtherBack(false)) {
                continue;
            }
            if (!placed && m_llFrameDuration > 0) {
                // Every way back ended at the start among frames whose times tell nothing:
                // the frame is found by counting them at the frame rate from this one.
                m_llCountTo = av_rescale_q_rnd(m_llTarget - start, kHundredNs,
                                               av_inv_q(m_info.frameRate), AV_ROUND_NEAR_INF);
                m_llCounted = 0;
            }
        }
        if (m_llCountTo >= 0) {
            if (m_llCounted++ < m_llCountTo) {
                continue;
            }
            m_llPts = m_llLastPts = m_info.llStartPts + m_llCountTo * m_llFrameDuration;
            m_llCountTo = -1;
            m_bSeeking = false;
            return result;
        }
        if (time >= m_llTarget - m_llTolerance) {
            m_bSeeking = false;
            return result;
        }
    }
}

#if defined(__SANITIZE_THREAD__)
// FFmpeg's decoding threads hand frames and buffers over with atomics inside the
// uninstrumented libraries, which ThreadSanitizer cannot see: it would report
// FFmpeg's own allocations and frees as races. Our code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libavformat.so\n"
           "called_from_lib:libswscale.so\n";
}
#endif
