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
