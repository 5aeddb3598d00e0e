/*
 * Centres a frame that fits the box and scales down one that does not, along the side that limits
 * it.
 */
#include "ui/PicGeometry.h"

SPicRect ComputeDrawRect(int32_t nBoxW, int32_t nBoxH, int32_t bw, int32_t bh) {
    SPicRect d;
    if (bw <= nBoxW && bh <= nBoxH) {
        d.left = (nBoxW - bw) / 2;
        d.right = d.left + bw;
        d.top = (nBoxH - bh) / 2;
        d.bottom = d.top + bh;
        return d;
    }
    const double q = static_cast<double>(nBoxH) / nBoxW;
    const double r = static_cast<double>(bh) / bw;
    if (q < r) {
        // A 200 x 400 frame in a 300 x 200 box: w = 100, m = 100, so {100, 0, 200, 200}.
        const int32_t w = static_cast<int32_t>(static_cast<double>(bw) / bh * nBoxH);
        const int32_t m = (nBoxW - w) / 2;
        d = {m, 0, nBoxW - m, nBoxH};
    } else {
        const int32_t h = static_cast<int32_t>(r * nBoxW);
        const int32_t m = (nBoxH - h) / 2;
        d = {0, m, nBoxW, nBoxH - m};
    }
    return d;
}
