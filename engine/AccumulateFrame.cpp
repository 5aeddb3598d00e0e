#include "engine/AccumulateFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// The plain loop of an average run (unrolled at -O3); the addition stays in double
// precision, so the sum is the same bit for bit as with the division.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#endif
void AccumulateFramePlain(float* __restrict sum, const uint8_t* __restrict bytes, size_t count) {
    const double* scale = g_byteScale.data();
    for (size_t i = 0; i < count; ++i) {
        sum[i] = static_cast<float>(scale[bytes[i]] + static_cast<double>(sum[i]));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// byte / 255.0 for four bytes without a division: q = byte * (1 / 255.0), then one
// correction step with the exact remainder byte - q * 255. This gives the correctly
// rounded quotient, the one the division gives, for every byte value (checked for all 256
// before this path is chosen).
__attribute__((target("avx2,fma"))) inline __m256d ByteOver255(__m256d bytes) {
    const __m256d reciprocal = _mm256_set1_pd(1.0 / 255.0);
    const __m256d q = _mm256_mul_pd(bytes, reciprocal);
    const __m256d remainder = _mm256_fnmadd_pd(q, _mm256_set1_pd(255.0), bytes);
    return _mm256_fmadd_pd(remainder, reciprocal, q);
}

// Eight elements per step: the same double additions and float roundings as the plain loop.
__attribute__((target("avx2,fma"))) void AccumulateFrameAvx2(float* __restrict sum,
                                                             const uint8_t* __restrict bytes,
                                                             size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i wide =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)));
        const __m256d low = ByteOver255(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)));
        const __m256d high = ByteOver255(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)));
        const __m256 before = _mm256_loadu_ps(sum + i);
        const __m128 sumLow =
            _mm256_cvtpd_ps(_mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(before))));
        const __m128 sumHigh =
            _mm256_cvtpd_ps(_mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(before, 1))));
        _mm256_storeu_ps(sum + i, _mm256_set_m128(sumHigh, sumLow));
    }
    AccumulateFramePlain(sum + i, bytes + i, count - i);
}

// The vector path where the processor has it and it gives the table's value for every byte.
bool VectorPathUsable() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        return false;
    }
    std::array<uint8_t, 256> bytes{};
    std::array<float, 256> vector{};
    std::array<float, 256> plain{};
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
        // Sums of every size, so that the float rounding is checked as well.
        vector[i] = plain[i] = static_cast<float>(i * 97 % 256) * 0.37f + 1e-3f * i;
    }
    AccumulateFrameAvx2(vector.data(), bytes.data(), bytes.size());
    AccumulateFramePlain(plain.data(), bytes.data(), bytes.size());
    return std::memcmp(vector.data(), plain.data(), sizeof vector) == 0;
}

const bool g_bVector = VectorPathUsable();
#endif

}  // namespace

void AccumulateFrame(float* sum, const uint8_t* bytes, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (g_bVector) {
        AccumulateFrameAvx2(sum, bytes, count);
        return;
    }
#endif
    AccumulateFramePlain(sum, bytes, count);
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
