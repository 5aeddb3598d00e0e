/*
 * Carries frames through an encoder into an AVI muxer and keeps track of what went wrong. Create
 * opens the file; the first Write runs Start, which settles the compression, opens the encoder and
 * writes the header, and whose outcome governs the frames after it. Encoder packets come back
 * through WritePacket to the disk. Failed keeps the first failure for Finish, while m_nWriteError
 * stops further writing. Finish or Abandon ends the file once, and the destructor calls Finish if
 * neither did.
 */
#include "output/SAviWriter.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

constexpr uint32_t kRateScale = 40000;

// rate x 40000 with the fraction dropped; 0 (no usable rate) when it does not fit.
uint32_t RateOver40000(double dRate) {
    const double dProduct = dRate * kRateScale;
    // The negated range also catches NaN, for which both comparisons are false; converting an
    // out-of-range double to uint32_t would be undefined. A rate of 30000/1001 gives 1198801.2,
    // kept as 1198801.
    if (!(dProduct >= 0.0 && dProduct < 4294967296.0)) {
        return 0;
    }
    return static_cast<uint32_t>(dProduct);
}

bool Offered(const std::string& strCodec) {
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        if (codec.m_strName == strCodec) {
            return true;
        }
    }
    return false;
}

}  // namespace

SAviWriter::SAviWriter(std::string strPath, double dRate, SCompressionChooser chooser)
    : m_strPath(std::move(strPath)), m_dRate(dRate), m_chooser(std::move(chooser)) {}

std::unique_ptr<SAviWriter> SAviWriter::Create(const std::string& strPath, double dRate,
                                               SCompressionChooser chooser, SAviResult& result) {
    result = {};
    if (strPath.empty()) {
        result = {EAviResult::CannotCreate, "no AVI file name"};
        return nullptr;
    }
    std::unique_ptr<SAviWriter> pWriter(new SAviWriter(strPath, dRate, std::move(chooser)));
    int nResult = avformat_alloc_output_context2(&pWriter->m_pFormat, nullptr, "avi", nullptr);
    if (nResult < 0) {
        result = {EAviResult::CannotCreate,
                  "cannot set up " + strPath + ": " + AviErrorText(nResult)};
        return nullptr;
    }
    // "file:" keeps a name with a colon from being taken for a network address.
    nResult = avio_open(&pWriter->m_pFormat->pb, ("file:" + strPath).c_str(), AVIO_FLAG_WRITE);
    // Returning drops pWriter, whose destructor frees the context through Finish; avio_closep
    // accepts the null pb of a failed open.
    if (nResult < 0) {
        result = {EAviResult::CannotCreate,
                  "cannot create " + strPath + ": " + AviErrorText(nResult)};
        return nullptr;
    }
    return pWriter;
}

SAviWriter::~SAviWriter() {
    // m_pFormat is null after Finish or Abandon, and when Create could not allocate it.
    if (m_pFormat) {
        Finish();
    }
}

SAviResult SAviWriter::Failed(EAviResult code, const std::string& strText) {
    SAviResult result{code, strText};
    // A later failure is returned to its caller but not kept, so Finish reports where the trouble
    // began.
    if (m_first.Ok()) {
        m_first = result;
    }
    return result;
}

SAviResult SAviWriter::WriteFailure() const {
    return {EAviResult::CannotWrite,
            "cannot write " + m_strPath + ": " + AviErrorText(m_nWriteError)};
}

