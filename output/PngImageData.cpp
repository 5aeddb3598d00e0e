#include "output/PngImageData.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "output/SimdLevel.h"

#if MOLVANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// libdeflate's levels: 1, its fastest, still compresses the UP-filtered rows of real
// pictures as well as zlib's level 1 does, at about half its time; Small takes a level
// whose files are clearly smaller for a few times the time.
constexpr int kFastLevel = 1;
constexpr int kSmallLevel = 6;
constexpr uint8_t kFilterUp = 2;
// The rows ISA-L gets at a time: a band this large deflates as well as the whole picture.
constexpr size_t kIsalBandBytes = size_t{128} << 10;

struct SCompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// One compressor per thread and level: the encoder threads of a sequence run each reuse
// theirs.
libdeflate_compressor* ThreadCompressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, SCompressorFree> fast(
        libdeflate_alloc_compressor(kFastLevel));
    thread_local std::unique_ptr<libdeflate_compressor, SCompressorFree> small;
    if (level == kFastLevel) {
        return fast.get();
    }
    if (!small) {
        small.reset(libdeflate_alloc_compressor(kSmallLevel));
    }
    return small.get();
}

bool DeflateWithLibdeflate(const std::vector<uint8_t>& filtered, int level,
                           std::vector<uint8_t>& stream, size_t* length) {
    libdeflate_compressor* compressor = ThreadCompressor(level);
    if (!compressor) {
        errno = ENOMEM;
        return false;
    }
    try {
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

#if MOLVANE_HAVE_ISAL
// ISA-L's level 0 codes with one set of Huffman tables built in for typical data; level 1
// builds tables per block, which fit filtered pictures far better for little more time.
int IsalLevel(EPngCompression compression) {
    return compression == EPngCompression::Fast ? 0 : 1;
}

// Rows [first, first + n) of the picture, each UP-filtered behind its filter byte, to out.
void FilterRows(uint8_t* out, const uint8_t* const* rows, size_t first, size_t n, size_t pixels,
                bool bBgr);

// The picture is filtered and deflated a band of rows at a time, so that no filtered copy
// of the whole picture is kept (ISA-L keeps the history it needs).
bool DeflateWithIsal(const uint8_t* const* rows, size_t count, size_t pixels, bool bBgr, int level,
                     std::vector<uint8_t>& stream, size_t* length) {
    // The level's working memory and the band, kept per thread like libdeflate's compressors.
    thread_local std::vector<uint8_t> levelBuffer;
    thread_local std::vector<uint8_t> band;
    const size_t lineBytes = pixels * 3 + 1;
    const size_t bandRows = std::max<size_t>(1, kIsalBandBytes / lineBytes);
    isal_zstream zstream;
    isal_deflate_init(&zstream);
    zstream.level = static_cast<uint32_t>(level);
    zstream.gzip_flag = IGZIP_ZLIB;  // the zlib header and Adler-32 trailer that PNG takes
    zstream.flush = NO_FLUSH;
    try {
        if (level > 0) {
            levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
            zstream.level_buf = levelBuffer.data();
            zstream.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
        }
        band.resize(lineBytes * std::min(bandRows, count));
        // Room for a picture that compresses to a third; the loop grows it (and the next
        // still keeps it) for one that does not.
        const size_t first = lineBytes * count / 3 + 1024;
        if (stream.size() < first) {
            stream.resize(first);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    zstream.next_out = stream.data();
    zstream.avail_out = static_cast<uint32_t>(std::min<size_t>(stream.size(), UINT32_MAX));
    size_t y = 0;
    do {
        const size_t n = std::min(bandRows, count - y);
        FilterRows(band.data(), rows, y, n, pixels, bBgr);
        y += n;
        zstream.next_in = band.data();
        zstream.avail_in = static_cast<uint32_t>(lineBytes * n);
        zstream.end_of_stream = y == count ? 1 : 0;
        for (;;) {
            if (isal_deflate(&zstream) != COMP_OK) {
                errno = EINVAL;
                return false;
            }
            const bool bDone = zstream.end_of_stream ? zstream.internal_state.state == ZSTATE_END
                                                     : zstream.avail_in == 0;
            if (bDone) {
                break;
            }
            if (zstream.avail_out > 0) {
                continue;  // more to come into the room left
            }
            try {
                stream.resize(stream.size() * 2);
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
                return false;
            }
            zstream.next_out = stream.data() + zstream.total_out;
            zstream.avail_out = static_cast<uint32_t>(
                std::min<size_t>(stream.size() - zstream.total_out, UINT32_MAX));
        }
    } while (y < count);
    *length = zstream.total_out;
    return true;
}
#endif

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

#endif

void FilterUp(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t pixels, bool bSwap,
              bool bSsse3) {
#if defined(__x86_64__) || defined(__i386__)
    if (bSsse3) {
        FilterUpSsse3(out, row, above, pixels, bSwap);
        return;
    }
#else
    (void)bSsse3;
#endif
    FilterUpPlain(out, row, above, pixels, bSwap);
}

void FilterRows(uint8_t* out, const uint8_t* const* rows, size_t first, size_t n, size_t pixels,
                bool bBgr) {
    // Chosen for each band of rows, so that MOLVANE_SIMD set by then counts.
    const bool bSsse3 = SimdLevel() >= ESimdLevel::Ssse3;
    const size_t lineBytes = pixels * 3 + 1;
    for (size_t y = first; y < first + n; ++y, out += lineBytes) {
        out[0] = kFilterUp;
        FilterUp(out + 1, rows[y], y > 0 ? rows[y - 1] : nullptr, pixels, bBgr, bSsse3);
    }
}

}  // namespace

EDeflater DeflaterFor(EPngCompression compression) {
#if MOLVANE_HAVE_ISAL
    static const bool bForced = [] {
        const char* name = std::getenv("MOLVANE_DEFLATE");
        return name && std::strcmp(name, "libdeflate") == 0;
    }();
    if (compression != EPngCompression::Small && !bForced) {
        return EDeflater::Isal;
    }
#else
    (void)compression;
#endif
    return EDeflater::Libdeflate;
}

bool DeflatePngRows(const uint8_t* const* rows, int32_t width, int32_t height, bool bBgr,
                    EPngCompression compression, std::vector<uint8_t>& stream, size_t* length) {
    const size_t pixels = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t count = height > 0 ? static_cast<size_t>(height) : 0;
#if MOLVANE_HAVE_ISAL
    // ISA-L counts its output in 32 bits; a larger picture goes to libdeflate.
    if (DeflaterFor(compression) == EDeflater::Isal && (pixels * 3 + 1) * count <= UINT32_MAX / 2) {
        return DeflateWithIsal(rows, count, pixels, bBgr, IsalLevel(compression), stream, length);
    }
#endif
    // Kept per thread, so that each still does not fault in fresh pages for its buffers.
    thread_local std::vector<uint8_t> filtered;
    try {
        filtered.resize((pixels * 3 + 1) * count);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    FilterRows(filtered.data(), rows, 0, count, pixels, bBgr);
    return DeflateWithLibdeflate(
        filtered, compression == EPngCompression::Small ? kSmallLevel : kFastLevel, stream, length);
}
