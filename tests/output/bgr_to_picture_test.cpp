// The AVI encoders' pictures made straight from BGR24 frames: 32-bit BGR keeps
// every byte, JPEG's full-range 4:2:0 agrees with libswscale's accurate conversion, and a
// picture converted in bands equals one converted whole.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "output/BgrToPicture.h"
#include "tests/output/OutputTestUtil.h"
#include "base/SWorkerPool.h"
#include "tests/common/SimdPaths.h"

namespace {

struct SSize {
    int m_nWidth, m_nHeight;
};
const SSize g_sizes[] = {{1, 1}, {2, 1}, {7, 3}, {64, 48}, {321, 241}, {426, 240}};

std::string Label(const SSize& size) {
    return std::to_string(size.m_nWidth) + "x" + std::to_string(size.m_nHeight);
}

// A smooth frame with a few hard edges, as decoded video looks.
std::vector<uint8_t> SmoothFrame(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(row) * width + x) * 3];
            const bool box = (x / 16 + row / 16) % 3 == 0;
            p[0] = static_cast<uint8_t>(box ? 30 : 20 + x * 200 / width);
            p[1] = static_cast<uint8_t>(box ? 220 : 10 + row * 230 / height);
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + row) * 0.05));
        }
    }
    return pixels;
}

struct SPlanes {
    SPlanes(int width, int height)
        : m_nChromaWidth((width + 1) / 2),
          m_y(static_cast<size_t>(width) * height),
          m_u(static_cast<size_t>(m_nChromaWidth) * ((height + 1) / 2)),
          m_v(m_u.size()),
          m_data{m_y.data(), m_u.data(), m_v.data()},
          m_stride{width, m_nChromaWidth, m_nChromaWidth} {}
    int m_nChromaWidth;
    std::vector<uint8_t> m_y, m_u, m_v;
    uint8_t* m_data[3];
    int m_stride[3];
};

TEST(BgrToPicture, Bgr0KeepsEveryByte) {
    for (const SSize& size : g_sizes) {
        const int w = size.m_nWidth, h = size.m_nHeight;
        const std::vector<uint8_t> frame = molvane_test::PatternPixels(w, h);
        // The frame's rows lie apart, and its buffer ends right after its last row.
        const molvane_test::STestPicture source(w, h, frame, 5);
        const int stride = w * 4 + 8;  // the encoder's rows are longer than the picture's
        std::vector<uint8_t> picture(static_cast<size_t>(stride) * h, 0xEE);
        BgrToBgr0Rows(source.Picture(), picture.data(), stride, 0, h);
        size_t wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* in = &frame[(static_cast<size_t>(y) * w + x) * 3];
                const uint8_t* out = &picture[static_cast<size_t>(y) * stride + x * 4];
                wrong += out[0] != in[0] || out[1] != in[1] || out[2] != in[2];
            }
            wrong += picture[static_cast<size_t>(y) * stride + w * 4] != 0xEE;  // past the row
        }
        EXPECT_EQ(wrong, 0u) << Label(size);
    }
}