SAviResult SAviWriter::Start(int32_t nWidth, int32_t nHeight, const AVFrame* pDecoded) {
    // The limit is the byte count of a BGR24 frame: 32768 x 32768 x 3 = 3221225472 is above
    // INT32_MAX and refused.
    if (nWidth <= 0 || nHeight <= 0 || int64_t{nWidth} * nHeight * 3 > INT32_MAX) {
        return Failed(EAviResult::NoStream, "invalid frame size " + std::to_string(nWidth) + " x " +
                                                std::to_string(nHeight) + " for " + m_strPath);
    }
    // 25 frames per second give 40000 / 1000000, reduced to 1/25. A rate of 0 is refused because
    // it would become the denominator.
    const uint32_t nRate = RateOver40000(m_dRate);
    if (nRate == 0) {
        return Failed(EAviResult::NoStream, "invalid frame rate for " + m_strPath);
    }
    // One frame lasts 40000 / (rate x 40000) seconds.
    av_reduce(&m_frameTime.num, &m_frameTime.den, kRateScale, nRate, INT32_MAX);

    SCompressOptions options;
    if (m_chooser) {
        m_chooser(ListAviCodecs(), nWidth, nHeight, options);
    }
    // Returned without Failed, so m_first stays Ok; Finish recognises a declined file by m_start.
    if (options.m_bCancelled) {
        return {EAviResult::Cancelled, ""};
    }
    if (!options.m_strCodec.empty() && !Offered(options.m_strCodec)) {
        return Failed(EAviResult::NoStream, "cannot compress " + m_strPath + ": no codec \"" +
                                                options.m_strCodec + "\" for AVI files");
    }
    std::string strError;
    m_pEncoder = SAviEncoder::Open(options, nWidth, nHeight, m_frameTime, strError,
                                   SAviSourcePicture::Of(pDecoded));
    if (!m_pEncoder) {
        return Failed(EAviResult::NoStream, "cannot compress " + m_strPath + ": " + strError);
    }
    m_pStream = avformat_new_stream(m_pFormat, nullptr);
    if (!m_pStream) {
        // Finish flushes whenever m_pEncoder is set, so the failures from here on drop it;
        // otherwise its packets would reach a muxer that has no header.
        m_pEncoder.reset();
        return Failed(EAviResult::NoStream,
                      "cannot add a stream to " + m_strPath + ": " + AviErrorText(AVERROR(ENOMEM)));
    }
    int nResult = m_pEncoder->FillParameters(m_pStream->codecpar);
    if (nResult < 0) {
        m_pEncoder.reset();
        return Failed(EAviResult::NoStream,
                      "cannot describe the stream of " + m_strPath + ": " + AviErrorText(nResult));
    }
    m_pStream->time_base = m_frameTime;
    m_pStream->avg_frame_rate = av_inv_q(m_frameTime);
    m_pStream->r_frame_rate = m_pStream->avg_frame_rate;
    // Raw bitmaps go in as they come: bottom row first.
    AVDictionary* pMuxerOptions = nullptr;
    av_dict_set(&pMuxerOptions, "flipped_raw_rgb", "1", 0);
    nResult = avformat_write_header(m_pFormat, &pMuxerOptions);
    // The dictionary comes back holding the options the muxer did not use, so it is freed on
    // success and failure alike.
    av_dict_free(&pMuxerOptions);
    if (nResult >= 0) {
        // Output is buffered, so a failed write can show in pb->error although the muxer's own
        // call succeeded.
        nResult = m_pFormat->pb->error;
    }
    if (nResult < 0) {
        m_pEncoder.reset();
        m_nWriteError = nResult;
        return Failed(EAviResult::CannotWrite,
                      "cannot write the header of " + m_strPath + ": " + AviErrorText(nResult));
    }
    m_bHeaderWritten = true;
    return {};
}

// Hands one packet (timestamps in frames) to the muxer and pushes it to the disk, so that a
// full disk shows at the frame that met it.
int SAviWriter::WritePacket(AVPacket* pPacket) {
    // Once a write has failed, further packets get the same error and nothing is added behind the
    // gap.
    if (m_nWriteError < 0) {
        return m_nWriteError;
    }
    // The muxer keeps its own time base for the stream (the reduced fraction).
    av_packet_rescale_ts(pPacket, m_frameTime, m_pStream->time_base);
    pPacket->stream_index = m_pStream->index;
    int nResult = av_write_frame(m_pFormat, pPacket);
    if (nResult >= 0) {
        avio_flush(m_pFormat->pb);
        nResult = m_pFormat->pb->error;
    }
    if (nResult < 0) {
        // Set before WriteFailure is called, which builds its text from this value.
        m_nWriteError = nResult;
        Failed(EAviResult::CannotWrite, WriteFailure().m_strMessage);
    }
    return nResult;
}

