// The layout of every frame the source delivers, in the form the still writers, the AVI
// writer and the view take it: bottom-up BGR24 rows padded to a multiple of 4 bytes,
// described by the 40-byte header of a device-independent bitmap, laid out as on disk.
#pragma once

#include <cstdint>

inline constexpr uint32_t BI_RGB = 0;

struct SBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: the first row in memory is the bottom row
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(SBitmapInfoHeader) == 40);
