/*
 * Exercises the 24-bit image helpers: allocation, release, row flip, channel swap and the two
 * horizontal stretches. Sources are either images from CreateImage or borrowed views that
 * SSourceFrame lays over its own buffer, and results are read back a pixel at a time. A stretch
 * fills in a second image with its own buffer, so a test has to release that output with
 * DestroyImage before it reuses the variable. The fixed examples pin down the rounding, and the
 * parameterized test then checks row ends for full and partial pixel groups.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tests/output/OutputTestUtil.h"
#include "output/SImage.h"

namespace {

using Pixel = std::vector<uint8_t>;

// A wrapper around an exact-size heap copy of pixels, so that the address sanitizer
// catches any read past the source.
struct SSourceFrame {
    // The vector must hold width * height * 3 bytes; nothing here checks that, and a shorter one
    // would make the helpers read past the copy.
    SSourceFrame(int width, int height, const std::vector<uint8_t>& pixels)
        : m_data(std::make_unique<uint8_t[]>(pixels.size())) {
        std::memcpy(m_data.get(), pixels.data(), pixels.size());
        m_image.m_nWidth = width;
        m_image.m_nHeight = height;
        m_image.m_pData = m_data.get();
    }
    std::unique_ptr<uint8_t[]> m_data;
    // Zeroed, so m_bOwnsData stays 0 and m_data remains the only owner of the buffer.
    SImage m_image{};
};

// Rows are taken as packed, without padding: at width 4, pixel (1, 1) starts at byte (1 * 4 + 1) *
// 3 = 15. Coordinates are not checked.
Pixel PixelAt(const SImage& image, int x, int y) {
    const uint8_t* p = image.m_pData + (static_cast<size_t>(y) * image.m_nWidth + x) * 3;
    return {p[0], p[1], p[2]};
}

TEST(CreateImage, TwoByTwoIsTwelveZeroBytesOwned) {
    SImage image;
    // Filled with junk so that a field CreateImage forgets to set shows up in the checks below.
    std::memset(&image, 0xAB, sizeof image);
    ASSERT_EQ(CreateImage(&image, 2, 2), &image);
    EXPECT_EQ(image.m_nWidth, 2);
    EXPECT_EQ(image.m_nHeight, 2);
    EXPECT_EQ(image.m_bOwnsData, 1);
    ASSERT_NE(image.m_pData, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(image.m_pData, image.m_pData + 12), std::vector<uint8_t>(12, 0));
    DestroyImage(&image);
}

TEST(CreateImage, ByteCountBeyond32BitsThrowsInsteadOfShortBuffer) {
    // 1431655766 * 3 overflows 32 bits; 65536 * 65536 pixels wraps a 32-bit count to 0.
    const int32_t sizes[][2] = {{1431655766, 1}, {1, 1431655766}, {65536, 65536}, {INT32_MAX, 2}};
    // In 32 bits the first byte count would wrap to 4294967298 - 4294967296 = 2, a tiny buffer for
    // a huge image.
    for (const auto& size : sizes) {
        SImage image{};
        EXPECT_THROW(CreateImage(&image, size[0], size[1]), std::bad_alloc)
            << size[0] << " x " << size[1];
        EXPECT_EQ(image.m_pData, nullptr);
        DestroyImage(&image);  // still destroyable
    }
}

TEST(CreateImage, EmptySizesGiveEmptyImages) {
    // No pixels to hold: nothing is allocated, and every operation leaves it so.
    const int32_t sizes[][2] = {{0, 5}, {5, 0}, {-1, 5}, {-3, -3}};
    // For -3 x -3 the product is a positive 9 pixels, so testing the product alone would not
    // recognize it as empty; each side has to be looked at.
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        SImage image;
        std::memset(&image, 0xAB, sizeof image);
        ASSERT_EQ(CreateImage(&image, size[0], size[1]), &image);
        EXPECT_EQ(image.m_pData, nullptr);
        FlipRows(&image);
        SwapRedBlue(&image);
        EXPECT_EQ(image.m_pData, nullptr);
        using Widen = SImage* (*)(const SImage*, SImage*);
        for (Widen widen : std::initializer_list<Widen>{WidenTwoToThree, WidenThreeToFour}) {
            SImage wide;
            // The output starts as junk too: a stretch must set it up even with nothing to copy,
            // or DestroyImage below would act on a wild pointer.
            std::memset(&wide, 0xAB, sizeof wide);
            ASSERT_EQ(widen(&image, &wide), &wide);
            EXPECT_EQ(wide.m_pData, nullptr);
            EXPECT_EQ(wide.m_nHeight, image.m_nHeight);
            DestroyImage(&wide);
        }
        DestroyImage(&image);
    }
}

TEST(DestroyImage, WrapperLeavesBufferAlone) {
    std::vector<uint8_t> pixels = molvane_test::PatternPixels(2, 2);
    const std::vector<uint8_t> before = pixels;
    SImage wrapper{};
    wrapper.m_nWidth = 2;
    wrapper.m_nHeight = 2;
    wrapper.m_pData = pixels.data();
    // The ownership flag is 0 here. Were the buffer freed anyway, the vector would free it a
    // second time at the end of the test.
    DestroyImage(&wrapper);
    EXPECT_EQ(pixels, before);
}

TEST(FlipRows, ReversesRowsKeepsMiddleRow) {
    // Rows of 2 pixels: row y holds the bytes 10 * y + 0 .. 5.
    for (int height : {1, 2, 3}) {
        std::vector<uint8_t> pixels;
        for (int y = 0; y < height; ++y) {
            for (int i = 0; i < 6; ++i) {
                pixels.push_back(static_cast<uint8_t>(10 * y + i));
            }
        }
        // At height 3 the new row 0 must hold 20 .. 25 and row 1 keeps 10 .. 15; heights 1 and 2
        // cover a lone row and a flip with no middle row.
        SSourceFrame frame(2, height, pixels);
        FlipRows(&frame.m_image);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = frame.m_data.get() + y * 6;
            EXPECT_EQ(std::vector<uint8_t>(row, row + 6),
                      std::vector<uint8_t>(pixels.begin() + (height - 1 - y) * 6,
                                           pixels.begin() + (height - y) * 6))
                << "height " << height << ", row " << y;
        }
    }
}

TEST(SwapRedBlue, SwapsFirstAndThirdByteTwiceRestores) {
    SSourceFrame frame(2, 1, {1, 2, 3, 4, 5, 6});
    SwapRedBlue(&frame.m_image);
    EXPECT_EQ(PixelAt(frame.m_image, 0, 0), (Pixel{3, 2, 1}));
    EXPECT_EQ(PixelAt(frame.m_image, 1, 0), (Pixel{6, 5, 4}));
    SwapRedBlue(&frame.m_image);
    EXPECT_EQ(PixelAt(frame.m_image, 0, 0), (Pixel{1, 2, 3}));
    EXPECT_EQ(PixelAt(frame.m_image, 1, 0), (Pixel{4, 5, 6}));
}

TEST(Widen, WorkedValues) {
    SImage wide{};
    SSourceFrame pair(2, 1, {10, 20, 30, 11, 21, 31});
    // The middle pixel is the average rounded up at a half: (10 + 11 + 1) / 2 = 11, and below (0 +
    // 255 + 1) / 2 = 128.
    WidenTwoToThree(&pair.m_image, &wide);
    ASSERT_EQ(wide.m_nWidth, 3);
    EXPECT_EQ(PixelAt(wide, 0, 0), (Pixel{10, 20, 30}));
    EXPECT_EQ(PixelAt(wide, 1, 0), (Pixel{11, 21, 31}));
    EXPECT_EQ(PixelAt(wide, 2, 0), (Pixel{11, 21, 31}));
    DestroyImage(&wide);

    SSourceFrame blackWhite(2, 1, {0, 0, 0, 255, 255, 255});
    WidenTwoToThree(&blackWhite.m_image, &wide);
    EXPECT_EQ(PixelAt(wide, 1, 0), (Pixel{128, 128, 128}));
    DestroyImage(&wide);

    // A, B, C followed by N = (0, 0, 0) in the same row.
    SSourceFrame group(4, 1, {0, 40, 200, 100, 50, 10, 20, 30, 40, 0, 0, 0});
    // Expected first bytes: A = 0, then (0 + 3 * 100 + 2) / 4 = 75, (100 + 20 + 1) / 2 = 60 and (3
    // * 20 + 0 + 2) / 4 = 15. N begins a partial group of one and is copied, which makes the width
    // 5.
    WidenThreeToFour(&group.m_image, &wide);
    ASSERT_EQ(wide.m_nWidth, 5);
    EXPECT_EQ(PixelAt(wide, 0, 0), (Pixel{0, 40, 200}));
    EXPECT_EQ(PixelAt(wide, 1, 0), (Pixel{75, 48, 58}));
    EXPECT_EQ(PixelAt(wide, 2, 0), (Pixel{60, 40, 25}));
    EXPECT_EQ(PixelAt(wide, 3, 0), (Pixel{15, 23, 30}));
    EXPECT_EQ(PixelAt(wide, 4, 0), (Pixel{0, 0, 0}));
    DestroyImage(&wide);
}

TEST(Widen, RightEdgeRepeatsLastPixelNotNextRow) {
    // Width 3: the last output pixel blends C with itself, never with the next row.
    SSourceFrame frame(3, 2,
                       {0, 40, 200, 100, 50, 10, 20, 30, 40,  //
                        255, 255, 255, 255, 255, 255, 255, 255, 255});
    SImage wide{};
    WidenThreeToFour(&frame.m_image, &wide);
    ASSERT_EQ(wide.m_nWidth, 4);
    // C with itself gives (3 * 20 + 20 + 2) / 4 = 20; blending in the white row below would give
    // (60 + 255 + 2) / 4 = 79.
    EXPECT_EQ(PixelAt(wide, 3, 0), (Pixel{20, 30, 40}));
    EXPECT_EQ(PixelAt(wide, 0, 1), (Pixel{255, 255, 255}));
    EXPECT_EQ(PixelAt(wide, 3, 1), (Pixel{255, 255, 255}));
    DestroyImage(&wide);
}

struct SWidthCase {
    bool m_bThreeToFour;
    int m_nWidth;
    // Expected output width, rounded down: 5 * 3 / 2 = 7 for two to three, 5 * 4 / 3 = 6 for three
    // to four.
    int m_nWide;
};

class WidenWidth : public testing::TestWithParam<SWidthCase> {};

// Every row starts with its own first pixel and ends with the pixel that the last
// (possibly partial) group gives; buffers are exact-size, so the sanitizer build sees
// any access past either of them.
TEST_P(WidenWidth, SizesAndRowEdges) {
    const SWidthCase c = GetParam();
    const int height = 3;
    const std::vector<uint8_t> pixels = molvane_test::PatternPixels(c.m_nWidth, height);
    SSourceFrame frame(c.m_nWidth, height, pixels);
    SImage wide{};
    if (c.m_bThreeToFour) {
        WidenThreeToFour(&frame.m_image, &wide);
    } else {
        WidenTwoToThree(&frame.m_image, &wide);
    }
    ASSERT_EQ(wide.m_nWidth, c.m_nWide);
    ASSERT_EQ(wide.m_nHeight, height);
    const int last = c.m_nWidth - 1;
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(PixelAt(wide, 0, y), PixelAt(frame.m_image, 0, y)) << "row " << y;
        const Pixel end = PixelAt(wide, c.m_nWide - 1, y);
        // Two pixels left over give A and the A-B blend, so the row ends in a mix: at width 5,
        // output pixel 5 comes from source pixels 3 and 4. Otherwise the last source pixel comes
        // through unchanged, as a lone copy, as the B of a pair, or as C blended with itself.
        if (c.m_bThreeToFour && c.m_nWidth % 3 == 2) {
            const Pixel a = PixelAt(frame.m_image, last - 1, y);
            const Pixel b = PixelAt(frame.m_image, last, y);
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(end[j], (a[j] + 3 * b[j] + 2) / 4) << "row " << y;
            }
        } else {
            EXPECT_EQ(end, PixelAt(frame.m_image, last, y)) << "row " << y;
        }
    }
    // Stretching must leave the source bytes as they were.
    EXPECT_EQ(std::memcmp(frame.m_data.get(), pixels.data(), pixels.size()), 0);
    DestroyImage(&wide);
}

// Both stretches get widths that divide evenly and widths that leave a remainder, down to a single
// pixel; three to four meets remainders 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Widths, WidenWidth,
                         testing::Values(SWidthCase{false, 1280, 1920}, SWidthCase{true, 960, 1280},
                                         SWidthCase{false, 5, 7}, SWidthCase{true, 5, 6},
                                         SWidthCase{false, 4, 6}, SWidthCase{true, 4, 5},
                                         SWidthCase{false, 1, 1}, SWidthCase{true, 1, 1},
                                         SWidthCase{true, 2, 2}, SWidthCase{true, 3, 4},
                                         SWidthCase{true, 7, 9}));

}  // namespace
