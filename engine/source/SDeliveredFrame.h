// A frame on its way from the streaming thread to the source's callback: the decoded
// picture, and its bytes in the frame layout (bottom-up BGR24, rows padded to a multiple
// of 4 bytes), which are converted from the picture only when someone first asks for
// them. A frame that nobody shows and whose output takes the decoder's own picture is
// never converted.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

class SFrameConverter;

class SDeliveredFrame {
public:
    // Bytes already in the frame layout; there is no decoded picture behind them.
    SDeliveredFrame(uint8_t* bytes, int32_t length);
    // picture, converted by converter into buffer (sized then) when first asked for. The
    // converter must already have taken the picture's format (SFrameConverter::Prepare).
    SDeliveredFrame(const AVFrame* picture, SFrameConverter* converter,
                    std::vector<uint8_t>* buffer);
    SDeliveredFrame(const SDeliveredFrame&) = delete;
    SDeliveredFrame& operator=(const SDeliveredFrame&) = delete;

    // The decoded picture, or null (also when the layout turns or mirrors it).
    const AVFrame* Decoded() const;
    // The decoded picture, turned or not, and the converter that makes the frame layout of
    // it; null for bytes without a picture behind them.
    const AVFrame* Picture() const { return m_pPicture; }
    const SFrameConverter* Converter() const { return m_pConverter; }
    // The number of bytes of the frame layout.
    int32_t Length() const { return m_nLength; }
    // The frame's bytes, converted now when they are not yet; null when the picture
    // cannot be converted (or memory ran out).
    uint8_t* Bytes();
    // Writes the frame's rows, bottom row first, each exactly row bytes (the layout's rows
    // without their padding), into target: converted straight into it when the bytes are
    // not converted yet and the layout has no padding. False when they cannot be had.
    bool CopyRows(uint8_t* target, size_t row, size_t stride, int32_t height);

private:
    const AVFrame* m_pPicture = nullptr;
    SFrameConverter* m_pConverter = nullptr;
    std::vector<uint8_t>* m_pBuffer = nullptr;
    uint8_t* m_pBytes = nullptr;  // set once the bytes are there
    int32_t m_nLength = 0;
    bool m_bFailed = false;
};

// Copies rows padded to stride into rows of exactly row bytes.
void PackRows(uint8_t* target, const uint8_t* source, size_t row, size_t stride, int32_t height);
