// The frame converter on every width that vector code treats apart, in the pixel
// formats decoders hand over (planar, packed and semi-planar, 4:1:1, more than 8 bits):
// each pixel against the ffmpeg command's own conversion to RGB, into a picture that FFmpeg
// allocates itself, as its own filters do (aligned rows with room after them). Under ASan a
// write outside the destination (which ends exactly after its last row) fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/source/SFrameConverter.h"
#include "tests/common/SimdPaths.h"
#include "tests/common/FrameHandle.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

UFrame RandomFrame(AVPixelFormat format, int width, int height, unsigned seed) {
    UFrame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    std::mt19937 random(seed);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
            for (int x = 0; x < frame->linesize[p]; ++x) {
                row[x] = static_cast<uint8_t>(random());
            }
            if (desc->comp[0].depth > 8) {
                // Keep 16-bit samples within their depth.
                auto* samples = reinterpret_cast<uint16_t*>(row);
                for (int x = 0; x < frame->linesize[p] / 2; ++x) {
                    samples[x] &= static_cast<uint16_t>((1 << desc->comp[0].depth) - 1);
                }
            }
        }
    }
    return frame;
}

// A random frame made into what video carries: luma within its nominal range, chroma
// smooth (a gentle ramp across for U, a steep one down for V), so that paths that widen
// chroma by repeating or by filtering agree within a few steps (up to 18 for 4:2:0), while
// a pixel left unwritten or coloured from another row (27 for 4:2:2) stands out.
UFrame LikeVideo(UFrame frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
        return frame;
    }
    const int shift = desc->comp[0].depth - 8;
    const int chromaWidth = AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
    const int chromaHeight = AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
    for (int p = 0; p < 3; ++p) {
        const int rows = p > 0 ? chromaHeight : frame->height;
        const int columns = p > 0 ? chromaWidth : frame->width;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
            for (int x = 0; x < columns; ++x) {
                int value = shift > 0 ? reinterpret_cast<uint16_t*>(row)[x] >> shift : row[x];
                value = p == 0   ? 16 + value * 219 / 255
                        : p == 1 ? 96 + 64 * x / columns
                                 : 48 + 160 * y / rows;
                if (shift > 0) {
                    reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << shift);
                } else {
                    row[x] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return frame;
}

// Upright RGB24 rows of that size in a picture of FFmpeg's own allocation, converted as the
// ffmpeg command converts to RGB (its scaler's defaults): the colours every format's frames
// must have.
UFrame Reference(const AVFrame* frame, int width, int height) {
    SwsContext* context =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                       width, height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    UFrame out(av_frame_alloc());
    out->format = AV_PIX_FMT_RGB24;
    out->width = width;
    out->height = height;
    EXPECT_GE(av_frame_get_buffer(out.get(), 64), 0);
    EXPECT_GE(sws_scale_frame(context, out.get(), frame), 0);
    sws_freeContext(context);
    return out;
}

// A frame of the source size through a converter of the connected size, against the
// reference, into packed rows and into rows with room between them (which stays as it was);
// "" when every byte is right.
std::string Compare(AVPixelFormat format, int width, int height, int sourceWidth = 0,
                    int sourceHeight = 0) {
    sourceWidth = sourceWidth > 0 ? sourceWidth : width;
    sourceHeight = sourceHeight > 0 ? sourceHeight : height;
    UFrame frame =
        RandomFrame(format, sourceWidth, sourceHeight, static_cast<unsigned>(width * 31 + format));
    UFrame reference = Reference(frame.get(), width, height);
    SFrameConverter converter(width, height);
    const size_t row = converter.Format().RowBytes();
    for (const size_t stride : {row, (row + 64) & ~size_t{63}}) {
        // Exactly the size of the rows: ASan sees any byte written beyond them.
        std::vector<uint8_t> out(stride * (height - 1) + row, 0xAA);
        if (!converter.Convert(frame.get(), out.data(), stride)) {
            return "conversion refused";
        }
        for (int y = 0; y < height; ++y) {
            const uint8_t* got = out.data() + static_cast<size_t>(y) * stride;
            const uint8_t* want =
                reference->data[0] + static_cast<size_t>(y) * reference->linesize[0];
            for (size_t x = 0; x < row; ++x) {
                const uint8_t expected = want[x - x % 3 + 2 - x % 3];  // red-green-blue reversed
                if (got[x] != expected) {
                    return "row " + std::to_string(y) + " column " + std::to_string(x / 3) +
                           " channel " + std::to_string(x % 3) + ": " + std::to_string(got[x]) +
                           " for " + std::to_string(expected) + " (stride " +
                           std::to_string(stride) + ")";
                }
            }
            for (size_t x = row; x < stride && y + 1 < height; ++x) {
                if (got[x] != 0xAA) {
                    return "row " + std::to_string(y) + ": a byte between the rows was written";
                }
            }
        }
    }
    return "";
}

TEST(FrameConverter, EveryWidthAndFormatMatchesTheReference) {
    const AVPixelFormat formats[] = {
        AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUYV422,
        AV_PIX_FMT_UYVY422,     AV_PIX_FMT_YUV411P, AV_PIX_FMT_NV12,    AV_PIX_FMT_YUV420P10LE,
        AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_RGB24};
    std::vector<std::pair<int, int>> sizes;
    for (int width = 1; width <= 66; ++width) {
        sizes.emplace_back(width, width % 2 == 0 ? 6 : 7);
    }
    for (int width : {426, 854, 1080, 1366, 1918, 1920}) {
        sizes.emplace_back(width, 18);
    }
    for (AVPixelFormat format : formats) {
        for (auto [width, height] : sizes) {
            EXPECT_EQ(Compare(format, width, height), "")
                << av_get_pix_fmt_name(format) << " " << width << "x" << height;
        }
    }
}

TEST(FrameConverter, KeepsTheConnectedSizeWhenTheFrameChangesSize) {
    // A stream that changes size midway: its frames are scaled to the connected size,
    // larger or smaller, in place (a width of whole blocks) or through the scratch rows.
    const struct {
        int m_nWidth, m_nHeight, m_nSourceWidth, m_nSourceHeight;
    } kCases[] = {{426, 240, 854, 480}, {320, 240, 854, 480}, {854, 480, 426, 240}};
    for (const auto& c : kCases) {
        EXPECT_EQ(Compare(AV_PIX_FMT_YUV420P, c.m_nWidth, c.m_nHeight, c.m_nSourceWidth,
                          c.m_nSourceHeight),
                  "")
            << c.m_nSourceWidth << "x" << c.m_nSourceHeight << " into " << c.m_nWidth << "x"
            << c.m_nHeight;
    }
}

// A turned or mirrored stream's pictures are its upright ones turned: shown pixel (x, y), top
// row first, is stored pixel (along, across) (a quarter turn swaps the two), each counted
// backwards where the picture is mirrored along it. Every orientation, at an odd size and at
// one of whole vector blocks.
TEST(FrameConverter, TurnedPicturesAreTheUprightOnesTurned) {
    for (auto [width, height] : {std::pair{17, 9}, std::pair{32, 6}}) {
        UFrame frame = RandomFrame(AV_PIX_FMT_YUV420P, width, height, 5u + width);
        SFrameConverter upright(width, height);
        std::vector<uint8_t> stored(upright.Format().Bytes());
        ASSERT_TRUE(upright.Convert(frame.get(), stored.data()));
        for (int bits = 1; bits < 8; ++bits) {
            const SOrientation o{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
            const int shownWidth = o.bSwap ? height : width;
            const int shownHeight = o.bSwap ? width : height;
            SFrameConverter converter(shownWidth, shownHeight, o);
            ASSERT_EQ(converter.Format(), PackedBgr24(shownWidth, shownHeight));
            // Exactly the size of the picture: ASan sees any byte written beyond it.
            std::vector<uint8_t> shown(converter.Format().Bytes());
            ASSERT_TRUE(converter.Convert(frame.get(), shown.data()));
            int wrong = 0;
            for (int y = 0; y < shownHeight; ++y) {
                for (int x = 0; x < shownWidth; ++x) {
                    const int along = o.bMirrorX ? shownWidth - 1 - x : x;
                    const int across = o.bMirrorY ? shownHeight - 1 - y : y;
                    const int sx = o.bSwap ? across : along;
                    const int sy = o.bSwap ? along : across;
                    wrong +=
                        std::memcmp(&shown[(static_cast<size_t>(y) * shownWidth + x) * 3],
                                    &stored[(static_cast<size_t>(sy) * width + sx) * 3], 3) != 0;
                }
            }
            EXPECT_EQ(wrong, 0) << width << "x" << height << " swap " << o.bSwap << " mirror x "
                                << o.bMirrorX << " mirror y " << o.bMirrorY;
        }
    }
}

// The scaler's vector code is chosen by the processor as the converter sets up: each path
// this machine has, forced in turn, converts as the plain C code does, within the steps
// in which rounding and the widening of chroma may differ.
TEST(FrameConverter, EveryVectorPathMatchesThePlainOne) {
    const std::vector<SSimdPath> paths = SimdPathsOfThisMachine();
    if (paths.size() < 2) {
        GTEST_SKIP() << "no vector path on this processor to compare with the plain one";
    }
    RecordProperty("paths", static_cast<int>(paths.size()));
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P10LE,
                                     AV_PIX_FMT_RGB24};
    for (AVPixelFormat format : formats) {
        for (int width : {17, 64, 426, 1920}) {
            const int height = 10;
            UFrame frame = LikeVideo(
                RandomFrame(format, width, height, static_cast<unsigned>(width + format)));
            std::vector<std::vector<uint8_t>> pictures;
            for (const SSimdPath& path : paths) {
                SForcedSimd forced(path);
                SFrameConverter converter(width, height);
                pictures.emplace_back(converter.Format().Bytes(), 0xAA);
                ASSERT_TRUE(converter.Convert(frame.get(), pictures.back().data()));
            }
            for (size_t p = 1; p < paths.size(); ++p) {
                int worst = 0;
                for (size_t i = 0; i < pictures[0].size(); ++i) {
                    worst = std::max(worst, std::abs(pictures[p][i] - pictures[0][i]));
                }
                EXPECT_LE(worst, 20)
                    << paths[p].m_pszName << " " << av_get_pix_fmt_name(format) << " " << width;
            }
        }
    }
}

}  // namespace
