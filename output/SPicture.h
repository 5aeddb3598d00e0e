// A picture as every part of the program hands it on: rows top row first, a given number of
// bytes apart (the stride), in a named pixel format. The frame source delivers its frames so,
// the still writers, the AVI writer, the average and the view take them as they are; only the
// writers of formats that store rows bottom up (BMP stills, uncompressed RGB in AVI) turn them,
// as they write.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

// How the bytes of a pixel are laid out. Frames are converted to Bgr24 today. A deeper
// source would add its own value (Rgb48: 16-bit red, green, blue in the machine's order,
// six bytes a pixel) with its BytesPerPixel; every consumer checks the format it is given
// and refuses one it cannot take, so a new format reaches only those taught to take it.
enum class EPixelFormat : uint8_t {
    Bgr24,  // blue, green, red: a byte each
};

constexpr int BytesPerPixel(EPixelFormat format) {
    switch (format) {
        case EPixelFormat::Bgr24:
            return 3;
    }
    return 0;
}

struct SPictureFormat {
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nStride = 0;  // bytes from the start of a row to the start of the next
    EPixelFormat m_ePixels = EPixelFormat::Bgr24;

    // The bytes of a row's pixels (the stride may leave more after them).
    size_t RowBytes() const {
        return m_nWidth > 0 ? static_cast<size_t>(m_nWidth) * BytesPerPixel(m_ePixels) : 0;
    }
    // The bytes from the first row's start to the last row's end, padding included.
    size_t Bytes() const {
        return m_nHeight > 0 && m_nStride > 0
                   ? static_cast<size_t>(m_nStride) * static_cast<size_t>(m_nHeight)
                   : 0;
    }
    // No pixels, or a layout that cannot be (a stride shorter than a row).
    bool Empty() const {
        return m_nWidth <= 0 || m_nHeight <= 0 || static_cast<size_t>(m_nStride) < RowBytes();
    }
    // The rows follow each other without a gap.
    bool Packed() const { return static_cast<size_t>(m_nStride) == RowBytes(); }
    // The same pictures with their rows packed.
    SPictureFormat WithPackedRows() const {
        SPictureFormat packed = *this;
        const size_t row = RowBytes();
        packed.m_nStride = row <= INT32_MAX ? static_cast<int32_t>(row) : 0;
        return packed;
    }
    bool operator==(const SPictureFormat&) const = default;
};

// width x height blue-green-red pixels in rows without a gap (the stride one row's bytes).
inline SPictureFormat PackedBgr24(int32_t width, int32_t height) {
    SPictureFormat format;
    format.m_nWidth = width;
    format.m_nHeight = height;
    // A row too long for the stride to count is no layout at all (Empty).
    format.m_nStride = width > 0 && width <= INT32_MAX / 3 ? width * 3 : 0;
    return format;
}

// A picture's rows in memory someone else owns, valid as long as that memory is.
struct SPicture {
    SPictureFormat m_format;
    const uint8_t* m_pRows = nullptr;  // the top row

    const uint8_t* Row(int32_t y) const {
        return m_pRows + static_cast<ptrdiff_t>(y) * m_format.m_nStride;
    }
    bool Empty() const { return m_pRows == nullptr || m_format.Empty(); }
};

// width x height packed BGR24 rows (PackedBgr24) from rows on.
inline SPicture PackedPicture(int32_t width, int32_t height, const uint8_t* rows) {
    return SPicture{PackedBgr24(width, height), rows};
}

// Copies the rows of picture into target, rows of targetStride bytes apart (at least a row's
// bytes; what lies between the rows is left as it is).
void CopyPictureRows(const SPicture& picture, uint8_t* target, size_t targetStride);
