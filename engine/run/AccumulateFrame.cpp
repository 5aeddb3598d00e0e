#include "engine/run/AccumulateFrame.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Frames whose bytes a 16-bit lane holds: 257 × 255 = 65535.
constexpr size_t kFramesPerLane16 = 257;

void AddFramesPlain(uint32_t* sums, const uint8_t* const* frames, size_t frameCount, size_t begin,
                    size_t end) {
    for (size_t i = begin; i < end; ++i) {
        uint32_t sum = sums[i];
        for (size_t f = 0; f < frameCount; ++f) {
            sum += frames[f][i];
        }
        sums[i] = sum;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen sums per step: the frames' bytes are added in 16-bit lanes held in registers,
// which are then widened and added to the 32-bit sums in memory once per batch.
__attribute__((target("sse2"))) void AddFramesSse2(uint32_t* sums, const uint8_t* const* frames,
                                                   size_t frameCount, size_t begin, size_t end) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = begin;
    for (; i + 16 <= end; i += 16) {
        __m128i low = zero;
        __m128i high = zero;
        for (size_t f = 0; f < frameCount; ++f) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames[f] + i));
            low = _mm_add_epi16(low, _mm_unpacklo_epi8(bytes, zero));
            high = _mm_add_epi16(high, _mm_unpackhi_epi8(bytes, zero));
        }
        __m128i* out = reinterpret_cast<__m128i*>(sums + i);
        const __m128i parts[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(out + k, _mm_add_epi32(_mm_loadu_si128(out + k), parts[k]));
        }
    }
    AddFramesPlain(sums, frames, frameCount, i, end);
}

// Thirty-two sums per step, the same way with 256-bit registers; the widening keeps the
// elements in order (no lane interleaving), so the sums lie as the bytes do.
__attribute__((target("avx2"))) void AddFramesAvx2(uint32_t* sums, const uint8_t* const* frames,
                                                   size_t frameCount, size_t begin, size_t end) {
    size_t i = begin;
    for (; i + 32 <= end; i += 32) {
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        for (size_t f = 0; f < frameCount; ++f) {
            const __m128i* bytes = reinterpret_cast<const __m128i*>(frames[f] + i);
            low = _mm256_add_epi16(low, _mm256_cvtepu8_epi16(_mm_loadu_si128(bytes)));
            high = _mm256_add_epi16(high, _mm256_cvtepu8_epi16(_mm_loadu_si128(bytes + 1)));
        }
        __m256i* out = reinterpret_cast<__m256i*>(sums + i);
        const __m256i parts[4] = {_mm256_cvtepu16_epi32(_mm256_castsi256_si128(low)),
                                  _mm256_cvtepu16_epi32(_mm256_extracti128_si256(low, 1)),
                                  _mm256_cvtepu16_epi32(_mm256_castsi256_si128(high)),
                                  _mm256_cvtepu16_epi32(_mm256_extracti128_si256(high, 1))};
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_si256(out + k, _mm256_add_epi32(_mm256_loadu_si256(out + k), parts[k]));
        }
    }
    AddFramesPlain(sums, frames, frameCount, i, end);
}
#endif

using AddFn = void (*)(uint32_t*, const uint8_t* const*, size_t, size_t, size_t);

AddFn PathFor(ESimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    // The best path at or below level that the processor runs.
    if (level >= ESimdLevel::Avx2 && SimdLevelAvailable(ESimdLevel::Avx2)) {
        return AddFramesAvx2;
    }
    if (level >= ESimdLevel::Sse2 && SimdLevelAvailable(ESimdLevel::Sse2)) {
        return AddFramesSse2;
    }
#else
    (void)level;
#endif
    return AddFramesPlain;
}

}  // namespace

void AddFrames(uint32_t* sums, const uint8_t* const* frames, size_t frameCount, size_t begin,
               size_t end, ESimdLevel level) {
    const AddFn add = PathFor(level);
    // No more frames at once than a 16-bit lane holds.
    for (size_t first = 0; first < frameCount; first += kFramesPerLane16) {
        add(sums, frames + first, std::min(kFramesPerLane16, frameCount - first), begin, end);
    }
}

void FoldSums(uint64_t* wide, uint32_t* sums, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        wide[i] += sums[i];
        sums[i] = 0;
    }
}

namespace {

// The same loop for each instruction set, compiled into each caller: without the wide sums
// the compiler turns it into vector divisions, which round exactly as the scalar ones.
inline __attribute__((always_inline)) void FormMeansLoop(float* means, const uint32_t* sums,
                                                         const uint64_t* wide, size_t count,
                                                         int64_t frames) {
    const double divisor = 255.0 * static_cast<double>(frames);
    if (!wide) {
        for (size_t i = 0; i < count; ++i) {
            means[i] = static_cast<float>(static_cast<double>(sums[i]) / divisor);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint64_t sum = sums[i] + wide[i];
        means[i] = static_cast<float>(static_cast<double>(sum) / divisor);
    }
}

void FormMeansPlain(float* means, const uint32_t* sums, const uint64_t* wide, size_t count,
                    int64_t frames) {
    FormMeansLoop(means, sums, wide, count, frames);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void FormMeansAvx2(float* means, const uint32_t* sums,
                                                   const uint64_t* wide, size_t count,
                                                   int64_t frames) {
    FormMeansLoop(means, sums, wide, count, frames);
}
#endif

}  // namespace

void FormMeans(float* means, const uint32_t* sums, const uint64_t* wide, size_t count,
               int64_t frames) {
#if defined(__x86_64__) || defined(__i386__)
    if (SimdLevel() >= ESimdLevel::Avx2 && SimdLevelAvailable(ESimdLevel::Avx2)) {
        FormMeansAvx2(means, sums, wide, count, frames);
        return;
    }
#endif
    FormMeansPlain(means, sums, wide, count, frames);
}
