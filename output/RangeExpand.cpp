/*
 * Rewrites the levels of 8-bit planes through a prepared mapping, and names the plain counterpart
 * of a "J" pixel format. LumaToFullRange and ChromaToFullRange hold a 256-entry table together
 * with fixed-point constants for the same mapping. MapPlaneRows picks a row function once, from
 * the level asked for and what the processor offers, then applies it row by row. The vector
 * functions compute blocks of levels and leave the end of the row to the table, so table and
 * constants must agree or the tail would differ from the rest.
 */
#include "output/RangeExpand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// With centre 0, nLow maps to 0: for 16 and 219, level 126 gives 110 * 255 / 219 = 128.08, so 128.
// With centre 128 and span 224 the distance is taken from the middle: level 16 gives 128 - 127.5 =
// 0.5, rounded to 1, and level 240 gives 255.5, rounded to 256 and clamped to 255.
SLevelTable MakeTable(int nLow, int nSpan, int nCentre) {
    SLevelTable table{};
    for (int v = 0; v < 256; ++v) {
        const double dFull = nCentre + (v - nLow - (nCentre ? nSpan / 2.0 : 0)) * 255.0 / nSpan;
        table[v] = static_cast<uint8_t>(std::clamp<long>(std::lround(dFull), 0, 255));
    }
    return table;
}

void MapRowPlain(const uint8_t* in, uint8_t* out, int begin, int end, const SLevelMap& map) {
    for (int x = begin; x < end; ++x) {
        out[x] = map.m_table[in[x]];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight 16-bit levels through the fixed-point rule, the subtraction saturating at 0.
__attribute__((target("sse2"))) __m128i MapLevelsSse2(__m128i levels, __m128i shift, __m128i add,
                                                      __m128i mul, __m128i sub) {
    // Luma level 235 gives (940 + 3) * 19077 / 65536 = 274, less 19 = 255. Level 0 gives 0 after
    // the multiplication, and the saturating subtraction keeps it there instead of wrapping.
    return _mm_subs_epu16(_mm_mulhi_epu16(_mm_add_epi16(_mm_sll_epi16(levels, shift), add), mul),
                          sub);
}

// Sixteen levels a step: widened to 16 bits, mapped, and packed back saturating at 255.
__attribute__((target("sse2"))) void MapRowSse2(const uint8_t* in, uint8_t* out, int width,
                                                const SLevelMap& map) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(map.m_nShift);
    const __m128i add = _mm_set1_epi16(static_cast<short>(map.m_nAdd));
    // Chroma's 37301 turns into a negative short, but the bits are kept and the multiplication
    // reads them as unsigned.
    const __m128i mul = _mm_set1_epi16(static_cast<short>(map.m_nMul));
    const __m128i sub = _mm_set1_epi16(static_cast<short>(map.m_nSub));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i low = MapLevelsSse2(_mm_unpacklo_epi8(bytes, zero), shift, add, mul, sub);
        const __m128i high = MapLevelsSse2(_mm_unpackhi_epi8(bytes, zero), shift, add, mul, sub);
        // The pack reads signed 16-bit values; the largest, 278 for luma level 255, is well inside
        // that range and becomes 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    // For width 50 the loop covers 48 levels and the table the last two.
    MapRowPlain(in, out, x, width, map);
}

__attribute__((target("avx2"))) __m256i MapLevelsAvx2(__m256i levels, __m128i shift, __m256i add,
                                                      __m256i mul, __m256i sub) {
    // The shift count stays in a 128-bit register because the AVX2 shift takes it from one.
    return _mm256_subs_epu16(
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_sll_epi16(levels, shift), add), mul), sub);
}

// Thirty-two levels a step; unpacking and packing both work within 128-bit lanes, so the
// bytes come out in the order they went in.
__attribute__((target("avx2"))) void MapRowAvx2(const uint8_t* in, uint8_t* out, int width,
                                                const SLevelMap& map) {
    const __m256i zero = _mm256_setzero_si256();
    const __m128i shift = _mm_cvtsi32_si128(map.m_nShift);
    const __m256i add = _mm256_set1_epi16(static_cast<short>(map.m_nAdd));
    const __m256i mul = _mm256_set1_epi16(static_cast<short>(map.m_nMul));
    const __m256i sub = _mm256_set1_epi16(static_cast<short>(map.m_nSub));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i low = MapLevelsAvx2(_mm256_unpacklo_epi8(bytes, zero), shift, add, mul, sub);
        const __m256i high = MapLevelsAvx2(_mm256_unpackhi_epi8(bytes, zero), shift, add, mul, sub);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    MapRowPlain(in, out, x, width, map);
}
#endif

using MapRowFn = void (*)(const uint8_t*, uint8_t*, int, const SLevelMap&);

void MapRowTable(const uint8_t* in, uint8_t* out, int width, const SLevelMap& map) {
    MapRowPlain(in, out, 0, width, map);
}

MapRowFn PathFor(ESimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    // The level is an upper bound: the processor is asked as well, since it would fault on
    // instructions it lacks.
    if (level >= ESimdLevel::Avx2 && SimdLevelAvailable(ESimdLevel::Avx2)) {
        return MapRowAvx2;
    }
    if (level >= ESimdLevel::Sse2 && SimdLevelAvailable(ESimdLevel::Sse2)) {
        return MapRowSse2;
    }
#else
    (void)level;
#endif
    return MapRowTable;
}

}  // namespace

// The fixed-point constants were found by trying every shift, offset and multiplier in
// turn; the tests check them against the tables for all 256 levels.
const SLevelMap& LumaToFullRange() {
    static const SLevelMap map{MakeTable(16, 219, 0), 2, 3, 19077, 19};
    return map;
}

const SLevelMap& ChromaToFullRange() {
    static const SLevelMap map{MakeTable(16, 224, 128), 1, 91, 37301, 69};
    return map;
}

void MapPlaneRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int rowBegin, int rowEnd, const SLevelMap& map, ESimdLevel level) {
    const MapRowFn mapRow = PathFor(level);
    for (int y = rowBegin; y < rowEnd; ++y) {
        // src and dst point at row 0 whatever rowBegin is, so bands can share them. Widening y
        // first keeps the offset of a large plane from overflowing int.
        mapRow(src + static_cast<ptrdiff_t>(y) * srcStride,
               dst + static_cast<ptrdiff_t>(y) * dstStride, width, map);
    }
}

// The result no longer states the range, so a caller that needs it must keep it separately.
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
