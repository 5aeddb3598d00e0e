// Widens limited-range ("video") levels to the full range JPEG pictures use, plane by plane,
// with a table per plane: luma 16..235 and chroma 16..240 (centred on 128) become 0..255.
#pragma once

#include <array>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

using SLevelTable = std::array<uint8_t, 256>;

const SLevelTable& LumaToFullRange();
const SLevelTable& ChromaToFullRange();

// Rows [rowBegin, rowEnd) of one 8-bit plane through table.
void MapPlaneRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int rowBegin, int rowEnd, const SLevelTable& table);

// The "J" formats are the plain ones with full range stated in the name: the plain format
// for one of them, any other format unchanged.
AVPixelFormat PlainPixelFormat(AVPixelFormat format);
