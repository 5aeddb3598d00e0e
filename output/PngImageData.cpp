#include "output/PngImageData.h"

#include <libdeflate.h>

#include <cerrno>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Level 1: the fastest of libdeflate's levels, which still compresses the UP-filtered rows
// of real pictures as well as zlib's level 1 does, at about half its time.
constexpr int kDeflateLevel = 1;
constexpr uint8_t kFilterUp = 2;

struct SCompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// One compressor per thread: the encoder threads of a sequence run each reuse theirs.
libdeflate_compressor* ThreadCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, SCompressorFree> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    return compressor.get();
}

// out = row - above, byte by byte (the UP filter), with blue and red changing places when
// bSwap; above is null for the top row, which the filter takes as a row of zeros. The
// filter works byte by byte, so swapping the differences equals differencing the swapped
// pixels.
void FilterUpPlain(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t pixels,
                   bool bSwap, size_t from = 0) {
    const int blue = bSwap ? 2 : 0;
    for (size_t i = from * 3; i < pixels * 3; i += 3) {
        const uint8_t a0 = above ? above[i] : 0;
        const uint8_t a1 = above ? above[i + 1] : 0;
        const uint8_t a2 = above ? above[i + 2] : 0;
        out[i + blue] = static_cast<uint8_t>(row[i] - a0);
        out[i + 1] = static_cast<uint8_t>(row[i + 1] - a1);
        out[i + 2 - blue] = static_cast<uint8_t>(row[i + 2] - a2);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels (15 bytes) per step through one 16-byte load and store; the 16th byte is
// the next step's first and is written again there.
__attribute__((target("ssse3"))) void FilterUpSsse3(uint8_t* out, const uint8_t* row,
                                                    const uint8_t* above, size_t pixels,
                                                    bool bSwap) {
    const __m128i order = bSwap
                              ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                              : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    size_t p = 0;
    for (; p + 6 <= pixels; p += 5) {  // 16 bytes from pixel p lie inside the row
        const size_t i = p * 3;
        __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        if (above) {
            value =
                _mm_sub_epi8(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(value, order));
    }
    FilterUpPlain(out, row, above, pixels, bSwap, p);
}

const bool g_bSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#endif

void FilterUp(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t pixels, bool bSwap) {
#if defined(__x86_64__) || defined(__i386__)
    if (g_bSsse3) {
        FilterUpSsse3(out, row, above, pixels, bSwap);
        return;
    }
#endif
    FilterUpPlain(out, row, above, pixels, bSwap);
}

}  // namespace

bool DeflatePngRows(const uint8_t* const* rows, int32_t width, int32_t height, bool bBgr,
                    std::vector<uint8_t>& stream, size_t* length) {
    const size_t pixels = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t rowBytes = pixels * 3;
    const size_t count = height > 0 ? static_cast<size_t>(height) : 0;
    // Kept per thread, so that each still does not fault in fresh pages for its buffers.
    thread_local std::vector<uint8_t> filtered;
    libdeflate_compressor* compressor = ThreadCompressor();
    try {
        if (!compressor) {
            throw std::bad_alloc();
        }
        filtered.resize((rowBytes + 1) * count);
        for (size_t y = 0; y < count; ++y) {
            uint8_t* out = filtered.data() + (rowBytes + 1) * y;
            out[0] = kFilterUp;
            FilterUp(out + 1, rows[y], y > 0 ? rows[y - 1] : nullptr, pixels, bBgr);
        }
        const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered.size());
        if (stream.size() < bound) {
            stream.resize(bound);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    // The bound is never too small, so the stream always fits.
    *length = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), stream.data(),
                                       stream.size());
    if (*length == 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}
