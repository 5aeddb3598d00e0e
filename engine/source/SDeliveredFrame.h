// A frame on its way from the streaming thread to the source's callback: the decoded
// picture, and its rows as the source delivers them (packed BGR24, top row first), which are
// converted from the decoded picture only when someone first asks for them. A frame that
// nobody shows and whose output takes the decoder's own picture is never converted.
#pragma once

#include <cstdint>
#include <vector>

#include "output/SPicture.h"

extern "C" {
#include <libavutil/frame.h>
}

class SFrameConverter;

class SDeliveredFrame {
public:
    // Rows already converted; there is no decoded picture behind them. Null rows: a frame
    // whose picture could not be had.
    explicit SDeliveredFrame(const SPicture& picture);
    // decoded, converted by converter into buffer (sized then) when first asked for. The
    // converter must already have taken the picture's format (SFrameConverter::Prepare).
    SDeliveredFrame(const AVFrame* decoded, SFrameConverter* converter,
                    std::vector<uint8_t>* buffer);
    SDeliveredFrame(const SDeliveredFrame&) = delete;
    SDeliveredFrame& operator=(const SDeliveredFrame&) = delete;

    // The decoded picture, or null (also when the frame is turned or mirrored from it).
    const AVFrame* Decoded() const;
    // The decoded picture as stored, turned or not, and the converter that makes the
    // frame's rows of it; null for rows without a decoded picture behind them.
    const AVFrame* Stored() const { return m_pDecoded; }
    const SFrameConverter* Converter() const { return m_pConverter; }
    // The layout of the frame's rows.
    const SPictureFormat& Format() const { return m_picture.m_format; }
    // The frame's rows, converted now when they are not yet; null rows when the picture
    // cannot be converted (or memory ran out).
    SPicture Converted();
    // Writes the frame's rows into target, targetStride bytes apart (at least a row's
    // bytes): converted straight into it when they are not converted yet. False when they
    // cannot be had.
    bool CopyTo(uint8_t* target, size_t targetStride);

private:
    const AVFrame* m_pDecoded = nullptr;
    SFrameConverter* m_pConverter = nullptr;
    std::vector<uint8_t>* m_pBuffer = nullptr;
    SPicture m_picture;  // its rows set once they are there
    bool m_bFailed = false;
};
