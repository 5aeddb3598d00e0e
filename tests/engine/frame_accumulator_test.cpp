// The sum of an average run, added on worker threads in bands and batches, has the bits of
// the plain rule: each byte divided by 255.0 in double precision, added to the sum in
// double precision and stored as float, frame after frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/run/AccumulateFrame.h"
#include "engine/run/SFrameAccumulator.h"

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

std::vector<float> PlainSum(const std::vector<std::vector<uint8_t>>& frames, size_t count) {
    std::vector<float> sum(count, 0.0f);
    for (const auto& frame : frames) {
        for (size_t i = 0; i < count; ++i) {
            sum[i] = static_cast<float>(frame[i] / 255.0 + sum[i]);
        }
    }
    return sum;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(FrameAccumulator, SumHasTheBitsOfThePlainRule) {
    struct SCase {
        int m_nWidth, m_nHeight, m_nFrames, m_nThreads;
    } const cases[] = {
        {1, 1, 1, 1},      {321, 241, 9, 3},   {426, 240, 30, 0},
        {1920, 64, 7, 2},  {1366, 200, 12, 0}, {17, 3, 5, 8},  // more threads than bands
        {854, 480, 11, 0},
    };
    for (const SCase& c : cases) {
        const size_t count = static_cast<size_t>(c.m_nWidth) * c.m_nHeight * 3;
        std::vector<std::vector<uint8_t>> frames;
        for (int f = 0; f < c.m_nFrames; ++f) {
            frames.push_back(NoiseFrame(count, static_cast<uint32_t>(f + 1)));
        }
        // Bright frames push the sums high enough for float rounding to matter.
        frames.push_back(std::vector<uint8_t>(count, 255));
        std::vector<float> sum(count, 0.0f);
        {
            SFrameAccumulator adder(sum.data(), count, c.m_nThreads);
            // Rows padded to 4 bytes as the frames arrive; 1920-pixel rows need no padding.
            const size_t row = static_cast<size_t>(c.m_nWidth) * 3;
            const size_t stride = (row + 3) / 4 * 4;
            std::vector<uint8_t> buffer(stride * c.m_nHeight);
            for (const auto& frame : frames) {
                for (int y = 0; y < c.m_nHeight; ++y) {
                    std::copy_n(frame.begin() + row * y, row, buffer.begin() + stride * y);
                }
                adder.Add(buffer.data(), row, stride);
                std::fill(buffer.begin(), buffer.end(), 0xAB);  // the buffer is reused at once
            }
            adder.Finish();
        }
        EXPECT_TRUE(SameBits(sum, PlainSum(frames, count)))
            << c.m_nWidth << "x" << c.m_nHeight << ", " << c.m_nThreads << " threads";
    }
}

// Batches of several frames over a band give the bits of adding them one by one.
TEST(FrameAccumulator, BatchesEqualFrameAfterFrame) {
    const size_t count = 5000;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<const uint8_t*> pointers;
    for (uint32_t f = 0; f < 4; ++f) {
        frames.push_back(NoiseFrame(count, f + 7));
    }
    for (const auto& frame : frames) {
        pointers.push_back(frame.data());
    }
    std::vector<float> batched(count, 0.25f);
    std::vector<float> single(count, 0.25f);
    AccumulateFrames(batched.data(), pointers.data(), pointers.size(), 0, 3001);
    AccumulateFrames(batched.data(), pointers.data(), pointers.size(), 3001, count);
    for (const auto& frame : frames) {
        AccumulateFrame(single.data(), frame.data(), count);
    }
    EXPECT_TRUE(SameBits(batched, single));
}

}  // namespace
