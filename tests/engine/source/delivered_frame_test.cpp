// A delivered frame converts its picture only when its rows are asked for, once, and
// every way of asking gives the converter's rows: as the frame's own, or copied into the
// caller's buffer at its stride (converted straight into it when not converted yet). Widths
// that are and are not whole blocks of the scaler's vector code.
#include <gtest/gtest.h>

#include <algorithm>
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
    const SPictureFormat format = converter.Format();
    ASSERT_EQ(format, PackedBgr24(width, height));
    std::vector<uint8_t> expected(format.Bytes());
    ASSERT_TRUE(converter.Convert(picture.get(), expected.data()));
    const size_t row = format.RowBytes();

    // Rows copied out before and after the frame's own are there, packed and with room
    // between them (aligned, as the scaler could write straight into them).
    for (const size_t stride : {row, (row + 64) & ~size_t{63}}) {
        for (bool bRowsFirst : {false, true}) {
            std::vector<uint8_t> buffer;
            SDeliveredFrame frame(picture.get(), &converter, &buffer);
            EXPECT_EQ(frame.Decoded(), picture.get());
            EXPECT_EQ(frame.Format(), format);
            EXPECT_TRUE(buffer.empty()) << "converted before anything asked";
            if (bRowsFirst) {
                const SPicture rows = frame.Converted();
                ASSERT_FALSE(rows.Empty());
                EXPECT_EQ(rows.m_format, format);
                EXPECT_EQ(buffer, expected);
            }
            std::vector<uint8_t> rows(stride * height, 0xAA);
            ASSERT_TRUE(frame.CopyTo(rows.data(), stride));
            for (int y = 0; y < height; ++y) {
                ASSERT_TRUE(std::equal(expected.begin() + row * y, expected.begin() + row * (y + 1),
                                       rows.begin() + stride * y))
                    << "row " << y << ", stride " << stride << ", rows first: " << bRowsFirst;
                ASSERT_TRUE(std::all_of(rows.begin() + stride * y + row,
                                        rows.begin() + stride * (y + 1),
                                        [](uint8_t b) { return b == 0xAA; }))
                    << "the bytes between the rows are the caller's";
            }
            EXPECT_EQ(buffer.empty(), !bRowsFirst)
                << "rows are converted straight into the caller's buffer";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, DeliveredFrameTest, testing::Values(426, 640));

}  // namespace
