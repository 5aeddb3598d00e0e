// Widens limited-range ("video") levels to the full range JPEG pictures use, plane by plane:
// luma 16..235 and chroma 16..240 (centred on 128) become 0..255, each level rounded to the
// nearest (halves away from zero) and clamped.
#pragma once

#include <array>
#include <cstdint>

#include "output/SimdLevel.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using SLevelTable = std::array<uint8_t, 256>;

// One plane's widening: the table, and the same mapping in 16-bit fixed point for the
// vector paths, which give the table's value for every level:
// clamp(((v << nShift) + nAdd) * nMul / 65536 - nSub, 0, 255), the division truncating.
struct SLevelMap {
    SLevelTable m_table;
    uint16_t m_nShift;
    uint16_t m_nAdd;
    uint16_t m_nMul;
    uint16_t m_nSub;
};

const SLevelMap& LumaToFullRange();
const SLevelMap& ChromaToFullRange();

// Rows [rowBegin, rowEnd) of one 8-bit plane through map, on the widest path at or below
// level that the processor runs.
void MapPlaneRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int rowBegin, int rowEnd, const SLevelMap& map, ESimdLevel level = SimdLevel());

// The "J" formats are the plain ones with full range stated in the name: the plain format
// for one of them, any other format unchanged.
AVPixelFormat PlainPixelFormat(AVPixelFormat format);
