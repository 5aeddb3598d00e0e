/*
 * Writes one video stream into an AVI file through libavformat, with reference-counted handles for
 * the file and its streams. A frame goes from AviStreamWrite into the encoder of a compressing
 * stream, whose packets come back through a callback to WritePacket and reach the muxer by way of
 * the plain source stream. The calls build on each other: open the file, create the plain stream,
 * wrap it in a compressing stream, set the format (which opens the encoder and writes the header),
 * then write frames. Releases run the chain backwards, and the last one on the file writes the
 * trailer. The first write error stays in the shared file object and stops later writes.
 */
#include "output/AviFile.h"

#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

// Shared by the streams made on it, each of which counts as one reference. CompleteFile frees the
// muxer context, and the AVStream pointers held by plain streams die with it, so a stream must not
// outlive its reference.
class SAviFile {
public:
    // Starts at 1 for the handle that AviFileOpen gives to the caller.
    int m_nRefs = 1;
    std::string m_strName;
    AVFormatContext* m_pFormat = nullptr;
    bool m_bHeaderWritten = false;
    int m_nWriteError = 0;  // the first failed write; the file takes nothing after it
};

// One type plays two roles, told apart by m_pSource. When it is null the stream is plain and
// stands for the muxer's stream; when it is set the stream compresses and owns the encoder.
class SAviStream {
public:
    int m_nRefs = 1;
    SAviFile* m_pFile = nullptr;      // referenced
    SAviStream* m_pSource = nullptr;  // compressing stream: the stream it writes into
    SAviStreamInfo m_info{};
    AVStream* m_pAvStream = nullptr;          // plain stream: its stream in the muxer
    SCompressOptions m_options;               // compressing stream
    std::unique_ptr<SAviEncoder> m_pEncoder;  // compressing stream, once its format is set
    SAviSourcePicture m_source;               // compressing stream: the decoded pictures
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    // One past the position of the last accepted frame. Starting at 0, it also turns away negative
    // positions.
    int64_t m_llNextPos = 0;
    SAviStreamStats m_stats;
};

