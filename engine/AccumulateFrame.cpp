#include "engine/AccumulateFrame.h"

#include <algorithm>
#include <array>

namespace {

// byte / 255.0 for every byte value: the same doubles the division gives, without a
// division per element.
const std::array<double, 256> g_byteScale = [] {
    std::array<double, 256> scale{};
    for (int i = 0; i < 256; ++i) {
        scale[i] = static_cast<double>(i) / 255.0;
    }
    return scale;
}();

// Elements summed per step of a batch: the piece of the sum stays in the first-level
// cache while every frame of the batch is added to it.
constexpr size_t kBlock = 2048;

}  // namespace

// The hot loop of an average run (unrolled at -O3); the addition stays in double precision,
// so the sum is the same bit for bit as with the division.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#endif
void AccumulateFrame(float* __restrict sum, const uint8_t* __restrict bytes, size_t count) {
    const double* scale = g_byteScale.data();
    for (size_t i = 0; i < count; ++i) {
        sum[i] = static_cast<float>(scale[bytes[i]] + static_cast<double>(sum[i]));
    }
}

void AccumulateFrames(float* sum, const uint8_t* const* frames, size_t frameCount, size_t begin,
                      size_t end) {
    for (size_t at = begin; at < end; at += kBlock) {
        const size_t count = std::min(kBlock, end - at);
        // Frame after frame on the same block: each element gets the frames in their order.
        for (size_t f = 0; f < frameCount; ++f) {
            AccumulateFrame(sum + at, frames[f] + at, count);
        }
    }
}

void DivideFrames(float* sum, size_t count, int32_t frames) {
    const float divisor = static_cast<float>(frames);
    for (size_t i = 0; i < count; ++i) {
        sum[i] = sum[i] / divisor;
    }
}
