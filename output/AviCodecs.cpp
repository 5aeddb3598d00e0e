#include "output/AviCodecs.h"

#include "output/BgrToPicture.h"
#include "output/RangeExpand.h"
#include "output/SSliceRunner.h"
#include "base/SWorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Bytes after a picture that libswscale may read beyond its last row.
constexpr size_t kReadSlack = 64;

// Smallest side for which FFV1's sliced version 3 round-trips.
constexpr int kFfv1SliceSide = 32;
// Pictures from this size up are cut into this many slices (four rows of six).
constexpr int64_t kFfv1ManySlicesArea = 640 * 360;
constexpr const char* kFfv1ManySlices = "24";

enum class EQualityScale { None, Qscale, Crf };

// Which decoded pictures a codec is handed as they are (the rest go through BGR24).
enum class EPassThrough {
    None,
    Lossless,     // video-range YUV of any depth the encoder takes: decodes back exactly
    VideoRange8,  // 8-bit video-range YUV
    FullRange8,   // 8-bit YUV, video range widened to JPEG's full range on the way
};

// What we know about each compressor worth offering; ListAviCodecs keeps those that this
// FFmpeg build has and the AVI muxer takes.
struct SCodecRecipe {
    const char* m_pszName;
    const char* m_pszEncoder;  // null: full frames stored as they come
    const char* m_pszDescription;
    AVPixelFormat m_nPixFmt;
    AVPixelFormat m_nOddPixFmt;  // used when a side is odd and m_nPixFmt cannot take it
    bool m_bLossless;
    EQualityScale m_quality;
    bool m_bKeyInterval;
    EPassThrough m_pass;
};

constexpr int kDefaultQscaleQuality = 97;  // qscale 3
constexpr int kDefaultCrfQuality = 55;     // crf 23, x264's own default

// FFV1 and HuffYUV get RGB pixel formats so that they keep BGR24 exactly.
const SCodecRecipe g_recipes[] = {
    {"uncompressed", nullptr, "Full frames (uncompressed 24-bit RGB)", AV_PIX_FMT_BGR24,
     AV_PIX_FMT_NONE, true, EQualityScale::None, false, EPassThrough::None},
    {"ffv1", "ffv1", "FFV1 (lossless)", AV_PIX_FMT_BGR0, AV_PIX_FMT_NONE, true, EQualityScale::None,
     true, EPassThrough::Lossless},
    {"huffyuv", "huffyuv", "HuffYUV (lossless)", AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE, true,
     EQualityScale::None, false, EPassThrough::None},
    {"mjpeg", "mjpeg", "Motion JPEG", AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, false,
     EQualityScale::Qscale, false, EPassThrough::FullRange8},
    {"mpeg4", "mpeg4", "MPEG-4 Part 2", AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, false,
     EQualityScale::Qscale, true, EPassThrough::VideoRange8},
    {"libx264", "libx264", "H.264 (x264)", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, false,
     EQualityScale::Crf, true, EPassThrough::VideoRange8},
};

bool IsFullRange(const SAviSourcePicture& source) {
    return source.m_nRange == AVCOL_RANGE_JPEG ||
           PlainPixelFormat(static_cast<AVPixelFormat>(source.m_nPixFmt)) != source.m_nPixFmt;
}

const SCodecRecipe* FindRecipe(const std::string& strName) {
    for (const SCodecRecipe& recipe : g_recipes) {
        if (strName == recipe.m_pszName) {
            return &recipe;
        }
    }
    return nullptr;
}

bool EncoderTakes(const AVCodec* pCodec, AVPixelFormat nFmt) {
    if (!pCodec->pix_fmts) {
        return true;
    }
    for (const AVPixelFormat* p = pCodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == nFmt) {
            return true;
        }
    }
    return false;
}

