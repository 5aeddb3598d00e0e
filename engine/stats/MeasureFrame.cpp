/*
 * Works out the lowest, highest and mean luma of a frame, its difference to the frame before, and
 * the mean blue, green and red of its picture. Samples are added into 64-bit integer sums and only
 * the finished sums are divided, so the SSE2 and plain loops give the same result. The luma meter
 * reads the decoder's own plane, or a grey conversion of it, and keeps a packed copy of the
 * samples, so its frames must come in order. The colour meter carries no samples over; it keeps
 * only a scaler and a small band buffer, rebuilt when the frame's shape or colour description
 * changes.
 */
#include "engine/stats/MeasureFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/source/SFrameConverter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Serves both paths: from 0 it sums a whole row, and after the vector loop it finishes the columns
// left over. With a width of 1925 the vector loop covers 1920 columns and this one the last 5.
void SumRowPlain(const uint8_t* row, const uint8_t* previous, int from, int width,
                 SPlaneSums* sums) {
    uint64_t sum = 0;
    uint64_t diff = 0;
    // Starting from the extremes of the rows before means that writing them back can only widen
    // the range.
    unsigned low = sums->nMin;
    unsigned high = sums->nMax;
    for (int x = from; x < width; ++x) {
        const unsigned v = row[x];
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
        if (previous != nullptr) {
            // The subtraction is done in int, as an unsigned one would wrap for a darker sample:
            // 10 against 12 gives -2, counted as 2.
            diff += static_cast<unsigned>(std::abs(static_cast<int>(v) - previous[x]));
        }
    }
    sums->llSum += sum;
    sums->llDiff += diff;
    sums->nMin = low;
    sums->nMax = high;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen samples a step: sums and differences by the sum of absolute differences (against
// zero, and against the frame before), lowest and highest by byte-wise minimum and maximum.
__attribute__((target("sse2"))) void SumPlaneSse2(const uint8_t* rows, ptrdiff_t stride, int width,
                                                  int height, const uint8_t* previous,
                                                  SPlaneSums* sums) {
    const __m128i zero = _mm_setzero_si128();
    // 255 and 0 are the neutral starts of a byte-wise minimum and maximum, so the first block
    // loaded replaces them.
    __m128i low = _mm_set1_epi8(static_cast<char>(0xFF));
    __m128i high = zero;
    // Each load reads 16 bytes, so the loop stops at the last full block rather than reading past
    // the row.
    const int whole = width / 16 * 16;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows + y * stride;
        // The kept samples are packed, so their rows lie width apart, whatever the stride of the
        // frame.
        const uint8_t* before =
            previous != nullptr ? previous + static_cast<ptrdiff_t>(y) * width : nullptr;
        __m128i sum = zero;
        __m128i diff = zero;
        for (int x = 0; x < whole; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            // The instruction leaves two 64-bit halves, each the sum of eight bytes and so at most
            // 2040; no frame size can overflow them.
            sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
            low = _mm_min_epu8(low, v);
            high = _mm_max_epu8(high, v);
            if (before != nullptr) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + x));
                diff = _mm_add_epi64(diff, _mm_sad_epu8(v, p));
            }
        }
        // The two halves of the register are added together here, once a row.
        sums->llSum += static_cast<uint64_t>(_mm_cvtsi128_si64(sum)) +
                       static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
        sums->llDiff += static_cast<uint64_t>(_mm_cvtsi128_si64(diff)) +
                        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(diff, diff)));
        SumRowPlain(row, before, whole, width, sums);
    }
    // Below 16 columns no block was loaded and the lanes still hold their starting values, so
    // there is nothing to fold in.
    if (whole > 0) {
        alignas(16) uint8_t lows[16];
        alignas(16) uint8_t highs[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        for (int i = 0; i < 16; ++i) {
            sums->nMin = std::min<unsigned>(sums->nMin, lows[i]);
            sums->nMax = std::max<unsigned>(sums->nMax, highs[i]);
        }
    }
}

