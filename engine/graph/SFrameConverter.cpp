/*
 * Scales and converts decoded frames into bottom-up BGR24 pictures of one fixed size, written
 * straight into the caller's buffer. Convert first has Prepare supply a scaler context matching
 * the frame, then wraps the buffer in m_pTarget and scales into it. The context and the target
 * frame are reused from call to call, so one converter can serve only one call at a time.
 */
#include "SFrameConverter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The full-range "J" formats are the plain ones with the range stated apart.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

}  // namespace

SFrameConverter::SFrameConverter(int width, int height) : m_nWidth(width), m_nHeight(height) {
    m_pTarget = av_frame_alloc();
}

SFrameConverter::~SFrameConverter() {
    sws_freeContext(m_pContext);
    av_frame_free(&m_pTarget);
}

// Keeps the context while size, format, range and colour space stay the same, and rebuilds it when
// one of them changes. After a failure m_pContext stays null, which forces the next call to
// rebuild whatever the remembered source fields say.
bool SFrameConverter::Prepare(const AVFrame* frame) {
    if (m_pContext != nullptr && frame->width == m_nSourceWidth &&
        frame->height == m_nSourceHeight && frame->format == m_nSourceFormat &&
        frame->color_range == m_nSourceRange && frame->colorspace == m_nSourceSpace) {
        return true;
    }
    sws_freeContext(m_pContext);
    m_pContext = nullptr;
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0 ||
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) == nullptr) {
        return false;
    }
    // Either sign is enough for full range: the frame's own range field, or a "J" format, which
    // sets the flag even when that field says nothing.
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(frame->format), &fullRange);
    SwsContext* context = sws_alloc_context();
    if (context == nullptr) {
        return false;
    }
    av_opt_set_int(context, "srcw", frame->width, 0);
    av_opt_set_int(context, "srch", frame->height, 0);
    av_opt_set_int(context, "src_format", source, 0);
    av_opt_set_int(context, "dstw", m_nWidth, 0);
    av_opt_set_int(context, "dsth", m_nHeight, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0);
    // 0: one slice thread per core.
    av_opt_set_int(context, "threads", 0, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return false;
    }
    // RGB and unspecified name no YUV matrix, so the default coefficients stand in for them.
    int space = frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RGB
                    ? frame->colorspace
                    : SWS_CS_DEFAULT;
    const int* coefficients = sws_getCoefficients(space);
    // The output is full range too; brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) for
    // contrast and saturation leave the picture unadjusted.
    sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    m_pContext = context;
    m_nSourceWidth = frame->width;
    m_nSourceHeight = frame->height;
    m_nSourceFormat = frame->format;
    m_nSourceRange = frame->color_range;
    m_nSourceSpace = frame->colorspace;
    return true;
}

namespace {

// The buffer belongs to the caller. Passing no callback would make FFmpeg free it with the last
// reference.
void KeepBuffer(void*, uint8_t*) {}

}  // namespace

bool SFrameConverter::Convert(const AVFrame* frame, uint8_t* destination) {
    if (!Prepare(frame)) {
        return false;
    }
    // The scaler writes into frames it holds a reference to: lend it the
    // caller's buffer, walking the rows bottom-up from the last one.
    const int stride = Stride();
    AVBufferRef* buffer = av_buffer_create(destination, SizeImage(), KeepBuffer, nullptr, 0);
    if (buffer == nullptr) {
        return false;
    }
    av_frame_unref(m_pTarget);
    m_pTarget->buf[0] = buffer;
    m_pTarget->width = m_nWidth;
    m_pTarget->height = m_nHeight;
    m_pTarget->format = AV_PIX_FMT_BGR24;
    // With a height of 480 and a stride of 1920, row 0 is written at byte 479 * 1920 = 919680 and
    // each further row 1920 bytes earlier.
    m_pTarget->data[0] = destination + static_cast<size_t>(m_nHeight - 1) * stride;
    m_pTarget->linesize[0] = -stride;
    // The "J" formats reach the scaler as the plain ones (their range is set apart).
    AVFrame source = *frame;
    // Only the format is wanted here; Prepare has already given the range to the context.
    bool fullRange = false;
    source.format = PlainFormat(static_cast<AVPixelFormat>(frame->format), &fullRange);
    // The copied struct still points at the original frame's plane array; this turns it to its
    // own.
    source.extended_data = source.data;
    bool converted = sws_scale_frame(m_pContext, m_pTarget, &source) >= 0;
    av_frame_unref(m_pTarget);
    return converted;
}