namespace {

// Kept per thread and not cleared by success, so the text means something only right after a call
// on the same thread has failed.
thread_local std::string g_strLastError;

// Returns the code it was given, so that a caller can record the reason and leave in a single
// return statement.
int Fail(const std::string& strText, int nError) {
    g_strLastError = strText;
    return nError;
}

int FailOn(const SAviFile* pFile, const std::string& strWhat, int nError) {
    return Fail(strWhat + " " + pFile->m_strName + ": " + AviErrorText(nError), nError);
}

// Frames per tick of the stream: one frame lasts dwScale / dwRate seconds.
AVRational FrameTime(const SAviStreamInfo& info) {
    // Reduces the fraction to lowest terms: dwScale 2 and dwRate 50 give 1/25 s per frame. Both
    // fields are unsigned, hence the limit that keeps the result within AVRational's int members.
    AVRational time{};
    av_reduce(&time.num, &time.den, info.dwScale, info.dwRate, INT32_MAX);
    return time;
}

// Hands one packet (timestamps in frames) to the muxer and pushes it to the disk, so that a
// full disk shows at the frame that met it.
int WritePacket(SAviStream* pStream, AVPacket* pPacket) {
    // pStream must be the plain stream here, since a compressing one has no m_pAvStream.
    SAviFile* pFile = pStream->m_pFile;
    if (pFile->m_nWriteError < 0) {
        return FailOn(pFile, "cannot write", pFile->m_nWriteError);
    }
    // The encoder counts in frames, but the muxer may have replaced the stream's time base while
    // writing the header, so the value is read from the stream for each packet.
    av_packet_rescale_ts(pPacket, FrameTime(pStream->m_info), pStream->m_pAvStream->time_base);
    pPacket->stream_index = pStream->m_pAvStream->index;
    int nResult = av_write_frame(pFile->m_pFormat, pPacket);
    if (nResult >= 0) {
        // Output is buffered, so av_write_frame can succeed before the disk has refused anything.
        // Flushing first makes pb->error cover this packet's bytes.
        avio_flush(pFile->m_pFormat->pb);
        nResult = pFile->m_pFormat->pb->error;
    }
    if (nResult < 0) {
        // Remembered for the whole file: later frames and the encoder's flush are skipped, and
        // CompleteFile still returns this code.
        pFile->m_nWriteError = nResult;
        return FailOn(pFile, "cannot write", nResult);
    }
    return 0;
}

// The last reference to the file is gone: header and index, then close.
int CompleteFile(SAviFile* pFile) {
    // The earliest failure wins: trailer and close results count only while nothing has failed
    // before them.
    int nResult = pFile->m_nWriteError;
    // libavformat allows a trailer only after a header that was written successfully.
    if (pFile->m_bHeaderWritten) {
        const int nTrailer = av_write_trailer(pFile->m_pFormat);
        if (nResult >= 0) {
            nResult = nTrailer < 0 ? nTrailer : pFile->m_pFormat->pb->error;
        }
    }
    // The handle is null after this, so pb->error has to be read before it. Closing also writes
    // out what is still buffered, which is why its result counts too.
    const int nClose = avio_closep(&pFile->m_pFormat->pb);
    if (nResult >= 0) {
        nResult = nClose;
    }
    if (nResult < 0) {
        FailOn(pFile, "cannot complete", nResult);
    } else if (!pFile->m_bHeaderWritten) {
        // Everything closed well, yet no format was ever set, so the file holds no video and the
        // caller gets EINVAL instead of success.
        nResult = Fail("no video stream was written to " + pFile->m_strName, AVERROR(EINVAL));
    }
    avformat_free_context(pFile->m_pFormat);
    delete pFile;
    return nResult;
}

// Opens the encoder first, because the header needs the codec parameters it fills in. Each failure
// leaves m_pEncoder null, which the other calls read as "no format declared".
int OpenEncoder(SAviStream* pStream, int32_t nWidth, int32_t nHeight) {
    SAviStream* pSource = pStream->m_pSource;
    SAviFile* pFile = pStream->m_pFile;
    std::string strError;
    pStream->m_pEncoder =
        SAviEncoder::Open(pStream->m_options, nWidth, nHeight, FrameTime(pSource->m_info), strError,
                          pStream->m_source);
    if (!pStream->m_pEncoder) {
        return Fail("cannot compress " + pFile->m_strName + ": " + strError, AVERROR(EINVAL));
    }
    AVStream* pAvStream = pSource->m_pAvStream;
    int nResult = pStream->m_pEncoder->FillParameters(pAvStream->codecpar);
    if (nResult < 0) {
        pStream->m_pEncoder.reset();
        return FailOn(pFile, "cannot describe the stream of", nResult);
    }
    // A request to the muxer, which settles the final time base while writing the header. The
    // frame rate is its inverse: 1/25 s gives 25 frames per second.
    pAvStream->time_base = FrameTime(pSource->m_info);
    pAvStream->avg_frame_rate = av_inv_q(pAvStream->time_base);
    pAvStream->r_frame_rate = pAvStream->avg_frame_rate;
    // Raw bitmaps go in as the declared format has them: bottom row first.
    AVDictionary* pMuxerOptions = nullptr;
    av_dict_set(&pMuxerOptions, "flipped_raw_rgb", "1", 0);
    nResult = avformat_write_header(pFile->m_pFormat, &pMuxerOptions);
    av_dict_free(&pMuxerOptions);
    if (nResult >= 0) {
        nResult = pFile->m_pFormat->pb->error;
    }
    if (nResult < 0) {
        pStream->m_pEncoder.reset();
        // A failed header counts as a write error, so the final release of the file reports it as
        // well.
        pFile->m_nWriteError = nResult;
        return FailOn(pFile, "cannot write the header of", nResult);
    }
    pFile->m_bHeaderWritten = true;
    pStream->m_nWidth = nWidth;
    pStream->m_nHeight = nHeight;
    return 0;
}

}  // namespace

const std::string& AviLastError() {
    return g_strLastError;
}

int AviFileOpen(SAviFile** ppFile, const char* pszName, uint32_t nMode) {
    *ppFile = nullptr;
    if (!pszName || !*pszName) {
        return Fail("no AVI file name", AVERROR(EINVAL));
    }
    auto pFile = std::make_unique<SAviFile>();
    pFile->m_strName = pszName;
    // Both bits are required: kAviOfCreate | kAviOfWrite is 0x1001, and either one alone is
    // refused before anything is created on disk.
    if ((nMode & (kAviOfCreate | kAviOfWrite)) != (kAviOfCreate | kAviOfWrite)) {
        return Fail("AVI files are only written: " + pFile->m_strName, AVERROR(ENOSYS));
    }
    int nResult = avformat_alloc_output_context2(&pFile->m_pFormat, nullptr, "avi", pszName);
    if (nResult < 0) {
        return FailOn(pFile.get(), "cannot set up", nResult);
    }
    // "file:" keeps a name with a colon from being taken for a network address.
    nResult =
        avio_open(&pFile->m_pFormat->pb, ("file:" + pFile->m_strName).c_str(), AVIO_FLAG_WRITE);
    if (nResult < 0) {
        // The unique_ptr deletes the SAviFile but not the muxer context inside it, which must be
        // freed by hand on this path.
        avformat_free_context(pFile->m_pFormat);
        return FailOn(pFile.get(), "cannot create", nResult);
    }
    *ppFile = pFile.release();
    return 0;
}

