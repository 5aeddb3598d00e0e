#include "engine/source/SFrameConverter.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "output/RangeExpand.h"
#include "output/SimdLevel.h"

namespace {

// Bytes after the widest block of pixels that libswscale's vector code writes at once.
constexpr int kRowSlack = 256;
// Widths that are a whole number of the vector code's pixel blocks, whose rows need no
// room after them; the alignment its stores may rely on.
constexpr int kBlockPixels = 16;
constexpr uintptr_t kRowAlign = 16;

// The full-range "J" formats reach the scaler as the plain ones, with the range set apart.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
    const AVPixelFormat plain = PlainPixelFormat(format);
    if (plain != format) {
        *fullRange = true;
    }
    return plain;
}

}  // namespace

SwsContext* MakeBgrScaler(const AVFrame* frame, int width, int height, int threads) {
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0 ||
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) == nullptr) {
        return nullptr;
    }
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(frame->format), &fullRange);
    SwsContext* context = sws_alloc_context();
    if (context == nullptr) {
        return nullptr;
    }
    av_opt_set_int(context, "srcw", frame->width, 0);
    av_opt_set_int(context, "srch", frame->height, 0);
    av_opt_set_int(context, "src_format", source, 0);
    av_opt_set_int(context, "dstw", width, 0);
    av_opt_set_int(context, "dsth", height, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(context, "threads", threads, 0);
    // The scaler picks its vector code by the processor's flags as it is made. Without any,
    // FFmpeg 5.1's quick YUV-to-RGB converters leave the last column of an odd width
    // unwritten and take 4:2:2 chroma from the wrong rows: the accurate path then.
    // Bit-exact: a scaler writing BGR24 otherwise takes vector code of its own for every
    // format it converts through its general path (packed 4:2:2, 4:1:1, NV12, more than
    // 8 bits...), which rounds otherwise than the code writing RGB24, by up to 3 levels;
    // so every format comes out as the ffmpeg command's own RGB, as planar 4:2:0 did.
    LimitFfmpegSimd();
    const bool plainCode = av_get_cpu_flags() == 0;
    av_opt_set_int(context, "sws_flags",
                   SWS_BICUBIC | SWS_BITEXACT | (plainCode ? SWS_ACCURATE_RND : 0), 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    int space = frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RGB
                    ? frame->colorspace
                    : SWS_CS_DEFAULT;
    const int* coefficients = sws_getCoefficients(space);
    sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return context;
}

AVFrame ScalerSource(const AVFrame* frame) {
    // The "J" formats reach the scaler as the plain ones (their range is set apart).
    AVFrame source = *frame;
    bool fullRange = false;
    source.format = PlainFormat(static_cast<AVPixelFormat>(frame->format), &fullRange);
    source.extended_data = source.data;
    // The scaler refers to the picture for the conversion; what rides along with it is of
    // no use there, and would be copied.
    source.side_data = nullptr;
    source.nb_side_data = 0;
    source.metadata = nullptr;
    source.opaque_ref = nullptr;
    source.private_ref = nullptr;
    return source;
}

SFrameConverter::SFrameConverter(int width, int height, SOrientation orientation)
    : m_nWidth(width),
      m_nHeight(height),
      m_orientation(orientation),
      m_nScaleWidth(orientation.bSwap ? height : width),
      m_nScaleHeight(orientation.bSwap ? width : height) {
    m_pScratch = av_frame_alloc();
    m_pTarget = av_frame_alloc();
    if (m_pTarget != nullptr) {
        // The scaler allocates a picture of its own for a frame without a buffer: a token
        // one keeps it writing where data[0] points.
        m_pTarget->buf[0] = av_buffer_alloc(1);
        m_pTarget->format = AV_PIX_FMT_BGR24;
        m_pTarget->width = width;
        m_pTarget->height = height;
    }
}

SFrameConverter::~SFrameConverter() {
    sws_freeContext(m_pContext);
    av_frame_free(&m_pScratch);
    av_frame_free(&m_pTarget);
}

bool SFrameConverter::Prepare(const AVFrame* frame) {
    if (m_pContext != nullptr && frame->width == m_nSourceWidth &&
        frame->height == m_nSourceHeight && frame->format == m_nSourceFormat &&
        frame->color_range == m_nSourceRange && frame->colorspace == m_nSourceSpace) {
        return true;
    }
    sws_freeContext(m_pContext);
    m_pContext = nullptr;
    // 0: one slice thread per core.
    SwsContext* context = MakeBgrScaler(frame, m_nScaleWidth, m_nScaleHeight, 0);
    if (context == nullptr) {
        return false;
    }
    m_pContext = context;
    m_nSourceWidth = frame->width;
    m_nSourceHeight = frame->height;
    m_nSourceFormat = frame->format;
    m_nSourceRange = frame->color_range;
    m_nSourceSpace = frame->colorspace;
    return true;
}

bool SFrameConverter::PrepareScratch() {
    // libswscale's vector code rounds every row up to whole blocks of pixels: it
    // writes past the end of a tight row, and where the stride leaves no room for a
    // whole block it leaves the last pixels unwritten. Rows of the scratch picture
    // have room for the largest block and start aligned.
    if (m_pScratch->data[0] != nullptr) {
        return true;
    }
    m_pScratch->format = AV_PIX_FMT_BGR24;
    m_pScratch->width = m_nScaleWidth;
    m_pScratch->height = m_nScaleHeight;
    const int alignedWidth = FFALIGN(m_nScaleWidth, 64);
    if (alignedWidth > (INT_MAX - kRowSlack) / 3) {
        return false;
    }
    if (av_image_fill_linesizes(m_pScratch->linesize, AV_PIX_FMT_BGR24, alignedWidth) < 0) {
        return false;
    }
    m_pScratch->linesize[0] = FFALIGN(m_pScratch->linesize[0] + kRowSlack, 64);
    const size_t size = static_cast<size_t>(m_pScratch->linesize[0]) * (m_nScaleHeight + 1);
    m_pScratch->buf[0] = av_buffer_alloc(size);
    if (m_pScratch->buf[0] == nullptr) {
        return false;
    }
    m_pScratch->data[0] = m_pScratch->buf[0]->data;
    return true;
}

bool SFrameConverter::WritesInPlace(const uint8_t* destination, size_t stride) const {
    // Packed rows only: where the source's rows are as far apart as the target's, the
    // scaler may convert the gaps between them too.
    return m_orientation.Upright() && m_pTarget != nullptr && m_pTarget->buf[0] != nullptr &&
           m_nWidth % kBlockPixels == 0 && stride == static_cast<size_t>(m_nWidth) * 3 &&
           reinterpret_cast<uintptr_t>(destination) % kRowAlign == 0;
}

bool SFrameConverter::Convert(const AVFrame* frame, uint8_t* destination, size_t stride) {
    if (!Prepare(frame)) {
        return false;
    }
    AVFrame source = ScalerSource(frame);
    if (WritesInPlace(destination, stride)) {
        // Rows of whole blocks: the scaler writes nothing past the last row's pixels.
        m_pTarget->data[0] = destination;
        m_pTarget->linesize[0] = static_cast<int>(stride);
        m_pTarget->extended_data = m_pTarget->data;
        return sws_scale_frame(m_pContext, m_pTarget, &source) >= 0;
    }
    if (!PrepareScratch() || sws_scale_frame(m_pContext, m_pScratch, &source) < 0) {
        return false;
    }
    if (!m_orientation.Upright()) {
        Reorient(destination, stride);
        return true;
    }
    const size_t row = static_cast<size_t>(m_nWidth) * 3;
    for (int y = 0; y < m_nHeight; ++y) {
        std::memcpy(destination + stride * static_cast<size_t>(y),
                    m_pScratch->data[0] + static_cast<size_t>(y) * m_pScratch->linesize[0], row);
    }
    return true;
}

void SFrameConverter::Reorient(uint8_t* destination, size_t stride) const {
    const uint8_t* scratch = m_pScratch->data[0];
    const ptrdiff_t line = m_pScratch->linesize[0];
    // Shown pixel (x, y), top row first, comes from stored (sx, sy): along a shown row the
    // stored pixel moves by (dx, dy).
    for (int y = 0; y < m_nHeight; ++y) {
        uint8_t* out = destination + stride * static_cast<size_t>(y);
        const int along = m_orientation.bMirrorX ? -1 : 1;
        const int across = m_orientation.bMirrorY ? m_nHeight - 1 - y : y;
        int sx, sy;
        ptrdiff_t step;
        if (m_orientation.bSwap) {
            sx = across;
            sy = m_orientation.bMirrorX ? m_nScaleHeight - 1 : 0;
            step = along * line;
        } else {
            sx = m_orientation.bMirrorX ? m_nScaleWidth - 1 : 0;
            sy = across;
            step = along * 3;
        }
        const uint8_t* in = scratch + sy * line + static_cast<ptrdiff_t>(sx) * 3;
        for (int x = 0; x < m_nWidth; ++x, in += step) {
            std::memcpy(out + static_cast<size_t>(x) * 3, in, 3);
        }
    }
}
