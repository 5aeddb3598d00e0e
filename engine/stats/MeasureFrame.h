// The arithmetic of a frame's statistics: the luma plane's lowest, highest and mean
// sample and its mean difference to the frame before, and the channel means of an RGB
// picture. The luma is read where the decoder stored it, in its own depth; a frame that
// stores no luma (RGB, a palette, floats) is converted to grey of its depth first.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/stats/FrameStats.h"
#include "output/SPicture.h"
#include "output/SimdLevel.h"

struct AVFrame;
struct SwsContext;

// The sums of one plane of 8-bit samples (SSE2 where level allows): rows of width bytes,
// stride apart; previous (packed rows) may be null.
struct SPlaneSums {
    uint64_t llSum = 0;
    uint64_t llDiff = 0;  // sum of |sample - previous sample|
    unsigned nMin = 0xFFFF;
    unsigned nMax = 0;
};
void SumPlane8(const uint8_t* rows, ptrdiff_t stride, int width, int height,
               const uint8_t* previous, SPlaneSums* sums, ESimdLevel level = SimdLevel());

// The sums of blue, green and red over a picture of 24-bit pixels (blue first).
void SumBgr24(const SPicture& picture, uint64_t sums[3], ESimdLevel level = SimdLevel());

// Measures the luma of the frames of one stream, in order: each frame's difference is to
// the frame measured before it (0 for the first, and after a change of size).
class SLumaMeter {
public:
    SLumaMeter() = default;
    ~SLumaMeter();
    SLumaMeter(const SLumaMeter&) = delete;
    SLumaMeter& operator=(const SLumaMeter&) = delete;

    // Fills the luma fields of stats; false when the frame's luma cannot be read.
    bool Measure(const AVFrame* frame, SFrameStats* stats);
    // The depth of the luma the last frame measured had.
    int Bits() const { return m_nBits; }

private:
    // The frame as grey of its depth, into m_pGrey; null when it cannot be converted.
    const AVFrame* Grey(const AVFrame* frame);

    int m_nBits = 8;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bHavePrevious = false;
    std::vector<uint8_t> m_previous8;    // the last frame's 8-bit samples, packed rows
    std::vector<uint16_t> m_previous16;  // or its deeper ones
    SwsContext* m_pScaler = nullptr;     // to grey, for frames without a luma plane
    AVFrame* m_pGrey = nullptr;
};

// The means of the three channels of an RGB picture (blue first in the picture), into stats.
void MeasureColour(const SPicture& picture, SFrameStats* stats);

// The channel means of the BGR24 pictures decoded frames convert to (as the frame source
// converts them: the same scaler, so the same bytes), converted a few rows at a time into a
// small buffer and summed while the rows are in the cache: no whole picture is written.
class SColourMeter {
public:
    SColourMeter() = default;
    ~SColourMeter();
    SColourMeter(const SColourMeter&) = delete;
    SColourMeter& operator=(const SColourMeter&) = delete;

    // frame scaled to width x height (the picture before its turn, which no mean depends
    // on); false when it cannot be converted.
    bool Measure(const AVFrame* frame, int width, int height, SFrameStats* stats);

private:
    bool Prepare(const AVFrame* frame, int width, int height);

    SwsContext* m_pScaler = nullptr;
    int m_nSourceWidth = 0, m_nSourceHeight = 0, m_nFormat = -1, m_nRange = -1, m_nSpace = -1;
    int m_nWidth = 0, m_nHeight = 0;
    size_t m_nLine = 0;            // bytes between the buffer's rows
    std::vector<uint8_t> m_rows;   // a band of rows, and room after them for the vector code
    AVFrame* m_pTarget = nullptr;  // the band as the scaler sees it
};