int AviFileCreateStream(SAviFile* pFile, SAviStream** ppStream, const SAviStreamInfo* pInfo) {
    *ppStream = nullptr;
    if (pInfo->fccType != AviFourCc('v', 'i', 'd', 's')) {
        return Fail("only video streams are written to " + pFile->m_strName, AVERROR(ENOSYS));
    }
    // The file takes one stream, created before the header is written.
    if (pFile->m_bHeaderWritten || pFile->m_pFormat->nb_streams > 0) {
        return Fail("a second stream cannot be added to " + pFile->m_strName, AVERROR(ENOSYS));
    }
    // Widened before subtracting, since the difference of two int32_t edges may not fit in 32
    // bits.
    const int64_t llWidth = int64_t{pInfo->rcFrame.right} - pInfo->rcFrame.left;
    const int64_t llHeight = int64_t{pInfo->rcFrame.bottom} - pInfo->rcFrame.top;
    // A frame's byte count has to fit the int32_t that AviStreamWrite takes. For example, 1920 x
    // 1080 needs 6220800 bytes.
    if (llWidth <= 0 || llHeight <= 0 || llWidth * llHeight * 3 > INT32_MAX) {
        return Fail("invalid frame size " + std::to_string(llWidth) + " x " +
                        std::to_string(llHeight) + " for " + pFile->m_strName,
                    AVERROR(EINVAL));
    }
    // Both values end up in a denominator, dwRate in the frame time and dwScale in the frame rate.
    if (pInfo->dwScale == 0 || pInfo->dwRate == 0) {
        return Fail("invalid frame rate for " + pFile->m_strName, AVERROR(EINVAL));
    }
    AVStream* pAvStream = avformat_new_stream(pFile->m_pFormat, nullptr);
    if (!pAvStream) {
        return FailOn(pFile, "cannot add a stream to", AVERROR(ENOMEM));
    }
    auto* pStream = new SAviStream;
    pStream->m_pFile = pFile;
    pStream->m_info = *pInfo;
    pStream->m_pAvStream = pAvStream;
    pStream->m_nWidth = static_cast<int32_t>(llWidth);
    pStream->m_nHeight = static_cast<int32_t>(llHeight);
    ++pFile->m_nRefs;
    *ppStream = pStream;
    return 0;
}

bool AviSaveOptions(int nStreams, SAviStream** ppStreams, SCompressOptions** ppOptions,
                    const SCompressionChooser& chooser) {
    // Without a stream, options or a chooser the options stay untouched, and false is returned
    // just as for a refusal. Only the first stream and its options are used.
    if (nStreams < 1 || !ppStreams[0] || !ppOptions[0] || !chooser) {
        return false;
    }
    return chooser(ListAviCodecs(), ppStreams[0]->m_nWidth, ppStreams[0]->m_nHeight, *ppOptions[0]);
}

void AviSaveOptionsFree(int nStreams, SCompressOptions** ppOptions) {
    for (int i = 0; i < nStreams; ++i) {
        // Puts back the defaults, so the quality becomes -1 rather than 0 and a cancelled mark is
        // cleared. The option objects themselves stay with the caller.
        if (ppOptions[i]) {
            *ppOptions[i] = SCompressOptions{};
        }
    }
}

