#include "engine/source/SDeliveredFrame.h"

#include <cstring>
#include <new>

#include "engine/source/SFrameConverter.h"

SDeliveredFrame::SDeliveredFrame(uint8_t* bytes, int32_t length)
    : m_pBytes(bytes), m_nLength(length), m_bFailed(bytes == nullptr) {}

SDeliveredFrame::SDeliveredFrame(const AVFrame* picture, SFrameConverter* converter,
                                 std::vector<uint8_t>* buffer)
    : m_pPicture(picture),
      m_pConverter(converter),
      m_pBuffer(buffer),
      m_nLength(static_cast<int32_t>(converter->SizeImage())) {}

uint8_t* SDeliveredFrame::Bytes() {
    if (m_pBytes || m_bFailed) {
        return m_pBytes;
    }
    m_bFailed = true;
    try {
        // Allocated once a picture is asked for: a header claiming a huge size costs
        // nothing until then.
        m_pBuffer->resize(static_cast<size_t>(m_nLength));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (m_pConverter->Convert(m_pPicture, m_pBuffer->data())) {
        m_pBytes = m_pBuffer->data();
        m_bFailed = false;
    }
    return m_pBytes;
}

bool SDeliveredFrame::CopyRows(uint8_t* target, size_t row, size_t stride, int32_t height) {
    if (!m_pBytes && !m_bFailed && row == stride &&
        static_cast<size_t>(m_nLength) == stride * static_cast<size_t>(height)) {
        return m_pConverter->Convert(m_pPicture, target);
    }
    const uint8_t* bytes = Bytes();
    if (!bytes || stride * static_cast<size_t>(height) > static_cast<size_t>(m_nLength)) {
        return false;
    }
    PackRows(target, bytes, row, stride, height);
    return true;
}

void PackRows(uint8_t* target, const uint8_t* source, size_t row, size_t stride, int32_t height) {
    if (row == stride) {
        std::memcpy(target, source, row * static_cast<size_t>(height));
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(target + row * y, source + stride * y, row);
    }
}

const AVFrame* SDeliveredFrame::Decoded() const {
    return m_pConverter != nullptr && m_pConverter->Reorients() ? nullptr : m_pPicture;
}
