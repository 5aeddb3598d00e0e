#include "output/RangeExpand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

SLevelTable MakeTable(int nLow, int nSpan, int nCentre) {
    SLevelTable table{};
    for (int v = 0; v < 256; ++v) {
        const double dFull = nCentre + (v - nLow - (nCentre ? nSpan / 2.0 : 0)) * 255.0 / nSpan;
        table[v] = static_cast<uint8_t>(std::clamp<long>(std::lround(dFull), 0, 255));
    }
    return table;
}

}  // namespace

const SLevelTable& LumaToFullRange() {
    static const SLevelTable table = MakeTable(16, 219, 0);
    return table;
}

const SLevelTable& ChromaToFullRange() {
    static const SLevelTable table = MakeTable(16, 224, 128);
    return table;
}

void MapPlaneRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int rowBegin, int rowEnd, const SLevelTable& table) {
    for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            out[x] = table[in[x]];
        }
    }
}

AVPixelFormat PlainPixelFormat(AVPixelFormat format) {
    constexpr AVPixelFormat kFullRangeNames[][2] = {{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
                                                    {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
                                                    {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
                                                    {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
                                                    {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
    for (const auto& names : kFullRangeNames) {
        if (names[0] == format) {
            return names[1];
        }
    }
    return format;
}