TEST(BgrToPicture, YuvJ420AgreesWithLibswscale) {
    for (const SSize& size : g_sizes) {
        const int w = size.m_nWidth, h = size.m_nHeight;
        const std::vector<uint8_t> frame = SmoothFrame(w, h);
        SPlanes ours(w, h);
        BgrToYuvJ420Rows(PackedPicture(w, h, frame.data()), ours.m_data, ours.m_stride, 0, h);

        SPlanes theirs(w, h);
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUVJ420P,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        // A copy with slack, since libswscale may read past the end of a row.
        std::vector<uint8_t> slack(frame);
        slack.resize(frame.size() + 64);
        const uint8_t* src[1] = {slack.data()};
        const int srcStride[1] = {w * 3};
        sws_scale(sws, src, srcStride, 0, h, theirs.m_data, theirs.m_stride);
        sws_freeContext(sws);

        int lumaWorst = 0;
        for (size_t i = 0; i < ours.m_y.size(); ++i) {
            lumaWorst = std::max(lumaWorst, std::abs(ours.m_y[i] - theirs.m_y[i]));
        }
        EXPECT_LE(lumaWorst, 1) << Label(size);
        // Chroma is compared where both sample it alike: at odd sizes libswscale scales
        // by w / ceil(w / 2) instead of 2 (odd sizes round-trip through the encoders' test),
        // and tiny pictures are all edge.
        if (w >= 64 && w % 2 == 0 && h % 2 == 0) {
            double error = 0;
            for (size_t i = 0; i < ours.m_u.size(); ++i) {
                error +=
                    std::abs(ours.m_u[i] - theirs.m_u[i]) + std::abs(ours.m_v[i] - theirs.m_v[i]);
            }
            EXPECT_LT(error / (2.0 * ours.m_u.size()), 1.5) << Label(size);
        }
    }
}

// Bands on several threads give the picture of one pass, bit for bit.
TEST(BgrToPicture, BandsEqualOnePass) {
    SWorkerPool pool("the threads of the test", 2);
    const int bands = 3;
    for (const SSize& size : g_sizes) {
        const int w = size.m_nWidth, h = size.m_nHeight;
        const std::vector<uint8_t> frame = molvane_test::PatternPixels(w, h, 5);
        const SPicture picture = PackedPicture(w, h, frame.data());
        SPlanes whole(w, h);
        BgrToYuvJ420Rows(picture, whole.m_data, whole.m_stride, 0, h);
        SPlanes banded(w, h);
        pool.ForEach(bands, [&](int band) {
            const int begin = static_cast<int>(int64_t{h} * band / bands) & ~1;
            const int end =
                band + 1 == bands ? h : static_cast<int>(int64_t{h} * (band + 1) / bands) & ~1;
            BgrToYuvJ420Rows(picture, banded.m_data, banded.m_stride, begin, end);
        });
        EXPECT_EQ(banded.m_y, whole.m_y) << Label(size);
        EXPECT_EQ(banded.m_u, whole.m_u) << Label(size);
        EXPECT_EQ(banded.m_v, whole.m_v) << Label(size);
    }
}

// Every vector path the processor has, forced in turn, gives the plain path's picture
// bit for bit (the plain one is what a processor without AVX2 takes).
TEST(BgrToPicture, EveryVectorPathEqualsThePlainOne) {
    const std::vector<SSimdPath> paths = SimdPathsOfThisMachine();
    if (paths.size() < 2) {
        GTEST_SKIP() << "no vector path on this processor to compare with the plain one";
    }
    RecordProperty("paths", static_cast<int>(paths.size()));
    for (const SSize& size : g_sizes) {
        const int w = size.m_nWidth, h = size.m_nHeight;
        const std::vector<uint8_t> frame = molvane_test::PatternPixels(w, h, 9);
        const SPicture source = PackedPicture(w, h, frame.data());
        SPlanes plain(w, h);
        {
            SForcedSimd forced(paths[0]);
            ASSERT_EQ(SimdLevel(), ESimdLevel::Plain);
            BgrToYuvJ420Rows(source, plain.m_data, plain.m_stride, 0, h);
        }
        for (const SSimdPath& path : paths) {
            SForcedSimd forced(path);
            ASSERT_EQ(SimdLevel(), path.m_nLevel) << path.m_pszName;
            SPlanes picture(w, h);
            BgrToYuvJ420Rows(source, picture.m_data, picture.m_stride, 0, h);
            EXPECT_EQ(picture.m_y, plain.m_y) << path.m_pszName << " " << Label(size);
            EXPECT_EQ(picture.m_u, plain.m_u) << path.m_pszName << " " << Label(size);
            EXPECT_EQ(picture.m_v, plain.m_v) << path.m_pszName << " " << Label(size);
        }
    }
}

}  // namespace
