#include "engine/run/AccumulateFrame.h"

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

// Sixteen elements per step with 512-bit vectors, and no arithmetic for byte / 255.0: the
// byte repeated through a 64-bit word is b * (2^64 - 1) / 255, the quotient's first 64 bits,
// and converting that word to double rounds it to the quotient's 53 (checked for all 256
// bytes before this path is chosen). The scaling by 2^-64 is an exact product inside the
// fused multiply-add, so the addition rounds once, as the plain loop's does.
alignas(64) constexpr uint8_t kSpreadLow[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
alignas(64) constexpr uint8_t kSpreadHigh[64] = {
    8,  8,  8,  8,  8,  8,  8,  8,  9,  9,  9,  9,  9,  9,  9,  9,  10, 10, 10, 10, 10, 10,
    10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13,
    13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15};

#define MOLVANE_AVX512 "avx512f,avx512dq,avx512bw"

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which its
// uninitialised-use warning mistakes for a fault of the caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Eight of sixteen bytes (a copy in every 128-bit lane), each repeated through a 64-bit word
// and converted to double: word k takes byte k (kSpreadLow) or byte 8 + k (kSpreadHigh).
__attribute__((target(MOLVANE_AVX512))) inline __m512d RepeatedBytes(__m512i sixteen,
                                                                     const uint8_t* spread) {
    return _mm512_cvtepu64_pd(_mm512_shuffle_epi8(sixteen, _mm512_load_si512(spread)));
}

__attribute__((target(MOLVANE_AVX512))) void AccumulateFrameAvx512(float* __restrict sum,
                                                                   const uint8_t* __restrict bytes,
                                                                   size_t count) {
    const __m512d scale = _mm512_set1_pd(0x1p-64);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i sixteen =
            _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        const __m512d low = _mm512_cvtps_pd(_mm256_loadu_ps(sum + i));
        const __m512d high = _mm512_cvtps_pd(_mm256_loadu_ps(sum + i + 8));
        _mm256_storeu_ps(sum + i, _mm512_cvtpd_ps(_mm512_fmadd_pd(
                                      RepeatedBytes(sixteen, kSpreadLow), scale, low)));
        _mm256_storeu_ps(sum + i + 8, _mm512_cvtpd_ps(_mm512_fmadd_pd(
                                          RepeatedBytes(sixteen, kSpreadHigh), scale, high)));
    }
    AccumulateFramePlain(sum + i, bytes + i, count - i);
}

// The 512-bit path's quotient for every byte value: the table's.
__attribute__((target(MOLVANE_AVX512))) bool Avx512QuotientsExact() {
    for (int first = 0; first < 256; first += 16) {
        alignas(16) uint8_t bytes[16];
        for (int k = 0; k < 16; ++k) {
            bytes[k] = static_cast<uint8_t>(first + k);
        }
        const __m512i sixteen =
            _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
        alignas(64) double quotients[16];
        const __m512d scale = _mm512_set1_pd(0x1p-64);
        _mm512_store_pd(quotients, _mm512_mul_pd(RepeatedBytes(sixteen, kSpreadLow), scale));
        _mm512_store_pd(quotients + 8, _mm512_mul_pd(RepeatedBytes(sixteen, kSpreadHigh), scale));
        if (std::memcmp(quotients, g_byteScale.data() + first, sizeof quotients) != 0) {
            return false;
        }
    }
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

enum class EPath { Plain, Avx2, Avx512 };

// The vector path where the processor has it and it gives the table's value for every byte.
EPath ChoosePath() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        return EPath::Plain;
    }
    std::array<uint8_t, 256> bytes{};
    std::array<float, 256> vector{};
    std::array<float, 256> plain{};
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
        // Sums of every size, so that the float rounding is checked as well.
        plain[i] = static_cast<float>(i * 97 % 256) * 0.37f + 1e-3f * i;
    }
    AccumulateFramePlain(plain.data(), bytes.data(), bytes.size());
    auto sameAsPlain = [&](void (*accumulate)(float*, const uint8_t*, size_t)) {
        for (int i = 0; i < 256; ++i) {
            vector[i] = static_cast<float>(i * 97 % 256) * 0.37f + 1e-3f * i;
        }
        accumulate(vector.data(), bytes.data(), bytes.size());
        return std::memcmp(vector.data(), plain.data(), sizeof vector) == 0;
    };
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && Avx512QuotientsExact() &&
        sameAsPlain(AccumulateFrameAvx512)) {
        return EPath::Avx512;
    }
    return sameAsPlain(AccumulateFrameAvx2) ? EPath::Avx2 : EPath::Plain;
}

const EPath g_ePath = ChoosePath();
#endif

}  // namespace

void AccumulateFrame(float* sum, const uint8_t* bytes, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (g_ePath == EPath::Avx512) {
        AccumulateFrameAvx512(sum, bytes, count);
        return;
    }
    if (g_ePath == EPath::Avx2) {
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