// Sixteen pixels (48 bytes) a step: each byte is masked to its channel and the channel's
// bytes summed by the sum of absolute differences against zero.
__attribute__((target("sse2"))) void SumBgrSse2(const SPicture& picture, uint64_t sums[3]) {
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint8_t masks[3][3][16];  // [register][channel][byte]
    // Byte 16 * r + j of a 48-byte group belongs to channel (16 * r + j) % 3. As 48 is a multiple
    // of 3, every group has the same pattern and one set of masks serves them all. Register 1
    // begins at byte 16, and 16 % 3 is 1, so its first byte is green.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < 16; ++j) {
                masks[r][c][j] = (16 * r + j) % 3 == c ? 0xFF : 0;
            }
        }
    }
    __m128i m[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[r][c]));
        }
    }
    // These run over the whole picture and are folded into sums once, after the last row.
    __m128i acc[3] = {zero, zero, zero};
    const int width = picture.m_format.m_nWidth;
    const int whole = width / 16 * 16;
    for (int y = 0; y < picture.m_format.m_nHeight; ++y) {
        const uint8_t* row = picture.Row(y);
        for (int x = 0; x < whole; x += 16) {
            const uint8_t* at = row + static_cast<ptrdiff_t>(x) * 3;
            for (int r = 0; r < 3; ++r) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * r));
                for (int c = 0; c < 3; ++c) {
                    // Bytes of the other two channels are zeroed and add nothing, so each byte
                    // counts in exactly one of the three sums.
                    acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(_mm_and_si128(v, m[r][c]), zero));
                }
            }
        }
        for (int x = whole; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                sums[c] += row[static_cast<ptrdiff_t>(x) * 3 + c];
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        sums[c] += static_cast<uint64_t>(_mm_cvtsi128_si64(acc[c])) +
                   static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc[c], acc[c])));
    }
}
#endif

// Both the level asked for and the processor must allow it, so a caller can force the plain loop
// by passing a lower level.
bool UseSse2(ESimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    return level >= ESimdLevel::Sse2 && SimdLevelAvailable(ESimdLevel::Sse2);
#else
    (void)level;
    return false;
#endif
}

// Whether the first component of frames of this layout is their luma, stored as whole
// samples of at most 16 bits.
bool StoresLuma(const AVPixFmtDescriptor* desc) {
    // With these flags the first component is red, a palette index or a raw sensor sample, or it
    // is a float, lies in a hardware surface, or is not aligned to bytes.
    constexpr uint64_t kNoLuma = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                                 AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_HWACCEL |
                                 AV_PIX_FMT_FLAG_BITSTREAM;
    // The XYZ layouts are told by name, as no flag in the mask covers them. An unknown format
    // gives false here and is then refused by Grey.
    return desc != nullptr && (desc->flags & kNoLuma) == 0 && desc->nb_components >= 1 &&
           desc->comp[0].depth >= 1 && desc->comp[0].depth <= 16 &&
           std::strncmp(desc->name, "xyz", 3) != 0;
}

// The grey layout of a depth.
AVPixelFormat GreyOf(int bits) {
    // A depth between two layouts takes the deeper one, so integer samples lose no precision: 9
    // bits become GRAY10. Anything above 14 bits, 32-bit floats included, becomes GRAY16.
    return bits <= 8    ? AV_PIX_FMT_GRAY8
           : bits <= 10 ? AV_PIX_FMT_GRAY10
           : bits <= 12 ? AV_PIX_FMT_GRAY12
           : bits <= 14 ? AV_PIX_FMT_GRAY14
                        : AV_PIX_FMT_GRAY16;
}

}  // namespace

// Adds to sums instead of replacing them, so a plane may be summed in several calls, as the packed
// layouts do row by row; a new frame needs a fresh SPlaneSums.
void SumPlane8(const uint8_t* rows, ptrdiff_t stride, int width, int height,
               const uint8_t* previous, SPlaneSums* sums, ESimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (UseSse2(level)) {
        SumPlaneSse2(rows, stride, width, height, previous, sums);
        return;
    }
#endif
    (void)level;
    for (int y = 0; y < height; ++y) {
        SumRowPlain(rows + y * stride,
                    previous ? previous + static_cast<ptrdiff_t>(y) * width : nullptr, 0, width,
                    sums);
    }
}

