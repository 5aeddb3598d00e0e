#include "output/BgrToPicture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "output/SimdLevel.h"

namespace {

// Coefficients of JPEG's full-range BT.601 in 16-bit fixed point.
constexpr int kYr = 19595, kYg = 38470, kYb = 7471;     // 0.299, 0.587, 0.114
constexpr int kUr = -11059, kUg = -21709, kUb = 32768;  // -0.168736, -0.331264, 0.5
constexpr int kVr = 32768, kVg = -27439, kVb = -5329;   // 0.5, -0.418688, -0.081312

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint8_t Luma(const uint8_t* p) {
    return static_cast<uint8_t>((kYr * p[2] + kYg * p[1] + kYb * p[0] + 32768) >> 16);
}

// From the sums of four pixels: 18 fraction bits, rounded, centred on 128.
inline uint8_t Chroma(int r, int g, int b, int kr, int kg, int kb) {
    const int v = (kr * r + kg * g + kb * b + (128 << 18) + (1 << 17)) >> 18;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

void BgrToBgr0Rows(const SPicture& frame, uint8_t* dst, int dstStride, int rowBegin, int rowEnd) {
    const int width = frame.m_format.m_nWidth;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* src = frame.Row(y);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        // Four bytes at a time, the fourth (the next pixel's blue) masked off; the last
        // pixel of a row is copied bytewise so that nothing past the frame is read.
        const int last = width - 1;
        for (int x = 0; x < last; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, src + 3 * x, 4);
            pixel = kLittleEndian ? pixel & 0x00FFFFFFu : pixel & 0xFFFFFF00u;
            std::memcpy(out + 4 * x, &pixel, 4);
        }
        if (width > 0) {
            out[4 * last] = src[3 * last];
            out[4 * last + 1] = src[3 * last + 1];
            out[4 * last + 2] = src[3 * last + 2];
            out[4 * last + 3] = 0;
        }
    }
}

namespace {

// The body of BgrToYuvJ420Rows, compiled once for every processor and once with AVX2.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
YuvJ420Rows(const SPicture& frame, uint8_t* const dst[3], const int dstStride[3], int rowBegin,
            int rowEnd) {
    const int width = frame.m_format.m_nWidth;
    const int height = frame.m_format.m_nHeight;
    const int lastX = width - 1;
    for (int y = rowBegin; y < rowEnd; y += 2) {
        const uint8_t* top = frame.Row(y);
        const uint8_t* bottom = y + 1 < height ? frame.Row(y + 1) : top;
        uint8_t* lumaTop = dst[0] + static_cast<ptrdiff_t>(y) * dstStride[0];
        for (int x = 0; x < width; ++x) {
            lumaTop[x] = Luma(top + 3 * x);
        }
        if (y + 1 < height) {
            uint8_t* lumaBottom = lumaTop + dstStride[0];
            for (int x = 0; x < width; ++x) {
                lumaBottom[x] = Luma(bottom + 3 * x);
            }
        }
        uint8_t* u = dst[1] + static_cast<ptrdiff_t>(y / 2) * dstStride[1];
        uint8_t* v = dst[2] + static_cast<ptrdiff_t>(y / 2) * dstStride[2];
        for (int x = 0; x < width; x += 2) {
            const int right = 3 * std::min(x + 1, lastX);
            const int left = 3 * x;
            const int b = top[left] + top[right] + bottom[left] + bottom[right];
            const int g = top[left + 1] + top[right + 1] + bottom[left + 1] + bottom[right + 1];
            const int r = top[left + 2] + top[right + 2] + bottom[left + 2] + bottom[right + 2];
            u[x / 2] = Chroma(r, g, b, kUr, kUg, kUb);
            v[x / 2] = Chroma(r, g, b, kVr, kVg, kVb);
        }
    }
}

// The arithmetic vectorises well only with AVX2's byte shuffles. The version is chosen by
// a plain test of the processor (SimdLevel) rather than by a load-time resolver, which the
// sanitizers' runtimes do not survive.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target("avx2"), optimize("O3"))) void YuvJ420RowsAvx2(const SPicture& frame,
                                                                     uint8_t* const dst[3],
                                                                     const int dstStride[3],
                                                                     int rowBegin, int rowEnd) {
    YuvJ420Rows(frame, dst, dstStride, rowBegin, rowEnd);
}
#endif

}  // namespace

void BgrToYuvJ420Rows(const SPicture& frame, uint8_t* const dst[3], const int dstStride[3],
                      int rowBegin, int rowEnd) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    if (SimdLevel() >= ESimdLevel::Avx2) {
        YuvJ420RowsAvx2(frame, dst, dstStride, rowBegin, rowEnd);
        return;
    }
#endif
    YuvJ420Rows(frame, dst, dstStride, rowBegin, rowEnd);
}
