// Pure geometry of the picture box: the size of a frame in bytes and where a frame
// lands in the box. Kept free of any window code so it can be checked on its own.
#pragma once

#include <cstdint>

// A rectangle as left, top, right, bottom (right and bottom exclusive).
struct SPicRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const SPicRect&) const = default;
};

// Where a frame of bw x bh lands in a box of nBoxW x nBoxH: unscaled and centred
// when it fits, otherwise scaled to fill the height or the width with the aspect
// ratio kept and centred along the other side.
SPicRect ComputeDrawRect(int32_t nBoxW, int32_t nBoxH, int32_t bw, int32_t bh);