int AviMakeCompressedStream(SAviStream** ppCompressed, SAviStream* pSource,
                            const SCompressOptions* pOptions) {
    *ppCompressed = nullptr;
    // Compressing streams do not nest, because packets must go to a stream that has a muxer stream
    // of its own.
    if (!pSource || pSource->m_pSource) {
        return Fail("a compressing stream needs a plain stream to write into", AVERROR(EINVAL));
    }
    // An unknown name is refused here, before any frame arrives. Whether the codec accepts the
    // settings shows only when AviStreamSetFormat opens it.
    if (pOptions && !pOptions->m_strCodec.empty()) {
        bool bKnown = false;
        for (const SAviCodecInfo& codec : ListAviCodecs()) {
            bKnown = bKnown || codec.m_strName == pOptions->m_strCodec;
        }
        if (!bKnown) {
            return Fail("cannot compress " + pSource->m_pFile->m_strName + ": no codec \"" +
                            pOptions->m_strCodec + "\" for AVI files",
                        AVERROR_ENCODER_NOT_FOUND);
        }
    }
    auto* pStream = new SAviStream;
    pStream->m_pFile = pSource->m_pFile;
    pStream->m_pSource = pSource;
    pStream->m_info = pSource->m_info;
    pStream->m_nWidth = pSource->m_nWidth;
    pStream->m_nHeight = pSource->m_nHeight;
    if (pOptions) {
        pStream->m_options = *pOptions;
    }
    // Holds the source and the file separately, so the caller may release its own handles to both
    // at once and keep just this stream.
    ++pSource->m_nRefs;
    ++pStream->m_pFile->m_nRefs;
    *ppCompressed = pStream;
    return 0;
}

int AviStreamSetFormat(SAviStream* pStream, int32_t nPos, const void* pFormat, int32_t nSize) {
    SAviFile* pFile = pStream->m_pFile;
    if (!pStream->m_pSource) {
        return Fail("frames go through a compressing stream of " + pFile->m_strName,
                    AVERROR(ENOSYS));
    }
    // An open encoder means the header is already written with its parameters, so the format can
    // be set once and only at position 0.
    if (pStream->m_pEncoder || nPos != 0) {
        return Fail("the format of " + pFile->m_strName + " cannot change", AVERROR(ENOSYS));
    }
    if (!pFormat || nSize < static_cast<int32_t>(sizeof(SAviBitmapHeader))) {
        return Fail("no frame format for " + pFile->m_strName, AVERROR(EINVAL));
    }
    SAviBitmapHeader header;
    // Copied out because the caller's pointer carries no promise of alignment.
    memcpy(&header, pFormat, sizeof header);
    if (header.biSize < sizeof header || header.biPlanes != 1 || header.biBitCount != 24 ||
        header.biCompression != kBiRgb || header.biHeight <= 0 ||
        header.biWidth != pStream->m_nWidth || header.biHeight != pStream->m_nHeight) {
        return Fail("frames for " + pFile->m_strName +
                        " must be 24-bit RGB bottom-up bitmaps of the stream's size",
                    AVERROR(EINVAL));
    }
    return OpenEncoder(pStream, header.biWidth, header.biHeight);
}

void AviStreamSetSourcePicture(SAviStream* pStream, const AVFrame* pDecoded) {
    // Has no effect on a plain stream or once the encoder is open, since the picture's description
    // is read only while opening it.
    if (pStream->m_pSource && !pStream->m_pEncoder) {
        pStream->m_source = SAviSourcePicture::Of(pDecoded);
    }
}

bool AviStreamTakesDecoded(const SAviStream* pStream, const AVFrame* pDecoded) {
    return pStream && pStream->m_pEncoder && pDecoded &&
           pStream->m_pEncoder->TakesDecoded(pDecoded);
}

int AviStreamWrite(SAviStream* pStream, int32_t nStart, int32_t nSamples, const void* pBuffer,
                   int32_t nBytes, uint32_t nFlags, int32_t* pnSamplesWritten,
                   int32_t* pnBytesWritten) {
    return AviStreamWriteDecoded(pStream, nStart, nSamples, pBuffer, nBytes, nullptr, nFlags,
                                 pnSamplesWritten, pnBytesWritten);
}

