/*
 * Copies a picture's rows to a buffer with its own row spacing.
 */
#include "output/SPicture.h"

#include <cstring>

void CopyPictureRows(const SPicture& picture, uint8_t* target, size_t targetStride) {
    const SPictureFormat& format = picture.m_format;
    const size_t row = format.RowBytes();
    if (format.Empty() || picture.m_pRows == nullptr) {
        return;
    }
    if (targetStride == row && format.Packed()) {
        std::memcpy(target, picture.m_pRows, format.Bytes());
        return;
    }
    // Copies only the pixel bytes of each row, so padding in the source never reaches the target.
    for (int32_t y = 0; y < format.m_nHeight; ++y) {
        std::memcpy(target + targetStride * static_cast<size_t>(y), picture.Row(y), row);
    }
}