// Adds to sums, which the caller must zero first; SColourMeter relies on this to total its bands.
void SumBgr24(const SPicture& picture, uint64_t sums[3], ESimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (UseSse2(level)) {
        SumBgrSse2(picture, sums);
        return;
    }
#endif
    (void)level;
    for (int y = 0; y < picture.m_format.m_nHeight; ++y) {
        const uint8_t* row = picture.Row(y);
        for (int x = 0; x < picture.m_format.m_nWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                sums[c] += row[static_cast<ptrdiff_t>(x) * 3 + c];
            }
        }
    }
}

void MeasureColour(const SPicture& picture, SFrameStats* stats) {
    const double pixels =
        static_cast<double>(picture.m_format.m_nWidth) * picture.m_format.m_nHeight;
    // A picture that cannot be measured leaves the three means as the caller had them.
    if (picture.Empty() || picture.m_format.m_ePixels != EPixelFormat::Bgr24 || pixels <= 0) {
        return;
    }
    uint64_t sums[3] = {0, 0, 0};
    SumBgr24(picture, sums);
    stats->m_fBMean = static_cast<float>(static_cast<double>(sums[0]) / pixels);
    stats->m_fGMean = static_cast<float>(static_cast<double>(sums[1]) / pixels);
    stats->m_fRMean = static_cast<float>(static_cast<double>(sums[2]) / pixels);
}

namespace {

// Rows converted at once: they and their sums stay in the core's cache.
constexpr int kBandRows = 16;
// Bytes after a row that libswscale's vector code may write.
constexpr size_t kRowSlack = 256;

}  // namespace

// Both calls accept null, so a meter that measured nothing can be destroyed as well.
SColourMeter::~SColourMeter() {
    sws_freeContext(m_pScaler);
    av_frame_free(&m_pTarget);
}

// Runs for each frame but rebuilds only when something the conversion depends on differs from last
// time. Colour range and colour space count too, since they decide how luma and chroma become RGB.
bool SColourMeter::Prepare(const AVFrame* frame, int width, int height) {
    if (m_pScaler != nullptr && frame->width == m_nSourceWidth &&
        frame->height == m_nSourceHeight && frame->format == m_nFormat &&
        frame->color_range == m_nRange && frame->colorspace == m_nSpace && width == m_nWidth &&
        height == m_nHeight) {
        return true;
    }
    sws_freeContext(m_pScaler);
    // The result replaces the freed pointer at once; a null here makes the next call try again.
    m_pScaler = MakeBgrScaler(frame, width, height, 1);
    if (m_pScaler == nullptr) {
        return false;
    }
    m_nSourceWidth = frame->width;
    m_nSourceHeight = frame->height;
    m_nFormat = frame->format;
    m_nRange = frame->color_range;
    m_nSpace = frame->colorspace;
    m_nWidth = width;
    m_nHeight = height;
    // The slack is added before rounding up to a multiple of 64. For a width of 100 that is 300 +
    // 256 = 556 bytes, rounded up to 576.
    m_nLine = (static_cast<size_t>(width) * 3 + kRowSlack + 63) / 64 * 64;
    // The one row beyond the band takes what the vector code writes past the last row.
    m_rows.resize(m_nLine * (kBandRows + 1));
    if (m_pTarget == nullptr) {
        m_pTarget = av_frame_alloc();
        // The scaler writes where data[0] points only for a frame with a buffer: a token one.
        if (m_pTarget == nullptr || (m_pTarget->buf[0] = av_buffer_alloc(1)) == nullptr) {
            return false;
        }
    }
    // The frame claims the height of the whole picture although memory exists for one band only,
    // because the scaler addresses rows by their place in the picture.
    m_pTarget->format = AV_PIX_FMT_BGR24;
    m_pTarget->width = width;
    m_pTarget->height = height;
    m_pTarget->linesize[0] = static_cast<int>(m_nLine);
    return true;
}

