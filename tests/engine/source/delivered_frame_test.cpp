// A delivered frame converts its picture only when its bytes are asked for, once, and
// every way of asking gives the converter's bytes: in the frame layout, as packed rows
// converted straight into the caller's buffer. Widths with and without row padding.
#include <gtest/gtest.h>

#include <vector>

#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameConverter.h"
#include "tests/common/FrameHandle.h"

namespace {

// A 4:2:0 picture with a different value in every sample of a row.
UFrame Picture(int width, int height) {
    UFrame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? (height + 1) / 2 : height;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < frame->linesize[p]; ++x) {
                frame->data[p][y * frame->linesize[p] + x] =
                    static_cast<uint8_t>(x * 7 + y * 3 + p);
            }
        }
    }
    return frame;
}

class DeliveredFrameTest : public testing::TestWithParam<int> {};

TEST_P(DeliveredFrameTest, ConvertsOnlyWhenAskedAndAlwaysTheSame) {
    const int width = GetParam();
    const int height = 90;
    UFrame picture = Picture(width, height);
    SFrameConverter converter(width, height);
    ASSERT_TRUE(converter.Prepare(picture.get()));
    std::vector<uint8_t> expected(converter.SizeImage());
    ASSERT_TRUE(converter.Convert(picture.get(), expected.data()));
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t stride = static_cast<size_t>(converter.Stride());
    std::vector<uint8_t> packed;
    for (int y = 0; y < height; ++y) {
        packed.insert(packed.end(), expected.begin() + stride * y,
                      expected.begin() + stride * y + row);
    }

    // Rows copied out before and after the bytes are there.
    for (bool bBytesFirst : {false, true}) {
        std::vector<uint8_t> buffer;
        SDeliveredFrame frame(picture.get(), &converter, &buffer);
        EXPECT_EQ(frame.Decoded(), picture.get());
        EXPECT_EQ(frame.Length(), static_cast<int32_t>(expected.size()));
        EXPECT_TRUE(buffer.empty()) << "converted before anything asked";
        if (bBytesFirst) {
            ASSERT_NE(frame.Bytes(), nullptr);
            EXPECT_EQ(buffer, expected);
        }
        std::vector<uint8_t> rows(row * height, 0xAA);
        ASSERT_TRUE(frame.CopyRows(rows.data(), row, stride, height));
        EXPECT_EQ(rows, packed) << "bytes first: " << bBytesFirst;
        EXPECT_EQ(buffer.empty(), !bBytesFirst && row == stride)
            << "rows without padding are converted straight into the caller's buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, DeliveredFrameTest, testing::Values(426, 640));

}  // namespace