SAviResult SAviWriter::Write(const SPictureFormat& format, const std::function<SPicture()>& frame,
                             const AVFrame* pDecoded) {
    const int32_t nWidth = format.m_nWidth;
    const int32_t nHeight = format.m_nHeight;
    if (m_bFinished) {
        return {EAviResult::CannotWrite, m_strPath + " is already closed"};
    }
    // m_nFrames rises below even when Start fails, so Start, and with it the chooser, runs once
    // per file.
    if (m_nFrames == 0) {
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        m_start = Start(nWidth, nHeight, pDecoded);
    }
    // The position is taken before the frame is checked: if frame 1 is refused, frame 2 still goes
    // to the encoder as position 2.
    const int32_t nPos = m_nFrames++;
    if (!m_start.Ok()) {
        return m_start;
    }
    if (nWidth != m_nWidth || nHeight != m_nHeight) {
        return Failed(EAviResult::FrameRefused, "frame " + std::to_string(nPos) + " of " +
                                                    m_strPath + " is " + std::to_string(nWidth) +
                                                    " x " + std::to_string(nHeight) +
                                                    ", the video is " + std::to_string(m_nWidth) +
                                                    " x " + std::to_string(m_nHeight));
    }
    // The 24-bit frame is made only for an encoder that does not take the picture.
    const bool bTakesPicture = pDecoded && m_pEncoder->TakesDecoded(pDecoded);
    const SPicture picture = bTakesPicture ? SPicture{} : frame();
    // frame() brings its own format, which may differ from the one announced; comparing them keeps
    // rows of another size or layout from the encoder.
    const bool bFits = picture.m_format.m_nWidth == nWidth &&
                       picture.m_format.m_nHeight == nHeight &&
                       picture.m_format.m_ePixels == EPixelFormat::Bgr24;
    if (!bTakesPicture && (picture.Empty() || !bFits)) {
        return Failed(EAviResult::FrameRefused,
                      "frame " + std::to_string(nPos) + " of " + m_strPath + " has no pixels");
    }
    if (m_nWriteError < 0) {
        return WriteFailure();
    }
    const int nResult = m_pEncoder->Encode(
        picture, pDecoded, nPos, [this](AVPacket* pPacket) { return WritePacket(pPacket); });
    if (nResult < 0) {
        // A failed write has said why; an encoder failure says it here.
        if (m_nWriteError < 0) {
            // WritePacket has already recorded this failure through Failed, so it is just returned
            // here.
            return WriteFailure();
        }
        return Failed(EAviResult::CannotCompress,
                      "cannot compress a frame for " + m_strPath + ": " + m_pEncoder->Error());
    }
    return {};
}

SAviResult SAviWriter::WriteFrame(const SPicture& frame) {
    // Write calls the lambda before it returns, so capturing by reference is enough.
    return Write(
        frame.m_format, [&frame] { return frame; }, nullptr);
}

SAviResult SAviWriter::WriteDecoded(const SPictureFormat& format,
                                    const std::function<SPicture()>& frame,
                                    const AVFrame* pDecoded) {
    return Write(format, frame, pDecoded);
}

void SAviWriter::Abandon() {
    if (m_bFinished) {
        return;
    }
    // A later Finish returns this result, even for a file the user had declined.
    m_bFinished = true;
    m_finished = {EAviResult::CannotWrite, m_strPath + " was abandoned"};
    // Neither the encoder's delayed frames nor the index are written: the file is dropped.
    m_pEncoder.reset();
    if (m_pFormat != nullptr) {
        // avformat_free_context does not close pb, so the file is closed first.
        avio_closep(&m_pFormat->pb);
        avformat_free_context(m_pFormat);
        m_pFormat = nullptr;
        m_pStream = nullptr;
    }
}

SAviResult SAviWriter::Finish() {
    if (m_bFinished) {
        return m_finished;
    }
    m_bFinished = true;
    // The frames the encoder still holds, then the index, then the file.
    if (m_pEncoder && m_nWriteError >= 0) {
        const int nResult =
            m_pEncoder->Flush([this](AVPacket* pPacket) { return WritePacket(pPacket); });
        if (nResult < 0 && m_nWriteError >= 0) {
            Failed(EAviResult::CannotCompress,
                   "cannot finish compressing " + m_strPath + ": " + m_pEncoder->Error());
        }
    }
    m_pEncoder.reset();
    // Read after the flush, which can itself fail to write. From here the earliest error wins:
    // packet write, trailer, pb->error, then closing.
    int nResult = m_nWriteError;
    // The trailer needs a written header. It is called even after a write error because
    // av_write_trailer also frees the muxer's private data.
    if (m_bHeaderWritten) {
        const int nTrailer = av_write_trailer(m_pFormat);
        if (nResult >= 0) {
            nResult = nTrailer < 0 ? nTrailer : m_pFormat->pb->error;
        }
    }
    // Closing writes out what is still buffered, so a full disk can show up as late as this.
    const int nClose = avio_closep(&m_pFormat->pb);
    if (nResult >= 0) {
        nResult = nClose;
    }
    avformat_free_context(m_pFormat);
    m_pFormat = nullptr;
    m_pStream = nullptr;

    if (m_start.m_code == EAviResult::Cancelled) {
        m_finished = m_start;  // nothing about a declined file failed
    } else {
        if (nResult < 0) {
            Failed(EAviResult::CannotWrite,
                   "cannot complete " + m_strPath + ": " + AviErrorText(nResult));
        } else if (!m_bHeaderWritten) {
            // Reached when no frame was handed over or Start failed; in the second case m_first
            // already holds the reason and keeps it.
            Failed(EAviResult::NoStream, "no video stream was written to " + m_strPath);
        }
        // A refused frame counts too: the file can be complete on disk and the result still be
        // FrameRefused.
        m_finished = m_first;
    }
    return m_finished;
}