// Converts and sums the picture band by band. A height of 1080 takes 67 bands of 16 rows and a
// last one of 8. The means are written only after every band succeeded, so on false the caller can
// still measure another way.
bool SColourMeter::Measure(const AVFrame* frame, int width, int height, SFrameStats* stats) {
    if (frame == nullptr || width <= 0 || height <= 0 || !Prepare(frame, width, height)) {
        return false;
    }
    AVFrame source = ScalerSource(frame);
    uint64_t sums[3] = {0, 0, 0};
    for (int row = 0; row < height; row += kBandRows) {
        const int rows = std::min(kBandRows, height - row);
        // Row r lands at data[0] + r * linesize: data[0] lies so that the band's first row
        // is the buffer's (worked out in integers, as it points before the buffer).
        m_pTarget->data[0] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(m_rows.data()) -
                                                        static_cast<size_t>(row) * m_nLine);
        m_pTarget->extended_data = m_pTarget->data;
        // Started anew for each band, because the target's data pointer differs each time.
        if (sws_frame_start(m_pScaler, m_pTarget, &source) < 0) {
            return false;
        }
        // The whole source is sent every time, so that the rows asked for have all the source
        // lines they are scaled from.
        const bool ok = sws_send_slice(m_pScaler, 0, static_cast<unsigned>(source.height)) >= 0 &&
                        sws_receive_slice(m_pScaler, static_cast<unsigned>(row),
                                          static_cast<unsigned>(rows)) >= 0;
        // Ends the frame even after a failure, as it releases the references taken at the start;
        // only then is the outcome looked at.
        sws_frame_end(m_pScaler);
        if (!ok) {
            return false;
        }
        SPictureFormat band = PackedBgr24(width, rows);
        // The buffer's rows are padded, so the stride must be the padded length or every row after
        // the first would be read from the wrong place.
        band.m_nStride = static_cast<int32_t>(m_nLine);
        SumBgr24(SPicture{band, m_rows.data()}, sums);
    }
    // The sums hold all bands, so they are divided by the pixels of the whole picture.
    const double pixels = static_cast<double>(width) * height;
    stats->m_fBMean = static_cast<float>(static_cast<double>(sums[0]) / pixels);
    stats->m_fGMean = static_cast<float>(static_cast<double>(sums[1]) / pixels);
    stats->m_fRMean = static_cast<float>(static_cast<double>(sums[2]) / pixels);
    return true;
}

SLumaMeter::~SLumaMeter() {
    sws_freeContext(m_pScaler);
    av_frame_free(&m_pGrey);
}

// The frame returned belongs to the meter and is overwritten by the next conversion; the caller
// must not free it.
const AVFrame* SLumaMeter::Grey(const AVFrame* frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) {
        return nullptr;
    }
    const AVPixelFormat grey = GreyOf(desc->comp[0].depth);
    // Reuses the context while the parameters stay the same and otherwise frees it and makes
    // another, so the result must replace m_pScaler. Source and target have the same size: only
    // the layout changes.
    m_pScaler = sws_getCachedContext(
        m_pScaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, grey, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
        nullptr, nullptr);
    if (m_pScaler == nullptr) {
        return nullptr;
    }
    if (m_pGrey == nullptr || m_pGrey->width != frame->width || m_pGrey->height != frame->height ||
        m_pGrey->format != grey) {
        av_frame_free(&m_pGrey);
        m_pGrey = av_frame_alloc();
        if (m_pGrey == nullptr) {
            return nullptr;
        }
        m_pGrey->width = frame->width;
        m_pGrey->height = frame->height;
        m_pGrey->format = grey;
        if (av_frame_get_buffer(m_pGrey, 0) < 0) {
            // Freed at once, so that m_pGrey is either null or has a buffer the scaler can write
            // to.
            av_frame_free(&m_pGrey);
            return nullptr;
        }
    }
    const int rows = sws_scale(m_pScaler, frame->data, frame->linesize, 0, frame->height,
                               m_pGrey->data, m_pGrey->linesize);
    // A partial conversion counts as a failure, since the remaining rows would still hold an
    // earlier frame.
    return rows == frame->height ? m_pGrey : nullptr;
}

