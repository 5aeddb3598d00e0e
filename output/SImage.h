// The record that carries one frame through every output path, and the
// in-place pixel operations on it (orientation, colour order, anamorphic widening).
#pragma once

#include <cstdint>

#include "output/SPicture.h"

// Either owns its pixels (made by CreateImage) or wraps a frame buffer owned by
// somebody else (zeroed, then m_nWidth, m_nHeight and m_pData set by hand).
// Pixels: m_nHeight rows of m_nWidth * 3 bytes, row 0 first, no gap between rows.
struct SImage {
    int32_t m_nWidth;
    int32_t m_nHeight;
    uint8_t* m_pData;
    uint8_t m_bOwnsData;
};

// Fills image as an owning record of width x height zeroed pixels. Throws
// std::bad_alloc when the byte count does not fit in 32 bits or memory runs out.
// A width or height of 0 or less gives an empty image (m_pData null).
SImage* CreateImage(SImage* image, int32_t width, int32_t height);
void DestroyImage(SImage* image);
void FlipRows(SImage* image);
void SwapRedBlue(SImage* image);
// Every 2 columns become 3; destination is created here (whatever it held is overwritten).
SImage* WidenTwoToThree(const SImage* source, SImage* destination);
// Every 3 columns become 4; destination is created here. At the right edge of a row
// whose width is a multiple of 3 the last pixel stands in for the one that follows.
SImage* WidenThreeToFour(const SImage* source, SImage* destination);
// The widening of an MXF frame to its display width, chosen by its height: 720 rows
// three columns to four, any other height two to three. destination is created here.
SImage* WidenMxfFrame(const SImage* source, SImage* destination);
// The same from a picture's rows (three bytes a pixel, at its stride).
SImage* WidenTwoToThree(const SPicture& source, SImage* destination);
SImage* WidenThreeToFour(const SPicture& source, SImage* destination);
SImage* WidenMxfFrame(const SPicture& source, SImage* destination);
// The record's pixels as a picture: BGR24 rows top row first, as frames are kept in it.
SPicture PictureOf(const SImage& image);
