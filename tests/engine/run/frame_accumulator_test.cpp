// The mean of an average run, added on worker threads in bands and batches, is the exact
// one: every byte summed in integers, the sum divided by 255 × frames in double precision
// and stored as float. Every vector path the processor has gives the plain loop's sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/run/AccumulateFrame.h"
#include "engine/run/SFrameAccumulator.h"
#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameConverter.h"
#include "tests/common/TestPictures.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

std::vector<uint8_t> NoiseFrame(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1u;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::vector<uint64_t> ExactSums(const std::vector<std::vector<uint8_t>>& frames, size_t count) {
    std::vector<uint64_t> sum(count, 0);
    for (const auto& frame : frames) {
        for (size_t i = 0; i < count; ++i) {
            sum[i] += frame[i];
        }
    }
    return sum;
}

std::vector<float> ExactMean(const std::vector<std::vector<uint8_t>>& frames, size_t count) {
    return MeanOfSums(ExactSums(frames, count), frames.size());
}

bool SameBits(const float* a, const std::vector<float>& b) {
    return std::memcmp(a, b.data(), b.size() * sizeof(float)) == 0;
}

TEST(FrameAccumulator, MeanIsExact) {
    struct SCase {
        int m_nWidth, m_nHeight, m_nFrames, m_nThreads;
        int64_t m_llFoldEvery;  // frames between moves into the 64-bit sums
    } const cases[] = {
        {1, 1, 1, 1, kFramesPerSum32},
        {321, 241, 9, 3, kFramesPerSum32},
        {426, 240, 30, 0, kFramesPerSum32},
        {1920, 64, 7, 2, 3},
        {1366, 200, 12, 0, 5},
        {17, 3, 5, 8, 1},  // more threads than bands
        {854, 480, 11, 0, 4},
        {33, 7, 300, 2, kFramesPerSum32},
    };
    for (const SCase& c : cases) {
        const size_t count = static_cast<size_t>(c.m_nWidth) * c.m_nHeight * 3;
        std::vector<std::vector<uint8_t>> frames;
        for (int f = 0; f < c.m_nFrames; ++f) {
            // Bright frames fill the 16-bit lanes; the others are noise.
            frames.push_back(f % 3 == 1 ? std::vector<uint8_t>(count, 255)
                                        : NoiseFrame(count, static_cast<uint32_t>(f + 1)));
        }
        SFrameAccumulator adder(count, c.m_nThreads, c.m_llFoldEvery);
        // Pictures whose rows have room between them, which the sums leave out.
        const size_t row = static_cast<size_t>(c.m_nWidth) * 3;
        const size_t stride = (row + 3) / 4 * 4 + 4;
        std::vector<uint8_t> buffer(stride * c.m_nHeight);
        for (const auto& frame : frames) {
            for (int y = 0; y < c.m_nHeight; ++y) {
                std::copy_n(frame.begin() + row * y, row, buffer.begin() + stride * y);
            }
            SPicture picture{PackedBgr24(c.m_nWidth, c.m_nHeight), buffer.data()};
            picture.m_format.m_nStride = static_cast<int32_t>(stride);
            adder.Add(picture);
            std::fill(buffer.begin(), buffer.end(), 0xAB);  // the buffer is reused at once
        }
        EXPECT_EQ(adder.Frames(), c.m_nFrames);
        // The sums a part of a video keeps, 32-bit ones and folded ones added up.
        adder.Finish();
        std::vector<uint64_t> sums(count);
        adder.Sums(0, count, sums.data());
        EXPECT_TRUE(sums == ExactSums(frames, count)) << c.m_nWidth << "x" << c.m_nHeight;
        const auto means = adder.TakeMeans();
        EXPECT_TRUE(SameBits(means.get(), ExactMean(frames, count)))
            << c.m_nWidth << "x" << c.m_nHeight << ", " << c.m_nThreads << " threads, fold every "
            << c.m_llFoldEvery;
    }
}

// Decoded pictures, converted by each band a few rows at a time, give the mean of the frames
// the converter makes of them whole: with more bands than cores, a height that is no whole
// number of the bands' rows, the 32-bit sums folded every two frames, and turned pictures.
TEST(FrameAccumulator, PicturesGiveTheMeanOfTheConvertedFrames) {
    struct SCase {
        int m_nWidth, m_nHeight, m_nFormat, m_nThreads;
        SOrientation m_orientation;
    } const cases[] = {
        {330, 123, AV_PIX_FMT_YUV420P, 3, {}},
        {321, 71, AV_PIX_FMT_YUV422P10LE, 2, {}},
        {96, 50, AV_PIX_FMT_YUV420P, 2, {true, false, true}},  // a quarter turn
        {97, 41, AV_PIX_FMT_YUV444P, 4, {false, true, true}},  // a half turn
    };
    for (const SCase& c : cases) {
        const bool swap = c.m_orientation.bSwap;
        const int shownWidth = swap ? c.m_nHeight : c.m_nWidth;
        const int shownHeight = swap ? c.m_nWidth : c.m_nHeight;
        SFrameConverter converter(shownWidth, shownHeight, c.m_orientation);
        SFrameAccumulator adder(c.m_nWidth, c.m_nHeight, c.m_orientation, c.m_nThreads, 2);
        const size_t row = static_cast<size_t>(shownWidth) * 3;
        const size_t count = row * static_cast<size_t>(shownHeight);
        std::vector<std::vector<uint8_t>> frames;

        for (uint32_t f = 0; f < 9; ++f) {
            AVFrame* picture = av_frame_alloc();
            ASSERT_NE(picture, nullptr);
            picture->width = c.m_nWidth;
            picture->height = c.m_nHeight;
            picture->format = c.m_nFormat;
            ASSERT_GE(av_frame_get_buffer(picture, 0), 0);
            const AVPixFmtDescriptor* format =
                av_pix_fmt_desc_get(static_cast<AVPixelFormat>(c.m_nFormat));
            for (int plane = 0; plane < 3; ++plane) {
                const int shift = plane == 0 ? 0 : format->log2_chroma_h;
                const int rows = (c.m_nHeight + (1 << shift) - 1) >> shift;
                const size_t bytes =
                    static_cast<size_t>(picture->linesize[plane]) * static_cast<size_t>(rows);
                const std::vector<uint8_t> noise = NoiseFrame(bytes, f * 3 + plane + 1);
                std::copy(noise.begin(), noise.end(), picture->data[plane]);
                if (c.m_nFormat == AV_PIX_FMT_YUV422P10LE) {
                    for (size_t i = 1; i < bytes; i += 2) {
                        picture->data[plane][i] &= 3;  // ten bits
                    }
                }
            }
            std::vector<uint8_t> packed(count);
            ASSERT_TRUE(converter.Convert(picture, packed.data()));
            frames.push_back(std::move(packed));
            ASSERT_TRUE(adder.AddPicture(picture));
            av_frame_free(&picture);  // the adder keeps its own reference
        }
        const auto means = adder.TakeMeans();
        EXPECT_FALSE(adder.Failed());
        // The means lie as the converted frames do, top row first.
        EXPECT_TRUE(SameBits(means.get(), ExactMean(frames, count)))
            << c.m_nWidth << "x" << c.m_nHeight << ", format " << c.m_nFormat;
    }
}

// Each path the processor has, on a band that starts and ends off the vector width, with
// more frames than a 16-bit lane holds in one go.
TEST(FrameAccumulator, EveryVectorPathGivesThePlainSums) {
    const size_t count = 1000, begin = 3, end = 997;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<const uint8_t*> pointers;
    for (uint32_t f = 0; f < 600; ++f) {
        frames.push_back(f < 300 ? std::vector<uint8_t>(count, 255) : NoiseFrame(count, f));
    }
    for (const auto& frame : frames) {
        pointers.push_back(frame.data());
    }
    std::vector<uint32_t> plain(count, 7);
    AddFrames(plain.data(), pointers.data(), pointers.size(), begin, end, ESimdLevel::Plain);
    EXPECT_EQ(plain[0], 7u);
    EXPECT_EQ(
        plain[begin], 7u + 300u * 255u + [&] {
            uint32_t noise = 0;
            for (size_t f = 300; f < frames.size(); ++f) {
                noise += frames[f][begin];
            }
            return noise;
        }());
    if (!SimdLevelAvailable(ESimdLevel::Sse2)) {
        GTEST_SKIP() << "no vector path on this processor to compare with the plain one";
    }
    for (ESimdLevel level : {ESimdLevel::Sse2, ESimdLevel::Ssse3, ESimdLevel::Avx2}) {
        if (!SimdLevelAvailable(level)) {
            continue;  // the narrower ones are compared
        }
        std::vector<uint32_t> vector(count, 7);
        AddFrames(vector.data(), pointers.data(), pointers.size(), begin, end, level);
        EXPECT_EQ(vector, plain) << SimdLevelName(level);
    }
}

}  // namespace
