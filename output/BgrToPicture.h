// Conversions of BGR24 frames into the pictures of other pixel formats that the AVI encoders
// take, read straight from the frame's rows: no copy first. Each call converts the picture
// rows [rowBegin, rowEnd) (row 0 at the top), so that bands of one picture can be converted
// on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/SPicture.h"

// 32-bit blue-green-red-unused pixels: the same bytes, so lossless encoders keep the frame.
void BgrToBgr0Rows(const SPicture& frame, uint8_t* dst, int dstStride, int rowBegin, int rowEnd);

// Full-range BT.601 4:2:0, the colours of JPEG pictures. Chroma is the mean of each 2 x 2
// block, centred as JPEG places it; at an odd right or bottom edge the last column or row
// stands in for the missing one. rowBegin must be even.
void BgrToYuvJ420Rows(const SPicture& frame, uint8_t* const dst[3], const int dstStride[3],
                      int rowBegin, int rowEnd);
