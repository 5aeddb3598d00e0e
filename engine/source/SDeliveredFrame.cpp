/*
 * Gives a frame's rows on demand: Converted fills the shared buffer once and remembers the
 * outcome, while CopyTo can bypass that buffer. The decoded picture, converter and buffer are
 * borrowed, so they must outlive the frame's use.
 */
#include "engine/source/SDeliveredFrame.h"

#include <new>

#include "engine/source/SFrameConverter.h"

SDeliveredFrame::SDeliveredFrame(const SPicture& picture)
    : m_picture(picture), m_bFailed(picture.m_pRows == nullptr) {}

SDeliveredFrame::SDeliveredFrame(const AVFrame* decoded, SFrameConverter* converter,
                                 std::vector<uint8_t>* buffer)
    : m_pDecoded(decoded), m_pConverter(converter), m_pBuffer(buffer) {
    m_picture.m_format = converter->Format();
}

SPicture SDeliveredFrame::Converted() {
    if (m_picture.m_pRows || m_bFailed) {
        return m_picture;
    }
    // Set before the attempt so that each early exit counts as a failure; later calls then return
    // null rows without trying again.
    m_bFailed = true;
    try {
        // Allocated once a picture is asked for: a stream claiming a huge size costs
        // nothing until then.
        m_pBuffer->resize(m_picture.m_format.Bytes());
    } catch (const std::bad_alloc&) {
        return m_picture;
    }
    if (m_pConverter->Convert(m_pDecoded, m_pBuffer->data(), m_picture.m_format.m_nStride)) {
        m_picture.m_pRows = m_pBuffer->data();
        m_bFailed = false;
    }
    return m_picture;
}

bool SDeliveredFrame::CopyTo(uint8_t* target, size_t targetStride) {
    if (targetStride < m_picture.m_format.RowBytes()) {
        return false;
    }
    // This path leaves m_picture and m_bFailed untouched, so a later Converted still does its own
    // conversion.
    if (!m_picture.m_pRows && !m_bFailed) {
        return m_pConverter->Convert(m_pDecoded, target, targetStride);
    }
    const SPicture picture = Converted();
    if (picture.Empty()) {
        return false;
    }
    CopyPictureRows(picture, target, targetStride);
    return true;
}

const AVFrame* SDeliveredFrame::Decoded() const {
    return m_pConverter != nullptr && m_pConverter->Reorients() ? nullptr : m_pDecoded;
}
