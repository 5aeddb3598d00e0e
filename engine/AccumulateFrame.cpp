#include "AccumulateFrame.h"

// The hot loop of an average run: the compiler vectorises it at -O3 (the conversions and
// the addition stay in double precision, so the result is the same bit for bit).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#endif
void AccumulateFrame(float* __restrict sum, const uint8_t* __restrict bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        sum[i] =
            static_cast<float>(static_cast<double>(bytes[i]) / 255.0 + static_cast<double>(sum[i]));
    }
}

void DivideFrames(float* sum, size_t count, int32_t frames) {
    const float divisor = static_cast<float>(frames);
    for (size_t i = 0; i < count; ++i) {
        sum[i] = sum[i] / divisor;
    }
}