bool SLumaMeter::Measure(const AVFrame* frame, SFrameStats* stats) {
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0) {
        return false;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const AVFrame* plane = StoresLuma(desc) ? frame : Grey(frame);
    if (plane == nullptr) {
        return false;
    }
    if (plane != frame) {
        // From here on desc must describe the plane really read, whose offset, step and depth may
        // differ from the frame's.
        desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(plane->format));
    }
    const AVComponentDescriptor& luma = desc->comp[0];
    const int width = plane->width;
    const int height = plane->height;
    const int bits = luma.depth;
    // Samples of another size or depth cannot be compared: white is 235 in 8-bit video but 940 in
    // 10-bit. The frame then counts as a first one, with a difference of 0.
    if (width != m_nWidth || height != m_nHeight || bits != m_nBits) {
        m_bHavePrevious = false;
        m_nWidth = width;
        m_nHeight = height;
        m_nBits = bits;
    }
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
    // In packed layouts the luma need not come first: in UYVY it begins at byte 1 and repeats
    // every 2 bytes.
    const uint8_t* rows = plane->data[luma.plane] + luma.offset;
    const ptrdiff_t stride = plane->linesize[luma.plane];
    SPlaneSums sums;
    if (bits <= 8) {
        // With an unchanged size this keeps the earlier samples; the pointer is taken afterwards,
        // as resizing may move them.
        m_previous8.resize(samples);
        const uint8_t* previous = m_bHavePrevious ? m_previous8.data() : nullptr;
        if (luma.step == 1 && luma.shift == 0) {
            SumPlane8(rows, stride, width, height, previous, &sums);
            // Copied only after the sums, which still needed the samples of the frame before.
            for (int y = 0; y < height; ++y) {
                std::memcpy(m_previous8.data() + static_cast<size_t>(y) * width, rows + y * stride,
                            static_cast<size_t>(width));
            }
        } else {
            // Packed layouts: the row's samples gathered first, then summed as a plane's row.
            std::vector<uint8_t> row(static_cast<size_t>(width));
            for (int y = 0; y < height; ++y) {
                const uint8_t* in = rows + y * stride;
                for (int x = 0; x < width; ++x) {
                    row[static_cast<size_t>(x)] = static_cast<uint8_t>(
                        in[static_cast<ptrdiff_t>(x) * luma.step] >> luma.shift);
                }
                uint8_t* kept = m_previous8.data() + static_cast<size_t>(y) * width;
                // Here previous only tells whether there is a frame to compare with; kept is its
                // row, overwritten just after.
                SumPlane8(row.data(), width, width, 1, previous ? kept : nullptr, &sums);
                std::memcpy(kept, row.data(), row.size());
            }
        }
    } else {
        m_previous16.resize(samples);
        const bool bigEndian = (desc->flags & AV_PIX_FMT_FLAG_BE) != 0;
        const unsigned mask = (1u << bits) - 1;
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = rows + y * stride;
            uint16_t* kept = m_previous16.data() + static_cast<size_t>(y) * width;
            uint64_t sum = 0;
            uint64_t diff = 0;
            for (int x = 0; x < width; ++x) {
                const uint8_t* at = in + static_cast<ptrdiff_t>(x) * luma.step;
                // The two bytes are read in the layout's own order, then shifted down. P010 keeps
                // its 10 bits at the top, so 0xEB00 shifted by 6 gives 940.
                const unsigned v = ((bigEndian ? AV_RB16(at) : AV_RL16(at)) >> luma.shift) & mask;
                sum += v;
                sums.nMin = std::min(sums.nMin, v);
                sums.nMax = std::max(sums.nMax, v);
                // The old sample is read before the new one takes its place, so one buffer is
                // enough.
                if (m_bHavePrevious) {
                    diff += static_cast<unsigned>(std::abs(static_cast<int>(v) - kept[x]));
                }
                kept[x] = static_cast<uint16_t>(v);
            }
            sums.llSum += sum;
            sums.llDiff += diff;
        }
    }
    // Reached only by a measured frame; one that failed earlier leaves the last measured samples
    // as the next comparison.
    m_bHavePrevious = true;
    const double count = static_cast<double>(samples);
    stats->m_nYMin = static_cast<uint16_t>(sums.nMin);
    stats->m_nYMax = static_cast<uint16_t>(sums.nMax);
    // Four samples of 16, 16, 235 and 235 sum to 502, a mean of 125.5.
    stats->m_fYMean = static_cast<float>(static_cast<double>(sums.llSum) / count);
    stats->m_fYDiff = static_cast<float>(static_cast<double>(sums.llDiff) / count);
    return true;
}