int AviStreamWriteDecoded(SAviStream* pStream, int32_t nStart, int32_t nSamples,
                          const void* pBuffer, int32_t nBytes, const AVFrame* pDecoded,
                          uint32_t /*nFlags*/, int32_t* pnSamplesWritten, int32_t* pnBytesWritten) {
    // Cleared before any check, so a failed call reports zero samples and bytes.
    if (pnSamplesWritten) {
        *pnSamplesWritten = 0;
    }
    if (pnBytesWritten) {
        *pnBytesWritten = 0;
    }
    SAviFile* pFile = pStream->m_pFile;
    // Catches plain streams too, as they never get an encoder.
    if (!pStream->m_pEncoder) {
        return Fail("no frame format was declared for " + pFile->m_strName, AVERROR(EINVAL));
    }
    const int64_t llFrameBytes = int64_t{pStream->m_nWidth} * pStream->m_nHeight * 3;
    const bool bPicture = pStream->m_pEncoder->TakesDecoded(pDecoded);
    // The size must match even when the decoded picture replaces the buffer. Rows carry no
    // padding: 640 x 480 makes exactly 921600 bytes.
    if (nSamples != 1 || (!pBuffer && !bPicture) || nBytes != llFrameBytes) {
        return Fail("a frame for " + pFile->m_strName + " must be one picture of " +
                        std::to_string(llFrameBytes) + " bytes",
                    AVERROR(EINVAL));
    }
    // Gaps are allowed, repeats and steps back are not: after frame 3 the next position is 4, so 6
    // is accepted and 3 is refused.
    if (nStart < pStream->m_llNextPos) {
        return Fail("frame position " + std::to_string(nStart) + " of " + pFile->m_strName +
                        " is already written",
                    AVERROR(EINVAL));
    }
    if (pFile->m_nWriteError < 0) {
        return FailOn(pFile, "cannot write", pFile->m_nWriteError);
    }
    SAviStream* pSource = pStream->m_pSource;
    // The callback may run several times or not at all during this call, since the encoder can
    // hold packets back. A write error may therefore belong to an earlier frame.
    int nResult = pStream->m_pEncoder->Encode(
        static_cast<const uint8_t*>(pBuffer), pDecoded, nStart,
        [pSource](AVPacket* pPacket) { return WritePacket(pSource, pPacket); });
    if (nResult < 0) {
        // A failed write has already said why; an encoder failure says it here.
        if (pFile->m_nWriteError >= 0) {
            Fail("cannot compress a frame for " + pFile->m_strName + ": " +
                     pStream->m_pEncoder->Error(),
                 nResult);
        }
        return nResult;
    }
    // Reached only on success, so a failed frame changes neither the position nor the statistics.
    pStream->m_llNextPos = int64_t{nStart} + 1;
    ++pStream->m_stats.m_llSamples;
    pStream->m_stats.m_llBytesIn += nBytes;
    pStream->m_stats.m_nLastBytesIn = nBytes;
    if (pnSamplesWritten) {
        *pnSamplesWritten = 1;
    }
    if (pnBytesWritten) {
        *pnBytesWritten = nBytes;
    }
    return 0;
}

int AviStreamRelease(SAviStream* pStream) {
    // Null is accepted and counts as already released.
    if (!pStream || --pStream->m_nRefs > 0) {
        return 0;
    }
    int nResult = 0;
    if (pStream->m_pEncoder) {
        SAviStream* pSource = pStream->m_pSource;
        SAviFile* pFile = pStream->m_pFile;
        // After a write error the held packets could not be stored anyway, so the flush is
        // skipped. The error itself comes back from the file's last release.
        if (pFile->m_nWriteError >= 0) {
            // Must come before the releases below, because the late packets still need the source
            // stream and an open file.
            nResult = pStream->m_pEncoder->Flush(
                [pSource](AVPacket* pPacket) { return WritePacket(pSource, pPacket); });
            if (nResult < 0 && pFile->m_nWriteError >= 0) {
                Fail("cannot finish compressing " + pFile->m_strName + ": " +
                         pStream->m_pEncoder->Error(),
                     nResult);
            }
        }
        pStream->m_pEncoder.reset();
    }
    if (pStream->m_pSource) {
        // This stream still holds its own reference to the file, so releasing the source cannot
        // complete it; that is left to AviFileRelease below.
        const int nSource = AviStreamRelease(pStream->m_pSource);
        if (nResult >= 0) {
            nResult = nSource;
        }
    }
    const int nFile = AviFileRelease(pStream->m_pFile);
    delete pStream;
    // A flush failure takes precedence over a failure to complete the file.
    return nResult < 0 ? nResult : nFile;
}

int AviFileRelease(SAviFile* pFile) {
    if (!pFile || --pFile->m_nRefs > 0) {
        return 0;
    }
    return CompleteFile(pFile);
}

// For a compressing stream this is the copy taken from its source. The reference is valid only as
// long as the stream.
const SAviStreamInfo& AviStreamInfo(const SAviStream* pStream) {
    return pStream->m_info;
}

// Only compressing streams accept frames, so a plain stream's counts stay at zero.
SAviStreamStats AviStreamStats(const SAviStream* pStream) {
    return pStream->m_stats;
}
