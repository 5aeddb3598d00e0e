// What the program measures of each frame of a stream: where it stands, how it was coded,
// and the levels of its pictures. The luma figures are those of the decoded luma plane as
// stored (its own bit depth, before any conversion), defined as FFmpeg's signalstats filter
// defines YMIN, YMAX, YAVG and YDIF, so that the two can be checked against each other; the
// colour means are those of the RGB picture the program converts the frame to.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct SFrameStats {
    int64_t m_llFrame = 0;             // its number, as the index numbers it
    int64_t m_llPts = AV_NOPTS_VALUE;  // presentation time, in the stream's time base
    int32_t m_nBytes = -1;             // the coded size of its packet; -1: unknown
    char m_cType = '?';                // picture type as the decoder names it
    bool m_bKey = false;               // the decoder's key-frame mark
    uint16_t m_nYMin = 0;              // the lowest and highest luma sample
    uint16_t m_nYMax = 0;
    float m_fYMean = 0;  // the mean luma sample
    float m_fYDiff = 0;  // mean |Y - Y of the frame before|; 0 for the first
    float m_fRMean = 0;  // the means of the RGB picture's channels, 0 to 255
    float m_fGMean = 0;
    float m_fBMean = 0;
    bool operator==(const SFrameStats&) const = default;
};

// What the rows of one stream share.
struct SStatsStream {
    AVRational m_timeBase{0, 1};  // of m_llPts
    int m_nLumaBits = 8;          // the depth of the luma samples
    int64_t m_llFrames = 0;       // frames of the stream, where known (0: not yet)
};

// A row's time in seconds; false when the frame has none.
inline bool StatsSeconds(const SFrameStats& row, const SStatsStream& stream, double* seconds) {
    if (row.m_llPts == AV_NOPTS_VALUE || stream.m_timeBase.den == 0) {
        return false;
    }
    *seconds = static_cast<double>(row.m_llPts) * av_q2d(stream.m_timeBase);
    return true;
}
