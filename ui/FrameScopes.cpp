/*
 * Counts one BGR24 picture in a single pass: each pixel adds one to a level of each channel's
 * histogram and one to the waveform cell of its column and luma. A picture it cannot count yields
 * scopes with no columns and an empty waveform.
 */
#include "ui/FrameScopes.h"

#include <algorithm>

// The weights add up to 1024, so white gives exactly 255 and the result is always a valid waveform
// level. Pure red gives (306 * 255 + 512) >> 10 = 76.
int LumaOf(uint8_t r, uint8_t g, uint8_t b) {
    // BT.601 weights in 1/1024ths, rounded.
    return (306 * r + 601 * g + 117 * b + 512) >> 10;
}

SFrameScopes CountScopes(const SPicture& picture, int columns) {
    SFrameScopes scopes;
    if (picture.Empty() || picture.m_format.m_ePixels != EPixelFormat::Bgr24 || columns <= 0) {
        return scopes;
    }
    const int width = picture.m_format.m_nWidth;
    const int height = picture.m_format.m_nHeight;
    scopes.nWidth = width;
    scopes.nHeight = height;
    scopes.nColumns = std::min(columns, width);
    scopes.waveform.assign(static_cast<size_t>(scopes.nColumns) * 256, 0);
    std::vector<int> columnOf(static_cast<size_t>(width));
    // Worked out once for all rows. With 1920 pixels in 256 columns, x = 1919 falls in column 255,
    // the last.
    for (int x = 0; x < width; ++x) {
        columnOf[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * scopes.nColumns / width);
    }
    // Bound by position, so the names must keep the array's order; the rows below hold blue first.
    auto& [red, green, blue] = scopes.histogram;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t b = row[3 * x];
            const uint8_t g = row[3 * x + 1];
            const uint8_t r = row[3 * x + 2];
            ++blue[b];
            ++green[g];
            ++red[r];
            ++scopes.waveform[static_cast<size_t>(columnOf[static_cast<size_t>(x)]) * 256 +
                              static_cast<size_t>(LumaOf(r, g, b))];
        }
    }
    return scopes;
}