// The format the codec is handed the decoded pictures in, or AV_PIX_FMT_NONE when they go
// through BGR24. Read back from an AVI file, a picture states no colour matrix and (apart
// from JPEG's) no levels: it is shown with the default matrix and video levels, so only
// pictures meant that way keep their colours as they are.
AVPixelFormat PassThroughFormat(const SCodecRecipe& recipe, const AVCodec* pCodec,
                                const SAviSourcePicture& source, int nWidth, int nHeight) {
    if (recipe.m_pass == EPassThrough::None || source.m_nPixFmt < 0 || source.m_nWidth != nWidth ||
        source.m_nHeight != nHeight) {
        return AV_PIX_FMT_NONE;
    }
    if (source.m_nSpace != AVCOL_SPC_UNSPECIFIED && source.m_nSpace != AVCOL_SPC_BT470BG &&
        source.m_nSpace != AVCOL_SPC_SMPTE170M) {
        return AV_PIX_FMT_NONE;
    }
    const AVPixelFormat nPlain = PlainPixelFormat(static_cast<AVPixelFormat>(source.m_nPixFmt));
    const AVPixFmtDescriptor* pDesc = av_pix_fmt_desc_get(nPlain);
    constexpr uint64_t kNotYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_ALPHA |
                                 AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                                 AV_PIX_FMT_FLAG_BE;
    if (!pDesc || (pDesc->flags & kNotYuv) || !(pDesc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        pDesc->nb_components != 3 || !EncoderTakes(pCodec, nPlain)) {
        return AV_PIX_FMT_NONE;
    }
    const bool b8Bit = pDesc->comp[0].depth == 8;
    const bool bFull = IsFullRange(source);
    switch (recipe.m_pass) {
        case EPassThrough::Lossless:
            return bFull ? AV_PIX_FMT_NONE : nPlain;
        case EPassThrough::FullRange8:
            return b8Bit ? nPlain : AV_PIX_FMT_NONE;
        case EPassThrough::VideoRange8:
            // Odd sides take the recipe's own format where it has one for them.
            if (recipe.m_nOddPixFmt != AV_PIX_FMT_NONE && (nWidth % 2 || nHeight % 2)) {
                return AV_PIX_FMT_NONE;
            }
            return b8Bit && !bFull ? nPlain : AV_PIX_FMT_NONE;
        default:
            return AV_PIX_FMT_NONE;
    }
}

bool AviTakes(AVCodecID nId) {
    const AVOutputFormat* pAvi = av_guess_format("avi", nullptr, nullptr);
    return pAvi && avformat_query_codec(pAvi, nId, FF_COMPLIANCE_NORMAL) == 1;
}

int DefaultQuality(const SCodecRecipe& recipe) {
    switch (recipe.m_quality) {
        case EQualityScale::Qscale:
            return kDefaultQscaleQuality;
        case EQualityScale::Crf:
            return kDefaultCrfQuality;
        default:
            return -1;
    }
}

// Full frames as an AVI file stores raw bitmaps: 24-bit RGB, bottom row first, rows filled
// up to a multiple of 4 bytes (the muxer is told the rows come bottom up).
class SDibEncoder : public SAviEncoder {
public:
    SDibEncoder(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight) {}

    int FillParameters(AVCodecParameters* pPar) const override {
        pPar->codec_type = AVMEDIA_TYPE_VIDEO;
        pPar->codec_id = AV_CODEC_ID_RAWVIDEO;
        pPar->codec_tag = 0;
        pPar->format = AV_PIX_FMT_BGR24;
        pPar->width = m_nWidth;
        pPar->height = m_nHeight;
        pPar->bits_per_coded_sample = 24;
        return 0;
    }

    int Encode(const SPicture& picture, const AVFrame*, int64_t llPts,
               const SAviPacketSink& sink) override {
        const size_t nRow = static_cast<size_t>(m_nWidth) * 3;
        const size_t nStride = (nRow + 3) & ~size_t{3};
        AVPacket* pPacket = av_packet_alloc();
        if (!pPacket) {
            m_strError = AviErrorText(AVERROR(ENOMEM));
            return AVERROR(ENOMEM);
        }
        int nResult = av_new_packet(pPacket, static_cast<int>(nStride * m_nHeight));
        if (nResult < 0) {
            m_strError = AviErrorText(nResult);
            av_packet_free(&pPacket);
            return nResult;
        }
        // The bottom row first, as the file stores raw bitmaps.
        for (int y = 0; y < m_nHeight; ++y) {
            uint8_t* pDst = pPacket->data + nStride * y;
            memcpy(pDst, picture.Row(m_nHeight - 1 - y), nRow);
            memset(pDst + nRow, 0, nStride - nRow);
        }
        pPacket->pts = pPacket->dts = llPts;
        pPacket->duration = 1;
        pPacket->flags |= AV_PKT_FLAG_KEY;
        nResult = sink(pPacket);
        av_packet_free(&pPacket);
        return nResult;
    }

    int Flush(const SAviPacketSink&) override { return 0; }

private:
    int m_nWidth;
    int m_nHeight;
};

// A libavcodec encoder fed through libswscale, which also turns the frame upright.
class SCodecEncoder : public SAviEncoder {
public:
    ~SCodecEncoder() override {
        av_frame_free(&m_pSource);
        av_packet_free(&m_pPacket);
        sws_freeContext(m_pScaler);
        av_buffer_pool_uninit(&m_pPool);
        avcodec_free_context(&m_pContext);
    }

    int Open(const SCodecRecipe& recipe, const SCompressOptions& options, int nWidth, int nHeight,
             AVRational timeBase, const SAviSourcePicture& source) {
        const AVCodec* pCodec = avcodec_find_encoder_by_name(recipe.m_pszEncoder);
        if (!pCodec) {
            m_strError = std::string("this FFmpeg has no encoder ") + recipe.m_pszEncoder;
            return AVERROR_ENCODER_NOT_FOUND;
        }
        AVPixelFormat nFmt = PassThroughFormat(recipe, pCodec, source, nWidth, nHeight);
        if (nFmt != AV_PIX_FMT_NONE) {
            m_bPass = true;
            m_source = source;
            m_bExpand = recipe.m_pass == EPassThrough::FullRange8 && !IsFullRange(source);
        } else {
            nFmt = recipe.m_nPixFmt;
            if (recipe.m_nOddPixFmt != AV_PIX_FMT_NONE && (nWidth % 2 || nHeight % 2)) {
                nFmt = recipe.m_nOddPixFmt;
            }
        }
        if (!EncoderTakes(pCodec, nFmt)) {
            m_strError = std::string(recipe.m_pszEncoder) + " does not take " +
                         av_get_pix_fmt_name(nFmt) + " pictures";
            return AVERROR(EINVAL);
        }
        m_pContext = avcodec_alloc_context3(pCodec);
        m_pPacket = av_packet_alloc();
        m_pSource = av_frame_alloc();
        if (!m_pContext || !m_pPacket || !m_pSource) {
            return Failed("cannot allocate the encoder", AVERROR(ENOMEM));
        }
        m_pContext->width = nWidth;
        m_pContext->height = nHeight;
        m_pContext->pix_fmt = nFmt;
        m_pContext->sample_aspect_ratio = AVRational{1, 1};
        // MPEG-4 Part 2 cannot state a time base denominator above 65535: one tick stays one
        // frame, the stream's exact rate lives in the AVI header.
        AVRational codecBase = timeBase;
        if (pCodec->id == AV_CODEC_ID_MPEG4) {
            av_reduce(&codecBase.num, &codecBase.den, timeBase.num, timeBase.den, 65535);
        }
        m_pContext->time_base = codecBase;
        m_pContext->framerate = av_inv_q(codecBase);
        m_pContext->thread_count = 0;
        m_pContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        // JPEG pictures use the full range of levels.
        m_bFullRange = pCodec->id == AV_CODEC_ID_MJPEG;
        if (m_bFullRange) {
            m_pContext->color_range = AVCOL_RANGE_JPEG;
        }
        if (recipe.m_bKeyInterval && options.m_nKeyInterval > 0) {
            m_pContext->gop_size = options.m_nKeyInterval;
        }
        const int nQuality =
            options.m_nQuality < 0 ? DefaultQuality(recipe) : std::min(options.m_nQuality, 100);
        AVDictionary* pOptions = nullptr;
        if (recipe.m_quality == EQualityScale::Qscale) {
            m_pContext->flags |= AV_CODEC_FLAG_QSCALE;
            m_pContext->global_quality = FF_QP2LAMBDA * AviQualityToQscale(nQuality);
        } else if (recipe.m_quality == EQualityScale::Crf) {
            av_dict_set_int(&pOptions, "crf", AviQualityToCrf(nQuality), 0);
        }
        // Version 3 cuts the picture into slices that are coded on all cores, but its
        // slices decode back wrong on pictures a few pixels high or wide; version 1
        // round-trips every size, and such pictures need no threads.
        const bool bFfv1Slices =
            pCodec->id == AV_CODEC_ID_FFV1 && nWidth >= kFfv1SliceSide && nHeight >= kFfv1SliceSide;
        if (pCodec->id == AV_CODEC_ID_FFV1) {
            av_dict_set(&pOptions, "level", bFfv1Slices ? "3" : "1", 0);
            // The picture is done when its last slice is: with the default of four slices
            // one core codes the last one alone while the other waits. Many small slices,
            // the longest first, keep every core busy to the end, for a file larger by a
            // few tenths of a percent.
            if (int64_t{nWidth} * nHeight >= kFfv1ManySlicesArea) {
                av_dict_set(&pOptions, "slices", kFfv1ManySlices, 0);
            }
        }
        if (bFfv1Slices) {
            m_pContext->thread_count = 1;  // the slices run on our own threads instead
        }
        int nResult = avcodec_open2(m_pContext, pCodec, &pOptions);
        av_dict_free(&pOptions);
        if (nResult < 0) {
            return Failed(std::string("cannot open the ") + recipe.m_pszEncoder + " encoder",
                          nResult);
        }
        if (bFfv1Slices) {
            nResult = StartThreads(
                [&] { m_pSlices = std::make_unique<SSliceRunner>(ThreadsBesideCaller()); });
            if (nResult < 0) {
                return nResult;
            }
            m_pSlices->Attach(m_pContext);
        }

        m_nFmt = nFmt;
        const int nSize = av_image_get_buffer_size(nFmt, nWidth, nHeight, 32);
        if (nSize < 0) {
            return Failed("picture too large", nSize);
        }
        m_pPool = av_buffer_pool_init(static_cast<size_t>(nSize) + 64, nullptr);
        if (!m_pPool) {
            return Failed("cannot allocate picture buffers", AVERROR(ENOMEM));
        }
        // Our own conversions read the frame as it lies and run on all cores;
        // libswscale's full-range path is several times slower than JPEG's arithmetic.
        m_bBgrBands = nFmt == AV_PIX_FMT_BGR0 || (nFmt == AV_PIX_FMT_YUV420P && m_bFullRange);
        if (m_bBgrBands || m_bExpand) {
            // One band per core: the calling thread takes the first.
            nResult = StartThreads([&] {
                m_pBands = std::make_unique<SWorkerPool>("the threads that convert the pictures",
                                                         ThreadsBesideCaller());
            });
            if (nResult < 0) {
                return nResult;
            }
        }
        // Taking decoded pictures, the converter is only made for a frame that comes
        // without one.
        return m_bBgrBands || m_bPass ? 0 : MakeScaler();
    }

    int FillParameters(AVCodecParameters* pPar) const override {
        return avcodec_parameters_from_context(pPar, m_pContext);
    }

    bool TakesDecoded(const AVFrame* pDecoded) const override {
        return m_bPass && m_source.Matches(pDecoded);
    }

    int Encode(const SPicture& picture, const AVFrame* pDecoded, int64_t llPts,
               const SAviPacketSink& sink) override {
        AVFrame* pFrame = av_frame_alloc();
        if (!pFrame) {
            return Failed("cannot allocate a picture", AVERROR(ENOMEM));
        }
        int nResult =
            TakesDecoded(pDecoded) ? TakePicture(pFrame, pDecoded) : MakePicture(pFrame, picture);
        if (nResult >= 0) {
            pFrame->pts = llPts;
            // qscale encoders take the quality of each picture, not the context's.
            pFrame->quality = m_pContext->global_quality;
            nResult = avcodec_send_frame(m_pContext, pFrame);
            if (nResult < 0) {
                Failed("the encoder refused a frame", nResult);
            }
        }
        av_frame_free(&pFrame);
        return nResult < 0 ? nResult : Drain(sink);
    }

    int Flush(const SAviPacketSink& sink) override {
        int nResult = avcodec_send_frame(m_pContext, nullptr);
        if (nResult < 0 && nResult != AVERROR_EOF) {
            return Failed("cannot flush the encoder", nResult);
        }
        return Drain(sink);
    }

private:
    // One thread per core besides the calling one, which works too.
    static int ThreadsBesideCaller() {
        return static_cast<int>(std::max(2u, std::thread::hardware_concurrency()) - 1);
    }

    // Runs fnStart, which starts threads; threads that cannot start are the encoder's error.
    int StartThreads(const std::function<void()>& fnStart) {
        try {
            fnStart();
        } catch (const SWorkerStartError& error) {
            m_strError = error.what();
            return AVERROR(EAGAIN);
        }
        return 0;
    }

    int MakeScaler() {
        const int nWidth = m_pContext->width;
        const int nHeight = m_pContext->height;
        m_pScaler = sws_alloc_context();
        if (!m_pScaler) {
            return Failed("cannot allocate the pixel converter", AVERROR(ENOMEM));
        }
        av_opt_set_int(m_pScaler, "srcw", nWidth, 0);
        av_opt_set_int(m_pScaler, "srch", nHeight, 0);
        av_opt_set_int(m_pScaler, "src_format", AV_PIX_FMT_BGR24, 0);
        av_opt_set_int(m_pScaler, "dstw", nWidth, 0);
        av_opt_set_int(m_pScaler, "dsth", nHeight, 0);
        av_opt_set_int(m_pScaler, "dst_format", m_nFmt, 0);
        av_opt_set_int(m_pScaler, "dst_range", m_bFullRange ? 1 : 0, 0);
        av_opt_set_int(m_pScaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(m_pScaler, "threads", 0, 0);  // as many as there are cores
        const int nResult = sws_init_context(m_pScaler, nullptr, nullptr);
        if (nResult < 0) {
            sws_freeContext(m_pScaler);
            m_pScaler = nullptr;
            return Failed("cannot set up the pixel converter", nResult);
        }
        return 0;
    }

    int Failed(const std::string& strWhat, int nError) {
        m_strError = strWhat + ": " + AviErrorText(nError);
        return nError;
    }

    // A decoded picture as the encoder takes it: the decoder's own buffers, or for JPEG
    // their levels widened into a new picture. Nothing of the decoder's frame type or
    // timing goes along: the encoder chooses its own.
    int TakePicture(AVFrame* pFrame, const AVFrame* pDecoded) {
        if (m_bExpand) {
            int nResult = NewPicture(pFrame);
            if (nResult < 0) {
                return nResult;
            }
            const AVPixFmtDescriptor* pDesc = av_pix_fmt_desc_get(m_nFmt);
            const int nBands = m_pBands->Threads() + 1;
            m_pBands->ForEach(nBands, [&](int nBand) {
                for (int p = 0; p < 3; ++p) {
                    const int nShiftW = p ? pDesc->log2_chroma_w : 0;
                    const int nShiftH = p ? pDesc->log2_chroma_h : 0;
                    const int nWidth = AV_CEIL_RSHIFT(pFrame->width, nShiftW);
                    const int nHeight = AV_CEIL_RSHIFT(pFrame->height, nShiftH);
                    MapPlaneRows(pDecoded->data[p], pDecoded->linesize[p], pFrame->data[p],
                                 pFrame->linesize[p], nWidth,
                                 static_cast<int>(int64_t{nHeight} * nBand / nBands),
                                 static_cast<int>(int64_t{nHeight} * (nBand + 1) / nBands),
                                 p ? ChromaToFullRange() : LumaToFullRange());
                }
            });
            pFrame->color_range = AVCOL_RANGE_JPEG;
            return 0;
        }
        int nResult = av_frame_ref(pFrame, pDecoded);
        if (nResult < 0) {
            return Failed("cannot take a decoded picture", nResult);
        }
        pFrame->format = m_nFmt;
        pFrame->pict_type = AV_PICTURE_TYPE_NONE;
        pFrame->key_frame = 0;
        pFrame->pkt_dts = AV_NOPTS_VALUE;
        pFrame->best_effort_timestamp = AV_NOPTS_VALUE;
        pFrame->sample_aspect_ratio = m_pContext->sample_aspect_ratio;
        while (pFrame->nb_side_data > 0) {
            av_frame_remove_side_data(pFrame, pFrame->side_data[0]->type);
        }
        av_dict_free(&pFrame->metadata);
        av_buffer_unref(&pFrame->opaque_ref);
        pFrame->opaque = nullptr;
        return 0;
    }

    // An empty upright picture of the encoder's format and size.
    int NewPicture(AVFrame* pFrame) {
        pFrame->format = m_nFmt;
        pFrame->width = m_pContext->width;
        pFrame->height = m_pContext->height;
        pFrame->buf[0] = av_buffer_pool_get(m_pPool);
        if (!pFrame->buf[0]) {
            return Failed("cannot allocate a picture", AVERROR(ENOMEM));
        }
        const int nResult =
            av_image_fill_arrays(pFrame->data, pFrame->linesize, pFrame->buf[0]->data, m_nFmt,
                                 pFrame->width, pFrame->height, 32);
        if (nResult < 0) {
            return Failed("cannot lay out a picture", nResult);
        }
        return 0;
    }

    // Converts the BGR24 frame into a picture of the encoder's format.
    int MakePicture(AVFrame* pFrame, const SPicture& picture) {
        const int nRow = m_pContext->width * 3;
        int nResult = NewPicture(pFrame);
        if (nResult < 0) {
            return nResult;
        }
        if (m_bBgrBands) {
            ConvertInBands(pFrame, picture);
            return 0;
        }
        if (!m_pScaler && (nResult = MakeScaler()) < 0) {
            return nResult;
        }
        // libswscale reads a little past the end of a row, so the caller's rows, which may
        // end exactly after the last one, are copied into a buffer with slack.
        const size_t nBytes = static_cast<size_t>(nRow) * pFrame->height;
        m_vSource.resize(nBytes + kReadSlack);
        CopyPictureRows(picture, m_vSource.data(), static_cast<size_t>(nRow));
        av_frame_unref(m_pSource);
        m_pSource->format = AV_PIX_FMT_BGR24;
        m_pSource->width = pFrame->width;
        m_pSource->height = pFrame->height;
        m_pSource->buf[0] =
            av_buffer_create(m_vSource.data(), m_vSource.size(), NoFree, nullptr, 0);
        if (!m_pSource->buf[0]) {
            return Failed("cannot wrap a frame", AVERROR(ENOMEM));
        }
        m_pSource->data[0] = m_vSource.data();
        m_pSource->linesize[0] = nRow;
        nResult = sws_scale_frame(m_pScaler, pFrame, m_pSource);
        av_frame_unref(m_pSource);
        if (nResult < 0) {
            return Failed("cannot convert a frame", nResult);
        }
        return 0;
    }

    // The picture in bands of rows, one per core; 4:2:0 bands start on even rows.
    void ConvertInBands(AVFrame* pFrame, const SPicture& picture) {
        const int nHeight = pFrame->height;
        const int nBands = m_pBands->Threads() + 1;
        const bool bBgr0 = m_nFmt == AV_PIX_FMT_BGR0;
        m_pBands->ForEach(nBands, [&](int nBand) {
            int nBegin = static_cast<int>(int64_t{nHeight} * nBand / nBands);
            int nEnd = static_cast<int>(int64_t{nHeight} * (nBand + 1) / nBands);
            if (bBgr0) {
                BgrToBgr0Rows(picture, pFrame->data[0], pFrame->linesize[0], nBegin, nEnd);
                return;
            }
            nBegin &= ~1;
            nEnd = nBand + 1 == nBands ? nHeight : nEnd & ~1;
            BgrToYuvJ420Rows(picture, pFrame->data, pFrame->linesize, nBegin, nEnd);
        });
    }

    static void NoFree(void*, uint8_t*) {}

    int Drain(const SAviPacketSink& sink) {
        for (;;) {
            int nResult = avcodec_receive_packet(m_pContext, m_pPacket);
            if (nResult == AVERROR(EAGAIN) || nResult == AVERROR_EOF) {
                return 0;
            }
            if (nResult < 0) {
                return Failed("the encoder failed", nResult);
            }
            if (m_pPacket->duration <= 0) {
                m_pPacket->duration = 1;
            }
            nResult = sink(m_pPacket);
            av_packet_unref(m_pPacket);
            if (nResult < 0) {
                return nResult;
            }
        }
    }

    std::unique_ptr<SSliceRunner> m_pSlices;  // runs m_pContext's slices; kept until it is freed
    AVCodecContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pSource = nullptr;
    std::vector<uint8_t> m_vSource;         // the frame, upright, with slack after it
    SwsContext* m_pScaler = nullptr;        // libswscale's conversion, or
    std::unique_ptr<SWorkerPool> m_pBands;  // the bands of our own
    AVBufferPool* m_pPool = nullptr;
    AVPixelFormat m_nFmt = AV_PIX_FMT_NONE;
    bool m_bFullRange = false;  // the encoder takes full-range levels
    bool m_bBgrBands = false;   // BGR24 frames are converted by our own bands
    bool m_bPass = false;       // decoded pictures like m_source are taken as they are
    bool m_bExpand = false;     // ... with their levels widened
    SAviSourcePicture m_source;
};

}  // namespace

std::string AviErrorText(int nError) {
    char szText[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(nError, szText, sizeof szText);
    return szText;
}

int AviQualityToQscale(int nQuality) {
    if (nQuality < 0) {
        nQuality = kDefaultQscaleQuality;
    }
    nQuality = std::min(nQuality, 100);
    return 31 - static_cast<int>(std::lround(nQuality * 29 / 100.0));
}

int AviQualityToCrf(int nQuality) {
    if (nQuality < 0) {
        nQuality = kDefaultCrfQuality;
    }
    nQuality = std::min(nQuality, 100);
    return static_cast<int>(std::lround((100 - nQuality) * 51 / 100.0));
}

std::vector<SAviCodecInfo> ListAviCodecs() {
    std::vector<SAviCodecInfo> codecs;
    for (const SCodecRecipe& recipe : g_recipes) {
        if (recipe.m_pszEncoder) {
            const AVCodec* pCodec = avcodec_find_encoder_by_name(recipe.m_pszEncoder);
            if (!pCodec || !AviTakes(pCodec->id) || !EncoderTakes(pCodec, recipe.m_nPixFmt) ||
                (recipe.m_nOddPixFmt != AV_PIX_FMT_NONE &&
                 !EncoderTakes(pCodec, recipe.m_nOddPixFmt))) {
                continue;
            }
        } else if (!AviTakes(AV_CODEC_ID_RAWVIDEO)) {
            continue;
        }
        SAviCodecInfo info;
        info.m_strName = recipe.m_pszName;
        info.m_strDescription = recipe.m_pszDescription;
        info.m_bLossless = recipe.m_bLossless;
        info.m_bHasQuality = recipe.m_quality != EQualityScale::None;
        info.m_bHasKeyInterval = recipe.m_bKeyInterval;
        info.m_nDefaultQuality = DefaultQuality(recipe);
        codecs.push_back(std::move(info));
    }
    return codecs;
}

SAviSourcePicture SAviSourcePicture::Of(const AVFrame* pFrame) {
    SAviSourcePicture source;
    if (pFrame) {
        source.m_nPixFmt = pFrame->format;
        source.m_nRange = pFrame->color_range;
        source.m_nSpace = pFrame->colorspace;
        source.m_nWidth = pFrame->width;
        source.m_nHeight = pFrame->height;
    }
    return source;
}

bool SAviSourcePicture::Matches(const AVFrame* pFrame) const {
    return pFrame && pFrame->format == m_nPixFmt && pFrame->color_range == m_nRange &&
           pFrame->colorspace == m_nSpace && pFrame->width == m_nWidth &&
           pFrame->height == m_nHeight;
}

std::unique_ptr<SAviEncoder> SAviEncoder::Open(const SCompressOptions& options, int nWidth,
                                               int nHeight, AVRational timeBase,
                                               std::string& strError,
                                               const SAviSourcePicture& source) {
    const std::string strName = options.m_strCodec.empty() ? "uncompressed" : options.m_strCodec;
    const SCodecRecipe* pRecipe = FindRecipe(strName);
    if (!pRecipe) {
        strError = "unknown codec \"" + strName + "\"";
        return nullptr;
    }
    if (nWidth <= 0 || nHeight <= 0) {
        strError = "invalid frame size";
        return nullptr;
    }
    if (!pRecipe->m_pszEncoder) {
        return std::make_unique<SDibEncoder>(nWidth, nHeight);
    }
    auto pEncoder = std::make_unique<SCodecEncoder>();
    if (pEncoder->Open(*pRecipe, options, nWidth, nHeight, timeBase, source) < 0) {
        strError = pEncoder->Error();
        return nullptr;
    }
    return pEncoder;
}
